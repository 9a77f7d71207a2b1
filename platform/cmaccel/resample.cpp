#include "platform/cmaccel/resample.h"

#include "platform/cmaccel/vec.h"
#include "platform/cmaccel/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_X86 1
#endif

namespace Cmaccel {
namespace {

double Sinc(double x) {
    if (std::fabs(x) < 1e-12) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// One filter phase: taps for offsets x = (k - half + 1) - frac, k = 0 .. length - 1, scaled to
// unity gain at DC.
void DesignPhase(float* dst, int length, int half, double frac, double fc, double span,
                 double beta) {
    double sum = 0.0;
    for (int k = 0; k < length; ++k) {
        const double x = (k - half + 1) - frac;
        const double c = fc * Sinc(fc * x) * Kaiser(x / span, beta);
        dst[k] = static_cast<float>(c);
        sum += c;
    }
    if (sum != 0.0) {
        const float g = static_cast<float>(1.0 / sum);
        for (int k = 0; k < length; ++k)
            dst[k] *= g;
    }
}

bool Finite(double v) {
    return std::isfinite(v);
}

// A run of outputs of the fixed-ratio converter: the state the kernels advance. The output at
// whole sample i and phase p reads in[c][i - half + 1 ..] against bank row p.
struct FixedRun {
    const float* const* in;
    float* const* out;
    int channels;
    int capacity;
    float norm;
    const float* bank;
    int length, stride, phases, stepWhole, stepFrac, half;
    long long i, p, limit;
};

// A run of outputs of the arbitrary-factor converter: times t0 + k step below limit.
struct ArbitraryRun {
    const float* const* in;
    float* const* out;
    int channels;
    int capacity;
    float norm;
    const float* table;
    int taps, steps, half;
    double t0, step, limit, t;
};

using FixedKernel = int (*)(FixedRun&) noexcept;
using ArbitraryKernel = int (*)(ArbitraryRun&) noexcept;

int FixedPlain(FixedRun& r) noexcept {
    int count = 0;
    long long i = r.i, p = r.p;
    while (i < r.limit && count < r.capacity) {
        const float* c = r.bank + p * r.stride;
        const long long at = i - r.half + 1;
        for (int ch = 0; ch < r.channels; ++ch)
            r.out[ch][count] = r.norm * Dot(r.in[ch] + at, c, r.length);
        ++count;
        i += r.stepWhole;
        p += r.stepFrac;
        if (p >= r.phases) {
            p -= r.phases;
            ++i;
        }
    }
    r.i = i;
    r.p = p;
    return count;
}

int ArbitraryPlain(ArbitraryRun& r) noexcept {
    int count = 0;
    double t = r.t0;
    while (t < r.limit && count < r.capacity) {
        const double whole = std::floor(t);
        const double pos = (t - whole) * r.steps;
        const int j = std::min(static_cast<int>(pos), r.steps - 1);
        const float w = static_cast<float>(pos - j);
        const long long at = static_cast<long long>(whole) - r.half + 1;
        const float* c = r.table + static_cast<std::size_t>(j) * r.taps;
        for (int ch = 0; ch < r.channels; ++ch) {
            const float* x = r.in[ch] + at;
            const float a = Dot(x, c, r.taps);
            const float b = Dot(x, c + r.taps, r.taps);
            r.out[ch][count] = r.norm * (a + w * (b - a));
        }
        ++count;
        t = r.t0 + count * r.step; // from the start of the run: no accumulated rounding
    }
    r.t = t;
    return count;
}

#ifdef CMACCEL_X86
#define CMACCEL_AVX2 __attribute__((target("avx2,fma")))

// Lanes k .. n - 1 of the eight at p (fewer than eight remain), the others 0; nothing beyond n
// is read.
CMACCEL_AVX2 inline __m256 LoadTail(const float* p, int left) noexcept {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lane));
}

CMACCEL_AVX2 inline float Reduce(__m256 s) noexcept {
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    return _mm_cvtss_f32(h);
}

// The arbitrary-factor kernel converts up to kMaxGroup channels at a time.
constexpr int kMaxGroup = 2;

// Two dot products (neighbouring table rows ca and cb) for up to kMaxGroup channels, two chains
// for each channel and row.
template <int G>
CMACCEL_AVX2 inline void DotPairGroup(const float* const* x, long long at, const float* ca,
                                      const float* cb, int n, float* sa, float* sb) noexcept {
    __m256 a[G][2], b[G][2];
    for (int g = 0; g < G; ++g)
        a[g][0] = a[g][1] = b[g][0] = b[g][1] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256 a0 = _mm256_loadu_ps(ca + k), a1 = _mm256_loadu_ps(ca + k + 8);
        const __m256 b0 = _mm256_loadu_ps(cb + k), b1 = _mm256_loadu_ps(cb + k + 8);
        for (int g = 0; g < G; ++g) {
            const __m256 x0 = _mm256_loadu_ps(x[g] + at + k);
            const __m256 x1 = _mm256_loadu_ps(x[g] + at + k + 8);
            a[g][0] = _mm256_fmadd_ps(x0, a0, a[g][0]);
            a[g][1] = _mm256_fmadd_ps(x1, a1, a[g][1]);
            b[g][0] = _mm256_fmadd_ps(x0, b0, b[g][0]);
            b[g][1] = _mm256_fmadd_ps(x1, b1, b[g][1]);
        }
    }
    for (; k < n; k += 8) {
        const int left = n - k;
        const __m256 a0 = left >= 8 ? _mm256_loadu_ps(ca + k) : LoadTail(ca + k, left);
        const __m256 b0 = left >= 8 ? _mm256_loadu_ps(cb + k) : LoadTail(cb + k, left);
        for (int g = 0; g < G; ++g) {
            const float* xg = x[g] + at + k;
            const __m256 x0 = left >= 8 ? _mm256_loadu_ps(xg) : LoadTail(xg, left);
            a[g][0] = _mm256_fmadd_ps(x0, a0, a[g][0]);
            b[g][0] = _mm256_fmadd_ps(x0, b0, b[g][0]);
        }
    }
    for (int g = 0; g < G; ++g) {
        sa[g] = Reduce(_mm256_add_ps(a[g][0], a[g][1]));
        sb[g] = Reduce(_mm256_add_ps(b[g][0], b[g][1]));
    }
}

