#pragma once
// The pixel effects: "Thermal" (grey levels through a colour row), "Silhouette" (black or white
// by a brightness threshold), "Noise" (random noise per channel), "Snow" (up to 2000 falling
// flakes) and "Flip" / "Invert Alpha" (one class with a function number). All work on the Top
// Layer of the frame's record; an empty Top Layer is left alone.
//
// Noise and Snow draw from a generator of their own (15-bit values, 0 .. 32767); nothing touches
// the C library's shared generator, which is not safe across the reader threads. Noise seeds
// its generators from the effect alone (its place in its list and its window) and restarts them
// at Reset, so its noise is the same in every run. Snow seeds its generator with the time in
// seconds when it is made and never again: each new Snow effect falls differently, and Reset
// only scatters the flakes anew from where the generator stands.
#include "platform/filters/random.h"
#include "videofx/videoeffect.h"

#include <array>
#include <cstdint>

using Filters::Random15;

class ThermalEffect : public MQVideoEffect {
public:
    ThermalEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;
    // Entry g (0..255) of row 0 ("Rainbow") or 1 ("Hot"), a premultiplied (opaque) pixel.
    [[nodiscard]] uint32_t RowEntry(int row, int g) const noexcept { return rows_[row & 1][g]; }

private:
    Param::ParameterList* gradient_;
    std::array<std::array<uint32_t, 256>, 2> rows_;
};

class SilhouetteEffect : public MQVideoEffect {
public:
    SilhouetteEffect(std::wstring name, double start, double finish);
    void Render(Layers& layers, double time) override;

private:
    ParameterVariable* threshold_;
};

class NoiseEffect : public MQVideoEffect {
public:
    NoiseEffect(std::wstring name, double start, double finish);
    void CopyTo(Fx::Effect& target) const override;
    void Reset(int width, int height) override;
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterPercent* minimum_;
    ParameterPercent* maximum_;
    ParameterPercent* original_;
    Param::ParameterList* mode_;
    uint32_t seed_;
    uint32_t frame_ = 0; // frames rendered since the last Reset
};

class SnowEffect : public MQVideoEffect {
public:
    struct Flake {
        float x = 0;     // left edge, pixels
        float y = 0;     // top edge, pixels (negative above the picture)
        float drift = 0; // sideways wander added to x every frame
        float scale = 0; // size and speed factor 0.1 .. 1.0
        bool active = false;
    };
    static constexpr int kFlakes = 2000;

    SnowEffect(std::wstring name, double start, double finish);
    void Reset(int width, int height) override;
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;
    // Spreads the flakes over a picture of that size, with the parameters at the effect's start.
    void Scatter(int width, int height);

    [[nodiscard]] const std::array<Flake, kFlakes>& Flakes() const noexcept { return flakes_; }

private:
    ParameterVariable* density_;
    ParameterVariable* size_;
    ParameterVariable* speed_;
    ParameterVariable* direction_;
    ParameterVariable* variation_;
    std::array<Flake, kFlakes> flakes_{};
    QImage flake_; // 40 x 40
    Random15 random_;
    bool scatter_ = true;
};

// "Flip" (function 0: "Direction" "Vertically" or "Horizontally") and "Invert Alpha"
// (function 2).
class BitmapFunction : public MQVideoEffect {
public:
    BitmapFunction(std::wstring name, double start, double finish, int function);
    void Render(Layers& layers, double time) override;
    bool SetDemo() override { return false; }
    [[nodiscard]] int Function() const noexcept { return function_; }

private:
    Param::ParameterList* direction_ = nullptr;
    int function_;
};
