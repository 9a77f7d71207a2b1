/*
 * Checks the window functions and the vector helpers against values worked out in the tests
 * themselves. Windows are applied to arrays of ones and compared point by point with closed
 * formulas; the Kaiser formula rests on a Bessel series summed here, which also judges BesselI0.
 * The arithmetic checks form one chain over shared arrays: the products in c feed the sum,
 * subtraction and threshold checks before c is overwritten, so their order matters.
 */
#include "platform/cmaccel/vec.h"
#include "platform/cmaccel/window.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

// The reference formulas are those of numpy's hanning, bartlett and kaiser (symmetric windows
// of M points), evaluated here in long double.
namespace {

// Sums the power series, making each term from the one before: for x = 2 the terms run 1, 1, 0.25.
long double RefI0(long double x) {
    long double sum = 1, term = 1;
    for (int k = 1; k < 500; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The windows multiply what is already there, so ones come back as the bare window.
std::vector<float> Ones(int n) {
    return std::vector<float>(n, 1.0f);
}

} // namespace

TEST(CmaccelWindow, MatchReferenceFormulas) {
    const long double pi = std::numbers::pi_v<long double>;
    for (int m : {1, 2, 5, 64, 2048, 2049}) {
        auto hann = Ones(m), bartlett = Ones(m), kaiser = Ones(m);
        Cmaccel::WinHann(hann.data(), m);
        Cmaccel::WinBartlett(bartlett.data(), m);
        Cmaccel::WinKaiser(kaiser.data(), m, 8.6);
        for (int i = 0; i < m; ++i) {
            // A single point keeps the value 1, since the formulas below divide by m - 1.
            long double h = 1, b = 1, k = 1;
            if (m > 1) {
                h = 0.5L - 0.5L * std::cos(2 * pi * i / (m - 1));
                b = (2.0L / (m - 1)) * ((m - 1) / 2.0L - std::fabs(i - (m - 1) / 2.0L));
                const long double r = 2.0L * i / (m - 1) - 1;
                k = RefI0(8.6L * std::sqrt(std::max(0.0L, 1 - r * r))) / RefI0(8.6L);
            }
            ASSERT_NEAR(hann[i], h, 1e-6) << m << " " << i;
            ASSERT_NEAR(bartlett[i], b, 1e-6) << m << " " << i;
            ASSERT_NEAR(kaiser[i], k, 1e-6) << m << " " << i;
            // symmetric
            ASSERT_EQ(hann[i], hann[m - 1 - i]);
        }
    }
}

TEST(CmaccelWindow, WindowsMultiplyInPlace) {
    std::vector<float> v(9, 2.0f);
    Cmaccel::WinHann(v.data(), 9);
    EXPECT_FLOAT_EQ(v[4], 2.0f);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
}

TEST(CmaccelWindow, BesselI0StopsAtRelativePrecision) {
    EXPECT_DOUBLE_EQ(static_cast<double>(Cmaccel::BesselI0(0)), 1.0);
    // Dividing by the reference makes the tolerance relative, as I0 grows steeply with x.
    for (double x : {0.5, 3.0, 7.0, 9.0, 20.0})
        EXPECT_NEAR(static_cast<double>(Cmaccel::BesselI0(x) / RefI0(x)), 1.0, 2e-9) << x;
}

TEST(CmaccelVec, PolarRoundTripAndArithmetic) {
    const float complex[] = {3, 4, -1, 0, 0, -2, 0, 0};
    float mag[4], ph[4], back[8];
    Cmaccel::CartToPolar(complex, mag, ph, 4);
    EXPECT_FLOAT_EQ(mag[0], 5.0f);
    EXPECT_FLOAT_EQ(ph[1], static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(ph[2], static_cast<float>(-std::numbers::pi / 2));
    EXPECT_FLOAT_EQ(mag[3], 0.0f);
    Cmaccel::PolarToCart(mag, ph, back, 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(back[i], complex[i], 1e-6) << i;

    // 37 is no multiple of 4, 8 or 16, so steps of those widths leave a tail.
    std::vector<float> a(37), b(37), c(37);
    for (int i = 0; i < 37; ++i) {
        a[i] = i * 0.5f - 4;
        b[i] = 2.0f - i * 0.25f;
    }
    Cmaccel::Mul(a.data(), b.data(), c.data(), 37);
    double dot = 0;
    for (int i = 0; i < 37; ++i) {
        EXPECT_FLOAT_EQ(c[i], a[i] * b[i]);
        dot += a[i] * b[i];
    }
    EXPECT_NEAR(Cmaccel::Dot(a.data(), b.data(), 37), dot, 1e-3);
    EXPECT_NEAR(Cmaccel::Sum(c.data(), 37), dot, 1e-3);
    // Subtracts a from c, leaving a * b - a for the threshold to raise to at least 0.
    Cmaccel::SubInPlace(a.data(), c.data(), 37);
    Cmaccel::ThresholdLT(c.data(), 37, 0.0f);
    for (int i = 0; i < 37; ++i)
        EXPECT_FLOAT_EQ(c[i], std::max(0.0f, a[i] * b[i] - a[i]));
    Cmaccel::Set(1.5f, c.data(), 37);
    Cmaccel::MulInPlace(b.data(), c.data(), 37);
    Cmaccel::MulInPlace(2.0f, c.data(), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_FLOAT_EQ(c[i], 3.0f * b[i]);
}
