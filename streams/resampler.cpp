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

// As the stage and Resampler set a channel up: input rate 0 -> by factor; otherwise by rates,
// the factor being the exact ratio of the rounded output rate to the input rate.
bool InitThread(PolyphaseResampleThread& thread, int inputRate, double factor, int chunk) {
    if (inputRate > 0) {
        const double out = std::trunc(inputRate * factor + 0.5);
        thread.inputRate = inputRate;
        thread.factor = out / inputRate;
    } else {
        thread.inputRate = 0;
        thread.factor = factor;
    }
    return thread.Init(chunk);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PolyphaseResampleThread
// ---------------------------------------------------------------------------------------------

PolyphaseResampleThread::PolyphaseResampleThread() = default;

PolyphaseResampleThread::~PolyphaseResampleThread() {
    Stop();
}

void PolyphaseResampleThread::Cleanup() {
    fixed_.reset();
    arbitrary_.reset();
    input_.reset();
    output_.reset();
    outputCapacity_ = 0;
}

bool PolyphaseResampleThread::Init(int chunk) {
    // Runs on the owner while the worker is idle (waiting for its start event).
    Cleanup();
    if (!(factor > 0.0) || !std::isfinite(factor)) return false;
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
        chunk_ = std::max(chunk, 3 * half_);
        if (static_cast<double>(chunk_) * factor > kMaxOutput) return false;
        outputCapacity_ = static_cast<int>(std::trunc(chunk_ * factor + 0.5)) + 2;

        if (rate > 0) {
            fixed_ = Cmaccel::PolyphaseFixed::Create(rate, static_cast<int>(outRate), 2 * half_,
                                                     RollOff(outRate < rate), kKaiserAlpha);
            if (!fixed_) return false;
        } else {
            arbitrary_ = Cmaccel::PolyphaseArbitrary::Create(
                (2 * half_ - 2) * std::min(factor, 1.0), kArbitrarySteps, RollOff(factor < 1.0),
                kKaiserAlpha);
            // Build the filter table now so that the work units never allocate.
            if (!arbitrary_ || !arbitrary_->Prepare(factor) ||
                arbitrary_->HalfLength(factor) > half_)
                return false;
        }
        input_ = Cmaccel::AllocFloats(static_cast<size_t>(chunk_) + half_ + 2);
        output_ = Cmaccel::AllocFloats(static_cast<size_t>(outputCapacity_));
    } catch (const std::bad_alloc&) {
        Cleanup();
        return false;
    }
    Reset();
    if (!Launch()) {
        Cleanup();
        return false;
    }
    return true;
}

void PolyphaseResampleThread::Reset() {
    readOffset_ = 0;
    outputCount_ = 0;
    sampleCount_ = half_;
    time_ = half_;
    ended_ = false;
    if (input_) std::memset(input_.get(), 0, sizeof(float) * half_);
}

void PolyphaseResampleThread::SetJob(const float* first, int stride, int frames) noexcept {
    jobFirst_ = first;
    jobStride_ = stride;
    jobFrames_ = frames;
}

void PolyphaseResampleThread::Work() {
    if (!fixed_ && !arbitrary_) return;
    outputCount_ = 0;
    readOffset_ = 0;
    float* in = input_.get();

    if (jobFrames_ > 0) {
        const int n = std::min(jobFrames_, chunk_ - sampleCount_);
        for (int i = 0; i < n; ++i)
            in[sampleCount_ + i] = jobFirst_[static_cast<size_t>(i) * jobStride_];
        sampleCount_ += std::max(n, 0);
    } else {
        if (ended_) return;
        // The input has ended: half a filter of silence brings the tail out.
        ended_ = true;
        std::memset(in + sampleCount_, 0, sizeof(float) * half_);
        sampleCount_ += half_;
    }

    const int length = sampleCount_ - half_ - static_cast<int>(std::trunc(time_));
    if (fixed_)
        outputCount_ = fixed_->Convert(in, length, output_.get(), outputCapacity_, 1.0f, &time_);
    else
        outputCount_ =
            arbitrary_->Convert(in, length, output_.get(), outputCapacity_, factor, 1.0f, &time_);

    // Drop what lies more than half a filter before the next output; the rest moves to the
    // front. A factor far below 1 can put the next output beyond the samples held: then every
    // sample goes and the time keeps the distance.
    const int consumed = std::clamp(static_cast<int>(std::trunc(time_)) - half_, 0, sampleCount_);
    sampleCount_ -= consumed;
    std::memmove(in, in + consumed, sizeof(float) * sampleCount_);
    time_ -= consumed;
}

