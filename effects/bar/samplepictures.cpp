/*
 * Paints the effect bar's small pictures in code and hands them out by name. Each painting
 * function takes a blank canvas from NewSample, draws on it in fixed pixel coordinates, back to
 * front, and returns it. SamplePicture is the way in: the first call paints the whole set into a
 * static map while holding a mutex, and later calls only look a name up. The coordinates assume a
 * side of 64, so changing kSampleSide alone would leave the drawings at their old size.
 */
#include "effects/bar/samplepictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace {

// QImage leaves the pixels of a new image uninitialised, so the fill is needed before anything is
// blended onto them.
QImage NewSample() {
    QImage image(kSampleSide, kSampleSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Bright flat shapes on a light sky: the picture effects work on in the first mode.
QImage Shapes1() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(0x7e, 0xc8, 0xf0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawEllipse(QRectF(6, 6, 30, 30));
    p.setBrush(QColor(0xfd, 0xd8, 0x35));
    p.drawRect(QRectF(32, 30, 26, 26));
    p.setBrush(QColor(0x2e, 0x7d, 0x32));
    // Painted last, so its right side covers the lower left of the yellow square.
    const QPointF triangle[] = {{8, 58}, {28, 30}, {40, 58}};
    p.drawPolygon(triangle, 3);
    return image;
}

// Diagonal stripes of deep colours: what lies under the first mode's picture.
QImage Shapes2() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, kSampleSide, kSampleSide);
    g.setColorAt(0, QColor(0x4a, 0x14, 0x8c));
    g.setColorAt(1, QColor(0x0d, 0x47, 0xa1));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 150), 5));
    // Each stripe runs 64 px right while falling 64, so starting at x = -64 is what fills the
    // lower left: the stripe from x = -48 enters the picture at (0, 48).
    for (int x = -64; x < 128; x += 16)
        p.drawLine(QPointF(x, 0), QPointF(x + 64, 64));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x8f, 0x00));
    p.drawEllipse(QPointF(32, 32), 11, 11);
    return image;
}

// Concentric rings and a cross: the picture of the second mode.
QImage Shapes3() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(0xf5, 0xf5, 0xdc));
    const QColor rings[] = {QColor(0x00, 0x89, 0x7b), QColor(0xff, 0xff, 0xff),
                            QColor(0xd8, 0x1b, 0x60), QColor(0xff, 0xff, 0xff),
                            QColor(0x1e, 0x88, 0xe5)};
    p.setPen(Qt::NoPen);
    // Largest disc first, since each covers the middle of the one before: radii 28, 22.5, 17, 11.5
    // and 6 leave rings 5.5 px wide.
    for (int i = 0; i < 5; ++i) {
        p.setBrush(rings[i]);
        const double r = 28 - i * 5.5;
        p.drawEllipse(QPointF(32, 32), r, r);
    }
    p.setBrush(QColor(0x21, 0x21, 0x21));
    // Both bars are centred on 32 and run from 4 to 60, exactly the width of the outer disc.
    p.drawRect(QRectF(30, 4, 4, 56));
    p.drawRect(QRectF(4, 30, 56, 4));
    return image;
}

// A checkerboard of two warm colours under the second mode's picture.
QImage Shapes4() {
    QImage image = NewSample();
    QPainter p(&image);
    // Eight squares of 8 px fill the side of 64; an even x + y gives brown, so the top left corner
    // is brown.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            p.fillRect(x * 8, y * 8, 8, 8,
                       (x + y) % 2 ? QColor(0xef, 0x6c, 0x00) : QColor(0x5d, 0x40, 0x37));
    return image;
}

// A daylight landscape: sky, sun, hills and a tree, with soft gradients like a photograph.
QImage Photo1() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 40);
    sky.setColorAt(0, QColor(0x1e, 0x6f, 0xc8));
    sky.setColorAt(1, QColor(0xbf, 0xe3, 0xf7));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(QPointF(48, 14), 12);
    sun.setColorAt(0, QColor(0xff, 0xfd, 0xe7));
    sun.setColorAt(0.5, QColor(0xff, 0xee, 0x58));
    // The same yellow at zero alpha: a gradient continues its last colour beyond the radius, so an
    // opaque stop here would paint the whole picture yellow.
    sun.setColorAt(1, QColor(0xff, 0xee, 0x58, 0));
    p.fillRect(image.rect(), sun);
    // Each hill is a ridge line closed through the two bottom corners; the far one is filled first
    // so that the near one overlaps it.
    QPainterPath far;
    far.moveTo(0, 40);
    far.cubicTo(16, 28, 30, 34, 44, 30);
    far.cubicTo(52, 28, 58, 32, 64, 34);
    far.lineTo(64, 64);
    far.lineTo(0, 64);
    far.closeSubpath();
    p.fillPath(far, QColor(0x55, 0x8b, 0x2f));
    QPainterPath near;
    near.moveTo(0, 50);
    near.cubicTo(20, 40, 40, 56, 64, 46);
    near.lineTo(64, 64);
    near.lineTo(0, 64);
    near.closeSubpath();
    QLinearGradient grass(0, 44, 0, 64);
    grass.setColorAt(0, QColor(0x7c, 0xb3, 0x42));
    grass.setColorAt(1, QColor(0x33, 0x69, 0x1e));
    p.fillPath(near, grass);
    p.fillRect(QRectF(15, 34, 3, 12), QColor(0x4e, 0x34, 0x2e));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1b, 0x5e, 0x20));
    // Drawn after the trunk, whose top 5 px it hides (the crown reaches down to y = 39, the trunk
    // starts at 34).
    p.drawEllipse(QPointF(16.5, 30), 8, 9);
    return image;
}

