#pragma once
// Numerical text files: an 80-byte header line "[ASCII <rate>Hz, Channels: <n>, Samples: <n>,
// Flags: <code>]" padded with blanks and ended by CR LF, then one decimal value per line with
// the channels interleaved. Four text encodings of RawFormat serve them; their coders live here.
// Numbers are read and written without the process locale.
#include <cstdint>
#include <memory>

#include "audiofile/formats/raw.h"

class TextFormat : public RawFormat {
public:
    static constexpr wchar_t FamilyName[] = L"Numerical Text";
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L"txt"; }
    Bap::Format* Clone() const override { return new (std::nothrow) TextFormat(*this); }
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

class RawText : public Raw {
public:
    static constexpr const wchar_t* EntryName = L"Numerical Text";
    static constexpr int EntryFlags = Bap::CanRead | Bap::CanWrite;
    static constexpr int HeaderBytes = 80;
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    const wchar_t* Name() const override { return EntryName; }
    int Flags() const override { return EntryFlags; }
    int Open(const wchar_t* path, intptr_t arg) override;
    // Always reserves the 80 header bytes, whatever the format says.
    int Create(const wchar_t* path, const Bap::Format* format) override;
    void FinishWriting() override;
    Bap::FormatList* NewFormatList() override { return new (std::nothrow) TextFormatList; }
    Bap::Format* NewFormat() override;

private:
    bool read_ = false;
};
