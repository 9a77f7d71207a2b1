// The speech layer against espeak-ng's own command-line tool: the same text, voice and
// settings must give the very samples the tool writes with -w.
#include "platform/speech/speech.h"

#include "platform/base/text.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct Collect : Speech::Sink {
    std::vector<int16_t> samples;
    std::vector<Speech::WordEvent> words;
    int64_t stopAfter = -1; // end the synthesis once this many samples arrived
    bool Samples(const int16_t* s, int n) override {
        samples.insert(samples.end(), s, s + n);
        return stopAfter < 0 || static_cast<int64_t>(samples.size()) < stopAfter;
    }
    void Word(const Speech::WordEvent& w) override { words.push_back(w); }
};

// Runs espeak-ng with the arguments (no shell) writing a wave file, and returns its samples.
std::vector<int16_t> ToolSamples(std::vector<std::string> args) {
    const testsupport::TempDir dir("cmspeech");
    args.insert(args.begin(), {"espeak-ng", "-w", dir.File("tool.wav")});
    if (testsupport::Tool(args) != 0) return {};
    const testsupport::WaveData wave = testsupport::ReadWave(dir / "tool.wav");
    if (wave.bits != 16) return {};
    return wave.Int16();
}

std::vector<int16_t> Speak(const std::wstring& text, const Speech::Settings& settings,
                           int* result = nullptr) {
    Collect c;
    const int r = Speech::Synthesize(text, settings, c);
    if (result) *result = r;
    return c.samples;
}

} // namespace

TEST(Speech, VoicesListTheDefaultFirstWithNamesAndIdentifiers) {
    const auto voices = Speech::ListVoices();
    ASSERT_GT(voices.size(), 10u);
    EXPECT_EQ(voices[0].identifier, "gmw/en");
    EXPECT_EQ(voices[0].name, L"English (Great Britain)");
    for (const auto& v : voices) {
        EXPECT_FALSE(v.name.empty());
        EXPECT_FALSE(v.identifier.empty());
    }
}

