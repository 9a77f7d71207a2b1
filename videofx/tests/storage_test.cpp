// Video effect lists in the project file (overlay sections), numbers that are not finite,
// the shipped presets of the built effects, and projtool fusing overlays with their chains.
#include "audiofile/settings.h"
#include "effects/presets.h"
#include "fixtures.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/tests/host_fixture.h"
#include "project/track.h"
#include "project/undo.h"
#include "project_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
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

namespace {

// The shipped presets of each video effect, in the order the file lists the effects.
struct ShippedCount {
    const wchar_t* effect;
    size_t count;
};
const ShippedCount kShippedVideo[] = {{L"Bounds", 11},
                                      {L"Rotate/Scale", 7},
                                      {L"Aspect Ratio Correction", 2},
                                      {L"Crop/Pan/Zoom", 6},
                                      {L"Position", 6},
                                      {L"Size", 2},
                                      {L"Perspective", 5},
                                      {L"Brightness/Contrast", 5},
                                      {L"Colour Levels", 10},
                                      {L"Colour Filter", 14},
                                      {L"Noise", 4},
                                      {L"Tint", 2},
                                      {L"Ripple", 3},
                                      {L"Swirl", 2},
                                      {L"Strobe", 3}};
const ShippedCount kShippedAudio[] = {{L"Flanger", 12},
                                      {L"Mechanize", 6},
                                      {L"Equalizer", 6},
                                      {L"Pitch", 3},
                                      {L"Compressor/Expander", 6},
                                      {L"Noise Reduction", 4},
                                      {L"Volume", 6},
                                      {L"Pan", 8}};

std::string Printed(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "  ");
    return out.str();
}

} // namespace

