#pragma once
// The fixture of tests that drive the main window over a project file the test writes: a clean
// settings store, boxes answered Yes, the window at a set size, and no drag left at the end.
#include "platform/base/text.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/startup.h"
#include "shelltest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>

#include <memory>
#include <string>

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
    void TearDown() override {
        if (Drag* d = GetActiveDrag()) d->End();
        (void)GetActiveDrag();
        FreeMainForm();
        boxes_.reset();
        SetCommandLine({});
    }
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
