#pragma once
// The blur and sharpen filters over premultiplied 32-bit pictures
// (QImage::Format_ARGB32_Premultiplied). Blurring premultiplied channels weighs every colour by
// its own alpha, so transparent pixels lend no colour to their neighbours. Positions outside
// the picture take the nearest edge pixel (clamped edges). Every function works in place, in
// parallel through the shared pool, and does nothing to an empty picture or one of another
// format; a radius, length or amount of 0 (or below) leaves the picture as it is.
#include "platform/filters/filter.h"

#include <QImage>
#include <QPointF>

namespace Filters {

// Box blur: every channel becomes the mean over the (2r + 1) x (2r + 1) square around the
// pixel, done as one horizontal and one vertical running-sum pass, so the cost per pixel does
// not depend on r.
void BoxBlur(QImage& picture, int radius);

// Gaussian blur of standard deviation sigma (pixels), O(1) per pixel in sigma: from sigma 1 on
// the recursive filter of Alvarez and Mazorra (six rounds of first-order passes forwards and
// backwards, along the rows and then the columns, in floating point); below 1 five successive
// box blurs whose widths give the same variance (the usual "boxes for a Gaussian" sizes: widths
// wl and wl + 2 whose variances (w^2 - 1) / 12 sum to sigma^2).
void GaussianBlur(QImage& picture, double sigma);

// Directional (motion) blur: the mean of bilinear samples at even steps (about one pixel,
// at most 33 samples) along the line of total length `length` pixels centred on the pixel, at
// `angleDegrees` (0 = horizontal, counter-clockwise with y upwards). Every sample lies the same
// offset from its pixel, so wherever no sample reaches past the picture's edge the mean is one
// kernel of the samples' bilinear taps summed in floats (within one level of the samples taken
// one by one); the pixels nearer the edge take their samples one by one, clamped.
void DirectionalBlur(QImage& picture, double length, double angleDegrees);

// Radial (zoom) blur: the mean of the picture along c + (p - c) f, f from 1 down to 1 - k, for
// the pixel p and the centre c (pixels), k = `zoom` (0 .. 1; the inner end held at 1/256 of the
// way). Its samples lie at f = r^i, up to 32 of them, weighed by their spacing, taken in
// passes of one bilinear sample each (5 at most, fewer while the samples lie within a pixel of
// each other), in 16-bit fixed point; the plain and the wide loops give the same bytes.
void RadialBlur(QImage& picture, QPointF centre, double zoom);

// Unsharp mask: p' = p + amount (p - G(p)), G a Gaussian of sigma 1 pixel, each channel held
// to 0 .. alpha.
void Sharpen(QImage& picture, double amount);

// ---- The filter objects (all process in place) ----

// BlurAmount 0.1 .. 10: radius round(2 BlurAmount) pixels.
class BoxBlurFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float BlurAmount = 1;
};

// BlurAmount: sigma 2 BlurAmount pixels.
class GaussianBlurFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float BlurAmount = 1;
};

// BlurAmount: a streak 4 BlurAmount pixels long; Angle in degrees.
class DirectionalBlurFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float BlurAmount = 1;
    float Angle = 0;
};

// BlurAmount: zoom 0.02 BlurAmount about Center (pixels).
class RadialBlurFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float BlurAmount = 1;
    QPointF Center;
};

// Softness: a Gaussian of sigma 3 Softness pixels.
class StackedBlurFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float Softness = 0.3f;
};

// Amount: the unsharp mask's amount.
class SharpenFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
    float Amount = 1;
};

} // namespace Filters
