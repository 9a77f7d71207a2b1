// The main window's commands driven in-process, offscreen: the edit commands with the section
// clipboard and undo captions, command enabling, the keyboard, find, adding media through the
// open dialog and by dropping, and fusing to a Wave file compared with sox.
#include "audiofile/settings.h"
#include "effects/bar/effectbarframe.h"
#include "effects/effectlist.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/tests/pulse_sink.h"
#include "playback/render.h"
#include "project/audiosection.h"
#include "project/edits/hold.h"
#include "project/edits/sections.h"
#include "project/host.h"
#include "project/model.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/clipboards.h"
#include "shell/dialogs/projectoptionsform.h"
#include "shell/filedialogs.h"
#include "shell/fusesettings.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/startup.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"
#include "shell/videoform.h"
#include "shelltest.h"
#include "testsupport/projectxml.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

Section* Insert(Track& track, std::unique_ptr<Section> s, Ticks start) {
    Edits::Hold hold;
    Section* raw = s.get();
    track.InsertSection(std::move(s), start);
    return raw;
}

constexpr Ticks kSecond = 10'000'000;

// How long a first Play may take to start its sound: listing the outputs and opening one takes
// about 0.3 s in the plain build, up to 10 s under the sanitizers (the sound libraries' every
// lock and call goes through their runtime).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kFirstSoundLimitMs = 60'000;
#else
constexpr int kFirstSoundLimitMs = 20'000;
#endif

fs::path Scratch() {
    static const testsupport::TempDir dir("clipmere_commands");
    return dir.Path();
}

// A float Wave file made by sox: `seconds` of a sine at `freq` Hz, stereo 44100 Hz.
std::wstring SoxWave(const std::string& name, double seconds, int freq) {
    const fs::path p = Scratch() / name;
    if (!fs::exists(p)) {
        auto args = testsupport::Words({"sox"}, "-n -r 44100 -c 2 -e floating-point -b 32");
        args.push_back(p.string());
        args = testsupport::Words(std::move(args), "synth " + std::to_string(seconds) + " sine " +
                                                       std::to_string(freq) + " vol 0.25");
        if (testsupport::Tool(args) != 0) return {};
    }
    return Text::FromUtf8(p.string());
}

// A file's bytes.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        SetCommandLine({L"clipmere"});
        recorder_ = std::make_unique<BoxRecorder>(MsgResult::No);
        form_ = GetMainForm();
        form_->FirstIdlePending = false;
        SectionClipboard().clear();
        // The fuse commands take their defaults here; the dialogs have tests of their own.
        SetAudioSettingsRunner(nullptr);
        SetVideoSettingsRunner(nullptr);
        SetSnapshotSettingsRunner(nullptr);
    }
    void TearDown() override {
        SetFileDialogHookForTesting(nullptr);
        FreeMainForm();
        recorder_.reset();
        SetCommandLine({});
    }
    void Trigger(const char* action) {
        form_->UpdateCommandStates();
        QAction* a = form_->Action(QString::fromLatin1(action));
        ASSERT_TRUE(a) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
        QApplication::processEvents();
        // Added files are opened off the window thread first.
        ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000)) << action;
        form_->UpdateStatus();
        form_->UpdateCommandStates();
    }
    bool Enabled(const char* action) {
        form_->UpdateCommandStates();
        return form_->Action(QString::fromLatin1(action))->isEnabled();
    }
    // An audio section of a sox file placed on a track row at a time.
    Section* Place(int row, Ticks start, double seconds = 3.0) {
        while (int(TrackList().size()) <= row)
            form_->InsertTrack(std::make_unique<Track>(), -1);
        form_->LayoutTrackRows();
        auto s = std::make_unique<AudioSection>(
            SoxWave("tone" + std::to_string(int(seconds * 1000)) + ".wav", seconds, 440), L"");
        Section* raw = s.get();
        Insert(*TrackList()[size_t(row)], std::move(s), start);
        return raw;
    }
    static int SectionCount() {
        int n = 0;
        for (Track* t : TrackList())
            n += int(t->Sections().size());
        return n;
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        FormKeyDown(*form_, &press);
    }
    TCMMainForm* form_ = nullptr;
    std::unique_ptr<BoxRecorder> recorder_;
};

} // namespace

TEST_F(CommandsTest, CopyPasteBlockSpansRowsAddsTracksAndUndoesAsOne) {
    Place(2, 1 * kSecond);
    Place(4, 2 * kSecond);
    for (Track* t : TrackList())
        for (Section* s : t->Sections())
            SelectToo(s);
    ASSERT_EQ(TrackList().size(), 5u);
    Trigger("ActionCopy");
    EXPECT_EQ(ClipboardRows(), 3);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(), QStringLiteral("Undo Copy"));
    EXPECT_TRUE(Enabled("ActionPaste"));

    // Row 3 of five: rows 3..5 are needed, so one track is added; the copies land on rows 3, 5.
    SetSelectedTrack(TrackList()[3]);
    SetCursorRange(10 * kSecond, 10 * kSecond);
    Trigger("ActionPaste");
    ASSERT_EQ(TrackList().size(), 6u);
    ASSERT_EQ(TrackList()[3]->Sections().size(), 1u);
    ASSERT_EQ(TrackList()[5]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[3]->Sections()[0]->Start(), 10 * kSecond);
    EXPECT_EQ(TrackList()[5]->Sections()[0]->Start(), 11 * kSecond);
    EXPECT_EQ(SelectionList().size(), 2u);
    EXPECT_EQ(SelectedTrack(), TrackList()[3]);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(), QStringLiteral("Undo Paste"));
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->statusTip(),
              QStringLiteral("Undoes the last change(Paste)"));

    // Pasting again where the block would overlap moves it after the ends of its tracks.
    Trigger("ActionPaste");
    EXPECT_EQ(TrackList()[3]->Sections().size(), 2u);
    EXPECT_GE(TrackList()[3]->Sections()[1]->Start(), TrackList()[3]->Sections()[0]->End());
    EXPECT_EQ(SectionCount(), 6);

    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 4);
    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 2);
    EXPECT_EQ(TrackList().size(), 5u) << "the added track goes with its paste";
    Trigger("ActionRedo");
    EXPECT_EQ(TrackList().size(), 6u);
    EXPECT_EQ(SectionCount(), 4);

    // Undo down to the copy restores the empty clipboard.
    Trigger("ActionUndo");
    Trigger("ActionUndo");
    EXPECT_FALSE(SectionClipboardHasSections());
    EXPECT_FALSE(Enabled("ActionPaste"));
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->statusTip(),
              QStringLiteral("Undoes the last change"));
    // With nothing to undo the text is the verb and its blank, as with a step's name after it.
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(), QStringLiteral("Undo "));
    EXPECT_EQ(form_->Action(QStringLiteral("ActionRedo"))->text(), QStringLiteral("Redo Copy"));
}

TEST_F(CommandsTest, CutDeleteAndMuteAreUndoable) {
    Section* a = Place(0, 0);
    Section* b = Place(0, 5 * kSecond);
    {
        Edits::Hold hold;
        b->SetMute(true);
    }
    SelectToo(a);
    SelectToo(b);
    Trigger("ActionMute");
    EXPECT_TRUE(a->Mute());
    EXPECT_FALSE(b->Mute()) << "a mixed selection swaps its states";
    Trigger("ActionCut");
    EXPECT_EQ(SectionCount(), 0);
    EXPECT_TRUE(SectionClipboardHasSections());
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Delete Selection"));
    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 2);
    EXPECT_EQ(b->Start(), 5 * kSecond);
}

TEST_F(CommandsTest, SplitAndTrimAtTheMarker) {
    Section* s = Place(0, 10 * kSecond, 8.0);
    {
        Edits::Hold hold;
        s->SetSpeed(2.0); // 4 s on the timeline: 10 s .. 14 s
    }
    ASSERT_EQ(s->End(), 14 * kSecond);
    SelectAlone(s);
    // Enabled only strictly inside the section.
    for (auto [at, on] :
         {std::pair{10 * kSecond, false}, {12 * kSecond, true}, {14 * kSecond, false}}) {
        SetCursorRange(at, at);
        EXPECT_EQ(Enabled("ActionSplit"), on) << at;
        EXPECT_EQ(Enabled("ActionTrimLeft"), on) << at;
    }
    SetCursorRange(12 * kSecond, 12 * kSecond);
    const Ticks from = s->From();
    Trigger("ActionSplit");
    ASSERT_EQ(TrackList()[0]->Sections().size(), 2u);
    EXPECT_EQ(s->To(), from + 4 * kSecond) << "two seconds at speed 2 are four of source";
    Section* second = TrackList()[0]->Sections()[1];
    EXPECT_EQ(second->Start(), 12 * kSecond);
    EXPECT_EQ(second->From(), from + 4 * kSecond);
    EXPECT_EQ(SelectionList().size(), 1u) << "the second part is not selected";
    Trigger("ActionUndo");
    EXPECT_EQ(TrackList()[0]->Sections().size(), 1u);
    EXPECT_EQ(s->To(), from + 8 * kSecond);

    SetCursorRange(11 * kSecond, 11 * kSecond);
    Trigger("ActionTrimLeft");
    EXPECT_EQ(s->Start(), 11 * kSecond);
    EXPECT_EQ(s->End(), 14 * kSecond);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(), QStringLiteral("Undo TrimLeft"));
    SetCursorRange(13 * kSecond, 13 * kSecond);
    Trigger("ActionTrimRight");
    EXPECT_EQ(s->End(), 13 * kSecond);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo TrimRight"));
}

TEST_F(CommandsTest, EnablingFollowsTheProject) {
    // The empty project: one empty track.
    for (const char* on :
         {"ActionNew", "ActionOpen", "ActionTrackAddFile", "ActionTrackAddAudio", "ActionTrackAdd"})
        EXPECT_TRUE(Enabled(on)) << on;
    for (const char* off : {"ActionSave", "ActionPlayAll", "ActionSaveAsAudio", "ActionSaveAsVideo",
                            "ActionSelectAll", "ActionTrackDelete", "ActionCopy", "ActionPaste",
                            "ActionStop", "ActionUndo"})
        EXPECT_FALSE(Enabled(off)) << off;
    Section* s = Place(0, 2 * kSecond);
    SelectAlone(s);
    for (const char* on : {"ActionPlayAll", "ActionSaveAsAudio", "ActionCopy", "ActionCut",
                           "ActionDelete", "ActionPlaySelection", "ActionViewBeginning"})
        EXPECT_TRUE(Enabled(on)) << on;
    EXPECT_FALSE(Enabled("ActionPaste"));
    Trigger("ActionCopy");
    EXPECT_TRUE(Enabled("ActionPaste"));
    // A modified project whose only section was deleted has nothing to save.
    Trigger("ActionDelete");
    EXPECT_TRUE(IsModified());
    EXPECT_FALSE(Enabled("ActionSave"));
}

TEST_F(CommandsTest, ViewCommandsFollowTheViewAndTheMarker) {
    Place(0, 0); // the project ends at 3 s
    const char* const lengths[] = {"ActionView1Second", "ActionView10Seconds", "ActionView1Minute",
                                   "ActionView5Minutes", "ActionView1Hour"};
    struct Case {
        Ticks start, end, cursor;
        int lengthOff; // the one length command that is off, -1: none
        bool all, zoomIn, zoomOut, marker, playView;
    } cases[] = {
        {0, 10'000'000, 0, 0, true, true, true, false, true},
        {0, 600'000'000, 0, 2, true, true, true, false, true},
        {0, 3 * kSecond, 0, -1, false, true, true, false, true},        // the whole project
        {-kSecond, 2 * kSecond, 0, -1, false, true, true, false, true}, // as long, from before 0
        {kSecond, 4 * kSecond, kSecond, -1, true, true, true, false, true}, // as long, later
        {0, 100'000, 0, -1, true, false, true, false, true},
        {0, 100'001, 200'000, -1, true, true, true, true, true},
        {0, 864'000'000'000, 0, -1, true, true, false, false, true},
        {3 * kSecond, 5 * kSecond, kSecond, -1, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SetViewRange(c.start, c.end);
        SetCursorRange(c.cursor, c.cursor);
        const ViewRange& v = GetViewRange();
        ASSERT_EQ(v.end - v.start, c.end - c.start);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Enabled(lengths[i]), i != c.lengthOff) << lengths[i] << " " << c.end;
        EXPECT_EQ(Enabled("ActionViewAll"), c.all) << c.start << ".." << c.end;
        EXPECT_EQ(Enabled("ActionViewZoomIn"), c.zoomIn) << c.end;
        EXPECT_EQ(Enabled("ActionViewZoomOut"), c.zoomOut) << c.end;
        EXPECT_EQ(Enabled("ActionViewMarker"), c.marker) << c.cursor;
        EXPECT_EQ(Enabled("ActionPlayView"), c.playView) << c.start;
    }
}

// A source file changed on disk while another window was active: activating the main window
// lists the section once (the audio section reads its file again); a second activation
// without a change says nothing.
TEST_F(CommandsTest, ASourceChangedOnDiskIsListedOnceWhenTheWindowIsActivated) {
    testsupport::TempDir dir;
    const std::string file = dir.File("changing.wav");
    auto sox = [&](const char* seconds) {
        return testsupport::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", file, "synth",
                                  seconds, "sine", "440"});
    };
    ASSERT_EQ(sox("4"), 0);
    Place(0, 0); // another section, whose file stays as it is
    auto made = std::make_unique<AudioSection>(Text::FromUtf8(file), L"");
    {
        Edits::Hold hold;
        made->SetName(L"Interview");
    }
    Section* s = Insert(*TrackList()[0], std::move(made), 5 * kSecond);
    ASSERT_EQ(s->MediaLength(), 4 * kSecond);

    QWidget other;
    other.show();
    auto activate = [&] {
        QApplication::setActiveWindow(&other);
        QApplication::processEvents();
        QApplication::setActiveWindow(form_);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    activate();
    const size_t before = recorder_->boxes.size();
    ASSERT_EQ(sox("2"), 0);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    activate();
    ASSERT_EQ(recorder_->boxes.size(), before + 1);
    EXPECT_EQ(recorder_->boxes.back().text,
              L"Source files for the following sections have been modified.  Durations or "
              L"alignments may have changed.\n\n\u2022 Interview\n");
    EXPECT_EQ(s->MediaLength(), 2 * kSecond);
    EXPECT_LE(s->To(), 2 * kSecond);
    activate();
    EXPECT_EQ(recorder_->boxes.size(), before + 1);
}

// A section's file written again with other samples of the same format and length (a quieter
// tone, as sox makes it): once the activated window says it changed, the waveform is scanned
// again and drawn from the new samples, which are what plays.
TEST_F(CommandsTest, TheWaveformFollowsAFileRewrittenWithTheSameFormatAndLength) {
    testsupport::TempDir dir;
    const std::string file = dir.File("rewritten.wav");
    auto sox = [&](const char* volume) {
        return testsupport::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", file, "synth",
                                  "4", "sine", "440", "vol", volume});
    };
    ASSERT_EQ(sox("0.9"), 0);
    Place(0, 5 * kSecond); // another section, whose file stays as it is
    auto* s = static_cast<AudioSection*>(
        Insert(*TrackList()[0], std::make_unique<AudioSection>(Text::FromUtf8(file), L""), 0));
    SetViewRange(0, 5 * kSecond);
    form_->show();
    QWidget other;
    other.show();
    auto activate = [&] {
        QApplication::setActiveWindow(&other);
        QApplication::processEvents();
        QApplication::setActiveWindow(form_);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    // The frame as drawn once its peaks are all in, and the highest peak drawn.
    auto drawn = [&](float& top) {
        form_->AppIdle();
        QApplication::processEvents();
        EXPECT_TRUE(s->StartScan()); // the paint asked for it already
        s->WaitForScan();
        form_->AppIdle();
        QApplication::processEvents();
        top = 0;
        for (int64_t i = 0; s->Peaks() && i < int64_t{s->ScannedBlocks()} * s->Channels(); ++i)
            top = std::max(top, s->Peaks()[i].max);
        auto* frame = dynamic_cast<TSectionFrame*>(s->Frame());
        return frame ? frame->grab().toImage() : QImage();
    };
    activate();
    float loud = 0, quiet = 0;
    const QImage before = drawn(loud);
    EXPECT_NEAR(loud, 0.9f, 0.02f);
    const size_t boxes = recorder_->boxes.size();
    ASSERT_EQ(sox("0.2"), 0);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    activate();
    ASSERT_EQ(recorder_->boxes.size(), boxes + 1) << "the change is said";
    EXPECT_EQ(s->MediaLength(), 4 * kSecond);
    const QImage after = drawn(quiet);
    EXPECT_NEAR(quiet, 0.2f, 0.02f);
    ASSERT_FALSE(before.isNull());
    EXPECT_NE(before, after) << "the frame still shows the old waveform";
}

