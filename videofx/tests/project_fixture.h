#pragma once
// The fixture of the video effect tests that build projects: a test host whose sections carry
// video effect lists, an empty model before and after each test, a folder, and small helpers.
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/tests/host_fixture.h"
#include "project/track.h"
#include "project/undo.h"
#include "testsupport/support.h"
#include "videofx/videoeffect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace vfxtest {

class VideoProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallTestHost(&host);
        host.videoEffectList = [] { return std::make_unique<VideoEffectsInterface>(); };
        Clean();
    }
    void TearDown() override {
        Clean();
        InstallTestHost(nullptr);
    }
    static void Clean() {
        ClearUndo();
        ClearRedo();
        DeleteAllTracks();
        InitSelection();
        ResetProjectSettings();
    }
    // A new track at the end of the list.
    static Track& AddTrack() {
        AppendTrack(new Track());
        TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        return *TrackList().back();
    }
    // The whole text of a file.
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testsupport::TempDir dir;
    TestHost host;
};

} // namespace vfxtest
