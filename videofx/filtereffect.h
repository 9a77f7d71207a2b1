#pragma once
// The filter family of video effects: effects whose pixel work is done by one filter object
// (platform/filters). FMVideoEffectBase owns the filter and renders the Top Layer through it,
// composing the filter's output with the picture as the filter's style says; FMVideoEffect<T>
// makes the filter of class T; CenterEffect<T>, BlurAmountEffect<T> and GlowEffect<T> add the
// parameters several filters share and push them into the filter before every frame.
//
// Render runs on the thread that composes the frame (under GlobalLock in playback and fusing,
// the UI thread in the editor and icons); nothing here takes a lock of its own.
#include "platform/filters/filter.h"
#include "videofx/videoeffect.h"

#include <cmath>
#include <cstdint>
#include <memory>

class FMVideoEffectBase : public VideoEffect {
public:
    FMVideoEffectBase(std::wstring name, double start, double finish);
    ~FMVideoEffectBase() override;

    // Update(time), then the filter over the Top Layer: in place for a DisablePaint filter;
    // otherwise over a copy (moved by the filter's offset) that lands behind (no style) or over
    // (AfterPaint) the unprocessed picture. The Top Layer stays the same picture object, also
    // when processing fails (the exception passes on). An empty Top Layer is left alone.
    void Render(Layers& layers, double time) override;

    [[nodiscard]] Filters::FilterEffect* Filter() const noexcept { return filter_.get(); }

protected:
    // Appends a ParameterVariable with no group and returns it.
    ParameterVariable* AddNumber(const wchar_t* name, double minimum, double maximum, double def,
                                 double step, int digits) {
        return AddParameter(
            std::make_unique<ParameterVariable>(name, minimum, maximum, def, step, digits));
    }
    // Subclass constructors hand over the filter here.
    void SetFilter(std::unique_ptr<Filters::FilterEffect> filter) noexcept {
        filter_ = std::move(filter);
    }

private:
    std::unique_ptr<Filters::FilterEffect> filter_;
};

template <class T> class FMVideoEffect : public FMVideoEffectBase {
public:
    FMVideoEffect(std::wstring name, double start, double finish)
        : FMVideoEffectBase(std::move(name), start, finish) {
        auto filter = std::make_unique<T>();
        typedFilter_ = filter.get();
        SetFilter(std::move(filter));
    }

protected:
    // The same object as Filter(), typed for setting its properties.
    T* typedFilter_ = nullptr;
};

// Moves a picture's content by whole pixels, dx to the right and dy downwards, in place; the
// uncovered pixels become transparent black. A move of a whole side or more clears the picture.
void ShiftBitmap(QImage& picture, int dx, int dy);

// The pixel point of a picture position (X, Y) measured from the centre in fractions of the
// picture, Y upwards: (w (X + 0.5), h (0.5 - Y)), computed in double and held as the filters'
// single-precision point.
[[nodiscard]] inline QPointF PicturePoint(double x, double y, int width, int height) noexcept {
    return QPointF(static_cast<float>(width * (x + 0.5)), static_cast<float>(height * (0.5 - y)));
}

// A colour parameter's value as a 32-bit ARGB word: the low 32 bits of trunc(value + 0.5).
[[nodiscard]] inline uint32_t ColourWord(double value) noexcept {
    if (!(value > 0)) return 0;
    const double v = std::trunc(value + 0.5);
    return v >= 18446744073709551615.0 ? 0xFFFFFFFFu
                                       : static_cast<uint32_t>(static_cast<uint64_t>(v));
}

// A point parameter pair "X", "Y" of group "Center" that sets the filter's Center.
template <class T> class CenterEffect : public FMVideoEffect<T> {
public:
    CenterEffect(std::wstring name, double start, double finish)
        : FMVideoEffect<T>(std::move(name), start, finish) {
        X = this->AddParameter(
            std::make_unique<ParameterVariable>(L"Center", L"X", -0.5, 0.5, 0, 1, 0.01, 3));
        Y = this->AddParameter(
            std::make_unique<ParameterVariable>(L"Center", L"Y", -0.5, 0.5, 0, 1, 0.01, 3));
    }
    void Update(double time, Layers& layers) override {
        const QImage* top = layers.TopLayer();
        const int w = top ? top->width() : 0, h = top ? top->height() : 0;
        this->typedFilter_->Center = PicturePoint(X->ValueAt(time), Y->ValueAt(time), w, h);
    }

protected:
    ParameterVariable* X;
    ParameterVariable* Y;
};

// "Blur" 0.1 .. 10 into the filter's BlurAmount.
template <class T> class BlurAmountEffect : public FMVideoEffect<T> {
public:
    BlurAmountEffect(std::wstring name, double start, double finish)
        : FMVideoEffect<T>(std::move(name), start, finish) {
        Blur = this->AddParameter(std::make_unique<ParameterVariable>(L"Blur", 0.1, 10, 3, 0.1, 3));
    }
    void Update(double time, Layers&) override {
        this->typedFilter_->BlurAmount = static_cast<float>(Blur->ValueAt(time));
    }
    bool SetDemo() override {
        this->DemoPoint(Blur, 0, 1, true);
        this->DemoPoint(Blur, 1, 10, true);
        return true;
    }

protected:
    ParameterVariable* Blur;
};

// "Colour", "Opacity" and "Softness" into the filter's GlowColor, Opacity and Softness.
template <class T> class GlowEffect : public FMVideoEffect<T> {
public:
    GlowEffect(std::wstring name, double start, double finish)
        : FMVideoEffect<T>(std::move(name), start, finish) {
        Colour = this->AddParameter(std::make_unique<ParameterColour>(L"Colour", 0xFFFFE000u));
        Opacity =
            this->AddParameter(std::make_unique<ParameterVariable>(L"Opacity", 0, 1, 0.6, 0.01, 3));
        Softness =
            this->AddParameter(std::make_unique<ParameterVariable>(L"Softness", 0, 5, 1, 0.1, 2));
    }
    void Update(double time, Layers&) override {
        this->typedFilter_->GlowColor = ColourWord(Colour->ValueAt(time));
        this->typedFilter_->Opacity = static_cast<float>(Opacity->ValueAt(time));
        this->typedFilter_->Softness = static_cast<float>(Softness->ValueAt(time));
    }
    bool SetDemo() override {
        this->DemoPoint(Colour, 0, 4294967295.0, false);
        this->DemoPoint(Softness, 0, 0.4, false);
        this->DemoPoint(Opacity, 0, 0.4, true);
        this->DemoPoint(Opacity, 0.5, 1, true);
        this->DemoPoint(Opacity, 1, 0.4, true);
        return true;
    }

protected:
    ParameterColour* Colour;
    ParameterVariable* Opacity;
    ParameterVariable* Softness;
};
