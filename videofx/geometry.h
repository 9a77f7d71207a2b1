#pragma once
// The geometry effects and the two effects that change the frame the chain works in.
//   "Crop/Pan/Zoom" (CropEffect)   shows a rectangle of the picture, stretched, fitted or
//                                  centred at its own size;
//   "Bounds" (BoundsEffect)        squeezes the whole picture into a rectangle;
//   "Position" (PositionEffect)    moves it;
//   "Size" (SizeEffect)            scales it about the frame's centre;
//   "Rotate/Scale" (AffineTransform) turns and zooms it about a chosen point;
//   "Aspect Ratio Correction" (AspectRatioEffect) puts it into a picture of the output's size
//                                  at a corrected aspect;
//   "Viewport" (ViewportEffect)    narrows the later effects of the chain to a rectangle.
// Positions are fractions of the frame measured from its centre, y growing upwards. Each
// moving effect resamples once with the shared bilinear filter (Filters::DrawBilinear) and
// leaves transparent what the picture no longer covers, so the tracks below show there. None
// keeps anything between frames.
#include "videofx/videoeffect.h"

class CropEffect : public MQVideoEffect {
public:
    CropEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    AreaEdges area_;
    Param::ParameterList* mode_;
};

class BoundsEffect : public MQVideoEffect {
public:
    BoundsEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool Places(double time, int width, int height, QRectF& to) const override;
    bool SetDemo() override;

private:
    AreaEdges area_;
};

class PositionEffect : public MQVideoEffect {
public:
    PositionEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool Places(double time, int width, int height, QRectF& to) const override;
    bool SetDemo() override;

private:
    PointPair centre_;
};

class SizeEffect : public MQVideoEffect {
public:
    SizeEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool Places(double time, int width, int height, QRectF& to) const override;
    bool SetDemo() override;

private:
    ParameterVariable* width_;
    ParameterVariable* height_;
};

class AffineTransform : public MQVideoEffect {
public:
    AffineTransform(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterVariable* rotation_;
    ParameterVariable* scale_;
    PointPair centre_;
};

class AspectRatioEffect : public MQVideoEffect {
public:
    AspectRatioEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterVariable* ratio_;
    Param::ParameterList* border_;
    Param::ParameterList* resolution_;
};

class ViewportEffect : public MQVideoEffect {
public:
    ViewportEffect(std::wstring name, double start, double finish);
    void CopyTo(Fx::Effect& target) const override;
    void Render(Layers& layers, double time) override;
    // Sets the demo flag (a thick black frame is drawn first); the icon does not animate.
    bool SetDemo() override;

private:
    ParameterVariable* centreX_;
    ParameterVariable* centreY_;
    ParameterVariable* width_;
    ParameterVariable* height_;
    Param::ParameterList* layer_;
    bool demo_ = false;
};

// A float area rectangle of edges (fractions from the centre, y up) on a picture w x h, in
// pixels, y down: a left edge beyond the right one gives a rectangle 2 pixels wide from the
// left edge, and the same for top and bottom.
[[nodiscard]] QRectF AreaRect(double left, double top, double right, double bottom, int w, int h);
