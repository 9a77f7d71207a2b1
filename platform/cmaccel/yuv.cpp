#include "platform/cmaccel/yuv.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_X86 1
#endif

namespace Accel {

namespace {

inline uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

int16_t Fixed13(double factor) noexcept {
    return static_cast<int16_t>(std::lround(factor * 8192));
}

inline void Pixel(const YuvMatrix& m, int y, int u, int v, uint8_t* out) {
    const int c = m.luma * (y - m.black) + 4096;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clip((c + m.blueU * d) >> 13);
    out[1] = Clip((c + m.greenU * d + m.greenV * e) >> 13);
    out[2] = Clip((c + m.redV * e) >> 13);
    out[3] = 255;
}

const YuvMatrix& Bt601Studio() noexcept {
    static const YuvMatrix matrix = MakeYuvMatrix(kBt601Red, kBt601Blue, false);
    return matrix;
}

// Pixels from..to of one row.
void YuvRow(const YuvMatrix& m, const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int shiftX,
            uint8_t* d, int from, int to) {
    for (int x = from; x < to; ++x)
        Pixel(m, ys[x], us[x >> shiftX], vs[x >> shiftX], d + 4 * x);
}

using FromYuvRow = void (*)(const YuvMatrix& m, const uint8_t* ys, const uint8_t* us,
                            const uint8_t* vs, int shiftX, uint8_t* d, int width);

void YuvRowPlain(const YuvMatrix& m, const uint8_t* ys, const uint8_t* us, const uint8_t* vs,
                 int shiftX, uint8_t* d, int width) {
    YuvRow(m, ys, us, vs, shiftX, d, 0, width);
}

#ifdef CMACCEL_X86
// Every 32-bit element holds the words (low, high).
__attribute__((target("avx2"))) inline __m256i WordPairs(int low, int high) {
    return _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low)));
}

// Two vectors of 13-bit fixed-point sums, rounded and packed to words in order.
__attribute__((target("avx2"))) inline __m256i Scaled13(__m256i lo, __m256i hi) {
    const __m256i round = _mm256_set1_epi32(4096);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 13),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, round), 13));
}

// The same integer arithmetic, sixteen pixels at a time: madd forms the same sums of
// products exactly, and the saturating packs clamp as Clip does, so the results are those of
// the plain loop bit for bit.
__attribute__((target("avx2"))) void YuvRowAvx2(const YuvMatrix& m, const uint8_t* ys,
                                                const uint8_t* us, const uint8_t* vs, int shiftX,
                                                uint8_t* d, int width) {
    // Word pairs (y, d) and (y, e) against (luma, factor).
    const __m256i kBlue = WordPairs(m.luma, m.blueU), kGreenU = WordPairs(m.luma, m.greenU);
    const __m256i kGreenV = WordPairs(0, m.greenV), kRed = WordPairs(m.luma, m.redV);
    const __m256i black = _mm256_set1_epi16(m.black), mid = _mm256_set1_epi16(128);
    const __m256i opaque = _mm256_set1_epi16(255);
    // Within each lane: eight bytes of one colour then eight of the other, interleaved.
    const __m256i weave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i u8, v8;
        if (shiftX) {
            u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x / 2));
            v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x / 2));
            u8 = _mm_unpacklo_epi8(u8, u8);
            v8 = _mm_unpacklo_epi8(v8, v8);
        } else {
            u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(us + x));
            v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vs + x));
        }
        const __m256i yy = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x))), black);
        const __m256i uu = _mm256_sub_epi16(_mm256_cvtepu8_epi16(u8), mid);
        const __m256i vv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(v8), mid);
        // Pixels 0-3 | 8-11 in the low halves, 4-7 | 12-15 in the high ones; the packs put
        // them back in order.
        const __m256i yuLo = _mm256_unpacklo_epi16(yy, uu), yuHi = _mm256_unpackhi_epi16(yy, uu);
        const __m256i yvLo = _mm256_unpacklo_epi16(yy, vv), yvHi = _mm256_unpackhi_epi16(yy, vv);
        const __m256i b = Scaled13(_mm256_madd_epi16(yuLo, kBlue), _mm256_madd_epi16(yuHi, kBlue));
        const __m256i g = Scaled13(
            _mm256_add_epi32(_mm256_madd_epi16(yuLo, kGreenU), _mm256_madd_epi16(yvLo, kGreenV)),
            _mm256_add_epi32(_mm256_madd_epi16(yuHi, kGreenU), _mm256_madd_epi16(yvHi, kGreenV)));
        const __m256i r = Scaled13(_mm256_madd_epi16(yvLo, kRed), _mm256_madd_epi16(yvHi, kRed));
        const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(b, g), weave);
        const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(r, opaque), weave);
        const __m256i lo = _mm256_unpacklo_epi16(bg, ra); // pixels 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi16(bg, ra); // pixels 4-7 | 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    YuvRow(m, ys, us, vs, shiftX, d, x, width);
}

