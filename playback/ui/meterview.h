#pragma once
// A paint box for a level meter: a plain widget that the meter sizes itself to and paints
// into. Its accessible name is its caption. UI thread only.
#include "project/meter.h"

#include <QWidget>

class MeterView : public QWidget, public MeterBox {
public:
    MeterView(Meter& meter, QWidget* parent);

    [[nodiscard]] float Width() const override { return float(width()); }
    [[nodiscard]] float Height() const override { return float(height()); }
    void Invalidate() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Meter& meter_;
};
