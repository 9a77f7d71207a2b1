// BgraToYuv420Fitted: the plain conversion, then, where colours reach the edge of the RGB cube,
// luma and chroma fitted to what a decoder makes of them.
//
// A decoder clips what lies beyond the cube, so there the plain conversion does not give the
// colours back: a video's saturated colours that a 32-bit picture took clipped pull the chroma
// they share with their neighbours toward neutral, and white beside colours takes their
// chroma. Twice, each pixel's colour as a decoder gives it (the chroma interpolated by
// YuvToBgraForEncoder's taps at the centred siting, BT.601 studio range, clipped) is compared
// with the pixel's, and the difference, made YUV, is added to its luma and, through
// BgraToYuv420's chroma filter, to its chroma samples.
//
// Only blocks that hold a colour with a component at 0 or 255 among colours that spread widely
// around them, and the blocks next to those, are worked on; elsewhere a decoder gives the
// pixels back as near as the fit would. The work goes over the runs of such blocks in each row
// of blocks, separably (each interpolation and filter is four taps one way, then four the
// other), in vector loops.
#include "platform/cmaccel/clones.h"
#include "platform/cmaccel/yuv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CMACCEL_FIT_X86 1
#endif

namespace Accel {

namespace FitRows {

// Each row of a 4:2:0 chroma plane made full width, in 160ths: pixel 2i from samples
// i - 2 .. i + 1, pixel 2i + 1 from i - 1 .. i + 2 (YuvToBgraForEncoder's taps for chroma sited
// between the block's two luma samples). `c` holds `count` samples with two repeated at each
// end (c[-2], c[-1], c[count], c[count + 1]); `out` takes 2 x count values.
CMACCEL_CLONES("arch=haswell", "default")
void Widen(const float* __restrict c, float* __restrict out, int count) {
    for (int i = 0; i < count; ++i) {
        out[2 * i] = -2 * c[i - 2] + 34 * c[i - 1] + 146 * c[i] - 18 * c[i + 1];
        out[2 * i + 1] = -18 * c[i - 1] + 146 * c[i] + 34 * c[i + 1] - 2 * c[i + 2];
    }
}

// The rows of chroma made full width that one row of pixels is decoded from, with their taps
// down (in 160ths).
struct Rows {
    const float* u[4];
    const float* v[4];
    float w[4];
};

constexpr float kWidenedOne = 1.0f / (160.0f * 160.0f);

// The chroma (less 128) of pixel x from the four rows `r`.
inline float DownAt(const float* const* r, const float* w, int x) {
    return (w[0] * r[0][x] + w[1] * r[1][x] + w[2] * r[2][x] + w[3] * r[3][x]) * kWidenedOne - 128;
}

inline float Within(float x) {
    return std::min(std::max(x, 0.0f), 255.0f);
}

// One round on one row of pixels: each pixel's colour as a decoder makes it from `luma` and the
// chroma interpolated down `rows`, against the pixel's own `bgra`: the luma takes the difference
// made luma, and `errorU`/`errorV` the difference made chroma.
struct Colour {
    // BT.601 studio range, decoding and encoding.
    static constexpr float kLevel = 255.0f / 219.0f, kRedV = 1.596027f, kGreenU = 0.391762f,
                           kGreenV = 0.812968f, kBlueU = 2.017232f;
    static constexpr float kYr = 0.256788f, kYg = 0.504129f, kYb = 0.097906f;
    static constexpr float kUr = -0.148223f, kUg = -0.290993f, kUb = 0.439216f;
    static constexpr float kVr = 0.439216f, kVg = -0.367788f, kVb = -0.071427f;
};

void ComparePlain(const uint8_t* __restrict bgra, const Rows& rows, int x0, float* __restrict luma,
                  float* __restrict errorU, float* __restrict errorV, int n) {
    using C = Colour;
    for (int i = 0; i < n; ++i) {
        const float d = DownAt(rows.u, rows.w, x0 + i), e = DownAt(rows.v, rows.w, x0 + i);
        const float level = C::kLevel * (luma[i] - 16);
        const float dr = float(bgra[4 * i + 2]) - Within(level + C::kRedV * e);
        const float dg = float(bgra[4 * i + 1]) - Within(level - C::kGreenU * d - C::kGreenV * e);
        const float db = float(bgra[4 * i]) - Within(level + C::kBlueU * d);
        luma[i] = Within(luma[i] + C::kYr * dr + C::kYg * dg + C::kYb * db);
        errorU[i] = C::kUr * dr + C::kUg * dg + C::kUb * db;
        errorV[i] = C::kVr * dr + C::kVg * dg + C::kVb * db;
    }
}

#ifdef CMACCEL_FIT_X86
__attribute__((target("avx2,fma"))) inline __m256 Within8(__m256 x) {
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

// wr dr + wg dg + wb db
__attribute__((target("avx2,fma"))) inline __m256 Mix8(__m256 dr, __m256 dg, __m256 db, float wr,
                                                       float wg, float wb) {
    return _mm256_fmadd_ps(
        _mm256_set1_ps(wb), db,
        _mm256_fmadd_ps(_mm256_set1_ps(wg), dg, _mm256_mul_ps(_mm256_set1_ps(wr), dr)));
}

__attribute__((target("avx2,fma"))) inline __m256 Down8(const float* const* r, const __m256* w,
                                                        int x) {
    const __m256 sum = _mm256_fmadd_ps(
        w[3], _mm256_loadu_ps(r[3] + x),
        _mm256_fmadd_ps(w[2], _mm256_loadu_ps(r[2] + x),
                        _mm256_fmadd_ps(w[1], _mm256_loadu_ps(r[1] + x),
                                        _mm256_mul_ps(w[0], _mm256_loadu_ps(r[0] + x)))));
    return _mm256_fmsub_ps(sum, _mm256_set1_ps(kWidenedOne), _mm256_set1_ps(128));
}

__attribute__((target("avx2,fma"))) void
CompareAvx2(const uint8_t* __restrict bgra, const Rows& rows, int x0, float* __restrict luma,
            float* __restrict errorU, float* __restrict errorV, int n) {
    using C = Colour;
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 w[4] = {_mm256_set1_ps(rows.w[0]), _mm256_set1_ps(rows.w[1]),
                         _mm256_set1_ps(rows.w[2]), _mm256_set1_ps(rows.w[3])};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * i));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(px, byte));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
        const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
        const __m256 y = _mm256_loadu_ps(luma + i), du = Down8(rows.u, w, x0 + i),
                     dv = Down8(rows.v, w, x0 + i);
        const __m256 level =
            _mm256_mul_ps(_mm256_set1_ps(C::kLevel), _mm256_sub_ps(y, _mm256_set1_ps(16)));
        const __m256 dr =
            _mm256_sub_ps(r, Within8(_mm256_fmadd_ps(_mm256_set1_ps(C::kRedV), dv, level)));
        const __m256 dg = _mm256_sub_ps(
            g, Within8(_mm256_fnmadd_ps(_mm256_set1_ps(C::kGreenV), dv,
                                        _mm256_fnmadd_ps(_mm256_set1_ps(C::kGreenU), du, level))));
        const __m256 db =
            _mm256_sub_ps(b, Within8(_mm256_fmadd_ps(_mm256_set1_ps(C::kBlueU), du, level)));
        _mm256_storeu_ps(luma + i,
                         Within8(_mm256_add_ps(y, Mix8(dr, dg, db, C::kYr, C::kYg, C::kYb))));
        _mm256_storeu_ps(errorU + i, Mix8(dr, dg, db, C::kUr, C::kUg, C::kUb));
        _mm256_storeu_ps(errorV + i, Mix8(dr, dg, db, C::kVr, C::kVg, C::kVb));
    }
    ComparePlain(bgra + 4 * i, rows, x0 + i, luma + i, errorU + i, errorV + i, n - i);
}
#endif

