/*
 * Edits the global grid settings in a modal dialog and writes them back only after an accepted OK.
 * The form is filled from Grid() first; then tempo and spacing rewrite each other as either
 * changes, with one flag stopping the echo. OK passes through done, where the checks can keep the
 * dialog open. RunGridDialog then hands the form to ApplyGridForm, which parses the texts again.
 * The spacing is what gets stored; the tempo is just another way to enter it.
 */
#include "shell/dialogs/gridform.h"

#include "audiofile/timetext.h"
#include "platform/ui/msgbox.h"
#include "project/timeline.h"
#include "shell/dialogs/dialogutil.h"
#include "shell/options.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace {
constexpr double kMinSpacing = 0.000001;
constexpr double kMaxSpacing = 60;
} // namespace

TGridForm::TGridForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("GridForm"));
    setWindowTitle(QStringLiteral("Grid Settings"));
    SetHelpKey(QStringLiteral("ViewGrid.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(10, 10, 10, 4);
    grid->setHorizontalSpacing(8);

    BMP = new QDoubleSpinBox(Body());
    BMP->setObjectName(QStringLiteral("BMP"));
    BMP->setDecimals(1);
    BMP->setRange(0.1, 500);
    BMP->setValue(1);
    AddLabel(grid, 0, QStringLiteral("Beats per minute:"), BMP);
    grid->addWidget(BMP, 0, 1);

    Time = new QLineEdit(Body());
    Time->setObjectName(QStringLiteral("Time"));
    AddLabel(grid, 1, QStringLiteral("or  Spacing (s):"), Time);
    Time->setAccessibleName(QStringLiteral("Spacing (s)"));
    grid->addWidget(Time, 1, 1);

    Divisions = new QSpinBox(Body());
    Divisions->setObjectName(QStringLiteral("Divisions"));
    Divisions->setRange(1, 1000000);
    AddLabel(grid, 2, QStringLiteral("Divisions:"), Divisions);
    grid->addWidget(Divisions, 2, 1);

    Offset = new QLineEdit(Body());
    Offset->setObjectName(QStringLiteral("Offset"));
    AddLabel(grid, 3, QStringLiteral("Offset (s):"), Offset);
    grid->addWidget(Offset, 3, 1);

    ShowGrid = new QCheckBox(QStringLiteral("Show grid"), Body());
    ShowGrid->setObjectName(QStringLiteral("ShowGrid"));
    SnapGrid = new QCheckBox(QStringLiteral("Snap to grid"), Body());
    SnapGrid->setObjectName(QStringLiteral("SnapGrid"));
    grid->addWidget(ShowGrid, 4, 1);
    grid->addWidget(SnapGrid, 5, 1);
    grid->setColumnStretch(1, 1);

    // Filled before the two signals are connected below, so loading runs neither change handler.
    const GridSettings& g = Grid();
    Time->setText(Q(TicksToPreciseText(g.spacing)));
    Offset->setText(Q(TicksToPreciseText(g.offset)));
    Divisions->setValue(g.divisions < 1 ? 1 : g.divisions);
    ShowGrid->setChecked(g.visible);
    SnapGrid->setChecked(g.snap);
    SetClientSize(260, 190);

    connect(BMP, &QDoubleSpinBox::valueChanged, this, [this] { BMPChange(); });
    connect(Time, &QLineEdit::textChanged, this, [this] { TimeChange(); });
}

// One beat becomes one grid spacing: 120 beats per minute give 60 / 120 = 0.5 s. The box goes down
// to 0.1, which would give 600 s; such a result is over the limit and leaves the spacing text
// alone.
void TGridForm::BMPChange() {
    if (syncing_ || BMP->value() <= 0) return;
    const double s = 60.0 / BMP->value();
    if (s < kMinSpacing || s > kMaxSpacing) return;
    syncing_ = true;
    Time->setText(Q(TimeToText(s, -6, 0)));
    syncing_ = false;
}

// Runs on each edit of the text, so half-typed or out-of-range input is passed over without a
// message and the tempo keeps its value.
void TGridForm::TimeChange() {
    if (syncing_) return;
    double s = 0;
    if (ParseTime(Time->text().toStdWString().c_str(), s, false) != 0) return;
    if (s < kMinSpacing || s > kMaxSpacing) return;
    // The box rounds to one decimal and stops at 500. A spacing of 0.01 s means 6000 beats per
    // minute but shows 500; without the flag, BMPChange would write that back as 0.12 s over the
    // user's text.
    syncing_ = true;
    BMP->setValue(60.0 / s);
    syncing_ = false;
}

bool TGridForm::FormCloseQuery() {
    double spacing = 0;
    // ReadTimeEdit returns true when the text can't be used.
    if (ReadTimeEdit(LineEditField(Time), spacing)) return false;
    if (spacing < kMinSpacing || spacing > kMaxSpacing) {
        spacing = spacing > kMaxSpacing ? kMaxSpacing : kMinSpacing;
        ShowWarning(L"The entered spacing size isn't supported and has been adjusted.");
        Time->setText(Q(TimeToText(spacing, -6, 0)));
        return false;
    }
    double offset = 0;
    return !ReadTimeEdit(LineEditField(Offset), offset);
}

void TGridForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

// Both texts are parsed before the grid is touched, so a failure changes nothing. The spacing
// limits aren't tested again here: FormCloseQuery must have passed first.
bool ApplyGridForm(const TGridForm& form) {
    double spacing = 0, offset = 0;
    if (ParseTime(form.Time->text().toStdWString().c_str(), spacing, false) != 0) return false;
    if (ParseTime(form.Offset->text().toStdWString().c_str(), offset, false) != 0) return false;
    GridSettings& g = Grid();
    const Ticks newSpacing = SecondsToTicks(spacing);
    const int divisions = form.Divisions->value() < 1 ? 1 : form.Divisions->value();
    const Ticks newOffset = SecondsToTicks(offset);
    const bool visible = form.ShowGrid->isChecked();
    // Compared while g still holds the old values, and in ticks, so retyping the same time in
    // another form causes no repaint.
    if (visible != g.visible || newSpacing != g.spacing || divisions != g.divisions ||
        newOffset != g.offset)
        ChangeFlags |= ChangeRepaintTracks;
    g.spacing = newSpacing;
    g.divisions = divisions;
    g.offset = newOffset;
    g.visible = visible;
    g.snap = form.SnapGrid->isChecked();
    return true;
}

bool RunGridDialog(QWidget* owner) {
    TGridForm form(owner);
    if (form.exec() != TBaseForm::kResultOk) return false;
    return ApplyGridForm(form);
}
