#include "platform/cmaccel/shrink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_X86 1
#endif

namespace Accel {

namespace {

// Weights are 14-bit fixed point (they add up to 1 << 14). The vertical pass keeps 6 bits
// below the sample's level (a level is 64), so a row of the widest overshoot of the filter
// still fits in 16 bits; the horizontal pass rounds its 20-bit sums to whole levels.
constexpr int kWeightBits = 14;
constexpr int kLineBits = 6;
constexpr int kDownShift = kWeightBits - kLineBits;
constexpr int kAcrossShift = kWeightBits + kLineBits;
constexpr int kMaxAhead = 8;
// The most taps of a new sample: the filter spans four source samples at each side's
// greatest reduction.
constexpr int kMaxTaps = 4 * PlaneShrink::kMaxReduction + 2;

// The cubic of B = 0 and C = `sharpness` at distance x (in units of the stretched filter).
double Bicubic(double x, double sharpness) noexcept {
    const double c = sharpness;
    x = std::fabs(x);
    if (x < 1) return ((2 - c) * x - (3 - c)) * x * x + 1;
    if (x < 2) return ((-c * x + 5 * c) * x - 8 * c) * x + 4 * c;
    return 0;
}

// The weights of a new sample whose centre falls on source position `centre` (source sample
// j's centre is j), the filter stretched by `scale`: normalised, rounded to 14 bits with the
// rounding's remainder on the largest weight, zero weights at the ends dropped.
PlaneShrink::Taps MakeTaps(double centre, double scale, double sharpness) {
    const int from = int(std::ceil(centre - 2 * scale));
    const int to = int(std::floor(centre + 2 * scale));
    std::vector<double> exact;
    double sum = 0;
    for (int j = from; j <= to; ++j) {
        exact.push_back(Bicubic((j - centre) / scale, sharpness));
        sum += exact.back();
    }
    PlaneShrink::Taps taps;
    taps.first = from;
    int total = 0;
    size_t largest = 0;
    for (size_t k = 0; k < exact.size(); ++k) {
        taps.weights.push_back(int16_t(std::lround(exact[k] / sum * (1 << kWeightBits))));
        total += taps.weights.back();
        if (taps.weights[k] > taps.weights[largest]) largest = k;
    }
    taps.weights[largest] = int16_t(taps.weights[largest] + ((1 << kWeightBits) - total));
    while (taps.weights.size() > 1 && taps.weights.back() == 0)
        taps.weights.pop_back();
    size_t lead = 0;
    while (lead + 1 < taps.weights.size() && taps.weights[lead] == 0)
        ++lead;
    taps.weights.erase(taps.weights.begin(), taps.weights.begin() + long(lead));
    taps.first += int(lead);
    return taps;
}

// Where new sample `index` of `length` (first centre at `at`/256) falls on a source of
// `sourceLength` samples (first centre at `sourceAt`/256), in source samples.
double Centre(int index, int length, int at, int sourceLength, int sourceAt) noexcept {
    const int64_t numerator =
        (int64_t(index) * 256 + at) * sourceLength - int64_t(sourceAt) * length;
    return double(numerator) / (256.0 * length);
}

inline int16_t Saturate16(int v) noexcept {
    return int16_t(std::clamp(v, -32768, 32767));
}

inline uint8_t Saturate8(int v) noexcept {
    return uint8_t(std::clamp(v, 0, 255));
}

// Columns from..to of one row of the vertical pass.
void DownPlain(const uint8_t* const* rows, const int16_t* weights, int taps, int16_t* line,
               int from, int to) {
    for (int x = from; x < to; ++x) {
        int sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += weights[k] * rows[k][x];
        line[x] = Saturate16((sum + (1 << (kDownShift - 1))) >> kDownShift);
    }
}

inline uint8_t AcrossOne(const int16_t* line, const int16_t* weights, int taps) noexcept {
    int sum = 0;
    for (int k = 0; k < taps; ++k)
        sum += weights[k] * line[k];
    return Saturate8(Saturate16((sum + (1 << (kAcrossShift - 1))) >> kAcrossShift));
}

#ifdef CMACCEL_X86
__attribute__((target("avx2"))) inline __m256i WeightPair(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int>(
        (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Sixteen columns of one row: madd forms the plain loop's sums exactly (two operands a step,
// an odd last one paired with a zero weight) and the saturating pack clamps as it does. With
// `Folded` the weights are the same read from either end, and each operand is the sum of the
// two rows that share a weight (the middle row alone for an odd count): half the products.
// Row k's sixteen samples from column x as words; folded, plus those of the row as far from
// the other end.
template <bool Folded>
__attribute__((target("avx2"))) inline __m256i Operand(const uint8_t* const* rows, int taps, int k,
                                                       int x) {
    __m256i v =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x)));
    if (Folded && k != taps - 1 - k)
        v = _mm256_add_epi16(v, _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                    reinterpret_cast<const __m128i*>(rows[taps - 1 - k] + x))));
    return v;
}

