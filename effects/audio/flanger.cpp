/*
 * Mixes the input with a delayed copy of itself read from a circular buffer, while two modulators
 * vary the delay and the volume of that copy. Process works in place: for each frame it reads the
 * line at a fractional distance behind writeIndex_, stores the input plus feedback there and then
 * advances the index. The phases, the index and the line carry over from call to call, and Bind
 * resets them and sizes the line for the current rate.
 */
#include "effects/audio/flanger.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// The position in this list is the parameter's value and the shape number Modulate tests, so the
// order must stay as it is.
const char* const kShapes[] = {"Sine", "Triangle"};
constexpr double kTwoPi = 2.0 * std::numbers::pi;

void SetDefault(Param::Parameter& p, double value) {
    // Needs a parameter that already has at least one point, since front() on an empty list is
    // undefined.
    p.Points().front().value = value;
    p.InvalidateCache();
}

// One modulator value from its phase, then the phase advanced (kept within one period).
double Modulate(int shape, double& phase, double step, double frequency) {
    double m;
    if (shape == 1) {
        // The triangle has a period of 2 and runs from -1 at phase 0 to 1 at phase 1 and back;
        // phase 0.25 gives -0.5. The sine below stays within 0 and 1 instead and starts at 0.5.
        m = 1.0 - 2.0 * std::fabs(1.0 - phase);
        phase += step * 2 * frequency;
        if (phase >= 2.0) phase = std::fmod(phase, 2.0);
    } else {
        m = (std::sin(phase) + 1.0) * 0.5;
        phase += step * kTwoPi * frequency;
        if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
    }
    return m;
}

} // namespace

BXFlangerEffect::BXFlangerEffect(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, true) {
    SetDefault(*sourceVolume_, 80);
    SetDefault(*effectVolume_, -80);
    using Param::ParameterNumber;
    feedback_ = AddParameter(std::make_unique<ParameterPercentVolume>(L"Feedback Volume", 0));
    fixedDelay_ = AddParameter(std::make_unique<ParameterNumber>(L"Fixed Delay", Param::UnitSeconds,
                                                                 0, 0.5, 0.005, 0.01, 4, true));
    variableDelay_ = AddParameter(std::make_unique<ParameterNumber>(
        L"Variable Delay", Param::UnitSeconds, 0, 0.2, 0.005, 0.01, 4, true));
    delayFrequency_ = AddParameter(std::make_unique<ParameterNumber>(
        L"Delay Frequency", Param::UnitHz, 0.001, 20, 0.2, 0.1, 4, true));
    frequencyModulator_ = AddParameter(
        std::make_unique<Param::ParameterList>(L"Frequency Modulator", kShapes, 2, 0.0));
    volumeDepth_ = AddParameter(std::make_unique<ParameterNumber>(
        L"Volume Depth", Param::UnitPercent, 0, 100, 0, 1, 0, true));
    depthFrequency_ = AddParameter(std::make_unique<ParameterNumber>(
        L"Depth Frequency", Param::UnitHz, 0.001, 50, 0, 0.1, 3, true));
    depthModulator_ =
        AddParameter(std::make_unique<Param::ParameterList>(L"Depth Modulator", kShapes, 2, 0.0));
    // Taken from the ranges, not the current values: 0.5 + 0.2 = 0.7 s, so moving either delay
    // does not call for a longer line.
    maxDelay_ =
        fixedDelay_->GetNumber(Param::InfoMaximum) + variableDelay_->GetNumber(Param::InfoMaximum);
}

void BXFlangerEffect::Bind(AudioEffect* input, double time) {
    BXEffect::Bind(input, time);
    phaseStep_ = rate_ > 0 ? 1.0 / rate_ : 0.0;
    delayPhase_ = depthPhase_ = 0;
    writeIndex_ = 0;
    // At 48000 Hz this is 33600 + 5 = 33605 frames. The extra frames also keep the upper clamp
    // bound in Process above the lower one when the rate is 0.
    lineLength_ = static_cast<int>(std::trunc(std::max(rate_, 0.0) * maxDelay_ + 5.0));
    const size_t floats = static_cast<size_t>(lineLength_) *
                          static_cast<size_t>(std::clamp(channels_, 0, kMaxChannels));
    delayLine_.assign(floats, 0.0f);
}

int BXFlangerEffect::Process(float* buffer, int frames) {
    const int r = ReadInput(buffer, frames);
    // On an error or the end of the input, the line and both phases stay as they were.
    if (r <= 0) return r;
    const int ch = channels_;
    const int fm = static_cast<int>(frequencyModulator_->ValueAt(0));
    const int dm = static_cast<int>(depthModulator_->ValueAt(0));
    double t = static_cast<double>(position_) / rate_;
    BlockParameter source, effect, feedback, fixed, variable, delayFrequency, depth, depthFrequency;
    source.Begin(*sourceVolume_, t);
    effect.Begin(*effectVolume_, t);
    feedback.Begin(*feedback_, t);
    fixed.Begin(*fixedDelay_, t);
    variable.Begin(*variableDelay_, t);
    delayFrequency.Begin(*delayFrequency_, t);
    depth.Begin(*volumeDepth_, t);
    depthFrequency.Begin(*depthFrequency_, t);
    const int length = lineLength_;
    // The longest delay the line holds with the interpolation partner one frame further back.
    const double longest = length - 2;
    float* line = delayLine_.data();
    float* p = buffer;
    for (int i = 0; i < r; ++i, p += ch, t += secondsPerFrame_) {
        const double s = source.At(t) * 0.01, e = effect.At(t) * 0.01;
        const double f = feedback.At(t) * 0.01;
        const double d0 = fixed.At(t), dv = variable.At(t);
        const double v = depth.At(t) * 0.01;
        const double m1 = Modulate(fm, delayPhase_, phaseStep_, delayFrequency.At(t));
        const double m2 = Modulate(dm, depthPhase_, phaseStep_, depthFrequency.At(t));
        // A triangle swings below the fixed delay: never read less than one frame back, never
        // the frame being written.
        const double d = std::clamp((dv * m1 + d0) * rate_ + 1.0, 1.0, longest);
        // Splits the delay into whole frames and a fraction. A delay of 361.25 frames reads 361
        // and 362 frames back and weights them 0.75 and 0.25.
        const int w = static_cast<int>(d);
        const float phi = static_cast<float>(d - w);
        // The delay is shorter than the line, so adding the length once is enough to wrap either
        // index.
        int e0 = writeIndex_ - w;
        if (e0 < 0) e0 += length;
        int p0 = e0 - 1;
        if (p0 < 0) p0 += length;
        // Depth lowers the wet volume as the modulator rises: at full depth a modulator of 1
        // silences it, while a triangle at -1 doubles it.
        const float gain = static_cast<float>(e - e * m2 * v);
        const float* le = line + static_cast<size_t>(e0) * ch;
        const float* lp = line + static_cast<size_t>(p0) * ch;
        float* lw = line + static_cast<size_t>(writeIndex_) * ch;
        for (int c = 0; c < ch; ++c) {
            const float x = p[c];
            const float y = (lp[c] - le[c]) * phi + le[c];
            // The delayed sample is read before this write, and x keeps the input because the next
            // line overwrites it.
            lw[c] = x + y * static_cast<float>(f);
            p[c] = x * static_cast<float>(s) + y * gain;
        }
        if (++writeIndex_ >= length) writeIndex_ = 0;
    }
    return r;
}
