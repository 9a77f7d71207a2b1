/*
 * Runs the inner loops of the picture filters over rows of 32-bit pixels: blending two rows,
 * sampling pictures at given points, drawing a folded flap and box blurring along rows and down
 * columns. The public functions ask Kernels() on every call which form to use and pass the work to
 * an AVX2 loop, where the build and the processor have one, or to a plain loop. The AVX2 loops
 * over pixels follow the plain formulas eight pixels at a time and hand the remaining pixels to
 * the plain loop. The chosen form, held in one atomic, is the only state kept between calls, so
 * different rows can be worked on by different threads.
 */
#include "platform/filters/warp.h"

#include "platform/filters/wide.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

namespace Filters {

namespace {

// The weight k runs from 0 (all a) to 256 (all b). Both inputs are read at i before out[i] is
// written, so out may be a or b itself.
void BlendRowPlain(const uint32_t* a, const uint32_t* b, uint32_t k, int n,
                   uint32_t* out) noexcept {
    for (int i = 0; i < n; ++i)
        out[i] = Lerp(a[i], b[i], k);
}

// Samples a at (x[i], y[i]) and blends it with b at the same point or, when b is null, with the
// ready row t at i. With b given, t is not read. The start index lets the AVX2 form leave its last
// pixels to this loop, with i still counting from the start of the row.
void WarpRowPlain(const Pixels& a, const Pixels* b, const uint32_t* t, const float* x,
                  const float* y, uint32_t k, int from, int n, uint32_t* out) noexcept {
    for (int i = from; i < n; ++i)
        out[i] = Lerp(a.Sample(x[i], y[i]), b ? b->Sample(x[i], y[i]) : t[i], k);
}

void SampleRowPlain(const Pixels& a, const float* x, const float* y, int from, int n,
                    uint32_t* out) noexcept {
    for (int i = from; i < n; ++i)
        out[i] = a.Sample(x[i], y[i]);
}

// Draws the flap's part of row y between from and to. Each pixel is mirrored in the fold line
// through (qx, qy), and the back is read at the mirrored point. The formula needs a normal (nx,
// ny) of length 1.
void FoldRowPlain(const Pixels& back, const Fold& f, int y, int from, int to,
                  uint32_t* row) noexcept {
    const double py = y + 0.5;
    for (int x = from; x < to; ++x) {
        const double px = x + 0.5;
        // Signed distance of the pixel's centre from the fold, positive on the side the normal
        // points to. Going back twice that distance along the normal gives the mirror point: with
        // the fold at x = 10 and normal (1, 0), a centre at 12.5 has side 2.5 and reads from 7.5.
        const double side = (px - f.qx) * f.nx + (py - f.qy) * f.ny;
        const double mx = px - 2 * side * f.nx, my = py - 2 * side * f.ny;
        // The flap does not reach this pixel, so it keeps what the row already holds.
        if (mx < 0 || mx >= f.w || my < 0 || my >= f.h) continue;
        // Sample counts from pixel centres while mx and my count from pixel edges, hence the half
        // pixel taken off.
        const uint32_t b = back.Sample(static_cast<float>(mx - 0.5), static_cast<float>(my - 0.5));
        // Weight 128 is halfway to white at the pixel's own alpha: an opaque channel of 100
        // becomes (100 * 128 + 255 * 128 + 128) >> 8 = 178.
        uint32_t out = Lerp(b, WhiteOf(b), 128);
        if (f.depth > 0) {
            // The shade is strongest at the fold and fades to nothing at distance curl. With depth
            // 1, a pixel half a curl away gets 0.3 * 0.5 = 0.15, a weight of 38 out of 256.
            const double away = std::min(1.0, side / f.curl);
            out = Lerp(out, BlackOf(out), Weight(static_cast<float>(0.3 * f.depth * (1 - away))));
        }
        row[x] = out;
    }
}

// The box's divisor as a multiplier: floor((s + half) / count) = ((s + half) mul) >> 32 for
// every sum of 8-bit values.
struct BoxDivisor {
    uint32_t half, mul;
    explicit BoxDivisor(int r) noexcept {
        // The multiplier is 2^32 / count rounded up. For r = 1 the count is 3, half is 1 and mul
        // is 1431655766, so a sum of 5 gives (6 * mul) >> 32 = 2, as 6 / 3 does. It needs r of at
        // least 1, since for a count of 1 the multiplier would be 2^32, which 32 bits cannot hold.
        const uint64_t count = 2 * static_cast<uint64_t>(r) + 1;
        half = static_cast<uint32_t>(count / 2);
        mul = static_cast<uint32_t>(((uint64_t{1} << 32) + count - 1) / count);
    }
    [[nodiscard]] uint32_t operator()(uint32_t s) const noexcept {
        // The product needs 64 bits, but s + half is added in 32, so the window's largest sum, 255
        // * (2r + 1), plus half must stay below 2^32.
        return static_cast<uint32_t>((uint64_t{s + half} * mul) >> 32);
    }
};

// Blurs one row with a sliding window, so the cost per pixel does not grow with r. Pixels beyond
// the ends repeat the end pixel. The window is filled before the loop over the pixels, so n must
// be at least 1, and out must not overlap in, because pixels already passed are read again when
// they leave the window.
void BoxRowPlain(const uint32_t* in, uint32_t* out, int n, int r) noexcept {
    const BoxDivisor divide(r);
    uint32_t s[4] = {0, 0, 0, 0};
    auto at = [&](long long j) { return in[j < 0 ? 0 : (j >= n ? n - 1 : j)]; };
    // Fills the window around pixel 0. For values 30, 60, 90 and r = 1 it starts as 30 + 30 + 60 =
    // 120, giving 40; the next sums are 180 and 240, giving 60 and 80.
    for (long long j = -r; j <= r; ++j)
        for (int c = 0; c < 4; ++c)
            s[c] += (at(j) >> (8 * c)) & 0xFF;
    for (int i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (int c = 0; c < 4; ++c)
            v |= divide(s[c]) << (8 * c);
        out[i] = v;
        // The index is widened before r is added, so that it cannot overflow an int near the end
        // of a long row.
        const uint32_t add = at(static_cast<long long>(i) + r + 1);
        const uint32_t sub = at(static_cast<long long>(i) - r);
        // The difference may wrap below zero, which does no harm: unsigned arithmetic brings the
        // sum back to the right value when it is added.
        for (int c = 0; c < 4; ++c)
            s[c] += ((add >> (8 * c)) & 0xFF) - ((sub >> (8 * c)) & 0xFF);
    }
}

// Blurs columns x0 to x1 - 1 downwards, with one running sum per channel of each column. Going row
// by row, not column by column, reads memory in order. Only these columns of out are written, so
// separate column ranges can be done independently. The output must not share memory with in,
// whose earlier rows are read again as they leave the window.
void BoxColumnsPlain(const Pixels& in, uchar* out, qsizetype outStride, int x0, int x1,
                     int r) noexcept {
    const BoxDivisor divide(r);
    const int h = in.h;
    const auto n = static_cast<size_t>(x1 - x0) * 4;
    std::vector<uint32_t> sums(n, 0);
    auto bytes = [&](long long y) {
        return reinterpret_cast<const uchar*>(in.Row(y < 0 ? 0 : (y >= h ? h - 1 : y)) + x0);
    };
    for (long long j = -r; j <= r; ++j) {
        const uchar* b = bytes(j);
        for (size_t i = 0; i < n; ++i)
            sums[i] += b[i];
    }
    // The row is written from the window centred on it before the window moves down; the row at y
    // + r + 1 then enters and the one at y - r leaves, both held to the picture.
    for (int y = 0; y < h; ++y) {
        uchar* o = out + y * outStride + static_cast<qsizetype>(x0) * 4;
        for (size_t i = 0; i < n; ++i)
            o[i] = static_cast<uchar>(divide(sums[i]));
        const uchar* add = bytes(static_cast<long long>(y) + r + 1);
        const uchar* sub = bytes(static_cast<long long>(y) - r);
        for (size_t i = 0; i < n; ++i)
            sums[i] += static_cast<uint32_t>(add[i]) - sub[i];
    }
}

#ifdef FILTERS_X86

// Lerp of eight pixels; k holds each pixel's weight (0 .. 256) in both 16-bit halves of its
// lane. Every channel's s (256 - k) + t k + 128 fits 16 bits, so the sums stay in 16-bit lanes.
FILTERS_AVX2 __attribute__((always_inline)) inline __m256i Lerp8(__m256i s, __m256i t,
                                                                 __m256i k) noexcept {
    // The channels are split into two sets, since a product of an 8-bit channel and a 9-bit weight
    // needs a 16-bit lane. The largest sum is 255 * 256 + 128 = 65408, just within an unsigned
    // lane.
    const __m256i j = _mm256_sub_epi16(_mm256_set1_epi16(256), k);
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(s, low), j),
                                  _mm256_mullo_epi16(_mm256_and_si256(t, low), k));
    rb = _mm256_srli_epi16(_mm256_add_epi16(rb, half), 8);
    __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(s, 8), j),
                                  _mm256_mullo_epi16(_mm256_srli_epi16(t, 8), k));
    // This set's results belong in the high bytes, so clearing the low bytes does the work of
    // shifting down by 8 and back up.
    ag = _mm256_andnot_si256(low, _mm256_add_epi16(ag, half));
    return _mm256_or_si256(rb, ag);
}

