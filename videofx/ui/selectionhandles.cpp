/*
 * Implements two handles laid over a parent widget, a draggable point and an eight-grip rectangle,
 * and a slider painted over the hue circle. Both handles keep their true position as
 * floating-point values in the parent's coordinates and derive the whole-pixel widget geometry
 * from it, so rounding does not build up over successive moves. Mouse and arrow-key input changes
 * that position, places the widget again and only then calls onTrack, whereas SetPosition and
 * SetRect place it silently. A rectangle drag is worked out from the rectangle saved at the press,
 * not from the previous move.
 */
#include "videofx/ui/selectionhandles.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

void PaintGrip(QPainter& p, QPointF centre, float grip, bool focused) {
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(focused ? QColor(0xFF, 0xD0, 0x40) : QColor(0xF0, 0xF0, 0xF0));
    p.drawEllipse(centre, grip - 1, grip - 1);
}

// Arrow keys as a step in pixels, or (0, 0) for another key.
QPointF ArrowStep(const QKeyEvent* event) {
    const double d = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        return {-d, 0};
    case Qt::Key_Right:
        return {d, 0};
    case Qt::Key_Up:
        return {0, -d};
    case Qt::Key_Down:
        return {0, d};
    default:
        return {0, 0};
    }
}

} // namespace

// ---- Point ----

TSelectionPoint::TSelectionPoint(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeAllCursor);
    resize(12, 12);
}

void TSelectionPoint::SetPosition(QPointF at) {
    position_ = at;
    // The exact point is kept while the widget gets whole pixels: with GripSize 6 the size is 12,
    // and a point at x = 100.4 puts the left edge at 94.
    const int size = static_cast<int>(std::ceil(GripSize * 2));
    setGeometry(static_cast<int>(std::lround(at.x() - size / 2.0)),
                static_cast<int>(std::lround(at.y() - size / 2.0)), size, size);
}

void TSelectionPoint::MoveTo(QPointF at) {
    SetPosition(at);
    if (onTrack) onTrack(position_);
}

void TSelectionPoint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PaintGrip(p, QPointF(width() / 2.0, height() / 2.0), GripSize, hasFocus());
}

void TSelectionPoint::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    setFocus();
}

void TSelectionPoint::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !parentWidget()) return;
    // Mapped to the parent because the widget itself moves during the drag. The grip centres on
    // the pointer, wherever inside it the press landed.
    MoveTo(mapToParent(event->position()));
}

void TSelectionPoint::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

void TSelectionPoint::keyPressEvent(QKeyEvent* event) {
    const QPointF step = ArrowStep(event);
    if (step.isNull()) {
        QWidget::keyPressEvent(event);
        return;
    }
    MoveTo(position_ + step);
}

// ---- Rectangle ----

TSelectionRectangle::TSelectionRectangle(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is down, and the cursor could not
    // show which grip lies under the pointer.
    setMouseTracking(true);
}

void TSelectionRectangle::SetRect(const QRectF& rect) {
    rect_ = rect.normalized();
    Place();
}

void TSelectionRectangle::Place() {
    const double g = GripSize;
    setGeometry(
        QRectF(rect_.left() - g, rect_.top() - g, rect_.width() + 2 * g, rect_.height() + 2 * g)
            .toAlignedRect());
    // A move of less than a pixel can leave the widget geometry unchanged, so the repaint is asked
    // for explicitly.
    update();
}

int TSelectionRectangle::HitTest(QPointF at) const {
    const double g = GripSize;
    const double xs[3] = {rect_.left(), rect_.center().x(), rect_.right()};
    const double ys[3] = {rect_.top(), rect_.center().y(), rect_.bottom()};
    // Edge bits of column i and row j: the right column in the top row gives 4 | 2 = 6. Grips are
    // tested before the body, and where they overlap on a small rectangle the first in row order
    // wins.
    static constexpr int kx[3] = {1, 0, 4}, ky[3] = {2, 0, 8};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && j == 1) continue;
            if (std::abs(at.x() - xs[i]) <= g && std::abs(at.y() - ys[j]) <= g)
                return kx[i] | ky[j];
        }
    return rect_.contains(at) ? 16 : 0;
}

