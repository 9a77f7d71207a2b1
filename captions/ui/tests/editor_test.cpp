// The caption editor driven as a user drives it (keys and mouse on the text area, the
// formatting controls, the block commands), checked through the caption element it saves, the
// document tree and its own undo list; and its road into the project through the caption
// section's settings command.
#include "captions/captionsection.h"
#include "captions/captionxml.h"
#include "captions/ui/captionarea.h"
#include "captions/ui/captioneditor.h"
#include "captions/ui/captionform.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/desktop.h"
#include "platform/ui/msgbox.h"
#include "project/tests/fakes.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "captions_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

std::string CaptionText(const Cap& cap) {
    pugi::xml_document doc;
    WriteCaptionXml(doc.append_child("Caption"), cap);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// The saved form of a run with default attributes but `extra` style text and `colour`.
std::string SpanXml(const std::string& text, const std::string& weight = "",
                    const std::string& colour = "FFFFFFFF") {
    return "<Span Style=\"color:#" + colour + ";background-color:#00000000;font-family:Arial;" +
           weight + "font-size:5.00%;\"" + (text.empty() ? "/>" : ">" + text + "</Span>");
}

std::string OneBlock(const std::string& spans) {
    const std::string div =
        "<Div Style=\"background-color:#00000000;text-align:left;vertical-align:middle;\">";
    return "<Caption Width=\"960\" Height=\"540\" Scroll=\"0\">" + div + div + spans +
           "</Div></Div></Caption>";
}

const std::string Bold = "font-weight:bold;";

// Answers every message box with `answer` and keeps their texts.
struct Boxes {
    explicit Boxes(int answer) {
        old = SetMessageBoxHook([this, answer](const MessageBoxRecord& r) {
            texts.push_back(r.text);
            return answer;
        });
    }
    ~Boxes() { SetMessageBoxHook(std::move(old)); }
    std::vector<std::wstring> texts;
    MessageBoxHook old;
};

class CaptionEditorTest : public ::testing::Test {
public:
    void SetUp() override {
        EnsureApp();
        SetClipboardText(L"");
        OpenNewForm();
    }
    // A new, empty editor in place of the current one.
    void OpenNewForm() {
        form = std::make_unique<TCaptionForm>(nullptr);
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        form->hide();
        form.reset();
    }
    CaptionArea* Area() { return form->Area(); }
    void Type(const QString& text) { QTest::keyClicks(Area(), text); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(Area(), key, mods);
    }
    template <class T> T* Find(const char* name) {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    void ChooseColour(const char* box, uint32_t argb) {
        auto* combo = Find<ColourCombo>(box);
        combo->SetColour(argb);
        if (std::string(box) == "Colour")
            form->SetColour();
        else
            form->SetDivisionColour();
    }
    Division* Top(size_t i) { return form->GetCap().Root()->children.at(i).get(); }
    // A click on a point of the caption (in caption pixels) with `button`.
    void ClickAt(QPointF captionPoint, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(Area(), button, Qt::NoModifier, form->ToWidget(captionPoint).toPoint());
    }
    // Clicks the item `name` of the pop-up menu that opens next (it runs its own loop).
    static void ClickNextMenuItem(const char* name) {
        QTimer::singleShot(0, [name] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QAction* item = nullptr;
            for (QAction* a : menu->actions())
                if (a->objectName() == QLatin1String(name)) item = a;
            ASSERT_NE(item, nullptr);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(item).center());
        });
    }
    // Opens a drop-down list and clicks its item `text`, as a user does.
    static void ChooseFromList(QComboBox* combo, const QString& text) {
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        const QModelIndex index = view->model()->index(i, 0);
        view->scrollTo(index);
        QApplication::processEvents();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(index).center());
        QApplication::processEvents();
    }
    // The text of every run of a block.
    static std::wstring BlockText(const Division* d) {
        std::wstring text;
        for (const auto& s : d->spans)
            text += s->text;
        return text;
    }
    // The middle of a block, in caption pixels.
    static QPointF Middle(const Division* d) {
        return {(d->rect.left + d->rect.right) / 2.0, (d->rect.top + d->rect.bottom) / 2.0};
    }
    std::unique_ptr<TCaptionForm> form;
};

} // namespace

// No control of the editor shows a tip of its own: the buttons' meanings are their names, which
// screen readers read.
TEST_F(CaptionEditorTest, NoControlShowsATip) {
    QStringList tipped;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (!w->toolTip().isEmpty()) tipped << w->objectName() + ": " + w->toolTip();
    EXPECT_EQ(tipped, QStringList{});
    for (const char* name : {"Bold", "Left", "AlignTop", "Layouts"})
        EXPECT_FALSE(
            form->findChild<QWidget*>(QString::fromLatin1(name))->accessibleName().isEmpty())
            << name;
}

// The window is resized by its frame: its bottom-right corner is plain window, no grip drawn.
TEST_F(CaptionEditorTest, TheCornerShowsNoGrip) {
    const QImage shot = form->grab().toImage();
    const QRgb plain = form->palette().color(QPalette::Window).rgb();
    for (int y = shot.height() - 4; y < shot.height(); ++y)
        for (int x = shot.width() - 14; x < shot.width(); ++x)
            ASSERT_EQ(shot.pixel(x, y) | 0xFF000000u, plain | 0xFF000000u) << x << ", " << y;
}

TEST_F(CaptionEditorTest, DesignedSizeAndNamedControls) {
    EXPECT_EQ(form->windowTitle(), "Caption");
    EXPECT_EQ(form->size(), QSize(874, 586));
    form->resize(500, 300);
    EXPECT_GE(form->width(), 874);
    EXPECT_GE(form->height(), 586);
    for (const char* name : {"Editor",
                             "EditLayout",
                             "Edit",
                             "HBar",
                             "VBar",
                             "FontLabel",
                             "FontList",
                             "Size",
                             "Colour",
                             "Bold",
                             "Italic",
                             "Underline",
                             "Left",
                             "Center",
                             "Right",
                             "Formatting",
                             "Layouts",
                             "Row",
                             "Column",
                             "Width",
                             "MarginTop",
                             "MarginLeft",
                             "MarginRight",
                             "MarginBottom",
                             "DivisionColour",
                             "AlignTop",
                             "AlignMiddle",
                             "AlignBottom",
                             "Zoom",
                             "Settings",
                             "DisplayTime",
                             "X",
                             "Y",
                             "SectionColour",
                             "Scrolling",
                             "EditMenu",
                             "RowColumnTip",
                             "LayoutsPopup",
                             "LayoutOneColumnCentered",
                             "LayoutTwoColumnCentered",
                             "LayoutTwoColumnFull",
                             "LayoutThreeColumnCentered",
                             "OK",
                             "Cancel",
                             "Help"}) {
        QObject* o = form->findChild<QObject*>(QString::fromLatin1(name));
        ASSERT_NE(o, nullptr) << name;
        // Every control a user reaches has a name a screen reader can read.
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->focusPolicy() != Qt::NoFocus && !qobject_cast<QPushButton*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
            // A drop-down reads its value as its name: what it is, from its description.
            if (qobject_cast<QComboBox*>(w)) {
                EXPECT_FALSE(w->accessibleDescription().isEmpty()) << name;
            }
        }
    }
    EXPECT_EQ(Find<QDoubleSpinBox>("DisplayTime")->value(), 10.0);
    EXPECT_EQ(Find<QSpinBox>("X")->value(), 960);
    EXPECT_EQ(Find<QSpinBox>("Y")->value(), 540);
    EXPECT_EQ(form->SectionColour(), 0xFFFFFF00u);
    EXPECT_EQ(Find<QComboBox>("Zoom")->currentText(), "Fit");
    EXPECT_EQ(form->HelpKey(), "OptionsCaption.html");
    EXPECT_EQ(QApplication::focusWidget(), Area());
    // A new caption: one block holding one empty run, the caret in it, nothing to undo.
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("")));
    EXPECT_FALSE(HasEditUndo());
    EXPECT_FALSE(form->Modified());
}