// Weights 0 .. 256 in 32-bit lanes, repeated into both 16-bit halves.
FILTERS_AVX2 __attribute__((always_inline)) inline __m256i Both(__m256i k) noexcept {
    // Weights stay within 0 .. 256, so the two halves cannot overlap: 256 becomes 0x01000100.
    return _mm256_or_si256(k, _mm256_slli_epi32(k, 16));
}

// Where eight bilinear samples read: the index of each one's top left pixel and its weights
// across and down (0 .. 256, in both 16-bit halves).
struct Taps {
    // Locate stores with an aligned instruction, which needs this 32-byte alignment.
    alignas(32) int at[8];
    __m256i kx, ky;
};

// A picture's geometry prepared for eight samples at a time. Each sample reads two pairs of
// neighbouring pixels with one 64-bit load each (plain loads: gathers are slower on some
// processors); a sample on the last column or row reads the pair before it with weight 256 on
// its second pixel, which is the same value.
struct Gatherer {
    __m256 maxX, maxY;
    __m256i lastPairX, lastPairY, stride;
    ptrdiff_t strideBytes;

    FILTERS_AVX2 explicit Gatherer(const Pixels& p) noexcept
        : maxX(_mm256_set1_ps(static_cast<float>(p.w - 1))),
          maxY(_mm256_set1_ps(static_cast<float>(p.h - 1))), lastPairX(_mm256_set1_epi32(p.w - 2)),
          lastPairY(_mm256_set1_epi32(p.h - 2)),
          stride(_mm256_set1_epi32(static_cast<int>(p.stride / 4))), strideBytes(p.stride) {}