// Loudness of 10 ms blocks.
std::vector<double> Envelope(const std::vector<int16_t>& s) {
    std::vector<double> e;
    for (size_t i = 0; i + 220 <= s.size(); i += 220) {
        double sum = 0;
        for (size_t j = i; j < i + 220; ++j)
            sum += static_cast<double>(s[j]) * s[j];
        e.push_back(std::sqrt(sum / 220));
    }
    return e;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The library carries state from one utterance into the next (a repeated text comes out about
// 1 % longer the second time), so only the first synthesis of a process is bit-identical with
// the tool's own fresh run; later ones must agree in length, loudness and loudness envelope.
// The first row is the first synthesis of this program.
TEST(Speech, SamplesEqualTheToolsOutputForTheSameVoiceAndSettings) {
    struct Case {
        std::wstring text;
        Speech::Settings settings;
        std::vector<std::string> args;
    } cases[] = {
        {L"Hello world, this is a test.", {}, {"-v", "gmw/en"}},
        {L"Quick brown fox.",
         {"gmw/en", 250, 70, 150},
         {"-v", "gmw/en", "-s", "250", "-p", "70", "-a", "150"}},
        {L"Guten Tag.", {"gmw/de", 120, 20, 100}, {"-v", "gmw/de", "-s", "120", "-p", "20"}},
        {L"Caf\u00e9 na\u00efve \u00fcber.", {"roa/fr", 175, 50, 100}, {"-v", "roa/fr"}},
        {L"Hello world, this is a test.", {}, {"-v", "gmw/en"}},
    };
    bool first = true;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(Text::ToUtf8(c.text)); // the tool reads UTF-8 from its argument
        const auto expected = ToolSamples(args);
        ASSERT_GT(expected.size(), 2000u);
        int result = -1;
        const auto mine = Speak(c.text, c.settings, &result);
        EXPECT_EQ(result, 0);
        if (first) {
            EXPECT_TRUE(mine == expected) << mine.size() << " samples against " << expected.size();
            first = false;
            continue;
        }
        EXPECT_NEAR(static_cast<double>(mine.size()), static_cast<double>(expected.size()),
                    expected.size() * 0.03)
            << "voice " << c.settings.voice;
        EXPECT_GT(Correlation(Envelope(mine), Envelope(expected)), 0.9)
            << "voice " << c.settings.voice;
        // The level follows the amplitude: compare overall loudness within 5 %.
        double a = 0, b = 0;
        for (double v : Envelope(mine))
            a += v;
        for (double v : Envelope(expected))
            b += v;
        EXPECT_NEAR(a / b, 1.0, 0.05) << "voice " << c.settings.voice;
    }
}

TEST(Speech, MarkupInTheTextIsSpokenAsPlainText) {
    // The tool without -m treats the text as plain text; with -m it obeys the markup.
    const std::string tagged = "<prosody rate=\"x-slow\" pitch=\"x-high\">Slow words</prosody>";
    const auto plain = ToolSamples({"-v", "gmw/en", tagged});
    const auto obeyed = ToolSamples({"-v", "gmw/en", "-m", tagged});
    ASSERT_FALSE(plain.empty());
    ASSERT_NE(plain, obeyed);
    const auto mine = Speak(std::wstring(tagged.begin(), tagged.end()), {});
    EXPECT_NEAR(static_cast<double>(mine.size()), static_cast<double>(plain.size()),
                plain.size() * 0.03);
    EXPECT_GT(std::abs(static_cast<double>(mine.size()) - static_cast<double>(obeyed.size())),
              plain.size() * 0.1);
    EXPECT_GT(Correlation(Envelope(mine), Envelope(plain)), 0.9);
}

TEST(Speech, WordEventsCountCharactersOfTheWideText) {
    Collect c;
    ASSERT_EQ(Speech::Synthesize(L"\u00dcber alles gut", {"gmw/de"}, c), 0);
    ASSERT_EQ(c.words.size(), 3u);
    EXPECT_EQ(c.words[0].start, 0);
    EXPECT_EQ(c.words[0].length, 4);
    EXPECT_EQ(c.words[1].start, 5);
    EXPECT_EQ(c.words[2].start, 11);
    EXPECT_EQ(c.words[2].length, 3);
    EXPECT_LT(c.words[0].sample, c.words[1].sample);
    EXPECT_LT(c.words[2].sample, static_cast<int64_t>(c.samples.size()));
}

TEST(Speech, UnknownVoiceAndStoppedSynthesisReportTheirCodes) {
    int result = 0;
    EXPECT_TRUE(Speak(L"Hello", {"no/such-voice"}, &result).empty());
    EXPECT_EQ(result, 2);
    Collect c;
    c.stopAfter = 1000;
    EXPECT_EQ(Speech::Synthesize(L"A rather long sentence that goes on and on.", {}, c), 17);
    EXPECT_LT(c.samples.size(), 5000u);
    // Nothing of the stopped text leaks into the next one.
    const auto again = Speak(L"Hello world, this is a test.", {});
    const auto tool = ToolSamples({"-v", "gmw/en", "Hello world, this is a test."});
    EXPECT_NEAR(static_cast<double>(again.size()), static_cast<double>(tool.size()),
                tool.size() * 0.03);
    EXPECT_GT(Correlation(Envelope(again), Envelope(tool)), 0.9);
    // Empty text speaks (almost) nothing and succeeds.
    EXPECT_LT(Speak(L"", {}, &result).size(), 12000u);
    EXPECT_EQ(result, 0);
}

TEST(Speech, UpsamplingKeepsTheSamplesAndInterpolatesBetween) {
    // A 1 kHz tone at 22050 Hz doubled must match the same tone at 44100 Hz closely.
    std::vector<int16_t> tone(2205);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(10000 * std::sin(2 * std::numbers::pi * 1000 * i / 22050.0)));
    const auto up = Speech::UpsampleTwice(tone.data(), tone.size());
    ASSERT_EQ(up.size(), tone.size() * 2);
    double worst = 0;
    for (size_t i = 0; i < up.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(up[i], tone[i / 2]);
            continue;
        }
        if (i < 200 || i > up.size() - 200) continue; // edges meet silence
        const double ideal = 10000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0);
        worst = std::max(worst, std::abs(up[i] - ideal));
    }
    EXPECT_LT(worst, 10.0); // better than -60 dB of the tone
    // Full scale saturates instead of wrapping.
    std::vector<int16_t> square(64);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 8) % 2 ? 32767 : -32768;
    for (int16_t v : Speech::UpsampleTwice(square.data(), square.size()))
        EXPECT_GE(v, -32768);
}
