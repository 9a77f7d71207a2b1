/*
 * Builds the settings dialogs of video, audio and speech sections and gives callers their results
 * through small adapters. A common base holds title, range, speed and colour; the audio form adds
 * the channel mixer, and the speech form adds text, voice and a spoken preview on top of that. The
 * mixer keeps no routing itself: its circles report to the form, which changes Map and
 * SelectedInput, and the mixer then redraws from those. The forms work on their own controls and
 * their own Map, and the caller reads the adapter's getters after Run. Decoding to a wave file is
 * different, as it replaces the section's source at once.
 */
#include "shell/dialogs/sectionoptionsform.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/progressform.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/edits/sources.h"
#include "project/host.h"
#include "project/model.h"
#include "project/picturesection.h"
#include "project/speechengine.h"
#include "project/speechsection.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/dialogs/dialogutil.h"
#include "shell/filedialogs.h"

#include <utility>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

// ---- Common base ----

TSectionOptionsForm::TSectionOptionsForm(Section& section, QWidget* owner)
    : TBaseForm(owner), section_(section) {
    setObjectName(QStringLiteral("SectionOptionsForm"));
    setWindowTitle(QStringLiteral("Section Options"));

    column_ = new QVBoxLayout(Body());
    column_->setContentsMargins(5, 5, 5, 0);
    column_->setSpacing(5);
    grid_ = new QGridLayout();
    grid_->setHorizontalSpacing(5);
    grid_->setVerticalSpacing(5);
    // The speech form gives its extra grids the same 90 px caption column, so the controls of all
    // the grids line up. Change them together.
    grid_->setColumnMinimumWidth(0, 90);
    column_->addLayout(grid_);

    locationRow_ = new QWidget(Body());
    auto* location = new QHBoxLayout(locationRow_);
    location->setContentsMargins(0, 0, 0, 0);
    File = new QLineEdit(locationRow_);
    File->setObjectName(QStringLiteral("File"));
    File->setReadOnly(true);
    QPalette dim = File->palette();
    dim.setColor(QPalette::Text, QColor(0x69, 0x69, 0x69));
    File->setPalette(dim);
    Info = new QLabel(locationRow_);
    Info->setObjectName(QStringLiteral("Info"));
    // At least 150 px, and as wide as the longest text ("1920 x 1080 @ 29.97 fps AV") needs.
    Info->setMinimumWidth(150);
    Info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    location->addWidget(File, 1);
    location->addWidget(Info);
    AddLabel(grid_, 0, QStringLiteral("Location:"), File);
    grid_->addWidget(locationRow_, 0, 1);

    Title = new QLineEdit(Body());
    Title->setObjectName(QStringLiteral("Title"));
    AddLabel(grid_, 1, QStringLiteral("Title:"), Title);
    grid_->addWidget(Title, 1, 1);

    rangeRow_ = new QWidget(Body());
    auto* range = new QHBoxLayout(rangeRow_);
    range->setContentsMargins(0, 0, 0, 0);
    From = new QLineEdit(rangeRow_);
    From->setObjectName(QStringLiteral("From"));
    From->setFixedWidth(120);
    From->setAccessibleName(QStringLiteral("Range from"));
    To = new QLineEdit(rangeRow_);
    To->setObjectName(QStringLiteral("To"));
    To->setFixedWidth(120);
    To->setAccessibleName(QStringLiteral("Range to"));
    RangeAll = new QPushButton(QStringLiteral("All"), rangeRow_);
    RangeAll->setObjectName(QStringLiteral("RangeAll"));
    RangeAll->setAccessibleName(QStringLiteral("Whole file"));
    // The two 120 px times, "to" and "All" within the row's 311 px: the button takes what the
    // times leave, as wide as its caption needs.
    range->setSpacing(5);
    RangeAll->setFixedWidth(40);
    range->addWidget(From);
    range->addWidget(new QLabel(QStringLiteral("to"), rangeRow_));
    range->addWidget(To);
    range->addWidget(RangeAll);
    range->addStretch(1);
    AddLabel(grid_, 2, QStringLiteral("Range:"), From);
    grid_->addWidget(rangeRow_, 2, 1);

    auto* speedRow = new QHBoxLayout();
    Speed = new QDoubleSpinBox(Body());
    Speed->setObjectName(QStringLiteral("Speed"));
    Speed->setRange(10, 1000);
    Speed->setDecimals(4);
    Speed->setValue(100);
    SpeedBar = new QSlider(Qt::Horizontal, Body());
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    SpeedBar->setRange(10, 1000);
    SpeedBar->setAccessibleName(QStringLiteral("Speed slider"));
    speedRow->addWidget(Speed);
    speedRow->addWidget(SpeedBar, 1);
    AddLabel(grid_, 3, QStringLiteral("Speed (%):"), Speed);
    grid_->addLayout(speedRow, 3, 1);

    Colour = new ColourCombo(Body(), false);
    Colour->setObjectName(QStringLiteral("Colour"));
    AddLabel(grid_, 4, QStringLiteral("Title bar colour:"), Colour);
    grid_->addWidget(Colour, 4, 1, Qt::AlignLeft);
    grid_->setColumnStretch(1, 1);
    // This stretch must stay the last item of the column: the audio form takes the last item out
    // and puts the mixer in its place.
    column_->addStretch(1);
    // Every row 25 px high, 5 px apart: tops at 5, 35, 65, 95 and 125.
    for (QWidget* w : std::initializer_list<QWidget*>{File, Info, Title, From, To, RangeAll, Speed,
                                                      SpeedBar, Colour, locationRow_, rangeRow_})
        w->setFixedHeight(25);
    for (int row = 0; row < 5; ++row) {
        grid_->setRowMinimumHeight(row, 25);
        // The captions were placed in column 0 by AddLabel and are found again by position. The
        // loop covers the five common rows; a row a derived form adds is not touched.
        if (QLayoutItem* label = grid_->itemAtPosition(row, 0))
            if (label->widget()) label->widget()->setFixedHeight(25);
    }

    Title->setText(Q(section.Name()));
    From->setText(Q(TicksToPreciseText(section.From())));
    To->setText(Q(TicksToPreciseText(section.To())));
    Colour->SetColour(section.Colour());
    // The section stores a factor, so 1.25 shows as 125 %. Both controls are set before their
    // signals are connected; otherwise setting the slider to 125 would run SpeedBarChange and
    // round the speed to 120.
    Speed->setValue(section.Speed() * 100);
    SpeedBar->setValue(static_cast<int>(Speed->value()));
    SetClientSize(421, 186);

    connect(RangeAll, &QPushButton::clicked, this, [this] { RangeAllClick(); });
    connect(SpeedBar, &QSlider::valueChanged, this, [this] { SpeedBarChange(); });
    connect(Speed, &QDoubleSpinBox::valueChanged, this, [this] { SpeedChange(); });
}

