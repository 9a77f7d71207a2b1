#pragma once
// The colour and stylize effects: "Brightness/Contrast", "Hue", "Invert Colour", "Monochrome",
// "Mask", "Transparent Colour", "Emboss", "Pencil", "Sketch", "Toon" and "Bands". Each drives
// one filter of platform/filters that processes the Top Layer in place; none keeps state
// between frames. Those whose parameters the factory appends read them by position.
#include "platform/filters/stylize.h"
#include "videofx/blur.h"

class ContrastEffect : public FactoryParameters<FMVideoEffect<Filters::ContrastFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class HueAdjustEffect : public FactoryParameters<FMVideoEffect<Filters::HueAdjustFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class TransparencyEffect : public FMVideoEffect<Filters::ColorKeyAlphaFilter> {
public:
    TransparencyEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterColour* Colour;
    ParameterVariable* Tolerance;
};

class EmbossEffect : public FactoryParameters<FMVideoEffect<Filters::EmbossFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class PencilStrokeEffect : public FactoryParameters<FMVideoEffect<Filters::PencilStrokeFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class PaperSketchEffect : public FactoryParameters<FMVideoEffect<Filters::PaperSketchFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class ToonEffect : public FactoryParameters<FMVideoEffect<Filters::ToonFilter>> {
public:
    using FactoryParameters::FactoryParameters;
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;
};

class BandsEffect : public FMVideoEffect<Filters::BandsFilter> {
public:
    BandsEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Intensity;
    ParameterVariable* Density;
};
