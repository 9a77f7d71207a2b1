#include "platform/filters/resample.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "platform/filters/wide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Filters {

namespace {

constexpr uint32_t kLanes = 0x00FF00FFu;

// Each byte of p times k / 256 (k 0 .. 256), truncated.
inline uint32_t Scale256(uint32_t p, uint32_t k) noexcept {
    const uint32_t rb = ((p & kLanes) * k >> 8) & kLanes;
    const uint32_t ag = (((p >> 8) & kLanes) * k) & ~kLanes;
    return rb | ag;
}

// Each byte of p times k / 255 (k 0 .. 255), rounded.
inline uint32_t Scale255(uint32_t p, uint32_t k) noexcept {
    uint32_t rb = (p & kLanes) * k + 0x00800080u;
    rb = ((rb + ((rb >> 8) & kLanes)) >> 8) & kLanes;
    uint32_t ag = ((p >> 8) & kLanes) * k + 0x00800080u;
    ag = (ag + ((ag >> 8) & kLanes)) & ~kLanes;
    return rb | ag;
}

// a and b mixed as a (256 - f) + b f, over 256.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t f) noexcept {
    const uint32_t g = 256 - f;
    const uint32_t rb = (((a & kLanes) * g + (b & kLanes) * f) >> 8) & kLanes;
    const uint32_t ag = (((a >> 8) & kLanes) * g + ((b >> 8) & kLanes) * f) & ~kLanes;
    return rb | ag;
}

bool Finite(const QTransform& t) noexcept {
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

// Source-over of the sample s at coverage k / 256 onto the target pixel *out.
inline void Put(uint32_t s, uint32_t k, uint32_t* out) noexcept {
    if (k < 256) s = Scale256(s, k);
    const uint32_t sa = s >> 24;
    if (sa == 255)
        *out = s;
    else if (s != 0)
        *out = s + Scale255(*out, 255 - sa);
}

#ifdef FILTERS_X86
// Mix over 16-bit channels: (x (256 - f) + y f) >> 8, g = 256 - f.
FILTERS_AVX2 inline __m256i Mix16(__m256i x, __m256i y, __m256i g, __m256i f) noexcept {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, g), _mm256_mullo_epi16(y, f)),
                             8);
}

// Scale255 of the 16-bit channels d by 255 - the alpha of the 16-bit pixels s (two per lane).
FILTERS_AVX2 inline __m256i Under16(__m256i d, __m256i s) noexcept {
    const __m256i alphaIndex =
        _mm256_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1, 6, -1, 6, -1,
                         6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
    const __m256i k = _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shuffle_epi8(s, alphaIndex));
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(d, k), _mm256_set1_epi16(0x80));
    return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
}

// Put over eight pixels at full coverage of s[i] = Mix(a[i], b[i], f): the same bytes, 16 bits
// per channel.
FILTERS_AVX2 void MixPutWide(const uint32_t* a, const uint32_t* b, uint32_t f,
                             uint32_t* out) noexcept {
    const __m256i fv = _mm256_set1_epi16(static_cast<short>(f)),
                  gv = _mm256_set1_epi16(static_cast<short>(256 - f)),
                  zero = _mm256_setzero_si256();
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    const __m256i lo =
        Mix16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero), gv, fv);
    const __m256i hi =
        Mix16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero), gv, fv);
    const __m256i s = _mm256_packus_epi16(lo, hi);
    const __m256i under = _mm256_packus_epi16(Under16(_mm256_unpacklo_epi8(d, zero), lo),
                                              Under16(_mm256_unpackhi_epi8(d, zero), hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(s, under));
}
#endif

// The axis-aligned road of DrawBilinear: every row samples the same columns and every pixel of a
// row the same pair of source rows, so the per-pixel arithmetic of the general road is done once
// per column and once per row, and each source row is mixed along x once for all the target rows
// that read it. The same formulas in the same order: the same pixels.
struct AxisAligned {
    const QImage& source;
    QImage& target;
    const QRectF& area;
    int x0, x1, y0, y1;
    double m11, m22, dx, dy, gu, gv, op;

    struct Column {
        double cover; // min(coverage along x, 1); not above 0: not drawn
        uint32_t k;   // the coverage as k / 256 where the row is fully covered at opacity 1
        uint32_t ax;
        int xa, xb;
    };

