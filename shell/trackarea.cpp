#include "shell/trackarea.h"

#include "project/timeline.h"
#include "project/track.h"
#include "shell/mainform.h"
#include "shell/timeline/axis.h"
#include "shell/timeline/timeline.h"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

TimeRuler::TimeRuler(QWidget* parent) : QWidget(parent) {}

void TimeRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const float hw = HeaderWidth();
    // Only the axis is painted, over the window's own background, its labels in the scheme's
    // text colour.
    const ViewRange& v = GetViewRange();
    if (v.end <= v.start || v.right <= v.left) return;
    // The window of the view as the model describes it, over the content span.
    double startSeconds = TicksToSeconds(v.start), endSeconds = TicksToSeconds(v.end);
    float length = v.right - v.left;
    if (MainForm && MainForm->Ruler) {
        const TrackAxis::Layout l = MainForm->Ruler->AxisLayout();
        startSeconds = l.startSeconds;
        endSeconds = l.endSeconds;
        length = l.lengthPixels;
    }
    XAxis axis(startSeconds, endSeconds, length, 2);
    axis.LabelFormat = 4;
    axis.clip = true;
    axis.noBackground = true;
    axis.centredLabels = true;
    axis.bottomTicks = true;
    axis.labelColour = palette().color(QPalette::WindowText).rgba();
    // The axis sits in the ruler inset by a pixel; its labels are as high as the inset allows
    // (14 px on the 26 px ruler), plain.
    const QRectF inset = QRectF(rect()).adjusted(1, 1, -1, -1);
    QFont f = font();
    f.setPixelSize(std::max(1, int(inset.height()) - 10));
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    p.setFont(f);
    axis.clipRect = QRectF(hw, inset.top(), length, inset.height());
    axis.Paint(p, hw, float(inset.top()));
}

QSize TrackRowsView::sizeHint() const {
    return {400, int(TrackList().size()) * TrackHeight + 70};
}

void TrackRowsView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor(0x2B, 0x2E, 0x35));
    // The header column continues below the last row.
    p.fillRect(QRect(0, 0, int(HeaderWidth()), height()).intersected(event->rect()),
               QColor(0x30, 0x34, 0x3C));
}

void TrackRowsView::resizeEvent(QResizeEvent*) {
    for (Track* t : TrackList())
        if (QWidget* row = dynamic_cast<QWidget*>(t->Header())) row->resize(width(), row->height());
}
