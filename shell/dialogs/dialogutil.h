#pragma once
// What the editor's dialogs add to the widget kit: a line edit seen as the model's time entry
// field. UI thread only.
#include "platform/ui/colourcombo.h"
#include "platform/ui/widgetkit.h"
#include "project/views.h"

#include <QLineEdit>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

// A QLineEdit as the model's time entry field; the field name is the control's object name.
class LineEditField : public EditField {
public:
    explicit LineEditField(const QLineEdit* edit) : edit_(edit) {}
    [[nodiscard]] std::wstring Text() const override { return edit_->text().toStdWString(); }
    [[nodiscard]] std::wstring Name() const override { return edit_->objectName().toStdWString(); }

private:
    const QLineEdit* edit_;
};

// An int control (slider, scroll bar) over a span of milliseconds that may pass what an int
// holds: the timeline reaches 768 h, 2.76e9 ms. One step of the control is `unitMs`
// milliseconds, the smallest whole number that keeps the span within the control's range; the
// time itself is kept exactly beside the control.
struct MsBarScale {
    int64_t unitMs = 1;

    [[nodiscard]] static MsBarScale For(double spanMs) noexcept {
        constexpr double limit = 2'000'000'000.0; // below INT_MAX, with room for a page
        MsBarScale s;
        if (spanMs > limit) s.unitMs = int64_t(std::ceil(spanMs / limit));
        return s;
    }
    [[nodiscard]] int ToUnits(double ms) const noexcept {
        return int(
            std::llround(std::clamp(ms, 0.0, 2'000'000'000.0 * double(unitMs)) / double(unitMs)));
    }
    [[nodiscard]] double ToMs(int units) const noexcept { return double(units) * double(unitMs); }
};
