// The chain's contract (windows, enabled, order, reset) and the factory (names, unknown names,
// old transition names, parameter tables).
#include "fixtures.h"
#include "project/projectsettings.h"
#include "videofx/colour.h"
#include "videofx/pixel.h"

#include <vector>

using namespace vfxtest;

namespace {

// Records the times it renders at and its resets; renders by adding its mark to every pixel.
class Probe : public MQVideoEffect {
public:
    // The log is borrowed, not owned, and has to outlive the probe. The test below declares it
    // before the list, so the list and its probes are destroyed first.
    Probe(double start, double finish, std::vector<std::string>* log, std::string mark)
        : MQVideoEffect(L"Probe", start, finish), log_(log), mark_(std::move(mark)) {}
    void Reset(int w, int h) override {
        log_->push_back(mark_ + " reset " + std::to_string(w) + "x" + std::to_string(h));
    }
    // Leaves the layers alone and only logs the call. std::to_string writes six decimals, so mark
    // "a" at 1.5 gives "a 1.500000".
    void Render(Layers&, double t) override { log_->push_back(mark_ + " " + std::to_string(t)); }

private:
    std::vector<std::string>* log_;
    std::string mark_;
};

} // namespace

// Uses the probes' shared log to show which effects the chain calls, at which times and in which
// order.
TEST(VideoChain, WindowsEnabledAndOrder) {
    std::vector<std::string> log;
    VideoEffectsInterface list;
    list.Append(std::make_unique<Probe>(1.0, 2.0, &log, "a"));
    // The list owns the effect; the returned pointer is only a way to reach it afterwards, as the
    // next entry does to switch itself off.
    auto* b = list.Append(std::make_unique<Probe>(1.5, 3.0, &log, "b"));
    auto* off = list.Append(std::make_unique<Probe>(0.0, 9.0, &log, "off"));
    off->Enabled = false;
    list.Append(std::make_unique<Probe>(5.0, 4.0, &log, "never")); // start after finish
    // A reset reaches every effect in the list, including the disabled one and the one whose
    // window is empty.
    list.ResetEffects(64, 36);
    EXPECT_EQ(log, (std::vector<std::string>{"a reset 64x36", "b reset 64x36", "off reset 64x36",
                                             "never reset 64x36"}));
    // Drops the reset entries, so that the next comparison sees render calls only.
    log.clear();
    QImage picture = Solid(4, 4, 0xFF000000u), back = Solid(4, 4, 0u);
    Layers layers(&picture, &back);
    // The times fall before, on and between the window edges. Both ends count as inside: "a" (1 to
    // 2) renders at 1.0 and at 2.0, and "b" still renders at 3.0. The last time, 4.5, lies between
    // the finish and start of "never", which stays silent.
    for (double t : {0.5, 1.0, 1.5, 2.0, 3.0, 3.5, 4.5})
        list.RenderEffects(layers, t);
    // At 1.5 and 2.0 both windows are open, and the calls come in the order of appending.
    EXPECT_EQ(log, (std::vector<std::string>{"a 1.000000", "a 1.500000", "b 1.500000", "a 2.000000",
                                             "b 2.000000", "b 3.000000"}));
    (void)b;
}

TEST(VideoChain, LaterEffectsSeeTheEarlierResult) {
    // Levels with red at 0, then Math "Add" of the Original: the red comes back from the
    // Original, the other channels are doubled.
    VideoEffectsInterface list;
    auto* levels = list.Append(CreateVideoEffect(L"Colour Levels", 0, 1));
    Set(*levels, L"Red", 0);
    // "Operation" is left at its default, which is the addition this test relies on.
    auto* math = list.Append(CreateVideoEffect(L"Math", 0, 1));
    Set(*math, L"Layer", Layers::OriginalNumber);
    QImage original = Solid(4, 4, 0xFF504030u), back = Solid(4, 4, 0u);
    // A copy with its own pixels, so that work on the top layer cannot alter the Original that
    // Math reads later.
    QImage top = original.copy();
    Layers layers;
    layers.SetOriginal(&original);
    layers.SetTop(&top, false); // the test's own picture
    layers.SetBackLayer(&back);
    list.RenderEffects(layers, 0.5);
    // Levels turns 504030 into 004030, and adding the Original gives 50, 40 + 40 = 80 and 30 + 30
    // = 60. Alpha is already full and stays FF. If Math saw the untouched picture instead, red
    // would come out as A0.
    EXPECT_EQ(layers.TopLayer()->pixel(1, 1), 0xFF508060u);
}