// The fixed-ratio kernel works on outputs that share a filter phase. Output k + phases has
// the phase of output k, `step` input samples later, so a block of G x phases outputs holds G
// outputs of every phase: each row of the bank (which as a whole does not fit the first-level
// cache) is loaded once for G outputs of every channel of a group, and the block's input stays
// in that cache. Every output is one chain of multiply-adds over the taps in order, eight lanes
// wide, its lanes summed by the same tree whatever the grouping, so an output does not depend
// on the block it fell in, on the run's length or on the other channels.

// Lane sums of eight vectors: element j of the result is ((v0 + v1) + (v2 + v3)) + ((v4 + v5)
// + (v6 + v7)) of vector j.
CMACCEL_AVX2 inline __m256 LaneSums8(const __m256* v) noexcept {
    const __m256 h01 = _mm256_hadd_ps(v[0], v[1]), h23 = _mm256_hadd_ps(v[2], v[3]);
    const __m256 h45 = _mm256_hadd_ps(v[4], v[5]), h67 = _mm256_hadd_ps(v[6], v[7]);
    const __m256 q0 = _mm256_hadd_ps(h01, h23), q1 = _mm256_hadd_ps(h45, h67);
    // q0 = [s0 s1 s2 s3 | t0 t1 t2 t3], q1 the same for vectors 4..7: add the halves.
    const __m256 lo = _mm256_permute2f128_ps(q0, q1, 0x20);
    const __m256 hi = _mm256_permute2f128_ps(q0, q1, 0x31);
    return _mm256_add_ps(lo, hi);
}