using CompareRow = void (*)(const uint8_t*, const Rows&, int, float*, float*, float*, int);

CompareRow PickCompare() noexcept {
#ifdef CMACCEL_FIT_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return CompareAvx2;
#endif
    return ComparePlain;
}

// One round on pixels x0 .. x0 + n of one row (`bgra`, `luma` and the differences start at x0).
void Compare(const uint8_t* bgra, const Rows& rows, int x0, float* luma, float* errorU,
             float* errorV, int n) {
    static const CompareRow compare = PickCompare();
    compare(bgra, rows, x0, luma, errorU, errorV, n);
}

// BgraToYuv420's horizontal chroma filter (-1, 9, 9, -1 over pixels 2i - 1 .. 2i + 2) of one
// row of per-pixel values `e`, which has one repeated value before it and two after.
CMACCEL_CLONES("arch=haswell", "default")
void Narrow(const float* __restrict e, float* __restrict out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = -e[2 * i - 1] + 9 * e[2 * i] + 9 * e[2 * i + 1] - e[2 * i + 2];
}

// The vertical pass of the chroma filter, added to the chroma samples.
CMACCEL_CLONES("arch=haswell", "default")
void Settle(const float* __restrict a, const float* __restrict b, const float* __restrict c,
            const float* __restrict d, float* __restrict chroma, int n) {
    for (int i = 0; i < n; ++i)
        chroma[i] = Within(chroma[i] + (9 * (b[i] + c[i]) - a[i] - d[i]) * (1.0f / 256));
}

