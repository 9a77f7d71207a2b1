#include "platform/filters/distort.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "platform/filters/sample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Filters {

namespace {

bool Finite(QPointF p) noexcept {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The pixels first .. last - 1 of a row.
struct Span {
    int first, last;
};

// Replaces pixels by the bilinear sample of the unprocessed picture at the point that `row`
// gives for them. row(y, v, xs, ys) fills entries of xs and ys for row y (v its centre's height
// in fractions of the picture) with the points to sample, in pixels, and returns the span of
// pixels it filled (a lens that moves nothing outside a circle leaves the rest as they are); xs
// and ys hold whole fours.
template <class Row> void WarpRows(QImage& picture, Row row) {
    if (!IsWorkPicture(picture)) return;
    std::unique_ptr<uint32_t[]> once;
    const QImage source = KeptCopy(picture, once);
    const Sampler s(source);
    const int w = picture.width(), h = picture.height();
    const float fh = static_cast<float>(h);
    ForRows(h, static_cast<long long>(w) * 200, [&](int first, int last) {
        std::vector<float> xs((w + 3) / 4 * 4), ys(xs.size());
        for (int y = first; y < last; ++y) {
            const Span span = row(y, (static_cast<float>(y) + 0.5f) / fh, xs.data(), ys.data());
            if (span.last > span.first)
                SamplePixels(s, xs.data() + span.first, ys.data() + span.first,
                             span.last - span.first,
                             reinterpret_cast<uint32_t*>(picture.scanLine(y)) + span.first);
        }
    });
}

// Four floats, or four ints, handled as one (GCC and Clang vector extension).
typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

// The largest argument SinCos4 takes; beyond it the library's functions answer.
constexpr float kSinCosReach = 8192;

// Sine and cosine of four floats: x = q pi / 2 + r, q whole, |r| <= pi / 4 (pi / 2 taken in
// three parts, so that r keeps its precision), and minimax polynomials of r, their roles and
// signs by q modulo 4. Within two units in the last place of the library's sinf and cosf for
// |x| up to kSinCosReach; the same bits on every processor (no fused multiply-add here).
inline void SinCos4(F4 x, F4& sine, F4& cosine) noexcept {
    const F4 magic = F4{} + 12582912.0f; // 1.5 x 2^23: adding it rounds to a whole number
    const F4 q = (x * 0.63661977236758134f + magic) - magic;
    const F4 r =
        ((x - q * 1.5703125f) - q * 4.837512969970703125e-4f) - q * 7.54978995489188216e-8f;
    const F4 z = r * r;
    const F4 s = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
    const F4 c =
        1.0f - 0.5f * z +
        z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
    const I4 n = __builtin_convertvector(q, I4);
    const I4 odd = (n & 1) != 0;
    const F4 sn = odd ? c : s, cs = odd ? s : c;
    sine = (n & 2) != 0 ? -sn : sn;
    cosine = ((n + 1) & 2) != 0 ? -cs : cs;
    const I4 near = (x < 0 ? -x : x) <= kSinCosReach;
    if (near[0] & near[1] & near[2] & near[3]) return;
    for (int i = 0; i < 4; ++i)
        if (!near[i]) {
            sine[i] = std::sin(x[i]);
            cosine[i] = std::cos(x[i]);
        }
}

// The square roots of four floats.
inline F4 Sqrt4(F4 x) noexcept {
#ifdef FILTERS_X86
    return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(x)));
#else
    for (int i = 0; i < 4; ++i)
        x[i] = std::sqrt(x[i]);
    return x;
#endif
}

// The centres of a row's pixels across less cu, in fractions of the width, four at a time
// (the last four filled out), the same on every row.
std::vector<F4> AcrossFrom(float cu, int w) {
    const float fw = static_cast<float>(w);
    std::vector<F4> du((w + 3) / 4);
    for (int x = 0; x < w; x += 4) {
        const F4 at = {static_cast<float>(x), static_cast<float>(x + 1), static_cast<float>(x + 2),
                       static_cast<float>(x + 3)};
        du[x / 4] = (at + 0.5f) / fw - cu;
    }
    return du;
}

inline void Store4(F4 v, float* to) noexcept {
    std::memcpy(to, &v, sizeof v);
}

