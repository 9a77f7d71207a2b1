#pragma once
// Window functions applied in place (the array is multiplied by the window), symmetric over n
// points: w[i] = w[n - 1 - i].
//   Hann:     0.5 - 0.5 cos(2 pi i / (n - 1))
//   Bartlett: 1 - |2 i / (n - 1) - 1|
//   Kaiser:   I0(beta sqrt(1 - (2 i / (n - 1) - 1)^2)) / I0(beta)
// A window of one point is 1.

namespace Cmaccel {

void WinHann(float* srcDst, int n) noexcept;
void WinBartlett(float* srcDst, int n) noexcept;
void WinKaiser(float* srcDst, int n, double beta) noexcept;

// The modified Bessel function of the first kind, order 0, by its power series
// sum (x/2)^(2k) / (k!)^2, stopped at the first term not above 1e-9 of the sum so far.
[[nodiscard]] long double BesselI0(long double x) noexcept;

// Kaiser window value at u in [-1, 1] (0 outside): I0(beta sqrt(1 - u^2)) / I0(beta).
[[nodiscard]] double Kaiser(double u, double beta) noexcept;

} // namespace Cmaccel
