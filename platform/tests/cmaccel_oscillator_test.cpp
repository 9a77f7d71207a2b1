/*
 * Compares two versions of an oscillator bank with a reference summed in double precision. Each
 * oscillator reads a cosine table at its phase, while its increment and amplitude change by a
 * fixed step per sample. Both versions also advance the bank's arrays, so the test checks the
 * state they leave as well as the samples, and gives each version a fresh copy of the start.
 */
#include "platform/cmaccel/oscillator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Must be a power of two, because the reference wraps its index with the mask kSize - 1.
constexpr int kSize = 32768;
constexpr int kPeak = 1024;

std::vector<float> CosineTable() {
    std::vector<float> t(kSize);
    for (int k = 0; k < kSize; ++k)
        t[k] = static_cast<float>(kPeak * std::cos(2 * std::numbers::pi * k / kSize));
    return t;
}

// Owns the arrays of one bank, an element per oscillator in each. The view holds bare pointers
// into them and into the table, so both must outlive it and the vectors must not grow meanwhile.
struct Bank {
    std::vector<float> phase, increment, incrementStep, amplitude, amplitudeStep;
    Cmaccel::OscillatorBank view(const std::vector<float>& table) {
        Cmaccel::OscillatorBank b;
        b.table = table.data();
        b.size = kSize;
        b.phase = phase.data();
        b.increment = increment.data();
        b.incrementStep = incrementStep.data();
        b.amplitude = amplitude.data();
        b.amplitudeStep = amplitudeStep.data();
        b.count = static_cast<int>(phase.size());
        return b;
    }
};

} // namespace

// Both versions follow the double-precision sum of the table lookups, for banks that fill
// whole vector groups and banks that leave a group part-filled, with increments up to the
// Nyquist frequency and slightly below 0 (a bin at 0 Hz), and leave every oscillator where the
// closed form of its ramps puts it.
TEST(Oscillators, FollowTheTableLookups) {
    const auto table = CosineTable();
    std::mt19937 gen(5);
    // Increments are in table entries per sample: kSize / 2 is half a turn per sample, the Nyquist
    // frequency.
    std::uniform_real_distribution<double> phase(0, kSize), inc(-40, kSize / 2.0 + 60),
        amp(0, 1e-3);
    for (int count : {1, 8, 13, 300}) {
        Bank start;
        for (int j = 0; j < count; ++j) {
            const double i0 = inc(gen), i1 = inc(gen), a0 = amp(gen), a1 = amp(gen);
            start.phase.push_back(static_cast<float>(phase(gen)));
            start.increment.push_back(static_cast<float>(i0));
            // The divisor must equal n below, so that the ramp ends at i1: from 100 to 612 the
            // step is 1.
            start.incrementStep.push_back(static_cast<float>((i1 - i0) / 512));
            start.amplitude.push_back(static_cast<float>(a0));
            start.amplitudeStep.push_back(static_cast<float>((a1 - a0) / 512));
        }
        const int n = 512;
        std::vector<double> expected(n, 0.0);
        double scale = 0.0; // the largest sum the bank can reach
        for (int j = 0; j < count; ++j) {
            // Starts from the stored floats, not the drawn doubles, so the reference and the bank
            // begin with identical values.
            double ph = start.phase[j], i = start.increment[j], a = start.amplitude[j];
            for (int k = 0; k < n; ++k) {
                // Rounds to the nearest entry and wraps both ways: phase 32767.6 becomes 32768 and
                // then entry 0, and -1 becomes entry 32767.
                const int index = static_cast<int>(std::floor(ph + 0.5)) & (kSize - 1);
                expected[k] += a * table[index];
                ph += i;
                i += start.incrementStep[j];
                a += start.amplitudeStep[j];
            }
            // Here a is the amplitude after the ramp. A linear ramp is largest at one of its ends,
            // so the larger end times the table's peak bounds this oscillator's share.
            scale += std::max<double>(start.amplitude[j], a) * kPeak;
        }
        for (int version = 0; version < 2; ++version) {
            Bank b = start;
            std::vector<float> out(n, 0.0f);
            if (version == 0)
                Cmaccel::AddOscillators(b.view(table), out.data(), n);
            else
                Cmaccel::AddOscillatorsPlain(b.view(table), out.data(), n);
            double worst = 0.0;
            for (int k = 0; k < n; ++k)
                worst = std::max(worst, std::fabs(out[k] - expected[k]));
            EXPECT_LT(worst, 2e-4 * scale) << count << " oscillators, version " << version;
            for (int j = 0; j < count; ++j) {
                // The increment grows by one step per sample, so the steps add up to 0 + 1 + ... +
                // (n - 1) = n(n - 1) / 2 of them, 130816 for n = 512.
                const double end = start.phase[j] + n * static_cast<double>(start.increment[j]) +
                                   start.incrementStep[j] * (0.5 * n * (n - 1));
                // Compares phases on the circle, since a version may wrap its phase: 32767.9
                // against 0.1 differs by 0.2, not by almost a whole table.
                double d = std::remainder(b.phase[j] - end, static_cast<double>(kSize));
                EXPECT_LT(std::fabs(d), 0.5) << j;
                EXPECT_NEAR(b.amplitude[j],
                            start.amplitude[j] + n * static_cast<double>(start.amplitudeStep[j]),
                            1e-7);
            }
        }
    }
}
