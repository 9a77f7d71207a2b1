/*
 * Checks the conversions from float samples to 8, 16, 24 and 32-bit integers, and the noise that
 * can be added at 8 bits. A table of single values fixes clipping, NaN and the rounding of half
 * steps, then whole blocks at 16 and 24 bits are compared with a slow scalar formula. The noise is
 * random, so its tests look at bounds, mean and shape within tolerances, also with several threads
 * drawing at once. The last test runs the 8-bit conversion with the noise switched on.
 */
#include "audiofile/samples.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace {
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
} // namespace

TEST(FloatToInt, ClipsScalesAndRoundsHalfToEven) {
    struct Case {
        float x;
        int i8, i16, i24, i32;
    } cases[] = {
        {0.0f, 0, 0, 0, 0},
        {1.0f, 127, 32767, 8388607, 2147483647}, // one step beyond the largest value: held
        {-1.0f, -128, -32768, -8388608, INT32_MIN},
        {1.5f, 127, 32767, 8388607, 2147483647},
        {-1.0001f, -128, -32768, -8388608, INT32_MIN},
        {Inf, 127, 32767, 8388607, 2147483647},
        {-Inf, -128, -32768, -8388608, INT32_MIN},
        {NaN, 0, 0, 0, 0},
        {0.5f, 64, 16384, 4194304, 1073741824},
        {-0.5f, -64, -16384, -4194304, -1073741824},
        // Half steps go to the even neighbour: 0.5 and 1.5 steps of 8 bits, 2.5 of 16 bits.
        {0.5f / 128, 0, 128, 32768, 8388608},
        {1.5f / 128, 2, 384, 98304, 25165824},
        {2.5f / 32768, 0, 2, 640, 163840},
        {-2.5f / 32768, 0, -2, -640, -163840},
    };
    for (const auto& c : cases) {
        int8_t a;
        int16_t b;
        uint8_t c24[3];
        int32_t d;
        // The noise is off here, otherwise the 8-bit results would not be fixed.
        FloatToInt8(&c.x, &a, 1, false);
        FloatToInt16(&c.x, &b, 1);
        FloatToInt24(&c.x, c24, 1);
        FloatToInt32(&c.x, &d, 1);
        // Joins the three bytes, lowest first, and copies the sign bit into the top byte: 00 00 80
        // becomes 0xFF800000, which is -8388608.
        const int32_t v24 = static_cast<int32_t>(
            static_cast<uint32_t>(c24[0]) | static_cast<uint32_t>(c24[1]) << 8 |
            static_cast<uint32_t>(c24[2]) << 16 | (c24[2] & 0x80 ? 0xFF000000u : 0u));
        EXPECT_EQ(a, c.i8) << c.x;
        EXPECT_EQ(b, c.i16) << c.x;
        EXPECT_EQ(v24, c.i24) << c.x;
        EXPECT_EQ(d, c.i32) << c.x;
    }
}

