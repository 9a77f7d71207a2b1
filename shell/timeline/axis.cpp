/*
 * Draws a horizontal scale of ticks and labels, and matching grid lines, for a range of values
 * spread over a pixel length. SetRange stores the range and sets divisions to 0, which stands for
 * "no layout yet"; the next Paint or PaintGridLines then has Layout pick the step, the decimals
 * and the divisions from the font's digit width. Both painters walk the same ticks from FirstTick
 * in minor steps, so lines and ticks agree. A change to LabelFormat or thousands after a layout
 * takes effect once SetRange has been called again.
 */
#include "shell/timeline/axis.h"

#include "audiofile/canvas.h"
#include "audiofile/timetext.h"
#include "shell/timeline/glyphs.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <cstdio>

Axis::Axis() {
    Init();
    SetRange(0, 100, 100, 2);
}

Axis::Axis(double s, double e, float len, int k) {
    Init();
    SetRange(s, e, len, k);
}

void Axis::Init() {
    backgroundColour = 0xFFC8C8C8;
    tickColour = 0xFF808080;
    highlightColour = 0xFFFFFFFF;
    labelColour = 0xFF000000;
    tickCount = 0;
    divisions = 0;
    clip = true;
    thousands = noBackground = centredLabels = bottomTicks = false;
    divisor = 1.0;
    majorStep = 0;
    digits = decimals = pointWidth = 0;
}

void Axis::SetRange(double s, double e, float len, int k) {
    start = s;
    end = e;
    range = e - s;
    // A length that is not finite becomes 0, which Paintable refuses; casting it to int would be
    // undefined.
    length = std::isfinite(len) ? static_cast<int>(std::trunc(len)) : 0;
    kind = k;
    digits = decimals = divisions = pointWidth = 0;
    divisor = 1.0;
    tickCount = 0;
}

// fmod keeps the sign of start, so a negative remainder needs one more step down. With a major
// step of 5, a start of 7 leaves 2 and gives 5; a start of -3 leaves -3 and gives -3 + 3 - 5 = -5.
// Call it after Paintable, since fmod by a zero step is NaN.
double Axis::FirstTick() const {
    const double fm = std::fmod(start, majorStep);
    return fm >= 0 ? start - fm : start - fm - majorStep;
}

bool Axis::Paintable() const {
    // A range that is empty, not finite or laid out to no step would never end the tick loop.
    return range != 0 && std::isfinite(start) && std::isfinite(end) && std::isfinite(range) &&
           length > 0 && divisions > 0 && majorStep > 0 && std::isfinite(majorStep) &&
           minorStep > 0 && std::isfinite(minorStep);
}

XAxis::XAxis() : Axis() {}
XAxis::XAxis(double s, double e, float len, int k) : Axis(s, e, len, k) {}

void XAxis::Layout(QPainter& canvas) {
    if (divisions != 0) return;
    const QFontMetricsF metrics(canvas.font());
    LayoutWithDigitWidth(metrics.horizontalAdvance(QStringLiteral("108")) / 3.0);
}

void XAxis::LayoutWithDigitWidth(double w) {
    if (divisions != 0) return;
    digits = 0;
    if (LabelFormat == 3)
        LayoutNumeric(w);
    else
        LayoutTime(w);
    if (divisions > 0) minorStep = majorStep / divisions;
}

