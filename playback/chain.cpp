/*
 * Forwards format queries and reads straight to the attached source or effect without buffering
 * samples, so a read at the output pulls from the end of the chain, and a side with nothing
 * attached delivers 0 frames.
 */
#include "playback/chain.h"

#include <cmath>

TransformInput::TransformInput(Bfx::Transform* source)
    : AudioEffect(std::wstring(), 0.0, 0.0), source_(source) {}

double TransformInput::Rate() {
    return source_ ? source_->Rate() : 0.0;
}
int TransformInput::Channels() {
    return source_ ? source_->Channels() : 0;
}
int TransformInput::Property() {
    return source_ ? source_->Property() : -1;
}

int TransformInput::Read(float* buffer, int frames) {
    return source_ ? source_->Read(buffer, frames) : 0;
}

int64_t TransformInput::Length() {
    if (!source_) return 0;
    // Length times rate gives frames: 2.5 at 44100 becomes 110250. An infinite or NaN product
    // gives 0, since llround has no defined result for it.
    const long double frames = source_->Length() * source_->Rate();
    return std::isfinite(static_cast<double>(frames)) ? static_cast<int64_t>(std::llround(frames))
                                                      : 0;
}

ChainOutput::ChainOutput(AudioEffect* last) : last_(nullptr) {
    SetLast(last);
}

void ChainOutput::SetLast(AudioEffect* last) {
    last_ = last;
    // Null keeps the previous stage's values, so the format queries still answer after a chain is
    // detached.
    if (last_) {
        channels_ = last_->Channels();
        rate_ = static_cast<int>(std::lround(last_->Rate()));
        property_ = last_->Property();
    }
}

int ChainOutput::Channels() {
    return last_ ? last_->Channels() : channels_;
}
int ChainOutput::Property() {
    return last_ ? last_->Property() : property_;
}
int ChainOutput::Rate() {
    return last_ ? static_cast<int>(std::lround(last_->Rate())) : rate_;
}
int ChainOutput::Read(float* buffer, int frames) {
    return last_ ? last_->Read(buffer, frames) : 0;
}
