// The main window driven as a user drives it, offscreen: the pointer and the pop-up menus of the
// timeline (M, Move Marker Here, Add File Here...), the track volume's menu, the hover marks of
// the tool bar, the continuation arrows, Find's highlight, the settings of picture sections,
// added sections coming into view, the Move dialog's times, the elapsed-time box and Help.
// Mouse presses go through the window (as the window system delivers them), keys through the
// shortcut map; results are read from the model and the saved project text.
#include "platform/base/text.h"
#include "platform/ui/baseform.h"
#include "platform/ui/desktop.h"
#include "playback/render.h"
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
#include "shell/dialogs/moveform.h"
#include "shell/dialogs/overlayform.h"
#include "shell/dialogs/sectionoptionsform.h"
#include "shell/drag.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/overlays.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"
#include "shell/videoform.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"
#include "testsupport/support.h"
#include "windowtest.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

constexpr Ticks kSecond = 10'000'000;

// How long an add of a video may take to place its sections: it opens the file and decodes a
// picture on the add thread, well under a second in the plain build and several seconds under the
// sanitizers (a 1920x1080 H.264 clip took over 5 s under the thread sanitizer).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kAddLimitMs = 30'000;
#else
constexpr int kAddLimitMs = 5'000;
#endif

// Watches for pop-up menus while it lives: records each menu's name and chooses the item
// `item` (by object name) with the keyboard, or closes the menu with Escape.
class MenuWatcher {
public:
    explicit MenuWatcher(QString item = {}) : item_(std::move(item)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    std::vector<QString> seen;

private:
    void Look() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        seen.push_back(menu->objectName());
        for (QAction* a : menu->actions())
            if (!item_.isEmpty() && a->objectName() == item_ && a->isEnabled()) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        QTest::keyClick(menu, Qt::Key_Escape);
    }
    QString item_;
    QTimer timer_;
};

// Runs `act` on the next modal dialog of type T once it is shown.
template <class T> void OnNextDialog(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

class PointerTest : public WindowTest {
protected:
    void SetUp() override {
        StartWindowTest();
        if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox is needed";
        ASSERT_NO_FATAL_FAILURE(
            OpenOneTwoProject(folder_, "p.Clipmere", "two.wav", "synth 4 sine 660", &wave_));
        // The first-start tips lie over the tracks; a user closes them by adding files. Each
        // deletes itself once faded out, which a slow machine may reach while the project opens.
        for (QWidget* tip : {form_->TipAdd, form_->TipEffect})
            if (tip) tip->hide();
        Activate();
    }
    void TearDown() override {
        SetFileDialogHookForTesting(nullptr);
        WindowTest::TearDown();
    }
    // The screen point of a time on a row, at the height of the row's content.
    static QPoint At(int row, Ticks t) {
        const QRectF r = SectionScreenRect(row, t, t, true);
        return QPoint(int(std::lround(r.left())), int(r.center().y()));
    }
    // The time a pixel column spans: the tolerance of a time taken from the pointer.
    static Ticks Pixel() { return WidthToDuration(1.0f) + 1; }
    // The video screen in `mode` and the marker at 3 s, apart from the play line at 0 s.
    void ScreenWithMarkerAtThree(int mode) {
        ASSERT_TRUE(VideoForm());
        VideoForm()->ApplyMode(mode);
        SetCursorRange(3 * kSecond, 3 * kSecond);
        Settle();
        form_->UpdateCommandStates();
    }
    QWindow* Window() const { return form_->windowHandle(); }
    // The main window as the active one, as it is while the user works in it.
    void Activate() {
        form_->activateWindow();
        QApplication::setActiveWindow(form_);
        form_->UpdateCommandStates();
    }
    QPoint InWindow(QPoint global) const { return form_->mapFromGlobal(global); }
    // A press and release of the button at a screen point, through the window.
    void Click(Qt::MouseButton button, QPoint global) {
        QTest::mouseMove(Window(), InWindow(global));
        QTest::mousePress(Window(), button, {}, InWindow(global));
        QTest::mouseRelease(Window(), button, {}, InWindow(global));
        QApplication::processEvents();
    }
    // A right click at the point that chooses `item` from the menu it opens.
    void MenuCommand(QPoint global, const QString& item) {
        Activate();
        MenuWatcher watcher(item);
        Click(Qt::RightButton, global);
        QTest::qWait(50);
        Settle();
        ASSERT_FALSE(watcher.seen.empty()) << "no menu opened";
    }
    void PointAt(QPoint global) {
        QCursor::setPos(global);
        QTest::mouseMove(Window(), InWindow(global));
    }

    testsupport::TempDir temp_{"pointer_test"};
    fs::path folder_ = temp_.Path();
    std::string wave_;
};

} // namespace

TEST_F(PointerTest, MMovesTheMarkerToThePointerAndPToo) {
    // A right click elsewhere first: M must not go where that press was.
    ASSERT_NO_FATAL_FAILURE(MenuCommand(At(0, 3 * kSecond), QString()));
    const Ticks there = 9 * kSecond + kSecond / 2;
    PointAt(At(1, there));
    Activate();
    QTest::keyClick(form_, Qt::Key_M);
    Settle();
    EXPECT_NEAR(double(GetCursorRange().start), double(there), double(Pixel()));
    EXPECT_EQ(GetCursorRange().start, GetCursorRange().end);
    // Again at another place, with the marker moved meanwhile by the keyboard.
    QTest::keyClick(form_, Qt::Key_Right);
    PointAt(At(0, 17 * kSecond));
    Activate();
    QTest::keyClick(form_, Qt::Key_M);
    Settle();
    EXPECT_NEAR(double(GetCursorRange().start), double(17 * kSecond), double(Pixel()));
}

TEST_F(PointerTest, MAndPActAtThePointerAfterAMenuClosedWithEscape) {
    PointAt(At(0, 3 * kSecond));
    Activate();
    QTest::keyClick(form_, Qt::Key_M);
    Settle();
    ASSERT_NEAR(double(GetCursorRange().start), double(3 * kSecond), double(Pixel()));
    // A menu of the menu bar opened and closed with Escape: the menu bar keeps the focus.
    QMenuBar* bar = form_->menuBar();
    bar->setActiveAction(bar->actions().first());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    Activate(); // the window stays the active one, as under a window manager
    ASSERT_TRUE(qobject_cast<QMenuBar*>(QApplication::focusWidget()));
    const Ticks there = 12 * kSecond;
    PointAt(At(1, there));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    Settle();
    EXPECT_NEAR(double(GetCursorRange().start), double(there), double(Pixel()));
    // P too: it plays from the pointer, not from the place M stored before.
    const Ticks from = 6 * kSecond;
    PointAt(At(0, from));
    EXPECT_NEAR(double(HereTime(*form_)), double(there), double(Pixel()));
    bar->setActiveAction(bar->actions().first());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    Activate();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    Settle();
    EXPECT_NEAR(double(HereTime(*form_)), double(from), double(Pixel()));
    PlayStop(*form_);
}

TEST_F(PointerTest, RowMenuCommandsActWhereTheMenuOpened) {
    // Move Marker Here from a row's empty part.
    ASSERT_NO_FATAL_FAILURE(
        MenuCommand(At(0, 9 * kSecond), QStringLiteral("ActionMoveMarkerHere")));
    EXPECT_NEAR(double(GetCursorRange().start), double(9 * kSecond), double(Pixel()));

    // Add File Here...: the file lands on that row at that time and pushes nothing.
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(wave_)};
    });
    SetCursorRange(0, 0);
    const Ticks at = 7 * kSecond + kSecond / 2;
    ASSERT_NO_FATAL_FAILURE(MenuCommand(At(1, at), QStringLiteral("ActionTrackAddFileHere")));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return TrackList()[1]->Sections().size() == 2; }, kAddLimitMs));
    const Section* added = Sec(1, 1);
    EXPECT_NEAR(double(added->Start()), double(at), double(Pixel()));
    EXPECT_EQ(Sec(1, 0)->Start(), 2 * kSecond) << "the section before stays";
    EXPECT_EQ(Sec(0, 1)->Start(), 12 * kSecond) << "the other row is untouched";
    PerformUndo();
    EXPECT_EQ(TrackList()[1]->Sections().size(), 1u);

    // Paste Here from the row menu pastes at the menu's point, not at the marker.
    SelectAlone(Sec(1, 0));
    Activate();
    form_->Action(QStringLiteral("ActionCopy"))->trigger();
    SetSelectedTrack(TrackList()[1]);
    form_->UpdateCommandStates();
    ASSERT_NO_FATAL_FAILURE(MenuCommand(At(1, 14 * kSecond), QStringLiteral("ActionPasteHere")));
    ASSERT_EQ(TrackList()[1]->Sections().size(), 2u);
    EXPECT_NEAR(double(Sec(1, 1)->Start()), double(14 * kSecond), double(Pixel()));
}

