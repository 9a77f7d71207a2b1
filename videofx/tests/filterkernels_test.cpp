// The per-pixel filters the preview leans on (Gaussian blur, brightness/contrast, invert) and the
// filters that sample between pixels against plain references written from their formulas, at
// the ends of the effects' ranges and on odd sizes, and the processor's wide kernels against the
// plain loops: the same pictures.
#include "fixtures.h"
#include "platform/filters/blur.h"
#include "platform/filters/distort.h"
#include "platform/filters/resample.h"
#include "platform/filters/sample.h"
#include "platform/filters/stylize.h"
#include "platform/filters/wide.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

using namespace vfxtest;

namespace {

// A premultiplied picture of random pixels: most opaque, some translucent, some transparent, and
// a few whose colour exceeds their alpha (bytes from elsewhere, which the filters must survive).
QImage Noise(int w, int h, unsigned seed) {
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(p.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t kind = random() % 8;
            const uint32_t a = kind < 5 ? 255 : kind == 7 ? 0 : random() % 256;
            const uint32_t top = kind == 6 ? 256 : a + 1;
            const uint32_t r = random() % top, g = random() % top, b = random() % top;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return p;
}

// The recursive Gaussian as documented, in doubles: six rounds of x[i] += nu x[i - 1] forwards
// and backwards, each run starting from its edge value / (1 - nu), scaled by (nu / lambda)^6,
// rows first; after each direction every channel is rounded, held to 0 .. 255 and to alpha.
QImage ReferenceGaussian(const QImage& in, double sigma) {
    const double lambda = sigma * sigma / 12,
                 nu = (1 + 2 * lambda - std::sqrt(1 + 4 * lambda)) / (2 * lambda);
    const double edge = 1 / (1 - nu), scale = std::pow(nu / lambda, 6);
    QImage out = in.copy();
    auto line = [&](std::vector<double>& v) {
        const size_t n = v.size();
        for (int round = 0; round < 6; ++round) {
            v[0] *= edge;
            for (size_t i = 1; i < n; ++i)
                v[i] += nu * v[i - 1];
            v[n - 1] *= edge;
            for (size_t i = n - 1; i > 0; --i)
                v[i - 1] += nu * v[i];
        }
    };
    auto pass = [&](bool rows) {
        const int lines = rows ? out.height() : out.width(), n = rows ? out.width() : out.height();
        std::vector<std::vector<double>> c(4, std::vector<double>(n));
        for (int l = 0; l < lines; ++l) {
            auto px = [&](int i) -> uint32_t& {
                return reinterpret_cast<uint32_t*>(out.scanLine(rows ? l : i))[rows ? i : l];
            };
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 4; ++k)
                    c[k][i] = (px(i) >> (8 * k)) & 0xFF;
            for (auto& v : c)
                line(v);
            for (int i = 0; i < n; ++i) {
                uint32_t b[4];
                for (int k = 0; k < 4; ++k)
                    b[k] = static_cast<uint32_t>(std::clamp(c[k][i] * scale + 0.5, 0.0, 255.0));
                px(i) = b[3] << 24 | std::min(b[2], b[3]) << 16 | std::min(b[1], b[3]) << 8 |
                        std::min(b[0], b[3]);
            }
        }
    };
    pass(true);
    pass(false);
    return out;
}

// c' = (c - 0.5) contrast + 0.5 + brightness on the straight colour, premultiplied again.
QImage ReferenceContrast(const QImage& in, double brightness, double contrast) {
    QImage out = in.copy();
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const uint32_t p = row[x], a = p >> 24;
            if (a == 0) continue;
            uint32_t v = a << 24;
            for (int k = 0; k < 3; ++k) {
                const double straight =
                    std::min(255.0, std::round(((p >> (8 * k)) & 0xFF) * 255.0 / a));
                const double c = std::clamp(
                    ((straight / 255 - 0.5) * contrast + 0.5 + brightness) * 255, 0.0, 255.0);
                v |= static_cast<uint32_t>(std::lround(c * a / 255)) << (8 * k);
            }
            row[x] = v;
        }
    }
    return out;
}

// c' = a - c for every colour channel.
QImage ReferenceInvert(const QImage& in) {
    QImage out = in.copy();
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const uint32_t p = row[x], a = p >> 24;
            uint32_t v = a << 24;
            for (int k = 0; k < 3; ++k)
                v |= (a - std::min(a, (p >> (8 * k)) & 0xFF)) << (8 * k);
            row[x] = v;
        }
    }
    return out;
}

// Runs a filter on a copy with the wide kernels allowed or not.
QImage Filtered(const QImage& in, const std::function<void(QImage&)>& filter, bool wide) {
    QImage p = in.copy();
    Filters::AllowWideKernels(wide);
    filter(p);
    Filters::AllowWideKernels(true);
    return p;
}

// A filter, and the reference it must stay within `tolerance` levels of (none: the wide kernels
// are checked against the plain loops only); where the wide kernels use a faster formula, they
// may lie `wideTolerance` levels from the plain loops and from the reference.
struct KernelCase {
    const char* name;
    std::function<void(QImage&)> filter;
    std::function<QImage(const QImage&)> reference;
    int tolerance = 0;
    int wideTolerance = 0;
};

