#include "platform/filters/blur.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "platform/filters/sample.h"
#include "platform/filters/wide.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace Filters {

namespace {

// Running-sum box pass over n pixels (words 0xAARRGGBB) from `in` to `out` (distinct), radius
// r, clamped ends: out[i] = round(sum of in[clamp(j)], j = i - r .. i + r, / (2r + 1)).
void BoxLine(const uint32_t* in, uint32_t* out, int n, int r) {
    const uint64_t count = 2 * static_cast<uint64_t>(r) + 1;
    const uint64_t mul = ((uint64_t{1} << 32) + count - 1) / count; // ceil(2^32 / count)
    const uint32_t half = static_cast<uint32_t>(count / 2);
    uint32_t s[4] = {0, 0, 0, 0};
    auto add = [&](uint32_t p) {
        s[0] += p & 0xFF;
        s[1] += (p >> 8) & 0xFF;
        s[2] += (p >> 16) & 0xFF;
        s[3] += p >> 24;
    };
    auto sub = [&](uint32_t p) {
        s[0] -= p & 0xFF;
        s[1] -= (p >> 8) & 0xFF;
        s[2] -= (p >> 16) & 0xFF;
        s[3] -= p >> 24;
    };
    auto at = [&](long long j) { return in[j < 0 ? 0 : (j >= n ? n - 1 : j)]; };
    for (long long j = -r; j <= r; ++j)
        add(at(j));
    for (int i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (int c = 0; c < 4; ++c)
            v |= static_cast<uint32_t>(((s[c] + half) * mul) >> 32) << (8 * c);
        out[i] = v;
        add(at(static_cast<long long>(i) + r + 1));
        sub(at(static_cast<long long>(i) - r));
    }
}

#ifdef FILTERS_X86
// A pixel's four bytes as 32-bit lanes.
FILTERS_AVX2 inline __m128i PixelLanes(uint32_t p) noexcept {
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(p)));
}

// BoxLine with the four running sums of a pixel in one vector: the same sums and rounding.
FILTERS_AVX2 void BoxLineWide(const uint32_t* in, uint32_t* out, int n, int r) noexcept {
    const uint64_t count = 2 * static_cast<uint64_t>(r) + 1;
    const uint64_t mul = ((uint64_t{1} << 32) + count - 1) / count;
    const __m128i mulV = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(mul)));
    const __m128i halfV = _mm_set1_epi32(static_cast<int>(count / 2));
    const auto at = [&](long long j) { return in[j < 0 ? 0 : (j >= n ? n - 1 : j)]; };
    __m128i s = _mm_setzero_si128();
    for (long long j = -r; j <= r; ++j)
        s = _mm_add_epi32(s, PixelLanes(at(j)));
    for (int i = 0; i < n; ++i) {
        const __m128i t = _mm_add_epi32(s, halfV);
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(t, mulV), 32);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(t, 32), mulV);
        const __m128i m = _mm_blend_epi32(even, odd, 0xA);
        out[i] = static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(m, m), _mm_setzero_si128())));
        s = _mm_sub_epi32(_mm_add_epi32(s, PixelLanes(at(static_cast<long long>(i) + r + 1))),
                          PixelLanes(at(static_cast<long long>(i) - r)));
    }
}
#endif

#ifdef FILTERS_X86
// ((s + half) mul) >> 32 of eight 32-bit sums, as BoxLine rounds.
FILTERS_AVX2 inline __m256i BoxMeanWide(__m256i s, __m256i half, __m256i mul) noexcept {
    const __m256i t = _mm256_add_epi32(s, half);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(t, mul), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(t, 32), mul);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The 32 bytes of eight pixels as 32-bit lanes, a quarter in each vector.
FILTERS_AVX2 inline void WidenBytes(const uint32_t* p, __m256i v[4]) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(p);
    for (int k = 0; k < 4; ++k)
        v[k] =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * k)));
}

// One box pass of radius r down `cols` columns (a multiple of 8) of h rows, from `in` to `out`
// (rows of `cols` pixels each), with running sums of every byte held in `sums` (4 cols words):
// the sums and rounding of BoxLine, eight pixels at a time along each row.
FILTERS_AVX2 void BoxDownWide(const uint32_t* in, uint32_t* out, int cols, int h, int r,
                              uint32_t* sums) noexcept {
    const uint64_t count = 2 * static_cast<uint64_t>(r) + 1;
    const uint64_t mul = ((uint64_t{1} << 32) + count - 1) / count;
    const __m256i mulV = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(mul)));
    const __m256i halfV = _mm256_set1_epi32(static_cast<int>(count / 2));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const auto row = [&](long long j) {
        return in + (j < 0 ? 0 : j >= h ? h - 1 : j) * static_cast<long long>(cols);
    };
    auto* sum = reinterpret_cast<__m256i*>(sums);
    for (int c = 0; c < cols; c += 8) {
        __m256i s[4] = {}, v[4];
        for (long long j = -r; j <= r; ++j) {
            WidenBytes(row(j) + c, v);
            for (int k = 0; k < 4; ++k)
                s[k] = _mm256_add_epi32(s[k], v[k]);
        }
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(sum + c / 2 + k, s[k]);
    }
    for (int y = 0; y < h; ++y) {
        const uint32_t* enter = row(static_cast<long long>(y) + r + 1);
        const uint32_t* leave = row(static_cast<long long>(y) - r);
        for (int c = 0; c < cols; c += 8) {
            __m256i s[4], m[4], a[4], b[4];
            for (int k = 0; k < 4; ++k) {
                s[k] = _mm256_loadu_si256(sum + c / 2 + k);
                m[k] = BoxMeanWide(s[k], halfV, mulV);
            }
            const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(m[0], m[1]),
                                                      _mm256_packus_epi32(m[2], m[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(y) * cols + c),
                                _mm256_permutevar8x32_epi32(bytes, order));
            WidenBytes(enter + c, a);
            WidenBytes(leave + c, b);
            for (int k = 0; k < 4; ++k)
                _mm256_storeu_si256(sum + c / 2 + k,
                                    _mm256_sub_epi32(_mm256_add_epi32(s[k], a[k]), b[k]));
        }
    }
}
#endif

