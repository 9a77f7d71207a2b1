#include "platform/cmaccel/resample.h"

#include "platform/cmaccel/vec.h"
#include "platform/cmaccel/window.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace Cmaccel {
namespace {

double Sinc(double x) {
    if (std::fabs(x) < 1e-12) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// One filter phase: taps for offsets x = (k - half + 1) - frac, k = 0 .. length - 1, scaled to
// unity gain at DC.
void DesignPhase(float* dst, int length, int half, double frac, double fc, double span,
                 double beta) {
    double sum = 0.0;
    for (int k = 0; k < length; ++k) {
        const double x = (k - half + 1) - frac;
        const double c = fc * Sinc(fc * x) * Kaiser(x / span, beta);
        dst[k] = static_cast<float>(c);
        sum += c;
    }
    if (sum != 0.0) {
        const float g = static_cast<float>(1.0 / sum);
        for (int k = 0; k < length; ++k)
            dst[k] *= g;
    }
}

bool Finite(double v) {
    return std::isfinite(v);
}

} // namespace

std::unique_ptr<PolyphaseFixed> PolyphaseFixed::Create(int inRate, int outRate, int length,
                                                       double rolloff, double alpha) {
    if (inRate <= 0 || outRate <= 0 || length < 2 || length > 4096 || length % 2 != 0)
        return nullptr;
    if (!Finite(rolloff) || rolloff <= 0.0 || rolloff > 1.0 || !Finite(alpha) || alpha < 0.0)
        return nullptr;
    const int g = std::gcd(inRate, outRate);
    const long long phases = outRate / g;
    if (phases * length > (1LL << 22)) return nullptr;

    std::unique_ptr<PolyphaseFixed> f(new PolyphaseFixed());
    f->phases_ = static_cast<int>(phases);
    f->step_ = inRate / g;
    f->length_ = length;
    f->half_ = length / 2;
    f->bank_ = AllocFloats(static_cast<std::size_t>(phases) * length);
    const double fc = rolloff * std::min(1.0, static_cast<double>(outRate) / inRate);
    for (int p = 0; p < f->phases_; ++p)
        DesignPhase(f->bank_.get() + static_cast<std::size_t>(p) * length, length, f->half_,
                    static_cast<double>(p) / f->phases_, fc, f->half_, alpha);
    return f;
}

int PolyphaseFixed::Convert(const float* in, int len, float* out, int outCapacity, float norm,
                            double* time) const noexcept {
    const double t = *time;
    if (!(t >= half_ - 1) || len <= 0 || outCapacity <= 0) return 0;
    // Split the time into a whole sample and an exact phase; the time always sits on the phase
    // grid, so rounding recovers the phase without drift.
    long long i = static_cast<long long>(std::floor(t));
    long long p = std::llround((t - static_cast<double>(i)) * phases_);
    if (p >= phases_) {
        p -= phases_;
        ++i;
    }
    const long long limit = static_cast<long long>(std::floor(t)) + len;
    int count = 0;
    while (i < limit && count < outCapacity) {
        out[count++] = norm * Dot(in + (i - half_ + 1), bank_.get() + p * length_, length_);
        p += step_;
        i += p / phases_;
        p %= phases_;
    }
    *time = static_cast<double>(i) + static_cast<double>(p) / phases_;
    return count;
}

std::unique_ptr<PolyphaseArbitrary> PolyphaseArbitrary::Create(double window, int steps,
                                                               double rolloff, double alpha) {
    if (!Finite(window) || window <= 0.0 || window > 8192.0 || steps < 1 || steps > 4096)
        return nullptr;
    if (!Finite(rolloff) || rolloff <= 0.0 || rolloff > 1.0 || !Finite(alpha) || alpha < 0.0)
        return nullptr;
    std::unique_ptr<PolyphaseArbitrary> f(new PolyphaseArbitrary());
    f->window_ = window;
    f->steps_ = steps;
    f->rolloff_ = rolloff;
    f->alpha_ = alpha;
    return f;
}

int PolyphaseArbitrary::HalfLength(double factor) const noexcept {
    if (!(factor > 0.0) || !Finite(factor)) return 0;
    return std::max(1, static_cast<int>(std::ceil(window_ / (2.0 * std::min(factor, 1.0)) - 1e-9)));
}

bool PolyphaseArbitrary::Prepare(double factor) {
    if (!(factor > 0.0) || !Finite(factor)) return false;
    if (factor == factor_) return true;
    const double fmin = std::min(factor, 1.0);
    const double span = window_ / (2.0 * fmin);
    const int half = HalfLength(factor);
    if (static_cast<long long>(half) * 2 * (steps_ + 1) > (1LL << 27)) return false;
    const int taps = 2 * half;
    FloatArray table = AllocFloats(static_cast<std::size_t>(steps_ + 1) * taps);
    for (int j = 0; j <= steps_; ++j)
        DesignPhase(table.get() + static_cast<std::size_t>(j) * taps, taps, half,
                    static_cast<double>(j) / steps_, rolloff_ * fmin, span, alpha_);
    table_ = std::move(table);
    half_ = half;
    taps_ = taps;
    factor_ = factor;
    return true;
}

int PolyphaseArbitrary::Convert(const float* in, int len, float* out, int outCapacity,
                                double factor, float norm, double* time) {
    if (!Prepare(factor)) return 0;
    const double t0 = *time;
    if (!(t0 >= half_ - 1) || len <= 0 || outCapacity <= 0) return 0;
    const double step = 1.0 / factor;
    const double limit = std::floor(t0) + len;
    int count = 0;
    double t = t0;
    while (t < limit && count < outCapacity) {
        const double whole = std::floor(t);
        const double pos = (t - whole) * steps_;
        const int j = std::min(static_cast<int>(pos), steps_ - 1);
        const float w = static_cast<float>(pos - j);
        const float* x = in + (static_cast<long long>(whole) - half_ + 1);
        const float* c = table_.get() + static_cast<std::size_t>(j) * taps_;
        const float a = Dot(x, c, taps_);
        const float b = Dot(x, c + taps_, taps_);
        out[count++] = norm * (a + w * (b - a));
        t = t0 + count * step; // from the start of the run: no accumulated rounding
    }
    *time = t;
    return count;
}

} // namespace Cmaccel