TEST_F(CommandsTest, SelectionCommandsAndSpaceEquallyChecks) {
    Section* a = Place(0, 0);
    Section* b = Place(0, 4 * kSecond);
    Section* c = Place(0, 8 * kSecond);
    Place(1, 9 * kSecond);
    SetSelectedTrack(TrackList()[0]);
    Trigger("ActionSelectAll");
    EXPECT_EQ(SelectionList().size(), 4u);
    Trigger("ActionSelectAllInTrack");
    EXPECT_EQ(SelectionList().size(), 3u);
    SetCursorRange(4 * kSecond, 4 * kSecond);
    Trigger("ActionSelectAllMarkerRight");
    EXPECT_EQ(SelectionList().size(), 3u);
    Trigger("ActionSelectAllMarkerRightTrack");
    EXPECT_EQ(SelectionList().size(), 2u);
    Trigger("ActionUndo");
    EXPECT_EQ(SelectionList().size(), 3u);

    SelectAlone(a);
    SelectToo(c);
    Trigger("ActionSpaceEqually");
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text,
              L"All selected sections must be adjacent.\nSelect all sections between the first "
              L"and last ones currently selected on the track.");
    SelectAlone(b);
    Trigger("ActionSpaceEqually");
    EXPECT_EQ(recorder_->boxes.back().text, L"Select more than one section on a single track.");
}

// A shortcut pressed in one batch with the click that selected a section, before the event loop
// went idle, acts on that section: the commands' states are brought up to date first.
TEST_F(CommandsTest, AShortcutRightAfterASelectionActsOnIt) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Section* a = Place(0, 0);
    Place(0, 4 * kSecond);
    form_->UpdateCommandStates();
    ASSERT_FALSE(form_->Action(QStringLiteral("ActionDelete"))->isEnabled());
    SelectAlone(a); // no idle pass in between
    QTest::keyClick(form_, Qt::Key_Delete);
    ASSERT_EQ(TrackList()[0]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[0]->Sections()[0]->Start(), 4 * kSecond);
}

TEST_F(CommandsTest, KeysMoveTheMarkerAndTheView) {
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Place(0, 0, 30.0);
    SetViewRange(0, 10 * kSecond);
    SetCursorRange(0, 0);
    Key(Qt::Key_Left);
    EXPECT_EQ(GetCursorRange().start, 0);
    EXPECT_EQ(GetViewRange().start, 0);
    for (int i = 0; i < 100; ++i)
        Key(Qt::Key_Right);
    EXPECT_EQ(GetCursorRange().start, 10 * kSecond);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(GetCursorRange().start, 20 * kSecond);
    EXPECT_EQ(GetViewRange().end, 20 * kSecond) << "the view ends at the new marker";
    EXPECT_EQ(GetViewRange().end - GetViewRange().start, 10 * kSecond);
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, 10 * kSecond);
    // A page back from inside the view, to the left of it: the view starts at the new marker.
    SetViewRange(30 * kSecond, 40 * kSecond);
    SetCursorRange(35 * kSecond, 35 * kSecond);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(GetCursorRange().start, 25 * kSecond);
    EXPECT_EQ(GetViewRange().start, 25 * kSecond);
    EXPECT_EQ(GetViewRange().end, 35 * kSecond);
    // The marker stops at the end of the timeline; the view keeps its length.
    SetCursorRange(TimelineEnd - kSecond, TimelineEnd - kSecond);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(GetCursorRange().start, TimelineEnd);
    EXPECT_EQ(GetViewRange().end - GetViewRange().start, 10 * kSecond);
    SetViewRange(0, 10 * kSecond);
    SetCursorRange(20 * kSecond, 20 * kSecond);
    // A text field keeps its plain keys: the marker does not move.
    const Ticks before = GetCursorRange().start;
    form_->Action(QStringLiteral("ActionFind"))->trigger();
    auto* edit = form_->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    ASSERT_TRUE(edit);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(edit, &right);
    EXPECT_EQ(GetCursorRange().start, before);
}

// The effect bar's controls keep their arrows: the mode buttons choose the sample pictures, the
// group tabs a group, the tiles scroll; the marker stays. Elsewhere Right moves it again.
TEST_F(CommandsTest, TheEffectBarKeepsItsArrows) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Place(0, 0, 30.0);
    SetViewRange(0, 10 * kSecond);
    SetCursorRange(5 * kSecond, 5 * kSecond);
    auto* bar = dynamic_cast<TEffectBarFrame*>(form_->EffectBarFrame);
    ASSERT_NE(bar, nullptr);
    bar->show();
    bar->Fill();
    QApplication::processEvents();
    bar->EffectA->setFocus(Qt::TabFocusReason);
    const std::pair<Qt::Key, int> modes[] = {
        {Qt::Key_Down, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}, {Qt::Key_Up, 0}};
    for (const auto& [key, mode] : modes) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(bar->Mode(), mode) << key;
    }
    QTabBar* tabs = bar->EffectBar->tabBar();
    tabs->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), tabs);
    const int group = bar->EffectBar->currentIndex();
    QTest::keyClick(tabs, Qt::Key_Right);
    EXPECT_EQ(bar->EffectBar->currentIndex(), group + 1);
    QTest::keyClick(tabs, Qt::Key_Left);
    EXPECT_EQ(bar->EffectBar->currentIndex(), group);
    auto* tiles = qobject_cast<QScrollArea*>(bar->EffectBar->currentWidget());
    ASSERT_NE(tiles, nullptr);
    tiles->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), tiles);
    QTest::keyClick(tiles, Qt::Key_Right);
    QTest::keyClick(tiles, Qt::Key_Left);
    EXPECT_EQ(GetCursorRange().start, 5 * kSecond);
    form_->setFocus();
    QTest::keyClick(form_, Qt::Key_Right);
    EXPECT_EQ(GetCursorRange().start, 5 * kSecond + kSecond / 10);
}

// The menus keep the arrows: an open menu hands Left and Right to the menu bar, which moves to
// the next menu; the marker stays where it is.
TEST_F(CommandsTest, ArrowsInTheMenusWalkTheMenusNotTheMarker) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Place(0, 0, 30.0);
    SetViewRange(0, 10 * kSecond);
    SetCursorRange(5 * kSecond, 5 * kSecond);
    QMenuBar* bar = form_->menuBar();
    QMenu* file = form_->Menu(QStringLiteral("MenuFile"));
    QMenu* edit = form_->Menu(QStringLiteral("MenuEdit"));
    ASSERT_TRUE(bar && file && edit);
    bar->setActiveAction(file->menuAction());
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    QTest::keyClick(file, Qt::Key_Right);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Left);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), file);
    EXPECT_EQ(GetCursorRange().start, 5 * kSecond);
    QTest::keyClick(file, Qt::Key_Escape);
    QApplication::processEvents();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    // The menu bar walked from the keyboard holds the focus: its arrows are its own too.
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    QApplication::processEvents();
    EXPECT_EQ(GetCursorRange().start, 5 * kSecond);
    // Back in the window, Right moves the marker.
    form_->setFocus();
    QTest::keyClick(form_, Qt::Key_Right);
    EXPECT_EQ(GetCursorRange().start, 5 * kSecond + kSecond / 10);
}

// Every button of the main window reached by Tab is pressed by Space and by Return as by a
// click, and neither key reaches the window's own Space (Resume) or any other shortcut.
TEST_F(CommandsTest, AFocusedButtonIsPressedBySpaceAndReturn) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Place(0, 0);
    form_->Action(QStringLiteral("ActionFind"))->trigger();
    form_->UpdateCommandStates();
    QApplication::processEvents();
    int resumed = 0;
    QObject::connect(form_->Action(QStringLiteral("ActionPlayResume")), &QAction::triggered,
                     [&] { ++resumed; });
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : form_->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus))
            buttons.push_back(b);
    ASSERT_GE(buttons.size(), 8u);
    std::vector<std::string> seen;
    for (QAbstractButton* b : buttons) {
        const std::string name = b->objectName().toStdString();
        seen.push_back(name);
        // Only the press is counted: what each button then does has tests of its own.
        b->disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
        int clicks = 0;
        QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
        for (const int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            b->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), b) << name;
            const int before = clicks;
            QTest::keyClick(b, Qt::Key(key));
            QApplication::processEvents();
            EXPECT_EQ(clicks, before + 1) << name << " key " << key;
        }
        if (b->isCheckable()) b->setChecked(false);
    }
    EXPECT_EQ(resumed, 0);
    for (const char* wanted :
         {"FindNext", "FindPrevious", "FindClose", "EffectBarClose", "Solo", "Mute"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), wanted), seen.end()) << wanted;
}

// A bar closed by its focused Close button gives the keys back to the window: the next Space is
// the window's (Resume), not a press of whatever button followed the bar.
TEST_F(CommandsTest, ClosingABarByKeysGivesTheWindowItsKeysBack) {
    form_->show();
    QApplication::setActiveWindow(form_);
    Place(0, 0);
    form_->Action(QStringLiteral("ActionFind"))->trigger();
    form_->EffectBarFrame->show();
    form_->UpdateCommandStates();
    QApplication::processEvents();
    int resumed = 0;
    QObject::connect(form_->Action(QStringLiteral("ActionPlayResume")), &QAction::triggered,
                     [&] { ++resumed; });
    for (const char* close : {"FindClose", "EffectBarClose"}) {
        auto* button = form_->findChild<QAbstractButton*>(QString::fromLatin1(close));
        ASSERT_NE(button, nullptr) << close;
        QWidget* bar = button->parentWidget();
        while (bar && bar != form_->FindBar && bar != form_->EffectBarFrame)
            bar = bar->parentWidget();
        ASSERT_NE(bar, nullptr) << close;
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_FALSE(bar->isVisible()) << close;
        EXPECT_EQ(QApplication::focusWidget(), form_) << close;
        const int before = resumed;
        form_->UpdateCommandStates();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(resumed, before + 1) << close;
        PlayStop(*form_);
    }
}

// The Menu key and Shift+F10 open the right-click menus from the keyboard: the track menu on a
// track header's controls (for that track), the volume slider's own menu on it, and the
// selected section's menu elsewhere in the window.
TEST_F(CommandsTest, TheMenuKeyOpensTheTrackAndSectionMenus) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Place(0, 0);
    Section* second = Place(1, 0);
    form_->LayoutTrackRows();
    QApplication::processEvents();
    auto* header = dynamic_cast<TTrackFrame*>(TrackList()[1]->Header());
    ASSERT_NE(header, nullptr);
    // Opens the menu by the key on `focus` and tells which menu showed (closing it).
    auto menuBy = [&](QWidget* focus, int key, Qt::KeyboardModifiers mods) {
        QString shown;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = popup->objectName();
                popup->close();
            }
        });
        poll.start();
        QApplication::setActiveWindow(form_); // offscreen, a closed menu leaves none active
        focus->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key(key), mods);
        for (int i = 0; i < 20 && shown.isEmpty(); ++i)
            QApplication::processEvents();
        return shown;
    };
    SetSelectedTrack(TrackList()[0]);
    for (const auto& [key, mods] :
         {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        SetSelectedTrack(TrackList()[0]);
        EXPECT_EQ(menuBy(header->findChild<QWidget*>(QStringLiteral("Solo")), key, mods),
                  QStringLiteral("MenuTrack"));
        EXPECT_EQ(SelectedTrack(), TrackList()[1]) << "the menu is the header's track's";
        EXPECT_EQ(menuBy(header->findChild<QWidget*>(QStringLiteral("Volume")), key, mods),
                  QStringLiteral("MenuVolume"));
        SelectAlone(second);
        auto* find = form_->findChild<QWidget*>(QStringLiteral("ButtonFind"));
        QWidget* anywhere = find && find->isVisible() ? find : form_;
        EXPECT_EQ(menuBy(anywhere, key, mods), QStringLiteral("SectionMenu"));
        EXPECT_EQ(&TSectionFrame::MenuFrame()->GetSection(), second);
        // A text field keeps its own menu.
        form_->Action(QStringLiteral("ActionFind"))->trigger();
        auto* edit = form_->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
        EXPECT_NE(menuBy(edit, key, mods), QStringLiteral("SectionMenu"));
    }
}

// The view commands stay inside the model's limits, Snap To Grid shows the grid lines with the
// snapping, and Resume starts again from 0 once the project is shorter than the play position.
TEST_F(CommandsTest, ViewZoomGridAndResumeAtTheirLimits) {
    // An empty project's whole view is 300 s.
    SetViewRange(kSecond, 2 * kSecond);
    form_->Action(QStringLiteral("ActionViewAll"))->trigger();
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, 300 * kSecond);
    Place(0, 0, 3.0);
    SetCursorRange(0, 0);
    const struct {
        const char* action;
        Ticks length, expected;
    } zooms[] = {
        {"ActionViewZoomIn", 150'000, 100'000},                      // 15 ms -> the 10 ms floor
        {"ActionViewZoomOut", 20 * 3600 * kSecond, 864'000'000'000}, // 20 h -> the 24 h cap
        {"ActionViewZoomIn", 20 * kSecond, 10 * kSecond},
    };
    for (const auto& z : zooms) {
        SetViewRange(0, z.length);
        ASSERT_NO_FATAL_FAILURE(Trigger(z.action));
        EXPECT_EQ(GetViewRange().end - GetViewRange().start, z.expected) << z.action;
    }
    QAction* snap = form_->Action(QStringLiteral("MenuGridSnap"));
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->text(), QStringLiteral("Snap To Grid"));
    EXPECT_EQ(snap->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
    ASSERT_NE(form_->Action(QStringLiteral("MenuGrid")), nullptr);
    Grid().snap = Grid().visible = false;
    for (bool on : {true, false}) {
        snap->trigger();
        EXPECT_EQ(Grid().snap, on);
        EXPECT_EQ(Grid().visible, on);
        EXPECT_EQ(snap->isChecked(), on);
    }
    // Past the end of the 3 s project, Resume plays from 0.
    form_->ElapsedPosition = 100 * kSecond;
    ASSERT_NO_FATAL_FAILURE(Trigger("ActionPlayResume"));
    EXPECT_LT(form_->ElapsedPosition, 3 * kSecond);
    PlayStop(*form_);
}

