/*
 * Collects the settings for a run of computed points and evaluates the functions those points
 * follow. The constructor builds the boxes with defaults, loads the stored choices over them and
 * only then attaches the handlers; From and To come from the effect and are not stored. Interval
 * and point count describe the same span: the field whose radio button is checked leads, and the
 * other is computed from it. Closing records the result, and the destructor saves the choices if
 * that result was OK, so nothing is saved until the form is destroyed.
 */
#include "effects/ui/graphgeneratorform.h"

#include "audiofile/settings.h"
#include "effects/effect.h"
#include "platform/base/rounding.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <cmath>

namespace {

// The constructor reads and the destructor writes under this branch. The key names must stay the
// same in both, or a choice falls back to its default.
const wchar_t* const kBranch = L"GraphGeneratorForm";

// Up and Down (and the box's arrows) step by one unless a box says otherwise.
TFloatSpinBox* NumberBox(QWidget* parent, const char* name, int digits, double mn, double mx,
                         double value, const QString& accessible, double step = 1) {
    auto* box = MakeFloatSpinBox(parent, name, accessible);
    box->Setup(mn, mx, digits, step);
    box->SetValueQuietly(value);
    return box;
}

// The entries stand in the order of the cases in Shape, and the settings store the index, not the
// text. Reordering them would change what a stored choice means.
QComboBox* Shapes(QWidget* parent, const char* name, const QString& accessible) {
    return MakeComboBox(parent, name,
                        {QString::fromUtf8("A\u00B7sin(2\u1D28ft)"),
                         QString::fromUtf8("A\u00B7cos(2\u1D28ft)"),
                         QString::fromUtf8("A\u00B7exp(ft)"), QString::fromUtf8("A\u00B7log(ft)"),
                         QString::fromUtf8("A\u00B7(t+f)"), QStringLiteral("A")},
                        accessible);
}

} // namespace

// Sine and cosine are lifted from -1..1 to 0..1 before the amplitude applies: with a = 1 and f =
// 0.25, t = 1 gives 1 and t = 3 gives 0. The other shapes are not limited to 0..1. Use y only when
// the result is true, since a failed call may leave it unset or holding a non-finite value.
bool TGraphGeneratorForm::Shape(int kind, double a, double f, double t, double& y) {
    constexpr double pi = 3.14159265358979323846;
    switch (kind) {
    case 0:
        y = a * (std::sin(2 * pi * f * t) + 1) / 2;
        break;
    case 1:
        y = a * (std::cos(2 * pi * f * t) + 1) / 2;
        break;
    case 2:
        y = a * std::exp(f * t);
        break;
    case 3:
        // Written as a negated test so that a NaN product is refused along with zero and negative
        // ones.
        if (!(f * t > 0)) return false;
        y = a * std::log(f * t);
        break;
    case 4:
        y = a * (t + f);
        break;
    case 5:
        y = a;
        break;
    default:
        return false;
    }
    // Catches overflow after the fact: exp(1000) is infinite, so f = 1000 at t = 1 returns false.
    return std::isfinite(y);
}

