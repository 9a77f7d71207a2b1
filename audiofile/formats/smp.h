#pragma once
// Sample Vision files: a 116-byte text header, mono 16-bit little-endian samples and a 215-byte
// trailer with loops, markers and the rate. Only the sample count, the samples and the rate are
// read; loops and markers are written as empty entries.
#include <cstdint>
#include <string>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"

class SmpFormat : public Bap::Format, public Bap::SampleSize {
public:
    static constexpr wchar_t FamilyName[] = L"Sample Vision";
    static constexpr int HeaderBytes = 116;
    static constexpr int TrailerBytes = 215;

    // Rate 0, flags 4 and the default header.
    SmpFormat();
    SmpFormat(int rate, int flags);

    int SetChannels(int channels) override; // only 1
    int SetRate(int rate) override;         // 1 to 500000
    int Channels() const override { return 1; }
    int Rate() const override { return rate_; }
    int BitsPerSecond() const override { return rate_ * 16; }
    bool Equals(const Bap::Format* other) const override;
    // The copy gets the default header.
    Bap::Format* Clone() const override { return new (std::nothrow) SmpFormat(rate_, flags_); }
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"smp"; }
    int StoredBits(bool* isFloat) const override { // always 16-bit integers
        if (isFloat) *isFloat = false;
        return 16;
    }

    const uint8_t* Header() const noexcept { return header_; }
    void SetHeader(const uint8_t* header) noexcept;
    // The header written to new files, sample count 0.
    static void DefaultHeader(uint8_t* header);

private:
    mutable std::wstring description_;
    uint8_t header_[HeaderBytes];
    int rate_ = 0;
};

class SmpFormatList : public Bap::FormatList {
public:
    SmpFormatList() { count = 1; }
    Bap::Format* Item(int index) const override { return index == 0 ? &item_ : nullptr; }

private:
    mutable SmpFormat item_;
};

class Smp : public BuiltInFile<Smp, SmpFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    ~Smp() override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

    // The read file's header (its name and comment are not otherwise used).
    const SmpFormat& ReadFormat() const noexcept { return read_; }

private:
    // Writes the trailer and the header with the sample count.
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;

    SmpFormat read_;
    SmpFormat write_;
};