void TSelectionRectangle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect_.translated(-pos());
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.drawRect(r);
    QPen dash(QColor(0xFF, 0xFF, 0xFF), 1, Qt::DashLine);
    p.setPen(dash);
    p.drawRect(r);
    const double xs[3] = {r.left(), r.center().x(), r.right()};
    const double ys[3] = {r.top(), r.center().y(), r.bottom()};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1) PaintGrip(p, QPointF(xs[i], ys[j]), GripSize, hasFocus());
}

void TSelectionRectangle::mousePressEvent(QMouseEvent* event) {
    const QPointF at = mapToParent(event->position());
    grip_ = event->button() == Qt::LeftButton ? HitTest(at) : 0;
    if (grip_ == 0) {
        event->ignore();
        return;
    }
    setFocus();
    grab_ = at;
    start_ = rect_;
}

void TSelectionRectangle::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = mapToParent(event->position());
    if (grip_ == 0) {
        const int hit = HitTest(at);
        // Indexed by the edge bits: 3 (left, top) and 12 (right, bottom) share one diagonal, 6 and
        // 9 the other.
        static const Qt::CursorShape shapes[16] = {
            Qt::ArrowCursor,     Qt::SizeHorCursor,   Qt::SizeVerCursor,   Qt::SizeFDiagCursor,
            Qt::SizeHorCursor,   Qt::ArrowCursor,     Qt::SizeBDiagCursor, Qt::ArrowCursor,
            Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::ArrowCursor,     Qt::ArrowCursor,
            Qt::SizeFDiagCursor, Qt::ArrowCursor,     Qt::ArrowCursor,     Qt::ArrowCursor};
        setCursor(hit == 16 ? Qt::SizeAllCursor : shapes[hit & 15]);
        return;
    }
    const QPointF d = at - grab_;
    QRectF r = start_;
    const double m = MinimumSize;
    if (grip_ == 16) {
        r.translate(d);
    } else {
        // A dragged edge stops m short of the opposite one: with the right edge at 100 and m = 3,
        // the left edge gets no further than 97.
        if (grip_ & 1) r.setLeft(std::min(start_.left() + d.x(), start_.right() - m));
        if (grip_ & 4) r.setRight(std::max(start_.right() + d.x(), start_.left() + m));
        if (grip_ & 2) r.setTop(std::min(start_.top() + d.y(), start_.bottom() - m));
        if (grip_ & 8) r.setBottom(std::max(start_.bottom() + d.y(), start_.top() + m));
        if (Proportional && start_.height() > 0 && start_.width() > 0) {
            // Starting from 200 by 100 the ratio is 2. A corner dragged to 260 by 110 compares 260
            // / 2 = 130 with 110, so the width leads and the height becomes 130.
            const double ratio = start_.width() / start_.height();
            const bool horizontal = (grip_ & 5) != 0, vertical = (grip_ & 10) != 0;
            // Corner grips follow the larger change; edge grips drive the other side.
            double w = r.width(), h = r.height();
            if (horizontal && (!vertical || w / ratio >= h))
                h = w / ratio;
            else
                w = h * ratio;
            // The edge opposite the dragged one stays put. A grip without the left or top bit
            // grows the rectangle to the right or downward.
            if (grip_ & 1)
                r.setLeft(r.right() - w);
            else
                r.setRight(r.left() + w);
            if (grip_ & 2)
                r.setTop(r.bottom() - h);
            else
                r.setBottom(r.top() + h);
        }
    }
    rect_ = r;
    Place();
    if (onTrack) onTrack();
}

void TSelectionRectangle::mouseReleaseEvent(QMouseEvent*) {
    grip_ = 0;
}

void TSelectionRectangle::keyPressEvent(QKeyEvent* event) {
    const QPointF step = ArrowStep(event);
    if (step.isNull()) {
        QWidget::keyPressEvent(event);
        return;
    }
    rect_.translate(step);
    Place();
    if (onTrack) onTrack();
}

// ---- Hue track bar ----

THueTrackBar::THueTrackBar(QWidget* parent) : TFloatTrackBar(parent) {
    SetRange(0, 1, 0.001);
}

void THueTrackBar::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before the base class paints, as a widget can have only one
        // active painter at a time.
        QPainter p(this);
        QLinearGradient g(0, 0, width(), 0);
        for (int i = 0; i <= 6; ++i)
            g.setColorAt(i / 6.0, QColor::fromHslF(std::min(i / 6.0, 0.9999), 1.0, 0.5));
        p.fillRect(QRectF(4, height() - 5, width() - 8, 4), g);
    }
    TFloatTrackBar::paintEvent(event);
}
