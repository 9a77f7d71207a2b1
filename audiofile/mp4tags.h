#pragma once
// Tags of MP4 and M4A files: the item list "moov.udta.meta.ilst" (and the 3GPP user-data atoms
// some files carry) read into a metadata container, and the item list rewritten in place after
// a file was written, with the chunk offsets of every track moved along.
#include <cstdint>
#include <memory>
#include <vector>

#include "audiofile/plugin/bap.h"

// One atom of a file, in memory. The root stands for the whole file (type 0, no parent).
struct MPEGTree {
    uint32_t type = 0;    // the four type bytes, first byte most significant
    int64_t extent = 0;   // bytes, header included
    int64_t position = 0; // file offset of the header
    int headerBytes = 8;  // 8, or 16 with a 64-bit size
    MPEGTree* parent = nullptr;
    std::vector<std::unique_ptr<MPEGTree>> children; // in file order

    // The first child of the type, or null.
    MPEGTree* Child(uint32_t childType) const;
    // The first descendant along a path of types ("moov.udta.meta.ilst"), or null.
    MPEGTree* Find(const char* path) const;
};

// The four characters as an atom type ("moov").
constexpr uint32_t Mp4Type(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// Walks the whole file and fills the metadata container (null: only the structure is checked).
// 0 success; 15 not an MP4 file; 8 damaged sizes; 11 an empty or unusable value; 18 an
// unsupported data version or picture type; 7 memory or metadata failures; 2 the file cannot be
// opened; 23 another exception. A failure keeps what was read before it.
int ReadMp4Tags(const wchar_t* path, Bap::Metadata* metadata);
// Builds the atom tree of the file under `root` (same codes).
int ReadMp4Tree(const wchar_t* path, MPEGTree& root);
// Rewrites the item list from the metadata container. 0 success or nothing to do; 2 the tree
// cannot be read; 4 the rewrite failed; 18 the file has no item list, or a chunk offset table
// cannot be moved along (the file is left unchanged then).
// With `coverOnly` the items the file holds stay and the metadata's cover (the first front
// cover, else the first picture) is added in place of any cover the file had.
int WriteMp4Tags(const wchar_t* path, Bap::Metadata* metadata, bool coverOnly = false);
// The item list content (without the ilst header) that WriteMp4Tags would store; empty when
// there is nothing to write.
std::vector<uint8_t> BuildMp4Ilst(Bap::Metadata* metadata);
// Appends the covr item of the metadata's cover to an item list content, when it has one.
void AppendMp4Cover(std::vector<uint8_t>& out, Bap::Metadata* metadata);
