#pragma once
// What the editor's tests share: the application object, answering message boxes, and a clean
// settings store for each test.
#include "platform/ui/msgbox.h"

#include <QApplication>
#include <string>
#include <vector>

// Each test process gets its own settings and state folders: CTest runs the tests of this
// program in parallel processes, and they must not share a settings file or an auto-save copy.
void UsePrivateHome();

inline void EnsureApp() {
    UsePrivateHome();
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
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

// Empties the settings store file and the editor's state folder.
void ResetSettingsStore();