TEST_F(CommandsTest, FindWalksSectionsByNameAndWraps) {
    Section* a = Place(0, 0);
    a->SetName(L"Intro");
    Section* b = Place(0, 4 * kSecond);
    b->SetName(L"Drums 2");
    Section* c = Place(1, 0);
    c->SetName(L"drum fill");
    EXPECT_EQ(FindSection(L"DRUM", nullptr, true), b);
    EXPECT_EQ(FindSection(L"DRUM", b, true), c);
    EXPECT_EQ(FindSection(L"DRUM", c, true), b) << "wraps to the first match";
    EXPECT_EQ(FindSection(L"DRUM", b, false), c) << "backward from the first wraps to the last";
    EXPECT_EQ(FindSection(L"", nullptr, true), a);
    EXPECT_EQ(FindSection(L"zzz", nullptr, true), nullptr);
    ASSERT_FALSE(recorder_->boxes.empty());
    EXPECT_EQ(recorder_->boxes.back().text, L"Section cannot be found.");
}

TEST_F(CommandsTest, AddAudioPlacesAtTheCursorOrTheTrackEndAsOneStep) {
    const std::wstring one = SoxWave("one.wav", 2.0, 330);
    const std::wstring two = SoxWave("two.wav", 3.0, 550);
    ASSERT_FALSE(one.empty());
    QString seenTitle, seenFilter;
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString& filter) {
        seenTitle = title;
        seenFilter = filter;
        return QStringList{QString::fromStdWString(one), QString::fromStdWString(two)};
    });
    SetCursorRange(1 * kSecond, 1 * kSecond);
    Trigger("ActionTrackAddAudio");
    EXPECT_EQ(seenTitle, QStringLiteral("Add File To Track"));
    EXPECT_TRUE(seenFilter.startsWith(QStringLiteral("Audio files|*.wav;")));
    ASSERT_EQ(TrackList().size(), 1u);
    const auto& sections = TrackList()[0]->Sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->Start(), 1 * kSecond) << "room at the cursor";
    EXPECT_EQ(sections[1]->Start(), sections[0]->End()) << "no room left: the track end";
    EXPECT_EQ(SelectionList().size(), 2u);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Add Audio"));
    EXPECT_EQ(Project().audioFolder, Text::FromUtf8(Scratch().string()) + L"/");
    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 0);
}

TEST_F(CommandsTest, AddFileReportsWhatCannotBeOpenedAndKeepsTheRest) {
    const std::wstring good = SoxWave("good.wav", 1.0, 440);
    const fs::path bad = Scratch() / "notes.txt";
    std::ofstream(bad) << "not media";
    // A picture named in capitals is still a picture.
    const fs::path photo = Scratch() / "PHOTO.JPG";
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(photo.string()), "JPEG"));
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdWString(good), QString::fromStdString(bad.string()),
                           QString::fromStdString(photo.string())};
    });
    Trigger("ActionTrackAddFile");
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text,
              L"Cannot open Media in file:\n" + Text::FromUtf8(bad.string()));
    EXPECT_EQ(SectionCount(), 2);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Add Media"));
    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 0);
}

// A video whose sound cannot be opened (ffmpeg writes its sound stream without a packet): Add
// Video puts the picture on the track first, so the sound's error shows with it there; the
// sound's row stays empty and one Undo takes everything back.
TEST_F(CommandsTest, AddVideoShowsTheSoundsErrorWithThePictureInPlace) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path video = Scratch() / "soundless.mkv";
    ASSERT_EQ(testsupport::Tool(testsupport::Words(
                  {"ffmpeg"}, "-v error -y -f lavfi -i testsrc=d=2:s=160x120:r=25 -f lavfi -i "
                              "anullsrc=r=44100:cl=stereo -map 0:v -map 1:a -c:v mpeg4 -c:a "
                              "pcm_s16le -af atrim=end=0 -t 2 " +
                                  video.string())),
              0);
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(video.string())};
    });
    std::vector<std::wstring> texts;
    int sectionsAtTheBox = -1;
    MessageBoxHook old = SetMessageBoxHook([&](const MessageBoxRecord& r) {
        texts.push_back(r.text);
        sectionsAtTheBox = SectionCount();
        return int(MsgResult::Ok);
    });
    Trigger("ActionTrackAddVideo");
    SetMessageBoxHook(std::move(old));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], L"Cannot open Audio in file:\n" + Text::FromUtf8(video.string()));
    EXPECT_EQ(sectionsAtTheBox, 1);
    ASSERT_EQ(TrackList().size(), 2u);
    EXPECT_EQ(TrackList()[0]->Sections().size(), 1u);
    EXPECT_TRUE(TrackList()[1]->Sections().empty());
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Add Audio"));
    Trigger("ActionUndo");
    EXPECT_EQ(SectionCount(), 0);
    EXPECT_EQ(TrackList().size(), 1u);
}

// With the project's aspect correction on, each added picture section gets an "Aspect Ratio
// Correction" over its whole medium (0 to the media length: 10 h for a still, the file's
// length for a video), anchored to the section's start and end.
TEST_F(CommandsTest, AddedPicturesGetAnAspectCorrectionOverTheirWholeMedium) {
    const fs::path photo = Scratch() / "wide.png";
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "90x30", "xc:red", photo.string()}), 0);
    const bool was = Project().aspectCorrection;
    Project().aspectCorrection = true;
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(photo.string())};
    });
    Trigger("ActionTrackAddFile");
    Project().aspectCorrection = was;
    ASSERT_EQ(SectionCount(), 1);
    const Section* image = TrackList()[0]->Sections()[0];
    EXPECT_EQ(image->To() - image->From(), Project().imageDuration);
    const auto* list = dynamic_cast<const Fx::EffectList*>(image->ConstEffects());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    const Fx::Effect* effect = list->At(0);
    EXPECT_EQ(effect->Name(), L"Aspect Ratio Correction");
    EXPECT_EQ(effect->Start(), 0.0);
    EXPECT_EQ(effect->Finish(), 36000.0);
    EXPECT_EQ(effect->AnchorStart, Fx::EdgeFromStart);
    EXPECT_EQ(effect->AnchorFinish, Fx::EdgeFromEnd);
}

// A FLAC file (made by flac) with 16 bytes overwritten in its middle, so that a frame fails its
// checksum, added through Add Audio: the section keeps its stated length, and once its peaks
// are scanned the window says which file cannot be read past which time, once.
TEST_F(CommandsTest, AddedDamagedFlacIsReportedNotShortened) {
    if (!testsupport::HaveTool("flac")) GTEST_SKIP() << "flac missing";
    const fs::path wave = Scratch() / "damaged_src.wav", flac = Scratch() / "damaged.flac";
    ASSERT_EQ(
        testsupport::Tool(testsupport::Words({"sox"}, "-R -n -r 44100 -c 2 -b 16 " + wave.string() +
                                                          " synth 4 sine 440 sine 660 vol 0.5")),
        0);
    ASSERT_EQ(testsupport::Tool({"flac", "-s", "-f", "-o", flac.string(), wave.string()}), 0);
    std::string bytes;
    {
        std::ifstream in(flac, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t i = 0; i < 16; ++i)
        bytes[bytes.size() / 2 + i] = char(~uint8_t(bytes[bytes.size() / 2 + i]));
    std::ofstream(flac, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_NE(testsupport::Tool({"flac", "-t", "-s", flac.string()}), 0);

    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(flac.string())};
    });
    Trigger("ActionTrackAddAudio");
    ASSERT_EQ(SectionCount(), 1);
    auto* section = dynamic_cast<AudioSection*>(TrackList()[0]->Sections()[0]);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->End() - section->Start(), 4 * kSecond) << "the stated length stays";
    EXPECT_TRUE(recorder_->boxes.empty());
    ASSERT_TRUE(section->StartScan());
    section->WaitForScan();
    form_->AppIdle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    const std::wstring& text = recorder_->boxes[0].text;
    EXPECT_EQ(text.rfind(L"The audio file cannot be read past 0:0", 0), 0u) << Text::ToUtf8(text);
    EXPECT_NE(text.find(L"The file structure is damaged or inconsistent."), std::wstring::npos);
    EXPECT_NE(text.find(Text::FromUtf8(flac.string())), std::wstring::npos);
    form_->AppIdle();
    EXPECT_EQ(recorder_->boxes.size(), 1u) << "said once";

    // Played, the track goes silent where the file cannot be read on, and the play says so
    // too (once), as the scan did. Without a sound output nothing plays: nothing more to see.
    soundtest::FindTestServer();
    Trigger("ActionPlayAll");
    ASSERT_TRUE(form_->PlayRender);
    for (int i = 0; i < 160 && recorder_->boxes.size() < 2; ++i) {
        QTest::qWait(50);
        form_->AppIdle();
    }
    if (form_->PlayRender) Trigger("ActionStop");
    ASSERT_EQ(recorder_->boxes.size(), 2u) << "the play says where it stopped";
    const std::wstring& played = recorder_->boxes[1].text;
    if (played.rfind(L"No sound output", 0) == 0) GTEST_SKIP() << "no sound output to play through";
    EXPECT_EQ(played.rfind(L"The audio file cannot be read past 0:0", 0), 0u)
        << Text::ToUtf8(played);
    EXPECT_NE(played.find(Text::FromUtf8(flac.string())), std::wstring::npos);
}

// Ogg Vorbis files (made by ffmpeg) with damaged pages, and a Wave file cut short, added through
// Add Audio: each section keeps its time (the damaged file its whole length), and once the
// peaks are scanned the window says once per file which file is damaged from which time; the
// damaged stretch is silent and the sound after it sits where it was.
TEST_F(CommandsTest, AddedDamagedLossySoundKeepsItsTimeAndIsReportedOnce) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path wave = Scratch() / "lossy_src.wav", ogg = Scratch() / "lossy.ogg",
                   cut = Scratch() / "cut.wav";
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "anoisesrc=color=pink:seed=3:amplitude=0.4:r=44100:d=6", "-ac",
                                 "2", wave.string()}),
              0);
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-i", wave.string(), "-c:a",
                                 "libvorbis", ogg.string()}),
              0);
    auto readBytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string bytes = readBytes(ogg);
    for (size_t at : {bytes.size() / 3, bytes.size() * 2 / 3})
        for (size_t i = 0; i < 16; ++i)
            bytes[at + i] = char(~uint8_t(bytes[at + i]));
    std::ofstream(ogg, std::ios::binary | std::ios::trunc) << bytes;
    const std::string whole = readBytes(wave);
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(ogg.string()),
                           QString::fromStdString(cut.string())};
    });
    Trigger("ActionTrackAddAudio");
    ASSERT_EQ(SectionCount(), 2);
    std::vector<AudioSection*> sections;
    for (Track* track : TrackList())
        for (Section* s : track->Sections())
            if (auto* a = dynamic_cast<AudioSection*>(s)) sections.push_back(a);
    ASSERT_EQ(sections.size(), 2u);
    recorder_->boxes.clear(); // the cut Wave file's own question on opening
    for (AudioSection* section : sections) {
        ASSERT_TRUE(section->StartScan());
        section->WaitForScan();
    }
    EXPECT_NEAR(double(sections[0]->End() - sections[0]->Start()), 6.0 * kSecond, 0.001 * kSecond)
        << "the damaged file keeps its length";
    form_->AppIdle();
    ASSERT_EQ(recorder_->boxes.size(), 2u);
    // One box per file, in the order the scans met them.
    auto boxOf = [&](const fs::path& file) {
        for (const auto& box : recorder_->boxes)
            if (box.text.find(Text::FromUtf8(file.string())) != std::wstring::npos) return box.text;
        return std::wstring();
    };
    const std::wstring damaged = boxOf(ogg), short_ = boxOf(cut);
    EXPECT_EQ(damaged.rfind(L"Part of the audio file cannot be read from 0:0", 0), 0u)
        << Text::ToUtf8(damaged);
    EXPECT_NE(damaged.find(L"could not be decoded"), std::wstring::npos) << Text::ToUtf8(damaged);
    EXPECT_NE(short_.find(L"its data ends at 0:03"), std::wstring::npos) << Text::ToUtf8(short_);
    // Scanned again (a second section of the same files): nothing more is said.
    for (AudioSection* section : sections) {
        section->DiscardPeaks();
        ASSERT_TRUE(section->StartScan());
        section->WaitForScan();
    }
    form_->AppIdle();
    EXPECT_EQ(recorder_->boxes.size(), 2u) << "said once per file";
}

// A project whose media folder was moved: Yes to the question opens the folder chooser once,
// in the old folder's place (the second file is found through the chosen folder); the sections
// read from there and Save writes the new paths. Moved again, the chooser offers the last
// chosen folder, and cancelling it cancels the open and keeps the project in the recent list.
TEST_F(CommandsTest, MovedMediaFolderIsChosenOnceAndSavedOrTheOpenCancelled) {
    const fs::path old = Scratch() / "media_old", moved = Scratch() / "media_moved",
                   again = Scratch() / "media_again", project = Scratch() / "moved.Clipmere";
    fs::create_directories(old);
    const std::wstring a = SoxWave("media_old/a.wav", 1.0, 440);
    const std::wstring b = SoxWave("media_old/b.wav", 2.0, 660);
    ASSERT_FALSE(b.empty());
    form_->InsertTrack(std::make_unique<Track>(), -1);
    Insert(*TrackList()[0], std::make_unique<AudioSection>(a, L""), 0);
    Insert(*TrackList()[0], std::make_unique<AudioSection>(b, L""), 2 * kSecond);
    ASSERT_TRUE(WriteProject(Text::FromUtf8(project.string())));
    SetModified(false);
    Trigger("ActionNew");
    fs::rename(old, moved);

    struct Asked {
        QString title, start, preset;
    };
    std::vector<Asked> asked;
    QString folderAnswer = QString::fromStdString(moved.string());
    SetFileDialogHookForTesting(
        [&](const QString& title, const QString& folder, const QString& filter) {
            if (title == QStringLiteral("Open Project"))
                return QStringList{QString::fromStdString(project.string())};
            asked.push_back({title, folder, filter});
            return folderAnswer.isEmpty() ? QStringList{} : QStringList{folderAnswer};
        });
    recorder_->Answer(MsgResult::Yes);
    Trigger("ActionOpen");
    ASSERT_EQ(asked.size(), 1u) << "the second file is found in the chosen folder";
    EXPECT_EQ(asked[0].title, QStringLiteral("Where is a"));
    EXPECT_EQ(QDir::cleanPath(asked[0].start), QString::fromStdString(old.string()));
    EXPECT_TRUE(asked[0].preset.isEmpty());
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text, L"Section \"a\" cannot be found.  Select new folder?");
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("moved - Clipmere"));
    ASSERT_EQ(SectionCount(), 2);
    const auto& sections = TrackList()[0]->Sections();
    for (Section* s : sections) {
        auto* audio = dynamic_cast<AudioSection*>(s);
        ASSERT_TRUE(audio);
        EXPECT_EQ(fs::path(audio->FileName()).parent_path(), moved);
    }
    EXPECT_EQ(sections[1]->End() - sections[1]->Start(), 2 * kSecond) << "b is read";

    EXPECT_TRUE(IsModified()) << "the new paths are unsaved";
    Trigger("ActionSave");
    std::ifstream in(project);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find((moved / "b.wav").string()), std::string::npos);
    EXPECT_EQ(saved.find(old.string()), std::string::npos);

    // The window's own check of its sources on activation comes first, as a user's would.
    QApplication::processEvents();
    fs::rename(moved, again);
    asked.clear();
    recorder_->boxes.clear();
    folderAnswer.clear();
    Trigger("ActionOpen");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(QDir::cleanPath(asked[0].preset), QString::fromStdString(moved.string()))
        << "the last chosen folder is offered";
    ASSERT_EQ(recorder_->boxes.size(), 2u) << "the question, then the section not created";
    EXPECT_EQ(recorder_->boxes[1].text,
              L"Section a could not be created!  Original file may have been moved or deleted "
              L"or decoders are missing.");
    EXPECT_EQ(SectionCount(), 0);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Clipmere"));
    EXPECT_NE(std::find(form_->RecentFiles.begin(), form_->RecentFiles.end(),
                        Text::FromUtf8(project.string())),
              form_->RecentFiles.end())
        << "a cancelled open keeps its recent entry";
    EXPECT_TRUE(Enabled("ActionTrackAddAudio"));
}

