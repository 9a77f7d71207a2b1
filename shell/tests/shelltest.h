#pragma once
// What the editor's tests share: the application object, answering message boxes, and a clean
// settings store for each test.
#include "platform/ui/msgbox.h"
#include "project/edits/hold.h"
#include "project/edits/sections.h"
#include "project/section.h"
#include "project/selection.h"
#include "shell/eventlock.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Every test process has its own settings and state folders (cmake/testenv.cpp). The
// application object is the editor's own, which keeps GlobalLock with the UI thread.
// QTest keeps the mouse buttons it pressed until it releases them: a test that ends with a
// button held hands it to the next test, whose pointer moves then drag (hovers show nothing,
// presses land as a second button). Each test must end with its buttons released: one that does
// not fails, and the buttons are let go for the next.
class ReleasedButtonsCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (QTestPrivate::qtestMouseButtons == Qt::NoButton) return;
        ADD_FAILURE() << "the test ends with a mouse button held (a press without its release)";
        QTestPrivate::qtestMouseButtons = Qt::NoButton;
    }
};

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new EventLockApplication(argc, argv);
    static const bool watched = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ReleasedButtonsCheck);
        return true;
    }();
    (void)watched;
}

// Answers every box with `answer` and keeps what they showed, for the scope.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = MsgResult::Ok) : answer_(answer) {
        old_ = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            boxes.push_back(r);
            return answer_;
        });
    }
    ~BoxRecorder() { SetMessageBoxHook(std::move(old_)); }
    void Answer(int answer) { answer_ = answer; }
    std::vector<MessageBoxRecord> boxes;

private:
    int answer_;
    MessageBoxHook old_;
};

// The tests' own changes of the selection, made as the edits make theirs: inside the edit hold
// (the window's video screen may be composing the picture at the marker meanwhile).
inline void SelectAlone(Section* s) {
    Edits::SelectOnlySection(*s);
}
inline void SelectToo(Section* s) {
    Edits::Hold hold;
    AddToSelection(s);
}

// Empties the editor's branch of the settings store.
void ResetSettingsStore();
