#pragma once
// The head of a speech section's sample stream: a chain stage over the section's spoken
// samples (mono, 44100 Hz). The stage keeps its own reference to the sample block it was made
// with, so the section may speak again (and drop the block) while the stage is playing.
#include "project/chainhead.h"
#include "project/speechengine.h"

#include <cstdint>
#include <memory>

class SpeechReader : public ChainHead {
public:
    // `lengthSeconds`: the spoken duration when the reader was made, which Length reports.
    SpeechReader(std::shared_ptr<const SpeechSamples> samples, double lengthSeconds);

    void Rewind() override { position_ = 0; }
    long double Position() override;
    // Samples from the position as floats; 0 at the end.
    int Read(float* buffer, int frames) override;
    // To trunc(seconds x 44100 + 0.5); true.
    bool Seek(double seconds) override;

private:
    std::shared_ptr<const SpeechSamples> samples_;
    int64_t position_ = 0;
};
