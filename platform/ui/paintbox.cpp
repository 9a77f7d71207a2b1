/*
 * Routes widget events to the callbacks that are set; mouse and key events nobody takes end in
 * QWidget's handlers, which ignore them so that they can reach the parent.
 */
#include "platform/ui/paintbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

void TPaintBox::paintEvent(QPaintEvent*) {
    if (!onPaint) return;
    QPainter painter(this);
    onPaint(painter);
}
void TPaintBox::mousePressEvent(QMouseEvent* event) {
    if (onMouseDown)
        onMouseDown(event);
    else
        QWidget::mousePressEvent(event);
}
void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (onMouseMove)
        onMouseMove(event);
    else
        QWidget::mouseMoveEvent(event);
}
void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (onMouseUp)
        onMouseUp(event);
    else
        QWidget::mouseReleaseEvent(event);
}
void TPaintBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // Without onDoubleClick the second press of a quick pair counts as an ordinary one, so
    // onMouseDown still sees both clicks.
    if (onDoubleClick)
        onDoubleClick(event);
    else
        mousePressEvent(event);
}
void TPaintBox::keyPressEvent(QKeyEvent* event) {
    if (!onKey || !onKey(event)) QWidget::keyPressEvent(event);
}
void TPaintBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
}