// The same sum for one vector.
CMACCEL_AVX2 inline float LaneSum(__m256 v) noexcept {
    const __m256 h = _mm256_hadd_ps(v, v);
    const __m256 q = _mm256_hadd_ps(h, h);
    return _mm_cvtss_f32(_mm_add_ps(_mm256_castps256_ps128(q), _mm256_extractf128_ps(q, 1)));
}

// G outputs of each of CG channels with one row of taps c: output g of channel ch reads
// x[ch] + at + g x stride. sums[ch x G + g] gets the dot product.
template <int CG, int G>
CMACCEL_AVX2 inline void DotOutputs(const float* const* x, long long at, long long stride,
                                    const float* c, int n, float* sums) noexcept {
    static_assert(CG * G == 8 || CG * G <= 2);
    __m256 acc[CG * G];
    const float* base[CG * G];
    for (int ch = 0; ch < CG; ++ch)
        for (int g = 0; g < G; ++g) {
            acc[ch * G + g] = _mm256_setzero_ps();
            base[ch * G + g] = x[ch] + at + g * stride;
        }
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 c0 = _mm256_loadu_ps(c + k);
        for (int j = 0; j < CG * G; ++j)
            acc[j] = _mm256_fmadd_ps(_mm256_loadu_ps(base[j] + k), c0, acc[j]);
    }
    if (k < n) {
        const __m256 c0 = LoadTail(c + k, n - k);
        for (int j = 0; j < CG * G; ++j)
            acc[j] = _mm256_fmadd_ps(LoadTail(base[j] + k, n - k), c0, acc[j]);
    }
    if constexpr (CG * G == 8) {
        _mm256_storeu_ps(sums, LaneSums8(acc));
    } else {
        for (int j = 0; j < CG * G; ++j)
            sums[j] = LaneSum(acc[j]);
    }
}

// The run's outputs, and where it ends.
inline int CountOutputs(FixedRun& r) noexcept {
    int count = 0;
    long long i = r.i, p = r.p;
    while (i < r.limit && count < r.capacity) {
        ++count;
        i += r.stepWhole;
        p += r.stepFrac;
        if (p >= r.phases) {
            p -= r.phases;
            ++i;
        }
    }
    r.i = i;
    r.p = p;
    return count;
}

// Outputs of a channel group: G = 8 / CG outputs of a phase at a time in whole blocks, the rest
// one at a time. `start` is the run's first output (whole sample and phase).
#define CMACCEL_FIXED_GROUP(TARGET, NAME, DOT)                                                     \
    template <int CG>                                                                              \
    TARGET void NAME(const FixedRun& r, long long i, long long p, const float* const* in,          \
                     float* const* out, int count) noexcept {                                      \
        constexpr int G = 8 / CG;                                                                  \
        const long long step = static_cast<long long>(r.stepWhole) * r.phases + r.stepFrac;        \
        const long long block = static_cast<long long>(G) * r.phases;                              \
        int k = 0;                                                                                 \
        alignas(32) float sums[8];                                                                 \
        for (; k + block <= count; k += static_cast<int>(block)) {                                 \
            long long ij = i, pj = p;                                                              \
            for (int j = 0; j < r.phases; ++j) {                                                   \
                DOT<CG, G>(in, ij - r.half + 1, step, r.bank + pj * r.stride, r.length, sums);     \
                for (int ch = 0; ch < CG; ++ch)                                                    \
                    for (int g = 0; g < G; ++g)                                                    \
                        out[ch][k + j + g * r.phases] = r.norm * sums[ch * G + g];                 \
                ij += r.stepWhole;                                                                 \
                pj += r.stepFrac;                                                                  \
                if (pj >= r.phases) {                                                              \
                    pj -= r.phases;                                                                \
                    ++ij;                                                                          \
                }                                                                                  \
            }                                                                                      \
            i += G * step;                                                                         \
        }                                                                                          \
        for (; k < count; ++k) {                                                                   \
            DOT<CG, 1>(in, i - r.half + 1, 0, r.bank + p * r.stride, r.length, sums);              \
            for (int ch = 0; ch < CG; ++ch)                                                        \
                out[ch][k] = r.norm * sums[ch];                                                    \
            i += r.stepWhole;                                                                      \
            p += r.stepFrac;                                                                       \
            if (p >= r.phases) {                                                                   \
                p -= r.phases;                                                                     \
                ++i;                                                                               \
            }                                                                                      \
        }                                                                                          \
    }