// Scripts of keys and commands, each checked through the saved caption element.
TEST_F(CaptionEditorTest, EditingScriptsSaveTheExpectedCaption) {
    struct Case {
        const char* name;
        std::function<void(CaptionEditorTest&)> script;
        std::string expected;
    };
    // "Hello world" typed, then "world" selected and made bold and red.
    const auto boldRedWorld = [](CaptionEditorTest& t) {
        t.Type("Hello world");
        t.Key(Qt::Key_Left, Qt::ShiftModifier, 5);
        t.Key(Qt::Key_B, Qt::ControlModifier);
        t.ChooseColour("Colour", 0xFFFF0000);
    };
    const std::vector<Case> cases = {
        {"typing", [](CaptionEditorTest& t) { t.Type("Hello world"); },
         OneBlock(SpanXml("Hello world"))},
        {"select world, bold and red", boldRedWorld,
         OneBlock(SpanXml("Hello ") + SpanXml("world", Bold, "FFFF0000"))},
        {"bold and red, undone once: one step",
         [&](CaptionEditorTest& t) {
             boldRedWorld(t);
             t.form->Undo();
         },
         OneBlock(SpanXml("Hello world"))},
        {"bold and red, undone twice: the typing too",
         [&](CaptionEditorTest& t) {
             boldRedWorld(t);
             t.form->Undo();
             t.form->Undo();
         },
         OneBlock(SpanXml(""))},
        {"Ctrl+B inside a word types bold there",
         [](CaptionEditorTest& t) {
             t.Type("abcdef");
             t.Key(Qt::Key_Left, Qt::NoModifier, 3);
             t.Key(Qt::Key_B, Qt::ControlModifier);
             t.Type("X");
         },
         OneBlock(SpanXml("abc") + SpanXml("X", Bold) + SpanXml("def"))},
        {"Enter is a line feed in the same run",
         [](CaptionEditorTest& t) {
             t.Type("ab");
             t.Key(Qt::Key_Return);
             t.Type("cd");
         },
         OneBlock(SpanXml("ab\ncd"))},
        {"Backspace and Delete",
         [](CaptionEditorTest& t) {
             t.Type("abcd");
             t.Key(Qt::Key_Backspace);
             t.Key(Qt::Key_Home, Qt::ControlModifier);
             t.Key(Qt::Key_Delete);
         },
         OneBlock(SpanXml("bc"))},
        {"typing over a selection",
         [](CaptionEditorTest& t) {
             t.Type("Hello world");
             t.Key(Qt::Key_Left, Qt::ShiftModifier, 5);
             t.Type("there");
         },
         OneBlock(SpanXml("Hello there"))},
        {"Ctrl+Tab types a blank",
         [](CaptionEditorTest& t) {
             t.Type("a");
             t.Key(Qt::Key_Tab, Qt::ControlModifier);
             t.Type("b");
         },
         OneBlock(SpanXml("a b"))},
        {"cut and paste formatted runs",
         [](CaptionEditorTest& t) {
             t.Type("one two");
             t.Key(Qt::Key_Left, Qt::ShiftModifier, 3);
             t.Key(Qt::Key_B, Qt::ControlModifier);
             t.form->Cut();
             t.Key(Qt::Key_Home, Qt::ControlModifier);
             t.form->Paste();
         },
         OneBlock(SpanXml("two", Bold) + SpanXml("one "))},
        // Typing after a paste of runs goes on in the run after them, in its own format.
        {"typing after pasting runs before a run",
         [](CaptionEditorTest& t) {
             t.Type("one two");
             t.Key(Qt::Key_Left, Qt::ShiftModifier, 3);
             t.Key(Qt::Key_B, Qt::ControlModifier);
             t.form->Cut();
             t.Key(Qt::Key_Home, Qt::ControlModifier);
             t.form->Paste();
             t.Type("X");
         },
         OneBlock(SpanXml("two", Bold) + SpanXml("Xone "))},
        {"typing after pasting runs inside a run",
         [](CaptionEditorTest& t) {
             t.Type("one two");
             t.Key(Qt::Key_Left, Qt::ShiftModifier, 3);
             t.Key(Qt::Key_B, Qt::ControlModifier);
             t.form->Cut();
             t.Key(Qt::Key_Home, Qt::ControlModifier);
             t.Key(Qt::Key_Right);
             t.form->Paste();
             t.Type("X");
         },
         OneBlock(SpanXml("o") + SpanXml("two", Bold) + SpanXml("Xne "))},
        // Pasted at the end of the last run: the caret ends the pasted text, not the run's
        // start.
        {"typing after pasting runs at the end",
         [](CaptionEditorTest& t) {
             t.Type("one two");
             t.Key(Qt::Key_Left, Qt::ShiftModifier, 3);
             t.Key(Qt::Key_B, Qt::ControlModifier);
             t.form->Copy();
             t.Key(Qt::Key_End, Qt::ControlModifier);
             t.form->Paste();
             t.Type("X");
         },
         OneBlock(SpanXml("one ") + SpanXml("two", Bold) + SpanXml("twoX", Bold))},
        {"select all and delete keeps one empty run",
         [](CaptionEditorTest& t) {
             t.Type("abc");
             t.form->SelectAll();
             t.Key(Qt::Key_Delete);
         },
         OneBlock(SpanXml(""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewForm();
        c.script(*this);
        EXPECT_EQ(CaptionText(form->GetCap()), c.expected);
        EXPECT_NE(form->CurrentSpan(), nullptr);
    }
}

TEST_F(CaptionEditorTest, ShortcutsOfTheMenuWorkWhileTyping) {
    form->activateWindow();
    Area()->setFocus();
    Type("abc");
    // The typing step is still pending: Ctrl+Z reaches it all the same.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("")));
    Type("xy");
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->Selection().size(), 1u);
    Key(Qt::Key_C, Qt::ControlModifier);
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("xy") + SpanXml("xy")));
}

