#pragma once
// The fixture of tests that drive the main window over a project file the test writes: a clean
// settings store, boxes answered Yes, the window at a set size, and no drag left at the end.
#include "platform/base/text.h"
#include "project/section.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/startup.h"
#include "shell/timeline/sectionframe.h"
#include "shelltest.h"
#include "testsupport/projectxml.h"
#include "testsupport/sox.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>

#include <filesystem>
#include <memory>
#include <string>

// A sox-made file `name` in `folder`: the output `options` before its path, `effects` after.
// Empty when sox fails.
inline std::string Sox(const std::filesystem::path& folder, const std::string& name,
                       const std::string& options, const std::string& effects) {
    int status = -1;
    const std::string path = testsupport::SoxFile(folder, name, options, effects, &status);
    return status == 0 ? path : std::string();
}

class WindowTest : public ::testing::Test {
protected:
    // The start of a SetUp, before the test writes its project.
    void StartWindowTest() {
        EnsureApp();
        ResetSettingsStore();
        SetCommandLine({L"clipmere"});
        boxes_ = std::make_unique<BoxRecorder>(MsgResult::Yes);
    }
    // Opens the project file in the main window of the given size and lays the window out.
    // Call it inside ASSERT_NO_FATAL_FAILURE.
    void OpenInWindow(const std::string& project, QSize size) {
        form_ = GetMainForm();
        form_->resize(size);
        ASSERT_TRUE(form_->OpenProject(Text::FromUtf8(project)));
        Settle();
    }
    // The project of the pointer and timeline tests, written as `project` in `folder` and opened
    // in a 1200 x 700 window, its view 20 s wide: track "One" holds A (a.wav, 6 s of sine, at 1 s)
    // and A2 (a.wav again, its first 4 s, at 12 s), track "Two" holds B (the 4 s mono file
    // `second` made by sox `effects`, at 2 s). Returns a.wav's path. Call it inside
    // ASSERT_NO_FATAL_FAILURE.
    void OpenOneTwoProject(const std::filesystem::path& folder, const std::string& project,
                           const std::string& second, const std::string& effects,
                           std::string* a = nullptr) {
        const std::string wave = Sox(folder, "a.wav", "-r 44100 -c 2 -b 16", "synth 6 sine 440");
        const std::string b = Sox(folder, second, "-r 44100 -c 1 -b 16", effects);
        ASSERT_FALSE(wave.empty() || b.empty()) << "sox is needed";
        if (a) *a = wave;
        const std::string path = (folder / project).string();
        testsupport::WriteProject(
            path,
            {{"One", {{"A", "Audio", wave, 1, 0, 6}, {"A2", "Audio", wave, 12, 0, 4}}},
             {"Two", {{"B", "Audio", b, 2, 0, 4}}}},
            20);
        ASSERT_NO_FATAL_FAILURE(OpenInWindow(path, {1200, 700}));
    }
    void TearDown() override {
        if (Drag* d = GetActiveDrag()) d->End();
        (void)GetActiveDrag();
        FreeMainForm();
        boxes_.reset();
        SetCommandLine({});
    }
    // The section `index` of the track `track`, and its frame.
    static Section* Sec(int track, int index) {
        return TrackList()[size_t(track)]->Sections()[size_t(index)];
    }
    static TSectionFrame* FrameOf(Section* s) { return dynamic_cast<TSectionFrame*>(s->Frame()); }
    // Lays the window out as the event loop would.
    void Settle() {
        QApplication::processEvents();
        form_->UpdateStatus();
        QApplication::processEvents();
        form_->UpdateStatus();
    }

    TCMMainForm* form_ = nullptr;
    std::unique_ptr<BoxRecorder> boxes_;
};
