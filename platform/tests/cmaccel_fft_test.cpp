/*
 * Checks the real-input FFT against a slow, more precise sum, then its inverse, unaligned data,
 * use from several threads and the limits of its order. A transform of order k works in place on n
 * = 2^k samples. The spectrum is n / 2 + 1 pairs of real and imaginary parts, so each array needs
 * n + 2 floats although only n are input.
 */
#include "platform/cmaccel/fft.h"
#include "platform/cmaccel/memory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

// Reference: the DFT of a real frame summed in long double.
std::vector<long double> NaiveDft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<long double> out(n + 2);
    const long double pi = std::numbers::pi_v<long double>;
    // Runs up to and including n / 2, the Nyquist bin; for real input the bins above it only
    // mirror these. n must be even.
    for (size_t k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            // Whole turns are removed before the angle is formed, which keeps it small and exact:
            // with n = 8, k = 3 and j = 5, 15 becomes 7.
            const long double a = -2 * pi * static_cast<long double>((k * j) % n) / n;
            re += x[j] * std::cos(a);
            im += x[j] * std::sin(a);
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    return out;
}

// The same seed gives the same samples, so a failure can be repeated.
std::vector<float> Noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& s : v)
        s = d(gen);
    return v;
}

} // namespace

TEST(CmaccelFft, ForwardMatchesLongDoubleDftInPackedLayout) {
    for (int order : {1, 3, 8, 11}) {
        const int n = 1 << order;
        const auto x = Noise(n, order);
        const auto ref = NaiveDft(x);
        for (auto scaling :
             {Cmaccel::RealFft::Scaling::None, Cmaccel::RealFft::Scaling::DivForwardByN}) {
            Cmaccel::RealFft fft(order, scaling);
            EXPECT_EQ(fft.Size(), n);
            auto data = Cmaccel::AllocFloats(n + 2);
            std::copy(x.begin(), x.end(), data.get());
            fft.Forward(data.get());
            // The reference is unscaled. Both it and the tolerance are multiplied by this, so the
            // two scalings are held to the same relative error.
            const double scale = scaling == Cmaccel::RealFft::Scaling::None ? 1.0 : 1.0 / n;
            double worst = 0;
            for (int i = 0; i < n + 2; ++i)
                worst = std::max(worst, std::fabs(data[i] - static_cast<double>(ref[i]) * scale));
            // float FFT error grows with log2(n) x sqrt(n) x epsilon of the spectrum's scale
            EXPECT_LT(worst, 2e-5 * std::sqrt(n) * order * scale) << "order " << order;
            EXPECT_EQ(data[1], 0.0f);     // DC has no imaginary part
            EXPECT_EQ(data[n + 1], 0.0f); // nor has Nyquist
        }
    }
}

TEST(CmaccelFft, InverseUndoesForwardScaledByN) {
    const int order = 10, n = 1 << order;
    const auto x = Noise(n, 7);
    // Only the forward direction divides by n and the inverse never scales. This object therefore
    // gives back x, while the plain one gives n * x, 1024 times the input.
    Cmaccel::RealFft scaled(order, Cmaccel::RealFft::Scaling::DivForwardByN);
    Cmaccel::RealFft plain(order, Cmaccel::RealFft::Scaling::None);
    auto data = Cmaccel::AllocFloats(n + 2);
    std::copy(x.begin(), x.end(), data.get());
    scaled.Forward(data.get());
    scaled.Inverse(data.get());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(data[i], x[i], 1e-5) << i;
    std::copy(x.begin(), x.end(), data.get());
    plain.Forward(data.get());
    plain.Inverse(data.get());
    // The values are n times larger here, and the allowed error grows with them.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(data[i], n * x[i], 1e-5 * n) << i;
}

TEST(CmaccelFft, UnalignedArrayGivesTheSameSpectrum) {
    const int order = 9, n = 1 << order;
    const auto x = Noise(n, 3);
    Cmaccel::RealFft fft(order, Cmaccel::RealFft::Scaling::DivForwardByN);
    auto aligned = Cmaccel::AllocFloats(n + 2);
    // One float to skip and the n + 2 that the transform uses.
    std::vector<float> storage(n + 3);
    // Starts 4 bytes into the allocation, which breaks the alignment that vector loads prefer.
    float* odd = storage.data() + 1;
    std::copy(x.begin(), x.end(), aligned.get());
    std::copy(x.begin(), x.end(), odd);
    fft.Forward(aligned.get());
    fft.Forward(odd);
    for (int i = 0; i < n + 2; ++i)
        ASSERT_NEAR(aligned[i], odd[i], 1e-6) << i;
}

TEST(CmaccelFft, ThreadsPlanAndRunConcurrently) {
    // Several threads make transforms of fresh sizes at once (the planner must be serialised)
    // and then run them side by side; each must still match a single-threaded run.
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the main thread reads the
    // counts after joining.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // Orders 12 to 15, each used by two threads (t and t + 4), so plans of equal and of
            // different sizes are made at the same time.
            const int order = 12 + t % 4, n = 1 << order;
            // Built inside the thread, since planning is part of what has to run concurrently.
            Cmaccel::RealFft fft(order, Cmaccel::RealFft::Scaling::DivForwardByN);
            const auto x = Noise(n, 100 + t);
            auto data = Cmaccel::AllocFloats(n + 2);
            for (int round = 0; round < 20; ++round) {
                // Starts again from x, so rounding errors do not add up over the rounds.
                std::copy(x.begin(), x.end(), data.get());
                fft.Forward(data.get());
                fft.Inverse(data.get());
                for (int i = 0; i < n; ++i)
                    if (std::fabs(data[i] - x[i]) > 1e-5) ++failures[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(CmaccelFft, OrderOutOfRangeThrowsBadAlloc) {
    // These are the first orders outside the range at either end; 2^31 samples would no longer fit
    // an int.
    EXPECT_THROW(Cmaccel::RealFft(0, Cmaccel::RealFft::Scaling::None), std::bad_alloc);
    EXPECT_THROW(Cmaccel::RealFft(31, Cmaccel::RealFft::Scaling::None), std::bad_alloc);
}
