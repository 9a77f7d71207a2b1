#include "shell/trackarea.h"

#include "project/timeline.h"
#include "project/track.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int kHeaderWidth = 160;
}

void TimeRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(250, 251, 253));
    g.setColorAt(1, QColor(214, 220, 228));
    p.fillRect(rect(), g);
    p.setPen(QColor(150, 156, 166));
    p.drawLine(0, height() - 1, width(), height() - 1);

    // Seconds of the view over the lane's width, with a label step that keeps labels apart.
    const ViewRange& v = GetViewRange();
    const double seconds = double(v.end - v.start) / 1e7;
    const double lane = std::max(1, width() - kHeaderWidth);
    if (seconds <= 0) return;
    const double steps[] = {0.01, 0.05, 0.1, 0.5, 1, 5, 10, 30, 60, 300, 600, 1800, 3600};
    double step = steps[std::size(steps) - 1];
    for (double s : steps)
        if (lane / (seconds / s) >= 70) {
            step = s;
            break;
        }
    const double first = std::ceil(double(v.start) / 1e7 / step) * step;
    QFont f = font();
    f.setPointSizeF(8);
    p.setFont(f);
    for (double t = first; t <= double(v.end) / 1e7; t += step) {
        const int x = kHeaderWidth + int((t - double(v.start) / 1e7) / seconds * lane);
        p.setPen(QColor(90, 96, 106));
        p.drawLine(x, height() - 9, x, height() - 1);
        const int whole = int(t);
        const QString label = QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0')) +
                              (step < 1 ? QStringLiteral(".%1").arg(int(std::lround((t - whole) * 100)), 2, 10, QLatin1Char('0'))
                                        : QString());
        p.drawText(x + 3, 12, label);
        for (int k = 1; k < 5; ++k) {
            const int mx = x + int(step / 5 * k / seconds * lane);
            p.drawLine(mx, height() - 4, mx, height() - 1);
        }
    }
}

QSize TrackRowsView::sizeHint() const {
    return {400, int(TrackList().size()) * (TrackHeight + 2) + 4};
}

void TrackRowsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(172, 176, 184));
    int y = 2;
    for (const Track* t : TrackList()) {
        const QRect header(2, y, kHeaderWidth - 4, TrackHeight);
        const QRect lane(kHeaderWidth, y, width() - kHeaderWidth - 2, TrackHeight);
        QLinearGradient g(header.topLeft(), header.bottomLeft());
        const bool selected = t == SelectedTrack();
        g.setColorAt(0, selected ? QColor(214, 230, 250) : QColor(238, 240, 244));
        g.setColorAt(1, selected ? QColor(176, 204, 240) : QColor(210, 214, 222));
        p.setPen(QColor(120, 126, 138));
        p.setBrush(g);
        p.drawRoundedRect(header, 4, 4);
        p.setBrush(QColor(206, 210, 216));
        p.drawRect(lane);
        p.setPen(QColor(30, 36, 46));
        p.drawText(header.adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdWString(t->GetName()));
        y += TrackHeight + 2;
    }
}
