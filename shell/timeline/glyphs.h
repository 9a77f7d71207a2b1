#pragma once
// Small painters of the timeline's feedback symbols: arrows, a plus sign, gradient edge bars, a
// crossed-out box, the hints of the toolbar buttons, a star and a drop arrow. Each paints with
// the painter's current brush and pen where it says so, and leaves them changed.
// UI thread only.
#include "platform/filters/bands.h"

#include <QPainter>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cstdint>

class QColor;
class QImage;

// Fills r band by band (platform/filters/bands.h).
void FillBands(QPainter& canvas, const QRectF& r, const QColor& colour);

// Direct blends into a picture of 32-bit pixels (RGB32 or premultiplied ARGB32): the pixels
// QPainter gives for the same fills (source over, whole-pixel rectangles, no antialiasing),
// without its cost for every row and call, which a narrow strip down a tall frame pays for
// nearly every pixel.
// The premultiplied pixel QPainter blends for a colour.
[[nodiscard]] uint32_t BlendInk(const QColor& colour);
// Blends the ink over the part of r inside the picture.
void BlendRect(QImage& picture, const QRect& r, uint32_t ink);
// The picture a painter paints on when the blends above may write into it directly: a 32-bit
// image of one pixel per unit, painted with no transform, clip or opacity; else null.
[[nodiscard]] QImage* DirectPixels(QPainter& canvas);

// The hint painters share one signature (box edges and the edit marker's x).
using HintPainter = void (*)(QPainter& canvas, float left, float top, float right, float bottom,
                             float markerX);

void PaintArrowGlyph(QPainter& canvas, float x, float y, float w, float h);
void PaintRotatedArrow(QPainter& canvas, float cx, float cy, float w, float h, float angle);
void PaintPlusGlyph(QPainter& canvas, float cx, float cy, float w, float h);
// kind 0: last 100 px inside the right end; 1: first 100 px from the left end; 2: 100 px just
// outside the right end; 3: 100 px just outside the left end.
void PaintEdgeBar(QPainter& canvas, const QRectF& rect, int kind, uint32_t colour);
void PaintCrossBox(QPainter& canvas, float left, float top, float right, float bottom,
                   float markerX);
void PaintCopyHint(QPainter& canvas, float left, float top, float right, float bottom,
                   float markerX);
void PaintCutHint(QPainter& canvas, float left, float top, float right, float bottom,
                  float markerX);
void PaintSplitHint(QPainter& canvas, float left, float top, float right, float bottom,
                    float markerX);
void PaintTrimHint(QPainter& canvas, float left, float top, float right, float bottom,
                   float markerX, bool rightPart);
void PaintTrimLeftHint(QPainter& canvas, float left, float top, float right, float bottom,
                       float markerX);
void PaintTrimRightHint(QPainter& canvas, float left, float top, float right, float bottom,
                        float markerX);
void PaintStarGlyph(QPainter& canvas, const QRectF& rect);
void PaintDropArrowGlyph(QPainter& canvas, const QRectF& rect, bool up);
void FillVerticalLine(QPainter& canvas, float x, float top, float bottom, uint32_t colour);
void FillVerticalLineInRect(QPainter& canvas, const QRectF& rect, float x, uint32_t colour);
