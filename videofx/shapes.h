#pragma once
// Shapes and text drawn over the working picture with QPainter, antialiased:
//   "Ellipse" (EllipseEffect)     the ellipse inscribed in an area rectangle;
//   "Rectangle" (RectangleEffect) the area rectangle, optionally with rounded corners;
//   "Text" (TextEffect)           one line of text centred on a point.
// The shapes fill with one colour or a gradient from "Colour 1" to "Colour 2" and may have a
// border centred on the outline. Areas and points are fractions of the frame measured from its
// centre, y growing upwards, and keep fractional pixels. Nothing is kept between frames.
#include "videofx/videoeffect.h"

class QPainter;

// The area, colours, gradient and border both shapes share.
class ShapeEffect : public MQVideoEffect {
public:
    // The nine shared parameters; the default area is a square of a fifth of the frame's width
    // at the project's aspect ratio.
    ShapeEffect(std::wstring name, double start, double finish);
    // An opaque grey shape with a blue border over the middle of the picture; a still icon.
    bool SetDemo() override;

protected:
    // The area on a picture w x h in float pixels (y down); an edge beyond its opposite gives a
    // shape 2 pixels wide or high.
    [[nodiscard]] QRectF AreaRect(const QImage& picture, double time) const;
    // Sets the painter's brush (solid or gradient over `shape`) and pen (the border, or none
    // for a thickness or colour of 0).
    void ApplyBrushes(QPainter& painter, const QImage& picture, const QRectF& shape, double time);

private:
    AreaEdges area_;
    ParameterColour* colour1_;
    ParameterColour* colour2_;
    Param::ParameterList* gradient_;
    ParameterColour* borderColour_;
    ParameterVariable* borderThickness_;
};

class EllipseEffect : public ShapeEffect {
public:
    using ShapeEffect::ShapeEffect;
    void Render(Layers& layers, double time) override;
};

class RectangleEffect : public EllipseEffect {
public:
    // Adds the corner radii (fractions of the rectangle's width) and the setting
    // "Area.AspectRatio" = "0", so the editor starts with edges dragged independently.
    RectangleEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;

private:
    ParameterVariable* xRadius_;
    ParameterVariable* yRadius_;
};

class TextEffect : public MQVideoEffect {
public:
    TextEffect(std::wstring name, double start, double finish);
    // The text's box (advance width by line height of the font) centred on the point; font
    // size "Size" x the picture's height in pixels. An empty family draws in the default one,
    // a size that rounds to no pixel at 1 pixel.
    void Render(Layers& layers, double time) override;
    // A large black "A"; the icon animates.
    bool SetDemo() override;

private:
    ParameterText* text_;
    PointPair centre_;
    ParameterColour* colour_;
    ParameterText* font_;
    ParameterVariable* size_;
};
