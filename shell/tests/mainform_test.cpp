// The main window in-process, offscreen: first start, stored placement, settings written at
// close, command enabling, the global lock around the event loop, auto-save and recovery, the
// command-line project and the install switch.
#include "audiofile/manager.h"
#include "audiofile/settings.h"
#include "effects/presets.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/threads/threads.h"
#include "platform/ui/baseform.h"
#include "platform/ui/desktop.h"
#include "playback/playback_settings.h"
#include "playback/ui/playback_options_form.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/autosave.h"
#include "shell/dialogs/collectform.h"
#include "shell/filedialogs.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/startup.h"
#include "shell/videoform.h"
#include "shelltest.h"
#include "testsupport/projectxml.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSizeGrip>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        SetCommandLine({L"clipmere"});
        TCMMainForm::AutoSaveSeconds = 300;
        recorder_ = std::make_unique<BoxRecorder>(MsgResult::No);
        RemoveCopies();
    }
    void TearDown() override {
        FreeMainForm();
        recorder_.reset();
        RemoveCopies();
        SetFileDialogHookForTesting({});
        SetCommandLine({});
    }
    static fs::path StateDir() { return fs::path(Text::ToUtf8(Platform::StateFolder())); }
    // This editor's auto-save copy.
    static fs::path AutoSave() { return fs::path(Text::ToUtf8(MainForm->AutoSavePath)); }
    // The copy earlier versions kept, shared by every editor.
    static fs::path SharedCopy() { return StateDir() / "AutoSave.Clipmere"; }
    static void RemoveCopies() {
        for (const auto& e : fs::directory_iterator(StateDir()))
            if (e.path().filename().string().rfind("AutoSave", 0) == 0) fs::remove(e.path());
    }
    // A project whose volume tells it apart.
    static void WriteProjectWithVolume(const fs::path& path, const char* volume) {
        std::ofstream(path) << "<ClipmereProject Version=\"1.12\"><Settings><Audio Volume=\""
                            << volume << "\"/></Settings></ClipmereProject>";
    }
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Enabled(const char* name) {
        return MainForm->Action(QString::fromLatin1(name))->isEnabled();
    }
    static std::wstring Stored(const wchar_t* name) {
        BXRegistry options(Opt::Branch);
        return options.ReadString(name, L"<none>");
    }
    // Runs the idle work as the event loop would.
    static void Idle() {
        MainForm->AppIdle();
        MainForm->UpdateCommandStates();
    }
    std::unique_ptr<BoxRecorder> recorder_;
};

} // namespace

// Runs the event loop as the program does (it blocks while nothing happens) for `ms`. (Its
// own quit timer is an event, which wakes the tick: the checks count the rests.)
static void RunLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The idle editor rests its frame tick and auto-scroll timer; an edit wakes the tick, which
// rests again once an idle pass has taken the change; a modified project left alone is still
// auto-saved when its copy falls due, with nothing else waking the editor; a still picture on
// its way keeps the tick until it shows.
TEST_F(MainFormTest, TheIdleEditorRestsItsTimersYetAutoSavesOnTime) {
    // A user past the first runs: no tips, whose fading would keep the editor busy.
    BXRegistry(Opt::Branch).WriteInteger(Opt::Usage, 20);
    TCMMainForm* form = GetMainForm();
    Idle(); // first idle: nothing to recover
    RunLoop(2500);
    EXPECT_GT(form->RestCount, 0);
    EXPECT_FALSE(form->ScrollerTimer.isActive());

    // An edit from the event loop (as a user's makes it).
    TCMMainForm::AutoSaveSeconds = 2;
    int rests = form->RestCount;
    QMetaObject::invokeMethod(
        form, [form] { form->Volume->setValue(80); }, Qt::QueuedConnection);
    RunLoop(100);
    ASSERT_TRUE(IsModified());
    EXPECT_TRUE(form->FrameTimer.isActive());
    const fs::path copy = AutoSave();
    RunLoop(1500);
    EXPECT_GT(form->RestCount, rests);
    EXPECT_FALSE(fs::exists(copy));
    RunLoop(3500);
    EXPECT_TRUE(fs::exists(copy)) << "no auto-save while the editor rested";
    TCMMainForm::AutoSaveSeconds = 300;

    // A still picture at the marker: the tick runs while it is composed and shown.
    rests = form->RestCount;
    QMetaObject::invokeMethod(
        form,
        [form] {
            SetCursorRange(TicksPerSecond, TicksPerSecond);
            form->UpdateStatus();
        },
        Qt::QueuedConnection);
    RunLoop(100);
    if (form->FrameRender) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->FrameRender->Pending(); }, 5000));
        RunLoop(1500);
        EXPECT_EQ(form->StillFramesShown, form->FrameRender->FramesMade());
        EXPECT_GT(form->RestCount, rests);
    }
}

// A peak scan that ends on its worker thread while the editor rests wakes it, and the idle pass
// takes the change (the wake crosses threads through an atomic flag a thread checker sees).
TEST_F(MainFormTest, AScanEndingOnAWorkerWakesTheRestingEditor) {
    BXRegistry(Opt::Branch).WriteInteger(Opt::Usage, 20);
    TCMMainForm* form = GetMainForm();
    Idle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->FrameTimer.isActive(); }, 10000));
    std::thread scanner([] {
        ChangeFlags |= ChangeScanned;
        WakeForChanges();
    });
    scanner.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->FrameTimer.isActive(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return (ChangeFlags.load() & ChangeScanned) == 0; }, 5000));
}

TEST_F(MainFormTest, FirstStartWithoutSettings) {
    TCMMainForm* form = GetMainForm();
    ASSERT_EQ(form, MainForm);
    EXPECT_EQ(form->geometry(), TCMMainForm::DesignedBounds());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Clipmere"));
    EXPECT_EQ(form->StyleName(), QString());
    EXPECT_TRUE(IsDefaultStyle());
    EXPECT_TRUE(form->EffectBarVisible());
    EXPECT_TRUE(form->Action(QStringLiteral("ActionEffectBar"))->isChecked());
    EXPECT_FALSE(form->Action(QStringLiteral("MenuOptionsUpdates"))->isChecked());
    EXPECT_TRUE(form->Action(QStringLiteral("MenuSectionDetailLow"))->isChecked());
    EXPECT_FALSE(form->Action(QStringLiteral("MenuFileHistory"))->isVisible());
    EXPECT_TRUE(form->TipAdd && form->TipEffect);
    EXPECT_EQ(form->Modified->text(), QStringLiteral("Unchanged"));
    EXPECT_EQ(form->AllActions().size(), 83u); // 85 less the two of the find bar
    EXPECT_EQ(TrackList().size(), 1u);

    // An empty project with one empty track.
    QApplication::setActiveWindow(form);
    Idle();
    for (const char* on :
         {"ActionNew", "ActionOpen", "ActionTrackAddFile", "ActionTrackAddAudio", "ActionTrackAdd",
          "ActionHelpAbout", "ActionRecordAudio", "ActionViewZoomIn"})
        EXPECT_TRUE(Enabled(on)) << on;
    for (const char* off :
         {"ActionSave", "ActionPlayAll", "ActionSaveAsAudio", "ActionSelectAll",
          "ActionTrackDelete", "ActionUndo", "ActionPaste", "ActionStop", "ActionSplit",
          "ActionOptionsFolder", "ActionTrackUp", "ActionTrackDown"})
        EXPECT_FALSE(Enabled(off)) << off;
    EXPECT_FALSE(Enabled("ActionView5Minutes")); // the view is 300 s long
    EXPECT_TRUE(Enabled("ActionView1Second"));

    FreeMainForm();
    EXPECT_EQ(Stored(Opt::Usage), L"1");
    EXPECT_EQ(Stored(Opt::MainWindowLocation), L"(150, 150)-(1150, 750)");
    EXPECT_EQ(Stored(Opt::MainWindowState), L"0");
    EXPECT_EQ(Stored(Opt::MenuSectionDetail), L"3");
    EXPECT_EQ(Stored(Opt::MenuEffectBar), L"1");
    EXPECT_EQ(Stored(Opt::GridSnap), L"0");
}

