// The video effect factory: every display name of the system, in the order names are compared,
// with the maker of its class. Rows whose effect is not built yet have no maker and answer like
// an unknown name (null), so project files and presets that use them load without them.
#include "project/projectsettings.h"
#include "videofx/colour.h"
#include "videofx/geometry.h"
#include "videofx/pixel.h"
#include "videofx/videoeffect.h"

#include <functional>

namespace {

using Maker = std::function<std::unique_ptr<VideoEffect>(const std::wstring&, double, double)>;

// Works for a class constructible from name, start and finish. The lambda captures nothing, and
// each call builds a separate effect that the caller owns.
template <class T> Maker Make() {
    return [](const std::wstring& name, double start, double finish) {
        return std::make_unique<T>(name, start, finish);
    };
}
// Lets several rows share BitmapFunction, told apart by number. It is captured by value because
// the maker outlives this call.
Maker Function(int number) {
    return [number](const std::wstring& name, double start, double finish) {
        return std::make_unique<BitmapFunction>(name, start, finish, number);
    };
}

// The name is a string literal, so the pointer stays valid for the whole run.
struct Row {
    const wchar_t* name;
    Maker make; // empty: not built
};

// Built once, on the first call, and then shared by lookup and name list. Row order is visible to
// callers through VideoEffectNames. To enable a row, replace its empty braces with a maker; its
// name must stay as saved projects spell it.
const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {L"Aspect Ratio Correction", Make<AspectRatioEffect>()},
        {L"Bands", {}},
        {L"Bounds", Make<BoundsEffect>()},
        {L"Box Blur", {}},
        {L"Colour Filter", Make<ColourFilterEffect>()},
        {L"Colour Levels", Make<ColourLevelsEffect>()},
        {L"Copy", {}},
        {L"Crop/Pan/Zoom", Make<CropEffect>()},
        {L"Cut", {}},
        {L"Directional Blur", {}},
        {L"Gaussian Blur", {}},
        {L"Radial Blur", {}},
        {L"Stacked Blur", {}},
        {L"Brightness/Contrast", {}},
        {L"Emboss", {}},
        {L"Ellipse", {}},
        {L"Flip", Function(0)},
        {L"Freeze Frame", {}},
        {L"Glow", {}},
        {L"Hue", {}},
        {L"Inner Glow", {}},
        {L"Invert Colour", {}},
        {L"Invert Alpha", Function(2)},
        {L"Mask", {}},
        {L"Magnify", {}},
        {L"Math", Make<MathEffect>()},
        {L"Monochrome", {}},
        {L"Motion Blur", {}},
        {L"Noise", Make<NoiseEffect>()},
        {L"Opacity", Make<OpacityEffect>()},
        {L"Paste", {}},
        {L"Pencil", {}},
        {L"Pinch", {}},
        {L"Perspective", {}},
        {L"Pixelate", {}},
        {L"Position", Make<PositionEffect>()},
        {L"Rectangle", {}},
        {L"Ripple", {}},
        {L"Rotate/Scale", Make<AffineTransform>()},
        {L"Shadow", {}},
        {L"Sharpen", {}},
        {L"Silhouette", Make<SilhouetteEffect>()},
        {L"Size", Make<SizeEffect>()},
        {L"Sketch", {}},
        {L"Snow", Make<SnowEffect>()},
        {L"Strobe", {}},
        {L"Swap", {}},
        {L"Swirl", {}},
        {L"Text", {}},
        {L"Tint", Make<TintEffect>()},
        {L"Thermal", Make<ThermalEffect>()},
        {L"Toon", {}},
        {L"Transparent Colour", {}},
        {L"Blinds Transition", {}},
        {L"Blood Transition", {}},
        {L"Blur Transition", {}},
        {L"Bright Transition", {}},
        {L"Circle Transition", {}},
        {L"Crumple Transition", {}},
        {L"Dissolve Transition", {}},
        {L"Fade Transition", {}},
        {L"Fade In", {}},
        {L"Fade Out", {}},
        {L"Fade", {}},
        {L"Magnify Transition", {}},
        {L"Turn Page Transition", {}},
        {L"Slide Transition", {}},
        {L"Water Transition", {}},
        {L"Wave Transition", {}},
        {L"Wipe Transition", {}},
        {L"Viewport", Make<ViewportEffect>()},
    };
    return rows;
}

// Projects of version 1.10 name some transitions without " Transition".
constexpr const wchar_t* kOldTransitionNames =
    L"Blood Crumple Dissolve Turn Page Slide Water Wave Wipe";

} // namespace

// Returns a new effect, or null when the name is unknown or its row has no maker, so callers have
// to test the result. Names must match exactly, including case.
std::unique_ptr<VideoEffect> CreateVideoEffect(const std::wstring& given, double start,
                                               double finish) {
    std::wstring name = given;
    // This is a substring search in one long text. In a 1.10 project "Blood" becomes "Blood
    // Transition", while a name that already has the ending is not found and stays as it is. The
    // empty name is excluded because find would report it at position 0.
    if (Project().version == L"1.10" && !name.empty() &&
        std::wstring_view(kOldTransitionNames).find(name) != std::wstring_view::npos)
        name += L" Transition";
    for (const Row& row : Table()) {
        if (name != row.name) continue;
        // Calling an empty std::function would throw std::bad_function_call.
        if (!row.make) return nullptr;
        // The effect receives the completed name, not the one given.
        return row.make(name, start, finish);
    }
    return nullptr;
}

// Lists rows without a maker too, so a name from here can still yield null from CreateVideoEffect.
// The reference stays valid until the program ends.
const std::vector<std::wstring>& VideoEffectNames() {
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> v;
        for (const Row& row : Table())
            v.emplace_back(row.name);
        return v;
    }();
    return names;
}
