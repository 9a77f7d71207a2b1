#include "streams/fourier.h"

#include "platform/cmaccel/window.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> Sine(int n, double cyclesPerSample, double gain = 0.5) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(gain * std::sin(2 * kPi * cyclesPerSample * i));
    return v;
}

// Runs a signal through analysis and synthesis hop by hop; returns everything synthesised.
template <class Change>
std::vector<float> Process(Vocoder& v, const std::vector<float>& in, Change change) {
    std::vector<float> out, block(v.OutputHop());
    for (size_t pos = 0; pos + v.InputHop() <= in.size(); pos += v.InputHop()) {
        v.Analyse(in.data() + pos);
        if (change(block.data())) out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

std::vector<float> Process(Vocoder& v, const std::vector<float>& in) {
    return Process(v, in, [&](float* b) { return v.Synthesise(b); });
}

// Magnitude of the DFT of x at a frequency, normalised to a sine's amplitude.
double Level(const std::vector<float>& x, size_t from, size_t to, double cyclesPerSample) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += x[i] * std::cos(2 * kPi * cyclesPerSample * i);
        im += x[i] * std::sin(2 * kPi * cyclesPerSample * i);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

} // namespace

TEST(Fourier, WindowKindsAndTheirNormalisation) {
    Fourier f;
    EXPECT_EQ(f.Normalisation(), 1.0f); // no table yet
    f.SetWindow(0);
    f.SetOrder(8);
    EXPECT_EQ(f.Size(), 256);
    EXPECT_EQ(f.Half(), 128);
    EXPECT_FLOAT_EQ(f.Normalisation(), 1.0f / 256); // rectangular
    f.SetWindow(Fourier::Kaiser);
    // w[0] meets sqrt(0): I0(0) / I0(7); the centre is 1.
    EXPECT_FLOAT_EQ(f.Window()[0], static_cast<float>(1.0L / Cmaccel::BesselI0(7)));
    EXPECT_FLOAT_EQ(f.Window()[128], 1.0f);
    f.SetWindow(Fourier::Hann);
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += f.Window()[i];
    EXPECT_NEAR(f.Normalisation(), 1.0 / sum, 1e-9);
    EXPECT_FLOAT_EQ(f.Window()[0], 0.0f);
    f.SetOrder(0); // changes nothing
    EXPECT_EQ(f.Order(), 8);
    EXPECT_THROW(f.SetOrder(40), std::bad_alloc);
}

TEST(Fourier, ForwardIsDividedByNAndPolarRoundTrips) {
    Fourier f(6);
    const int n = f.Size();
    for (int i = 0; i < n; ++i)
        f.Data()[i] = static_cast<float>(std::cos(2 * kPi * 5 * i / n));
    f.Execute(false);
    EXPECT_NEAR(f.Data()[10], 0.5, 1e-6); // bin 5, real part: amplitude / 2 after / N
    f.ToPolar();
    EXPECT_NEAR(f.Magnitude()[5], 0.5, 1e-6);
    f.FromPolar();
    f.Execute(true);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(f.Data()[i], std::cos(2 * kPi * 5 * i / n), 1e-5);
}

TEST(Vocoder, FirstBlocksFillTheRingThenTheInputComesBack) {
    Vocoder v;
    v.Setup(11, 4, 1.0f, 1);
    EXPECT_EQ(v.Size(), 2048);
    EXPECT_EQ(v.InputHop(), 512);
    EXPECT_EQ(v.OutputHop(), 512);
    const auto in = Sine(2048 * 8, 0.0123);
    std::vector<float> block(512, -9.0f);
    for (int k = 0; k < 3; ++k) {
        v.Analyse(in.data() + 512 * k);
        EXPECT_FALSE(v.Synthesise(block.data())) << k;
        EXPECT_EQ(block[0], -9.0f); // nothing written yet
    }
    v.Analyse(in.data() + 1536);
    ASSERT_TRUE(v.Synthesise(block.data()));
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(block[i], in[i], 2e-3) << i;
}

TEST(Vocoder, UnchangedSpectrumReproducesTheInputDelayed) {
    // Hann at a quarter and an eighth of a frame: its squares overlap-add (nearly) evenly at
    // those hops.
    struct Case {
        int window, overlaps;
    } cases[] = {{Fourier::Hann, 4}, {Fourier::Hann, 8}};
    for (const auto& c : cases) {
        Vocoder v;
        v.SetWindow(c.window);
        v.Setup(9, c.overlaps, 1.0f, 1);
        std::vector<float> in(512 * 12);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(0.3 * std::sin(0.05 * i) + 0.2 * std::sin(0.71 * i + 1));
        const auto out = Process(v, in);
        // Output starts with the first input sample (the silent frames are never emitted).
        ASSERT_GE(out.size(), 512u * 8);
        double worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] - in[i]) * 1.0);
        EXPECT_LT(worst, 2e-4) << c.window << " " << c.overlaps;
    }
}