// Every case over random pictures of every size: wide and plain the same (or within
// wideTolerance), near the reference.
void CheckCases(const std::vector<KernelCase>& cases, const std::vector<QSize>& sizes,
                unsigned seed) {
    for (const QSize& size : sizes) {
        const QImage input = Noise(size.width(), size.height(), seed++);
        for (const KernelCase& c : cases) {
            const QImage wide = Filtered(input, c.filter, true);
            const QImage plain = Filtered(input, c.filter, false);
            EXPECT_LE(MaxDifference(wide, plain), c.wideTolerance)
                << c.name << " " << size.width() << "x" << size.height();
            if (c.reference) {
                const QImage expected = c.reference(input);
                EXPECT_LE(MaxDifference(plain, expected), c.tolerance)
                    << c.name << " " << size.width() << "x" << size.height();
                EXPECT_LE(MaxDifference(wide, expected), std::max(c.tolerance, c.wideTolerance))
                    << c.name << " " << size.width() << "x" << size.height();
            }
        }
    }
}

} // namespace

TEST(FilterKernels, MatchPlainReferencesAtRangeEndsAndOddSizes) {
    const std::vector<KernelCase> cases = {
        // Blur 0.5, 1 and 10: sigma 1 (the smallest the recursive filter takes), 2 and 20.
        {"gaussian sigma 1", [](QImage& p) { Filters::GaussianBlur(p, 1); },
         [](const QImage& p) { return ReferenceGaussian(p, 1); }, 1},
        {"gaussian sigma 2", [](QImage& p) { Filters::GaussianBlur(p, 2); },
         [](const QImage& p) { return ReferenceGaussian(p, 2); }, 1},
        {"gaussian sigma 20", [](QImage& p) { Filters::GaussianBlur(p, 20); },
         [](const QImage& p) { return ReferenceGaussian(p, 20); }, 1},
        // Brightness -1 .. 1, contrast 0 .. 2.
        {"contrast 0.1 1.2", [](QImage& p) { Filters::BrightnessContrast(p, 0.1, 1.2); },
         [](const QImage& p) { return ReferenceContrast(p, 0.1, 1.2); }, 1},
        {"contrast -1 0", [](QImage& p) { Filters::BrightnessContrast(p, -1, 0); },
         [](const QImage& p) { return ReferenceContrast(p, -1, 0); }, 1},
        {"contrast 1 2", [](QImage& p) { Filters::BrightnessContrast(p, 1, 2); },
         [](const QImage& p) { return ReferenceContrast(p, 1, 2); }, 1},
        {"contrast -0.3 2", [](QImage& p) { Filters::BrightnessContrast(p, -0.3, 2); },
         [](const QImage& p) { return ReferenceContrast(p, -0.3, 2); }, 1},
        {"invert", [](QImage& p) { Filters::Invert(p); },
         [](const QImage& p) { return ReferenceInvert(p); }, 0},
        // Box passes: down the columns eight at a time on the wide kernels, the same sums; radii
        // past the picture's height, and Gaussian blurs below sigma 1 (several passes).
        {"box 1", [](QImage& p) { Filters::BoxBlur(p, 1); }, nullptr},
        {"box 6", [](QImage& p) { Filters::BoxBlur(p, 6); }, nullptr},
        {"box 40", [](QImage& p) { Filters::BoxBlur(p, 40); }, nullptr},
        {"gaussian sigma 0.8", [](QImage& p) { Filters::GaussianBlur(p, 0.8); }, nullptr},
        // Hue: the wide kernels take the same float steps, so the same pictures; turns past
        // the sextant wrap and past whole turns.
        {"hue 0.2", [](QImage& p) { Filters::HueRotate(p, 0.2); }, nullptr},
        {"hue 0.99", [](QImage& p) { Filters::HueRotate(p, 0.99); }, nullptr},
        {"hue -2.45", [](QImage& p) { Filters::HueRotate(p, -2.45); }, nullptr},
    };
    // 1 x 1, sizes below the 16-pixel bands and eight-pixel groups, one just past them, and a
    // frame one pixel over full HD in both directions (partial band and strip at its ends).
    CheckCases(cases, {{1, 1}, {3, 5}, {17, 33}, {1921, 1081}}, 1);
}

namespace {

// The filters that read the picture at positions between pixels, as they were written before
// they sampled whole rows at a time: one Sampler::Add per sample, pixel by pixel.
QImage ReferenceDirectional(const QImage& in, double length, double angleDegrees) {
    QImage out = in.copy();
    const double reach = length / 2;
    const int half = std::min(16, static_cast<int>(std::lround(reach)));
    const auto step = static_cast<float>(reach / half);
    const Filters::Sampler s(in);
    const double a = angleDegrees * M_PI / 180;
    const float dx = step * static_cast<float>(std::cos(a)),
                dy = step * static_cast<float>(-std::sin(a));
    const float weight = 1.0f / (2 * half + 1);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int t = -half; t <= half; ++t)
                s.Add(x + t * dx, y + t * dy, weight, acc);
            reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = Filters::Pack(acc);
        }
    return out;
}

