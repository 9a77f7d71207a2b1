/*
 * Multiplies an array in place by a symmetric window, computing each weight in double or wider
 * before rounding to float; the Kaiser weight is a ratio of two power-series sums.
 */
#include "platform/cmaccel/window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Cmaccel {

void WinHann(float* srcDst, int n) noexcept {
    // The step divides by n - 1, so a single point leaves here unchanged.
    if (n <= 1) return;
    const double step = 2.0 * std::numbers::pi / (n - 1);
    for (int i = 0; i < n; ++i)
        srcDst[i] *= static_cast<float>(0.5 - 0.5 * std::cos(step * i));
}

void WinBartlett(float* srcDst, int n) noexcept {
    if (n <= 1) return;
    const double scale = 2.0 / (n - 1);
    // For n = 5 the weights are 0, 0.5, 1, 0.5, 0.
    for (int i = 0; i < n; ++i)
        srcDst[i] *= static_cast<float>(1.0 - std::fabs(scale * i - 1.0));
}

void WinKaiser(float* srcDst, int n, double beta) noexcept {
    if (n <= 1) return;
    const double scale = 2.0 / (n - 1);
    for (int i = 0; i < n; ++i)
        srcDst[i] *= static_cast<float>(Kaiser(scale * i - 1.0, beta));
}

long double BesselI0(long double x) noexcept {
    const long double half = x / 2;
    long double sum = 1, term = 1;
    for (int k = 1; k < 1000; ++k) {
        const long double f = half / k;
        // Each term comes from the last, so no factorial can overflow: x = 2 gives 1, 1, 1/4,
        // 1/36.
        term *= f * f;
        sum += term;
        if (term <= 1e-9L * sum) break;
    }
    return sum;
}

double Kaiser(double u, double beta) noexcept {
    // Negated so that a NaN u also yields 0.
    if (!(std::fabs(u) <= 1.0)) return 0.0;
    const long double r = std::sqrt(std::max(0.0L, 1.0L - static_cast<long double>(u) * u));
    return static_cast<double>(BesselI0(beta * r) / BesselI0(beta));
}

} // namespace Cmaccel
