#pragma once
// Painting in bands. Qt's raster engine hands a blend of 96 spans or more to Qt's thread pool
// and waits for it: the hand-offs cost far more than the pixels of a short row, on a busy
// machine each waits for a free processor, and a thread that paints beside the window's (a
// picture composed in the background) takes the pool's threads from the window's own paints.
// A fill or a line makes one span a row; an antialiased outline (a rectangle's edges) makes two
// or more. These paint in bands short enough for either. A thin line drawn with the pen makes a
// span of every pixel along it: a long one across the area needs the bands cut in columns as
// well.
#include <QPainter>
#include <QRect>

#include <algorithm>

inline constexpr int PaintBandRows = 64;
inline constexpr int OutlineBandRows = 20;
inline constexpr int LineBandColumns = 64;
// Runs paint() once per band of `area` (each band cut in pieces `columns` wide, or whole where
// columns is 0), clipped to the band: the pixels are those of one paint of the whole area.
template <class Paint>
void PaintInBands(QPainter& canvas, const QRect& area, Paint&& paint, int rows = PaintBandRows,
                  int columns = 0) {
    const int wide = columns > 0 ? columns : std::max(area.width(), 1);
    for (int top = area.top(); top <= area.bottom(); top += rows)
        for (int left = area.left(); left <= area.right(); left += wide) {
            canvas.save();
            canvas.setClipRect(QRect(left, top, std::min(wide, area.right() + 1 - left),
                                     std::min(rows, area.bottom() + 1 - top)),
                               Qt::IntersectClip);
            paint();
            canvas.restore();
        }
}
