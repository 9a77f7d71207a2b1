// The built-in effects applied to Wave files by cmfxapply, checked against sox.
#include "fixtures.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "testsupport/support.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace fxtest;

namespace {

using Audio = testsupport::WaveData;
using testsupport::ReadWave;
using testsupport::Tool;

// cmfxapply is built beside the test program.
std::string CmFxApply() {
    return Text::ToUtf8(Platform::ProgramFolder()) + "cmfxapply";
}

// Each test makes its input with sox, puts it through cmfxapply with Apply and then checks the
// result against sox's own output, the source samples or a worked-out level. All files go into the
// test's own folder, so short names such as "in.wav" can recur between tests.
class Sox : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test has to check for
        // sox itself.
        if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    // A float Wave made by sox: "sox -n -r RATE -c CH -b 32 -e floating-point NAME synth ...".
    std::string Make(const std::string& name, int rate, int channels,
                     const std::vector<std::string>& synth) {
        // The order matters to sox: -n stands for an empty input, the format options apply to the
        // file name that follows them, and the effects in synth must come after that name.
        std::vector<std::string> a = {
            "sox", "-n", "-r", std::to_string(rate), "-c",   std::to_string(channels),
            "-b",  "32", "-e", "floating-point",     P(name)};
        a.insert(a.end(), synth.begin(), synth.end());
        EXPECT_EQ(Tool(a), 0);
        return P(name);
    }
    // Applies one effect element (its XML) to a file with cmfxapply; returns the output.
    Audio Apply(const std::string& effectXml, const std::string& in, const std::string& name) {
        const std::string xml = P(name + ".xml");
        // The stream is a temporary that is destroyed at the end of this statement, so the XML is
        // flushed and closed before cmfxapply opens it.
        std::ofstream(xml) << "<Section><Effects>" << effectXml << "</Effects></Section>";
        const int rc = Tool({CmFxApply(), xml, in, P(name + ".wav")});
        EXPECT_EQ(rc, 0) << CmFxApply();
        Audio out = ReadWave(P(name + ".wav"));
        // A failed run leaves no samples behind, so whatever was read from the output path can't
        // pass for a result. The EXPECT above doesn't stop the test by itself.
        if (rc != 0) out.samples.clear();
        return out;
    }
    // One constant parameter value as a "Parameter" element.
    static std::string Param(const std::string& name, const std::string& value) {
        return "<Parameter Name=\"" + name + "\" Varying=\"No\"><Values><Value Time=\"0\">" +
               value + "</Value></Values></Parameter>";
    }
    // With an empty parameters string the element names no parameter, and the effect runs on its
    // defaults. Several Param strings may be joined to set more than one.
    static std::string Effect(const std::string& name, const std::string& parameters) {
        return "<Effect Name=\"" + name +
               "\" Enabled=\"Yes\" Start=\"0\" Finish=\"0\" AnchorStart=\"1\" AnchorFinish=\"2\">"
               "<Parameters>" +
               parameters + "</Parameters></Effect>";
    }
    // The largest absolute difference between two samples at the same position. Both files need at
    // least this many frames and the same channel count: the index is built from a's channels, and
    // the check on channels doesn't stop the loop. Callers compare the frame counts first.
    static double MaxDiff(const Audio& a, const Audio& b, size_t frames) {
        double m = 0;
        EXPECT_EQ(a.channels, b.channels);
        for (size_t i = 0; i < frames * a.channels; ++i)
            m = std::max(m, static_cast<double>(std::fabs(a.samples[i] - b.samples[i])));
        return m;
    }

    TempDir dir;
};

// The amplitude of one frequency (Goertzel) over channel 0 of a stretch of frames.
double Level(const Audio& a, size_t from, size_t frames, double hz) {
    // A stretch that runs past the end gives 0 instead of reading beyond the samples.
    if (a.Frames() < from + frames) return 0;
    const double w = 2 * std::numbers::pi * hz / a.rate;
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = a.samples[(from + i) * a.channels];
        re += x * std::cos(w * i);
        im -= x * std::sin(w * i);
    }
    // A sine of amplitude A sums to about A * frames / 2, so this scaling gives A back. At 0.25
    // over 22050 frames the sum is about 2756, and 2 * 2756 / 22050 is 0.25. It is exact when the
    // stretch holds whole periods, as 1000 Hz does here with 500 periods in half a second.
    return 2 * std::hypot(re, im) / frames;
}

// Unlike Level, this takes in the samples of every channel, not just channel 0.
double RmsOf(const Audio& a, size_t from, size_t frames) {
    if (a.Frames() < from + frames) return 0;
    return Rms(a.samples.data() + from * a.channels, frames * a.channels);
}

} // namespace

