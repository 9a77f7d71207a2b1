/*
 * Links a meter to its widget; the meter must outlive the widget.
 */
#include "playback/ui/meterview.h"

#include <QPainter>

MeterView::MeterView(Meter& meter, QWidget* parent) : QWidget(parent), meter_(meter) {
    meter_.box = this;
}

void MeterView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    meter_.Paint(painter);
}