// Writes only the two texts. They are parsed and checked when the dialog is closed with OK, as
// typed times are.
void TSectionOptionsForm::RangeAllClick() {
    From->setText(Q(TicksToPreciseText(0)));
    To->setText(Q(TicksToPreciseText(section_.MediaLength())));
}

// The slider moves the speed in tens: at 127 the integer division gives 120. The guard stops
// SpeedChange from answering by pulling the slider from 127 back to 120 while it is being dragged.
void TSectionOptionsForm::SpeedBarChange() {
    if (syncing_) return;
    syncing_ = true;
    Speed->setValue(static_cast<double>(SpeedBar->value() / 10 * 10));
    syncing_ = false;
}

// The slider takes the whole part of the speed, 99 for 99.75. Without the guard that move would
// run SpeedBarChange and replace the typed 99.75 by 90.
void TSectionOptionsForm::SpeedChange() {
    if (syncing_) return;
    syncing_ = true;
    SpeedBar->setValue(static_cast<int>(Speed->value()));
    syncing_ = false;
}

// True lets the dialog close. ReadTimeEditTicks works the other way round, as true from it stops
// the close. Equal times are refused as well, so an accepted range is not empty, while a range
// that ends exactly at the media length is accepted.
bool TSectionOptionsForm::FormCloseQuery() {
    Ticks from = 0, to = 0;
    if (ReadTimeEditTicks(LineEditField(From), from)) return false;
    if (ReadTimeEditTicks(LineEditField(To), to)) return false;
    if (from >= to) {
        ShowError(L"'From' time cannot be after 'To' time.");
        return false;
    }
    if (to > section_.MediaLength()) {
        ShowError(L"'To' time cannot be beyond the length of the file.");
        return false;
    }
    return true;
}

// Only OK is checked. When the check refuses, TBaseForm::done is not reached, so the dialog stays
// open with the user's entries; Cancel closes even with unreadable times.
void TSectionOptionsForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

// Adds no controls to the common ones. The form gets a plain Section, so VideoOptionsAdapter,
// which has the VideoSection, fills in the file name and the info text.
TVideoSectionOptionsForm::TVideoSectionOptionsForm(Section& section, QWidget* owner)
    : TSectionOptionsForm(section, owner) {
    setObjectName(QStringLiteral("VideoSectionOptionsForm"));
    setWindowTitle(QStringLiteral("Video Section Settings"));
    SetHelpKey(QStringLiteral("OptionsVideo.html"));
}

// ---- The channel mixer ----

namespace {
// Both the height of a mixer row and the diameter of a circle, so the eight rows take 160 px.
constexpr int kRow = 20;
constexpr uint32_t kSkyBlue = 0xFF87CEEB;
} // namespace

// A round button for one input or output channel. It does not decide its own checked state: it
// passes a request to the mixer, and the mixer answers through Show. An inactive channel, one
// beyond the channel count, is disabled and drawn faint.
class ChannelCircle : public QAbstractButton {
public:
    ChannelCircle(QWidget* parent, int index, bool input, bool active, uint32_t colour)
        : QAbstractButton(parent), index_(index), input_(input), active_(active), colour_(colour) {
        // Object names count from one, as the labels do: input index 0 is "Input1".
        setObjectName(QStringLiteral("%1%2")
                          .arg(input ? QStringLiteral("Input") : QStringLiteral("Output"))
                          .arg(index + 1));
        setFixedSize(kRow, kRow);
        setEnabled(active);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName((input ? QStringLiteral("Input ") : QStringLiteral("Output ")) +
                          TAudioSectionOptionsForm::ChannelLabel(index, input).simplified());
        // Read as a check box: an input is checked while it is the one being connected, an
        // output while it is connected to that input. The mixer keeps the states and the
        // descriptions (what each circle is connected to) in step with the routing: a click,
        // Space or a screen reader's Toggle asks the mixer, which sets the state.
        setCheckable(true);
    }
    // The state the mixer shows; not a request to change the routing.
    void Show(bool checked) {
        // setChecked emits toggled before it returns, and the mixer's handler asks Requested.
        // Without the flag, showing a new state would count as another request and change the
        // routing again.
        showing_ = true;
        setChecked(checked);
        showing_ = false;
    }
    // A change of the state not made by Show: a screen reader's Toggle.
    [[nodiscard]] bool Requested() const { return !showing_; }
    int index_;
    bool input_;
    bool active_;
    uint32_t colour_;
    bool glow = false;
    qreal glowOpacity = 1;

protected:
    // A click or Space leaves the state to the mixer.
    void nextCheckState() override {}

    // Where the mixer scrolls (the speech dialog's is lower than its eight rows), a circle that
    // takes the focus, by key or otherwise, is scrolled into view.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        // Climbs to the nearest scroll area and stops at the window. In the plain audio dialog
        // there is none on the way, so nothing is scrolled.
        for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(this, 0, 0);
                break;
            }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!active_) p.setOpacity(0.33);
        // The halo is a disc over the whole 20 px, with an alpha that follows glowOpacity: from
        // about 0.3 (0.9 x 0.33) up to 0.9.
        if (glow) {
            QColor g = QColor::fromRgba(kSkyBlue);
            g.setAlphaF(0.9 * glowOpacity);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(QRectF(0, 0, kRow, kRow));
        }
        p.setPen(QPen(QColor::fromRgba(0xFFFF0000), 2));
        p.setBrush(active_ ? QColor::fromRgba(colour_) : QColor(Qt::black));
        // With the halo, the channel's disc shrinks to 12 px and leaves a 4 px ring of it showing.
        // Without it the disc is 18 px, and the 2 px pen, centred on the edge, just fills the
        // widget.
        p.drawEllipse(QRectF(glow ? 4 : 1, glow ? 4 : 1, glow ? kRow - 8 : kRow - 2,
                             glow ? kRow - 8 : kRow - 2));
        if (hasFocus()) {
            p.setOpacity(1);
            p.setPen(QPen(QColor(Qt::yellow), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // The half-pixel offset puts the 1 px pen on whole pixels, so antialiasing does not
            // blur the frame.
            p.drawRect(QRectF(0.5, 0.5, kRow - 1, kRow - 1));
        }
    }

private:
    bool showing_ = false; // Show is setting the state
};

