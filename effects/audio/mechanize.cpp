/*
 * Multiplies each frame by the source volume plus the effect volume times a periodic modulator.
 * Process reads the input into the caller's buffer and scales it there, evaluating frequency and
 * volumes at each frame's time. phase_ lives on between calls, so the waveform continues across
 * blocks until Bind restarts it.
 */
#include "effects/audio/mechanize.h"

#include <cmath>
#include <numbers>

namespace {
// The order matches the case numbers in Process, where the sine is the default.
const char* const kShapes[] = {"Sine", "Square", "Triangle"};
constexpr double kTwoPi = 2.0 * std::numbers::pi;
} // namespace

BXMechanizeEffect::BXMechanizeEffect(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, true) {
    // Inserting at 0 and 1 puts these two ahead of the parameters the base class has already
    // added.
    frequency_ = InsertParameter(0, std::make_unique<Param::ParameterNumber>(
                                        L"Frequency", Param::UnitHz, 0.1, 5000, 300, 1, 1, true));
    modulator_ =
        InsertParameter(1, std::make_unique<Param::ParameterList>(L"Modulator", kShapes, 3, 0.0));
}

void BXMechanizeEffect::Bind(AudioEffect* input, double time) {
    BXEffect::Bind(input, time);
    phaseStep_ = rate_ > 0 ? 1.0 / rate_ : 0.0;
    phase_ = 0;
}

int BXMechanizeEffect::Process(float* buffer, int frames) {
    const int r = ReadInput(buffer, frames);
    if (r <= 0) return r;
    const int ch = channels_;
    const int shape = static_cast<int>(modulator_->ValueAt(0));
    double t = static_cast<double>(position_) / rate_;
    BlockParameter frequency, source, effect;
    frequency.Begin(*frequency_, t);
    source.Begin(*sourceVolume_, t);
    effect.Begin(*effectVolume_, t);
    float* p = buffer;
    for (int i = 0; i < r; ++i, p += ch, t += secondsPerFrame_) {
        const double f = frequency.At(t);
        const double s = source.At(t) * 0.01, e = effect.At(t) * 0.01;
        double m;
        // The phase is kept within one period of its shape: the same values, no drift in
        // precision over long runs.
        switch (shape) {
        case 1:
            // The first half of the period gives 0 and the second 1. At 300 Hz and 48000 Hz the
            // phase grows by 0.0125 a frame, so a period of 2 takes 160 frames.
            m = std::floor(phase_) >= 1.0 ? 1.0 : 0.0; // floor(phase) mod 2 with phase in [0, 2)
            phase_ += f * phaseStep_ * 2;
            if (phase_ >= 2.0) phase_ = std::fmod(phase_, 2.0);
            break;
        case 2:
            // This shape spans -1 to 1, so the factor swings between source minus effect and
            // source plus effect; the other two only add to the source volume.
            m = 1.0 - 2.0 * std::fabs(1.0 - phase_);
            phase_ += f * phaseStep_ * 2;
            if (phase_ >= 2.0) phase_ = std::fmod(phase_, 2.0);
            break;
        default:
            m = (std::sin(phase_) + 1.0) * 0.5;
            phase_ += f * phaseStep_ * kTwoPi;
            if (phase_ >= kTwoPi) phase_ = std::fmod(phase_, kTwoPi);
            break;
        }
        const float k = static_cast<float>(s + m * e);
        for (int c = 0; c < ch; ++c)
            p[c] *= k;
    }
    return r;
}