TEST_F(Sox, VolumeMatchesVol) {
    // The two channels carry different tones, so swapped or mixed channels would show up as a
    // difference.
    const auto in =
        Make("in.wav", 44100, 2, {"synth", "0.5", "sine", "440", "sine", "700", "vol", "0.4"});
    const Audio ours = Apply(Effect("Volume", Param("Volume", "50")), in, "ours");
    ASSERT_EQ(Tool({"sox", in, P("sox.wav"), "vol", "0.5"}), 0);
    const Audio theirs = ReadWave(P("sox.wav"));
    ASSERT_EQ(ours.Frames(), theirs.Frames());
    EXPECT_LT(MaxDiff(ours, theirs, ours.Frames()), 1e-6);
}

TEST_F(Sox, PanMatchesRemix) {
    const auto in =
        Make("in.wav", 22050, 2, {"synth", "0.5", "sine", "300", "sine", "500", "vol", "0.4"});
    // Each remix argument after -m builds one output channel, and -m stops sox from scaling the
    // sums down. A balance of 0.5 keeps half of the left channel on the left and adds the other
    // half to the right; -0.25 moves a quarter of the right channel to the left. At -1 everything
    // is on the left and the right is silent.
    struct Case {
        const char* balance;
        std::vector<std::string> remix;
    } cases[] = {{"-1", {"remix", "-m", "1,2", "0"}},
                 {"0.5", {"remix", "-m", "1v0.5", "1v0.5,2"}},
                 {"-0.25", {"remix", "-m", "1,2v0.25", "2v0.75"}}};
    for (const auto& c : cases) {
        const Audio ours = Apply(Effect("Pan", Param("Balance", c.balance)), in, "pan");
        std::vector<std::string> cmd = {"sox", in, P("sox.wav")};
        cmd.insert(cmd.end(), c.remix.begin(), c.remix.end());
        ASSERT_EQ(Tool(cmd), 0);
        const Audio theirs = ReadWave(P("sox.wav"));
        ASSERT_EQ(ours.Frames(), theirs.Frames());
        EXPECT_LT(MaxDiff(ours, theirs, ours.Frames()), 1e-6) << c.balance;
    }
}

TEST_F(Sox, FlangerWithAFixedDelayMatchesAPaddedMix) {
    const int rate = 44100;
    const auto in =
        Make("in.wav", rate, 1, {"synth", "0.5", "sine", "220", "sine", "1300", "vol", "0.4"});
    // 0.01 s: a delay of 441 + 1 frames; the default mix is 80 % dry and -80 % wet.
    const Audio ours =
        Apply(Effect("Flanger", Param("Fixed Delay", "0.01") + Param("Variable Delay", "0")), in,
              "flanger");
    // The pad puts 442 frames of silence in front, which makes this file the delayed copy for the
    // mix.
    ASSERT_EQ(Tool({"sox", in, P("padded.wav"), "pad", "442s"}), 0);
    // Giving -v for each input sets the mix levels outright; without it sox would scale each input
    // by the number of inputs.
    ASSERT_EQ(Tool({"sox", "-m", "-v", "0.8", in, "-v", "-0.8", P("padded.wav"), P("sox.wav")}), 0);
    const Audio theirs = ReadWave(P("sox.wav"));
    // The mix is as long as its longest input, the padded file, so sox's result has a tail of 442
    // frames that is left out of the comparison.
    ASSERT_GE(theirs.Frames(), ours.Frames());
    EXPECT_LT(MaxDiff(ours, theirs, ours.Frames()), 1e-5);
}

TEST_F(Sox, MechanizeSquareGatesSegments) {
    const int rate = 8000;
    const auto in = Make("in.wav", rate, 2, {"synth", "1", "sine", "440"});
    const Audio source = ReadWave(in);
    const Audio ours = Apply(
        Effect("Mechanize", Param("Frequency", "2") + Param("Modulator", "Square")), in, "mech");
    ASSERT_EQ(ours.Frames(), source.Frames());
    // 2 Hz: a quarter second off, a quarter second on.
    for (size_t i = 0; i < ours.Frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            // One period at 8000 Hz is 4000 frames. Frames 0 to 1999 give an even quotient and
            // must be silent, 2000 to 3999 give an odd one and must equal the source.
            const float expected = (i / 2000) % 2 ? source.samples[i * 2 + c] : 0.0f;
            ASSERT_FLOAT_EQ(ours.samples[i * 2 + c], expected) << i;
        }
}

TEST_F(Sox, CompressorStaticCurve) {
    const int rate = 44100;
    // A constant -3 dBFS level (sox's band-limited squares overshoot at every edge).
    const auto in = Make("in.wav", rate, 1, {"synth", "1", "square", "0", "vol", "0.70794578"});
    // No parameter is given, so the curve checked is the default one: -3 dB in must settle at -9
    // dB out.
    const Audio ours = Apply(Effect("Compressor/Expander", ""), in, "comp");
    ASSERT_GT(ours.Frames(), 30000u);
    // Checking starts about 0.45 s in, when the gain has had time to settle; the start of the
    // output isn't judged.
    for (size_t i = 20000; i < 30000; i += 1000)
        EXPECT_NEAR(Db(std::fabs(ours.samples[i])), -9.0, 0.05) << i;
}

