#pragma once
// Shared by the tests of the effect editors: the application object the dialogs need, the
// text of a saved project file, the three ways a user leaves a dialog without OK, scripted
// answers to message boxes, and the close question every way of leaving an editor asks.
#include "effects/effectlist.h"
#include "engine_fixtures.h"
#include "platform/base/text.h"
#include "platform/ui/msgbox.h"
#include "project/projectfile.h"
#include "project/section.h"
#include "project/undo.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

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

// The engine fixture with the application object the dialogs need, and no undo steps before
// or after a test.
class EditorTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        EnsureApp();
        ClearUndo();
        ClearRedo();
    }
    void TearDown() override {
        ClearUndo();
        ClearRedo();
        EngineTest::TearDown();
    }
};

// The shown top-level dialog of type Form, or null.
template <class Form> Form* ShownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<Form*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// While it lives, answers each message box with the next of `answers` (the last one again when
// they run out) and keeps the texts asked.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::vector<int> answers) : answers_(std::move(answers)) {
        previous_ = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            asked.push_back(r.text);
            const int a = answers_.front();
            if (answers_.size() > 1) answers_.erase(answers_.begin());
            return a;
        });
    }
    ~ScriptedAnswers() { SetMessageBoxHook(std::move(previous_)); }
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

    std::vector<std::wstring> asked;

private:
    std::vector<int> answers_;
    MessageBoxHook previous_;
};

// An edit in an effect editor that the section's EditEffects runs: schedules the edit (one
// effect added) and then leaves the editor with the function it is given.
template <class Form> using EditScript = std::function<void(std::function<void(Form&)>)>;

inline constexpr const wchar_t* kSaveChangesQuestion = L"Effects have been changed.\nSave changes?";

// Project text written to `after` equals the text `before` holds, and no undo step is there.
inline void ExpectProjectAsBefore(const std::string& before, const std::string& after) {
    EXPECT_FALSE(CanUndo());
    ASSERT_TRUE(WriteProject(Text::FromUtf8(after)));
    EXPECT_EQ(ReadText(after), ReadText(before));
}

// Cancel after the edit, answering No to the one close question, keeps nothing.
template <class Form>
void ExpectCancelKeepsNothing(Section& section, const EditScript<Form>& edit,
                              const std::string& before, const std::string& after) {
    ScriptedAnswers answers({MsgResult::No});
    edit([](Form& f) { f.reject(); });
    section.EditEffects();
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0], kSaveChangesQuestion);
    ExpectProjectAsBefore(before, after);
}

// Leaving the editor after the edit by the Cancel button, Esc or the close box asks the close
// question: Cancel to it keeps the editor open with the edit, No then closes it, with no undo
// step and the project text as `before` holds it (`after` is written to compare). Yes keeps
// the edit as OK does: the section holds the effect `added` and the edit is one undo step.
template <class Form>
void ExpectEveryCloseRoadAsks(Section& section, const EditScript<Form>& edit,
                              const std::wstring& added, const std::string& before,
                              const std::string& after) {
    for (const CloseRoad& road : kCloseRoads) {
        SCOPED_TRACE(road.name);
        ScriptedAnswers answers({MsgResult::Cancel, MsgResult::No});
        bool stayedOpen = false;
        edit([&road, &stayedOpen](Form& f) {
            road.take(f);
            stayedOpen = f.isVisible() && f.EffectList.size() == 1;
            road.take(f);
        });
        section.EditEffects();
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(answers.asked.size(), 2u);
        EXPECT_EQ(answers.asked[1], kSaveChangesQuestion);
        ExpectProjectAsBefore(before, after);
    }

    ScriptedAnswers yes({MsgResult::Yes});
    edit([](Form& f) { kCloseRoads[0].take(f); });
    section.EditEffects();
    auto* list = dynamic_cast<Fx::EffectList*>(section.Effects());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->At(0)->Name(), added);
    EXPECT_TRUE(CanUndo());
}

} // namespace enginetest