// Shows eight inputs on the left, eight outputs on the right and a line for each connection. It
// reads the form's Map and SelectedInput through a reference, so the form must call Sync after a
// change to the map and UpdateGlow after a change of the chosen input.
class ChannelMixerView : public QWidget {
public:
    ChannelMixerView(TAudioSectionOptionsForm& form, int inputs, int outputs)
        : QWidget(form.Body()), form_(form) {
        setObjectName(QStringLiteral("ChannelMixer"));
        setAccessibleName(QStringLiteral("Channel connections"));
        // The full height of the rows. Inside the speech dialog's lower scroll area this minimum
        // makes the mixer scroll instead of being squeezed.
        setMinimumHeight(8 * kRow);
        for (int i = 0; i < 8; ++i) {
            // All eight circles of each side are made whatever the counts are, so the arrays have
            // no null entries and the loops need no test. The counts only decide which circles are
            // active.
            AddChannelCircle(i, true, i < inputs);
            AddChannelCircle(i, false, i < outputs);
        }
        // The label columns are 100 px, wider when the font needs it, so no label is cut.
        const QFontMetrics metrics(font());
        for (const QLabel* l : inLabels_)
            labels_ = std::max(labels_, metrics.horizontalAdvance(l->text()) + 8);
        for (const QLabel* l : outLabels_)
            labels_ = std::max(labels_, metrics.horizontalAdvance(l->text()) + 8);
        pulse_.setInterval(40);
        connect(&pulse_, &QTimer::timeout, this, [this] {
            // Each 40 ms tick moves the phase by 0.04 / 0.66, about 0.06, so one pulse lasts about
            // 0.66 s. t rises and falls in straight lines: phase 0.25 gives 0.5, phase 0.5 gives 1
            // and phase 0.75 gives 0.5 again.
            phase_ = std::fmod(phase_ + 0.04 / 0.66, 1.0);
            const double t = phase_ < 0.5 ? phase_ * 2 : 2 - phase_ * 2;
            for (ChannelCircle* c : in_)
                c->glowOpacity = 0.33 + 0.67 * t;
            // All inputs get the new opacity, but only the chosen one shows a halo and needs
            // painting. With no input chosen the index is -1 and must not be used.
            if (form_.SelectedInput >= 0) in_[form_.SelectedInput]->update();
        });
    }

