#pragma once
// Text conversions at the operating-system and file boundary. Inside the program text is
// std::wstring (UTF-32 on Linux); the system sees UTF-8; "ANSI" texts in files are Windows-1252.
#include <string>
#include <string_view>

namespace Text {

// UTF-8 -> wide. Invalid sequences become U+FFFD; never throws on bad input.
std::wstring FromUtf8(std::string_view utf8);
// Strict form: false (and `out` untouched) when the input is not valid UTF-8.
bool FromUtf8Strict(std::string_view utf8, std::wstring& out);
// Wide -> UTF-8. Lone surrogates and out-of-range values become U+FFFD.
std::string ToUtf8(std::wstring_view wide);

// Windows-1252 ("ANSI") <-> wide. Characters that 1252 cannot hold become '?'.
std::wstring FromAnsi(std::string_view ansi);
std::string ToAnsi(std::wstring_view wide);
// ISO-8859-1 <-> wide (ID3 text). Characters above U+00FF become '?'.
std::wstring FromLatin1(std::string_view latin1);
std::string ToLatin1(std::wstring_view wide);

// UTF-16 views, for formats and counts that work in UTF-16 code units.
std::u16string ToUtf16(std::wstring_view wide);
std::wstring FromUtf16(std::u16string_view utf16);

} // namespace Text