TGraphGeneratorForm::TGraphGeneratorForm(QWidget* owner, Fx::Effect& effect, Section* section)
    : TBaseForm(owner) {
    setWindowTitle(QStringLiteral("Graph Generator"));
    SetHelpKey(QStringLiteral("GraphGenerator.html"));
    auto* grid = new QGridLayout(Body());
    // Five rows over the button row in a client of 401 x 186.
    grid->setContentsMargins(8, 6, 8, 2);
    grid->setVerticalSpacing(3);
    // Points live on the media's time axis: a span may reach the whole media, past the
    // section's own end.
    const double media = section ? TicksToSecondsFloat(section->MediaLength()) : effect.Finish();
    // An effect that ends past the media still has to fit the range of both boxes: media of 10 s
    // and a finish of 12 s allow 0..12. Without a section the effect's finish is the limit.
    const double length = std::max(media, effect.Finish());

    grid->addWidget(new QLabel(QStringLiteral("From: ")), 0, 0);
    From = NumberBox(Body(), "From", 3, 0, length, effect.Start(), QStringLiteral("From"));
    grid->addWidget(From, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("To: ")), 0, 2);
    To = NumberBox(Body(), "To", 3, 0, length, effect.Finish(), QStringLiteral("To"));
    grid->addWidget(To, 0, 3);

    Spacing = new QRadioButton(QStringLiteral("Interval:"), Body());
    Spacing->setObjectName(QStringLiteral("Spacing"));
    // The upper limit is the span, raised to the lower limit when the effect is shorter than a
    // millisecond; otherwise the range would be inverted.
    Interval = NumberBox(Body(), "Interval", 4, 0.001, std::max(0.001, To->value() - From->value()),
                         1, QStringLiteral("Interval"));
    Spacing2 = new QRadioButton(QStringLiteral("Points:"), Body());
    Spacing2->setObjectName(QStringLiteral("Spacing2"));
    Spacing2->setChecked(true);
    Points = NumberBox(Body(), "Points", 0, 1, 10000, 1, QStringLiteral("Points"), 10);
    grid->addWidget(Spacing, 1, 0);
    grid->addWidget(Interval, 1, 1);
    grid->addWidget(Spacing2, 1, 2);
    grid->addWidget(Points, 1, 3);

    auto* row3 = new QHBoxLayout;
    // A drop-down reads its choice as its name: its caption, as its label, says what it is.
    F1 = Shapes(Body(), "F1", QStringLiteral("f1(t)"));
    row3->addWidget(MakeLabel(Body(), nullptr, QStringLiteral("f1(t): "), F1));
    row3->addWidget(F1);
    row3->addWidget(new QLabel(QStringLiteral("A:")));
    A1 = NumberBox(Body(), "A1", 4, -100, 100, 1, QStringLiteral("A1"));
    row3->addWidget(A1);
    row3->addWidget(new QLabel(QStringLiteral("f:")));
    Freq1 = NumberBox(Body(), "Freq1", 4, -1000, 1000, 0.1, QStringLiteral("f1"));
    row3->addWidget(Freq1);
    grid->addLayout(row3, 2, 0, 1, 4);

    auto* row4 = new QHBoxLayout;
    Op = new QComboBox(Body());
    Op->setObjectName(QStringLiteral("Op"));
    Op->addItems({QStringLiteral("0"), QStringLiteral("+"), QStringLiteral("x")});
    Op->setAccessibleName(QStringLiteral("Operation"));
    // The row shows no caption for it: a hidden label names it.
    MakeLabel(Body(), nullptr, QStringLiteral("Operation"), Op)->hide();
    row4->addWidget(Op);
    LF2L = new QWidget(Body());
    LF2L->setObjectName(QStringLiteral("LF2L"));
    LF2L->setEnabled(false);
    auto* f2 = new QHBoxLayout(LF2L);
    f2->setContentsMargins(0, 0, 0, 0);
    F2 = Shapes(LF2L, "F2", QStringLiteral("f2(t)"));
    f2->addWidget(MakeLabel(LF2L, nullptr, QStringLiteral("f2(t):"), F2));
    f2->addWidget(F2);
    f2->addWidget(new QLabel(QStringLiteral("A:")));
    A2 = NumberBox(LF2L, "A2", 4, -100, 100, 1, QStringLiteral("A2"));
    f2->addWidget(A2);
    f2->addWidget(new QLabel(QStringLiteral("f:")));
    Freq2 = NumberBox(LF2L, "Freq2", 4, -1000, 1000, 0.1, QStringLiteral("f2"));
    f2->addWidget(Freq2);
    row4->addWidget(LF2L, 1);
    grid->addLayout(row4, 3, 0, 1, 4);

    grid->addWidget(new QLabel(QStringLiteral("Initial t: ")), 4, 0);
    Time = NumberBox(Body(), "Time", 4, -1000, 1000, 0, QStringLiteral("Initial t"));
    grid->addWidget(Time, 4, 1);
    SetClientSize(401, 186);

    // Stored choices.
    {
        BXRegistry reg(kBranch);
        Spacing->setChecked(reg.ReadBool(L"Spacing", false));
        Spacing2->setChecked(!Spacing->isChecked());
        // Only the leading field is loaded, and IntervalChange computes the other. Over a span of
        // 10 s, a stored interval of 0.25 gives 40 points, and 1000 points give an interval of
        // 0.01.
        if (Spacing->isChecked())
            Interval->SetValueQuietly(reg.ReadFloat(L"Interval", 0.25));
        else
            Points->SetValueQuietly(reg.ReadFloat(L"Points", 1000));
        // Called by hand because no handler is attached yet.
        IntervalChange();
        F1->setCurrentIndex(reg.ReadInteger(L"F1", 0));
        A1->SetValueQuietly(reg.ReadFloat(L"A1", 1.0));
        Freq1->SetValueQuietly(reg.ReadFloat(L"Freq1", 0.1));
        F2->setCurrentIndex(reg.ReadInteger(L"F2", 0));
        A2->SetValueQuietly(reg.ReadFloat(L"A2", 1.0));
        Freq2->SetValueQuietly(reg.ReadFloat(L"Freq2", 0.1));
        Op->setCurrentIndex(reg.ReadInteger(L"Op", 0));
        Time->SetValueQuietly(reg.ReadFloat(L"Time", 0));
    }
    // Brings the second function's fields in line with the loaded operation, whose change signal
    // is not connected until below.
    OpChange();
    Interval->onChange = [this] { IntervalChange(); };
    Points->onChange = [this] { IntervalChange(); };
    // One connection serves both buttons: they share a parent and exclude each other, so choosing
    // Spacing2 also toggles Spacing.
    connect(Spacing, &QRadioButton::toggled, this, [this](bool) { IntervalChange(); });
    connect(Op, &QComboBox::currentIndexChanged, this, [this](int) { OpChange(); });
}

