#pragma once
// Shared pieces of the plug-in tests: loading a built plug-in the way the editor does, a small
// metadata container, running the reference tools through the shell and sample fixtures (the
// temporary folder comes from testsupport/).
#include <gtest/gtest.h>

#include "audiofile/plugin/bap.h"
#include "testsupport/support.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PluginTest {

namespace fs = std::filesystem;

// A plug-in library loaded with dlopen from the build's plug-in folder (or another path).
class Plugin {
public:
    explicit Plugin(const std::string& fileName);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const Bap::Interface* Record() const { return record_; }
    // The open callback; the result is released by the holder.
    Bbase::Owned<Bap::AudioFile> Open(const std::wstring& pathOrName) const;
    Bbase::Owned<Bap::AudioFile> Writer() const; // through the entry's own name
    // Another export of the library, or null.
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    const Bap::Interface* record_ = nullptr;
};

std::string PluginDir();

using testsupport::TempDir;

// The fixture of one plug-in's tests: the plug-in (loaded on the first test and kept), a
// temporary folder and the plug-in's readers and writers of files in it.
class PluginFixture : public ::testing::Test {
protected:
    explicit PluginFixture(const std::string& fileName);

    const Plugin& Lib() const { return plugin_; }

    // The plug-in's reader of `name` in the folder, given `metadata` and opened (a failed open
    // fails the test); null when the plug-in makes no reader.
    Bbase::Owned<Bap::AudioFile> OpenReader(const std::string& name,
                                            Bap::Metadata* metadata = nullptr);
    // Creates `path` with `format` through `writer` and writes `samples` (of `channels`
    // channels) in pieces of `block` frames: the first failing result, else CloseWrite's.
    static int WriteThrough(Bap::AudioFile& writer, const fs::path& path, const Bap::Format* format,
                            const std::vector<float>& samples, int channels, int block);

    TempDir dir;

private:
    const Plugin& plugin_;
};

// Runs a program (testsupport::ToolOutput, no shell); returns its exit status and fills `output`
// with its standard output and errors.
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr);
using testsupport::Words;

// Deterministic test signal: a different tone per channel plus a little noise, in -0.9 .. 0.9.
std::vector<float> Signal(int64_t frames, int channels, int rate);
// The signal as integers of `bits` bits, and the same values as floats.
std::vector<int32_t> ToIntegers(const std::vector<float>& samples, int bits);
// Writes integer samples as a PCM Wave file (8-bit unsigned, 16/24/32-bit signed).
void WriteWave(const fs::path& path, const std::vector<int32_t>& samples, int channels, int rate,
               int bits);
// Raw little-endian signed samples of `bits` bits (as flac -d --force-raw-format writes them).
std::vector<int32_t> ReadRawSamples(const fs::path& path, int bits);

// Reads a whole file through an open reader; fails the test on a negative result.
std::vector<float> ReadAll(Bap::AudioFile& file, int channels, int chunk = 1000);

// The body of a death test's child that meets a full disk: under a file size limit of `limit`
// bytes, writes four seconds of stereo signal to `path` through the plug-in's writer in the
// format `choose` makes from its list (owned by the caller; null: none fits). Exits with 0 when a
// write or the close reports the failure (4, or 6 from closing) and no half-written file is left,
// 2 when the file could not be created, else 1. With `wantClosed` 0 or above the close must
// give exactly that code.
[[noreturn]] void
WriteUntilTheDiskIsFull(const std::string& plugin, const std::wstring& path, long limit,
                        const std::function<Bap::Format*(Bap::FormatList&)>& choose,
                        int wantClosed = -1);

std::vector<unsigned char> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes);

// A simple metadata container like the one a tagging host would give.
class TestMetadata final : public Bap::Metadata {
public:
    TestMetadata();
    ~TestMetadata() override;
    Bap::MetadataText* NewText(const wchar_t* key) override;
    Bap::MetadataItem* Get(const wchar_t* key, int create) override;
    void SetText(const wchar_t* key, const wchar_t* text) override;
    const wchar_t* GetText(const wchar_t* key) override;
    Bap::MetadataRaw* NewRaw(const wchar_t* kind, int size) override;
    bool Add(const wchar_t* key, Bap::MetadataItem* item) override;

    Bap::MetadataCueList& Cues();
    Bap::MetadataPictureList& Pictures();
    void SetPadding(int64_t bytes);

private:
    std::map<std::wstring, Bbase::Owned<Bap::MetadataItem>> items_;
};

} // namespace PluginTest