QImage ReferenceRadial(const QImage& in, QPointF centre, double zoom) {
    QImage out = in.copy();
    const Filters::Sampler s(in);
    const float cx = static_cast<float>(centre.x() - 0.5),
                cy = static_cast<float>(centre.y() - 0.5);
    const auto k = static_cast<float>(zoom);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const float vx = x - cx, vy = y - cy;
            const float streak = std::min(k * std::sqrt(vx * vx + vy * vy), 24.0f);
            const int n = std::clamp(static_cast<int>(std::ceil(streak)) + 1, 1, 24);
            float acc[4] = {0, 0, 0, 0};
            const float weight = 1.0f / n;
            for (int i = 0; i < n; ++i) {
                const float f = n == 1 ? 1.0f : 1 - k * i / (n - 1);
                s.Add(cx + vx * f, cy + vy * f, weight, acc);
            }
            reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = Filters::Pack(acc);
        }
    return out;
}

// Swirl by its formula, centre and aspect as Filters::Swirl takes them.
QImage ReferenceSwirl(const QImage& in, QPointF centre, double strength, double aspect) {
    QImage out = in.copy();
    const Filters::Sampler s(in);
    const float fw = static_cast<float>(in.width()), fh = static_cast<float>(in.height());
    const auto cu = static_cast<float>(centre.x() / in.width()),
               cv = static_cast<float>(centre.y() / in.height());
    const auto k = static_cast<float>(strength), ar = static_cast<float>(aspect);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const float du = (static_cast<float>(x) + 0.5f) / fw - cu,
                        dv = ((static_cast<float>(y) + 0.5f) / fh - cv) / ar;
            const float d = std::sqrt(du * du + dv * dv);
            const float c = std::cos(k * d), sn = std::sin(k * d);
            const float su = cu + du * c - dv * sn, sv = cv + (du * sn + dv * c) * ar;
            float acc[4] = {0, 0, 0, 0};
            s.Add(su * fw - 0.5f, sv * fh - 0.5f, 1.0f, acc);
            reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = Filters::Pack(acc);
        }
    return out;
}

// Ripple by its formula, centre and aspect as Filters::Ripple takes them.
QImage ReferenceRipple(const QImage& in, QPointF centre, double amplitude, double frequency,
                       double phase, double aspect) {
    QImage out = in.copy();
    const Filters::Sampler s(in);
    const float fw = static_cast<float>(in.width()), fh = static_cast<float>(in.height());
    const auto cu = static_cast<float>(centre.x() / in.width()),
               cv = static_cast<float>(centre.y() / in.height());
    const auto a = static_cast<float>(amplitude), f = static_cast<float>(frequency),
               ph = static_cast<float>(phase), ar = static_cast<float>(aspect);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const float du = (static_cast<float>(x) + 0.5f) / fw - cu,
                        dv = (static_cast<float>(y) + 0.5f) / fh - cv;
            const float d = std::sqrt(du * du + (dv / ar) * (dv / ar));
            const float fall = 1 - std::min(d, 1.0f);
            const float k = d > 0 ? (d + a * std::sin(f * d + ph) * fall * fall) / d : 1;
            float acc[4] = {0, 0, 0, 0};
            s.Add((cu + du * k) * fw - 0.5f, (cv + dv * k) * fh - 0.5f, 1.0f, acc);
            reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = Filters::Pack(acc);
        }
    return out;
}

// A lens by its formula: the pixels nearer the centre than `radius` (in the lenses' measure)
// sampled at centre + (p - centre) factor(d), the others kept as they are.
QImage ReferenceLens(const QImage& in, QPointF centre, double aspect, double radius,
                     const std::function<float(float)>& factor) {
    QImage out = in.copy();
    const Filters::Sampler s(in);
    const float fw = static_cast<float>(in.width()), fh = static_cast<float>(in.height());
    const auto cu = static_cast<float>(centre.x() / in.width()),
               cv = static_cast<float>(centre.y() / in.height()), ar = static_cast<float>(aspect);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const float du = (static_cast<float>(x) + 0.5f) / fw - cu,
                        dv = (static_cast<float>(y) + 0.5f) / fh - cv;
            const float d = std::sqrt(du * du + (dv / ar) * (dv / ar));
            if (d >= radius) continue;
            const float k = factor(d);
            float acc[4] = {0, 0, 0, 0};
            s.Add((cu + du * k) * fw - 0.5f, (cv + dv * k) * fh - 0.5f, 1.0f, acc);
            reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = Filters::Pack(acc);
        }
    return out;
}

QImage ReferenceMagnify(const QImage& in, QPointF centre, double m, double inner, double outer,
                        double aspect) {
    const auto fi = static_cast<float>(inner), fo = static_cast<float>(std::max(inner, outer)),
               fm = static_cast<float>(m);
    return ReferenceLens(in, centre, aspect, fo, [=](float d) {
        float t = d < fi ? 0.0f : 1.0f;
        if (fo > fi) {
            const float s = std::clamp((d - fi) / (fo - fi), 0.0f, 1.0f);
            t = s * s * (3 - 2 * s);
        }
        return (1 - t) / fm + t;
    });
}