TEST_F(PointerTest, RightClickOnTheTrackVolumeOpensOnlyItsMenu) {
    auto* row = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    ASSERT_TRUE(row);
    auto* slider = row->findChild<QSlider*>(QStringLiteral("Volume"));
    ASSERT_TRUE(slider && slider->isVisible());
    MenuWatcher watcher(QStringLiteral("VolumeMenu50"));
    Click(Qt::RightButton, slider->mapToGlobal(slider->rect().center()));
    QTest::qWait(50);
    Settle();
    EXPECT_EQ(watcher.seen, std::vector<QString>{QStringLiteral("MenuVolume")});
    EXPECT_EQ(row->VolumeControl(), 50.0f);
    EXPECT_EQ(MouseMode(), MouseIdle) << "no track menu waits for a release";
}

// Tab reaches the name, S, M and the volume of every track header in turn; each then takes its
// own keys (Space presses, the arrows move the volume, Enter on the name opens the settings)
// instead of the main window's.
TEST_F(PointerTest, TabReachesEveryTrackHeaderControlAndEachTakesItsKeys) {
    std::vector<QWidget*> wanted;
    for (Track* t : TrackList()) {
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        ASSERT_TRUE(row);
        wanted.push_back(row->Header());
        for (const char* name : {"Solo", "Mute", "Volume"})
            wanted.push_back(row->findChild<QWidget*>(QString::fromLatin1(name)));
    }
    ASSERT_EQ(wanted.size(), 8u);
    std::vector<QWidget*> reached;
    form_->setFocus();
    for (int i = 0; i < 200 && reached.size() < wanted.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form_, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (std::find(wanted.begin(), wanted.end(), focus) != wanted.end() &&
            std::find(reached.begin(), reached.end(), focus) == reached.end())
            reached.push_back(focus);
        // Reaching a track selects it.
        if (focus == wanted[4]) {
            EXPECT_EQ(SelectedTrack(), TrackList()[1]);
        }
    }
    EXPECT_EQ(reached, wanted);

    // Space on S makes the track solo (and plays nothing).
    const Ticks marker = GetCursorRange().start;
    wanted[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(wanted[1], Qt::Key_Space);
    EXPECT_EQ(SoloTrack(), TrackList()[0]);
    EXPECT_FALSE(form_->PlayRender);
    // The arrows move the volume, not the marker.
    auto* volume = static_cast<QSlider*>(wanted[3]);
    volume->setFocus(Qt::TabFocusReason);
    QTest::keyClick(volume, Qt::Key_Left);
    QTest::keyClick(volume, Qt::Key_Left);
    EXPECT_EQ(dynamic_cast<TTrackFrame*>(TrackList()[0]->Header())->VolumeControl(), 98.0f);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 0.98f);
    EXPECT_EQ(GetCursorRange().start, marker);
    // Enter on the name opens the track's settings.
    bool opened = false;
    OnNextDialog<TBaseForm>([&](TBaseForm* d) {
        opened = d->windowTitle() == QStringLiteral("Track Settings");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    wanted[4]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(wanted[4], Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 3000));
    // A screen reader reads the name as a button named after the track.
    QAccessibleInterface* name = QAccessible::queryAccessibleInterface(wanted[4]);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->role(), QAccessible::Button);
    EXPECT_EQ(name->text(QAccessible::Name).toStdWString(), TrackList()[1]->GetName());
}

// Hover marks of the tool bar, read from the picture layer over the tracks.
class HoverMarkTest : public PointerTest {
protected:
    // Rests the pointer on a tool bar button (and first on the tracks, so the button is entered).
    void Hover(const char* button) {
        QTest::mouseMove(Window(), InWindow(At(1, 18 * kSecond)));
        QApplication::processEvents();
        auto* b = form_->ToolBar->findChild<QToolButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b && b->isEnabled()) << button;
        QTest::mouseMove(Window(), InWindow(b->mapToGlobal(b->rect().center())));
        QApplication::processEvents();
        ASSERT_FALSE(form_->ImageOverlayForm->Buffer.isNull()) << button;
    }
    // The layer's pixel at a time of a section's row, halfway down the row.
    QRgb InkAt(const Section* s, Ticks t) const {
        const QImage& buffer = form_->ImageOverlayForm->Buffer;
        const QRectF r = SectionScreenRect(s->OwningTrack()->row, s->Start(), s->End(), true);
        const QRectF at = SectionScreenRect(s->OwningTrack()->row, t, t, true);
        const QPoint p =
            form_->ImageOverlayForm->mapFromGlobal(QPoint(int(at.left()), int(r.center().y())));
        return buffer.valid(p) ? buffer.pixel(p) : 0;
    }
    // Whether anything is drawn over the section.
    bool Marked(const Section* s) const {
        const QImage& buffer = form_->ImageOverlayForm->Buffer;
        const QRectF r = SectionScreenRect(s->OwningTrack()->row, s->Start(), s->End(), true);
        const QRect box(form_->ImageOverlayForm->mapFromGlobal(r.topLeft().toPoint()),
                        r.size().toSize());
        for (int y = box.top() + 2; y < box.bottom() - 2; y += 2)
            for (int x = box.left() + 2; x < box.right() - 2; ++x)
                if (buffer.valid(x, y) && qAlpha(buffer.pixel(x, y)) > 0) return true;
        return false;
    }
};

TEST_F(HoverMarkTest, SplitAndTrimMarksShowOnlyTheSectionsTheMarkerCuts) {
    SelectAlone(Sec(0, 0));
    SelectToo(Sec(0, 1));
    SelectToo(Sec(1, 0));
    SetCursorRange(4 * kSecond, 4 * kSecond);
    Settle();
    Activate();
    for (const char* button : {"ButtonSplit", "ButtonTrimLeft", "ButtonTrimRight"}) {
        ASSERT_NO_FATAL_FAILURE(Hover(button));
        EXPECT_TRUE(Marked(Sec(0, 0))) << button << ": A is cut at 4 s";
        EXPECT_TRUE(Marked(Sec(1, 0))) << button << ": B is cut at 4 s";
        EXPECT_FALSE(Marked(Sec(0, 1))) << button << ": A2 (12-16 s) is not touched";
    }
}

// Each editing button marks the selection with its glyph: Delete crosses the sections out in
// red, Copy tints them green under a plus, Cut crosses them out under the plus, the trims cross
// out the part on their side of the marker only, and Effect marks the one selected section
// with the yellow star box. Leaving the button clears the marks.
TEST_F(HoverMarkTest, EachEditingButtonMarksTheSelectionWithItsGlyph) {
    Section* a = Sec(0, 0); // 1-7 s
    SelectAlone(a);
    SetCursorRange(4 * kSecond, 4 * kSecond);
    Settle();
    Activate();
    const Ticks early = 1'300 * (kSecond / 1000), late = 6'700 * (kSecond / 1000);
    auto red = [](QRgb c) { return qAlpha(c) > 0 && qRed(c) > 0 && qGreen(c) == 0; };
    auto green = [](QRgb c) { return qAlpha(c) > 0 && qGreen(c) > 0 && qRed(c) == 0; };
    auto yellow = [](QRgb c) {
        return qAlpha(c) > 0 && qRed(c) > 0 && qRed(c) == qGreen(c) && qBlue(c) == 0;
    };
    auto clear = [](QRgb c) { return qAlpha(c) == 0; };
    struct Case {
        const char* button;
        std::function<bool(QRgb)> atEarly, atLate;
    } const cases[] = {
        {"ButtonDelete", red, red},      {"ButtonCopy", green, green},
        {"ButtonCut", red, red},         {"ButtonTrimLeft", red, clear},
        {"ButtonTrimRight", clear, red}, {"ButtonAddEffect", yellow, yellow},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Hover(c.button));
        const QRgb e = InkAt(a, early), l = InkAt(a, late);
        EXPECT_TRUE(c.atEarly(e)) << c.button << " at 1.3 s: " << std::hex << e;
        EXPECT_TRUE(c.atLate(l)) << c.button << " at 6.7 s: " << std::hex << l;
    }
    // The plus of Copy and Cut sits in the middle of the section (green over the box).
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonCut"));
    EXPECT_GT(qGreen(InkAt(a, 4 * kSecond)), 0);
    // Off the button the layer is clear again.
    QTest::mouseMove(Window(), InWindow(At(1, 18 * kSecond)));
    QApplication::processEvents();
    EXPECT_FALSE(Marked(a));
    // Effect acts on one section at a time: with two selected it marks nothing.
    SelectToo(Sec(0, 1));
    Settle();
    Activate();
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonAddEffect"));
    EXPECT_FALSE(Marked(a));
}

