#pragma once
// MIDI Sample Dump files: a stored system-exclusive dump of one 21-byte dump header followed by
// 127-byte data packets, each carrying 120 bytes of 7-bit sample data. Samples are mono, offset
// binary, 1 to 56 bits wide, sent as w = (bits + 6) / 7 groups of 7 bits, most significant
// first. Loop points are not read; files are written without a loop.
#include <cstdint>
#include <string>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"
#include "audiofile/formats/recordformat.h"

struct SdsFormatData {
    // Bytes 0-19 of the dump header.
    uint8_t header[20] = {0xF0, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x10, 0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0, 0, 0x7F};
    uint8_t closing = 0xF7;
    int bits = 16;
    int rate = 0; // 0: any
    int flags = 4;
};

class SdsFormat : public RecordFormat<SdsFormat, SdsFormatData>, public Bap::SampleSize {
public:
    static constexpr wchar_t FamilyName[] = L"MIDI Instrument Sample";

    SdsFormat() = default;
    explicit SdsFormat(const SdsFormatData& data) : RecordFormat(data) {}

    int SetChannels(int channels) override; // only 1
    int Channels() const override { return 1; }
    // The 7-bit groups counted as bytes.
    int BitsPerSecond() const override;
    const wchar_t* Description() const override;
    // The encoding fields that make two formats of the family equal (the rate aside).
    bool SameEncoding(const SdsFormatData& other) const;
    const wchar_t* Extension() const override { return L"sds"; }
    // The sample width in bits (not the 7-bit groups it is sent in).
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = false;
        return data_.bits;
    }

    void SetBits(int bits) noexcept { data_.bits = bits; }
};

class SdsFormatList : public Bap::FormatList {
public:
    SdsFormatList();
    Bap::Format* Item(int index) const override;

private:
    mutable SdsFormat items_[4];
};

// Packet bytes to float samples; never delivers more than `frames` in all.
class SdsDecoder : public BlockDecoder {
public:
    SdsDecoder(CodecReader* reader, int bits, int64_t frames);
    int Read(float* out, int frames) override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) override;

private:
    int bits_;
    int width_; // 7-bit groups per sample
    int64_t frames_;
};

// Float samples to data packets; the final flush sends a last, partly filled packet.
class SdsEncoder : public SequentialEncoder {
public:
    SdsEncoder(CodecWriter* writer, int bits, int midiChannel);
    void Open() override;
    void Close() override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) override;

private:
    int bits_;
    int width_;
    int channel_;
    int packet_ = 0;
};

class Sds : public BuiltInFile<Sds, SdsFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    ~Sds() override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

    // The rate a sample period in nanoseconds stands for, and the period written for a rate.
    static int RateOfPeriod(uint32_t period);
    static uint32_t PeriodOfRate(int rate);

private:
    // Writes the dump header (period, length from the frames written).
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;

    SdsFormatData read_;
    SdsFormatData write_;
};
