#pragma once
// Sun/NeXT audio files: a 24-byte header (".snd", big-endian; "dns." marks little-endian
// header words) followed by mu-law, A-law or 8/16-bit linear PCM sample frames. No metadata.
#include <cstdint>
#include <string>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"
#include "audiofile/formats/recordformat.h"

// The encoding fields of one Sun format.
struct SunFormatData {
    int32_t encoding = 1; // 1 mu-law, 2 PCM 8-bit, 3 PCM 16-bit, 27 A-law
    int rate = 8000;
    int channels = 1;
    int flags = 0;
    bool web = true; // the fixed 8000 Hz mono mu-law form for web playback
};

class SunFormat : public RecordFormat<SunFormat, SunFormatData>, public Bap::SampleSize {
public:
    static constexpr wchar_t FamilyName[] = L"Sun";
    enum Encoding : int32_t { MuLaw = 1, Pcm8 = 2, Pcm16 = 3, ALaw = 27 };

    SunFormat() = default;
    explicit SunFormat(const SunFormatData& data) : RecordFormat(data) {}

    int SetChannels(int channels) override; // 1 or 2
    int Channels() const override { return data_.channels; }
    int BitsPerSecond() const override;
    const wchar_t* Description() const override;
    // The encoding fields that make two formats of the family equal (the rate aside).
    bool SameEncoding(const SunFormatData& other) const;
    const wchar_t* Extension() const override { return L"au"; }
    // 8 or 16 for linear PCM; 0 for mu-law and A-law.
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = false;
        return data_.encoding == Pcm8 ? 8 : data_.encoding == Pcm16 ? 16 : 0;
    }
};

// The nine formats Sun files can be saved in; the entries live inside the list.
class SunFormatList : public Bap::FormatList {
public:
    SunFormatList();
    Bap::Format* Item(int index) const override;

private:
    mutable SunFormat items_[9];
};

class Sun : public BuiltInFile<Sun, SunFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    ~Sun() override;
    // A failed open forgets the read format: NewFormat then gives the default.
    int Open(const wchar_t* path, intptr_t) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    // Completes the header (data size from the frames written).
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;

    SunFormatData read_;
    SunFormatData write_;
};
