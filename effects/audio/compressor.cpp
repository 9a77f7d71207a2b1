/*
 * Scales each frame by a smoothed gain worked out from a frame further ahead in the input, so the
 * gain starts to move before a change in level is delivered. Process refills lookAhead_, derives
 * level_ and gain_ from the frame one attack time ahead and multiplies the oldest held frame by
 * the result. Input therefore stays in the buffer between calls, and HeldFrames and TakeHeldFrames
 * give access to the real part of it. Bind has to run before Process, because it sizes that
 * buffer.
 */
#include "effects/audio/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr int kBlockAhead = 1024; // frames read beyond the look-ahead at each refill
}

BXCompressor::BXCompressor(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, true) {
    // "Gain" takes the place of the effect volume; "Source Volume" comes last.
    std::unique_ptr<Param::Parameter> source = TakeParameter(1);
    // Index 1 was taken out first because removing index 0 would have shifted it. The parameter
    // removed here is destroyed at once, so its pointer is cleared below; the one held in source
    // keeps its address, and sourceVolume_ stays usable.
    TakeParameter(0);
    effectVolume_ = nullptr;
    threshold_ = AddParameter(std::make_unique<Param::ParameterNumber>(
        L"Threshold", Param::UnitDecibel, -90, -6, -15, 0.5, 1, true));
    ratio_ = AddParameter(std::make_unique<Param::ParameterNumber>(L"Ratio", Param::UnitNone, 0.01,
                                                                   10, 0.5, 0.1, 2, true));
    attack_ = AddParameter(std::make_unique<Param::ParameterNumber>(L"Attack", Param::UnitSeconds,
                                                                    0, 1, 0.1, 0.01, 2, false));
    release_ = AddParameter(std::make_unique<Param::ParameterNumber>(L"Release", Param::UnitSeconds,
                                                                     0, 1, 0.1, 0.01, 2, false));
    makeup_ = AddParameter(std::make_unique<Param::ParameterNumber>(L"Gain", Param::UnitDecibel,
                                                                    -12, 12, 0, 0.5, 1, true));
    AddParameter(std::move(source));
}

void BXCompressor::Bind(AudioEffect* input, double time) {
    BXEffect::Bind(input, time);
    // Room for the longest look-ahead the Attack range allows plus one refill, whatever the
    // channel count.
    const double maxAttack = attack_->GetNumber(Param::InfoMaximum);
    // With the 1 s maximum at 48000 Hz this is 48000 + 1024 = 49024 frames, or 98048 floats in
    // stereo.
    const size_t frames =
        static_cast<size_t>(std::trunc(std::max(rate_, 0.0) * maxAttack)) + kBlockAhead;
    const size_t floats = frames * static_cast<size_t>(std::clamp(channels_, 0, kMaxChannels));
    if (lookAhead_.size() != floats) lookAhead_.assign(floats, 0.0f);
    bufferedFrames_ = 0;
    realFrames_ = 0;
    inputEnded_ = false;
    gain_ = 1.0;
    level_ = 0.0;
}

int BXCompressor::Process(float* buffer, int frames) {
    const int ch = channels_;
    const double a = attack_->ValueAt(0), r = release_->ValueAt(0);
    const int la = static_cast<int>(std::trunc(rate_ * a));
    // Over the attack time the distance between gain_ and its target shrinks to a thousandth. At 1
    // ms or less the factor is 0 and the gain jumps straight to the target.
    const double ca = a > 0.001 ? std::exp(std::log(0.001) / (a * rate_)) : 0.0;
    const double cr = r > 0.001 ? std::exp(std::log(0.001) / (r * rate_)) : 0.0;
    const int need = la + kBlockAhead;
    double t = static_cast<double>(position_) / rate_;
    BlockParameter source, makeup, threshold, ratio;
    source.Begin(*sourceVolume_, t);
    makeup.Begin(*makeup_, t);
    threshold.Begin(*threshold_, t);
    ratio.Begin(*ratio_, t);

    float* held = lookAhead_.data();
    int done = 0;
    while (done < frames) {
        // The detector reads la frames past the one delivered, so more than la must be held. At
        // 48000 Hz and 0.1 s, la is 4800 and need 5824, which allows 1024 frames per refill.
        if (bufferedFrames_ <= la) {
            if (!inputEnded_) {
                const int want = need - bufferedFrames_;
                const int got = ReadInput(held + static_cast<size_t>(bufferedFrames_) * ch, want);
                if (got < 0) return done > 0 ? done : got;
                // Real input follows whatever real frames are held (padding only ever comes
                // after the input's end).
                realFrames_ = bufferedFrames_ + got;
                // A short read is taken as the end of the input, and no further read follows until
                // Bind clears the flag.
                if (got < want) inputEnded_ = true;
            }
            // Silence after the last real frame lets the detector look past the end while the
            // remaining real frames are delivered.
            std::fill(held + static_cast<size_t>(std::max(realFrames_, bufferedFrames_)) * ch,
                      held + static_cast<size_t>(need) * ch, 0.0f);
            bufferedFrames_ = need;
        }
        // After the input's end only the real frames still held are delivered.
        int head = 0;
        while (done < frames && bufferedFrames_ > la && (!inputEnded_ || realFrames_ > 0)) {
            const double s = source.At(t) * 0.01;
            const double g = std::pow(10.0, makeup.At(t) / 20.0);
            const double T = std::pow(10.0, threshold.At(t) / 20.0);
            const double R = ratio.At(t);
            const float* ahead = held + static_cast<size_t>(head + la) * ch;
            float peak = 0.0f;
            for (int c = 0; c < ch; ++c)
                peak = std::max(peak, std::fabs(ahead[c]));
            level_ = 0.5 * peak + 0.5 * level_;
            // Ratio 0.5 with a level of four times the threshold aims at 4^-0.5 = 0.5, which
            // leaves twice the threshold. When neither case applies, the gain returns to 1 at the
            // release rate.
            if ((R < 1 && level_ >= T) || (R > 1 && level_ <= T))
                gain_ = gain_ * ca + (1.0 - ca) * std::pow(level_ / T, R - 1.0);
            else
                gain_ = gain_ * cr + (1.0 - cr);
            const float k = static_cast<float>(s + gain_ * g);
            const float* x = held + static_cast<size_t>(head) * ch;
            float* out = buffer + static_cast<size_t>(done) * ch;
            for (int c = 0; c < ch; ++c)
                out[c] = x[c] * k;
            ++head;
            --bufferedFrames_;
            if (realFrames_ > 0) --realFrames_;
            ++done;
            t += secondsPerFrame_;
        }
        if (head > 0)
            std::memmove(held, held + static_cast<size_t>(head) * ch,
                         sizeof(float) * static_cast<size_t>(bufferedFrames_) * ch);
        if (inputEnded_ && realFrames_ == 0) break;
    }
    return done;
}

int BXCompressor::HeldFrames() const noexcept {
    return realFrames_;
}

int BXCompressor::TakeHeldFrames(float* buffer, int frames) {
    // These frames leave without any gain applied, and the silence padding is not handed out.
    const int k = std::min(frames, realFrames_);
    if (k <= 0) return 0;
    const size_t ch = static_cast<size_t>(channels_);
    std::memcpy(buffer, lookAhead_.data(), sizeof(float) * k * ch);
    bufferedFrames_ -= k;
    realFrames_ -= k;
    std::memmove(lookAhead_.data(), lookAhead_.data() + k * ch,
                 sizeof(float) * static_cast<size_t>(bufferedFrames_) * ch);
    return k;
}
