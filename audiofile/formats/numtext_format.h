#pragma once
// Numerical text files: an 80-byte header line "[ASCII <rate>Hz, Channels: <n>, Samples: <n>,
// Flags: <code>]" padded with blanks and ended by CR LF, then one decimal value per line with
// the channels interleaved. Four text encodings of RawFormat serve them; their coders live here.
// Numbers are read and written without the process locale.
#include <cstdint>
#include <memory>

#include "audiofile/formats/raw.h"

class TextFormat : public RawFamily<TextFormat> {
public:
    static constexpr wchar_t FamilyName[] = L"Numerical Text";
    static constexpr wchar_t FamilyExtension[] = L"txt";
};

// ASCII float, ASCII precise float, ASCII 16 bit integer, ASCII 24 bit integer, each stereo then
// mono; rate 0, 80 header bytes.
class TextFormatList : public Bap::OwnedFormatList {
public:
    TextFormatList();
};

// The coders of the text encodings (4, 5, 7, 8) over a byte source or sink; null for any other
// encoding (the reader or writer is freed then).
std::unique_ptr<AudioDecoder> NewTextDecoder(const RawFormat& format, CodecReader* reader);
std::unique_ptr<AudioEncoder> NewTextEncoder(const RawFormat& format, CodecWriter* writer);

// Reads the header line: true when it scans rate, channels, samples and flags code followed by
// "]"; `dataStart` is the byte after the "]".
bool ParseTextHeader(const uint8_t* head, int count, uint32_t& rate, uint32_t& channels,
                     uint32_t& samples, uint32_t& flags, int& dataStart);

class RawText : public BuiltInFile<RawText, TextFormatList, Raw> {
public:
    static constexpr int HeaderBytes = 80;
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    // Always reserves the 80 header bytes, whatever the format says.
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;

    bool read_ = false;
};