    void Draw() const {
        const int sw = source.width(), sh = source.height();
        std::vector<Column> columns(static_cast<size_t>(x1 - x0));
        double u = m11 * (x0 + 0.5) + dx;
        for (int x = x0; x < x1; ++x, u += m11) {
            Column& c = columns[static_cast<size_t>(x - x0)];
            const double cu = std::min(u - area.left(), area.right() - u) * gu + 0.5;
            c.cover = cu > 0 ? std::min(cu, 1.0) : 0.0;
            c.k = cu > 0 ? static_cast<uint32_t>(c.cover * 256.0 + 0.5) : 0;
            const auto gx = static_cast<long long>(std::floor((u - 0.5) * 256.0 + 0.5));
            c.ax = static_cast<uint32_t>(gx & 255);
            const int ix = static_cast<int>(std::clamp<long long>(gx >> 8, -2, sw + 1));
            c.xa = std::clamp(ix, 0, sw - 1);
            c.xb = std::clamp(ix + 1, 0, sw - 1);
        }
        // Runs of columns at full coverage, eight at a time.
        int fullFirst = 0;
        while (fullFirst < x1 - x0 && columns[fullFirst].k != 256)
            ++fullFirst;
        int fullLast = fullFirst;
        while (fullLast < x1 - x0 && columns[fullLast].k == 256)
            ++fullLast;
        // Columns from fullFirst that read whole source pixels side by side (a shift by whole
        // pixels): mixing along x copies them.
        int copyLast = fullFirst;
        while (copyLast < fullLast && columns[copyLast].ax == 0 &&
               columns[copyLast].xa == columns[fullFirst].xa + (copyLast - fullFirst))
            ++copyLast;
        [[maybe_unused]] const bool wide = WideKernels();
        const uchar* sBits = source.constBits();
        const qsizetype sStride = source.bytesPerLine();
        uchar* tBits = target.bits();
        const qsizetype tStride = target.bytesPerLine();
        const int n = x1 - x0;
        ForRows(y1 - y0, static_cast<long long>(n) * 48, [&](int first, int last) {
            // The last two source rows mixed along x, and which rows they are.
            std::vector<uint32_t> mixed[2] = {std::vector<uint32_t>(n), std::vector<uint32_t>(n)};
            int held[2] = {-1, -1};
            auto along = [&](int sy) -> const uint32_t* {
                for (int i = 0; i < 2; ++i)
                    if (held[i] == sy) return mixed[i].data();
                // Replace the one the next rows will not read again (the lower-numbered one).
                const int i = held[0] < held[1] ? 0 : 1;
                const auto* r = reinterpret_cast<const uint32_t*>(sBits + sy * sStride);
                uint32_t* m = mixed[i].data();
                if (copyLast > fullFirst)
                    std::memcpy(m + fullFirst, r + columns[fullFirst].xa,
                                sizeof(uint32_t) * (copyLast - fullFirst));
                for (int j = 0; j < n; ++j) {
                    if (j == fullFirst && copyLast > fullFirst) j = copyLast;
                    if (j >= n) break;
                    const Column& c = columns[static_cast<size_t>(j)];
                    m[j] = Mix(r[c.xa], r[c.xb], c.ax);
                }
                held[i] = sy;
                return m;
            };
            for (int row = first; row < last; ++row) {
                const int y = y0 + row;
                auto* out = reinterpret_cast<uint32_t*>(tBits + y * tStride) + x0;
                const double v = m22 * (y + 0.5) + dy;
                const double cv = std::min(v - area.top(), area.bottom() - v) * gv + 0.5;
                if (!(cv > 0)) continue;
                const double coverV = std::min(cv, 1.0);
                const auto gy = static_cast<long long>(std::floor((v - 0.5) * 256.0 + 0.5));
                const auto ay = static_cast<uint32_t>(gy & 255);
                const int iy = static_cast<int>(std::clamp<long long>(gy >> 8, -2, sh + 1));
                const int ya = std::clamp(iy, 0, sh - 1), yb = std::clamp(iy + 1, 0, sh - 1);
                const uint32_t* a = along(ya);
                const uint32_t* b = along(yb);
                const bool whole = coverV * op == 1.0;
                for (int j = 0; j < n; ++j) {
#ifdef FILTERS_X86
                    if (wide && whole && j >= fullFirst && j + 8 <= fullLast) {
                        MixPutWide(a + j, b + j, ay, out + j);
                        j += 7;
                        continue;
                    }
#endif
                    const Column& c = columns[static_cast<size_t>(j)];
                    if (c.k == 0 && whole) continue;
                    if (!(c.cover > 0)) continue;
                    const uint32_t k =
                        whole ? c.k : static_cast<uint32_t>(c.cover * coverV * op * 256.0 + 0.5);
                    if (k == 0) continue;
                    Put(Mix(a[j], b[j], ay), k, out + j);
                }
            }
        });
    }
};

} // namespace

