#pragma once
// Time of the project model: a signed 64-bit count of 100 ns ticks. Every position, range and
// length of the timeline is kept in ticks; seconds (double) appear only at the model's edges
// (graph points, effect windows, media durations).
#include <cstdint>
#include <string>

using Ticks = int64_t;

inline constexpr Ticks TicksPerSecond = 10'000'000;

// seconds x 10^7 formed in extended precision and rounded once to the nearest tick, exact
// halves to the even neighbour (2.5e-7 s gives 2 ticks).
[[nodiscard]] Ticks SecondsToTicks(double seconds) noexcept;
[[nodiscard]] double TicksToSeconds(Ticks ticks) noexcept;
// The same quotient as a float, for pixel arithmetic and dialogs.
[[nodiscard]] float TicksToSecondsFloat(Ticks ticks) noexcept;

// Time text in the automatic form ("%d", "%d:%02d" or "%02d:%02d:%02d" by magnitude) with the
// precision the time formatter takes (-n: n decimals, p > 0: frame fraction, 0: whole seconds).
[[nodiscard]] std::wstring TicksToText(Ticks ticks, int precision);
// Seven decimals: every tick survives a round trip. Used for every time of the project file.
[[nodiscard]] std::wstring TicksToPreciseText(Ticks ticks);
// Parses any time text (frame fractions included); text that does not parse gives 0 ticks.
[[nodiscard]] Ticks TextToTicks(const std::wstring& text);

class EditField;
// Reads a time entry field. On a parse error shows "'<field name>' entry error.\n" followed by
// the parser's message through the host and returns true without writing `seconds`; on success
// writes the seconds and returns false. Dialogs keep themselves open on true.
bool ReadTimeEdit(const EditField& edit, double& seconds);
bool ReadTimeEditTicks(const EditField& edit, Ticks& ticks);
