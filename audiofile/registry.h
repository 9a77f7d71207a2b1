#pragma once
// The built-in module "Brevix*": the editor's own formats as one module, an ordered table of
// format entries. Each entry has a name (also the format name of hints and writers), flags,
// extensions, a probe that recognises a file of its format and a factory of its file object.
// The table order is the probe order inside the module.
//
// The table is filled once, on first use, and only read afterwards: the open callback may run
// on several threads at once (reader threads open files in parallel). Formats that live in
// higher layers (the media backends) keep their fixed entries here and attach their probe and
// factory through AttachBuiltInFormat before the first file is opened.
#include <cstdint>
#include <vector>

#include "audiofile/formatentry.h"
#include "audiofile/plugin/bap.h"

// (path, first bytes of the file, bytes read (0 to 256), lower-case extension with its dot)
using ProbeFunc = bool (*)(const wchar_t* path, const uint8_t* head, int count,
                           const wchar_t* extension);
using CreateFunc = Bap::AudioFile* (*)();

// One entry of the built-in table.
struct AudioRegister {
    AudioRegister(const wchar_t* name, const wchar_t* extensions, int flags, ProbeFunc probe,
                  CreateFunc create)
        : name(name), flags(flags), extensions(extensions), probe(probe), create(create) {}
    explicit AudioRegister(const FormatEntry& entry)
        : AudioRegister(entry.name, entry.extensions, entry.flags, entry.probe, entry.create) {}

    const wchar_t* name;
    int flags;                 // Bap::FormatFlag bits
    const wchar_t* extensions; // "aiff, aif"
    ProbeFunc probe;           // null: never recognised by probing
    CreateFunc create;         // null: the format's code is not part of this build
};

// The name of the built-in module.
inline constexpr const wchar_t* BuiltInModuleName = L"Brevix*";

// The built-in module record: loads the library settings, then makes the record (version 3.0,
// one entry per table row in table order, open callback OpenByName, configure callback
// ConfigureAudioLibrary). The record lives for the whole process.
const Bap::Interface* GetBuiltInAudioInterface();

// The open callback. A path or address (second character ':', first '\', '/' or '.', or a
// text holding "://") goes to OpenByContent; any other text is an entry name (case matters)
// and gives a new object of that format. Null when nothing matches.
Bap::AudioFile* OpenByName(const wchar_t* text);
// A new, unopened object of the first format whose probe recognises the file (for an address,
// only entries with AcceptsUrl are asked and no file is read), or null. Throws std::bad_alloc
// when the winning format's object cannot be made.
Bap::AudioFile* OpenByContent(const wchar_t* path);
// The same, asking only the entries after the one named `entry` (an object's Name()): the next
// format that recognises the file when the first one refused to decode it. Null when none does
// or no entry has that name.
Bap::AudioFile* OpenByContentAfter(const wchar_t* path, const wchar_t* entry);

// Fills the table (once; later calls do nothing) and returns it.
const std::vector<AudioRegister>& RegisterBuiltInFormats();

// Gives the fixed entry named `entry.name` its probe and factory (flags and extensions stay the
// table's). For format units outside this library; call before any file is opened. False when
// the table has no entry of that name.
bool AttachBuiltInFormat(const FormatEntry& entry);
