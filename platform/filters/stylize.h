#pragma once
// The colour and stylize filters over premultiplied 32-bit pictures
// (QImage::Format_ARGB32_Premultiplied). Colour work happens on the pixel's straight colour
// (c / a) and is premultiplied again, so alpha is kept unless the filter is about alpha;
// neighbourhood filters read clamped edges. All work in place, in parallel over rows, and do
// nothing to an empty picture or one of another format.
#include "platform/filters/filter.h"

#include <QImage>
#include <cstdint>

namespace Filters {

// c' = (c - 0.5) contrast + 0.5 + brightness on straight colours 0 .. 1, clamped.
void BrightnessContrast(QImage& picture, double brightness, double contrast);
// Hue turned by `turns` of the colour wheel (HSV: h' = h + turns, value and saturation kept).
void HueRotate(QImage& picture, double turns);
// c' = a - c: the negative of the straight colour, alpha kept (opaque: 255 - c).
void Invert(QImage& picture);
// The luma (BT.709) of the straight colour becomes the alpha factor: a' = a luma / 255,
// straight colour kept.
void MaskToAlpha(QImage& picture);
// Pixels whose straight colour lies within `tolerance` (0 .. 1, the largest channel distance
// over 255) of the key's colour become transparent.
void ColourKey(QImage& picture, uint32_t key, double tolerance);
// Sobel emboss: grey = 128 + amount (Gx + Gy) / 4, Gx and Gy the Sobel gradients of the luma
// with taps round(width) pixels apart (light from the top left); alpha kept. Width 0 gives
// flat grey.
void Emboss(QImage& picture, double amount, double width);
// Pencil drawing: white paper darkened by the Sobel gradient magnitude of the luma, taps
// round(size / 2) (at least 1) pixels apart: grey = 255 - min(255, |G| / 2).
void Pencil(QImage& picture, double size);
// Paper sketch (colour dodge): grey g = luma, b = Gaussian blur of sigma `size` of 255 - g,
// result min(255, 255 g / (256 - b)).
void Sketch(QImage& picture, double size);
// Cartoon: each straight channel posterised to `levels` steps (round(c (L-1) / 255) 255 /
// (L-1)), darkened to black where the luma's Sobel magnitude exceeds 160.
void Toon(QImage& picture, int levels);
// Horizontal bands: c' = c (1 - intensity (0.5 + 0.5 cos(2 pi density y / h))).
void Bands(QImage& picture, double density, double intensity);

// ---- The filter objects (all process in place) ----
class ContrastFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        BrightnessContrast(picture, Brightness, Contrast);
    }
    float Brightness = 0;
    float Contrast = 1;
};
// Hue -1 .. 1: half a turn each way.
class HueAdjustFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { HueRotate(picture, Hue * 0.5); }
    float Hue = 0;
};
class InvertFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Invert(picture); }
};
class MaskToAlphaFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { MaskToAlpha(picture); }
};
class ColorKeyAlphaFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { ColourKey(picture, ColorKey, Tolerance); }
    uint32_t ColorKey = 0xFF000000u;
    float Tolerance = 0.3f;
};
class EmbossFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Emboss(picture, Amount, Width); }
    float Amount = 0.5f;
    float Width = 3;
};
class PencilStrokeFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Pencil(picture, brushSize); }
    float brushSize = 5;
};
class PaperSketchFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Sketch(picture, brushSize); }
    float brushSize = 3;
};
class ToonFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float Levels = 5;
};
class BandsFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Bands(picture, BandDensity, BandIntensity); }
    float BandDensity = 65;
    float BandIntensity = 0.2f;
};

} // namespace Filters
