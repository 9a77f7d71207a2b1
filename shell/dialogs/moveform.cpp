/*
 * Runs three modal dialogs that turn a typed time into a move of sections or of the edit cursor.
 * For Move and Space Equally a free function measures the selection, gives the figures to the form
 * and passes the accepted result to an edit in Edits. OK goes through done, which closes the form
 * only if FormCloseQuery agrees; in those two, an out-of-range time is rewritten and needs another
 * OK. Their single text box can hold two kinds of value, and a flag records which, so a mode
 * switch converts it once. Move Marker measures nothing beforehand and sets the cursor directly.
 */
#include "shell/dialogs/moveform.h"

#include "audiofile/timetext.h"
#include "platform/ui/msgbox.h"
#include "project/edits/sections.h"
#include "project/model.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/dialogs/dialogutil.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Compares pointers in a linear search, so it asks about this very section object, not one with
// equal times.
bool Selected(const Section* s) {
    const SectionList& sel = SelectionList();
    return std::find(sel.begin(), sel.end(), s) != sel.end();
}
} // namespace

// ---- Move ----

TMoveForm::TMoveForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("MoveForm"));
    setWindowTitle(QStringLiteral("Move"));
    SetHelpKey(QStringLiteral("EditMove.html"));
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(10, 8, 10, 4);
    auto* group = new QGroupBox(QStringLiteral("Offset"), Body());
    group->setObjectName(QStringLiteral("OffsetGroup"));
    auto* radios = new QVBoxLayout(group);
    Marker = new QRadioButton(QStringLiteral("Marker"), group);
    Marker->setObjectName(QStringLiteral("Marker"));
    Absolute = new QRadioButton(QStringLiteral("Absolute time"), group);
    Absolute->setObjectName(QStringLiteral("Absolute"));
    After = new QRadioButton(QStringLiteral("After previous section"), group);
    After->setObjectName(QStringLiteral("After"));
    // Checked before the signals are connected, so OffsetChange doesn't run yet; the choice agrees
    // with absoluteMode, which starts as true.
    Absolute->setChecked(true);
    radios->addWidget(Marker);
    radios->addWidget(Absolute);
    radios->addWidget(After);
    column->addWidget(group);
    // The time under the offset it is read as; a screen reader hears its name.
    Time = new QLineEdit(Body());
    NameControl(Time, "Time", QStringLiteral("Time"));
    column->addWidget(Time);
    column->addStretch(1);
    // At least the designed size, and never less than the radio buttons' captions need.
    SetClientSize(std::max(260, sizeHint().width()), std::max(170, sizeHint().height()));
    Time->setFocus();
    // A switch toggles two buttons, one off and one on. Acting on the "on" signal alone gives one
    // conversion for each switch.
    connect(Absolute, &QRadioButton::toggled, this, [this](bool on) {
        if (on) OffsetChange(Absolute);
    });
    connect(After, &QRadioButton::toggled, this, [this](bool on) {
        if (on) OffsetChange(After);
    });
    // Each choice follows the button's state, however it changed: a click, the arrow keys or a
    // screen reader's toggle.
    connect(Marker, &QRadioButton::toggled, this, [this](bool on) {
        if (on) OffsetChange(Marker);
    });
}

// Call this before exec: OffsetChange and FormCloseQuery measure against S, L and R, which are
// zero until then. The flag is set along with the text because S is an absolute time.
void TMoveForm::SetRange(Ticks s, Ticks l, Ticks r) {
    S = s;
    L = l;
    R = r;
    Time->setText(Q(TicksToPreciseText(s)));
    absoluteMode = true;
}

