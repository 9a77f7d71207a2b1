#include "platform/cmaccel/yuv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_X86 1
#endif

namespace Accel {

namespace {

inline uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// BT.601 studio range in 8.8 fixed point:
//   R = 1.164 (Y-16) + 1.596 (V-128)
//   G = 1.164 (Y-16) - 0.391 (U-128) - 0.813 (V-128)
//   B = 1.164 (Y-16) + 2.018 (U-128)
inline void Pixel(int y, int u, int v, uint8_t* out) {
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clip((c + 516 * d) >> 8);
    out[1] = Clip((c - 100 * d - 208 * e) >> 8);
    out[2] = Clip((c + 409 * e) >> 8);
    out[3] = 255;
}

} // namespace

void Yuv422ToBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        int x = 0;
        for (; x + 1 < width; x += 2, s += 4, d += 8) {
            Pixel(s[0], s[1], s[3], d);
            Pixel(s[2], s[1], s[3], d + 4);
        }
        if (x < width) {
            // An odd width ends on half a pair: Y and U are there, V is taken from the pair
            // before (neutral when there is none).
            Pixel(s[0], s[1], x >= 2 ? s[-1] : 128, d);
        }
    }
}

void Yuv420ToBgra(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* ys = y + static_cast<intptr_t>(row) * yStride;
        const uint8_t* us = u + static_cast<intptr_t>(row / 2) * chromaStride;
        const uint8_t* vs = v + static_cast<intptr_t>(row / 2) * chromaStride;
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        for (int x = 0; x < width; ++x, d += 4)
            Pixel(ys[x], us[x / 2], vs[x / 2], d);
    }
}