#ifdef FILTERS_X86
namespace {
// Mix of eight pixel pairs, each f / 256 (0 .. 255) of the way from a to b: the same SWAR steps.
FILTERS_AVX2 inline __m256i MixWide(__m256i a, __m256i b, __m256i f) noexcept {
    const __m256i lanes = _mm256_set1_epi32(static_cast<int>(kLanes));
    const __m256i g = _mm256_sub_epi32(_mm256_set1_epi32(256), f);
    const __m256i rb = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(a, lanes), g),
                                           _mm256_mullo_epi32(_mm256_and_si256(b, lanes), f)),
                          8),
        lanes);
    const __m256i ag = _mm256_andnot_si256(
        lanes,
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(a, 8), lanes), g),
                         _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(b, 8), lanes), f)));
    return _mm256_or_si256(rb, ag);
}

// Put of eight samples at full coverage: the same SWAR steps as Scale255 and Put.
FILTERS_AVX2 inline __m256i PutWide(__m256i s, __m256i out) noexcept {
    const __m256i lanes = _mm256_set1_epi32(static_cast<int>(kLanes));
    const __m256i half = _mm256_set1_epi32(0x00800080);
    const __m256i sa = _mm256_srli_epi32(s, 24);
    const __m256i k = _mm256_sub_epi32(_mm256_set1_epi32(255), sa);
    __m256i rb = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(out, lanes), k), half);
    rb = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_add_epi32(rb, _mm256_and_si256(_mm256_srli_epi32(rb, 8), lanes)),
                          8),
        lanes);
    __m256i ag = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(out, 8), lanes), k), half);
    ag = _mm256_andnot_si256(
        lanes, _mm256_add_epi32(ag, _mm256_and_si256(_mm256_srli_epi32(ag, 8), lanes)));
    const __m256i under = _mm256_add_epi32(s, _mm256_or_si256(rb, ag));
    const __m256i opaque = _mm256_cmpeq_epi32(sa, _mm256_set1_epi32(255));
    const __m256i empty = _mm256_cmpeq_epi32(s, _mm256_setzero_si256());
    return _mm256_blendv_epi8(_mm256_blendv_epi8(under, s, opaque), out, empty);
}

// floor(t) of four doubles as whole numbers (within the range of int).
FILTERS_AVX2 inline __m128i Floor4(__m256d t) noexcept {
    return _mm256_cvttpd_epi32(_mm256_floor_pd(t));
}

