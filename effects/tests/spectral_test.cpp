// The spectral effects: Equalizer, Pitch and Noise Reduction over the block pipeline.
#include "effects/audio/equalizer.h"
#include "effects/audio/noisereduction.h"
#include "effects/audio/pitch.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <set>

using namespace fxtest;

namespace {

std::vector<float> RunEffect(AudioEffect& effect, const std::vector<float>& samples, int channels,
                             double rate, int chunk = 700) {
    MemoryInput in(samples, channels, rate);
    effect.Bind(&in, 0);
    return ReadAll(effect, chunk);
}

// Mixing set to the dry signal only.
void DryOnly(Fx::Effect& e) {
    SetConstant(e, L"Effect Volume", 0);
    SetConstant(e, L"Source Volume", 100);
}

// The amplitude of one frequency in a signal (Goertzel over whole periods).
double Amplitude(const float* x, size_t n, int stride, double rate, double hz) {
    const double w = 2 * std::numbers::pi * hz / rate;
    double re = 0, im = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; i += stride, ++count) {
        re += x[i] * std::cos(w * count);
        im -= x[i] * std::sin(w * count);
    }
    return 2 * std::hypot(re, im) / count;
}

// Equalizer whose NextBlock can be asked for its table.
class ProbeEqualizer : public BXEqualizer {
public:
    ProbeEqualizer() : BXEqualizer(L"Equalizer", 0, 100) {}
    using BXEqualizer::BinGains;
};

} // namespace

TEST(Spectral, DryMixOutputsTheInputFrameForFrameOrDelayedForPitch) {
    const double rate = 44100;
    const auto in = Sine(5000, 2, rate, 440, 0.5);
    for (const wchar_t* name : {L"Equalizer", L"Noise Reduction"}) {
        auto e = CreateAudioEffect(name, 0, 100);
        DryOnly(*e);
        const auto out = RunEffect(*e, in, 2, rate);
        ASSERT_EQ(out.size(), in.size()) << std::wstring(name).size();
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], in[i]) << i;
    }
    auto pitch = CreateAudioEffect(L"Pitch", 0, 100);
    DryOnly(*pitch);
    const auto out = RunEffect(*pitch, in, 2, rate);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < 1536 * 2; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = 1536 * 2; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i - 1536 * 2]) << i;
}

TEST(Spectral, FramesAfterTheWindowFollowWithoutLoss) {
    // The window ends after 1.3 blocks' worth of reading ahead would have happened: the
    // frames after it must continue exactly where the window stopped.
    const double rate = 8000;
    const auto in = Ramp(6000, 1);
    auto eq = CreateAudioEffect(L"Equalizer", 0, 0.4); // 3200 frames
    DryOnly(*eq);
    const auto out = RunEffect(*eq, in, 1, rate, 1000);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i]) << i;
}

TEST(Spectral, ShortLastBlockIsPaddedAndTheStreamKeepsItsLength) {
    const auto in = Sine(1234, 1, 8000, 200, 0.5);
    for (const auto& name : {L"Equalizer", L"Pitch", L"Noise Reduction"}) {
        auto e = CreateAudioEffect(name, 0, 100);
        EXPECT_EQ(RunEffect(*e, in, 1, 8000).size(), in.size());
    }
}

TEST(Spectral, EveryBindStartsFromAFreshVocoder) {
    const double rate = 22050;
    const auto in = Sine(6000, 2, rate, 330, 0.4);
    BXPitch p(L"Pitch", 0, 100);
    SetConstant(p, L"Pitch", 1.5);
    const auto first = RunEffect(p, in, 2, rate);
    // Play part of it with other material, then run the same input again.
    RunEffect(p, Sine(3000, 2, rate, 1000, 0.9), 2, rate);
    const auto second = RunEffect(p, in, 2, rate);
    EXPECT_EQ(first, second);
}

