#include "platform/filters/resample.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
        // Axis-aligned: every row samples the same columns and every pixel of a row the same
        // row pair, so the per-pixel arithmetic of the general road is done once per column
        // and once per row (the same formulas, in the same order: the same pixels).
        struct Column {
            double cu;
            uint32_t ax;
            int xa, xb;
        };
        std::vector<Column> columns(static_cast<size_t>(x1 - x0));
        {
            double u = m11 * (x0 + 0.5) + m21 * (y0 + 0.5) + dx;
            for (int x = x0; x < x1; ++x, u += m11) {
                Column& c = columns[static_cast<size_t>(x - x0)];
                c.cu = std::min(u - aL, aR - u) * gu + 0.5;
                const auto gx = static_cast<long long>(std::floor((u - 0.5) * 256.0 + 0.5));
                c.ax = static_cast<uint32_t>(gx & 255);
                const int ix = static_cast<int>(std::clamp<long long>(gx >> 8, -2, sw + 1));
                c.xa = std::clamp(ix, 0, sw - 1);
                c.xb = std::clamp(ix + 1, 0, sw - 1);
            }
        }
        ForRows(y1 - y0, static_cast<long long>(x1 - x0) * 8, [&](int first, int last) {
            for (int row = first; row < last; ++row) {
                const int y = y0 + row;
                auto* out = reinterpret_cast<uint32_t*>(tBits + y * tStride);
                const double v = m12 * (x0 + 0.5) + m22 * (y + 0.5) + dy;
                const double cv = std::min(v - aT, aB - v) * gv + 0.5;
                if (!(cv > 0)) continue;
                const double coverV = std::min(cv, 1.0);
                const auto gy = static_cast<long long>(std::floor((v - 0.5) * 256.0 + 0.5));
                const auto ay = static_cast<uint32_t>(gy & 255);
                const int iy = static_cast<int>(std::clamp<long long>(gy >> 8, -2, sh + 1));
                const int ya = std::clamp(iy, 0, sh - 1), yb = std::clamp(iy + 1, 0, sh - 1);
                const auto* ra = reinterpret_cast<const uint32_t*>(sBits + ya * sStride);
                const auto* rb = reinterpret_cast<const uint32_t*>(sBits + yb * sStride);
                const Column* c = columns.data();
                for (int x = x0; x < x1; ++x, ++c) {
                    if (!(c->cu > 0)) continue;
                    const double cover = std::min(c->cu, 1.0) * coverV * op;
                    const uint32_t k = static_cast<uint32_t>(cover * 256.0 + 0.5);
                    if (k == 0) continue;
                    uint32_t s;
                    if (c->ax == 0 && ay == 0)
                        s = ra[c->xa];
                    else if (ay == 0)
                        s = Mix(ra[c->xa], ra[c->xb], c->ax);
                    else
                        s = Mix(Mix(ra[c->xa], ra[c->xb], c->ax), Mix(rb[c->xa], rb[c->xb], c->ax),
                                ay);
                    if (k < 256) s = Scale256(s, k);
                    const uint32_t sa = s >> 24;
                    if (sa == 255)
                        out[x] = s;
                    else if (s != 0)
                        out[x] = s + Scale255(out[x], 255 - sa);
                }
            }
        });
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
                const auto gx = static_cast<long long>(std::floor((u - 0.5) * 256.0 + 0.5));
                const auto gy = static_cast<long long>(std::floor((v - 0.5) * 256.0 + 0.5));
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
                if (k < 256) s = Scale256(s, k);
                const uint32_t sa = s >> 24;
                if (sa == 255)
                    out[x] = s;
                else if (s != 0)
                    out[x] = s + Scale255(out[x], 255 - sa);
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
