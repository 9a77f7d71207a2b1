/*
 * Paints the timeline's feedback symbols and gives fast fills for thin strips. The arrow and plus
 * outlines come from packed tables that are unpacked, scaled to the wanted size and handed to one
 * polygon painter; the hints are built from those glyphs and from crossed-out boxes. The blends at
 * the end work on premultiplied 32-bit pixels: a caller asks DirectPixels whether the painter's
 * picture may be written to, turns its colour into an ink once, and otherwise falls back to
 * FillBands. The ink cache is shared and has no lock.
 */
#include "shell/timeline/glyphs.h"

#include "audiofile/canvas.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>
#include <unordered_map>

namespace {

// Each entry: signed 4-bit x in the low nibble, signed 4-bit y in the high nibble.
constexpr uint8_t kArrow[8] = {0x1E, 0x10, 0x20, 0x02, 0xE0, 0xF0, 0xFE, 0x1E};
// The last entry repeats the first, as in the arrow table, so the stroked outline returns to its
// starting corner.
constexpr uint8_t kPlus[13] = {0xFF, 0xCF, 0xC1, 0xF1, 0xF4, 0x14, 0x11,
                               0x41, 0x4F, 0x1F, 0x1C, 0xFC, 0xFF};

// Sign-extends a 4-bit number: 0 to 7 stay as they are, 8 to 15 become -8 to -1, so 14 gives -2.
int Nibble(int v) {
    return v >= 8 ? v - 16 : v;
}
int PX(uint8_t b) {
    return Nibble(b & 0x0F);
}
int PY(uint8_t b) {
    return Nibble(b >> 4);
}

// Fills with the current brush, then outlines 3 px with the current pen's colour.
void DrawPolygon(QPainter& canvas, const QPolygonF& polygon) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setOpacity(1.0);
    // The pen is copied before NoPen replaces it, since its colour is needed again for the
    // outline. The save and restore give the caller back its own pen width, hints and opacity.
    QPen pen = canvas.pen();
    pen.setWidthF(3);
    pen.setJoinStyle(Qt::MiterJoin);
    canvas.setPen(Qt::NoPen);
    canvas.drawPolygon(polygon);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPolygon(polygon);
    canvas.restore();
}

// Takes 0xAARRGGBB colours, alpha included, and leaves the painter's brush and pen changed for the
// glyph drawn next.
void SetInks(QPainter& canvas, uint32_t fill, uint32_t stroke) {
    canvas.setBrush(QColor::fromRgba(fill));
    canvas.setPen(QColor::fromRgba(stroke));
}

} // namespace

// x is the left end of the arrow's box, but y is its vertical middle: only x gets half the size
// added.
void PaintArrowGlyph(QPainter& canvas, float x, float y, float w, float h) {
    QPolygonF polygon;
    for (uint8_t b : kArrow)
        polygon << QPointF(x + w / 2 + w * PX(b) / 4 + 1, y + h * PY(b) / 4);
    DrawPolygon(canvas, polygon);
}

// The turn is done on the table's grid before scaling, so w and h stay the width and height on the
// screen whatever the angle. With y growing downward, 90 degrees turns the +x direction to point
// down.
void PaintRotatedArrow(QPainter& canvas, float cx, float cy, float w, float h, float angle) {
    const double a = angle * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    QPolygonF polygon;
    for (uint8_t b : kArrow) {
        const double x = c * PX(b) - s * PY(b), y = s * PX(b) + c * PY(b);
        polygon << QPointF(cx + w * x / 4, cy + h * y / 4);
    }
    DrawPolygon(canvas, polygon);
}

void PaintPlusGlyph(QPainter& canvas, float cx, float cy, float w, float h) {
    QPolygonF polygon;
    for (uint8_t b : kPlus)
        polygon << QPointF(cx + w * PX(b) / 8 + 1, cy + h * PY(b) / 8);
    DrawPolygon(canvas, polygon);
}

void PaintEdgeBar(QPainter& canvas, const QRectF& rect, int kind, uint32_t colour) {
    QRectF bar;
    switch (kind) {
    case 0:
        bar = QRectF(rect.right() - 100, rect.top(), 100, rect.height());
        break;
    case 1:
        bar = QRectF(rect.left(), rect.top(), 100, rect.height());
        break;
    case 2:
        bar = QRectF(rect.right(), rect.top(), 100, rect.height());
        break;
    default:
        bar = QRectF(rect.left() - 100, rect.top(), 100, rect.height());
        break;
    }
    // Transparent away from the edge, the colour at it.
    const bool towardRight = kind == 0 || kind == 3;
    // Kinds 0 and 3 have the rectangle's edge at the bar's right side, 1 and 2 at its left. For a
    // rectangle from 200 to 500, kind 0 covers 400 to 500 and kind 2 covers 500 to 600; both have
    // full colour at 500.
    QLinearGradient g(towardRight ? bar.left() : bar.right(), 0,
                      towardRight ? bar.right() : bar.left(), 0);
    g.setColorAt(0, QColor::fromRgba(0x00000000));
    g.setColorAt(1, QColor::fromRgba(colour));
    canvas.save();
    canvas.setOpacity(0.5);
    canvas.fillRect(bar, g);
    canvas.setOpacity(0.3);
    QPen pen(QBrush(g), 4);
    pen.setJoinStyle(Qt::MiterJoin);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    // Inset by half the 4 px pen, so the frame stays inside the bar.
    canvas.drawRect(bar.adjusted(2, 2, -2, -2));
    canvas.restore();
}