CMACCEL_FIXED_GROUP(CMACCEL_AVX2, FixedGroupAvx2, DotOutputs)

CMACCEL_AVX2 int FixedAvx2(FixedRun& r) noexcept {
    const long long i = r.i, p = r.p;
    const int count = CountOutputs(r);
    int ch = 0;
    for (; ch + 2 <= r.channels; ch += 2)
        FixedGroupAvx2<2>(r, i, p, r.in + ch, r.out + ch, count);
    if (ch < r.channels) FixedGroupAvx2<1>(r, i, p, r.in + ch, r.out + ch, count);
    return count;
}

// The same with sixteen lanes: each output's lanes are folded to eight (low + high half) and
// summed by the eight-lane tree.
#define CMACCEL_AVX512 __attribute__((target("avx512f,avx2,fma")))
typedef float V16 __attribute__((vector_size(64)));
typedef float V8 __attribute__((vector_size(32)));

template <int CG, int G>
CMACCEL_AVX512 inline void DotOutputs512(const float* const* x, long long at, long long stride,
                                         const float* c, int n, float* sums) noexcept {
    static_assert(CG * G == 8 || CG * G <= 2);
    __m512 acc[CG * G];
    const float* base[CG * G];
    for (int ch = 0; ch < CG; ++ch)
        for (int g = 0; g < G; ++g) {
            acc[ch * G + g] = _mm512_setzero_ps();
            base[ch * G + g] = x[ch] + at + g * stride;
        }
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512 c0 = _mm512_loadu_ps(c + k);
        for (int j = 0; j < CG * G; ++j)
            acc[j] = _mm512_fmadd_ps(_mm512_loadu_ps(base[j] + k), c0, acc[j]);
    }
    if (k < n) {
        const __mmask16 m = static_cast<__mmask16>((1u << (n - k)) - 1u);
        const __m512 c0 = _mm512_maskz_loadu_ps(m, c + k);
        for (int j = 0; j < CG * G; ++j)
            acc[j] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, base[j] + k), c0, acc[j]);
    }
    __m256 half[CG * G];
    for (int j = 0; j < CG * G; ++j) {
        const V16 v = reinterpret_cast<const V16&>(acc[j]);
        const V8 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
        const V8 hi = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
        half[j] =
            _mm256_add_ps(reinterpret_cast<const __m256&>(lo), reinterpret_cast<const __m256&>(hi));
    }
    if constexpr (CG * G == 8) {
        _mm256_store_ps(sums, LaneSums8(half));
    } else {
        for (int j = 0; j < CG * G; ++j)
            sums[j] = LaneSum(half[j]);
    }
}

CMACCEL_FIXED_GROUP(CMACCEL_AVX512, FixedGroupAvx512, DotOutputs512)

CMACCEL_AVX512 int FixedAvx512(FixedRun& r) noexcept {
    const long long i = r.i, p = r.p;
    const int count = CountOutputs(r);
    int ch = 0;
    for (; ch + 2 <= r.channels; ch += 2)
        FixedGroupAvx512<2>(r, i, p, r.in + ch, r.out + ch, count);
    if (ch < r.channels) FixedGroupAvx512<1>(r, i, p, r.in + ch, r.out + ch, count);
    return count;
}