void PolyphaseResampleThread::Collect(int count, float* dst, int stride) noexcept {
    const float* src = output_.get() + readOffset_;
    for (int i = 0; i < count; ++i)
        dst[static_cast<size_t>(i) * stride] = src[i];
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

TransformPolyphaseResample::~TransformPolyphaseResample() {
    DestroyThreads();
}

void TransformPolyphaseResample::DestroyThreads() {
    threads_.clear(); // each thread's destructor terminates, wakes and joins it
    threadsReady_ = false;
}

bool TransformPolyphaseResample::SetSource(Bfx::Transform* source) {
    if (source == source_ && source) return true;
    // Threads are per channel: a source of another channel count needs a new set.
    if (source && threadsReady_ && source->Channels() != static_cast<int>(threads_.size())) {
        DestroyThreads();
        channels_ = 0;
    }
    source_ = source;
    if (!source) return true;
    property_ = source->Property();
    channels_ = source->Channels();
    rate_ = source->Rate();
    return MakeThreadsReady();
}

bool TransformPolyphaseResample::MakeThreadsReady() {
    if (threadsReady_) return true;
    threadsReady_ = true;
    bool ok = true;
    for (int c = 0; c < channels_ && ok; ++c) {
        threads_.push_back(std::make_unique<PolyphaseResampleThread>());
        ok = InitThread(*threads_.back(), inputRate_, factor_, chunk_);
    }
    if (ok && !threads_.empty()) {
        // The input block holds one refill of every channel: size it to the chunk, whatever
        // the rate and channel count.
        const size_t need = static_cast<size_t>(threads_[0]->Chunk()) * channels_;
        if (need > block_.Size()) ok = block_.Alloc(need);
    }
    if (!ok) {
        // Nothing half-built stays: Read fails, and a later SetSource tries again.
        DestroyThreads();
        return false;
    }
    for (auto& t : threads_)
        t->Reset();
    pending_ = 0;
    return true;
}

int TransformPolyphaseResample::Read(float* buffer, int frames) {
    // No threads with a source: they could not be made, a failure SetSource reported.
    if (!source_ || threads_.empty()) return source_ ? -Berr::Unknown : 0;
    const int channels = static_cast<int>(threads_.size());
    PolyphaseResampleThread& first = *threads_[0];
    int delivered = 0;
    while (frames > 0) {
        if (pending_ > 0) {
            const int c = std::min(pending_, frames);
            for (int ch = 0; ch < channels; ++ch)
                threads_[ch]->Collect(c, buffer + ch, channels);
            pending_ -= c;
            delivered += c;
            if (c == frames) break;
            buffer += static_cast<size_t>(c) * channels;
            frames -= c;
        }
        const int got = source_->Read(block_.Get(), first.Chunk() - first.SampleCount());
        if (got < 0) return got;
        for (int ch = 0; ch < channels; ++ch) {
            threads_[ch]->SetJob(block_.Get() + ch, channels, got);
            threads_[ch]->Kick();
        }
        bool failed = false;
        for (auto& t : threads_)
            failed |= !t->WaitDone();
        if (failed) return -Berr::Unknown;
        pending_ += first.OutputCount();
        if (pending_ <= 0) break;
    }
    return delivered;
}

void TransformPolyphaseResample::Rewind() {
    for (auto& t : threads_)
        t->Reset();
    pending_ = 0;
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
    for (int c = 0; c < channels_; ++c) {
        threads_.push_back(std::make_unique<PolyphaseResampleThread>());
        if (!InitThread(*threads_.back(), inputRate, factor, chunk))
            throw Berr::Error(Berr::Unknown);
    }
}

Resampler::~Resampler() = default;

void Resampler::Feed(const float* interleaved, int frames) {
    for (int c = 0; c < channels_; ++c) {
        threads_[c]->SetJob(interleaved + c, channels_, frames);
        threads_[c]->Kick();
    }
}

int Resampler::Wait() {
    bool failed = false;
    for (auto& t : threads_)
        failed |= !t->WaitDone();
    if (failed) return -Berr::Unknown;
    return threads_.empty() ? 0 : threads_[0]->OutputCount();
}

void Resampler::Collect(float* interleaved) {
    if (threads_.empty()) return;
    const int count = threads_[0]->OutputCount();
    for (int c = 0; c < channels_; ++c)
        threads_[c]->Collect(count, interleaved + c, channels_);
}

void Resampler::Reset() {
    for (auto& t : threads_)
        t->Reset();
}
