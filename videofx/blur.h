#pragma once
// The blur and sharpen effects: "Box Blur", "Directional Blur", "Gaussian Blur", "Radial Blur",
// "Stacked Blur" and "Sharpen". Each drives one filter of platform/filters that processes the
// Top Layer in place; none keeps state between frames.
#include "platform/filters/blur.h"
#include "videofx/filtereffect.h"

// A filter effect whose factory appends further plain numbers after construction.
template <class Base> class FactoryParameters : public Base {
public:
    using Base::Base;
    // Appends a ParameterVariable (no group) and returns it.
    ParameterVariable* AppendNumber(const wchar_t* name, double minimum, double maximum, double def,
                                    double step, int digits) {
        return this->AddParameter(
            std::make_unique<ParameterVariable>(name, minimum, maximum, def, step, digits));
    }

protected:
    // The effect's parameter at `index` at the time (0 when there is none).
    [[nodiscard]] double NumberAt(size_t index, double time) const {
        const auto& list = this->Parameters();
        return index < list.size() ? list[index]->ValueAt(time) : 0.0;
    }
    // Demo ramp of the parameter at `index` from a to b of its range over 0 .. 1 s.
    void DemoRamp(size_t index, double a, double b) {
        const auto& list = this->Parameters();
        if (index >= list.size()) return;
        Param::Parameter* p = list[index].get();
        const double lo = p->GetNumber(Param::InfoMinimum), hi = p->GetNumber(Param::InfoMaximum);
        this->DemoPoint(p, 0, lo + a * (hi - lo), true);
        this->DemoPoint(p, 1, lo + b * (hi - lo), true);
    }
};

class BoxBlurEffect : public BlurAmountEffect<Filters::BoxBlurFilter> {
public:
    using BlurAmountEffect::BlurAmountEffect;
};

class DirectionalBlurEffect : public BlurAmountEffect<Filters::DirectionalBlurFilter> {
public:
    DirectionalBlurEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;

private:
    ParameterVariable* Angle;
};

class GaussianBlurEffect : public BlurAmountEffect<Filters::GaussianBlurFilter> {
public:
    GaussianBlurEffect(std::wstring name, double start, double finish);
    bool SetDemo() override;
};

class RadialBlurEffect : public BlurAmountEffect<Filters::RadialBlurFilter> {
public:
    RadialBlurEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;

private:
    PointPair Centre;
};

class StackedBlurEffect : public FMVideoEffect<Filters::StackedBlurFilter> {
public:
    StackedBlurEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override;

private:
    ParameterVariable* Blur;
};

// An effect of filter F whose numbers the factory appends: before every frame the i-th number
// goes into the filter's i-th member of `Fields`; the icon ramps the first number from `From`
// to `To` of its range.
template <class F, double From, double To, auto... Fields>
class AppendedNumbersEffect : public FactoryParameters<FMVideoEffect<F>> {
public:
    using FactoryParameters<FMVideoEffect<F>>::FactoryParameters;
    void Update(double time, Layers&) override {
        size_t i = 0;
        ((this->typedFilter_->*Fields = static_cast<float>(this->NumberAt(i++, time))), ...);
    }
    bool SetDemo() override {
        this->DemoRamp(0, From, To);
        return true;
    }
};

// "Sharpen" into the filter's Amount.
using SharpenEffect =
    AppendedNumbersEffect<Filters::SharpenFilter, 0.0, 1.0, &Filters::SharpenFilter::Amount>;
