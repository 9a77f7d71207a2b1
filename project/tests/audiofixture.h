#pragma once
// Audio files made by sox in a private folder, an audio manager over the built-in formats, and
// the model fixture around them.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "fakes.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/model.h"
#include "testsupport/sox.h"
#include "testsupport/support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::ToolOutput;
using testsupport::Words;

// The relocation question is answered by the test host's `answer` and recorded.
using AskingHost = FakeHost;

class AudioModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallTestHost(&host);
        Reset();
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
    }
    void TearDown() override {
        Reset();
        InstallTestHost(nullptr);
        ReplacementFolder().clear();
        manager_.reset();
    }
    void Reset() {
        ResetModel();
        SetPixelSpan(0, 1000);
        ChangeFlags = 0;
    }
    // A file made by sox from `args` (everything between "-n" and the file name, and the
    // effects after it), in the test folder.
    std::string Sox(const std::string& name, const std::string& format,
                    const std::string& effects) {
        std::string out;
        const std::string path = testsupport::SoxFile(dir, name, format, effects, nullptr, &out);
        EXPECT_TRUE(std::filesystem::exists(path)) << format << " " << effects << "\n" << out;
        return path;
    }
    // Replaces the manager by one that also loads the test tone plug-in (built with the audio
    // file tests); false when it has not been built.
    bool UseTonePlugin() {
        const char* bin = std::getenv("CLIPMERE_BINARY_DIR");
        if (!bin) return false;
        const std::filesystem::path plug =
            std::filesystem::path(bin) / "audiofile/tests/testplug/out/tone_a.bxp";
        if (!std::filesystem::exists(plug)) return false;
        const std::string folder = dir + "/plugins";
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(plug, folder + "/tone_a.bxp");
        manager_.reset();
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), W(folder));
        return true;
    }
    static std::wstring W(const std::string& s) { return Text::FromUtf8(s); }
    // Overwrites the file's bytes in place with the same number of 'x', keeping its identity,
    // size and times: whatever reads it again now fails, whatever kept what it read does not.
    static void OverwriteKeepingStamp(const std::string& file) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.write(std::string(size_t(before.st_size), 'x').data(), before.st_size);
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    Track& AddTrack() {
        AppendTrack(new Track());
        TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        return *TrackList().back();
    }

    AskingHost host;
    testsupport::TempDir temp_{"clipmere-sections"};
    std::string dir = temp_.Path().string();

private:
    std::unique_ptr<AudioManager> manager_;
};

inline constexpr Ticks OneSecond = 10'000'000;