template <bool Folded>
__attribute__((target("avx2"))) void DownAvx2(const uint8_t* const* rows, const int16_t* weights,
                                              int taps, int16_t* line, int width,
                                              const uint8_t* const* ahead, int aheadCount) {
    const __m256i round = _mm256_set1_epi32(1 << (kDownShift - 1));
    const int operands = Folded ? (taps + 1) / 2 : taps;
    const int pairs = operands / 2;
    const bool odd = operands % 2 != 0;
    const __m256i last = WeightPair(weights[operands - 1], 0);
    __m256i pairWeights[kMaxTaps / 2];
    for (int k = 0; k < pairs; ++k)
        pairWeights[k] = WeightPair(weights[2 * k], weights[2 * k + 1]);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // The source rows the next row first reads come in meanwhile: the pass is otherwise
        // held up by memory at every row.
        if ((x & 63) == 0)
            for (int r = 0; r < aheadCount; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(ahead[r] + x), _MM_HINT_T0);
        __m256i lo = round, hi = round;
        for (int k = 0; k < 2 * pairs; k += 2) {
            const __m256i a = Operand<Folded>(rows, taps, k, x);
            const __m256i b = Operand<Folded>(rows, taps, k + 1, x);
            const __m256i w = pairWeights[k / 2];
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
        if (odd) {
            const __m256i a = Operand<Folded>(rows, taps, operands - 1, x);
            const __m256i zero = _mm256_setzero_si256();
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), last));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), last));
        }
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(lo, kDownShift),
                                                  _mm256_srai_epi32(hi, kDownShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), packed);
    }
    DownPlain(rows, weights, taps, line, x, width);
}

// The row split into `period` streams (stream m holds samples m, m + period, ...); two and
// three by shuffles, sixteen samples of each stream a step. Returns the samples of each
// stream done.
__attribute__((target("avx2"))) int SplitAvx2(const int16_t* line, int length, int period,
                                              int16_t* const* streams) {
    int q = 0;
    if (period == 2) {
        const __m256i low = _mm256_set1_epi32(0xffff);
        for (; 2 * (q + 16) <= length; q += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * q));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * q + 16));
            const __m256i even =
                _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
            const __m256i odd =
                _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(streams[0] + q),
                                _mm256_permute4x64_epi64(even, 0xd8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(streams[1] + q),
                                _mm256_permute4x64_epi64(odd, 0xd8));
        }
    } else if (period == 3) {
        // Each lane takes 24 samples as three groups of eight; masks[m][g] picks the samples
        // of stream m that group g holds into their places.
        alignas(32) static const auto masks = [] {
            std::array<std::array<std::array<int8_t, 32>, 3>, 3> table{};
            for (int m = 0; m < 3; ++m)
                for (int g = 0; g < 3; ++g)
                    for (int lane = 0; lane < 2; ++lane)
                        for (int o = 0; o < 8; ++o) {
                            const int e = 3 * o + m;
                            const bool here = e / 8 == g;
                            table[size_t(m)][size_t(g)][size_t(16 * lane + 2 * o)] =
                                int8_t(here ? 2 * (e % 8) : -128);
                            table[size_t(m)][size_t(g)][size_t(16 * lane + 2 * o + 1)] =
                                int8_t(here ? 2 * (e % 8) + 1 : -128);
                        }
            return table;
        }();
        for (; 3 * (q + 16) <= length; q += 16) {
            const int16_t* at = line + 3 * q;
            __m256i group[3];
            for (int g = 0; g < 3; ++g)
                group[g] = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8 * g))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 24 + 8 * g)), 1);
            for (int m = 0; m < 3; ++m) {
                __m256i v = _mm256_setzero_si256();
                for (int g = 0; g < 3; ++g)
                    v = _mm256_or_si256(
                        v, _mm256_shuffle_epi8(group[g],
                                               _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                   masks[size_t(m)][size_t(g)].data()))));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(streams[m] + q), v);
            }
        }
    }
    return q;
}

