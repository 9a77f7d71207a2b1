/*
 * Samples a picture bilinearly for a row of positions and turns float channel sums into pixels.
 * AddSamples can run several times over the same sums before PackSamples reads them, while
 * SamplePixels goes straight from positions to pixels and keeps no sums. Each takes full groups of
 * eight through an AVX2 kernel when WideKernels() allows it, and a plain loop carries on from the
 * index the kernel returns. Nothing is kept between calls: all results live in the caller's
 * arrays.
 */
#include "platform/filters/sample.h"

namespace Filters {

namespace {

#ifdef FILTERS_X86
// The channel sums of eight samples from acc, acc + stride, ...
FILTERS_AVX2 inline void LoadSums(const float* acc, int stride, __m256 sums[4]) noexcept {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
        sums[c] = _mm256_loadu_ps(acc + static_cast<ptrdiff_t>(c) * stride);
}

// Eight samples at a time. Multiplies and adds stay separate (no fused multiply-add) and in
// Sampler::Add's order, so the sums equal the plain ones.
FILTERS_AVX2 int AddSamplesWide(const Sampler& s, const float* xs, const float* ys,
                                const float* weights, int n, float* acc, int stride) noexcept {
    const SamplerWide wide(s);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sums[4];
        LoadSums(acc + i, stride, sums);
        wide.Add(_mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), _mm256_loadu_ps(weights + i),
                 sums);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_ps(acc + static_cast<ptrdiff_t>(c) * stride + i, sums[c]);
    }
    // The number of samples done, a multiple of 8, so the caller knows where its plain loop
    // starts.
    return i;
}

// Four pixels' channels as 16-bit lanes times 128: the low or high half of eight pixels.
FILTERS_AVX2 inline __m256i Low7(__m256i p) noexcept {
    // The largest channel becomes 255 * 128 = 32640, which still fits a signed 16-bit lane, as do
    // the differences Mix7 takes.
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(p)), 7);
}
FILTERS_AVX2 inline __m256i High7(__m256i p) noexcept {
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(p, 1)), 7);
}

FILTERS_AVX2 int SamplePixelsWide(const Sampler& s, const float* xs, const float* ys, int n,
                                  uint32_t* out) noexcept {
    const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(65536.0f),
                 right = _mm256_set1_ps(static_cast<float>(s.w - 1)),
                 bottom = _mm256_set1_ps(static_cast<float>(s.h - 1));
    const __m256i lastX = _mm256_set1_epi32(s.w - 1), lastY = _mm256_set1_epi32(s.h - 1),
                  stride = _mm256_set1_epi32(static_cast<int>(s.stride)),
                  oneI = _mm256_set1_epi32(1), half = _mm256_set1_epi16(64);
    // Copies the low 16 bits of each 32-bit position, its fraction, into both halves of the lane
    // and drops the whole part.
    const __m256i lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                               0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    // Doubles each lane's pair of fractions to four, one for each 16-bit channel of a pixel.
    const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3),
                  lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const auto* bits = reinterpret_cast<const int*>(s.bits);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Positions in 1/65536 of a pixel: the whole pixels above, the fractions in 1/32768 in
        // both halves of the lanes below.
        const __m256i x = _mm256_cvtps_epi32(_mm256_mul_ps(
            _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(xs + i), zero), right), scale));
        const __m256i y = _mm256_cvtps_epi32(_mm256_mul_ps(
            _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(ys + i), zero), bottom), scale));
        const __m256i x0 = _mm256_srai_epi32(x, 16), y0 = _mm256_srai_epi32(y, 16);
        // In the last column x1 stays at x0, so the gathers don't read beyond the row; the rows
        // are held the same way.
        const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, oneI), lastX);
        const __m256i r0 = _mm256_mullo_epi32(y0, stride),
                      r1 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_add_epi32(y0, oneI), lastY),
                                              stride);
        const __m256i p00 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r0, x0), 4);
        const __m256i p01 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r0, x1), 4);
        const __m256i p10 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r1, x0), 4);
        const __m256i p11 = _mm256_i32gather_epi32(bits, _mm256_add_epi32(r1, x1), 4);
        // The shift keeps fractions below 32768, so the signed multiply in Mix7 sees no negative
        // ones. Position 2.75 is 180224: whole pixel 2, low bits 49152, halved to 24576, which is
        // 0.75 in 1/32768.
        const __m256i fx = _mm256_srli_epi16(_mm256_shuffle_epi8(x, lowHalves), 1);
        const __m256i fy = _mm256_srli_epi16(_mm256_shuffle_epi8(y, lowHalves), 1);
        // Pixels 0 .. 3 and 4 .. 7, each pixel's fractions beside its four channels.
        __m256i v[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256i spread = h == 0 ? firstFour : lastFour;
            const __m256i ax = _mm256_permutevar8x32_epi32(fx, spread),
                          ay = _mm256_permutevar8x32_epi32(fy, spread);
            const __m256i top =
                h == 0 ? Mix7(Low7(p00), Low7(p01), ax) : Mix7(High7(p00), High7(p01), ax);
            const __m256i low =
                h == 0 ? Mix7(Low7(p10), Low7(p11), ax) : Mix7(High7(p10), High7(p11), ax);
            // Adding 64 before dividing by 128 rounds to nearest: 100 and 101 mixed at 0.75 give
            // 12896, then 12960 >> 7 = 101.
            v[h] = _mm256_srli_epi16(_mm256_add_epi16(Mix7(top, low, ay), half), 7);
        }
        // Packing interleaves the halves' 128-bit lanes: pixels 0 1 4 5 | 2 3 6 7.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xD8);
        // Each pixel's alpha repeated over its four bytes, so that the byte minimum holds colour
        // to alpha, as Pack does, and leaves alpha itself unchanged.
        const __m256i alpha = _mm256_shuffle_epi8(
            bytes, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3,
                                    3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epu8(bytes, alpha));
    }
    return i;
}

FILTERS_AVX2 int PackSamplesWide(const float* acc, int stride, int n, uint32_t* out) noexcept {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sums[4];
        LoadSums(acc + i, stride, sums);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), PackWide(sums));
    }
    return i;
}
#endif

} // namespace

// The sums are added to, not overwritten, so they must be set before the first call. `stride`
// counts floats and must be at least n to keep the channels apart: with stride 100, sample 5 has B
// at 5 and A at 305.
void AddSamples(const Sampler& s, const float* x, const float* y, const float* weight, int n,
                float* acc, int stride) noexcept {
    int i = 0;
#ifdef FILTERS_X86
    // With n = 21 the kernel does 16 and the loop below the last 5; with n under 8 it returns 0
    // and the loop does them all.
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
        // Starting from zero makes each output depend on its own sample alone; what `out` held
        // before is overwritten.
        float sum[4] = {0, 0, 0, 0};
        s.Add(x[i], y[i], 1.0f, sum);
        out[i] = Pack(sum);
    }
}

// The sums are not divided by their total weight, so for an average the weights must add up to 1:
// two samples of 200 at 0.5 each give 200, but at 1 each they give 400, held to 255.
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
