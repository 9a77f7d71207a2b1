#pragma once
// MAT-files of the version 4 layout: a sequence of matrices, each a header of five 32-bit words
// (type, rows, columns, imaginary flag, name length), the name and the data in column order.
// The audio is the matrix "wavedata" (channels as rows, frames as columns) and the rate the
// scalar "samplingrate". Headers and data are little-endian, or all big-endian in a big-endian
// file.
#include <cstdint>

#include "audiofile/formatentry.h"
#include "audiofile/formats/raw.h"

class MatFormat : public RawFamily<MatFormat> {
public:
    static constexpr wchar_t FamilyName[] = L"Matlab";
    static constexpr wchar_t FamilyExtension[] = L"mat";

    // IEEE float 32 bits, little-endian, flags 0x4.
    MatFormat();
};

class MatFormatList : public Bap::OwnedFormatList {
public:
    MatFormatList();
};

class Mat : public BuiltInFile<Mat, MatFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void FinishWriting() override;
    void OpenFile(const wchar_t* path) override;

    MatFormat read_;
    MatFormat write_;
    int64_t audioHeaderPos_ = 0; // where CloseWrite puts the "wavedata" header
};