// The shipped file: the audio group, then the video group with the listed effects in order and
// exactly their counts; preset elements as the program writes them (a preset applied to an
// effect and saved again gives back the same element); every area carries its aspect ratio.
TEST_F(Storage, ShippedPresetsHoldTheListedEffectsAndApplyAsWritten) {
    pugi::xml_document shipped;
    ASSERT_TRUE(shipped.load_file(CLIPMERE_SHIPPED_PRESETS));
    pugi::xml_node root = shipped.document_element();
    ASSERT_STREQ(root.name(), "ClipmerePresets");
    EXPECT_STREQ(root.attribute("Version").value(), "1");
    std::vector<std::string> groups;
    for (pugi::xml_node g : root.children())
        groups.push_back(g.name());
    EXPECT_EQ(groups, (std::vector<std::string>{"AudioPresets", "VideoPresets"}));
    auto counts = [](pugi::xml_node group) {
        std::vector<std::pair<std::wstring, size_t>> out;
        for (pugi::xml_node e : group.children()) {
            size_t n = 0;
            for (pugi::xml_node p : e.children("Preset")) {
                (void)p;
                ++n;
            }
            out.emplace_back(Text::FromUtf8(e.attribute("Name").value()), n);
        }
        return out;
    };
    std::vector<std::pair<std::wstring, size_t>> video, audio;
    for (const auto& c : kShippedVideo)
        video.emplace_back(c.effect, c.count);
    for (const auto& c : kShippedAudio)
        audio.emplace_back(c.effect, c.count);
    EXPECT_EQ(counts(root.child("VideoPresets")), video);
    auto audioFound = counts(root.child("AudioPresets"));
    std::sort(audioFound.begin(), audioFound.end());
    std::sort(audio.begin(), audio.end());
    EXPECT_EQ(audioFound, audio);

    const std::string user = dir.File("ClipmerePresets.xml");
    std::filesystem::copy_file(CLIPMERE_SHIPPED_PRESETS, user);
    host.presetsPath = Text::FromUtf8(user);
    int areas = 0, total = 0;
    for (pugi::xml_node effect : root.child("VideoPresets").children()) {
        const std::wstring name = Text::FromUtf8(effect.attribute("Name").value());
        std::set<std::wstring> seen;
        for (pugi::xml_node preset : effect.children("Preset")) {
            ++total;
            const std::wstring presetName = Text::FromUtf8(preset.attribute("Name").value());
            SCOPED_TRACE(Text::ToUtf8(name + L": " + presetName));
            EXPECT_TRUE(seen.insert(presetName).second) << "named twice";
            std::vector<std::string> attributes;
            for (pugi::xml_attribute a : preset.attributes())
                attributes.push_back(a.name());
            EXPECT_EQ(attributes,
                      (std::vector<std::string>{"Name", "Enabled", "Start", "Finish", "AnchorStart",
                                                "AnchorFinish", "PresetName", "EffectName"}));
            EXPECT_EQ(Text::FromUtf8(preset.attribute("EffectName").value()), name);
            // Applied to a section from 0 to 10 s and saved again: the same element.
            auto e = CreateVideoEffect(name, 0, 10);
            ASSERT_NE(e, nullptr);
            e->LoadPreset(presetName, 0, 10);
            pugi::xml_document again;
            pugi::xml_node saved = again.append_child("Preset");
            e->SaveXML(saved, 0, 10);
            pugi::xml_document expected;
            pugi::xml_node copy = expected.append_copy(preset);
            copy.remove_attribute("EffectName");
            copy.attribute("Name").set_value(effect.attribute("Name").value());
            EXPECT_EQ(Printed(saved), Printed(copy));
            // An area keeps the ratio of its edges at the window's start, and nothing else.
            if (Param::Parameter* left = e->FindParameter(L"Left")) {
                ++areas;
                const double t = e->Start();
                const double ratio = (e->FindParameter(L"Right")->ValueAt(t) - left->ValueAt(t)) /
                                     (e->FindParameter(L"Top")->ValueAt(t) -
                                      e->FindParameter(L"Bottom")->ValueAt(t));
                EXPECT_EQ(e->Settings(), (std::vector<std::wstring>{L"Area.AspectRatio=" +
                                                                    FloatToText(ratio, 6)}));
            } else {
                EXPECT_TRUE(e->Settings().empty());
            }
        }
    }
    EXPECT_EQ(total, 82);
    EXPECT_EQ(areas, 11 + 6); // Bounds and Crop/Pan/Zoom

    // Timed presets follow the section they are applied to: the first or the last 2 s.
    const struct {
        const wchar_t* effect;
        const wchar_t* preset;
        double start, finish;
    } timed[] = {
        {L"Colour Levels", L"Fade to Black", 28, 30}, {L"Bounds", L"Grow from Center", 5, 7},
        {L"Bounds", L"Shrink to Top Right", 28, 30},  {L"Rotate/Scale", L"Spin In", 5, 7},
        {L"Position", L"Slide In from Left", 5, 7},   {L"Position", L"Slide Out to Top", 28, 30},
        {L"Crop/Pan/Zoom", L"Slow Zoom In", 5, 30}};
    for (const auto& c : timed) {
        auto e = CreateVideoEffect(c.effect, 0, 1);
        e->LoadPreset(c.preset, 5, 30);
        EXPECT_DOUBLE_EQ(e->Start(), c.start) << Text::ToUtf8(c.preset);
        EXPECT_DOUBLE_EQ(e->Finish(), c.finish) << Text::ToUtf8(c.preset);
    }
    // The slide runs over its window: out of the frame at the start, in place at the end.
    auto slide = CreateVideoEffect(L"Position", 0, 1);
    slide->LoadPreset(L"Slide In from Left", 5, 30);
    EXPECT_DOUBLE_EQ(slide->FindParameter(L"X")->ValueAt(5), -1);
    EXPECT_DOUBLE_EQ(slide->FindParameter(L"X")->ValueAt(7), 0);
    auto zoom = CreateVideoEffect(L"Crop/Pan/Zoom", 0, 1);
    zoom->LoadPreset(L"Slow Zoom In", 5, 30);
    EXPECT_DOUBLE_EQ(zoom->FindParameter(L"Left")->ValueAt(5), -0.5);
    EXPECT_NEAR(zoom->FindParameter(L"Left")->ValueAt(30), -0.3, 1e-9);
}