// The window from the top as designed: the menus with their access keys ("Record" has none),
// the tool bar's buttons 40 x 50 (46 x 50 in the play group) side by side with nothing between
// them, the hidden place of the docked picture, and the 150 px effect bar right under the bar.
TEST_F(MainFormTest, MenusToolBarAndEffectBarAsDesigned) {
    TCMMainForm* form = GetMainForm();
    form->show();
    QApplication::processEvents();
    QStringList titles;
    for (QAction* a : form->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "Effe&ct", "&Track", "&View", "&Play",
                                   "Record", "&Options", "&Help"}));

    QToolBar* bar = form->ToolBar;
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->height(), 50);
    for (QAction* a : bar->actions())
        EXPECT_FALSE(a->isSeparator()) << "a separator on the tool bar";
    struct Button {
        const char* name;
        int width;
    };
    const Button row[] = {
        {"ButtonOpen", 40},       {"ButtonSave", 40},           {"ButtonAddAudio", 40},
        {"ButtonAddVideo", 40},   {"ButtonAddImage", 40},       {"ButtonAddCaption", 40},
        {"ButtonUndo", 40},       {"ButtonRedo", 40},           {"ButtonCopy", 40},
        {"ButtonCut", 40},        {"ButtonPaste", 40},          {"ButtonDelete", 40},
        {"ButtonSplit", 40},      {"ButtonTrimLeft", 40},       {"ButtonTrimRight", 40},
        {"ButtonAddEffect", 40},  {"ButtonPlayAll", 46},        {"ButtonStop", 46},
        {"ButtonPlayResume", 46}, {"ButtonPlayFromMarker", 46}, {"ButtonZoomIn", 40},
        {"ButtonZoomOut", 40},    {"ButtonViewAll", 40}};
    int x = 0;
    for (const Button& b : row) {
        SCOPED_TRACE(b.name);
        auto* button = bar->findChild<QToolButton*>(QString::fromLatin1(b.name));
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible());
        const QRect onBar(button->mapTo(bar, QPoint(0, 0)), button->size());
        EXPECT_EQ(onBar, QRect(x, 0, b.width, 50));
        x = onBar.right() + 1;
    }
    for (const auto& [group, width] :
         {std::pair{"ButtonAddAudio", 160}, std::pair{"ButtonPlayAll", 184}}) {
        QWidget* g = bar->findChild<QToolButton*>(QString::fromLatin1(group))->parentWidget();
        EXPECT_EQ(g->size(), QSize(width, 50)) << group;
    }
    QWidget* dock = bar->findChild<QWidget*>(QStringLiteral("VideoDock"));
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->size(), QSize(88, 50));

    EXPECT_EQ(form->EffectBarFrame->height(), 150);
    EXPECT_EQ(form->EffectBarFrame->mapTo(form, QPoint(0, 0)).y(),
              bar->mapTo(form, QPoint(0, bar->height())).y());

    // The status bar holds its three boxes and nothing else: the window is resized by its frame,
    // no grip is drawn in its corner.
    QStatusBar* status = form->statusBar();
    EXPECT_EQ(status->height(), 22);
    EXPECT_FALSE(status->isSizeGripEnabled());
    for (auto* grip : form->findChildren<QSizeGrip*>())
        EXPECT_FALSE(grip->isVisible()) << "a grip in the status bar's corner";
    FreeMainForm();
}

