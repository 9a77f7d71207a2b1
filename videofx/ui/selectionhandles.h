#pragma once
// Handles that edit a position or a rectangle by pointing into a picture, and a track bar that
// shows the colour circle behind its handle. Plain widgets with callbacks, for the video effect
// editor's preview. UI thread only.
#include "platform/ui/floatcontrols.h"

#include <QRectF>
#include <QWidget>
#include <functional>

// A round grip marking one point of its parent. Its position is the point itself (the widget
// is centred on it). The mouse drags it; the arrow keys move it by a pixel (with Shift by ten).
class TSelectionPoint : public QWidget {
public:
    explicit TSelectionPoint(QWidget* parent);

    [[nodiscard]] QPointF Position() const noexcept { return position_; }
    // Places the point without calling onTrack.
    void SetPosition(QPointF at);
    float GripSize = 6;

    // Called while the user moves the point, with its new position (already placed).
    std::function<void(QPointF)> onTrack;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MoveTo(QPointF at);
    QPointF position_;
    bool dragging_ = false;
};

// A rectangle over its parent with eight grips: the body moves it, a grip moves its edges.
// Never smaller than MinimumSize; with Proportional a corner grip keeps the width-to-height
// ratio it had when the drag began. The arrow keys move it by a pixel (with Shift by ten).
class TSelectionRectangle : public QWidget {
public:
    explicit TSelectionRectangle(QWidget* parent);

    [[nodiscard]] QRectF Rect() const noexcept { return rect_; }
    // Places the rectangle (parent coordinates) without calling onTrack.
    void SetRect(const QRectF& rect);
    float GripSize = 6;
    float MinimumSize = 3;
    bool Proportional = false;

    // Called while the user moves or resizes the rectangle (already placed).
    std::function<void()> onTrack;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Which grip lies under a point of the parent: bit 1 left, 2 top, 4 right, 8 bottom;
    // 16 the body; 0 nothing.
    [[nodiscard]] int HitTest(QPointF at) const;
    void Place();
    QRectF rect_;
    int grip_ = 0;
    QPointF grab_;
    QRectF start_;
};

// A track bar over a hue fraction 0..1 whose groove shows the colour circle.
class THueTrackBar : public TFloatTrackBar {
public:
    explicit THueTrackBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
