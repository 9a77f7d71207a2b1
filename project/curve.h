#pragma once
// Cubic pieces of a parameter graph: the monotone cubic Hermite fit of Fritsch and Carlson with
// Brodlie's weighted harmonic mean of the neighbouring slopes (the PCHIP shape). Pure
// functions; the parameter's segment search that feeds them lives with the parameter.

// Four points P0..P3: times x0..x3, then values y0..y3. The cubic is fitted to P1..P2.
struct CubicPoints {
    double x[4];
    double y[4];
};

// a0 + a1 s + a2 s^2 + a3 s^3 in s = t - x1.
struct CubicCoefficients {
    double a[4];
};

void FitCubicSegment(CubicCoefficients& out, const CubicPoints& points) noexcept;
[[nodiscard]] double EvalCubic(const CubicCoefficients& c, double s) noexcept;
