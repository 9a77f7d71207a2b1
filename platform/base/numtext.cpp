/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the
 * locale. The narrow functions do the work, and the wide ones convert their text and call them.
 * Parsing trims blanks, drops one leading plus and then demands that the whole remainder be a
 * number, giving nullopt otherwise.
 */
#include "platform/base/numtext.h"

#include <charconv>
#include <cmath>

namespace NumText {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Numbers are ASCII; anything wider cannot be part of one.
std::string Narrow(std::wstring_view w) {
    // Unusable characters are replaced, not dropped: the parser stops at \x01 and the text is
    // refused, whereas dropping a wide space would turn "1 2" into 12.
    std::string out;
    out.reserve(w.size());
    for (wchar_t c : w)
        out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '\x01';
    return out;
}

// Byte-by-byte widening is enough because the formatted numbers are pure ASCII.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

} // namespace

std::string Format(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

size_t FormatFixed(double value, int decimals, char (&buffer)[FixedBufferSize]) {
    auto r =
        std::to_chars(buffer, buffer + FixedBufferSize, value, std::chars_format::fixed, decimals);
    // The largest double has 309 digits before the point, so with sign and point 89 decimals still
    // fit in 400 characters. When the text does not fit, the shortest form is written instead.
    if (r.ec != std::errc()) r = std::to_chars(buffer, buffer + FixedBufferSize, value);
    return static_cast<size_t>(r.ptr - buffer);
}

std::string FormatFixed(double value, int decimals) {
    char buf[FixedBufferSize];
    return std::string(buf, FormatFixed(value, decimals, buf));
}

std::string Format(int64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::wstring WFormat(double value) {
    return Widen(Format(value));
}
std::wstring WFormatFixed(double value, int decimals) {
    return Widen(FormatFixed(value, decimals));
}
std::wstring WFormat(int64_t value) {
    return Widen(Format(value));
}

std::optional<double> ParseDouble(std::string_view text) {
    text = Trim(text);
    // std::from_chars accepts a minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text such as "1.5x"; the finite check refuses "inf" and
    // "nan", which from_chars reads as valid.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> ParseDouble(std::wstring_view text) {
    return ParseDouble(Narrow(text));
}

std::optional<int64_t> ParseInt(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value outside 64 bits sets r.ec, and "1.5" stops at the point, so both give nullopt.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<int64_t> ParseInt(std::wstring_view text) {
    return ParseInt(Narrow(text));
}

} // namespace NumText
