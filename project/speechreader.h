#pragma once
// The head of a speech section's sample stream: a chain stage over the section's spoken
// samples (mono, 44100 Hz). The stage keeps its own reference to the sample block it was made
// with, so the section may speak again (and drop the block) while the stage is playing.
//
// A section read from a project has a fixed length and speaks on first need: its stage asks the
// deferred speech for the samples at its first read (on the reading thread) and plays them fitted
// to the length, cut or followed by silence.
#include "project/chainhead.h"
#include "project/speechengine.h"

#include <cstdint>
#include <memory>

class SpeechReader : public ChainHead {
public:
    // Spoken samples played for exactly `frames` samples: cut, or followed by silence.
    // `lengthSeconds`: the spoken duration when the reader was made, which Length reports.
    SpeechReader(std::shared_ptr<const SpeechSamples> samples, int64_t frames,
                 double lengthSeconds);
    // Speech spoken on first need, played for exactly `frames` samples. A null `deferred`
    // plays silence.
    SpeechReader(std::shared_ptr<DeferredSpeech> deferred, int64_t frames, double lengthSeconds);

    void Rewind() override { position_ = 0; }
    long double Position() override;
    // Samples from the position as floats; 0 at the end.
    int Read(float* buffer, int frames) override;
    // To trunc(seconds x 44100 + 0.5); true.
    bool Seek(double seconds) override;

private:
    std::shared_ptr<const SpeechSamples> samples_;
    std::shared_ptr<DeferredSpeech> deferred_;
    int64_t frames_ = 0; // the section's range to the sample
    int64_t position_ = 0;
};
