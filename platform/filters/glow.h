#pragma once
// The shadow and glow filters over premultiplied 32-bit pictures
// (QImage::Format_ARGB32_Premultiplied). Each turns the picture's alpha into a coloured,
// softened shape; the video effect composes it with the unprocessed picture as the filter's
// style says (shadow and glow behind it, inner glow over it). Colours are 32-bit ARGB words
// (straight, not premultiplied); softening is a Gaussian blur (platform/filters/blur.h), O(1)
// per pixel in its width.
#include "platform/filters/filter.h"

#include <QImage>
#include <cstdint>

namespace Filters {

// Every pixel becomes `colour` at alpha a x opacity x (the colour's alpha), a the pixel's alpha,
// then the whole is blurred with sigma `sigma` pixels: a drop shadow of the picture's shape.
void ShadowShape(QImage& picture, uint32_t colour, double opacity, double sigma);

// Outer glow: g = min(1, 2 blur(a)) x opacity x (the colour's alpha), blur a Gaussian of sigma
// `sigma` pixels over the alpha with clamped edges; the picture becomes `colour` at alpha g.
void OuterGlow(QImage& picture, uint32_t colour, double opacity, double sigma);

// Inner glow: g = a min(1, 2 (1 - blur(a))) x opacity x (the colour's alpha), blur a Gaussian
// of sigma `sigma` pixels over the alpha with everything outside the picture transparent, so
// the glow lines the inside of the shape's outline and of the picture's border.
void InnerGlow(QImage& picture, uint32_t colour, double opacity, double sigma);

// Direction in degrees (0 to the right, 90 downwards), Distance in pixels, Softness: sigma
// 2 Softness pixels. The output lies behind the picture, moved by the offset.
class ShadowFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return 0; }
    [[nodiscard]] QPointF GetOffset() const noexcept override;
    void ProcessEffect(QImage& picture) override {
        ShadowShape(picture, ShadowColor, Opacity, 2.0 * Softness);
    }
    float Direction = 45, Distance = 4, Opacity = 0.6f, Softness = 0.3f;
    uint32_t ShadowColor = 0xFF000000u;
};

// Softness: sigma 4 Softness pixels. Behind the picture.
class GlowFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return 0; }
    void ProcessEffect(QImage& picture) override {
        OuterGlow(picture, GlowColor, Opacity, 4.0 * Softness);
    }
    uint32_t GlowColor = 0xFFFFD700u;
    float Opacity = 0.9f, Softness = 0.4f;
};

// Softness: sigma 4 Softness pixels. Over the picture.
class InnerGlowFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return AfterPaint; }
    void ProcessEffect(QImage& picture) override {
        InnerGlow(picture, GlowColor, Opacity, 4.0 * Softness);
    }
    uint32_t GlowColor = 0xFFFFD700u;
    float Opacity = 0.9f, Softness = 0.4f;
};

} // namespace Filters
