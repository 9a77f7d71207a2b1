#pragma once
// Time texts of entry fields and displays: "HH:MM:SS.TTT", "MMM:SS.TTT", "SSSSS.TTT" and
// frame fractions "HH:MM:SS.XX/YY". Numbers are written without the locale.
#include <cstddef>
#include <string>

// Result codes of ParseTime (0 success).
enum TimeParseError : int {
    TimeBadText = 1,         // empty text, bad character, or '/' misplaced
    TimeTooManyDigits = 2,   // more than 10 digits in a group
    TimeFractionMissing = 3, // '/' or '.' without the digits it needs
    TimeTooManyDecimals = 4, // more than 8 digits after '.'
    TimeFractionTooBig = 5,  // numerator not smaller than denominator
    TimeMisplacedPoint = 6,  // '.' or '/' in the wrong place
    TimeGroupTooLong = 7,    // more than 2 digits between colons
    TimeValueAbove59 = 8,    // minutes or seconds of 60 or more
    TimeTooManyColons = 9,   // a third ':'
};

// Messages that time entry fields show for the codes 1 to 9 (index = code - 1).
extern const wchar_t* const TimeParseMessages[9];
// The message of a code; null for 0 or an unknown code.
const wchar_t* TimeParseMessage(int code) noexcept;
// "'" + field + "' entry error.\n" + the code's message.
std::wstring TimeEntryError(const std::wstring& field, int code);

// Parses a time text into seconds. With `stopAtSpace` only the characters before the first
// white-space character count. `seconds` is written only on success.
int ParseTime(const wchar_t* text, double& seconds, bool stopAtSpace);
// ParseTime without the stop flag; 0 when the text does not parse.
double TextToSeconds(const wchar_t* text);

// Precision: -n for n decimals, p > 0 for a frame fraction "/p", 0 for whole seconds.
// Style: 1 "HH:MM:SS", 2 "M:SS", 3 "S", 0 automatic, 4 automatic without trailing fraction
// zeros (and without a fraction when it is 0).
// Writes at most size - 1 characters and a terminator; returns the length written.
size_t FormatTime(double seconds, wchar_t* buffer, size_t size, int precision, int style);
std::wstring TimeToText(double seconds, int precision, int style);
// The same text in UTF-8 (for writers of files).
std::string TimeToTextUtf8(double seconds, int precision, int style);
