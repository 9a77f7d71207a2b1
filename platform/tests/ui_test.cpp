// The dialog base and the program's style, offscreen.
#include "platform/ui/bandedstyle.h"
#include "platform/ui/baseform.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/keyorder.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/threadwake.h"
#include "testsupport/qt_pool_count.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

} // namespace

TEST(BaseForm, CancelButtonEscAndCloseBoxTakeOneRoad) {
    EnsureApp();
    // A dialog with a question before it closes, as the effect editors have.
    class Asking : public TBaseForm {
    public:
        using TBaseForm::TBaseForm;
        int asked = 0;
        bool allow = false;
        void reject() override {
            ++asked;
            if (allow) TBaseForm::reject();
        }
    };
    struct Road {
        const char* name;
        void (*take)(Asking&);
    } roads[] = {
        {"Cancel button", [](Asking& f) { QTest::mouseClick(f.CancelButton(), Qt::LeftButton); }},
        {"Esc", [](Asking& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"close box", [](Asking& f) { f.close(); }},
    };
    for (const Road& road : roads) {
        Asking form(nullptr);
        form.show();
        road.take(form);
        EXPECT_EQ(form.asked, 1) << road.name;
        EXPECT_TRUE(form.isVisible()) << road.name; // the question kept it open
        form.allow = true;
        road.take(form);
        EXPECT_EQ(form.asked, 2) << road.name;
        EXPECT_FALSE(form.isVisible()) << road.name;
        EXPECT_EQ(form.result(), TBaseForm::kResultCancel) << road.name;
    }
}

TEST(BaseForm, ButtonsGiveTheirModalResults) {
    EnsureApp();
    for (const char* button : {"OK", "Cancel"}) {
        TBaseForm form(nullptr);
        QTimer::singleShot(0, [&form, button] {
            form.findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        EXPECT_EQ(form.exec(),
                  std::string(button) == "OK" ? TBaseForm::kResultOk : TBaseForm::kResultCancel);
    }
}

TEST(BaseForm, ButtonsReadOkCancelHelpAtTheRightEdgeEachWithFivePixelsOnItsRight) {
    EnsureApp();
    TBaseForm form(nullptr);
    form.SetClientSize(303, 37);
    form.show();
    int right = form.width();
    for (const char* name : {"Help", "Cancel", "OK"}) {
        const auto* b = form.findChild<QPushButton*>(QString::fromLatin1(name));
        const QRect r(b->mapTo(&form, QPoint(0, 0)), b->size());
        EXPECT_EQ(r.size(), QSize(80, 25)) << name;
        EXPECT_EQ(right - (r.right() + 1), 5) << name;
        EXPECT_EQ(form.height() - (r.bottom() + 1), 5) << name;
        right = r.left();
    }
}

TEST(BaseForm, HelpPageLiesInTheHelpFolderBesideTheProgram) {
    EnsureApp();
    TBaseForm form(nullptr);
    form.SetHelpKey("OptionsPlayback.html");
    EXPECT_EQ(form.HelpPagePath(),
              QCoreApplication::applicationDirPath() + "/Help/OptionsPlayback.html");
}

TEST(BaseForm, ShownCentredOnItsOwnerAndBelowItsTop) {
    EnsureApp();
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    owner.show();
    {
        TBaseForm form(&owner);
        form.resize(200, 100);
        form.show();
        EXPECT_NEAR(form.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2);
        EXPECT_NEAR(form.frameGeometry().center().y(), owner.frameGeometry().center().y(), 2);
    }
    {
        // Taller than its owner: the top stays 15 pixels below the owner's top.
        QWidget low;
        low.setGeometry(100, 100, 800, 300);
        low.show();
        TBaseForm form(&low);
        form.resize(200, 400);
        form.show();
        EXPECT_EQ(form.frameGeometry().top(), low.frameGeometry().top() + 15);
    }
}

// An owner shown a moment ago is placed by the window manager only when it maps it: a dialog shown
// before that goes over where the owner then is, not where it was asked to go. A hidden owner
// keeps the dialog over the place it was last shown at.
TEST(BaseForm, PlacedOverWhereAnOwnerJustShownEndsUp) {
    EnsureApp();
    QWidget owner;
    owner.setGeometry(10, 10, 300, 200);
    owner.show();
    if (owner.windowHandle()->isExposed()) GTEST_SKIP() << "the platform exposes at once";
    TBaseForm form(&owner);
    form.resize(120, 60);
    form.show();
    // The window manager puts the owner elsewhere as it maps it.
    owner.move(350, 250);
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.windowHandle()->isExposed(); }, 5000));
    QTest::qWait(50);
    EXPECT_NEAR(form.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2);
    EXPECT_NEAR(form.frameGeometry().center().y(), owner.frameGeometry().center().y(), 2);
    form.hide();
    // Hidden, the owner still places its dialogs where it was.
    owner.hide();
    TBaseForm later(&owner);
    later.resize(120, 60);
    later.show();
    EXPECT_NEAR(later.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2);
    EXPECT_NEAR(later.frameGeometry().center().y(), owner.frameGeometry().center().y(), 2);
}

