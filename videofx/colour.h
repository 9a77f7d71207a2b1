#pragma once
// The colour effects: "Tint", "Colour Levels", "Colour Filter", "Opacity" and "Math". Each
// changes the Top Layer of the frame's record by one pass over its pixels (bytes B, G, R, A,
// premultiplied), in parallel over rows; "Opacity" may hand the record a new picture, "Math"
// also reads a second layer. None keeps state between frames. An empty Top Layer is left
// alone.
//
// Colour channels are kept at or below their pixel's alpha after every byte-wise change, so
// the pictures stay valid premultiplied pictures for the blending that follows.
#include "videofx/videoeffect.h"

#include <cstdint>
#include <vector>

// Blends a colour over the whole picture by the colour's own alpha (default a faint green).
class TintEffect : public MQVideoEffect {
public:
    TintEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterColour* tint_;
};

// Scales red, green and blue by a percentage each (0 .. 200 %); 100 % leaves a byte as it is
// and alpha is never scaled.
class ColourLevelsEffect : public MQVideoEffect {
public:
    ColourLevelsEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterPercent* red_;
    ParameterPercent* green_;
    ParameterPercent* blue_;
};

// Selects the pixels whose hue lies in a range and greys, recolours, clears or purifies them.
class ColourFilterEffect : public MQVideoEffect {
public:
    ColourFilterEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterHue* hueFrom_;
    ParameterHue* hueTo_;
    Param::ParameterList* process_;
    ParameterHue* hue_;
    ParameterVariable* saturation_;
    ParameterVariable* luminosity_;
};

// Makes the working picture more transparent.
class OpacityEffect : public MQVideoEffect {
public:
    OpacityEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterPercent* opacity_;
};

// Combines every byte of the Top Layer with the byte at the same place of another layer.
class MathEffect : public MQVideoEffect {
public:
    MathEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override { return false; }

private:
    Param::ParameterList* operation_;
    Param::ParameterList* layer_;
};

// ---- Helpers the colour and pixel effects share ----

// A list or colour parameter's value as an integer: trunc(value + 0.5).
[[nodiscard]] int ListValue(Param::Parameter* parameter, double time);
// Standard HSL (each 0..1) of 8-bit R, G, B, and back (channels rounded from x 255).
void RgbToHsl(int r, int g, int b, float& h, float& s, float& l) noexcept;
void HslToRgb(float h, float s, float l, int& r, int& g, int& b) noexcept;
// True for a Top Layer the effects can work on.
[[nodiscard]] bool Workable(const QImage* picture) noexcept;