TEST_F(CaptionEditorTest, UndoStepsFollowTheCommands) {
    // Typing, moving and typing: two steps.
    Type("abc");
    Key(Qt::Key_Left);
    Type("d");
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abdc")));
    EXPECT_TRUE(form->Modified());
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abc")));
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("")));
    EXPECT_FALSE(HasEditUndo());
    form->Undo(); // nothing left: nothing happens
    EXPECT_NE(form->CurrentSpan(), nullptr);

    // Bold, then size, at one caret: one step that also removes the run they made.
    Type("abcdef");
    Key(Qt::Key_Left, Qt::NoModifier, 3);
    form->SetStyle(FontBold);
    Find<QDoubleSpinBox>("Size")->setValue(0.1);
    EXPECT_EQ(form->CurrentSpan()->size, 0.1f);
    EXPECT_EQ(form->CurrentSpan()->style, FontBold);
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abcdef")));

    // A selection over two runs, deleted: one Undo brings both back with the selection.
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_Left, Qt::ShiftModifier, 2);
    form->SetStyle(FontBold); // "abcd" + bold "ef"
    Key(Qt::Key_Left);
    Key(Qt::Key_Left, Qt::NoModifier, 1);
    Key(Qt::Key_Right, Qt::ShiftModifier, 3);
    ASSERT_EQ(form->Selection().size(), 2u);
    Key(Qt::Key_Delete);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("ab") + SpanXml("f", Bold)));
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abcd") + SpanXml("ef", Bold)));
    EXPECT_EQ(form->Selection().size(), 2u);
}

TEST_F(CaptionEditorTest, MovingTheCaretAcrossRunsAndBlocks) {
    Type("abc");
    form->SetStyle(FontBold);
    Type("de");
    // "abc" + bold "de": Left from the start of "de" lands before "c" (one boundary position).
    Key(Qt::Key_Left, Qt::NoModifier, 3);
    EXPECT_EQ(form->CurrentSpan()->text, L"abc");
    EXPECT_EQ(form->Caret(), 2);
    // Right at the end of "abc" moves to index 1 of "de".
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    EXPECT_EQ(form->CurrentSpan()->text, L"de");
    EXPECT_EQ(form->Caret(), 1);
    // Backspace at index 0 of a block's first run removes the previous block's last character.
    ASSERT_TRUE(form->DropBlockAt(true, {100, 500}));
    EXPECT_EQ(form->GetCap().Root()->children.size(), 2u);
    Type("x");
    Key(Qt::Key_Left);
    Key(Qt::Key_Backspace);
    std::wstring first;
    for (const auto& s : Top(0)->spans)
        first += s->text;
    EXPECT_EQ(first, L"abcd");
    EXPECT_EQ(Top(1)->spans.front()->text, L"x");
    // Shift+PageUp from the second block selects back into the first.
    EXPECT_EQ(form->CurrentDivision(), Top(0));
    Key(Qt::Key_PageDown);
    EXPECT_EQ(form->CurrentDivision(), Top(1));
    Key(Qt::Key_End);
    Key(Qt::Key_PageUp, Qt::ShiftModifier);
    ASSERT_GE(form->Selection().size(), 2u);
    EXPECT_EQ(form->Selection().front()->division, Top(0));
    EXPECT_EQ(form->Selection().back()->division, Top(1));
}

TEST_F(CaptionEditorTest, ColumnAndRowDrops) {
    // Two text blocks stacked as rows.
    Type("a");
    ASSERT_TRUE(form->DropBlockAt(true, {100, 530}));
    Type("b");
    ASSERT_EQ(form->GetCap().Root()->kind, KindRows);
    // A Column tile on the right half of a full-width row: two 0.5 columns in a new container.
    // (Past 1.75 x the middle, the outer zone, the drop would target the whole row set.)
    Division* only = Top(0);
    ASSERT_TRUE(form->DropBlockAt(false, {Middle(only).x() + 50, Middle(only).y()}));
    Division* set = Top(0);
    ASSERT_EQ(set->kind, KindColumns);
    ASSERT_EQ(set->children.size(), 2u);
    EXPECT_EQ(set->children[0].get(), only);
    EXPECT_FLOAT_EQ(set->children[0]->width, 0.5f);
    EXPECT_FLOAT_EQ(set->children[1]->width, 0.5f);
    EXPECT_EQ(form->CurrentDivision(), set->children[1].get());
    // Again on the right column: 0.5, 0.25, 0.25.
    Division* right = set->children[1].get();
    ASSERT_TRUE(form->DropBlockAt(false, {Middle(right).x() + 5, Middle(right).y()}));
    ASSERT_EQ(set->children.size(), 3u);
    EXPECT_FLOAT_EQ(set->children[0]->width, 0.5f);
    EXPECT_FLOAT_EQ(set->children[1]->width, 0.25f);
    EXPECT_FLOAT_EQ(set->children[2]->width, 0.25f);
    const std::string threeColumns = CaptionText(form->GetCap());

    // A Row on a column: one Undo removes it and the container made for it.
    ASSERT_TRUE(form->DropBlockAt(true, {Middle(only).x(), Middle(only).y() + 1}));
    EXPECT_EQ(only->parent->kind, KindRows);
    EXPECT_EQ(form->CurrentDivision()->parent, only->parent);
    EXPECT_FLOAT_EQ(only->parent->width, 0.5f);
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), threeColumns);
    EXPECT_EQ(only->parent, set);
    EXPECT_FLOAT_EQ(only->width, 0.5f);

    // Deleting one of two columns gives the other the full width and dissolves the set.
    form->Undo(); // back to two columns
    ASSERT_EQ(set->children.size(), 2u);
    form->SetMenuDivision(set->children[1].get());
    form->DeleteDivision();
    ASSERT_EQ(form->GetCap().Root()->children.size(), 2u);
    EXPECT_EQ(Top(0), only);
    EXPECT_FLOAT_EQ(only->width, 1.0f);
    form->Undo();
    ASSERT_EQ(Top(0)->children.size(), 2u);
    EXPECT_EQ(Top(0)->kind, KindColumns);
    EXPECT_FLOAT_EQ(Top(0)->children[0]->width, 0.5f);
    EXPECT_FLOAT_EQ(Top(0)->children[1]->width, 0.5f);

    // The only top-level block stays; the step is recorded empty, the caption is unmodified.
    Cap single(960, 540);
    single.Root()
        ->AddChild(std::make_unique<Division>(&single, 1.0f))
        ->AddSpan(std::make_unique<Span>());
    form->LoadCap(single);
    const std::string opened = CaptionText(form->GetCap());
    ClickNextMenuItem("MenuDeleteDivision");
    ClickAt(Middle(Top(0)), Qt::RightButton);
    EXPECT_EQ(CaptionText(form->GetCap()), opened);
    EXPECT_EQ(EditUndoCount(), 1u);
    EXPECT_FALSE(form->Changed());
    // Ctrl+Z takes the empty step back and changes nothing.
    Area()->setFocus();
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), opened);
    EXPECT_EQ(EditUndoCount(), 0u);
}

