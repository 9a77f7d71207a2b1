#pragma once
// Creative Voice files: a 26-byte header and a chain of typed blocks. Sample data may be spread
// over several blocks: VocReader presents the data blocks as one continuous byte stream, and
// VocWriter splits long data into continuation blocks and finishes the chain when the encoder
// is closed. Codecs: unsigned 8-bit and signed 16-bit PCM, A-law and mu-law. No metadata.
#include <cstdint>
#include <string>
#include <vector>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"
#include "audiofile/formats/recordformat.h"

struct VocFormatData {
    int codec = 0; // 0 PCM 8-bit unsigned, 4 PCM 16-bit signed, 6 A-law, 7 mu-law
    int channels = 1;
    int rate = 0; // 0: any
    int flags = 20;
};

class VocFormat : public RecordFormat<VocFormat, VocFormatData>, public Bap::SampleSize {
public:
    static constexpr wchar_t FamilyName[] = L"Sound Blaster";
    enum Codec : int { Pcm8 = 0, Pcm16 = 4, ALaw = 6, MuLaw = 7 };

    VocFormat() = default;
    explicit VocFormat(const VocFormatData& data) : RecordFormat(data) {}

    int SetChannels(int channels) override; // 1 or 2
    int Channels() const override { return data_.channels; }
    int BitsPerSecond() const override;
    const wchar_t* Description() const override;
    // The encoding fields that make two formats of the family equal (the rate aside).
    bool SameEncoding(const VocFormatData& other) const;
    const wchar_t* Extension() const override { return L"voc"; }
    // 8 or 16 for linear PCM; 0 for mu-law and A-law.
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = false;
        return data_.codec == Pcm8 ? 8 : data_.codec == Pcm16 ? 16 : 0;
    }
};

class VocFormatList : public Bap::FormatList {
public:
    VocFormatList();
    Bap::Format* Item(int index) const override;

private:
    mutable VocFormat items_[8];
};

// The data blocks of a file read as one stream of sample bytes.
class VocReader : public CodecReader {
public:
    struct Block {
        int64_t offset; // file offset of the block's sample bytes
        int64_t count;  // sample bytes in the block
        int64_t start;  // stream position of the block's first byte
    };

    explicit VocReader(const wchar_t* path) : path_(path ? path : L"") {}
    // Appends a block (empty ones are ignored).
    void Add(int64_t offset, int64_t count);
    int64_t Total() const noexcept { return total_; }

    // Opens the file and positions it at the first data block.
    bool Open() override;
    void Close() override { file_.Close(); }
    // False beyond the last block; a position equal to a block's end stays in that block.
    bool Seek(int64_t position) override;
    int64_t Read(void* buffer, int64_t bytes) override;
    bool Rename(const wchar_t* oldPath, const wchar_t* newPath) override;

private:
    std::vector<Block> blocks_;
    size_t index_ = 0;
    int64_t inBlock_ = 0;
    int64_t total_ = 0;
    File file_;
    std::wstring path_;
};

// Writes sample bytes into the file's current block, opening continuation blocks of at most
// 0x700000 bytes; Close ends the chain with the terminator and patches the last block's length.
class VocWriter : public CodecWriter {
public:
    static constexpr int64_t MaxBlock = 0x700000;
    // `blockStart`: the file offset where the current block's body begins.
    VocWriter(File* file, int64_t blockStart) : file_(file), blockStart_(blockStart) {}
    void Open() override {}
    void Close() override;
    void Write(const void* buffer, int64_t bytes) override;

private:
    void PatchLength(int64_t end);

    File* file_;
    int64_t blockStart_;
};

class Voc : public BuiltInFile<Voc, VocFormatList> {
public:
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::Format* NewFormat() override;

private:
    void OpenFile(const wchar_t* path) override;
    // Walks the block chain from the file's position, filling the reader; 0 or a code.
    int ReadBlocks(VocReader& reader, int64_t remaining);

    VocFormatData read_{-1, 0, 0, 20};
    VocFormatData write_;
};