TEST_F(MainFormTest, StartUpTipsFadeAndAreGoneAfterwards) {
    TCMMainForm* form = GetMainForm();
    const QPointer<QWidget> add = form->TipAdd, effect = form->TipEffect;
    ASSERT_TRUE(add && effect);
    auto opacity = [](QWidget* tip) { return dynamic_cast<TFadingTip&>(*tip).Opacity(); };
    EXPECT_EQ(opacity(add), 1.0);
    EXPECT_EQ(opacity(effect), 0.0);
    // Each tip's fades run on a clock of their own: moved on here instead of waited for.
    auto at = [](QWidget* tip, int ms) {
        for (auto* steps : tip->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
            steps->setCurrentTime(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    at(effect, 3500); // fading in
    EXPECT_GT(opacity(effect), 0.4);
    EXPECT_LT(opacity(effect), 0.6);
    at(add, 4000);
    at(effect, 6000); // shown whole
    EXPECT_FALSE(add);
    EXPECT_EQ(form->TipAdd, nullptr);
    ASSERT_TRUE(effect);
    EXPECT_EQ(opacity(effect), 1.0);
    at(effect, 9000);
    EXPECT_FALSE(effect);
    EXPECT_EQ(form->TipEffect, nullptr);
}

// A tip whose fade begins while it is hidden (its bar hidden) takes its picture when it shows,
// and is then drawn at the fade's opacity.
TEST_F(MainFormTest, AHiddenTipShownMidFadeIsDrawnAtItsOpacity) {
    QWidget window;
    window.resize(400, 200);
    auto* bar = new QWidget(&window);
    bar->setGeometry(0, 0, 400, 100);
    bar->hide();
    auto* tip = new TFadingTip(QStringLiteral("Tip"), bar);
    QPalette colours = tip->palette();
    colours.setColor(QPalette::Window, QColor(0xff, 0xf8, 0xc8));
    tip->setPalette(colours);
    tip->setAutoFillBackground(true);
    tip->setContentsMargins(10, 10, 10, 10);
    tip->adjustSize();
    window.show();
    QCoreApplication::processEvents();
    tip->SetOpacity(0.0);
    for (double o : {0.25, 0.5})
        tip->SetOpacity(o);
    EXPECT_EQ(tip->Opacity(), 0.5);
    // Shown mid-fade: drawn at half strength over the bar's own background.
    bar->show();
    QCoreApplication::processEvents();
    const QPoint inTip(tip->x() + 3, tip->y() + 3); // in the margin, away from the text
    const QColor under = bar->palette().color(QPalette::Window); // not the tip's own
    const QColor middle = bar->grab().toImage().pixelColor(inTip);
    tip->SetOpacity(1.0);
    const QColor full = bar->grab().toImage().pixelColor(inTip);
    EXPECT_EQ(full, QColor(0xff, 0xf8, 0xc8));
    ASSERT_NE(under, full);
    for (auto channel : {&QColor::red, &QColor::green, &QColor::blue})
        EXPECT_NEAR((middle.*channel)(), ((under.*channel)() + (full.*channel)()) / 2, 2);
}

// "Snap To Grid" checked), following playback, the effect toolbar and the section detail.
TEST_F(MainFormTest, StoredMenuStatesAreShownAtStart) {
    struct Case {
        const wchar_t *snap, *follow, *effectBar, *detail;
        const char* detailItem;
    } cases[] = {
        {L"1", L"1", L"0", L"7", "MenuSectionDetailHigh"},
        {L"0", L"0", L"1", L"0", "MenuSectionDetailNone"},
    };
    for (const Case& c : cases) {
        {
            BXRegistry options(Opt::Branch);
            options.WriteString(Opt::GridSnap, c.snap);
            options.WriteString(Opt::MenuViewFollowPlayback, c.follow);
            options.WriteString(Opt::MenuEffectBar, c.effectBar);
            options.WriteString(Opt::MenuSectionDetail, c.detail);
            options.WriteString(Opt::GridDivisions, L"0");
        }
        TCMMainForm* form = GetMainForm();
        const bool snap = std::wstring(c.snap) == L"1";
        EXPECT_EQ(Grid().snap, snap);
        EXPECT_EQ(form->Action(QStringLiteral("MenuGridSnap"))->isChecked(), snap);
        EXPECT_EQ(form->FollowPlayback(), std::wstring(c.follow) == L"1");
        EXPECT_EQ(form->EffectBarVisible(), std::wstring(c.effectBar) == L"1");
        EXPECT_EQ(form->Action(QStringLiteral("ActionEffectBar"))->isChecked(),
                  std::wstring(c.effectBar) == L"1");
        EXPECT_TRUE(form->Action(QString::fromLatin1(c.detailItem))->isChecked());
        EXPECT_EQ(Grid().divisions, 1);
        FreeMainForm();
        EXPECT_EQ(Stored(Opt::GridSnap), c.snap);
    }
    Grid() = GridSettings{};
}

TEST_F(MainFormTest, StoredPlacementIsKeptSane) {
    struct Case {
        BXRect stored;
        QRect opens;
    } cases[] = {
        {{10, 20, 60, 70}, {10, 20, 100, 100}},           // under 100 px grows to 100
        {{200, 100, 1000, 700}, {200, 100, 800, 600}},    // kept
        {{9000, 9000, 9800, 9600}, {150, 150, 800, 600}}, // on no screen: the designed place
    };
    for (const Case& c : cases) {
        {
            BXRegistry options(Opt::Branch);
            options.WriteRect(Opt::MainWindowLocation, c.stored);
        }
        EXPECT_EQ(GetMainForm()->geometry(), c.opens);
        FreeMainForm();
    }
    EXPECT_EQ(Stored(Opt::Usage), L"3"); // three runs
}

TEST_F(MainFormTest, DialogSwitchesTheCommandsOffAndBack) {
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    ASSERT_TRUE(Enabled("ActionNew"));
    TBaseForm dialog(form);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    form->UpdateCommandStates();
    EXPECT_TRUE(form->CommandsDisabled);
    for (QAction* a : form->AllActions())
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    dialog.hide();
    QApplication::setActiveWindow(form);
    form->UpdateCommandStates();
    EXPECT_FALSE(form->CommandsDisabled);
    EXPECT_TRUE(Enabled("ActionNew"));
    EXPECT_FALSE(Enabled("ActionSave"));
}

TEST_F(MainFormTest, EventLoopLeavesTheGlobalLockWhileItWaits) {
    GetMainForm();
    ASSERT_TRUE(GlobalLock::HeldByCurrentThread());
    std::atomic<bool> entered{false}, stop{false};
    std::thread worker([&] {
        while (!stop) {
            if (GlobalLock::TryEnter()) {
                entered = true;
                GlobalLock::Leave();
                return;
            }
            Threads::SleepMs(2);
        }
    });
    // The loop runs until the worker got in, or for 10 s (a busy machine may not run the worker
    // for a long while).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (entered) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    worker.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(GlobalLock::HeldByCurrentThread());
}

// Qt's loops deliver the events that end a wait before they report waking: the handlers (a
// timer's, a paint) must still run with the lock, or they race the players that draw under it.
TEST_F(MainFormTest, EventsThatEndAWaitRunWithTheGlobalLock) {
    GetMainForm();
    ASSERT_TRUE(GlobalLock::HeldByCurrentThread());
    std::vector<std::string> unlocked;
    int handled = 0;
    auto note = [&](const char* what) {
        ++handled;
        if (!GlobalLock::HeldByCurrentThread()) unlocked.emplace_back(what);
    };
    QEventLoop loop;
    QTimer::singleShot(60, &loop, [&] { note("first timer"); });
    QTimer::singleShot(180, &loop, [&] { note("second timer"); });
    QTimer::singleShot(400, &loop, [&] {
        note("last timer");
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(handled, 3);
    EXPECT_TRUE(unlocked.empty()) << unlocked.front();
    EXPECT_FALSE(EventLoopLockReleased());
    EXPECT_TRUE(GlobalLock::HeldByCurrentThread());
}

TEST_F(MainFormTest, AutoSaveThenRecoveryOpensUnnamedAndModified) {
    TCMMainForm* form = GetMainForm();
    Idle();                     // first idle: nothing to recover
    form->Volume->setValue(80); // volume 0.7: an unsaved edit
    ASSERT_TRUE(IsModified());
    Idle(); // starts the auto-save clock
    const fs::path copy = AutoSave();
    EXPECT_TRUE(fs::equivalent(copy.parent_path(), StateDir()));
    EXPECT_FALSE(fs::exists(copy));
    TCMMainForm::AutoSaveSeconds = -1;
    Idle();
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(IsModified()); // still unsaved after the copy
    form->UpdateStatus();
    EXPECT_EQ(form->Modified->text(), QStringLiteral("Modified"));

    // A crash leaves the copy behind (and its lock goes with the process): keep it across the
    // orderly shutdown of this test.
    const fs::path kept = StateDir() / "kept";
    fs::copy_file(copy, kept, fs::copy_options::overwrite_existing);
    FreeMainForm();
    EXPECT_FALSE(fs::exists(copy));
    fs::rename(kept, copy);

    recorder_->Answer(MsgResult::Yes);
    form = GetMainForm();
    EXPECT_NE(AutoSave(), copy);   // the leftover is not this editor's copy
    EXPECT_TRUE(fs::exists(copy)); // the start-up project left it alone
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text, L"An unsaved project was found.  Recover the project?");
    EXPECT_EQ(recorder_->boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_NEAR(Project().volume, 0.7, 1e-9);
    EXPECT_EQ(form->Volume->value(), 80);
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(form->Modified->text(), QStringLiteral("Modified"));
    EXPECT_TRUE(Project().projectPath.empty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Clipmere"));
    // Kept until saved under a name, now as this editor's own copy.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(AutoSave()));
    EXPECT_TRUE(form->RecentFiles.empty());
    FreeMainForm();

    // Declining deletes the copy, also the one earlier versions shared.
    WriteProjectWithVolume(SharedCopy(), "0.5");
    recorder_->Answer(MsgResult::No);
    GetMainForm();
    Idle();
    EXPECT_EQ(recorder_->boxes.size(), 2u);
    EXPECT_FALSE(fs::exists(SharedCopy()));
    EXPECT_NEAR(Project().volume, 1.0, 1e-9);
}

TEST_F(MainFormTest, EachEditorKeepsItsOwnCopyAndOnlyLeftoversAreOfferedNewestFirst) {
    const std::wstring folder = Platform::StateFolder();
    // Another editor that runs: it holds its lock while its copy is there.
    AutoSaveCopies running(folder);
    WriteProjectWithVolume(Text::ToUtf8(running.Path()), "0.2");
    const std::string runningText = ReadAll(Text::ToUtf8(running.Path()));
    // Two editors that were killed: their copies stay, nobody holds their locks.
    fs::path older, newer;
    {
        AutoSaveCopies a(folder);
        AutoSaveCopies b(folder);
        older = Text::ToUtf8(a.Path());
        newer = Text::ToUtf8(b.Path());
        WriteProjectWithVolume(older, "0.3");
        WriteProjectWithVolume(newer, "0.4");
        fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::minutes(5));
    }
    ASSERT_NE(older, newer);

    // The newest leftover is offered first; Yes recovers it and asks no more.
    recorder_->Answer(MsgResult::Yes);
    TCMMainForm* form = GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_NEAR(Project().volume, 0.4, 1e-9);
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_TRUE(fs::exists(AutoSave()));
    EXPECT_TRUE(fs::exists(older));

    // New (and Open, Save, Save As) drop this editor's copy only.
    recorder_->Answer(MsgResult::No); // do not save the recovered project
    form->Action(QStringLiteral("ActionNew"))->trigger();
    QApplication::processEvents(); // the question comes from the event loop
    EXPECT_EQ(recorder_->boxes.back().text, L"Save changes to project?");
    EXPECT_FALSE(fs::exists(AutoSave()));
    EXPECT_TRUE(fs::exists(older));
    FreeMainForm();

    // The next start offers the older leftover, and never the running editor's copy.
    recorder_->boxes.clear();
    GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u); // No deleted the older one; nothing else to offer
    EXPECT_FALSE(fs::exists(older));
    EXPECT_EQ(ReadAll(Text::ToUtf8(running.Path())), runningText);
}

TEST_F(MainFormTest, ADismissedRecoveryQuestionKeepsTheCopyAndEachOfSeveralIsNamed) {
    // A crashed editor that was working on a named project: its copy and its lock file (which
    // names the project) stay behind.
    testsupport::TempDir dir;
    const std::wstring holiday = Text::FromUtf8((dir / "Holiday.Clipmere").string());
    TCMMainForm* form = GetMainForm();
    Idle();
    form->SetProjectFileName(holiday);
    form->Volume->setValue(80);
    Idle();
    TCMMainForm::AutoSaveSeconds = -1;
    Idle();
    const fs::path named = AutoSave();
    const fs::path namedLock = fs::path(named).replace_extension(".lock");
    ASSERT_TRUE(fs::exists(named));
    EXPECT_EQ(ReadAll(namedLock), Text::ToUtf8(holiday));
    const fs::path keptCopy = StateDir() / "kept", keptLock = StateDir() / "kept-lock";
    fs::copy_file(named, keptCopy, fs::copy_options::overwrite_existing);
    fs::copy_file(namedLock, keptLock, fs::copy_options::overwrite_existing);
    FreeMainForm();
    TCMMainForm::AutoSaveSeconds = 300;
    fs::rename(keptCopy, named);
    fs::rename(keptLock, namedLock);
    // An older copy of an unnamed project, left without a lock file.
    const fs::path unnamed = StateDir() / "AutoSave-7.Clipmere";
    WriteProjectWithVolume(unnamed, "0.3");
    fs::last_write_time(unnamed, fs::last_write_time(named) - std::chrono::minutes(5));

    // Esc or the close box on each question: nothing is recovered and nothing deleted.
    recorder_->Answer(MsgResult::Cancel);
    GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 2u);
    const std::wstring ask = L"An unsaved project was found.  Recover the project?\n\n";
    EXPECT_EQ(recorder_->boxes[0].text.rfind(ask + L"Project: Holiday\nLast changed: ", 0), 0u)
        << Text::ToUtf8(recorder_->boxes[0].text);
    EXPECT_EQ(recorder_->boxes[1].text.rfind(ask + L"Project: unnamed\nLast changed: ", 0), 0u)
        << Text::ToUtf8(recorder_->boxes[1].text);
    EXPECT_NE(recorder_->boxes[0].text, recorder_->boxes[1].text);
    EXPECT_TRUE(fs::exists(named));
    EXPECT_TRUE(fs::exists(unnamed));
    EXPECT_NEAR(Project().volume, 1.0, 1e-9);
    EXPECT_FALSE(IsModified());
    FreeMainForm();

    // The next start offers both again: Yes on the first recovers it and asks no more.
    recorder_->boxes.clear();
    recorder_->Answer(MsgResult::Yes);
    GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_NE(recorder_->boxes[0].text.find(L"Project: Holiday"), std::wstring::npos);
    EXPECT_NEAR(Project().volume, 0.7, 1e-9);
    EXPECT_FALSE(fs::exists(named));
    EXPECT_TRUE(fs::exists(unnamed));
    recorder_->Answer(MsgResult::No); // not saved at close
    FreeMainForm();

    // The one copy left is offered alone, in the plain words; an explicit No deletes it.
    recorder_->boxes.clear();
    GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text, L"An unsaved project was found.  Recover the project?");
    EXPECT_FALSE(fs::exists(unnamed));
    FreeMainForm();
    recorder_->boxes.clear();
    GetMainForm();
    Idle();
    EXPECT_TRUE(recorder_->boxes.empty());
}

TEST_F(MainFormTest, SavesKeepOtherProgramsLookAlikeFilesAndRemoveOnlyTheirOwnLeftovers) {
    // Beside each file the editor saves: another program's file of the same shape as our
    // temporary names, and the leftover of a save of that very file killed an hour ago.
    auto plant = [](const fs::path& target) {
        const fs::path folder = target.parent_path();
        const fs::path theirs = folder / ".notes.txt.0badf00d.tmp";
        const fs::path ours = folder / ("." + target.filename().string() + ".0badf00d.tmp");
        for (const fs::path& p : {theirs, ours}) {
            std::ofstream(p) << "data";
            fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
        }
        return std::pair{theirs, ours};
    };
    auto check = [](const std::pair<fs::path, fs::path>& planted, const char* road) {
        EXPECT_TRUE(fs::exists(planted.first)) << road;
        EXPECT_EQ(ReadAll(planted.first), "data") << road;
        EXPECT_FALSE(fs::exists(planted.second)) << road;
        fs::remove(planted.first);
    };
    testsupport::TempDir dir;
    TCMMainForm* form = GetMainForm();
    Idle();

    // A project saved (Save: the command is off for a project without sections).
    const fs::path project = dir / "Trip.Clipmere";
    form->SetProjectFileName(Text::FromUtf8(project.string()));
    form->Volume->setValue(80);
    auto planted = plant(project);
    ASSERT_TRUE(form->Save());
    ASSERT_TRUE(fs::exists(project));
    check(planted, "project");

    // The auto-save copy.
    form->Volume->setValue(60);
    Idle();
    planted = plant(AutoSave());
    TCMMainForm::AutoSaveSeconds = -1;
    Idle();
    ASSERT_TRUE(fs::exists(AutoSave()));
    check(planted, "auto-save");
    TCMMainForm::AutoSaveSeconds = 300;

    // The settings store.
    const fs::path store = Text::ToUtf8(Registry::StorePath());
    fs::create_directories(store.parent_path());
    planted = plant(store);
    {
        BXRegistry options(Opt::Branch);
        options.WriteString(L"Lookalike check", L"1");
    }
    ASSERT_TRUE(fs::exists(store));
    check(planted, "settings");

    // The effect presets.
    const fs::path presets = Text::ToUtf8(Fx::PresetsFilePath());
    ASSERT_FALSE(presets.empty());
    fs::create_directories(presets.parent_path());
    planted = plant(presets);
    {
        std::unique_ptr<pugi::xml_document> holder;
        ASSERT_TRUE(Fx::FindPresetNode(holder, L"Audio", L"Volume", L"Lookalike", true));
        ASSERT_TRUE(Fx::SavePresetsFile(*holder, Fx::PresetsFilePath()));
    }
    check(planted, "presets");
}

TEST_F(MainFormTest, ProjectOnTheCommandLineAfterACrashAsksAboutTheCopyFirst) {
    TCMMainForm* form = GetMainForm();
    Idle();
    form->Volume->setValue(20);
    const testsupport::TempDir dir;
    const std::wstring path = Text::FromUtf8((dir / "Trip & Co.Clipmere").string());
    form->SetProjectFileName(path);
    ASSERT_TRUE(form->Save());
    FreeMainForm();
    SetCommandLine({L"clipmere", path});

    // No: the copy goes and the named project opens.
    WriteProjectWithVolume(SharedCopy(), "0.5");
    form = GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text, L"An unsaved project was found.  Recover the project?");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Trip & Co - Clipmere"));
    EXPECT_NEAR(Project().volume, 1.3, 1e-9);
    EXPECT_FALSE(IsModified());
    EXPECT_FALSE(fs::exists(SharedCopy()));
    FreeMainForm();

    // Yes: the crashed work comes back instead, unnamed and modified.
    WriteProjectWithVolume(SharedCopy(), "0.5");
    recorder_->Answer(MsgResult::Yes);
    form = GetMainForm();
    Idle();
    ASSERT_EQ(recorder_->boxes.size(), 2u);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Clipmere"));
    EXPECT_NEAR(Project().volume, 0.5, 1e-9);
    EXPECT_TRUE(IsModified());
    FreeMainForm();

    // Without a leftover the project opens without a question.
    form = GetMainForm();
    Idle();
    EXPECT_EQ(recorder_->boxes.size(), 2u);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Trip & Co - Clipmere"));
}

TEST_F(MainFormTest, AFailedSaveAsKeepsTheNameTheCaptionAndTheCopy) {
    testsupport::TempDir dir;
    const fs::path first = dir / "First.Clipmere";
    const fs::path unwritable = dir / "no such folder" / "Second.Clipmere";
    const fs::path second = dir / "Second.Clipmere";
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    // File > Save Project As..., which is there even for an empty project.
    QAction* saveAs = form->findChild<QAction*>(QStringLiteral("MenuFileSaveAs"));
    ASSERT_TRUE(saveAs);
    QString answer = QString::fromStdString(first.string());
    SetFileDialogHookForTesting(
        [&answer](const QString&, const QString&, const QString&) { return QStringList{answer}; });
    saveAs->trigger();
    QApplication::processEvents(); // the dialog opens from the event loop
    EXPECT_EQ(form->windowTitle(), QStringLiteral("First - Clipmere"));

    // An edit, auto-saved.
    form->Volume->setValue(80);
    Idle();
    TCMMainForm::AutoSaveSeconds = -1;
    Idle();
    ASSERT_TRUE(fs::exists(AutoSave()));
    const std::string copyText = ReadAll(AutoSave());

    recorder_->Answer(MsgResult::Ok);
    answer = QString::fromStdString(unwritable.string());
    saveAs->trigger();
    QApplication::processEvents(); // the dialog opens from the event loop
    ASSERT_FALSE(recorder_->boxes.empty());
    EXPECT_EQ(recorder_->boxes.back().text,
              L"Project could not be saved.  Try saving it using a different name.");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("First - Clipmere"));
    EXPECT_EQ(Project().projectPath, Text::FromUtf8(first.string()));
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(ReadAll(AutoSave()), copyText);
    EXPECT_FALSE(fs::exists(unwritable));
    // The project folder stays the one the project was saved in.
    EXPECT_EQ(BXRegistry(Opt::FoldersBranch).ReadString(L"Project", L""),
              Text::FromUtf8(dir.Path().string()));

    // Save then writes the file the window is named after.
    ASSERT_TRUE(form->Save());
    EXPECT_FALSE(IsModified());
    EXPECT_FALSE(fs::exists(AutoSave()));
    EXPECT_NE(ReadAll(first).find("Volume=\"0.7"), std::string::npos);

    // A Save As that succeeds renames the window.
    answer = QString::fromStdString(second.string());
    saveAs->trigger();
    QApplication::processEvents(); // the dialog opens from the event loop
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Second - Clipmere"));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(form->RecentFiles.front(), Text::FromUtf8(first.string()));
}