void XAxis::LayoutNumeric(double w) {
    // LayoutTime comes here with digits already set for its own label form, which skips this block
    // and leaves divisor at 1. For plain numbers digits is 0 and is counted from the larger end of
    // the range.
    if (digits == 0) {
        double m = std::max(std::fabs(std::trunc(start)), std::fabs(std::trunc(end)));
        if (m == 0 || !std::isfinite(m)) m = 1;
        const int c = static_cast<int>(std::trunc(std::log10(m)));
        digits = c + 1;
        if (digits > 3 && thousands) {
            divisor = 1000.0;
            // For 48000, c is 4 and digits becomes 3: two for the 48 and one spare, enough for the
            // k that LabelText appends.
            digits = c - 1;
        }
        if (start < 0 || end < 0) ++digits;
    }
    double s = 1e-8;
    int a = 1;
    int candDecimals = 8, candPoint = 1;
    int multiplier = 1;
    majorStep = 1e-8;
    decimals = 8;
    pointWidth = 1;
    if (thousands && divisor > 1) {
        decimals += 3;
        candDecimals += 3;
    }
    int spacing = 0;
    // Tries 1, 2 and 5 times each power of ten until the pixels between major ticks exceed a
    // label's width. majorStep, decimals and pointWidth describe the step under test, the cand
    // values the next one. For 0 to 100 over 100 pixels with digits 6 wide, needed is (3 + 0 + 0 +
    // 1) * 6 + 1 = 25 at whole steps; 20 pixels is too tight, so the step becomes 50 with 5
    // divisions.
    while (s < 1e7) {
        const int needed =
            static_cast<int>(std::trunc((digits + decimals + pointWidth + 1) * w + 1));
        spacing = range != 0 ? static_cast<int>(std::trunc(length * majorStep / range)) : 0;
        if (spacing > needed) break;
        multiplier = a;
        decimals = candDecimals;
        pointWidth = candPoint;
        majorStep = a * s;
        if (a == 1) {
            a = 2;
        } else if (a == 2) {
            a = 5;
        } else {
            a = 1;
            s *= 10;
            candDecimals -= candPoint;
            if (candPoint == 1 && !(s / divisor < 0.9)) candPoint = 0;
        }
    }
    lastMultiplier_ = multiplier;
    if (multiplier == 5)
        divisions = 5;
    else
        divisions = spacing < 20 ? 2 : 10;
}

void XAxis::LayoutTime(double w) {
    const double b = std::fabs(std::trunc(end));
    if (LabelFormat == 2) {
        // Four characters cover 0:00 to 9:59, and each further digit of the minutes adds one: 750
        // seconds is 12 minutes, so 5.
        digits = 4;
        if (b >= 60) digits += static_cast<int>(std::trunc(std::log10(std::trunc(b / 60))));
    } else {
        digits = b > 356400 ? 9 : 8;
    }
    if (range < 60) {
        LayoutNumeric(w);
        return;
    }
    decimals = 0;
    pointWidth = 0;
    static const int table[6] = {1, 2, 5, 10, 20, 30};
    int n = 6;
    double e = 1;
    int i = 0;
    const int labelWidth = static_cast<int>(std::trunc((digits + 1) * w + 1));
    const int most = labelWidth > 0 ? length / labelWidth : 0;
    int multiplier = 1;
    double g = 1;
    // Walks the table until the major steps in the range are no more than the labels that fit. For
    // 600 seconds over 500 pixels, with 8 digits 6 wide, a label takes 55 pixels and 9 fit: a step
    // of 60 gives 10, a step of 120 gives 5 and is taken.
    while (e < 1'000'000) {
        multiplier = table[i];
        majorStep = e * table[i];
        g = std::trunc(range / majorStep + 0.5);
        if (g <= most) break;
        const bool last = i >= n - 1;
        if (majorStep == 30) {
            e *= 60;
            if (LabelFormat == 2) n = 3;
        } else if (majorStep == 1800 && LabelFormat == 1) {
            n = 3;
            e *= 60;
        } else if (last) {
            e *= 10;
        }
        i = i + 1 >= n || last ? 0 : i + 1;
    }
    if (g < 1) g = 1;
    lastMultiplier_ = multiplier;
    if (multiplier == 30)
        divisions = 3;
    else if (multiplier == 5)
        divisions = 5;
    else
        divisions = length / g < 20 ? 2 : 10;
}

namespace {

QString LabelText(const XAxis& axis, double v) {
    QString text;
    if (axis.LabelFormat == 3) {
        const int field = axis.pointWidth != 0 ? axis.digits + axis.decimals + axis.pointWidth : 0;
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%-*.*f", field, axis.decimals, v / axis.divisor);
        text = QString::fromLatin1(buffer);
    } else {
        const int style = axis.LabelFormat == 1 ? 1 : axis.LabelFormat == 2 ? 2 : 4;
        text = QString::fromStdWString(TimeToText(v, -axis.decimals, style));
    }
    // Padding and anything after it goes.
    for (int blank = text.lastIndexOf(QLatin1Char(' ')); blank >= 0;
         blank = text.lastIndexOf(QLatin1Char(' ')))
        text.truncate(blank);
    if (axis.thousands && axis.divisor > 1) text += QLatin1Char('k');
    return text;
}

} // namespace

