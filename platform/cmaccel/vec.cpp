#include "platform/cmaccel/vec.h"

#include "platform/cmaccel/clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Cmaccel {

void Set(float value, float* dst, int n) noexcept {
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

float Sum(const float* src, int n) noexcept {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += src[i];
    return static_cast<float>(s);
}

void Mul(const float* a, const float* b, float* dst, int n) noexcept {
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i];
}

void MulInPlace(const float* src, float* srcDst, int n) noexcept {
    for (int i = 0; i < n; ++i)
        srcDst[i] *= src[i];
}

void MulInPlace(float value, float* srcDst, int n) noexcept {
    for (int i = 0; i < n; ++i)
        srcDst[i] *= value;
}

void SubInPlace(const float* src, float* srcDst, int n) noexcept {
    for (int i = 0; i < n; ++i)
        srcDst[i] -= src[i];
}

void ThresholdLT(float* srcDst, int n, float level) noexcept {
    for (int i = 0; i < n; ++i)
        srcDst[i] = srcDst[i] < level ? level : srcDst[i];
}

// Eight-lane partial sums written with the compiler's vector extension, so the reduction
// vectorises without -ffast-math; the AVX2/FMA clone is picked at load time where the CPU has it.
typedef float V8 __attribute__((vector_size(32)));

CMACCEL_CLONES("arch=haswell", "default")
float Dot(const float* a, const float* b, int n) noexcept {
    // Four independent chains hide the latency of the multiply-adds.
    V8 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        V8 x0, x1, x2, x3, y0, y1, y2, y3;
        std::memcpy(&x0, a + i, sizeof x0);
        std::memcpy(&x1, a + i + 8, sizeof x1);
        std::memcpy(&x2, a + i + 16, sizeof x2);
        std::memcpy(&x3, a + i + 24, sizeof x3);
        std::memcpy(&y0, b + i, sizeof y0);
        std::memcpy(&y1, b + i + 8, sizeof y1);
        std::memcpy(&y2, b + i + 16, sizeof y2);
        std::memcpy(&y3, b + i + 24, sizeof y3);
        acc0 += x0 * y0;
        acc1 += x1 * y1;
        acc2 += x2 * y2;
        acc3 += x3 * y3;
    }
    for (; i + 8 <= n; i += 8) {
        V8 x0, y0;
        std::memcpy(&x0, a + i, sizeof x0);
        std::memcpy(&y0, b + i, sizeof y0);
        acc0 += x0 * y0;
    }
    acc0 += acc1;
    acc2 += acc3;
    acc0 += acc2;
    float s =
        ((acc0[0] + acc0[4]) + (acc0[1] + acc0[5])) + ((acc0[2] + acc0[6]) + (acc0[3] + acc0[7]));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

namespace {

// atan2 without branches, so that the loop over bins vectorises: the ratio of the smaller to
// the larger component (0 .. 1) is reduced once more about tan(pi / 8), and a polynomial in its
// square gives the arctangent within 3e-7 rad, a few float roundings of the angle.
inline float Atan2(float y, float x) noexcept {
    constexpr float kPi = 3.14159265358979f, kHalfPi = 1.57079632679490f;
    constexpr float kQuarterPi = 0.78539816339745f, kTanEighthPi = 0.41421356237310f;
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float big = std::max(ax, ay), small = std::min(ax, ay);
    float t = big > 0.0f ? small / big : 0.0f;
    const bool reduce = t > kTanEighthPi;
    t = reduce ? (t - 1.0f) / (t + 1.0f) : t;
    const float z = t * t;
    float r = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
               3.33329491539e-1f) *
                  z * t +
              t;
    r = reduce ? r + kQuarterPi : r;
    r = ay > ax ? kHalfPi - r : r;
    r = x < 0.0f ? kPi - r : r;
    return std::copysign(r, y);
}

} // namespace

CMACCEL_CLONES("arch=haswell", "default")
void CartToPolar(const float* complex, float* magnitude, float* phase, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        const float re = complex[2 * i], im = complex[2 * i + 1];
        magnitude[i] = std::sqrt(re * re + im * im);
        phase[i] = Atan2(im, re);
    }
}

void PolarToCart(const float* magnitude, const float* phase, float* complex, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        complex[2 * i] = magnitude[i] * std::cos(phase[i]);
        complex[2 * i + 1] = magnitude[i] * std::sin(phase[i]);
    }
}

} // namespace Cmaccel
