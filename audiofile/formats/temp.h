#pragma once
// The temporary sample file: "BXTM", a 32-bit rate, a 16-bit channel count, a zero word, then
// interleaved 32-bit float samples. Read only.
#include "audiofile/formats/raw.h"

class TmpFormat : public RawFamily<TmpFormat> {
public:
    static constexpr wchar_t FamilyName[] = L"Brevix Tmp File";
    static constexpr wchar_t FamilyExtension[] = L"tmp";
};

class Tmp : public BuiltInFile<Tmp, void, Raw> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    int Create(const wchar_t*, const Bap::Format*) override { return Berr::NotSupported; }
    int Write(const float*, int) override { return Berr::NotSupported; }
    int CloseWrite() override { return Berr::NotSupported; }
    Bap::Format* NewFormat() override;

private:
    void OpenFile(const wchar_t* path) override;

    bool read_ = false;
};
