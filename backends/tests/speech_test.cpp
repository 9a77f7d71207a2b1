// The speech engine against espeak-ng's own tool: samples at 44100 Hz are the tool's 22050 Hz
// samples with interpolated ones between; voices, settings, the duration rule, reading, the
// progress window's Cancel, word positions and speaking aloud into a test sound device.
#include "backends/speech.h"
#include "backends/tests/fixtures.h"
#include "platform/speech/speech.h"
#include "project/projectsettings.h"
#include "project/tests/host_fixture.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace fixtures;

namespace {

// The 16-bit samples of the wave file the tool wrote.
std::vector<int16_t> ToolSamples(const TempDir& dir, std::vector<std::string> args) {
    const fs::path wav = dir.Path() / "tool.wav";
    args.insert(args.begin(), {"espeak-ng", "-w", wav.string()});
    if (Tool(args) != 0) return {};
    const testsupport::WaveData wave = testsupport::ReadWave(wav);
    if (wave.bits != 16) return {};
    return wave.Int16();
}

struct CancellingProgress : SpeechProgress {
    static inline int shown = 0;
    void Show(const std::wstring& caption, double total) override {
        ++shown;
        EXPECT_EQ(caption, L"Speech Processing...");
        EXPECT_GT(total, 0);
    }
    bool SetProgress(double) override { return true; }
    void Hide() override {}
};

std::unique_ptr<SpeechProgress> MakeCancellingProgress() {
    return std::make_unique<CancellingProgress>();
}

} // namespace