// The folder chooser itself, by keys: without a folder chosen before it opens in the nearest
// existing folder of the old one, and takes a typed folder at Return; with one it has that one
// selected, so Return takes it; Esc cancels.
TEST_F(CommandsTest, FolderChooserOpensNearTheOldFolderAndTakesTheTypedOne) {
    const fs::path base = Scratch() / "chooser", gone = base / "gone" / "deeper",
                   last = Scratch() / "chooser_last" / "last", target = base / "new place";
    fs::create_directories(last);
    fs::create_directories(target);
    QString title, folder;
    // Finds the chooser once it shows, then hands its name box to `act` (as the user's keys
    // reach it: focused, the completion list closed before Return).
    auto drive = [&](std::function<void(QFileDialog*, QLineEdit*)> act) {
        auto* timer = new QTimer;
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, [timer, &title, &folder, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QFileDialog*>(w);
                if (!d || !d->isVisible() || d->objectName() != QStringLiteral("FolderDialog"))
                    continue;
                auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!name) continue;
                timer->stop();
                timer->deleteLater();
                title = d->windowTitle();
                folder = d->directory().absolutePath();
                QApplication::setActiveWindow(d);
                name->setFocus();
                act(d, name);
                // Whatever the keys did, the dialog ends here.
                QTimer::singleShot(3000, d, [d] { d->reject(); });
                return;
            }
        });
        timer->start();
    };
    auto pressReturn = [](QLineEdit* name) {
        if (QCompleter* c = name->completer(); c && c->popup()) c->popup()->hide();
        QTest::keyClick(name, Qt::Key_Return);
    };
    const QString goneText = QString::fromStdString(gone.string()) + QLatin1Char('/');

    drive([&](QFileDialog*, QLineEdit* name) {
        name->selectAll();
        QTest::keyClicks(name, QString::fromStdString(target.string()));
        pressReturn(name);
    });
    QString chosen = RunFolderDialog(form_, QStringLiteral("Where is a"), goneText, QString());
    EXPECT_EQ(title.toStdString(), "Where is a");
    EXPECT_EQ(folder.toStdString(), base.string()) << "the nearest folder that still exists";
    EXPECT_EQ(chosen.toStdString(), target.string());

    QStringList selected;
    drive([&](QFileDialog* d, QLineEdit* name) {
        QTest::qWait(300); // the folder's listing arrives
        selected = d->selectedFiles();
        pressReturn(name);
    });
    chosen = RunFolderDialog(form_, QStringLiteral("Where is b"), goneText,
                             QString::fromStdString(last.string()) + QLatin1Char('/'));
    EXPECT_EQ(selected.join(QLatin1Char(',')).toStdString(), last.string());
    EXPECT_EQ(chosen.toStdString(), last.string());

    drive([](QFileDialog*, QLineEdit* name) { QTest::keyClick(name, Qt::Key_Escape); });
    EXPECT_TRUE(
        RunFolderDialog(form_, QStringLiteral("Where is c"), goneText, QString()).isEmpty());
    EXPECT_EQ(title.toStdString(), "Where is c");
}

// Playing shows as a green glow behind Play All's picture, gone again after Stop; a screen
// reader hears the state too.
TEST_F(CommandsTest, PlayingGlowsGreenBehindPlayAll) {
    Place(0, 0, 2.0);
    QToolButton* play = form_->PlayAllButton;
    ASSERT_TRUE(play);
    auto greenPixels = [play] {
        const QImage picture = play->grab().toImage();
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                n += c.green() > 150 && c.red() < 150 && c.blue() < 150;
            }
        return n;
    };
    form_->UpdateCommandStates();
    const int stopped = greenPixels();
    Trigger("ActionPlayAll");
    ASSERT_TRUE(form_->PlayRender);
    EXPECT_GT(greenPixels(), stopped + 200);
    EXPECT_EQ(play->accessibleDescription(), QStringLiteral("Playing"));
    EXPECT_FALSE(play->isDown()) << "the button itself stays up";
    Trigger("ActionStop");
    EXPECT_LT(greenPixels(), stopped + 50);
    EXPECT_TRUE(play->accessibleDescription().isEmpty());
}

// Another thread holds the model for a while: the readers of a stopped run cannot end, so the
// run winds down for as long as it is held (at most `seconds`).
class HeldModel {
public:
    explicit HeldModel(double seconds)
        : thread_([this, seconds] {
              Edits::Hold hold;
              held_.store(true);
              const auto until =
                  std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
              while (!release_.load() && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }) {
        while (!held_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HeldModel() { Release(); }
    void Release() {
        release_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

class PlayStopTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        soundtest::FindTestServer();
        form_->show();
        form_->activateWindow();
        QApplication::setActiveWindow(form_);
        form_->setFocus(Qt::OtherFocusReason); // the window's keys, as after its first start
    }
    // A key pressed on the window, as a user presses it; the seconds it took.
    double Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form_->UpdateCommandStates();
        const auto begin = std::chrono::steady_clock::now();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_, Qt::Key(key), mods);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    bool Playing() const {
        return form_->PlayAllButton->accessibleDescription() == QStringLiteral("Playing");
    }
    // Until the run plays (its clock started).
    bool WaitPlaying() {
        return QTest::qWaitFor([&] { return form_->PlayRender && form_->PlayRender->Started(); },
                               20000);
    }
    bool WaitWoundDown() {
        return QTest::qWaitFor([&] { return form_->EndingPlays.empty(); }, 20000);
    }
    // Drags a section's frame with the mouse so that it starts at `to`, `dy` pixels lower; the
    // run's time at the drop.
    Ticks DragSection(Section* s, Ticks to, int dy = 0) {
        auto* frame = dynamic_cast<TSectionFrame*>(s->Frame());
        EXPECT_TRUE(frame && frame->isVisible());
        if (!frame) return 0;
        const QPoint press(frame->width() / 2, frame->height() - 10);
        const int dx = int(std::lround(TimeToX(to) - TimeToX(s->Start())));
        QTest::mousePress(frame, Qt::LeftButton, {}, press);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(frame, press + QPoint(dx * step / 4, dy * step / 4));
        auto* d = dynamic_cast<DragSections*>(PeekActiveDrag());
        EXPECT_TRUE(d);
        if (!d) return 0;
        const QPoint release = frame->mapToGlobal(press + QPoint(dx, dy));
        QTest::mouseRelease(d->Form(), Qt::LeftButton, {}, d->Form()->mapFromGlobal(release));
        QApplication::processEvents();
        return form_->PlayRender ? form_->PlayRender->GetTime() : Ticks(0);
    }
    // Waits while the run plays on to `until` (false when it ends before), showing `look`
    // each run time on the way.
    bool PlayOnTo(Ticks until, const std::function<void(Ticks)>& look) {
        return QTest::qWaitFor(
                   [&] {
                       if (!form_->PlayRender) return true;
                       const Ticks t = form_->PlayRender->GetTime();
                       look(t);
                       return t >= until;
                   },
                   30000) &&
               form_->PlayRender;
    }
    // What the track's meter shows now.
    float Level(Track* track) const {
        float peaks[2] = {};
        if (form_->PlayRender) form_->PlayRender->GetTrackPeaks(track, peaks, 2);
        return peaks[0];
    }
};

// Stop answers at once however long the run takes to wind down, and the window shows stopped.
// Play pressed meanwhile starts once the run has ended, without the window waiting; Space
// forgets such a play as it stops a run.
TEST_F(PlayStopTest, StopAnswersAtOnceWhileTheRunWindsDown) {
    Place(0, 0, 20.0);
    Press(Qt::Key_Space);
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_TRUE(WaitPlaying());
    {
        HeldModel held(6.0);
        EXPECT_LT(Press(Qt::Key_Space), 0.5) << "Stop waited for the run";
        EXPECT_FALSE(form_->PlayRender);
        EXPECT_FALSE(Playing());
        ASSERT_EQ(form_->EndingPlays.size(), 1u) << "the run still winds down";
        EXPECT_FALSE(form_->EndingPlays.front()->Ended());

        // Play again: asked, shown, and started only when the run has ended.
        EXPECT_LT(Press(Qt::Key_Space), 0.5);
        EXPECT_TRUE(Playing());
        QTest::qWait(300);
        EXPECT_FALSE(form_->PlayRender) << "started beside the run still winding down";
        ASSERT_EQ(form_->EndingPlays.size(), 1u);
        held.Release();
    }
    ASSERT_TRUE(WaitPlaying()) << "the play asked while the run wound down never started";
    EXPECT_TRUE(Playing());

    // Stop, Play, Stop at once while the run winds down: nothing plays afterwards.
    {
        HeldModel held(6.0);
        Press(Qt::Key_Space);
        Press(Qt::Key_Space);
        EXPECT_TRUE(form_->PendingPlay);
        Press(Qt::Key_Space);
        EXPECT_FALSE(form_->PendingPlay) << "Space forgets the play that waits";
        EXPECT_FALSE(Playing());
        held.Release();
    }
    ASSERT_TRUE(WaitWoundDown());
    QTest::qWait(200);
    EXPECT_FALSE(form_->PlayRender);
    EXPECT_FALSE(form_->PendingPlay);
    EXPECT_FALSE(Playing());
}

// What a user does right after Stop, while the run may still wind down: an edit and its undo
// (the stopped run's readers still look at the model), Play From Marker, Play, Stop and Play
// pressed at once, another project opened and a new one made.
TEST_F(PlayStopTest, CommandsRightAfterStop) {
    Place(0, 0, 6.0);
    Place(1, 1 * kSecond, 6.0);
    const std::wstring saved = (Scratch() / "wound.clipmere").wstring();
    ASSERT_TRUE(WriteProject(saved, false));
    Press(Qt::Key_Space);
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_TRUE(WaitPlaying());

    Press(Qt::Key_Space);
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_Delete);
    EXPECT_EQ(SectionCount(), 0);
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(SectionCount(), 2);

    SetCursorRange(2 * kSecond, 2 * kSecond);
    Press(Qt::Key_Space, Qt::ShiftModifier);
    ASSERT_TRUE(WaitPlaying()) << "Play From Marker";
    EXPECT_GE(form_->PlayRender->GetTime(), 2 * kSecond);

    // Stop, then Play, Stop and Play at once: the last Play plays.
    for (int i = 0; i < 4; ++i)
        Press(Qt::Key_Space);
    ASSERT_TRUE(WaitPlaying()) << "Play, Stop, Play at once: the last Play plays";
    EXPECT_TRUE(Playing());

    Press(Qt::Key_Space);
    ASSERT_TRUE(form_->OpenProject(saved));
    EXPECT_EQ(SectionCount(), 2);
    Press(Qt::Key_Space);
    ASSERT_TRUE(WaitPlaying()) << "the opened project plays";

    Press(Qt::Key_Space);
    form_->New(false);
    EXPECT_EQ(SectionCount(), 0);
    ASSERT_TRUE(WaitWoundDown());
    EXPECT_FALSE(form_->PlayRender);
    EXPECT_FALSE(Playing());
}

// Every play command given an empty or reversed range plays nothing and leaves the window
// stopped, also while the last run still winds down: To Marker with the marker at the view's
// left edge (at 0 too, where an end of 0 once meant the whole project) or left of it, From
// Marker and Play From Here at or past the project's end, Resume at the end. A To Marker with
// room plays up to the marker.
TEST_F(PlayStopTest, EmptyAndReversedRangesPlayNothing) {
    Place(0, 1 * kSecond, 2.0); // the project ends at 3 s
    const Ticks end = GetProjectEnd();
    ASSERT_EQ(end, 3 * kSecond);
    auto expectNothing = [&](const char* what) {
        EXPECT_FALSE(form_->PlayRender) << what;
        EXPECT_FALSE(form_->PendingPlay) << what;
        EXPECT_FALSE(Playing()) << what;
    };
    struct Case {
        const char* name;
        Ticks viewStart, marker;
    } toMarker[] = {{"marker and view at 0", 0, 0},
                    {"marker at the view's left edge", 2 * kSecond, 2 * kSecond},
                    {"marker left of the view", 2 * kSecond, 1 * kSecond}};
    for (const Case& c : toMarker) {
        SetViewRange(c.viewStart, c.viewStart + 300 * kSecond);
        SetCursorRange(c.marker, c.marker);
        Trigger("ActionPlayToMarker");
        expectNothing(c.name);
    }
    SetViewRange(0, 300 * kSecond);
    for (const Ticks marker : {end, end + kSecond}) {
        SetCursorRange(marker, marker);
        EXPECT_FALSE(Enabled("ActionPlayFromMarker"));
        Press(Qt::Key_Space, Qt::ShiftModifier);
        expectNothing("From Marker at or past the end");
    }
    // P with the pointer over the track area past the project's end.
    QWidget* viewport = form_->TrackBox->viewport();
    const QPoint past(int(HeaderWidth() + TimeToX(10 * kSecond)), viewport->height() / 2);
    QCursor::setPos(viewport->mapToGlobal(past));
    Press(Qt::Key_P);
    expectNothing("Play From Here past the end");
    form_->ElapsedPosition = end;
    Press(Qt::Key_Space);
    expectNothing("Resume at the end");

    // A run that winds down meanwhile: the empty To Marker asked after it is not kept either.
    SetCursorRange(2 * kSecond, 2 * kSecond);
    Trigger("ActionPlayToMarker");
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    EXPECT_EQ(form_->PlayRender->end, 2 * kSecond);
    ASSERT_TRUE(WaitPlaying());
    SetCursorRange(0, 0);
    Trigger("ActionPlayToMarker");
    expectNothing("To Marker at 0 while the last run winds down");
    ASSERT_TRUE(WaitWoundDown());
    expectNothing("after the run wound down");
}

// Sections dragged with the mouse into the playing range from after it are heard from their new
// place (the track meters show what was mixed): on a track with nothing else and on a track
// whose other section is in the range.
TEST_F(PlayStopTest, SectionsDraggedIntoThePlayingRangeAreHeard) {
    Section* alone = Place(0, 20 * kSecond, 2.0);
    Place(1, 0, 1.0);
    Section* beside = Place(1, 20 * kSecond, 2.0);
    SetViewRange(0, 30 * kSecond);
    SetCursorRange(7 * kSecond, 7 * kSecond);
    form_->UpdateStatus();
    QApplication::processEvents();
    Trigger("ActionPlayToMarker");
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_TRUE(WaitPlaying());
    const Ticks droppedAlone = DragSection(alone, 3 * kSecond);
    const Ticks droppedBeside = DragSection(beside, 4 * kSecond);
    ASSERT_NEAR(double(alone->Start()), double(3 * kSecond), double(WidthToDuration(1.0f)));
    ASSERT_NEAR(double(beside->Start()), double(4 * kSecond), double(WidthToDuration(1.0f)));
    ASSERT_EQ(alone->OwningTrack(), TrackList()[0]);
    ASSERT_EQ(beside->OwningTrack(), TrackList()[1]);
    // What the readers had made before a drop (up to 0.7 s ahead) is the old sound; from there
    // on each section sounds over its new place. The meters are read while the run plays.
    const Ticks slack = 8 * kSecond / 10;
    const Ticks fromAlone = std::max(alone->Start(), droppedAlone + slack) + kSecond / 10,
                fromBeside = std::max(beside->Start(), droppedBeside + slack) + kSecond / 10;
    if (fromAlone > alone->End() - kSecond / 2 || fromBeside > beside->End() - kSecond / 2)
        GTEST_SKIP() << "the drags ended too late in the run on this machine";
    float loudAlone = 0, loudBeside = 0, quietBefore = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!form_->PlayRender) return true;
            const Ticks t = form_->PlayRender->GetTime();
            float peaks[2] = {};
            form_->PlayRender->GetTrackPeaks(TrackList()[0], peaks, 2);
            if (t >= fromAlone && t < alone->End() - kSecond / 10)
                loudAlone = std::max(loudAlone, peaks[0]);
            if (t >= droppedAlone + slack && t < alone->Start() - kSecond / 10)
                quietBefore = std::max(quietBefore, peaks[0]);
            form_->PlayRender->GetTrackPeaks(TrackList()[1], peaks, 2);
            if (t >= fromBeside && t < beside->End() - kSecond / 10)
                loudBeside = std::max(loudBeside, peaks[0]);
            return t > beside->End();
        },
        20000));
    EXPECT_NEAR(loudAlone, 0.25f, 0.03f) << "the section dragged onto the empty stretch";
    EXPECT_NEAR(loudBeside, 0.25f, 0.03f) << "the section dragged beside another one";
    EXPECT_EQ(quietBefore, 0.0f);
    Press(Qt::Key_Escape);
}

