#include "platform/filters/sample.h"

namespace Filters {

namespace {

#ifdef FILTERS_X86
// Eight samples at a time. Multiplies and adds stay separate (no fused multiply-add) and in
// Sampler::Add's order, so the sums equal the plain ones.
FILTERS_AVX2 int AddSamplesWide(const Sampler& s, const float* xs, const float* ys,
                                const float* weights, int n, float* acc, int stride) noexcept {
    const SamplerWide wide(s);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sums[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            sums[c] = _mm256_loadu_ps(acc + static_cast<ptrdiff_t>(c) * stride + i);
        wide.Add(_mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), _mm256_loadu_ps(weights + i),
                 sums);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_ps(acc + static_cast<ptrdiff_t>(c) * stride + i, sums[c]);
    }
    return i;
}

FILTERS_AVX2 int SamplePixelsWide(const Sampler& s, const float* xs, const float* ys, int n,
                                  uint32_t* out) noexcept {
    const SamplerWide wide(s);
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                          _mm256_setzero_ps()};
        wide.Add(_mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), one, sums);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), PackWide(sums));
    }
    return i;
}

FILTERS_AVX2 int PackSamplesWide(const float* acc, int stride, int n, uint32_t* out) noexcept {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sums[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            sums[c] = _mm256_loadu_ps(acc + static_cast<ptrdiff_t>(c) * stride + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), PackWide(sums));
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

void SamplePixels(const Sampler& s, const float* x, const float* y, int n, uint32_t* out) noexcept {
    int i = 0;
#ifdef FILTERS_X86
    if (WideKernels()) i = SamplePixelsWide(s, x, y, n, out);
#endif
    for (; i < n; ++i) {
        float sum[4] = {0, 0, 0, 0};
        s.Add(x[i], y[i], 1.0f, sum);
        out[i] = Pack(sum);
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
