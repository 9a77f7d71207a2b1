/*
 * Converts between tick counts, seconds and time text, and reads time entry fields. Whatever
 * yields ticks, from text or from a field, passes through SecondsToTicks, so rounding and limits
 * are decided there; text going out passes through TicksToSeconds.
 */
#include "project/ticks.h"

#include "audiofile/timetext.h"
#include "project/host.h"
#include "project/views.h"

#include <cmath>
#include <limits>

Ticks SecondsToTicks(double seconds) noexcept {
    // Multiplied in extended precision and rounded once; the default rounding mode rounds
    // exact halves to the even neighbour.
    const long double product = static_cast<long double>(seconds) * TicksPerSecond;
    if (std::isnan(product)) return 0;
    // The limit lies just under the int64 maximum of about 9.223e18, so neither the casts nor the
    // negation can overflow. Infinite times are caught by the same comparisons; NaN would fail
    // both, hence the test before them.
    constexpr long double limit = 9.2e18L; // inside int64: out-of-range times saturate
    if (product >= limit) return static_cast<Ticks>(limit);
    if (product <= -limit) return -static_cast<Ticks>(limit);
    return static_cast<Ticks>(std::llrint(product));
}

double TicksToSeconds(Ticks ticks) noexcept {
    return static_cast<double>(ticks) / static_cast<double>(TicksPerSecond);
}

float TicksToSecondsFloat(Ticks ticks) noexcept {
    return static_cast<float>(TicksToSeconds(ticks));
}

std::wstring TicksToText(Ticks ticks, int precision) {
    return TimeToText(TicksToSeconds(ticks), precision, 0);
}

std::wstring TicksToPreciseText(Ticks ticks) {
    return TicksToText(ticks, -7);
}

Ticks TextToTicks(const std::wstring& text) {
    return SecondsToTicks(TextToSeconds(text.c_str()));
}

bool ReadTimeEdit(const EditField& edit, double& seconds) {
    const std::wstring text = edit.Text();
    double value = 0;
    const int code = ParseTime(text.c_str(), value, false);
    if (code != 0) {
        UserInterface().ShowError(TimeEntryError(edit.Name(), code));
        return true;
    }
    seconds = value;
    return false;
}

bool ReadTimeEditTicks(const EditField& edit, Ticks& ticks) {
    // A local takes the parsed value, so `ticks` keeps its old content when the entry is refused.
    double seconds = 0;
    if (ReadTimeEdit(edit, seconds)) return true;
    ticks = SecondsToTicks(seconds);
    return false;
}
