#pragma once
// The temporary sample file: "BXTM", a 32-bit rate, a 16-bit channel count, a zero word, then
// interleaved 32-bit float samples. Read only.
#include "audiofile/formats/raw.h"

class TmpFormat : public RawFormat {
public:
    static constexpr wchar_t FamilyName[] = L"Brevix Tmp File";
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L"tmp"; }
    Bap::Format* Clone() const override { return new (std::nothrow) TmpFormat(*this); }
};

class Tmp : public Raw {
public:
    static constexpr const wchar_t* EntryName = L"Brevix Tmp File";
    static constexpr int EntryFlags = Bap::CanRead;
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    const wchar_t* Name() const override { return EntryName; }
    int Flags() const override { return EntryFlags; }
    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t*, const Bap::Format*) override { return Berr::NotSupported; }
    int Write(const float*, int) override { return Berr::NotSupported; }
    int CloseWrite() override { return Berr::NotSupported; }
    Bap::FormatList* NewFormatList() override { return nullptr; }
    Bap::Format* NewFormat() override;

private:
    bool read_ = false;
};
