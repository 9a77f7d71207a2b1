#include "platform/cmaccel/resample.h"

#include "platform/cmaccel/vec.h"
#include "platform/cmaccel/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <numeric>
#include <vector>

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

} // namespace

// The lane kernels' working memory: per run, the filter row and input offset of each output of
// the first period, and the input of two streams laid out lane by lane.
struct PolyphaseFixed::Lanes {
    int period = 1;             // outputs per period: a multiple of the phases, at least kSlotBlock
    long long span = 1;         // input samples per period
    int maxRows = 0;            // rows of a lane buffer
    std::vector<long long> rel; // per output of the period: first input sample, from the run's
    std::vector<const float*> taps; // per output of the period: its filter row
    FloatArray memory[2]; // per stream: maxRows x kMaxLanes floats, and room to align them
    float* rows[2] = {};  // the same on a cache line
};

namespace {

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

// The run's outputs, and where it ends: the outputs sit every `step` phases (step = whole x
// phases + fraction) from i x phases + p, below limit x phases.
inline int CountOutputs(FixedRun& r) noexcept {
    const long long step = static_cast<long long>(r.stepWhole) * r.phases + r.stepFrac;
    const long long at = r.i * r.phases + r.p;
    const long long room = r.limit * r.phases - at;
    const long long count =
        room > 0 ? std::min<long long>((room + step - 1) / step, r.capacity) : 0;
    const long long next = at + count * step;
    r.i = next / r.phases;
    r.p = next % r.phases;
    return static_cast<int>(count);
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

// ---------------------------------------------------------------------------------------------
// Lane kernels. Output k and output k + period (a whole number of filter periods later) use
// the same filter row, `span` input samples apart. Outputs of one slot of the period (k mod
// period) therefore make a strided series: laid out lane by lane (row n of a stream holds input
// sample start + n + lane x span of each lane), one vector load of a row serves W outputs of a
// slot, and a tap is broadcast to all of them. R neighbouring slots read the same rows a few
// samples apart, so each row loaded serves R slots, and each tap broadcast serves two streams
// (two channels, or two groups of lanes of one channel). All loads are aligned and there are
// fewer than one per multiply-add.
//
// Each output is one lane of one accumulator: a single chain of multiply-adds over the taps in
// order. Its value therefore does not depend on the vector width, the slot block, the stream
// it was paired with, the run it fell in or the other channels: the AVX2 and AVX-512 forms give
// identical results.

constexpr int kMaxLanes = 16;
constexpr int kSlotBlock = 16; // the most slots a kernel converts together
constexpr long long kMaxLaneRows = 8192;

// Stream s of a run: lanes q x W .. q x W + W - 1 of channel ch.
struct LaneStream {
    int ch;
    long long q;
};

// What a run needs beyond FixedRun: filled by PlanLanes.
struct LanePlan {
    int count = 0;       // outputs
    int slots = 0;       // outputs of the first period that exist (<= period)
    long long lanes = 0; // outputs of slot 0
    int rows = 0;        // rows of a stream's lane buffer
    long long base = 0;  // first input sample of output 0
    long long end = 0;   // one past the last input sample any output reads
};

// Walks the first period of the run: the first input sample and row of each slot. The slot
// list is padded with copies of the last slot, so that the last block of slots is whole.
LanePlan PlanLanes(FixedRun& r, PolyphaseFixed::Lanes& s) noexcept {
    LanePlan plan;
    long long i = r.i, p = r.p;
    plan.count = CountOutputs(r);
    if (plan.count == 0) return plan;
    plan.slots = static_cast<int>(std::min<long long>(plan.count, s.period));
    plan.base = i - r.half + 1;
    for (int j = 0; j < plan.slots; ++j) {
        s.rel[j] = i - r.half + 1 - plan.base;
        s.taps[j] = r.bank + p * r.stride;
        i += r.stepWhole;
        p += r.stepFrac;
        if (p >= r.phases) {
            p -= r.phases;
            ++i;
        }
    }
    for (int j = plan.slots; j < plan.slots + kSlotBlock - 1; ++j) {
        s.rel[j] = s.rel[plan.slots - 1];
        s.taps[j] = s.taps[plan.slots - 1];
    }
    plan.lanes = (plan.count + s.period - 1) / s.period;
    plan.rows = static_cast<int>(s.rel[plan.slots - 1]) + r.length;
    const int last = plan.count - 1;
    plan.end = plan.base + s.rel[last % s.period] + (last / s.period) * s.span + r.length;
    return plan;
}

// Lays out `W` lanes of a stream: row n, lane g = in[start + n + g x span], and 0 for samples
// at or beyond plan.end (which no output reads) and for lanes past the run's.
template <int W>
CMACCEL_AVX2 void FillLanes(const float* in, const LanePlan& plan, long long span, long long q,
                            float* rows) noexcept {
    long long start[W], avail[W];
    for (int g = 0; g < W; ++g) {
        start[g] = plan.base + (q * W + g) * span;
        avail[g] =
            q * W + g < plan.lanes ? std::clamp<long long>(plan.end - start[g], 0, plan.rows) : 0;
    }
    int n0 = 0;
    for (; n0 + 8 <= plan.rows; n0 += 8) {
        for (int b = 0; b < W; b += 8) {
            float* dst = rows + static_cast<std::size_t>(n0) * W + b;
            if (avail[b + 7] >= n0 + 8) { // lanes are in order, the last reaches least far
                __m256 v[8];
                for (int g = 0; g < 8; ++g)
                    v[g] = _mm256_loadu_ps(in + start[b + g] + n0);
                const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]),
                             t1 = _mm256_unpackhi_ps(v[0], v[1]);
                const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]),
                             t3 = _mm256_unpackhi_ps(v[2], v[3]);
                const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]),
                             t5 = _mm256_unpackhi_ps(v[4], v[5]);
                const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]),
                             t7 = _mm256_unpackhi_ps(v[6], v[7]);
                const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44),
                             u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
                const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44),
                             u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
                const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44),
                             u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
                const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44),
                             u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
                _mm256_store_ps(dst + 0 * W, _mm256_permute2f128_ps(u0, u4, 0x20));
                _mm256_store_ps(dst + 1 * W, _mm256_permute2f128_ps(u1, u5, 0x20));
                _mm256_store_ps(dst + 2 * W, _mm256_permute2f128_ps(u2, u6, 0x20));
                _mm256_store_ps(dst + 3 * W, _mm256_permute2f128_ps(u3, u7, 0x20));
                _mm256_store_ps(dst + 4 * W, _mm256_permute2f128_ps(u0, u4, 0x31));
                _mm256_store_ps(dst + 5 * W, _mm256_permute2f128_ps(u1, u5, 0x31));
                _mm256_store_ps(dst + 6 * W, _mm256_permute2f128_ps(u2, u6, 0x31));
                _mm256_store_ps(dst + 7 * W, _mm256_permute2f128_ps(u3, u7, 0x31));
            } else {
                for (int n = 0; n < 8; ++n)
                    for (int g = 0; g < 8; ++g)
                        dst[n * W + g] = n0 + n < avail[b + g] ? in[start[b + g] + n0 + n] : 0.0f;
            }
        }
    }
    for (; n0 < plan.rows; ++n0)
        for (int g = 0; g < W; ++g)
            rows[static_cast<std::size_t>(n0) * W + g] = n0 < avail[g] ? in[start[g] + n0] : 0.0f;
}

