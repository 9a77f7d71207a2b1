#pragma once
// The distortion effects ("Magnify", "Pinch", "Ripple", "Swirl", "Pixelate"), "Perspective",
// and the shadow and glow effects ("Shadow", "Glow", "Inner Glow"). Each drives one filter of
// platform/filters; the distortions process the Top Layer in place, the shadow and the glow lie
// behind the picture and the inner glow over it, and Perspective draws the transformed picture
// at its corners on a cleared Top Layer. None keeps state between frames.
#include "platform/filters/distort.h"
#include "platform/filters/glow.h"
#include "videofx/filtereffect.h"

class SmoothMagnifyEffect : public CenterEffect<Filters::SmoothMagnifyFilter> {
public:
    SmoothMagnifyEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Magnification;
    ParameterVariable* OuterRadius;
    ParameterVariable* InnerRadius;
    ParameterVariable* AspectRatio;
};

class PinchEffect : public CenterEffect<Filters::PinchFilter> {
public:
    PinchEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Strength;
    ParameterVariable* Radius;
    ParameterVariable* AspectRatio;
};

class RippleEffect : public CenterEffect<Filters::RippleFilter> {
public:
    RippleEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Amplitude;
    ParameterVariable* Frequency;
    ParameterVariable* Phase;
    ParameterVariable* AspectRatio;
};

class SwirlEffect : public CenterEffect<Filters::SwirlFilter> {
public:
    SwirlEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Strength;
    ParameterVariable* AspectRatio;
};

// "Size" is the block size as a fraction of the picture width, never finer than one pixel.
class PixelateEffect : public FMVideoEffect<Filters::PixelateFilter> {
public:
    PixelateEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Size;
};

// Four corner points ("Top Left", "Top Right", "Bottom Left", "Bottom Right", each "X" and "Y")
// onto which the picture is mapped. Render clears the Top Layer and draws the transformed
// picture with the top left of the corners' bounding box at the smallest corner coordinates;
// corners with no inverse transform (three on a line, all on one line) draw nothing.
class PerspectiveTransform : public FMVideoEffect<Filters::PerspectiveTransformFilter> {
public:
    PerspectiveTransform(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;
};

// "Distance" is a fraction of the Top Layer's width.
class ShadowEffect : public FMVideoEffect<Filters::ShadowFilter> {
public:
    ShadowEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Direction;
    ParameterVariable* Distance;
    ParameterVariable* Opacity;
    ParameterColour* Colour;
    ParameterVariable* Softness;
};