// Box passes of the given radii, one after the other, along every row and then every column.
void BoxPasses(QImage& picture, const std::vector<int>& radii) {
    if (!IsWorkPicture(picture) || radii.empty()) return;
    const int w = picture.width(), h = picture.height();
    const qsizetype stride = picture.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<uint32_t*>(picture.bits());
    [[maybe_unused]] const bool wide = WideKernels();
    auto passes = [&](std::vector<uint32_t>& a, std::vector<uint32_t>& b, int n) {
        for (int r : radii) {
#ifdef FILTERS_X86
            if (wide)
                BoxLineWide(a.data(), b.data(), n, r);
            else
#endif
                BoxLine(a.data(), b.data(), n, r);
            std::swap(a, b);
        }
    };
    ForRows(h, static_cast<long long>(w) * 48 * static_cast<long long>(radii.size()),
            [&](int first, int last) {
                std::vector<uint32_t> a(w), b(w);
                for (int y = first; y < last; ++y) {
                    uint32_t* row = bits + y * stride;
                    std::memcpy(a.data(), row, sizeof(uint32_t) * w);
                    passes(a, b, w);
                    std::memcpy(row, a.data(), sizeof(uint32_t) * w);
                }
            });
    // Columns in strips of 16, so that each row's cache line serves 16 columns; on the wide
    // kernels, the columns of whole groups of eight go down in strips of 64 instead, eight
    // pixels at a time along a copy of the strip.
    int done = 0;
#ifdef FILTERS_X86
    if (wide) {
        done = w & ~7;
        constexpr int kWideStrip = 64;
        const int wideStrips = (done + kWideStrip - 1) / kWideStrip;
        ForRows(wideStrips,
                static_cast<long long>(h) * 12 * kWideStrip * static_cast<long long>(radii.size()),
                [&](int first, int last) {
                    std::vector<uint32_t> a(static_cast<size_t>(h) * kWideStrip),
                        b(static_cast<size_t>(h) * kWideStrip), sums(4 * kWideStrip);
                    for (int s = first; s < last; ++s) {
                        const int x0 = s * kWideStrip, cols = std::min(kWideStrip, done - x0);
                        for (int y = 0; y < h; ++y)
                            std::memcpy(a.data() + static_cast<size_t>(y) * cols,
                                        bits + y * stride + x0, sizeof(uint32_t) * cols);
                        for (int r : radii) {
                            BoxDownWide(a.data(), b.data(), cols, h, r, sums.data());
                            std::swap(a, b);
                        }
                        for (int y = 0; y < h; ++y)
                            std::memcpy(bits + y * stride + x0,
                                        a.data() + static_cast<size_t>(y) * cols,
                                        sizeof(uint32_t) * cols);
                    }
                });
    }
#endif
    constexpr int kStrip = 16;
    const int strips = (w - done + kStrip - 1) / kStrip;
    ForRows(strips, static_cast<long long>(h) * 12 * kStrip * static_cast<long long>(radii.size()),
            [&](int first, int last) {
                std::vector<uint32_t> a(h), b(h);
                for (int s = first; s < last; ++s) {
                    for (int x = done + s * kStrip; x < std::min(w, done + (s + 1) * kStrip); ++x) {
                        for (int y = 0; y < h; ++y)
                            a[y] = bits[y * stride + x];
                        passes(a, b, h);
                        for (int y = 0; y < h; ++y)
                            bits[y * stride + x] = a[y];
                    }
                }
            });
}

#ifdef FILTERS_X86
FILTERS_AVX2 int AddScaledWide(float* acc, const float* in, float k, int n) noexcept {
    const __m256 kv = _mm256_set1_ps(k);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i),
                                                _mm256_mul_ps(kv, _mm256_loadu_ps(in + i))));
    return i;
}
#endif

// acc[i] += k in[i] for i < n, eight at a time on the wide kernels (the same sums).
void AddScaled(float* acc, const float* in, float k, int n, bool wide) noexcept {
    int i = 0;
#ifdef FILTERS_X86
    if (wide) i = AddScaledWide(acc, in, k, n);
#endif
    for (; i < n; ++i)
        acc[i] += k * in[i];
}

// The recursive Gaussian of Alvarez and Mazorra: `kSteps` rounds of a first-order causal and
// anti-causal filter, x[i] += nu x[i - 1] then x[i] += nu x[i + 1], with
//   lambda = sigma^2 / (2 steps), nu = (1 + 2 lambda - sqrt(1 + 4 lambda)) / (2 lambda),
// each run starting from its edge value times 1 / (1 - nu) (the picture continued by its edge
// pixel) and the result scaled by (nu / lambda)^steps. Its cost per pixel does not depend on
// sigma; its variance is sigma^2.
constexpr int kSteps = 6;

// Four floats handled as one (GCC and Clang vector extension).
typedef float Vec4 __attribute__((vector_size(16)));

