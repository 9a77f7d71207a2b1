// Undo after Save as a user does it, keys on the real window offscreen: the status bar, the Save
// command and the close question follow the undo position of the last save, rows follow the
// model after undo and redo, and edits after undos keep the project modified until saved.
#include "project/timeline.h"
#include "project/track.h"
#include "shell/timeline/trackframe.h"
#include "testsupport/support.h"
#include "windowtest.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class UndoWindowTest : public WindowTest {
protected:
    void SetUp() override {
        StartWindowTest();
        project_ = folder_ / "u.Clipmere";
        const std::string wav = (folder_ / "a.wav").string();
        ASSERT_EQ(testsupport::Tool(
                      {"sox", "-n", "-r", "8000", "-c", "1", wav, "synth", "2", "sine", "440"}),
                  0);
        testsupport::WriteProject(project_.string(), {{"One", {{"A", "Audio", wav, 1, 0, 2}}}});
        ASSERT_NO_FATAL_FAILURE(OpenInWindow(project_.string(), {1000, 600}));
        // Shortcuts reach the active window only.
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_, 2000));
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form_;
        QTest::keyClick(target, Qt::Key(key), mods);
        Settle();
        form_->UpdateCommandStates(); // as the idle loop does between key presses
    }
    QString Status() const { return form_->Modified->text(); }
    bool SaveEnabled() const { return form_->Action(QStringLiteral("ActionSave"))->isEnabled(); }
    // Rows shown on screen, and whether each belongs to a track of the model.
    int ShownRows(bool& allInModel) const {
        int shown = 0;
        allInModel = true;
        for (TTrackFrame* row :
             form_->TrackContent->findChildren<TTrackFrame*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible()) continue;
            ++shown;
            const auto& list = TrackList();
            if (std::find(list.begin(), list.end(), &row->GetTrack()) == list.end())
                allInModel = false;
        }
        return shown;
    }
    std::string FileText() const {
        std::ifstream in(project_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testsupport::TempDir dir_;
    fs::path folder_ = dir_.Path();
    fs::path project_;
};

TEST_F(UndoWindowTest, UndoAfterSaveShowsModifiedAndTheCloseAsks) {
    ASSERT_EQ(Status(), QStringLiteral("Unchanged"));
    Key(Qt::Key_Insert, Qt::ShiftModifier); // Add Track
    Key(Qt::Key_Insert, Qt::ShiftModifier);
    ASSERT_EQ(TrackList().size(), 3u);
    EXPECT_EQ(Status(), QStringLiteral("Modified"));
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Status(), QStringLiteral("Unchanged"));
    EXPECT_FALSE(SaveEnabled());
    const std::string saved = FileText();
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(TrackList().size(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("Modified"));
    EXPECT_TRUE(SaveEnabled());
    // No ghost rows: the screen shows exactly the model's tracks.
    bool inModel = false;
    EXPECT_EQ(ShownRows(inModel), 1);
    EXPECT_TRUE(inModel);
    // The close asks (Cancel keeps the window and the project).
    boxes_->Answer(MsgResult::Cancel);
    boxes_->boxes.clear();
    EXPECT_FALSE(form_->close());
    ASSERT_EQ(boxes_->boxes.size(), 1u);
    EXPECT_EQ(boxes_->boxes[0].text, L"Save changes to project?");
    EXPECT_EQ(FileText(), saved);
    // Redo back to the saved position: unchanged again, rows back.
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Status(), QStringLiteral("Modified"));
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Status(), QStringLiteral("Unchanged"));
    EXPECT_EQ(ShownRows(inModel), 3);
    EXPECT_TRUE(inModel);
}

TEST_F(UndoWindowTest, AnEditAfterUndosPastTheSaveStaysModifiedUntilSaved) {
    Key(Qt::Key_Insert, Qt::ShiftModifier);
    Key(Qt::Key_S, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Insert, Qt::ShiftModifier); // a new step drops the saved one
    EXPECT_EQ(Status(), QStringLiteral("Modified"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Status(), QStringLiteral("Modified"));
    bool inModel = false;
    EXPECT_EQ(ShownRows(inModel), 1);
    EXPECT_TRUE(inModel);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Status(), QStringLiteral("Unchanged"));
    // Undo of a save's own step after saving again, then the close does not ask.
    boxes_->boxes.clear();
    EXPECT_TRUE(form_->close());
    EXPECT_TRUE(boxes_->boxes.empty());
}

} // namespace
