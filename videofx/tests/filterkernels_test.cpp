// The per-pixel filters the preview leans on (Gaussian blur, brightness/contrast, invert) against
// plain references written from their formulas, at the ends of the effects' ranges and on odd
// sizes, and the processor's wide kernels against the plain loops: the same pictures.
#include "fixtures.h"
#include "platform/filters/blur.h"
#include "platform/filters/stylize.h"
#include "platform/filters/wide.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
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

} // namespace

TEST(FilterKernels, MatchPlainReferencesAtRangeEndsAndOddSizes) {
    struct Case {
        const char* name;
        std::function<void(QImage&)> filter;
        std::function<QImage(const QImage&)> reference;
        int tolerance;
    };
    const std::vector<Case> cases = {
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
    };
    // 1 x 1, sizes below the 16-pixel bands and eight-pixel groups, one just past them, and a
    // frame one pixel over full HD in both directions (partial band and strip at its ends).
    const std::vector<QSize> sizes = {{1, 1}, {3, 5}, {17, 33}, {1921, 1081}};
    unsigned seed = 1;
    for (const QSize& size : sizes) {
        const QImage input = Noise(size.width(), size.height(), seed++);
        for (const Case& c : cases) {
            const QImage wide = Filtered(input, c.filter, true);
            const QImage plain = Filtered(input, c.filter, false);
            EXPECT_EQ(MaxDifference(wide, plain), 0)
                << c.name << " " << size.width() << "x" << size.height();
            EXPECT_LE(MaxDifference(wide, c.reference(input)), c.tolerance)
                << c.name << " " << size.width() << "x" << size.height();
        }
    }
}
