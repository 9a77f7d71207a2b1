// Table tests of the editor's helpers: command-line switches, the grid, 64-bit settings,
// dialog placement, message boxes and the progress window, desktop helpers and hot keys.
#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/baseform.h"
#include "platform/ui/desktop.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/progressform.h"
#include "shell/options.h"
#include "shell/startup.h"
#include "shelltest.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Each test calls helpers directly and compares the results with literal values, often from a
// table whose failing row is named in the message. Many of the helpers work on state shared by the
// whole process: the command line, the grid, the style, the main window, the opener, the hot-key
// handler and PATH. A test that changes such state therefore puts it back or resets it before it
// ends, or the next test would inherit it. Stored settings are handled by emptying the program's
// registry branch first, so that a test reads back just what it wrote. Tests that build widgets
// call EnsureApp before the first one.
void ResetSettingsStore() {
    Registry::Key root;
    if (root.Open(L"Software\\Brevix\\Clipmere", true)) {
        for (const std::wstring& name : root.SubKeyNames())
            root.DeleteSubKey(name);
        for (const std::wstring& name : root.ValueNames())
            root.DeleteValue(name);
        root.Close();
    }
}

// Index 0 is the program's own name, so it can stand for "not found". "gpu" gives 0 because its
// argument has no dash, and "d2d" gives 0 because "-d2dx" is a longer word. "-install" stands at 5
// and "-Install" at 6; both match, and the first one wins.
TEST(FindSwitch, MatchesADashAndTheWordInAnyCase) {
    const std::vector<std::wstring> args = {L"clipmere", L"/tmp/a.Clipmere", L"-GDI",    L"gpu",
                                            L"-d2dx",    L"-install",        L"-Install"};
    struct Case {
        const wchar_t* word;
        int index;
    } cases[] = {{L"gdi", 2}, {L"gpu", 0}, {L"d2d", 0}, {L"install", 5}, {L"dx9", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FindSwitchIn(args, c.word), c.index) << Text::ToUtf8(c.word);
}

TEST(FindSwitch, ProjectArgumentIsAnExistingRegularFileByAnyPath) {
    const testsupport::TempDir temp;
    const std::string dir = temp.Path().string();
    const std::string file = dir + "/My Project.Clipmere";
    // An empty file is enough: the argument is accepted because the file exists, not for what it
    // holds.
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    struct Case {
        std::wstring arg;
        bool taken;
    } cases[] = {{Text::FromUtf8(file), true},
                 {Text::FromUtf8(dir), false}, // a folder
                 {Text::FromUtf8(dir + "/missing.Clipmere"), false},
                 {L"-install", false}};
    for (const Case& c : cases) {
        SetCommandLine({L"clipmere", c.arg});
        EXPECT_EQ(ProjectArgument().empty(), !c.taken) << Text::ToUtf8(c.arg);
    }
    // Clears the shared command line, so later tests do not start with a project argument from
    // this one.
    SetCommandLine({});
}

TEST(Grid, SnapToGridRoundsToTheNearestLineAfterTheOffset) {
    GridSettings saved = Grid();
    Grid() = GridSettings{false, true, 10'000'000, 4, 0};
    struct Case {
        Ticks in, out;
    } cases[] = {{3'800'000, 5'000'000},   {3'750'000, 5'000'000}, {1'200'000, 0}, {0, 0},
                 {-7'000'000, -7'000'000}, {2'500'000, 2'500'000}};
    for (const Case& c : cases)
        EXPECT_EQ(SnapToGrid(c.in), c.out) << c.in;

    // Offsets beyond 32 bits of ticks (214.7 s) survive.
    Grid() = GridSettings{false, true, 10'000'000, 1, 3'000'000'000};
    // With one division the step is 10,000,000. This time lies 0.4 steps past the offset and falls
    // back to it; the next lies 0.6 steps past and goes up one line. 2,000,000,000 is before the
    // offset, so it is left alone.
    EXPECT_EQ(SnapToGrid(3'004'000'000), 3'000'000'000);
    EXPECT_EQ(SnapToGrid(3'006'000'000), 3'010'000'000);
    EXPECT_EQ(SnapToGrid(2'000'000'000), 2'000'000'000);

    // The same input snapped to 3,010,000,000 above, so getting it back unchanged shows that
    // snapping is off. A visible snap marker must have the same effect even while snap is on.
    Grid().snap = false;
    EXPECT_EQ(SnapToGrid(3'006'000'000), 3'006'000'000);
    Grid().snap = true;
    SnapMarkerVisible = true;
    EXPECT_EQ(SnapToGrid(3'006'000'000), 3'006'000'000);
    SnapMarkerVisible = false;
    // The checks above are EXPECT, not ASSERT, so this restore is reached even when one of them
    // fails.
    Grid() = saved;
}

TEST(Grid, SettingsKeepSixtyFourBitValuesAndAtLeastOneDivision) {
    ResetSettingsStore();
    {
        // The writer lives in its own scope and is gone before the second BXRegistry is opened for
        // reading.
        BXRegistry options(Opt::Branch);
        // The grid step is the spacing over the divisions, so a stored 0 has to load as 1.
        options.WriteInteger(Opt::GridDivisions, 0);
        // 5,000,000,000 is more than 32 bits can hold. 4,200,000,000 below would still fit
        // unsigned but turn negative in a signed 32-bit value, so the two catch different kinds of
        // truncation.
        WriteInt64(options, Opt::GridOffset, 5'000'000'000);
        WriteInt64(options, Opt::GridSpacing, 20'000'000);
        WriteInt64(options, Opt::UpdateCheck, 4'200'000'000); // after 2038
    }
    BXRegistry options(Opt::Branch);
    LoadGridSettings(options);
    EXPECT_EQ(Grid().divisions, 1);
    EXPECT_EQ(Grid().offset, 5'000'000'000);
    EXPECT_EQ(Grid().spacing, 20'000'000);
    EXPECT_EQ(options.ReadInteger(Opt::GridSpacing, 0), 20'000'000); // small values stay integers
    EXPECT_EQ(ReadInt64(options, Opt::UpdateCheck, 0), 4'200'000'000);
    // Text that only begins with a number counts as unreadable: the default 7 comes back, not 12.
    options.WriteString(L"Bad", L"12x");
    EXPECT_EQ(ReadInt64(options, L"Bad", 7), 7);
    Grid() = GridSettings{};
}

// The first dialog is centred: x = 100 + (800 - 200) / 2 = 400 and y = 100 + (600 - 100) / 2 =
// 350. In the last row x is (101 - 200) / 2 = -99 / 2 = -49, where rounding down would give -50.
TEST(BaseForm, PlacementOverItsOwner) {
    struct Case {
        QRect owner;
        QSize dialog;
        QPoint at;
    } cases[] = {
        {{100, 100, 800, 600}, {200, 100}, {400, 350}},
        {{100, 100, 800, 300},
         {200, 400},
         {400, 115}},                             // taller than the owner: 15 px below its top
        {{0, 0, 101, 101}, {200, 50}, {-49, 25}}, // wider: symmetric, truncating toward zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBaseForm::PlaceOver(c.owner, c.dialog), c.at);
}

TEST(BaseForm, DesignedPartsAndTheGrowthOfOtherSchemes) {
    EnsureApp();
    QWidget main;
    main.setGeometry(100, 100, 900, 700);
    main.show();
    SetMainWindow(&main);
    for (bool isDefault : {true, false}) {
        // The style is set before the form is built. Under a style other than the default the
        // client size grows by 10 px each way, 303 x 37 to 313 x 47, while the buttons checked
        // below keep their 80 x 25.
        SetDefaultStyle(isDefault);
        TBaseForm form(nullptr); // no owner: centred on the main window
        form.SetClientSize(303, 37);
        form.SetHelpKey(QStringLiteral("OptionsConfigure.html"));
        form.show();
        EXPECT_EQ(form.size(), isDefault ? QSize(303, 37) : QSize(313, 47));
        // Halving the centres forgives some one-pixel differences from integer rounding: 550 and
        // 551 both give 275.
        EXPECT_EQ(form.frameGeometry().center().x() / 2, main.frameGeometry().center().x() / 2);
        // The help key travels in a hidden, disabled line edit found by its object name.
        auto* key = form.findChild<QLineEdit*>(QStringLiteral("HelpKey"));
        ASSERT_TRUE(key);
        EXPECT_FALSE(key->isVisible());
        EXPECT_FALSE(key->isEnabled());
        EXPECT_EQ(key->text(), QStringLiteral("OptionsConfigure.html"));
        for (const char* b : {"OK", "Cancel", "Help"})
            EXPECT_EQ(form.findChild<QPushButton*>(QString::fromLatin1(b))->size(), QSize(80, 25));
    }
    SetDefaultStyle(true);
    // The main window is a local widget, so the pointer to it is withdrawn before it is destroyed.
    SetMainWindow(nullptr);
}

TEST(BaseForm, HelpOpensThePageBesideTheProgramAsOneArgument) {
    EnsureApp();
    std::vector<std::wstring> opened;
    auto old = SetOpener([&](const std::wstring&, const std::wstring& a) { opened.push_back(a); });
    TBaseForm form(nullptr);
    // Nothing is checked here; the count of exactly one opened page at the end proves that this
    // call opened none.
    form.HelpClick(); // no key: nothing
    form.SetHelpKey(QStringLiteral("Page With Blanks.html"));
    form.HelpButton()->click();
    // The old opener returns before the ASSERT, which may leave the test early; the recording one
    // holds a reference to the local vector.
    SetOpener(std::move(old));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], Platform::ProgramFolder() + L"Help/Page With Blanks.html");
}

// Where no program opens web pages, every way of pressing a dialog's Help says so with the
// words of Help > Contents, once, after the press returned; with an opener, nothing is said.
TEST(BaseForm, HelpSaysSoWhereNothingCanShowThePageHoweverItIsPressed) {
    EnsureApp();
    const testsupport::TempDir empty; // a PATH without xdg-open
    const char* path = std::getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer getenv returned; that pointer is
    // null when PATH is unset.
    const std::string saved = path ? path : "";
    OpenerFunction old = SetOpener(nullptr);
    ::setenv("PATH", empty.Path().string().c_str(), 1);
    struct Case {
        const char* how;
        std::function<void(QPushButton*)> press;
    } cases[] = {
        {"mouse", [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"Space",
         [](QPushButton* b) {
             b->setFocus();
             QTest::keyClick(b, Qt::Key_Space);
         }},
        {"screen reader's press",
         [](QPushButton* b) {
             QAccessible::queryAccessibleInterface(b)->actionInterface()->doAction(
                 QAccessibleActionInterface::pressAction());
         }},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each way of pressing, so that the count of one box applies to that
        // press alone.
        BoxRecorder boxes;
        TBaseForm form(nullptr);
        form.SetHelpKey(QStringLiteral("EditMove.html"));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        c.press(form.HelpButton());
        EXPECT_TRUE(boxes.boxes.empty()) << c.how << ": said before the press returned";
        for (int i = 0; i < 50 && boxes.boxes.empty(); ++i)
            QTest::qWait(10); // the screen reader's press is a click animated for a moment
        // Waits a little longer after the first box, so that a second one would be counted too.
        QTest::qWait(20);
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.how;
        EXPECT_EQ(boxes.boxes[0].text, HelpCannotBeShownText()) << c.how;
        EXPECT_EQ(boxes.boxes[0].kind, MsgKind::Warning) << c.how;
    }
    ::setenv("PATH", saved.c_str(), 1);
    SetOpener(std::move(old));
    // With something to open the page, no word.
    BoxRecorder boxes;
    std::vector<std::wstring> opened;
    old = SetOpener([&](const std::wstring&, const std::wstring& a) { opened.push_back(a); });
    TBaseForm form(nullptr);
    form.SetHelpKey(QStringLiteral("EditMove.html"));
    QTest::mouseClick(form.HelpButton(), Qt::LeftButton);
    // The message arrives through the event loop, so the loop must run before the absence of a box
    // means anything.
    QTest::qWait(20);
    SetOpener(std::move(old));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(opened.size(), 1u);
}

// The recorder answers each box with the result last set by Answer and notes the boxes in call
// order, so index 0 is the Yes/No/Cancel question and 4 the information box.
TEST(MessageBoxes, KindsButtonsAndResultsThroughTheHook) {
    BoxRecorder boxes(MsgResult::Cancel);
    EXPECT_EQ(AskYesNoCancel(L"Save changes to project?"), MsgResult::Cancel);
    boxes.Answer(MsgResult::Yes);
    EXPECT_EQ(AskYesNo(L"Sure?"), MsgResult::Yes);
    boxes.Answer(MsgResult::Ok);
    ShowError(L"e");
    ShowWarning(L"w");
    ShowInformation(L"i");
    ASSERT_EQ(boxes.boxes.size(), 5u);
    EXPECT_EQ(boxes.boxes[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(boxes.boxes[1].buttons, MsgButtons::YesNo);
    EXPECT_EQ(boxes.boxes[2].kind, MsgKind::Error);
    EXPECT_EQ(boxes.boxes[3].kind, MsgKind::Warning);
    EXPECT_EQ(boxes.boxes[4].kind, MsgKind::Information);
    EXPECT_EQ(boxes.boxes[4].buttons, MsgButtons::Ok);
}

TEST(MessageBoxes, RealBoxShowsPlainTextAndEscapeCancels) {
    EnsureApp();
    QString shownText;
    // Starts as the opposite of the expected format, so the test fails if the timer never finds
    // the box.
    Qt::TextFormat format = Qt::RichText;
    // Queued before the question is asked: AskYesNoCancel does not return until the box is
    // answered, so the key press must come from a timer inside the box's own event loop.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shownText = box->text();
                format = box->textFormat();
                QTest::keyClick(box, Qt::Key_Escape);
            }
    });
    EXPECT_EQ(AskYesNoCancel(L"<b>file</b> & more"), MsgResult::Cancel);
    EXPECT_EQ(shownText, QStringLiteral("<b>file</b> & more"));
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(ProgressForm, PercentWithOneDecimalAndCancel) {
    EnsureApp();
    QWidget owner;
    owner.show();
    TProgressForm progress(&owner);
    progress.Total = 200;
    progress.Begin();
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Processing..."));
    // The result tells whether cancelling was asked for. 25 of 200 is 12.5%, and the bar counts in
    // tenths of a percent, hence 125.
    EXPECT_FALSE(progress.SetProgress(25));
    EXPECT_EQ(progress.Text->text(), QStringLiteral("12.5%"));
    EXPECT_EQ(progress.Progress->value(), 125);
    progress.CancelButton()->click();
    EXPECT_TRUE(progress.isVisible()); // stays until End
    // The click only records the request; the working code learns of it from its next SetProgress
    // and must then call End itself, which hides the window and enables the owner.
    EXPECT_TRUE(progress.SetProgress(30));
    progress.End();
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(progress.isVisible());
}

// The window takes the keys when it shows (Esc and Tab must not reach the blocked owner), and
// Esc, the Cancel button and the close box each ask to cancel and leave the window up until
// the work ends; the owner then has its focus back, so its keys work again.
TEST(ProgressForm, EveryWayOfCancellingAsksAndTheWindowStays) {
    EnsureApp();
    const std::vector<std::pair<const char*, std::function<void(TProgressForm&)>>> ways = {
        {"Esc",
         [](TProgressForm&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"Cancel by Space",
         [](TProgressForm& p) { QTest::keyClick(p.CancelButton(), Qt::Key_Space); }},
        {"Return",
         [](TProgressForm&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
        {"close box", [](TProgressForm& p) { p.close(); }},
    };
    for (const auto& [name, cancel] : ways) {
        QWidget owner;
        owner.setFocusPolicy(Qt::StrongFocus);
        owner.show();
        owner.activateWindow();
        // The owner holds the focus before Begin, so the last check can show that End gives it
        // back.
        owner.setFocus();
        QApplication::processEvents();
        TProgressForm progress(&owner);
        progress.Begin();
        EXPECT_EQ(QApplication::activeWindow(), &progress) << name;
        // Must stop here on null: the next line and two of the ways of cancelling use the focus
        // widget directly.
        ASSERT_NE(QApplication::focusWidget(), nullptr) << name;
        EXPECT_EQ(QApplication::focusWidget()->window(), &progress) << name;
        EXPECT_FALSE(progress.SetProgress(10)) << name;
        cancel(progress);
        EXPECT_TRUE(progress.isVisible()) << name;
        EXPECT_FALSE(owner.isEnabled()) << name;
        EXPECT_TRUE(progress.SetProgress(20)) << name;
        EXPECT_TRUE(progress.Cancelled()) << name;
        progress.End();
        EXPECT_FALSE(progress.isVisible()) << name;
        EXPECT_TRUE(owner.isEnabled()) << name;
        EXPECT_EQ(owner.focusWidget(), &owner) << name;
    }
}

TEST(Desktop, VersionClipboardFontsScreens) {
    EnsureApp();
    // The minor number is padded to two digits, so 5 reads "05" and cannot be taken for 50.
    EXPECT_EQ(VersionTextOf(1, 5), L"1.05");
    EXPECT_EQ(VersionTextOf(1, 12), L"1.12");
    EXPECT_EQ(VersionText(), L"1.56");
    SetClipboardText(L"Grüße");
    EXPECT_EQ(GetClipboardText(), L"Grüße");
    SetClipboardText(L"");
    EXPECT_EQ(GetClipboardText(), L"");
    QStringList fonts = GetFontFamilies();
    EXPECT_FALSE(fonts.isEmpty());
    // removeDuplicates returns how many entries it removed, so 0 means the list had no repeats.
    EXPECT_EQ(fonts.removeDuplicates(), 0);
    for (int i = 1; i < fonts.size(); ++i)
        EXPECT_LE(fonts[i - 1].compare(fonts[i], Qt::CaseInsensitive), 0);
    const ScreenEdges e = GetVirtualScreenEdges();
    EXPECT_GT(e.right - e.left, 0);
    // Only the low 16 bits of the handle are shown, as four upper-case hex digits: 0x12345abcd
    // gives ABCD, and 0x2a is padded to 002A.
    EXPECT_EQ(FormatWindowName(L"Editor", 0x12345abcdULL), L"Editor (ABCD)");
    EXPECT_EQ(FormatWindowName(L"Editor", 0x2a), L"Editor (002A)");
}

TEST(HotKeys, ModifierBitsAndDelivery) {
    // The bits are those of the Windows hot-key modifiers: Alt 1, Ctrl 2, Shift 4, so Ctrl with
    // Shift is 6.
    EXPECT_EQ(HotKeyModifiers(CtrlKey | ShiftKey), 6u);
    EXPECT_EQ(HotKeyModifiers(AltKey), 1u);
    EXPECT_EQ(ShiftFromModifiers(6), unsigned(CtrlKey | ShiftKey));
    unsigned gotKey = 0, gotShift = 0;
    SetHotKeyHandler([&](unsigned& key, unsigned& shift) {
        gotKey = key;
        gotShift = shift;
        // The handler receives the key by reference and sets it to 0 to say that it took the key,
        // and DeliverHotKey then returns true.
        key = 0;
    });
    EXPECT_TRUE(DeliverHotKey(0x78, HotKeyModifiers(CtrlKey | ShiftKey))); // F9
    EXPECT_EQ(gotKey, 0x78u);
    EXPECT_EQ(gotShift, unsigned(CtrlKey | ShiftKey));
    // Removed before the test ends, since the handler refers to local variables; without one,
    // delivery reports false.
    SetHotKeyHandler(nullptr);
    EXPECT_FALSE(DeliverHotKey(0x78, 0));
    EXPECT_NE(KeysymOfVirtualKey(0x78), 0u);
    // Offscreen there is no X server: nothing can be grabbed.
    EnsureApp();
    EXPECT_FALSE(RegisterGlobalHotKey(CtrlKey, 'R'));
}