using Term = PlaneShrink::Term;

// Sixteen steps of one phase: the terms' shifted streams times their weights.
__attribute__((target("avx2"))) inline __m256i PhaseAvx2(const Term* terms, int count, int j) {
    const __m256i round = _mm256_set1_epi32(1 << (kAcrossShift - 1));
    __m256i lo = round, hi = round;
    for (int k = 0; k < count; k += 2) {
        const bool pair = k + 1 < count;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms[k].stream + j));
        const __m256i b =
            pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms[k + 1].stream + j))
                 : _mm256_setzero_si256();
        const __m256i w = WeightPair(terms[k].weight, pair ? terms[k + 1].weight : int16_t(0));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, kAcrossShift),
                              _mm256_srai_epi32(hi, kAcrossShift));
}

// The new samples of steps [0, steps) of every phase, sixteen steps at a time; returns the
// steps done.
__attribute__((target("avx2"))) int AcrossAvx2(const std::vector<std::vector<Term>>& phases,
                                               int steps, uint8_t* out) {
    const int phaseCount = int(phases.size());
    int j = 0;
    if (phaseCount == 1) {
        const Term* terms = phases[0].data();
        const int count = int(phases[0].size());
        for (; j + 16 <= steps; j += 16) {
            const __m256i v = PhaseAvx2(terms, count, j);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(bytes));
        }
    } else if (phaseCount == 2) {
        for (; j + 16 <= steps; j += 16) {
            const __m256i even = PhaseAvx2(phases[0].data(), int(phases[0].size()), j);
            const __m256i odd = PhaseAvx2(phases[1].data(), int(phases[1].size()), j);
            // Within each lane the unpacks interleave steps 0-3 and 4-7 of the lane's eight,
            // so the pack leaves the 32 new samples in order.
            const __m256i bytes = _mm256_packus_epi16(_mm256_unpacklo_epi16(even, odd),
                                                      _mm256_unpackhi_epi16(even, odd));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), bytes);
        }
    } else {
        alignas(32) int16_t values[PlaneShrink::kMaxPeriod][16];
        for (; j + 16 <= steps; j += 16) {
            for (int p = 0; p < phaseCount; ++p)
                _mm256_store_si256(
                    reinterpret_cast<__m256i*>(values[p]),
                    PhaseAvx2(phases[size_t(p)].data(), int(phases[size_t(p)].size()), j));
            for (int s = 0; s < 16; ++s)
                for (int p = 0; p < phaseCount; ++p)
                    out[(j + s) * phaseCount + p] = Saturate8(values[p][s]);
        }
    }
    return j;
}

bool HasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace

bool PlaneShrink::Takes(int sourceWidth, int sourceHeight, int width, int height) noexcept {
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return false;
    if (width > sourceWidth || height > sourceHeight) return false;
    if (sourceWidth > width * kMaxReduction || sourceHeight > height * kMaxReduction) return false;
    return sourceWidth / std::gcd(sourceWidth, width) <= kMaxPeriod;
}

PlaneShrink::PlaneShrink(int sourceWidth, int sourceHeight, int width, int height, int sourceAcross,
                         int sourceDown, int across, int down, double sharpness)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height) {
    const int common = std::gcd(sourceWidth, width);
    period_ = sourceWidth / common;
    outPeriod_ = width / common;
    const double scaleAcross = std::max(1.0, double(sourceWidth) / width);
    const double scaleDown = std::max(1.0, double(sourceHeight) / height);
    for (int p = 0; p < outPeriod_; ++p)
        phases_.push_back(
            MakeTaps(Centre(p, width, across, sourceWidth, sourceAcross), scaleAcross, sharpness));
    for (int row = 0; row < height; ++row)
        rows_.push_back(
            MakeTaps(Centre(row, height, down, sourceHeight, sourceDown), scaleDown, sharpness));
    // Samples beyond the edges that any new one reaches; the row is padded with copies of its
    // edge samples that far.
    for (int p = 0; p < outPeriod_ && p < width; ++p) {
        const int steps = (width - 1 - p) / outPeriod_;
        const Taps& taps = phases_[size_t(p)];
        padLeft_ = std::max(padLeft_, -taps.first);
        padRight_ = std::max(padRight_,
                             taps.first + steps * period_ + int(taps.weights.size()) - sourceWidth);
    }
    // The left pad a whole number of periods, so every phase's streams start at step 0.
    padLeft_ = (padLeft_ + period_ - 1) / period_ * period_;
    const int length = padLeft_ + sourceWidth + padRight_;
    line_.assign(size_t(length) + 32, 0);
    streamLength_ = (length + period_ - 1) / period_ + 32;
    if (period_ > 1) streams_.assign(size_t(streamLength_) * size_t(period_), 0);
    size_t most = 0;
    for (const Taps& taps : rows_)
        most = std::max(most, taps.weights.size());
    sourceRows_.resize(most);
}