CMACCEL_AVX2 int ArbitraryAvx2(ArbitraryRun& r) noexcept {
    int count = 0;
    double t = r.t0;
    while (t < r.limit && count < r.capacity) {
        const double whole = std::floor(t);
        const double pos = (t - whole) * r.steps;
        const int j = std::min(static_cast<int>(pos), r.steps - 1);
        const float w = static_cast<float>(pos - j);
        const long long at = static_cast<long long>(whole) - r.half + 1;
        const float* c = r.table + static_cast<std::size_t>(j) * r.taps;
        for (int ch = 0; ch < r.channels; ch += kMaxGroup) {
            float a[kMaxGroup], b[kMaxGroup];
            const int g = std::min(kMaxGroup, r.channels - ch);
            if (g == 2)
                DotPairGroup<2>(r.in + ch, at, c, c + r.taps, r.taps, a, b);
            else
                DotPairGroup<1>(r.in + ch, at, c, c + r.taps, r.taps, a, b);
            for (int k = 0; k < g; ++k)
                r.out[ch + k][count] = r.norm * (a[k] + w * (b[k] - a[k]));
        }
        ++count;
        t = r.t0 + count * r.step;
    }
    r.t = t;
    return count;
}

#endif

// The best kernels the CPU can run.
ResampleKernels CpuKernels() noexcept {
#ifdef CMACCEL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return __builtin_cpu_supports("avx512f") ? ResampleKernels::Avx512 : ResampleKernels::Avx2;
#endif
    return ResampleKernels::Plain;
}

// The kernels in use: the CPU's best, found on the first conversion, unless lowered.
std::atomic<int> kernels{-1};

ResampleKernels Kernels() noexcept {
    int k = kernels.load(std::memory_order_relaxed);
    if (k < 0) {
        k = static_cast<int>(CpuKernels());
        int expected = -1;
        if (!kernels.compare_exchange_strong(expected, k, std::memory_order_relaxed)) k = expected;
    }
    return static_cast<ResampleKernels>(k);
}

FixedKernel PickFixed() noexcept {
    switch (Kernels()) {
#ifdef CMACCEL_X86
    case ResampleKernels::Avx512:
        return FixedAvx512;
    case ResampleKernels::Avx2:
        return FixedAvx2;
#endif
    default:
        return FixedPlain;
    }
}

ArbitraryKernel PickArbitrary() noexcept {
#ifdef CMACCEL_X86
    if (Kernels() != ResampleKernels::Plain) return ArbitraryAvx2;
#endif
    return ArbitraryPlain;
}

} // namespace

ResampleKernels UsedResampleKernels() noexcept {
    return Kernels();
}

ResampleKernels UseResampleKernels(ResampleKernels wanted) noexcept {
    const ResampleKernels best = CpuKernels();
    const ResampleKernels k = static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
    kernels.store(static_cast<int>(k), std::memory_order_relaxed);
    return k;
}

std::unique_ptr<PolyphaseFixed> PolyphaseFixed::Create(int inRate, int outRate, int length,
                                                       double rolloff, double alpha) {
    if (inRate <= 0 || outRate <= 0 || length < 2 || length > 4096 || length % 2 != 0)
        return nullptr;
    if (!Finite(rolloff) || rolloff <= 0.0 || rolloff > 1.0 || !Finite(alpha) || alpha < 0.0)
        return nullptr;
    const int g = std::gcd(inRate, outRate);
    const long long phases = outRate / g;
    if (phases * length > (1LL << 22)) return nullptr;

    std::unique_ptr<PolyphaseFixed> f(new PolyphaseFixed());
    f->phases_ = static_cast<int>(phases);
    f->step_ = inRate / g;
    f->length_ = length;
    f->stride_ = (length + 7) / 8 * 8; // rows start on a vector boundary
    f->half_ = length / 2;
    f->bank_ = AllocFloats(static_cast<std::size_t>(phases) * f->stride_);
    const double fc = rolloff * std::min(1.0, static_cast<double>(outRate) / inRate);
    for (int p = 0; p < f->phases_; ++p)
        DesignPhase(f->bank_.get() + static_cast<std::size_t>(p) * f->stride_, length, f->half_,
                    static_cast<double>(p) / f->phases_, fc, f->half_, alpha);
    return f;
}