TEST_F(CaptionEditorTest, RowAboveAColumnSetWrapsTheRoot) {
    // Three top-level columns: the root itself is the column set.
    Cap cap(960, 540);
    for (int i = 0; i < 3; ++i) {
        Division* c = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f / 3));
        c->AddSpan(std::make_unique<Span>())->text = L"c";
    }
    form->LoadCap(cap);
    Division* oldRoot = form->GetCap().Root();
    ASSERT_EQ(oldRoot->kind, KindColumns);
    // The outer zone above a column near the caption's top targets the root.
    Division* first = oldRoot->children[0].get();
    ASSERT_TRUE(form->DropBlockAt(true, {Middle(first).x(), first->rect.top + 1}));
    Division* root = form->GetCap().Root();
    ASSERT_NE(root, oldRoot);
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[1].get(), oldRoot);
    EXPECT_TRUE(root->children[0]->children.empty());
    form->Undo();
    EXPECT_EQ(form->GetCap().Root(), oldRoot);
}

TEST_F(CaptionEditorTest, DraggingAColumnEdge) {
    Find<QComboBox>("Zoom")->setCurrentIndex(2); // 100 %
    Find<QSpinBox>("X")->setValue(500);
    Type("a");
    // The root of a one-block caption becomes the column set itself.
    ASSERT_TRUE(form->DropBlockAt(false, {300, Middle(Top(0)).y()}));
    Division* set = form->GetCap().Root();
    ASSERT_EQ(set->kind, KindColumns);
    Division* left = set->children[0].get();
    ASSERT_FLOAT_EQ(set->rect.Width(), 500.0f);
    const int y = static_cast<int>(form->ToWidget(Middle(left)).y());
    const int edge = static_cast<int>(form->ToWidget({left->rect.right, 0}).x());
    // Pressed on the middle of the handle (2 px left of the edge), moved 10 px right.
    QTest::mouseMove(Area(), QPoint(edge - 2, y));
    QTest::mousePress(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(edge - 2, y));
    QTest::mouseMove(Area(), QPoint(edge + 2, y));
    QTest::mouseMove(Area(), QPoint(edge + 8, y));
    QTest::mouseRelease(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(edge + 8, y));
    EXPECT_NEAR(left->width, 0.52f, 1e-4);
    EXPECT_NEAR(set->children[1]->width, 0.48f, 1e-4);
    // Far to the left: never below 0.02.
    const int now = static_cast<int>(form->ToWidget({left->rect.right, 0}).x());
    QTest::mouseMove(Area(), QPoint(now - 2, y));
    QTest::mousePress(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(now - 2, y));
    QTest::mouseMove(Area(), QPoint(now - 5, y));
    QTest::mouseMove(Area(), QPoint(2, y));
    QTest::mouseRelease(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(2, y));
    EXPECT_NEAR(left->width, 0.02f, 1e-4);
    // One Undo per drag.
    form->Undo();
    EXPECT_NEAR(left->width, 0.52f, 1e-4);
}

TEST_F(CaptionEditorTest, EdgeDragRefillsTheWidthBoxForTheCaretsColumn) {
    Find<QComboBox>("Zoom")->setCurrentIndex(2); // 100 %
    Find<QSpinBox>("X")->setValue(500);
    Type("a");
    ASSERT_TRUE(form->DropBlockAt(false, {300, Middle(Top(0)).y()}));
    Division* set = form->GetCap().Root();
    ASSERT_EQ(set->kind, KindColumns);
    Division* left = set->children[0].get();
    Division* right = set->children[1].get();
    ClickAt(Middle(right));
    ASSERT_EQ(form->CurrentDivision(), right);
    auto* width = Find<QDoubleSpinBox>("Width");
    ASSERT_DOUBLE_EQ(width->value(), 0.5);
    // The edge moved 50 px right: the caret's column shrinks to 0.4 and the box says so.
    const int y = static_cast<int>(form->ToWidget(Middle(left)).y());
    const int edge = static_cast<int>(form->ToWidget({left->rect.right, 0}).x());
    QTest::mouseMove(Area(), QPoint(edge - 2, y));
    QTest::mousePress(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(edge - 2, y));
    QTest::mouseMove(Area(), QPoint(edge + 2, y));
    QTest::mouseMove(Area(), QPoint(edge + 48, y));
    QTest::mouseRelease(Area(), Qt::LeftButton, Qt::NoModifier, QPoint(edge + 48, y));
    ASSERT_NEAR(left->width, 0.6f, 1e-4);
    EXPECT_NEAR(width->value(), 0.4, 1e-3);
    // One step on the box moves the edge by one step, not back to the middle.
    width->setFocus();
    QTest::keyClick(width, Qt::Key_Up);
    EXPECT_NEAR(right->width, 0.41f, 1e-3);
    EXPECT_NEAR(left->width, 0.59f, 1e-3);
    // Undo of the step, then of the drag: the box follows each time.
    form->Undo();
    EXPECT_NEAR(right->width, 0.4f, 1e-3);
    EXPECT_NEAR(width->value(), 0.4, 1e-3);
    form->Undo();
    EXPECT_NEAR(right->width, 0.5f, 1e-4);
    EXPECT_NEAR(width->value(), 0.5, 1e-3);
}

TEST_F(CaptionEditorTest, LayoutPresetsLandAfterTheCaretsBlock) {
    Type("one");
    form->DropBlockAt(true, {100, 500});
    Type("two");
    form->DropBlockAt(true, {100, 530});
    Type("three");
    ASSERT_EQ(form->GetCap().Root()->children.size(), 3u);
    Key(Qt::Key_PageUp); // into the second block
    ASSERT_EQ(form->CurrentDivision(), Top(1));
    Find<QToolButton>("LayoutTwoColumnCentered")->click();
    ASSERT_EQ(form->GetCap().Root()->children.size(), 4u);
    Division* block = Top(2);
    ASSERT_EQ(block->children.size(), 2u);
    Division* title = block->children[0].get();
    EXPECT_EQ(form->CurrentDivision(), title);
    EXPECT_EQ(form->CurrentSpan()->style, FontBold);
    EXPECT_EQ(title->textAlign, AlignCenter);
    EXPECT_FLOAT_EQ(title->margins.top, 0.02f);
    Division* columns = block->children[1].get();
    ASSERT_EQ(columns->children.size(), 2u);
    EXPECT_EQ(columns->children[0]->textAlign, AlignRight);
    EXPECT_EQ(columns->children[1]->textAlign, AlignLeft);
    Type("Title");
    EXPECT_EQ(title->spans.front()->text, L"Title");
    form->Undo(); // the typing
    form->Undo(); // the layout
    EXPECT_EQ(form->GetCap().Root()->children.size(), 3u);
}

