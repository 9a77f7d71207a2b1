// The project file with every section kind, every audio and video effect and hostile texts:
// the saved text is the text pugixml prints for the same project built as a document, it reads
// back to the same project and saves again to the same bytes, and texts holding quotes, markup
// characters, control characters and characters beyond the BMP survive.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "backends/speech.h"
#include "backends/thumbnails.h"
#include "captions/captionsection.h"
#include "effects/audioeffect.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/speechsection.h"
#include "project/tests/host_fixture.h"
#include "project/tests/wholedocument.h"
#include "project/timeline.h"
#include "project/track.h"
#include "testsupport/support.h"
#include "videofx/videoeffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using testsupport::TempDir;
using testsupport::Tool;

// Quotes, markup, control characters (tab, line feed, carriage return and two others), a
// character beyond the BMP and some Latin and CJK text: for attributes, which keep every
// character. Element text keeps them all but the carriage return, which an XML reader turns
// into a line feed.
const std::wstring Hostile = L"it's \"q\" <a&b> \t\n\r\x01\x1f tail \U0001F600 \u00e9\u6f22";
const std::wstring HostileText = L"it's \"q\" <a&b> ]]> \t\n\x01\x1f tail \U0001F600 \u00e9\u6f22";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where two texts first differ: the line number and both lines; empty when they are equal.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    size_t at = 0, line = 1;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        if (a[at++] == '\n') ++line;
    const size_t from = a.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    auto lineOf = [&](const std::string& s) { return s.substr(begin, s.find('\n', at) - begin); };
    return "line " + std::to_string(line) + ":\n  " + lineOf(a) + "\n  " + lineOf(b);
}

class ProjectSave : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        host_.audioEffectList = [] { return std::make_unique<AudioEffectsInterface>(); };
        host_.videoEffectList = [] { return std::make_unique<VideoEffectsInterface>(); };
        host_.speechEngine = [] { return std::make_unique<EspeakSpeechEngine>(); };
        InstallTestHost(&host_);
        host_.pictureMedia = &MediaPictureServices();
        InstallCaptionSections();
        InstallPictureSections();
        Clean();
    }
    void TearDown() override {
        Clean();
        InstallTestHost(nullptr);
        manager_.reset();
    }
    static void Clean() {
        DeleteAllTracks();
        InitSelection();
        ResetProjectSettings();
    }
    static Track& AddTrack(const std::wstring& name) {
        AppendTrack(new Track());
        Track& t = *TrackList().back();
        t.row = static_cast<int>(TrackList().size()) - 1;
        t.SetName(name);
        return t;
    }
    // Moves what a load made into the track list, as the window does.
    static void Adopt(ProjectState& state) {
        for (auto& t : state.tracks) {
            t->row = static_cast<int>(TrackList().size());
            AppendTrack(t.release());
        }
        if (state.selectedTrack) SetSelectedTrack(state.selectedTrack);
        for (Section* s : state.selectedSections)
            AddToSelection(s);
        SetCursorRange(state.cursorStart, state.cursorFinish);
        SetViewRange(state.viewStart, state.viewFinish);
    }

    // Every number graph of an effect away from its default: varying from its minimum to its
    // maximum.
    static void Vary(Fx::Effect& effect) {
        for (const auto& p : effect.Parameters()) {
            const double lo = p->GetNumber(Param::InfoMinimum);
            const double hi = p->GetNumber(Param::InfoMaximum);
            if (!p->CanVary() || !(hi > lo)) continue;
            for (Param::Value& v : p->Points()) // a default outside the range reads back clamped
                v.value = std::clamp(v.value, lo, hi);
            p->SetVarying(true);
            p->SetPoint(effect.Start(), lo, 1, 1);
            p->SetPoint(effect.Finish(), hi, 2, 2);
        }
    }

    // A project holding every section kind, every audio effect (on the audio section) and
    // every video effect and transition (on the video section), graphs, selection marks and
    // hostile names. Media files are made by sox, ffmpeg and ImageMagick.
    void BuildEveryKind() {
        const std::string wave = dir_.File("it's \"q\" <a&b> \xf0\x9f\x98\x80.wav");
        ASSERT_EQ(Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "3",
                        "sine", "440"}),
                  0);
        const std::string video = dir_.File("clip.mp4");
        ASSERT_EQ(
            Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                  "testsrc=size=64x36:rate=25:duration=2", "-pix_fmt", "yuv420p", "-y", video}),
            0);
        const std::string image = dir_.File("still.png");
        ASSERT_EQ(Tool({"convert", "-size", "32x18", "xc:red", image}), 0);

        ProjectSettings& p = Project();
        p.volume = 1.5;
        p.channels = 6;
        p.aspectRatio = 4.0 / 3.0;
        p.imageDuration = SecondsToTicks(3.25);
        p.aspectCorrection = false;
        p.audioFolder = HostileText;
        p.videoFolder = L"/media/\u00e9t\u00e9";
        p.imageFolder.clear();

        // Audio, with every audio effect.
        Track& audioTrack = AddTrack(Hostile);
        auto audio = std::make_unique<AudioSection>(Text::FromUtf8(wave), L"");
        audio->SetName(L"<" + Hostile + L">");
        audio->SetMute(true);
        audio->SetColour(0x80FF7F00);
        audio->SetRange(SecondsToTicks(0.25), SecondsToTicks(2.75));
        audio->Fade().SetVarying(true);
        audio->Fade().SetPoint(0.5, 20, 1, 1);
        audio->Fade().SetPoint(2.5, 80, 2, 2);
        auto* audioFx = dynamic_cast<AudioEffectsInterface*>(audio->Effects());
        ASSERT_NE(audioFx, nullptr);
        for (const auto& name : AudioEffectNames()) {
            auto e = audioFx->CreateEffect(name, 0.5, 2.5);
            ASSERT_NE(e, nullptr) << Text::ToUtf8(name);
            Vary(*e);
            e->PresetName = Hostile;
            audioFx->Append(std::move(e));
        }
        audioFx->At(0)->Enabled = false;
        audioFx->At(1)->SetSetting(L"Key", L"a&b \"c\"");
        Section* selected = audio.get();
        audioTrack.InsertSection(std::move(audio), SecondsToTicks(1));

        // Speech.
        auto speech = std::make_unique<SpeechSection>();
        speech->SetPitch(-3);
        speech->SetRate(4);
        speech->SetText(L"Say <this> & \"that\"");
        audioTrack.InsertSection(std::move(speech), SecondsToTicks(10));

        // Pictures: an image and a video with every video effect and transition.
        Track& pictures = AddTrack(L"Pictures");
        auto still = std::make_unique<ImageSection>(Text::FromUtf8(image));
        pictures.InsertSection(std::move(still), 0);
        auto clip = std::make_unique<VideoSection>(Text::FromUtf8(video));
        auto* videoFx = dynamic_cast<VideoEffectsInterface*>(clip->Effects());
        ASSERT_NE(videoFx, nullptr);
        for (const auto& name : VideoEffectNames()) {
            auto e = videoFx->CreateEffect(name, 0.25, 1.5);
            ASSERT_NE(e, nullptr) << Text::ToUtf8(name);
            static_cast<VideoEffect*>(e.get())->SetDemo();
            e->AnchorFinish = Fx::EdgeAbsolute;
            videoFx->Append(std::move(e));
        }
        pictures.InsertSection(std::move(clip), SecondsToTicks(4));

        // An overlay and a caption with hostile text.
        Track& top = AddTrack(L"Top");
        auto overlay = std::make_unique<OverlaySection>(L"Over", SecondsToTicks(4), 64, 36);
        auto* overlayFx = dynamic_cast<VideoEffectsInterface*>(overlay->Effects());
        ASSERT_NE(overlayFx, nullptr);
        overlayFx->Append(overlayFx->CreateEffect(VideoEffectNames().front(), 0, 4));
        top.InsertSection(std::move(overlay), 0);
        Cap cap(640, 360);
        cap.Scroll = 1;
        Division* block = cap.Root()->AddChild(std::make_unique<Division>(&cap, 0.5f));
        for (const std::wstring& text : {HostileText, std::wstring(L"  two  "), std::wstring()}) {
            auto span = std::make_unique<Span>();
            span->text = text;
            span->family = L"Sans & \"Serif\"";
            span->style = FontBold | FontItalic;
            block->AddSpan(std::move(span));
        }
        top.InsertSection(std::make_unique<CaptionSection>(cap, SecondsToTicks(2)),
                          SecondsToTicks(5));

        AddTrack(L"Empty").SetMute(true);
        SetSelectedTrack(&pictures);
        SetSoloTrack(&top);
        top.SetVolume(0.125f);
        SelectOnly(selected);
        SetCursorRange(SecondsToTicks(1.5), SecondsToTicks(3));
        SetViewRange(SecondsToTicks(0.5), SecondsToTicks(60));
    }

    // The text with the private folder's path made neutral, to compare builds.
    std::string Neutral(std::string text) const {
        const std::string folder = dir_.Path().string();
        for (size_t at; (at = text.find(folder)) != std::string::npos;)
            text.replace(at, folder.size(), "FOLDER");
        return text;
    }

    TestHost host_;
    TempDir dir_;
    std::unique_ptr<AudioManager> manager_;
};

} // namespace

