#pragma once
// Headerless telephony audio: mono 4-bit Dialogic (OKI) ADPCM, mu-law or A-law bytes. The file
// says nothing about itself, so probing never claims one and Open takes a VoxFormat that names
// the encoding, the rate and the bytes to skip at the start.
#include <cstdint>
#include <string>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"
#include "audiofile/formats/recordformat.h"

struct VoxFormatData {
    int type = 0;    // 0 ADPCM, 1 mu-law, 2 A-law
    int rate = 8000; // 0: any
    int flags = 12;
    int64_t offset = 0; // bytes skipped at the start of the file when reading
};

class VoxFormat : public RecordFormat<VoxFormat, VoxFormatData> {
public:
    static constexpr wchar_t FamilyName[] = L"Dialogic";
    enum Type : int { Adpcm = 0, MuLaw = 1, ALaw = 2 };

    VoxFormat() = default;
    explicit VoxFormat(const VoxFormatData& data) : RecordFormat(data) {}

    int SetChannels(int channels) override; // only 1
    int Channels() const override { return 1; }
    int BitsPerSecond() const override;
    const wchar_t* Description() const override;
    // The encoding fields that make two formats of the family equal (the rate aside).
    bool SameEncoding(const VoxFormatData& other) const;
    const wchar_t* Extension() const override { return L"vox"; }

    void SetOffset(int64_t offset) noexcept { data_.offset = offset; }
};

class VoxFormatList : public Bap::FormatList {
public:
    VoxFormatList();
    Bap::Format* Item(int index) const override;

private:
    mutable VoxFormat items_[9];
};

// The ADPCM predictor shared by decoder and encoder: a step index (0..48) and a predicted
// sample kept within -2047..2047; both start at index 0 and prediction -2.
struct VoxState {
    int index = 0;
    int predicted = -2;

    // Applies one 4-bit code: moves the index and returns the signed difference.
    int Step(int nibble) noexcept;
    // Decodes one code into the new predicted sample.
    int Decode(int nibble) noexcept;
    // Encodes one sample (-2047..2047) and returns its code.
    int Encode(int sample) noexcept;
};

// Two samples per byte, the first in the high nibble.
class VoxDecoder : public SequentialDecoder {
public:
    explicit VoxDecoder(CodecReader* reader) : SequentialDecoder(reader, 32000, 8000, 1) {}
    void Open() override;
    // The predictor restarts from its initial state at the frame sought.
    void Seek(int64_t frame) override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) override;
    void Restart() override { state_ = VoxState(); }

private:
    VoxState state_;
};

class VoxEncoder : public SequentialEncoder {
public:
    explicit VoxEncoder(CodecWriter* writer) : SequentialEncoder(writer, 1, 32768) {}
    void Open() override;
    // Drains the held samples (an odd last sample fills both nibbles of the last byte).
    void Close() override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) override;

private:
    VoxState state_;
};

class Vox : public BuiltInFile<Vox, VoxFormatList> {
public:
    static const FormatEntry& Entry();
    // Never claims a file: the data carries no mark.
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    ~Vox() override;
    // `arg` is the VoxFormat describing the file; 0 or another format gives 16.
    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void OpenFile(const wchar_t* path) override;

    VoxFormatData read_;
    VoxFormatData write_;
};