// Collect saves the project into the chosen folder before it takes that name: a save that fails
// there (a folder named as the project file stands in the way) says so, and the project keeps
// its name, its caption, its place in the recent list and the project folder; it is modified
// (its sections use the copies now), Ctrl+S writes it where it was, and a second Collect into a
// folder that takes it names the project after its new file.
TEST_F(MainFormTest, ACollectWhoseSaveFailsKeepsTheProjectsNameAndFolder) {
    testsupport::TempDir dir;
    const fs::path media = dir / "media";
    fs::create_directories(media);
    const fs::path wave = media / "a.wav";
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wave.string(),
                                 "synth", "1", "sine", "440"}),
              0);
    const fs::path first = dir / "First.Clipmere";
    testsupport::WriteProject(first.string(), {{"One", {{"A", "Audio", wave.string(), 0, 0, 1}}}},
                              20);
    const fs::path blocked = dir / "blocked";
    fs::create_directories(blocked / "First.Clipmere"); // where the project would be written
    const fs::path good = dir / "good";
    fs::create_directories(good);
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    ASSERT_TRUE(form->OpenProject(Text::FromUtf8(first.string())));
    BXRegistry(Opt::FoldersBranch).WriteString(L"Project", Text::FromUtf8(dir.Path().string()));
    const std::vector<std::wstring> recent = form->RecentFiles;
    // File > Collect All Files In Project..., the folder typed, Collect pressed; a dialog still
    // open afterwards is cancelled.
    const auto collect = [&](const fs::path& folder) {
        recorder_->boxes.clear();
        recorder_->Answer(MsgResult::Yes); // "Folder already contains files": overwrite
        bool pressed = false, answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = dynamic_cast<TCollectForm*>(QApplication::activeModalWidget());
            if (!d) return;
            if (!pressed) {
                pressed = true;
                d->Folder->setText(QString::fromStdString(folder.string()));
                QTest::mouseClick(d->OkButton(), Qt::LeftButton); // copies and saves
                answered = true;
            } else if (answered) {
                EXPECT_TRUE(d->OkButton()->isEnabled()); // another folder may be tried
                d->reject();
            }
        });
        poll.start(20);
        form->UpdateCommandStates();
        form->Action(QStringLiteral("ActionCollect"))->trigger();
        for (int i = 0; i < 1000 && !(pressed && !QApplication::activeModalWidget()); ++i)
            QTest::qWait(10);
        EXPECT_TRUE(pressed);
    };
    collect(blocked);
    ASSERT_FALSE(recorder_->boxes.empty());
    EXPECT_EQ(recorder_->boxes.back().text,
              L"Project could not be saved.  Try saving it using a different name.");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("First - Clipmere"));
    EXPECT_EQ(Project().projectPath, Text::FromUtf8(first.string()));
    EXPECT_EQ(form->RecentFiles, recent);
    EXPECT_EQ(BXRegistry(Opt::FoldersBranch).ReadString(L"Project", L""),
              Text::FromUtf8(dir.Path().string()));
    EXPECT_TRUE(fs::is_directory(blocked / "First.Clipmere"));
    EXPECT_TRUE(IsModified());
    // Ctrl+S writes the project where it was, its section on the copy.
    QTest::keyClick(form, Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(IsModified());
    EXPECT_NE(ReadAll(first).find((blocked / "a.wav").string()), std::string::npos);

    // Into a folder that takes it: the project is written there, then named after it.
    collect(good);
    EXPECT_EQ(Project().projectPath, Text::FromUtf8((good / "First.Clipmere").string()));
    EXPECT_TRUE(fs::is_regular_file(good / "First.Clipmere"));
    EXPECT_NE(ReadAll(good / "First.Clipmere").find((good / "a.wav").string()), std::string::npos);
    EXPECT_EQ(BXRegistry(Opt::FoldersBranch).ReadString(L"Project", L""),
              Text::FromUtf8(good.string()));
    EXPECT_FALSE(IsModified());
    EXPECT_EQ(form->RecentFiles.front(), Text::FromUtf8(first.string()));
}