FromYuvRow PickFromYuv() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return YuvRowAvx2;
    return YuvRowPlain;
}
#endif

} // namespace

YuvMatrix MakeYuvMatrix(double kr, double kb, bool fullRange) noexcept {
    const double kg = 1 - kr - kb;
    // Levels of R, G, B per level of Y and of U, V around their middle.
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    YuvMatrix m;
    m.luma = Fixed13(lumaScale);
    m.redV = Fixed13(2 * (1 - kr) * chromaScale);
    m.blueU = Fixed13(2 * (1 - kb) * chromaScale);
    m.greenU = Fixed13(-2 * kb * (1 - kb) / kg * chromaScale);
    m.greenV = Fixed13(-2 * kr * (1 - kr) / kg * chromaScale);
    m.black = fullRange ? 0 : 16;
    return m;
}

void YuvToBgra(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
               int uStride, const uint8_t* v, int vStride, int chromaShiftX, int chromaShiftY,
               uint8_t* dst, int dstStride, int width, int height) {
#ifdef CMACCEL_X86
    static const FromYuvRow row = PickFromYuv();
#else
    const FromYuvRow row = YuvRowPlain;
#endif
    const int shiftX = chromaShiftX ? 1 : 0, shiftY = chromaShiftY ? 1 : 0;
    for (int r = 0; r < height; ++r) {
        const intptr_t c = r >> shiftY;
        row(matrix, y + static_cast<intptr_t>(r) * yStride, u + c * uStride, v + c * vStride,
            shiftX, dst + static_cast<intptr_t>(r) * dstStride, width);
    }
}

