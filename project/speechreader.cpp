#include "project/speechreader.h"

#include <algorithm>

SpeechReader::SpeechReader(std::shared_ptr<const SpeechSamples> samples, double lengthSeconds)
    : ChainHead(lengthSeconds), samples_(std::move(samples)) {
    channels_ = 1;
    rate_ = SpeechSamples::Rate;
}

long double SpeechReader::Position() {
    return static_cast<long double>(position_) / SpeechSamples::Rate;
}

int SpeechReader::Read(float* buffer, int frames) {
    const int64_t delivered = samples_->Read(buffer, position_, frames);
    position_ += delivered;
    return static_cast<int>(delivered);
}

bool SpeechReader::Seek(double seconds) {
    position_ = std::max<int64_t>(static_cast<int64_t>(seconds * SpeechSamples::Rate + 0.5), 0);
    return true;
}
