#include "effects/bxeffect.h"

#include "platform/base/rounding.h"
#include "streams/fourier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Window edges and start times are kept within this many seconds of 0 before they become
// frame counts, so that huge values read from a file cannot overflow the counters.
constexpr double kMaxSeconds = 1.0e9;

double Sane(double seconds, double fallback) noexcept {
    if (!std::isfinite(seconds)) return fallback;
    return std::clamp(seconds, 0.0, kMaxSeconds);
}

int64_t Frames(double seconds, double rate) noexcept {
    return Rounding::To<int64_t>(seconds * rate);
}

} // namespace

void EvaluateBlock(Param::Parameter& p, double t0, double step, int n, float* out) {
    if (n <= 0) return;
    // The point list is asked under the parameter's lock: the UI thread may be changing it.
    bool constant;
    {
        CSLock guard(p.Lock());
        constant = !p.Varying() || p.Points().size() < 2;
    }
    if (constant) {
        std::fill(out, out + n, static_cast<float>(p.ValueAt(t0)));
        return;
    }
    double t = t0;
    for (int i = 0; i < n; ++i, t += step)
        out[i] = static_cast<float>(p.ValueAt(t));
}

// ---- BXEffect ----

BXEffect::BXEffect(std::wstring name, double start, double finish, bool withVolumes)
    : AudioEffect(std::move(name), start, finish) {
    if (withVolumes) {
        effectVolume_ =
            AddParameter(std::make_unique<ParameterPercentVolume>(L"Effect Volume", 100));
        sourceVolume_ = AddParameter(std::make_unique<ParameterPercentVolume>(L"Source Volume", 0));
    }
}

void BXEffect::Bind(AudioEffect* input, double time) {
    AudioEffect::Bind(input, time);
    channels_ = input ? input->Channels() : 0;
    rate_ = input ? input->Rate() : 0.0;
    framesBeforeStart_ = 0;
    framesInWindow_ = 0;
    position_ = 0;
    secondsPerFrame_ = 0;
    if (!(rate_ > 0) || !std::isfinite(rate_)) return; // nothing to count in: pass through
    time = Sane(time, 0.0);
    position_ = Frames(time, rate_);
    secondsPerFrame_ = 1.0 / rate_;
    // A channel layout the effects cannot hold passes through unchanged.
    if (channels_ < 1 || channels_ > kMaxChannels) return;
    const double start = Sane(Start(), 0.0);
    const double finish = Sane(Finish(), 0.0);
    if (time < start) {
        framesBeforeStart_ = Frames(start - time, rate_);
        time = start;
    }
    if (finish > time) framesInWindow_ = Frames(finish - time, rate_);
}

int BXEffect::Read(float* buffer, int frames) {
    if (!input_) return 0;
    int left = frames;
    if (framesBeforeStart_ > 0 && left > 0) {
        const int k = static_cast<int>(std::min<int64_t>(framesBeforeStart_, left));
        const int r = ReadInput(buffer, k);
        if (r < 0) return r;
        framesBeforeStart_ -= r;
        position_ += r;
        left -= r;
        buffer += static_cast<size_t>(r) * channels_;
        // The input has no more for now: return what came and owe the rest, rather than
        // starting the window early.
        if (r < k) return frames - left;
    }
    if (framesInWindow_ > 0 && left > 0) {
        const int k = static_cast<int>(std::min<int64_t>(framesInWindow_, left));
        const int r = Enabled ? Process(buffer, k) : ReadInput(buffer, k);
        if (r < 0) return r;
        framesInWindow_ -= r;
        position_ += r;
        left -= r;
        buffer += static_cast<size_t>(r) * channels_;
    }
    if (framesInWindow_ != 0 || left <= 0) return frames - left;
    // Input the effect read ahead of the window's end goes out first, unchanged.
    if (HeldFrames() > 0) {
        const int r = TakeHeldFrames(buffer, left);
        position_ += r;
        left -= r;
        buffer += static_cast<size_t>(r) * channels_;
        if (left <= 0 || HeldFrames() > 0) return frames - left;
    }
    const int r = ReadInput(buffer, left);
    if (r < 0) return r;
    position_ += r;
    return frames - left + r;
}

// ---- BXFFTEffect ----

