#pragma once
// A plain in-memory metadata container and a scripted host, for hosts that want tags and
// cue points (tools, tests). The editor itself passes neither to the audio files.
#include <string>
#include <utility>
#include <vector>

#include "audiofile/plugin/bap.h"

namespace Bap {

class MemoryText : public MetadataText {
public:
    MetadataKind Kind() const override { return MetadataKind::Text; }
    const wchar_t* Text() const override { return text_.c_str(); }
    void SetText(const wchar_t* text) override;
    void SetNarrow(const char* text, int encoding) override;
    const char* Narrow(int encoding) override;

private:
    std::wstring text_;
    std::string narrow_; // the last 8-bit form asked for, until the next change
};

class MemoryCueList : public MetadataCueList {
public:
    MetadataKind Kind() const override { return MetadataKind::CueList; }
    const MetadataCue* Cue(int index) const override;
    bool Add(const MetadataCue& cue) override;
    bool AddNarrow(const char* name, const char* text, double time, int encoding) override;
    void SetTime(int index, double seconds) override;

private:
    struct Entry {
        std::wstring name, text;
        MetadataCue view;
    };
    std::vector<std::unique_ptr<Entry>> cues_;
};

class MemoryPictureList : public MetadataPictureList {
public:
    MetadataKind Kind() const override { return MetadataKind::PictureList; }
    const MetadataPicture* Picture(int index) const override;
    bool Add(const MetadataPicture& picture) override;

private:
    struct Entry {
        std::wstring mime, description;
        std::vector<unsigned char> data;
        MetadataPicture view;
    };
    std::vector<std::unique_ptr<Entry>> pictures_;
};

class MemoryPadding : public MetadataPadding {};

class MemoryRaw : public MetadataRaw {
public:
    MemoryRaw(const wchar_t* kind, int bytes);
    const std::wstring& RawKind() const noexcept { return kind_; }

private:
    std::wstring kind_;
    std::vector<unsigned char> storage_;
};

// Items in the order they were first stored. Get with create makes a cue list for
// "BXCueList", a picture list for "BXPictureList", a padding for "BXPadding" and a text
// for any other key.
class MemoryMetadata : public Metadata {
public:
    MetadataText* NewText(const wchar_t* key) override;
    MetadataItem* Get(const wchar_t* key, int create) override;
    void SetText(const wchar_t* key, const wchar_t* text) override;
    const wchar_t* GetText(const wchar_t* key) override;
    MetadataRaw* NewRaw(const wchar_t* kind, int size) override;
    bool Add(const wchar_t* key, MetadataItem* item) override;

    // Keys in storing order.
    std::vector<std::wstring> Keys() const;

private:
    std::vector<std::pair<std::wstring, Bbase::Owned<MetadataItem>>> items_;
};

// A host that gives one fixed answer and keeps the questions it was asked.
class ScriptedHost : public Host {
public:
    explicit ScriptedHost(int answer = AskGoOn) : answer_(answer) {}
    int Ask(const wchar_t* message, int buttons, int defaultAnswer) override;

    std::vector<std::wstring> questions;

private:
    int answer_;
};

} // namespace Bap
