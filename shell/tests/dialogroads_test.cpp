// Every dialog of the main window's menus, opened from its menu item, changed control by control
// twice: once with the keys, once as a screen reader changes it (a text box's text put in whole,
// a spin box's or slider's value set; a drop-down, which the reader here changes by its keys
// only, set the way the program sets it). Both roads show the same dialog and give the same
// result. The dialogs are driven from a timer while their own loop runs, under a watchdog that
// closes whatever stays open, so the walk cannot hang.
#include "platform/base/text.h"
#include "platform/ui/baseform.h"
#include "platform/ui/colourcombo.h"
#include "playback/ui/audio_recorder_form.h"
#include "project/edits/settings.h"
#include "project/overlaysection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/speechsection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/filedialogs.h"
#include "shell/mainform.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"
#include "windowtest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

enum class Road { Keys, Reader };

const char* RoadName(Road road) {
    return road == Road::Keys ? "keys" : "screen reader";
}

// What a dialog shows: each control's name, whether it can be used, and what it reads.
QStringList Shown(QWidget* dialog) {
    QStringList out;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // A scroll bar follows the focus, which the keys move and a screen reader does not.
        if (!w->isVisibleTo(dialog) || w->objectName().startsWith(QStringLiteral("qt_")) ||
            qobject_cast<QScrollBar*>(w))
            continue;
        QString value;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            value = b->isCheckable()
                        ? (b->isChecked() ? QStringLiteral("on") : QStringLiteral("off"))
                        : b->text();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            value = c->currentText();
        } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
            value = s->text();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            value = e->text();
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            value = p->toPlainText();
        } else if (auto* l = qobject_cast<QAbstractSlider*>(w)) {
            value = QString::number(l->value());
        } else if (auto* t = qobject_cast<QLabel*>(w)) {
            value = t->text();
        } else {
            continue;
        }
        out << QStringLiteral("%1 \"%2\"%3: %4")
                   .arg(QString::fromLatin1(w->metaObject()->className()),
                        w->objectName().isEmpty() ? w->accessibleName() : w->objectName(),
                        w->isEnabled() ? QString() : QStringLiteral(" (off)"), value);
    }
    return out;
}

// The controls a user changes: shown, usable, not read-only, not a part of another control.
QList<QWidget*> Changeable(QWidget* dialog) {
    QList<QWidget*> found;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog) || !w->isEnabled() || qobject_cast<QScrollBar*>(w)) continue;
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            qobject_cast<QAbstractSlider*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QRadioButton*>(w)) {
            found << w;
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            QWidget* p = e->parentWidget();
            if (!e->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(p) &&
                !qobject_cast<QComboBox*>(p))
                found << w;
        } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
            if (!t->isReadOnly()) found << w;
        }
    }
    return found;
}

// A text a little different from `text`: a number's last digit other than 0 one down (so a
// time stays inside what it may be), a zero one up, a word an "x" longer.
QString Changed(const QString& text) {
    QString out = text;
    for (qsizetype i = out.size() - 1; i >= 0; --i)
        if (out[i].isDigit() && out[i] != u'0') {
            out[i] = QChar(u'0' + out[i].digitValue() - 1);
            return out;
        }
    if (!out.isEmpty() && out.back().isDigit()) {
        out.back() = QChar(u'1');
        return out;
    }
    return out + QStringLiteral("x");
}