// The rotating road's eight pixels from x (target row y) when every one of them lies wholly
// inside the area at full opacity and its four taps inside the source; false (nothing written)
// otherwise. The same steps as the plain loop, so the same bytes.
struct AffineRow {
    double uRow, vRow, m11, m12, gu, gv, aL, aR, aT, aB;
    int x0, sw, sh;
    const uint32_t* source;
    qsizetype stride; // in pixels
};
FILTERS_AVX2 bool AffineEight(const AffineRow& r, int x, uint32_t* out) noexcept {
    const __m256d n0 = _mm256_setr_pd(x - r.x0, x - r.x0 + 1, x - r.x0 + 2, x - r.x0 + 3);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d ns[2] = {n0, _mm256_add_pd(n0, four)};
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5),
                  grid = _mm256_set1_pd(256.0);
    __m128i gx[2], gy[2];
    for (int i = 0; i < 2; ++i) {
        const __m256d u =
            _mm256_add_pd(_mm256_set1_pd(r.uRow), _mm256_mul_pd(ns[i], _mm256_set1_pd(r.m11)));
        const __m256d v =
            _mm256_add_pd(_mm256_set1_pd(r.vRow), _mm256_mul_pd(ns[i], _mm256_set1_pd(r.m12)));
        const __m256d cu =
            _mm256_add_pd(_mm256_mul_pd(_mm256_min_pd(_mm256_sub_pd(u, _mm256_set1_pd(r.aL)),
                                                      _mm256_sub_pd(_mm256_set1_pd(r.aR), u)),
                                        _mm256_set1_pd(r.gu)),
                          half);
        const __m256d cv =
            _mm256_add_pd(_mm256_mul_pd(_mm256_min_pd(_mm256_sub_pd(v, _mm256_set1_pd(r.aT)),
                                                      _mm256_sub_pd(_mm256_set1_pd(r.aB), v)),
                                        _mm256_set1_pd(r.gv)),
                          half);
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(cu, one, _CMP_GE_OQ), _mm256_cmp_pd(cv, one, _CMP_GE_OQ));
        if (_mm256_movemask_pd(inside) != 0xF) return false;
        gx[i] = Floor4(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, half), grid), half));
        gy[i] = Floor4(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(v, half), grid), half));
    }
    const __m256i gxs = _mm256_set_m128i(gx[1], gx[0]), gys = _mm256_set_m128i(gy[1], gy[0]);
    const __m256i ix = _mm256_srai_epi32(gxs, 8), iy = _mm256_srai_epi32(gys, 8);
    // Every tap inside: 0 <= ix <= sw - 2 and 0 <= iy <= sh - 2.
    const __m256i outside =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), ix),
                                        _mm256_cmpgt_epi32(ix, _mm256_set1_epi32(r.sw - 2))),
                        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), iy),
                                        _mm256_cmpgt_epi32(iy, _mm256_set1_epi32(r.sh - 2))));
    if (!_mm256_testz_si256(outside, outside)) return false;
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i ax = _mm256_and_si256(gxs, byte), ay = _mm256_and_si256(gys, byte);
    const auto* base = reinterpret_cast<const int*>(r.source);
    const __m256i at =
        _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(static_cast<int>(r.stride))), ix);
    const __m256i below = _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(r.stride)));
    const __m256i oneI = _mm256_set1_epi32(1);
    const __m256i top = MixWide(_mm256_i32gather_epi32(base, at, 4),
                                _mm256_i32gather_epi32(base, _mm256_add_epi32(at, oneI), 4), ax);
    const __m256i low = MixWide(_mm256_i32gather_epi32(base, below, 4),
                                _mm256_i32gather_epi32(base, _mm256_add_epi32(below, oneI), 4), ax);
    auto* o = reinterpret_cast<__m256i*>(out + x);
    _mm256_storeu_si256(o, PutWide(MixWide(top, low, ay), _mm256_loadu_si256(o)));
    return true;
}
} // namespace
#endif

namespace {
// floor(t) as a whole number, for t well inside the range of long long (no library call).
inline long long Floor(double t) noexcept {
    const auto i = static_cast<long long>(t);
    return static_cast<double>(i) > t ? i - 1 : i;
}
} // namespace