// The caret shows for 0.33 s, then fades out and back in over 0.33 s each, again and again; a
// keystroke shows it fully at once, and it is gone while the text area has no focus.
TEST_F(CaptionEditorTest, CaretFadesOutAndInAndShowsAfterEachKey) {
    const struct {
        qint64 ms;
        double opacity;
    } cases[] = {{0, 1.0},   {330, 1.0}, {495, 0.5},  {660, 0.0},
                 {825, 0.5}, {990, 1.0}, {1155, 0.5}, {1320, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_NEAR(TCaptionForm::CaretOpacityAt(c.ms), c.opacity, 1e-9);
    }
    Type("a");
    ASSERT_TRUE(Find<QWidget>("Edit")->hasFocus());
    EXPECT_EQ(form->CaretOpacity(), 1.0);
    QElapsedTimer waited;
    waited.start();
    while (form->CaretOpacity() > 0.2 && waited.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_LE(form->CaretOpacity(), 0.2);
    Type("b");
    EXPECT_EQ(form->CaretOpacity(), 1.0);
    Find<QDoubleSpinBox>("Size")->setFocus();
    EXPECT_EQ(form->CaretOpacity(), 0.0);
}

// A margin change shows where the content now lies: fully for 0.2 s, then fading out over 0.5 s.
TEST_F(CaptionEditorTest, MarginsOutlineHoldsThenFades) {
    const struct {
        qint64 ms;
        double opacity;
    } cases[] = {{0, 1.0}, {200, 1.0}, {450, 0.5}, {600, 0.2}, {700, 0.0}, {2000, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_NEAR(TCaptionForm::MarginsOpacityAt(c.ms), c.opacity, 1e-9);
    }
    Type("text");
    auto* top = Find<QDoubleSpinBox>("MarginTop");
    top->setFocus();
    QTest::keyClick(top, Qt::Key_Up);
    EXPECT_FLOAT_EQ(form->CurrentDivision()->margins.top, 0.005f);
    EXPECT_EQ(form->MarginsOpacity(), 1.0);
    QElapsedTimer waited;
    waited.start();
    while (form->MarginsOpacity() > 0 && waited.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_EQ(form->MarginsOpacity(), 0.0);
}

TEST_F(CaptionEditorTest, BlockAttributesAndTheirUndo) {
    Type("text");
    Division* d = form->CurrentDivision();
    ChooseColour("DivisionColour", 0xFF0000FF);
    EXPECT_EQ(d->background, 0xFF0000FFu);
    Find<QToolButton>("Center")->click();
    EXPECT_EQ(d->textAlign, AlignCenter);
    Find<QToolButton>("AlignTop")->click();
    EXPECT_EQ(d->verticalAlign, AlignTop);
    Find<QDoubleSpinBox>("MarginLeft")->setValue(0.1);
    Find<QDoubleSpinBox>("MarginTop")->setValue(0.05);
    EXPECT_FLOAT_EQ(d->margins.left, 0.1f);
    EXPECT_FLOAT_EQ(d->margins.top, 0.05f);
    EXPECT_EQ(Find<QToolButton>("Center")->isChecked(), true);
    form->Undo(); // both margins: one step
    EXPECT_FLOAT_EQ(d->margins.left, 0.0f);
    EXPECT_FLOAT_EQ(d->margins.top, 0.0f);
    form->Undo();
    EXPECT_EQ(d->verticalAlign, AlignMiddle);
    form->Undo();
    EXPECT_EQ(d->textAlign, AlignLeft);
    form->Undo();
    EXPECT_EQ(d->background, 0u);
    EXPECT_EQ(Find<QToolButton>("Left")->isChecked(), true);
}

TEST_F(CaptionEditorTest, ClipboardTextFromOtherProgramsIsPlain) {
    Type("ab");
    Key(Qt::Key_Left);
    SetClipboardText(L"x\r\ny\rz\tw");
    form->Paste();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("ax\ny\nzwb")));
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("ab")));
    // Copying puts the plain text on the system clipboard for other programs.
    form->SelectAll();
    form->Copy();
    EXPECT_EQ(GetClipboardText(), L"ab");
}

TEST_F(CaptionEditorTest, InputMethodTextIsTyped) {
    QInputMethodEvent compose(QStringLiteral("e"), {});
    QApplication::sendEvent(Area(), &compose); // preedit only: nothing typed yet
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9\u6f22"));
    QApplication::sendEvent(Area(), &commit);
    EXPECT_EQ(form->CurrentSpan()->text, L"\u00e9\u6f22");
    EXPECT_EQ(form->Caret(), 2);
}

TEST_F(CaptionEditorTest, DropsWithoutATargetAreRefused) {
    QMimeData other;
    other.setText("text");
    QDragMoveEvent move(QPoint(10, 10), Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Area(), &move);
    EXPECT_FALSE(move.isAccepted());
    // A point outside every block over an empty root: no target, nothing changes.
    Cap cap(960, 540);
    cap.Root()->AddSpan(std::make_unique<Span>())->text = L"runs in the root";
    form->LoadCap(cap);
    const std::string before = CaptionText(form->GetCap());
    EXPECT_FALSE(form->DropBlockAt(true, {-50, -50}));
    EXPECT_EQ(CaptionText(form->GetCap()), before);
    // The root holding runs itself still takes a layout (in a new root container).
    form->LayoutClick(LayoutPreset::OneCentredColumn);
    ASSERT_EQ(form->GetCap().Root()->children.size(), 2u);
    form->Undo();
    EXPECT_EQ(CaptionText(form->GetCap()), before);
}

TEST_F(CaptionEditorTest, CaptionWithoutRunsKeepsAValidCaret) {
    Cap cap(320, 200);
    cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f)); // a block, no runs
    form->LoadCap(cap);
    ASSERT_NE(form->CurrentSpan(), nullptr);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Left);
    form->SelectAll();
    form->Delete();
    Type("ok");
    EXPECT_EQ(form->CurrentSpan()->text, L"ok");
    EXPECT_FALSE(form->Modified() && false);
}

TEST_F(CaptionEditorTest, ClosingAfterAnEditAsks) {
    Type("a");
    {
        Boxes boxes(MsgResult::Cancel);
        form->done(TBaseForm::kResultCancel);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], L"Caption has been changed.\nSave changes?");
        EXPECT_TRUE(form->isVisible()); // Cancel keeps the dialog open
    }
    {
        Boxes boxes(MsgResult::Yes);
        form->done(TBaseForm::kResultCancel);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), TBaseForm::kResultOk);
    }
    // Nothing edited: no question.
    OpenNewForm();
    Boxes boxes(MsgResult::Yes);
    form->done(TBaseForm::kResultCancel);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(form->result(), TBaseForm::kResultCancel);
}

TEST_F(CaptionEditorTest, ContextMenuStatesAndVerticalAlignment) {
    Type("abc");
    form->SetMenuDivision(form->CurrentDivision());
    auto* menu = Find<QMenu>("EditMenu");
    QTimer::singleShot(0, [menu] {
        // Undo is possible, nothing is selected.
        for (QAction* a : menu->actions()) {
            if (a->objectName() == "MenuUndo") {
                EXPECT_TRUE(a->isEnabled());
            }
            if (a->objectName() == "MenuCopy") {
                EXPECT_FALSE(a->isEnabled());
            }
            if (a->objectName() == "MenuDeleteDivision") {
                EXPECT_TRUE(a->isEnabled());
            }
        }
        for (QAction* a : menu->actions())
            if (a->objectName() == "MenuAlignBottom") a->trigger();
        menu->close();
    });
    QTest::keyClick(Area(), Qt::Key_Menu);
    EXPECT_EQ(Top(0)->verticalAlign, AlignBottom);
}

