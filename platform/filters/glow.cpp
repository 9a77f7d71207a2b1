/*
 * Turns a picture's alpha into a softened shape of one colour, for shadows and glows. Strength
 * folds opacity and the colour's alpha into one factor, FromMask runs a function over a mask's
 * alpha, and Coloured makes the product a premultiplied pixel. The shadow is coloured first and
 * then blurred in place, whereas both glows blur a separate mask first, because they reshape the
 * blurred alpha before colouring it.
 */
#include "platform/filters/glow.h"

#include "platform/filters/blur.h"
#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Filters {

namespace {

// Sigma held to what a picture can show; not-a-number counts as 0.
double Sigma(double sigma) noexcept {
    return sigma > 0 ? std::min(sigma, 1000.0) : 0.0;
}

// The colour premultiplied at alpha k (0 .. 255 x 256, a fixed-point 8.8 alpha).
inline uint32_t Coloured(uint32_t colour, uint32_t k) noexcept {
    // k is a mask alpha times Strength, so at most 255 x 256. Alpha 128 under an opaque colour at
    // half opacity gives 128 x 128 = 16384, which rounds to 64.
    const uint32_t a = std::min<uint32_t>(255, (k + 128) >> 8);
    const uint32_t r = (((colour >> 16) & 0xFF) * a + 127) / 255,
                   g = (((colour >> 8) & 0xFF) * a + 127) / 255,
                   b = ((colour & 0xFF) * a + 127) / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// The factor (x 256) that opacity and the colour's alpha give together.
uint32_t Strength(uint32_t colour, double opacity) noexcept {
    const double o = std::clamp(std::isfinite(opacity) ? opacity : 0.0, 0.0, 1.0);
    return static_cast<uint32_t>(o * (colour >> 24) / 255.0 * 256.0 + 0.5);
}

// Rewrites every pixel as fn(alpha of `mask` there, the pixel), rows in parallel.
template <class Fn> void FromMask(QImage& picture, const QImage& mask, int mx, int my, Fn fn) {
    const int w = picture.width();
    ForRows(picture.height(), static_cast<long long>(w) * 64, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            // The mask must hold at least mx + w columns and my + h rows. It may be the picture
            // itself at offset 0, since each pixel is read before it is overwritten.
            const auto* m = reinterpret_cast<const uint32_t*>(mask.constScanLine(y + my)) + mx;
            for (int x = 0; x < w; ++x)
                row[x] = fn(m[x] >> 24, row[x]);
        }
    });
}

} // namespace

void ShadowShape(QImage& picture, uint32_t colour, double opacity, double sigma) {
    if (!IsWorkPicture(picture)) return;
    const uint32_t k = Strength(colour, opacity);
    FromMask(picture, picture, 0, 0, [&](uint32_t a, uint32_t) { return Coloured(colour, a * k); });
    GaussianBlur(picture, Sigma(sigma));
}

void OuterGlow(QImage& picture, uint32_t colour, double opacity, double sigma) {
    if (!IsWorkPicture(picture)) return;
    const uint32_t k = Strength(colour, opacity);
    QImage mask = picture.copy();
    GaussianBlur(mask, Sigma(sigma));
    // The blur leaves about half the alpha on a straight edge, so doubling restores full strength
    // there: 128 becomes 255, 40 becomes 80.
    FromMask(picture, mask, 0, 0, [&](uint32_t a, uint32_t) {
        return Coloured(colour, std::min<uint32_t>(255, 2 * a) * k);
    });
}

void InnerGlow(QImage& picture, uint32_t colour, double opacity, double sigma) {
    if (!IsWorkPicture(picture)) return;
    const uint32_t k = Strength(colour, opacity);
    const double s = Sigma(sigma);
    // The alpha on a transparent margin of three sigmas, so that the blur sees the border.
    const int m = static_cast<int>(std::ceil(3 * s)) + 1;
    const int w = picture.width(), h = picture.height();
    QImage mask(w + 2 * m, h + 2 * m, QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull()) return;
    mask.fill(0u);
    for (int y = 0; y < h; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        auto* to = reinterpret_cast<uint32_t*>(mask.scanLine(y + m)) + m;
        for (int x = 0; x < w; ++x)
            to[x] = from[x] & 0xFF000000u;
    }
    GaussianBlur(mask, s);
    FromMask(picture, mask, m, m, [&](uint32_t blurred, uint32_t p) {
        const uint32_t a = p >> 24;
        // Zero where the blur stays at 255, deep inside, and rising towards the outline: 191 gives
        // 128. Multiplying by the pixel's own alpha keeps the glow within the shape.
        const uint32_t edge = std::min<uint32_t>(255, 2 * (255 - blurred));
        return Coloured(colour, (a * edge + 127) / 255 * k);
    });
}

QPointF ShadowFilter::GetOffset() const noexcept {
    // The default 45 degrees and 4 pixels give about (2.83, 2.83).
    if (!std::isfinite(Direction) || !std::isfinite(Distance)) return {};
    const double a = Direction * M_PI / 180;
    const double d = std::clamp<double>(Distance, -1e6, 1e6);
    return {d * std::cos(a), d * std::sin(a)};
}

} // namespace Filters