// Changes one control by `road`; false when the control was not there to change.
void Change(QWidget* w, Road road) {
    if (!w->isVisible() || !w->isEnabled()) return;
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->count() < 2) return;
        // Up at the end of the list; never an item that opens a dialog of its own ("Other...").
        const bool up = c->currentIndex() >= c->count() - 1 ||
                        c->itemText(c->currentIndex() + 1).endsWith(QStringLiteral("..."));
        const int to = c->currentIndex() + (up ? -1 : 1);
        if (to < 0 || c->itemText(to).endsWith(QStringLiteral("..."))) return;
        if (road == Road::Keys) {
            c->setFocus(Qt::TabFocusReason);
            QTest::keyClick(c, up ? Qt::Key_Up : Qt::Key_Down);
        } else {
            c->setCurrentIndex(to);
        }
    } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
        const bool down = s->value() >= s->maximum();
        if (road == Road::Keys) {
            s->setFocus(Qt::TabFocusReason);
            QTest::keyClick(s, down ? Qt::Key_Down : Qt::Key_Up);
        } else {
            ASSERT_TRUE(testsupport::ReaderSetValue(
                s, s->value() + (down ? -s->singleStep() : s->singleStep())));
        }
    } else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
        const bool down = d->value() >= d->maximum();
        if (road == Road::Keys) {
            d->setFocus(Qt::TabFocusReason);
            QTest::keyClick(d, down ? Qt::Key_Down : Qt::Key_Up);
        } else {
            ASSERT_TRUE(testsupport::ReaderSetValue(
                d, d->value() + (down ? -d->singleStep() : d->singleStep())));
        }
    } else if (auto* l = qobject_cast<QAbstractSlider*>(w)) {
        const bool down = l->value() >= l->maximum();
        if (road == Road::Keys) {
            l->setFocus(Qt::TabFocusReason);
            QTest::keyClick(l, down ? Qt::Key_PageDown : Qt::Key_PageUp);
        } else {
            const int step = down ? -l->pageStep() : l->pageStep();
            ASSERT_TRUE(testsupport::ReaderSetValue(
                l, std::clamp(l->value() + step, l->minimum(), l->maximum())));
        }
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        const QString to = Changed(e->text());
        if (road == Road::Keys) {
            e->setFocus(Qt::TabFocusReason);
            e->selectAll();
            QTest::keyClicks(e, to);
        } else {
            ASSERT_TRUE(testsupport::ReaderSetText(e, to));
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // A check box or radio button: Space on it, or a screen reader's toggle (no click).
        if (road == Road::Keys)
            testsupport::PressButton(b, testsupport::Press::Space);
        else
            ASSERT_TRUE(testsupport::PressButton(b, testsupport::Press::ScreenReader));
    } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
        const QString to = Changed(t->toPlainText());
        if (road == Road::Keys) {
            t->setFocus(Qt::TabFocusReason);
            t->selectAll();
            QTest::keyClicks(t, to);
        } else {
            ASSERT_TRUE(testsupport::ReaderSetText(t, to));
        }
    }
}

// Presses a push button: Space on it, or a screen reader's press (its action, which clicks it
// a moment later).
void PressPush(QAbstractButton* b, Road road) {
    if (road == Road::Keys) {
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Space);
        return;
    }
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    ASSERT_TRUE(a && a->actionInterface());
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// What a walk of one dialog left: what it showed before OK, the messages, and the project.
struct Walked {
    bool opened = false;
    QStringList shown;
    QStringList messages;
    std::string project;
    Ticks marker = 0;
};

class DialogRoadsTest : public WindowTest {
protected:
    void SetUp() override {
        StartWindowTest();
        if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox is needed";
        ASSERT_NO_FATAL_FAILURE(
            OpenOneTwoProject(folder_, "p.Clipmere", "two.wav", "synth 4 sine 660"));
        for (QWidget* tip : {form_->TipAdd, form_->TipEffect})
            if (tip) tip->hide();
        Activate();
    }

    void Activate() {
        form_->activateWindow();
        QApplication::setActiveWindow(form_);
        form_->UpdateCommandStates();
    }

    QAction* MenuItem(const QString& name) const {
        for (QAction* top : form_->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* item : menu->actions())
                    if (item->objectName() == name) return item;
        return nullptr;
    }