    // Whether the picture suits: two pixels a row and two rows at least, and every pixel's
    // index within 32 bits.
    static bool Suits(const Pixels& p) noexcept {
        // Two pixels and two rows are what make w - 2 and h - 2 valid pair positions. The stride
        // must be whole pixels because samples are addressed by one pixel index, y * stride + x.
        return p.w >= 2 && p.h >= 2 && p.stride % 4 == 0 &&
               static_cast<long long>(p.h) * (p.stride / 4) < INT_MAX;
    }
    // Whether two pictures share their geometry, so that one Locate serves both.
    static bool Same(const Pixels& a, const Pixels& b) noexcept {
        return a.w == b.w && a.h == b.h && a.stride == b.stride;
    }

    // Holds eight points to the picture and turns them into pixel indices and weights. Whatever x
    // and y contain, the indices stay inside the picture, so Fetch can be used even for lanes
    // whose result is thrown away.
    [[nodiscard]] FILTERS_AVX2 __attribute__((always_inline)) Taps Locate(__m256 x,
                                                                          __m256 y) const noexcept {
        const __m256 zero = _mm256_setzero_ps();
        // max(v, 0) gives 0 for not a number, as the plain clamp does.
        x = _mm256_min_ps(_mm256_max_ps(x, zero), maxX);
        y = _mm256_min_ps(_mm256_max_ps(y, zero), maxY);
        // Truncation equals rounding down here, as the coordinates are no longer negative.
        __m256i x0 = _mm256_cvttps_epi32(x), y0 = _mm256_cvttps_epi32(y);
        const __m256 scale = _mm256_set1_ps(256.0f), round = _mm256_set1_ps(0.5f);
        // The fraction becomes a rounded weight: x = 2.25 gives index 2 and weight 64. A fraction
        // close to 1 can round to 256, which takes the right pixel whole.
        __m256i fx = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(x0)), scale), round));
        __m256i fy = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(y0)), scale), round));
        const __m256i full = _mm256_set1_epi32(256);
        // The weights must be set before the indices are lowered, since the test needs the
        // original index. In a picture 10 wide, x = 9 gives index 9, beyond the last pair at 8; it
        // becomes index 8 with weight 256, which is pixel 9 exactly.
        fx = _mm256_blendv_epi8(fx, full, _mm256_cmpgt_epi32(x0, lastPairX));
        fy = _mm256_blendv_epi8(fy, full, _mm256_cmpgt_epi32(y0, lastPairY));
        x0 = _mm256_min_epi32(x0, lastPairX);
        y0 = _mm256_min_epi32(y0, lastPairY);
        Taps taps;
        _mm256_store_si256(reinterpret_cast<__m256i*>(taps.at),
                           _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0));
        taps.kx = Both(fx);
        taps.ky = Both(fy);
        return taps;
    }

    // The eight samples of the picture at `bits`.
    [[nodiscard]] FILTERS_AVX2 __attribute__((always_inline)) __m256i
    Fetch(const uchar* bits, const Taps& taps) const noexcept {
        const auto* p = reinterpret_cast<const char*>(bits);
        __m256i a0, a1, b0, b1;
        Pairs(p, taps.at, a0, a1);
        // The lower pairs use the same indices one stride further on. That row exists because
        // Locate keeps the upper row at h - 2 or less.
        Pairs(p + strideBytes, taps.at, b0, b1);
        return Lerp8(Lerp8(a0, a1, taps.kx), Lerp8(b0, b1, taps.kx), taps.ky);
    }

    // The pixels at the eight indices and their right neighbours.
    static FILTERS_AVX2 __attribute__((always_inline)) void
    Pairs(const char* p, const int* at, __m256i& left, __m256i& right) noexcept {
        auto pair = [p](int i) {
            long long v;
            // Copying the bytes allows a pair to start at an odd pixel, where an 8-byte access
            // would be misaligned. The left pixel ends up in the low half.
            std::memcpy(&v, p + static_cast<ptrdiff_t>(i) * 4, 8);
            return v;
        };
        // Four pairs arrive as L0 R0 L1 R1 and so on; this order puts the left pixels in the lower
        // half and the right ones in the upper. The two halves of lo and hi are then joined into
        // eight left and eight right pixels.
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i lo = _mm256_permutevar8x32_epi32(
            _mm256_setr_epi64x(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3])), order);
        const __m256i hi = _mm256_permutevar8x32_epi32(
            _mm256_setr_epi64x(pair(at[4]), pair(at[5]), pair(at[6]), pair(at[7])), order);
        left = _mm256_permute2x128_si256(lo, hi, 0x20);
        right = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
};

