#include "project/curve.h"

namespace {

constexpr double Eps = 1e-7;

// Tangent at the point between a left interval (hL, SL) and a right one (hR, SR): zero at a
// local extreme, else the weighted harmonic mean of the two slopes.
double Tangent(double hL, double sL, double hR, double sR) noexcept {
    if (sL * sR <= 0) return 0;
    const double w1 = (2 * hR + hL) / sL;
    const double w2 = (2 * hL + hR) / sR;
    if (w1 + w2 == 0) return 0;
    return 3 * (hL + hR) / (w1 + w2);
}

} // namespace

void FitCubicSegment(CubicCoefficients& out, const CubicPoints& p) noexcept {
    const double h = p.x[2] - p.x[1];
    const double d = p.y[2] - p.y[1];
    out.a[0] = p.y[1];
    if (h < Eps) { // degenerate segment
        out.a[1] = d;
        out.a[2] = out.a[3] = 0;
        return;
    }
    if (d == 0) { // flat segment: no overshoot
        out.a[1] = out.a[2] = out.a[3] = 0;
        return;
    }
    double hk[3], sk[3];
    for (int k = 0; k < 3; ++k) {
        hk[k] = p.x[k + 1] - p.x[k];
        const double dy = p.y[k + 1] - p.y[k];
        sk[k] = hk[k] > Eps ? dy / hk[k] : dy;
    }
    const double d0 = Tangent(hk[0], sk[0], hk[1], sk[1]);
    const double d1 = Tangent(hk[1], sk[1], hk[2], sk[2]);
    const double m = d / h;
    out.a[1] = d0;
    out.a[2] = (3 * m - 2 * d0 - d1) / h;
    out.a[3] = (d0 + d1 - 2 * m) / (h * h);
}

double EvalCubic(const CubicCoefficients& c, double s) noexcept {
    const double s2 = s * s;
    const double s3 = s2 * s;
    return c.a[0] + c.a[1] * s + c.a[2] * s2 + c.a[3] * s3;
}
