/*
 * Draws filled rectangles, outlines and two-layer text on a painter the caller owns. Opacity is
 * changed only between save and restore, so it never leaks out, but FillRectColor leaves its brush
 * set and FrameRect its pen. The text helper reads the current brush colour, so an earlier
 * FillRectColor decides what its styles 0 to 4 may use as fill.
 */
#include "audiofile/canvas.h"

#include <QPaintDevice>
#include <QPen>
#include <algorithm>
#include <cmath>

void FillRect(QPainter& canvas, const QRectF& rect, double opacity) {
    canvas.save();
    canvas.setOpacity(opacity);
    canvas.fillRect(rect, canvas.brush());
    canvas.restore();
}

void FillRectColor(QPainter& canvas, const QRectF& rect, uint32_t colour, double opacity) {
    canvas.setBrush(QBrush(QColor::fromRgba(colour)));
    FillRect(canvas, rect, opacity);
}

void FrameRect(QPainter& canvas, const QRectF& rect, double thickness, uint32_t colour) {
    // A pen is centred on its path, so the inset keeps the stroke inside rect: thickness 4 on 100
    // by 50 draws a 96 by 46 path at (2, 2).
    const double half = thickness / 2.0;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    QPen pen(QColor::fromRgba(colour), thickness, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    canvas.save();
    canvas.setOpacity(1.0);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(pen);
    canvas.drawRect(inner);
    canvas.restore();
    // The stroke stays set for later drawing, as the canvas's own state.
    canvas.setPen(pen);
}

void DrawEmbossedText(QPainter& canvas, double x, double y, const QString& text, int style,
                      const QRectF* rect) {
    QRectF area;
    if (rect) {
        area = *rect;
    } else {
        const QPaintDevice* device = canvas.device();
        area = QRectF(x, y, device ? device->width() : 0, device ? device->height() : 0);
    }
    // Only the size of a given rectangle counts; its corner is replaced by (x, y).
    area.moveTopLeft(QPointF(x, y));

    const QColor fill = canvas.brush().color();
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor grey = QColor::fromRgba(0xFF808080);
    const QColor black = QColor::fromRgba(0xFF000000);

    canvas.save();
    canvas.setOpacity(1.0);
    auto draw = [&](const QColor& colour, double offset) {
        canvas.setPen(colour);
        canvas.drawText(area.translated(offset, offset), Qt::AlignLeft | Qt::AlignTop, text);
    };
    // Within a style the later draw covers the earlier one. An unknown style draws nothing.
    switch (style) {
    case 0:
        draw(white, 1.0);
        draw(grey, 0.0);
        break;
    case 1:
        draw(white, 0.0);
        draw(grey, 1.0);
        break;
    case 2:
        draw(fill, 0.0);
        break;
    case 3:
        draw(black, 0.0);
        break;
    case 4:
        draw(fill, 1.0);
        draw(white, 0.0);
        break;
    default:
        break;
    }
    canvas.restore();
}