FILTERS_AVX2 void BlendRowAvx2(const uint32_t* a, const uint32_t* b, uint32_t k, int n,
                               uint32_t* out) noexcept {
    const __m256i kk = _mm256_set1_epi16(static_cast<short>(k));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lerp8(s, t, kk));
    }
    for (; i < n; ++i)
        out[i] = Lerp(a[i], b[i], k);
}

// The AVX2 form of WarpRowPlain. Pictures that do not suit the paired loads go to the plain loop
// as a whole.
FILTERS_AVX2 void WarpRowAvx2(const Pixels& a, const Pixels* b, const uint32_t* t, const float* x,
                              const float* y, uint32_t k, int n, uint32_t* out) noexcept {
    if (!Gatherer::Suits(a) || (b && !Gatherer::Suits(*b))) {
        WarpRowPlain(a, b, t, x, y, k, 0, n, out);
        return;
    }
    const Gatherer ga(a);
    // Without b this is built from a just to have a value; its Fetch is then not called.
    const Gatherer gb(b ? *b : a);
    // When both pictures have the same size and stride, the indices and weights found for a are
    // reused for b.
    const bool shared = b && Gatherer::Same(a, *b);
    const __m256i kk = _mm256_set1_epi16(static_cast<short>(k));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 px = _mm256_loadu_ps(x + i), py = _mm256_loadu_ps(y + i);
        const Taps taps = ga.Locate(px, py);
        const __m256i s = ga.Fetch(a.bits, taps);
        __m256i second;
        if (!b)
            second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        else if (shared)
            second = gb.Fetch(b->bits, taps);
        else
            second = gb.Fetch(b->bits, gb.Locate(px, py));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lerp8(s, second, kk));
    }
    // The last n % 8 pixels, starting at i, so that no partial vector is read or written.
    WarpRowPlain(a, b, t, x, y, k, i, n, out);
}