// Converts the text between an absolute time and a gap, measured from S - L. With S = 10 s and L =
// 4 s that point is 6 s: choosing After turns 10 into a gap of 4, and a gap of 1 turns back into
// 7. If the text can't be read, text and flag both stay as they are.
void TMoveForm::OffsetChange(QRadioButton* sender) {
    if (switching_) return;
    switching_ = true;
    // Marker replaces the text with the cursor's start instead of converting it. Going on from
    // Marker to Absolute changes nothing, since the text already holds an absolute time; the
    // marker's position is left there to edit.
    if (sender == Marker && Marker->isChecked()) {
        absoluteMode = true;
        Time->setText(Q(TicksToPreciseText(GetCursorRange().start)));
    } else if ((Absolute->isChecked() || Marker->isChecked()) && !absoluteMode) {
        Ticks g = 0;
        if (!ReadTimeEditTicks(LineEditField(Time), g)) {
            absoluteMode = true;
            Time->setText(Q(TicksToPreciseText(S - L + g)));
        }
    } else if (After->isChecked() && absoluteMode) {
        Ticks t = 0;
        if (!ReadTimeEditTicks(LineEditField(Time), t)) {
            absoluteMode = false;
            Time->setText(Q(TicksToPreciseText(t - (S - L))));
        }
    }
    switching_ = false;
}

bool TMoveForm::FormCloseQuery() {
    Ticks t = 0;
    if (ReadTimeEditTicks(LineEditField(Time), t)) return false;
    const Ticks typed = t;
    // Both modes allow the same span, counted from different points. With S = 10 s, L = 4 s and R
    // = 5 s, an absolute time may be 6 to 15 s and a gap 0 to 9 s.
    if (!After->isChecked()) {
        if (t < S - L)
            t = S - L;
        else if (t > S + R)
            t = S + R;
    } else {
        if (t < 0)
            t = 0;
        else if (t > L + R)
            t = L + R;
    }
    T = t;
    // The time is compared, not its text: "19" and "00:00:19.000" are the same time.
    if (t != typed) {
        Time->setText(Q(TicksToPreciseText(t)));
        ShowWarning(L"Given time is out of range and has been adjusted.");
        return false;
    }
    return true;
}

// Other results, such as Cancel, skip the check, so unreadable text can't hold the dialog open.
void TMoveForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

// Finds one room that suits the whole selection: the sections move together by one distance, so
// the tightest gap on each side counts. The fields start at TimelineEnd as an upper bound for
// std::min. With an empty selection they would stay there, which is why RunMoveDialog returns
// before calling this.
MoveContext MeasureMoveContext() {
    MoveContext c{TimelineEnd, TimelineEnd, TimelineEnd};
    for (Section* section : SelectionList()) {
        c.s = std::min(c.s, section->Start());
        Track* track = section->OwningTrack();
        // A section without a track still counts for the earliest start but has no neighbours to
        // measure.
        if (!track) continue;
        const std::vector<Section*> list = track->Sections();
        const auto at = std::find(list.begin(), list.end(), section);
        if (at == list.end()) continue;
        Ticks gap = 0;
        // Steps back before reading, so the section itself is skipped and a first section ends the
        // loop at once. Selected neighbours are passed over because they move too. The search
        // stops at the first unselected one, which relies on the track's list being in time order.
        for (auto it = at; it != list.begin();) {
            --it;
            if (!Selected(*it)) {
                gap = section->Start() - (*it)->End();
                break;
            }
        }
        c.l = std::min(c.l, gap);
        // With no unselected section after it, the room runs to the end of the timeline.
        gap = TimelineEnd - section->End();
        // A section ending at 12 s with the next unselected one at 15 s has 3 s of room; if
        // another selected section has just 2 s, the result is 2 s.
        for (auto it = at + 1; it != list.end(); ++it)
            if (!Selected(*it)) {
                gap = (*it)->Start() - section->End();
                break;
            }
        c.r = std::min(c.r, gap);
    }
    return c;
}

// Turns the accepted time into a signed distance. With S = 10 s and L = 4 s, an absolute 7 gives 7
// - 10 = -3 s, and a gap of 1 gives 1 - 4 = -3 s: the same move from either mode.
void ApplyMove(const TMoveForm& form) {
    Edits::MoveSelectionBy(form.After->isChecked() ? form.T - form.L : form.T - form.S);
}

void RunMoveDialog(QWidget* owner) {
    if (SelectionList().empty()) return;
    const MoveContext c = MeasureMoveContext();
    // Room on one side is enough to open the dialog; FormCloseQuery then keeps the time within it.
    if (c.r <= 0 && c.l <= 0) {
        ShowWarning(L"The selection is bounded by other sections on both sides, so there is no "
                    L"room to move the selection.");
        return;
    }
    TMoveForm form(owner);
    form.SetRange(c.s, c.l, c.r);
    if (form.exec() == TBaseForm::kResultOk) ApplyMove(form);
}