TEST(Vocoder, ModifySpectrumKinds) {
    const auto in = Sine(512 * 16, 20.0 / 512, 0.5); // bin 20 of a 512-point frame
    struct Case {
        int kind;
        float value;
        double expected; // level of the sine afterwards
    } cases[] = {
        {Vocoder::Multiply, 0.5f, 0.25},
        {Vocoder::Subtract, 1.0f, 0.0}, // table above every magnitude: silence
        {Vocoder::Gate, 1.0f, 0.0},
        {Vocoder::Gate, 1e-6f, 0.5},  // all of the sine's bins pass the gate
        {Vocoder::Limit, 1e-6f, 0.0}, // far below the sine's magnitudes: almost nothing left
        {99, 0.0f, 0.5},              // unknown kinds change nothing
    };
    for (const auto& c : cases) {
        Vocoder v;
        v.Setup(9, 4, 1.0f, 1);
        std::vector<float> table(v.Half(), c.value);
        const auto out =
            Process(v, in, [&](float* b) { return v.ModifySpectrum(b, table.data(), c.kind); });
        ASSERT_GT(out.size(), 4096u);
        const double level = Level(out, 1024, 4096, 20.0 / 512);
        if (c.kind == Vocoder::Limit) {
            EXPECT_LT(level, 0.02) << c.kind;
        } else {
            EXPECT_NEAR(level, c.expected, 0.01) << c.kind << " " << c.value;
        }
        // Only the bin at h, which no change touches, leaks a little of the sine.
        if (c.expected == 0.0 && c.kind != Vocoder::Limit) {
            EXPECT_LT(Rms(out, 0, out.size()), 1e-4);
        }
    }
}

// The changes are applied to the complex bins unless the caller has asked for the polar form;
// both roads give the same output within float rounding.
TEST(Vocoder, ModifySpectrumGivesTheSameOutputWithoutThePolarForm) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in(512 * 24);
    for (float& x : in)
        x = noise(gen);
    for (int kind : {Vocoder::Multiply, Vocoder::Subtract, Vocoder::Gate, Vocoder::Limit}) {
        Vocoder direct, polar;
        direct.Setup(9, 4, 1.0f, 1);
        polar.Setup(9, 4, 1.0f, 1);
        std::vector<float> table(direct.Half());
        std::uniform_real_distribution<float> level(0.0f, 0.004f);
        for (float& t : table)
            t = kind == Vocoder::Multiply ? 4 * level(gen) * 250 : level(gen);
        const auto a = Process(
            direct, in, [&](float* b) { return direct.ModifySpectrum(b, table.data(), kind); });
        const auto b = Process(polar, in, [&](float* blk) {
            (void)polar.Magnitude(); // the polar form, changed and converted back
            return polar.ModifySpectrum(blk, table.data(), kind);
        });
        ASSERT_EQ(a.size(), b.size());
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
            peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
        }
        EXPECT_GT(peak, 0.01) << kind; // the change left something to compare
        EXPECT_LT(worst, 1e-5) << kind;
    }
}

TEST(Vocoder, PhaseVocoderStretchKeepsThePitch) {
    Vocoder v;
    v.Setup(10, 8, 2.0f, 1); // output hop twice the input hop: twice as long
    EXPECT_EQ(v.OutputHop(), 2 * v.InputHop());
    const double f = 0.0371;
    const auto in = Sine(128 * 160, f, 0.5);
    const auto out = Process(v, in);
    EXPECT_EQ(out.size(), (in.size() / 128 - 3) * 256); // the ring fills over N / 256 calls
    // What comes out is the input's frequency, not half of it.
    const size_t from = 4096, to = out.size() - 2048;
    const double rms = Rms(out, from, to);
    EXPECT_NEAR(Level(out, from, to, f), std::sqrt(2.0) * rms, 0.05 * rms);
    EXPECT_LT(Level(out, from, to, f / 2), 0.01 * rms);
}

TEST(Vocoder, PhaseVocoderKeepsTheLevel) {
    // The bins of one sine keep their analysed phase relations, so stretched or squeezed it
    // comes out at the input's amplitude, wherever it falls between bins.
    struct Case {
        int window, overlaps;
        float ratio;
        double f;
    } cases[] = {
        {Fourier::Hann, 8, 2.0f, 0.0371},   {Fourier::Hann, 8, 1.5f, 0.0213},
        {Fourier::Hann, 4, 0.5f, 0.1003},   {Fourier::Hann, 8, 0.75f, 0.05},
        {Fourier::Kaiser, 8, 2.0f, 0.0371}, {Fourier::Kaiser, 8, 0.5f, 0.00998},
    };
    for (const auto& c : cases) {
        Vocoder v;
        v.SetWindow(c.window);
        v.Setup(10, c.overlaps, c.ratio, 1);
        const auto out = Process(v, Sine(1024 * 40, c.f, 0.5));
        const size_t from = 4096, to = out.size() - 2048;
        const double level = Level(out, from, to, c.f), rms = Rms(out, from, to);
        EXPECT_NEAR(20 * std::log10(level / 0.5), 0.0, 1.0) << c.window << " " << c.ratio;
        EXPECT_NEAR(level, std::sqrt(2.0) * rms, 0.05 * level) << c.window << " " << c.ratio;
    }
}

