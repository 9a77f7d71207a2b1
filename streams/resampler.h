#pragma once
// Sample-rate conversion. PolyphaseChannels converts the channels of a stream side by side;
// TransformPolyphaseResample is the conversion as a stage of a sample chain (an audio section
// played at another speed or rate); Resampler drives the same conversion for code that pushes
// blocks in and takes the results out (a capture pump).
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

// The converters and their histories for every channel of one stream. Set up with Init, then
// per block Process and Collect. Driven by one thread at a time.
//
// The channels of a block are converted side by side: the vector kernels take several channels
// at once (each filter tap loaded once for all of them), and a block whose work pays for more
// than one thread is split into groups of channels that run in parallel on the program's shared
// pool of workers (platform/threads/pool.h), the calling thread converting one group itself.
// Streams start no threads of their own, so a project of thousands of converting sections runs
// on the same few; a block that finds no free worker is converted by the caller alone. However
// the channels are grouped, each comes out exactly as it does converted on its own.
class PolyphaseChannels {
public:
    static constexpr int kFixedHalf = 192;     // history of the fixed-ratio filter, samples
    static constexpr int kArbitraryHalf = 128; // history of the arbitrary-factor filter
    static constexpr int kMaxFixedPhases = 2000;

    PolyphaseChannels();
    ~PolyphaseChannels();
    PolyphaseChannels(const PolyphaseChannels&) = delete;
    PolyphaseChannels& operator=(const PolyphaseChannels&) = delete;

    // Builds the converters and the buffers for `channels` channels and at most `chunk` input
    // frames a block (raised to 3 x the filter's half length). inputRate > 0: by rates, the
    // factor being the exact ratio of the rounded output rate to the input rate; 0: by factor
    // (output rate / input rate) with the arbitrary-factor converter. False when the converter
    // cannot be made (a factor that is not a positive finite number, an output rate of 0, no
    // channels, no memory).
    bool Init(int inputRate, double factor, int channels, int chunk);
    // Silent history, nothing pending: the state of a fresh stream.
    void Reset();
    // Converts the next `frames` interleaved frames; frames beyond Room() are dropped, and 0
    // frames means the input has ended: the next call flushes the filter's tail (once). Earlier
    // output not yet collected is discarded. Returns the frames produced, or -1 when a
    // conversion failed (then every later block fails too).
    //
    // `groups` 0 lets the work decide how many groups of channels run in parallel (one, on the
    // calling thread, unless the block pays for more); n > 0 splits the channels into at most n
    // groups whatever the block costs (for comparing the two).
    int Process(const float* interleaved, int frames, int groups = 0) noexcept;
    // Copies `count` frames of the last output, from the read offset on, to `interleaved` and
    // moves the read offset past them.
    void Collect(int count, float* interleaved) noexcept;

    [[nodiscard]] bool UsesFixedRatio() const noexcept { return usesFixed_; }
    [[nodiscard]] int Channels() const noexcept { return channels_; }
    [[nodiscard]] double Factor() const noexcept { return factor_; }
    [[nodiscard]] int Half() const noexcept { return half_; }
    [[nodiscard]] int Chunk() const noexcept { return chunk_; }
    // Input frames held (history included) and room for more.
    [[nodiscard]] int SampleCount() const noexcept { return sampleCount_; }
    [[nodiscard]] int Room() const noexcept { return chunk_ - sampleCount_; }
    // Frames of the last Process not yet collected.
    [[nodiscard]] int Pending() const noexcept { return outputCount_ - readOffset_; }
    // Groups of channels the last block was split into (1: converted on the calling thread).
    [[nodiscard]] int LastGroups() const noexcept { return lastGroups_; }

private:
    void Free() noexcept;
    // Converts channels first .. last - 1 of the current block with the fixed-ratio engine
    // `engine` (or the shared arbitrary-factor table): takes `taken` frames of their input (of
    // silence when `interleaved` is null), converts, and drops the history no longer needed.
    // Its time and output count go to `time` and `count`.
    void ConvertGroup(int first, int last, int engine, const float* interleaved, int taken,
                      double* time, int* count) noexcept;
    // Makes sure `groups` fixed-ratio engines exist; the engines there are when memory runs out.
    int EnsureEngines(int groups) noexcept;

    int channels_ = 0;
    double factor_ = 1.0;
    int half_ = kArbitraryHalf;
    int chunk_ = 0;
    int capacity_ = 0; // output samples a channel holds
    bool usesFixed_ = false;
    bool failed_ = false;
    bool ended_ = false;  // the tail has been flushed
    int sampleCount_ = 0; // input samples held per channel, history included
    double time_ = 0;     // next output's position in input samples from the buffers' start
    int outputCount_ = 0; // frames the last block produced
    int readOffset_ = 0;  // frames of them collected
    int lastGroups_ = 0;
    int inputStride_ = 0, outputStride_ = 0; // floats between channels' buffers
    Cmaccel::FloatArray input_;              // per channel: chunk + half + 2 samples
    Cmaccel::FloatArray output_;
    std::vector<const float*> inputs_; // each channel's input and output buffer
    std::vector<float*> outputs_;
    std::vector<double> groupTime_; // per group of the running block
    std::vector<int> groupCount_;
    // Fixed ratio: one engine per group that may run at once (the filter bank is shared, each
    // engine has working memory of its own); the first is made with the converter, the others
    // when a block first needs them. Arbitrary factor: one table every group reads.
    std::vector<std::unique_ptr<Cmaccel::PolyphaseFixed>> engines_;
    std::unique_ptr<Cmaccel::PolyphaseArbitrary> arbitrary_;
};

// Sample-rate conversion as a chain stage. Until a source is set it has 0 channels; setting a
// source of another channel count rebuilds the converter. Read converts a block at a time.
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

    // The interleaved input block: one refill of every channel (chunk x channels floats), made
    // with the converter. Sized to what a refill takes rather than to the most any stream could,
    // so that the hundreds of sections a large project converts at once do not each hold a
    // megabyte they never use.
    Heap<float> block_;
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

    // Converts an interleaved block (at most the chunk's frames; more are dropped). 0 frames
    // flushes the tail after the last block.
    void Feed(const float* interleaved, int frames);
    // The frames the last Feed produced, or -23 when the conversion failed.
    int Wait();
    // Copies the frames of the last Wait into `interleaved`.
    void Collect(float* interleaved);
    void Reset();

    [[nodiscard]] int Channels() const noexcept { return channels_; }

private:
    int channels_;
    int produced_ = 0;
    PolyphaseChannels converter_;
};