// ---- Move Marker ----

TMoveMarkerForm::TMoveMarkerForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("MoveMarkerForm"));
    setWindowTitle(QStringLiteral("Move Marker"));
    SetHelpKey(QStringLiteral("EditMoveMarker.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(10, 10, 10, 4);
    Time = new QLineEdit(Body());
    Time->setObjectName(QStringLiteral("Time"));
    AddLabel(grid, 0, QStringLiteral("Marker position:"), Time);
    grid->addWidget(Time, 0, 1);
    Time->setText(Q(TicksToText(GetCursorRange().start, -3)));
    SetClientSize(260, 60);
    Time->setFocus();
}

// Checks that the text can be read and nothing more; a time past the end is accepted here and cut
// back by RunMoveMarkerDialog.
bool TMoveMarkerForm::FormCloseQuery() {
    double seconds = 0;
    return !ReadTimeEdit(LineEditField(Time), seconds);
}

void TMoveMarkerForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

void RunMoveMarkerDialog(QWidget* owner) {
    TMoveMarkerForm form(owner);
    const QString shown = form.Time->text();
    if (form.exec() != TBaseForm::kResultOk) return;
    // The time shown to the millisecond, left as it was: the marker stays where it is, between
    // two milliseconds too.
    if (form.Time->text() == shown) return;
    double seconds = 0;
    if (ParseTime(form.Time->text().toStdWString().c_str(), seconds, false) != 0) return;
    // The marker stays on the timeline, as every other way of placing it keeps it.
    const Ticks t = std::min(SecondsToTicks(seconds), TimelineEnd);
    // Both ends get the same time, so a selected range shrinks to a point. The early return for
    // unchanged text leaves a range as it was.
    SetCursorRange(t, t);
}

// ---- Space Equally ----

TSpaceEquallyForm::TSpaceEquallyForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("SpaceEquallyForm"));
    setWindowTitle(QStringLiteral("Space Equally"));
    SetHelpKey(QStringLiteral("EditSpacing.html"));
    // The mode at the left, the time at the right: both in the dialog's small body.
    auto* row = new QHBoxLayout(Body());
    row->setContentsMargins(8, 2, 8, 0);
    row->setSpacing(8);
    auto* group = new QGroupBox(QStringLiteral("Mode"), Body());
    auto* radios = new QVBoxLayout(group);
    radios->setContentsMargins(6, 0, 6, 2);
    radios->setSpacing(0);
    Absolute = new QRadioButton(QStringLiteral("Space over total time"), group);
    Absolute->setObjectName(QStringLiteral("Absolute"));
    Between = new QRadioButton(QStringLiteral("Time between sections"), group);
    Between->setObjectName(QStringLiteral("Between"));
    Absolute->setChecked(true);
    radios->addWidget(Absolute);
    radios->addWidget(Between);
    row->addWidget(group, 0, Qt::AlignTop);
    auto* timeColumn = new QVBoxLayout();
    timeColumn->setSpacing(2);
    Time = new QLineEdit(Body());
    Time->setObjectName(QStringLiteral("Time"));
    auto* label = MakeLabel(Body(), nullptr, QStringLiteral("Time:"), Time);
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    timeColumn->addStretch(1);
    timeColumn->addWidget(label);
    timeColumn->addWidget(Time);
    row->addLayout(timeColumn, 1);
    // The longest time the box may hold shows whole: a cut one reads as another time.
    QStyleOptionFrame frame;
    frame.initFrom(Time);
    // initFrom copies the widget's general state but not the frame width, which the style needs to
    // add the border around the text.
    frame.lineWidth = Time->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    const QString longest = Q(TicksToText(TimelineEnd - 1, -5));
    Time->setMinimumWidth(
        style()
            ->sizeFromContents(QStyle::CT_LineEdit, &frame,
                               QSize(Time->fontMetrics().horizontalAdvance(longest) + 4 +
                                         Time->textMargins().left() + Time->textMargins().right(),
                                     Time->sizeHint().height()),
                               Time)
            .width());
    // The designed size, wider only by what the radio buttons and the time need.
    const QSize need = minimumSizeHint();
    SetClientSize(std::max(279, need.width()), std::max(111, need.height()));
    Time->setFocus();
    // One connection covers both directions: the two buttons exclude each other, so any change of
    // mode toggles Absolute.
    connect(Absolute, &QRadioButton::toggled, this, [this] { ModeChange(); });
}

