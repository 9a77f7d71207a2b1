/*
 * Feeds animated numbers to the blur filters: constructors register or preset the parameters, and
 * each Update samples them at the frame's time and writes them into typedFilter_.
 */
#include "videofx/blur.h"

DirectionalBlurEffect::DirectionalBlurEffect(std::wstring name, double start, double finish)
    : BlurAmountEffect(std::move(name), start, finish) {
    Angle = AddParameter(std::make_unique<ParameterVariable>(L"Angle", 0, 360, 0, 0.1, 1));
}

void DirectionalBlurEffect::Update(double time, Layers& layers) {
    // This override replaces the base's Update, so without this call the base's share of the work
    // would be skipped.
    BlurAmountEffect::Update(time, layers);
    typedFilter_->Angle = static_cast<float>(Angle->ValueAt(time));
}

GaussianBlurEffect::GaussianBlurEffect(std::wstring name, double start, double finish)
    : BlurAmountEffect(std::move(name), start, finish) {
    DemoPoint(Blur, 0, 0.3, false);
}

bool GaussianBlurEffect::SetDemo() {
    DemoPoint(Blur, 0, 0.1, true);
    DemoPoint(Blur, 1, 1, true);
    return true;
}

RadialBlurEffect::RadialBlurEffect(std::wstring name, double start, double finish)
    : BlurAmountEffect(std::move(name), start, finish) {
    Centre = AddPointPair(L"Center", 0.5);
}

void RadialBlurEffect::Update(double time, Layers& layers) {
    BlurAmountEffect::Update(time, layers);
    const QImage* top = layers.TopLayer();
    // With no Top Layer the size becomes 0 x 0 instead of dereferencing null.
    const int w = top ? top->width() : 0, h = top ? top->height() : 0;
    typedFilter_->Center = PicturePoint(Centre.x->ValueAt(time), Centre.y->ValueAt(time), w, h);
}

StackedBlurEffect::StackedBlurEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Blur = AddParameter(std::make_unique<ParameterVariable>(L"Blur", 0.1, 10, 3, 0.1, 3));
}

void StackedBlurEffect::Update(double time, Layers&) {
    typedFilter_->Softness = static_cast<float>(Blur->ValueAt(time));
}

bool StackedBlurEffect::SetDemo() {
    // Values are in Blur's own units, not fractions of its range: the ramp climbs from the
    // minimum, 0.1, to 1, a tenth of the maximum.
    DemoPoint(Blur, 0, 0.1, true);
    DemoPoint(Blur, 1, 1, true);
    return true;
}