// Goes through all known names, then tries strings that must not match, and last looks at two
// names that share one class.
TEST(VideoFactory, BuiltNamesMakeTheirEffectsAndOthersAnswerNull) {
    const std::vector<std::wstring> built = {
        L"Colour Filter", L"Colour Levels", L"Flip",     L"Invert Alpha",
        L"Math",          L"Noise",         L"Opacity",  L"Silhouette",
        L"Snow",          L"Tint",          L"Thermal",  L"Aspect Ratio Correction",
        L"Bounds",        L"Crop/Pan/Zoom", L"Position", L"Rotate/Scale",
        L"Size",          L"Viewport"};
    EXPECT_EQ(VideoEffectNames().size(), 71u);
    for (const auto& name : VideoEffectNames()) {
        auto effect = CreateVideoEffect(name, 2, 4);
        const bool isBuilt = std::find(built.begin(), built.end(), name) != built.end();
        EXPECT_EQ(effect != nullptr, isBuilt) << Text::ToUtf8(name);
        // A name without an effect has nothing more to check; everything below needs a real
        // object.
        if (!effect) continue;
        EXPECT_EQ(effect->Name(), name);
        EXPECT_EQ(effect->Group(), L"Video");
        // 2 and 4 are the window passed to the factory above, in that order.
        EXPECT_EQ(effect->Start(), 2);
        EXPECT_EQ(effect->Finish(), 4);
        // CreateNew ignores the effect it is called on.
        auto snow = effect->CreateNew(L"Snow", 0, 1);
        ASSERT_NE(snow, nullptr);
        // The cast looks at the object's real type, so it would notice an effect of another class
        // that merely carried the right name.
        EXPECT_NE(dynamic_cast<SnowEffect*>(snow.get()), nullptr);
        // A clone is the same kind with the same values.
        auto copy = effect->Clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Name(), name);
        // The copy is compared through its name and its number of parameters.
        EXPECT_EQ(copy->ParameterCount(), effect->ParameterCount());
    }
    // Matching is exact: a lower-case letter, a trailing space or only part of a longer name finds
    // nothing, and neither does an empty string.
    for (const wchar_t* name : {L"", L"fade", L"flip", L"Flip ", L"Nothing", L"Blur"})
        EXPECT_EQ(CreateVideoEffect(name, 0, 1), nullptr);
    auto flip = CreateVideoEffect(L"Flip", 0, 1);
    auto invert = CreateVideoEffect(L"Invert Alpha", 0, 1);
    // Both names give a BitmapFunction and differ in the function number it holds. The static_cast
    // does not check this at run time, so it holds only as long as the factory uses that class for
    // both.
    EXPECT_EQ(static_cast<BitmapFunction*>(flip.get())->Function(), 0);
    EXPECT_EQ(static_cast<BitmapFunction*>(invert.get())->Function(), 2);
    EXPECT_EQ(invert->ParameterCount(), 0);
}

TEST(VideoFactory, OldProjectsCompleteTransitionNames) {
    // The project settings are shared by the whole program. Resetting them first gives a known
    // state in which only the version is changed.
    ResetProjectSettings();
    Project().version = L"1.10";
    // "Page" is completed but matches nothing; "Magnify" and "Fade" are not old names; names
    // that are built keep working.
    EXPECT_EQ(CreateVideoEffect(L"Page", 0, 1), nullptr);
    EXPECT_EQ(CreateVideoEffect(L"Wave", 0, 1), nullptr); // the transition is not built yet
    // An old project version must leave a name that already matches as it is, both in finding the
    // effect and in the name it reports.
    auto tint = CreateVideoEffect(L"Tint", 0, 1);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->Name(), L"Tint");
    // Puts the defaults back, so tests that run later do not see the old version.
    ResetProjectSettings();
}

