#pragma once
// The head of an audio section's sample stream: a chain stage over the section's file at the
// file's own rate, and the maker through which the model's audio sections get their readers and
// speed resamplers (the model cannot include the stream layer, so it declares the maker and
// this file installs it).
#include "project/audiosection.h"
#include "project/chainhead.h"

#include <string>

class FileReader : public ChainHead {
public:
    // Opens the file (an empty decoder probes); failures of the open propagate, a format with
    // no channels, more than 8 or rate 0 is refused with 16. `lengthSeconds` is the section's
    // timeline length, which Length reports.
    FileReader(const std::wstring& path, const std::wstring& decoder, double lengthSeconds);

    void Rewind() override {}
    // Seconds delivered since the last seek.
    long double Position() override;
    // Interleaved frames, or the negated error code of the file.
    int Read(float* buffer, int frames) override;
    // To trunc(rate x seconds + 0.5); true when the file accepted it.
    bool Seek(double seconds) override;

private:
    AudioFileReader file_;
};
