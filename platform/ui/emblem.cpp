/*
 * Paints the picture from vector shapes at whatever size is asked, back to front: the tile, the
 * white triangle, then the bars.
 */
#include "platform/ui/emblem.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap ProgramEmblem(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64 x 64 grid.
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(70, 150, 235));
    g.setColorAt(1, QColor(22, 70, 150));
    p.setBrush(g);
    p.setPen(QPen(QColor(12, 40, 90), 2));
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 13, 13);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    QPainterPath play;
    play.moveTo(22, 16);
    play.lineTo(46, 32);
    play.lineTo(22, 48);
    play.closeSubpath();
    p.drawPath(play);
    p.setPen(QPen(QColor(255, 214, 80), 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 5; ++i) {
        // Even bars run from y 50 to 56; odd ones have both ends at 53.
        const double h = (i % 2 ? 6 : 12);
        p.drawLine(QPointF(12 + i * 10, 56 - h / 2), QPointF(12 + i * 10, 56 + h / 2 - 6));
    }
    // The painter lets go of the pixmap before it is handed out.
    p.end();
    return pm;
}