QImage ReferencePinch(const QImage& in, QPointF centre, double strength, double radius,
                      double aspect) {
    const auto k = static_cast<float>(strength / 20), r = static_cast<float>(radius);
    return ReferenceLens(in, centre, aspect, r, [=](float d) {
        return d > 0 ? std::pow(std::sin(static_cast<float>(M_PI) * d / (2 * r)), -k) : 1.0f;
    });
}

// Pencil as documented, in doubles: the luma of the straight colours, its Sobel gradient with
// taps d pixels apart (edges clamped), grey 255 - min(255, |G| / 2), premultiplied by alpha.
QImage ReferencePencil(const QImage& in, double size) {
    const int w = in.width(), h = in.height();
    const int d = std::max(1, static_cast<int>(std::lround(size / 2)));
    std::vector<int> luma(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(in.constScanLine(y))[x];
            const uint32_t a = p >> 24;
            const double l = (13933.0 * ((p >> 16) & 0xFF) + 46871.0 * ((p >> 8) & 0xFF) +
                              4732.0 * (p & 0xFF) + 32768) /
                             65536;
            luma[static_cast<size_t>(y) * w + x] =
                a == 0 ? 0 : std::min(255, static_cast<int>((std::floor(l) * 255 + a / 2) / a));
        }
    const auto at = [&](int x, int y) {
        return luma[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    QImage out = in.copy();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int gx = at(x + d, y - d) + 2 * at(x + d, y) + at(x + d, y + d) -
                           at(x - d, y - d) - 2 * at(x - d, y) - at(x - d, y + d);
            const int gy = at(x - d, y + d) + 2 * at(x, y + d) + at(x + d, y + d) -
                           at(x - d, y - d) - 2 * at(x, y - d) - at(x + d, y - d);
            const double grey = 255 - std::min(255.0, std::hypot(gx, gy) / 2);
            auto& px = reinterpret_cast<uint32_t*>(out.scanLine(y))[x];
            const uint32_t a = px >> 24;
            const auto c = static_cast<uint32_t>(std::lround(grey * a / 255));
            px = a << 24 | c << 16 | c << 8 | c;
        }
    return out;
}

// DrawBilinear of `from` (source pixels) into `to` (target pixels) pixel by pixel, as its
// general (rotating) road computes every pixel, over a copy of `target`.
QImage ReferenceDraw(const QImage& target, const QRectF& to, const QImage& source,
                     const QRectF& from, float opacity) {
    QImage out = target.copy();
    const double sx = from.width() / to.width(), sy = from.height() / to.height();
    const double dx = from.left() - to.left() * sx, dy = from.top() - to.top() * sy;
    auto mix = [](uint32_t a, uint32_t b, uint32_t f) {
        uint32_t v = 0;
        for (int c = 0; c < 32; c += 8)
            v |= ((((a >> c) & 0xFF) * (256 - f) + ((b >> c) & 0xFF) * f) >> 8) << c;
        return v;
    };
    auto scale = [](uint32_t p, uint32_t k, bool by255) {
        uint32_t v = 0;
        for (int c = 0; c < 32; c += 8) {
            const uint32_t t = ((p >> c) & 0xFF) * k + (by255 ? 128 : 0);
            v |= (by255 ? (t + (t >> 8)) >> 8 : t >> 8) << c;
        }
        return v;
    };
    const int sw = source.width(), sh = source.height();
    // The pixels the area can reach, and u stepped along them, as DrawBilinear takes them.
    const QRectF reach =
        QTransform(sx, 0, 0, sy, dx, dy).inverted().mapRect(from).adjusted(-1, -1, 1, 1);
    const int x0 = static_cast<int>(std::max(0.0, std::floor(reach.left())));
    const int x1 = static_cast<int>(std::min<double>(out.width(), std::ceil(reach.right())));
    const int y0 = static_cast<int>(std::max(0.0, std::floor(reach.top())));
    const int y1 = static_cast<int>(std::min<double>(out.height(), std::ceil(reach.bottom())));
    const double gu = 1.0 / sx, gv = 1.0 / sy;
    for (int y = y0; y < y1; ++y) {
        double u = sx * (x0 + 0.5) + dx;
        for (int x = x0; x < x1; ++x, u += sx) {
            const double v = sy * (y + 0.5) + dy;
            const double cu = std::min(u - from.left(), from.right() - u) * gu + 0.5;
            const double cv = std::min(v - from.top(), from.bottom() - v) * gv + 0.5;
            if (!(cu > 0) || !(cv > 0)) continue;
            const auto k = static_cast<uint32_t>(
                std::min(cu, 1.0) * std::min(cv, 1.0) * static_cast<double>(opacity) * 256.0 + 0.5);
            if (k == 0) continue;
            const auto gx = static_cast<long long>(std::floor((u - 0.5) * 256.0 + 0.5));
            const auto gy = static_cast<long long>(std::floor((v - 0.5) * 256.0 + 0.5));
            const int ix = static_cast<int>(std::clamp<long long>(gx >> 8, -2, sw + 1));
            const int iy = static_cast<int>(std::clamp<long long>(gy >> 8, -2, sh + 1));
            const int xa = std::clamp(ix, 0, sw - 1), xb = std::clamp(ix + 1, 0, sw - 1);
            const int ya = std::clamp(iy, 0, sh - 1), yb = std::clamp(iy + 1, 0, sh - 1);
            auto px = [&](int i, int j) { return source.pixel(i, j); };
            uint32_t s = mix(mix(px(xa, ya), px(xb, ya), gx & 255),
                             mix(px(xa, yb), px(xb, yb), gx & 255), gy & 255);
            if (k < 256) s = scale(s, k, false);
            auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y)) + x;
            if (s >> 24 == 255)
                *o = s;
            else if (s != 0)
                *o = s + scale(*o, 255 - (s >> 24), true);
        }
    }
    return out;
}

} // namespace