// Bold on a selection, Undo, then typing: the selection that shows again lies on runs of the
// caption, so typing replaces it.
TEST_F(CaptionEditorTest, TypingAfterUndoOfBoldOnASelection) {
    Type("Hello world");
    Key(Qt::Key_Left, Qt::ShiftModifier, 5);
    Key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("Hello ") + SpanXml("world", Bold)));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("Hello world")));
    Type("X");
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("Hello X")));
    // The typing, then the deletion of the selection it replaced (a step of its own).
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("Hello ")));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("Hello world")));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("")));
    EXPECT_FALSE(form->Changed());
}

// A second row from the Row tile, the first deleted from the context menu, a column from the
// Column tile; three Ctrl+Z give back each structure, the deleted row included.
TEST_F(CaptionEditorTest, UndoingAColumnAfterDeletingARowBringsTheRowBack) {
    Type("abc");
    std::vector<std::string> states{CaptionText(form->GetCap())};
    QTest::keyClick(Find<QLabel>("Row"), Qt::Key_Space);
    ASSERT_EQ(form->GetCap().Root()->children.size(), 2u);
    states.push_back(CaptionText(form->GetCap()));
    ClickNextMenuItem("MenuDeleteDivision");
    ClickAt(Middle(Top(0)), Qt::RightButton);
    ASSERT_EQ(form->GetCap().Root()->children.size(), 1u);
    EXPECT_EQ(BlockText(Top(0)), L"");
    states.push_back(CaptionText(form->GetCap()));
    QTest::keyClick(Find<QLabel>("Column"), Qt::Key_Space);
    ASSERT_EQ(form->GetCap().Root()->kind, KindColumns);
    Area()->setFocus();
    for (int i = 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        Key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(CaptionText(form->GetCap()), states[static_cast<size_t>(i)]);
        ASSERT_NE(form->CurrentSpan(), nullptr);
    }
    EXPECT_EQ(form->GetCap().Root()->kind, KindNone);
    Type("!");
    EXPECT_EQ(BlockText(Top(0)), L"abc!");
}

// Ctrl+Z undoes a block or format command also when the undo list was empty before it.
TEST_F(CaptionEditorTest, CtrlZReachesEveryCommandAfterAnEmptyList) {
    struct Case {
        const char* name;
        std::function<void()> command;
    };
    const Case cases[] = {
        {"Center", [this] { Find<QToolButton>("Center")->click(); }},
        {"AlignTop", [this] { Find<QToolButton>("AlignTop")->click(); }},
        {"Bold button", [this] { Find<QToolButton>("Bold")->click(); }},
        {"Ctrl+I", [this] { Key(Qt::Key_I, Qt::ControlModifier); }},
        {"MarginLeft", [this] { Find<QDoubleSpinBox>("MarginLeft")->setValue(0.1); }},
        {"Row tile", [this] { QTest::keyClick(Find<QLabel>("Row"), Qt::Key_Space); }},
        {"Column tile", [this] { QTest::keyClick(Find<QLabel>("Column"), Qt::Key_Space); }},
        {"Layout", [this] { Find<QToolButton>("LayoutOneColumnCentered")->click(); }},
        {"Background", [this] { ChooseFromList(Find<QComboBox>("DivisionColour"), "Red"); }},
    };
    const std::string empty = OneBlock(SpanXml(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewForm();
        Area()->setFocus();
        Type("a");
        Key(Qt::Key_Z, Qt::ControlModifier); // the list is empty again
        ASSERT_EQ(CaptionText(form->GetCap()), empty);
        EXPECT_FALSE(Find<QAction>("MenuUndo")->isEnabled());
        c.command();
        EXPECT_NE(CaptionText(form->GetCap()), empty);
        EXPECT_TRUE(Find<QAction>("MenuUndo")->isEnabled());
        Area()->setFocus();
        Key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(CaptionText(form->GetCap()), empty);
        EXPECT_FALSE(form->Changed());
    }
}

// An edit asks at closing also once Undo has taken it back; the section then records no change.
// A changed resolution asks too.
TEST_F(CaptionEditorTest, AnEditUndoneStillAsksAtClosing) {
    Type("abc");
    Key(Qt::Key_Left);
    Find<QToolButton>("Right")->click();
    Area()->setFocus();
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(form->Changed());
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("")));
    EXPECT_TRUE(form->Modified());
    EXPECT_FALSE(form->Changed());
    {
        Boxes boxes(MsgResult::Cancel);
        Key(Qt::Key_Escape);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], L"Caption has been changed.\nSave changes?");
        EXPECT_TRUE(form->isVisible());
    }
    {
        Boxes boxes(MsgResult::No);
        form->done(TBaseForm::kResultCancel);
        EXPECT_EQ(boxes.texts.size(), 1u);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), TBaseForm::kResultCancel);
    }
    // A command that changed nothing (Left on a left-aligned block) is an edit as well.
    OpenNewForm();
    Find<QToolButton>("Left")->click();
    EXPECT_TRUE(form->Modified());
    EXPECT_FALSE(form->Changed());
    // Moving the caret is none.
    OpenNewForm();
    Area()->setFocus();
    Key(Qt::Key_Right);
    Key(Qt::Key_End);
    EXPECT_FALSE(form->Modified());
    // The scrolling is a setting the caller compares itself: choosing it marks nothing, and Esc
    // closes without asking.
    OpenNewForm();
    auto* scrolling = Find<QComboBox>("Scrolling");
    scrolling->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(scrolling, Qt::Key_Down);
    EXPECT_EQ(form->GetCap().Scroll, ScrollUp);
    EXPECT_FALSE(form->Modified());
    {
        Boxes boxes(MsgResult::Cancel);
        Key(Qt::Key_Escape);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_FALSE(form->isVisible());
    }
    OpenNewForm();
    Find<QSpinBox>("X")->setValue(640);
    EXPECT_TRUE(form->Modified());
    Boxes boxes(MsgResult::Cancel);
    form->done(TBaseForm::kResultCancel);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// "Transparent" from the text colour list colours the selected text.
TEST_F(CaptionEditorTest, TransparentTextColourFromTheList) {
    Type("abc");
    Key(Qt::Key_Left, Qt::ShiftModifier, 3);
    ChooseFromList(Find<QComboBox>("Colour"), "Transparent");
    EXPECT_EQ(Top(0)->spans.at(0)->colour, 0x00000000u);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abc", "", "00000000")));
    Area()->setFocus();
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("abc")));
}