// The marker position is ignored; the parameter is there to match HintPainter.
void PaintCrossBox(QPainter& canvas, float left, float top, float right, float bottom, float) {
    const QRectF box(left, top, right - left, bottom - top);
    FillRectColor(canvas, box, 0xFFFF0000, 0.33);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setOpacity(0.95);
    canvas.setPen(QPen(QColor::fromRgba(0xFFFF0000), 4));
    canvas.drawLine(QPointF(left, top), QPointF(right, bottom));
    canvas.drawLine(QPointF(right, top), QPointF(left, bottom));
    canvas.restore();
}

namespace {
// The plus is a square sized from the box height alone, so it may be wider than a narrow box.
void GreenPlus(QPainter& canvas, float left, float top, float right, float bottom) {
    SetInks(canvas, 0x8000FF00, 0xE000FF00);
    const float s = 0.9f * (bottom - top);
    PaintPlusGlyph(canvas, (left + right) / 2, (top + bottom) / 2, s, s);
}
} // namespace

void PaintCopyHint(QPainter& canvas, float left, float top, float right, float bottom, float) {
    FillRectColor(canvas, QRectF(left, top, right - left, bottom - top), 0xFF008000, 0.33);
    GreenPlus(canvas, left, top, right, bottom);
}

void PaintCutHint(QPainter& canvas, float left, float top, float right, float bottom,
                  float markerX) {
    PaintCrossBox(canvas, left, top, right, bottom, markerX);
    GreenPlus(canvas, left, top, right, bottom);
}

void PaintSplitHint(QPainter& canvas, float left, float top, float right, float bottom,
                    float markerX) {
    // A marker exactly on an edge, or outside the box, leaves nothing to split and paints nothing.
    if (!(left < markerX && markerX < right)) return;
    const float h = bottom - top;
    const float s = 0.9f * h;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // The two halves are drawn in a space 100 units high. For a box 100 px high the scale is 0.9,
    // the drawing runs from 4.5 to 94.5 px, and the marker falls at about 55.6 units, between the
    // left teeth (up to 45) and the right ones (from 65).
    canvas.translate(markerX - h * 0.5f, top + s * 0.05f);
    canvas.scale(s * 0.01, s * 0.01);
    auto draw = [&](const QPainterPath& path, bool rightToLeft) {
        const QRectF b = path.boundingRect();
        QLinearGradient g(rightToLeft ? b.right() : b.left(), 0, rightToLeft ? b.left() : b.right(),
                          0);
        g.setColorAt(0, QColor::fromRgba(0xFF0000FF));
        g.setColorAt(1, QColor::fromRgba(0x000000FF));
        canvas.setBrush(g);
        // Divided by the scale, so the stroke is 4 px on the screen at any box height.
        canvas.setPen(QPen(QBrush(g), 4 / (s * 0.01)));
        canvas.drawPath(path);
    };
    QPainterPath first;
    first.moveTo(-100, 0);
    for (const QPointF& p : {QPointF(35, 0), QPointF(15, 20), QPointF(45, 40), QPointF(15, 60),
                             QPointF(45, 80), QPointF(15, 100), QPointF(-100, 100)})
        first.lineTo(p);
    first.closeSubpath();
    // Each half is opaque blue at its torn edge and fades away from it, hence the opposite
    // gradient directions.
    draw(first, true);
    QPainterPath second;
    second.moveTo(200, 0);
    for (const QPointF& p : {QPointF(85, 0), QPointF(65, 20), QPointF(95, 40), QPointF(65, 60),
                             QPointF(95, 80), QPointF(65, 100), QPointF(200, 100)})
        second.lineTo(p);
    second.closeSubpath();
    draw(second, false);
    canvas.restore();
}

// Crosses out the part that a trim would remove: from the marker to the right end, or from the
// left end to the marker.
void PaintTrimHint(QPainter& canvas, float left, float top, float right, float bottom,
                   float markerX, bool rightPart) {
    if (!(left < markerX && markerX < right)) return;
    if (rightPart)
        PaintCrossBox(canvas, markerX, top, right, bottom, markerX);
    else
        PaintCrossBox(canvas, left, top, markerX, bottom, markerX);
}

void PaintTrimLeftHint(QPainter& canvas, float left, float top, float right, float bottom,
                       float markerX) {
    PaintTrimHint(canvas, left, top, right, bottom, markerX, false);
}

void PaintTrimRightHint(QPainter& canvas, float left, float top, float right, float bottom,
                        float markerX) {
    PaintTrimHint(canvas, left, top, right, bottom, markerX, true);
}

