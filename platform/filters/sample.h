#pragma once
// Bilinear sampling of premultiplied 32-bit pictures for the filters that read the picture at
// positions between pixels (the blurs along lines, the distortions, the perspective transform).
// Internal to platform/filters.
#include "platform/filters/wide.h"

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Filters {

// Bilinear sample at (x, y), pixel centres at whole numbers, positions clamped to the picture
// (the edge pixels repeat), accumulated as four float channels B, G, R, A times `weight`.
struct Sampler {
    const uint32_t* bits;
    qsizetype stride;
    int w, h;

    explicit Sampler(const QImage& picture) noexcept
        : bits(reinterpret_cast<const uint32_t*>(picture.constBits())),
          stride(picture.bytesPerLine() / 4), w(picture.width()), h(picture.height()) {}

    void Add(float x, float y, float weight, float acc[4]) const noexcept {
        x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const float fx = x - x0, fy = y - y0;
        const uint32_t p00 = bits[y0 * stride + x0], p01 = bits[y0 * stride + x1];
        const uint32_t p10 = bits[y1 * stride + x0], p11 = bits[y1 * stride + x1];
        const float w00 = (1 - fx) * (1 - fy) * weight, w01 = fx * (1 - fy) * weight;
        const float w10 = (1 - fx) * fy * weight, w11 = fx * fy * weight;
        for (int c = 0; c < 4; ++c) {
            const int sh = 8 * c;
            acc[c] += w00 * ((p00 >> sh) & 0xFF) + w01 * ((p01 >> sh) & 0xFF) +
                      w10 * ((p10 >> sh) & 0xFF) + w11 * ((p11 >> sh) & 0xFF);
        }
    }
};

// A row of samples: for i < n, the sample at (x[i], y[i]) times weight[i] is added to the
// channel sums acc[i], acc[stride + i], acc[2 stride + i] and acc[3 stride + i] (B, G, R, A),
// each one as Sampler::Add does it: the same operations in the same order, so that the sums are
// the same to the bit, also where the wide kernels run (eight samples at a time).
void AddSamples(const Sampler& s, const float* x, const float* y, const float* weight, int n,
                float* acc, int stride) noexcept;

// out[i] = the sample at (x[i], y[i]) as a pixel, for i < n: Pack of the sums Sampler::Add
// gives with weight 1. The wide kernels lerp across, across and down in 16-bit fixed point
// (channels times 128, fractions in 1/32768): within 3/128 of a level of those sums, so the
// pixels lie within one level of the plain loops'.
void SamplePixels(const Sampler& s, const float* x, const float* y, int n, uint32_t* out) noexcept;

// out[i] = Pack of the channel sums acc[i], acc[stride + i], ... for i < n.
void PackSamples(const float* acc, int stride, int n, uint32_t* out) noexcept;

// The working rows of AddSamples for a row of n pixels: the positions and weights of one
// sample each, and the four channel sums.
struct SampleRows {
    std::vector<float> x, y, weight, acc;
    int n;

    explicit SampleRows(int count)
        : x(count), y(count), weight(count), acc(4 * static_cast<size_t>(count)), n(count) {}
    // The sums back to 0.
    void Clear() noexcept { std::fill(acc.begin(), acc.end(), 0.0f); }
    // The samples at x, y times weight added to the sums.
    void Add(const Sampler& s) noexcept {
        AddSamples(s, x.data(), y.data(), weight.data(), n, acc.data(), n);
    }
    // The sums as pixels.
    void Pack(uint32_t* out) const noexcept { PackSamples(acc.data(), n, n, out); }
};

// Four float channels back to a premultiplied word, rounded, colour held to alpha.
inline uint32_t Pack(const float acc[4]) noexcept {
    uint32_t v[4];
    for (int c = 0; c < 4; ++c)
        v[c] = static_cast<uint32_t>(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
    for (int c = 0; c < 3; ++c)
        v[c] = std::min(v[c], v[3]);
    return v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24);
}

#ifdef FILTERS_X86
// Channel c (0 = B .. 3 = A) of eight pixels as floats.
FILTERS_AVX2 inline __m256 ChannelWide(__m256i p, int c) noexcept {
    return _mm256_cvtepi32_ps(
        _mm256_and_si256(_mm256_srli_epi32(p, 8 * c), _mm256_set1_epi32(0xFF)));
}

// Eight bilinear samples added to the channel sums acc (B, G, R, A): the pixels p00, p01 (the
// one to the right), p10 (below) and p11 weighted by w00 .. w11, multiplies and adds separate
// (no fused multiply-add) and in Sampler::Add's order, so that the sums equal the plain ones.
FILTERS_AVX2 inline void AccumulateWide(__m256 acc[4], __m256i p00, __m256i p01, __m256i p10,
                                        __m256i p11, __m256 w00, __m256 w01, __m256 w10,
                                        __m256 w11) noexcept {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(w00, ChannelWide(p00, c)),
                                   _mm256_mul_ps(w01, ChannelWide(p01, c)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(w10, ChannelWide(p10, c)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, ChannelWide(p11, c)));
        acc[c] = _mm256_add_ps(acc[c], sum);
    }
}