TEST_F(MainFormTest, OpenProjectDialogTakesOneFile) {
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    int mode = -1;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                mode = d->fileMode();
                d->reject();
            }
    });
    poll.start();
    QTest::keyClick(form, Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents(); // the dialog opens from the event loop
    poll.stop();
    EXPECT_EQ(mode, int(QFileDialog::ExistingFile));

    // Two quoted names typed in the name box open nothing: the dialog stays for a single name,
    // which then opens.
    testsupport::TempDir dir;
    WriteProjectWithVolume(dir / "One.Clipmere", "0.3");
    WriteProjectWithVolume(dir / "Two.Clipmere", "0.4");
    int step = 0;
    size_t boxesBefore = recorder_->boxes.size();
    size_t boxesAfterTwo = 0;
    QTimer drive;
    drive.setInterval(10);
    QObject::connect(&drive, &QTimer::timeout, [&] {
        QFileDialog* d = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) d = f;
        auto* name = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) return;
        if (step == 0) {
            d->setDirectory(QString::fromStdString(dir.Path().string()));
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("\"One.Clipmere\" \"Two.Clipmere\""));
            // The completion list closes first (as a click back into the box closes it).
            if (QCompleter* c = name->completer(); c && c->popup()) c->popup()->hide();
            QTest::keyClick(name, Qt::Key_Return);
            boxesAfterTwo = recorder_->boxes.size();
            step = 1;
        } else if (step == 1) {
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Two.Clipmere"));
            QTest::keyClick(name, Qt::Key_Return);
            step = 2;
        }
    });
    QApplication::setActiveWindow(form);
    Idle();
    drive.start();
    QTest::keyClick(form, Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents(); // the dialog opens from the event loop
    drive.stop();
    EXPECT_EQ(step, 2) << "the dialog stayed open after two names";
    // Nothing opened in between (at most a message said why).
    EXPECT_LE(boxesAfterTwo, boxesBefore + 1);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Two - Clipmere"));
}

