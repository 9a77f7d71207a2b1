#pragma once
// What a built-in format contributes to the module's format table: its entry (name,
// extensions, flags), the probe that recognises its files and the factory of its file object.
// Here too: the skeleton of a built-in format's file object.
#include <cstdint>
#include <new>
#include <type_traits>

#include "audiofile/audiobase.h"
#include "audiofile/plugin/bap.h"

struct FormatEntry {
    const wchar_t* name;
    const wchar_t* extensions; // "wav": without dots, separated by a comma and a blank
    int flags;                 // Bap::FormatFlag bits
    // (path, first bytes of the file, how many were read (0 to 256), lower-case extension with
    // its dot) -> whether the file is of this format. Null: never recognised by probing.
    bool (*probe)(const wchar_t* path, const uint8_t* head, int count, const wchar_t* extension);
    // A new, unopened file object (released by the caller).
    Bap::AudioFile* (*create)();
};

// The factory of an entry whose file object is a default-constructed `T`.
template <class T> Bap::AudioFile* NewAudioFile() {
    return new (std::nothrow) T;
}

// The file object of a built-in format over `Base`: it answers the name and flags of its entry
// (`Self::Entry()`), makes a fresh list of the formats it writes (`List`; void for none) and
// opens a file by running OpenFile guarded (the argument is not used; a format that needs one
// overrides Open).
template <class Self, class List, class Base = AudioBase> class BuiltInFile : public Base {
public:
    const wchar_t* Name() const override { return Self::Entry().name; }
    int Flags() const override { return Self::Entry().flags; }
    int Open(const wchar_t* path, intptr_t) override {
        return this->OpenGuarded([&] { OpenFile(path); });
    }
    Bap::FormatList* NewFormatList() override {
        if constexpr (std::is_void_v<List>)
            return nullptr;
        else
            return new (std::nothrow) List;
    }

protected:
    // Reads the headers of `path` and starts the decoder; throws Berr::Exception.
    virtual void OpenFile(const wchar_t* path) = 0;
};
