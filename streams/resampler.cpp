#include "streams/resampler.h"

#include "platform/base/berr.h"
#include "platform/cmaccel/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr double kKaiserAlpha = 9.0;
constexpr int kArbitrarySteps = 256;
// Output buffers beyond this many samples a job mean a nonsensical factor or chunk.
constexpr double kMaxOutput = 1 << 26;

double RollOff(bool down) {
    return down ? 0.98 : 0.9925;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PolyphaseResampleThread
// ---------------------------------------------------------------------------------------------

// One channel's converter: its history and output buffers (slices of the stream's arrays), its
// conversion time, and the worker that converts one block per Kick.
class PolyphaseResampleThread final : public TransformThread {
public:
    // `fixed` is the channel's own fixed-ratio converter (its kernels keep working memory), or
    // null with `arbitrary`, which every channel reads.
    PolyphaseResampleThread(std::unique_ptr<Cmaccel::PolyphaseFixed> fixed,
                            Cmaccel::PolyphaseArbitrary* arbitrary, double factor, int half,
                            int chunk, float* input, float* output, int capacity) noexcept
        : fixed_(std::move(fixed)), arbitrary_(arbitrary), factor_(factor), half_(half),
          chunk_(chunk), input_(input), output_(output), capacity_(capacity) {
        SetStackSize(kStackBytes);
        // The readers and device pumps that wait for it run raised.
        SetPriority(Threads::ThreadPriority::Higher);
        Reset();
    }
    ~PolyphaseResampleThread() override { Stop(); }

    // Silent history, time at the filter's half: a fresh stream.
    void Reset() noexcept {
        sampleCount_ = half_;
        time_ = half_;
        outputCount_ = 0;
        ended_ = false;
        std::memset(input_, 0, sizeof(float) * static_cast<size_t>(half_));
    }
    // The next block: `frames` samples, every `stride`-th float from `first`; 0 ends the input.
    void SetJob(const float* first, int stride, int frames) noexcept {
        first_ = first;
        stride_ = stride;
        frames_ = frames;
    }
    [[nodiscard]] int OutputCount() const noexcept { return outputCount_; }
    [[nodiscard]] int SampleCount() const noexcept { return sampleCount_; }

protected:
    void Work() override {
        outputCount_ = 0;
        if (frames_ > 0) {
            const int n = std::max(std::min(frames_, chunk_ - sampleCount_), 0);
            float* to = input_ + sampleCount_;
            if (stride_ == 1) {
                std::memcpy(to, first_, sizeof(float) * static_cast<size_t>(n));
            } else {
                for (int i = 0; i < n; ++i)
                    to[i] = first_[static_cast<size_t>(i) * static_cast<size_t>(stride_)];
            }
            sampleCount_ += n;
        } else {
            if (ended_) return;
            // The input has ended: half a filter of silence brings the tail out.
            ended_ = true;
            std::memset(input_ + sampleCount_, 0, sizeof(float) * static_cast<size_t>(half_));
            sampleCount_ += half_;
        }
        const int length = sampleCount_ - half_ - static_cast<int>(std::trunc(time_));
        const float* in = input_;
        float* out = output_;
        if (fixed_)
            outputCount_ = fixed_->Convert(&in, 1, length, &out, capacity_, 1.0f, &time_);
        else
            outputCount_ =
                arbitrary_->Convert(&in, 1, length, &out, capacity_, factor_, 1.0f, &time_);
        // Drop what lies more than half a filter before the next output; the rest moves to the
        // front. A factor far below 1 can put the next output beyond the samples held: then
        // every sample goes and the time keeps the distance.
        const int consumed =
            std::clamp(static_cast<int>(std::trunc(time_)) - half_, 0, sampleCount_);
        sampleCount_ -= consumed;
        std::memmove(input_, input_ + consumed, sizeof(float) * static_cast<size_t>(sampleCount_));
        time_ -= consumed;
    }

private:
    static constexpr size_t kStackBytes = 256 * 1024;

    std::unique_ptr<Cmaccel::PolyphaseFixed> fixed_;
    Cmaccel::PolyphaseArbitrary* arbitrary_; // shared: Convert at its prepared factor only reads it
    double factor_;
    int half_, chunk_;
    float* input_;  // chunk + half + 2 samples
    float* output_; // capacity_ samples
    int capacity_;
    int sampleCount_ = 0;
    double time_ = 0; // next output's position in input samples from the buffer's start
    int outputCount_ = 0;
    bool ended_ = false;
    const float* first_ = nullptr;
    int stride_ = 1, frames_ = 0;
};

// ---------------------------------------------------------------------------------------------
// PolyphaseChannels
// ---------------------------------------------------------------------------------------------

PolyphaseChannels::PolyphaseChannels() = default;

PolyphaseChannels::~PolyphaseChannels() {
    Free();
}

void PolyphaseChannels::Free() noexcept {
    workers_.clear(); // ends the threads before their buffers and filter go
    arbitrary_.reset();
    input_.reset();
    output_.reset();
    channels_ = 0;
    chunk_ = 0;
    usesFixed_ = false;
    failed_ = false;
    outputCount_ = readOffset_ = 0;
}

bool PolyphaseChannels::Init(int inputRate, double factor, int channels, int chunk) {
    Free();
    if (inputRate > 0) factor = std::trunc(inputRate * factor + 0.5) / inputRate;
    if (!(factor > 0.0) || !std::isfinite(factor) || channels <= 0) return false;
    try {
        int rate = inputRate;
        long long outRate = 0;
        if (rate > 0) {
            outRate = static_cast<long long>(std::trunc(rate * factor + 0.5));
            if (outRate <= 0 || outRate > (1LL << 30)) return false;
            const long long g = std::gcd(static_cast<long long>(rate), outRate);
            // Ratios needing more phases than that use the arbitrary-factor converter.
            if (outRate / g > kMaxFixedPhases) rate = 0;
        }
        half_ = rate > 0 ? kFixedHalf : kArbitraryHalf;
        const int chunkAfter = std::max(chunk, 3 * half_);
        if (static_cast<double>(chunkAfter) * factor > kMaxOutput) return false;
        const int capacity = static_cast<int>(std::trunc(chunkAfter * factor + 0.5)) + 2;

        std::unique_ptr<Cmaccel::PolyphaseFixed> fixed;
        if (rate > 0) {
            fixed = Cmaccel::PolyphaseFixed::Create(rate, static_cast<int>(outRate), 2 * half_,
                                                    RollOff(outRate < rate), kKaiserAlpha);
            if (!fixed) return false;
        } else {
            arbitrary_ = Cmaccel::PolyphaseArbitrary::Create(
                (2 * half_ - 2) * std::min(factor, 1.0), kArbitrarySteps, RollOff(factor < 1.0),
                kKaiserAlpha);
            // Build the filter table now, so that blocks never allocate and the workers only
            // read it.
            if (!arbitrary_ || !arbitrary_->Prepare(factor) ||
                arbitrary_->HalfLength(factor) > half_) {
                Free();
                return false;
            }
        }
        // Each channel's buffers start on a cache line, so the workers never share one.
        auto round = [](long long n) { return static_cast<int>((n + 15) / 16 * 16); };
        inputStride_ = round(static_cast<long long>(chunkAfter) + half_ + 2);
        outputStride_ = round(capacity);
        input_ = Cmaccel::AllocFloats(static_cast<size_t>(inputStride_) * channels);
        output_ = Cmaccel::AllocFloats(static_cast<size_t>(outputStride_) * channels);
        workers_.reserve(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            std::unique_ptr<Cmaccel::PolyphaseFixed> own;
            if (fixed) own = c + 1 < channels ? fixed->Clone() : std::move(fixed);
            workers_.push_back(std::make_unique<PolyphaseResampleThread>(
                std::move(own), arbitrary_.get(), factor, half_, chunkAfter,
                input_.get() + static_cast<size_t>(c) * inputStride_,
                output_.get() + static_cast<size_t>(c) * outputStride_, capacity));
            // Made now, so that no block waits for a thread to start.
            if (!workers_.back()->Launch()) {
                Free();
                return false;
            }
        }
        channels_ = channels;
        factor_ = factor;
        chunk_ = chunkAfter;
        usesFixed_ = rate > 0;
    } catch (const std::bad_alloc&) {
        Free();
        return false;
    }
    Reset();
    return true;
}

void PolyphaseChannels::Reset() {
    readOffset_ = 0;
    outputCount_ = 0;
    for (auto& worker : workers_)
        worker->Reset();
}

int PolyphaseChannels::SampleCount() const noexcept {
    return workers_.empty() ? 0 : workers_.front()->SampleCount();
}

void PolyphaseChannels::Start(const float* interleaved, int frames) noexcept {
    outputCount_ = 0;
    readOffset_ = 0;
    if (failed_) return;
    for (int c = 0; c < channels_; ++c) {
        PolyphaseResampleThread& worker = *workers_[static_cast<size_t>(c)];
        worker.SetJob(frames > 0 ? interleaved + c : nullptr, channels_, std::max(frames, 0));
        try {
            worker.Kick();
        } catch (...) {
            failed_ = true; // the worker was not woken; WaitDone answers at once
        }
    }
}

int PolyphaseChannels::Finish() noexcept {
    if (workers_.empty()) return 0;
    // Every worker is waited for, also after a failure: none may still read the block.
    bool done = !failed_;
    for (auto& worker : workers_) {
        try {
            if (!worker->WaitDone()) done = false;
        } catch (...) {
            done = false;
        }
    }
    if (!done) {
        failed_ = true;
        outputCount_ = 0;
        return -1;
    }
    outputCount_ = workers_.front()->OutputCount();
    return outputCount_;
}

int PolyphaseChannels::Process(const float* interleaved, int frames) noexcept {
    Start(interleaved, frames);
    return Finish();
}

void PolyphaseChannels::Collect(int count, float* interleaved) noexcept {
    count = std::clamp(count, 0, Pending());
    if (channels_ == 1) {
        std::memcpy(interleaved, output_.get() + readOffset_, sizeof(float) * count);
    } else if (channels_ == 2) {
        const float* l = output_.get() + readOffset_;
        const float* r = l + outputStride_;
        for (int i = 0; i < count; ++i) {
            interleaved[2 * i] = l[i];
            interleaved[2 * i + 1] = r[i];
        }
    } else {
        for (int c = 0; c < channels_; ++c) {
            const float* src = output_.get() + static_cast<size_t>(c) * outputStride_ + readOffset_;
            for (int i = 0; i < count; ++i)
                interleaved[static_cast<size_t>(i) * channels_ + c] = src[i];
        }
    }
    readOffset_ += count;
}

// ---------------------------------------------------------------------------------------------
// TransformPolyphaseResample
// ---------------------------------------------------------------------------------------------

TransformPolyphaseResample::TransformPolyphaseResample(int inputRate, double factor, int chunk)
    : inputRate_(inputRate), factor_(factor), chunk_(chunk) {
    channels_ = 0;
}

std::unique_ptr<TransformPolyphaseResample>
TransformPolyphaseResample::CreateForRates(int sourceRate, int outputRate, int chunk) {
    const double factor = sourceRate > 0 ? static_cast<double>(outputRate) / sourceRate : 0.0;
    return std::unique_ptr<TransformPolyphaseResample>(
        new TransformPolyphaseResample(sourceRate, factor, chunk));
}

std::unique_ptr<TransformPolyphaseResample>
TransformPolyphaseResample::CreateForFactor(double factor, int chunk) {
    return std::unique_ptr<TransformPolyphaseResample>(
        new TransformPolyphaseResample(0, factor, chunk));
}

TransformPolyphaseResample::~TransformPolyphaseResample() = default;

bool TransformPolyphaseResample::SetSource(Bfx::Transform* source) {
    if (source == source_ && source) return true;
    // The converter holds every channel: a source of another channel count needs a new one.
    if (source && converter_ && source->Channels() != converter_->Channels()) {
        converter_.reset();
        channels_ = 0;
    }
    source_ = source;
    if (!source) return true;
    property_ = source->Property();
    channels_ = source->Channels();
    rate_ = source->Rate();
    return MakeConverter();
}

bool TransformPolyphaseResample::MakeConverter() {
    if (converter_) return true;
    auto converter = std::make_unique<PolyphaseChannels>();
    if (!converter->Init(inputRate_, factor_, channels_, chunk_)) return false;
    // The input block holds one refill of every channel: size it to the chunk, whatever the
    // rate and channel count.
    const size_t need = static_cast<size_t>(converter->Chunk()) * channels_;
    if (need > block_.Size() && !block_.Alloc(need)) return false;
    // Nothing half-built stays: Read fails, and a later SetSource tries again.
    converter_ = std::move(converter);
    return true;
}

int TransformPolyphaseResample::Read(float* buffer, int frames) {
    // No converter with a source: it could not be made, a failure SetSource reported.
    if (!source_ || !converter_) return source_ ? -Berr::Unknown : 0;
    PolyphaseChannels& conv = *converter_;
    const int channels = conv.Channels();
    int delivered = 0;
    while (frames > 0) {
        const int pending = conv.Pending();
        if (pending > 0) {
            const int c = std::min(pending, frames);
            conv.Collect(c, buffer);
            delivered += c;
            if (c == frames) break;
            buffer += static_cast<size_t>(c) * channels;
            frames -= c;
        }
        const int got = source_->Read(block_.Get(), conv.Room());
        if (got < 0) return got;
        const int made = conv.Process(block_.Get(), got);
        if (made < 0) return -Berr::Unknown;
        if (made == 0) break;
    }
    return delivered;
}

void TransformPolyphaseResample::Rewind() {
    if (converter_) converter_->Reset();
    if (source_) source_->Rewind();
}

bool TransformPolyphaseResample::Seek(double seconds) {
    return source_ ? source_->Seek(seconds) : false;
}

int TransformPolyphaseResample::Rate() {
    if (source_) return static_cast<int>(std::trunc(source_->Rate() * factor_ + 0.5));
    return rate_;
}

// ---------------------------------------------------------------------------------------------
// Resampler
// ---------------------------------------------------------------------------------------------

Resampler::Resampler(int inputRate, double factor, int channels, int chunk)
    : channels_(std::max(channels, 0)) {
    if (channels_ > 0 && !converter_.Init(inputRate, factor, channels_, chunk))
        throw Berr::Error(Berr::Unknown);
}

Resampler::~Resampler() {
    if (fed_) converter_.Finish();
}

void Resampler::Feed(const float* interleaved, int frames) {
    if (channels_ <= 0) return;
    if (fed_) converter_.Finish(); // a block nobody waited for
    converter_.Start(interleaved, frames);
    fed_ = true;
}

int Resampler::Wait() {
    if (fed_) {
        fed_ = false;
        produced_ = converter_.Finish();
    }
    return produced_ < 0 ? -Berr::Unknown : produced_;
}

void Resampler::Collect(float* interleaved) {
    if (channels_ > 0 && !fed_) converter_.Collect(converter_.Pending(), interleaved);
}

void Resampler::Reset() {
    if (fed_) converter_.Finish();
    fed_ = false;
    produced_ = 0;
    if (channels_ > 0) converter_.Reset();
}