// Every shipped video preset applied to an image section: the project fused by projtool to an
// MP4 and decoded by ffmpeg shows a changed picture in that section, against the same sections
// fused without effects.
TEST_F(Storage, EveryShippedVideoPresetChangesAFusedImageSection) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string user = dir.File("ClipmerePresets.xml");
    std::filesystem::copy_file(CLIPMERE_SHIPPED_PRESETS, user);
    host.presetsPath = Text::FromUtf8(user);
    // The fuse's picture: 160 x 90 at 12 frames a second (Strobe's flashes show), no sound.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keptConfig = oldConfig ? oldConfig : "";
    std::filesystem::create_directories(dir.File("config"));
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    {
        BXRegistry store(L"Video Settings", L"MP4 video");
        store.WriteString(L"Preset", L"Custom...");
        store.WriteString(L"Resolution", L"Custom");
        store.WriteInteger(L"Width", 160);
        store.WriteInteger(L"Height", 90);
        store.WriteFloat(L"Frame rate", 12);
        store.WriteFloat(L"Video bitrate", 20000);
        store.WriteString(L"Channels", L"None");
    }
    // ffmpeg's test picture at half its saturation, so that a preset that saturates shows too.
    const std::string picture = dir.File("muted.png");
    Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=320x180:rate=1,hue=s=0.5", "-frames:v", "1", picture});
    struct Applied {
        std::wstring effect, preset;
    };
    std::vector<Applied> applied;
    for (const auto& c : kShippedVideo) {
        auto probe = CreateVideoEffect(c.effect, 0, 1);
        ASSERT_NE(probe, nullptr);
        for (const auto& name : probe->PresetNames())
            applied.push_back({c.effect, name});
    }
    ASSERT_EQ(applied.size(), 82u);
    constexpr int Seconds = 1, Rate = 12;
    Track& track = AddTrack();
    // One section for each preset and a last one that stays without: the two fuses' difference
    // there is what the encoder alone makes.
    const size_t sections = applied.size() + 1;
    for (size_t i = 0; i < sections; ++i) {
        auto image = std::make_unique<ImageSection>(Text::FromUtf8(picture));
        image->SetMediaLength(SecondsToTicks(Seconds));
        image->SetRange(0, SecondsToTicks(Seconds));
        track.InsertSection(std::move(image), SecondsToTicks(double(Seconds) * double(i)));
    }
    ASSERT_EQ(track.Sections().size(), sections);
    auto fuse = [&](const std::string& name) {
        const std::string project = dir.File(name + ".Clipmere");
        EXPECT_TRUE(WriteProject(Text::FromUtf8(project)));
        const std::string out = dir.File(name + ".mp4");
        int status = -1;
        const std::string log = ToolOutput({CLIPMERE_PROJTOOL, "fuse", project, out}, &status);
        EXPECT_EQ(status, 0) << log;
        return ToolOutput({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"},
                          nullptr, false);
    };
    const std::string plain = fuse("plain");
    for (size_t i = 0; i < applied.size(); ++i) {
        Section* s = track.Sections().at(i);
        auto* list = dynamic_cast<VideoEffectsInterface*>(s->Effects());
        ASSERT_NE(list, nullptr);
        const double from = TicksToSeconds(s->From()), to = TicksToSeconds(s->To());
        auto e = list->CreateEffect(applied[i].effect, from, to);
        e->LoadPreset(applied[i].preset, from, to);
        list->Append(std::move(e));
    }
    const std::string withPresets = fuse("presets");
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    constexpr size_t FrameBytes = 160 * 90 * 3;
    ASSERT_EQ(plain.size(), withPresets.size());
    ASSERT_GE(plain.size(), FrameBytes * Seconds * Rate * sections);
    // The largest mean difference of a frame of the section (its first and last frames left
    // out), in levels of 255.
    auto change = [&](size_t i) {
        double most = 0;
        for (size_t f = i * Seconds * Rate + 1; f + 1 < (i + 1) * Seconds * Rate; ++f) {
            const auto* a = reinterpret_cast<const unsigned char*>(plain.data()) + f * FrameBytes;
            const auto* b =
                reinterpret_cast<const unsigned char*>(withPresets.data()) + f * FrameBytes;
            double sum = 0;
            for (size_t p = 0; p < FrameBytes; ++p)
                sum += std::abs(int(a[p]) - int(b[p]));
            most = std::max(most, sum / double(FrameBytes));
        }
        return most;
    };
    const double encoder = change(applied.size());
    EXPECT_LT(encoder, 1.0);
    for (size_t i = 0; i < applied.size(); ++i) {
        const double changed = change(i);
        EXPECT_GT(changed, 4 * encoder + 1.5)
            << Text::ToUtf8(applied[i].effect + L": " + applied[i].preset);
    }
}

