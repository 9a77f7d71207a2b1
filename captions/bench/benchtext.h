#pragma once
// The text the caption benchmarks lay out and type into: `count` words from a small pool in a
// fixed pseudo-random order, a line break after every 40th.
#include <string>

inline std::wstring BenchWords(int count) {
    static const wchar_t* const pool[] = {L"caption", L"frame", L"scroll", L"title",
                                          L"text",    L"line",  L"of",     L"the",
                                          L"moving",  L"card",  L"words",  L"render"};
    std::wstring text;
    unsigned seed = 7;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += pool[(seed >> 16) % 12];
        text += (i % 40 == 39) ? L"\n" : L" ";
    }
    return text;
}
