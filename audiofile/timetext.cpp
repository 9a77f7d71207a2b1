/*
 * Turns typed time text into seconds and seconds back into text. ParseTime reads the text from its
 * last character to its first and returns 0 or an error code, which TimeEntryError turns into
 * words for the user. In the other direction one template does the rounding and layout for both
 * string widths, and FormatTime copies the result into a caller's buffer. Both directions know the
 * frame form XX/YY, where 10/25 means ten twenty-fifths of a second.
 */
#include "audiofile/timetext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

const wchar_t* const TimeParseMessages[9] = {
    L"Please enter the time in one of these formats:\nHH:MM:SS.TTT, MMM:SS.TTT, SSSSS.TTT, or "
    L"HH:MM:SS.XX/YY.",
    L"Please separate time into hours, minutes, and seconds using colons.",
    L"Denominator or numerator missing in XX/YY frame format.",
    L"Only three numbers may follow the decimal point.",
    L"Numerator must be smaller than denominator in XX/YY frame format.",
    L"Decimal point should appear after seconds only.",
    L"Only 2 numbers may appear between colons. Use a '.' after seconds when specifying "
    L"milliseconds.",
    L"A value greater than 59 is not allowed for minutes or seconds in the given format.",
    L"Too many colons have been entered.  Make sure you have a '.' instead of a ':' after "
    L"seconds.",
};

// Codes start at 1, so code 1 is entry 0. Success (0) has no message and gives null, as does a
// code above 9.
const wchar_t* TimeParseMessage(int code) noexcept {
    if (code < 1 || code > 9) return nullptr;
    return TimeParseMessages[code - 1];
}

// A code without a message leaves just the heading line.
std::wstring TimeEntryError(const std::wstring& field, int code) {
    std::wstring text = L"'" + field + L"' entry error.\n";
    if (const wchar_t* message = TimeParseMessage(code)) text += message;
    return text;
}

namespace {

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

// The field the digits left of the scan position belong to. The scan runs from the last
// character to the first, so fields are met from the fraction up to the hours.
enum class Field { Nothing, Fraction, Seconds, Minutes, Hours };

constexpr int64_t FractionScale = 100000000; // 10^8: units of a decimal fraction
constexpr int MaxGroupDigits = 10;
constexpr int MaxDecimals = 8;

} // namespace

// Writes `seconds` only on success. Null or empty text gives TimeBadText, and so does a leading
// space, with or without stopAtSpace. In "1:02:03" the scan stores 3 seconds, then 2 minutes, and
// the group left over at the end is 1 hour: 3723.
int ParseTime(const wchar_t* text, double& seconds, bool stopAtSpace) {
    if (!text) return TimeBadText;
    size_t length = 0;
    while (text[length] != L'\0' && !(stopAtSpace && IsSpace(text[length])))
        ++length;
    if (length == 0) return TimeBadText;

    // 64-bit throughout: a group holds up to ten digits.
    int64_t denominator = FractionScale;
    int64_t numerator = 0;
    int64_t hms[3] = {0, 0, 0}; // seconds, minutes, hours
    Field field = Field::Nothing;
    bool slash = false;
    int64_t group = 0;
    int digits = 0;
    int64_t power = 1;

    auto store = [&](Field f, int64_t value) {
        if (f == Field::Seconds)
            hms[0] = value;
        else if (f == Field::Minutes)
            hms[1] = value;
        else if (f == Field::Hours)
            hms[2] = value;
    };
    auto resetGroup = [&] {
        group = 0;
        digits = 0;
        power = 1;
    };

    for (size_t i = length; i-- > 0;) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            if (++digits > MaxGroupDigits) return TimeTooManyDigits;
            // Digits arrive lowest first, so each is weighted by its place: for "45" it adds 5 *
            // 1, then 4 * 10.
            group += (c - L'0') * power;
            power *= 10;
        } else if (c == L'/') {
            // The slash must be the first separator met, so nothing but the denominator's digits
            // may stand to its right.
            if (field != Field::Nothing || slash) return TimeBadText;
            if (digits == 0) return TimeFractionMissing;
            denominator = group;
            slash = true;
            field = Field::Fraction;
            resetGroup();
        } else if (c == L'.') {
            if (field == Field::Nothing) field = Field::Fraction;
            if (field != Field::Fraction) return TimeMisplacedPoint;
            if (slash && digits == 0) return TimeFractionMissing;
            if (digits > MaxDecimals) return TimeTooManyDecimals;
            if (slash) {
                numerator = group;
                // Also refuses a denominator of 0, since no numerator is below it; that keeps the
                // final division defined.
                if (numerator >= denominator) return TimeFractionTooBig;
            } else {
                // Brings the digits to eight places to match the denominator: ".25" becomes
                // 25000000 over 10^8. No digits at all, as in "5.", count as 0.
                numerator = group;
                for (int d = digits; d < MaxDecimals; ++d)
                    numerator *= 10;
            }
            field = Field::Seconds;
            resetGroup();
        } else if (c == L':') {
            if (field == Field::Nothing) field = Field::Seconds;
            // The field is still Fraction only if a slash was read and no point yet, as in
            // "1:2/4".
            if (field == Field::Fraction) return TimeMisplacedPoint;
            // The group is checked as any other before a third ':' is refused.
            if (digits > 2) return TimeGroupTooLong;
            if (group >= 60) return TimeValueAbove59;
            if (field == Field::Hours) return TimeTooManyColons;
            store(field, group);
            field = field == Field::Seconds ? Field::Minutes : Field::Hours;
            resetGroup();
        } else {
            return TimeBadText;
        }
    }

    // The leftmost group: no 60 limit and no 2-digit limit.
    if (field == Field::Nothing) field = Field::Seconds;
    if (field == Field::Fraction) {
        // Only a frame fraction without seconds ("1/4") ends here.
        if (digits == 0) return TimeFractionMissing;
        numerator = group;
        if (numerator >= denominator) return TimeFractionTooBig;
    } else {
        // "90:00" is therefore 5400 seconds. An empty group stores 0, which lets ".5" pass.
        store(field, group);
    }

    const int64_t whole = (hms[2] * 60 + hms[1]) * 60 + hms[0];
    seconds = static_cast<double>(whole) +
              static_cast<double>(numerator) / static_cast<double>(denominator);
    return 0;
}