void PaintStarGlyph(QPainter& canvas, const QRectF& rect) {
    QPolygonF polygon;
    const double cx = rect.center().x(), cy = rect.top() + 0.5858230814294083 * rect.height();
    // Ten corners 36 degrees apart, starting at the top, with an eleventh closing the outline.
    // Even corners lie at 0.375 of the height and odd ones at 0.15: 37.5 and 15 px for a height of
    // 100.
    for (int i = 0; i <= 10; ++i) {
        const double a = i * 2 * std::numbers::pi * 0.1 - std::numbers::pi / 2;
        const double radius = (1 - 0.6 * (i % 2)) * 0.375 * rect.height();
        polygon << QPointF(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    SetInks(canvas, 0x70FFFF00, 0xB0FFFF00);
    DrawPolygon(canvas, polygon);
    FillRectColor(canvas, rect, 0x40FFFF00, 1);
    FrameRect(canvas, rect, 3, 0xB0FFFF00);
}

void PaintDropArrowGlyph(QPainter& canvas, const QRectF& rect, bool up) {
    FillRectColor(canvas, rect, 0x40FFFF00, 1);
    FrameRect(canvas, rect, 3, 0xB0FFFF00);
    SetInks(canvas, 0x5000FF00, 0xB000FF00);
    // The fill and frame go down first here, so the arrow lies over them; the star is painted
    // under its own.
    PaintRotatedArrow(canvas, static_cast<float>(rect.center().x()),
                      static_cast<float>(rect.bottom() - rect.height() / 8), 50,
                      static_cast<float>(rect.height() / 2), up ? 270.f : 90.f);
}

void FillVerticalLine(QPainter& canvas, float x, float top, float bottom, uint32_t colour) {
    FillRectColor(canvas, QRectF(x, top, 1, bottom - top), colour, 1);
}

void FillVerticalLineInRect(QPainter& canvas, const QRectF& rect, float x, uint32_t colour) {
    FillVerticalLine(canvas, x, static_cast<float>(rect.top()), static_cast<float>(rect.bottom()),
                     colour);
}

namespace {

// x * a / 255 on each byte, rounded as the raster engine rounds.
inline uint32_t ByteMul(uint32_t x, uint32_t a) {
    // Two channels are worked at once, each with 16 bits of room, and 255 * 255 plus the rounding
    // terms still fits. For 200 and 128: 25600 + 100 + 128 = 25828, shifted by 8 gives 100.
    uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// Needs a premultiplied source: each channel is then at most the alpha, so the sum cannot carry
// into the next byte.
inline uint32_t Over(uint32_t dest, uint32_t source) {
    return source + ByteMul(dest, 255 - (source >> 24));
}

} // namespace

uint32_t BlendInk(const QColor& colour) {
    // Taken from QPainter itself (a colour over a clear pixel is its premultiplied ink), once
    // per colour: the frames use a handful.
    static std::unordered_map<QRgb, uint32_t> inks;
    const QRgb key = colour.rgba();
    if (const auto found = inks.find(key); found != inks.end()) return found->second;
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(0);
    {
        QPainter p(&pixel);
        p.fillRect(QRect(0, 0, 1, 1), colour);
    }
    const uint32_t ink = pixel.pixel(0, 0);
    // A full cache takes no more colours; further ones are worked out on each call.
    if (inks.size() < 4096) inks.emplace(key, ink);
    return ink;
}

void BlendRect(QImage& picture, const QRect& r, uint32_t ink) {
    const QRect inside = r & picture.rect();
    if (inside.isEmpty() || ink >> 24 == 0) return;
    // Counted in pixels, not bytes, because the line pointer steps in 32-bit units.
    const qsizetype stride = picture.bytesPerLine() / 4;
    uint32_t* line = reinterpret_cast<uint32_t*>(picture.bits()) + inside.top() * stride;
    const int left = inside.left(), right = inside.right() + 1;
    for (int y = inside.top(); y <= inside.bottom(); ++y, line += stride) {
        if (ink >> 24 == 255)
            std::fill(line + left, line + right, ink);
        else
            for (int x = left; x < right; ++x)
                line[x] = Over(line[x], ink);
    }
}

QImage* DirectPixels(QPainter& canvas) {
    QPaintDevice* device = canvas.device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 &&
        image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    // Checks the painter's state at this moment only. A caller that keeps the pointer must not
    // change transform, clip, opacity or mode and go on blending. A scaled display has a ratio
    // other than 1 and gets null.
    if (image->devicePixelRatio() != 1 || !canvas.transform().isIdentity() ||
        canvas.hasClipping() || canvas.opacity() != 1 ||
        canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

void FillBands(QPainter& p, const QRectF& r, const QColor& c) {
    constexpr double band = PaintBandRows;
    // The last band is cut short at the rectangle's bottom, so translucent colours cover no row
    // twice.
    for (double top = r.top(); top < r.bottom(); top += band)
        p.fillRect(QRectF(r.left(), top, r.width(), std::min(band, r.bottom() - top)), c);
}