TEST_F(MainFormTest, PlaybackScreenChoiceTakesEffectAtOkAndIsWhatTheNextStartShows) {
    Playback().screenMode = ScreenIntegrated;
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    ASSERT_TRUE(VideoForm());
    EXPECT_EQ(VideoForm()->Mode(), ScreenIntegrated);
    auto choose = [](int steps, bool ok) {
        // The dialog opens from the event loop, and this answers it there.
        MainForm->Action(QStringLiteral("ActionOptionsPlayback"))->trigger();
        QTimer::singleShot(0, [steps, ok] {
            TPlaybackOptionsForm* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<TPlaybackOptionsForm*>(w); d && d->isVisible())
                    dialog = d;
            ASSERT_TRUE(dialog);
            // As a user does: the list by keyboard, then a click on OK or Cancel.
            dialog->Screen->setFocus();
            for (int i = 0; i < steps; ++i)
                QTest::keyClick(dialog->Screen, Qt::Key_Down);
            QTest::mouseClick(ok ? dialog->OkButton() : dialog->CancelButton(), Qt::LeftButton);
        });
        QApplication::processEvents();
    };
    choose(1, false); // Cancel changes nothing
    EXPECT_EQ(VideoForm()->Mode(), ScreenIntegrated);
    choose(1, true); // "Window"
    EXPECT_EQ(VideoForm()->Mode(), ScreenWindow);
    EXPECT_TRUE(VideoForm()->isVisible());
    FreeMainForm();
    EXPECT_EQ(BXRegistry(L"Playback").ReadInteger(L"Screen", -1), int(ScreenWindow));

    GetMainForm();
    ASSERT_TRUE(VideoForm());
    EXPECT_EQ(VideoForm()->Mode(), ScreenWindow);
    EXPECT_TRUE(VideoForm()->isVisible());
    choose(1, true); // "Toolbar"
    EXPECT_EQ(VideoForm()->Mode(), ScreenToolbar);
    EXPECT_FALSE(VideoForm()->isVisible());
    FreeMainForm();
    EXPECT_EQ(BXRegistry(L"Playback").ReadInteger(L"Screen", -1), int(ScreenToolbar));
    Playback().screenMode = ScreenIntegrated;
}

// The screen in its own window shows the picture at the marker as soon as it shows: after the
// editor starts with a project on its command line, and after Screen is switched to "Window".
TEST_F(MainFormTest, WindowScreenShowsThePictureAtTheMarkerAtOnce) {
    testsupport::TempDir dir;
    const fs::path picture = dir / "red.png", project = dir / "Red.Clipmere";
    QImage red(320, 180, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
    std::ofstream(project) << "<ClipmereProject Version=\"1.12\"><State><Cursor Start=\"1\" "
                              "Finish=\"1\"/><View Start=\"0\" Finish=\"10\"/></State><Tracks>"
                              "<Track Name=\"V\"><Sections><Section Name=\"red\" Start=\"0\" "
                              "From=\"0\" To=\"5\" Type=\"Image\"><FileName>"
                           << picture.string()
                           << "</FileName></Section></Sections></Track></Tracks>"
                              "</ClipmereProject>";
    auto showsRed = [] {
        Idle();
        QApplication::processEvents();
        const QImage& p = VideoForm()->Picture();
        if (p.isNull()) return false;
        const QRgb c = p.pixel(p.width() / 2, p.height() / 2);
        return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
    };

    Playback().screenMode = ScreenWindow;
    SetCommandLine({L"clipmere", Text::FromUtf8(project.string())});
    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(VideoForm());
    EXPECT_TRUE(QTest::qWaitFor(showsRed, 5000)) << "started with the project";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Red - Clipmere"));
    FreeMainForm();

    Playback().screenMode = ScreenIntegrated;
    BXRegistry(L"Playback").WriteInteger(L"Screen", ScreenIntegrated);
    form = GetMainForm();
    QApplication::setActiveWindow(form);
    Idle();
    ASSERT_EQ(VideoForm()->Mode(), ScreenIntegrated);
    ASSERT_EQ(form->windowTitle(), QStringLiteral("Red - Clipmere"));
    Idle();
    form->Action(QStringLiteral("ActionOptionsPlayback"))->trigger();
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<TPlaybackOptionsForm*>(w); d && d->isVisible()) {
                d->Screen->setFocus();
                QTest::keyClick(d->Screen, Qt::Key_Down); // "Window"
                QTest::mouseClick(d->OkButton(), Qt::LeftButton);
            }
    });
    QApplication::processEvents();
    ASSERT_EQ(VideoForm()->Mode(), ScreenWindow);
    EXPECT_TRUE(QTest::qWaitFor(showsRed, 5000)) << "switched to a window";
    FreeMainForm();
    Playback().screenMode = ScreenIntegrated;
}

// The screen's own window: a place that touches the screens' right and bottom edges is kept,
// one beyond them is pulled back exactly to them; its play buttons fade 1.5 s after the pointer
// stops (not after it first moved); a trimmed edge's frame shows whole in it, centred on black.
TEST_F(MainFormTest, ScreenWindowKeepsItsPlaceAtTheEdgeAndFadesItsButtonsAfterThePointerStops) {
    const QRect all = GetVirtualScreenRect();
    const int h = Playback().resolutionHeight > 0 ? Playback().resolutionHeight : 270;
    Playback().screenMode = ScreenWindow;
    const QPoint corner(all.left() + all.width(), all.top() + all.height());
    for (int beyond : {0, 50}) {
        GetMainForm();
        ASSERT_EQ(VideoForm()->size().height(), h);
        // The whole window, its frame too, stays on the screens.
        const QSize size = VideoForm()->frameGeometry().size();
        const QPoint fits = corner - QPoint(size.width(), size.height());
        FreeMainForm();
        BXRegistry(L"VideoForm")
            .WritePoint(L"Position", BXPoint{fits.x() + beyond, fits.y() + beyond});
        GetMainForm();
        EXPECT_EQ(VideoForm()->RememberedPosition(), fits) << "stored " << beyond << " px beyond";
        FreeMainForm();
    }

    TCMMainForm* form = GetMainForm();
    QApplication::setActiveWindow(form);
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen->isVisible());
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(screen->Controls->graphicsEffect());
    ASSERT_TRUE(opacity);
    QElapsedTimer clock;
    clock.start();
    // Moves through the window, as the pointer gives them.
    QTest::mouseMove(screen->windowHandle(), QPoint(20, 20));
    QTest::qWait(1000);
    QTest::mouseMove(screen->windowHandle(), QPoint(40, 30));
    const qint64 lastMove = clock.elapsed();
    QTest::qWait(800);
    if (clock.elapsed() - lastMove < 1400) {
        EXPECT_DOUBLE_EQ(opacity->opacity(), 1.0) << "faded before the pointer rested 1.5 s";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return opacity->opacity() == 0.0; }, 3000));

    // A 4:3 frame of a trimmed edge in a 16:9 screen: black bars left and right.
    QImage frame(64, 48, QImage::Format_ARGB32_Premultiplied);
    frame.fill(0xFF2080C0);
    ShowTrimPreview(&frame, nullptr, true);
    const QImage& picture = screen->Picture();
    EXPECT_EQ(picture.pixel(2, picture.height() / 2), 0xFF000000u);
    EXPECT_EQ(picture.pixel(picture.width() / 2, picture.height() / 2), 0xFF2080C0u);
    EXPECT_EQ(picture.pixel(picture.width() - 3, picture.height() / 2), 0xFF000000u);
    FreeMainForm();
    Playback().screenMode = ScreenIntegrated;
}

