#pragma once
// Extended Audio: the library's own container. A 72-byte header, then chunks with 8-character
// names and 64-bit sizes, each starting at a multiple of 8: "DETAILS " (text tags, UTF-8),
// "MARKERS " (cue points) and "WAVEFORM" (frame count and interleaved little-endian PCM or IEEE
// float samples of one or two channels). Sizes are 64-bit, so files may pass 4 GB.
#include <cstdint>

#include "audiofile/formatentry.h"
#include "audiofile/formats/raw.h"

class XacFormat : public RawFamily<XacFormat> {
public:
    static constexpr wchar_t FamilyName[] = L"Extended Audio";
    static constexpr wchar_t FamilyExtension[] = L"xac";

    // 16-bit signed little-endian PCM, 2 channels, 44100 Hz, byte order not shown, flags 0x10.
    XacFormat();
};

class XacFormatList : public Bap::OwnedFormatList {
public:
    XacFormatList();
};

class Xac : public BuiltInFile<Xac, XacFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;
    // Asks a structural question unless one was accepted already in this Open.
    void AskOnce(const wchar_t* question);
    void ReadDetails(int64_t start, int64_t end);
    void ReadMarkers(int64_t start, int64_t end);
    void WriteHeaderAndChunks();

    XacFormat read_;
    XacFormat write_;
    bool accepted_ = false;     // the user accepted an inconsistency in this Open
    int64_t frameCountPos_ = 0; // the sample chunk's frame-count field while writing
};