// The pixels of a row of width w whose centres lie nearer than `radius` to the centre cu
// across (in fractions of the width), the row's own distance from it being `down`, widened by
// two pixels each way; the first is a multiple of four. Empty when there are none.
Span Within(float cu, float down, float radius, int w) noexcept {
    const double reach = static_cast<double>(radius) * radius - static_cast<double>(down) * down;
    if (!(reach > 0)) return {0, 0};
    const double half = std::sqrt(reach), fw = w;
    // Centres (x + 0.5) / w - cu inside (-half, half).
    const double a = std::clamp((cu - half) * fw - 0.5, -4.0, fw + 4),
                 b = std::clamp((cu + half) * fw - 0.5, -4.0, fw + 4);
    const int first = std::clamp(static_cast<int>(std::floor(a)) - 2, 0, w) & ~3;
    const int last = std::clamp(static_cast<int>(std::ceil(b)) + 3, 0, w);
    return first < last ? Span{first, last} : Span{0, 0};
}

// The span narrowed at both ends to the pixels whose distance from the centre, worked out as
// the lenses' lanes do, lies below `radius`: the pixels beyond keep their very bytes.
Span Trimmed(Span span, const std::vector<F4>& across, float down, float radius) noexcept {
    const auto inside = [&](int x) {
        const float du = across[static_cast<size_t>(x) / 4][x % 4];
        return std::sqrt(du * du + down * down) < radius;
    };
    while (span.first < span.last && !inside(span.first))
        ++span.first;
    while (span.last > span.first && !inside(span.last - 1))
        --span.last;
    return span;
}

// The centre in fractions of the picture.
struct Lens {
    float cu, cv, aspect;
    Lens(const QImage& picture, QPointF centre, double a)
        : cu(static_cast<float>(centre.x() / std::max(1, picture.width()))),
          cv(static_cast<float>(centre.y() / std::max(1, picture.height()))),
          aspect(static_cast<float>(a)) {}
};

} // namespace

void SmoothMagnify(QImage& picture, QPointF centre, double magnification, double innerRadius,
                   double outerRadius, double aspect) {
    if (!Finite(centre) || !(magnification > 0) || !std::isfinite(magnification) ||
        !std::isfinite(innerRadius) || !std::isfinite(outerRadius) || !(aspect > 0) ||
        !std::isfinite(aspect) || magnification == 1)
        return;
    const Lens l(picture, centre, aspect);
    const auto m = static_cast<float>(magnification);
    const auto inner = static_cast<float>(innerRadius);
    const auto outer = static_cast<float>(std::max(innerRadius, outerRadius));
    const int w = picture.width();
    const float fw = static_cast<float>(w), fh = static_cast<float>(picture.height());
    const std::vector<F4> across = AcrossFrom(l.cu, w);
    // Four pixels at a time; beyond the outer radius nothing moves.
    WarpRows(picture, [&](int, float v, float* xs, float* ys) {
        const float dv = v - l.cv, down = dv / l.aspect;
        const Span span = Within(l.cu, down, outer, w);
        for (int x = span.first; x < span.last; x += 4) {
            const F4 du = across[x / 4];
            const F4 d = Sqrt4(du * du + down * down);
            F4 t;
            if (outer > inner) {
                F4 s = (d - inner) / (outer - inner);
                s = s < 0.0f ? F4{} : s;
                s = s > 1.0f ? F4{} + 1.0f : s;
                t = s * s * (3.0f - 2.0f * s);
            } else {
                t = d < inner ? F4{} : F4{} + 1.0f;
            }
            const F4 k = (1.0f - t) / m + t;
            Store4((l.cu + du * k) * fw - 0.5f, xs + x);
            Store4((l.cv + dv * k) * fh - 0.5f, ys + x);
        }
        return Trimmed(span, across, down, outer);
    });
}

