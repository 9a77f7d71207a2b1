#pragma once
// The one resampler of the geometry effects: bilinear interpolation over premultiplied 32-bit
// pictures (QImage::Format_ARGB32_Premultiplied), blended source-over onto the target.
//
// A target pixel (x, y) is sampled at the point its centre (x + 0.5, y + 0.5) maps to in the
// source, (u, v); the four source pixels around (u - 0.5, v - 0.5) are mixed by their distances
// (8-bit weights), neighbours beyond the picture's edge repeating the edge pixel. The drawn
// part is the source area (a rectangle of the source in source pixels): a target pixel whose
// centre lies deeper than half a target pixel inside it is fully covered, one across its edge
// partly (coverage falls linearly over one target pixel), so edges are smooth at any angle and
// a shift by whole pixels copies the pixels exactly. Rows run in parallel through the pool.
#include <QImage>
#include <QRectF>
#include <QTransform>

namespace Filters {

// Draws `area` of `source` onto `target` through `targetToSource` (the map of target pixel
// coordinates to source pixel coordinates; it must be invertible) at `opacity` (0..1). An
// empty picture, an empty area, a map that is not invertible or not finite, or an opacity of
// 0 or NaN draws nothing. Pictures of another format draw nothing.
void DrawBilinear(QImage& target, const QImage& source, const QRectF& area,
                  const QTransform& targetToSource, float opacity = 1.0f);

// Draws the rectangle `from` of `source` scaled into the rectangle `to` of `target` (float
// rectangles; parts outside either picture are clipped). An empty rectangle draws nothing.
void DrawBilinear(QImage& target, const QRectF& to, const QImage& source, const QRectF& from,
                  float opacity = 1.0f);

} // namespace Filters
