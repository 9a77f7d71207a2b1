#pragma once
// What a built-in format contributes to the module's format table: its entry (name,
// extensions, flags), the probe that recognises its files and the factory of its file object.
#include <cstdint>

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
