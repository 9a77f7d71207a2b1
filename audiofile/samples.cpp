#include "audiofile/samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The 16- and 24-bit conversions are written so the compiler vectorises them, with the results
// of Convert: scaling by a power of two is exact, so clipping the scaled value first gives the
// same ends; adding and subtracting 1.5 * 2^23 (float) or 1.5 * 2^52 (double) leaves no fraction
// bits, so the sum is rounded to nearest, ties to even (the rounding mode, which the program
// never changes); NaN becomes 0. A test holds them to Convert over every edge.
void FloatToInt16(const float* source, int16_t* destination, size_t count) {
    constexpr float kRound = 12582912.0f;
    size_t i = 0;
#if defined(__SSE2__)
    // Eight at a time: NaN masked to 0, clipped, converted in the rounding mode (to nearest, ties
    // to even) and packed.
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(source + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(source + i + 4), scale);
        a = _mm_max_ps(_mm_min_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), high), low);
        b = _mm_max_ps(_mm_min_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), high), low);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
#endif
    for (; i < count; ++i) {
        float v = source[i] * 32768.0f;
        v = v > 32767.0f ? 32767.0f : v;
        v = v < -32768.0f ? -32768.0f : v;
        v = v == v ? v : 0.0f;
        destination[i] = static_cast<int16_t>(static_cast<int32_t>((v + kRound) - kRound));
    }
}

void FloatToInt24(const float* source, uint8_t* destination, size_t count) {
    constexpr double kRound = 6755399441055744.0;
    constexpr size_t kBlock = 256;
    int32_t values[kBlock];
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        const float* x = source + done;
        for (size_t i = 0; i < n; ++i) {
            double v = static_cast<double>(x[i]) * 8388608.0;
            v = v > 8388607.0 ? 8388607.0 : v;
            v = v < -8388608.0 ? -8388608.0 : v;
            v = v == v ? v : 0.0;
            values[i] = static_cast<int32_t>((v + kRound) - kRound);
        }
        uint8_t* out = destination + 3 * done;
        for (size_t i = 0; i < n; ++i) {
            const auto u = static_cast<uint32_t>(values[i]);
            out[3 * i] = static_cast<uint8_t>(u);
            out[3 * i + 1] = static_cast<uint8_t>(u >> 8);
            out[3 * i + 2] = static_cast<uint8_t>(u >> 16);
        }
    }
}

void FloatToInt32(const float* source, int32_t* destination, size_t count) {
    for (size_t i = 0; i < count; ++i)
        destination[i] = Convert<int32_t>(source[i], 2147483648.0, INT32_MIN, INT32_MAX);
}