// Sampler's geometry for eight samples at a time.
struct SamplerWide {
    const int* bits;
    __m256 right, bottom;
    __m256i lastX, lastY, stride32;

    FILTERS_AVX2 explicit SamplerWide(const Sampler& s) noexcept
        : bits(reinterpret_cast<const int*>(s.bits)),
          right(_mm256_set1_ps(static_cast<float>(s.w - 1))),
          bottom(_mm256_set1_ps(static_cast<float>(s.h - 1))), lastX(_mm256_set1_epi32(s.w - 1)),
          lastY(_mm256_set1_epi32(s.h - 1)),
          stride32(_mm256_set1_epi32(static_cast<int>(s.stride))) {}

    // The samples at (x, y) times weight added to acc, as Sampler::Add adds each one.
    FILTERS_AVX2 __attribute__((always_inline)) void Add(__m256 x, __m256 y, __m256 weight,
                                                         __m256 acc[4]) const noexcept {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        const __m256i oneI = _mm256_set1_epi32(1);
        x = _mm256_min_ps(_mm256_max_ps(x, zero), right);
        y = _mm256_min_ps(_mm256_max_ps(y, zero), bottom);
        const __m256i x0 = _mm256_cvttps_epi32(x), y0 = _mm256_cvttps_epi32(y);
        const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, oneI), lastX);
        const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, oneI), lastY);
        const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(x0)),
                     fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(y0));
        const __m256i r0 = _mm256_mullo_epi32(y0, stride32), r1 = _mm256_mullo_epi32(y1, stride32);
        const __m256i p00 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r0, x0), 4);
        const __m256i p01 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r0, x1), 4);
        const __m256i p10 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r1, x0), 4);
        const __m256i p11 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r1, x1), 4);
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        AccumulateWide(acc, p00, p01, p10, p11, _mm256_mul_ps(_mm256_mul_ps(gx, gy), weight),
                       _mm256_mul_ps(_mm256_mul_ps(fx, gy), weight),
                       _mm256_mul_ps(_mm256_mul_ps(gx, fy), weight),
                       _mm256_mul_ps(_mm256_mul_ps(fx, fy), weight));
    }
};

// a + (b - a) t in every 16-bit lane, t in 1/32768.
FILTERS_AVX2 inline __m256i Mix7(__m256i a, __m256i b, __m256i t) noexcept {
    return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), t));
}

// Eight pixels' channel sums as Pack makes each one: rounded, held to 0 .. 255, colour to alpha.
FILTERS_AVX2 inline __m256i PackWide(const __m256 acc[4]) noexcept {
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(),
                 top = _mm256_set1_ps(255.0f);
    __m256i v[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
        v[c] = _mm256_cvttps_epi32(
            _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(acc[c], half), zero), top));
    const __m256i b = _mm256_min_epi32(v[0], v[3]), g = _mm256_min_epi32(v[1], v[3]),
                  r = _mm256_min_epi32(v[2], v[3]);
    return _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(v[3], 24)));
}
#endif

} // namespace Filters