TEST_F(ProjectSave, EveryKindReadsBackAndSavesToTheSameBytes) {
    BuildEveryKind();
    if (HasFatalFailure()) return;
    const std::string text = ProjectToText();
    if (const char* dump = std::getenv("CLIPMERE_SAVE_DUMP")) {
        std::ofstream(dump, std::ios::binary) << Neutral(text);
    }
    // The same bytes as the whole project built as a pugixml document and printed by it.
    EXPECT_EQ(FirstDifference(text, WholeProjectDocument()), "");
    const std::string path = dir_.File("every.Clipmere");
    ASSERT_TRUE(WriteProject(Text::FromUtf8(path)));
    EXPECT_EQ(FirstDifference(ReadAll(path), text), "");

    Clean();
    ProjectState state;
    ASSERT_TRUE(ReadProject(Text::FromUtf8(path), state));
    EXPECT_TRUE(host_.errors.empty()) << Text::ToUtf8(host_.errors.front());
    ASSERT_EQ(state.tracks.size(), 4u);
    ASSERT_EQ(state.tracks[0]->Sections().size(), 2u);
    ASSERT_EQ(state.tracks[1]->Sections().size(), 2u);
    ASSERT_EQ(state.tracks[2]->Sections().size(), 2u);
    // Hostile texts read back as they were.
    EXPECT_EQ(state.tracks[0]->GetName(), Hostile);
    EXPECT_EQ(state.tracks[0]->Sections()[0]->Name(), L"<" + Hostile + L">");
    EXPECT_EQ(Project().audioFolder, HostileText);
    auto* caption = dynamic_cast<CaptionSection*>(state.tracks[2]->Sections()[1]);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->Caption().Root()->children[0]->spans[0]->family, L"Sans & \"Serif\"");
    EXPECT_EQ(caption->Caption().Root()->children[0]->spans[0]->text, HostileText);
    Adopt(state);
    EXPECT_EQ(FirstDifference(ProjectToText(), text), "");
}
