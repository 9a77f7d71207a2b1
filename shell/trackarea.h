#pragma once
// The track area's two panels: the ruler above the rows (the time axis of the view, drawn with
// XAxis from the model's TrackAxis), and the track box's content, which holds one row widget per
// track (TTrackFrame, placed by the row layout) over a plain background. UI thread only.
#include <QWidget>

class TimeRuler : public QWidget {
public:
    // Drawn in the window's scheme: a bar of its button surface, labels in its text colour.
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
