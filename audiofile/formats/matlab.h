#pragma once
// MAT-files of the version 4 layout: a sequence of matrices, each a header of five 32-bit words
// (type, rows, columns, imaginary flag, name length), the name and the data in column order.
// The audio is the matrix "wavedata" (channels as rows, frames as columns) and the rate the
// scalar "samplingrate". Headers and data are little-endian, or all big-endian in a big-endian
// file.
#include <cstdint>

#include "audiofile/formatentry.h"
#include "audiofile/formats/raw.h"

class MatFormat : public RawFormat {
public:
    static constexpr wchar_t FamilyName[] = L"Matlab";

    // IEEE float 32 bits, little-endian, flags 0x4.
    MatFormat();
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L"mat"; }
    Bap::Format* Clone() const override { return new (std::nothrow) MatFormat(*this); }
};

class MatFormatList : public Bap::OwnedFormatList {
public:
    MatFormatList();
};

class Mat : public AudioBase {
public:
    static constexpr const wchar_t* EntryName = L"Matlab";
    static constexpr int EntryFlags = Bap::CanRead | Bap::CanWrite;
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    const wchar_t* Name() const override { return EntryName; }
    int Flags() const override { return EntryFlags; }
    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    void FinishWriting() override;
    Bap::FormatList* NewFormatList() override { return new (std::nothrow) MatFormatList; }
    Bap::Format* NewFormat() override;

private:
    void OpenFile(const wchar_t* path);

    MatFormat read_;
    MatFormat write_;
    int64_t audioHeaderPos_ = 0; // where CloseWrite puts the "wavedata" header
};