struct Recursive {
    float nu, edge, scale;
    explicit Recursive(double sigma) {
        const double lambda = sigma * sigma / (2.0 * kSteps);
        const double n = (1 + 2 * lambda - std::sqrt(1 + 4 * lambda)) / (2 * lambda);
        nu = static_cast<float>(n);
        edge = static_cast<float>(1 / (1 - n));
        scale = static_cast<float>(std::pow(n / lambda, kSteps));
    }
    // The filter over `count` groups of N vectors of four floats (16 pixels of four channels
    // for N = 16), the groups one after the other: every lane is filtered on its own, all
    // lanes at once on vector registers.
    template <int N> void Run(Vec4* f, int count) const noexcept {
        for (int round = 0; round < kSteps; ++round) {
            for (int l = 0; l < N; ++l)
                f[l] *= edge;
            for (int i = 1; i < count; ++i) {
                Vec4* v = f + i * N;
                const Vec4* p = v - N;
                for (int l = 0; l < N; ++l)
                    v[l] += nu * p[l];
            }
            Vec4* last = f + (count - 1) * N;
            for (int l = 0; l < N; ++l)
                last[l] *= edge;
            for (int i = count - 1; i > 0; --i) {
                Vec4* v = f + (i - 1) * N;
                const Vec4* p = v + N;
                for (int l = 0; l < N; ++l)
                    v[l] += nu * p[l];
            }
        }
    }
};

// A pixel as four float channels (B, G, R, A) and back, rounded, colour held to alpha.
inline Vec4 Load(uint32_t p) noexcept {
    return Vec4{static_cast<float>(p & 0xFF), static_cast<float>((p >> 8) & 0xFF),
                static_cast<float>((p >> 16) & 0xFF), static_cast<float>(p >> 24)};
}
inline uint32_t Store(Vec4 f, float scale) noexcept {
    uint32_t v[4];
    for (int c = 0; c < 4; ++c)
        v[c] = static_cast<uint32_t>(std::clamp(f[c] * scale + 0.5f, 0.0f, 255.0f));
    return (v[3] << 24) | (std::min(v[3], v[2]) << 16) | (std::min(v[3], v[1]) << 8) |
           std::min(v[3], v[0]);
}

// The working lines of this thread, kept between calls: a fresh large block every call would
// cost the system's page mapping each time. Holds at least `size` vectors.
std::vector<Vec4>& Scratch(size_t size) {
    thread_local std::vector<Vec4> lines;
    if (lines.size() < size) lines.resize(size);
    return lines;
}

#ifdef FILTERS_X86
// The wide form of the recursive Gaussian: the same operations in the same order, eight
// floats per instruction (two lanes of four channels), so its pictures equal the plain ones.
// Multiplies and adds stay separate (no fused multiply-add) for that reason.

// Recursive::Run<16> over `count` positions of 64 floats (16 lanes of B, G, R, A).
FILTERS_AVX2 void RunWide(const Recursive& k, float* f, int count) noexcept {
    const __m256 nu = _mm256_set1_ps(k.nu), edge = _mm256_set1_ps(k.edge);
    // The eight running vectors stay in registers (the loops over them fully unrolled): kept
    // in memory, every step would wait for its own store to come back.
    constexpr int kRegs = 8;
    for (int round = 0; round < kSteps; ++round) {
        __m256 p[kRegs];
#pragma GCC unroll 8
        for (int l = 0; l < kRegs; ++l) {
            p[l] = _mm256_mul_ps(_mm256_loadu_ps(f + 8 * l), edge);
            _mm256_storeu_ps(f + 8 * l, p[l]);
        }
        for (int i = 1; i < count; ++i) {
            float* v = f + static_cast<size_t>(i) * 64;
#pragma GCC unroll 8
            for (int l = 0; l < kRegs; ++l) {
                p[l] = _mm256_add_ps(_mm256_loadu_ps(v + 8 * l), _mm256_mul_ps(nu, p[l]));
                _mm256_storeu_ps(v + 8 * l, p[l]);
            }
        }
        float* last = f + static_cast<size_t>(count - 1) * 64;
#pragma GCC unroll 8
        for (int l = 0; l < kRegs; ++l) {
            p[l] = _mm256_mul_ps(p[l], edge);
            _mm256_storeu_ps(last + 8 * l, p[l]);
        }
        for (int i = count - 1; i > 0; --i) {
            float* v = f + static_cast<size_t>(i - 1) * 64;
#pragma GCC unroll 8
            for (int l = 0; l < kRegs; ++l) {
                p[l] = _mm256_add_ps(_mm256_loadu_ps(v + 8 * l), _mm256_mul_ps(nu, p[l]));
                _mm256_storeu_ps(v + 8 * l, p[l]);
            }
        }
    }
}