// The filters that sample between pixels and the axis-aligned drawing, which work a row of
// samples at a time (eight at once on the wide kernels), give the very bytes of the per-pixel
// formulas they replace, wide or plain, on odd sizes and pictures with translucent pixels; the
// directional blur, summed as one kernel away from the edges, stays within one level.
TEST(FilterKernels, RowSamplingEqualsPerPixelFormulas) {
    const QPointF centre(5.3, 7.9);
    auto draw = [](QRectF to, QRectF from, float opacity) {
        return std::pair<std::function<void(QImage&)>, std::function<QImage(const QImage&)>>{
            [=](QImage& p) {
                QImage target = Noise(p.width(), p.height(), 99);
                Filters::DrawBilinear(target, to, p, from, opacity);
                p = target;
            },
            [=](const QImage& p) {
                return ReferenceDraw(Noise(p.width(), p.height(), 99), to, p, from, opacity);
            }};
    };
    // The picture turned about its middle (and scaled) onto a picture of noise.
    auto turned = [](double degrees, float opacity, double scale = 1) {
        return [=](QImage& p) {
            QImage target = Noise(p.width(), p.height(), 98);
            QTransform map; // target pixel -> source pixel
            map.translate(p.width() / 2.0 + 0.3, p.height() / 2.0 - 0.2);
            map.rotate(degrees);
            map.scale(1 / scale, 1 / scale);
            map.translate(-p.width() / 2.0, -p.height() / 2.0);
            Filters::DrawBilinear(target, p, QRectF(0, 0, p.width(), p.height()), map, opacity);
            p = target;
        };
    };
    const auto zoom2 = draw({0, 0, 40, 30}, {2.5, 3, 20, 15}, 1);
    const auto zoom15 = draw({1.25, 0.5, 37.5, 25}, {0, 0, 25, 16.6}, 1);
    const auto shrink = draw({3, 2, 11, 7.5}, {0, 0, 17, 33}, 0.6f);
    // Shifts by whole pixels across (rows copied, not mixed), and by half a pixel down.
    const auto shift = draw({3, -2, 20, 15}, {0, 0, 20, 15}, 1);
    const auto shiftLeft = draw({-5, 1, 30, 20}, {1, 2, 30, 20}, 1);
    const auto shiftHalfDown = draw({2, 0.5, 20, 15}, {0, 0, 20, 15}, 1);
    const std::vector<KernelCase> cases = {
        {"directional 12 px 30 degrees", [](QImage& p) { Filters::DirectionalBlur(p, 12, 30); },
         [](const QImage& p) { return ReferenceDirectional(p, 12, 30); }, 1},
        {"directional 40 px 200 degrees", [](QImage& p) { Filters::DirectionalBlur(p, 40, 200); },
         [](const QImage& p) { return ReferenceDirectional(p, 40, 200); }, 1},
        {"magnify", [&](QImage& p) { Filters::SmoothMagnify(p, centre, 2, 0.2, 0.4, 1.5); },
         [&](const QImage& p) { return ReferenceMagnify(p, centre, 2, 0.2, 0.4, 1.5); }, 0, 1},
        {"magnify, one radius",
         [&](QImage& p) { Filters::SmoothMagnify(p, centre, 3, 0.3, 0.1, 1); },
         [&](const QImage& p) { return ReferenceMagnify(p, centre, 3, 0.3, 0.1, 1); }, 0, 1},
        {"pinch", [&](QImage& p) { Filters::Pinch(p, centre, 10, 0.25, 1.5); },
         [&](const QImage& p) { return ReferencePinch(p, centre, 10, 0.25, 1.5); }, 0, 1},
        {"pinch outwards", [&](QImage& p) { Filters::Pinch(p, centre, -20, 0.6, 0.7); },
         [&](const QImage& p) { return ReferencePinch(p, centre, -20, 0.6, 0.7); }, 0, 1},
        // Taps 1, 3 and 10 pixels apart: the wide road takes 16 pixels whose taps lie inside.
        {"pencil 2", [](QImage& p) { Filters::Pencil(p, 2); },
         [](const QImage& p) { return ReferencePencil(p, 2); }, 1},
        {"pencil 5", [](QImage& p) { Filters::Pencil(p, 5); },
         [](const QImage& p) { return ReferencePencil(p, 5); }, 1},
        {"pencil 19", [](QImage& p) { Filters::Pencil(p, 19); },
         [](const QImage& p) { return ReferencePencil(p, 19); }, 1},
        {"perspective",
         [](QImage& p) {
             Filters::PerspectiveTransform(p, {3, 1}, {p.width() + 0.5, 0}, {0, p.height() - 2.0},
                                           {p.width() - 1.5, p.height() + 3.0});
         },
         nullptr},
        {"draw x2", zoom2.first, zoom2.second},
        {"draw x1.5", zoom15.first, zoom15.second},
        {"draw smaller at 0.6", shrink.first, shrink.second},
        {"draw shifted", shift.first, shift.second},
        {"draw shifted left", shiftLeft.first, shiftLeft.second},
        {"draw shifted half down", shiftHalfDown.first, shiftHalfDown.second},
        // Turned: eight pixels at a time where all of them lie inside at full opacity.
        {"draw turned 30 degrees", turned(30, 1), nullptr},
        {"draw turned 100 degrees, larger", turned(100, 1, 1.7), nullptr},
        {"draw turned -45 degrees at 0.6", turned(-45, 0.6f), nullptr},
    };
    CheckCases(cases, {{1, 1}, {3, 5}, {17, 33}, {61, 47}, {203, 121}}, 7);
}

