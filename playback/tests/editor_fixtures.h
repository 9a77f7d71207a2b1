#pragma once
// Shared by the tests of the effect editors: the application object the dialogs need, the
// text of a saved project file, message boxes answered by script, the three ways a user leaves
// a dialog without OK and the checks that leaving an edited editor asks first.
#include "engine_fixtures.h"
#include "platform/base/text.h"
#include "platform/ui/msgbox.h"
#include "project/projectfile.h"
#include "project/section.h"
#include "project/undo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {

inline void EnsureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "playback_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An engine test with the application object and the host's effect list and editor hooks
// (InstallEditor), whose undo and redo lists start and end empty.
class EditorTest : public EngineTest {
protected:
    virtual void InstallEditor() = 0;
    void SetUp() override {
        EngineTest::SetUp();
        EnsureApp();
        InstallEditor();
        ClearUndo();
        ClearRedo();
    }
    void TearDown() override {
        ClearUndo();
        ClearRedo();
        EngineTest::TearDown();
    }
};

// Leaving a dialog as a user does: a click on its Cancel button, the Esc key, the close box.
struct CloseRoad {
    const char* name;
    void (*take)(QDialog& dialog);
};
inline const CloseRoad kCloseRoads[] = {
    {"Cancel button",
     [](QDialog& d) {
         auto* cancel = d.findChild<QPushButton*>(QStringLiteral("Cancel"));
         if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
     }},
    {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    {"close box", [](QDialog& d) { d.close(); }},
};

// Answers the message boxes shown while the object lives with `answers` in turn (the last one
// again once they run out) and keeps their texts in `asked`.
class BoxAnswers {
public:
    explicit BoxAnswers(std::vector<int> answers)
        : answers_(std::move(answers)),
          previous_(SetMessageBoxHook([this](const MessageBoxRecord& r) {
              asked.push_back(r.text);
              return answers_[std::min(asked.size(), answers_.size()) - 1];
          })) {}
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;
    ~BoxAnswers() { SetMessageBoxHook(previous_); }

    std::vector<std::wstring> asked;

private:
    std::vector<int> answers_;
    MessageBoxHook previous_;
};

// How an effect editor test drives its editor: `script(close)` makes the next editor that opens
// take the test's one edit and then run `close` on it.
template <class Form> using ScriptWith = std::function<void(std::function<void(Form&)>)>;

inline const wchar_t kSaveChangesQuestion[] = L"Effects have been changed.\nSave changes?";

// The project saved to `after` reads the same as the file `before`.
inline void ExpectProjectAsSaved(const std::string& before, const std::string& after) {
    ASSERT_TRUE(WriteProject(Text::FromUtf8(after)));
    EXPECT_EQ(ReadText(after), ReadText(before));
}

// The editor of `section` closed with Cancel after the edit, answering No to the question,
// leaves no undo step and the project as saved to `before` at the start.
template <class Form>
void ExpectCancelLeavesTheProject(const ScriptWith<Form>& script, Section& section,
                                  const std::string& before, const std::string& after) {
    ASSERT_TRUE(WriteProject(Text::FromUtf8(before)));
    BoxAnswers boxes({MsgResult::No});
    script([](Form& f) { f.reject(); });
    section.EditEffects();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0], kSaveChangesQuestion);
    EXPECT_FALSE(CanUndo());
    ExpectProjectAsSaved(before, after);
}

// Every close road of the editor of `section` after the edit asks first: Cancel to the
// question keeps the editor open with the edit, No then closes it with no undo step and the
// project as it was. Last, the first road answered Yes keeps the edit, as OK does: the
// section's effect list (a `List`) then holds the one effect named `kept`.
template <class Form, class List>
void ExpectCloseRoadsAsk(const ScriptWith<Form>& script, Section& section,
                         const std::string& before, const std::string& after, const wchar_t* kept) {
    ASSERT_TRUE(WriteProject(Text::FromUtf8(before)));
    for (const CloseRoad& road : kCloseRoads) {
        SCOPED_TRACE(road.name);
        BoxAnswers boxes({MsgResult::Cancel, MsgResult::No});
        bool stayedOpen = false;
        script([&road, &stayedOpen](Form& f) {
            road.take(f);
            stayedOpen = f.isVisible() && f.EffectList.size() == 1;
            road.take(f);
        });
        section.EditEffects();
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(boxes.asked.size(), 2u);
        EXPECT_EQ(boxes.asked[1], kSaveChangesQuestion);
        EXPECT_FALSE(CanUndo());
        ExpectProjectAsSaved(before, after);
    }
    BoxAnswers yes({MsgResult::Yes});
    script([](Form& f) { kCloseRoads[0].take(f); });
    section.EditEffects();
    auto* list = dynamic_cast<List*>(section.Effects());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->At(0)->Name(), kept);
    EXPECT_TRUE(CanUndo());
}

} // namespace enginetest
