/*
 * Two Qt number controls that report changes through a plain onChange function. The spin box
 * listens both to its value and to its raw text, so half-typed numbers are reported too. The track
 * bar keeps the exact value beside the slider's whole-number position, and a flag tells its own
 * writes from the user's moves.
 */
#include "platform/ui/floatcontrols.h"

#include <QLineEdit>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

TFloatSpinBox::TFloatSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    // Numbers are written and read with "." whatever the user's locale.
    setLocale(QLocale::c());
    setKeyboardTracking(true);
    setAccelerated(true);
    QObject::connect(this, &QDoubleSpinBox::valueChanged, this, [this](double) {
        if (onChange) onChange();
    });
    // A partial text that the box itself does not accept (e.g. "1.") still counts, however it
    // came (typed, or put in whole by a screen reader, which changes the text without the
    // typing's signal). A text that the value already stands for was told by valueChanged.
    QObject::connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString&) {
        if (quiet_ || !onChange) return;
        if (EditValue() != value()) onChange();
    });
}

void TFloatSpinBox::Setup(double minimum, double maximum, int digits, double step) {
    const QSignalBlocker block(this);
    // Digits go first: setRange rounds the limits to the decimals in force, so 0.001 would become
    // 0 at two digits.
    setDecimals(std::clamp(digits, 0, 10));
    setRange(std::min(minimum, maximum), std::max(minimum, maximum));
    setSingleStep(step > 0 ? step : 1.0);
}

double TFloatSpinBox::EditValue() const {
    QString text = lineEdit()->text().trimmed();
    // With the suffix " dB", "1.5 dB" is read as 1.5; left-over characters make the whole text
    // fall back to value().
    if (!suffix().isEmpty() && text.endsWith(suffix())) text.chop(suffix().size());
    const std::string s = text.trimmed().toStdString();
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return value();
    return std::clamp(v, minimum(), maximum());
}

void TFloatSpinBox::SetValueQuietly(double v) {
    const QSignalBlocker block(this);
    // The blocker silences the box's signals only; the line edit is an object of its own, so this
    // flag covers its textChanged.
    quiet_ = true;
    setValue(v);
    quiet_ = false;
}

TFloatTrackBar::TFloatTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    QObject::connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (writing_) return;
        value_ = std::clamp(min_ + position * step_, min_, max_);
        if (onChange) onChange();
    });
}

void TFloatTrackBar::SetRange(double minimum, double maximum, double frequency) {
    min_ = std::min(minimum, maximum);
    max_ = std::max(minimum, maximum);
    // An empty range gets step 1, so that nothing divides by zero.
    step_ = frequency > 0 ? frequency : (max_ > min_ ? (max_ - min_) / 1000 : 1);
    // Rounded up so the maximum can be reached: 0 to 1 by 0.3 gives 4 positions, the last clamped
    // from 1.2 to 1. The 1e-9 keeps rounding noise from adding a position.
    const double positions = std::ceil((max_ - min_) / step_ - 1e-9);
    writing_ = true;
    setRange(0, static_cast<int>(std::clamp(positions, 0.0, 2.0e9)));
    setSingleStep(1);
    setPageStep(std::max(1, QSlider::maximum() / 10));
    writing_ = false;
    // Clamps the old value into the new range and moves the handle; onChange runs if the value had
    // to change.
    SetValue(value_);
}

int TFloatTrackBar::ToPosition(double v) const noexcept {
    return static_cast<int>(std::lround((std::clamp(v, min_, max_) - min_) / step_));
}

void TFloatTrackBar::SetValue(double v) {
    if (!std::isfinite(v)) return;
    const double clamped = std::clamp(v, min_, max_);
    const bool changed = clamped != value_;
    value_ = clamped;
    // Without the flag, valueChanged would replace the exact value by that of the nearest
    // position: 0.5 by 0.6 at step 0.3.
    writing_ = true;
    setValue(ToPosition(clamped));
    writing_ = false;
    if (changed && onChange) onChange();
}