// Magnify and Pinch move nothing beyond their radius: there the pictures keep their very bytes,
// wide or plain, with the lens inside the picture, over its edge and far outside it.
TEST(FilterKernels, LensesLeaveWhatLiesBeyondTheirRadius) {
    const QImage input = Noise(203, 121, 21);
    for (const QPointF centre : {QPointF(101.5, 60.5), QPointF(5.3, 7.9), QPointF(-400, 50)})
        for (const bool wide : {true, false}) {
            const double radius = 0.25, aspect = 1.5;
            const QImage magnified = Filtered(
                input,
                [&](QImage& p) { Filters::SmoothMagnify(p, centre, 2, 0.1, radius, aspect); },
                wide);
            const QImage pinched = Filtered(
                input, [&](QImage& p) { Filters::Pinch(p, centre, 10, radius, aspect); }, wide);
            int beyond = 0;
            for (int y = 0; y < input.height(); ++y)
                for (int x = 0; x < input.width(); ++x) {
                    const double du = (x + 0.5 - centre.x()) / input.width(),
                                 dv = (y + 0.5 - centre.y()) / input.height() / aspect;
                    if (std::hypot(du, dv) < radius + 1.0 / input.width()) continue;
                    ++beyond;
                    const uint32_t was = input.pixel(x, y);
                    ASSERT_EQ(magnified.pixel(x, y), was) << x << "," << y << " wide " << wide;
                    ASSERT_EQ(pinched.pixel(x, y), was) << x << "," << y << " wide " << wide;
                }
            EXPECT_GT(beyond, 1000);
        }
}

// The radial blur's plain and wide loops take the same integer steps: the same bytes, for
// centres inside, on the edge of, outside and far outside the picture, from the least to the
// most zoom, on sizes that leave partial groups of eight at a row's end.
TEST(FilterKernels, RadialBlurWideEqualsPlain) {
    std::vector<KernelCase> cases;
    for (const QPointF centre : {QPointF(5.3, 7.9), QPointF(0.5, 0.5), QPointF(101.7, 60.2),
                                 QPointF(-40, 133.3), QPointF(1e4, -3e3)})
        for (const double zoom : {0.002, 0.06, 0.2, 1.0})
            cases.push_back({"radial", [=](QImage& p) { Filters::RadialBlur(p, centre, zoom); },
                             nullptr, 0, 0});
    CheckCases(cases, {{1, 1}, {3, 5}, {17, 33}, {203, 121}, {640, 8}}, 11);
}

// The radial blur takes its samples in passes (see blur.cpp); on a testsrc2 frame its picture
// stays close to the plain mean of evenly spaced bilinear samples along each pixel's streak,
// for the effect's least, default and most Blur and centres inside, on the corner of and
// outside the picture. A colour edge blurred slightly differently moves a few levels; the
// picture as a whole stays within a fraction of a level.
TEST(FilterKernels, RadialBlurCloseToEvenSamplesOnAFrame) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const ReferenceFrame ref(320, 240);
    ASSERT_FALSE(ref.frame.isNull());
    const QImage frame = ref.frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The mean and the largest difference of the bytes of two pictures.
    const auto compare = [](const QImage& a, const QImage& b) {
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width() * 4; ++x) {
                const int d = std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]);
                sum += d;
                worst = std::max(worst, d);
            }
        return std::pair{sum / (4.0 * a.width() * a.height()), worst};
    };
    for (const QPointF centre :
         {QPointF(160, 120), QPointF(0, 0), QPointF(250, 60), QPointF(-80, 300)})
        for (const double zoom : {0.002, 0.06, 0.2}) {
            QImage ours = frame.copy();
            const QImage even = ReferenceRadial(frame, centre, zoom);
            Filters::RadialBlur(ours, centre, zoom);
            const auto [mean, worst] = compare(ours, even);
            const double blurred = compare(frame, even).first;
            EXPECT_LE(mean, std::min(1.0, 0.1 * blurred + 0.01))
                << centre.x() << "," << centre.y() << " " << zoom;
            EXPECT_LE(worst, zoom < 0.01 ? 1 : 40)
                << centre.x() << "," << centre.y() << " " << zoom;
        }
}