// A night sea: moon, stars and waves, the picture under the daylight one.
QImage Photo2() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 38);
    sky.setColorAt(0, QColor(0x0b, 0x10, 0x2a));
    sky.setColorAt(1, QColor(0x3a, 0x2c, 0x6a));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfa, 0xfa, 0xf0));
    p.drawEllipse(QPointF(16, 14), 7, 7);
    p.setBrush(QColor(0xff, 0xff, 0xff, 200));
    const QPointF stars[] = {{40, 6}, {52, 18}, {30, 24}, {58, 8}, {6, 30}};
    for (const QPointF& s : stars)
        p.drawEllipse(s, 0.9, 0.9);
    QLinearGradient sea(0, 38, 0, 64);
    sea.setColorAt(0, QColor(0x1a, 0x23, 0x7e));
    sea.setColorAt(1, QColor(0x00, 0x60, 0x64));
    // Covers the lower part of the sky fill, from the horizon at 38 to the bottom edge (38 + 26 =
    // 64).
    p.fillRect(QRectF(0, 38, 64, 26), sea);
    p.setPen(QPen(QColor(0x80, 0xde, 0xea, 160), 1.2));
    // Base heights are 42, 48, 54 and 60. A wave repeats every 16 px, and each row is shifted 5 px
    // against the one above so that the crests do not line up.
    for (int row = 0; row < 4; ++row) {
        QPainterPath wave;
        const double y = 42 + row * 6;
        wave.moveTo(0, y);
        for (int x = 0; x <= 64; x += 2)
            wave.lineTo(x, y + 1.5 * std::sin((x + row * 5) * std::numbers::pi / 8));
        p.drawPath(wave);
    }
    return image;
}

// The picture of every audio tile: a sound wave over a dark panel.
QImage Audio() {
    QImage image = NewSample();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient panel(0, 0, 0, kSampleSide);
    panel.setColorAt(0, QColor(0x26, 0x32, 0x38));
    panel.setColorAt(1, QColor(0x10, 0x16, 0x1a));
    p.fillRect(image.rect(), panel);
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 1));
    p.drawLine(QPointF(0, 32), QPointF(64, 32));
    QPainterPath wave;
    for (int x = 0; x <= 64; ++x) {
        // Zero at both edges and 1 at x = 32, so the wave grows out of the centre line and returns
        // to it; with a height of at most 24 it stays between y = 8 and 56.
        const double envelope = std::sin(x * std::numbers::pi / 64);
        const double y = 32 - 24 * envelope * std::sin(x * 0.9) * std::cos(x * 0.21);
        // The first point has to be a move: a path starts at (0, 0), and a line from there would
        // add a stroke down the left edge.
        if (x == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(0x69, 0xf0, 0xae), 1.6));
    p.drawPath(wave);
    return image;
}

} // namespace

// The reference stays valid until the program's statics are destroyed, and a known name gives the
// same address each time: map entries do not move and none is removed. Callers may therefore keep
// the pointer or compare it.
const QImage& SamplePicture(const QString& name) {
    static std::mutex lock;
    static std::map<QString, QImage> pictures;
    static const QImage none;
    // Held for the lookup too, as another thread may still be filling the map.
    std::lock_guard guard(lock);
    if (pictures.empty()) {
        pictures.emplace(QStringLiteral("Shapes1"), Shapes1());
        pictures.emplace(QStringLiteral("Shapes2"), Shapes2());
        pictures.emplace(QStringLiteral("Shapes3"), Shapes3());
        pictures.emplace(QStringLiteral("Shapes4"), Shapes4());
        pictures.emplace(QStringLiteral("Photo1"), Photo1());
        pictures.emplace(QStringLiteral("Photo2"), Photo2());
        pictures.emplace(QStringLiteral("Audio"), Audio());
    }
    // Using find keeps an unknown name from adding an entry, as operator[] would; names are
    // case-sensitive, so "shapes1" gives the null picture.
    const auto found = pictures.find(name);
    return found == pictures.end() ? none : found->second;
}
