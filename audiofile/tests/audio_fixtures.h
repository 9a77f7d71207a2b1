#pragma once
// Helpers of the audio format tests (the temporary folder and the tool runner come from
// testsupport/): whole-file reads and writes, and a small metadata container and host for the
// formats' metadata paths.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audiofile/plugin/bap.h"
#include "platform/base/text.h"
#include "testsupport/support.h"

namespace fixtures {

namespace fs = std::filesystem;

using testsupport::HaveTool;
using testsupport::MutationLoop;
using testsupport::TempDir;
using testsupport::Tool;

inline std::wstring W(const fs::path& p) {
    return Text::FromUtf8(p.string());
}

inline std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string ReadText(const fs::path& p) {
    auto b = ReadAll(p);
    return std::string(b.begin(), b.end());
}

// Interleaved float samples of a raw little-endian float file.
inline std::vector<float> ReadFloats(const fs::path& p) {
    auto b = ReadAll(p);
    std::vector<float> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

// Makes `src` with sox: `channels` channels of `bits`-bit PCM at `rate` Hz from sox's synth
// effect given `synth` (its arguments, then any further effects).
inline void SoxSynth(const fs::path& src, int rate, int channels, int bits,
                     const std::vector<std::string>& synth) {
    std::vector<std::string> args = {"sox",        "-n",
                                     "-r",         std::to_string(rate),
                                     "-c",         std::to_string(channels),
                                     "-b",         std::to_string(bits),
                                     src.string(), "synth"};
    args.insert(args.end(), synth.begin(), synth.end());
    ASSERT_EQ(Tool(args), 0);
}

// Interleaved sines, one a channel: channel c of frame i is amp * sin(step * (c + 1) * i).
inline std::vector<float> SineFrames(int frames, int ch, double amp, double step) {
    std::vector<float> v(size_t(frames) * ch);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c)
            v[size_t(i) * ch + c] = float(amp * std::sin(step * (c + 1) * i));
    return v;
}

// Writes `bytes` to `path` and opens it with `file` (given `metadata` and `host`): Open's result.
template <class FileClass>
int WriteAndOpen(FileClass& file, const fs::path& path, const std::vector<uint8_t>& bytes,
                 Bap::Host* host, Bap::Metadata* metadata) {
    WriteAll(path, bytes);
    file.Init(metadata, host);
    return file.Open(W(path).c_str(), 0);
}

// Reads a whole audio file object into interleaved floats.
inline std::vector<float> ReadFrames(Bap::AudioFile& file, int channels, int block = 1000) {
    std::vector<float> all, buf(size_t(block) * channels);
    for (;;) {
        int n = file.Read(buf.data(), block);
        if (n <= 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + size_t(n) * channels);
    }
    return all;
}

inline double MaxDiff(const std::vector<float>& a, const std::vector<float>& b, double scale = 1) {
    double m = 0;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        m = std::max(m, std::fabs(a[i] * scale - b[i]));
    return m;
}

// A text item.
class TextItem : public Bap::MetadataText {
public:
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::Text; }
    const wchar_t* Text() const override { return text.c_str(); }
    void SetText(const wchar_t* t) override { text = t ? t : L""; }
    void SetNarrow(const char* t, int encoding) override {
        text = encoding == Bap::EncodingUtf8 ? Text::FromUtf8(t) : Text::FromAnsi(t);
    }
    const char* Narrow(int encoding) override {
        narrow = encoding == Bap::EncodingUtf8 ? Text::ToUtf8(text) : Text::ToAnsi(text);
        return narrow.c_str();
    }
    std::wstring text;
    std::string narrow;
};

class CueItems : public Bap::MetadataCueList {
public:
    struct Entry {
        double time;
        std::wstring name, text;
        Bap::MetadataCue view;
    };
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::CueList; }
    const Bap::MetadataCue* Cue(int i) const override {
        if (i < 0 || i >= count) return nullptr;
        auto& e = *entries[size_t(i)];
        e.view = {e.time, e.name.c_str(), e.text.c_str()};
        return &e.view;
    }
    bool Add(const Bap::MetadataCue& c) override {
        entries.push_back(std::make_unique<Entry>(
            Entry{c.time, c.name ? c.name : L"", c.text ? c.text : L"", {}}));
        count = int(entries.size());
        return true;
    }
    bool AddNarrow(const char* n, const char* t, double time, int) override {
        return Add({time, Text::FromAnsi(n ? n : "").c_str(), Text::FromAnsi(t ? t : "").c_str()});
    }
    void SetTime(int i, double s) override {
        if (i >= 0 && i < count) entries[size_t(i)]->time = s;
    }
    std::vector<std::unique_ptr<Entry>> entries;
};

