#include "platform/cmaccel/oscillator.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_X86 1
#endif

namespace Cmaccel {

namespace {

// Float phases and ramps drift when they run long: every segment of this many samples starts
// again from the exact values, which the closed form of the ramps gives in double precision.
constexpr int kSegment = 64;

struct Start {
    float phase, increment, amplitude;
};

// Oscillator j's values k samples into the block: the phase (in [0, size)) has summed the
// increments inc + i dinc for i below k.
Start StartAt(const OscillatorBank& bank, int j, int k) noexcept {
    const double size = bank.size;
    const double inc = bank.increment[j], dinc = bank.incrementStep[j];
    double ph = bank.phase[j] + k * inc + dinc * (0.5 * k * (k - 1.0));
    ph -= std::floor(ph / size) * size;
    if (ph >= size) ph -= size;
    return {static_cast<float>(ph), static_cast<float>(inc + k * dinc),
            static_cast<float>(bank.amplitude[j] + k * static_cast<double>(bank.amplitudeStep[j]))};
}

// Leaves every oscillator where the block ends.
void Finish(const OscillatorBank& bank, int n) noexcept {
    for (int j = 0; j < bank.count; ++j) {
        const Start end = StartAt(bank, j, n);
        bank.phase[j] = end.phase;
        bank.increment[j] = end.increment;
        bank.amplitude[j] = end.amplitude;
    }
}

} // namespace

void AddOscillatorsPlain(const OscillatorBank& bank, float* out, int n) noexcept {
    const float size = static_cast<float>(bank.size);
    const int mask = bank.size - 1;
    for (int j = 0; j < bank.count; ++j) {
        const float dinc = bank.incrementStep[j], da = bank.amplitudeStep[j];
        for (int k0 = 0; k0 < n; k0 += kSegment) {
            const Start at = StartAt(bank, j, k0);
            float ph = at.phase, inc = at.increment, a = at.amplitude;
            for (int k = k0; k < std::min(n, k0 + kSegment); ++k) {
                const int index = static_cast<int>(std::floor(ph + 0.5f)) & mask;
                out[k] += a * bank.table[index];
                ph += inc;
                if (ph >= size) ph -= size;
                a += da;
                inc += dinc;
            }
        }
    }
    Finish(bank, n);
}

#ifdef CMACCEL_X86
namespace {

// Eight oscillators a lane, sample by sample; each lane's products gather in one accumulator per
// sample, summed across lanes once per tile. The table holds table[0] x cos(2 pi k / size) at
// the index the phase rounds to; a gather of eight table values costs more than evaluating the
// cosine there, so the lanes compute it: with x = index / size and y = x - round(x) in
// [-1/2, 1/2], cos(2 pi x) = sin(2 pi (1/4 - |y|)), a sine on [-pi/2, pi/2] that the Taylor
// series to the 13th power gives within float rounding.
__attribute__((target("avx2,fma"))) void AddOscillatorsAvx2(const OscillatorBank& bank, float* out,
                                                            int n) noexcept {
    constexpr int kTile = 256;
    alignas(32) float acc[kTile][8];
    const __m256 size = _mm256_set1_ps(static_cast<float>(bank.size));
    const __m256 zero = _mm256_setzero_ps();
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256 perSize = _mm256_set1_ps(1.0f / static_cast<float>(bank.size));
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // The table's peak value scales the series' coefficients: c_k = peak (2 pi)^k / k!.
    const double peak = bank.table[0];
    constexpr double kTwoPi = 6.283185307179586476925;
    double c[7];
    double power = kTwoPi, factorial = 1.0;
    for (int k = 0; k < 7; ++k) {
        const int odd = 2 * k + 1;
        if (k > 0) {
            power *= kTwoPi * kTwoPi;
            factorial *= static_cast<double>(odd - 1) * odd;
        }
        c[k] = (k % 2 ? -1.0 : 1.0) * peak * power / factorial;
    }
    const __m256 c1 = _mm256_set1_ps(static_cast<float>(c[0]));
    const __m256 c3 = _mm256_set1_ps(static_cast<float>(c[1]));
    const __m256 c5 = _mm256_set1_ps(static_cast<float>(c[2]));
    const __m256 c7 = _mm256_set1_ps(static_cast<float>(c[3]));
    const __m256 c9 = _mm256_set1_ps(static_cast<float>(c[4]));
    const __m256 c11 = _mm256_set1_ps(static_cast<float>(c[5]));
    const __m256 c13 = _mm256_set1_ps(static_cast<float>(c[6]));
    for (int s0 = 0; s0 < n; s0 += kTile) {
        const int len = std::min(kTile, n - s0);
        for (int k = 0; k < len; ++k)
            _mm256_store_ps(acc[k], zero);
        for (int g = 0; g < bank.count; g += 8) {
            const int lanes = std::min(8, bank.count - g);
            // The last group fills its missing lanes with silent oscillators.
            alignas(32) float dinc8[8] = {}, da8[8] = {};
            std::copy_n(bank.incrementStep + g, lanes, dinc8);
            std::copy_n(bank.amplitudeStep + g, lanes, da8);
            const __m256 dinc = _mm256_load_ps(dinc8), da = _mm256_load_ps(da8);
            for (int k0 = 0; k0 < len; k0 += kSegment) {
                alignas(32) float ph8[8] = {}, inc8[8] = {}, a8[8] = {};
                for (int l = 0; l < lanes; ++l) {
                    const Start at = StartAt(bank, g + l, s0 + k0);
                    ph8[l] = at.phase;
                    inc8[l] = at.increment;
                    a8[l] = at.amplitude;
                }
                __m256 ph = _mm256_load_ps(ph8), inc = _mm256_load_ps(inc8);
                __m256 a = _mm256_load_ps(a8);
                for (int k = k0; k < std::min(len, k0 + kSegment); ++k) {
                    const __m256 x =
                        _mm256_mul_ps(_mm256_floor_ps(_mm256_add_ps(ph, half)), perSize);
                    const __m256 y = _mm256_sub_ps(
                        x, _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
                    const __m256 z = _mm256_sub_ps(quarter, _mm256_and_ps(y, absMask));
                    const __m256 z2 = _mm256_mul_ps(z, z);
                    __m256 p = _mm256_fmadd_ps(c13, z2, c11);
                    p = _mm256_fmadd_ps(p, z2, c9);
                    p = _mm256_fmadd_ps(p, z2, c7);
                    p = _mm256_fmadd_ps(p, z2, c5);
                    p = _mm256_fmadd_ps(p, z2, c3);
                    p = _mm256_fmadd_ps(p, z2, c1);
                    const __m256 v = _mm256_mul_ps(p, z);
                    _mm256_store_ps(acc[k], _mm256_fmadd_ps(a, v, _mm256_load_ps(acc[k])));
                    // Phases below 0 (a frequency estimate just under 0 Hz) need no wrapping:
                    // the cosine above is periodic, and a segment cannot carry them far.
                    ph = _mm256_add_ps(ph, inc);
                    ph =
                        _mm256_sub_ps(ph, _mm256_and_ps(_mm256_cmp_ps(ph, size, _CMP_GE_OQ), size));
                    a = _mm256_add_ps(a, da);
                    inc = _mm256_add_ps(inc, dinc);
                }
            }
        }
        for (int k = 0; k < len; ++k) {
            const __m256 v = _mm256_load_ps(acc[k]);
            __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
            s = _mm_add_ps(s, _mm_movehl_ps(s, s));
            s = _mm_add_ss(s, _mm_movehdup_ps(s));
            out[s0 + k] += _mm_cvtss_f32(s);
        }
    }
    Finish(bank, n);
}

using Kernel = void (*)(const OscillatorBank&, float*, int) noexcept;

Kernel Pick() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return AddOscillatorsAvx2;
    return AddOscillatorsPlain;
}

} // namespace
#endif

void AddOscillators(const OscillatorBank& bank, float* out, int n) noexcept {
#ifdef CMACCEL_X86
    static const Kernel kernel = Pick();
    kernel(bank, out, n);
#else
    AddOscillatorsPlain(bank, out, n);
#endif
}

} // namespace Cmaccel