    void AddChannelCircle(int index, bool input, bool active) {
        auto* label = new QLabel(TAudioSectionOptionsForm::ChannelLabel(index, input), this);
        label->setAlignment((input ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        if (!active) {
            QPalette pal = label->palette();
            QColor c = pal.color(QPalette::WindowText);
            c.setAlphaF(0.33);
            pal.setColor(QPalette::WindowText, c);
            label->setPalette(pal);
        }
        auto* circle = new ChannelCircle(this, index, input, active,
                                         TAudioSectionOptionsForm::ChannelColours[index]);
        // A click leaves the checked state alone because nextCheckState does nothing, so it emits
        // clicked but not toggled. Each user action therefore reaches ChannelMouseDown once, by
        // one of these two connections.
        connect(circle, &QAbstractButton::clicked, this,
                [this, input, index] { form_.ChannelMouseDown(input, index); });
        // A screen reader's Toggle sets the state itself: it asks what a click asks.
        connect(circle, &QAbstractButton::toggled, this, [this, circle, input, index] {
            if (circle->Requested()) form_.ChannelMouseDown(input, index);
        });
        (input ? in_ : out_)[index] = circle;
        (input ? inLabels_ : outLabels_)[index] = label;
    }

    // The connections box spans from the input bar's right edge minus 6 px to the output bar's
    // left edge plus 6 px.
    [[nodiscard]] QRectF ConnectionsRect() const {
        // With label columns of 100 px and a width of 400, the box runs from 114 to 286: 6 px
        // inside the input bar, which ends at 120, and 6 px inside the output bar, which starts at
        // 280.
        return QRectF(labels_ + kRow - 6, 0, width() - 2 * (labels_ + kRow) + 12, 8 * kRow);
    }

    // To be called when the chosen input changes. Every input is repainted, so the one chosen
    // before loses its halo, and the timer runs only while there is a halo to animate. It ends in
    // Sync because the checked states depend on the choice too.
    void UpdateGlow() {
        for (ChannelCircle* c : in_) {
            c->glow = c->index_ == form_.SelectedInput;
            c->update();
        }
        if (form_.SelectedInput >= 0)
            pulse_.start();
        else
            pulse_.stop();
        Sync();
    }

    // Brings what a screen reader reads in step with the routing and the chosen input, and
    // repaints.
    void Sync() {
        const ChannelMap& map = form_.Map;
        const int sel = form_.SelectedInput;
        // Turns channel indices into text such as "1 (Front left), 2 (Front right)". It indexes
        // ChannelNames directly and so relies on the range test in the loop below.
        auto list = [](const std::vector<int>& channels) {
            QStringList parts;
            for (int c : channels)
                parts << QStringLiteral("%1 (%2)").arg(c + 1).arg(
                    QString::fromWCharArray(TAudioSectionOptionsForm::ChannelNames[c]));
            return parts.join(QStringLiteral(", "));
        };
        QStringList all;
        for (int i = 0; i < 8; ++i) {
            std::vector<int> outs, ins;
            for (int k = 0; k < map.count; ++k) {
                const ChannelMap::Pair& pair = map.pairs[k];
                if (pair.input < 0 || pair.input >= 8 || pair.output < 0 || pair.output >= 8)
                    continue; // a routing read from a file may name channels no mix has
                if (pair.input == i) outs.push_back(pair.output);
                if (pair.output == i) ins.push_back(pair.input);
            }
            // Sorted so that the text does not depend on the order in which the connections were
            // made.
            std::sort(outs.begin(), outs.end());
            std::sort(ins.begin(), ins.end());
            Describe(in_[i], i == sel,
                     outs.empty() ? QStringLiteral("Feeds no output")
                                  : QStringLiteral("Feeds output %1").arg(list(outs)));
            // An output is checked only in relation to the chosen input. With none chosen all
            // outputs are unchecked, though their descriptions still name the inputs that feed
            // them.
            Describe(out_[i], sel >= 0 && map.Find(sel, i) >= 0,
                     ins.empty() ? QStringLiteral("Fed by no input")
                                 : QStringLiteral("Fed by input %1").arg(list(ins)));
            // Collected from the input side only, so each connection is named once. Input 0
            // connected to outputs 0 and 1 gives "input 1 to output 1, input 1 to output 2".
            for (int o : outs)
                all << QStringLiteral("input %1 to output %2").arg(i + 1).arg(o + 1);
        }
        const QString summary =
            all.isEmpty() ? QStringLiteral("No connections")
                          : QStringLiteral("Connections: ") + all.join(QStringLiteral(", "));
        if (accessibleDescription() != summary) setAccessibleDescription(summary);
        update();
    }

protected:
    // There is no layout here; the children are placed by hand. The rows stay at fixed heights,
    // the inputs keep to the left edge and the outputs follow the right edge, so extra width goes
    // to the field between them.
    void resizeEvent(QResizeEvent*) override {
        const int w = width();
        for (int i = 0; i < 8; ++i) {
            inLabels_[i]->setGeometry(0, i * kRow, labels_ - 4, kRow);
            in_[i]->move(labels_, i * kRow);
            out_[i]->move(w - labels_ - kRow, i * kRow);
            outLabels_[i]->setGeometry(w - labels_ + 4, i * kRow, labels_ - 4, kRow);
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        // The input bar, the cross bar and the output bar: one black field between the label
        // columns, the full height of the mixer, on which the connections are drawn.
        p.fillRect(QRect(labels_, 0, width() - 2 * labels_, height()), Qt::black);
        const QRectF box = ConnectionsRect();
        p.setRenderHint(QPainter::Antialiasing);
        const ChannelMap& map = form_.Map;
        const int sel = form_.SelectedInput;
        // The lines run between row centres: input index 2 starts at y 49.5. Their ends lie under
        // the rims of the circles, which as child widgets are painted over them, so the lines seem
        // to come out of the circles.
        auto line = [&](const ChannelMap::Pair& pair, uint32_t colour) {
            p.setPen(QPen(QColor::fromRgba(colour), 2));
            p.drawLine(QPointF(box.left() + 1, pair.input * kRow + 9.5),
                       QPointF(box.right() - 1, pair.output * kRow + 9.5));
        };
        // With no input chosen all lines are bright red. Otherwise the lines of other inputs are
        // drawn first in dark red and the chosen input's last in blue, so that crossings do not
        // cover them.
        for (int i = 0; i < map.count; ++i)
            if (sel < 0)
                line(map.pairs[i], 0xFFE00000);
            else if (map.pairs[i].input != sel)
                line(map.pairs[i], 0xFF600000);
        if (sel >= 0)
            for (int i = 0; i < map.count; ++i)
                if (map.pairs[i].input == sel) line(map.pairs[i], kSkyBlue);
        // A scroll area that holds the keyboard focus frames the part of the mixer it shows.
        const QWidget* holder = parentWidget() ? parentWidget()->parentWidget() : nullptr;
        // A scrolled mixer has the viewport as its parent and the scroll area above that. In the
        // audio dialog the cast gives null and no frame is drawn.
        if (qobject_cast<const QScrollArea*>(holder) && holder->hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.setBrush(Qt::NoBrush);
            // The visible part moves as the area scrolls, so the frame follows it. The inset of 1
            // px keeps the 2 px pen inside.
            p.drawRect(visibleRegion().boundingRect().adjusted(1, 1, -1, -1));
        }
    }

private:
    // Uses Show, not setChecked, so the change is not taken for a user's request. Equal values are
    // skipped, so a screen reader is not told of states and texts that did not change.
    static void Describe(ChannelCircle* circle, bool checked, const QString& description) {
        if (circle->isChecked() != checked) circle->Show(checked);
        if (circle->accessibleDescription() != description)
            circle->setAccessibleDescription(description);
    }

    TAudioSectionOptionsForm& form_;
    std::array<ChannelCircle*, 8> in_{}, out_{};
    std::array<QLabel*, 8> inLabels_{}, outLabels_{};
    QTimer pulse_;
    double phase_ = 0;
    int labels_ = 100; // width of each label column
};

// The speech dialog's mixer is lower than its eight rows: it scrolls, and it takes the focus so
// the arrow, page, Home and End keys reach rows whose circles are greyed out. The mixer repaints
// its focus frame when the focus or the scroll position changes.
// A screen reader meets the scrolling mixer, which takes the focus and the keys, as a canvas
// (the drawn connections), not as an empty filler.
QAccessibleInterface* MixerScrollAccessible(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    // Qt offers each object that needs an interface to the factory, and null leaves it to the
    // others. The test is by object name, so the name given in the constructor of
    // ChannelMixerScroll must stay the same as this one.
    if (!w || w->objectName() != QLatin1String("ChannelMixerScroll")) return nullptr;
    return new QAccessibleWidget(w, QAccessible::Canvas);
}

class ChannelMixerScroll : public QScrollArea {
public:
    explicit ChannelMixerScroll(QWidget* parent) : QScrollArea(parent) {
        // A static local is initialised once in the process, so opening the dialog again does not
        // install the factory a second time.
        static const bool installed = [] {
            QAccessible::installFactory(MixerScrollAccessible);
            return true;
        }();
        (void)installed;
        setObjectName(QStringLiteral("ChannelMixerScroll"));
        // Asked for before it had its name, it is met afresh.
        if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(this);
            early && early->role() != QAccessible::Canvas)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
        setAccessibleName(QStringLiteral("Channel connections"));
        setAccessibleDescription(QStringLiteral(
            "The channel rows; the arrow, Page Up, Page Down, Home and End keys scroll them"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The mixer takes the width of the viewport, while its minimum height of 160 px keeps it
        // taller than the 121 px the speech form gives the area.
        setWidgetResizable(true);
        setFocusPolicy(Qt::StrongFocus);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { Repaint(); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The base class scrolls with the arrow and page keys but does not handle Home and End, so
        // these two are done here.
        if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return;
        }
        QScrollArea::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QScrollArea::focusInEvent(event);
        Repaint();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScrollArea::focusOutEvent(event);
        Repaint();
    }

private:
    void Repaint() {
        // There is no widget until the speech form calls setWidget, and focus or scroll signals
        // may come before that.
        if (widget()) widget()->update();
    }
};

// ---- Audio section dialog ----

const wchar_t* const TAudioSectionOptionsForm::ChannelNames[8] = {
    L"Front left", L"Front right", L"Front center", L"Subwoofer",
    L"Back left",  L"Back right",  L"Side left",    L"Side right"};
// Runs parallel to ChannelNames, with the alpha in the top byte. An input and an output of the
// same index share a colour.
const uint32_t TAudioSectionOptionsForm::ChannelColours[8] = {
    0xFFFFFFFF, 0xFFFF0000, 0xFF32CD32, 0xFF6A5ACD, 0xFF1E90FF, 0xFF808080, 0xFF8B4513, 0xFFF0E68C};

// The number stands on the side next to the circle: index 0 reads "(Front left)  1" as an input
// and "1  (Front left)" as an output. The index must be 0 to 7.
QString TAudioSectionOptionsForm::ChannelLabel(int index, bool input) {
    const QString name = QString::fromWCharArray(ChannelNames[index]);
    return input ? QStringLiteral("(%1)  %2").arg(name).arg(index + 1)
                 : QStringLiteral("%1  (%2)").arg(index + 1).arg(name);
}

TAudioSectionOptionsForm::TAudioSectionOptionsForm(AudioSection& section, QWidget* owner)
    : TSectionOptionsForm(section, owner), audio_(section) {
    setObjectName(QStringLiteral("AudioSectionOptionsForm"));
    setWindowTitle(QStringLiteral("Audio Section Settings"));
    SetHelpKey(QStringLiteral("OptionsAudio.html"));
    File->setText(Q(section.FileName()));
    Info->setText(Q(section.InfoText()));

    Decode = new QPushButton(QStringLiteral("Decode Audio To Wave File..."), Body());
    Decode->setObjectName(QStringLiteral("Decode"));
    column_->insertWidget(0, Decode);

    Channels = new QComboBox(Body());
    Channels->setObjectName(QStringLiteral("Channels"));
    // The position in this list is the preset number ChannelsChange switches on, so a new entry
    // must not shift the others. From item 8 on, the output is the item less 8.
    Channels->addItems({QStringLiteral("Custom"), QStringLiteral("Straight through"),
                        QStringLiteral("All right"), QStringLiteral("All left"),
                        QStringLiteral("Stereo"), QStringLiteral("All mono"),
                        QStringLiteral("Left only"), QStringLiteral("Right only"),
                        QStringLiteral("All front left"), QStringLiteral("All front right"),
                        QStringLiteral("All front center"), QStringLiteral("All subwoofer"),
                        QStringLiteral("All back left"), QStringLiteral("All back right"),
                        QStringLiteral("All side left"), QStringLiteral("All side right")});
    Channels->setCurrentIndex(0);
    AddLabel(grid_, 5, QStringLiteral("Channels:"), Channels);
    grid_->addWidget(Channels, 5, 1, Qt::AlignLeft);

    Map.Clear();
    // The form edits its own copy, so cancelling leaves the section's routing as it was. The copy
    // must be made before the Sync below, which describes it.
    Map = section.Routing();
    // The active inputs come from the section and the active outputs from the project: a
    // six-channel file in a stereo project gets six live inputs and two live outputs.
    ChannelMixer = new ChannelMixerView(*this, section.Channels(), Project().channels);
    ChannelMixer->Sync();
    // Replace the stretch at the end of the column by the mixer.
    delete column_->takeAt(column_->count() - 1);
    column_->addWidget(ChannelMixer, 1);
    Decode->setEnabled(section.CanDecodeToWave());
    SetClientSize(421, 411);

    // A preset applies however it is chosen (the list, the keys, a screen reader); "Custom",
    // which a change in the mixer shows, leaves the map as it is.
    connect(Channels, &QComboBox::currentIndexChanged, this, [this] { ChannelsChange(); });
    connect(Decode, &QPushButton::clicked, this, [this] { DecodeClick(); });
}

// Connecting takes two steps: choose an input, then click outputs to connect or disconnect them.
// The input stays chosen, so several outputs can follow one another, and clicking it again drops
// the choice. An output clicked with no input chosen changes no routing.
void TAudioSectionOptionsForm::ChannelMouseDown(bool input, int index) {
    if (input) {
        SelectedInput = SelectedInput == index ? -1 : index;
        ChannelMixer->UpdateGlow();
    } else if (SelectedInput >= 0) {
        if (Map.Find(SelectedInput, index) < 0)
            Map.Connect(SelectedInput, index);
        else
            Map.Disconnect(SelectedInput, index);
        // The map no longer matches a preset. If one was shown, this runs ChannelsChange, which
        // returns at once for index 0 and leaves the map alone.
        Channels->setCurrentIndex(0);
    }
    // Needed even when nothing changed: a screen reader's Toggle on an output with no input chosen
    // has already checked the circle, and this puts it back.
    ChannelMixer->Sync();
}

// A preset replaces the whole map, including connections made by hand. It covers the inputs the
// section has, and the outputs are not limited here to the channels of the project.
void TAudioSectionOptionsForm::ChannelsChange() {
    const int preset = Channels->currentIndex();
    if (preset <= 0) return;
    Map.Clear();
    const int n = audio_.Channels();
    // Connects every input to each listed output: a stereo section with {1, 5, 7} asks for six
    // connections.
    auto all = [&](std::initializer_list<int> outs) {
        for (int i = 0; i < n; ++i)
            for (int o : outs)
                Map.Connect(i, o);
    };
    switch (preset) {
    case 1:
        for (int i = 0; i < n; ++i)
            Map.Connect(i, i);
        break;
    // Indices 1, 5 and 7 are the right-hand channels and 0, 4 and 6 the left-hand ones; the later
    // cases use the same two groups.
    case 2:
        all({1, 5, 7});
        break;
    case 3:
        all({0, 4, 6});
        break;
    // Each side feeds all outputs of its own side. In a six-channel section inputs 0 and 4 go
    // left, 1 and 5 go right, and the center and subwoofer inputs 2 and 3 stay unconnected.
    case 4:
        for (int i = 0; i < n; ++i) {
            if (i == 0 || i == 4 || i == 6)
                for (int o : {0, 4, 6})
                    Map.Connect(i, o);
            else if (i == 1 || i == 5 || i == 7)
                for (int o : {1, 5, 7})
                    Map.Connect(i, o);
        }
        break;
    case 5:
        all({0, 1, 2, 3, 4, 5, 6, 7});
        break;
    case 6:
        for (int i = 0; i < n; ++i)
            if (i == 0 || i == 4 || i == 6) Map.Connect(i, i);
        break;
    // A mono section has no right-hand input, so this leaves the map empty, and FormCloseQuery
    // then refuses OK until a connection is made.
    case 7:
        for (int i = 0; i < n; ++i)
            if (i == 1 || i == 5 || i == 7) Map.Connect(i, i);
        break;
    default:
        // Items 8 to 15 send every input to a single output: "All subwoofer" is item 11 and gives
        // output 3.
        all({preset - 8});
        break;
    }
    ChannelMixer->Sync();
}

namespace {
// The progress window of a decode.
class ProgressAdapter : public FuseProgress {
public:
    // The window opens with the adapter and closes in the destructor, so it goes away however the
    // decode ends.
    explicit ProgressAdapter(QWidget* owner) : form_(owner) { form_.Begin(); }
    ~ProgressAdapter() override { form_.End(); }
    void SetTotal(double total) override { form_.Total = total; }
    bool SetProgress(double value) override { return form_.SetProgress(value); }

private:
    TProgressForm form_;
};
} // namespace

void TAudioSectionOptionsForm::DecodeClick() {
    // The save dialog opens in the source's folder with its name; it asks before replacing a
    // file, and a name typed without an extension gets ".wav".
    const QFileInfo source(Q(audio_.FileName()));
    int filterIndex = 1;
    QString target =
        RunSaveDialog(this, QStringLiteral("Decode Audio To Wave File"), source.absolutePath(),
                      source.completeBaseName() + QStringLiteral(".wav"),
                      QStringLiteral("Wave|*.wav"), filterIndex, QStringLiteral("wav"));
    // An empty name means the save dialog was cancelled, and the section keeps its source.
    if (target.isEmpty()) return;
    if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".wav");
    bool ok = false;
    {
        // The braces end the progress window before the result is handled and the form's texts are
        // updated.
        ProgressAdapter progress(this);
        ok = DecodeSectionToWave(target.toStdWString(), audio_.FileName(), &progress);
    }
    if (!ok) return;
    // Takes effect at once and does not wait for OK: cancelling the dialog afterwards does not
    // bring the old source back here. The two fields below are refreshed because they still show
    // the old file.
    Edits::ReplaceSourceFile(audio_, target.toStdWString());
    SetModified(true);
    File->setText(target);
    Info->setText(Q(audio_.InfoText()));
}

// The range is checked first, so the user sees one message at a time.
bool TAudioSectionOptionsForm::FormCloseQuery() {
    if (!TSectionOptionsForm::FormCloseQuery()) return false;
    if (Map.count == 0) {
        ShowError(L"At least one channel connections is required.");
        return false;
    }
    return true;
}

// ---- Speech section dialog ----

TSpeechSectionOptionsForm::TSpeechSectionOptionsForm(SpeechSection& section, QWidget* owner)
    : TAudioSectionOptionsForm(section, owner) {
    setObjectName(QStringLiteral("SpeechSectionOptionsForm"));
    setWindowTitle(QStringLiteral("Speech Section Settings"));
    SetHelpKey(QStringLiteral("OptionsSpeech.html"));
    // The rows are hidden, not removed, because the base class still owns and fills their
    // controls. The captions were not kept in fields and are looked up by their grid position.
    locationRow_->hide();
    rangeRow_->hide();
    for (QWidget* w : {static_cast<QWidget*>(grid_->itemAtPosition(0, 0)->widget()),
                       grid_->itemAtPosition(2, 0)->widget()})
        if (w) w->hide();
    // The hidden rows take no room: the rows shown keep their heights within the 578 px.
    grid_->setRowMinimumHeight(0, 0);
    grid_->setRowMinimumHeight(2, 0);
    // The mixer is 121 px high here, lower than its eight rows: it scrolls.
    auto* mixerScroll = new ChannelMixerScroll(Body());
    mixerScroll->setFixedHeight(121);
    delete column_->replaceWidget(ChannelMixer, mixerScroll); // the old item is ours to free
    mixerScroll->setWidget(ChannelMixer);

    // The "Text:" caption sits right on the memo; the rows below it are 25 px high and 5 px
    // apart, as the common rows are.
    auto* textRows = new QGridLayout();
    textRows->setHorizontalSpacing(5);
    textRows->setVerticalSpacing(0);
    textRows->setColumnMinimumWidth(0, 90);
    textRows->setColumnStretch(1, 1);
    auto* rows = new QGridLayout();
    rows->setHorizontalSpacing(5);
    rows->setVerticalSpacing(5);
    rows->setColumnMinimumWidth(0, 90);
    Text = new QPlainTextEdit(Body());
    Text->setObjectName(QStringLiteral("Text"));
    Text->setFixedHeight(147);
    Text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab leaves the memo instead of typing a tab character, which the tab order set below depends
    // on.
    Text->setTabChangesFocus(true);
    ButtonPreview = new QPushButton(Body());
    ButtonPreview->setObjectName(QStringLiteral("ButtonPreview"));
    ButtonPreview->setFixedSize(30, 24);
    AddLabel(textRows, 0, QStringLiteral("Text:"), Text, 0, Qt::AlignLeft | Qt::AlignVCenter);
    textRows->addWidget(ButtonPreview, 0, 1, Qt::AlignRight);
    textRows->addWidget(Text, 1, 0, 1, 2);

    Voice = new QComboBox(Body());
    Voice->setObjectName(QStringLiteral("Voice"));
    AddLabel(rows, 0, QStringLiteral("Voice:"), Voice)->setFixedHeight(25);
    Voice->setFixedHeight(25);
    rows->addWidget(Voice, 0, 1);

    // Builds a row of a spin box and a slider with the same range, -limit to limit, and stores
    // both in the fields passed by reference. The holder is returned so that the whole row can be
    // disabled in one call.
    auto barRow = [&](int row, const QString& caption, const char* spinName, const char* barName,
                      int limit, QDoubleSpinBox*& spin, QSlider*& bar) {
        auto* holder = new QWidget(Body());
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        spin = new QDoubleSpinBox(holder);
        spin->setObjectName(QString::fromLatin1(spinName));
        spin->setRange(-limit, limit);
        spin->setDecimals(4);
        bar = new QSlider(Qt::Horizontal, holder);
        bar->setObjectName(QString::fromLatin1(barName));
        bar->setRange(-limit, limit);
        bar->setSingleStep(1);
        bar->setAccessibleName(AccessibleCaption(caption) + QStringLiteral(" slider"));
        h->addWidget(spin);
        h->addWidget(bar, 1);
        QLabel* label = AddLabel(rows, row, caption, spin);
        label->setFixedHeight(25);
        spin->setFixedHeight(25);
        holder->setFixedHeight(25);
        rows->addWidget(holder, row, 1);
        return std::pair<QWidget*, QLabel*>(holder, label);
    };
    auto rateRow = barRow(1, QStringLiteral("Voice rate:"), "Rate", "RateBar", 10, Rate, RateBar);
    auto pitchRow = barRow(2, QStringLiteral("Pitch:"), "Pitch", "PitchBar", 25, Pitch, PitchBar);
    rows->setColumnStretch(1, 1);
    // Both go in at the top, so the later one ends up first: the text, then the voice rows, then
    // the Decode button and the common rows.
    column_->insertLayout(0, rows);
    column_->insertLayout(0, textRows);
    // These are the rows SetPreviewRunning locks during a preview.
    voiceRows_[0] = Voice;
    voiceRows_[1] = rateRow.first;
    voiceRows_[2] = pitchRow.first;

    Text->setPlainText(Q(section.Text()));
    // std::as_const asks for the const Engine(), so filling the list needs only read access to the
    // section.
    const SpeechEngine& engine = std::as_const(section).Engine();
    for (const std::wstring& name : engine.VoiceNames())
        Voice->addItem(Q(name));
    // Without a voice nothing can be spoken, so the preview and OK are disabled and the dialog can
    // only be cancelled.
    if (Voice->count() == 0) {
        ButtonPreview->setEnabled(false);
        OkButton()->setEnabled(false);
        Voice->setCurrentIndex(-1);
    } else if (!engine.VoiceName().empty()) {
        // A stored voice that is not in the list falls back to the first one. With no stored name
        // the combo box keeps the first item, which it selected when it was filled.
        const int i = Voice->findText(Q(engine.VoiceName()));
        Voice->setCurrentIndex(i < 0 ? 0 : i);
    }
    Rate->setValue(section.Rate());
    RateBar->setValue(section.Rate());
    Pitch->setValue(section.Pitch());
    PitchBar->setValue(section.Pitch());
    QTextCursor caret = Text->textCursor();
    caret.movePosition(QTextCursor::End);
    Text->setTextCursor(caret);
    // The preview has an engine of its own, so trying out voices does not go through the section's
    // engine. The one from Services is preferred. Later code tests the pointer before using it.
    preview_ = Services().CreateSpeechEngine();
    if (!preview_) preview_ = NewSpeechEngine();
    SetPreviewRunning(false);
    SetClientSize(421, 578);
    // Tab walks the dialog as it reads from the top: the speech rows, the common rows, the
    // mixer (its scroll area, then the circles), then the buttons.
    std::vector<QWidget*> order{Text,     ButtonPreview, Voice,    Rate,       RateBar,
                                Pitch,    PitchBar,      Decode,   Title,      Speed,
                                SpeedBar, Colour,        Channels, mixerScroll};
    // The circles are direct children of the mixer and come in the order they were made: Input1,
    // Output1, Input2 and so on.
    for (QAbstractButton* circle :
         ChannelMixer->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        order.push_back(circle);
    order.insert(order.end(), {OkButton(), CancelButton(), HelpButton()});
    // Each call places one widget after another, so the pairs are linked from front to back.
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    Text->setFocus();

    // Links a spin box and its slider both ways. A rate of 2.6 moves the slider to 3, and the
    // guard stops the slider from writing 3 back. It is connected after the section's values are
    // set, so they are shown unchanged.
    auto follow = [this](QDoubleSpinBox* spin, QSlider* bar) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, spin, bar] {
            if (syncing_) return;
            syncing_ = true;
            bar->setValue(static_cast<int>(std::lround(spin->value())));
            syncing_ = false;
        });
        connect(bar, &QSlider::valueChanged, this, [this, spin, bar] {
            if (syncing_) return;
            syncing_ = true;
            spin->setValue(bar->value());
            syncing_ = false;
        });
    };
    follow(Rate, RateBar);
    follow(Pitch, PitchBar);
    Timer.setInterval(100);
    connect(&Timer, &QTimer::timeout, this, [this] { Tick(); });
    connect(ButtonPreview, &QPushButton::clicked, this, [this] { ButtonPreviewClick(); });
}

// The dialog may be closed while the preview still speaks. The timer stops first, so no Tick
// follows the cancelled speech.
TSpeechSectionOptionsForm::~TSpeechSectionOptionsForm() {
    Timer.stop();
    if (preview_) preview_->Cancel();
}

// One button starts and stops; the active timer is the mark of a running preview. The running
// state is entered only if SpeakAloud reports success, so a failed start leaves the controls
// enabled.
void TSpeechSectionOptionsForm::ButtonPreviewClick() {
    if (Timer.isActive()) {
        SetPreviewRunning(false);
        if (preview_) preview_->Cancel();
    } else if (preview_) {
        // The preview speaks with the rate and pitch OK would store (the engine truncates).
        preview_->SetVoice(Voice->currentText().toStdWString(), 1.0, std::round(Rate->value()),
                           std::round(Pitch->value()));
        if (preview_->SpeakAloud(Text->toPlainText().toStdWString())) SetPreviewRunning(true);
    }
    Text->setFocus();
}

void TSpeechSectionOptionsForm::Tick() {
    // Should a call below let events run, the timer could enter again; the inner call then does
    // nothing.
    if (ticking_) return;
    ticking_ = true;
    if (preview_ && preview_->IsSpeaking()) {
        QTextCursor c = Text->textCursor();
        const int start = preview_->WordStart();
        const int length = preview_->WordLength();
        // characterCount includes the closing paragraph mark, so the last valid cursor position is
        // one less: 5 for "Hello".
        const int size = Text->document()->characterCount() - 1;
        // The text stays editable during a preview, so a word's position may lie beyond a text
        // that has been shortened. The end is cut to fit as well: start 3 and length 9 in a text
        // of 5 select 3 to 5.
        if (start >= 0 && start <= size) {
            c.setPosition(start);
            c.setPosition(std::min(size, start + std::max(0, length)), QTextCursor::KeepAnchor);
            Text->setTextCursor(c);
        }
    } else {
        // The engine has stopped speaking, which also ends the polling.
        SetPreviewRunning(false);
    }
    ticking_ = false;
}

// The one place that switches between idle and running. The button, the voice rows and the timer
// change together, so the timer can serve as the record of the state. The constructor calls it
// once to give the button its icon and name.
void TSpeechSectionOptionsForm::SetPreviewRunning(bool running) {
    ButtonPreview->setIcon(
        style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    ButtonPreview->setAccessibleName(running ? QStringLiteral("Stop preview")
                                             : QStringLiteral("Preview speech"));
    ButtonPreview->setToolTip(ButtonPreview->accessibleName());
    // The voice, rate and pitch were handed to the engine at the start, so they are locked until
    // the preview ends.
    for (QWidget* w : voiceRows_)
        if (w) w->setEnabled(!running);
    if (running)
        Timer.start();
    else
        Timer.stop();
    // Moving the caret to the end also drops the selection left on the last spoken word.
    QTextCursor c = Text->textCursor();
    c.movePosition(QTextCursor::End);
    Text->setTextCursor(c);
}

// Does not call the audio form's check: the range row is hidden here, and SpeechOptionsAdapter
// does not hand out its times. Text made only of blanks counts as empty.
bool TSpeechSectionOptionsForm::FormCloseQuery() {
    if (Text->toPlainText().trimmed().isEmpty()) {
        ShowError(L"Please enter some text.");
        return false;
    }
    return true;
}

// ---- The model's dialog interfaces ----

namespace {
// Owns the form, so the controls still exist after Run has returned and the getters read what the
// dialog was closed with. The range is passed on as typed text, which leaves the parsing to the
// reader.
class AudioOptionsAdapter : public AudioSectionOptionsDialog {
public:
    explicit AudioOptionsAdapter(AudioSection& s) : form_(s, ActiveOwner()) {}
    int Run() override { return form_.exec(); }
    std::wstring Title() override { return form_.Title->text().toStdWString(); }
    uint32_t Colour() override { return form_.Colour->Colour(); }
    double SpeedPercent() override { return form_.Speed->value(); }
    std::wstring FromText() override { return form_.From->text().toStdWString(); }
    std::wstring ToText() override { return form_.To->text().toStdWString(); }
    ChannelMap Routing() override { return form_.Map; }

private:
    TAudioSectionOptionsForm form_;
};

class SpeechOptionsAdapter : public SpeechSectionOptionsDialog {
public:
    explicit SpeechOptionsAdapter(SpeechSection& s) : form_(s, ActiveOwner()) {}
    int Run() override { return form_.exec(); }
    std::wstring Title() override { return form_.Title->text().toStdWString(); }
    uint32_t Colour() override { return form_.Colour->Colour(); }
    double SpeedPercent() override { return form_.Speed->value(); }
    // The box allows four decimals but whole steps are handed on, rounded to the nearest and at a
    // half away from zero: 2.6 gives 3 and -2.5 gives -3. The preview rounds the same way.
    double Rate() override { return std::round(form_.Rate->value()); }
    double Pitch() override { return std::round(form_.Pitch->value()); }
    std::wstring Voice() override { return form_.Voice->currentText().toStdWString(); }
    std::wstring Text() override { return form_.Text->toPlainText().toStdWString(); }
    ChannelMap Routing() override { return form_.Map; }

private:
    TSpeechSectionOptionsForm form_;
};
} // namespace

// The caller owns the result. The form keeps a reference to the section, so the section must
// outlive it; the same holds for the speech and video dialogs.
std::unique_ptr<AudioSectionOptionsDialog> MakeAudioSectionOptions(AudioSection& section) {
    return std::make_unique<AudioOptionsAdapter>(section);
}

std::unique_ptr<SpeechSectionOptionsDialog> MakeSpeechSectionOptions(SpeechSection& section) {
    return std::make_unique<SpeechOptionsAdapter>(section);
}

namespace {
class VideoOptionsAdapter : public VideoSectionOptionsDialog {
public:
    explicit VideoOptionsAdapter(VideoSection& s) : form_(s, ActiveOwner()) {
        form_.File->setText(Q(s.FileName()));
        form_.Info->setText(Q(s.InfoText()));
    }
    int Run() override { return form_.exec(); }
    std::wstring Title() override { return form_.Title->text().toStdWString(); }
    uint32_t Colour() override { return form_.Colour->Colour(); }
    double SpeedPercent() override { return form_.Speed->value(); }
    std::wstring FromText() override { return form_.From->text().toStdWString(); }
    std::wstring ToText() override { return form_.To->text().toStdWString(); }

private:
    TVideoSectionOptionsForm form_;
};
} // namespace

std::unique_ptr<VideoSectionOptionsDialog> MakeVideoSectionOptions(VideoSection& section) {
    return std::make_unique<VideoOptionsAdapter>(section);
}
