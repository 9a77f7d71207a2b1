#include "streams/resampler.h"

#include "platform/base/berr.h"
#include "platform/cmaccel/resample.h"
#include "platform/threads/pool.h"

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
// PolyphaseChannels
// ---------------------------------------------------------------------------------------------

PolyphaseChannels::PolyphaseChannels() = default;

PolyphaseChannels::~PolyphaseChannels() {
    Free();
}

void PolyphaseChannels::Free() noexcept {
    engines_.clear();
    arbitrary_.reset();
    input_.reset();
    output_.reset();
    inputs_.clear();
    outputs_.clear();
    groupTime_.clear();
    groupCount_.clear();
    channels_ = 0;
    chunk_ = 0;
    capacity_ = 0;
    usesFixed_ = false;
    failed_ = false;
    outputCount_ = readOffset_ = 0;
    lastGroups_ = 0;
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

        if (rate > 0) {
            std::unique_ptr<Cmaccel::PolyphaseFixed> fixed = Cmaccel::PolyphaseFixed::Create(
                rate, static_cast<int>(outRate), 2 * half_, RollOff(outRate < rate), kKaiserAlpha);
            if (!fixed) return false;
            engines_.push_back(std::move(fixed));
        } else {
            arbitrary_ = Cmaccel::PolyphaseArbitrary::Create(
                (2 * half_ - 2) * std::min(factor, 1.0), kArbitrarySteps, RollOff(factor < 1.0),
                kKaiserAlpha);
            // Build the filter table now, so that blocks never allocate and the groups of a
            // block only read it.
            if (!arbitrary_ || !arbitrary_->Prepare(factor) ||
                arbitrary_->HalfLength(factor) > half_) {
                Free();
                return false;
            }
        }
        // Each channel's buffers start on a cache line, so groups running side by side never
        // share one.
        auto round = [](long long n) { return static_cast<int>((n + 15) / 16 * 16); };
        inputStride_ = round(static_cast<long long>(chunkAfter) + half_ + 2);
        outputStride_ = round(capacity);
        input_ = Cmaccel::AllocFloats(static_cast<size_t>(inputStride_) * channels);
        output_ = Cmaccel::AllocFloats(static_cast<size_t>(outputStride_) * channels);
        for (int c = 0; c < channels; ++c) {
            inputs_.push_back(input_.get() + static_cast<size_t>(c) * inputStride_);
            outputs_.push_back(output_.get() + static_cast<size_t>(c) * outputStride_);
        }
        groupTime_.assign(static_cast<size_t>(channels), 0.0);
        groupCount_.assign(static_cast<size_t>(channels), 0);
        channels_ = channels;
        factor_ = factor;
        chunk_ = chunkAfter;
        capacity_ = capacity;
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
    sampleCount_ = half_;
    time_ = half_;
    ended_ = false;
    for (int c = 0; c < channels_; ++c)
        std::memset(input_.get() + static_cast<size_t>(c) * inputStride_, 0,
                    sizeof(float) * static_cast<size_t>(half_));
}

int PolyphaseChannels::EnsureEngines(int groups) noexcept {
    if (!usesFixed_) return groups;
    try {
        while (static_cast<int>(engines_.size()) < groups)
            engines_.push_back(engines_.front()->Clone());
    } catch (...) {
        // Fewer groups then: the memory a clone needs is not to be had.
    }
    return std::min(groups, static_cast<int>(engines_.size()));
}

void PolyphaseChannels::ConvertGroup(int first, int last, int engine, const float* interleaved,
                                     int taken, double* time, int* count) noexcept {
    const int held = sampleCount_;
    for (int c = first; c < last; ++c) {
        float* to = input_.get() + static_cast<size_t>(c) * inputStride_ + held;
        if (interleaved) {
            const float* from = interleaved + c;
            if (channels_ == 1) {
                std::memcpy(to, from, sizeof(float) * static_cast<size_t>(taken));
            } else {
                for (int i = 0; i < taken; ++i)
                    to[i] = from[static_cast<size_t>(i) * static_cast<size_t>(channels_)];
            }
        } else {
            std::memset(to, 0, sizeof(float) * static_cast<size_t>(taken));
        }
    }
    const int group = last - first;
    const int samples = held + taken;
    const int length = samples - half_ - static_cast<int>(std::trunc(time_));
    double t = time_;
    int made = 0;
    try {
        if (usesFixed_)
            made = engines_[static_cast<size_t>(engine)]->Convert(inputs_.data() + first, group,
                                                                  length, outputs_.data() + first,
                                                                  capacity_, 1.0f, &t);
        else
            made = arbitrary_->Convert(inputs_.data() + first, group, length,
                                       outputs_.data() + first, capacity_, factor_, 1.0f, &t);
    } catch (...) {
        made = -1; // only a factor the table was not built for allocates; never here
    }
    // Drop what lies more than half a filter before the next output; the rest moves to the
    // front. A factor far below 1 can put the next output beyond the samples held: then every
    // sample goes and the time keeps the distance.
    const int consumed = std::clamp(static_cast<int>(std::trunc(t)) - half_, 0, samples);
    for (int c = first; c < last; ++c) {
        float* buffer = input_.get() + static_cast<size_t>(c) * inputStride_;
        std::memmove(buffer, buffer + consumed,
                     sizeof(float) * static_cast<size_t>(samples - consumed));
    }
    *time = t;
    *count = made;
}