// While a run plays from 8 s, sections that ended before it are dragged into it with the mouse:
// one along its own track, which has nothing else, and one up onto a track that had nothing.
// Both are heard from their new places (the track meters show what was mixed). The second is
// dragged back out (its new track falls silent, and that track's reader ends) and in again
// (heard again). Ctrl+Z then stops the run, as undo does, and takes the last drag back.
TEST_F(PlayStopTest, SectionsDraggedInFromBeforeTheRunAreHeard) {
    Section* along = Place(0, 0, 7.0);
    Section* across = Place(2, 0, 7.0);
    Place(3, 28 * kSecond, 2.0); // the project ends at 30 s
    SetViewRange(0, 32 * kSecond);
    SetCursorRange(8 * kSecond, 8 * kSecond);
    form_->UpdateStatus();
    QApplication::processEvents();
    Trigger("ActionPlayFromMarker");
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_TRUE(WaitPlaying());
    Track* const row1 = TrackList()[1];
    Track* const row2 = TrackList()[2];
    ASSERT_TRUE(row1->Sections().empty());
    // One row down: rows 0 and 2 are two rows apart.
    const auto top = [](Section* s) {
        auto* frame = dynamic_cast<TSectionFrame*>(s->Frame());
        return frame ? frame->mapToGlobal(QPoint()).y() : 0;
    };
    const int rowDown = (top(across) - top(along)) / 2;
    const Ticks droppedAlong = DragSection(along, 10 * kSecond);
    const Ticks droppedAcross = DragSection(across, 11 * kSecond, -rowDown);
    const Ticks pixel = WidthToDuration(1.0f);
    ASSERT_NEAR(double(along->Start()), double(10 * kSecond), double(pixel));
    ASSERT_NEAR(double(across->Start()), double(11 * kSecond), double(pixel));
    ASSERT_EQ(across->OwningTrack(), row1);
    // What the mixer and the device had before a change (up to 0.9 s ahead) is the old sound.
    const Ticks slack = kSecond, tenth = kSecond / 10;
    const Ticks fromAlong = std::max(along->Start(), droppedAlong + slack) + tenth;
    const Ticks fromAcross = std::max(across->Start(), droppedAcross + slack) + tenth;
    const Ticks outAt = 125 * tenth;
    if (fromAcross + kSecond > outAt) GTEST_SKIP() << "the drags ended too late in this run";
    float loudAlong = 0, loudAcross = 0;
    ASSERT_TRUE(PlayOnTo(outAt, [&](Ticks t) {
        if (t >= fromAlong) loudAlong = std::max(loudAlong, Level(TrackList()[0]));
        if (t >= fromAcross) loudAcross = std::max(loudAcross, Level(row1));
    }));
    EXPECT_NEAR(loudAlong, 0.25f, 0.03f) << "the section dragged along its own track";
    EXPECT_NEAR(loudAcross, 0.25f, 0.03f) << "the section dragged onto the empty track";

    // Out again, back where it came from.
    const Ticks out = DragSection(across, 0, rowDown);
    ASSERT_EQ(across->OwningTrack(), row2);
    ASSERT_NEAR(double(across->Start()), 0.0, double(pixel));
    float quiet = 0;
    ASSERT_TRUE(PlayOnTo(out + slack + 6 * tenth, [&](Ticks t) {
        if (t >= out + slack) quiet = std::max(quiet, Level(row1));
    }));
    EXPECT_EQ(quiet, 0.0f) << "the track the section left";

    // And in once more, to the next whole second 1.5 s ahead.
    const Ticks now = form_->PlayRender ? form_->PlayRender->GetTime() : 0;
    const Ticks again = (now + 15 * tenth + kSecond - 1) / kSecond * kSecond;
    const Ticks in = DragSection(across, again, -rowDown);
    ASSERT_EQ(across->OwningTrack(), row1);
    const Ticks fromAgain = std::max(across->Start(), in + slack) + tenth;
    float loudAgain = 0;
    ASSERT_TRUE(PlayOnTo(fromAgain + kSecond, [&](Ticks t) {
        if (t >= fromAgain) loudAgain = std::max(loudAgain, Level(row1));
    }));
    EXPECT_NEAR(loudAgain, 0.25f, 0.03f) << "the section dragged in again";

    const Ticks last = across->Start();
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(form_->PlayRender) << "undo stops the run";
    EXPECT_EQ(across->OwningTrack(), row2);
    EXPECT_NEAR(double(across->Start()), 0.0, double(pixel));
    Press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(across->OwningTrack(), row1);
    EXPECT_EQ(across->Start(), last);
}

// Ctrl+V while a run plays pastes a block of two rows at the marker, one onto the selected last
// track, whose only section lies later, and one onto the track the paste adds. Both are heard
// from their places.
TEST_F(PlayStopTest, APasteWhilePlayingIsHeardOnTheTrackItAdds) {
    Section* upper = Place(0, 0, 6.0);
    Section* lower = Place(1, kSecond, 6.0);
    Place(2, 28 * kSecond, 2.0); // the project ends at 30 s
    SelectAlone(upper);
    SelectToo(lower);
    Press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(ClipboardRows(), 2);
    SetSelectedTrack(TrackList()[2]);
    SetViewRange(0, 32 * kSecond);
    SetCursorRange(8 * kSecond, 8 * kSecond);
    form_->UpdateStatus();
    QApplication::processEvents();
    Trigger("ActionPlayFromMarker");
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_TRUE(WaitPlaying());
    Press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(form_->PlayRender) << "a paste goes on playing";
    const Ticks pasted = form_->PlayRender->GetTime();
    ASSERT_EQ(TrackList().size(), 4u);
    ASSERT_EQ(TrackList()[2]->Sections().size(), 2u);
    ASSERT_EQ(TrackList()[3]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[2]->Sections()[0]->Start(), 8 * kSecond);
    EXPECT_EQ(TrackList()[3]->Sections()[0]->Start(), 9 * kSecond);
    const Ticks from = std::max(9 * kSecond, pasted + kSecond) + kSecond / 10;
    float loudKept = 0, loudAdded = 0;
    ASSERT_TRUE(PlayOnTo(from + kSecond, [&](Ticks t) {
        if (t < from) return;
        loudKept = std::max(loudKept, Level(TrackList()[2]));
        loudAdded = std::max(loudAdded, Level(TrackList()[3]));
    }));
    EXPECT_NEAR(loudKept, 0.25f, 0.03f) << "the copy on the selected track";
    EXPECT_NEAR(loudAdded, 0.25f, 0.03f) << "the copy on the track the paste added";
    Press(Qt::Key_Escape);
}

// Play All (its key) plays to where the project ends as edits made while it plays move that
// end: a section dragged past the old end, or pasted after it, is played to its end; a section
// dragged in from far after the end, or deleted there, ends the run where the project now
// ends, not at the old end after seconds of silence.
TEST_F(PlayStopTest, PlayAllEndsWhereTheProjectNowEnds) {
    const Ticks tenth = kSecond / 10;
    struct Case {
        const char* name;
        Ticks lateAt;                       // where the second section starts
        std::function<void(Section*)> edit; // made while playing, given that section
        Ticks newEnd;                       // the project's end after the edit
        int heardRow;                       // the row that sounds up to the new end (-1: none)
    };
    const Case cases[] = {
        {"dragged past the end", 0, [&](Section* late) { DragSection(late, 3 * kSecond); },
         4 * kSecond, 1},
        {"pasted after the end", 0,
         [&](Section* late) {
             SelectAlone(late);
             Press(Qt::Key_C, Qt::ControlModifier);
             SetSelectedTrack(TrackList()[0]);
             SetCursorRange(3 * kSecond, 3 * kSecond);
             Press(Qt::Key_V, Qt::ControlModifier);
         },
         4 * kSecond, 0},
        {"dragged in from after the end", 10 * kSecond,
         [&](Section* late) { DragSection(late, 5 * tenth); }, 2 * kSecond, -1},
        {"deleted after the end", 10 * kSecond,
         [&](Section* late) {
             SelectAlone(late);
             Press(Qt::Key_Delete);
         },
         2 * kSecond, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form_->New(false);
        ASSERT_TRUE(WaitWoundDown());
        Place(0, 0, 2.0);
        Section* late = Place(1, c.lateAt, 1.0);
        SetViewRange(0, 12 * kSecond);
        form_->UpdateStatus();
        QApplication::processEvents();
        Press(Qt::Key_A);
        if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
        ASSERT_TRUE(WaitPlaying());
        c.edit(late);
        // A drag lands on a whole pixel.
        const Ticks newEnd = GetProjectEnd();
        ASSERT_NEAR(double(newEnd), double(c.newEnd), double(WidthToDuration(1.0f)));
        ASSERT_TRUE(form_->PlayRender) << "the edit ended the run";
        const Ticks edited = form_->PlayRender->GetTime();
        if (edited > 15 * tenth) GTEST_SKIP() << "the edit came too late in the run";
        Ticks last = 0;
        float loud = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!form_->PlayRender) return true;
                const Ticks t = form_->PlayRender->GetTime();
                last = std::max(last, t);
                if (c.heardRow >= 0 && t >= newEnd - 9 * tenth && t < newEnd - tenth)
                    loud = std::max(loud, Level(TrackList()[size_t(c.heardRow)]));
                return false;
            },
            20000))
            << "the run never ended";
        EXPECT_GE(last, newEnd - 3 * tenth) << "ended before the project's end";
        EXPECT_LT(last, newEnd + 4 * tenth) << "played on past the project's end";
        if (c.heardRow >= 0) {
            EXPECT_NEAR(loud, 0.25f, 0.03f) << "the sound up to the new end";
        }
        EXPECT_FALSE(Playing());
    }
}

// While the project plays, the screen shows the tracks' pictures in the order the rows now
// hold: Alt+Down moves the selected upper track below the other one, and its picture comes on
// top of the other's.
TEST_F(PlayStopTest, PicturesFollowATrackMovedDownWhilePlaying) {
    const fs::path red = Scratch() / "red.png", blue = Scratch() / "blue.png";
    for (const auto& [file, colour] : {std::pair{red, "xc:#E02020"}, std::pair{blue, "xc:#2040E0"}})
        ASSERT_EQ(testsupport::Tool({"convert", "-size", "320x180", colour, file.string()}), 0);
    const std::string tone = Text::ToUtf8(SoxWave("screen.wav", 8.0, 440));
    ASSERT_FALSE(tone.empty());
    Playback().screenMode = ScreenIntegrated;
    const fs::path project = Scratch() / "order.Clipmere";
    testsupport::WriteProject(project.string(),
                              {{"Red", {{"R", "Image", red.string(), 0, 0, 8}}},
                               {"Blue", {{"B", "Image", blue.string(), 0, 0, 8}}},
                               {"Sound", {{"S", "Audio", tone, 0, 0, 8}}}},
                              10);
    ASSERT_TRUE(form_->OpenProject(Text::FromUtf8(project.string())));
    SetupVideoForm(*form_);
    Track* const upper = TrackList()[0];
    SetSelectedTrack(upper);
    Trigger("ActionPlayAll");
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    auto* shown = VideoForm()->Integrated->findChild<QWidget*>(QStringLiteral("IntegratedPicture"));
    ASSERT_TRUE(shown);
    // The colour in the middle of the picture shown: 'r', 'b' or '?'.
    const auto middle = [&] {
        if (!shown->isVisible()) return '?';
        const QImage picture = shown->grab().toImage();
        const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        if (c.red() > 200 && c.blue() < 60) return 'r';
        if (c.blue() > 200 && c.red() < 60) return 'b';
        return '?';
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return middle() == 'b'; }, kFirstSoundLimitMs))
        << "the lower row's picture is drawn over the upper one's";
    Press(Qt::Key_Down, Qt::AltModifier);
    ASSERT_EQ(TrackList()[1], upper) << "Alt+Down moved the track";
    ASSERT_TRUE(form_->PlayRender) << "the run goes on";
    EXPECT_TRUE(QTest::qWaitFor([&] { return middle() == 'r'; }, 3000))
        << "the moved track's picture is now on top";
    Press(Qt::Key_Escape);
}

// The screen over the tracks shows while the project plays, a project of sound alone too (its
// see-through background, without a picture), and goes with Stop.
TEST_F(CommandsTest, IntegratedScreenShowsWhileASoundOnlyProjectPlays) {
    Playback().screenMode = ScreenIntegrated;
    SetupVideoForm(*form_);
    ASSERT_TRUE(VideoForm() && VideoForm()->Integrated);
    Place(0, 0, 2.0);
    form_->UpdateCommandStates();
    QWidget* screen = VideoForm()->Integrated;
    EXPECT_FALSE(screen->isVisible());
    QTest::mouseClick(form_->PlayAllButton, Qt::LeftButton);
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, 2000));
    // Over the track content, right of the track headers.
    const QWidget* viewport = form_->TrackBox->viewport();
    const QPoint content = viewport->mapToGlobal(QPoint(int(HeaderWidth()), 0));
    EXPECT_EQ(screen->mapToGlobal(QPoint(0, 0)), content);
    EXPECT_EQ(screen->height(), viewport->height());
    // The play line stays over it, where a press can take it.
    QWidget* line = form_->PlaybackCursorForm;
    ASSERT_TRUE(line && line->isVisible());
    QWidget* hit = form_->TrackView->childAt(
        form_->TrackView->mapFromGlobal(line->mapToGlobal(line->rect().center())));
    EXPECT_TRUE(hit == line || line->isAncestorOf(hit))
        << (hit ? hit->objectName().toStdString() : "");
    Trigger("ActionStop");
    EXPECT_FALSE(form_->PlayRender);
    EXPECT_FALSE(screen->isVisible());
}

