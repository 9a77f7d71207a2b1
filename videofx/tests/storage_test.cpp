// Video effect lists in the project file (overlay sections), numbers that are not finite,
// the shipped presets of the built effects, and projtool fusing overlays with their chains.
#include "effects/presets.h"
#include "fixtures.h"
#include "project/overlaysection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/tests/host_fixture.h"
#include "project/track.h"
#include "project/undo.h"
#include "project_fixture.h"

#include <fstream>
#include <sstream>

using namespace vfxtest;

namespace {

class Storage : public VideoProjectTest {
protected:
    // Reads a project file into the track list; false when it cannot be read.
    static bool LoadProjectFile(const std::string& path) {
        Clean();
        ProjectState state;
        if (!ReadProject(Text::FromUtf8(path), state)) return false;
        for (auto& t : state.tracks) {
            AppendTrack(t.release());
            TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        }
        return true;
    }
    static Fx::EffectList* OverlayEffects() {
        Section* s = TrackList().at(0)->Sections().at(0);
        return dynamic_cast<Fx::EffectList*>(s->Effects());
    }
};

} // namespace

TEST_F(Storage, EveryEffectSurvivesSaveAndLoad) {
    Track& track = AddTrack();
    auto overlay = std::make_unique<OverlaySection>(L"Over", SecondsToTicks(4), 64, 36);
    auto* list = dynamic_cast<VideoEffectsInterface*>(overlay->Effects());
    ASSERT_NE(list, nullptr);
    for (const auto& name : VideoEffectNames()) {
        auto e = list->CreateEffect(name, 0.5, 3.5);
        ASSERT_NE(e, nullptr) << Text::ToUtf8(name);
        static_cast<VideoEffect*>(e.get())
            ->SetDemo(); // varying graphs, colours and lists away from their defaults
        e->AnchorFinish = Fx::EdgeAbsolute;
        list->Append(std::move(e));
    }
    list->At(1)->Enabled = false;
    const int built = list->Count();
    ASSERT_EQ(built, 71);
    track.InsertSection(std::move(overlay), 0);
    const std::string first = dir.File("first.Clipmere");
    ASSERT_TRUE(WriteProject(Text::FromUtf8(first)));
    ASSERT_TRUE(LoadProjectFile(first));
    ASSERT_EQ(OverlayEffects()->Count(), built);
    EXPECT_FALSE(OverlayEffects()->At(1)->Enabled);
    const std::string second = dir.File("second.Clipmere");
    ASSERT_TRUE(WriteProject(Text::FromUtf8(second)));
    EXPECT_EQ(ReadText(first), ReadText(second));
    EXPECT_NE(ReadText(first).find("Name=\"Colour Filter\""), std::string::npos);
    EXPECT_NE(ReadText(first).find("Name=\"Crop/Pan/Zoom\""), std::string::npos);
}

TEST_F(Storage, UnknownEffectsAreSkippedAndNumbersMustBeFinite) {
    Track& track = AddTrack();
    auto overlay = std::make_unique<OverlaySection>(L"Over", SecondsToTicks(2), 64, 36);
    auto* list = dynamic_cast<VideoEffectsInterface*>(overlay->Effects());
    auto levels = list->CreateEffect(L"Colour Levels", 0, 2);
    Set(*levels, L"Red", 77);
    Set(*levels, L"Green", 66);
    Set(*levels, L"Blue", 50);
    list->Append(std::move(levels));
    auto opacity = list->CreateEffect(L"Opacity", 0, 2);
    Set(*opacity, L"Opacity", 55);
    list->Append(std::move(opacity));
    track.InsertSection(std::move(overlay), 0);
    std::string text = ProjectToText();
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace(">77.000000<", ">nan<");
    replace(">66.000000<", ">inf<");
    replace(">55.000000<", ">-1e999<");
    // An effect that is not built (or unknown) is skipped as the file is read.
    replace("<Effects>",
            "<Effects><Effect Name=\"No Such Effect\" Enabled=\"Yes\" Start=\"0\" Finish=\"1\"/>");
    const std::string path = dir.File("odd.Clipmere");
    std::ofstream(path) << text;
    ASSERT_TRUE(LoadProjectFile(path));
    Fx::EffectList* loaded = OverlayEffects();
    ASSERT_EQ(loaded->Count(), 2);
    EXPECT_EQ(loaded->At(0)->FindParameter(L"Red")->ValueAt(0), 100);
    EXPECT_EQ(loaded->At(0)->FindParameter(L"Green")->ValueAt(0), 100);
    EXPECT_EQ(loaded->At(0)->FindParameter(L"Blue")->ValueAt(0), 50);
    EXPECT_EQ(loaded->At(1)->FindParameter(L"Opacity")->ValueAt(0), 100);
}

