#pragma once
// Locale-free number text for files and settings. Qt sets the process locale from the
// environment, so nothing written to disk may go through printf-style or stream formatting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NumText {

// Shortest text that reads back to the same double ("0.5", "1e-07").
std::string Format(double value);
// Fixed number of decimals ("%.6f" without the locale).
std::string FormatFixed(double value, int decimals);
// The same into a buffer of FixedBufferSize characters (no terminator); returns the length.
inline constexpr size_t FixedBufferSize = 400;
size_t FormatFixed(double value, int decimals, char (&buffer)[FixedBufferSize]);
std::string Format(int64_t value);
std::wstring WFormat(double value);
std::wstring WFormatFixed(double value, int decimals);
std::wstring WFormat(int64_t value);

// Parse a whole text (surrounding blanks allowed). Only finite values; nothing else trailing.
std::optional<double> ParseDouble(std::string_view text);
std::optional<double> ParseDouble(std::wstring_view text);
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<int64_t> ParseInt(std::wstring_view text);

} // namespace NumText