    // Opens the dialog of the menu item `action`, changes every control by `road`, and presses
    // OK (or, with `cancel`, Cancel).
    // `press`: the object name of a push button pressed after the changes (its own dialog, a
    // file chooser, answered by the test's hook, comes and goes meanwhile).
    Walked Walk(const QString& action, Road road, bool cancel, const char* press = nullptr) {
        Walked walked;
        QAction* item = MenuItem(action);
        EXPECT_TRUE(item && item->isEnabled()) << action.toStdString();
        if (!item || !item->isEnabled()) return walked;
        const size_t boxesBefore = boxes_->boxes.size();
        QPointer<TBaseForm> open;
        bool timedOut = false;
        QList<QWidget*> shownBefore;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) shownBefore << top;
        auto* driver = new QTimer;
        driver->setInterval(5);
        QObject::connect(driver, &QTimer::timeout, [&, driver] {
            auto* dialog = dynamic_cast<TBaseForm*>(QApplication::activeModalWidget());
            // A window of its own (the audio recorder) is not modal: one that showed since.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (!dialog && top->isVisible() && !shownBefore.contains(top))
                    dialog = dynamic_cast<TBaseForm*>(top);
            if (!dialog || !dialog->isVisible()) return;
            driver->stop();
            driver->deleteLater();
            open = dialog;
            walked.opened = true;
            // The audio recorder's volume is the sound input's own, which outlives the window:
            // put back after the walk, so that the other road starts from the same.
            QPointer<QSlider> deviceVolume;
            int volumeBefore = 0;
            if (dynamic_cast<TAudioRecorderForm*>(dialog)) {
                deviceVolume = dialog->findChild<QSlider*>(QStringLiteral("Volume"));
                if (deviceVolume) volumeBefore = deviceVolume->value();
            }
            EXPECT_EQ(testsupport::UserOnlyControls(dialog).join(u','), QString());
            EXPECT_EQ(testsupport::ClickOnlyButtons(dialog).join(u','), QString());
            EXPECT_EQ(testsupport::TipsOutsideTheRule(dialog).join(u','), QString());
            for (QWidget* w : Changeable(dialog)) {
                if (!open) return;
                Change(w, road);
                QApplication::processEvents();
            }
            if (!open) return;
            if (press) {
                auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(press));
                EXPECT_TRUE(b) << press;
                if (b) PressPush(b, road);
                QTest::qWait(300); // a screen reader's press clicks a moment later
                if (!open) return;
            }
            walked.shown = Shown(dialog);
            if (deviceVolume) deviceVolume->setValue(volumeBefore);
            QPushButton* button = cancel ? dialog->CancelButton() : dialog->OkButton();
            if (button) QTest::mouseClick(button, Qt::LeftButton);
            // A check that keeps the dialog open (a message) leaves it to Escape.
            if (open && open->isVisible()) QTest::keyClick(open, Qt::Key_Escape);
        });
        driver->start();
        // The watchdog: whatever is still open after a while is closed, and said.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        watchdog.setInterval(std::chrono::seconds(15));
        QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
            while (QWidget* stuck = QApplication::activeModalWidget()) {
                timedOut = true;
                if (auto* d = qobject_cast<QDialog*>(stuck))
                    d->reject();
                else
                    stuck->close();
                QApplication::processEvents();
            }
        });
        watchdog.start();
        item->trigger();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return walked.opened && (!open || !open->isVisible()); }, 20000))
            << action.toStdString() << " did not open and close";
        if (driver && !walked.opened) {
            driver->stop();
            driver->deleteLater();
        }
        EXPECT_FALSE(timedOut) << action.toStdString() << " had to be closed by the watchdog";
        // A window of its own that only hid (the audio recorder) goes, so that the next walk
        // starts from a new one, as the program's next start does.
        if (open) {
            delete open.data();
            QApplication::processEvents();
        }
        for (size_t i = boxesBefore; i < boxes_->boxes.size(); ++i)
            walked.messages << QString::fromStdWString(boxes_->boxes[i].text);
        walked.project = ProjectToText();
        walked.marker = GetCursorRange().start;
        return walked;
    }

    // The project's settings a walk may change, to put back after it.
    static Edits::ProjectValues ValuesNow() {
        Edits::ProjectValues values;
        values.aspectRatio = Project().aspectRatio;
        values.channels = Project().channels;
        values.imageDuration = Project().imageDuration;
        values.aspectCorrection = Project().aspectCorrection;
        return values;
    }
    // Undoes until the project reads `text` again; the project's own settings, which no undo
    // step holds, are put back first.
    void UndoTo(const std::string& text, const Edits::ProjectValues& values, Ticks marker) {
        Edits::ChangeProjectValues(values);
        SetCursorRange(marker, marker);
        for (int i = 0; i < 6 && ProjectToText() != text; ++i) {
            Activate();
            form_->Action(QStringLiteral("ActionUndo"))->trigger();
            QApplication::processEvents();
        }
        ASSERT_EQ(ProjectToText(), text);
    }

    testsupport::TempDir temp_{"cm_dialogroads"};
    std::filesystem::path folder_ = temp_.Path();
};