// The boxes can still be read here, because Qt deletes child widgets in the base destructor, after
// this body has run. Interval and Points are both written, although loading reads back only the
// leading one.
TGraphGeneratorForm::~TGraphGeneratorForm() {
    if (result_ != kResultOk) return;
    BXRegistry reg(kBranch);
    reg.WriteBool(L"Spacing", Spacing->isChecked());
    reg.WriteFloat(L"Interval", Interval->value());
    reg.WriteFloat(L"Points", Points->value());
    reg.WriteInteger(L"F1", F1->currentIndex());
    reg.WriteFloat(L"A1", A1->value());
    reg.WriteFloat(L"Freq1", Freq1->value());
    reg.WriteInteger(L"F2", F2->currentIndex());
    reg.WriteFloat(L"A2", A2->value());
    reg.WriteFloat(L"Freq2", Freq2->value());
    reg.WriteInteger(L"Op", Op->currentIndex());
    reg.WriteFloat(L"Time", Time->value());
}

// The box that does not lead is overwritten from the leading one. The writing_ flag makes a nested
// call return at once, should setting that box bring control back here.
void TGraphGeneratorForm::IntervalChange() {
    if (writing_) return;
    writing_ = true;
    const double span = To->value() - From->value();
    if (Spacing->isChecked()) {
        const double interval = Interval->EditValue();
        // The count is rounded but the interval stays as entered: 10 s at 3 s gives 3 points. An
        // interval of zero or less leaves the old count instead of dividing by it.
        if (interval > 0) Points->SetValueQuietly(Rounding::Nearest(span / interval));
    } else {
        const double points = Points->EditValue();
        if (points > 0) Interval->SetValueQuietly(span / points);
    }
    writing_ = false;
}

void TGraphGeneratorForm::OpChange() {
    LF2L->setEnabled(Op->currentIndex() != 0);
}

// The check comes before the result is recorded, so a refused OK leaves the dialog open and
// result_ unchanged. Equal times pass, and other results skip the check.
void TGraphGeneratorForm::done(int result) {
    if (result == kResultOk && To->value() < From->value()) {
        ShowError(L"'From' cannot be greater than 'To'.");
        return;
    }
    result_ = result;
    TBaseForm::done(result);
}