namespace {

// Where output sample `index` reads its chroma: from sample `first` (floor) at weight 4 - f
// and the next at f, f in quarters. `at` is the siting in 1/256 of a luma sample (0, 128, 256).
inline void ChromaTap(int index, int at, int& first, int& f) noexcept {
    const int quarters = 2 * index - at / 128; // 4 x the position in chroma samples
    first = quarters >= 0 ? quarters / 4 : -((3 - quarters) / 4);
    f = quarters - 4 * first;
}

// One row of a chroma plane made full width: `column` holds the vertical pass (weights adding
// up to 4) with one repeated sample at each end (column[0] is sample -1); the result adds the
// horizontal weights (to 16) and rounds.
void ChromaRowUp(const uint16_t* column, int shiftX, int across, uint8_t* out, int width) {
    const uint16_t* c = column + 1;
    if (!shiftX) {
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((4 * c[x] + 8) >> 4);
        return;
    }
    const int pairs = width / 2;
    if (across >= 64) {
        // Between the block's two luma samples: 1:3 to the left, 3:1 to the right.
        for (int i = 0; i < pairs; ++i) {
            out[2 * i] = static_cast<uint8_t>((c[i - 1] + 3 * c[i] + 8) >> 4);
            out[2 * i + 1] = static_cast<uint8_t>((3 * c[i] + c[i + 1] + 8) >> 4);
        }
        if (width & 1)
            out[width - 1] = static_cast<uint8_t>((c[pairs - 1] + 3 * c[pairs] + 8) >> 4);
    } else {
        // On the block's first luma sample: itself, then halfway to the next.
        for (int i = 0; i < pairs; ++i) {
            out[2 * i] = static_cast<uint8_t>((4 * c[i] + 8) >> 4);
            out[2 * i + 1] = static_cast<uint8_t>((2 * c[i] + 2 * c[i + 1] + 8) >> 4);
        }
        if (width & 1) out[width - 1] = static_cast<uint8_t>((4 * c[pairs] + 8) >> 4);
    }
}

void ChromaColumn(const uint8_t* plane, int stride, int chromaWidth, int chromaHeight, int row0,
                  int f, uint16_t* column) {
    const int r0 = std::clamp(row0, 0, chromaHeight - 1);
    const int r1 = std::clamp(row0 + 1, 0, chromaHeight - 1);
    const uint8_t* a = plane + static_cast<intptr_t>(r0) * stride;
    const uint8_t* b = plane + static_cast<intptr_t>(r1) * stride;
    const int wa = 4 - f, wb = f;
    uint16_t* c = column + 1;
    for (int j = 0; j < chromaWidth; ++j)
        c[j] = static_cast<uint16_t>(wa * a[j] + wb * b[j]);
    c[-1] = c[0];
    c[chromaWidth] = c[chromaWidth - 1];
}

} // namespace

void YuvToBgraSmooth(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
                     int uStride, const uint8_t* v, int vStride, int chromaShiftX, int chromaShiftY,
                     int across, int down, uint8_t* dst, int dstStride, int width, int height) {
    const int shiftX = chromaShiftX ? 1 : 0, shiftY = chromaShiftY ? 1 : 0;
    if ((!shiftX && !shiftY) || width <= 0 || height <= 0) {
        YuvToBgra(matrix, y, yStride, u, uStride, v, vStride, shiftX, shiftY, dst, dstStride, width,
                  height);
        return;
    }
#ifdef CMACCEL_X86
    static const FromYuvRow row = PickFromYuv();
#else
    const FromYuvRow row = YuvRowPlain;
#endif
    const int chromaWidth = (width + shiftX) >> shiftX;
    const int chromaHeight = (height + shiftY) >> shiftY;
    // Two full-width chroma rows, and the vertical pass of each plane with its edge samples.
    std::vector<uint8_t> rows(2 * static_cast<size_t>(width) + 64);
    std::vector<uint16_t> columns(2 * (static_cast<size_t>(chromaWidth) + 2));
    uint8_t* uRow = rows.data();
    uint8_t* vRow = uRow + width + 32;
    uint16_t* uColumn = columns.data();
    uint16_t* vColumn = uColumn + chromaWidth + 2;
    for (int r = 0; r < height; ++r) {
        int first = r, f = 0;
        if (shiftY) ChromaTap(r, down, first, f);
        ChromaColumn(u, uStride, chromaWidth, chromaHeight, first, f, uColumn);
        ChromaColumn(v, vStride, chromaWidth, chromaHeight, first, f, vColumn);
        ChromaRowUp(uColumn, shiftX, across, uRow, width);
        ChromaRowUp(vColumn, shiftX, across, vRow, width);
        row(matrix, y + static_cast<intptr_t>(r) * yStride, uRow, vRow, 0,
            dst + static_cast<intptr_t>(r) * dstStride, width);
    }
}

