/*
 * Shifts red, green and blue by one common amount and keeps alpha: factor 1.5 adds 127, factor 0.5
 * subtracts 127.
 */
#include "audiofile/brightness.h"

#include <algorithm>
#include <cmath>

uint32_t AdjustBrightness(uint32_t colour, double factor) {
    const int b = static_cast<int>(std::trunc((factor - 1.0) * 255.0));
    auto channel = [&](int shift) {
        const int v = static_cast<int>((colour >> shift) & 0xFF) + b;
        return static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift;
    };
    return (colour & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}