void Pinch(QImage& picture, QPointF centre, double strength, double radius, double aspect) {
    if (!Finite(centre) || !std::isfinite(strength) || !(radius > 0) || !std::isfinite(radius) ||
        !(aspect > 0) || !std::isfinite(aspect) || strength == 0)
        return;
    const Lens l(picture, centre, aspect);
    const auto k = static_cast<float>(strength / 20);
    const auto r = static_cast<float>(radius);
    const int w = picture.width();
    const float fw = static_cast<float>(w), fh = static_cast<float>(picture.height());
    const std::vector<F4> across = AcrossFrom(l.cu, w);
    // Four distances at a time; beyond the radius nothing moves.
    WarpRows(picture, [&](int, float v, float* xs, float* ys) {
        const float dv = v - l.cv, down = dv / l.aspect;
        const Span span = Within(l.cu, down, r, w);
        for (int x = span.first; x < span.last; x += 4) {
            const F4 du = across[x / 4];
            const F4 d = Sqrt4(du * du + down * down);
            F4 f = F4{} + 1.0f;
            for (int i = 0; i < 4; ++i)
                if (d[i] < r && d[i] > 0)
                    f[i] = std::pow(std::sin(static_cast<float>(M_PI) * d[i] / (2 * r)), -k);
            Store4((l.cu + du * f) * fw - 0.5f, xs + x);
            Store4((l.cv + dv * f) * fh - 0.5f, ys + x);
        }
        return Trimmed(span, across, down, r);
    });
}

void Ripple(QImage& picture, QPointF centre, double amplitude, double frequency, double phase,
            double aspect) {
    if (!Finite(centre) || !std::isfinite(amplitude) || !std::isfinite(frequency) ||
        !std::isfinite(phase) || !(aspect > 0) || !std::isfinite(aspect) || amplitude == 0)
        return;
    const Lens l(picture, centre, aspect);
    const auto a = static_cast<float>(amplitude), f = static_cast<float>(frequency),
               ph = static_cast<float>(phase);
    const int w = picture.width();
    const float fw = static_cast<float>(w), fh = static_cast<float>(picture.height());
    const std::vector<F4> across = AcrossFrom(l.cu, w);
    // Four pixels at a time, the sine by SinCos4.
    WarpRows(picture, [&](int, float v, float* xs, float* ys) {
        const float dv = v - l.cv, down = dv / l.aspect;
        for (int x = 0; x < w; x += 4) {
            const F4 du = across[x / 4];
            const F4 d = Sqrt4(du * du + down * down);
            F4 sine, cosine;
            SinCos4(f * d + ph, sine, cosine);
            const F4 fall = 1.0f - (d < 1.0f ? d : F4{} + 1.0f);
            const F4 k = d > 0 ? (d + a * sine * fall * fall) / d : F4{} + 1.0f;
            Store4((l.cu + du * k) * fw - 0.5f, xs + x);
            Store4((l.cv + dv * k) * fh - 0.5f, ys + x);
        }
        return Span{0, w};
    });
}

void Swirl(QImage& picture, QPointF centre, double strength, double aspect) {
    if (!Finite(centre) || !std::isfinite(strength) || !(aspect > 0) || !std::isfinite(aspect) ||
        strength == 0)
        return;
    const Lens l(picture, centre, aspect);
    const auto k = static_cast<float>(strength);
    const int w = picture.width();
    const float fw = static_cast<float>(w), fh = static_cast<float>(picture.height());
    const std::vector<F4> across = AcrossFrom(l.cu, w);
    // Four pixels at a time, the sine and cosine by SinCos4.
    WarpRows(picture, [&](int, float v, float* xs, float* ys) {
        const float dv = (v - l.cv) / l.aspect;
        for (int x = 0; x < w; x += 4) {
            const F4 du = across[x / 4];
            const F4 d = Sqrt4(du * du + dv * dv);
            F4 s, c;
            SinCos4(k * d, s, c);
            Store4((l.cu + du * c - dv * s) * fw - 0.5f, xs + x);
            Store4((l.cv + (du * s + dv * c) * l.aspect) * fh - 0.5f, ys + x);
        }
        return Span{0, w};
    });
}