int PolyphaseFixed::Convert(const float* in, int len, float* out, int outCapacity, float norm,
                            double* time) const noexcept {
    return Convert(&in, 1, len, &out, outCapacity, norm, time);
}

int PolyphaseFixed::Convert(const float* const* in, int channels, int len, float* const* out,
                            int outCapacity, float norm, double* time) const noexcept {
    const double t = *time;
    if (!(t >= half_ - 1) || len <= 0 || outCapacity <= 0 || channels <= 0) return 0;
    // Split the time into a whole sample and an exact phase; the time always sits on the phase
    // grid, so rounding recovers the phase without drift.
    long long i = static_cast<long long>(std::floor(t));
    long long p = std::llround((t - static_cast<double>(i)) * phases_);
    if (p >= phases_) {
        p -= phases_;
        ++i;
    }
    FixedRun run{in,
                 out,
                 channels,
                 outCapacity,
                 norm,
                 bank_.get(),
                 length_,
                 stride_,
                 phases_,
                 step_ / phases_,
                 step_ % phases_,
                 half_,
                 i,
                 p,
                 static_cast<long long>(std::floor(t)) + len};
    const int count = PickFixed()(run);
    *time = static_cast<double>(run.i) + static_cast<double>(run.p) / phases_;
    return count;
}

std::unique_ptr<PolyphaseArbitrary> PolyphaseArbitrary::Create(double window, int steps,
                                                               double rolloff, double alpha) {
    if (!Finite(window) || window <= 0.0 || window > 8192.0 || steps < 1 || steps > 4096)
        return nullptr;
    if (!Finite(rolloff) || rolloff <= 0.0 || rolloff > 1.0 || !Finite(alpha) || alpha < 0.0)
        return nullptr;
    std::unique_ptr<PolyphaseArbitrary> f(new PolyphaseArbitrary());
    f->window_ = window;
    f->steps_ = steps;
    f->rolloff_ = rolloff;
    f->alpha_ = alpha;
    return f;
}

int PolyphaseArbitrary::HalfLength(double factor) const noexcept {
    if (!(factor > 0.0) || !Finite(factor)) return 0;
    return std::max(1, static_cast<int>(std::ceil(window_ / (2.0 * std::min(factor, 1.0)) - 1e-9)));
}

bool PolyphaseArbitrary::Prepare(double factor) {
    if (!(factor > 0.0) || !Finite(factor)) return false;
    if (factor == factor_) return true;
    const double fmin = std::min(factor, 1.0);
    const double span = window_ / (2.0 * fmin);
    const int half = HalfLength(factor);
    if (static_cast<long long>(half) * 2 * (steps_ + 1) > (1LL << 27)) return false;
    const int taps = 2 * half;
    FloatArray table = AllocFloats(static_cast<std::size_t>(steps_ + 1) * taps);
    for (int j = 0; j <= steps_; ++j)
        DesignPhase(table.get() + static_cast<std::size_t>(j) * taps, taps, half,
                    static_cast<double>(j) / steps_, rolloff_ * fmin, span, alpha_);
    table_ = std::move(table);
    half_ = half;
    taps_ = taps;
    factor_ = factor;
    return true;
}

int PolyphaseArbitrary::Convert(const float* in, int len, float* out, int outCapacity,
                                double factor, float norm, double* time) {
    return Convert(&in, 1, len, &out, outCapacity, factor, norm, time);
}

int PolyphaseArbitrary::Convert(const float* const* in, int channels, int len, float* const* out,
                                int outCapacity, double factor, float norm, double* time) {
    if (!Prepare(factor)) return 0;
    const double t0 = *time;
    if (!(t0 >= half_ - 1) || len <= 0 || outCapacity <= 0 || channels <= 0) return 0;
    ArbitraryRun run{in,    out,    channels, outCapacity, norm,         table_.get(),
                     taps_, steps_, half_,    t0,          1.0 / factor, std::floor(t0) + len,
                     t0};
    const int count = PickArbitrary()(run);
    *time = run.t;
    return count;
}

} // namespace Cmaccel