// Values within 0..255 rounded to bytes.
CMACCEL_CLONES("arch=haswell", "default")
void Bytes(const float* __restrict in, uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(static_cast<int>(in[i] + 0.5f));
}

// 1 where a pixel has a colour component at 0 or 255.
CMACCEL_CLONES("arch=haswell", "default")
void AtTheEdge(const uint8_t* __restrict bgra, uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = bgra + 4 * i;
        const int low = (p[0] == 0) | (p[1] == 0) | (p[2] == 0);
        const int high = (p[0] == 255) | (p[1] == 255) | (p[2] == 255);
        out[i] = static_cast<uint8_t>(low | high);
    }
}

} // namespace FitRows

namespace {

constexpr int kRounds = 2;

// A run of blocks worked on in one row of blocks: blocks [first, end).
struct Run {
    int first, end;
};

struct Fit {
    const uint8_t* src = nullptr;
    int srcStride = 0, width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
    // The runs of each row of blocks: runs[runOf[cy]] .. runs[runOf[cy + 1]].
    std::vector<Run> runs;
    std::vector<size_t> runOf;
    // The picture being fitted: luma per pixel (rows of blocks worked on only), chroma per
    // block, each chroma row with two repeated samples at each end.
    std::vector<float> luma, cu, cv;
    // Per pixel, this round's differences made chroma, with one repeated value before each row
    // and two after. 0 outside the runs: what a call writes it clears before it returns.
    std::vector<float> errorU, errorV;
    // Rows of chroma made full width; rows of differences filtered across.
    std::vector<float> wideU, wideV, narrowU, narrowV;
    std::vector<uint8_t> hot, across, active, edge0, edge1;
    // Per row of blocks, the span of chroma samples made full width, and per row of pixels the
    // span of chroma samples its differences are filtered for (empty where none).
    std::vector<int> readFirst, readEnd, narrowFirst, narrowEnd;

