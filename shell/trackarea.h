#pragma once
// The track area as it stands before the timeline views land: the ruler row paints seconds of
// the view, the track box paints one plain row per track (name at the left, an empty lane at
// the right). The timeline replaces both with its own frames; the objects and names stay.
// UI thread only.
#include <QWidget>

class TimeRuler : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TrackRowsView : public QWidget {
public:
    using QWidget::QWidget;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
