#pragma once
// Sample-rate conversion. PolyphaseChannels converts the channels of a stream side by side,
// each on a worker thread of its own (PolyphaseResampleThread) made when the converter is set
// up; TransformPolyphaseResample is the conversion as a stage of a sample chain (an audio
// section played at another speed or rate); Resampler drives the same conversion for code that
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

class PolyphaseResampleThread;

// The converters and their histories for every channel of one stream. Set up with Init, then
// per block Process (or Start and Finish) and Collect. Driven by one thread at a time; the
// channels of a block are converted in parallel by one worker thread each, which only ever
// touches its own channel's buffers while the driving thread waits.
class PolyphaseChannels {
public:
    static constexpr int kFixedHalf = 192;     // history of the fixed-ratio filter, samples
    static constexpr int kArbitraryHalf = 128; // history of the arbitrary-factor filter
    static constexpr int kMaxFixedPhases = 2000;

    PolyphaseChannels();
    ~PolyphaseChannels();
    PolyphaseChannels(const PolyphaseChannels&) = delete;
    PolyphaseChannels& operator=(const PolyphaseChannels&) = delete;

    // Builds the converters, the buffers and the channels' worker threads for `channels`
    // channels and at most `chunk` input frames a block (raised to 3 x the filter's half
    // length). inputRate > 0: by rates, the factor being the exact ratio of the rounded output
    // rate to the input rate; 0: by factor (output rate / input rate) with the arbitrary-factor
    // converter. False when the converter cannot be made (a factor that is not a positive
    // finite number, an output rate of 0, no channels, no memory, no thread).
    bool Init(int inputRate, double factor, int channels, int chunk);
    // Silent history, nothing pending: the state of a fresh stream. Not while a block runs.
    void Reset();
    // Converts the next `frames` interleaved frames; frames beyond Room() are dropped, and 0
    // frames means the input has ended: the next call flushes the filter's tail (once). Earlier
    // output not yet collected is discarded. Returns the frames produced, or -1 when a worker
    // failed (then every later block fails too).
    int Process(const float* interleaved, int frames) noexcept;
    // Process in two steps: Start hands every channel its part of the block and wakes the
    // workers; `interleaved` must stay untouched until Finish, which waits for all of them.
    void Start(const float* interleaved, int frames) noexcept;
    int Finish() noexcept;
    // Copies `count` frames of the last output, from the read offset on, to `interleaved` and
    // moves the read offset past them.
    void Collect(int count, float* interleaved) noexcept;

    [[nodiscard]] bool UsesFixedRatio() const noexcept { return usesFixed_; }
    [[nodiscard]] int Channels() const noexcept { return channels_; }
    [[nodiscard]] double Factor() const noexcept { return factor_; }
    [[nodiscard]] int Half() const noexcept { return half_; }
    [[nodiscard]] int Chunk() const noexcept { return chunk_; }
    // Input frames held (history included) and room for more.
    [[nodiscard]] int SampleCount() const noexcept;
    [[nodiscard]] int Room() const noexcept { return chunk_ - SampleCount(); }
    // Frames of the last Process not yet collected.
    [[nodiscard]] int Pending() const noexcept { return outputCount_ - readOffset_; }
    // The worker threads (one per channel); for tests.
    [[nodiscard]] int Workers() const noexcept { return static_cast<int>(workers_.size()); }

private:
    void Free() noexcept;

    int channels_ = 0;
    double factor_ = 1.0;
    int half_ = kArbitraryHalf;
    int chunk_ = 0;
    bool usesFixed_ = false;
    bool failed_ = false;
    int inputStride_ = 0, outputStride_ = 0; // floats between channels' buffers
    Cmaccel::FloatArray input_;              // per channel: chunk + half + 2 samples
    Cmaccel::FloatArray output_;
    int outputCount_ = 0;
    int readOffset_ = 0;
    // Read only while blocks run, so the workers share it.
    std::unique_ptr<Cmaccel::PolyphaseArbitrary> arbitrary_;
    // Last: the workers end before the buffers and the filter they use go.
    std::vector<std::unique_ptr<PolyphaseResampleThread>> workers_;
};

// Sample-rate conversion as a chain stage. Until a source is set it has 0 channels; setting a
// source of another channel count rebuilds the converter. Read hands each block to the
// channels' workers and waits for them.
class TransformPolyphaseResample : public Bfx::Transform {
public:
    // From sourceRate to outputRate (the factor is their ratio).
    static std::unique_ptr<TransformPolyphaseResample> CreateForRates(int sourceRate,
                                                                      int outputRate, int chunk);
    // By a factor (output rate / input rate) with the arbitrary-factor converter.
    static std::unique_ptr<TransformPolyphaseResample> CreateForFactor(double factor, int chunk);
    ~TransformPolyphaseResample() override;

    // False when the converter cannot be made (or the input block allocated).
    bool SetSource(Bfx::Transform* source) override;
    // Delivers converted frames; fewer than asked once the source and the filter's tail are
    // exhausted. A source failure is passed on; a stage without a converter gives -23.
    int Read(float* buffer, int frames) override;
    void Rewind() override;
    // Passed to the source; the filter history is kept.
    bool Seek(double seconds) override;
    // trunc(source rate x factor + 0.5) while a source is set.
    int Rate() override;

    [[nodiscard]] double Factor() const noexcept { return factor_; }
    // The converter (null until a source is set); for tests and diagnostics.
    [[nodiscard]] const PolyphaseChannels* Converter() const noexcept { return converter_.get(); }

private:
    TransformPolyphaseResample(int inputRate, double factor, int chunk);
    bool MakeConverter();

    TransformBuffer block_{8}; // interleaved input block; grown to chunk x channels when needed
    int inputRate_;
    double factor_;
    int chunk_;
    std::unique_ptr<PolyphaseChannels> converter_;
};

// The same conversion driven by a caller that pushes blocks: Feed, Wait, Collect.
class Resampler {
public:
    // inputRate 0: by factor. Throws Berr::Error(23) when the converter cannot be made.
    Resampler(int inputRate, double factor, int channels, int chunk);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Hands an interleaved block (at most the chunk's frames) to the channels' workers, which
    // convert it while the caller goes on; the block stays untouched until Wait. 0 frames
    // flushes the tail after the last block.
    void Feed(const float* interleaved, int frames);
    // Waits for the workers: the frames the last Feed produced, or -23 when one failed.
    int Wait();
    // Copies the frames of the last Wait into `interleaved`.
    void Collect(float* interleaved);
    void Reset();

    [[nodiscard]] int Channels() const noexcept { return channels_; }

private:
    int channels_;
    bool fed_ = false;
    int produced_ = 0;
    PolyphaseChannels converter_;
};