// Ripple and Swirl take their sines and cosines four at a time from polynomials, and the wide
// kernels sample in fixed point: within one level of their formulas with the library's functions
// and float samples, from weak to strong, with centres inside and far outside the picture, and
// with angles past the polynomials' reach (left to the library).
TEST(FilterKernels, RippleAndSwirlWithinOneLevelOfTheirFormulas) {
    std::vector<KernelCase> cases;
    for (const QPointF centre : {QPointF(5.3, 7.9), QPointF(-40, 133.3), QPointF(1e5, -1e5)}) {
        for (const double strength : {0.5, 20.0, -70.0})
            cases.push_back(
                {"swirl", [=](QImage& p) { Filters::Swirl(p, centre, strength, 1.5); },
                 [=](const QImage& p) { return ReferenceSwirl(p, centre, strength, 1.5); }, 1, 1});
        for (const auto& [amplitude, frequency, phase] :
             {std::tuple{0.1, 70.0, 0.3}, std::tuple{1.0, 100.0, -9.4}, std::tuple{0.05, 2e4, 3.0}})
            cases.push_back(
                {"ripple",
                 [=](QImage& p) { Filters::Ripple(p, centre, amplitude, frequency, phase, 0.8); },
                 [=](const QImage& p) {
                     return ReferenceRipple(p, centre, amplitude, frequency, phase, 0.8);
                 },
                 1, 1});
    }
    CheckCases(cases, {{1, 1}, {3, 5}, {17, 33}, {61, 47}, {203, 121}}, 13);
}

// The perspective written straight into a cleared picture at an offset (partly off its edges)
// leaves the bytes of the transformed picture copied there.
TEST(FilterKernels, PerspectiveIntoEqualsTheTransformedPictureAtItsPlace) {
    const QImage input = Noise(61, 47, 5);
    const QPointF tl(10, 5), tr(70, -4), bl(-3, 40), br(50, 60);
    QImage moved = input.copy();
    Filters::PerspectiveTransform(moved, tl, tr, bl, br);
    ASSERT_EQ(moved.size(), Filters::PerspectiveBox(tl, tr, bl, br).size());
    for (const QPoint at : {QPoint(0, 0), QPoint(-3, -4), QPoint(7, 9)}) {
        QImage expected = Solid(40, 50, 0);
        for (int y = 0; y < moved.height(); ++y)
            for (int x = 0; x < moved.width(); ++x)
                if (expected.rect().contains(x + at.x(), y + at.y()))
                    reinterpret_cast<uint32_t*>(expected.scanLine(y + at.y()))[x + at.x()] =
                        reinterpret_cast<const uint32_t*>(moved.constScanLine(y))[x];
        QImage into = Solid(40, 50, 0);
        Filters::PerspectiveTransformInto(input, into, at, tl, tr, bl, br);
        EXPECT_EQ(MaxDifference(into, expected), 0) << at.x() << "," << at.y();
    }
}

namespace {

// One Render of an effect on a copy of `in` (its top layer), with the wide kernels allowed or not.
QImage RenderedTop(VideoEffect& effect, const QImage& in, bool wide) {
    QImage top = in.copy();
    QImage back = in.copy();
    Layers layers(&top, &back);
    Filters::AllowWideKernels(wide);
    effect.Render(layers, 0);
    Filters::AllowWideKernels(true);
    return top;
}

} // namespace

// Noise steps eight values of each channel's generator at once on the wide kernels: the same
// sequences, so the same pictures as the plain loop, frame after frame, in every mode and at
// the ends of the ranges, on rows shorter than eight pixels and with a partial group at the end.
TEST(FilterKernels, NoiseWideEqualsPlain) {
    struct Settings {
        double minimum, maximum, original, mode;
    };
    const Settings table[] = {{-50, 50, 100, 0},  {-100, 100, 37, 1}, {10, -10, 0, 2},
                              {100, 100, 100, 1}, {-100, -100, 0, 0}, {0, 0, 50, 2}};
    for (const QSize size : {QSize(1, 2), QSize(7, 3), QSize(8, 1), QSize(203, 5)}) {
        const QImage input = Noise(size.width(), size.height(), 7);
        for (const Settings& s : table) {
            auto noise = CreateVideoEffect(L"Noise", 0, 10);
            Set(*noise, L"Minimum", s.minimum);
            Set(*noise, L"Maximum", s.maximum);
            Set(*noise, L"Original", s.original);
            Set(*noise, L"Mode", s.mode);
            QImage out[2][2]; // [wide][frame]
            for (int wide = 0; wide < 2; ++wide) {
                noise->Reset(size.width(), size.height());
                for (QImage& frame : out[wide])
                    frame = RenderedTop(*noise, input, wide != 0);
            }
            for (int frame = 0; frame < 2; ++frame)
                EXPECT_EQ(MaxDifference(out[1][frame], out[0][frame]), 0)
                    << size.width() << "x" << size.height() << " mode " << s.mode << " minimum "
                    << s.minimum << " frame " << frame;
        }
    }
}

