#include "platform/cmaccel/resample.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Converts a whole sine of `hz` at `inRate` in one run (with `half` samples of silent history
// as the callers keep it) and returns the worst error against the ideal sine at each output's
// time, away from both ends.
template <class Run>
double WorstSineError(double hz, int inRate, double factor, int half, Run run) {
    const int n = 20000;
    std::vector<float> in(half + n + half + 2, 0.0f);
    for (int i = 0; i < n; ++i)
        in[half + i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / inRate));
    std::vector<float> out(static_cast<size_t>(n * factor) + 16);
    double time = half;
    const int count = run(in.data(), n, out.data(), static_cast<int>(out.size()), &time);
    EXPECT_NEAR(count, n * factor, 2.0);
    double worst = 0;
    for (int k = 2000; k < count - 2000; ++k) {
        const double t = k / factor; // input samples
        worst = std::max(worst, std::fabs(out[k] - 0.5 * std::sin(2 * kPi * hz * t / inRate)));
    }
    return worst;
}

} // namespace

TEST(CmaccelPolyphaseFixed, PhasesFollowTheReducedRatio) {
    auto up = Cmaccel::PolyphaseFixed::Create(44100, 48000, 384, 0.9925, 9.0);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Phases(), 160);
    EXPECT_EQ(up->Step(), 147);
    EXPECT_EQ(up->HalfLength(), 192);
    auto down = Cmaccel::PolyphaseFixed::Create(48000, 44100, 384, 0.98, 9.0);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->Phases(), 147);
    EXPECT_FALSE(Cmaccel::PolyphaseFixed::Create(0, 48000, 384, 0.98, 9.0));
    EXPECT_FALSE(Cmaccel::PolyphaseFixed::Create(44100, 48000, 383, 0.98, 9.0));
    EXPECT_FALSE(Cmaccel::PolyphaseFixed::Create(44100, 48000, 384, 1.5, 9.0));
    // 44101 phases x 384 taps is more than the bank may hold
    EXPECT_FALSE(Cmaccel::PolyphaseFixed::Create(44100, 44101, 384, 0.98, 9.0));
}

TEST(CmaccelPolyphaseFixed, ReproducesBandLimitedSines) {
    struct Case {
        int in, out;
        double rolloff, hz;
    } cases[] = {{44100, 48000, 0.9925, 1000}, {44100, 48000, 0.9925, 15000},
                 {48000, 44100, 0.98, 997},    {48000, 44100, 0.98, 15000},
                 {22050, 44100, 0.9925, 5000}, {96000, 44100, 0.98, 12345}};
    for (const auto& c : cases) {
        auto f = Cmaccel::PolyphaseFixed::Create(c.in, c.out, 384, c.rolloff, 9.0);
        ASSERT_TRUE(f);
        const double err =
            WorstSineError(c.hz, c.in, static_cast<double>(c.out) / c.in, 192,
                           [&](const float* in, int len, float* out, int cap, double* time) {
                               return f->Convert(in, len, out, cap, 1.0f, time);
                           });
        EXPECT_LT(20 * std::log10(err), -85) << c.in << "->" << c.out << " " << c.hz << " Hz";
    }
}

// Ratios with many phases, with few (outputs of several periods converted together) and a
// steep reduction; pieces shorter than a period of outputs as well as longer ones.
TEST(CmaccelPolyphaseFixed, RunsInPiecesEqualOneRunAndStayOnThePhaseGrid) {
    const struct {
        int from, to;
    } ratios[] = {{44100, 48000}, {48000, 44100}, {22050, 44100}, {96000, 8000}};
    std::vector<float> in(4600);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(i * 0.01) + 0.1);
    for (const auto& ratio : ratios) {
        auto f = Cmaccel::PolyphaseFixed::Create(ratio.from, ratio.to, 384, 0.98, 9.0);
        ASSERT_TRUE(f);
        const double factor = static_cast<double>(ratio.to) / ratio.from;
        std::vector<float> whole(9000), pieces(9000);
        double t1 = 192;
        const int n1 = f->Convert(in.data(), 4000, whole.data(), 9000, 1.0f, &t1);
        EXPECT_EQ(n1, static_cast<int>(std::ceil(4000 * factor - 1e-9))) << ratio.from;
        EXPECT_DOUBLE_EQ(t1, 192 + n1 / factor); // output k sits at 192 + k / factor

        for (int piece : {333, 17, 1500}) {
            double t2 = 192;
            int n2 = 0;
            for (int end = 192 + piece; end < 192 + 4000 + piece; end += piece) {
                const int limit = std::min(end, 192 + 4000);
                n2 += f->Convert(in.data(), limit - static_cast<int>(t2), pieces.data() + n2,
                                 9000 - n2, 1.0f, &t2);
            }
            ASSERT_EQ(n2, n1) << ratio.from << " " << piece;
            EXPECT_EQ(t2, t1);
            for (int k = 0; k < n1; ++k)
                ASSERT_EQ(pieces[k], whole[k]) << ratio.from << " " << piece << " " << k;
        }
    }
}