// Two pixels (8 bytes) as eight floats.
FILTERS_AVX2 inline __m256 WidePair(const uint32_t* p) noexcept {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight pixels from four registers of two pixels each (in order), as Store does: scaled,
// rounded, held to 0 .. 255 and the colour to alpha.
FILTERS_AVX2 inline __m256i WidePack(const __m256* v, __m256 scale) noexcept {
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(),
                 top = _mm256_set1_ps(255.0f);
    __m256i n[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        n[i] = _mm256_cvttps_epi32(_mm256_min_ps(
            _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(v[i], scale), half), zero), top));
    // In-lane packs leave the pixels in the order 0 2 4 6 | 1 3 5 7.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(n[0], n[1]), _mm256_packus_epi32(n[2], n[3]));
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i alpha = _mm256_shuffle_epi8(
        ordered, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3,
                                  3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
    return _mm256_min_epu8(ordered, alpha);
}

// The row pass over one full band of 16 rows starting at `rows` (stride in pixels). Pixels go
// in and out eight columns at a time for all 16 rows, so that the 2 KiB of working lines they
// touch stay in the nearest cache.
FILTERS_AVX2 void RowBandWide(const Recursive& k, uint32_t* rows, qsizetype stride, int w,
                              float* f) noexcept {
    const int eights = w & ~7;
    for (int x = 0; x < eights; x += 8) {
        float* at = f + static_cast<size_t>(x) * 64;
        for (int r = 0; r < 16; ++r) {
            const uint32_t* p = rows + r * stride + x;
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                const __m256 v = WidePair(p + 2 * i);
                _mm_storeu_ps(at + (2 * i) * 64 + r * 4, _mm256_castps256_ps128(v));
                _mm_storeu_ps(at + (2 * i + 1) * 64 + r * 4, _mm256_extractf128_ps(v, 1));
            }
        }
    }
    for (int x = eights; x < w; ++x)
        for (int r = 0; r < 16; ++r) {
            const Vec4 v = Load(rows[r * stride + x]);
            std::memcpy(f + (static_cast<size_t>(x) * 16 + r) * 4, &v, sizeof v);
        }
    RunWide(k, f, w);
    const __m256 scale = _mm256_set1_ps(k.scale);
    for (int x = 0; x < eights; x += 8) {
        const float* at = f + static_cast<size_t>(x) * 64;
        for (int r = 0; r < 16; ++r) {
            __m256 v[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_setr_m128(_mm_loadu_ps(at + (2 * i) * 64 + r * 4),
                                        _mm_loadu_ps(at + (2 * i + 1) * 64 + r * 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + r * stride + x),
                                WidePack(v, scale));
        }
    }
    for (int x = eights; x < w; ++x)
        for (int r = 0; r < 16; ++r) {
            Vec4 v;
            std::memcpy(&v, f + (static_cast<size_t>(x) * 16 + r) * 4, sizeof v);
            rows[r * stride + x] = Store(v, k.scale);
        }
}

// The column pass over one full strip of 16 columns starting at `top`.
FILTERS_AVX2 void ColumnStripWide(const Recursive& k, uint32_t* top, qsizetype stride, int h,
                                  float* f) noexcept {
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = top + y * stride;
        float* v = f + static_cast<size_t>(y) * 64;
        // The rows lie a stride apart: ask for the one a few rows on before it is needed.
        _mm_prefetch(reinterpret_cast<const char*>(row + std::min(8, h - 1 - y) * stride),
                     _MM_HINT_T0);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            _mm256_storeu_ps(v + 8 * i, WidePair(row + 2 * i));
    }
    RunWide(k, f, h);
    const __m256 scale = _mm256_set1_ps(k.scale);
    for (int y = 0; y < h; ++y) {
        uint32_t* row = top + y * stride;
        const float* v = f + static_cast<size_t>(y) * 64;
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            __m256 q[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                q[i] = _mm256_loadu_ps(v + 32 * half + 8 * i);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 8 * half), WidePack(q, scale));
        }
    }
}
#endif

// The recursive Gaussian along the rows, 16 rows at a time, then down the columns, 16 columns
// at a time: each pass filters 16 pixels side by side (unused ones zero). Full bands and strips
// take the wide kernels where the processor has them.
void RecursiveGaussian(QImage& picture, double sigma) {
    constexpr int kBand = 16;
    const Recursive k(sigma);
    const int w = picture.width(), h = picture.height();
    const qsizetype stride = picture.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<uint32_t*>(picture.bits());
    [[maybe_unused]] const bool wide = WideKernels();
    const int bands = (h + kBand - 1) / kBand;
    ForRows(bands, static_cast<long long>(w) * kBand * 16 * kSteps, [&](int first, int last) {
        std::vector<Vec4>& f = Scratch(static_cast<size_t>(w) * kBand);
        for (int b = first; b < last; ++b) {
            const int y0 = b * kBand, rows = std::min(kBand, h - y0);
#ifdef FILTERS_X86
            if (wide && rows == kBand) {
                RowBandWide(k, bits + y0 * stride, stride, w, reinterpret_cast<float*>(f.data()));
                continue;
            }
#endif
            std::fill_n(f.begin(), static_cast<size_t>(w) * kBand, Vec4{0, 0, 0, 0});
            for (int r = 0; r < rows; ++r) {
                const uint32_t* row = bits + (y0 + r) * stride;
                for (int x = 0; x < w; ++x)
                    f[static_cast<size_t>(x) * kBand + r] = Load(row[x]);
            }
            k.Run<kBand>(f.data(), w);
            for (int r = 0; r < rows; ++r) {
                uint32_t* row = bits + (y0 + r) * stride;
                for (int x = 0; x < w; ++x)
                    row[x] = Store(f[static_cast<size_t>(x) * kBand + r], k.scale);
            }
        }
    });
    const int strips = (w + kBand - 1) / kBand;
    ForRows(strips, static_cast<long long>(h) * kBand * 16 * kSteps, [&](int first, int last) {
        std::vector<Vec4>& f = Scratch(static_cast<size_t>(h) * kBand);
        for (int s = first; s < last; ++s) {
            const int x0 = s * kBand, cols = std::min(kBand, w - x0);
#ifdef FILTERS_X86
            if (wide && cols == kBand) {
                ColumnStripWide(k, bits + x0, stride, h, reinterpret_cast<float*>(f.data()));
                continue;
            }
#endif
            std::fill_n(f.begin(), static_cast<size_t>(h) * kBand, Vec4{0, 0, 0, 0});
            for (int y = 0; y < h; ++y) {
                const uint32_t* row = bits + y * stride + x0;
                for (int i = 0; i < cols; ++i)
                    f[static_cast<size_t>(y) * kBand + i] = Load(row[i]);
            }
            k.Run<kBand>(f.data(), h);
            for (int y = 0; y < h; ++y) {
                uint32_t* row = bits + y * stride + x0;
                for (int i = 0; i < cols; ++i)
                    row[i] = Store(f[static_cast<size_t>(y) * kBand + i], k.scale);
            }
        }
    });
}

