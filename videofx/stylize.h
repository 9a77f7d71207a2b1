#pragma once
// The colour and stylize effects: "Brightness/Contrast", "Hue", "Invert Colour", "Monochrome",
// "Mask", "Transparent Colour", "Emboss", "Pencil", "Sketch", "Toon" and "Bands". Each drives
// one filter of platform/filters that processes the Top Layer in place; none keeps state
// between frames. Those whose parameters the factory appends read them by position.
#include "platform/filters/stylize.h"
#include "videofx/blur.h"

using ContrastEffect =
    AppendedNumbersEffect<Filters::ContrastFilter, 0.25, 0.75, &Filters::ContrastFilter::Brightness,
                          &Filters::ContrastFilter::Contrast>;

using HueAdjustEffect =
    AppendedNumbersEffect<Filters::HueAdjustFilter, 0.0, 1.0, &Filters::HueAdjustFilter::Hue>;

class TransparencyEffect : public FMVideoEffect<Filters::ColorKeyAlphaFilter> {
public:
    TransparencyEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterColour* Colour;
    ParameterVariable* Tolerance;
};

using EmbossEffect =
    AppendedNumbersEffect<Filters::EmbossFilter, 0.25, 1.0, &Filters::EmbossFilter::Amount,
                          &Filters::EmbossFilter::Width>;

using PencilStrokeEffect = AppendedNumbersEffect<Filters::PencilStrokeFilter, 0.0, 1.0,
                                                 &Filters::PencilStrokeFilter::brushSize>;

using PaperSketchEffect = AppendedNumbersEffect<Filters::PaperSketchFilter, 0.0, 1.0,
                                                &Filters::PaperSketchFilter::brushSize>;

using ToonEffect =
    AppendedNumbersEffect<Filters::ToonFilter, 0.0, 1.0, &Filters::ToonFilter::Levels>;

class BandsEffect : public FMVideoEffect<Filters::BandsFilter> {
public:
    BandsEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Intensity;
    ParameterVariable* Density;
};
