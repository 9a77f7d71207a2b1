/*
 * Streams spoken samples at a fixed total length: Read and Seek share one position counted in
 * samples, and Read fetches deferred speech once, then keeps the block.
 */
#include "project/speechreader.h"

#include "platform/base/rounding.h"

#include <algorithm>

SpeechReader::SpeechReader(std::shared_ptr<const SpeechSamples> samples, int64_t frames,
                           double lengthSeconds)
    : ChainHead(lengthSeconds), samples_(std::move(samples)),
      frames_(std::max<int64_t>(frames, 0)) {
    channels_ = 1;
    rate_ = SpeechSamples::Rate;
}

SpeechReader::SpeechReader(std::shared_ptr<DeferredSpeech> deferred, int64_t frames,
                           double lengthSeconds)
    : ChainHead(lengthSeconds), deferred_(std::move(deferred)),
      frames_(std::max<int64_t>(frames, 0)) {
    channels_ = 1;
    rate_ = SpeechSamples::Rate;
}

long double SpeechReader::Position() {
    return static_cast<long double>(position_) / SpeechSamples::Rate;
}

int SpeechReader::Read(float* buffer, int frames) {
    if (!samples_)
        samples_ = deferred_ ? deferred_->Samples(frames_) : std::make_shared<SpeechSamples>();
    // With frames_ 1000, position_ 900 and a request for 256, wanted is 100; if the block supplies
    // only 40 of those, the other 60 become zeros.
    const int64_t wanted = std::clamp<int64_t>(frames_ - position_, 0, std::max(frames, 0));
    const int64_t spoken = samples_->Read(buffer, position_, wanted);
    std::fill(buffer + spoken, buffer + wanted, 0.0f);
    position_ += wanted;
    return static_cast<int>(wanted);
}

bool SpeechReader::Seek(double seconds) {
    // Only the lower bound is held here; after a seek past frames_, the clamp in Read yields 0,
    // the end of the stream.
    position_ = std::max<int64_t>(Rounding::To<int64_t>(seconds * SpeechSamples::Rate), 0);
    return true;
}