    size_t Pad() const { return static_cast<size_t>(chromaWidth) + 4; }
    size_t ErrorStride() const { return static_cast<size_t>(width) + 3; }
    float* Cu(int cy) { return cu.data() + static_cast<size_t>(cy) * Pad() + 2; }
    float* Cv(int cy) { return cv.data() + static_cast<size_t>(cy) * Pad() + 2; }
    float* ErrorU(int row) { return errorU.data() + static_cast<size_t>(row) * ErrorStride() + 1; }
    float* ErrorV(int row) { return errorV.data() + static_cast<size_t>(row) * ErrorStride() + 1; }
    float* Luma(int row) {
        return luma.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
    }
    float* Wide(std::vector<float>& w, int cy) {
        return w.data() + static_cast<size_t>(cy) * 2 * static_cast<size_t>(chromaWidth);
    }
    float* Narrowed(std::vector<float>& n, int row) {
        return n.data() + static_cast<size_t>(row) * static_cast<size_t>(chromaWidth);
    }
    const uint8_t* Pixels(int row) const {
        return src + static_cast<intptr_t>(std::clamp(row, 0, height - 1)) * srcStride;
    }
    const Run* RunsBegin(int cy) const { return runs.data() + runOf[static_cast<size_t>(cy)]; }
    const Run* RunsEnd(int cy) const { return runs.data() + runOf[static_cast<size_t>(cy) + 1]; }
    bool RowActive(int cy) const { return RunsBegin(cy) != RunsEnd(cy); }
    bool ReadsChroma(int cy) const {
        return readFirst[static_cast<size_t>(cy)] < readEnd[static_cast<size_t>(cy)];
    }
    // The pixel rows of row of blocks cy.
    int RowsEnd(int cy) const { return std::min(2 * cy + 2, height); }
    int PixelEnd(const Run& run) const { return std::min(2 * run.end, width); }
};

// How far the colours a block's chroma sample weighs may spread (in levels of any one
// component) and still be left as the plain conversion has them: where they change less, a
// decoder's interpolated chroma gives them back as near as the fit would (measured on
// saturated video: fitting every block that is not one flat colour gained 0.02 dB more).
constexpr int kSpreadAllowed = 64;

// Blocks in a vector of pixels (eight).
constexpr int kBridged = 4;

// Whether the pixels block (cx, cy)'s chroma sample weighs (4 x 4 around it) spread wider than
// that.
bool Varies(const Fit& f, int cx, int cy) {
    const int x0 = 2 * cx - 1, row0 = 2 * cy - 1;
    const int allowed = kSpreadAllowed;
#ifdef CMACCEL_FIT_X86
    if (x0 >= 0 && x0 + 4 <= f.width && row0 >= 0 && row0 + 4 <= f.height) {
        const uint8_t* p = f.src + static_cast<intptr_t>(row0) * f.srcStride + 4 * x0;
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), high = low;
        for (int j = 1; j < 4; ++j) {
            const __m128i row =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j * f.srcStride));
            low = _mm_min_epu8(low, row);
            high = _mm_max_epu8(high, row);
        }
        low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 8));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 4));
        // Bytes 0..2: each component's spread; beyond the allowed where it stays above 0 after
        // taking the allowed off.
        const __m128i beyond =
            _mm_subs_epu8(_mm_sub_epi8(high, low), _mm_set1_epi8(static_cast<char>(allowed)));
        const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(beyond, _mm_setzero_si128()));
        return (zero & 7) != 7;
    }
#endif
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
            const uint8_t* p = f.Pixels(row0 + j) + 4 * std::clamp(x0 + k, 0, f.width - 1);
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], int(p[c]));
                high[c] = std::max(high[c], int(p[c]));
            }
        }
    for (int c = 0; c < 3; ++c)
        if (high[c] - low[c] > allowed) return true;
    return false;
}