BXFFTEffect::BXFFTEffect(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, true) {}

BXFFTEffect::~BXFFTEffect() = default;

void BXFFTEffect::Bind(AudioEffect* input, double time) {
    BXEffect::Bind(input, time);
    const int channels = std::clamp(channels_, 0, kMaxChannels);
    for (int c = 0; c < channels; ++c) {
        if (!vocoders_[c]) vocoders_[c] = std::make_unique<Vocoder>();
        Vocoder& v = *vocoders_[c];
        v.SetWindow(Fourier::Kaiser);
        // A fresh set-up every run: the output of a run never depends on an earlier one.
        v.SetOscillatorMode(false);
        v.SetPitchRatio(1.0f);
        v.Setup(kOrder, 4, 1.0f, 1);
        PrepareVocoder(v);
        if (blocks_[c].size() != kBlock) blocks_[c].assign(kBlock, 0.0f);
    }
    dryRing_.assign(static_cast<size_t>(channels) * kRing, 0.0f);
    sourceGain_.resize(kBlock);
    effectGain_.resize(kBlock);
    readyFrames_ = 0;
    ringPos_ = 0;
    readBudget_ = 0;
    inputRead_ = 0;
    delivered_ = 0;
    inputEnded_ = false;
    windowFrames_ = framesInWindow_;
}

int BXFFTEffect::Process(float* buffer, int frames) {
    double t = static_cast<double>(position_) / rate_;
    blockTime_ = t;
    const int ch = channels_;
    int done = 0;
    while (done < frames) {
        if (readyFrames_ > 0) {
            int k = std::min(readyFrames_, frames - done);
            if (inputEnded_) k = static_cast<int>(std::min<int64_t>(k, inputRead_ - delivered_));
            if (k <= 0) break;
            EvaluateBlock(*sourceVolume_, t, secondsPerFrame_, k, sourceGain_.data());
            EvaluateBlock(*effectVolume_, t, secondsPerFrame_, k, effectGain_.data());
            const int offset = kBlock - readyFrames_;
            for (int i = 0; i < k; ++i) {
                const float sv = sourceGain_[i] * 0.01f, ev = effectGain_[i] * 0.01f;
                const float* dry =
                    dryRing_.data() + static_cast<size_t>(ringPos_ + offset + i) * ch;
                float* out = buffer + static_cast<size_t>(done + i) * ch;
                for (int c = 0; c < ch; ++c)
                    out[c] = blocks_[c][offset + i] * ev + dry[c] * sv;
            }
            t += k * secondsPerFrame_;
            readyFrames_ -= k;
            done += k;
            delivered_ += k;
        } else {
            const int r = NextBlock();
            if (r < 0) return done > 0 ? done : r;
            if (readyFrames_ == 0) break;
        }
    }
    return done;
}

int BXFFTEffect::NextBlock() {
    const int ch = channels_;
    while (readyFrames_ == 0) {
        const int b = ringPos_;
        ringPos_ = (ringPos_ + kBlock) % kRing;
        // Reading stops at the window's end; the blocks after it are silence.
        readBudget_ = inputEnded_ ? 0 : windowFrames_ - inputRead_;
        const int k = static_cast<int>(std::clamp<int64_t>(readBudget_, 0, kBlock));
        float* ring = dryRing_.data() + static_cast<size_t>(b) * ch;
        int r = 0;
        if (k > 0) {
            r = ReadInput(ring, k);
            if (r < 0) {
                ringPos_ = b; // the block was not read
                return r;
            }
            if (r < k) inputEnded_ = true;
            inputRead_ += r;
        }
        if (r < kBlock)
            std::memset(ring + static_cast<size_t>(r) * ch, 0,
                        sizeof(float) * static_cast<size_t>(kBlock - r) * ch);
        bool produced = false;
        for (int c = 0; c < ch; ++c) {
            float* block = blocks_[c].data();
            for (int i = 0; i < kBlock; ++i)
                block[i] = ring[static_cast<size_t>(i) * ch + c];
            produced = Spectral(c);
        }
        if (produced) readyFrames_ += kBlock;
        // The input ended and every frame it gave has been delivered: nothing more to make.
        if (inputEnded_ && delivered_ >= inputRead_) break;
    }
    return readyFrames_;
}