namespace {

// The four taps (in 160ths) of an output sample `f` quarters of the way from chroma sample
// `first` to the next, on samples first - 1 .. first + 2. With BgraToYuv420's -1, 9, 9, -1
// (sixteenths) over the pixels at a quarter on either side of a sample, they give that sample
// back: the family a = 9d, b = 144 + d, c = 16 - 9d (d = -2 here) is the one that does.
constexpr int kEncoderTaps[4][4] = {
    {0, 160, 0, 0}, {-18, 146, 34, -2}, {-10, 90, 90, -10}, {-2, 34, 146, -18}};
constexpr int kEncoderOne = 160;

// The vertical pass of one chroma row: 160 x the row's values at output row `first` + f / 4,
// with two repeated samples at each end (column[0] and column[1] are samples -2 and -1,
// column[chromaWidth + 2] and column[chromaWidth + 3] repeat the last).
void EncoderColumn(const uint8_t* plane, int stride, int chromaWidth, int chromaHeight, int first,
                   int f, int32_t* column) {
    const uint8_t* rows[4];
    for (int k = 0; k < 4; ++k)
        rows[k] =
            plane + static_cast<intptr_t>(std::clamp(first - 1 + k, 0, chromaHeight - 1)) * stride;
    const int* w = kEncoderTaps[f];
    int32_t* c = column + 2;
    for (int j = 0; j < chromaWidth; ++j)
        c[j] = w[0] * rows[0][j] + w[1] * rows[1][j] + w[2] * rows[2][j] + w[3] * rows[3][j];
    c[-2] = c[-1] = c[0];
    c[chromaWidth] = c[chromaWidth + 1] = c[chromaWidth - 1];
}

// 64 x the chroma value less 128 (rounded to nearest) from 160 x 160 x the value.
inline int32_t EncoderChroma(int32_t sum) {
    constexpr int32_t step = kEncoderOne * kEncoderOne / 64;
    constexpr int32_t lift = 8192 * step; // keeps the dividend positive: division floors
    return (sum + step / 2 + lift) / step - 8192 - 128 * 64;
}

// One pixel from its luma and its chroma in 64ths (less 128) in the matrix's 13-bit fixed
// point, so the interpolated chroma meets the matrix unrounded.
inline void EncoderPixel(const YuvMatrix& m, int y, int32_t d, int32_t e, uint8_t* out) {
    const int32_t c = 64 * m.luma * (y - m.black) + 64 * 4096;
    out[0] = Clip((c + m.blueU * d) >> 19);
    out[1] = Clip((c + m.greenU * d + m.greenV * e) >> 19);
    out[2] = Clip((c + m.redV * e) >> 19);
    out[3] = 255;
}

} // namespace

void YuvToBgraForEncoder(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
                         int uStride, const uint8_t* v, int vStride, int chromaShiftX,
                         int chromaShiftY, int across, int down, uint8_t* dst, int dstStride,
                         int width, int height) {
    const int shiftX = chromaShiftX ? 1 : 0, shiftY = chromaShiftY ? 1 : 0;
    if ((!shiftX && !shiftY) || width <= 0 || height <= 0) {
        YuvToBgra(matrix, y, yStride, u, uStride, v, vStride, shiftX, shiftY, dst, dstStride, width,
                  height);
        return;
    }
    const int chromaWidth = (width + shiftX) >> shiftX;
    const int chromaHeight = (height + shiftY) >> shiftY;
    // Where each column reads its chroma: the first of its four samples (sample first - 1) as an
    // index into the vertical pass, and the phase.
    std::vector<int> firstOf(static_cast<size_t>(width)), phaseOf(firstOf.size());
    for (int x = 0; x < width; ++x) {
        int first = x, f = 0;
        if (shiftX) ChromaTap(x, across, first, f);
        firstOf[static_cast<size_t>(x)] = std::clamp(first, -1, chromaWidth - 1) + 1;
        phaseOf[static_cast<size_t>(x)] = f;
    }
    std::vector<int32_t> columns(2 * (static_cast<size_t>(chromaWidth) + 4));
    int32_t* uColumn = columns.data();
    int32_t* vColumn = uColumn + chromaWidth + 4;
    for (int r = 0; r < height; ++r) {
        int first = r, f = 0;
        if (shiftY) ChromaTap(r, down, first, f);
        EncoderColumn(u, uStride, chromaWidth, chromaHeight, first, f, uColumn);
        EncoderColumn(v, vStride, chromaWidth, chromaHeight, first, f, vColumn);
        const uint8_t* ys = y + static_cast<intptr_t>(r) * yStride;
        uint8_t* d = dst + static_cast<intptr_t>(r) * dstStride;
        for (int x = 0; x < width; ++x) {
            const int32_t* cu = uColumn + firstOf[static_cast<size_t>(x)];
            const int32_t* cv = vColumn + firstOf[static_cast<size_t>(x)];
            const int* w = kEncoderTaps[phaseOf[static_cast<size_t>(x)]];
            EncoderPixel(matrix, ys[x],
                         EncoderChroma(w[0] * cu[0] + w[1] * cu[1] + w[2] * cu[2] + w[3] * cu[3]),
                         EncoderChroma(w[0] * cv[0] + w[1] * cv[1] + w[2] * cv[2] + w[3] * cv[3]),
                         d + 4 * x);
        }
    }
}