void PlaneShrink::Vertical(const uint8_t* source, int sourceStride, int row, bool wide) {
    const Taps& taps = rows_[size_t(row)];
    const int count = int(taps.weights.size());
    for (int k = 0; k < count; ++k) {
        const int at = std::clamp(taps.first + k, 0, sourceHeight_ - 1);
        sourceRows_[size_t(k)] = source + ptrdiff_t(at) * sourceStride;
    }
    int16_t* line = line_.data() + padLeft_;
#ifdef CMACCEL_X86
    if (wide) {
        // The rows the next new row reads that this one does not.
        const uint8_t* ahead[kMaxAhead];
        int aheadCount = 0;
        if (row + 1 < height_) {
            const Taps& next = rows_[size_t(row + 1)];
            const int from = std::max(next.first, taps.first + count);
            const int to = std::min(next.first + int(next.weights.size()), sourceHeight_);
            for (int at = std::max(from, 0); at < to && aheadCount < kMaxAhead; ++at)
                ahead[aheadCount++] = source + ptrdiff_t(at) * sourceStride;
        }
        const bool folded =
            std::equal(taps.weights.begin(), taps.weights.end(), taps.weights.rbegin());
        (folded ? DownAvx2<true> : DownAvx2<false>)(sourceRows_.data(), taps.weights.data(), count,
                                                    line, sourceWidth_, ahead, aheadCount);
    } else
#endif
    {
        (void)wide;
        DownPlain(sourceRows_.data(), taps.weights.data(), count, line, 0, sourceWidth_);
    }
    std::fill(line_.begin(), line_.begin() + padLeft_, line[0]);
    std::fill(line + sourceWidth_, line + sourceWidth_ + padRight_, line[sourceWidth_ - 1]);
}

void PlaneShrink::Horizontal(uint8_t* out, bool wide) {
    // Steps every phase has in full.
    const int steps = width_ / outPeriod_;
    int done = 0;
#ifdef CMACCEL_X86
    if (wide) {
        const int16_t* base = line_.data();
        if (period_ > 1) {
            const int length = padLeft_ + sourceWidth_ + padRight_;
            int16_t* streams[kMaxPeriod];
            for (int m = 0; m < period_; ++m)
                streams[m] = streams_.data() + size_t(m) * size_t(streamLength_);
            const int split = SplitAvx2(base, length, period_, streams);
            for (int m = 0; m < period_; ++m)
                for (int q = split, at = split * period_ + m; at < length; ++q, at += period_)
                    streams[m][q] = base[at];
        }
        done = AcrossAvx2(terms_, steps, out);
    }
#else
    (void)wide;
#endif
    for (int i = done * outPeriod_; i < width_; ++i) {
        const Taps& taps = phases_[size_t(i % outPeriod_)];
        const int at = padLeft_ + taps.first + i / outPeriod_ * period_;
        out[i] = AcrossOne(line_.data() + at, taps.weights.data(), int(taps.weights.size()));
    }
}

void PlaneShrink::Run(const uint8_t* source, int sourceStride, uint8_t* out, int outStride,
                      ShrinkKernels kernels) {
#ifdef CMACCEL_X86
    static const bool hasAvx2 = HasAvx2();
    const bool wide = kernels == ShrinkKernels::Widest && hasAvx2;
#else
    const bool wide = false;
#endif
#ifdef CMACCEL_X86
    // Each phase's terms: a stream (moved on by the term's offset) and its weight.
    terms_.assign(size_t(outPeriod_), {});
    if (wide) {
        const int16_t* base = line_.data();
        for (int p = 0; p < outPeriod_; ++p) {
            const Taps& taps = phases_[size_t(p)];
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const int at = padLeft_ + taps.first + int(k);
                const int16_t* stream =
                    period_ > 1 ? streams_.data() + size_t(at % period_) * size_t(streamLength_) +
                                      at / period_
                                : base + at;
                terms_[size_t(p)].push_back({stream, taps.weights[k]});
            }
        }
    }
