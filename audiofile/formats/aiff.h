#pragma once
// The IFF family: AIFF ("Apple"), AIFF-C ("Apple-C") and Amiga 8SVX ("Amiga"). One class reads
// all three; the kind of an object only decides its name, its save formats and the format it
// proposes, while an opened file's kind comes from the file itself. Markers and comments (MARK,
// COMT) and the text chunks travel through the metadata container handed to Init.
#include <cstdint>
#include <string>
#include <vector>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"

// The compression types of AIFF-C with the sample size a COMM chunk must state for each ("NONE"
// takes any).
struct AiffCompression {
    char type[4];
    int sampleSize;
    const wchar_t* family; // "PCM", "IEEE float", "A-Law", "µ-Law"
    const wchar_t* sign;   // "signed", "unsigned" or null
};
// The entry for a type in file byte order, or null.
const AiffCompression* FindAiffCompression(const char type[4]);

class AiffFormat : public Bap::Format, public Bap::SampleSize {
public:
    enum Kind : int { Amiga = 0, Apple = 1, AppleC = 2 };

    // 16 bits, 2 channels, any rate (flag 4), AIFF, "NONE".
    AiffFormat();
    AiffFormat(const AiffFormat& other);
    AiffFormat& operator=(const AiffFormat& other);

    int SetChannels(int channels) override; // 1 or 2
    int SetRate(int rate) override;         // 1 to 500000 (65535 for 8SVX)
    int Channels() const override { return channels; }
    int Rate() const override { return rate; }
    int BitsPerSecond() const override;
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override { return new (std::nothrow) AiffFormat(*this); }
    // The module name of the format's kind.
    const wchar_t* Name() const override;
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override;
    void SetFlags(int flags) noexcept { flags_ = flags; }
    // PCM and IEEE float compressions: the sample size; 0 for the companded ones.
    int StoredBits(bool* isFloat) const override;

    int bits = 16;
    int channels = 2;
    int rate = 0;
    int kind = Apple;
    char compression[4] = {'N', 'O', 'N', 'E'};

private:
    mutable std::wstring description_;
};

class AiffFormatList : public Bap::OwnedFormatList {
public:
    explicit AiffFormatList(int kind);
};

class Aiff : public AudioBase {
public:
    static constexpr wchar_t AmigaName[] = L"Amiga";
    static constexpr wchar_t AppleName[] = L"Apple";
    static constexpr wchar_t AppleCName[] = L"Apple-C";
    static constexpr int EntryFlags = Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::HasCues;
    static constexpr int AmigaEntryFlags = Bap::CanRead | Bap::CanWrite | Bap::HasText;
    static const FormatEntry& AppleEntry();
    static const FormatEntry& AppleCEntry();
    static const FormatEntry& AmigaEntry();
    // FORM of type AIFF, AIFC or 8SVX in at least 38 bytes.
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    explicit Aiff(int kind = AiffFormat::Apple);
    // Finishes a file still being written.
    ~Aiff() override;

    const wchar_t* Name() const override;
    int Flags() const override { return EntryFlags; }
    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    void FinishWriting() override;
    Bap::FormatList* NewFormatList() override { return new (std::nothrow) AiffFormatList(kind_); }
    Bap::Format* NewFormat() override;

private:
    // One marker while reading; ids are compared as their two bytes, never interpreted.
    struct Cue {
        uint32_t position; // frames; 0xFFFFFFFF when only a comment named it
        std::wstring name;
        std::wstring comment;
        uint16_t id;
    };
    struct Walk {
        int64_t dataBytes = 0;
        int64_t dataOffset = 0;
        int64_t frames = 0;
        int64_t soundBytes = -1; // the bytes the SSND chunk holds from its first sample; -1: none
        int64_t statedSoundBytes = -1; // the bytes its size states, where the file ends first
        std::vector<Cue> cues;
        bool markRead = false;
        bool comtRead = false;
    };

    void OpenFile(const wchar_t* path);
    int ReadChunks(Walk& walk, int64_t end);
    void ReadMarkers(Walk& walk, int64_t start, int64_t size);
    void ReadComments(Walk& walk, int64_t start, int64_t size);
    int ReadTextChunk(const wchar_t* key, int64_t size);
    Cue& CueById(Walk& walk, uint16_t id);
    void SplitSvxChannels(int64_t dataBytes);
    void FinishFile();
    void WriteMarkers();
    void WriteTextChunks();

    int kind_;
    AiffFormat read_;
    AiffFormat write_;
    bool opened_ = false;
    bool sizeAsked_ = false;
    int64_t frameCountPos_ = 0; // COMM frame count, or the first VHDR field for 8SVX
};