#ifdef FILTERS_X86
// Row `row` of n pixels as the two planes.
FILTERS_AVX2 void ToFixed7(const uint32_t* row, int n, uint32_t* bg, uint32_t* ra) noexcept {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i br = _mm256_and_si256(p, low);                       // B | R << 16
        const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(p, 8), low); // G | A << 16
        const __m256i b = _mm256_blend_epi16(br, _mm256_slli_epi32(ga, 16), 0xAA);
        const __m256i r = _mm256_blend_epi16(_mm256_srli_epi32(br, 16), ga, 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bg + x), _mm256_slli_epi16(b, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ra + x), _mm256_slli_epi16(r, 7));
    }
    for (; x < n; ++x) {
        const uint32_t p = row[x];
        bg[x] = ((p & 0xFF) << 7) | (((p >> 8) & 0xFF) << 23);
        ra[x] = (((p >> 16) & 0xFF) << 7) | ((p >> 24) << 23);
    }
}

FILTERS_AVX2 __attribute__((always_inline)) inline __m256i Load8(const uint32_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

#endif

// The radial blur in passes. Scaling about the centre by a and then by b is scaling by a b, so
// m passes that each mix a pixel with the picture scaled by rho_j = r^(2^j) (j = 0 .. m - 1) give
// every sample at factor r^i, i = 0 .. 2^m - 1: 2^m samples for the price of m. Pass j keeps
// 1 - t_j of the pixel and adds t_j of its sample, t_j = rho_j / (1 + rho_j), so that sample i
// weighs in proportion to r^i: the spacing of the factors, so that the samples' mean is that of
// the pixels along the whole streak, evenly. r^(2^m - 1) = 1 - k (the streak's inner end).
// m is the fewest passes whose samples lie at most a pixel apart at the picture's farthest
// corner, at most kRadialPasses.
//
// The passes work on two planes of 32-bit words, one holding B and G, the other R and A, each
// channel in 16 bits as its value times 128 (7 bits of fraction). A sample lerps down, then
// across, and the pass mixes it in, each step rounding to 1/128 of a level (Mix7, its rounded
// high multiply); the plain and the wide loops take the same integer steps from the same
// positions, so they give the same bytes.
constexpr int kRadialPasses = 5;

struct RadialPlan {
    float cx, cy;
    int passes;
    float rho[kRadialPasses];
    int16_t mix[kRadialPasses]; // t_j in 1/32768
};

RadialPlan PlanRadial(float cx, float cy, float k, int w, int h) {
    RadialPlan plan{cx, cy, 1, {}, {}};
    const double inner = std::max(1.0 - k, 1.0 / 256);
    double reach = 0;
    for (const double x : {0.0, w - 1.0})
        for (const double y : {0.0, h - 1.0})
            reach = std::max(reach, std::hypot(x - cx, y - cy));
    while (plan.passes < kRadialPasses &&
           reach * (1 - std::pow(inner, 1.0 / ((1 << plan.passes) - 1))) > 1)
        ++plan.passes;
    const double r = std::pow(inner, 1.0 / ((1 << plan.passes) - 1));
    for (int j = 0; j < plan.passes; ++j) {
        const double rho = std::pow(r, 1 << j);
        plan.rho[j] = static_cast<float>(rho);
        plan.mix[j] = static_cast<int16_t>(std::lround(rho / (1 + rho) * 32768));
    }
    return plan;
}

// a + (b - a) t in 16 bits, t in 1/32768, rounded: one lane of Mix7.
inline uint32_t Mix7Lane(uint32_t a, uint32_t b, int t) noexcept {
    const int d = static_cast<int>(b) - static_cast<int>(a);
    return static_cast<uint32_t>(static_cast<int>(a) + ((d * t + 0x4000) >> 15));
}

// Mix7Lane in both halves of a word.
inline uint32_t Mix7Word(uint32_t a, uint32_t b, int t) noexcept {
    return Mix7Lane(a & 0xFFFF, b & 0xFFFF, t) | (Mix7Lane(a >> 16, b >> 16, t) << 16);
}

// Where row y's samples of one pass read: the offsets of the two rows of the planes and the
// weight down, in 1/32768.
struct RadialRow {
    size_t top, low;
    int down;
};

RadialRow RadialRowOf(const RadialPlan& plan, float rho, int y, int w, int h) noexcept {
    const float sy = std::min(std::max(plan.cy + (y - plan.cy) * rho, 0.0f), h - 1.0f);
    const int y0 = static_cast<int>(sy);
    return {static_cast<size_t>(y0) * w, static_cast<size_t>(std::min(y0 + 1, h - 1)) * w,
            std::min(32767, static_cast<int>((sy - y0) * 32768.0f + 0.5f))};
}

// The sample's place across in 1/65536 of a pixel.
inline int RadialAcross(const RadialPlan& plan, float rho, int x, float right) noexcept {
    const float sx = std::min(std::max(plan.cx + (x - plan.cx) * rho, 0.0f), right);
    return static_cast<int>(std::nearbyint(sx * 65536.0f));
}

// Fixed7 words back to a premultiplied pixel: rounded, colour held to alpha.
inline uint32_t FromFixed7(uint32_t bg, uint32_t ra) noexcept {
    const uint32_t b = ((bg & 0xFFFF) + 64) >> 7, g = ((bg >> 16) + 64) >> 7,
                   r = ((ra & 0xFFFF) + 64) >> 7, a = ((ra >> 16) + 64) >> 7;
    return std::min(b, a) | (std::min(g, a) << 8) | (std::min(r, a) << 16) | (a << 24);
}

// Pass j over row y of the planes (bg, ra) into (bgOut, raOut), pixels from x on.
void RadialPassRow(const RadialPlan& plan, int j, int y, int x, int w, int h, const uint32_t* bg,
                   const uint32_t* ra, uint32_t* bgOut, uint32_t* raOut) noexcept {
    const float rho = plan.rho[j], right = w - 1.0f;
    const RadialRow row = RadialRowOf(plan, rho, y, w, h);
    const size_t own = static_cast<size_t>(y) * w;
    for (; x < w; ++x) {
        const int at = RadialAcross(plan, rho, x, right);
        const int x0 = at >> 16, fx = (at & 0xFFFF) >> 1;
        const int x1 = std::min(x0 + 1, w - 1);
        const uint32_t bg0 = Mix7Word(bg[row.top + x0], bg[row.low + x0], row.down);
        const uint32_t bg1 = Mix7Word(bg[row.top + x1], bg[row.low + x1], row.down);
        const uint32_t ra0 = Mix7Word(ra[row.top + x0], ra[row.low + x0], row.down);
        const uint32_t ra1 = Mix7Word(ra[row.top + x1], ra[row.low + x1], row.down);
        bgOut[own + x] = Mix7Word(bg[own + x], Mix7Word(bg0, bg1, fx), plan.mix[j]);
        raOut[own + x] = Mix7Word(ra[own + x], Mix7Word(ra0, ra1, fx), plan.mix[j]);
    }
}

#ifdef FILTERS_X86
// RadialPassRow eight pixels at a time, for the whole eights of the row; returns how many
// pixels it did.
FILTERS_AVX2 int RadialPassRowWide(const RadialPlan& plan, int j, int y, int w, int h,
                                   const uint32_t* bg, const uint32_t* ra, uint32_t* bgOut,
                                   uint32_t* raOut) noexcept {
    const float rho = plan.rho[j];
    const RadialRow row = RadialRowOf(plan, rho, y, w, h);
    const size_t own = static_cast<size_t>(y) * w;
    const __m256 cxv = _mm256_set1_ps(plan.cx), rhov = _mm256_set1_ps(rho),
                 right = _mm256_set1_ps(w - 1.0f), zero = _mm256_setzero_ps(),
                 scale = _mm256_set1_ps(65536.0f);
    const __m256i lastX = _mm256_set1_epi32(w - 1), oneI = _mm256_set1_epi32(1),
                  fy = _mm256_set1_epi32(row.down * 0x10001),
                  mix = _mm256_set1_epi32(plan.mix[j] * 0x10001),
                  lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                               0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const auto* bgBits = reinterpret_cast<const int*>(bg);
    const auto* raBits = reinterpret_cast<const int*>(ra);
    const int eights = w & ~7;
    for (int x = 0; x < eights; x += 8) {
        const __m256 vx =
            _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(
                              _mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                          cxv);
        const __m256i at16 = _mm256_cvtps_epi32(_mm256_mul_ps(
            _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(cxv, _mm256_mul_ps(vx, rhov)), zero), right),
            scale));
        const __m256i x0 = _mm256_srai_epi32(at16, 16);
        const __m256i fx = _mm256_srli_epi16(_mm256_shuffle_epi8(at16, lowHalves), 1);
        const int first = _mm256_cvtsi256_si32(x0);
        const __m256i at = _mm256_sub_epi32(x0, _mm256_set1_epi32(first));
        __m256i bg0, bg1, ra0, ra1; // down the pixels at x0 and at x0 + 1
        if (first + 8 <= w - 1 && _mm256_testz_si256(at, _mm256_set1_epi32(~7))) {
            // Within nine pixels of the row: two loads of each row, put in place.
            const size_t top = row.top + first, low = row.low + first;
            bg0 = _mm256_permutevar8x32_epi32(Mix7(Load8(bg + top), Load8(bg + low), fy), at);
            bg1 =
                _mm256_permutevar8x32_epi32(Mix7(Load8(bg + top + 1), Load8(bg + low + 1), fy), at);
            ra0 = _mm256_permutevar8x32_epi32(Mix7(Load8(ra + top), Load8(ra + low), fy), at);
            ra1 =
                _mm256_permutevar8x32_epi32(Mix7(Load8(ra + top + 1), Load8(ra + low + 1), fy), at);
        } else {
            const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, oneI), lastX);
            const __m256i r0 = _mm256_set1_epi32(static_cast<int>(row.top)),
                          r1 = _mm256_set1_epi32(static_cast<int>(row.low));
            const __m256i i00 = _mm256_add_epi32(r0, x0), i01 = _mm256_add_epi32(r0, x1),
                          i10 = _mm256_add_epi32(r1, x0), i11 = _mm256_add_epi32(r1, x1);
            bg0 = Mix7(_mm256_i32gather_epi32(bgBits, i00, 4),
                       _mm256_i32gather_epi32(bgBits, i10, 4), fy);
            bg1 = Mix7(_mm256_i32gather_epi32(bgBits, i01, 4),
                       _mm256_i32gather_epi32(bgBits, i11, 4), fy);
            ra0 = Mix7(_mm256_i32gather_epi32(raBits, i00, 4),
                       _mm256_i32gather_epi32(raBits, i10, 4), fy);
            ra1 = Mix7(_mm256_i32gather_epi32(raBits, i01, 4),
                       _mm256_i32gather_epi32(raBits, i11, 4), fy);
        }
        const size_t o = own + x;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgOut + o),
                            Mix7(Load8(bg + o), Mix7(bg0, bg1, fx), mix));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(raOut + o),
                            Mix7(Load8(ra + o), Mix7(ra0, ra1, fx), mix));
    }
    return eights;
}