// Finds the runs of blocks worked on; false where there are none.
bool FindBlocks(Fit& f) {
    const size_t cw = static_cast<size_t>(f.chromaWidth);
    // Each row of blocks with a block of margin at each end, so that marking the blocks around
    // each is plain arithmetic.
    const size_t padded = cw + 2;
    f.hot.assign(padded * static_cast<size_t>(f.chromaHeight), 0);
    f.edge0.resize(static_cast<size_t>(f.width) + 1);
    f.edge1.resize(f.edge0.size());
    bool any = false;
    for (int cy = 0; cy < f.chromaHeight; ++cy) {
        FitRows::AtTheEdge(f.Pixels(2 * cy), f.edge0.data(), f.width);
        FitRows::AtTheEdge(f.Pixels(2 * cy + 1), f.edge1.data(), f.width);
        f.edge0[static_cast<size_t>(f.width)] = f.edge0[static_cast<size_t>(f.width) - 1];
        f.edge1[static_cast<size_t>(f.width)] = f.edge1[static_cast<size_t>(f.width) - 1];
        uint8_t* __restrict out = f.hot.data() + static_cast<size_t>(cy) * padded + 1;
        const uint8_t* __restrict e0 = f.edge0.data();
        const uint8_t* __restrict e1 = f.edge1.data();
        for (size_t cx = 0; cx < cw; ++cx)
            out[cx] = e0[2 * cx] | e0[2 * cx + 1] | e1[2 * cx] | e1[2 * cx + 1];
        for (int cx = 0; cx < f.chromaWidth; ++cx)
            if (out[cx]) {
                out[cx] = Varies(f, cx, cy) ? 1 : 0;
                any = any || out[cx];
            }
    }
    if (!any) return false;
    // With the blocks around each (the fit there moves the chroma its pixels are decoded
    // from), across and then down.
    f.across.resize(cw * static_cast<size_t>(f.chromaHeight));
    for (int cy = 0; cy < f.chromaHeight; ++cy) {
        const uint8_t* __restrict in = f.hot.data() + static_cast<size_t>(cy) * padded; // block -1
        uint8_t* __restrict out = f.across.data() + static_cast<size_t>(cy) * cw;
        for (size_t cx = 0; cx < cw; ++cx)
            out[cx] = in[cx] | in[cx + 1] | in[cx + 2];
    }
    f.active.resize(cw);
    f.runs.clear();
    f.runOf.assign(static_cast<size_t>(f.chromaHeight) + 1, 0);
    uint8_t* __restrict active = f.active.data();
    for (int cy = 0; cy < f.chromaHeight; ++cy) {
        std::fill_n(active, cw, uint8_t(0));
        for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, f.chromaHeight - 1); ++j) {
            const uint8_t* __restrict in = f.across.data() + static_cast<size_t>(j) * cw;
            for (size_t cx = 0; cx < cw; ++cx)
                active[cx] |= in[cx];
        }
        for (int cx = 0; cx < f.chromaWidth;) {
            if (!active[cx]) {
                ++cx;
                continue;
            }
            // A few more blocks worked on cost less than another run or a short tail: gaps
            // shorter than a vector of pixels are bridged, and runs are whole vectors.
            const int first = cx;
            int end = cx + 1; // past the last block of the run found so far
            for (;;) {
                int next = end;
                while (next < f.chromaWidth && next < end + kBridged && !active[next])
                    ++next;
                if (next == f.chromaWidth || next == end + kBridged) break;
                end = next + 1;
            }
            cx =
                std::min(first + (end - first + kBridged - 1) / kBridged * kBridged, f.chromaWidth);
            f.runs.push_back({first, cx});
        }
        f.runOf[static_cast<size_t>(cy) + 1] = f.runs.size();
    }
    return true;
}

void RepeatChromaEnds(Fit& f, float* row) {
    row[-2] = row[-1] = row[0];
    row[f.chromaWidth] = row[f.chromaWidth + 1] = row[f.chromaWidth - 1];
}

