#include "audiofile/samples.h"

#include <atomic>
#include <cmath>

namespace {

// Round to nearest, ties to even, without depending on the floating-point rounding mode.
double RoundHalfEven(double v) {
    double r = std::floor(v + 0.5);
    if (r - v == 0.5 && std::fmod(r, 2.0) != 0.0) r -= 1.0;
    return r;
}

// Clip, then scale and round, holding the result within the type: +1.0 scales to one step
// above the largest value and becomes that value.
template <class Int> Int Convert(double x, double scale, Int low, Int high) {
    if (std::isnan(x)) return 0;
    if (x > 1.0) return high;
    if (x < -1.0) return low;
    const double r = RoundHalfEven(x * scale);
    if (r >= static_cast<double>(high)) return high;
    if (r <= static_cast<double>(low)) return low;
    return static_cast<Int>(r);
}

// Park-Miller minimal standard generator, Schrage's method (no 64-bit product needed).
constexpr int32_t Multiplier = 16807;
constexpr int32_t Modulus = 2147483647;
constexpr int32_t Quotient = 127773; // Modulus / Multiplier
constexpr int32_t Remainder = 2836;  // Modulus % Multiplier

int32_t NextState(int32_t state) {
    int32_t next = Multiplier * (state % Quotient) - Remainder * (state / Quotient);
    if (next <= 0) next += Modulus;
    return next;
}

double DrawValue(int32_t state) {
    return (static_cast<double>(state) - 1073741824.0) / 2147483647.0 / 128.0;
}

// One process-wide state. Both draws of one noise value come from consecutive states, so a
// caller advances it by two steps at once with compare-exchange; relaxed order suffices as
// the state publishes nothing else.
std::atomic<int32_t> ditherState{1234567890};

} // namespace

double DitherNoise() noexcept {
    int32_t state = ditherState.load(std::memory_order_relaxed);
    int32_t first;
    int32_t second;
    do {
        first = NextState(state);
        second = NextState(first);
    } while (!ditherState.compare_exchange_weak(state, second, std::memory_order_relaxed));
    return DrawValue(first) + DrawValue(second);
}

void FloatToInt8(const float* source, int8_t* destination, size_t count, bool dither) {
    for (size_t i = 0; i < count; ++i) {
        double x = source[i];
        if (dither) x += DitherNoise();
        destination[i] = Convert<int8_t>(x, 128.0, -128, 127);
    }
}

void FloatToInt16(const float* source, int16_t* destination, size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[i] = Convert<int16_t>(source[i], 32768.0, -32768, 32767);
}

void FloatToInt24(const float* source, uint8_t* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t v = Convert<int32_t>(source[i], 8388608.0, -8388608, 8388607);
        const auto u = static_cast<uint32_t>(v);
        destination[3 * i] = static_cast<uint8_t>(u);
        destination[3 * i + 1] = static_cast<uint8_t>(u >> 8);
        destination[3 * i + 2] = static_cast<uint8_t>(u >> 16);
    }
}

void FloatToInt32(const float* source, int32_t* destination, size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[i] = Convert<int32_t>(source[i], 2147483648.0, INT32_MIN, INT32_MAX);
}