// The dialogs whose OK changes the project (undone between the roads) and, with Cancel, those
// whose OK changes the editor's own settings: each shows the same after the same changes made
// by either road, and gives the same project.
TEST_F(DialogRoadsTest, EveryDialogTakesAScreenReadersChangesAsTypedOnes) {
    // Beside the audio sections, an overlay and a speech for their own settings.
    auto* overlay = new OverlaySection(L"Ov", 3 * TicksPerSecond, 320, 240);
    TrackList()[1]->InsertSection(overlay, 8 * TicksPerSecond);
    auto* speech = new SpeechSection();
    TrackList()[1]->InsertSection(speech, 14 * TicksPerSecond);
    Settle();
    struct Case {
        const char* action;
        Section* selected;
        bool cancel;
    };
    Section* audio = Sec(0, 1); // A2, at 12 s after a gap
    // The marker where A2 fits (A ends at 7 s): Move's "Marker" moves it there.
    SetCursorRange(8 * TicksPerSecond, 8 * TicksPerSecond);
    const Case cases[] = {
        {"ActionOptionsSection", audio, false},
        {"ActionOptionsSection", overlay, false},
        {"ActionOptionsSection", speech, false},
        {"ActionOptionsTrack", audio, false},
        {"ActionOptionsProject", audio, false},
        {"ActionMove", audio, false},
        {"ActionMoveMarker", audio, false},
        {"ActionOptionsPlayback", audio, true},
        {"MenuGrid", audio, true},
        {"MenuOptionsConfig", audio, true},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " of " + Text::ToUtf8(c.selected->Name()));
        SelectAlone(c.selected);
        const std::string before = ProjectToText();
        const Ticks marker = GetCursorRange().start;
        const Edits::ProjectValues values = ValuesNow();
        Walked by[2];
        for (Road road : {Road::Keys, Road::Reader}) {
            SCOPED_TRACE(RoadName(road));
            SetCursorRange(marker, marker);
            Activate();
            form_->UpdateCommandStates();
            by[int(road)] = Walk(QString::fromLatin1(c.action), road, c.cancel);
            ASSERT_NO_FATAL_FAILURE(UndoTo(before, values, marker));
        }
        EXPECT_TRUE(by[0].opened && by[1].opened);
        EXPECT_EQ(by[1].shown.join(u'\n').toStdString(), by[0].shown.join(u'\n').toStdString());
        EXPECT_EQ(by[1].messages.join(u'\n').toStdString(),
                  by[0].messages.join(u'\n').toStdString());
        EXPECT_EQ(by[1].project, by[0].project);
        EXPECT_EQ(by[1].marker, by[0].marker);
        if (!c.cancel) {
            EXPECT_NE(by[0].project + std::to_string(by[0].marker), before + std::to_string(marker))
                << "the changes changed something";
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

// The other windows a user changes settings in: Space Equally, Collect (its folder chosen by
// Browse), the audio recorder, and the settings dialogs of the three fuses (after their file is
// chosen; cancelled there). Each starts from the same stored settings on either road, shows the
// same after the same changes, and gives the same project. Set Length has no window (its menu
// item is hidden and does nothing); the screen recorder needs an X display and is walked with
// the recorder's own tests.
TEST_F(DialogRoadsTest, TheOtherWindowsTakeAScreenReadersChangesAsTypedOnes) {
    const std::filesystem::path collected = folder_ / "collected";
    std::filesystem::create_directories(collected);
    struct HookGuard {
        ~HookGuard() { SetFileDialogHookForTesting(nullptr); }
    } guard;
    SetFileDialogHookForTesting([&](const QString& title, const QString&, const QString&) {
        const auto in = [&](const char* name) {
            return QStringList{QString::fromStdString((folder_ / name).string())};
        };
        if (title.contains(QStringLiteral("Audio File"))) return in("fused.wav");
        if (title.contains(QStringLiteral("Video File"))) return in("fused.mp4");
        if (title.contains(QStringLiteral("Snapshot"))) return in("fused.png");
        return QStringList{QString::fromStdString(collected.string())};
    });
    struct Case {
        const char* action;
        std::vector<Section*> selected;
        bool cancel;
        const char* press;   // a push button pressed after the changes
        bool changesProject; // OK changes the project
    };
    Section* a1 = Sec(0, 0);
    Section* a2 = Sec(0, 1);
    const Case cases[] = {
        {"ActionCollect", {a1}, true, "Browse", false},
        {"ActionSpaceEqually", {a1, a2}, false, nullptr, true},
        {"ActionRecordAudio", {a1}, false, nullptr, false},
        {"ActionSaveAsAudio", {a1}, true, nullptr, false},
        {"ActionSaveAsVideo", {a1}, true, nullptr, false},
        {"ActionSaveAsSnapshot", {a1}, true, nullptr, false},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        SelectAlone(c.selected.front());
        for (size_t i = 1; i < c.selected.size(); ++i)
            SelectToo(c.selected[i]);
        const std::string before = ProjectToText();
        const Ticks marker = GetCursorRange().start;
        const Edits::ProjectValues values = ValuesNow();
        Walked by[2];
        for (Road road : {Road::Keys, Road::Reader}) {
            SCOPED_TRACE(RoadName(road));
            ResetSettingsStore();
            SetCursorRange(marker, marker);
            Activate();
            by[int(road)] = Walk(QString::fromLatin1(c.action), road, c.cancel, c.press);
            ASSERT_NO_FATAL_FAILURE(UndoTo(before, values, marker));
        }
        EXPECT_TRUE(by[0].opened && by[1].opened);
        EXPECT_EQ(by[1].shown.join(u'\n').toStdString(), by[0].shown.join(u'\n').toStdString());
        EXPECT_EQ(by[1].messages.join(u'\n').toStdString(),
                  by[0].messages.join(u'\n').toStdString());
        EXPECT_EQ(by[1].project, by[0].project);
        if (c.changesProject) {
            EXPECT_NE(by[0].project, before) << "the changes changed nothing";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "fused.wav"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// The Find bar: the name typed and Return pressed, or put in and Next pressed as a screen reader
// does (the reader's text fires no textEdited, its press no key), finds the same section; the
// bar's controls follow their state.
TEST_F(DialogRoadsTest, TheFindBarTakesAScreenReadersNameAsATypedOne) {
    QWidget* bar = form_->FindBar;
    ASSERT_TRUE(bar);
    auto* edit = bar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    auto* next = bar->findChild<QPushButton*>(QStringLiteral("FindNext"));
    ASSERT_TRUE(edit && next);
    EXPECT_EQ(testsupport::UserOnlyControls(bar).join(u','), QString());
    EXPECT_EQ(testsupport::ClickOnlyButtons(bar).join(u','), QString());
    const QString name = QString::fromStdWString(Sec(1, 0)->Name());
    ASSERT_FALSE(name.isEmpty());
    for (Road road : {Road::Keys, Road::Reader}) {
        SCOPED_TRACE(RoadName(road));
        SelectAlone(Sec(0, 0));
        Activate();
        QAction* find = MenuItem(QStringLiteral("ActionFind"));
        ASSERT_TRUE(find && find->isEnabled());
        find->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(bar->isVisible());
        if (road == Road::Keys) {
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            ASSERT_TRUE(testsupport::ReaderSetText(edit, name));
            PressPush(next, road);
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return SelectionList().size() == 1 && SelectionList().front() == Sec(1, 0); },
            2000))
            << "the section named " << name.toStdString() << " is found";
        EXPECT_EQ(edit->text(), name);
        find->trigger(); // Find again hides the bar
        QApplication::processEvents();
        ASSERT_FALSE(bar->isVisible());
    }
}

} // namespace