FILTERS_AVX2 void SampleRowAvx2(const Pixels& a, const float* x, const float* y, int n,
                                uint32_t* out) noexcept {
    if (!Gatherer::Suits(a)) {
        SampleRowPlain(a, x, y, 0, n, out);
        return;
    }
    const Gatherer ga(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i),
            ga.Fetch(a.bits, ga.Locate(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i))));
    SampleRowPlain(a, x, y, i, n, out);
}

// White and black at each pixel's alpha.
FILTERS_AVX2 __attribute__((always_inline)) inline __m256i White8(__m256i p) noexcept {
    // The shuffle works within each 128-bit half, so both halves use the same indices: bytes 3, 7,
    // 11 and 15 are the alphas of the four pixels there.
    const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                           3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_shuffle_epi8(p, alpha);
}
FILTERS_AVX2 __attribute__((always_inline)) inline __m256i Black8(__m256i p) noexcept {
    return _mm256_and_si256(p, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Weight() of four floats, in 32-bit lanes.
FILTERS_AVX2 __attribute__((always_inline)) inline __m128i Weight4(__m128 w) noexcept {
    const __m128i k =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(w, _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
    // The comparisons settle the ends whatever the conversion gave: weights of zero or less, and
    // not a number, become 0, and 1 or more becomes 256. A weight of 0.5 gives 128.
    const __m128i some = _mm_castps_si128(_mm_cmpgt_ps(w, _mm_setzero_ps()));
    const __m128i full = _mm_castps_si128(_mm_cmpge_ps(w, _mm_set1_ps(1.0f)));
    return _mm_blendv_epi8(_mm_and_si128(k, some), _mm_set1_epi32(256), full);
}

// Four pixels of the fold from x on: where the flap reads (as floats), whether it lands on
// the picture, and its shading weight.
struct FoldStep {
    __m128 sx, sy;
    __m128i inside, weight;
};

// Does the geometry of FoldRowPlain in doubles, which fit four to a vector, so FoldRowAvx2 calls
// it twice for eight pixels. The caller passes dy, the row's share of the distance to the fold, as
// it is the same for the whole row.
FILTERS_AVX2 __attribute__((always_inline)) inline FoldStep FoldAt(const Fold& f, __m256d py,
                                                                   __m256d dy, int x) noexcept {
    const __m256d px = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))),
        _mm256_set1_pd(0.5));
    const __m256d side = _mm256_add_pd(
        _mm256_mul_pd(_mm256_sub_pd(px, _mm256_set1_pd(f.qx)), _mm256_set1_pd(f.nx)), dy);
    const __m256d twice = _mm256_add_pd(side, side);
    const __m256d mx = _mm256_sub_pd(px, _mm256_mul_pd(twice, _mm256_set1_pd(f.nx)));
    const __m256d my = _mm256_sub_pd(py, _mm256_mul_pd(twice, _mm256_set1_pd(f.ny)));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d in =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(mx, zero, _CMP_GE_OQ),
                                    _mm256_cmp_pd(mx, _mm256_set1_pd(f.w), _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(my, zero, _CMP_GE_OQ),
                                    _mm256_cmp_pd(my, _mm256_set1_pd(f.h), _CMP_LT_OQ)));
    const __m256d half = _mm256_set1_pd(0.5);
    FoldStep step;
    step.sx = _mm256_cvtpd_ps(_mm256_sub_pd(mx, half));
    step.sy = _mm256_cvtpd_ps(_mm256_sub_pd(my, half));
    // The lanes' masks, 64 bits each, narrowed to 32.
    step.inside = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(in), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    // This is computed for depth 0 too, but the caller then ignores the weight. The 1.0 is the
    // second operand because the minimum returns that one when the division gives not a number,
    // matching the plain form.
    const __m256d away =
        _mm256_min_pd(_mm256_div_pd(side, _mm256_set1_pd(f.curl)), _mm256_set1_pd(1.0));
    const __m256d shade =
        _mm256_mul_pd(_mm256_set1_pd(0.3 * f.depth), _mm256_sub_pd(_mm256_set1_pd(1.0), away));
    step.weight = Weight4(_mm256_cvtpd_ps(shade));
    return step;
}