TEST(BaseForm, DialogsAndMessageBoxesStayInsideTheOwnersScreen) {
    EnsureApp();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // An owner hanging over the bottom right corner of the screen.
    QWidget owner;
    owner.setGeometry(area.right() - 150, area.bottom() - 100, 600, 400);
    owner.show();
    auto inside = [&area](const QRect& r) {
        return r.left() >= area.left() && r.top() >= area.top() && r.right() <= area.right() &&
               r.bottom() <= area.bottom();
    };
    {
        TBaseForm form(&owner);
        form.SetClientSize(303, 137);
        form.show();
        EXPECT_TRUE(inside(form.frameGeometry()))
            << form.frameGeometry().x() << "," << form.frameGeometry().y();
    }
    // A question over that owner: its No stays reachable.
    SetMainWindow(&owner);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = true;
                EXPECT_TRUE(inside(box->frameGeometry()))
                    << box->frameGeometry().x() << "," << box->frameGeometry().y();
                QAbstractButton* no = box->button(QMessageBox::No);
                EXPECT_TRUE(no && inside(QRect(no->mapToGlobal(QPoint(0, 0)), no->size())));
                QTest::mouseClick(no, Qt::LeftButton);
            }
    });
    EXPECT_EQ(AskYesNo(L"An unsaved project was found.  Recover the project?"), MsgResult::No);
    EXPECT_TRUE(seen);
    SetMainWindow(nullptr);

    // Placement alone: a window larger than the area keeps its top-left corner inside.
    EXPECT_EQ(KeepOnScreen(QPoint(area.left() - 50, area.top() - 50), QSize(10, 10), &owner),
              area.topLeft());
    EXPECT_EQ(KeepOnScreen(area.topLeft() + QPoint(5, 5), area.size() * 2, &owner), area.topLeft());
}

TEST(MessageBox, AQuestionDismissedByEscOrTheCloseBoxIsNotAnsweredNo) {
    EnsureApp();
    struct Road {
        const char* name;
        void (*take)(QMessageBox&);
        int plain;     // what AskYesNo gives
        int dismissed; // what AskYesNoOrDismiss gives
    } roads[] = {
        {"Esc", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, MsgResult::No,
         MsgResult::Cancel},
        {"close box", [](QMessageBox& b) { b.close(); }, MsgResult::No, MsgResult::Cancel},
        {"No", [](QMessageBox& b) { QTest::mouseClick(b.button(QMessageBox::No), Qt::LeftButton); },
         MsgResult::No, MsgResult::No},
        {"Yes",
         [](QMessageBox& b) { QTest::mouseClick(b.button(QMessageBox::Yes), Qt::LeftButton); },
         MsgResult::Yes, MsgResult::Yes},
        {"Enter", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, MsgResult::Yes,
         MsgResult::Yes},
    };
    for (const Road& road : roads) {
        for (const bool dismissable : {false, true}) {
            bool seen = false, stuck = false;
            QTimer::singleShot(0, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                        seen = true;
                        road.take(*box);
                        QPointer<QMessageBox> open(box);
                        // A road that does not close the box fails instead of hanging.
                        QTimer::singleShot(2000, [open, &stuck] {
                            if (!open || !open->isVisible()) return;
                            stuck = true;
                            open->done(0);
                        });
                    }
            });
            const std::wstring text = L"An unsaved project was found.  Recover the project?";
            const int got = dismissable ? AskYesNoOrDismiss(text) : AskYesNo(text);
            EXPECT_TRUE(seen) << road.name;
            EXPECT_FALSE(stuck) << road.name;
            EXPECT_EQ(got, dismissable ? road.dismissed : road.plain)
                << road.name << (dismissable ? " (dismissable)" : "");
        }
    }
}