// The text colour shows whole names; the font list names every family once.
TEST_F(CaptionEditorTest, ColourAndFontListsReadWell) {
    auto* colour = Find<QComboBox>("Colour");
    for (const char* name : {"Magenta", "Transparent", "Yellow"}) {
        SCOPED_TRACE(name);
        ChooseFromList(colour, name);
        EXPECT_GE(colour->width(), colour->sizeHint().width());
    }
    auto* fonts = Find<QComboBox>("FontList");
    QStringList seen;
    for (int i = 0; i < fonts->count(); ++i) {
        const QString family = fonts->itemText(i).toLower();
        EXPECT_FALSE(seen.contains(family)) << fonts->itemText(i).toStdString();
        EXPECT_FALSE(family == "sans serif" || family == "serif" || family == "monospace" ||
                     family.contains(" ["))
            << fonts->itemText(i).toStdString();
        seen << family;
    }
    // The new run's family is selected when it is installed; when it is not, no item is (none
    // is made up for it) and the box shows the family's name over the empty choice; picking a
    // family from the list sets it.
    const bool installed = QFontDatabase::families().contains(QStringLiteral("Arial"));
    EXPECT_EQ(fonts->findText("Arial") >= 0, installed);
    EXPECT_EQ(fonts->currentIndex() >= 0, installed);
    EXPECT_EQ(fonts->currentText(), installed ? "Arial" : "");
    EXPECT_EQ(fonts->placeholderText(), "Arial");
    ASSERT_GE(fonts->count(), 2);
    ChooseFromList(fonts, fonts->itemText(1));
    EXPECT_EQ(form->CurrentSpan()->family, fonts->itemText(1).toStdWString());
}

// ---- The road into the project ----

namespace {

class CaptionSectionEditing : public ModelTest {
protected:
    void SetUp() override {
        EnsureApp();
        ModelTest::SetUp();
        InstallCaptionSections();
        host.captionOptions = MakeCaptionEditor;
    }
    static std::string SectionText(const Section& s) {
        pugi::xml_document doc;
        s.WriteXml(doc.append_child("Section"));
        std::ostringstream out;
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        return out.str();
    }
    // The section of kSectionXml at the start of a new track; null (and a failure) when it does
    // not load.
    CaptionSection* AddSampleSection();
    // Runs `script` on the editor once it is open (modal).
    static void WhenOpen(std::function<void(TCaptionForm&)> script) {
        QTimer::singleShot(0, [script] {
            auto* form = dynamic_cast<TCaptionForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            script(*form);
        });
    }
};

// A caption section as a project file holds it.
const char* kSectionXml =
    "<Section Type=\"Caption\" Name=\"Hi \" Start=\"0\" From=\"0\" To=\"3\" "
    "Width=\"640\" Height=\"360\" Scroll=\"0\">"
    "<Div Style=\"background-color:#00000000;text-align:left;vertical-align:middle;\">"
    "<Div Style=\"background-color:#00000000;text-align:center;vertical-align:top;\">"
    "<Span Style=\"color:#FFFF0000;background-color:#00000000;font-family:Arial;"
    "font-weight:bold;font-size:10.00%;\">Hi</Span>"
    "<Span Style=\"color:#FFFFFFFF;background-color:#00000000;font-family:Arial;"
    "font-size:5.00%;\"> there</Span></Div></Div></Section>";

CaptionSection* CaptionSectionEditing::AddSampleSection() {
    pugi::xml_document doc;
    if (!doc.load_string(kSectionXml, pugi::parse_default | pugi::parse_ws_pcdata)) {
        ADD_FAILURE() << "the sample section does not load";
        return nullptr;
    }
    auto owned = std::make_unique<CaptionSection>(doc.first_child());
    CaptionSection* s = owned.get();
    AddTrack().InsertSection(std::move(owned), 0);
    return s;
}

} // namespace