// First in this program to speak: the library's output is then that of a fresh process, like
// the tool's (later utterances differ slightly, see the speech layer's tests).
TEST(SpeechEngine, SamplesAt44100AreTheToolsSamplesInterpolated) {
    TempDir dir;
    EspeakSpeechEngine engine;
    const std::wstring text = L"Hello world, this is a test.";
    ASSERT_TRUE(engine.SpeakToMemory(text));
    const std::vector<int16_t> tool = ToolSamples(dir, {"-v", "gmw/en", Text::ToUtf8(text)});
    ASSERT_GT(tool.size(), 10000u);
    const std::vector<int16_t>& mine = engine.Samples()->pcm;
    ASSERT_EQ(mine.size(), tool.size() * 2);
    for (size_t i = 0; i < tool.size(); ++i)
        ASSERT_EQ(mine[2 * i], tool[i]) << "sample " << i;
    EXPECT_EQ(mine, Speech::UpsampleTwice(tool.data(), tool.size()));
    // Reading gives the samples as floats scaled by 1/32768.
    std::vector<float> floats(100);
    ASSERT_EQ(engine.ReadSamples(floats.data(), 5000, 100), 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(floats[i], mine[5000 + i] * (1.0f / 32768.0f));
}

TEST(SpeechEngine, VoicesAndSettings) {
    EspeakSpeechEngine engine;
    ASSERT_FALSE(engine.VoiceNames().empty());
    EXPECT_EQ(engine.VoiceName(), engine.VoiceNames().front());
    EXPECT_EQ(engine.VoiceName(), L"English (Great Britain)");
    EXPECT_EQ(engine.Volume(), 100);
    EXPECT_EQ(engine.Rate(), 0);
    EXPECT_EQ(engine.Pitch(), 0);
    EXPECT_FALSE(engine.SetVoice(L"No Such Voice", 0.5, 3, 3));
    EXPECT_EQ(engine.VoiceName(), L"English (Great Britain)");
    EXPECT_EQ(engine.Volume(), 100);
    EXPECT_EQ(engine.Rate(), 0);
    const std::wstring other = engine.VoiceNames().back();
    EXPECT_TRUE(engine.SetVoice(other, 0.759, 4.9, -2.5));
    EXPECT_EQ(engine.VoiceName(), other);
    EXPECT_EQ(engine.Volume(), 75);
    EXPECT_EQ(engine.Rate(), 4);
    EXPECT_EQ(engine.Pitch(), -2);
    EXPECT_EQ(engine.Samples()->pcm.size(), 0u);
    EXPECT_DOUBLE_EQ(engine.GetDuration(), 0.0);
}

// Rate 5 is 175 x 3^0.5 = 303 words a minute, pitch 3 is 65, volume 50 % amplitude 50: the
// tool with those values speaks as long and half as loud as the defaults.
TEST(SpeechEngine, RateAndPitchOffsetsMapToTheToolsValues) {
    TempDir dir;
    EspeakSpeechEngine engine;
    const std::wstring text = L"The rate and the pitch of this sentence are changed.";
    ASSERT_TRUE(engine.SetVoice(engine.VoiceName(), 0.5, 5, 3));
    ASSERT_TRUE(engine.SpeakToMemory(text));
    const auto tool =
        ToolSamples(dir, {"-v", "gmw/en", "-s", "303", "-p", "65", "-a", "50", Text::ToUtf8(text)});
    const auto normal = ToolSamples(dir, {"-v", "gmw/en", Text::ToUtf8(text)});
    const double mine = engine.Samples()->pcm.size() / 2.0;
    EXPECT_NEAR(mine, static_cast<double>(tool.size()), tool.size() * 0.03);
    EXPECT_LT(mine, normal.size() * 0.75);
    int16_t peak = 0, toolPeak = 0;
    for (int16_t v : engine.Samples()->pcm)
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    for (int16_t v : tool)
        toolPeak = std::max<int16_t>(toolPeak, static_cast<int16_t>(std::abs(v)));
    EXPECT_NEAR(peak, toolPeak, toolPeak * 0.2);
}

TEST(SpeechEngine, DurationTrimsTrailingQuietAndReadingStopsAtTheEnd) {
    SpeechSamples s;
    s.pcm.assign(10000, 0);
    EXPECT_DOUBLE_EQ(s.Duration(), 882 / 44100.0); // all quiet
    s.pcm.assign(500, 1);
    EXPECT_DOUBLE_EQ(s.Duration(), 500 / 44100.0); // fewer than 882 samples
    s.pcm.assign(10000, 0);
    s.pcm[4000] = -2;
    s.pcm[6000] = 1; // not louder than 1
    EXPECT_DOUBLE_EQ(s.Duration(), (4000 + 882) / 44100.0);
    s.pcm[0] = 30000; // sample 0 is never tested
    s.pcm[4000] = 0;
    EXPECT_DOUBLE_EQ(s.Duration(), 882 / 44100.0);
    std::vector<float> out(100, 5.0f);
    EXPECT_EQ(s.Read(out.data(), 9990, 100), 10);
    EXPECT_EQ(s.Read(out.data(), 10000, 100), 0);
    EXPECT_EQ(s.Read(out.data(), -1, 100), 0);
    s.pcm[9995] = -32768;
    EXPECT_EQ(s.Read(out.data(), 9995, 1), 1);
    EXPECT_EQ(out[0], -1.0f);
}

TEST(SpeechEngine, EmptyTextAndWordPositionsOfTheCallersText) {
    EspeakSpeechEngine engine;
    ASSERT_TRUE(engine.SpeakToMemory(L""));
    EXPECT_LT(engine.GetDuration(), 0.1);
    // The pitch is a setting, never a tag ahead of the text: word positions count in the text.
    ASSERT_TRUE(engine.SetVoice(engine.VoiceName(), 1.0, 0, 3));
    ASSERT_TRUE(engine.SpeakToMemory(L"<pitch middle='9'/> one two three"));
    EXPECT_EQ(engine.WordStart(), 28);
    EXPECT_EQ(engine.WordLength(), 5);
}

TEST(SpeechEngine, CancelInTheProgressWindowKeepsWhatWasSpoken) {
    TestHost host;
    TestHostScope installed(host);
    host.speechProgress = &MakeCancellingProgress;
    EspeakSpeechEngine engine;
    std::wstring text;
    for (int i = 0; i < 3000; ++i)
        text += L"Another sentence to speak. ";
    CancellingProgress::shown = 0;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.SpeakToMemory(text));
    EXPECT_EQ(CancellingProgress::shown, 1);
    // The cancel ends the speaking at once: far sooner than speaking the whole text would take
    // (the bound leaves room for a sanitizer build on a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
    // Some of it was spoken, far from all (the whole text lasts over an hour).
    EXPECT_GT(engine.GetDuration(), 1.0);
    EXPECT_LT(engine.GetDuration(), 3000.0);
}

