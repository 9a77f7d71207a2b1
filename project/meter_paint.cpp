// The meter's bars, apart from the level model so that programs that only keep levels link no
// painter.
#include "project/meter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

// unique_ptr needs the complete QImage to delete it, and meter.h only forward-declares that class.
Meter::~Meter() = default;

void Meter::Paint(QPainter& canvas) {
    if (channels_ == 0 || !box) return;
    const float w = box->Width();
    const float h = box->Height();
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    if (iw <= 0 || ih <= 0) return;
    // A square box counts as vertical.
    const bool horizontal = w > h;
    if (!gradient_ || gradient_->width() != iw || gradient_->height() != ih) {
        gradient_ = std::make_unique<QImage>(iw, ih, QImage::Format_ARGB32_Premultiplied);
        // The loud end is red in both orientations: the top, or the right edge.
        QLinearGradient g =
            horizontal ? QLinearGradient(iw, 0, 0, 0) : QLinearGradient(0, 0, 0, ih);
        // The stops run from the loud end down. With a ceiling of 1.5, yellow falls at about level
        // 1.0 and green at about 0.5.
        g.setColorAt(0.0, QColor::fromRgba(0xFFFF0000));
        g.setColorAt(0.333, QColor::fromRgba(0xFFFFFF00));
        g.setColorAt(0.667, QColor::fromRgba(0xFF00FF00));
        g.setColorAt(1.0, QColor::fromRgba(0xFF008000));
        QPainter p(gradient_.get());
        p.fillRect(QRect(0, 0, iw, ih), g);
    }
    const QColor marker = QColor::fromRgba(0xFFFF0000);
    canvas.save();
    canvas.setOpacity(1.0);
    // Each bar pixel keeps the colour of its level: copied, never filtered.
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (horizontal) {
        // One pixel of each step stays free as a gap: 21 pixels and 2 channels give a step of 11,
        // so bars 10 high start at 0 and 11.
        const int step = (ih - channels_ + 1) / channels_ + 1;
        const float scale = w / ceiling;
        for (int c = 0; c < channels_; ++c) {
            const int top = c * step, bottom = top + step - 1;
            const float barRight = Fast(c) * scale;
            const QRectF bar(0, top, barRight, bottom - top);
            // Source and target are the same rectangle, so a growing bar uncovers more of the
            // gradient instead of stretching it.
            if (barRight > 0) canvas.drawImage(bar, *gradient_, bar);
            const float markerRight = std::max(barRight, Slow(c) * scale + 2);
            canvas.fillRect(QRectF(markerRight - 2, top, 2, bottom - top), marker);
        }
    } else {
        const int step = (iw - channels_ + 1) / channels_ + 1;
        const float scale = h / ceiling;
        for (int c = 0; c < channels_; ++c) {
            const int left = c * step, right = left + step - 1;
            const float barTop = h - Fast(c) * scale;
            const QRectF bar(left, barTop, right - left, h - barTop);
            if (h - barTop > 0) canvas.drawImage(bar, *gradient_, bar);
            // y grows downwards, so levels are subtracted from the height. With height 150 and
            // ceiling 1.5, a fast level of 0.5 starts the bar at 100, and a slow level of 0.8 puts
            // the marker at 68. The lower limit of 2 keeps the marker inside the top edge.
            const float markerTop = std::max(std::min(barTop, h - Slow(c) * scale - 2), 2.0f);
            canvas.fillRect(QRectF(left, markerTop, right - left, 2), marker);
        }
    }
    // Drawn after the bars, so the grid shows through over them. Five lines make six parts, each
    // 0.25 of level at a ceiling of 1.5.
    canvas.setOpacity(0.33);
    const QColor grid = QColor::fromRgba(0xFF808080);
    for (int i = 1; i <= 5; ++i) {
        if (horizontal)
            canvas.fillRect(QRectF(w - w * i / 6, 0, 1, h), grid);
        else
            canvas.fillRect(QRectF(0, h - h * i / 6, w, 1), grid);
    }
    canvas.restore();
}
