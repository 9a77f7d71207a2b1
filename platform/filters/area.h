#pragma once
// Area scaling: the prefilter of every picture drawn smaller than it is. Each target pixel is
// the mean of the source area it covers, source pixels only partly inside that area counting
// by the share they cover, so fine detail averages out instead of aliasing as point or
// bilinear sampling of a much smaller picture does. Works on 32-bit premultiplied pixels
// (bytes B, G, R, A; a mean of premultiplied pixels stays premultiplied); a picture scaled to
// its own size comes out unchanged. Rows run in parallel through the filter pool.
#include <QImage>
#include <QRectF>
#include <cstddef>
#include <cstdint>

namespace Filters {

// Scales the rectangle `from` (source pixel coordinates, fractional allowed; the parts outside
// the source repeat its edge) of a sourceWidth x sourceHeight picture whose rows are
// sourceStride bytes apart into a targetWidth x targetHeight picture whose rows are
// targetStride bytes apart. Nothing happens for an empty picture or rectangle. Without
// `parallel` every row runs on the calling thread (for background work that must not take
// the pool from playback).
void ScaleArea(const uint32_t* source, int sourceWidth, int sourceHeight,
               std::ptrdiff_t sourceStride, const QRectF& from, uint32_t* target, int targetWidth,
               int targetHeight, std::ptrdiff_t targetStride, bool parallel = true);

// The rectangle `from` of a picture (ARGB32 premultiplied, or anything convertible to it) as a
// new width x height picture made by ScaleArea; a null picture when the source or a size is
// empty or the new one cannot be allocated.
[[nodiscard]] QImage ScaledArea(const QImage& source, const QRectF& from, int width, int height);

} // namespace Filters