TEST(SpeechEngine, SpeaksAloudIntoTheDefaultDeviceAndFollowsTheWords) {
    TempDir dir;
    const fs::path out = dir.Path() / "out.raw";
    WriteText(dir.Path() / "asound.conf", "pcm.!default { type file slave.pcm \"nul\" file \"" +
                                              out.string() +
                                              "\" format \"raw\" }\npcm.nul { type null }\n");
    testsupport::ScopedEnv alsaConfig("ALSA_CONFIG_PATH", (dir.Path() / "asound.conf").string());
    {
        EspeakSpeechEngine engine;
        EXPECT_FALSE(engine.IsSpeaking());
        ASSERT_TRUE(engine.SpeakAloud(L"one two three"));
        const auto begun = std::chrono::steady_clock::now();
        while (engine.IsSpeaking() &&
               std::chrono::steady_clock::now() - begun < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(engine.IsSpeaking());
        EXPECT_EQ(engine.WordStart(), 8);
        EXPECT_EQ(engine.WordLength(), 5);
        // Aloud speaking leaves the memory samples alone.
        EXPECT_TRUE(engine.Samples()->pcm.empty());
        // The device received 16-bit mono speech at 22050 Hz: about a second of it (the next
        // speaking opens the device, and so the file, anew).
        const auto bytes = fs::file_size(out);
        EXPECT_GT(bytes, 22050u);
        EXPECT_LT(bytes, 22050u * 2 * 5);
        // Cancel ends a long text at once.
        std::wstring text;
        for (int i = 0; i < 200; ++i)
            text += L"More words. ";
        ASSERT_TRUE(engine.SpeakAloud(text));
        engine.Cancel();
        const auto cancelled = std::chrono::steady_clock::now();
        while (engine.IsSpeaking() &&
               std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(engine.IsSpeaking());
    }
}

// What the editor saves for a new speech section (the spoken length, to the tick) reads back
// with that length and no repair, however the library's state has moved on in between; the
// section speaks on first read, only as far as its length, and plays exactly that length.
TEST(SpeechEngine, ASavedSectionReadsBackWithItsLengthAndSpeaksWhenHeard) {
    TestHost host;
    host.speechEngine = [] { return std::make_unique<EspeakSpeechEngine>(); };
    TestHostScope scope(host);
    const std::wstring text =
        L"This photo was taken on a phone. It shows the view from our new studio.";
    EspeakSpeechEngine editor;
    ASSERT_TRUE(editor.SpeakToMemory(L"Something said before."));
    ASSERT_TRUE(editor.SpeakToMemory(text));
    const Ticks saved = SecondsToTicks(editor.GetDuration());
    for (int round = 0; round < 2; ++round) {
        pugi::xml_document doc;
        pugi::xml_node e = doc.append_child("Section");
        SetAttribute(e, "Name", L"Speech");
        SetAttribute(e, "Start", TicksToPreciseText(0));
        SetAttribute(e, "From", TicksToPreciseText(0));
        SetAttribute(e, "To", TicksToPreciseText(saved));
        SetAttribute(e, "Type", L"Speech");
        e.append_child("Text").text().set(ToXml(text).c_str());
        e.append_child("VoiceName").text().set(ToXml(editor.VoiceName()).c_str());
        Project().loadErrorFlags = 0;
        SpeechSection s(e);
        EXPECT_EQ(Project().loadErrorFlags, 0);
        EXPECT_EQ(s.To(), saved);
        Bfx::ChainPtr reader = s.CreateReader();
        std::vector<float> played(static_cast<size_t>(TicksToSeconds(saved) * 44100) + 5000);
        size_t got = 0;
        for (int n; (n = reader->Read(played.data() + got, 4096)) > 0;)
            got += static_cast<size_t>(n);
        EXPECT_EQ(got, static_cast<size_t>(std::llround(TicksToSeconds(saved) * 44100)));
        // Speech, not silence.
        EXPECT_GT(std::count_if(played.begin(), played.begin() + static_cast<long>(got),
                                [](float v) { return std::fabs(v) > 0.01f; }),
                  10000);
    }
}

// Speech spoken on first need stops once it has the samples asked for.
TEST(SpeechEngine, DeferredSpeechSpeaksOnlyAsFarAsAsked) {
    EspeakSpeechEngine engine;
    std::wstring text;
    for (int i = 0; i < 100; ++i)
        text += L"The quick brown fox jumps over the lazy dog. ";
    const std::shared_ptr<DeferredSpeech> part = engine.Defer(text);
    ASSERT_NE(part, nullptr);
    const auto begun = std::chrono::steady_clock::now();
    const std::shared_ptr<const SpeechSamples> some = part->Samples(44100);
    const double partSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_GE(some->pcm.size(), 44100u);
    EXPECT_LT(some->pcm.size(), 44100u * 3); // not the five minutes of the whole text
    EXPECT_LT(partSeconds, 5.0);
    // The same object keeps its samples; a second one asked for all speaks the whole text.
    EXPECT_EQ(part->Samples(1000), some);
    const std::shared_ptr<const SpeechSamples> all = engine.Defer(text)->Samples(INT64_MAX / 4);
    EXPECT_GT(all->pcm.size(), 44100u * 60);
}