// A selected section too narrow for its frame gets no mark (its row draws it a pixel wide).
TEST_F(HoverMarkTest, ASectionWithoutAShownFrameIsNotMarked) {
    Section* a = Sec(0, 0);
    SelectAlone(a);
    SetViewRange(0, 10 * 3600 * kSecond);
    Settle();
    ASSERT_FALSE(FrameOf(a)->isVisible());
    Activate();
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonDelete"));
    EXPECT_EQ(qAlpha(InkAt(a, a->Start())), 0);
    EXPECT_EQ(qAlpha(InkAt(a, a->Start() + 200 * kSecond)), 0);
}

// A section too narrow for its frame is drawn by its row, a pixel wide: the title bar's colour
// over the content's black, blue once selected; a click on it selects it as a click on its
// title bar does, and Ctrl+click takes it out again.
TEST_F(PointerTest, ASectionUnderAPixelWideIsDrawnAndTakesClicks) {
    Section* b = Sec(1, 0);
    SetViewRange(0, 10 * 3600 * kSecond);
    SetCursorRange(5 * 3600 * kSecond, 5 * 3600 * kSecond); // its line away from the mark
    Settle();
    ASSERT_FALSE(FrameOf(b)->isVisible());
    auto* row = dynamic_cast<TTrackFrame*>(b->OwningTrack()->Header());
    ASSERT_TRUE(row);
    const auto marks = row->Marks();
    const auto mark = std::find_if(marks.begin(), marks.end(),
                                   [&](const TTrackFrame::Mark& m) { return m.section == b; });
    ASSERT_NE(mark, marks.end());
    EXPECT_EQ(mark->right - mark->left, 1);
    QWidget* content = row->Content();
    auto pixel = [&](int x, int y) { return content->grab().toImage().pixel(x, y); };
    const int low = content->height() - 4;
    EXPECT_EQ(pixel(mark->left, low) & 0xFFFFFF, 0u) << "the content's black";
    EXPECT_NE(pixel(mark->left, 10), pixel(mark->left + 20, 10)) << "the title bar's colour";
    const QPoint at = content->mapToGlobal(QPoint(mark->left, content->height() / 2));
    Click(Qt::LeftButton, at);
    Settle();
    EXPECT_TRUE(IsSelected(b));
    EXPECT_EQ(SelectionList().size(), 1u);
    EXPECT_EQ(qBlue(pixel(mark->left, low)), 0xFF) << "the selection's blue";
    auto ctrlClick = [&](QPoint global) {
        QTest::mouseMove(Window(), InWindow(global));
        QTest::mousePress(Window(), Qt::LeftButton, Qt::ControlModifier, InWindow(global));
        QTest::mouseRelease(Window(), Qt::LeftButton, Qt::ControlModifier, InWindow(global));
        Settle();
    };
    ctrlClick(at);
    EXPECT_FALSE(IsSelected(b));
    // A pixel beside the mark still takes it; four pixels off is the empty row.
    ctrlClick(at + QPoint(1, 0));
    EXPECT_TRUE(IsSelected(b));
    ctrlClick(at);
    ctrlClick(at + QPoint(4, 0));
    EXPECT_FALSE(IsSelected(b));
}

TEST_F(PointerTest, ContinuationArrowsCentreTheViewOnTheSectionsEnds) {
    // A (1-7 s) runs out of the view on both sides.
    SetViewRange(3 * kSecond, 5 * kSecond);
    Settle();
    TSectionFrame* frame = FrameOf(Sec(0, 0));
    ASSERT_TRUE(frame && frame->isVisible());
    const int y = TSectionFrame::kHeaderHeight / 2;
    Click(Qt::LeftButton, frame->mapToGlobal(QPoint(frame->width() - 5, y)));
    Settle();
    EXPECT_EQ(GetViewRange().end - GetViewRange().start, 2 * kSecond) << "the length stays";
    EXPECT_EQ((GetViewRange().start + GetViewRange().end) / 2, 7 * kSecond);
    frame = FrameOf(Sec(0, 0));
    Click(Qt::LeftButton, frame->mapToGlobal(QPoint(5, y)));
    Settle();
    EXPECT_EQ((GetViewRange().start + GetViewRange().end) / 2, 1 * kSecond);
    EXPECT_EQ(GetViewRange().end - GetViewRange().start, 2 * kSecond);
}

TEST_F(PointerTest, FindFramesTheFoundSectionAndTheFrameFades) {
    QTest::keyClick(form_, Qt::Key_F, Qt::ControlModifier);
    auto* edit = form_->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    ASSERT_TRUE(edit && edit->isVisible());
    QTest::keyClicks(edit, QStringLiteral("a2"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(SelectionList(), SectionList{Sec(0, 1)});
    QWidget* frame = form_->TrackView->findChild<QWidget*>(QStringLiteral("Highlight"));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isVisible());
    const Section* a2 = Sec(0, 1);
    const QRect section = SectionScreenRect(0, a2->Start(), a2->End(), true).toAlignedRect();
    const QRect drawn(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    EXPECT_TRUE(drawn.contains(section)) << "the frame surrounds the section";
    EXPECT_LT(drawn.width(), section.width() + 20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 2000))
        << "the frame goes after its fade";
}

TEST_F(PointerTest, AddedOverlayComesIntoViewWithTheDialogsTime) {
    SetViewRange(0, 5 * kSecond);
    SetSelectedTrack(TrackList()[0]);
    Settle();
    form_->UpdateCommandStates();
    QString proposed;
    OnNextDialog<TOverlayOptionsForm>([&](TOverlayOptionsForm* d) {
        proposed = d->DisplayTime->text();
        QTest::keyClick(d, Qt::Key_Return);
    });
    form_->Action(QStringLiteral("ActionTrackAddOverlay"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrackList()[0]->Sections().size() == 3; }, 3000));
    Settle();
    EXPECT_EQ(proposed, QStringLiteral("5.000")) << "as the time boxes show times";
    const Section* overlay = Sec(0, 2);
    EXPECT_EQ(overlay->Start(), 16 * kSecond);
    EXPECT_GE(GetViewRange().end, overlay->End()) << "the view widened to the new section";
    EXPECT_LE(GetViewRange().start, overlay->Start());
}

