/*
 * Paints small pictures in code and packs them into icons. ToolIcon makes a fresh transparent
 * pixmap and painter for each of two pixel densities and hands both to Draw, which picks the
 * shapes by comparing the name with fixed, case-sensitive strings. Draw changes the painter's pen,
 * brush, font and transform without restoring them, so it needs a painter of its own for each
 * picture. ProgramIcon takes a separate road and collects finished pixmaps from ProgramEmblem.
 */
#include "shell/icons.h"

#include "platform/ui/emblem.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <vector>

namespace {

// Draws the closed outline through the points.
void DrawClosed(QPainter& p, const std::vector<QPointF>& points) {
    QPainterPath path;
    for (size_t i = 0; i < points.size(); ++i)
        i ? path.lineTo(points[i]) : path.moveTo(points[i]);
    // Closing the path joins the last point to the first with the pen's round join; a mere line
    // back to the start would leave two loose ends there. The current brush fills the shape.
    path.closeSubpath();
    p.drawPath(path);
}

// Each picture is drawn on a 24 x 24 grid with a dark outline colour and one accent.
void Draw(QPainter& p, const QString& name, const QColor& ink) {
    const QColor blue(52, 120, 200), green(40, 160, 70), red(200, 60, 50), amber(220, 150, 30);
    // The width is in grid units, so the same pen covers 1.6 pixels in the normal pixmap and 3.2
    // in the double one. Branches that set no pen of their own draw with this one.
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("Open")) {
        p.setBrush(QColor(240, 200, 90));
        DrawClosed(p, {{3, 7}, {9, 7}, {11, 9}, {21, 9}, {21, 19}, {3, 19}});
    } else if (name == QLatin1String("Save")) {
        p.setBrush(blue);
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 4, 10, 6));
        p.drawRect(QRectF(7, 13, 10, 7));
    } else if (name == QLatin1String("Audio")) {
        p.setPen(QPen(blue, 2, Qt::SolidLine, Qt::RoundCap));
        const int h[] = {4, 8, 14, 10, 16, 6, 12, 4};
        // Each bar is centred on y = 12: the fifth, 16 high, stands at x = 13.2 and runs from y =
        // 4 to y = 20.
        for (int i = 0; i < 8; ++i)
            p.drawLine(QPointF(4 + 2.3 * i, 12 - h[i] / 2.0),
                       QPointF(4 + 2.3 * i, 12 + h[i] / 2.0));
    } else if (name == QLatin1String("Video")) {
        p.setBrush(QColor(70, 70, 80));
        p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        p.setBrush(Qt::white);
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(5 + 4.3 * i, 7, 2, 2));
            p.drawRect(QRectF(5 + 4.3 * i, 15, 2, 2));
        }
    } else if (name == QLatin1String("Image")) {
        p.setBrush(QColor(210, 232, 250));
        p.drawRect(QRectF(3, 5, 18, 14));
        p.setBrush(green);
        DrawClosed(p, {{4, 18}, {10, 10}, {14, 15}, {16, 12}, {20, 18}});
        p.setBrush(amber);
        p.drawEllipse(QPointF(16, 9), 1.8, 1.8);
    } else if (name == QLatin1String("Text")) {
        QFont f = p.font();
        f.setBold(true);
        // A pixel size ties the letter to the 24-unit grid, where a point size would vary with the
        // screen's resolution.
        f.setPixelSize(20);
        p.setFont(f);
        p.setPen(blue);
        p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("T"));
    } else if (name == QLatin1String("Undo") || name == QLatin1String("Redo")) {
        if (name == QLatin1String("Redo")) {
            // Mirrors the picture, x becoming 24 - x: the arrow's tip at (6, 10) lands at (18,
            // 10). The shift must come before the flip, or everything would fall left of the
            // pixmap.
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        p.setPen(QPen(blue, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath a;
        a.moveTo(6, 10);
        a.cubicTo(12, 4, 22, 8, 19, 17);
        p.drawPath(a);
        p.drawLine(QPointF(6, 10), QPointF(6, 4));
        p.drawLine(QPointF(6, 10), QPointF(12, 10));
    } else if (name == QLatin1String("Copy")) {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 4, 11, 13));
        // Drawn second so that its white fill hides the corner of the sheet behind it.
        p.drawRect(QRectF(9, 8, 11, 13));
    } else if (name == QLatin1String("Cut")) {
        p.drawEllipse(QPointF(7, 18), 3, 3);
        p.drawEllipse(QPointF(17, 18), 3, 3);
        p.drawLine(QPointF(9, 16), QPointF(17, 3));
        p.drawLine(QPointF(15, 16), QPointF(7, 3));
    } else if (name == QLatin1String("Paste")) {
        p.setBrush(QColor(200, 160, 110));
        p.drawRoundedRect(QRectF(4, 5, 16, 16), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(8, 3, 8, 4));
        p.drawRect(QRectF(7, 9, 10, 9));
    } else if (name == QLatin1String("Delete")) {
        p.setPen(QPen(red, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (name == QLatin1String("Split")) {
        p.setBrush(QColor(150, 190, 230));
        p.drawRect(QRectF(2, 7, 8, 10));
        p.drawRect(QRectF(14, 7, 8, 10));
        p.setPen(QPen(red, 2));
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
    } else if (name == QLatin1String("Left") || name == QLatin1String("Right")) {
        if (name == QLatin1String("Right")) {
            p.translate(24, 0);
            p.scale(-1, 1);
        }
        p.setBrush(QColor(150, 190, 230));
        p.drawRect(QRectF(9, 7, 12, 10));
        p.setPen(QPen(red, 2));
        p.drawLine(QPointF(6, 4), QPointF(6, 20));
        p.drawLine(QPointF(6, 4), QPointF(9, 4));
        p.drawLine(QPointF(6, 20), QPointF(9, 20));
    } else if (name == QLatin1String("Effect")) {
        p.setBrush(amber);
        std::vector<QPointF> star;
        for (int i = 0; i < 10; ++i) {
            // Even points lie on the outer radius 10 and odd ones on the inner 4, 36 degrees
            // apart. Since y grows downwards, starting at -90 degrees puts the first point at the
            // top, (12, 2); the sixth is the inner one at (12, 16).
            const double r = i % 2 ? 4.0 : 10.0, a = i * M_PI / 5 - M_PI / 2;
            star.emplace_back(12 + r * std::cos(a), 12 + r * std::sin(a));
        }
        DrawClosed(p, star);
    } else if (name == QLatin1String("Play") || name == QLatin1String("Resume") ||
               name == QLatin1String("Marker")) {
        p.setBrush(green);
        // The shift of 3 moves the triangle's left edge from 6 to 9, leaving room for the bar or
        // line drawn below at the left.
        const double x = name == QLatin1String("Play") ? 0 : 3;
        DrawClosed(p, {{6 + x, 4}, {20 + x, 12}, {6 + x, 20}});
        if (name == QLatin1String("Resume")) {
            p.setBrush(ink);
            p.drawRect(QRectF(3, 4, 2.5, 16));
        } else if (name == QLatin1String("Marker")) {
            p.setPen(QPen(blue, 2));
            p.drawLine(QPointF(4, 3), QPointF(4, 21));
        }
    } else if (name == QLatin1String("Stop")) {
        p.setBrush(red);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
    } else if (name == QLatin1String("In") || name == QLatin1String("Out")) {
        p.setPen(QPen(ink, 2));
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        p.drawLine(QPointF(7, 10), QPointF(13, 10));
        if (name == QLatin1String("In")) p.drawLine(QPointF(10, 7), QPointF(10, 13));
    } else if (name == QLatin1String("All")) {
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({QPointF(7, 8), QPointF(3, 12), QPointF(7, 16)}));
        p.drawPolyline(QPolygonF({QPointF(17, 8), QPointF(21, 12), QPointF(17, 16)}));
        p.drawLine(QPointF(3, 5), QPointF(3, 19));
        p.drawLine(QPointF(21, 5), QPointF(21, 19));
    }
}

} // namespace

QIcon ToolIcon(const QString& name, const QColor& ink) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(24 * scale, 24 * scale);
        // With the ratio set before painting starts, the 48-pixel pixmap still measures 24 units
        // across, so Draw uses the same coordinates for both.
        pm.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until filled. This also leaves a fully transparent
        // picture for a name Draw does not match.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        Draw(p, name, ink);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    // QIcon scales pixmaps down but not up, so the largest size here limits how big the icon can
    // appear.
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(ProgramEmblem(size));
    return icon;
}
