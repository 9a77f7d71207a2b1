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
        ForRows(y1 - y0, static_cast<long long>(n) * 8, [&](int first, int last) {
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

    ForRows(y1 - y0, static_cast<long long>(x1 - x0) * 8, [&](int first, int last) {
        for (int row = first; row < last; ++row) {
            const int y = y0 + row;
            auto* out = reinterpret_cast<uint32_t*>(tBits + y * tStride);
            double u = m11 * (x0 + 0.5) + m21 * (y + 0.5) + dx;
            double v = m12 * (x0 + 0.5) + m22 * (y + 0.5) + dy;
            for (int x = x0; x < x1; ++x, u += m11, v += m12) {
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