void RefitEdgesOfTheCube(Fit& f, uint8_t* y, int yStride, uint8_t* u, uint8_t* v,
                         int chromaStride) {
    const int width = f.width, height = f.height, cw = f.chromaWidth, ch = f.chromaHeight;
    // The chroma made full width: in the rows of blocks two around each worked on, across the
    // span of its runs; and the rows of differences its chroma samples weigh.
    f.readFirst.assign(static_cast<size_t>(ch), cw);
    f.readEnd.assign(static_cast<size_t>(ch), 0);
    f.narrowFirst.assign(static_cast<size_t>(height), cw);
    f.narrowEnd.assign(static_cast<size_t>(height), 0);
    for (int cy = 0; cy < ch; ++cy) {
        if (!f.RowActive(cy)) continue;
        const int first = f.RunsBegin(cy)->first, end = (f.RunsEnd(cy) - 1)->end;
        for (int j = std::max(cy - 2, 0); j <= std::min(cy + 2, ch - 1); ++j) {
            f.readFirst[static_cast<size_t>(j)] =
                std::min(f.readFirst[static_cast<size_t>(j)], first);
            f.readEnd[static_cast<size_t>(j)] = std::max(f.readEnd[static_cast<size_t>(j)], end);
        }
        for (int row = std::max(2 * cy - 1, 0); row <= std::min(2 * cy + 2, height - 1); ++row) {
            const size_t r = static_cast<size_t>(row);
            f.narrowFirst[r] = std::min(f.narrowFirst[r], first);
            f.narrowEnd[r] = std::max(f.narrowEnd[r], end);
        }
    }
    f.luma.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    f.cu.resize(f.Pad() * static_cast<size_t>(ch));
    f.cv.resize(f.cu.size());
    if (f.errorU.size() != f.ErrorStride() * static_cast<size_t>(height)) {
        f.errorU.assign(f.ErrorStride() * static_cast<size_t>(height), 0.0f);
        f.errorV.assign(f.errorU.size(), 0.0f);
    }
    f.wideU.resize(2 * static_cast<size_t>(cw) * static_cast<size_t>(ch));
    f.wideV.resize(f.wideU.size());
    f.narrowU.resize(static_cast<size_t>(cw) * static_cast<size_t>(height));
    f.narrowV.resize(f.narrowU.size());
    for (int cy = 0; cy < ch; ++cy) {
        if (!f.ReadsChroma(cy)) continue;
        float* fu = f.Cu(cy);
        float* fv = f.Cv(cy);
        const uint8_t* su = u + static_cast<intptr_t>(cy) * chromaStride;
        const uint8_t* sv = v + static_cast<intptr_t>(cy) * chromaStride;
        // The samples the span made full width reads, and the ends the edges repeat.
        const int first = std::max(f.readFirst[static_cast<size_t>(cy)] - 2, 0),
                  end = std::min(f.readEnd[static_cast<size_t>(cy)] + 2, cw);
        for (int cx = first; cx < end; ++cx) {
            fu[cx] = su[cx];
            fv[cx] = sv[cx];
        }
        fu[0] = su[0];
        fv[0] = sv[0];
        fu[cw - 1] = su[cw - 1];
        fv[cw - 1] = sv[cw - 1];
        RepeatChromaEnds(f, fu);
        RepeatChromaEnds(f, fv);
        for (const Run* run = f.RunsBegin(cy); run != f.RunsEnd(cy); ++run)
            for (int row = 2 * cy; row < f.RowsEnd(cy); ++row) {
                const uint8_t* sy = y + static_cast<intptr_t>(row) * yStride;
                float* fy = f.Luma(row);
                for (int x = 2 * run->first; x < f.PixelEnd(*run); ++x)
                    fy[x] = sy[x];
            }
    }
    // The taps down for an even row of pixels (chroma rows j - 2 .. j + 1) and an odd one
    // (j - 1 .. j + 2).
    constexpr float kEven[4] = {-2, 34, 146, -18}, kOdd[4] = {-18, 146, 34, -2};
    auto clampRow = [ch](int j) { return std::clamp(j, 0, ch - 1); };
    for (int round = 0; round < kRounds; ++round) {
        for (int cy = 0; cy < ch; ++cy)
            if (f.ReadsChroma(cy)) {
                const int first = f.readFirst[static_cast<size_t>(cy)],
                          n = f.readEnd[static_cast<size_t>(cy)] - first;
                FitRows::Widen(f.Cu(cy) + first, f.Wide(f.wideU, cy) + 2 * first, n);
                FitRows::Widen(f.Cv(cy) + first, f.Wide(f.wideV, cy) + 2 * first, n);
            }
        for (int cy = 0; cy < ch; ++cy)
            for (int row = 2 * cy; row < f.RowsEnd(cy) && f.RowActive(cy); ++row) {
                const bool odd = row & 1;
                const int top = odd ? cy - 1 : cy - 2;
                const float* w = odd ? kOdd : kEven;
                FitRows::Rows rows{};
                for (int j = 0; j < 4; ++j) {
                    rows.u[j] = f.Wide(f.wideU, clampRow(top + j));
                    rows.v[j] = f.Wide(f.wideV, clampRow(top + j));
                    rows.w[j] = w[j];
                }
                for (const Run* run = f.RunsBegin(cy); run != f.RunsEnd(cy); ++run) {
                    const int x0 = 2 * run->first;
                    FitRows::Compare(f.Pixels(row) + 4 * x0, rows, x0, f.Luma(row) + x0,
                                     f.ErrorU(row) + x0, f.ErrorV(row) + x0, f.PixelEnd(*run) - x0);
                }
                for (float* error : {f.ErrorU(row), f.ErrorV(row)}) {
                    error[-1] = error[0];
                    error[width] = error[width + 1] = error[width - 1];
                }
            }
        // The differences filtered across in the rows of pixels the runs' chroma samples weigh
        // (2cy - 1 .. 2cy + 2), over the span of those runs, then down into them.
        for (int row = 0; row < height; ++row) {
            const size_t r = static_cast<size_t>(row);
            if (f.narrowFirst[r] >= f.narrowEnd[r]) continue;
            const int x0 = f.narrowFirst[r], n = f.narrowEnd[r] - x0;
            FitRows::Narrow(f.ErrorU(row) + 2 * x0, f.Narrowed(f.narrowU, row) + x0, n);
            FitRows::Narrow(f.ErrorV(row) + 2 * x0, f.Narrowed(f.narrowV, row) + x0, n);
        }
        for (int cy = 0; cy < ch; ++cy) {
            if (!f.RowActive(cy)) continue;
            const float *nu[4], *nv[4];
            for (int j = 0; j < 4; ++j) {
                const int row = std::clamp(2 * cy - 1 + j, 0, height - 1);
                nu[j] = f.Narrowed(f.narrowU, row);
                nv[j] = f.Narrowed(f.narrowV, row);
            }
            for (const Run* run = f.RunsBegin(cy); run != f.RunsEnd(cy); ++run) {
                const int x0 = run->first, n = run->end - x0;
                FitRows::Settle(nu[0] + x0, nu[1] + x0, nu[2] + x0, nu[3] + x0, f.Cu(cy) + x0, n);
                FitRows::Settle(nv[0] + x0, nv[1] + x0, nv[2] + x0, nv[3] + x0, f.Cv(cy) + x0, n);
            }
            RepeatChromaEnds(f, f.Cu(cy));
            RepeatChromaEnds(f, f.Cv(cy));
        }
    }
    for (int cy = 0; cy < ch; ++cy)
        for (const Run* run = f.RunsBegin(cy); run != f.RunsEnd(cy); ++run) {
            for (int row = 2 * cy; row < f.RowsEnd(cy); ++row) {
                const int x0 = 2 * run->first, x1 = f.PixelEnd(*run);
                FitRows::Bytes(f.Luma(row) + x0, y + static_cast<intptr_t>(row) * yStride + x0,
                               x1 - x0);
                // Cleared for the next call.
                for (float* error : {f.ErrorU(row), f.ErrorV(row)}) {
                    std::fill(error + x0, error + x1, 0.0f);
                    error[-1] = error[width] = error[width + 1] = 0.0f;
                }
            }
            const int n = run->end - run->first;
            FitRows::Bytes(f.Cu(cy) + run->first,
                           u + static_cast<intptr_t>(cy) * chromaStride + run->first, n);
            FitRows::Bytes(f.Cv(cy) + run->first,
                           v + static_cast<intptr_t>(cy) * chromaStride + run->first, n);
        }
}

} // namespace

void BgraToYuv420Fitted(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                        uint8_t* v, int chromaStride, int width, int height) {
    BgraToYuv420(src, srcStride, y, yStride, u, v, chromaStride, width, height);
    if (width <= 0 || height <= 0) return;
    // Kept between pictures of one thread: a fuse converts many of one size.
    thread_local Fit fit;
    fit.src = src;
    fit.srcStride = srcStride;
    fit.width = width;
    fit.height = height;
    fit.chromaWidth = (width + 1) / 2;
    fit.chromaHeight = (height + 1) / 2;
    if (FindBlocks(fit)) RefitEdgesOfTheCube(fit, y, yStride, u, v, chromaStride);
}

} // namespace Accel