TEST(CmaccelPolyphaseFixed, ConstantInputStaysConstantAndOutputIsCapped) {
    auto f = Cmaccel::PolyphaseFixed::Create(48000, 44100, 384, 0.98, 9.0);
    std::vector<float> in(3000, 0.25f), out(10);
    double t = 192;
    EXPECT_EQ(f->Convert(in.data(), 1000, out.data(), 10, 2.0f, &t), 10);
    for (float v : out)
        EXPECT_NEAR(v, 0.5f, 1e-6);
    double early = 100; // less history than the filter reaches back: refused
    EXPECT_EQ(f->Convert(in.data(), 1000, out.data(), 10, 1.0f, &early), 0);
    EXPECT_EQ(early, 100);
}

TEST(CmaccelPolyphaseArbitrary, ReproducesSinesAtSpeedFactors) {
    for (double factor : {0.5, 0.9, 1.0 / 0.9, 1.25, 2.0, 44101.0 / 44100}) {
        auto f = Cmaccel::PolyphaseArbitrary::Create(254 * std::min(factor, 1.0), 256,
                                                     factor < 1 ? 0.98 : 0.9925, 9.0);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->HalfLength(factor), 127);
        const double hz = 3000;
        const double err =
            WorstSineError(hz, 44100, factor, 128,
                           [&](const float* in, int len, float* out, int cap, double* time) {
                               return f->Convert(in, len, out, cap, factor, 1.0f, time);
                           });
        EXPECT_LT(20 * std::log10(err), -70) << factor;
    }
    EXPECT_FALSE(Cmaccel::PolyphaseArbitrary::Create(0, 256, 0.98, 9.0));
    EXPECT_FALSE(Cmaccel::PolyphaseArbitrary::Create(254, 0, 0.98, 9.0));
}

// Every set of kernels the CPU can run gives the plain kernels' output within float rounding,
// and within one set a channel's output is the same alone or beside others (three channels:
// a pair and a single one), for both converters. The fixed-ratio AVX2 and AVX-512 kernels
// give identical output.
TEST(CmaccelPolyphase, KernelsAgreeAndChannelsDoNotMix) {
    const int half = 192, n = 6000;
    std::vector<std::vector<float>> in(3, std::vector<float>(half + n + half + 2, 0.0f));
    unsigned seed = 1;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[0][half + i] = static_cast<float>(seed >> 8) / (1u << 24) - 0.5f;
        in[1][half + i] = static_cast<float>(std::sin(i * 0.3));
        in[2][half + i] = in[0][half + i];
    }
    const float* ins[3] = {in[0].data(), in[1].data(), in[2].data()};
    auto fixed = Cmaccel::PolyphaseFixed::Create(48000, 44100, 384, 0.98, 9.0);
    auto up = Cmaccel::PolyphaseFixed::Create(44100, 48000, 384, 0.9925, 9.0);
    auto arbitrary = Cmaccel::PolyphaseArbitrary::Create(254 * 0.8, 256, 0.98, 9.0);
    ASSERT_TRUE(fixed && up && arbitrary);
    // Output of one converter for all three channels at once, then for channel 0 alone.
    auto run = [&](int which, std::vector<std::vector<float>>& out) {
        out.assign(4, std::vector<float>(8000));
        float* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
        double t = half, alone = half;
        int count = 0, single = 0;
        if (which == 2) {
            count = arbitrary->Convert(ins, 3, n, outs, 8000, 0.8, 1.0f, &t);
            single = arbitrary->Convert(ins[0], n, out[3].data(), 8000, 0.8, 1.0f, &alone);
        } else {
            const auto& f = which == 0 ? fixed : up;
            count = f->Convert(ins, 3, n, outs, 8000, 1.0f, &t);
            single = f->Convert(ins[0], n, out[3].data(), 8000, 1.0f, &alone);
        }
        EXPECT_EQ(count, single);
        EXPECT_EQ(t, alone);
        for (auto& o : out)
            o.resize(count);
    };
    const auto best = Cmaccel::UsedResampleKernels();
    for (int which = 0; which < 3; ++which) {
        std::vector<std::vector<float>> plain;
        ASSERT_EQ(Cmaccel::UseResampleKernels(Cmaccel::ResampleKernels::Plain),
                  Cmaccel::ResampleKernels::Plain);
        run(which, plain);
        ASSERT_GT(plain[0].size(), 4000u);
        std::vector<std::vector<float>> avx2;
        for (auto k : {Cmaccel::ResampleKernels::Avx2, Cmaccel::ResampleKernels::Avx512}) {
            if (Cmaccel::UseResampleKernels(k) != k) continue;
            std::vector<std::vector<float>> out;
            run(which, out);
            // The fixed-ratio vector kernels sum in the same order whatever their width.
            if (k == Cmaccel::ResampleKernels::Avx2) {
                avx2 = out;
            } else if (which < 2 && !avx2.empty()) {
                EXPECT_EQ(out, avx2) << which;
            }
            ASSERT_EQ(out[0].size(), plain[0].size());
            for (size_t i = 0; i < out[0].size(); ++i) {
                for (int c = 0; c < 2; ++c)
                    ASSERT_NEAR(out[c][i], plain[c][i], 2e-6) << which << " " << c << " " << i;
                ASSERT_EQ(out[2][i], out[0][i]) << which << " " << i;
                ASSERT_EQ(out[3][i], out[0][i]) << which << " " << i;
            }
        }
    }
    Cmaccel::UseResampleKernels(best);
}
