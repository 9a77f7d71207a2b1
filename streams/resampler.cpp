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
// PolyphaseChannels
// ---------------------------------------------------------------------------------------------

PolyphaseChannels::PolyphaseChannels() = default;
PolyphaseChannels::~PolyphaseChannels() = default;

void PolyphaseChannels::Free() noexcept {
    fixed_.reset();
    arbitrary_.reset();
    input_.reset();
    output_.reset();
    inputs_.clear();
    outputs_.clear();
    channels_ = 0;
    outputCapacity_ = 0;
    chunk_ = 0;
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
            fixed_ = Cmaccel::PolyphaseFixed::Create(rate, static_cast<int>(outRate), 2 * half_,
                                                     RollOff(outRate < rate), kKaiserAlpha);
            if (!fixed_) return false;
        } else {
            arbitrary_ = Cmaccel::PolyphaseArbitrary::Create(
                (2 * half_ - 2) * std::min(factor, 1.0), kArbitrarySteps, RollOff(factor < 1.0),
                kKaiserAlpha);
            // Build the filter table now so that Process never allocates.
            if (!arbitrary_ || !arbitrary_->Prepare(factor) ||
                arbitrary_->HalfLength(factor) > half_) {
                Free();
                return false;
            }
        }
        // Each channel's buffers start on a cache line.
        auto round = [](long long n) { return static_cast<int>((n + 15) / 16 * 16); };
        inputStride_ = round(static_cast<long long>(chunkAfter) + half_ + 2);
        outputStride_ = round(capacity);
        input_ = Cmaccel::AllocFloats(static_cast<size_t>(inputStride_) * channels);
        output_ = Cmaccel::AllocFloats(static_cast<size_t>(outputStride_) * channels);
        for (int c = 0; c < channels; ++c) {
            inputs_.push_back(input_.get() + static_cast<size_t>(c) * inputStride_);
            outputs_.push_back(output_.get() + static_cast<size_t>(c) * outputStride_);
        }
        channels_ = channels;
        factor_ = factor;
        chunk_ = chunkAfter;
        outputCapacity_ = capacity;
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
        std::memset(input_.get() + static_cast<size_t>(c) * inputStride_, 0, sizeof(float) * half_);
}

int PolyphaseChannels::Process(const float* interleaved, int frames) noexcept {
    outputCount_ = 0;
    readOffset_ = 0;
    if (!fixed_ && !arbitrary_) return 0;

    if (frames > 0) {
        const int n = std::max(std::min(frames, chunk_ - sampleCount_), 0);
        if (channels_ == 1) {
            std::memcpy(input_.get() + sampleCount_, interleaved, sizeof(float) * n);
        } else if (channels_ == 2) {
            float* l = input_.get() + sampleCount_;
            float* r = l + inputStride_;
            for (int i = 0; i < n; ++i) {
                l[i] = interleaved[2 * i];
                r[i] = interleaved[2 * i + 1];
            }
        } else {
            for (int c = 0; c < channels_; ++c) {
                float* dst = input_.get() + static_cast<size_t>(c) * inputStride_ + sampleCount_;
                for (int i = 0; i < n; ++i)
                    dst[i] = interleaved[static_cast<size_t>(i) * channels_ + c];
            }
        }
        sampleCount_ += n;
    } else {
        if (ended_) return 0;
        // The input has ended: half a filter of silence brings the tail out.
        ended_ = true;
        for (int c = 0; c < channels_; ++c)
            std::memset(input_.get() + static_cast<size_t>(c) * inputStride_ + sampleCount_, 0,
                        sizeof(float) * half_);
        sampleCount_ += half_;
    }

    const int length = sampleCount_ - half_ - static_cast<int>(std::trunc(time_));
    if (fixed_)
        outputCount_ = fixed_->Convert(inputs_.data(), channels_, length, outputs_.data(),
                                       outputCapacity_, 1.0f, &time_);
    else
        outputCount_ = arbitrary_->Convert(inputs_.data(), channels_, length, outputs_.data(),
                                           outputCapacity_, factor_, 1.0f, &time_);

    // Drop what lies more than half a filter before the next output; the rest moves to the
    // front. A factor far below 1 can put the next output beyond the samples held: then every
    // sample goes and the time keeps the distance.
    const int consumed = std::clamp(static_cast<int>(std::trunc(time_)) - half_, 0, sampleCount_);
    sampleCount_ -= consumed;
    for (int c = 0; c < channels_; ++c) {
        float* in = input_.get() + static_cast<size_t>(c) * inputStride_;
        std::memmove(in, in + consumed, sizeof(float) * sampleCount_);
    }
    time_ -= consumed;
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
        if (conv.Process(block_.Get(), got) <= 0) break;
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
    produced_ = channels_ > 0 ? converter_.Process(interleaved, frames) : 0;
}

int Resampler::Wait() {
    return produced_;
}

void Resampler::Collect(float* interleaved) {
    if (channels_ > 0) converter_.Collect(converter_.Pending(), interleaved);
}

void Resampler::Reset() {
    produced_ = 0;
    if (channels_ > 0) converter_.Reset();
}
