#pragma once
// Sample-rate conversion: one worker thread per channel, the channels of a block converted in
// parallel. TransformPolyphaseResample is the conversion as a stage of a sample chain (an audio
// section played at another speed or rate); Resampler drives the same threads for code that
// pushes blocks in and takes the results out (a capture pump).
//
// Exact rational ratios that need at most 2000 filter phases (44100 <-> 48000 needs 160 or
// 147) use a precomputed polyphase filter bank of 384 taps; speed factors and awkward ratios
// use the arbitrary-factor converter (254 taps interpolated from 256 phases per sample).
#include "platform/cmaccel/memory.h"
#include "streams/transform.h"

#include <memory>
#include <vector>

namespace Cmaccel {
class PolyphaseFixed;
class PolyphaseArbitrary;
} // namespace Cmaccel

// Converts one channel, one job per kick. The owner sets the rates, calls Init on its own
// thread, then per block SetJob, Kick, WaitDone and Collect; while the worker runs the owner
// touches neither the job's samples nor this thread's buffers.
class PolyphaseResampleThread : public TransformThread {
public:
    static constexpr int kFixedHalf = 192;     // history of the fixed-ratio filter, samples
    static constexpr int kArbitraryHalf = 128; // history of the arbitrary-factor filter
    static constexpr int kMaxFixedPhases = 2000;

    PolyphaseResampleThread();
    ~PolyphaseResampleThread() override;

    // Set before Init: the input rate (0 selects the arbitrary-factor converter) and the factor
    // (output rate / input rate).
    int inputRate = 0;
    double factor = 1.0;

    // Builds the converter and the buffers for at most `chunk` input samples a job (raised to
    // 3 x the filter's half length) and starts the worker. False when the converter cannot be
    // made (a factor that is not a positive finite number, an output rate of 0, no memory).
    bool Init(int chunk);
    // Silent history, nothing pending: the state of a fresh stream.
    void Reset();
    // The next job: `frames` samples of one channel, every `stride`-th float from `first`.
    // Frames beyond what the input buffer has room for are dropped; 0 frames means the input
    // has ended, and the next job flushes the filter's tail (once).
    void SetJob(const float* first, int stride, int frames) noexcept;
    // Copies `count` samples of the last job's output, from the read offset on, to every
    // `stride`-th float of `dst`, and moves the read offset past them.
    void Collect(int count, float* dst, int stride) noexcept;

    [[nodiscard]] bool UsesFixedRatio() const noexcept { return fixed_ != nullptr; }
    [[nodiscard]] int Half() const noexcept { return half_; }
    [[nodiscard]] int Chunk() const noexcept { return chunk_; }
    [[nodiscard]] int SampleCount() const noexcept { return sampleCount_; }
    [[nodiscard]] int OutputCount() const noexcept { return outputCount_; }

protected:
    void Work() override;
    void Cleanup() override;

private:
    int half_ = kArbitraryHalf;
    int chunk_ = 0;
    Cmaccel::FloatArray input_; // chunk + half + 2 samples
    int sampleCount_ = 0;
    double time_ = 0; // next output's position in input samples from input_[0]
    Cmaccel::FloatArray output_;
    int outputCapacity_ = 0;
    int outputCount_ = 0;
    int readOffset_ = 0;
    const float* jobFirst_ = nullptr;
    int jobStride_ = 1;
    int jobFrames_ = 0;
    bool ended_ = false;
    std::unique_ptr<Cmaccel::PolyphaseFixed> fixed_;
    std::unique_ptr<Cmaccel::PolyphaseArbitrary> arbitrary_;
};

// Sample-rate conversion as a chain stage. Until a source is set it has 0 channels; setting a
// source of another channel count rebuilds the channel threads. Read runs on the thread that
// pulls the chain, which waits while the channel threads convert.
class TransformPolyphaseResample : public Bfx::Transform {
public:
    // From sourceRate to outputRate (the factor is their ratio).
    static std::unique_ptr<TransformPolyphaseResample> CreateForRates(int sourceRate,
                                                                      int outputRate, int chunk);
    // By a factor (output rate / input rate) with the arbitrary-factor converter.
    static std::unique_ptr<TransformPolyphaseResample> CreateForFactor(double factor, int chunk);
    ~TransformPolyphaseResample() override;

    // False when a channel thread cannot be initialised (or the input block allocated).
    bool SetSource(Bfx::Transform* source) override;
    // Delivers converted frames; fewer than asked once the source and the filter's tail are
    // exhausted. A source failure is passed on; a failed channel thread gives -23.
    int Read(float* buffer, int frames) override;
    void Rewind() override;
    // Passed to the source; the filter history is kept.
    bool Seek(double seconds) override;
    // trunc(source rate x factor + 0.5) while a source is set.
    int Rate() override;

    [[nodiscard]] double Factor() const noexcept { return factor_; }
    // The channel threads (empty until a source is set); for tests and diagnostics.
    [[nodiscard]] const std::vector<std::unique_ptr<PolyphaseResampleThread>>& Threads() const {
        return threads_;
    }

private:
    TransformPolyphaseResample(int inputRate, double factor, int chunk);
    bool MakeThreadsReady();
    void DestroyThreads();

    TransformBuffer block_{8}; // interleaved input block; grown to chunk x channels when needed
    int inputRate_;
    double factor_;
    int chunk_;
    int pending_ = 0;
    bool threadsReady_ = false;
    std::vector<std::unique_ptr<PolyphaseResampleThread>> threads_;
};

// The same conversion driven by a caller that pushes blocks: Feed, Wait, Collect.
class Resampler {
public:
    // inputRate 0: by factor. Throws Berr::Error(23) when a channel thread cannot be made.
    Resampler(int inputRate, double factor, int channels, int chunk);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Hands every channel its part of an interleaved block and starts the conversion. The block
    // must stay untouched until Wait returns. 0 frames flushes the tail after the last block.
    void Feed(const float* interleaved, int frames);
    // Waits for every channel: the frames produced, or -23 when a channel failed.
    int Wait();
    // Copies the frames of the last Wait into `interleaved`.
    void Collect(float* interleaved);
    void Reset();

    [[nodiscard]] int Channels() const noexcept { return channels_; }

private:
    int channels_;
    std::vector<std::unique_ptr<PolyphaseResampleThread>> threads_;
};