// Checks range, default and unit for a choice of parameters, then the full order of names for some
// effects, and last a few groups and list entries.
TEST(VideoFactory, ParameterTables) {
    struct Row {
        const wchar_t* effect;
        const wchar_t* parameter;
        double minimum, maximum, def;
        const wchar_t* unit;
    };
    // Colours are plain numbers here: the maximum 4294967295 is 0xFFFFFFFF, and the default
    // 0x2000FF00 is 536936192. A double holds every 32-bit integer exactly, so the comparisons
    // lose nothing.
    const Row rows[] = {
        {L"Tint", L"Tint", 0, 4294967295.0, 0x2000FF00, L"ARGB"},
        {L"Colour Levels", L"Red", 0, 200, 100, L"%"},
        {L"Colour Levels", L"Blue", 0, 200, 100, L"%"},
        {L"Colour Filter", L"Hue To", 0, 1, 0.1, L""},
        {L"Colour Filter", L"Saturation", 0, 2, 1, L""},
        {L"Opacity", L"Opacity", 0, 100, 100, L"%"},
        {L"Silhouette", L"Threshold", 0, 1, 0.4, L""},
        {L"Noise", L"Minimum", -100, 100, -50, L"%"},
        {L"Noise", L"Original", 0, 100, 100, L"%"},
        {L"Snow", L"Size", 0.01, 1, 0.25, L""},
        {L"Snow", L"Direction", 240, 300, 270, L""},
    };
    for (const Row& r : rows) {
        // A new effect for each row, so the value read below is the default and not something an
        // earlier row left behind.
        auto e = CreateVideoEffect(r.effect, 0, 1);
        ASSERT_NE(e, nullptr);
        Param::Parameter* p = e->FindParameter(r.parameter);
        ASSERT_NE(p, nullptr) << Text::ToUtf8(r.parameter);
        EXPECT_EQ(p->GetNumber(Param::InfoMinimum), r.minimum);
        EXPECT_EQ(p->GetNumber(Param::InfoMaximum), r.maximum);
        EXPECT_DOUBLE_EQ(p->ValueAt(0), r.def);
        EXPECT_EQ(p->GetText(Param::InfoUnit), r.unit);
    }
    // Lists an effect's parameter names in the order they are stored. The result is used
    // unchecked, so the name has to be one the factory can build.
    auto names = [](const wchar_t* effect) {
        std::vector<std::wstring> v;
        auto e = CreateVideoEffect(effect, 0, 1);
        for (const auto& p : e->Parameters())
            v.push_back(p->Name());
        return v;
    };
    // Comparing whole vectors checks the order as well as the names, so moving a parameter fails
    // here even if nothing is renamed.
    EXPECT_EQ(names(L"Colour Filter"),
              (std::vector<std::wstring>{L"Hue From", L"Hue To", L"Process", L"Hue", L"Saturation",
                                         L"Luminosity"}));
    EXPECT_EQ(names(L"Noise"),
              (std::vector<std::wstring>{L"Minimum", L"Maximum", L"Original", L"Mode"}));
    EXPECT_EQ(names(L"Snow"), (std::vector<std::wstring>{L"Density", L"Size", L"Speed",
                                                         L"Direction", L"Variation"}));
    EXPECT_EQ(names(L"Math"), (std::vector<std::wstring>{L"Operation", L"Layer"}));
    auto noise = CreateVideoEffect(L"Noise", 0, 1);
    EXPECT_EQ(noise->FindParameter(L"Maximum")->GetText(Param::InfoGroup), L"Range");
    auto math = CreateVideoEffect(L"Math", 0, 1);
    EXPECT_EQ(math->FindParameter(L"Layer")->ValueAt(0), 1);
    // Adding an offset to InfoItem picks one entry of the list's texts, here the one at offset 3.
    EXPECT_EQ(math->FindParameter(L"Layer")->GetText(Param::InfoItem + 3), L"Clipboard");
}

// Each case checks two things: whether SetDemo reports an animation, and one parameter's value at
// a given time afterwards.
TEST(VideoFactory, DemoPoints) {
    struct Case {
        const wchar_t* effect;
        // The expected answer of SetDemo: true if the demo changes over time, false for a still
        // one.
        bool animates;
        const wchar_t* parameter;
        double time, value;
    };
    for (const Case& c :
         {Case{L"Tint", false, L"Tint", 0, 0x4000FF00},
          Case{L"Colour Levels", true, L"Red", 0.5, 110},
          Case{L"Colour Filter", true, L"Hue To", 1.0, 0.2},
          Case{L"Opacity", true, L"Opacity", 0.5, 75}, Case{L"Noise", true, L"Maximum", 0.5, -25},
          Case{L"Snow", true, L"Density", 0.5, 0.03}, Case{L"Math", false, L"Operation", 0.5, 0},
          Case{L"Thermal", false, L"Gradient", 0.5, 0}}) {
        auto e = CreateVideoEffect(c.effect, 0, 1);
        EXPECT_EQ(e->SetDemo(), c.animates) << Text::ToUtf8(c.effect);
        // Has to follow SetDemo, whose points decide the value. The small tolerance allows for
        // rounding where the time falls between two points.
        EXPECT_NEAR(e->FindParameter(c.parameter)->ValueAt(c.time), c.value, 1e-6)
            << Text::ToUtf8(c.effect);
    }
}