TEST_F(PointerTest, MoveTakesAWholeNumberTimeWithoutAWarning) {
    SelectAlone(Sec(0, 1)); // A2 at 12 s; free up to the project's end
    form_->UpdateCommandStates();
    OnNextDialog<TMoveForm>([](TMoveForm* d) {
        d->Time->setText(QStringLiteral("19"));
        QTest::keyClick(d, Qt::Key_Return);
    });
    form_->Action(QStringLiteral("ActionMove"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor([] { return Sec(0, 1)->Start() == 19 * kSecond; }, 3000));
    EXPECT_TRUE(boxes_->boxes.empty()) << Text::ToUtf8(boxes_->boxes.front().text);

    // A time beyond the room is still adjusted, with the warning, and kept open.
    SelectAlone(Sec(0, 0)); // A (1-7 s) may start 0 .. 7 s before A2 at 19 s... up to 13 s
    form_->UpdateCommandStates();
    QString shown;
    OnNextDialog<TMoveForm>([&](TMoveForm* d) {
        d->Time->setText(QStringLiteral("30"));
        QTest::keyClick(d, Qt::Key_Return);
        shown = d->Time->text();
        d->reject();
    });
    form_->Action(QStringLiteral("ActionMove"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 3000));
    ASSERT_EQ(boxes_->boxes.size(), 1u);
    EXPECT_EQ(boxes_->boxes[0].text, L"Given time is out of range and has been adjusted.");
    EXPECT_EQ(shown, QString::fromStdWString(TicksToPreciseText(13 * kSecond)));
    EXPECT_EQ(Sec(0, 0)->Start(), 1 * kSecond) << "cancelled after the adjustment";
}

TEST_F(PointerTest, ImageSettingsOpenFromTheSectionAndUndoAsOneStep) {
    if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is needed";
    const fs::path png = folder_ / "still.png";
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "64x48", "xc:red", png.string()}), 0);
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(png.string())};
    });
    SetSelectedTrack(TrackList()[1]);
    Activate();
    form_->Action(QStringLiteral("ActionTrackAddImage"))->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return TrackList()[1]->Sections().size() == 2; }, kAddLimitMs));
    Settle();
    Section* image = Sec(1, 1);
    ASSERT_TRUE(dynamic_cast<ImageSection*>(image));
    const std::string before = ProjectToText();
    const Ticks start = image->Start();

    // The settings button of the section's header.
    TSectionFrame* frame = FrameOf(image);
    ASSERT_TRUE(frame && frame->isVisible());
    bool seen = false;
    OnNextDialog<TOverlayOptionsForm>([&](TOverlayOptionsForm* d) {
        seen = true;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Image Settings"));
        EXPECT_EQ(d->HelpKey(), QStringLiteral("OptionsImage.html"));
        EXPECT_EQ(d->X->value(), 64);
        EXPECT_EQ(d->Y->value(), 48);
        EXPECT_FALSE(d->ResolutionLayout->isEnabled());
        EXPECT_TRUE(d->File->isVisible());
        EXPECT_EQ(d->File->text().toStdString(), png.string());
        d->DisplayTime->setText(QStringLiteral("3"));
        d->Title->setText(QStringLiteral("Red"));
        QTest::keyClick(d, Qt::Key_Return);
    });
    Click(Qt::LeftButton, frame->mapToGlobal(QPoint(4 + 30, TSectionFrame::kHeaderHeight / 2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen && image->Name() == L"Red"; }, 3000));
    EXPECT_EQ(image->Start(), start);
    EXPECT_EQ(image->End(), start + 3 * kSecond);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before) << "one step";

    // A double-click on the section opens the same dialog; Cancel changes nothing.
    Settle();
    frame = FrameOf(image);
    seen = false;
    OnNextDialog<TOverlayOptionsForm>([&](TOverlayOptionsForm* d) {
        seen = true;
        d->DisplayTime->setText(QStringLiteral("9"));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    const QPoint inside(frame->width() / 2, TSectionFrame::kHeaderHeight + 10);
    QTest::mouseDClick(Window(), Qt::LeftButton, {}, InWindow(frame->mapToGlobal(inside)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 3000));
    QApplication::processEvents();
    EXPECT_EQ(ProjectToText(), before);
}

TEST_F(PointerTest, VideoSoundStartsWithItsPictureAndItsSettingsNameTheReader) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const fs::path video = folder_ / "clip.mp4";
    ASSERT_EQ(testsupport::Tool(testsupport::Words(
                  {"ffmpeg", "-v", "error", "-y"},
                  "-f lavfi -i testsrc=size=1920x1080:rate=25:duration=3 -f lavfi -i "
                  "sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                  "-c:a aac -shortest " +
                      video.string())),
              0);
    SetFileDialogHookForTesting([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(video.string())};
    });
    // No room at the marker on the selected track (A2 starts 3 s after it): the picture goes
    // to the track's end, and its sound with it on the next row, although that row has room at
    // the marker.
    SetSelectedTrack(TrackList()[0]);
    SetCursorRange(9 * kSecond, 9 * kSecond);
    Activate();
    form_->Action(QStringLiteral("ActionTrackAddVideo"))->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return TrackList()[1]->Sections().size() == 2; }, kAddLimitMs));
    ASSERT_EQ(TrackList()[0]->Sections().size(), 3u);
    const Section* picture = Sec(0, 2);
    const Section* sound = Sec(1, 1);
    ASSERT_TRUE(dynamic_cast<const VideoSection*>(picture));
    EXPECT_EQ(picture->Start(), 16 * kSecond);
    EXPECT_EQ(sound->Start(), picture->Start());
    // The video brought its sound: the step is named after the last part made.
    EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Add Audio"));

    // Its settings: the video dialog with the size, rate and reader.
    Settle();
    SelectAlone(const_cast<Section*>(picture));
    form_->UpdateCommandStates();
    QString info;
    int infoRoom = 0, infoNeeds = 0;
    OnNextDialog<TVideoSectionOptionsForm>([&](TVideoSectionOptionsForm* d) {
        info = d->Info->text();
        infoRoom = d->Info->contentsRect().width();
        infoNeeds = d->Info->fontMetrics().horizontalAdvance(info);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    form_->Action(QStringLiteral("ActionOptionsSection"))->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !info.isEmpty(); }, 3000));
    // The reader that opened the file closes the text (MF, AV or QT).
    EXPECT_TRUE(info.startsWith(QStringLiteral("1920 x 1080 @ 25.00 fps ")) &&
                QStringList({QStringLiteral("MF"), QStringLiteral("AV"), QStringLiteral("QT")})
                    .contains(info.section(QLatin1Char(' '), -1)))
        << info.toStdString();
    EXPECT_GE(infoRoom, infoNeeds) << "the whole text shows";
}

TEST_F(PointerTest, ElapsedTimeShowsTenthsAndTheMarkerMilliseconds) {
    form_->ElapsedPosition = 12'340'000; // 1.234 s
    SetCursorRange(12'340'000, 12'340'000);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form_->ElapsedTime->text().endsWith(QStringLiteral(":01.2")); }, 2000))
        << form_->ElapsedTime->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form_->CursorTime->text().endsWith(QStringLiteral(":01.234")); }, 2000))
        << form_->CursorTime->text().toStdString();
    // Both clocks are bold, 16 px high, and their digits fit in the status bar.
    for (QLabel* clock : {form_->CursorTime, form_->ElapsedTime}) {
        EXPECT_TRUE(clock->font().bold());
        EXPECT_EQ(clock->font().pixelSize(), 16);
        EXPECT_LE(QFontMetrics(clock->font()).tightBoundingRect(clock->text()).height(),
                  clock->contentsRect().height());
    }
}

TEST_F(PointerTest, HelpContentsSaysSoWhenNothingCanShowIt) {
    OpenerFunction old = SetOpener(nullptr);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", folder_.string().c_str(), 1); // no xdg-open there
    QTest::keyClick(form_, Qt::Key_F1);
    QTest::qWait(20);
    ::setenv("PATH", saved.c_str(), 1);
    SetOpener(std::move(old));
    ASSERT_EQ(boxes_->boxes.size(), 1u);
    EXPECT_NE(boxes_->boxes[0].text.find(L"xdg-open"), std::wstring::npos);
    EXPECT_NE(boxes_->boxes[0].text.find(HelpFolder()), std::wstring::npos);
    // The same words as every dialog's Help button.
    EXPECT_EQ(boxes_->boxes[0].text, HelpCannotBeShownText());
}

// What a screen reader reads of the window: every control a user can see, in the window, its
// tool bars, the track rows and the section headers, and the open find bar, has a name.
TEST_F(PointerTest, EveryVisibleControlOfTheWindowHasAnAccessibleName) {
    QTest::keyClick(form_, Qt::Key_F, Qt::ControlModifier);
    SelectAlone(Sec(0, 0));
    Settle();
    auto isControl = [](QWidget* w) {
        return qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
               qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
               qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w);
    };
    int checked = 0;
    for (QWidget* w : form_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(form_) || !isControl(w)) continue;
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
        // The parts of a compound control are read through it.
        bool part = false;
        for (QWidget* p = w->parentWidget(); p && p != form_; p = p->parentWidget())
            part = part || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p);
        if (part) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        ++checked;
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString() << " under "
            << (w->parentWidget() ? w->parentWidget()->objectName().toStdString() : "");
    }
    EXPECT_GT(checked, 20);
}

// ---- The edit marker and the play line under the pointer ----

// While the marker is dragged, the video screen shows the picture under the pointer, and a
// move of the marker from elsewhere waits: the line stays with the pointer until the release.
TEST_F(PointerTest, MarkerDragShowsThePictureUnderThePointerAndKeepsItsLine) {
    // The window: a screen that shows still pictures.
    ASSERT_NO_FATAL_FAILURE(ScreenWithMarkerAtThree(ScreenWindow));
    QWidget* line = EditMarkerLine();
    ASSERT_TRUE(line && line->isVisible());
    const QPoint grab = line->mapToGlobal(line->rect().center());
    QTest::mouseMove(Window(), InWindow(grab));
    QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(grab));
    ASSERT_EQ(MouseMode(), MouseMarkerDrag);
    const int madeBefore = form_->FrameRender ? form_->FrameRender->FramesMade() : 0;
    for (const Ticks t : {5 * kSecond, 9 * kSecond}) {
        QTest::mouseMove(Window(), InWindow(At(0, t)));
        ASSERT_TRUE(form_->FrameRender) << "a picture is asked for at the pointer";
        EXPECT_NEAR(double(form_->FrameRender->GetTime()), double(t), double(Pixel()));
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form_->FrameRender->FramesMade() > madeBefore; }, 5000))
        << "the picture is composed while the drag goes on";
    const int under = line->mapToGlobal(line->rect().center()).x();
    EXPECT_NEAR(under, At(0, 9 * kSecond).x(), 2);
    SetCursorRange(4 * kSecond, 4 * kSecond); // a move from elsewhere
    Settle();
    EXPECT_NEAR(line->mapToGlobal(line->rect().center()).x(), under, 1)
        << "the line stays with the pointer";
    EXPECT_TRUE(ChangeFlags.load() & ChangeShowCursor) << "the move waits for the release";
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(At(0, 9 * kSecond)));
    Settle();
    EXPECT_EQ(MouseMode(), MouseIdle);
    EXPECT_NEAR(double(GetCursorRange().start), double(9 * kSecond), double(Pixel()));
    EXPECT_NEAR(line->mapToGlobal(line->rect().center()).x(), under, 1);
}