TEST_F(Storage, ShippedPresetsOfTheBuiltEffectsApply) {
    const std::string user = dir.File("ClipmerePresets.xml");
    std::filesystem::copy_file(CLIPMERE_SHIPPED_PRESETS, user);
    host.presetsPath = Text::FromUtf8(user);
    int applied = 0;
    const QImage picture = Load(TestFrame(dir, 160, 90)).isNull() ? Solid(160, 90, 0xFF804020u)
                                                                  : Load(dir.File("testsrc2.png"));
    for (const auto& name : VideoEffectNames()) {
        auto probe = CreateVideoEffect(name, 0, 10);
        if (!probe) continue;
        for (const auto& preset : probe->PresetNames()) {
            auto e = CreateVideoEffect(name, 0, 10);
            e->LoadPreset(preset, 0, 10);
            e->Reset(160, 90);
            const QImage out = RenderOnce(*e, picture, 9.5);
            EXPECT_FALSE(out.isNull());
            ++applied;
        }
    }
    EXPECT_EQ(applied, 10 + 14 + 4 + 2); // Colour Levels, Colour Filter, Noise, Tint
    // A timed preset over the last 2 s of the section follows the section it is applied to.
    auto levels = CreateVideoEffect(L"Colour Levels", 0, 1);
    levels->LoadPreset(L"Fade to Black", 5, 30);
    EXPECT_DOUBLE_EQ(levels->Start(), 28);
    EXPECT_DOUBLE_EQ(levels->Finish(), 30);
}

// Overlays fused to a picture by projtool show their chain; Noise and Snow give the same
// picture every time the same project is fused.
TEST_F(Storage, ProjtoolFusesOverlayChainsReproducibly) {
    Track& track = AddTrack();
    auto overlay = std::make_unique<OverlaySection>(L"Over", SecondsToTicks(4), 320, 180);
    auto* list = dynamic_cast<VideoEffectsInterface*>(overlay->Effects());
    auto tint = list->CreateEffect(L"Tint", 0, 4);
    Set(*tint, L"Tint", 0xFF204080);
    list->Append(std::move(tint));
    auto noise = list->CreateEffect(L"Noise", 0, 4);
    Set(*noise, L"Mode", 1);
    list->Append(std::move(noise));
    auto snow = list->CreateEffect(L"Snow", 0, 4);
    Set(*snow, L"Density", 0.8);
    Set(*snow, L"Speed", 0.8);
    Set(*snow, L"Size", 1);
    list->Append(std::move(snow));
    track.InsertSection(std::move(overlay), 0);
    const std::string project = dir.File("fx.Clipmere");
    ASSERT_TRUE(WriteProject(Text::FromUtf8(project)));
    auto fuse = [&](const std::string& out) {
        int status = -1;
        const std::string log =
            ToolOutput({CLIPMERE_PROJTOOL, "fuse", project, out, "--from", "1"}, &status);
        EXPECT_EQ(status, 0) << log;
        return Load(out);
    };
    const QImage a = fuse(dir.File("a.png")), b = fuse(dir.File("b.png"));
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a, b);
    // The tint shows (noise spreads it), and flakes brighten some pixels.
    int tinted = 0, bright = 0;
    for (int y = 0; y < a.height(); y += 3)
        for (int x = 0; x < a.width(); x += 3) {
            const QRgb p = a.pixel(x, y);
            if (qBlue(p) > qRed(p)) ++tinted;
            if (qRed(p) > 200 && qGreen(p) > 200) ++bright;
        }
    EXPECT_GT(tinted, 1000);
    EXPECT_GT(bright, 0);
}