void Yuv422ToBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height) {
    const YuvMatrix& m = Bt601Studio();
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        int x = 0;
        for (; x + 1 < width; x += 2, s += 4, d += 8) {
            Pixel(m, s[0], s[1], s[3], d);
            Pixel(m, s[2], s[1], s[3], d + 4);
        }
        if (x < width) {
            // An odd width ends on half a pair: Y and U are there, V is taken from the pair
            // before (neutral when there is none).
            Pixel(m, s[0], s[1], x >= 2 ? s[-1] : 128, d);
        }
    }
}

void Yuv420ToBgra(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height) {
    YuvToBgra(Bt601Studio(), y, yStride, u, chromaStride, v, chromaStride, 1, 1, dst, dstStride,
              width, height);
}

namespace {

// BT.601 studio range in 15-bit fixed point (the factors round 219/255 and 224/255 of the
// matrix's, and each row of them sums as the exact one does, so grey stays grey):
//   Y = 16 + 0.256788 R + 0.504129 G + 0.097906 B
//   U = 128 - 0.148223 R - 0.290993 G + 0.439216 B
//   V = 128 + 0.439216 R - 0.367788 G - 0.071427 B
constexpr int kYr = 8414, kYg = 16519, kYb = 3208;
constexpr int kUr = -4857, kUg = -9535, kUb = 14392;
constexpr int kVr = 14392, kVg = -12052, kVb = -2340;

// Factors of blue, green and red (and 0 for alpha) as the four words of a pixel.
constexpr long long PixelWords(int b, int g, int r) {
    return static_cast<long long>(static_cast<uint64_t>(static_cast<uint16_t>(b)) |
                                  (static_cast<uint64_t>(static_cast<uint16_t>(g)) << 16) |
                                  (static_cast<uint64_t>(static_cast<uint16_t>(r)) << 32));
}

// Pixels from..to of one row.
void LumaRow(const uint8_t* s, uint8_t* yd, int from, int to) {
    for (int x = from; x < to; ++x) {
        const uint8_t* p = s + 4 * x;
        yd[x] = Clip(((kYr * p[2] + kYg * p[1] + kYb * p[0] + (1 << 14)) >> 15) + 16);
    }
}

// The chroma planes. Each chroma sample weighs the 4 x 4 pixels around its 2 x 2 block by
// -1, 9, 9, -1 across and the same down (sixteenths each way; pixels beyond an edge repeat
// it): a flat area and a linear ramp come out as the block's mean does, and colour edges stay
// as sharp as the half-size planes can hold them instead of a mean's blur, which a decoder's
// interpolation would blur a second time. The sums are exact integers (a column of four
// components fits 16 bits, a whole sample 32), so every build gives the same bytes.

// The source row `r` of the picture, the edge's row beyond it.
inline const uint8_t* SourceRow(const uint8_t* src, int srcStride, int r, int height) {
    r = r < 0 ? 0 : (r >= height ? height - 1 : r);
    return src + static_cast<intptr_t>(r) * srcStride;
}

// The U and V of pixel x of the column a, b, c, d (2^15 times the value, 16 times the weights)
// into pu[x + 1] and pv[x + 1].
inline void ColumnPixels(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                         int from, int to, int32_t* pu, int32_t* pv) {
    for (int x = from; x < to; ++x) {
        int q[3];
        for (int k = 0; k < 3; ++k) {
            const int i = 4 * x + k;
            q[k] = 9 * (b[i] + c[i]) - (a[i] + d[i]);
        }
        pu[x + 1] = kUb * q[0] + kUg * q[1] + kUr * q[2];
        pv[x + 1] = kVb * q[0] + kVg * q[1] + kVr * q[2];
    }
}

// Repeats the row's end values beyond its edges: pu[0] and pu[width + 1], pu[width + 2].
inline void RepeatEdges(int32_t* p, int width) {
    p[0] = p[1];
    p[width + 1] = p[width + 2] = p[width];
}

// Chroma samples from..to of one row from the pixels' values.
inline void ChromaSamples(const int32_t* pu, const int32_t* pv, uint8_t* ud, uint8_t* vd, int from,
                          int to) {
    for (int x = from; x < to; ++x) {
        const int32_t* s = pu + 2 * x;
        const int32_t* t = pv + 2 * x;
        ud[x] = Clip(((9 * (s[1] + s[2]) - (s[0] + s[3]) + (1 << 22)) >> 23) + 128);
        vd[x] = Clip(((9 * (t[1] + t[2]) - (t[0] + t[3]) + (1 << 22)) >> 23) + 128);
    }
}

void ChromaPlanes(const uint8_t* src, int srcStride, uint8_t* u, uint8_t* v, int chromaStride,
                  int width, int height) {
    std::vector<int32_t> pu(static_cast<size_t>(width) + 3), pv(pu.size());
    for (int row = 0; row < (height + 1) / 2; ++row) {
        ColumnPixels(SourceRow(src, srcStride, 2 * row - 1, height),
                     SourceRow(src, srcStride, 2 * row, height),
                     SourceRow(src, srcStride, 2 * row + 1, height),
                     SourceRow(src, srcStride, 2 * row + 2, height), 0, width, pu.data(),
                     pv.data());
        RepeatEdges(pu.data(), width);
        RepeatEdges(pv.data(), width);
        ChromaSamples(pu.data(), pv.data(), u + static_cast<intptr_t>(row) * chromaStride,
                      v + static_cast<intptr_t>(row) * chromaStride, 0, (width + 1) / 2);
    }
}

using ToYuvRows = void (*)(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                           uint8_t* v, int chromaStride, int width, int height);

void BgraToYuv420Plain(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                       uint8_t* v, int chromaStride, int width, int height) {
    for (int row = 0; row < height; ++row)
        LumaRow(src + static_cast<intptr_t>(row) * srcStride,
                y + static_cast<intptr_t>(row) * yStride, 0, width);
    ChromaPlanes(src, srcStride, u, v, chromaStride, width, height);
}

#ifdef CMACCEL_X86
// Even and odd dwords of two vectors, each in order.
__attribute__((target("avx2"))) inline __m256i Evens(__m256i p, __m256i q) {
    return _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(q),
                                              _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
}
__attribute__((target("avx2"))) inline __m256i Odds(__m256i p, __m256i q) {
    return _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(p), _mm256_castsi256_ps(q),
                                              _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) inline __m256i LoadPixels(const uint8_t* row, int x) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
}