void Pixelate(QImage& picture, double blockCount) {
    if (!IsWorkPicture(picture) || !std::isfinite(blockCount)) return;
    const int w = picture.width(), h = picture.height();
    if (blockCount >= w) return;
    const double size = w / std::max(1.0, blockCount);
    // Block edges along either axis: floor(i size).
    auto edges = [size](int n) {
        std::vector<int> e{0};
        for (int i = 1; e.back() < n; ++i)
            e.push_back(std::min(n, static_cast<int>(std::floor(i * size))));
        return e;
    };
    const std::vector<int> xs = edges(w), ys = edges(h);
    const int columns = static_cast<int>(xs.size()) - 1;
    const qsizetype stride = picture.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<uint32_t*>(picture.bits());
    ForRows(static_cast<int>(ys.size()) - 1, static_cast<long long>(w) * 16 * (size + 1),
            [&](int first, int last) {
                std::vector<uint64_t> sums(static_cast<size_t>(columns) * 4);
                for (int j = first; j < last; ++j) {
                    std::fill(sums.begin(), sums.end(), 0);
                    for (int y = ys[j]; y < ys[j + 1]; ++y) {
                        const uint32_t* row = bits + y * stride;
                        for (int i = 0; i < columns; ++i) {
                            uint64_t* s = &sums[static_cast<size_t>(i) * 4];
                            for (int x = xs[i]; x < xs[i + 1]; ++x) {
                                const uint32_t p = row[x];
                                s[0] += p & 0xFF;
                                s[1] += (p >> 8) & 0xFF;
                                s[2] += (p >> 16) & 0xFF;
                                s[3] += p >> 24;
                            }
                        }
                    }
                    const uint64_t rows = static_cast<uint64_t>(ys[j + 1] - ys[j]);
                    for (int i = 0; i < columns; ++i) {
                        const uint64_t n = rows * static_cast<uint64_t>(xs[i + 1] - xs[i]);
                        const uint64_t* s = &sums[static_cast<size_t>(i) * 4];
                        uint32_t v = 0;
                        for (int c = 0; c < 4; ++c)
                            v |= static_cast<uint32_t>((s[c] + n / 2) / n) << (8 * c);
                        for (int y = ys[j]; y < ys[j + 1]; ++y)
                            std::fill(bits + y * stride + xs[i], bits + y * stride + xs[i + 1], v);
                    }
                }
            });
}

namespace {

// The corners as PerspectiveTransform takes them, or none when one is not finite or too far out.
bool Usable(const QPointF (&q)[4]) noexcept {
    for (const QPointF& p : q)
        if (!Finite(p) || std::abs(p.x()) > 1e7 || std::abs(p.y()) > 1e7) return false;
    return true;
}

} // namespace

void PerspectiveTransform(QImage& picture, QPointF topLeft, QPointF topRight, QPointF bottomLeft,
                          QPointF bottomRight) {
    if (!IsWorkPicture(picture)) return;
    const QPointF q[4] = {topLeft, topRight, bottomRight, bottomLeft}; // around the quad
    if (!Usable(q)) {
        picture.fill(0u);
        return;
    }
    const QRect box = PerspectiveBox(topLeft, topRight, bottomLeft, bottomRight);
    QImage out(box.width(), box.height(), QImage::Format_ARGB32_Premultiplied);
    out.fill(0u);
    PerspectiveTransformInto(picture, out, {0, 0}, topLeft, topRight, bottomLeft, bottomRight);
    picture = std::move(out);
}

QRect PerspectiveBox(QPointF topLeft, QPointF topRight, QPointF bottomLeft,
                     QPointF bottomRight) noexcept {
    const QPointF q[4] = {topLeft, topRight, bottomRight, bottomLeft};
    if (!Usable(q)) return {};
    double minX = q[0].x(), maxX = minX, minY = q[0].y(), maxY = minY;
    for (const QPointF& p : q) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    constexpr double kMaxSide = 16384;
    return QRect(0, 0, static_cast<int>(std::clamp(std::ceil(maxX - minX), 1.0, kMaxSide)),
                 static_cast<int>(std::clamp(std::ceil(maxY - minY), 1.0, kMaxSide)));
}