void TSpaceEquallyForm::Setup(Ticks s, Ticks e, Ticks l, int n) {
    S = s;
    E = e;
    L = l;
    // At least 2, because the conversions divide by N - 1, the number of gaps between N sections.
    N = n < 2 ? 2 : n;
    Time->setText(Q(TicksToText(e - s, -5)));
    totalMode = true;
}

// A total is the summed lengths plus N - 1 gaps. Three sections of 12 s in all over a total of 20
// s leave (20 - 12) / 2 = 4 s between them, and back again 4 * 2 + 12 = 20 s. Unreadable text
// changes neither the text nor the flag.
void TSpaceEquallyForm::ModeChange() {
    Ticks t = 0;
    if (ReadTimeEditTicks(LineEditField(Time), t)) return;
    t = std::min(t, TimelineEnd); // a longer time is adjusted on OK; here it must not overflow
    if (Absolute->isChecked() && !totalMode) {
        Time->setText(Q(TicksToText(t * (N - 1) + L, -5)));
        totalMode = true;
    } else if (Between->isChecked() && totalMode) {
        // A total shorter than the sections themselves would give a negative gap, so it shows as
        // zero.
        Time->setText(t < L ? Q(TicksToText(0, -3)) : Q(TicksToText((t - L) / (N - 1), -5)));
        totalMode = false;
    }
}

bool TSpaceEquallyForm::FormCloseQuery() {
    Ticks t = 0;
    if (ReadTimeEditTicks(LineEditField(Time), t)) return false;
    // The re-spaced run ends by `Latest`, so that neither it nor the sections it pushes pass
    // the end of the timeline (nor any time a time can hold).
    // The limits are shown in whole 1/100000 s, the field's last digit, so that OK accepts them.
    constexpr Ticks shown = TicksPerSecond / 100000;
    // With S = 10 s, L = 12 s, N = 3 and Latest = 100 s, the gap may be (100 - 10 - 12) / 2 = 39
    // s. The maximum with 0 covers a run that has no room to spare.
    const Ticks longest = std::max<Ticks>(0, (Latest - S - L) / (N - 1)) / shown * shown;
    if (Absolute->isChecked()) {
        if (t < L) {
            ShowWarning(L"Time given is too short to hold all sections and has been adjusted.");
            Time->setText(Q(TicksToText(L, -5)));
            return false;
        }
        // Whatever the mode, G ends up as a gap, so the limit below and ApplySpacing need no
        // knowledge of the mode.
        G = (t - L) / (N - 1);
    } else {
        G = t < 0 ? 0 : t;
    }
    if (G > longest) {
        // The limit is shown in the kind of value the user typed: in the example above, a gap of
        // 39 s is a total of 12 + 39 * 2 = 90 s.
        const Ticks limit =
            Absolute->isChecked() ? (L + longest * (N - 1)) / shown * shown : longest;
        Time->setText(Q(TicksToText(limit, -5)));
        ShowWarning(L"Given time is out of range and has been adjusted.");
        return false;
    }
    return true;
}

void TSpaceEquallyForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

void ApplySpacing(Ticks gap) {
    Edits::SpaceSelection(gap);
}

void SpaceSelectedSections(QWidget* owner) {
    const Edits::SelectedRun m = Edits::MeasureSelectedRun();
    if (!m.track || m.count < 2) return;
    TSpaceEquallyForm form(owner);
    form.Setup(m.start, m.end, m.length, m.count);
    // Setup doesn't take this value, so it must be set before exec; otherwise the form would allow
    // a run up to TimelineEnd, whatever limit was measured.
    form.Latest = m.latest;
    if (form.exec() != TBaseForm::kResultOk) return;
    ApplySpacing(form.G);
}
