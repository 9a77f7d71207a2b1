#pragma once
// Line breaking and text measuring helpers of the caption layout.
#include "captions/textmeasurer.h"

#include <string_view>
#include <vector>

// A width that never wraps.
inline constexpr float UnlimitedWidth = 10'000'000.0f;

// One line of a broken text: its first character (counted from 1) and its length. A line feed
// belongs to the line it ends.
struct TextLine {
    int start;
    int length;
};

// Line feed, blank, tab, carriage return, vertical tab, form feed or hyphen.
[[nodiscard]] bool IsBreakChar(wchar_t c) noexcept;

// The advance of `text` without its line feeds; 0 for an empty text.
[[nodiscard]] float TextWidth(TextMeasurer& measurer, std::wstring_view text);

// Breaks `text` into lines no wider than `width`, greedily at blanks and after line feeds; a
// word wider than a whole line is cut between characters. When "W " is wider than `width`
// every character is a line of its own. An empty text is one empty line; a text ending in a
// line feed ends with an empty line.
[[nodiscard]] std::vector<TextLine> BreakLines(TextMeasurer& measurer, float width,
                                               std::wstring_view text);