// FromFixed7 eight pixels at a time, for the whole eights of n; returns how many it did.
FILTERS_AVX2 int FromFixed7Wide(const uint32_t* bg, const uint32_t* ra, int n,
                                uint32_t* out) noexcept {
    const __m256i half = _mm256_set1_epi16(64);
    const int eights = n & ~7;
    for (int x = 0; x < eights; x += 8) {
        const __m256i b = _mm256_srli_epi16(_mm256_add_epi16(Load8(bg + x), half), 7);
        const __m256i r = _mm256_srli_epi16(_mm256_add_epi16(Load8(ra + x), half), 7);
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_packus_epi16(b, r),
            _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                             10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
        const __m256i alpha = _mm256_shuffle_epi8(
            bytes, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3,
                                    3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_min_epu8(bytes, alpha));
    }
    return eights;
}
#endif

// Row `row` of n pixels as the two planes, from x on.
void ToFixed7Plain(const uint32_t* row, int x, int n, uint32_t* bg, uint32_t* ra) noexcept {
    for (; x < n; ++x) {
        const uint32_t p = row[x];
        bg[x] = ((p & 0xFF) << 7) | (((p >> 8) & 0xFF) << 23);
        ra[x] = (((p >> 16) & 0xFF) << 7) | ((p >> 24) << 23);
    }
}

} // namespace

