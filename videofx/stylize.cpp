/*
 * Feeds two filters from time-varying parameters. Each constructor registers the parameters and
 * keeps the returned pointers; Update then reads them at the given time and writes the filter's
 * properties, so it has to run before the filter does for that time.
 */
#include "videofx/stylize.h"

TransparencyEffect::TransparencyEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Colour = AddParameter(std::make_unique<ParameterColour>(L"Colour", 0xFF000000u));
    Tolerance =
        AddParameter(std::make_unique<ParameterVariable>(L"Tolerance", 0, 1, 0.05, 0.01, 3));
}
void TransparencyEffect::Update(double time, Layers&) {
    // Parameter values are doubles, so the colour goes through ColourWord to become an ARGB word
    // again.
    typedFilter_->ColorKey = ColourWord(Colour->ValueAt(time));
    typedFilter_->Tolerance = static_cast<float>(Tolerance->ValueAt(time));
}
bool TransparencyEffect::SetDemo() {
    DemoPoint(Colour, 0, 0xFFE0E0E0u, false);
    // Two points with different values make the tolerance move from 0 to 0.5, hence the true
    // returned below.
    DemoPoint(Tolerance, 0, 0, true);
    DemoPoint(Tolerance, 1, 0.5, true);
    return true;
}

BandsEffect::BandsEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Intensity = AddParameter(std::make_unique<ParameterVariable>(L"Intensity", 0, 1, 0.2, 0.01, 3));
    Density = AddParameter(std::make_unique<ParameterVariable>(L"Density", 0, 150, 65, 1, 0));
}
void BandsEffect::Update(double time, Layers&) {
    typedFilter_->BandDensity = static_cast<float>(Density->ValueAt(time));
    typedFilter_->BandIntensity = static_cast<float>(Intensity->ValueAt(time));
}
bool BandsEffect::SetDemo() {
    DemoPoint(Density, 0, 10, false);
    DemoPoint(Intensity, 0, 0, true);
    DemoPoint(Intensity, 1, 1, true);
    return true;
}
