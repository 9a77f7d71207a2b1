#pragma once
// RIFF WAVE files: PCM of 8 to 32 bits (up to 8 channels), IEEE float of 32 and 64 bits, A-law
// and mu-law decoded and encoded here, every other format tag through the compression
// manager's codecs. Cue points with labels and notes ("cue " and the "adtl" list) and thirteen
// text tags (the "INFO" list, Windows-1252) travel through the file's metadata container.
#include <cstdint>
#include <string>
#include <vector>

#include "audiofile/acmcodec.h"
#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"

// One concrete Wave encoding: an owned wave format record and its flags.
class WaveFormat : public Bap::Format, public Bap::SampleSize {
public:
    static constexpr wchar_t FamilyName[] = L"Wave";
    // The codec bit marks the formats an ACM codec handles.
    static constexpr int FlagAcm = FlagCodec;

    WaveFormat() = default;
    WaveFormat(const AcmFormat& record, int flags) : record_(record) { flags_ = flags; }
    WaveFormat(const WaveFormat& other) : Bap::Format(), Bap::SampleSize(), record_(other.record_) {
        flags_ = other.flags_;
    }

    int SetChannels(int channels) override;
    int SetRate(int rate) override;
    int Channels() const override { return record_.Empty() ? 0 : record_->nChannels; }
    int Rate() const override { return record_.Empty() ? 0 : int(record_->nSamplesPerSec); }
    int BitsPerSecond() const override;
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override { return new (std::nothrow) WaveFormat(*this); }
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"wav"; }
    // PCM and IEEE float records: their bits per sample; 0 for the others.
    int StoredBits(bool* isFloat) const override;

    const AcmFormat& Record() const noexcept { return record_; }
    bool IsAcm() const noexcept { return (flags_ & FlagAcm) != 0; }
    void SetFlags(int flags) noexcept { flags_ = flags; }

private:
    AcmFormat record_;
    mutable std::wstring description_;
};

// The tag that decides how a record is coded: wFormatTag, or for an extensible record the
// sub-format's tag when it is one of the standard GUIDs (0 when the record is too short,
// 0xFFFE for any other sub-format).
int EffectiveTag(const Acm::WaveFormatEx& record, uint32_t recordBytes);
// "PCM", "(obsolete) PCM", "IEEE float", "A-Law", "µ-Law", or null for codec formats.
const wchar_t* BuiltInFamilyName(const Acm::WaveFormatEx& record, uint32_t recordBytes);

class WaveFormatList : public Bap::OwnedFormatList {
public:
    WaveFormatList();
};

class Wave : public BuiltInFile<Wave, WaveFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void FinishWriting() override;
    struct Cue {
        uint32_t id;
        double position; // frames; -1 while only a label or note named it
        std::wstring label;
        std::wstring note;
    };
    struct Walk;

    void OpenFile(const wchar_t* path) override;
    void ReadCues(Walk& walk, int64_t start, int64_t size);
    void ReadAdtl(Walk& walk, int64_t start, int64_t end);
    void ReadInfo(int64_t start, int64_t end);
    // Whether a chunk header (four printable characters and a size inside the file of
    // `fileSize` bytes) starts at `pos`.
    bool ChunkAt(int64_t pos, int64_t fileSize);
    void WriteTrailer();
    Cue& CueById(std::vector<Cue>& cues, uint32_t id);

    AcmFormat record_; // the file's (reading) or the target's (writing)
    int formatFlags_ = 0;
    bool haveRecord_ = false;
    int64_t dataSize_ = 0;
};