void XAxis::Paint(QPainter& canvas, float x, float y) {
    const QFontMetricsF metrics(canvas.font());
    const double th = metrics.height();
    QRectF box(x, y, length, th + 4);
    if (range == 0 || !std::isfinite(range)) return;
    QRectF r = (clipRect.width() > 1e-4 && clipRect.height() > 1e-4) ? clipRect : box;
    if (bottomTicks) box.setBottom(r.bottom());
    if (!noBackground) FillRectColor(canvas, r, backgroundColour, 1);
    Layout(canvas);
    tickCount = 0;
    if (!Paintable()) return;
    double t = FirstTick();
    const uint32_t labelInk = kind == 2 ? labelColour : highlightColour;
    const uint32_t tickInk = kind == 2 ? labelColour : tickColour;
    // j counts down within a major step, so the walk has to begin on a major tick, and ticks
    // skipped before start still count.
    int j = divisions;
    // A laid-out axis has at most one tick per pixel after the start; the bound keeps a
    // degenerate step from running away.
    const long long cap = static_cast<long long>(length) + 2 + divisions;
    long long guard = 0;
    canvas.save();
    if (clip) canvas.setClipRect(r, Qt::IntersectClip);
    while (t <= end + 1e-9 && guard++ <= cap) {
        if (j <= 0) j = divisions;
        if (!(clip && t < start)) {
            // The middle of ten divisions is j == 5, drawn 4 pixels high; with five divisions j ==
            // 5 is the major tick itself and gets 8.
            const int tick = j == divisions ? 8 : j == 5 ? 4 : 2;
            // Start maps to the left pixel and end to length - 1: at length 201, the value 25 in a
            // range of 0 to 100 lands on pixel 50.
            const double tx = std::trunc((t - start) * (length - 1) / range + 0.5) + box.left();
            const double ty = bottomTicks ? box.bottom() - tick : box.top();
            if ((box.left() <= tx && tx < box.right()) || !clip) {
                FillVerticalLine(canvas, static_cast<float>(tx), static_cast<float>(ty),
                                 static_cast<float>(ty + tick), tickInk);
                if (tick > 2) ++tickCount;
            }
            if (kind != 2 && ((box.left() <= tx + 1 && tx + 1 < box.right()) || !clip))
                FillVerticalLine(canvas, static_cast<float>(tx + 1), static_cast<float>(ty),
                                 static_cast<float>(ty + tick), highlightColour);
            if (j == divisions) {
                const QString text = LabelText(*this, t + 1e-9);
                double lx, ly;
                if (centredLabels) {
                    lx = tx - (metrics.horizontalAdvance(text) + 1) * 0.5;
                    ly = bottomTicks ? box.bottom() - 7 - th : box.top() + 7;
                } else {
                    lx = tx + 2;
                    ly = bottomTicks ? box.bottom() - 3 - th : box.top() + 3;
                }
                canvas.setBrush(QColor::fromRgba(labelInk));
                DrawEmbossedText(canvas, lx, ly, text, kind >= 0 && kind <= 4 ? kind : 2);
            }
        }
        t += minorStep;
        --j;
    }
    canvas.restore();
}

// Draws the major and middle ticks of Paint as full lines, from the same layout: whichever of the
// two runs first after SetRange fixes the step with its canvas's font. positions may be null;
// otherwise the drawn x values are appended without clearing it.
void XAxis::PaintGridLines(QPainter& canvas, const QRectF& rect, uint32_t colour,
                           std::vector<float>* positions) {
    if (range == 0 || !std::isfinite(range)) return;
    Layout(canvas);
    if (!Paintable()) return;
    double t = FirstTick();
    int j = divisions;
    const long long cap = static_cast<long long>(length) + 2 + divisions;
    long long guard = 0;
    while (t <= end + 1e-9 && guard++ <= cap) {
        if (j <= 0) j = divisions;
        if (!(clip && t < start) && (j == divisions || j == 5)) {
            const double gx = std::trunc((t - start) * (length - 1) / range + 0.5) + rect.left();
            if ((rect.left() <= gx && gx < rect.right()) || !clip) {
                FillVerticalLineInRect(canvas, rect, static_cast<float>(gx), colour);
                if (positions) positions->push_back(static_cast<float>(gx));
            }
        }
        t += minorStep;
        --j;
    }
}