// The screen's own window as a user meets it: on a first run it sits at the bottom right of the
// track view, the whole window just above the status bar, 640 x 360 for a 16:9 project at height
// 360; its close box docks the picture into the tool bar, a click there opens the window again, and
// a click on the integrated picture turns it into the window at the place it had.
TEST_F(MainFormTest, ScreenWindowFirstPlaceCloseDocksAndClicksOpenItAgain) {
    const int savedHeight = Playback().resolutionHeight;
    Playback().resolutionHeight = 360;
    Playback().screenMode = ScreenWindow;
    TCMMainForm* form = GetMainForm();
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->size(), QSize(640, 360));
    EXPECT_EQ(screen->Picture().size(), QSize(640, 360));
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("Clipmere Screen"));
    ASSERT_TRUE(screen->isVisible());
    const QRect all = GetVirtualScreenRect();
    const int viewRight = form->TrackView->mapTo(form, QPoint(0, 0)).x() + form->TrackView->width();
    // The whole window, its title bar and borders too (those of the main window until it has
    // shown), stands above the status bar.
    const QSize outer(640 + form->frameGeometry().width() - form->width(),
                      360 + form->frameGeometry().height() - form->height());
    QPoint expected = form->mapToGlobal(
        QPoint(viewRight - outer.width(), form->statusBar()->geometry().top() - outer.height()));
    expected.setX(
        std::max(all.left(), std::min(expected.x(), all.left() + all.width() - outer.width())));
    expected.setY(
        std::max(all.top(), std::min(expected.y(), all.top() + all.height() - outer.height())));
    EXPECT_EQ(screen->RememberedPosition(), expected);
    // The play buttons' box: 148 x 32, centred 10 px above the bottom, inside a 3 px outline of
    // 0x502030FF painted once all round (over black no pixel is bluer than 0x50 of 255).
    const QRect box(screen->Center->mapTo(screen, QPoint(0, 0)), screen->Center->size());
    EXPECT_EQ(box, QRect((640 - 148) / 2, 360 - 10 - 32, 148, 32));
    QImage shown(148, 32, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::black);
    screen->Center->render(&shown, QPoint(), QRegion(), QWidget::RenderFlags());
    int bluest = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 148; ++x)
            if (x < 3 || x >= 145 || y < 3 || y >= 29)
                bluest = std::max(bluest, qBlue(shown.pixel(x, y)));
    EXPECT_EQ(bluest, 80);
    for (const QPoint p : {QPoint(1, 16), QPoint(146, 12), QPoint(74, 1), QPoint(40, 30)})
        EXPECT_EQ(shown.pixel(p), qRgb(10, 15, 80)) << p.x() << "," << p.y();
    // Owned by the main window, which the window manager keeps it above.
    ASSERT_TRUE(screen->windowHandle());
    EXPECT_EQ(screen->windowHandle()->transientParent(), form->windowHandle());

    // Wide enough for the tool bar to hold the docked picture.
    form->resize(1600, form->height());
    QApplication::processEvents();
    screen->move(all.left() + 30, all.top() + 40);
    QApplication::processEvents();
    const QPoint placed = screen->pos();
    screen->close(); // as its close box does
    EXPECT_EQ(screen->Mode(), ScreenToolbar);
    EXPECT_FALSE(screen->isVisible());
    ASSERT_TRUE(screen->Docked);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->Docked->isVisible(); }, 2000));
    QTest::mouseClick(screen->Docked, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->Mode() == ScreenWindow; }, 2000));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_FALSE(screen->Docked->isVisible());

    // Integrated, then a click on the picture over the tracks: the window where it was.
    screen->ApplyMode(ScreenIntegrated);
    EXPECT_EQ(screen->Mode(), ScreenIntegrated);
    EXPECT_FALSE(screen->isVisible());
    screen->SetVisible(true); // as playback shows it
    ASSERT_TRUE(screen->Integrated->isVisible());
    QTest::mouseClick(screen->Integrated, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->Mode() == ScreenWindow; }, 2000));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->RememberedPosition(), placed);
    FreeMainForm();
    Playback().screenMode = ScreenIntegrated;
    Playback().resolutionHeight = savedHeight;
}

// The screen window's place is stored at exit from its own window, shown or docked; an
// integrated screen leaves the stored place as it was.
TEST_F(MainFormTest, ScreenWindowPlaceIsStoredUnlessTheScreenIsIntegrated) {
    const QRect all = GetVirtualScreenRect();
    const auto stored = [] {
        const BXPoint p = BXRegistry(L"VideoForm").ReadPoint(L"Position", BXPoint{-1, -1});
        return QPoint(p.X, p.Y);
    };
    struct Case {
        const char* what;
        int endMode;   // the mode at exit
        bool storedAt; // the place at exit is stored
    };
    for (const Case c : {Case{"window", ScreenWindow, true}, Case{"docked", ScreenToolbar, true},
                         Case{"integrated", ScreenIntegrated, false}}) {
        SCOPED_TRACE(c.what);
        BXRegistry(L"VideoForm").WritePoint(L"Position", BXPoint{all.left() + 10, all.top() + 20});
        Playback().screenMode = ScreenWindow;
        BXRegistry(L"Playback").WriteInteger(L"Screen", ScreenWindow);
        GetMainForm();
        TVideoForm* screen = VideoForm();
        ASSERT_TRUE(screen && screen->isVisible());
        screen->move(all.left() + 60, all.top() + 70);
        QApplication::processEvents();
        const QPoint moved = screen->pos();
        if (c.endMode == ScreenToolbar) screen->close(); // its close box docks the picture
        if (c.endMode == ScreenIntegrated) screen->ApplyMode(ScreenIntegrated);
        ASSERT_EQ(screen->Mode(), c.endMode);
        FreeMainForm();
        EXPECT_EQ(stored(), c.storedAt ? moved : QPoint(all.left() + 10, all.top() + 20));
    }
    Playback().screenMode = ScreenIntegrated;
    BXRegistry(L"Playback").WriteInteger(L"Screen", ScreenIntegrated);
}

TEST_F(MainFormTest, ProjectWithoutAStoredViewOpensAtTheShortestViewFromItsStart) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox is needed";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    ASSERT_EQ(testsupport::Tool(
                  {"sox", "-n", "-r", "8000", "-c", "1", tone, "synth", "6", "sine", "440"}),
              0);
    const fs::path project = dir / "bare.Clipmere";
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12"><Tracks><Track Name="One"><Sections>
<Section Name="t" Start="4.0000000" From="0.0000000" To="6.0000000" Type="Audio"><FileName>)"
                           << tone << R"(</FileName></Section>
</Sections></Track></Tracks></ClipmereProject>
)";
    TCMMainForm* form = GetMainForm();
    Idle();
    ASSERT_TRUE(form->OpenProject(Text::FromUtf8(project.string())));
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, ShortestView);
}

// A project whose track Volume is not a number does not open: the conversion's error is shown
// and the window holds a new, untitled project, so a Save cannot overwrite anything.
TEST_F(MainFormTest, ProjectWithATrackVolumeThatIsNoNumberFailsWithTheError) {
    testsupport::TempDir dir;
    const fs::path project = dir / "loud.Clipmere";
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12"><Tracks><Track Name="One"><Settings><Volume Value="loud"/>
</Settings><Sections/></Track></Tracks></ClipmereProject>
)";
    TCMMainForm* form = GetMainForm();
    Idle();
    recorder_->boxes.clear();
    EXPECT_FALSE(form->OpenProject(Text::FromUtf8(project.string())));
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].text, L"'loud' is not a valid floating point value");
    EXPECT_TRUE(Project().projectPath.empty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Clipmere"));
    ASSERT_FALSE(TrackList().empty());
    EXPECT_NE(TrackList().front()->GetName(), L"One");
}