// A screen reader's bridge as the toolkit runs it: every key press from the display is held
// until the reader has seen it, then delivered as a copy posted to the window, while the
// shortcuts have already answered the key on its arrival.
class ReaderBridge : public QObject {
public:
    ReaderBridge() { qApp->installEventFilter(this); }
    ~ReaderBridge() override { qApp->removeEventFilter(this); }
    void Deliver() {
        for (auto& [window, key] : held_)
            if (window) QCoreApplication::postEvent(window, key.release());
        held_.clear();
        QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!event->spontaneous() || !qobject_cast<QWindow*>(watched) ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        held_.emplace_back(
            qobject_cast<QWindow*>(watched),
            std::make_unique<QKeyEvent>(key->type(), key->key(), key->modifiers(), key->text()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QWindow>, std::unique_ptr<QKeyEvent>>> held_;
};

TEST(KeyOrder, KeysPressedBeforeAMenuOpenedNeverReachIt) {
    EnsureApp();
    InstallKeyOrder();
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"));
    QAction* fuse = file->addAction(QStringLiteral("&Fuse"));
    int fused = 0;
    QObject::connect(fuse, &QAction::triggered, [&fused] { ++fused; });
    auto* volume = new QSlider(Qt::Horizontal);
    volume->setRange(0, 150);
    volume->setValue(100);
    window.setCentralWidget(volume);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    volume->setFocus();
    QWindow* handle = window.windowHandle();

    ReaderBridge bridge;
    // Alt+F as the display sends it: Alt, then F with Alt held. The shortcut opens the menu at
    // once; the Alt press comes only after it, and F (a shortcut's key) not at all.
    QTest::keyPress(handle, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyPress(handle, Qt::Key_F, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), file);
    bridge.Deliver();
    EXPECT_EQ(QApplication::activePopupWidget(), file) << "the late Alt closed the menu";
    // A key pressed after the menu opened is the menu's.
    QTest::keyRelease(handle, Qt::Key_F, Qt::AltModifier);
    QTest::keyRelease(handle, Qt::Key_Alt, Qt::NoModifier);
    QWindow* menu = file->windowHandle();
    QTest::keyPress(menu, Qt::Key_Down);
    bridge.Deliver();
    EXPECT_EQ(QApplication::activePopupWidget(), file);
    EXPECT_EQ(file->activeAction(), fuse);
    EXPECT_EQ(volume->value(), 100);
    EXPECT_EQ(fused, 0);
    QTest::keyClick(menu, Qt::Key_Escape);
    bridge.Deliver();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(KeyOrder, AKeyTypedJustBeforeAMenuOpenedGoesToTheFieldItWasTypedIn) {
    EnsureApp();
    InstallKeyOrder();
    QMainWindow window;
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("&Edit"));
    int copied = 0;
    QObject::connect(edit->addAction(QStringLiteral("&Copy")), &QAction::triggered,
                     [&copied] { ++copied; });
    auto* field = new QLineEdit;
    window.setCentralWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QWindow* handle = window.windowHandle();

    ReaderBridge bridge;
    // "c" typed, then Alt+E before the reader let the "c" through: the "c" is the field's, not
    // the access key of the menu's Copy.
    QTest::keyClick(handle, Qt::Key_C, Qt::NoModifier);
    QTest::keyPress(handle, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyPress(handle, Qt::Key_E, Qt::AltModifier);
    ASSERT_EQ(QApplication::activePopupWidget(), edit);
    bridge.Deliver();
    EXPECT_EQ(field->text(), QStringLiteral("c"));
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(QApplication::activePopupWidget(), edit);
    QTest::keyClick(edit->windowHandle(), Qt::Key_Escape);
    bridge.Deliver();
}

TEST(UiThreadWake, AWorkersPostsWakeTheRestingLoopAndRunOnTheUiThread) {
    EnsureApp();
    // The worker writes a plain value, posts, and waits for the UI thread to have read it: the
    // reads are ordered by the wake alone (a thread checker sees any gap), and each post wakes
    // a loop that rests with nothing else to do.
    constexpr int rounds = 100;
    UiThreadWake wake;
    QEventLoop loop;
    const std::thread::id ui = std::this_thread::get_id();
    int data = 0;
    std::atomic<int> seen{0};
    bool wrongThread = false;
    wake.Install(QAbstractEventDispatcher::instance(), [&] {
        if (std::this_thread::get_id() != ui) wrongThread = true;
        // One read: once seen is stored the worker may write the next value.
        const int value = data;
        seen.store(value, std::memory_order_release);
        if (value == rounds) loop.quit();
    });
    std::thread worker([&] {
        for (int k = 1; k <= rounds; ++k) {
            data = k;
            wake.Post();
            while (seen.load(std::memory_order_acquire) != k)
                std::this_thread::yield();
        }
    });
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_EQ(seen.load(), rounds);
    EXPECT_FALSE(wrongThread);
    EXPECT_LT(clock.elapsed(), 20000);

    // Posts before the loop turns are one call; after Remove none runs.
    int calls = 0;
    wake.Install(QAbstractEventDispatcher::instance(), [&] { ++calls; });
    std::thread burst([&] {
        for (int i = 0; i < 1000; ++i)
            wake.Post();
    });
    burst.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    wake.Remove();
    std::thread late([&] { wake.Post(); });
    late.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

namespace {

// A window with a control of every kind the program's dialogs use, the tall ones tall: group
// boxes (titled, untitled, checkable), a tab page, frames of every shape, sliders both ways,
// a list, a scroll area with both bars, fields and buttons.
std::unique_ptr<QWidget> EveryKindOfControl() {
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 760);
    auto* grid = new QGridLayout(window.get());
    auto* titled = new QGroupBox(QStringLiteral(" Preview "));
    auto* inTitled = new QVBoxLayout(titled);
    auto* scroll = new QScrollArea;
    auto* inner = new QWidget;
    inner->resize(1600, 1200);
    scroll->setWidget(inner);
    inTitled->addWidget(scroll);
    grid->addWidget(titled, 0, 0, 2, 2);
    auto* untitled = new QGroupBox;
    auto* inUntitled = new QVBoxLayout(untitled);
    auto* list = new QListWidget;
    for (int i = 0; i < 40; ++i)
        list->addItem(QStringLiteral("Item %1").arg(i));
    inUntitled->addWidget(list);
    grid->addWidget(untitled, 0, 2);
    auto* checkable = new QGroupBox(QStringLiteral("Mouse picture-in-picture"));
    checkable->setCheckable(true);
    auto* inCheckable = new QVBoxLayout(checkable);
    inCheckable->addWidget(new QCheckBox(QStringLiteral("Automatic file naming")));
    inCheckable->addWidget(new QRadioButton(QStringLiteral("Left")));
    inCheckable->addWidget(new QSpinBox);
    inCheckable->addWidget(new QComboBox);
    grid->addWidget(checkable, 1, 2);
    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* inPage = new QGridLayout(page);
    const QFrame::Shape shapes[] = {QFrame::Box,      QFrame::Panel, QFrame::StyledPanel,
                                    QFrame::WinPanel, QFrame::HLine, QFrame::VLine};
    const QFrame::Shadow shadows[] = {QFrame::Plain, QFrame::Raised, QFrame::Sunken};
    int column = 0;
    for (const QFrame::Shape shape : shapes)
        for (const QFrame::Shadow shadow : shadows) {
            auto* frame = new QFrame;
            frame->setFrameStyle(int(shape) | int(shadow));
            frame->setLineWidth(2);
            frame->setMinimumSize(24, 140);
            inPage->addWidget(frame, 0, column++);
        }
    auto* tall = new QSlider(Qt::Vertical);
    tall->setMinimumHeight(220);
    inPage->addWidget(tall, 0, column);
    auto* wide = new QSlider(Qt::Horizontal);
    wide->setValue(60);
    inPage->addWidget(wide, 1, 0, 1, column);
    auto* progress = new QProgressBar;
    progress->setValue(40);
    inPage->addWidget(progress, 2, 0, 1, column);
    inPage->addWidget(new QLineEdit(QStringLiteral("Capture")), 3, 0, 1, column / 2);
    inPage->addWidget(new QPushButton(QStringLiteral("Record/Stop")), 3, column / 2, 1, 2);
    tabs->addTab(page, QStringLiteral("Video Settings"));
    tabs->addTab(new QWidget, QStringLiteral("Audio Settings"));
    grid->addWidget(tabs, 2, 0, 1, 3);
    return window;
}

// The window painted whole, as its first paint paints it.
QImage Painted(QWidget& window) {
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    window.render(&painter);
    return image;
}

// Blends handed to Qt's pool while each control paints (itself alone), but for those the style
// leaves whole: scroll bars and progress bars.
int PoolStartsOfBandedControls(QWidget& window) {
    testsupport::qtPoolStarts = 0;
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (qobject_cast<QScrollBar*>(control) || qobject_cast<QProgressBar*>(control)) continue;
        QPainter painter(&image);
        control->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
    return testsupport::qtPoolStarts;
}

} // namespace

TEST(BandedStyle, PaintsFusionsPixelsWithNoBlendHandedToQtsPool) {
    EnsureApp();
    const std::unique_ptr<QWidget> window = EveryKindOfControl();
    window->show();
    QApplication::processEvents();
    for (const char* scheme : {"light", "dark"}) {
        const QPalette before = QApplication::palette();
        if (std::string(scheme) == "dark") {
            QPalette dark = before;
            dark.setColor(QPalette::Window, QColor(45, 47, 51));
            dark.setColor(QPalette::Base, QColor(30, 31, 34));
            dark.setColor(QPalette::Button, QColor(58, 60, 65));
            dark.setColor(QPalette::WindowText, QColor(225, 227, 230));
            QApplication::setPalette(dark);
        }
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::processEvents();
        const QImage fusion = Painted(*window);
        const int fusionStarts = PoolStartsOfBandedControls(*window);
        UseBandedStyle();
        QApplication::processEvents();
        ASSERT_NE(dynamic_cast<BandedStyle*>(QApplication::style()), nullptr);
        const QImage banded = Painted(*window);
        EXPECT_EQ(PoolStartsOfBandedControls(*window), 0) << scheme;
        // The window makes such blends: the count above is not zero for want of them.
        EXPECT_GT(fusionStarts, 20) << scheme;
        ASSERT_EQ(banded.size(), fusion.size());
        int differ = 0;
        for (int y = 0; y < fusion.height(); ++y)
            for (int x = 0; x < fusion.width(); ++x)
                differ += fusion.pixel(x, y) != banded.pixel(x, y);
        EXPECT_EQ(differ, 0) << scheme;
        QApplication::setPalette(before);
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// A colour list takes the colour however its item is selected (the keys, the program or a
// screen reader setting the item, the list), once for each choice, and an item chosen again
// from the list counts too; setting the colour to show it tells nothing.
TEST(ColourCombo, AChoiceIsToldOnceHoweverTheItemIsSelected) {
    EnsureApp();
    ColourCombo combo(nullptr, false);
    std::vector<uint32_t> told;
    combo.OnChosen([&](uint32_t argb) { told.push_back(argb); });
    combo.show();
    combo.SetColour(0xFF000000u); // Black, the first item
    EXPECT_TRUE(told.empty());
    combo.setFocus();
    QTest::keyClick(&combo, Qt::Key_Down); // White
    ASSERT_EQ(told, (std::vector<uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(combo.Colour(), 0xFFFFFFFFu);
    combo.setCurrentIndex(combo.findText(QStringLiteral("Red")));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back(), 0xFFFF0000u);
    EXPECT_EQ(combo.Colour(), 0xFFFF0000u);
    QApplication::processEvents();
    // Red chosen again from the list: told again, though nothing changed.
    emit combo.activated(combo.currentIndex());
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back(), 0xFFFF0000u);
    // A key choice right after the program's: each told once.
    combo.setCurrentIndex(combo.findText(QStringLiteral("Blue")));
    QTest::keyClick(&combo, Qt::Key_Up);
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told.back(), 0xFF00FF00u); // Lime, before Blue
}