int PolyphaseChannels::Process(const float* interleaved, int frames, int groups) noexcept {
    outputCount_ = 0;
    readOffset_ = 0;
    lastGroups_ = 0;
    if (failed_) return -1;
    if (channels_ <= 0) return 0;
    // The samples each channel takes: the block (frames beyond the room are dropped), or when
    // the input has ended half a filter of silence that brings the tail out, once.
    int taken = 0;
    const bool ending = frames <= 0;
    if (!ending) {
        taken = std::max(std::min(frames, chunk_ - sampleCount_), 0);
    } else {
        if (ended_) return 0;
        ended_ = true;
        taken = half_;
    }
    // The block's work per channel in the pool's units, as measured with the vector kernels:
    // an output of the fixed-ratio filter costs about half a unit a tap, one of the
    // arbitrary-factor filter (two phases a tap, interpolated) about seven times as much. So a
    // refill of a section (a quarter of a second) converts on the calling thread even with
    // eight channels, where waking workers costs more than it saves; the arbitrary-factor
    // filter's blocks of five or more channels, or of long refills, are spread over the pool.
    const int samples = sampleCount_ + taken;
    const double outputs = std::max(0.0, (samples - 2.0 * half_) * factor_);
    const double perOutput = usesFixed_ ? half_ : 7.0 * half_;
    const long long perChannel = static_cast<long long>(outputs * perOutput) + 1;
    int wanted =
        groups > 0 ? std::min(groups, channels_) : Threads::ThreadsFor(channels_, perChannel);
    wanted = std::max(1, EnsureEngines(std::max(1, wanted)));
    lastGroups_ = wanted;
    auto run = [&](int g) {
        const int first = g * channels_ / wanted, last = (g + 1) * channels_ / wanted;
        ConvertGroup(first, last, g, ending ? nullptr : interleaved, taken,
                     &groupTime_[static_cast<size_t>(g)], &groupCount_[static_cast<size_t>(g)]);
    };
    if (wanted == 1) {
        run(0);
    } else {
        // Forced or paid for: every group a thread, when the pool has one free.
        const long long cost = groups > 0 ? Threads::kThreadGrain : perChannel * channels_ / wanted;
        try {
            Threads::ForRows(wanted, cost, [&](int a, int b) {
                for (int g = a; g < b; ++g)
                    run(g);
            });
        } catch (...) {
            failed_ = true;
            return -1;
        }
    }
    // Every group converts at the same times, so all agree on the time and the count.
    for (int g = 1; g < wanted; ++g)
        if (groupTime_[static_cast<size_t>(g)] != groupTime_[0] ||
            groupCount_[static_cast<size_t>(g)] != groupCount_[0])
            failed_ = true;
    if (failed_ || groupCount_[0] < 0) {
        failed_ = true;
        return -1;
    }
    time_ = groupTime_[0];
    const int consumed = std::clamp(static_cast<int>(std::trunc(time_)) - half_, 0, samples);
    sampleCount_ = samples - consumed;
    time_ -= consumed;
    outputCount_ = groupCount_[0];
    return outputCount_;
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
    // The input block holds one refill of every channel.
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

Resampler::~Resampler() = default;

void Resampler::Feed(const float* interleaved, int frames) {
    if (channels_ <= 0) return;
    produced_ = converter_.Process(interleaved, frames);
}

int Resampler::Wait() {
    return produced_ < 0 ? -Berr::Unknown : produced_;
}

void Resampler::Collect(float* interleaved) {
    if (channels_ > 0) converter_.Collect(converter_.Pending(), interleaved);
}

void Resampler::Reset() {
    produced_ = 0;
    if (channels_ > 0) converter_.Reset();
}