FILTERS_AVX2 void FoldRowAvx2(const Pixels& back, const Fold& f, int y, int from, int to,
                              uint32_t* row) noexcept {
    if (!Gatherer::Suits(back)) {
        FoldRowPlain(back, f, y, from, to, row);
        return;
    }
    const Gatherer g(back);
    const double pyValue = y + 0.5;
    const __m256d py = _mm256_set1_pd(pyValue);
    const __m256d dy = _mm256_set1_pd((pyValue - f.qy) * f.ny);
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const FoldStep a = FoldAt(f, py, dy, x), b = FoldAt(f, py, dy, x + 4);
        const __m256i inside = _mm256_setr_m128i(a.inside, b.inside);
        // None of the eight pixels is covered by the flap, so the sampling is saved and the row
        // stays as it is.
        if (_mm256_testz_si256(inside, inside)) continue;
        const __m256i p = g.Fetch(
            back.bits, g.Locate(_mm256_setr_m128(a.sx, b.sx), _mm256_setr_m128(a.sy, b.sy)));
        __m256i out = Lerp8(p, White8(p), _mm256_set1_epi16(128));
        if (f.depth > 0) out = Lerp8(out, Black8(out), Both(_mm256_setr_m128i(a.weight, b.weight)));
        auto* at = reinterpret_cast<__m256i*>(row + x);
        // Pixels the flap does not cover are written back with their old values.
        _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), out, inside));
    }
    FoldRowPlain(back, f, y, x, to, row);
}

// BoxDivisor over eight sums at once.
FILTERS_AVX2 __attribute__((always_inline)) inline __m256i Divide8(__m256i s, __m256i half,
                                                                   __m256i mul) noexcept {
    const __m256i v = _mm256_add_epi32(s, half);
    // The multiplication takes the even 32-bit lanes and gives 64-bit products, whose upper halves
    // are the quotients. The even quotients are shifted down into place; the odd lanes are first
    // moved to even positions, and their quotients already land in the odd lanes that the blend
    // takes.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, mul), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), mul);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The four channels of in[j], j clamped to 0 .. n - 1, as 32-bit lanes.
FILTERS_AVX2 __attribute__((always_inline)) inline __m128i Widen4(const uint32_t* in, int n,
                                                                  long long j) noexcept {
    const uint32_t p = in[j < 0 ? 0 : (j >= n ? n - 1 : j)];
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(p)));
}

// The 32 channels of eight pixels as four vectors of 32-bit lanes.
FILTERS_AVX2 __attribute__((always_inline)) inline void Widen32(const __m128i* p,
                                                                __m256i v[4]) noexcept {
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
    v[0] = _mm256_cvtepu8_epi32(a);
    v[1] = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(a, a));
    v[2] = _mm256_cvtepu8_epi32(b);
    v[3] = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(b, b));
}