// With the screen integrated in the track area (shown only while playing) a marker drag asks
// for no still pictures: nobody would see them.
TEST_F(PointerTest, MarkerDragComposesNothingForTheIntegratedScreen) {
    ASSERT_NO_FATAL_FAILURE(ScreenWithMarkerAtThree(ScreenIntegrated));
    // The still the project's opening asked for, before the screen went into the track area,
    // may still be composing on a slow machine: it is not the drag's.
    if (form_->FrameRender) form_->FrameRender->WaitFrame();
    auto made = [&] { return form_->FrameRender ? form_->FrameRender->FramesMade() : 0; };
    auto asked = [&] { return form_->FrameRender ? form_->FrameRender->GetTime() : Ticks{-2}; };
    const int madeBefore = made();
    const Ticks askedBefore = asked();
    QWidget* line = EditMarkerLine();
    const QPoint grab = line->mapToGlobal(line->rect().center());
    QTest::mouseMove(Window(), InWindow(grab));
    QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(grab));
    ASSERT_EQ(MouseMode(), MouseMarkerDrag);
    QTest::mouseMove(Window(), InWindow(At(0, 9 * kSecond)));
    EXPECT_EQ(asked(), askedBefore) << "no picture is asked for at the pointer";
    if (form_->FrameRender) form_->FrameRender->WaitFrame();
    EXPECT_EQ(made(), madeBefore);
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(At(0, 9 * kSecond)));
    EXPECT_NEAR(double(GetCursorRange().start), double(9 * kSecond), double(Pixel()));
}

// A window hidden for a screen recording composes no still pictures while the marker moves;
// shown again it shows the picture at the marker.
TEST_F(PointerTest, HiddenWindowComposesNoStillsAndShowsTheMarkersPictureAgain) {
    ASSERT_NO_FATAL_FAILURE(ScreenWithMarkerAtThree(ScreenWindow));
    ASSERT_TRUE(form_->FrameRender);
    form_->FrameRender->WaitFrame();
    SetVideoFormVisible(false);
    ASSERT_FALSE(VideoForm()->isVisible());
    const int madeBefore = form_->FrameRender->FramesMade();
    QWidget* line = EditMarkerLine();
    const QPoint grab = line->mapToGlobal(line->rect().center());
    QTest::mouseMove(Window(), InWindow(grab));
    QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(grab));
    ASSERT_EQ(MouseMode(), MouseMarkerDrag);
    QTest::mouseMove(Window(), InWindow(At(0, 7 * kSecond)));
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(At(0, 7 * kSecond)));
    Settle();
    QTest::qWait(100);
    EXPECT_EQ(form_->FrameRender->FramesMade(), madeBefore) << "nobody sees the window";
    SetVideoFormVisible(true);
    Settle();
    EXPECT_NEAR(double(form_->FrameRender->GetTime()), double(7 * kSecond), double(Pixel()));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form_->FrameRender->FramesMade() > madeBefore; }, 5000))
        << "the marker's picture is composed once the window shows";
}

// An edit made while stopped composes the still picture at the marker again: Split by its key
// on the section under the marker, and Undo.
TEST_F(PointerTest, EditsComposeTheStillPictureAgain) {
    ASSERT_NO_FATAL_FAILURE(ScreenWithMarkerAtThree(ScreenWindow));
    ASSERT_TRUE(form_->FrameRender);
    Activate(); // the window took the focus when it showed
    QTest::keyClick(form_, Qt::Key_A, Qt::ControlModifier);
    Settle();
    form_->UpdateCommandStates();
    form_->FrameRender->WaitFrame();
    const size_t before = TrackList()[0]->Sections().size();
    for (const bool undo : {false, true}) {
        const int made = form_->FrameRender->FramesMade();
        if (undo)
            QTest::keyClick(form_, Qt::Key_Z, Qt::ControlModifier);
        else
            QTest::keyClick(form_, Qt::Key_Backslash, Qt::ControlModifier);
        Settle();
        ASSERT_EQ(TrackList()[0]->Sections().size(), undo ? before : before + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form_->FrameRender->FramesMade() > made; }, 5000))
            << (undo ? "undo" : "split") << " composes the picture again";
        form_->FrameRender->WaitFrame();
    }
}

// The play line dragged while the project plays: it follows the pointer, the frame tick leaves
// it there, and the release starts playback again from the released time. Standing still, the
// line is drawn faint; playing, solid.
TEST_F(PointerTest, PlayLineDraggedWhilePlayingRestartsPlaybackThere) {
    SetCursorRange(15 * kSecond, 15 * kSecond); // apart from the play line at 0 s
    Settle();
    QWidget* line = form_->PlaybackCursorForm;
    ASSERT_TRUE(line && line->isVisible());
    EXPECT_DOUBLE_EQ(form_->PlaybackCursorForm->LineOpacity(), 0.4);
    Activate();
    // Standing still, the faint line takes no press: it goes to what lies under it.
    const QPoint still(line->mapToGlobal(line->rect().center()).x(), At(0, 0).y());
    QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(still));
    EXPECT_EQ(MouseMode(), MouseIdle);
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(still));
    form_->Action(QStringLiteral("ActionPlayAll"))->trigger();
    ASSERT_TRUE(form_->PlayRender);
    EXPECT_DOUBLE_EQ(form_->PlaybackCursorForm->LineOpacity(), 1.0);
    const QPoint grab(line->mapToGlobal(line->rect().center()).x(), At(0, 0).y());
    QTest::mouseMove(Window(), InWindow(grab));
    QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(grab));
    ASSERT_EQ(MouseMode(), MousePlayDrag);
    const Ticks target = 9 * kSecond;
    QTest::mouseMove(Window(), InWindow(At(0, target)));
    QTest::qWait(120); // a few frame ticks
    if (!form_->PlayRender) {
        QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(At(0, target)));
        GTEST_SKIP() << "no sound output here: playback ended by itself";
    }
    EXPECT_DOUBLE_EQ(form_->PlaybackCursorForm->LineOpacity(), 1.0);
    EXPECT_NEAR(line->mapToGlobal(line->rect().center()).x(), At(0, target).x(), 2)
        << "the line stays with the pointer while the project plays";
    EXPECT_LT(form_->ElapsedPosition, 2 * kSecond) << "the play time is not the dragged one yet";
    QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(At(0, target)));
    EXPECT_EQ(MouseMode(), MouseIdle);
    EXPECT_NEAR(double(form_->ElapsedPosition), double(target), double(Pixel()));
    // Once the run stopped there has let go of the sound device (seconds on a busy machine, in
    // a sanitizer's build).
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->PlayRender != nullptr; }, 20000))
        << "playback goes on";
    EXPECT_NEAR(double(form_->PlayRender->GetTime()), double(target), double(kSecond))
        << "from the released time";
    form_->Action(QStringLiteral("ActionStop"))->trigger();
    EXPECT_FALSE(form_->PlayRender);
    EXPECT_DOUBLE_EQ(form_->PlaybackCursorForm->LineOpacity(), 0.4);
}