// 9 (b + c) - (a + d) of every 16-bit component.
__attribute__((target("avx2"))) inline __m256i Column(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i middle = _mm256_add_epi16(b, c);
    return _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(middle, 3), middle),
                            _mm256_add_epi16(a, d));
}

// Eight chroma samples (ChromaSamples) from the pixel values from p on, rounded and placed
// around 128 in 32 bits; reads p[0] .. p[17].
__attribute__((target("avx2"))) inline __m256i EightSamples(const int32_t* p) {
    const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i l2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i l3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 10));
    const __m256i middle = _mm256_add_epi32(Odds(l0, l1), Evens(l2, l3));
    const __m256i sum = _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(middle, 3), middle),
                                         _mm256_add_epi32(Evens(l0, l1), Odds(l2, l3)));
    return _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 22)), 23),
        _mm256_set1_epi32(128));
}

// The same integer arithmetic, sixteen pixels of luma and eight of chroma at a time: the
// results are those of the plain loops bit for bit (the products are exact in 32 bits; the packs
// saturate exactly as Clip).
__attribute__((target("avx2"))) void BgraToYuv420Avx2(const uint8_t* src, int srcStride, uint8_t* y,
                                                      int yStride, uint8_t* u, uint8_t* v,
                                                      int chromaStride, int width, int height) {
    const __m256i zero = _mm256_setzero_si256();
    // Per pixel (B, G, R, A) as 16-bit pairs: madd gives (cB B + cG G, cR R).
    const __m256i ky = _mm256_set1_epi64x(PixelWords(kYb, kYg, kYr));
    // Dword order after the in-lane packs: 0, 4, 1, 5 restores pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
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
                    _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 14)), 15),
                    _mm256_set1_epi32(16));
            }
            const __m256i words = _mm256_packs_epi32(sums[0], sums[1]);
            const __m256i bytes =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yd + x), _mm256_castsi256_si128(bytes));
        }
        LumaRow(s, yd, wide, width);
    }
    const __m256i ku = _mm256_set1_epi64x(PixelWords(kUb, kUg, kUr));
    const __m256i kv = _mm256_set1_epi64x(PixelWords(kVb, kVg, kVr));
    const int chromaWidth = (width + 1) / 2;
    const int pixelsWide = width & ~7, samplesWide = chromaWidth & ~7;
    std::vector<int32_t> pu(static_cast<size_t>(width) + 3), pv(pu.size());
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const uint8_t* a = SourceRow(src, srcStride, 2 * row - 1, height);
        const uint8_t* b = SourceRow(src, srcStride, 2 * row, height);
        const uint8_t* c = SourceRow(src, srcStride, 2 * row + 1, height);
        const uint8_t* d = SourceRow(src, srcStride, 2 * row + 2, height);
        for (int x = 0; x < pixelsWide; x += 8) {
            const __m256i pa = LoadPixels(a, x), pb = LoadPixels(b, x), pc = LoadPixels(c, x),
                          pd = LoadPixels(d, x);
            const __m256i lo =
                Column(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero),
                       _mm256_unpacklo_epi8(pc, zero), _mm256_unpacklo_epi8(pd, zero));
            const __m256i hi =
                Column(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero),
                       _mm256_unpackhi_epi8(pc, zero), _mm256_unpackhi_epi8(pd, zero));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(pu.data() + x + 1),
                _mm256_hadd_epi32(_mm256_madd_epi16(lo, ku), _mm256_madd_epi16(hi, ku)));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(pv.data() + x + 1),
                _mm256_hadd_epi32(_mm256_madd_epi16(lo, kv), _mm256_madd_epi16(hi, kv)));
        }
        ColumnPixels(a, b, c, d, pixelsWide, width, pu.data(), pv.data());
        RepeatEdges(pu.data(), width);
        RepeatEdges(pv.data(), width);
        uint8_t* ud = u + static_cast<intptr_t>(row) * chromaStride;
        uint8_t* vd = v + static_cast<intptr_t>(row) * chromaStride;
        for (int x = 0; x < samplesWide; x += 8) {
            // Reads pixel values 2x .. 2x + 17: within the row and its repeated edges.
            const __m256i words = _mm256_packs_epi32(EightSamples(pu.data() + 2 * x),
                                                     EightSamples(pv.data() + 2 * x));
            const __m256i bytes =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(ud + x), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(vd + x),
                             _mm_srli_si128(_mm256_castsi256_si128(bytes), 8));
        }
        ChromaSamples(pu.data(), pv.data(), ud, vd, samplesWide, chromaWidth);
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