// The first run after setup brings the shipped presets into a user's file that holds presets
// of its own (some of effects the shipped file lacks, some beside shipped ones): every shipped
// preset arrives, and the user's own stay exactly as they were.
TEST_F(Storage, FirstRunMergeAddsTheShippedPresetsAndKeepsTheUsersOwn) {
    const std::string user = dir.File("ClipmerePresets.xml");
    host.presetsPath = Text::FromUtf8(user);
    // The user's own: saved through the effects, as the editor saves them.
    auto bounds = CreateVideoEffect(L"Bounds", 0, 10);
    Set(*bounds, L"Left", 0.1);
    bounds->SavePreset(L"My Corner", 0, 10);
    auto levels = CreateVideoEffect(L"Colour Levels", 0, 10);
    Set(*levels, L"Red", 40);
    levels->SavePreset(L"Mine", 0, 10);
    auto pixelate = CreateVideoEffect(L"Pixelate", 0, 10);
    pixelate->SavePreset(L"Coarse", 0, 10);
    pugi::xml_document before;
    ASSERT_TRUE(before.load_file(user.c_str()));
    auto userPreset = [](pugi::xml_node root, const wchar_t* effect, const wchar_t* preset) {
        return Fx::FindChildByName(Fx::FindChildByName(root.child("VideoPresets"), effect), preset);
    };
    const std::string corner =
        Printed(userPreset(before.document_element(), L"Bounds", L"My Corner"));
    const std::string mine =
        Printed(userPreset(before.document_element(), L"Colour Levels", L"Mine"));
    const std::string coarse =
        Printed(userPreset(before.document_element(), L"Pixelate", L"Coarse"));

    Fx::MergeEffectPresetsFrom(Text::FromUtf8(CLIPMERE_SHIPPED_PRESETS));
    pugi::xml_document after;
    ASSERT_TRUE(after.load_file(user.c_str()));
    pugi::xml_node root = after.document_element();
    EXPECT_EQ(Printed(userPreset(root, L"Bounds", L"My Corner")), corner);
    EXPECT_EQ(Printed(userPreset(root, L"Colour Levels", L"Mine")), mine);
    EXPECT_EQ(Printed(userPreset(root, L"Pixelate", L"Coarse")), coarse);
    for (const auto& c : kShippedVideo) {
        const bool ownToo =
            std::wstring(c.effect) == L"Bounds" || std::wstring(c.effect) == L"Colour Levels";
        auto e = CreateVideoEffect(c.effect, 0, 1);
        EXPECT_EQ(e->PresetNames().size(), c.count + (ownToo ? 1 : 0)) << Text::ToUtf8(c.effect);
    }
    int audio = 0;
    for (pugi::xml_node e : root.child("AudioPresets").children())
        for (pugi::xml_node p : e.children("Preset")) {
            (void)p;
            ++audio;
        }
    EXPECT_EQ(audio, 51);
}

// Overlays fused to a picture by projtool show their chain; Noise gives the same picture every
// time the same project is fused (Snow is seeded by the time each run makes it).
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
    const QImage a0 = fuse(dir.File("a.png")), b = fuse(dir.File("b.png"));
    ASSERT_FALSE(a0.isNull());
    EXPECT_EQ(a0, b);
    auto snow = list->CreateEffect(L"Snow", 0, 4);
    Set(*snow, L"Density", 0.8);
    Set(*snow, L"Speed", 0.8);
    Set(*snow, L"Size", 1);
    list->Append(std::move(snow));
    ASSERT_TRUE(WriteProject(Text::FromUtf8(project)));
    const QImage a = fuse(dir.File("c.png"));
    ASSERT_FALSE(a.isNull());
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