// Files dropped on the edit marker's line go onto the track under the drop, at the marker
// (not at the pixel of the drop).
TEST_F(PointerTest, FilesDroppedOnTheMarkerLineGoToTheMarker) {
    const Ticks marker = 9 * kSecond + 12'345;
    SetCursorRange(marker, marker);
    Settle();
    QWidget* line = EditMarkerLine();
    ASSERT_TRUE(line && line->isVisible());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(wave_))});
    // The line's right edge, on the second row.
    const QPoint global(line->mapToGlobal(QPoint(line->width() - 1, 0)).x(), At(1, 0).y());
    const QPoint inView = form_->TrackView->mapFromGlobal(global);
    ASSERT_TRUE(line->geometry().contains(inView));
    // The line takes no drops itself: the track view under it does, as the window system
    // delivers them (enter first, then the drop).
    QDragEnterEvent enter(inView, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(form_->TrackView, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(inView), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(form_->TrackView, &drop);
    ASSERT_TRUE(
        QTest::qWaitFor([] { return TrackList()[1]->Sections().size() == 2; }, kAddLimitMs));
    EXPECT_EQ(TrackList()[1]->Sections()[1]->Start(), marker);
    EXPECT_EQ(TrackList()[0]->Sections().size(), 2u) << "the first row is left alone";
}

// Files dropped on a row's header, the first of which cannot be opened (its error shows): the
// next file goes where the failed one was to start, the row's end, not to the marker's gap. A
// video whose sound cannot be opened keeps its picture, and the next file follows the picture.
TEST_F(PointerTest, AfterAFailedDroppedFileTheNextFollowsWhereItWasToGo) {
    const fs::path broken = folder_ / "broken.wav";
    std::ofstream(broken) << "not a sound";
    const bool ffmpeg = testsupport::HaveTool("ffmpeg");
    const fs::path video = folder_ / "soundless.mkv";
    if (ffmpeg) {
        ASSERT_EQ(testsupport::Tool(testsupport::Words(
                      {"ffmpeg"}, "-v error -y -f lavfi -i testsrc=d=2:s=160x120:r=25 -f lavfi "
                                  "-i anullsrc=r=44100:cl=stereo -map 0:v -map 1:a -c:v mpeg4 "
                                  "-c:a pcm_s16le -af atrim=end=0 -t 2 " +
                                      video.string())),
                  0);
    }
    struct Case {
        const char* what;
        fs::path first;
        Ticks firstEnd; // where the next file goes: the row's end, or the picture's end
        size_t firstParts;
    } cases[] = {{"a file that does not open", broken, 6 * kSecond, 0},
                 {"a video whose sound does not open", video, 11 * kSecond, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.first == video && !ffmpeg) continue;
        // The second row ends at 6 s; the marker past it has room for anything.
        SetCursorRange(9 * kSecond, 9 * kSecond);
        Settle();
        const size_t boxes = boxes_->boxes.size();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.first.string())),
                      QUrl::fromLocalFile(QString::fromStdString(wave_))});
        const QPoint header(form_->TrackView->mapToGlobal(QPoint(int(HeaderWidth()) / 2, 0)).x(),
                            At(1, 0).y());
        const QPoint inView = form_->TrackView->mapFromGlobal(header);
        QDragEnterEvent enter(inView, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_->TrackView, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(inView), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_->TrackView, &drop);
        const size_t expected = 1 + c.firstParts + 1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return TrackList()[1]->Sections().size() == expected; },
                                    kAddLimitMs));
        ASSERT_EQ(boxes_->boxes.size(), boxes + 1) << "the failure is shown once";
        EXPECT_EQ(boxes_->boxes.back().text, L"Cannot open " +
                                                 std::wstring(c.firstParts ? L"Audio" : L"Media") +
                                                 L" in file:\n" + Text::FromUtf8(c.first.string()));
        const auto& row = TrackList()[1]->Sections();
        if (c.firstParts) {
            EXPECT_EQ(row[1]->Start(), 9 * kSecond) << "the picture at the marker";
        }
        const Section* next = row[1 + c.firstParts];
        EXPECT_EQ(next->TimelineLength(), 6 * kSecond) << "the 6 s wave";
        EXPECT_EQ(next->Start(), c.firstEnd);
        EXPECT_EQ(SelectionList().size(), c.firstParts + 1) << "what was added is selected";
        PerformUndo();
        Settle();
        ASSERT_EQ(TrackList().size(), 2u) << "one step takes the drop back";
        ASSERT_EQ(TrackList()[1]->Sections().size(), 1u);
    }
}

