#include "platform/filters/sample.h"

#include "platform/filters/wide.h"

namespace Filters {

namespace {

#ifdef FILTERS_X86
// Channel c (0 = B .. 3 = A) of eight pixels as floats.
FILTERS_AVX2 inline __m256 Channel(__m256i p, int c) noexcept {
    return _mm256_cvtepi32_ps(
        _mm256_and_si256(_mm256_srli_epi32(p, 8 * c), _mm256_set1_epi32(0xFF)));
}

// Eight samples at a time. Multiplies and adds stay separate (no fused multiply-add) and in
// Sampler::Add's order, so the sums equal the plain ones.
FILTERS_AVX2 int AddSamplesWide(const Sampler& s, const float* xs, const float* ys,
                                const float* weights, int n, float* acc, int stride) noexcept {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 right = _mm256_set1_ps(static_cast<float>(s.w - 1)),
                 bottom = _mm256_set1_ps(static_cast<float>(s.h - 1));
    const __m256i lastX = _mm256_set1_epi32(s.w - 1), lastY = _mm256_set1_epi32(s.h - 1),
                  stride32 = _mm256_set1_epi32(static_cast<int>(s.stride)),
                  oneI = _mm256_set1_epi32(1);
    const auto* bits = reinterpret_cast<const int*>(s.bits);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(xs + i), zero), right);
        const __m256 y = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(ys + i), zero), bottom);
        const __m256 weight = _mm256_loadu_ps(weights + i);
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
        const __m256 w00 = _mm256_mul_ps(_mm256_mul_ps(gx, gy), weight);
        const __m256 w01 = _mm256_mul_ps(_mm256_mul_ps(fx, gy), weight);
        const __m256 w10 = _mm256_mul_ps(_mm256_mul_ps(gx, fy), weight);
        const __m256 w11 = _mm256_mul_ps(_mm256_mul_ps(fx, fy), weight);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            float* a = acc + static_cast<ptrdiff_t>(c) * stride + i;
            __m256 sum = _mm256_add_ps(_mm256_mul_ps(w00, Channel(p00, c)),
                                       _mm256_mul_ps(w01, Channel(p01, c)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(w10, Channel(p10, c)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, Channel(p11, c)));
            _mm256_storeu_ps(a, _mm256_add_ps(_mm256_loadu_ps(a), sum));
        }
    }
    return i;
}

FILTERS_AVX2 int PackSamplesWide(const float* acc, int stride, int n, uint32_t* out) noexcept {
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(),
                 top = _mm256_set1_ps(255.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            v[c] = _mm256_cvttps_epi32(_mm256_min_ps(
                _mm256_max_ps(
                    _mm256_add_ps(_mm256_loadu_ps(acc + static_cast<ptrdiff_t>(c) * stride + i),
                                  half),
                    zero),
                top));
        const __m256i b = _mm256_min_epi32(v[0], v[3]), g = _mm256_min_epi32(v[1], v[3]),
                      r = _mm256_min_epi32(v[2], v[3]);
        const __m256i word =
            _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                            _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(v[3], 24)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), word);
    }
    return i;
}
#endif

} // namespace

void AddSamples(const Sampler& s, const float* x, const float* y, const float* weight, int n,
                float* acc, int stride) noexcept {
    int i = 0;
#ifdef FILTERS_X86
    if (WideKernels()) i = AddSamplesWide(s, x, y, weight, n, acc, stride);
#endif
    for (; i < n; ++i) {
        float sum[4] = {acc[i], acc[stride + i], acc[2 * stride + i], acc[3 * stride + i]};
        s.Add(x[i], y[i], weight[i], sum);
        for (int c = 0; c < 4; ++c)
            acc[c * stride + i] = sum[c];
    }
}

void PackSamples(const float* acc, int stride, int n, uint32_t* out) noexcept {
    int i = 0;
#ifdef FILTERS_X86
    if (WideKernels()) i = PackSamplesWide(acc, stride, n, out);
#endif
    for (; i < n; ++i) {
        const float sum[4] = {acc[i], acc[stride + i], acc[2 * stride + i], acc[3 * stride + i]};
        out[i] = Pack(sum);
    }
}

} // namespace Filters
