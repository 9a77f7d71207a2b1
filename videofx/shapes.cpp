#include "videofx/shapes.h"

#include "project/projectsettings.h"
#include "videofx/colour.h"
#include "videofx/filtereffect.h"
#include "videofx/geometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>
#include <cmath>

namespace {

const char* const kGradients[] = {"None",        "Vertical",   "Horizonal",
                                  "-45 Degrees", "45 Degrees", "Radial"};

// Start and stop of the linear gradients 1 .. 4 in the shape's unit square (y down).
constexpr QPointF kGradientEnds[4][2] = {
    {{0, 0}, {0, 1}}, // "Vertical"
    {{0, 0}, {1, 0}}, // "Horizonal"
    {{0, 0}, {1, 1}}, // "-45 Degrees"
    {{0, 1}, {1, 0}}, // "45 Degrees"
};

QColor Colour(Param::Parameter* parameter, double time) {
    return QColor::fromRgba(ColourWord(parameter->ValueAt(time)));
}

} // namespace

// ---- Shapes ----

ShapeEffect::ShapeEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    const double aspect = Project().aspectRatio;
    area_ = AddArea(0.5, -0.1, 0.1 * aspect, 0.1, -0.1 * aspect);
    colour1_ = AddParameter(std::make_unique<ParameterColour>(L"Colour 1", 0x80808080u));
    colour2_ = AddParameter(std::make_unique<ParameterColour>(L"Colour 2", 0x80000000u));
    gradient_ = AddParameter(std::make_unique<Param::ParameterList>(L"Gradient", kGradients, 6, 0));
    borderColour_ = AddParameter(std::make_unique<ParameterColour>(L"Border Colour", 0x80000080u));
    borderThickness_ = AddParameter(
        std::make_unique<ParameterVariable>(L"Border Thickness", 0, 0.5, 0.005, 0.001, 4));
}

bool ShapeEffect::SetDemo() {
    DemoPoint(colour1_, 0, 0xFF808080u, false);
    DemoPoint(area_.left, 0, -0.3, false);
    DemoPoint(area_.top, 0, 0.3, false);
    DemoPoint(area_.right, 0, 0.3, false);
    DemoPoint(area_.bottom, 0, -0.3, false);
    DemoPoint(borderColour_, 0, 0xFF0000FFu, false);
    DemoPoint(borderThickness_, 0, 0.03, false);
    return false;
}

QRectF ShapeEffect::AreaRect(const QImage& picture, double time) const {
    return area_.Rect(time, picture.width(), picture.height());
}

void ShapeEffect::ApplyBrushes(QPainter& painter, const QImage& picture, const QRectF& shape,
                               double time) {
    const int g = ListValue(gradient_, time);
    const QColor first = Colour(colour1_, time);
    if (g <= 0 || g > 5) {
        painter.setBrush(first);
    } else {
        const QColor last = Colour(colour2_, time);
        // Built in the shape's unit square, then mapped onto the shape, so that a radial
        // gradient follows an ellipse's own shape.
        QGradient gradient;
        if (g == 5) {
            // Offset 0 at the centre, 1 at the rim: the first colour lies on the rim.
            gradient = QRadialGradient(QPointF(0.5, 0.5), 0.5);
            gradient.setColorAt(0, last);
            gradient.setColorAt(1, first);
        } else {
            gradient = QLinearGradient(kGradientEnds[g - 1][0], kGradientEnds[g - 1][1]);
            gradient.setColorAt(0, first);
            gradient.setColorAt(1, last);
        }
        QBrush brush(gradient);
        brush.setTransform(
            QTransform(shape.width(), 0, 0, shape.height(), shape.left(), shape.top()));
        painter.setBrush(brush);
    }
    const double thickness = picture.width() * borderThickness_->ValueAt(time);
    const uint32_t border = ColourWord(borderColour_->ValueAt(time));
    if (thickness > 0 && border > 0) {
        QPen pen(QColor::fromRgba(border));
        pen.setWidthF(thickness);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
    } else {
        painter.setPen(Qt::NoPen);
    }
}

void EllipseEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const QRectF r = AreaRect(*top, time);
    QPainter painter(top);
    painter.setRenderHint(QPainter::Antialiasing);
    ApplyBrushes(painter, *top, r, time);
    painter.drawEllipse(r);
}

RectangleEffect::RectangleEffect(std::wstring name, double start, double finish)
    : EllipseEffect(std::move(name), start, finish) {
    xRadius_ =
        AddParameter(std::make_unique<ParameterVariable>(L"X Corner Radius", 0, 1, 0, 0.01, 3));
    yRadius_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Y Corner Radius", 0, 1, 0, 0.01, 3));
    SetSetting(L"Area.AspectRatio", L"0");
}

void RectangleEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const QRectF r = AreaRect(*top, time);
    const double w = r.width(), h = r.height();
    // Both radii are fractions of the width, so equal values give circular corners.
    const double rx = std::min(xRadius_->ValueAt(time) * w, w / 2);
    const double ry = std::min(yRadius_->ValueAt(time) * w, h / 2);
    QPainter painter(top);
    painter.setRenderHint(QPainter::Antialiasing);
    ApplyBrushes(painter, *top, r, time);
    if (rx > 0 && ry > 0)
        painter.drawRoundedRect(r, rx, ry, Qt::AbsoluteSize);
    else
        painter.drawRect(r);
}

// ---- Text ----

TextEffect::TextEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    text_ = AddParameter(std::make_unique<ParameterText>(L"Text", L"Text"));
    centre_ = AddPointPair(L"Center", 1.5);
    colour_ = AddParameter(std::make_unique<ParameterColour>(L"Colour", 0xFFFFFFFFu));
    font_ = AddParameter(std::make_unique<ParameterText>(L"Font", L"Arial"));
    size_ = AddParameter(std::make_unique<ParameterVariable>(L"Size", 0.001, 1, 0.1, 0.01, 3));
}

bool TextEffect::SetDemo() {
    DemoPoint(size_, 0, 0.9, false);
    text_->Points().front().text = L"A";
    text_->InvalidateCache();
    DemoPoint(colour_, 0, 0xFF000000u, false);
    return true;
}

void TextEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    // Fonts need the application's font database; a program without one draws no text.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QString s = QString::fromStdWString(text_->TextAt(time));
    if (s.isEmpty()) return;
    const double W = top->width(), H = top->height();
    // An empty family keeps the application's default one; a family the system lacks is
    // replaced by fontconfig's nearest match.
    QFont font;
    const QString family = QString::fromStdWString(font_->TextAt(time)).trimmed();
    if (!family.isEmpty()) font.setFamily(family);
    // A size that rounds to no pixel draws at 1 pixel.
    double pixels = H * size_->ValueAt(time);
    if (!(std::round(pixels) >= 1)) pixels = 1;
    // Font sizes are pixels of the picture; Qt takes fractional sizes in points only. Glyphs
    // are not hinted, so text scales and moves smoothly from frame to frame.
    font.setPointSizeF(pixels * 72.0 / top->logicalDpiY());
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF metrics(font, top);
    const double cx = W * (centre_.x->ValueAt(time) + 0.5);
    const double cy = H * (0.5 - centre_.y->ValueAt(time));
    const double left = cx - metrics.horizontalAdvance(s) * 0.5;
    const double topEdge = cy - metrics.height() * 0.5;
    QPainter painter(top);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Colour(colour_, time));
    // One line from the box's top left corner, not clipped: what lies outside the picture is
    // simply not there.
    painter.drawText(QPointF(left, topEdge + metrics.ascent()), s);
}