TEST(Equalizer, BandTableFollowsTheRate) {
    ProbeEqualizer eq;
    std::vector<int> freqs;
    for (int j = 0; j < BXEqualizer::kBands; ++j)
        freqs.push_back(BXEqualizer::BandFrequency(j));
    EXPECT_EQ(freqs, (std::vector<int>{32, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
    EXPECT_EQ(eq.GetParameter(2)->Name(), L"32Hz");
    EXPECT_EQ(eq.GetParameter(11)->Name(), L"16000Hz");

    struct Case {
        double rate;
        int silentBands; // the highest bands that rule no bin
    } cases[] = {{44100, 0}, {22050, 1}, {8000, 2}};
    for (const auto& c : cases) {
        // Each band at its own gain: the table shows which bands rule bins.
        for (int j = 0; j < BXEqualizer::kBands; ++j)
            SetConstant(*eq.GetParameter(2 + j), j + 1);
        RunEffect(eq, Sine(600, 1, c.rate, 100, 0.1), 1, c.rate);
        const float* g = eq.BinGains();
        std::set<int> bands;
        for (int i = 0; i < BXFFTEffect::kBins; ++i)
            bands.insert(static_cast<int>(std::lround(20 * std::log10(g[i]))));
        EXPECT_EQ(static_cast<int>(bands.size()), BXEqualizer::kBands - c.silentBands) << c.rate;
        if (c.rate == 44100) {
            EXPECT_NEAR(g[2], std::pow(10.0, 1 / 20.0), 1e-6); // bins 0..2 belong to 32 Hz
            EXPECT_NEAR(g[3], std::pow(10.0, 2 / 20.0), 1e-6);
        }
    }
    // All bands at 0 dB: gain 1 everywhere.
    for (int j = 0; j < BXEqualizer::kBands; ++j)
        SetConstant(*eq.GetParameter(2 + j), 0);
    RunEffect(eq, Sine(600, 1, 44100, 100, 0.1), 1, 44100);
    for (int i = 0; i < BXFFTEffect::kBins; ++i)
        ASSERT_FLOAT_EQ(eq.BinGains()[i], 1.0f);
}

TEST(Equalizer, FlatBandsReproduceAToneAndABoostRaisesIt) {
    const double rate = 44100;
    const auto in = Sine(44100, 1, rate, 1000, 0.25);
    BXEqualizer flat(L"Equalizer", 0, 100);
    auto out = RunEffect(flat, in, 1, rate);
    const size_t skip = 4096, n = 44100 * 3 / 4;
    EXPECT_NEAR(Db(Amplitude(out.data() + skip, n, 1, rate, 1000)), Db(0.25), 0.2);
    BXEqualizer boost(L"Equalizer", 0, 100);
    SetConstant(boost, L"1000Hz", 6);
    out = RunEffect(boost, in, 1, rate);
    EXPECT_NEAR(Db(Amplitude(out.data() + skip, n, 1, rate, 1000)), Db(0.25) + 6, 0.3);
}

TEST(Pitch, OutputStartsWithTheFirstBlockAndMovesTheTone) {
    const double rate = 44100;
    const auto in = Sine(44100, 1, rate, 440, 0.5);
    BXPitch same(L"Pitch", 0, 100);
    auto out = RunEffect(same, in, 1, rate);
    EXPECT_GT(Rms(out.data(), 512), 0.01); // 1.0 still goes through the oscillator bank
    BXPitch up(L"Pitch", 0, 100);
    SetConstant(up, L"Pitch", 2.0);
    out = RunEffect(up, in, 1, rate);
    const size_t skip = 4096, n = 44100 / 2;
    // The tone moves: its strongest component is now at 880 Hz, the old one is gone.
    double best = 0, bestHz = 0;
    for (double hz = 200; hz <= 2000; hz += 5) {
        const double a = Amplitude(out.data() + skip, n, 1, rate, hz);
        if (a > best) best = a, bestHz = hz;
    }
    EXPECT_EQ(bestHz, 880);
    EXPECT_LT(Amplitude(out.data() + skip, n, 1, rate, 440), best / 10);

    // Whatever the ratio, the moved tone keeps the input's level, and so does the whole
    // output (its RMS is the input's: nothing louder, nothing lost).
    for (const double ratio : {0.5, 0.75, 1.0, 1.5, 2.0}) {
        BXPitch p(L"Pitch", 0, 100);
        SetConstant(p, L"Pitch", ratio);
        out = RunEffect(p, in, 1, rate);
        EXPECT_NEAR(Db(Amplitude(out.data() + skip, n, 1, rate, 440 * ratio)), Db(0.5), 0.2)
            << ratio;
        EXPECT_NEAR(Db(Rms(out.data() + skip, n)), Db(0.5 / std::sqrt(2.0)), 0.2) << ratio;
    }
}

TEST(NoiseReduction, LowFloorSubtractsAlmostNothing) {
    const double rate = 44100;
    const auto in = Sine(30000, 1, rate, 1000, 0.3);
    BXNoiseReduction nr(L"Noise Reduction", 0, 100);
    SetConstant(nr, L"Threshold", -120);
    const auto out = RunEffect(nr, in, 1, rate);
    const size_t skip = 4096, n = 20000;
    EXPECT_NEAR(Db(Amplitude(out.data() + skip, n, 1, rate, 1000)), Db(0.3), 0.1);
}