// While a project plays, the screen over the tracks darkens them by half and leaves them in
// sight. A project with a picture shows it fitted in the middle; every pixel beside it (the play
// line aside) is the stopped view's at half its brightness. A project of sound alone has no
// picture to show: no black box covers the tracks, and the sections where the picture would
// stand show at half brightness like the rest. So does a project before its first picture,
// until the picture comes.
TEST_F(CommandsTest, TheTracksShowThroughTheScreenBesideThePictureWhilePlaying) {
    const fs::path picture = Scratch() / "blue.png";
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "320x180", "xc:#2080C0", picture.string()}),
              0);
    const std::string tone = Text::ToUtf8(SoxWave("screen.wav", 4.0, 440));
    ASSERT_FALSE(tone.empty());
    soundtest::FindTestServer();
    Playback().screenMode = ScreenIntegrated;
    form_->resize(1100, 600);
    form_->show();
    // The first-start tips over the tracks fade on a clock of their own, which a slow build
    // reaches between the stopped and the playing view.
    for (QWidget* tip : {form_->TipAdd, form_->TipEffect})
        if (tip) tip->hide();
    // Where the picture section starts (below 0: none).
    for (const double pictureAt : {-1.0, 0.0, 1.5}) {
        SCOPED_TRACE(pictureAt);
        const bool withPicture = pictureAt == 0;
        std::vector<testsupport::TrackXml> tracks{{"Sound", {{"A", "Audio", tone, 0, 0, 4}}}};
        if (pictureAt >= 0)
            tracks.push_back({"Picture", {{"P", "Image", picture.string(), pictureAt, 0, 2}}});
        const fs::path project = Scratch() / "screen.Clipmere";
        testsupport::WriteProject(project.string(), tracks, 8);
        ASSERT_TRUE(form_->OpenProject(Text::FromUtf8(project.string())));
        SetupVideoForm(*form_);
        QWidget* screen = VideoForm()->Integrated;
        // The waveform is drawn before the stopped view is taken (its scan runs on a thread of
        // its own).
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                if (auto* audio = dynamic_cast<AudioSection*>(s)) {
                    audio->StartScan();
                    audio->WaitForScan();
                }
        // So is a still's row picture, asked for when its row is first drawn.
        (void)form_->TrackView->grab();
        WaitForPictureDecodes();
        form_->AppIdle();
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            form_->UpdateStatus();
        }
        const QImage stopped = form_->TrackView->grab().toImage();
        Trigger("ActionPlayAll");
        if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible(); }, 2000));
        // The play clock starts with the sound, once the output has taken its first buffer, and
        // every picture waits for its time on that clock. The first Play of a process lists the
        // outputs before it opens one: a fifth of a second here, seconds under the sanitizers.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !form_->PlayRender || form_->PlayRender->Presented() > 0; },
            kFirstSoundLimitMs));
        QTest::qWait(400); // the first pictures
        if (!form_->PlayRender) GTEST_SKIP() << "no sound output to play through";
        ASSERT_GT(form_->PlayRender->Presented(), 0) << "pictures were composed";
        const auto* shown = screen->findChild<QWidget*>(QStringLiteral("IntegratedPicture"));
        ASSERT_TRUE(shown);
        // A busy machine (a sanitizer's build beside others) can take longer than the wait above
        // to hand the first picture to the window.
        if (withPicture)
            (void)QTest::qWaitFor([&] { return shown->isVisible(); }, kFirstSoundLimitMs);
        const QImage playing = form_->TrackView->grab().toImage();
        const QRect over = screen->geometry();
        // Where the picture stands, or would stand: fitted and centred.
        QRect box(QPoint(0, 0),
                  VideoForm()->Picture().size().scaled(over.size(), Qt::KeepAspectRatio));
        box.moveCenter(over.center());
        EXPECT_LT(box.width(), over.width() - 100) << "bars beside the picture";
        EXPECT_EQ(shown->isVisible(), withPicture);
        if (withPicture) {
            EXPECT_EQ(shown->geometry().translated(over.topLeft()), box);
        }
        const QRect inside = withPicture ? box : QRect();
        const QRect line = form_->PlaybackCursorForm->geometry().adjusted(-2, 0, 2, 0);
        const auto half = [&](int x, int y) {
            const QColor a = stopped.pixelColor(x, y), b = playing.pixelColor(x, y);
            auto near = [](int v, int w) { return std::abs(v * 127 / 255 - w) <= 2; };
            return near(a.red(), b.red()) && near(a.green(), b.green()) && near(a.blue(), b.blue());
        };
        int beside = 0, darkened = 0, inBox = 0, inBoxDarkened = 0;
        std::set<QRgb> boxColours;
        for (int y = over.top(); y <= over.bottom(); ++y)
            for (int x = over.left(); x <= over.right(); ++x) {
                if (inside.contains(x, y) || line.contains(x, y)) continue;
                ++beside;
                const bool dark = half(x, y);
                darkened += dark;
                if (box.contains(x, y)) {
                    ++inBox;
                    inBoxDarkened += dark;
                    boxColours.insert(playing.pixel(x, y));
                }
            }
        EXPECT_GT(beside, 20000);
        EXPECT_GE(darkened, beside * 99 / 100) << darkened << " of " << beside;
        // The tracks beside the picture are not a flat colour: sections and rows show.
        std::set<QRgb> colours;
        for (int y = over.top(); y <= over.bottom(); y += 3)
            colours.insert(playing.pixel(over.left() + 5, y));
        EXPECT_GT(colours.size(), 3u);
        if (withPicture) {
            EXPECT_EQ(inBox, 0);
            EXPECT_EQ(playing.pixelColor(inside.center()), QColor(0x20, 0x80, 0xC0));
        } else {
            // The box's place: the section and the rows under it, darkened, never black.
            EXPECT_GT(inBox, box.width() * box.height() * 9 / 10);
            EXPECT_GE(inBoxDarkened, inBox * 99 / 100) << inBoxDarkened << " of " << inBox;
            EXPECT_GT(boxColours.size(), 3u);
            const auto* frame = dynamic_cast<QWidget*>(TrackList()[0]->Sections()[0]->Frame());
            ASSERT_TRUE(frame);
            const QRect section(form_->TrackView->mapFromGlobal(frame->mapToGlobal(QPoint(0, 0))),
                                frame->size());
            const QRect shared = section.intersected(box).adjusted(4, 4, -4, -4);
            ASSERT_FALSE(shared.isEmpty()) << "the section lies where the box would be";
            // Its drawing (title bar, waveform) is there, darkened, where the box stood black.
            int drawn = 0, drawnDarkened = 0;
            for (int y = shared.top(); y <= shared.bottom(); ++y)
                for (int x = shared.left(); x <= shared.right(); ++x) {
                    if (line.contains(x, y)) continue;
                    const QColor a = stopped.pixelColor(x, y);
                    if (a.red() + a.green() + a.blue() < 150) continue;
                    ++drawn;
                    drawnDarkened += half(x, y) && playing.pixelColor(x, y) != QColor(Qt::black);
                }
            EXPECT_GT(drawn, 1000);
            EXPECT_GE(drawnDarkened, drawn * 99 / 100) << drawnDarkened << " of " << drawn;
        }
        if (pictureAt > 0) {
            // The picture comes with its section, and stays.
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 4000));
            EXPECT_EQ(shown->geometry().translated(over.topLeft()), box);
            QTest::qWait(100);
            EXPECT_EQ(form_->TrackView->grab().toImage().pixelColor(box.center()),
                      QColor(0x20, 0x80, 0xC0));
        }
        Trigger("ActionStop");
        EXPECT_FALSE(screen->isVisible());
    }
}

// Sliders keep their arrows, but Space, which no slider uses, plays after a click on each of
// them (the master volume, each track's volume, the time bar); a click on a section or in the
// track area gives the window its keys back, so the arrows move the marker again.
TEST_F(CommandsTest, SpacePlaysAfterAClickOnEachSliderAndTheTracksTakeTheKeysBack) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Section* a = Place(0, 0);
    Place(1, 0);
    form_->UpdateStatus();
    QApplication::processEvents();
    int resumed = 0;
    QObject::connect(form_->Action(QStringLiteral("ActionPlayResume")), &QAction::triggered,
                     [&] { ++resumed; });
    std::vector<QAbstractSlider*> sliders{form_->Volume, form_->Time};
    for (QAbstractSlider* s : form_->TrackBox->findChildren<QAbstractSlider*>())
        if (s->isVisible() && !qobject_cast<QScrollBar*>(s)) sliders.push_back(s);
    ASSERT_EQ(sliders.size(), 4u);
    auto space = [&](const std::string& after) {
        form_->UpdateCommandStates();
        const int before = resumed;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_, Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_EQ(resumed, before + 1) << "Space after " << after;
        PlayStop(*form_);
    };
    for (QAbstractSlider* s : sliders) {
        QTest::mouseClick(s, Qt::LeftButton, {}, s->rect().center());
        QApplication::processEvents();
        space("a click on " + s->accessibleName().toStdString());
    }

    // The master volume keeps its arrows until a click on the tracks.
    const std::pair<QWidget*, QPoint> places[] = {
        {dynamic_cast<QWidget*>(a->Frame()), QPoint(40, 30)},
        {form_->TrackBox->viewport(), QPoint(form_->TrackBox->viewport()->width() - 20,
                                             form_->TrackBox->viewport()->height() - 10)}};
    for (const auto& [place, at] : places) {
        ASSERT_TRUE(place);
        QTest::mouseClick(form_->Volume, Qt::LeftButton, {}, form_->Volume->rect().center());
        ASSERT_EQ(QApplication::focusWidget(), form_->Volume);
        int volume = form_->Volume->value();
        Ticks marker = GetCursorRange().start;
        QTest::keyClick(form_->Volume, Qt::Key_Up);
        EXPECT_NE(form_->Volume->value(), volume);
        EXPECT_EQ(GetCursorRange().start, marker);
        QTest::mouseClick(place, Qt::LeftButton, {}, at);
        QApplication::processEvents();
        form_->UpdateStatus();
        EXPECT_NE(QApplication::focusWidget(), form_->Volume) << place->objectName().toStdString();
        volume = form_->Volume->value();
        marker = GetCursorRange().start;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_, Qt::Key_Right);
        EXPECT_EQ(form_->Volume->value(), volume);
        EXPECT_GT(GetCursorRange().start, marker) << place->objectName().toStdString();
        space("a click on " + place->objectName().toStdString());
    }
}

// What may wake a resting editor (timers, queued calls and input) and what may set it going
// (the program's own events, layouts), each with the time it came and its receiver, for a
// failure's message.
struct Wakers : QObject {
    explicit Wakers(const TCMMainForm& f) : form(f) { clock.start(); }
    const TCMMainForm& form;
    QElapsedTimer clock;
    std::string seen;
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (o == &form.FrameTimer) return false;
        const bool timer =
            t == QEvent::Timer && (qobject_cast<QTimer*>(o) || o->inherits("QSingleShotTimer"));
        const bool input = t == QEvent::MouseButtonPress || t == QEvent::MouseMove ||
                           t == QEvent::KeyPress || t == QEvent::Enter || t == QEvent::Leave ||
                           t == QEvent::FocusIn || t == QEvent::WindowActivate;
        // The program's own events (a worker's finished picture) and layouts are named too.
        const bool own = t >= QEvent::User || t == QEvent::LayoutRequest;
        if (!timer && !input && !own && t != QEvent::MetaCall) return false;
        std::string parent = o->parent() ? o->parent()->metaObject()->className() : "";
        seen += std::to_string(clock.elapsed()) + " ms: event " + std::to_string(int(t)) + " to " +
                o->metaObject()->className() + " \"" + o->objectName().toStdString() + "\" (in " +
                parent + ")" + (form.FrameTimer.isActive() ? ", ticking" : "") + "\n";
        return false;
    }
    std::string Said() const { return seen; }
};

// Every dialog and recorder opened from its menu item and closed again leaves the editor at
// rest: no timer of a closed window keeps waking it.
TEST_F(CommandsTest, TheEditorRestsAfterEachDialogAndRecorderIsClosed) {
    BXRegistry(Opt::Branch).WriteInteger(Opt::Usage, 20); // no tips fading
    form_->show();
    QApplication::setActiveWindow(form_);
    SelectAlone(Place(0, 0, 2.0));
    form_->UpdateStatus();
    auto runLoop = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // At rest once the effect bar's samples are drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->FrameTimer.isActive(); }, 10000));
    for (const char* name :
         {"ActionRecordAudio", "ActionRecordScreen", "ActionHelpAbout", "ActionOptionsProject",
          "ActionOptionsPlayback", "ActionOptionsTrack", "ActionOptionsSection", "ActionEffectAdd",
          "ActionMove", "ActionMoveMarker", "ActionSpaceEqually", "ActionCollect",
          "ActionSaveAsSnapshot", "ActionTrackAddCaption", "ActionTrackAddSpeech",
          "ActionTrackAddOverlay", "ActionEffectParameterGraph"}) {
        form_->UpdateCommandStates();
        QAction* item = form_->Action(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        // The screen recorder needs an X11 display (it has its own road there).
        if (!item->isEnabled() && std::string(name) == "ActionRecordScreen") continue;
        ASSERT_TRUE(item->isEnabled()) << name;
        // Each dialog that opens is closed as Esc closes it; a window left showing, by its
        // close box.
        QTimer closer;
        closer.setInterval(100);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        closer.start();
        item->trigger();
        runLoop(300); // the recorders open from the event loop
        closer.stop();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != form_ && w->isVisible() && w->windowType() != Qt::Popup &&
                w->windowType() != Qt::ToolTip)
                w->close();
        // What the close itself set going is taken first: the owner activated again, the
        // commands switched back on, the layouts those ask for and the scroll bars' queued
        // updates after them, each posted by the one before. On a busy machine the editor may
        // have come to rest behind the open dialog, and these would wake it inside the quiet
        // second below.
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::processEvents();
        // Given time to take what the window left, the editor rests and stays at rest.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->FrameTimer.isActive(); }, 4000))
            << "after " << name;
        const int rests = form_->RestCount;
        Wakers wakers(*form_);
        qApp->installEventFilter(&wakers);
        runLoop(800);
        qApp->removeEventFilter(&wakers);
        EXPECT_EQ(form_->RestCount, rests) << "woken after " << name << " by:\n" << wakers.Said();
    }
}

