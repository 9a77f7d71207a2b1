#pragma once
// Controls Qt lacks that several editors share: a spin box of floating-point values with a
// number of digits and a step that reads what the user is typing ("." as the decimal
// separator whatever the locale), and a horizontal track bar over a floating-point range with
// a frequency (the value step of one slider position). Change callbacks are plain functions, so
// owners need no meta-object code. UI thread only.
#include <QDoubleSpinBox>
#include <QSlider>
#include <functional>

class TFloatSpinBox : public QDoubleSpinBox {
public:
    explicit TFloatSpinBox(QWidget* parent = nullptr);

    // Min and max in either order (the smaller becomes Min), digits, increment.
    void Setup(double minimum, double maximum, int digits, double step);
    // The value the user is typing: the text parsed with "." as decimal separator and clamped
    // to Min..Max, or the stored value when the text does not parse.
    [[nodiscard]] double EditValue() const;
    // Sets the value without calling the change callback.
    void SetValueQuietly(double v);

    // Called on every change, typed (while typing), put in by a screen reader, or set.
    std::function<void()> onChange;

private:
    bool quiet_ = false;
};

class TFloatTrackBar : public QSlider {
public:
    explicit TFloatTrackBar(QWidget* parent = nullptr);

    // The range and the value step of one slider position (a frequency of 0 or less gives
    // 1000 positions over the range).
    void SetRange(double minimum, double maximum, double frequency);
    [[nodiscard]] double Minimum() const noexcept { return min_; }
    [[nodiscard]] double Maximum() const noexcept { return max_; }
    [[nodiscard]] double Frequency() const noexcept { return step_; }
    // The value, clamped into the range. A value between two positions is kept exactly (the
    // handle shows the nearest position) until the user moves the bar.
    [[nodiscard]] double Value() const noexcept { return value_; }
    void SetValue(double v);

    // Called when the value changes (by the user or by SetValue).
    std::function<void()> onChange;

private:
    [[nodiscard]] int ToPosition(double v) const noexcept;
    double min_ = 0, max_ = 1, step_ = 0.01, value_ = 0;
    bool writing_ = false;
};