// A container holding text items and one cue list.
class TestMetadata : public Bap::Metadata {
public:
    Bap::MetadataText* NewText(const wchar_t*) override { return new TextItem; }
    Bap::MetadataItem* Get(const wchar_t* key, int create) override {
        std::wstring k = key;
        if (k == Bap::MetaKey::CueList) {
            if (!cues && create) cues = std::make_unique<CueItems>();
            return cues.get();
        }
        for (auto& [name, item] : texts)
            if (name == k) return item.get();
        if (!create) return nullptr;
        texts.emplace_back(k, std::make_unique<TextItem>());
        return texts.back().second.get();
    }
    void SetText(const wchar_t* key, const wchar_t* text) override {
        static_cast<TextItem*>(Get(key, 1))->SetText(text);
    }
    const wchar_t* GetText(const wchar_t* key) override {
        auto* item = Get(key, 0);
        return item && item->Kind() == Bap::MetadataKind::Text
                   ? static_cast<TextItem*>(item)->Text()
                   : nullptr;
    }
    Bap::MetadataRaw* NewRaw(const wchar_t*, int) override { return nullptr; }
    bool Add(const wchar_t*, Bap::MetadataItem* item) override {
        if (item) item->Release();
        return false;
    }
    std::vector<std::pair<std::wstring, std::unique_ptr<TextItem>>> texts;
    std::unique_ptr<CueItems> cues;
};

// A host answering every question the same way and remembering what it was asked.
class TestHost : public Bap::Host {
public:
    explicit TestHost(int answer) : answer_(answer) {}
    int Ask(const wchar_t* message, int, int) override {
        asked.push_back(message);
        return answer_;
    }
    std::vector<std::wstring> asked;

private:
    int answer_;
};

// What every mutated file must survive: writes `bytes` to `path`, opens it with a fresh
// `FileClass` (given a metadata container with a cue list when `cues`), reads it to the end (at
// most `reads` reads of 4096 frames of up to `channels` channels), seeks to frame 3 and reads
// 10 frames. Returns the open's result.
template <class FileClass>
int OpenMutated(const fs::path& path, const std::vector<uint8_t>& bytes, bool cues,
                int channels = 2, int reads = 1000) {
    WriteAll(path, bytes);
    TestMetadata meta;
    FileClass file;
    if (cues) {
        meta.Get(Bap::MetaKey::CueList, 1);
        file.Init(&meta, nullptr);
    }
    const int code = file.Open(W(path).c_str(), 0);
    if (code == 0) {
        std::vector<float> buf(size_t(4096) * size_t(channels));
        int guard = 0;
        while (file.Read(buf.data(), 4096) > 0 && ++guard < reads) {
        }
        file.Seek(3);
        file.Read(buf.data(), 10);
    }
    return code;
}

} // namespace fixtures

#include "audiofile/codec.h"

namespace fixtures {

// A byte source over memory.
class MemoryReader : public CodecReader {
public:
    explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Open() override { return true; }
    void Close() override {}
    bool Seek(int64_t p) override {
        if (p < 0 || p > int64_t(bytes_.size())) return false;
        pos_ = size_t(p);
        return true;
    }
    int64_t Read(void* buffer, int64_t n) override {
        n = std::min<int64_t>(n, int64_t(bytes_.size() - pos_));
        std::memcpy(buffer, bytes_.data() + pos_, size_t(n));
        pos_ += size_t(n);
        return n;
    }
    bool Rename(const wchar_t*, const wchar_t*) override { return false; }
    size_t Position() const { return pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// A byte sink into a vector the test keeps.
class MemoryWriter : public CodecWriter {
public:
    explicit MemoryWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Open() override {}
    void Close() override {}
    void Write(const void* b, int64_t n) override {
        auto* p = static_cast<const uint8_t*>(b);
        out_.insert(out_.end(), p, p + n);
    }

private:
    std::vector<uint8_t>& out_;
};

} // namespace fixtures