// Eight 32-bit sums, kept aligned in a std::vector.
struct alignas(32) Sums8 {
    uint32_t v[8];
};

// The sliding window of BoxRowPlain with the four channels of one pixel in one vector. It moves
// pixel by pixel, as each sum depends on the one before, so there is no remainder to hand over.
FILTERS_AVX2 void BoxRowAvx2(const uint32_t* in, uint32_t* out, int n, int r) noexcept {
    const BoxDivisor divide(r);
    const __m128i half = _mm_set1_epi32(static_cast<int>(divide.half));
    const __m128i mul = _mm_set1_epi32(static_cast<int>(divide.mul));
    __m128i s = _mm_setzero_si128();
    for (long long j = -r; j <= r; ++j)
        s = _mm_add_epi32(s, Widen4(in, n, j));
    for (int i = 0; i < n; ++i) {
        const __m128i v = _mm_add_epi32(s, half);
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, mul), 32);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), mul);
        // The mask counts 16-bit words, so 0xCC picks the second and fourth 32-bit lanes, the odd
        // quotients.
        const __m128i q = _mm_blend_epi16(even, odd, 0xCC);
        // Quotients are at most 255, so the two saturating packs just narrow them to bytes without
        // changing them.
        const __m128i words = _mm_packus_epi32(q, q);
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        s = _mm_sub_epi32(_mm_add_epi32(s, Widen4(in, n, static_cast<long long>(i) + r + 1)),
                          Widen4(in, n, static_cast<long long>(i) - r));
    }
}

FILTERS_AVX2 void BoxColumnsAvx2(const Pixels& in, uchar* out, qsizetype outStride, int x0, int x1,
                                 int r) noexcept {
    // Columns 3 to 24 (x1 = 25) give whole = 19: two groups of eight here and the last six columns
    // by the plain loop. The two parts write different columns and read just the input, so their
    // order does not matter.
    const int whole = x0 + (x1 - x0) / 8 * 8; // eight pixels at a time up to here
    if (whole < x1) BoxColumnsPlain(in, out, outStride, whole, x1, r);
    if (whole == x0) return;
    const BoxDivisor divide(r);
    const __m256i half = _mm256_set1_epi32(static_cast<int>(divide.half));
    const __m256i mul = _mm256_set1_epi32(static_cast<int>(divide.mul));
    const int h = in.h;
    const int groups = (whole - x0) / 8;
    // Four vectors of eight 32-bit sums for every eight pixels.
    std::vector<Sums8> store(static_cast<size_t>(groups) * 4, Sums8{});
    // The sums are used directly as vectors, which requires the 32-byte alignment that Sums8 gives
    // its elements.
    auto* sums = reinterpret_cast<__m256i*>(store.data());
    auto row = [&](long long y) {
        return reinterpret_cast<const __m128i*>(in.Row(y < 0 ? 0 : (y >= h ? h - 1 : y)) + x0);
    };
    for (long long j = -r; j <= r; ++j) {
        const __m128i* p = row(j);
        for (int g = 0; g < groups; ++g) {
            __m256i v[4];
            Widen32(p + 2 * g, v);
            for (int q = 0; q < 4; ++q)
                sums[4 * g + q] = _mm256_add_epi32(sums[4 * g + q], v[q]);
        }
    }
    // The packs below work within 128-bit halves and leave the pixels in the order 0 2 4 6 1 3 5
    // 7; this permutation restores 0 to 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int y = 0; y < h; ++y) {
        auto* o = reinterpret_cast<__m256i*>(out + y * outStride + static_cast<qsizetype>(x0) * 4);
        const __m128i* add = row(static_cast<long long>(y) + r + 1);
        const __m128i* sub = row(static_cast<long long>(y) - r);
        for (int g = 0; g < groups; ++g) {
            __m256i* s = &sums[4 * static_cast<size_t>(g)];
            const __m256i ab =
                _mm256_packus_epi32(Divide8(s[0], half, mul), Divide8(s[1], half, mul));
            const __m256i cd =
                _mm256_packus_epi32(Divide8(s[2], half, mul), Divide8(s[3], half, mul));
            _mm256_storeu_si256(o + g,
                                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
            __m256i plus[4], minus[4];
            Widen32(add + 2 * g, plus);
            Widen32(sub + 2 * g, minus);
            for (int q = 0; q < 4; ++q)
                s[q] = _mm256_sub_epi32(_mm256_add_epi32(s[q], plus[q]), minus[q]);
        }
    }
}