TEST_F(MainFormTest, RecentListQuotesAndShortens) {
    TCMMainForm* form = GetMainForm();
    const std::wstring longPath = L"/" + std::wstring(148, L'x') + L"z";
    form->UpdateHistoryMenu(L"/music/A&B.Clipmere", true);
    form->UpdateHistoryMenu(longPath, true);
    form->UpdateHistoryMenu(form->AutoSavePath, true); // never listed
    ASSERT_EQ(form->RecentFiles.size(), 2u);
    EXPECT_EQ(form->HistoryItems[0]->text(),
              QStringLiteral("1 &") +
                  QString::fromStdWString(longPath.substr(0, 40) + L"..." + longPath.substr(90)));
    EXPECT_EQ(form->HistoryItems[1]->text(), QStringLiteral("2 &/music/A&&B.Clipmere"));
    EXPECT_FALSE(form->HistoryItems[2]->isVisible());
    QApplication::setActiveWindow(form);
    Idle();
    EXPECT_TRUE(form->Action(QStringLiteral("MenuFileHistory"))->isVisible());
    FreeMainForm();
    BXRegistry history(Opt::HistoryBranch);
    EXPECT_EQ(history.ReadString(L"1", L""), L"/music/A&B.Clipmere");
}

// The recent list along a user's road: eleven projects in turn, New, opening listed projects
// and a listed file that is no project.
TEST_F(MainFormTest, RecentListFollowsOpensNewAndAFailedOpen) {
    testsupport::TempDir dir;
    TCMMainForm* form = GetMainForm();
    Idle();
    std::vector<std::wstring> p;
    for (int i = 0; i < 11; ++i) {
        p.push_back(Text::FromUtf8(dir.File("P" + std::to_string(i) + ".Clipmere")));
        WriteProjectWithVolume(fs::path(Text::ToUtf8(p.back())), "1");
        ASSERT_TRUE(form->OpenProject(p.back()));
    }
    // The ten most recent previous ones, newest first; the open one is not listed.
    ASSERT_EQ(form->RecentFiles.size(), 10u);
    EXPECT_EQ(form->RecentFiles.front(), p[9]);
    EXPECT_EQ(form->RecentFiles.back(), p[0]);
    form->New(false);
    ASSERT_EQ(form->RecentFiles.size(), 10u);
    EXPECT_EQ(form->RecentFiles.front(), p[10]);
    EXPECT_EQ(std::count(form->RecentFiles.begin(), form->RecentFiles.end(), p[0]), 0);

    ASSERT_TRUE(form->OpenProject(p[3]));
    ASSERT_TRUE(form->OpenProject(p[5]));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("P5 - Clipmere"));
    EXPECT_EQ(form->RecentFiles.front(), p[3]);
    EXPECT_EQ(form->HistoryItems[0]->text(), QStringLiteral("1 &") + QString::fromStdWString(p[3]));
    EXPECT_EQ(std::count(form->RecentFiles.begin(), form->RecentFiles.end(), p[5]), 0);

    // A listed file that is no project: the error, a new project with one track, and the
    // entry gone; the project that was open comes first.
    const std::wstring bad = Text::FromUtf8(dir.File("notes.Clipmere"));
    std::ofstream(Text::ToUtf8(bad)) << "not a project";
    form->UpdateHistoryMenu(bad, true);
    const size_t boxes = recorder_->boxes.size();
    EXPECT_FALSE(form->OpenProject(bad));
    EXPECT_GT(recorder_->boxes.size(), boxes);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Clipmere"));
    EXPECT_EQ(TrackList().size(), 1u);
    EXPECT_EQ(std::count(form->RecentFiles.begin(), form->RecentFiles.end(), bad), 0);
    EXPECT_EQ(form->RecentFiles.front(), p[5]);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(form->HistoryItems[i]->isVisible(), i < form->RecentFiles.size()) << i;
}

TEST_F(MainFormTest, InstallSwitchStoresTheInstallTimeOnce) {
    SetCommandLine({L"clipmere", L"-install"});
    GetMainForm();
    Idle();
    const int64_t now = int64_t(std::time(nullptr));
    BXRegistry options(Opt::Branch);
    const int64_t installed = ReadInt64(options, Opt::Installed, 0);
    EXPECT_NEAR(double(installed), double(now), 5);
    EXPECT_EQ(ReadInt64(options, Opt::UpdateCheck, 0), installed);
    EXPECT_TRUE(MainForm->Action(QStringLiteral("MenuOptionsUpdates"))->isChecked());
    EXPECT_EQ(MainForm->UpdateCheckTime, 0); // no check in this run
    FreeMainForm();

    WriteInt64(options, Opt::Installed, 12345);
    WriteInt64(options, Opt::UpdateCheck, 678);
    GetMainForm();
    Idle();
    EXPECT_EQ(ReadInt64(options, Opt::Installed, 0), 12345);
    EXPECT_EQ(MainForm->InstallTime, 12345);
}

TEST_F(MainFormTest, DarkSchemeFromSettings) {
    {
        BXRegistry options(Opt::Branch);
        options.WriteString(Opt::Style, L"Dark");
    }
    TCMMainForm* form = GetMainForm();
    EXPECT_EQ(form->StyleName(), QStringLiteral("Dark"));
    EXPECT_FALSE(IsDefaultStyle());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    form->ApplyStyle(QStringLiteral("dark")); // exact and case-sensitive: the default
    EXPECT_TRUE(IsDefaultStyle());
}

// Disabled menu items read dimmer than enabled ones in every scheme: the text pixel that
// stands out most from the menu's background, disabled against enabled.
TEST_F(MainFormTest, DisabledMenuItemsReadDimmerInEveryScheme) {
    TCMMainForm* form = GetMainForm();
    for (const char* scheme : {"Default", "Dark", "Transparent"}) {
        SCOPED_TRACE(scheme);
        form->ApplyStyle(QString::fromLatin1(scheme));
        QMenu menu;
        QAction* on = menu.addAction(QStringLiteral("Enabled command"));
        QAction* off = menu.addAction(QStringLiteral("Disabled command"));
        off->setEnabled(false);
        menu.adjustSize();
        const QImage shot = menu.grab().toImage();
        auto standsOut = [&](QAction* a) {
            const QRect r = menu.actionGeometry(a).adjusted(2, 1, -2, -1);
            const int ground = shot.pixelColor(r.left(), r.center().y()).lightness();
            int most = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    most = std::max(most, std::abs(shot.pixelColor(x, y).lightness() - ground));
            return most;
        };
        const int enabled = standsOut(on), disabled = standsOut(off);
        EXPECT_GT(enabled, 100);
        EXPECT_GT(disabled, 20) << "still legible";
        EXPECT_LT(disabled, enabled - 30);
    }
    form->ApplyStyle(QStringLiteral("Default"));
}

// A host call to the FLAC plug-in's configure callback asks "FLAC Setup" through the editor's
// message box: the editor lends the plug-ins the audio library's question service at start.
TEST_F(MainFormTest, FlacSetupAsksThroughTheEditorsMessageBox) {
    GetMainForm();
    AudioModule flac(L"losslessplug", Text::FromUtf8(CLIPMERE_FLAC_PLUGIN));
    flac.LendServices(AudioHostServices());
    ASSERT_NE(flac.Record()->configure, nullptr);
    EXPECT_EQ(flac.Record()->configure(MainForm), 0);
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    const MessageBoxRecord& box = recorder_->boxes[0];
    EXPECT_EQ(box.title, L"FLAC Setup");
    EXPECT_EQ(box.kind, MsgKind::Confirmation);
    EXPECT_EQ(box.buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(box.text.rfind(L"Ignore any corruption in FLAC files and try to continue", 0), 0u);
}