// Zoom from the keyboard fits the time bar to the new view: a bar once stretched by a view far
// past the project's end shrinks back to the project's end.
TEST_F(PointerTest, ZoomFitsTheTimeBarToTheView) {
    SetCursorRange(0, 0);
    SetViewRange(100 * kSecond, 120 * kSecond);
    Settle();
    SetViewRange(0, 20 * kSecond);
    Settle();
    ASSERT_GT(form_->Time->maximum(), 90'000) << "the bar still reaches 120 s";
    Activate();
    QTest::keyClick(form_, Qt::Key_Up, Qt::ControlModifier);
    Settle();
    ASSERT_EQ(GetViewRange().end - GetViewRange().start, 10 * kSecond);
    // The project ends at 16 s: the bar spans 16 s x 1.001, less the 10 s page (milliseconds).
    EXPECT_NEAR(form_->Time->maximum(), 16'016 - 10'000, 1);
    // The view's limits hold: 15 ms zoomed in gives 10 ms, 20 h zoomed out gives 24 h.
    struct Case {
        Ticks length;
        Qt::Key key;
        Ticks expected;
    };
    for (const Case c : {Case{150'000, Qt::Key_Up, 100'000},
                         Case{20 * 3600 * kSecond, Qt::Key_Down, 24 * 3600 * kSecond}}) {
        SetViewRange(0, c.length);
        Settle();
        Activate();
        QTest::keyClick(form_, c.key, Qt::ControlModifier);
        Settle();
        EXPECT_EQ(GetViewRange().end - GetViewRange().start, c.expected) << c.length;
    }
}

// Find hidden by Find again keeps Enter searching; Close stops it.
TEST_F(PointerTest, EnterSearchesAfterFindHidesTheBarButNotAfterClose) {
    SelectAlone(Sec(0, 0));
    Settle();
    QTest::keyClick(form_, Qt::Key_F, Qt::ControlModifier);
    auto* edit = form_->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    ASSERT_TRUE(edit && edit->isVisible());
    QTest::keyClicks(edit, QStringLiteral("a2"));
    QTest::keyClick(edit, Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(form_->FindBar->isVisible());
    QTest::keyClick(form_, Qt::Key_Enter, Qt::KeypadModifier);
    Settle();
    EXPECT_EQ(SelectionList(), SectionList{Sec(0, 1)}) << "Enter finds A2 with the bar hidden";

    QTest::keyClick(form_, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(form_->FindBar->isVisible());
    QTest::keyClicks(edit, QStringLiteral("b"));
    auto* close = form_->FindBar->findChild<QToolButton*>(QStringLiteral("FindClose"));
    ASSERT_TRUE(close);
    close->click();
    ASSERT_FALSE(form_->FindBar->isVisible());
    QTest::keyClick(form_, Qt::Key_Return);
    Settle();
    EXPECT_EQ(SelectionList(), SectionList{Sec(0, 1)}) << "after Close, Enter finds nothing";
}

// The play and stop marks are laid out over the whole track view (ruler, rows and the time
// scroll bar) from the track area's top: their middle lies half the ruler's and the scroll
// bar's height below the track area's.
class PlayMarkTest : public HoverMarkTest {
protected:
    // The middle of the ink in a column of the picture (-1 when the column is clear).
    double InkMiddle(int x) const {
        const QImage& buffer = form_->ImageOverlayForm->Buffer;
        int top = -1, bottom = -1;
        for (int y = 0; y < buffer.height(); ++y)
            if (buffer.valid(x, y) && qAlpha(buffer.pixel(x, y)) > 0) {
                if (top < 0) top = y;
                bottom = y;
            }
        return top < 0 ? -1 : (top + bottom) / 2.0;
    }
    double MarkMiddle() const { return form_->TrackView->height() * 0.5; }
};

TEST_F(PlayMarkTest, PlayTriangleCentresOnTheTrackView) {
    // Both with the time scroll bar shown (a view shorter than the project) and hidden.
    std::set<int> bars;
    for (const Ticks view : {5 * kSecond, 40 * kSecond}) {
        SCOPED_TRACE(view);
        SetViewRange(0, view);
        Settle();
        const int bar = form_->Time->isVisible() ? form_->Time->height() : 0;
        bars.insert(bar);
        ASSERT_EQ(form_->TrackView->height(),
                  form_->TimeLine->height() + form_->TrackBox->height() + bar);
        ASSERT_NO_FATAL_FAILURE(Hover("ButtonPlayAll"));
        // The triangle's left side stands 1 px right of the time area's start.
        const int start = int(HeaderWidth());
        EXPECT_NEAR(InkMiddle(start + 10), MarkMiddle(), 1.5);
        EXPECT_NEAR(InkMiddle(start + 150), MarkMiddle(), 1.5);
        EXPECT_EQ(InkMiddle(start - 2), -1) << "nothing left of the time area";
        EXPECT_NEAR(MarkMiddle() - form_->TrackBox->height() * 0.5,
                    (form_->TimeLine->height() + bar) * 0.5, 0.5);
    }
    EXPECT_EQ(bars.size(), 2u) << "the scroll bar shown once and hidden once";
}

// The Stop button's square: centred at half of (time area width + 100) from the track area's
// left edge, where the picture layer starts.
TEST_F(PlayMarkTest, StopSquareSitsWhereItsFormulaPutsIt) {
    form_->Action(QStringLiteral("ActionPlayAll"))->trigger();
    Activate();
    if (!form_->PlayRender) GTEST_SKIP() << "no sound output here";
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonStop"));
    const QImage& buffer = form_->ImageOverlayForm->Buffer;
    const int w = form_->TrackView->width() - int(HeaderWidth());
    const int cy = int(MarkMiddle());
    const int cx = int((w + 100) * 0.5);
    auto inked = [&](int x) { return buffer.valid(x, cy) && qAlpha(buffer.pixel(x, cy)) > 0; };
    EXPECT_TRUE(inked(cx - 95));
    EXPECT_TRUE(inked(cx + 95));
    EXPECT_FALSE(inked(cx - 110));
    EXPECT_FALSE(inked(cx + 110));
    EXPECT_NEAR(InkMiddle(cx), MarkMiddle(), 1.5);
    form_->Action(QStringLiteral("ActionStop"))->trigger();
}

// Add Video with the marker past the view's right end: the mark stands at the right edge on the
// selected row and, for the video's sound, on the row below, even where no track is yet.
TEST_F(HoverMarkTest, AddVideoMarksTheRowAndTheRowBelowAtTheRightEdge) {
    SetSelectedTrack(TrackList()[1]); // the last row
    SetCursorRange(30 * kSecond, 30 * kSecond);
    Settle();
    Activate();
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonAddVideo"));
    const QImage& buffer = form_->ImageOverlayForm->Buffer;
    for (const int row : {1, 2}) {
        const QRectF r = SectionScreenRect(row, 0, 1, false);
        const double h = r.height();
        const int left = int(buffer.width() - 50 - h * 0.5);
        const QRgb at = buffer.pixel(left + 2, int(r.center().y()));
        EXPECT_GT(qGreen(at), 200) << "row " << row << ": the green end of the mark";
        EXPECT_EQ(qAlpha(buffer.pixel(left - 30, int(r.center().y() + h * 0.4))), 0)
            << "row " << row << ": clear left of the mark";
    }
}

// The picture layer lies over the headers' column too: a split mark at the view's left edge
// reaches into it.
TEST_F(HoverMarkTest, SplitMarkAtTheViewsLeftEdgeReachesOverTheHeaders) {
    SetViewRange(2 * kSecond, 20 * kSecond); // A (1 .. 7 s) goes on left of the view
    SelectAlone(Sec(0, 0));
    SetCursorRange(2 * kSecond + Pixel() * 10, 2 * kSecond + Pixel() * 10);
    Settle();
    Activate();
    ASSERT_NO_FATAL_FAILURE(Hover("ButtonSplit"));
    const QImage& buffer = form_->ImageOverlayForm->Buffer;
    const QRectF row = SectionScreenRect(0, 0, 1, true);
    int inked = 0;
    for (int x = int(row.left()) - int(HeaderWidth()); x < int(row.left()); ++x) {
        const QPoint p = form_->ImageOverlayForm->mapFromGlobal(QPoint(x, int(row.center().y())));
        if (buffer.valid(p) && qAlpha(buffer.pixel(p)) > 0) ++inked;
    }
    EXPECT_GT(inked, 20) << "the mark's left part over the header";
}

// The add buttons' marks write their kind's sign at the mark's left, in black: the sign of the
// kind's picture (Symbola's, where the dingbat font is not installed) or "A" for a caption.
TEST_F(HoverMarkTest, AddMarksWriteTheirKindsSign) {
    SetSelectedTrack(TrackList()[0]);
    SetCursorRange(9 * kSecond, 9 * kSecond);
    Settle();
    Activate();
    const QRectF r = SectionScreenRect(0, 9 * kSecond, 9 * kSecond + 1, false);
    const int h = int(r.height());
    struct Case {
        const char* button;
        int kind;
    } cases[] = {{"ButtonAddAudio", 1},
                 {"ButtonAddVideo", 2},
                 {"ButtonAddImage", 3},
                 {"ButtonAddCaption", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const AddGlyph glyph = AddGlyphOf(c.kind);
        QFont f;
        f.setFamilies(glyph.families);
        f.setPixelSize(std::max(1, int(h * 0.5)));
        ASSERT_TRUE(QFontMetrics(f).inFontUcs4(glyph.text.toUcs4().front()))
            << glyph.families.front().toStdString() << " lacks the sign";
        // The sign's ink as the font draws it, and as the mark shows it.
        QImage alone(100, h, QImage::Format_ARGB32_Premultiplied);
        alone.fill(Qt::white);
        QPainter p(&alone);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRectF(5, 0, 95, h), Qt::AlignLeft | Qt::AlignVCenter, glyph.text);
        p.end();
        ASSERT_NO_FATAL_FAILURE(Hover(c.button));
        const QImage& buffer = form_->ImageOverlayForm->Buffer;
        auto inkBox = [](const QImage& image, QRect area) {
            QRect box;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QRgb px = image.pixel(x, y);
                    if (qAlpha(px) == 255 && qRed(px) < 40 && qGreen(px) < 40 && qBlue(px) < 40)
                        box |= QRect(x, y, 1, 1);
                }
            return box;
        };
        // The mark's left part (the gradient is still bright green there).
        const QRect markLeft(int(r.left()), int(r.top()), 45, h);
        const QRect shown = inkBox(buffer, markLeft);
        const QRect drawn = inkBox(alone, QRect(0, 0, 45, h));
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_NEAR(shown.width(), drawn.width(), 2);
        EXPECT_NEAR(shown.height(), drawn.height(), 2);
        EXPECT_NEAR(shown.left() - markLeft.left(), drawn.left(), 2);
    }
}

// A right press on a section selects it; the menu it opens offers the commands for that
// selection at once (they were disabled while nothing was selected).
TEST_F(PointerTest, SectionMenuOffersTheCommandsForTheSectionItSelected) {
    ASSERT_TRUE(SelectionList().empty());
    ASSERT_FALSE(SectionClipboardHasSections());
    ASSERT_FALSE(form_->Action(QStringLiteral("ActionCopy"))->isEnabled());
    ASSERT_NO_FATAL_FAILURE(MenuCommand(At(0, 3 * kSecond), QStringLiteral("ActionCopy")));
    EXPECT_EQ(SelectionList(), SectionList{Sec(0, 0)});
    EXPECT_TRUE(SectionClipboardHasSections()) << "Copy was offered and chosen";
}

// The marker's clock reads the same whether the marker's move or the frame tick wrote it last.
TEST_F(PointerTest, MarkerClockReadsOneTextForOneTime) {
    SetCursorRange(12'345'678, 12'345'678); // 1.2345678 s
    Settle();
    EXPECT_EQ(form_->CursorTime->text(), QStringLiteral("00:00:01.235"));
    QTest::qWait(80); // frame ticks
    EXPECT_EQ(form_->CursorTime->text(), QStringLiteral("00:00:01.235"));
}

// The recorders start and stop playback through the host while their own window is active,
// when every command of the main window is disabled: the play still starts and stops.
TEST_F(PointerTest, RecorderPlaysFromTheMarkerWhileItsWindowHasTheCommands) {
    SetCursorRange(2 * kSecond, 2 * kSecond);
    Settle();
    QWidget recorder(nullptr, Qt::Window);
    recorder.show();
    recorder.activateWindow();
    QApplication::setActiveWindow(&recorder);
    form_->UpdateCommandStates();
    ASSERT_FALSE(form_->Action(QStringLiteral("ActionPlayFromMarker"))->isEnabled());
    UserInterface().PlayFromMarker();
    ASSERT_TRUE(form_->PlayRender);
    EXPECT_EQ(form_->PlayRender->GetTime(), 2 * kSecond);
    UserInterface().StopPlayback();
    EXPECT_FALSE(form_->PlayRender);
}

// Move's "Marker" takes the edit marker's time however it is chosen: the mouse, Space, or a
// screen reader's toggle (which changes the button's state without a click); OK moves there.
TEST_F(PointerTest, MoveToTheMarkerHoweverTheChoiceIsMade) {
    for (testsupport::Press how : testsupport::AllPresses()) {
        SCOPED_TRACE(testsupport::PressName(how));
        SetCursorRange(9 * kSecond, 9 * kSecond);
        SelectAlone(Sec(0, 1)); // A2 at 12 s, 5 s after A
        form_->UpdateCommandStates();
        QString shown;
        bool pressed = false;
        OnNextDialog<TMoveForm>([&](TMoveForm* d) {
            EXPECT_EQ(testsupport::ClickOnlyButtons(d), QStringList{});
            pressed = testsupport::PressButton(d->Marker, how);
            QApplication::processEvents();
            shown = d->Time->text();
            QTest::keyClick(d, Qt::Key_Return);
        });
        form_->Action(QStringLiteral("ActionMove"))->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 3000));
        EXPECT_TRUE(pressed);
        EXPECT_EQ(shown, QString::fromStdWString(TicksToPreciseText(9 * kSecond)));
        EXPECT_TRUE(QTest::qWaitFor([] { return Sec(0, 1)->Start() == 9 * kSecond; }, 3000));
        Activate();
        form_->Action(QStringLiteral("ActionUndo"))->trigger();
        EXPECT_TRUE(QTest::qWaitFor([] { return Sec(0, 1)->Start() == 12 * kSecond; }, 3000));
    }
}

