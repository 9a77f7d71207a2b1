#pragma once
// Colour arithmetic on ARGB values that needs no painter.
#include <cstdint>

// Adds trunc((factor - 1) * 255) to red, green and blue, each clamped to 0..255.
uint32_t AdjustBrightness(uint32_t colour, double factor);
