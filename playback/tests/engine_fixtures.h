#pragma once
// Shared pieces of the engine and fuse tests: a temp folder with sox-made files, an audio
// manager with the built-in formats, tracks of audio sections in the global track list, a
// test-only still-image section, Wave writers by format description and sample readers.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "audiofile/video.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/tests/host_fixture.h"
#include "project/track.h"
#include "testsupport/sox.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

using Args = std::vector<std::string>;

// What a program printed, output and errors together. No shell is involved.
inline std::string ToolText(const Args& args) {
    return testsupport::ToolOutput(args);
}

// Like Run, followed by a line "status=N" with the program's exit status.
inline std::string RunWithStatus(const Args& args) {
    int status = -1;
    std::string out = testsupport::ToolOutput(args, &status);
    return out + "status=" + std::to_string(status) + "\n";
}

// The whole contents of a file ("" when it cannot be read).
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects the messages the model host would show.
class RecordingHost : public TestHost {
public:
    int AskYesNo(const std::wstring&) override { return 6; }
    // Questions with Cancel are recorded and answered No.
    int AskYesNoCancel(const std::wstring& text) override {
        questions.push_back(text);
        return 7;
    }
};

// A still picture of one colour as every frame: the test-only picture section.
class StillSection : public Section {
public:
    StillSection(uint32_t argb, int width, int height, Ticks length)
        : Section(L"Still", length), argb_(argb), width_(width), height_(height) {}
    Bvid::VideoFile* OpenVideoSource(bool, double frameRate) override {
        ++opened;
        std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_, argb_);
        Bvid::Frame frame{width_ * 4, pixels.data()};
        StreamFormat format;
        format.SetSize(width_, height_);
        format.SetFrameRate(frameRate);
        auto* image = new StreamImage;
        image->SetImage(frame, format, TicksToSeconds(MediaLength()));
        return image;
    }
    int opened = 0;

private:
    uint32_t argb_;
    int width_, height_;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        ResetProjectSettings();
        InstallTestHost(&host_);
    }
    void TearDown() override {
        DeleteAllTracks();
        InstallTestHost(nullptr);
        manager_.reset();
    }
    // A file made by `sox -n FORMAT PATH EFFECTS`.
    std::string Sox(const std::string& name, const std::string& format, const std::string& fx) {
        const std::string path = testsupport::SoxFile(dir_, name, format, fx);
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        return path;
    }
    // Every sample of a file as float, decoded by sox.
    static std::vector<float> Samples(const std::string& path) {
        return testsupport::SoxSamples(path);
    }
    Track& AddTrack() {
        auto* t = new Track();
        AppendTrack(t);
        return *t;
    }
    AudioSection* AddAudio(Track& track, const std::string& path, Ticks start) {
        auto section = std::make_unique<AudioSection>(Text::FromUtf8(path), L"");
        AudioSection* s = section.get();
        track.InsertSection(std::move(section), start);
        return s;
    }
    // A new Wave writer and the format of that exact description.
    struct Writer {
        Bbase::Owned<Bap::AudioFile> file;
        Bbase::Owned<Bap::Format> format;
    };
    Writer WaveWriter(const std::wstring& description, int rate = 44100) {
        Writer w;
        w.file.reset(manager_->Create(L"Brevix*", L"Wave"));
        EXPECT_TRUE(w.file);
        if (!w.file) return w;
        Bbase::Owned<Bap::FormatList> list(w.file->NewFormatList());
        std::string seen;
        for (int i = 0; list && i < list->count; ++i) {
            const Bap::Format* f = list->Item(i);
            if (f && f->Description()) seen += Text::ToUtf8(f->Description()) + "|";
            if (f && f->Description() && description == f->Description()) {
                w.format.reset(f->Clone());
                break;
            }
        }
        EXPECT_TRUE(w.format) << Text::ToUtf8(description) << " among " << seen;
        if (w.format && w.format->Rate() != rate) {
            EXPECT_EQ(w.format->SetRate(rate), 0);
        }
        return w;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::wstring W(const std::string& s) { return Text::FromUtf8(s); }

    std::unique_ptr<AudioManager> manager_;
    testsupport::TempDir temp_{"clipmere-engine"};
    std::string dir_ = temp_.Path().string();
    RecordingHost host_;
};

} // namespace enginetest