#endif

RowKernels CpuKernels() noexcept {
#ifdef FILTERS_X86
    // Lets the feature test work even when called before the program's constructors have run.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return RowKernels::Avx2;
#endif
    return RowKernels::Plain;
}

// The forms in use: the processor's best, found on first use, unless lowered.
std::atomic<int> kernels{-1};

// Detects the processor's form on the first call and returns the stored choice afterwards. Relaxed
// ordering is enough, because the number itself is all that threads share through it.
RowKernels Kernels() noexcept {
    int k = kernels.load(std::memory_order_relaxed);
    if (k < 0) {
        k = static_cast<int>(CpuKernels());
        int expected = -1;
        // Stores the result only if the value is still undecided. If another thread has set it
        // meanwhile, perhaps to a lowered form through UseRowKernels, expected receives that value
        // and it is used. The strong exchange matters: a weak one may fail for no reason and leave
        // -1 as the answer.
        if (!kernels.compare_exchange_strong(expected, k, std::memory_order_relaxed)) k = expected;
    }
    return static_cast<RowKernels>(k);
}

} // namespace

RowKernels UsedRowKernels() noexcept {
    return Kernels();
}

// Sets the form for later calls and returns the one actually taken, never above what the processor
// supports. The limit is worked out afresh, so a lowered choice can be raised again. The
// comparison relies on RowKernels numbering its forms upwards from the plainest, and on none being
// negative, since -1 means undecided.
RowKernels UseRowKernels(RowKernels wanted) noexcept {
    const RowKernels best = CpuKernels();
    const RowKernels k = static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
    kernels.store(static_cast<int>(k), std::memory_order_relaxed);
    return k;
}

void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t k, int n, uint32_t* out) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        BlendRowAvx2(a, b, k, n, out);
        return;
    }
#endif
    BlendRowPlain(a, b, k, n, out);
}

// The output may be t itself, but must not lie inside a or b, as samples there may be read after
// their place has been written.
void WarpRow(const Pixels& a, const Pixels* b, const uint32_t* t, const float* x, const float* y,
             uint32_t k, int n, uint32_t* out) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        WarpRowAvx2(a, b, t, x, y, k, n, out);
        return;
    }
#endif
    WarpRowPlain(a, b, t, x, y, k, 0, n, out);
}

// Changes just the pixels the flap covers, so the row must already hold what lies beneath it. The
// back must be separate from the row, since mirrored points may fall on pixels already drawn.
void FoldRow(const Pixels& back, const Fold& fold, int y, int from, int to,
             uint32_t* row) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        FoldRowAvx2(back, fold, y, from, to, row);
        return;
    }
#endif
    FoldRowPlain(back, fold, y, from, to, row);
}

void BoxRow(const uint32_t* in, uint32_t* out, int n, int r) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        BoxRowAvx2(in, out, n, r);
        return;
    }
#endif
    BoxRowPlain(in, out, n, r);
}

// Blurs downwards only; a blur in both directions also needs BoxRow on every row, with the result
// of one pass as the input of the other.
void BoxColumns(const Pixels& in, uchar* out, qsizetype outStride, int x0, int x1, int r) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        BoxColumnsAvx2(in, out, outStride, x0, x1, r);
        return;
    }
#endif
    BoxColumnsPlain(in, out, outStride, x0, x1, r);
}

void SampleRow(const Pixels& a, const float* x, const float* y, int n, uint32_t* out) noexcept {
#ifdef FILTERS_X86
    if (Kernels() == RowKernels::Avx2) {
        SampleRowAvx2(a, x, y, n, out);
        return;
    }
#endif
    SampleRowPlain(a, x, y, 0, n, out);
}

} // namespace Filters