void DrawBilinear(QImage& target, const QImage& source, const QRectF& area,
                  const QTransform& targetToSource, float opacity) {
    if (!IsWorkPicture(target) || !IsWorkPicture(source) || !(opacity > 0.0f)) return;
    if (!(area.width() > 0) || !(area.height() > 0) || !Finite(targetToSource)) return;
    if (targetToSource.isAffine() == false) return;
    bool invertible = false;
    const QTransform toTarget = targetToSource.inverted(&invertible);
    if (!invertible || !Finite(toTarget)) return;
    if (opacity > 1.0f) opacity = 1.0f;

    // The target pixels the area can reach, one pixel wider for the partly covered edge.
    const QRectF reach = toTarget.mapRect(area).adjusted(-1, -1, 1, 1);
    const double left = std::max(0.0, std::floor(reach.left()));
    const double top = std::max(0.0, std::floor(reach.top()));
    const double right = std::min<double>(target.width(), std::ceil(reach.right()));
    const double bottom = std::min<double>(target.height(), std::ceil(reach.bottom()));
    if (!(right > left) || !(bottom > top)) return;
    const int x0 = static_cast<int>(left), x1 = static_cast<int>(right);
    const int y0 = static_cast<int>(top), y1 = static_cast<int>(bottom);

    const double m11 = targetToSource.m11(), m12 = targetToSource.m12();
    const double m21 = targetToSource.m21(), m22 = targetToSource.m22();
    const double dx = targetToSource.dx(), dy = targetToSource.dy();
    // Target pixels per source unit across the area's vertical and horizontal edges.
    const double gu = 1.0 / std::hypot(m11, m21), gv = 1.0 / std::hypot(m12, m22);
    const double aL = area.left(), aR = area.right(), aT = area.top(), aB = area.bottom();
    const int sw = source.width(), sh = source.height();
    const uchar* sBits = source.constBits();
    const qsizetype sStride = source.bytesPerLine();
    uchar* tBits = target.bits();
    const qsizetype tStride = target.bytesPerLine();
    const double op = opacity;

    if (m12 == 0 && m21 == 0) {
        AxisAligned road{source, target, area, x0, x1, y0, y1, m11, m22, dx, dy, gu, gv, op};
        road.Draw();
        return;
    }

    // Eight pixels at a time on the wide kernels where all of them are inside at full opacity
    // (the same bytes), else one by one.
    [[maybe_unused]] const bool wide = WideKernels() && op == 1 && sw >= 2 && sh >= 2;
    ForRows(y1 - y0, static_cast<long long>(x1 - x0) * 200, [&](int first, int last) {
        for (int row = first; row < last; ++row) {
            const int y = y0 + row;
            auto* out = reinterpret_cast<uint32_t*>(tBits + y * tStride);
            const double uRow = m11 * (x0 + 0.5) + m21 * (y + 0.5) + dx;
            const double vRow = m12 * (x0 + 0.5) + m22 * (y + 0.5) + dy;
#ifdef FILTERS_X86
            const AffineRow line{
                uRow,       vRow, m11, m12, gu, gv, aL,
                aR,         aT,   aB,  x0,  sw, sh, reinterpret_cast<const uint32_t*>(sBits),
                sStride / 4};
#endif
            for (int x = x0; x < x1; ++x) {
#ifdef FILTERS_X86
                if (wide && (x - x0) % 8 == 0 && x + 8 <= x1 && AffineEight(line, x, out)) {
                    x += 7;
                    continue;
                }
#endif
                // u and v from the row's start (not stepped), as the wide kernels take them.
                const double u = uRow + (x - x0) * m11, v = vRow + (x - x0) * m12;
                const double cu = std::min(u - aL, aR - u) * gu + 0.5;
                const double cv = std::min(v - aT, aB - v) * gv + 0.5;
                if (!(cu > 0) || !(cv > 0)) continue;
                const double cover = std::min(cu, 1.0) * std::min(cv, 1.0) * op;
                const uint32_t k = static_cast<uint32_t>(cover * 256.0 + 0.5);
                if (k == 0) continue;

                // The sample point on a grid of 1/256 pixel, so that points a rounding error
                // away from a pixel centre take that pixel alone.
                const auto gx = Floor((u - 0.5) * 256.0 + 0.5);
                const auto gy = Floor((v - 0.5) * 256.0 + 0.5);
                const auto ax = static_cast<uint32_t>(gx & 255),
                           ay = static_cast<uint32_t>(gy & 255);
                const int ix = static_cast<int>(std::clamp<long long>(gx >> 8, -2, sw + 1));
                const int iy = static_cast<int>(std::clamp<long long>(gy >> 8, -2, sh + 1));
                const int xa = std::clamp(ix, 0, sw - 1), xb = std::clamp(ix + 1, 0, sw - 1);
                const int ya = std::clamp(iy, 0, sh - 1), yb = std::clamp(iy + 1, 0, sh - 1);
                const auto* ra = reinterpret_cast<const uint32_t*>(sBits + ya * sStride);
                const auto* rb = reinterpret_cast<const uint32_t*>(sBits + yb * sStride);
                uint32_t s;
                if (ax == 0 && ay == 0)
                    s = ra[xa];
                else
                    s = Mix(Mix(ra[xa], ra[xb], ax), Mix(rb[xa], rb[xb], ax), ay);
                Put(s, k, out + x);
            }
        }
    });
}

void DrawBilinear(QImage& target, const QRectF& to, const QImage& source, const QRectF& from,
                  float opacity) {
    if (!(to.width() > 0) || !(to.height() > 0) || !(from.width() > 0) || !(from.height() > 0))
        return;
    const double sx = from.width() / to.width(), sy = from.height() / to.height();
    const QTransform map(sx, 0, 0, sy, from.left() - to.left() * sx, from.top() - to.top() * sy);
    DrawBilinear(target, source, from, map, opacity);
}

} // namespace Filters