// With the Find bar open and its field focused the editor rests but for the caret: each blink
// repaints the field (and the opaque bar under its caret) alone, and no other timer fires.
TEST_F(CommandsTest, TheFindFieldsCaretIsAllThatWakesTheEditor) {
    BXRegistry(Opt::Branch).WriteInteger(Opt::Usage, 20); // no tips fading
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    SelectAlone(Place(0, 0, 2.0));
    form_->UpdateStatus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->FrameTimer.isActive(); }, 10000));
    form_->Action(QStringLiteral("ActionFind"))->trigger();
    auto* edit = form_->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    ASSERT_TRUE(edit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
    // The first runs' tips fade over the window's first seconds; this user has seen them.
    delete form_->TipAdd;
    delete form_->TipEffect;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->FrameTimer.isActive(); }, 4000));

    // Counts the repaints, timers and queued calls outside the field; the caret's own.
    struct Counter : QObject {
        QWidget* bar = nullptr;
        int caret = 0, fieldPaints = 0;
        std::map<std::string, int> others;
        bool eventFilter(QObject* o, QEvent* e) override {
            const QEvent::Type t = e->type();
            if (t != QEvent::Paint && t != QEvent::Timer && t != QEvent::MetaCall) return false;
            if (t == QEvent::Timer && o->inherits("QWidgetLineControl")) {
                ++caret;
            } else if (t == QEvent::Paint &&
                       (o == bar || bar->isAncestorOf(qobject_cast<QWidget*>(o)))) {
                ++fieldPaints;
            } else {
                ++others[std::string(t == QEvent::Paint   ? "paint "
                                     : t == QEvent::Timer ? "timer "
                                                          : "call ") +
                         o->metaObject()->className() + " \"" + o->objectName().toStdString() +
                         "\""];
            }
            return false;
        }
    };
    // What the window still finishes from its start (the effect bar's samples) may fall into a
    // first window; a clean one follows on a machine at rest, and a waker fails them all.
    std::string left;
    bool clean = false;
    for (int round = 0; round < 4 && !clean; ++round) {
        Counter counter;
        counter.bar = form_->FindBar;
        qApp->installEventFilter(&counter);
        const int rests = form_->RestCount;
        QTest::qWait(2000); // a wait on a timer of its own would wake the editor at its end
        qApp->removeEventFilter(&counter);
        left.clear();
        for (const auto& [what, count] : counter.others)
            left += what + ": " + std::to_string(count) + "\n";
        // Blinks twice a second: on and off.
        clean = counter.others.empty() && counter.caret >= 2 && counter.caret <= 6 &&
                counter.fieldPaints <= 2 * counter.caret && form_->RestCount == rests &&
                !form_->FrameTimer.isActive();
        if (!clean)
            left += "caret " + std::to_string(counter.caret) + ", bar repaints " +
                    std::to_string(counter.fieldPaints) + ", frame timer " +
                    (form_->FrameTimer.isActive() ? "running" : "resting") + "\n";
    }
    EXPECT_TRUE(clean) << left;
}

// A new aspect ratio chosen while the project plays in the screen's own window: the run keeps
// the shape it composes, and the window takes the new one when the run stops; the integrated
// screen takes it at once and stays shown.
TEST_F(CommandsTest, ScreenWindowTakesANewAspectWhenThePlayStops) {
    const int savedHeight = Playback().resolutionHeight;
    Playback().resolutionHeight = 360;
    Playback().screenMode = ScreenWindow;
    SetupVideoForm(*form_);
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->size(), QSize(640, 360));
    Place(0, 0, 30.0);
    form_->UpdateCommandStates();
    QTest::mouseClick(form_->PlayAllButton, Qt::LeftButton);
    QTest::qWait(300);
    if (!form_->PlayRender) { // a run without a sound output ends at once
        Playback().resolutionHeight = savedHeight;
        Playback().screenMode = ScreenIntegrated;
        GTEST_SKIP() << "no sound output here";
    }
    TProjectOptionsForm options(form_);
    FillProjectOptions(options);
    options.AspectRatio->setCurrentText(QStringLiteral("4:3"));
    ASSERT_TRUE(ApplyProjectOptions(options));
    QTest::qWait(100);
    ASSERT_TRUE(form_->PlayRender) << "the run plays on";
    EXPECT_EQ(screen->size(), QSize(640, 360)) << "while the run plays";
    EXPECT_EQ(screen->Picture().size(), QSize(640, 360));
    Trigger("ActionStop");
    EXPECT_FALSE(form_->PlayRender);
    EXPECT_EQ(screen->size(), QSize(480, 360));
    EXPECT_EQ(screen->Picture().size(), QSize(480, 360));
    EXPECT_TRUE(screen->isVisible());

    // The integrated screen fits what it is given: a new aspect while the run plays is laid out
    // at once, and the screen stays over the tracks until the run stops.
    Playback().screenMode = ScreenIntegrated;
    SetupVideoForm(*form_);
    QTest::mouseClick(form_->PlayAllButton, Qt::LeftButton);
    // A play pressed while the stopped run's sound still ends starts once it has ended (seconds
    // on a busy machine, in a sanitizer's build).
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->PlayRender != nullptr; }, 20000));
    FillProjectOptions(options);
    options.AspectRatio->setCurrentText(QStringLiteral("16:9"));
    ASSERT_TRUE(ApplyProjectOptions(options));
    EXPECT_EQ(screen->Mode(), ScreenIntegrated);
    EXPECT_FALSE(screen->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->Integrated->isVisible(); }, 1000))
        << "shown while the run plays";
    ASSERT_TRUE(form_->PlayRender) << "the run plays on";
    Trigger("ActionStop");
    EXPECT_FALSE(screen->Integrated->isVisible());
    EXPECT_EQ(screen->Mode(), ScreenIntegrated);
    Playback().resolutionHeight = savedHeight;
}

TEST_F(CommandsTest, DropsBelowTheTracksMakeATrackAndAProjectOpens) {
    const std::wstring a = SoxWave("drop_a.wav", 1.0, 440);
    const std::wstring b = SoxWave("drop_b.wav", 2.0, 660);
    DropFiles(nullptr, 0, {a, b});
    ASSERT_EQ(TrackList().size(), 2u);
    const auto& added = TrackList()[1]->Sections();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->Start(), 0);
    EXPECT_EQ(added[1]->Start(), added[0]->End()) << "each file follows the previous one";
    EXPECT_EQ(SelectedTrack(), TrackList()[1]);
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Drop Files"));
    Trigger("ActionUndo");
    EXPECT_EQ(TrackList().size(), 1u);
    EXPECT_EQ(SectionCount(), 0);

    // A dropped project opens (after the question about changes) and nothing is added.
    Place(0, 0);
    const fs::path project = Scratch() / "dropped.Clipmere";
    ASSERT_TRUE(WriteProject(Text::FromUtf8(project.string())));
    Place(0, 5 * kSecond);
    SetModified(true);
    DropFiles(TrackList()[0], -1, {Text::FromUtf8(project.string()), a});
    ASSERT_FALSE(recorder_->boxes.empty());
    EXPECT_EQ(recorder_->boxes.back().text, L"Save changes to project?");
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("dropped - Clipmere"));
    EXPECT_EQ(SectionCount(), 1);
}

// Files dropped below the rows go onto a new track at the time under the pointer; left of the
// timeline's start (under the headers) that time is before 0, so the marker decides as for a
// drop on a header.
TEST_F(CommandsTest, DropBelowTheRowsLeftOfTheStartGoesToTheMarker) {
    const std::wstring a = SoxWave("drop_left.wav", 1.0, 440);
    form_->show();
    QApplication::processEvents();
    SetViewRange(0, 20 * kSecond);
    SetCursorRange(3 * kSecond, 3 * kSecond);
    QWidget* view = form_->TrackView;
    const QPoint belowRows(int(HeaderWidth()) / 2, view->height() - 10);
    ASSERT_EQ(HitTestTimeline(QPointF(view->mapToGlobal(belowRows))), nullptr);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdWString(a))});
    QDragEnterEvent enter(belowRows, Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(belowRows), Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    // The dropped file is opened off the window thread first.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return TrackList().size() >= 2 && !MediaAddsPending(); }, 20000));
    ASSERT_EQ(TrackList().size(), 2u);
    ASSERT_EQ(TrackList()[1]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[1]->Sections()[0]->Start(), 3 * kSecond);
}

TEST_F(CommandsTest, FuseToWaveEqualsSoxMix) {
    const std::wstring a = SoxWave("mix_a.wav", 2.0, 440);
    const std::wstring b = SoxWave("mix_b.wav", 2.0, 660);
    form_->InsertTrack(std::make_unique<Track>(), -1);
    form_->LayoutTrackRows();
    Insert(*TrackList()[0], std::make_unique<AudioSection>(a, L""), 0);
    Insert(*TrackList()[1], std::make_unique<AudioSection>(b, L""), 0);
    const fs::path out = Scratch() / "fused.wav";
    const fs::path reference = Scratch() / "reference.wav";
    fs::remove(out);
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Fuse Project To Audio File"));
        return QStringList{QString::fromStdString(out.string())};
    });
    // The settings dialog chooses 32-bit float, stereo.
    SetAudioSettingsRunner([](QWidget*, Bap::AudioFile& writer, AudioFuseSettings& chosen) {
        Bbase::Owned<Bap::FormatList> list(writer.NewFormatList());
        for (int i = 0; list && i < list->count; ++i) {
            const Bap::Format* f = list->Item(i);
            const std::wstring d = f && f->Description() ? f->Description() : L"";
            if (d.find(L"IEEE float") != std::wstring::npos &&
                d.find(L"32 bit") != std::wstring::npos &&
                d.find(L"stereo") != std::wstring::npos) {
                chosen.format.reset(f->Clone());
                chosen.format->SetRate(44100);
            }
        }
        return chosen.format != nullptr;
    });
    const bool fused = SaveAsAudio(*form_);
    SetAudioSettingsRunner(nullptr);
    ASSERT_TRUE(fused);
    ASSERT_TRUE(fs::exists(out));
    ASSERT_EQ(
        testsupport::Tool({"sox", "-m", "-v", "1", Text::ToUtf8(a), "-v", "1", Text::ToUtf8(b),
                           "-e", "floating-point", "-b", "32", reference.string()}),
        0);
    // Compare the samples: sox prints the largest difference of the two files.
    const std::string stat = (Scratch() / "mixstat.txt").string();
    testsupport::Tool(
        {"sox", "-m", "-v", "1", out.string(), "-v", "-1", reference.string(), "-n", "stat"}, stat);
    const std::string line =
        testsupport::ToolOutput({"awk", "/Maximum amplitude/ {print $3}", stat}, nullptr, false);
    ASSERT_FALSE(line.empty());
    EXPECT_LT(std::abs(std::atof(line.c_str())), 1e-6) << line;
}

// Every command of the window can be reached and does something: it has a handler, a place in
// a menu (or, for Find's two, in the find bar), and a shortcut no other command of the window
// and none of the window's own keys takes.
TEST_F(CommandsTest, EveryActionHasAHandlerAPlaceAndItsOwnShortcut) {
    // The pop-up menus of rows and sections are made when first asked for.
    ASSERT_TRUE(TTrackFrame::MenuTrack());
    ASSERT_TRUE(TSectionFrame::SectionMenu());
    std::vector<QAction*> actions = form_->AllActions();
    for (const char* find : {"ActionFindNext", "ActionFindPrevious"})
        actions.push_back(form_->Action(QString::fromLatin1(find)));
    ASSERT_GT(actions.size(), 80u);
    form_->UpdateCommandStates();
    for (QAction* a : actions) {
        const QString name = a->objectName();
        ASSERT_TRUE(name.startsWith(QStringLiteral("Action"))) << name.toStdString();
        EXPECT_FALSE(a->text().isEmpty()) << name.toStdString();
        // A holder of a submenu acts through its items; a hidden command that is never
        // enabled is a placeholder.
        const bool placeholder = !a->isVisible() && !a->isEnabled();
        if (!a->menu() && !placeholder) {
            EXPECT_TRUE(form_->HasHandler(name)) << name.toStdString() << " has no handler";
        }
        bool placed = false;
        for (QObject* o : a->associatedObjects())
            placed = placed || qobject_cast<QMenu*>(o) ||
                     (qobject_cast<QWidget*>(o) &&
                      form_->FindBar->isAncestorOf(qobject_cast<QWidget*>(o)));
        if (form_->FindBar->actions().contains(a)) placed = true;
        // The File menu carries an item of its own for Save As, enabled also for an empty
        // project.
        if (name == QLatin1String("ActionSaveAs"))
            placed = form_->Action(QStringLiteral("MenuFileSaveAs")) != nullptr;
        EXPECT_TRUE(placed) << name.toStdString() << " is in no menu";
    }

    // The keys the window handles itself before any shortcut.
    const QList<QKeySequence> ownKeys = {QKeySequence(Qt::Key_Left),
                                         QKeySequence(Qt::Key_Right),
                                         QKeySequence(Qt::Key_Up),
                                         QKeySequence(Qt::Key_Down),
                                         QKeySequence(Qt::Key_PageUp),
                                         QKeySequence(Qt::Key_PageDown),
                                         QKeySequence(Qt::CTRL | Qt::Key_Home)};
    std::map<QString, QString> owner;
    for (QAction* a : form_->findChildren<QAction*>()) {
        for (const QKeySequence& key : a->shortcuts()) {
            const QString text = key.toString();
            EXPECT_FALSE(ownKeys.contains(key))
                << a->objectName().toStdString() << ": " << text.toStdString()
                << " is taken by the window's own keys";
            const auto [at, fresh] = owner.emplace(text, a->objectName());
            EXPECT_TRUE(fresh) << text.toStdString() << " is the shortcut of both "
                               << at->second.toStdString() << " and "
                               << a->objectName().toStdString();
        }
    }
    EXPECT_GT(owner.size(), 40u);
}

TEST_F(CommandsTest, BindingAnUnknownCommandFailsLoudly) {
    EXPECT_THROW(form_->SetHandler(QStringLiteral("ActionNoSuchCommand"), [] {}), std::logic_error);
    EXPECT_NO_THROW(form_->SetHandler(QStringLiteral("ActionSetLength"), [] {}));
}

// The master volume is kept in the project file: moved by its keys it leaves an unsaved
// project (no undo step), so Save is offered and the close asks first; Save writes it and the
// saved file opens with it.
TEST_F(CommandsTest, TheMasterVolumeIsAnUnsavedEditThatSaveKeeps) {
    Insert(*TrackList()[0], std::make_unique<AudioSection>(SoxWave("master.wav", 0.5, 440), L""),
           0);
    const fs::path path = Scratch() / "master.Clipmere";
    form_->SetProjectFileName(Text::FromUtf8(path.string()));
    ASSERT_TRUE(form_->Save());
    ASSERT_FALSE(IsModified());
    const size_t records = Model().undoList.size();
    form_->Volume->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(form_->Volume, Qt::Key_Up);
    const double volume = Project().volume;
    const int shown = form_->Volume->value();
    EXPECT_NEAR(std::abs(volume - 1.0), 0.03, 1e-9);
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(Model().undoList.size(), records);
    form_->UpdateCommandStates();
    form_->UpdateStatus();
    EXPECT_TRUE(form_->Action(QStringLiteral("ActionSave"))->isEnabled());
    EXPECT_EQ(form_->Modified->text(), QStringLiteral("Modified"));
    recorder_->boxes.clear();
    recorder_->Answer(MsgResult::Cancel);
    EXPECT_FALSE(form_->FormCloseQuery());
    EXPECT_EQ(recorder_->boxes.size(), 1u);
    form_->Action(QStringLiteral("ActionSave"))->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(IsModified());
    ASSERT_TRUE(form_->OpenProject(Text::FromUtf8(path.string())));
    EXPECT_NEAR(Project().volume, volume, 1e-6);
    EXPECT_EQ(form_->Volume->value(), shown);
}

