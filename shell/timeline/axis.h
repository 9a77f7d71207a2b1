#pragma once
// Value and time axes: a horizontal scale over a pixel length with ticks, labelled major ticks
// and optional grid lines. The axis picks its own step so labels never overlap: a 1-2-5 series
// for plain numbers, 1, 2, 5, 10, 20, 30 seconds, minutes and hours for times. It is a plain
// painter, not a control: callers give it a canvas and an origin. The timeline ruler and the
// effect editors' graphs draw with it. UI thread only (it paints with QPainter).
#include <QRectF>

#include <cstdint>
#include <vector>

class QPainter;

class Axis {
public:
    Axis();
    Axis(double start, double end, float length, int kind);
    virtual ~Axis() = default;

    void Init();
    // Stores the range and marks the layout stale: the next paint lays the axis out again.
    void SetRange(double start, double end, float length, int kind);
    // The largest multiple of the major step not above start.
    [[nodiscard]] double FirstTick() const;

    virtual void Paint(QPainter& canvas, float x, float y) = 0;
    virtual void PaintGridLines(QPainter& canvas, const QRectF& rect, uint32_t colour,
                                std::vector<float>* positions) = 0;

    double start = 0, end = 0, range = 0;
    double minorStep = 0, majorStep = 0;
    double divisor = 1.0;
    int length = 0;
    int digits = 0, decimals = 0, pointWidth = 0;
    int divisions = 0; // 0: lay out again
    int tickCount = 0;
    int kind = 0; // 2: single-colour axis
    bool clip = true, thousands = false, noBackground = false, centredLabels = false,
         bottomTicks = false;
    QRectF clipRect;
    uint32_t backgroundColour = 0xFFC8C8C8, tickColour = 0xFF808080, highlightColour = 0xFFFFFFFF,
             labelColour = 0xFF000000;

protected:
    // Whether a paint loop over this range and step ends in a bounded number of ticks.
    [[nodiscard]] bool Paintable() const;
};

class XAxis : public Axis {
public:
    XAxis();
    XAxis(double start, double end, float length, int kind);

    void Paint(QPainter& canvas, float x, float y) override;
    void PaintGridLines(QPainter& canvas, const QRectF& rect, uint32_t colour,
                        std::vector<float>* positions) override;
    // Lays the axis out for the canvas's font when the layout is stale.
    void Layout(QPainter& canvas);
    // The same with a given average digit width (tests, and painters without a canvas).
    void LayoutWithDigitWidth(double w);

    // 3 plain numbers; 1 "%02d:%02d:%02d"; 2 "%d:%02d"; 4 chosen by size, trailing zeros cut.
    int LabelFormat = 3;

private:
    void LayoutNumeric(double w);
    void LayoutTime(double w);
    int lastMultiplier_ = 1;
};