TEST_F(Sox, EqualizerBoostsOneKilohertzLikeSox) {
    const int rate = 44100;
    const auto in = Make("in.wav", rate, 1, {"synth", "1", "sine", "1000", "vol", "0.25"});
    const Audio ours = Apply(Effect("Equalizer", Param("1000Hz", "6")), in, "eq");
    ASSERT_EQ(Tool({"sox", in, P("sox.wav"), "equalizer", "1000", "1q", "6"}), 0);
    const Audio theirs = ReadWave(P("sox.wav"));
    const double input = Db(0.25);
    // Measuring from frame 8192 leaves out the start-up of the block processing. The first check
    // holds the gain to the nominal 6 dB, the second to what sox makes of the same input.
    EXPECT_NEAR(Db(Level(ours, 8192, 22050, 1000)), input + 6, 0.3);
    EXPECT_NEAR(Db(Level(ours, 8192, 22050, 1000)), Db(Level(theirs, 8192, 22050, 1000)), 0.3);
}

TEST_F(Sox, PitchTwoMovesTheToneAnOctaveUpLikeSox) {
    const int rate = 44100;
    const auto in = Make("in.wav", rate, 1, {"synth", "1", "sine", "440", "vol", "0.5"});
    const Audio ours = Apply(Effect("Pitch", Param("Pitch", "2")), in, "pitch");
    // sox counts pitch in cents, and 1200 cents are one octave, the same as a ratio of 2.
    ASSERT_EQ(Tool({"sox", in, P("sox.wav"), "pitch", "1200"}), 0);
    const Audio theirs = ReadWave(P("sox.wav"));
    // Scans 200 to 2000 Hz in steps of 5 for the strongest tone. 880 lies on that grid and the
    // steps are exact in a double, so the result can be compared for equality.
    const auto peakOf = [](const Audio& a) {
        double best = 0, bestHz = 0;
        for (double hz = 200; hz <= 2000; hz += 5) {
            const double l = Level(a, 8192, 22050, hz);
            if (l > best) best = l, bestHz = hz;
        }
        return bestHz;
    };
    EXPECT_EQ(peakOf(theirs), 880);
    EXPECT_EQ(peakOf(ours), 880);
    // A tenth of the amplitude means the old tone must lie at least 20 dB below the new one.
    EXPECT_LT(Level(ours, 8192, 22050, 440), Level(ours, 8192, 22050, 880) / 10);
    // The moved tone keeps the input's level (-6 dBFS), as sox's does, and so does the whole
    // output's RMS.
    const double moved = Db(Level(ours, 8192, 22050, 880));
    EXPECT_NEAR(moved, Db(0.5), 0.2);
    EXPECT_NEAR(moved, Db(Level(theirs, 8192, 22050, 880)), 0.3);
    EXPECT_NEAR(Db(RmsOf(ours, 8192, 22050)), Db(RmsOf(theirs, 8192, 22050)), 0.3);
}

TEST_F(Sox, NoiseReductionLowersNoiseAndKeepsATone) {
    const int rate = 44100;
    // White noise of -60 dBFS RMS (uniform: peak sqrt(3) x RMS), and a -6 dBFS tone over it.
    const auto noise =
        Make("noise.wav", rate, 1, {"synth", "1", "whitenoise", "vol", "0.0017320508"});
    const auto tone = Make("tone.wav", rate, 1, {"synth", "1", "sine", "1000", "vol", "0.5"});
    // Both volumes are given as 1 so that the tone and the noise keep their levels in the mix.
    ASSERT_EQ(Tool({"sox", "-m", "-v", "1", tone, "-v", "1", noise, P("mix.wav")}), 0);
    const Audio noiseIn = ReadWave(noise);
    const Audio noiseOut = Apply(Effect("Noise Reduction", ""), noise, "nr-noise");
    const Audio mixOut = Apply(Effect("Noise Reduction", ""), P("mix.wav"), "nr-mix");
    ASSERT_EQ(noiseOut.Frames(), noiseIn.Frames());
    const double before = Db(RmsOf(noiseIn, 8192, 30000));
    // Confirms that the generated noise has the level the test is built on before the reduction is
    // measured against it.
    EXPECT_NEAR(before, -60, 1.0);
    EXPECT_LT(Db(RmsOf(noiseOut, 8192, 30000)), before - 15);
    // The tone may lose at most 1 dB while the noise alone has to drop by more than 15 dB under
    // the same default settings.
    EXPECT_GT(Db(Level(mixOut, 8192, 22050, 1000)), Db(0.5) - 1);
}
