// The video effect factory: every display name of the system, in the order names are compared,
// with the maker of its class.
#include "project/projectsettings.h"
#include "videofx/blur.h"
#include "videofx/clipboard.h"
#include "videofx/colour.h"
#include "videofx/distort.h"
#include "videofx/geometry.h"
#include "videofx/pixel.h"
#include "videofx/shapes.h"
#include "videofx/stylize.h"
#include "videofx/timeeffects.h"
#include "videofx/transitions.h"
#include "videofx/videoeffect.h"

#include <functional>

namespace {

using Maker = std::function<std::unique_ptr<VideoEffect>(const std::wstring&, double, double)>;

template <class T> Maker Make() {
    return [](const std::wstring& name, double start, double finish) {
        return std::make_unique<T>(name, start, finish);
    };
}
Maker Function(int number) {
    return [number](const std::wstring& name, double start, double finish) {
        return std::make_unique<BitmapFunction>(name, start, finish, number);
    };
}

Maker Clip(CopyEffect::Mode mode) {
    return [mode](const std::wstring& name, double start, double finish) {
        return std::make_unique<CopyEffect>(name, start, finish, mode);
    };
}

// T, then the plain numbers the factory appends to it: (name, minimum, maximum, default, step,
// digits) each.
struct Number {
    const wchar_t* name;
    double minimum, maximum, def, step;
    int digits;
};
template <class T> Maker MakeWith(std::vector<Number> numbers) {
    return [numbers](const std::wstring& name, double start, double finish) {
        auto effect = std::make_unique<T>(name, start, finish);
        for (const Number& n : numbers)
            effect->AppendNumber(n.name, n.minimum, n.maximum, n.def, n.step, n.digits);
        return effect;
    };
}

// The four fade names share one class; the name shapes its progress graph.
Maker Fade() {
    return [](const std::wstring& name, double start, double finish) {
        auto fade =
            std::make_unique<FMVideoTransition<Filters::FadeTransitionFilter>>(name, start, finish);
        ShapeFadeProgress(*fade, name);
        return fade;
    };
}

struct Row {
    const wchar_t* name;
    Maker make;
};

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {L"Aspect Ratio Correction", Make<AspectRatioEffect>()},
        {L"Bands", Make<BandsEffect>()},
        {L"Bounds", Make<BoundsEffect>()},
        {L"Box Blur", Make<BoxBlurEffect>()},
        {L"Colour Filter", Make<ColourFilterEffect>()},
        {L"Colour Levels", Make<ColourLevelsEffect>()},
        {L"Copy", Clip(CopyEffect::Copy)},
        {L"Crop/Pan/Zoom", Make<CropEffect>()},
        {L"Cut", Clip(CopyEffect::Cut)},
        {L"Directional Blur", Make<DirectionalBlurEffect>()},
        {L"Gaussian Blur", Make<GaussianBlurEffect>()},
        {L"Radial Blur", Make<RadialBlurEffect>()},
        {L"Stacked Blur", Make<StackedBlurEffect>()},
        {L"Brightness/Contrast", MakeWith<ContrastEffect>({{L"Brightness", -1, 1, 0, 0.01, 3},
                                                           {L"Contrast", 0, 2, 1, 0.01, 3}})},
        {L"Emboss",
         MakeWith<EmbossEffect>({{L"Emboss", 0, 1, 0.5, 0.01, 3}, {L"Width", 0, 10, 3, 0.01, 3}})},
        {L"Ellipse", Make<EllipseEffect>()},
        {L"Flip", Function(0)},
        {L"Freeze Frame", Make<FreezeEffect>()},
        {L"Glow", Make<GlowEffect<Filters::GlowFilter>>()},
        {L"Hue", MakeWith<HueAdjustEffect>({{L"Hue", -1, 1, 0, 0.01, 3}})},
        {L"Inner Glow", Make<GlowEffect<Filters::InnerGlowFilter>>()},
        {L"Invert Colour", Make<FMVideoEffect<Filters::InvertFilter>>()},
        {L"Invert Alpha", Function(2)},
        {L"Mask", Make<FMVideoEffect<Filters::MaskToAlphaFilter>>()},
        {L"Magnify", Make<SmoothMagnifyEffect>()},
        {L"Math", Make<MathEffect>()},
        {L"Monochrome", Make<FMVideoEffect<Filters::MonochromeFilter>>()},
        {L"Motion Blur", Make<MotionBlurEffect>()},
        {L"Noise", Make<NoiseEffect>()},
        {L"Opacity", Make<OpacityEffect>()},
        {L"Paste", Make<PasteEffect>()},
        {L"Pencil", MakeWith<PencilStrokeEffect>({{L"Brush Size", 1, 19, 5, 0.1, 3}})},
        {L"Pinch", Make<PinchEffect>()},
        {L"Perspective", Make<PerspectiveTransform>()},
        {L"Pixelate", Make<PixelateEffect>()},
        {L"Position", Make<PositionEffect>()},
        {L"Rectangle", Make<RectangleEffect>()},
        {L"Ripple", Make<RippleEffect>()},
        {L"Rotate/Scale", Make<AffineTransform>()},
        {L"Shadow", Make<ShadowEffect>()},
        {L"Sharpen", MakeWith<SharpenEffect>({{L"Sharpen", 0, 2, 1, 0.01, 3}})},
        {L"Silhouette", Make<SilhouetteEffect>()},
        {L"Size", Make<SizeEffect>()},
        {L"Sketch", MakeWith<PaperSketchEffect>({{L"Brush Size", 0.6, 10, 3, 0.1, 3}})},
        {L"Snow", Make<SnowEffect>()},
        {L"Strobe", Make<StrobeEffect>()},
        {L"Swap", Make<SwapEffect>()},
        {L"Swirl", Make<SwirlEffect>()},
        {L"Text", Make<TextEffect>()},
        {L"Tint", Make<TintEffect>()},
        {L"Thermal", Make<ThermalEffect>()},
        {L"Toon", MakeWith<ToonEffect>({{L"Colour Levels", 3, 15, 5, 1, 0}})},
        {L"Transparent Colour", Make<TransparencyEffect>()},
        {L"Blinds Transition", Make<BlindTransitionEffect>()},
        {L"Blood Transition", Make<RandomSeedTransition<Filters::BloodTransitionFilter>>()},
        {L"Blur Transition", Make<FMVideoTransition<Filters::BlurTransitionFilter>>()},
        {L"Bright Transition", Make<FMVideoTransition<Filters::BrightTransitionFilter>>()},
        {L"Circle Transition", Make<CircleTransitionEffect>()},
        {L"Crumple Transition", Make<RandomSeedTransition<Filters::CrumpleTransitionFilter>>()},
        {L"Dissolve Transition", Make<RandomSeedTransition<Filters::DissolveTransitionFilter>>()},
        {L"Fade Transition", Fade()},
        {L"Fade In", Fade()},
        {L"Fade Out", Fade()},
        {L"Fade", Fade()},
        {L"Magnify Transition", Make<MagnifyTransitionEffect>()},
        {L"Turn Page Transition", Make<TurnPageTransitionEffect>()},
        {L"Slide Transition", Make<SlideTransition>()},
        {L"Water Transition", Make<RandomSeedTransition<Filters::WaterTransitionFilter>>()},
        {L"Wave Transition", Make<FMVideoTransition<Filters::WaveTransitionFilter>>()},
        {L"Wipe Transition", Make<WipeTransition>()},
        {L"Viewport", Make<ViewportEffect>()},
    };
    return rows;
}

// Projects of version 1.10 name some transitions without " Transition".
constexpr const wchar_t* kOldTransitionNames =
    L"Blood Crumple Dissolve Turn Page Slide Water Wave Wipe";

} // namespace

std::unique_ptr<VideoEffect> CreateVideoEffect(const std::wstring& given, double start,
                                               double finish) {
    std::wstring name = given;
    if (Project().version == L"1.10" && !name.empty() &&
        std::wstring_view(kOldTransitionNames).find(name) != std::wstring_view::npos)
        name += L" Transition";
    for (const Row& row : Table()) {
        if (name != row.name) continue;
        return row.make(name, start, finish);
    }
    return nullptr;
}

const std::vector<std::wstring>& VideoEffectNames() {
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> v;
        for (const Row& row : Table())
            v.emplace_back(row.name);
        return v;
    }();
    return names;
}