void BoxBlur(QImage& picture, int radius) {
    if (radius <= 0) return;
    BoxPasses(picture, {radius});
}

void GaussianBlur(QImage& picture, double sigma) {
    if (!(sigma > 0) || !std::isfinite(sigma)) return;
    if (sigma >= 1) {
        if (IsWorkPicture(picture)) RecursiveGaussian(picture, sigma);
        return;
    }
    constexpr int n = 5;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal =
        (12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < n; ++i) {
        const int r = ((i < m ? wl : wu) - 1) / 2;
        if (r > 0) radii.push_back(r);
    }
    BoxPasses(picture, radii);
}

void DirectionalBlur(QImage& picture, double length, double angleDegrees) {
    if (!IsWorkPicture(picture) || !(length >= 1) || !std::isfinite(angleDegrees)) return;
    const double reach = std::min(length, 10000.0) / 2;
    const int half = std::min(16, static_cast<int>(std::lround(reach)));
    if (half <= 0) return;
    const auto step = static_cast<float>(reach / half);
    const QImage source = picture.copy();
    const Sampler s(source);
    const double a = angleDegrees * M_PI / 180;
    const float dx = step * static_cast<float>(std::cos(a)),
                dy = step * static_cast<float>(-std::sin(a));
    const float weight = 1.0f / (2 * half + 1);
    const int w = picture.width(), h = picture.height();
    // Every sample lies the same offset from its pixel, so away from the edges the blur is one
    // kernel: the four bilinear taps of each sample, merged where they meet.
    std::map<std::pair<int, int>, float> merged; // (dy, dx) -> weight
    int left = 0, right = 0, up = 0, down = 0;
    for (int t = -half; t <= half; ++t) {
        const float ox = t * dx, oy = t * dy;
        const float x0 = std::floor(ox), y0 = std::floor(oy);
        const float fx = ox - x0, fy = oy - y0;
        const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
        left = std::min(left, ix);
        right = std::max(right, ix + 1);
        up = std::min(up, iy);
        down = std::max(down, iy + 1);
        const float parts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        for (int i = 0; i < 4; ++i)
            if (parts[i] > 0) merged[{iy + i / 2, ix + i % 2}] += parts[i] * weight;
    }
    // The pixels whose taps all lie inside the picture.
    const int xa = std::min(w, -left), xb = std::max(xa, w - right);
    const int ya = std::min(h, -up), yb = std::max(ya, h - down);
    const int span = down - up + 1;
    const bool wide = WideKernels();
    auto* bits = reinterpret_cast<uint32_t*>(picture.bits());
    const qsizetype stride = picture.bytesPerLine() / 4;
    ForRows(h, static_cast<long long>(w) * static_cast<long long>(merged.size()) * 12,
            [&](int first, int last) {
                SampleRows rows(w);
                // The source rows the kernel reads, as four planes of floats each, by row.
                std::vector<float> ring(static_cast<size_t>(span) * 4 * w);
                std::vector<int> held(span, -1);
                auto planes = [&](int sy) {
                    float* p = ring.data() + static_cast<size_t>(sy % span) * 4 * w;
                    if (held[sy % span] != sy) {
                        const uint32_t* row = s.bits + sy * s.stride;
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < 4; ++c)
                                p[c * w + x] = static_cast<float>((row[x] >> (8 * c)) & 0xFF);
                        held[sy % span] = sy;
                    }
                    return p;
                };
                // One pixel (or a row) sampled one sample at a time, edges clamped.
                auto single = [&](int x, int y) {
                    float acc[4] = {0, 0, 0, 0};
                    for (int t = -half; t <= half; ++t)
                        s.Add(x + t * dx, y + t * dy, weight, acc);
                    return Pack(acc);
                };
                for (int y = first; y < last; ++y) {
                    uint32_t* out = bits + y * stride;
                    if (y < ya || y >= yb || xa >= xb) {
                        rows.Clear();
                        std::fill(rows.weight.begin(), rows.weight.end(), weight);
                        for (int t = -half; t <= half; ++t) {
                            for (int x = 0; x < w; ++x) {
                                rows.x[x] = x + t * dx;
                                rows.y[x] = y + t * dy;
                            }
                            rows.Add(s);
                        }
                        rows.Pack(out);
                        continue;
                    }
                    rows.Clear();
                    float* acc = rows.acc.data();
                    for (const auto& [at, k] : merged) {
                        const float* p = planes(y + at.first);
                        for (int c = 0; c < 4; ++c)
                            AddScaled(acc + c * w + xa, p + c * w + xa + at.second, k, xb - xa,
                                      wide);
                    }
                    PackSamples(acc + xa, w, xb - xa, out + xa);
                    for (int x = 0; x < xa; ++x)
                        out[x] = single(x, y);
                    for (int x = xb; x < w; ++x)
                        out[x] = single(x, y);
                }
            });
}