// Hue on the wide kernels takes whole runs of opaque (or transparent) pixels thirty-two (on the
// widest) or sixteen at a time in whole numbers, runs without an opaque pixel eight at a time in
// floats, and mixed runs one by one: every kind of run, and their seams, give the plain loop's
// pixels, widest or not.
TEST(FilterKernels, HueRunsEqualPlain) {
    QImage input = Noise(203, 9, 5);
    std::mt19937 random(17);
    for (int y = 0; y < input.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(input.scanLine(y));
        for (int x = 0; x < 128; ++x) {
            const uint32_t colour = random() & 0xFFFFFFu;
            if (x < 64) { // opaque
                row[x] = 0xFF000000u | colour;
            } else if (x < 96) { // opaque, every fifth transparent
                row[x] = x % 5 == 0 ? 0u : 0xFF000000u | colour;
            } else { // translucent, every seventh transparent
                const uint32_t a = x % 7 == 0 ? 0 : 1 + random() % 254;
                row[x] = a << 24 | (random() % (a + 1)) << 16 | (random() % (a + 1)) << 8 |
                         random() % (a + 1);
            }
        }
        row[y] = 0xFF000000u | (row[y] & 0xFFFFFFu); // greys and pure colours by the side
        row[16 + y] = 0xFF000000u | 0x010101u * (y * 31);
    }
    for (const bool widest : {true, false}) {
        Filters::AllowWidestKernels(widest);
        for (double turns : {0.2, 0.5, 0.99, -2.45, 1.0 / 12}) {
            const auto hue = [turns](QImage& p) { Filters::HueRotate(p, turns); };
            EXPECT_EQ(MaxDifference(Filtered(input, hue, true), Filtered(input, hue, false)), 0)
                << turns << (widest ? " widest" : "");
        }
    }
    Filters::AllowWidestKernels(true);
}

// "SL" over every pixel (Hue From = Hue To) runs many pixels at a time on the wide kernels: in
// whole numbers at Luminosity 1, thirty-two at a time on the widest and then sixteen (with a
// run of opaque pixels taking a shorter road), in floats eight at a time otherwise. The same
// steps give the same pictures, widest or not: grey and coloured, opaque runs, translucent and
// over-bright pixels, a row's end after the runs of thirty-two and of sixteen.
TEST(FilterKernels, ColourFilterSaturationWideEqualsPlain) {
    QImage input = Noise(219, 7, 11);
    std::mt19937 random(3);
    for (int y = 0; y < 3; ++y) { // opaque rows, a grey and a pure colour among them
        auto* row = reinterpret_cast<uint32_t*>(input.scanLine(y));
        for (int x = 0; x < input.width(); ++x)
            row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
        row[5 + y] = 0xFF000000u | 0x010101u * (y * 127);
        row[40 + y] = 0xFFFF0000u >> (8 * y) | 0xFF000000u;
    }
    for (int y = 3; y < 5; ++y) { // fully saturated and faint colours, black and white: runs
                                  // that need no division
        auto* row = reinterpret_cast<uint32_t*>(input.scanLine(y));
        for (int x = 0; x < 96; ++x) {
            const uint32_t v = random() & 0xFFu, faint = 64 + (v & 127u), d = random() & 15u;
            const uint32_t colour = x % 3 == 0   ? (v << (8 * (x % 2))) | 0xFF0000u
                                    : x % 3 == 1 ? 0x010101u * faint + (d << 8)
                                                 : 0x010101u * (x % 2) * 255u;
            row[x] = 0xFF000000u | colour;
        }
    }
    // Saturation 1 (k = 1 exactly), 2 (k held at 65535/32768), below 1 and not a binary
    // fraction, and other luminosities.
    const double table[][2] = {{1.5, 1},  {0, 1},   {1, 1},   {2, 1}, {0.73, 1},
                               {1.37, 1}, {2, 0.4}, {0.3, 2}, {1, 0}};
    for (const bool widest : {true, false}) {
        Filters::AllowWidestKernels(widest);
        for (const auto& [saturation, luminosity] : table) {
            auto filter = CreateVideoEffect(L"Colour Filter", 0, 10);
            Set(*filter, L"Process", 2);
            Set(*filter, L"Hue From", 0.3);
            Set(*filter, L"Hue To", 0.3);
            Set(*filter, L"Saturation", saturation);
            Set(*filter, L"Luminosity", luminosity);
            EXPECT_EQ(MaxDifference(RenderedTop(*filter, input, true),
                                    RenderedTop(*filter, input, false)),
                      0)
                << saturation << " " << luminosity << (widest ? " widest" : "");
        }
    }
    Filters::AllowWidestKernels(true);
}
