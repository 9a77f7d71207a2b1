#pragma once
// The base of the built-in audio effects. BXEffect confines processing to the effect's window
// (Start .. Finish, seconds of the section's source time): frames before and after it pass
// through unchanged, and a disabled effect passes its window through too. It may own the two
// mixing parameters "Effect Volume" and "Source Volume". BXFFTEffect cuts the input into blocks
// of 512 frames, runs one Vocoder per channel over them (2048-point FFT, Kaiser window, four
// frames per FFT length) and mixes the processed signal with the input delayed to match.
//
// Parameters are evaluated at the time of the frame being produced: position / rate +
// i x secondsPerFrame. A parameter that does not vary is evaluated once per block.
// One thread binds and reads a chain at a time; buffers are sized at Bind, never while reading.
#include "effects/audioeffect.h"

#include <cstdint>
#include <memory>
#include <vector>

class Vocoder;

class BXEffect : public AudioEffect {
public:
    static constexpr int kMaxChannels = 8;

    // With `withVolumes` the effect gets "Effect Volume" (100 %) and then "Source Volume"
    // (0 %) as its first parameters.
    BXEffect(std::wstring name, double start, double finish, bool withVolumes);

    [[nodiscard]] double Rate() override { return rate_; }
    [[nodiscard]] int Channels() override { return channels_; }
    // Takes the input's channels and rate and works out the frames before and inside the
    // window from `time`. Non-finite or out-of-range window edges are read as the nearest
    // sensible value so that the frame counts stay meaningful.
    void Bind(AudioEffect* input, double time) override;
    // Passes frames before the window through, processes the window (or passes it when
    // disabled) and passes what follows through. A read that delivers less than asked before
    // the window starts returns at once: the remaining frames are owed, not processed early.
    int Read(float* buffer, int frames) override;

    // Counters for the tests and the previewer.
    [[nodiscard]] int64_t Position() const noexcept { return position_; }
    [[nodiscard]] int64_t FramesBeforeStart() const noexcept { return framesBeforeStart_; }
    [[nodiscard]] int64_t FramesInWindow() const noexcept { return framesInWindow_; }

protected:
    // Processes `frames` frames of the window, reading them from the input itself; returns the
    // frames written or the input's negative result. Called only while the effect is enabled.
    virtual int Process(float* buffer, int frames) = 0;
    // Frames an effect still holds from the input beyond what it delivered (look-ahead); once
    // the window ends they are handed out, unchanged, before the input is read again.
    virtual int HeldFrames() const noexcept { return 0; }
    // Copies up to `frames` held frames (unprocessed input, in order) into the buffer and
    // forgets them; returns the count.
    virtual int TakeHeldFrames(float* /*buffer*/, int /*frames*/) { return 0; }

    // Reads from the input, returning its result.
    int ReadInput(float* buffer, int frames) { return input_->Read(buffer, frames); }

    int64_t position_ = 0;
    int64_t framesBeforeStart_ = 0;
    int64_t framesInWindow_ = 0;
    int channels_ = 0;
    double rate_ = 0;
    double secondsPerFrame_ = 0;
    ParameterPercentVolume* sourceVolume_ = nullptr;
    ParameterPercentVolume* effectVolume_ = nullptr;
};

// A parameter read frame by frame within one block: evaluated once when its graph cannot
// change (it does not vary), else at every frame's time.
class BlockParameter {
public:
    void Begin(Param::Parameter& p, double t) {
        parameter_ = &p;
        {
            // The point list is asked under the parameter's lock: the editor may be changing it.
            CSLock guard(p.Lock());
            constant_ = !p.Varying() || p.Points().size() < 2;
        }
        value_ = constant_ ? p.ValueAt(t) : 0.0;
    }
    [[nodiscard]] double At(double t) const { return constant_ ? value_ : parameter_->ValueAt(t); }

private:
    Param::Parameter* parameter_ = nullptr;
    double value_ = 0;
    bool constant_ = true;
};

// Fills `out` with the values of a parameter at t0, t0 + step, ... (n values), evaluating once
// when the graph cannot change over the block.
void EvaluateBlock(Param::Parameter& p, double t0, double step, int n, float* out);

class BXFFTEffect : public BXEffect {
public:
    static constexpr int kBlock = 512;     // hop
    static constexpr int kOrder = 11;      // FFT of 2048 points
    static constexpr int kRing = 2048;     // frames of the dry ring
    static constexpr int kDryDelay = 1536; // three blocks
    static constexpr int kBins = 1024;     // magnitudes a spectral table holds

    BXFFTEffect(std::wstring name, double start, double finish);
    ~BXFFTEffect() override;

    // Also sets up a fresh vocoder for each channel, so that what a run produces never depends
    // on an earlier run, and clears the dry ring.
    void Bind(AudioEffect* input, double time) override;

protected:
    int Process(float* buffer, int frames) override;
    // Reads and processes the next block; returns the frames ready, or the input's negative
    // result. Overrides compute their per-block values first and then call this one.
    virtual int NextBlock();
    // Processes block `channel` in place; true when the channel's vocoder produced output.
    virtual bool Spectral(int channel) = 0;
    // Prepares a channel's vocoder after its set-up (Pitch switches on the oscillator bank).
    virtual void PrepareVocoder(Vocoder& /*vocoder*/) {}

    [[nodiscard]] Vocoder* VocoderOf(int channel) const noexcept {
        return vocoders_[channel].get();
    }
    [[nodiscard]] float* Block(int channel) noexcept { return blocks_[channel].data(); }
    // Time of the first frame of the current Process call.
    [[nodiscard]] double BlockTime() const noexcept { return blockTime_; }

private:
    int readyFrames_ = 0;
    int ringPos_ = 0;
    int64_t readBudget_ = 0;
    double blockTime_ = 0;
    // Input frames of the window read so far and the window's length at Bind: reading stops
    // at the window's end (later blocks are padded with silence), so no input frame is held
    // beyond the window when it ends.
    int64_t inputRead_ = 0;
    int64_t windowFrames_ = 0;
    // Frames delivered in the window; once the input has ended inside the window no more
    // frames are delivered than were read, so the effect never lengthens the stream.
    int64_t delivered_ = 0;
    bool inputEnded_ = false;
    std::unique_ptr<Vocoder> vocoders_[kMaxChannels];
    std::vector<float> blocks_[kMaxChannels];
    std::vector<float> dryRing_;
    std::vector<float> sourceGain_, effectGain_; // per-frame values of one block
};