#endif
    for (int row = 0; row < height_; ++row) {
        Vertical(source, sourceStride, row, wide);
        Horizontal(out + ptrdiff_t(row) * outStride, wide);
    }
}

namespace {

// The plain separable pass of ResizePixels for sizes PlaneShrink does not take: the same taps,
// the vertical pass kept at 6 bits below a level, the horizontal one rounded to whole levels.
void ResizeAnyRatio(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                    uint8_t* out, int outStride, int width, int height, double sharpness) {
    const double scaleAcross = std::max(1.0, double(sourceWidth) / width);
    const double scaleDown = std::max(1.0, double(sourceHeight) / height);
    std::vector<PlaneShrink::Taps> across, down;
    across.reserve(size_t(width));
    down.reserve(size_t(height));
    for (int x = 0; x < width; ++x)
        across.push_back(MakeTaps(Centre(x, width, 128, sourceWidth, 128), scaleAcross, sharpness));
    for (int y = 0; y < height; ++y)
        down.push_back(MakeTaps(Centre(y, height, 128, sourceHeight, 128), scaleDown, sharpness));
    const size_t rowValues = size_t(sourceWidth) * 4;
    std::vector<int32_t> line(rowValues);
    for (int y = 0; y < height; ++y) {
        const PlaneShrink::Taps& rows = down[size_t(y)];
        std::fill(line.begin(), line.end(), 0);
        for (size_t k = 0; k < rows.weights.size(); ++k) {
            const int at = std::clamp(rows.first + int(k), 0, sourceHeight - 1);
            const uint8_t* row = source + ptrdiff_t(at) * sourceStride;
            const int32_t w = rows.weights[k];
            for (size_t i = 0; i < rowValues; ++i)
                line[i] += w * row[i];
        }
        constexpr int32_t half = 1 << (kDownShift - 1);
        for (int32_t& v : line)
            v = (v + half) >> kDownShift;
        uint8_t* target = out + ptrdiff_t(y) * outStride;
        for (int x = 0; x < width; ++x) {
            const PlaneShrink::Taps& taps = across[size_t(x)];
            int32_t sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const int at = std::clamp(taps.first + int(k), 0, sourceWidth - 1);
                const int32_t* pixel = line.data() + size_t(at) * 4;
                const int32_t w = taps.weights[k];
                for (int c = 0; c < 4; ++c)
                    sum[c] += w * pixel[c];
            }
            for (int c = 0; c < 4; ++c)
                target[x * 4 + c] = uint8_t(
                    std::clamp((sum[c] + (1 << (kAcrossShift - 1))) >> kAcrossShift, 0, 255));
        }
    }
}

} // namespace

void ResizePixels(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                  uint8_t* out, int outStride, int width, int height, double sharpness) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return;
    if (PlaneShrink::Takes(sourceWidth, sourceHeight, width, height)) {
        // Channel by channel through the plane shrink, one plane at a time.
        PlaneShrink shrink(sourceWidth, sourceHeight, width, height, 128, 128, 128, 128, sharpness);
        std::vector<uint8_t> plane(size_t(sourceWidth) * size_t(sourceHeight));
        std::vector<uint8_t> small(size_t(width) * size_t(height));
        for (int c = 0; c < 4; ++c) {
            bool opaque = c == 3;
            for (int y = 0; y < sourceHeight; ++y) {
                const uint8_t* row = source + ptrdiff_t(y) * sourceStride + c;
                uint8_t* to = plane.data() + size_t(y) * size_t(sourceWidth);
                for (int x = 0; x < sourceWidth; ++x) {
                    to[x] = row[x * 4];
                    opaque = opaque && to[x] == 255;
                }
            }
            if (opaque) {
                std::fill(small.begin(), small.end(), uint8_t(255));
            } else {
                shrink.Run(plane.data(), sourceWidth, small.data(), width);
            }
            for (int y = 0; y < height; ++y) {
                const uint8_t* from = small.data() + size_t(y) * size_t(width);
                uint8_t* row = out + ptrdiff_t(y) * outStride + c;
                for (int x = 0; x < width; ++x)
                    row[x * 4] = from[x];
            }
        }
    } else {
        ResizeAnyRatio(source, sourceStride, sourceWidth, sourceHeight, out, outStride, width,
                       height, sharpness);
    }
    // The filter's overshoot may lift a colour above its alpha, which no premultiplied pixel
    // holds.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + ptrdiff_t(y) * outStride;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + x * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
        }
    }
}

} // namespace Accel