void PerspectiveTransformInto(const QImage& source, QImage& target, QPoint at, QPointF topLeft,
                              QPointF topRight, QPointF bottomLeft, QPointF bottomRight) {
    if (!IsWorkPicture(source) || !IsWorkPicture(target)) return;
    const QPointF q[4] = {topLeft, topRight, bottomRight, bottomLeft}; // around the quad
    if (!Usable(q)) return;
    double minX = q[0].x(), minY = q[0].y();
    for (const QPointF& p : q) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
    }
    const QRect box = PerspectiveBox(topLeft, topRight, bottomLeft, bottomRight);
    // The rows and columns of the box that land on the target.
    const int bx0 = std::max(0, -at.x()), bx1 = std::min(box.width(), target.width() - at.x());
    const int by0 = std::max(0, -at.y()), by1 = std::min(box.height(), target.height() - at.y());
    if (bx0 >= bx1 || by0 >= by1) return;
    // A quad the square can map onto turns the same way at every corner, by a visible amount;
    // three corners on a line, two corners at one point, or a folded quad have no inverse.
    bool sound = true;
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const QPointF a = q[i], b = q[(i + 1) % 4], c = q[(i + 2) % 4];
        const double cross = (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
        const int s = cross > 1e-3 ? 1 : (cross < -1e-3 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) sound = false;
        sign = s;
    }
    if (!sound) return;
    // The homography of the unit square onto the quad (corners (0,0), (1,0), (1,1), (0,1) to
    // q0 .. q3): x = (a u + b v + c) / (g u + h v + 1), y = (d u + e v + f) / (g u + h v + 1).
    const double x0 = q[0].x() - minX, y0 = q[0].y() - minY, x1 = q[1].x() - minX,
                 y1 = q[1].y() - minY, x2 = q[2].x() - minX, y2 = q[2].y() - minY,
                 x3 = q[3].x() - minX, y3 = q[3].y() - minY;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double a, b, c = x0, d, e, f = y0, g = 0, hh = 0;
    if (std::abs(sx) < 1e-12 && std::abs(sy) < 1e-12) {
        a = x1 - x0, b = x3 - x0, d = y1 - y0, e = y3 - y0;
    } else {
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double den = dx1 * dy2 - dx2 * dy1;
        if (std::abs(den) < 1e-12) return;
        g = (sx * dy2 - dx2 * sy) / den;
        hh = (dx1 * sy - sx * dy1) / den;
        a = x1 - x0 + g * x1, b = x3 - x0 + hh * x3, d = y1 - y0 + g * y1, e = y3 - y0 + hh * y3;
    }
    // Its inverse, the adjugate (a common factor does not matter).
    const double A = e - f * hh, B = c * hh - b, C = b * f - c * e;
    const double D = f * g - d, E = a - c * g, F = c * d - a * f;
    const double G = d * hh - e * g, H = b * g - a * hh, I = a * e - b * d;
    const Sampler s(source);
    const double sw = source.width(), sh = source.height();
    const int n = bx1 - bx0;
    uchar* tBits = target.bits();
    const qsizetype tStride = target.bytesPerLine();
    ForRows(by1 - by0, static_cast<long long>(n) * 300, [&](int first, int last) {
        SampleRows rows(n);
        std::vector<uint32_t> samples(n);
        std::vector<char> drawn(n);
        for (int y = by0 + first; y < by0 + last; ++y) {
            const double py = y + 0.5;
            for (int i = 0; i < n; ++i) {
                rows.x[i] = rows.y[i] = rows.weight[i] = 0.0f;
                drawn[i] = false;
                const double px = bx0 + i + 0.5;
                const double W = G * px + H * py + I;
                if (std::abs(W) < 1e-12) continue;
                const double u = (A * px + B * py + C) / W, v = (D * px + E * py + F) / W;
                if (!(u > -1) || !(u < 2) || !(v > -1) || !(v < 2)) continue;
                const double su = u * sw, sv = v * sh;
                // Pixels across the picture's edge are covered in part.
                const double cu = std::clamp(std::min(su, sw - su) + 0.5, 0.0, 1.0);
                const double cv = std::clamp(std::min(sv, sh - sv) + 0.5, 0.0, 1.0);
                const auto cover = static_cast<float>(cu * cv);
                if (cover <= 0) continue;
                rows.x[i] = static_cast<float>(su - 0.5);
                rows.y[i] = static_cast<float>(sv - 0.5);
                rows.weight[i] = cover;
                drawn[i] = true;
            }
            rows.Clear();
            rows.Add(s);
            rows.Pack(samples.data());
            auto* row = reinterpret_cast<uint32_t*>(tBits + (y + at.y()) * tStride) + bx0 + at.x();
            for (int i = 0; i < n; ++i)
                if (drawn[i]) row[i] = samples[i];
        }
    });
}

} // namespace Filters