// The block conversions against the plain formula (clip, scale, round half to even) over every
// half step around the ends and zero, and a spread of other values, in blocks of odd lengths.
TEST(FloatToInt, BlocksMatchThePlainFormula) {
    // floor(v + 0.5) sends half steps upward, and an odd result exactly half a step above v is
    // then taken back by one: 0.5 gives 1, then 0; 1.5 stays 2; 2.5 gives 3, then 2. The final
    // clamp is needed for x = 1.0, which passes the first tests but scales to 32768.
    auto plain = [](float x, double scale, double low, double high) {
        if (std::isnan(x)) return 0.0;
        if (x > 1.0f) return high;
        if (x < -1.0f) return low;
        const double v = double(x) * scale;
        double r = std::floor(v + 0.5);
        if (r - v == 0.5 && std::fmod(r, 2.0) != 0.0) r -= 1.0;
        return std::clamp(r, low, high);
    };
    std::vector<float> xs = {NaN,
                             Inf,
                             -Inf,
                             1.0f,
                             -1.0f,
                             std::nextafter(1.0f, 2.0f),
                             std::nextafter(-1.0f, -2.0f),
                             -0.0f,
                             1e-40f,
                             -1e-40f};
    // Each divisor is twice the scale of 16 or 24 bits, so k counts half steps: 1 / 65536 * 32768
    // = 0.5. The numerators stay below 2^24 and the divisors are powers of two, so float holds the
    // quotients exactly and the ties are true ties.
    for (double scale : {65536.0, 16777216.0})
        for (double around : {-scale / 2, -1.0, 0.0, scale / 2 - 1000})
            for (int k = -1000; k <= 1000; ++k)
                xs.push_back(float((around + k) / scale));
    // The amplitude runs from 1.00 to 1.12, so part of these values lies beyond full scale and is
    // clipped.
    for (int k = 0; k < 20000; ++k)
        xs.push_back(std::sin(float(k) * 0.37f) * (1.0f + float(k % 7) * 0.02f));
    std::vector<int16_t> i16(xs.size());
    std::vector<uint8_t> i24(3 * xs.size());
    // Block lengths run 1, 4, 13, 40, 121, 364, 92 and so on, at most 1001, with the last cut to
    // what remains. The position moves on by the old length before the next one is worked out.
    for (size_t at = 0, n = 1; at < xs.size(); at += n, n = n * 3 % 1001 + 1) {
        n = std::min(n, xs.size() - at);
        FloatToInt16(xs.data() + at, i16.data() + at, n);
        FloatToInt24(xs.data() + at, i24.data() + 3 * at, n);
    }
    for (size_t i = 0; i < xs.size(); ++i) {
        const uint8_t* b = &i24[3 * i];
        const int32_t v24 = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    (b[2] & 0x80 ? 0xFF000000u : 0u));
        ASSERT_EQ(i16[i], plain(xs[i], 32768.0, -32768.0, 32767.0)) << xs[i];
        ASSERT_EQ(v24, plain(xs[i], 8388608.0, -8388608.0, 8388607.0)) << xs[i];
    }
}

TEST(FloatToInt24, StoresLowestByteFirst) {
    const float x[2] = {1.0f, -1.0f};
    uint8_t out[6];
    FloatToInt24(x, out, 2);
    const uint8_t expected[6] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    EXPECT_TRUE(std::equal(out, out + 6, expected));
}

TEST(DitherNoise, IsTriangularWithinOne128th) {
    double sum = 0.0;
    int nearZero = 0;
    int nearEdge = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double v = DitherNoise();
        ASSERT_LE(std::fabs(v), 1.0 / 128.0);
        sum += v;
        // For a triangle over -1..1, the share within a quarter of the centre is 1 - (3/4)^2 =
        // 7/16, and the share beyond three quarters is (1/4)^2 = 1/16.
        if (std::fabs(v) < 0.25 / 128.0) ++nearZero;
        if (std::fabs(v) > 0.75 / 128.0) ++nearEdge;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.02 / 128.0);
    // Triangular: the middle quarter each side holds 7/16 of the mass, the outer 1/16.
    EXPECT_NEAR(static_cast<double>(nearZero) / n, 7.0 / 16.0, 0.01);
    EXPECT_NEAR(static_cast<double>(nearEdge) / n, 1.0 / 16.0, 0.01);
}

// Each thread counts in its own element, so the counters need no lock, and they are read after all
// threads are joined. The negated comparison also counts a NaN.
TEST(DitherNoise, ConcurrentDrawsStayValid) {
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 50000; ++i)
                if (!(std::fabs(DitherNoise()) <= 1.0 / 128.0)) ++bad[t];
        });
    for (auto& th : threads)
        th.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

TEST(FloatToInt8, DitherStaysWithinOneStep) {
    std::vector<float> in(10000, 0.3f);
    std::vector<int8_t> out(in.size());
    FloatToInt8(in.data(), out.data(), in.size(), true);
    // 0.3 * 128 = 38.4; noise of at most one step moves it to 37..39.
    for (int8_t v : out)
        ASSERT_TRUE(v >= 37 && v <= 39) << int(v);
    // At full scale the noise either clips or takes one step down.
    std::vector<float> top(1000, 1.0f);
    FloatToInt8(top.data(), out.data(), top.size(), true);
    // A lower bound is enough, as 127 is the largest int8_t. A value that wrapped round to -128
    // would fail.
    for (size_t i = 0; i < top.size(); ++i)
        ASSERT_GE(out[i], 126);
}
