#pragma once
// The track area's two panels: the ruler above the rows (the time axis of the view, drawn with
// XAxis from the model's TrackAxis), and the track box's content, which holds one row widget per
// track (TTrackFrame, placed by the row layout) over a plain background. UI thread only.
#include <QWidget>

class TimeRuler : public QWidget {
public:
    // The ruler's own style: light text over its dark bar, whatever the window's scheme.
    explicit TimeRuler(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TrackRowsView : public QWidget {
public:
    using QWidget::QWidget;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