void RadialBlur(QImage& picture, QPointF centre, double zoom) {
    if (!IsWorkPicture(picture) || !(zoom > 0) || !std::isfinite(centre.x()) ||
        !std::isfinite(centre.y()))
        return;
    zoom = std::min(zoom, 1.0);
    const int w = picture.width(), h = picture.height();
    // Pixel centres lie at whole numbers; the centre is given in pixel-corner coordinates.
    const RadialPlan plan =
        PlanRadial(static_cast<float>(centre.x() - 0.5), static_cast<float>(centre.y() - 0.5),
                   static_cast<float>(zoom), w, h);
    const size_t n = static_cast<size_t>(w) * h;
    std::unique_ptr<uint32_t[]> once;
    uint32_t* room = KeptRoom(4 * n, once);
    uint32_t *bg = room, *ra = room + n, *bgNext = room + 2 * n, *raNext = room + 3 * n;
    [[maybe_unused]] const bool wide = WideKernels();
    ForRows(h, static_cast<long long>(w) * 4, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
            const size_t at = static_cast<size_t>(y) * w;
#ifdef FILTERS_X86
            if (wide) {
                ToFixed7(row, w, bg + at, ra + at);
                continue;
            }
#endif
            ToFixed7Plain(row, 0, w, bg + at, ra + at);
        }
    });
    for (int j = 0; j < plan.passes; ++j) {
        ForRows(h, static_cast<long long>(w) * 32, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                int x = 0;
#ifdef FILTERS_X86
                if (wide) x = RadialPassRowWide(plan, j, y, w, h, bg, ra, bgNext, raNext);
#endif
                RadialPassRow(plan, j, y, x, w, h, bg, ra, bgNext, raNext);
            }
        });
        std::swap(bg, bgNext);
        std::swap(ra, raNext);
    }
    uchar* bits = picture.bits(); // detaches on this thread, before the workers start
    const qsizetype stride = picture.bytesPerLine();
    ForRows(h, static_cast<long long>(w) * 4, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(bits + y * stride);
            const size_t at = static_cast<size_t>(y) * w;
            int x = 0;
#ifdef FILTERS_X86
            if (wide) x = FromFixed7Wide(bg + at, ra + at, w, out);
#endif
            for (; x < w; ++x)
                out[x] = FromFixed7(bg[at + x], ra[at + x]);
        }
    });
}

void Sharpen(QImage& picture, double amount) {
    if (!IsWorkPicture(picture) || !(amount > 0) || !std::isfinite(amount)) return;
    QImage blurred = picture.copy();
    GaussianBlur(blurred, 1.0);
    const int w = picture.width();
    const auto k = static_cast<float>(amount);
    // Four float channels a pixel, one by one.
    ForRows(picture.height(), static_cast<long long>(w) * 160, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            const auto* soft = reinterpret_cast<const uint32_t*>(blurred.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x], q = soft[x];
                float acc[4];
                for (int c = 0; c < 4; ++c) {
                    const float v = static_cast<float>((p >> (8 * c)) & 0xFF);
                    acc[c] = v + k * (v - static_cast<float>((q >> (8 * c)) & 0xFF));
                }
                row[x] = Pack(acc);
            }
        }
    });
}

void BoxBlurFilter::ProcessEffect(QImage& picture) {
    BoxBlur(picture, static_cast<int>(std::lround(std::clamp(2.0 * BlurAmount, 0.0, 1000.0))));
}
void GaussianBlurFilter::ProcessEffect(QImage& picture) {
    GaussianBlur(picture, std::min(2.0 * BlurAmount, 1000.0));
}
void DirectionalBlurFilter::ProcessEffect(QImage& picture) {
    DirectionalBlur(picture, 4.0 * BlurAmount, Angle);
}
void RadialBlurFilter::ProcessEffect(QImage& picture) {
    RadialBlur(picture, Center, 0.02 * BlurAmount);
}
void StackedBlurFilter::ProcessEffect(QImage& picture) {
    GaussianBlur(picture, std::min(3.0 * Softness, 1000.0));
}
void SharpenFilter::ProcessEffect(QImage& picture) {
    Sharpen(picture, Amount);
}

} // namespace Filters
