/*
 * Converts between wide strings and UTF-8, UTF-16, Windows-1252 and Latin-1. A wide character
 * holds a whole code point here, so UTF-16 surrogate pairs are joined on the way in and split on
 * the way out. Apart from FromUtf8Strict, the conversions never report failure: bad Unicode
 * becomes U+FFFD, and characters missing from a single-byte set become a question mark.
 */
#include "platform/base/text.h"

#include <cstddef>
#include <cstdint>

namespace Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; returns false on a malformed one (i then moves one byte).
bool DecodeOne(std::string_view s, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int len;
    // Smallest code point that needs this length, used below to refuse overlong forms.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        // For C3 A9 the lead byte leaves 3, and the loop below makes (3 << 6) | 0x29 = 0xE9.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte without a lead, or F8 and above, which start no sequence.
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Skipping just the lead lets the offending byte be read afresh: E2 41 gives one
            // replacement and then the letter A.
            ++i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

// Cuts the code point into groups of six bits behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 bytes 0x80..0x9F; 0 marks the five undefined positions.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

std::wstring FromUtf8(std::string_view utf8) {
    // Most text is ASCII: its bytes widen unchanged, without decoding one by one.
    size_t ascii = 0;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80)
        ++ascii;
    std::wstring out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
    if (ascii == utf8.size()) return out;
    // A code point takes at least one byte, so the byte count is an upper bound for the result.
    out.reserve(utf8.size());
    for (size_t i = ascii; i < utf8.size();) {
        char32_t cp;
        // DecodeOne advances i even on failure, so the loop always ends. `cp` is used only on
        // success, as a failed call may leave it unset or half built.
        out += static_cast<wchar_t>(DecodeOne(utf8, i, cp) ? cp : kReplacement);
    }
    return out;
}

// Stops at the first malformed sequence and leaves `out` as it was. An empty text succeeds.
bool FromUtf8Strict(std::string_view utf8, std::wstring& out) {
    std::wstring result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!DecodeOne(utf8, i, cp)) return false;
        result += static_cast<wchar_t>(cp);
    }
    out = std::move(result);
    return true;
}

std::string ToUtf8(std::wstring_view wide) {
    // Most text is ASCII: its characters narrow unchanged, without encoding one by one.
    size_t ascii = 0;
    // wchar_t may be signed, so negative values are ruled out too; they take the slow path and end
    // as U+FFFD.
    while (ascii < wide.size() && wide[ascii] >= 0 && wide[ascii] < 0x80)
        ++ascii;
    std::string out(ascii, '\0');
    for (size_t i = 0; i < ascii; ++i)
        out[i] = static_cast<char>(wide[i]);
    if (ascii == wide.size()) return out;
    out.reserve(wide.size());
    for (wchar_t c : wide.substr(ascii))
        AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

// Only bytes 0x80 to 0x9F need the table, as the others equal their code points: 0x80 gives U+20AC
// and 0xE9 gives U+00E9.
std::wstring FromAnsi(std::string_view ansi) {
    std::wstring out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0) {
            const char16_t m = kCp1252High[b - 0x80];
            out += static_cast<wchar_t>(m ? m : b); // undefined bytes map to C1 controls
        } else {
            out += static_cast<wchar_t>(b);
        }
    }
    return out;
}

std::string ToAnsi(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        const auto u = static_cast<uint32_t>(c);
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out += static_cast<char>(u);
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k) {
            // The second test reverses FromAnsi for the undefined bytes, so 0x81 survives a round
            // trip as U+0081. U+0080 finds no match, because its slot belongs to U+20AC, and
            // becomes a question mark.
            if (kCp1252High[k] == u || (kCp1252High[k] == 0 && u == 0x80u + k)) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

// Going through unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
std::wstring FromLatin1(std::string_view latin1) {
    std::wstring out;
    out.reserve(latin1.size());
    for (char ch : latin1)
        out += static_cast<wchar_t>(static_cast<unsigned char>(ch));
    return out;
}

// Unlike ToAnsi it has no table, so U+20AC becomes a question mark here.
std::string ToLatin1(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide)
        out += static_cast<uint32_t>(c) < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string ToUtf16(std::wstring_view wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        auto cp = static_cast<uint32_t>(c);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        if (cp >= 0x10000) {
            // Splits the remaining 20 bits into two halves of ten: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::wstring FromUtf16(std::u16string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            // The low half has been used up; without this step it would be read again as a lone
            // surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += static_cast<wchar_t>(kReplacement);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

} // namespace Text
