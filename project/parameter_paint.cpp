// The marker of a graph point, apart from the model so that programs that never draw link no
// painter.
#include "project/parameter.h"

#include <QPainter>
#include <QPolygonF>

namespace Param {

void Point::Paint(QPainter& canvas, int anchor, int curve, float grip) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(QPen(QColor::fromRgba(0xFF5F9EA0), 1.0));
    float ring; // half-size of the curve ring
    const float s = grip + 1;
    const float d = 2 * s / 3;
    switch (anchor) {
    case AnchorStart: // pointing left, towards the start
        canvas.setBrush(QColor::fromRgba(0xFF00FF00));
        canvas.drawPolygon(QPolygonF({QPointF(d, -s), QPointF(d, s), QPointF(-2 * d, 0)}));
        ring = grip + 3;
        break;
    case AnchorFinish:
        canvas.setBrush(QColor::fromRgba(0xFFFF0000));
        canvas.drawPolygon(QPolygonF({QPointF(-d, -s), QPointF(-d, s), QPointF(2 * d, 0)}));
        ring = grip + 3;
        break;
    case AnchorScaled:
        canvas.setBrush(QColor::fromRgba(0xFFFFFF00));
        canvas.drawPolygon(
            QPolygonF({QPointF(-s, 0), QPointF(0, s), QPointF(s, 0), QPointF(0, -s)}));
        ring = grip + 3;
        break;
    default:
        canvas.setBrush(QColor::fromRgba(0xFFFFFFFF));
        canvas.drawEllipse(QRectF(-grip, -grip, 2 * grip, 2 * grip));
        ring = grip + 2;
        break;
    }
    if (curve != CurveLine) {
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(QColor::fromRgba(0xFFFFFFFF), 0.5));
        canvas.drawEllipse(QRectF(-ring, -ring, 2 * ring, 2 * ring));
    }
    canvas.restore();
}

} // namespace Param