// An error comes back as 0.0, just like a real time of zero; call ParseTime where the difference
// matters.
double TextToSeconds(const wchar_t* text) {
    double seconds = 0.0;
    if (ParseTime(text, seconds, false) != 0) return 0.0;
    return seconds;
}

namespace {

// value must not be negative. Digits are collected lowest first and written in reverse; the do
// loop gives 0 its one digit. width is a minimum and never cuts a longer number.
template <class String> void AppendNumber(String& out, int64_t value, int width) {
    using Char = typename String::value_type;
    Char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<Char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = n; pad < width; ++pad)
        out += static_cast<Char>('0');
    while (n > 0)
        out += digits[--n];
}

// Times beyond this are written as this; keeps the integer arithmetic defined.
constexpr double MaxFormattedSeconds = 1e15;

// The time text in either width (every character is ASCII).
template <class String> String TimeText(double seconds, int precision, int style) {
    using Char = typename String::value_type;
    const bool negative = seconds < 0.0;
    double magnitude = std::fabs(seconds);
    if (!std::isfinite(magnitude)) magnitude = std::isnan(magnitude) ? 0.0 : MaxFormattedSeconds;
    magnitude = std::min(magnitude, MaxFormattedSeconds);

    int decimals = 0;
    int64_t units = 1;
    // A negative precision is a number of decimals, at most 9; a positive one is the number of
    // frames per second; 0 rounds to whole seconds.
    if (precision < 0) {
        decimals = std::min(-precision, 9);
        for (int i = 0; i < decimals; ++i)
            units *= 10;
    } else if (precision > 0) {
        units = precision;
    }

    // Half a unit is added before the split, so that rounding carries into seconds and minutes.
    // With precision -3, 59.9996 becomes 60.0001 and prints as 1:00.000 when the layout is picked
    // by size.
    const double x = magnitude + 0.5 / static_cast<double>(units);
    int64_t s = static_cast<int64_t>(x);
    int64_t f = static_cast<int64_t>((x - static_cast<double>(s)) * static_cast<double>(units));
    if (f >= units) { // rounding of the product: carry into the seconds
        ++s;
        f = 0;
    }
    if (precision == 0) f = 0;

    const int64_t totalMinutes = s / 60;
    const bool trim = style == 4;
    int layout = style;
    // Other styles pick the layout from the rounded time: plain seconds below a minute, minutes
    // and seconds below an hour, all three parts from there on.
    if (layout != 1 && layout != 2 && layout != 3) {
        if (totalMinutes == 0)
            layout = 3;
        else if (totalMinutes > 59)
            layout = 1;
        else
            layout = 2;
    }

    String out;
    if (negative) out += static_cast<Char>('-');
    switch (layout) {
    case 1:
        AppendNumber(out, s / 3600, 2);
        out += static_cast<Char>(':');
        AppendNumber(out, totalMinutes % 60, 2);
        out += static_cast<Char>(':');
        AppendNumber(out, s % 60, 2);
        break;
    case 2:
        // Minutes are not split into hours here: 3725 seconds give 62:05.
        AppendNumber(out, totalMinutes, 1);
        out += static_cast<Char>(':');
        AppendNumber(out, s % 60, 2);
        break;
    default:
        AppendNumber(out, s, 1);
        break;
    }

    if (precision > 0) {
        out += static_cast<Char>('.');
        // At 25 frames, 1.4 seconds is 1.42 after the half unit, and 0.42 * 25 is cut to 10,
        // giving 1.10/25.
        AppendNumber(out, f, 2);
        out += static_cast<Char>('/');
        AppendNumber(out, precision, 2);
    } else if (precision < 0 && !(trim && f == 0)) {
        String fraction;
        AppendNumber(fraction, f, decimals);
        // When trim is set, f is not 0 here, so a digit to keep exists: 2.5 with three decimals
        // goes from "500" to "5".
        if (trim) fraction.erase(fraction.find_last_not_of(static_cast<Char>('0')) + 1);
        out += static_cast<Char>('.');
        out += fraction;
    }
    return out;
}

} // namespace

std::wstring TimeToText(double seconds, int precision, int style) {
    return TimeText<std::wstring>(seconds, precision, style);
}

std::string TimeToTextUtf8(double seconds, int precision, int style) {
    return TimeText<std::string>(seconds, precision, style);
}

// Returns the number of characters written without the terminator. Longer text is cut to size - 1
// characters, so the buffer is always terminated; with a null buffer or size 0 nothing is written.
size_t FormatTime(double seconds, wchar_t* buffer, size_t size, int precision, int style) {
    if (!buffer || size == 0) return 0;
    const std::wstring text = TimeToText(seconds, precision, style);
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
    return n;
}