// The kernels for one vector type: NS names the vector operations.
#define CMACCEL_LANE_KERNELS(TARGET, NAME, NS)                                                     \
    /* Row n for R slots: slot k takes tap n - d[k] where that is a tap (kEdge) or always. */      \
    template <int R, int C, bool kEdge>                                                            \
    TARGET inline void NAME##Row(const float* const* x, int n, const int* d,                       \
                                 const float* const* t, int length, NS::V(&acc)[R][C]) noexcept {  \
        NS::V v[C];                                                                                \
        for (int c = 0; c < C; ++c)                                                                \
            v[c] = NS::Load(x[c] + static_cast<std::ptrdiff_t>(n) * NS::kWidth);                   \
        for (int k = 0; k < R; ++k) {                                                              \
            if (kEdge && (n < d[k] || n - d[k] >= length)) continue;                               \
            const NS::V tap = NS::Set1(t[k][n - d[k]]);                                            \
            for (int c = 0; c < C; ++c)                                                            \
                acc[k][c] = NS::Fma(v[c], tap, acc[k][c]);                                         \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* R slots from `slot` for C streams: acc[r][c] lane g = the output of slot + r in lane g. */  \
    template <int R, int C>                                                                        \
    TARGET inline void NAME##Slots(const float* const* rows, const long long* rel,                 \
                                   const float* const* taps, int length,                           \
                                   NS::V(&acc)[R][C]) noexcept {                                   \
        int d[R];                                                                                  \
        const float* t[R];                                                                         \
        for (int k = 0; k < R; ++k) {                                                              \
            d[k] = static_cast<int>(rel[k] - rel[0]);                                              \
            t[k] = taps[k];                                                                        \
            for (int c = 0; c < C; ++c)                                                            \
                acc[k][c] = NS::Zero();                                                            \
        }                                                                                          \
        const float* x[C];                                                                         \
        for (int c = 0; c < C; ++c)                                                                \
            x[c] = rows[c] + rel[0] * NS::kWidth;                                                  \
        /* Rows where only some slots have a tap: before the last slot's first and after the */    \
        /* first slot's last. */                                                                   \
        const int reach = d[R - 1];                                                                \
        const int head = std::min(reach, length);                                                  \
        int n = 0;                                                                                 \
        for (; n < head; ++n)                                                                      \
            NAME##Row<R, C, true>(x, n, d, t, length, acc);                                        \
        for (; n < length; ++n)                                                                    \
            NAME##Row<R, C, false>(x, n, d, t, length, acc);                                       \
        for (; n < length + reach; ++n)                                                            \
            NAME##Row<R, C, true>(x, n, d, t, length, acc);                                        \
    }                                                                                              \
                                                                                                   \
    /* Converts C streams (their lanes laid out in rows[c]) and writes their outputs. */           \
    template <int R, int C>                                                                        \
    TARGET void NAME##Streams(const FixedRun& r, const PolyphaseFixed::Lanes& s,                   \
                              const LanePlan& plan, const LaneStream* streams,                     \
                              const float* const* rows) noexcept {                                 \
        constexpr int W = NS::kWidth;                                                              \
        alignas(64) float lanes[W];                                                                \
        for (int j = 0; j < plan.slots; j += R) {                                                  \
            NS::V acc[R][C];                                                                       \
            NAME##Slots<R, C>(rows, s.rel.data() + j, s.taps.data() + j, r.length, acc);           \
            for (int k = 0; k < R && j + k < plan.slots; ++k)                                      \
                for (int c = 0; c < C; ++c) {                                                      \
                    NS::Store(lanes, acc[k][c]);                                                   \
                    float* out = r.out[streams[c].ch];                                             \
                    for (int g = 0; g < W; ++g) {                                                  \
                        const long long o = j + k + (streams[c].q * W + g) * s.period;             \
                        if (o >= plan.count) break;                                                \
                        out[o] = r.norm * lanes[g];                                                \
                    }                                                                              \
                }                                                                                  \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    TARGET int NAME(FixedRun& r, PolyphaseFixed::Lanes& s) noexcept {                              \
        constexpr int W = NS::kWidth;                                                              \
        const LanePlan plan = PlanLanes(r, s);                                                     \
        if (plan.count == 0) return 0;                                                             \
        const long long groups = (plan.lanes + W - 1) / W;                                         \
        const long long total = groups * r.channels;                                               \
        /* Streams in order lane group by lane group, channel by channel, kStreams at a time. */   \
        constexpr int kStreams = NS::kStreams;                                                     \
        for (long long k = 0; k < total; k += kStreams) {                                          \
            LaneStream st[2];                                                                      \
            const float* rows[2] = {s.rows[0], s.rows[1]};                                         \
            const int c = total - k >= kStreams ? kStreams : 1;                                    \
            for (int m = 0; m < c; ++m) {                                                          \
                st[m] = {static_cast<int>((k + m) % r.channels), (k + m) / r.channels};            \
                FillLanes<W>(r.in[st[m].ch], plan, s.span, st[m].q, s.rows[m]);                    \
            }                                                                                      \
            if (c == 2)                                                                            \
                NAME##Streams<NS::kSlots, 2>(r, s, plan, st, rows);                                \
            else                                                                                   \
                NAME##Streams<NS::kSlots, 1>(r, s, plan, st, rows);                                \
        }                                                                                          \
        return plan.count;                                                                         \
    }

namespace V256 {
using V = __m256;
constexpr int kWidth = 8;
constexpr int kSlots = 6; // 6 x 2 accumulators, two rows and a tap: 15 of 16 registers
constexpr int kStreams = 2;
CMACCEL_AVX2 inline V Zero() noexcept {
    return _mm256_setzero_ps();
}
CMACCEL_AVX2 inline V Load(const float* p) noexcept {
    return _mm256_load_ps(p);
}
CMACCEL_AVX2 inline V Set1(float v) noexcept {
    return _mm256_set1_ps(v);
}
CMACCEL_AVX2 inline V Fma(V a, V b, V c) noexcept {
    return _mm256_fmadd_ps(a, b, c);
}
CMACCEL_AVX2 inline void Store(float* p, V v) noexcept {
    _mm256_store_ps(p, v);
}
} // namespace V256

namespace V512 {
using V = __m512;
constexpr int kWidth = 16;
constexpr int kSlots = 8;   // 8 x 2 accumulators, two rows and a tap: 19 of 32 registers
constexpr int kStreams = 2; // (12 slots, or one stream at a time, measured slower)
CMACCEL_AVX512 inline V Zero() noexcept {
    return _mm512_setzero_ps();
}
CMACCEL_AVX512 inline V Load(const float* p) noexcept {
    return _mm512_load_ps(p);
}
CMACCEL_AVX512 inline V Set1(float v) noexcept {
    return _mm512_set1_ps(v);
}
CMACCEL_AVX512 inline V Fma(V a, V b, V c) noexcept {
    return _mm512_fmadd_ps(a, b, c);
}
CMACCEL_AVX512 inline void Store(float* p, V v) noexcept {
    _mm512_store_ps(p, v);
}
} // namespace V512

CMACCEL_LANE_KERNELS(CMACCEL_AVX2, LanesAvx2, V256)
CMACCEL_LANE_KERNELS(CMACCEL_AVX512, LanesAvx512, V512)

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

namespace {

// The filter banks (and arbitrary-factor tables) designed last, by what they were designed
// from, newest first: a few are kept after their converters go, since the sections of a track
// are converted one after another, each with a converter of its own.
struct BankKey {
    int phases, step, length; // fixed ratio; 0, 0, steps for an arbitrary-factor table
    double rolloff, alpha;
    double window = 0, factor = 0; // an arbitrary-factor table's
    bool operator==(const BankKey&) const = default;
};
constexpr std::size_t kKeptBanks = 4;
std::mutex banksLock;
std::vector<std::pair<BankKey, std::shared_ptr<const float>>> banks;

std::shared_ptr<const float> FindBank(const BankKey& key) {
    std::lock_guard lock(banksLock);
    for (auto it = banks.begin(); it != banks.end(); ++it)
        if (it->first == key) {
            std::shared_ptr<const float> bank = it->second;
            std::rotate(banks.begin(), it, it + 1);
            return bank;
        }
    return nullptr;
}

void KeepBank(const BankKey& key, const std::shared_ptr<const float>& bank) {
    std::lock_guard lock(banksLock);
    std::erase_if(banks, [&](const auto& e) { return e.first == key; });
    try {
        banks.emplace(banks.begin(), key, bank);
    } catch (...) {
        return; // not kept: the next converter of this filter designs its own
    }
    if (banks.size() > kKeptBanks) banks.pop_back();
}

} // namespace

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
    // A bank designed lately for the same filter is shared: sections of one pair of rates are
    // made and dropped by the hundred as a project plays, and designing a bank (every tap a
    // Bessel series) costs far more than a block's conversion.
    const BankKey key{f->phases_, f->step_, length, rolloff, alpha};
    f->bank_ = FindBank(key);
    if (!f->bank_) {
        FloatArray bank = AllocFloats(static_cast<std::size_t>(phases) * f->stride_);
        const double fc = rolloff * std::min(1.0, static_cast<double>(outRate) / inRate);
        for (int p = 0; p < f->phases_; ++p)
            DesignPhase(bank.get() + static_cast<std::size_t>(p) * f->stride_, length, f->half_,
                        static_cast<double>(p) / f->phases_, fc, f->half_, alpha);
        f->bank_ = std::shared_ptr<const float>(bank.release(), FreeAligned());
        KeepBank(key, f->bank_);
    }
    f->MakeLanes();
    return f;
}

PolyphaseFixed::PolyphaseFixed() = default;
PolyphaseFixed::~PolyphaseFixed() = default;

void PolyphaseFixed::MakeLanes() {
#ifdef CMACCEL_X86
    // The lane kernels' buffers: a period of at least a slot block of outputs, and for each of
    // two streams the input a period reads, lane by lane. Ratios whose period reads too much
    // input keep the row kernels.
    const int periods = (kSlotBlock + phases_ - 1) / phases_;
    const long long span = static_cast<long long>(step_) * periods;
    if (span + length_ <= kMaxLaneRows - 8) {
        auto lanes = std::make_unique<Lanes>();
        lanes->period = phases_ * periods;
        lanes->span = span;
        lanes->maxRows = static_cast<int>((span + length_ + 8) / 8 * 8);
        lanes->rel.resize(static_cast<std::size_t>(lanes->period) + kSlotBlock);
        lanes->taps.resize(static_cast<std::size_t>(lanes->period) + kSlotBlock);
        for (int k = 0; k < 2; ++k) {
            lanes->memory[k] =
                AllocFloats(static_cast<std::size_t>(lanes->maxRows) * kMaxLanes + 16);
            const auto at = reinterpret_cast<std::uintptr_t>(lanes->memory[k].get());
            lanes->rows[k] = lanes->memory[k].get() + (-at / sizeof(float)) % 16;
        }
        lanes_ = std::move(lanes);
    }
#endif
}

std::unique_ptr<PolyphaseFixed> PolyphaseFixed::Clone() const {
    std::unique_ptr<PolyphaseFixed> f(new PolyphaseFixed());
    f->phases_ = phases_;
    f->step_ = step_;
    f->half_ = half_;
    f->length_ = length_;
    f->stride_ = stride_;
    f->bank_ = bank_;
    f->MakeLanes();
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
    int count = 0;
#ifdef CMACCEL_X86
    if (lanes_ && Kernels() == ResampleKernels::Avx512)
        count = LanesAvx512(run, *lanes_);
    else if (lanes_ && Kernels() == ResampleKernels::Avx2)
        count = LanesAvx2(run, *lanes_);
    else
#endif
        count = PickFixed()(run);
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
    // A table designed lately for the same filter and factor is shared (sections at one
    // speed are converted one after another).
    const BankKey key{0, 0, steps_, rolloff_, alpha_, window_, factor};
    std::shared_ptr<const float> shared = FindBank(key);
    if (!shared) {
        FloatArray table = AllocFloats(static_cast<std::size_t>(steps_ + 1) * taps);
        for (int j = 0; j <= steps_; ++j)
            DesignPhase(table.get() + static_cast<std::size_t>(j) * taps, taps, half,
                        static_cast<double>(j) / steps_, rolloff_ * fmin, span, alpha_);
        shared = std::shared_ptr<const float>(table.release(), FreeAligned());
        KeepBank(key, shared);
    }
    table_ = std::move(shared);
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