namespace {

// Inverse of the above, in 8.8 fixed point:
//   Y = 16 + 0.257 R + 0.504 G + 0.098 B
//   U = 128 - 0.148 R - 0.291 G + 0.439 B
//   V = 128 + 0.439 R - 0.368 G - 0.071 B
// Pixels from..to of one row.
void LumaRow(const uint8_t* s, uint8_t* yd, int from, int to) {
    for (int x = from; x < to; ++x) {
        const uint8_t* p = s + 4 * x;
        yd[x] = Clip(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
    }
}

// Chroma samples from..to of one chroma row from the two source rows (the same row twice at
// an odd height's end).
void ChromaRow(const uint8_t* s0, const uint8_t* s1, uint8_t* ud, uint8_t* vd, int from, int to,
               int width) {
    for (int x = from; x < to; ++x) {
        const int x0 = 8 * x;
        const int x1 = 2 * x + 1 < width ? x0 + 4 : x0;
        const int b = s0[x0] + s0[x1] + s1[x0] + s1[x1];
        const int g = s0[x0 + 1] + s0[x1 + 1] + s1[x0 + 1] + s1[x1 + 1];
        const int r = s0[x0 + 2] + s0[x1 + 2] + s1[x0 + 2] + s1[x1 + 2];
        // Sums of four: scale by 1/4 inside the rounding.
        ud[x] = Clip(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
        vd[x] = Clip(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
}

using ToYuvRows = void (*)(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                           uint8_t* v, int chromaStride, int width, int height);

void BgraToYuv420Plain(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                       uint8_t* v, int chromaStride, int width, int height) {
    for (int row = 0; row < height; ++row)
        LumaRow(src + static_cast<intptr_t>(row) * srcStride,
                y + static_cast<intptr_t>(row) * yStride, 0, width);
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const uint8_t* s0 = src + static_cast<intptr_t>(2 * row) * srcStride;
        const uint8_t* s1 = 2 * row + 1 < height ? s0 + srcStride : s0;
        ChromaRow(s0, s1, u + static_cast<intptr_t>(row) * chromaStride,
                  v + static_cast<intptr_t>(row) * chromaStride, 0, (width + 1) / 2, width);
    }
}

#ifdef CMACCEL_X86
// The same integer arithmetic, sixteen pixels at a time: the results are those of the plain
// loops bit for bit (the products are exact in 32 bits; the packs saturate exactly as Clip).
__attribute__((target("avx2"))) void BgraToYuv420Avx2(const uint8_t* src, int srcStride, uint8_t* y,
                                                      int yStride, uint8_t* u, uint8_t* v,
                                                      int chromaStride, int width, int height) {
    const __m256i zero = _mm256_setzero_si256();
    // Per pixel (B, G, R, A) as 16-bit pairs: madd gives (cB B + cG G, cR R).
    const __m256i ky = _mm256_set1_epi64x(0x0000004200810019LL); // 25, 129, 66, 0
    const __m256i ku =
        _mm256_set1_epi64x(static_cast<long long>(0x0000FFDAFFB60070ULL)); // 112, -74, -38, 0
    const __m256i kv =
        _mm256_set1_epi64x(static_cast<long long>(0x00000070FFA2FFEEULL)); // -18, -94, 112, 0
    // Dword order after the in-lane packs: 0, 4, 1, 5 restores pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i chromaOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const int wide = width & ~15;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        uint8_t* yd = y + static_cast<intptr_t>(row) * yStride;
        for (int x = 0; x < wide; x += 16) {
            __m256i sums[2];
            for (int half = 0; half < 2; ++half) {
                const __m256i px =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 32 * half));
                const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), ky);
                const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), ky);
                const __m256i sum = _mm256_hadd_epi32(lo, hi); // eight pixels in order
                sums[half] = _mm256_add_epi32(
                    _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8),
                    _mm256_set1_epi32(16));
            }
            const __m256i words = _mm256_packs_epi32(sums[0], sums[1]);
            const __m256i bytes =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yd + x), _mm256_castsi256_si128(bytes));
        }
        LumaRow(s, yd, wide, width);
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaWide = (width / 16) * 8;
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const uint8_t* s0 = src + static_cast<intptr_t>(2 * row) * srcStride;
        const uint8_t* s1 = 2 * row + 1 < height ? s0 + srcStride : s0;
        uint8_t* ud = u + static_cast<intptr_t>(row) * chromaStride;
        uint8_t* vd = v + static_cast<intptr_t>(row) * chromaStride;
        for (int x = 0; x < chromaWide; x += 8) {
            __m256i pu[2], pv[2];
            for (int half = 0; half < 2; ++half) {
                const int at = 8 * x + 32 * half;
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + at));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + at));
                // Vertical sums of each pixel pair, 16 bits per component.
                const __m256i lo =
                    _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
                const __m256i hi =
                    _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
                pu[half] = _mm256_hadd_epi32(_mm256_madd_epi16(lo, ku), _mm256_madd_epi16(hi, ku));
                pv[half] = _mm256_hadd_epi32(_mm256_madd_epi16(lo, kv), _mm256_madd_epi16(hi, kv));
            }
            // Horizontal pairs: lanes hold samples 0 1 4 5 | 2 3 6 7.
            const __m256i bias = _mm256_set1_epi32(512), mid = _mm256_set1_epi32(128);
            const __m256i su = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(pu[0], pu[1]), bias), 10),
                mid);
            const __m256i sv = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(pv[0], pv[1]), bias), 10),
                mid);
            const __m256i words = _mm256_packs_epi32(_mm256_permutevar8x32_epi32(su, chromaOrder),
                                                     _mm256_permutevar8x32_epi32(sv, chromaOrder));
            const __m128i bytes = _mm256_castsi256_si128(
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(ud + x), bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(vd + x), _mm_srli_si128(bytes, 8));
        }
        ChromaRow(s0, s1, ud, vd, chromaWide, chromaWidth, width);
    }
}

ToYuvRows PickToYuv() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return BgraToYuv420Avx2;
    return BgraToYuv420Plain;
}
#endif

} // namespace

void BgraToYuv420(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                  uint8_t* v, int chromaStride, int width, int height) {
#ifdef CMACCEL_X86
    static const ToYuvRows convert = PickToYuv();
    convert(src, srcStride, y, yStride, u, v, chromaStride, width, height);
#else
    BgraToYuv420Plain(src, srcStride, y, yStride, u, v, chromaStride, width, height);
#endif
}

} // namespace Accel
