#pragma once
// The distortion filters and the perspective transform over premultiplied 32-bit pictures
// (QImage::Format_ARGB32_Premultiplied). Each output pixel is a bilinear sample of the input at
// the point the filter's displacement field maps the pixel's centre to, positions outside the
// picture taking the nearest edge pixel (clamped edges).
//
// The lens filters measure positions in fractions of the picture (u = x / w, v = y / h) from
// the centre c, the vertical component divided by the aspect ratio A:
//   d = |(u - cu, (v - cv) / A)|,
// so that their circles are round when A is the picture's width over its height, and radii
// are fractions of the width. All work in place, in parallel over rows, and do nothing to an
// empty picture or one of another format; numbers that are not finite leave the picture alone.
// The lens filters' wide kernels sample in 16-bit fixed point, within one level of the float
// samples; Ripple and Swirl take their sines and cosines from polynomials, within one level of
// the library's.
#include "platform/filters/filter.h"

#include <QImage>
#include <QPointF>

namespace Filters {

// Smooth magnifier: inside the inner radius the picture is magnified by m about the centre,
// outside the outer radius it is unchanged, and in between the two blend by smoothstep:
//   t = smoothstep(inner, max(inner, outer), d); source = lerp(c + (p - c) / m, p, t).
void SmoothMagnify(QImage& picture, QPointF centre, double magnification, double innerRadius,
                   double outerRadius, double aspect);

// Pinch (the implode formula): inside the radius R a point at distance d takes the picture
// from distance d sin(pi d / 2R)^(-k) from the centre, k = strength / 20, drawing the content
// towards the centre; outside R nothing moves.
void Pinch(QImage& picture, QPointF centre, double strength, double radius, double aspect);

// Ripple: radial sine displacement with a quadratic fall-off, the source point lying at
// distance d + amplitude sin(frequency d + phase) (1 - d)^2 (d at most 1) from the centre on the
// same ray.
void Ripple(QImage& picture, QPointF centre, double amplitude, double frequency, double phase,
            double aspect);

// Swirl (a spiral): a point at distance d takes the picture from the same distance turned by
// strength x d radians about the centre.
void Swirl(QImage& picture, QPointF centre, double strength, double aspect);

// Pixelate: square blocks of w / blockCount pixels (block edges at floor(i w / blockCount)
// from the top left), each filled with the mean of its pixels (premultiplied, rounded): the same
// as scaling down by box averages and back up by repeating pixels. A count below 1 counts as
// 1; a count of w or more leaves the picture as it is. Each pixel is read once.
void Pixelate(QImage& picture, double blockCount);

// The projective transform (the standard 3 x 3 homography from four point pairs) that maps the
// picture's corners (0, 0), (w, 0), (0, h), (w, h) to the given points (pixels). The picture
// is replaced by the transformed one on a transparent picture the size of the corners' bounding
// box (rounded up), whose top left is the bounding box's top left; pixels are bilinear samples
// with edges covered by fractions. Corners that admit no inverse transform (three on a line,
// coinciding corners, a quad that folds over itself) leave an empty (transparent) picture of
// that size. The size is capped at 16384 pixels a side.
void PerspectiveTransform(QImage& picture, QPointF topLeft, QPointF topRight, QPointF bottomLeft,
                          QPointF bottomRight);

// The size of the picture PerspectiveTransform makes for these corners (at 0, 0; empty when a
// corner is not finite or lies more than 1e7 pixels out).
[[nodiscard]] QRect PerspectiveBox(QPointF topLeft, QPointF topRight, QPointF bottomLeft,
                                   QPointF bottomRight) noexcept;

// The pixels of PerspectiveTransform's picture of `source` written straight into `target` (a
// distinct picture) with its top left at `at`, as drawing that picture there over a cleared
// target would leave them: the same bytes, without the picture between. Pixels the quad does
// not cover are left as they are, so the caller clears the target first.
void PerspectiveTransformInto(const QImage& source, QImage& target, QPoint at, QPointF topLeft,
                              QPointF topRight, QPointF bottomLeft, QPointF bottomRight);

// ---- The filter objects (all process in place) ----

class SmoothMagnifyFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        SmoothMagnify(picture, Center, Magnification, InnerRadius, OuterRadius, AspectRatio);
    }
    QPointF Center;
    float Magnification = 2, InnerRadius = 0.2f, OuterRadius = 0.4f, AspectRatio = 1;
};

class PinchFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        Pinch(picture, Center, Strength, Radius, AspectRatio);
    }
    QPointF Center;
    float Strength = 10, Radius = 0.25f, AspectRatio = 1;
};

class RippleFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        Ripple(picture, Center, Amplitude, Frequency, Phase, AspectRatio);
    }
    QPointF Center;
    float Amplitude = 0.1f, Frequency = 70, Phase = 0, AspectRatio = 1;
};

class SwirlFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        Swirl(picture, Center, SpiralStrength, AspectRatio);
    }
    QPointF Center;
    float SpiralStrength = 20, AspectRatio = 1;
};

class PixelateFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override { Pixelate(picture, BlockCount); }
    float BlockCount = 25;
};

// Corners in pixels; the processed picture is the transformed one, its size the corners'
// bounding box.
class PerspectiveTransformFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override {
        PerspectiveTransform(picture, TopLeft, TopRight, BottomLeft, BottomRight);
    }
    QPointF TopLeft, TopRight, BottomLeft, BottomRight;
};

} // namespace Filters