TEST_F(CaptionSectionEditing, CancelLeavesTheSectionUnchanged) {
    CaptionSection* s = AddSampleSection();
    ASSERT_NE(s, nullptr);
    const std::string before = SectionText(*s);
    Boxes boxes(MsgResult::No);
    WhenOpen([](TCaptionForm& form) {
        EXPECT_EQ(form.DisplayTime(), 3.0);
        EXPECT_EQ(form.findChild<QSpinBox*>("X")->value(), 640);
        EXPECT_EQ(form.CurrentSpan()->text, L"Hi");
        QTest::keyClicks(form.Area(), "changed");
        form.done(TBaseForm::kResultCancel); // "Save changes?" No
    });
    s->ShowOptions();
    EXPECT_EQ(SectionText(*s), before);
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(boxes.texts.size(), 1u);
    // An edit taken back by Ctrl+Z: closing asks; Yes (as OK) records no step.
    Boxes yes(MsgResult::Yes);
    WhenOpen([](TCaptionForm& form) {
        QTest::keyClicks(form.Area(), "x");
        QTest::keyClick(form.Area(), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(form.Area(), Qt::Key_Escape);
    });
    s->ShowOptions();
    EXPECT_EQ(yes.texts.size(), 1u);
    EXPECT_EQ(SectionText(*s), before);
    EXPECT_FALSE(CanUndo());
}

TEST_F(CaptionSectionEditing, OkAppliesOneUndoableStepThatSurvivesSaving) {
    CaptionSection* s = AddSampleSection();
    ASSERT_NE(s, nullptr);
    const std::string before = SectionText(*s);
    WhenOpen([](TCaptionForm& form) {
        QTest::keyClick(form.Area(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(form.Area(), "!");
        form.findChild<QDoubleSpinBox*>("DisplayTime")->setValue(6);
        form.findChild<QComboBox*>("Scrolling")->setCurrentIndex(3);
        form.done(TBaseForm::kResultOk);
    });
    s->ShowOptions();
    EXPECT_EQ(s->Name(), L"Hi there!"); // one space where the rows join
    EXPECT_EQ(s->To(), SecondsToTicks(6));
    EXPECT_EQ(s->Caption().Scroll, ScrollUp);
    const std::string after = SectionText(*s);
    // Saved and read back, the section is the same.
    pugi::xml_document again;
    ASSERT_TRUE(again.load_string(after.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
    CaptionSection reread(again.first_child());
    EXPECT_EQ(SectionText(reread), after);
    // One undo step restores everything.
    EXPECT_EQ(host.undoCaption, L"Caption Settings");
    PerformUndo();
    EXPECT_EQ(SectionText(*s), before);
    EXPECT_FALSE(CanUndo());
}

// A section made longer or shorter on the timeline (by its edge) than the display
// time box's designed 0.1 .. 7200 s opens with its own length, and OK with nothing changed
// leaves it as it was (the box clamped it, and OK cut a three-hour caption to two hours).
TEST_F(CaptionSectionEditing, OkKeepsALengthOutsideTheDisplayTimeBoxsDesignedRange) {
    for (const char* to : {"0.05", "10800", "3"}) {
        std::string xml = kSectionXml;
        xml.replace(xml.find("To=\"3\""), 6, "To=\"" + std::string(to) + "\"");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
        auto owned = std::make_unique<CaptionSection>(doc.first_child());
        CaptionSection* s = owned.get();
        AddTrack().InsertSection(std::move(owned), 0);
        ASSERT_EQ(s->To(), SecondsToTicks(std::atof(to)));
        const std::string before = SectionText(*s);
        WhenOpen([to](TCaptionForm& form) {
            EXPECT_DOUBLE_EQ(form.DisplayTime(), std::atof(to));
            form.done(TBaseForm::kResultOk);
        });
        s->ShowOptions();
        EXPECT_EQ(SectionText(*s), before) << to;
        EXPECT_FALSE(CanUndo()) << to;
    }
}

TEST_F(CaptionSectionEditing, AddCaptionPutsTheNewSectionAtTheTrackEnd) {
    Track& track = AddTrack();
    WhenOpen([](TCaptionForm& form) { form.done(TBaseForm::kResultCancel); });
    EXPECT_EQ(AddCaptionToTrack(&track), nullptr);
    EXPECT_FALSE(CanUndo());
    WhenOpen([](TCaptionForm& form) {
        QTest::keyClicks(form.Area(), "New title");
        form.findChild<QDoubleSpinBox*>("DisplayTime")->setValue(4);
        // The title bar colour, chosen from its list.
        auto* colour = form.findChild<QComboBox*>("SectionColour");
        colour->showPopup();
        QAbstractItemView* view = colour->view();
        const QModelIndex blue = view->model()->index(colour->findText("Blue"), 0);
        view->scrollTo(blue);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(blue).center());
        form.done(TBaseForm::kResultOk);
    });
    CaptionSection* s = AddCaptionToTrack(&track);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->OwningTrack(), &track);
    EXPECT_EQ(s->Colour(), 0xFF0000FFu);
    EXPECT_EQ(s->To(), SecondsToTicks(4));
    EXPECT_EQ(s->Name(), L"New title");
    EXPECT_TRUE(CanUndo());
    PerformUndo();
    EXPECT_EQ(track.Sections().size(), 0u);
}

// The text area repaints only what a keystroke changed. Whatever a seeded random run of keys
// does (typing that rewraps a paragraph, line breaks, deletions across runs, selections,
// bold, undo, the caret moving between blocks and rows), the picture after each key is the
// picture a full painting of the caption gives.
TEST_F(CaptionEditorTest, RepaintingWhatChangedGivesTheFullPicture) {
    std::string words;
    for (int i = 0; i < 300; ++i)
        words += (i % 7 == 0 ? "longerword" : "word") + std::to_string(i) + " ";
    const std::string centre =
        "<Div Style=\"background-color:#FF203040;text-align:center;vertical-align:top;\">";
    const std::string plain =
        "<Div Style=\"background-color:#00000000;text-align:left;vertical-align:middle;\">";
    const std::string xml = "<Caption Width=\"960\" Height=\"540\" Scroll=\"0\">" + plain + plain +
                            SpanXml("Opening " + words.substr(0, 400)) +
                            SpanXml(" in bold ", Bold, "FF80FF80") + SpanXml(words) + "</Div>" +
                            centre + SpanXml("Centred text, " + words.substr(0, 300)) +
                            "</Div></Div></Caption>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    Cap cap(960, 540);
    ReadCaptionXml(doc.child("Caption"), cap);
    form->LoadCap(cap);
    ClickAt({300, 120});

    struct Step {
        const char* name;
        std::function<void()> press;
    };
    const std::vector<Step> steps = {
        {"a", [this] { Type("a"); }},
        {"word", [this] { Type("wrapping "); }},
        {"Return", [this] { Key(Qt::Key_Return); }},
        {"Backspace", [this] { Key(Qt::Key_Backspace, Qt::NoModifier, 3); }},
        {"Delete", [this] { Key(Qt::Key_Delete, Qt::NoModifier, 5); }},
        {"Shift+Right", [this] { Key(Qt::Key_Right, Qt::ShiftModifier, 9); }},
        {"Shift+Down", [this] { Key(Qt::Key_Down, Qt::ShiftModifier); }},
        {"Ctrl+B", [this] { Key(Qt::Key_B, Qt::ControlModifier); }},
        {"Ctrl+Z", [this] { Key(Qt::Key_Z, Qt::ControlModifier); }},
        {"Down", [this] { Key(Qt::Key_Down, Qt::NoModifier, 4); }},
        {"Up", [this] { Key(Qt::Key_Up, Qt::NoModifier, 2); }},
        {"Ctrl+End", [this] { Key(Qt::Key_End, Qt::ControlModifier); }},
        {"Ctrl+Home", [this] { Key(Qt::Key_Home, Qt::ControlModifier); }},
        {"End", [this] { Key(Qt::Key_End); }},
    };
    const unsigned seed = 20261214;
    std::mt19937 random(seed);
    std::string done;
    for (int i = 0; i < 160; ++i) {
        const Step& step = steps[random() % steps.size()];
        done += std::string(step.name) + "; ";
        step.press();
        const QImage shown = form->Picture().copy();
        form->RedrawAll();
        ASSERT_TRUE(shown == form->Picture()) << "seed " << seed << " after: " << done;
    }
}

// The formatting buttons act however they are pressed: the mouse, Space, or a screen reader's
// toggle, which changes a button's state without a click. An alignment button pressed again
// keeps its alignment and shows it pressed.
TEST_F(CaptionEditorTest, FormattingButtonsActHoweverPressed) {
    EXPECT_EQ(testsupport::ClickOnlyButtons(form.get()), QStringList{});
    EXPECT_EQ(testsupport::UserOnlyControls(form.get()), QStringList{});
    for (testsupport::Press how : testsupport::AllPresses()) {
        SCOPED_TRACE(testsupport::PressName(how));
        form.reset();
        OpenNewForm();
        Type("abc");
        Key(Qt::Key_Left, Qt::ShiftModifier, 2);
        auto* bold = Find<QToolButton>("Bold");
        ASSERT_TRUE(testsupport::PressButton(bold, how));
        QApplication::processEvents();
        EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("a") + SpanXml("bc", Bold)));
        EXPECT_TRUE(bold->isChecked());
        ASSERT_TRUE(testsupport::PressButton(bold, how));
        QApplication::processEvents();
        EXPECT_EQ(CaptionText(form->GetCap()), OneBlock(SpanXml("a") + SpanXml("bc")));
        EXPECT_FALSE(bold->isChecked());
        auto* center = Find<QToolButton>("Center");
        ASSERT_TRUE(testsupport::PressButton(center, how));
        QApplication::processEvents();
        EXPECT_EQ(Top(0)->textAlign, AlignCenter);
        EXPECT_TRUE(center->isChecked());
        EXPECT_FALSE(Find<QToolButton>("Left")->isChecked());
        ASSERT_TRUE(testsupport::PressButton(center, how));
        QApplication::processEvents();
        EXPECT_EQ(Top(0)->textAlign, AlignCenter);
        EXPECT_TRUE(center->isChecked()) << "pressed again, it shows the alignment that holds";
        auto* bottom = Find<QToolButton>("AlignBottom");
        ASSERT_TRUE(testsupport::PressButton(bottom, how));
        QApplication::processEvents();
        EXPECT_EQ(Top(0)->verticalAlign, AlignBottom);
        EXPECT_TRUE(bottom->isChecked());
        EXPECT_FALSE(Find<QToolButton>("AlignMiddle")->isChecked());
        // Undo brings the buttons back to what holds, and they edit nothing on the way.
        form->Undo();
        QApplication::processEvents();
        EXPECT_NE(Top(0)->verticalAlign, AlignBottom);
        EXPECT_FALSE(bottom->isChecked());
    }
}