TEST(Vocoder, OscillatorBankShiftsPitchAndKeepsTheLevel) {
    // The bins of one sine stay in phase whatever the ratio, the window or where the sine
    // falls between bins, and the bank divides out what the window's main lobe adds up to,
    // so the shifted tone keeps the input's amplitude (the Kaiser window's wider lobe would
    // otherwise make it 1.3 dB louder).
    struct Case {
        int window;
        float ratio;
        double f; // cycles per sample
    } cases[] = {
        {Fourier::Hann, 2.0f, 0.05},      {Fourier::Hann, 1.0f, 0.0371},
        {Fourier::Hann, 0.5f, 0.1003},    {Fourier::Kaiser, 2.0f, 0.05},
        {Fourier::Kaiser, 2.0f, 0.00998}, {Fourier::Kaiser, 1.5f, 0.0371},
        {Fourier::Kaiser, 1.0f, 0.0213},  {Fourier::Kaiser, 0.7f, 0.1003},
        {Fourier::Kaiser, 0.1f, 0.2},
    };
    double kaiserLow = 100, kaiserHigh = -100;
    for (const auto& c : cases) {
        Vocoder v;
        v.SetWindow(c.window);
        v.Setup(10, 4, 1.0f, 1);
        v.SetPitchRatio(c.ratio);
        v.SetOscillatorMode(true);
        const auto out = Process(v, Sine(256 * 60, c.f, 0.5));
        ASSERT_EQ(out.size(), 256u * 60); // no latency: a block every hop
        const double shifted = Level(out, 4096, out.size(), c.ratio * c.f);
        const double db = 20 * std::log10(shifted / 0.5);
        EXPECT_NEAR(db, 0.0, c.window == Fourier::Hann ? 0.6 : 0.2) << c.window << " " << c.ratio;
        if (c.window == Fourier::Kaiser) {
            kaiserLow = std::min(kaiserLow, db);
            kaiserHigh = std::max(kaiserHigh, db);
        }
        // Nearly all of it is the shifted tone.
        const double rms = Rms(out, 4096, out.size());
        EXPECT_NEAR(shifted, std::sqrt(2.0) * rms, 0.05 * shifted) << c.window << " " << c.ratio;
        if (c.ratio != 1.0f) {
            EXPECT_LT(Level(out, 4096, out.size(), c.f), 0.01 * shifted);
        }
    }
    EXPECT_LT(kaiserHigh - kaiserLow, 0.2); // the level does not depend on the ratio
}

TEST(Vocoder, OscillatorBankDropsBinsAboveNyquist) {
    // A ratio of 2 runs only the lower half of the bins: a sine at 0.35 (bin 358 of 512)
    // would land above the Nyquist frequency and gives nothing.
    Vocoder high;
    high.Setup(10, 4, 1.0f, 1);
    high.SetPitchRatio(2.0f);
    high.SetOscillatorMode(true);
    const auto out = Process(high, Sine(256 * 40, 0.35, 0.5));
    EXPECT_LT(Rms(out, 4096, out.size()), 1e-6);
}

TEST(Vocoder, HopsStayWithinTheFrame) {
    struct Case {
        int overlaps;
        float ratio;
        int inHop, outHop;
    } cases[] = {
        {0, 1.0f, 16, 16},                      // no overlaps counts as one
        {-3, 1.0f, 16, 16}, {1000, 1.0f, 1, 1}, // more overlaps than samples: a hop of one
        {4, 100.0f, 4, 16},                     // output hop capped at N
        {4, 0.0f, 4, 1},                        // and never 0
        {4, NAN, 4, 1},
    };
    for (const auto& c : cases) {
        Vocoder v;
        v.Setup(4, c.overlaps, c.ratio, 1);
        EXPECT_EQ(v.InputHop(), c.inHop) << c.overlaps << " " << c.ratio;
        EXPECT_EQ(v.OutputHop(), c.outHop) << c.overlaps << " " << c.ratio;
        // Runs without touching memory beyond the rings.
        std::vector<float> in(64, 0.25f), block(v.OutputHop());
        for (int k = 0; k < 40; ++k) {
            v.Analyse(in.data());
            v.Synthesise(block.data());
        }
    }
}

TEST(Vocoder, OscillatorsWrapNegativeFrequencies) {
    // A negative pitch ratio drives every oscillator backwards through the table.
    Vocoder v;
    v.Setup(8, 4, 1.0f, 1);
    v.SetPitchRatio(-1.5f);
    v.SetOscillatorMode(true);
    const auto out = Process(v, Sine(64 * 50, 0.1, 0.5));
    for (float s : out)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(Rms(out, 1024, out.size()), 0.05);
}