// A track's Mute and Solo change the track however they are pressed; the buttons set to show
// the track (solo taking mute away, undo) record nothing of their own.
TEST_F(PointerTest, TrackMuteAndSoloFollowTheirButtonsHoweverPressed) {
    // No toggle of the main window (the rows' Solo and Mute among them) listens to clicks only.
    EXPECT_EQ(testsupport::ClickOnlyButtons(form_), QStringList{});
    EXPECT_EQ(testsupport::UserOnlyControls(form_), QStringList{});
    const std::string before = ProjectToText();
    for (testsupport::Press how : testsupport::AllPresses()) {
        SCOPED_TRACE(testsupport::PressName(how));
        Track* track = TrackList()[1];
        auto* row = dynamic_cast<TTrackFrame*>(track->Header());
        ASSERT_TRUE(row);
        const QString undoBefore = form_->Action(QStringLiteral("ActionUndo"))->text();
        ASSERT_TRUE(testsupport::PressButton(row->MuteButton(), how));
        Settle();
        EXPECT_TRUE(track->Mute());
        ASSERT_TRUE(testsupport::PressButton(row->SoloButton(), how));
        Settle();
        EXPECT_EQ(SoloTrack(), track);
        EXPECT_FALSE(track->Mute()) << "solo and mute exclude each other";
        EXPECT_FALSE(row->MuteButton()->isChecked());
        ASSERT_TRUE(testsupport::PressButton(row->SoloButton(), how));
        Settle();
        EXPECT_EQ(SoloTrack(), nullptr);
        // Three presses, three steps; the buttons follow each undo and add none.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(CanUndo()) << i;
            Activate();
            form_->Action(QStringLiteral("ActionUndo"))->trigger();
            Settle();
        }
        EXPECT_EQ(form_->Action(QStringLiteral("ActionUndo"))->text(), undoBefore);
        EXPECT_FALSE(track->Mute());
        EXPECT_EQ(SoloTrack(), nullptr);
        EXPECT_FALSE(row->MuteButton()->isChecked());
        EXPECT_FALSE(row->SoloButton()->isChecked());
        EXPECT_EQ(ProjectToText(), before);
        ClearRedo();
    }
}

namespace {

// The widgets a screen reader finds under `parent`, in its order, that are of type T and shown.
template <class T> std::vector<T*> ReaderOrder(QWidget* parent) {
    std::vector<T*> found;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(parent);
    for (int i = 0; a && i < a->childCount(); ++i)
        if (QAccessibleInterface* child = a->child(i))
            if (auto* w = dynamic_cast<T*>(child->object()); w && w->isVisible())
                found.push_back(w);
    return found;
}

// The rows the Tab key walks from the first row's first stop, each once, in the order reached.
std::vector<TTrackFrame*> TabOrder(QWidget* content) {
    std::vector<TTrackFrame*> rows;
    QWidget* start = nullptr;
    for (QWidget* w = content->nextInFocusChain(); w && w != content; w = w->nextInFocusChain())
        if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()) {
            start = w;
            break;
        }
    if (!start) return rows;
    QWidget* w = start;
    do {
        if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()) {
            TTrackFrame* row = nullptr;
            for (QWidget* up = w; up && !row; up = up->parentWidget())
                row = dynamic_cast<TTrackFrame*>(up);
            if (row && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
        }
        w = w->nextInFocusChain();
    } while (w && w != start);
    return rows;
}

std::vector<TTrackFrame*> ShownRows() {
    std::vector<TTrackFrame*> rows;
    for (Track* t : TrackList())
        rows.push_back(dynamic_cast<TTrackFrame*>(t->Header()));
    return rows;
}

std::vector<TSectionFrame*> ShownSections(Track* track) {
    std::vector<TSectionFrame*> frames;
    for (Section* s : track->Sections())
        if (auto* f = dynamic_cast<TSectionFrame*>(s->Frame()); f && f->isVisible())
            frames.push_back(f);
    return frames;
}

} // namespace

// A screen reader and Tab walk the track rows as they stand, after Move Up and Move Down, undo
// and redo; a screen reader walks a row's sections as they stand, after a paste between two
// and its undo and redo.
TEST_F(PointerTest, ScreenReaderAndTabWalkRowsAndSectionsAsShown) {
    form_->Action(QStringLiteral("ActionTrackAdd"))->trigger();
    form_->Action(QStringLiteral("ActionTrackAdd"))->trigger();
    Settle();
    ASSERT_EQ(TrackList().size(), 4u);
    QWidget* content = form_->TrackContent;
    auto check = [&](const char* when) {
        Settle();
        EXPECT_EQ(ReaderOrder<TTrackFrame>(content), ShownRows()) << when;
        EXPECT_EQ(TabOrder(content), ShownRows()) << when;
    };
    check("four rows");
    Track* third = TrackList()[2];
    SetSelectedTrack(third);
    Activate();
    form_->Action(QStringLiteral("ActionTrackDown"))->trigger();
    ASSERT_EQ(TrackList()[3], third);
    check("the third moved down");
    form_->Action(QStringLiteral("ActionTrackUp"))->trigger();
    form_->Action(QStringLiteral("ActionTrackUp"))->trigger();
    ASSERT_EQ(TrackList()[1], third);
    check("moved up twice");
    form_->Action(QStringLiteral("ActionUndo"))->trigger();
    check("undo");
    form_->Action(QStringLiteral("ActionUndo"))->trigger();
    form_->Action(QStringLiteral("ActionUndo"))->trigger();
    ASSERT_EQ(TrackList()[2], third);
    check("undone");
    form_->Action(QStringLiteral("ActionRedo"))->trigger();
    check("redo");

    // A copy of A2 (4 s) pasted into the 5 s gap between A (1-7 s) and A2 (12 s).
    Track* one = nullptr;
    for (Track* t : TrackList())
        if (t->Sections().size() == 2) one = t;
    ASSERT_TRUE(one);
    SelectAlone(one->Sections()[1]);
    SetSelectedTrack(one);
    Activate();
    form_->Action(QStringLiteral("ActionCopy"))->trigger();
    SetCursorRange(7 * kSecond + kSecond / 2, 7 * kSecond + kSecond / 2);
    form_->UpdateCommandStates();
    form_->Action(QStringLiteral("ActionPaste"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->Sections().size() == 3; }, 3000));
    auto checkSections = [&](const char* when) {
        Settle();
        auto* row = dynamic_cast<TTrackFrame*>(one->Header());
        ASSERT_TRUE(row);
        EXPECT_EQ(ReaderOrder<TSectionFrame>(row->Content()), ShownSections(one)) << when;
    };
    EXPECT_EQ(one->Sections()[1]->Start(), 7 * kSecond + kSecond / 2);
    checkSections("pasted between");
    form_->Action(QStringLiteral("ActionUndo"))->trigger();
    ASSERT_EQ(one->Sections().size(), 2u);
    checkSections("paste undone");
    form_->Action(QStringLiteral("ActionRedo"))->trigger();
    ASSERT_EQ(one->Sections().size(), 3u);
    checkSections("paste redone");
}