// Fuse To Video File: an MP4 with H.264 and AAC as long as the project.
TEST_F(CommandsTest, FuseToMp4GivesH264AndAacOfTheProjectLength) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "no ffprobe";
    Insert(*TrackList()[0],
           std::make_unique<AudioSection>(SoxWave("video_tone.wav", 2.0, 440), L""), 0);
    const fs::path out = Scratch() / "fused.mp4";
    fs::remove(out);
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString& filter) {
        EXPECT_EQ(title, QStringLiteral("Fuse Project To Video File"));
        EXPECT_TRUE(filter.startsWith(
            QStringLiteral("MPEG 4 (H.264) Video|*.mp4|Windows Media Video|*.wmv")));
        return QStringList{
            QString::fromStdString((Scratch() / "fused").string())}; // no extension: .mp4
    });
    ASSERT_TRUE(SaveAsVideo(*form_));
    ASSERT_TRUE(fs::exists(out));
    auto probe = testsupport::Words({"ffprobe"}, "-v error -show_entries stream=codec_name "
                                                 "-show_entries format=duration -of "
                                                 "default=nw=1:nk=1");
    probe.push_back(out.string());
    const std::string text = testsupport::ToolOutput(probe, nullptr, false);
    EXPECT_NE(text.find("h264"), std::string::npos) << text;
    EXPECT_NE(text.find("aac"), std::string::npos) << text;
    const double duration = std::atof(text.substr(text.rfind('\n', text.size() - 2) + 1).c_str());
    EXPECT_NEAR(duration, 2.0, 0.1) << text;
}

// Fuse To Video File remembers the folder and the type of a target only once it will be written:
// a target that cannot be overwritten leaves them, and a name typed without extension is
// remembered as the MP4 it becomes.
TEST_F(CommandsTest, VideoFuseRemembersTheTargetItWillWrite) {
    Insert(*TrackList()[0],
           std::make_unique<AudioSection>(SoxWave("remember_tone.wav", 0.5, 440), L""), 0);
    {
        BXRegistry folders(Opt::FoldersBranch);
        folders.WriteString(L"AsVideo", L"/elsewhere");
        folders.WriteInteger(L"AsVideoType", 2);
    }
    const auto remembered = [] {
        BXRegistry folders(Opt::FoldersBranch);
        return std::pair(folders.ReadString(L"AsVideo", L""),
                         folders.ReadInteger(L"AsVideoType", 0));
    };
    const fs::path folder = Scratch() / "remember";
    fs::create_directories(folder / "taken.mp4"); // a folder in the target's place
    QString answer = QString::fromStdString((folder / "taken.mp4").string());
    SetFileDialogHookForTesting(
        [&](const QString&, const QString&, const QString&) { return QStringList{answer}; });
    EXPECT_FALSE(SaveAsVideo(*form_));
    ASSERT_FALSE(recorder_->boxes.empty());
    EXPECT_EQ(remembered(), std::pair(std::wstring(L"/elsewhere"), 2));

    answer = QString::fromStdString((folder / "named").string());
    ASSERT_TRUE(SaveAsVideo(*form_));
    EXPECT_TRUE(fs::exists(folder / "named.mp4"));
    EXPECT_EQ(remembered(), std::pair(Text::FromUtf8(folder.string()), 1));

    // A type the filter does not offer is remembered as index 0; no encoder takes it.
    recorder_->boxes.clear();
    answer = QString::fromStdString((folder / "other.avi").string());
    EXPECT_FALSE(SaveAsVideo(*form_));
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text,
              L"Cannot create encoder for the '.AVI' file type.  Try choosing a different file "
              L"type.");
    EXPECT_EQ(remembered(), std::pair(Text::FromUtf8(folder.string()), 0));
}

// Presses Esc as soon as a progress window shows, where the focus is when that window has it
// (the end-to-end roads check the focus on a real display).
class EscInProgressWindow {
public:
    EscInProgressWindow() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (presses > 0) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || w->objectName() != QLatin1String("ProgressForm")) continue;
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus && focus->window() == w ? focus : w, Qt::Key_Escape);
                ++presses;
                return;
            }
        });
        timer_.start();
    }
    int presses = 0;

private:
    QTimer timer_;
};

// Opening a project shows the progress window; Esc in it cancels the open after the section
// being read: nothing of the project stays, the file is untouched and keeps its place in the
// recent list, and the editor goes on with a new project in which New, editing and the next
// open work.
TEST_F(CommandsTest, EscWhileAProjectLoadsCancelsTheOpen) {
    form_->show();
    QApplication::setActiveWindow(form_);
    for (int i = 0; i < 12; ++i)
        Place(i % 3, (i / 3) * 4 * kSecond, 1.0);
    const fs::path big = Scratch() / "loadcancel.Clipmere";
    ASSERT_TRUE(WriteProject(Text::FromUtf8(big.string())));
    const std::string bytes = FileText(big);
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Open Project"));
        return QStringList{QString::fromStdString(big.string())};
    });
    auto noProgressWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String("ProgressForm")) return false;
        return true;
    };
    // Opened whole, then New: the project goes to the recent list.
    Trigger("ActionOpen");
    ASSERT_EQ(SectionCount(), 12);
    EXPECT_TRUE(noProgressWindow());
    Trigger("ActionNew");
    QApplication::processEvents();
    recorder_->boxes.clear();
    {
        EscInProgressWindow esc;
        Trigger("ActionOpen");
        EXPECT_EQ(esc.presses, 1);
    }
    EXPECT_EQ(SectionCount(), 0);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Clipmere"));
    EXPECT_FALSE(IsModified());
    EXPECT_TRUE(recorder_->boxes.empty()) << "a cancel says nothing more";
    EXPECT_TRUE(form_->isEnabled());
    EXPECT_TRUE(noProgressWindow());
    EXPECT_EQ(FileText(big), bytes);
    EXPECT_NE(std::find(form_->RecentFiles.begin(), form_->RecentFiles.end(),
                        Text::FromUtf8(big.string())),
              form_->RecentFiles.end());
    EXPECT_FALSE(Enabled("ActionUndo")) << "a cancelled open leaves nothing to undo";

    // An edit and its undo in the new project, New, then the same open not cancelled.
    Place(0, 0, 1.0);
    ASSERT_EQ(SectionCount(), 1);
    SetModified(false);
    Trigger("ActionNew");
    Trigger("ActionOpen");
    EXPECT_EQ(SectionCount(), 12);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("loadcancel - Clipmere"));
    EXPECT_TRUE(form_->isEnabled());
    EXPECT_TRUE(noProgressWindow());
    EXPECT_FALSE(IsModified());
    EXPECT_TRUE(recorder_->boxes.empty());
}

// Fuse To Snapshot writes the picture, and its progress window stays a moment with the bar full.
TEST_F(CommandsTest, SnapshotProgressStaysFullAMomentAfterTheSave) {
    form_->show();
    Insert(*TrackList()[0], std::make_unique<AudioSection>(SoxWave("snap_tone.wav", 1.0, 440), L""),
           0);
    const fs::path out = Scratch() / "snap.png";
    fs::remove(out);
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Fuse Project To Snapshot"));
        return QStringList{QString::fromStdString(out.string())};
    });
    int seenAfterSave = 0;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!fs::exists(out)) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String("ProgressForm")) ++seenAfterSave;
    });
    watch.start();
    EXPECT_TRUE(SaveAsImage(*form_));
    watch.stop();
    EXPECT_TRUE(fs::exists(out));
    EXPECT_GE(seenAfterSave, 2) << "the window closed at once";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->objectName() == QLatin1String("ProgressForm"));
}

// Esc in the progress window of a fuse stops it: no file (nor partial file) is left, no message
// follows, the main window takes input again and the next fuse runs whole.
TEST_F(CommandsTest, EscInAFusesProgressWindowStopsItAndWritesNothing) {
    form_->show();
    QApplication::setActiveWindow(form_);
    const bool video = testsupport::HaveTool("ffprobe");
    Insert(*TrackList()[0],
           std::make_unique<AudioSection>(SoxWave("cancel_tone.wav", 3.0, 440), L""), 0);
    struct Case {
        const char* file;
        bool (*fuse)(TCMMainForm&);
    };
    for (const Case& c :
         {Case{"cancelled.wav", &SaveAsAudio}, Case{"cancelled.mp4", &SaveAsVideo}}) {
        if (!video && c.fuse == &SaveAsVideo) continue;
        const fs::path folder = Scratch() / "cancel";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path out = folder / c.file;
        SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
            return QStringList{QString::fromStdString(out.string())};
        });
        recorder_->boxes.clear();
        {
            EscInProgressWindow esc;
            EXPECT_FALSE(c.fuse(*form_)) << c.file;
            EXPECT_EQ(esc.presses, 1) << c.file;
        }
        EXPECT_TRUE(fs::is_empty(folder)) << c.file << ": a file is left";
        EXPECT_TRUE(recorder_->boxes.empty()) << c.file << ": a cancel shows no message";
        EXPECT_TRUE(form_->isEnabled()) << c.file;
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && w->objectName() == QLatin1String("ProgressForm"));
        // The next command works: the same fuse, not cancelled, writes the file.
        recorder_->boxes.clear();
        EXPECT_TRUE(c.fuse(*form_)) << c.file;
        EXPECT_TRUE(fs::exists(out)) << c.file;
        EXPECT_TRUE(recorder_->boxes.empty()) << c.file;
    }
}

// Save writes a new file and renames it over the old one: the old project is never half
// overwritten, and no partial file is left beside it.
TEST_F(CommandsTest, SaveReplacesTheProjectFileWhole) {
    Place(0, 0);
    const fs::path project = Scratch() / "whole.Clipmere";
    fs::remove(project);
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(project.string())};
    });
    ASSERT_TRUE(form_->Save());
    struct stat before {};
    ASSERT_EQ(::stat(project.c_str(), &before), 0);
    Place(0, 10 * kSecond);
    SetModified(true);
    ASSERT_TRUE(form_->Save());
    struct stat after {};
    ASSERT_EQ(::stat(project.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written beside and renamed, not over the old file";
    int files = 0;
    for (const auto& e : fs::directory_iterator(Scratch()))
        if (e.path().filename().string().find("whole") != std::string::npos) ++files;
    EXPECT_EQ(files, 1);
}

// A recording handed over is added once its file is opened; New before then leaves the new
// project empty, and the next hand-over goes into it.
TEST_F(CommandsTest, AnAddStillOpeningWhenTheProjectIsClosedIsNotMadeInTheNextOne) {
    const std::wstring take = SoxWave("pending_take.wav", 1.0, 440);
    ASSERT_FALSE(take.empty());
    SetModified(false);
    UserInterface().AddMediaFiles({take});
    ASSERT_TRUE(MediaAddsPending());
    Trigger("ActionNew");
    ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
    size_t sections = 0;
    for (Track* t : TrackList())
        sections += t->Sections().size();
    EXPECT_EQ(sections, 0u);
    EXPECT_FALSE(CanUndo());

    UserInterface().AddMediaFiles({take});
    ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
    sections = 0;
    for (Track* t : TrackList())
        sections += t->Sections().size();
    EXPECT_EQ(sections, 1u);
}

// A recording handed over while a project opens (the open's progress window runs the event
// loop while the sections are read) is added to the opened project once it is open, as a step
// of its own, never into the half-read project.
TEST_F(CommandsTest, AnAddAskedWhileAProjectOpensIsMadeInTheOpenedProjectAfterIt) {
    const std::wstring take = SoxWave("while_opening_take.wav", 1.0, 660);
    ASSERT_FALSE(take.empty());
    // A project long enough to read that the window takes its events while it is read.
    for (int i = 0; i < 300; ++i)
        Place(0, Ticks(i) * kSecond / 4, 0.2);
    const fs::path project = Scratch() / "while_opening.clipmere";
    ASSERT_TRUE(WriteProject(project.wstring(), false));
    Trigger("ActionNew");
    SetModified(false);
    form_->show();
    bool handed = false;
    QTimer::singleShot(0, form_, [&] {
        UserInterface().AddMediaFiles({take});
        handed = true;
    });
    ASSERT_TRUE(form_->OpenProject(project.wstring()));
    const size_t rowsOpened = TrackList().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed && !MediaAddsPending(); }, 20000));
    ASSERT_GE(TrackList().size(), 1u);
    // The project's row comes first with what was saved; the recording is added once, where
    // an add goes in the opened project (the selected row, here the project's own).
    EXPECT_EQ(TrackList().size(), rowsOpened);
    size_t takes = 0, saved = 0;
    for (Section* s : TrackList().front()->Sections())
        ++(s->Name() == L"while_opening_take" ? takes : saved);
    EXPECT_EQ(saved, 300u);
    EXPECT_EQ(takes, 1u) << "the recording is neither lost nor added twice";
    // Its add is the one step to undo: undone, the project is as it was read.
    ASSERT_TRUE(CanUndo());
    PerformUndo();
    EXPECT_FALSE(CanUndo());
    size_t sections = 0;
    for (Track* t : TrackList())
        sections += t->Sections().size();
    EXPECT_EQ(sections, 300u);
}

// Adds pressed one after another without waiting, around an undo: an add placed, undone, and
// two more pressed at once are made in the order pressed, each a step of its own, and a New
// pressed while one is still opening leaves the new project empty.
TEST_F(CommandsTest, AddsPressedAtOnceAroundUndoAreMadeInOrderAsStepsOfTheirOwn) {
    const std::wstring a = SoxWave("at_once_a.wav", 1.0, 330),
                       b = SoxWave("at_once_b.wav", 2.0, 440),
                       c = SoxWave("at_once_c.wav", 3.0, 550);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    std::deque<std::wstring> chosen;
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        QStringList files;
        if (!chosen.empty()) files << QString::fromStdWString(chosen.front());
        if (!chosen.empty()) chosen.pop_front();
        return files;
    });
    const auto press = [&](const char* action) {
        form_->UpdateCommandStates();
        QAction* act = form_->Action(QString::fromLatin1(action));
        ASSERT_TRUE(act->isEnabled()) << action;
        act->trigger();
        QApplication::processEvents(); // the add's open dialog runs from the event loop
    };
    const auto names = [] {
        std::vector<std::wstring> all;
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                all.push_back(s->Name());
        return all;
    };
    Trigger("ActionNew");
    chosen = {a};
    Trigger("ActionTrackAddFile");
    ASSERT_EQ(names(), std::vector<std::wstring>{L"at_once_a"});
    Trigger("ActionUndo");
    ASSERT_TRUE(names().empty());
    chosen = {b, c};
    press("ActionTrackAddFile");
    press("ActionTrackAddFile");
    ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
    ASSERT_EQ(TrackList().size(), 1u);
    ASSERT_EQ(names(), (std::vector<std::wstring>{L"at_once_b", L"at_once_c"}));
    const auto& placed = TrackList().front()->Sections();
    EXPECT_EQ(placed[1]->Start(), placed[0]->Start() + placed[0]->TimelineLength());
    Trigger("ActionUndo");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"at_once_b"});
    Trigger("ActionUndo");
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(CanUndo());
    Trigger("ActionRedo");
    Trigger("ActionRedo");
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"at_once_b", L"at_once_c"}));

    SetModified(false);
    chosen = {a};
    press("ActionTrackAddFile");
    Trigger("ActionNew");
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(CanUndo());
}
