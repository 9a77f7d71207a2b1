// The caption cursor without a window: the editing roads that once crashed or lost the block
// structure, undo back to the caption as opened, records that cannot be applied, and the
// transparent text colour.
#include "captions/tests/cursor_support.h"

#include <gtest/gtest.h>

using namespace cursortest;

namespace {

class CaptionCursorTest : public ::testing::Test, public Editor {};

} // namespace

// Formatting a selection and undoing it: the selection that shows again lists runs of the
// caption, typing replaces it, and every attribute and split is taken back.
TEST(CaptionCursor, UndoOfSelectionFormattingLeavesTheSelectionOnLiveRuns) {
    struct Case {
        const char* name;
        int left;          // Shift+Left presses from the end of "Hello world"
        const char* after; // the text after typing "X" over the restored selection
    };
    const Case cases[] = {
        {"the last word", 5, "Hello X"},
        {"all of it", 11, "X"},
        {"inside the run", 3, "Hello Xld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        e.Type(L"Hello world");
        const std::string opened = CaptionText(e.cap);
        if (std::string(c.name) == "inside the run") e.Key(CaptionKey::Left, false, false, 2);
        e.Key(CaptionKey::Left, true, false, c.left);
        e.cursor.ToggleStyle(FontBold);
        e.Relayout();
        EXPECT_NE(CaptionText(e.cap), opened);
        ASSERT_TRUE(e.Undo());
        EXPECT_EQ(CaptionText(e.cap), opened);
        EXPECT_EQ(CheckEditor(e.cap, e.cursor), "");
        EXPECT_TRUE(e.cursor.HasSelection());
        e.Type(L"X");
        EXPECT_EQ(CheckEditor(e.cap, e.cursor), "");
        const Division* block = e.cap.Root()->children.at(0).get();
        std::wstring text;
        for (const auto& s : block->spans)
            text += s->text;
        EXPECT_EQ(text, std::wstring(c.after, c.after + std::char_traits<char>::length(c.after)));
        // The typing, then the deletion it made (a step of its own): back to the text as typed,
        // then to the empty caption.
        ASSERT_TRUE(e.Undo());
        ASSERT_TRUE(e.Undo());
        EXPECT_EQ(CaptionText(e.cap), opened);
        EXPECT_EQ(CheckEditor(e.cap, e.cursor), "");
        while (e.cursor.CanUndo())
            ASSERT_TRUE(e.Undo());
        // Edited and taken back: still modified, so closing asks.
        EXPECT_TRUE(e.cursor.Modified());
    }
}

// Two formatting commands on one selection are one step; across runs of two blocks too.
TEST_F(CaptionCursorTest, RepeatedFormattingOfASelectionAcrossBlocksIsOneStep) {
    Type(L"first");
    Division* first = cap.Root()->children[0].get();
    ASSERT_TRUE(cursor.Drop(true, first, {Middle(first).x, first->rect.bottom - 1}));
    Relayout();
    Type(L"second");
    const std::string before = CaptionText(cap);
    const std::string shape = Structure(cap);
    cursor.PressAt({first->rect.left + 20, Middle(first).y});
    Relayout();
    cursor.DragTo({600, Middle(cap.Root()->children[1].get()).y});
    Relayout();
    ASSERT_GE(cursor.Selection().size(), 2u);
    cursor.ToggleStyle(FontBold);
    cursor.ToggleStyle(FontItalic);
    cursor.SetSize(0.1f);
    Relayout();
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(CaptionText(cap), before);
    EXPECT_EQ(Structure(cap), shape);
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    Key(CaptionKey::Delete); // deletes the restored selection
    EXPECT_EQ(CheckEditor(cap, cursor), "");
}

// A row dropped, the first row deleted, a column added; three Undos give back each structure
// exactly, the deleted row included.
TEST_F(CaptionCursorTest, UndoOfDropsAndDeletionsRestoresEveryStructure) {
    Type(L"abc");
    std::vector<std::pair<std::string, std::string>> states;
    auto keep = [&] { states.emplace_back(CaptionText(cap), Structure(cap)); };
    keep();
    Division* first = cap.Root()->children[0].get();
    ASSERT_TRUE(cursor.Drop(true, first, {Middle(first).x, first->rect.bottom - 1}));
    Relayout();
    ASSERT_EQ(cap.Root()->children.size(), 2u);
    keep();
    ASSERT_TRUE(cursor.DeleteDivision(cap.Root()->children[0].get()));
    Relayout();
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    keep();
    Division* only = cap.Root()->children[0].get();
    Division* target = cursor.DropTarget(false, {only->rect.right - 10, Middle(only).y}, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(cursor.Drop(false, target, {only->rect.right - 10, Middle(only).y}));
    Relayout();
    EXPECT_EQ(cap.Root()->kind, KindColumns);
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    for (int i = 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        std::string error;
        ASSERT_TRUE(Undo(&error)) << error;
        EXPECT_EQ(CaptionText(cap), states[static_cast<size_t>(i)].first);
        EXPECT_EQ(Structure(cap), states[static_cast<size_t>(i)].second);
        EXPECT_EQ(CheckEditor(cap, cursor), "");
    }
    // Editing goes on in the restored row.
    Type(L"d");
    EXPECT_EQ(CheckEditor(cap, cursor), "");
}

// Deleting one of three columns and one of two, a layout after them: Undo restores kinds and
// widths exactly.
TEST_F(CaptionCursorTest, ColumnDeletionsAndLayoutsUndoExactly) {
    Division* title = nullptr;
    auto block = CaptionCursor::MakeLayout(cap, LayoutPreset::ThreeCentredColumns, &title);
    cursor.InsertLayout(std::move(block), title);
    Relayout();
    const std::string opened = Structure(cap);
    Division* columns = cap.Root()->children[1]->children[1].get();
    ASSERT_EQ(columns->children.size(), 3u);
    ASSERT_TRUE(cursor.DeleteDivision(columns->children[1].get()));
    Relayout();
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    const std::string twoColumns = Structure(cap);
    ASSERT_TRUE(cursor.DeleteDivision(columns->children[0].get()));
    Relayout();
    EXPECT_EQ(CheckEditor(cap, cursor), "");
    cursor.InsertLayout(CaptionCursor::MakeLayout(cap, LayoutPreset::TwoColumnsToSides, &title),
                        title);
    Relayout();
    ASSERT_TRUE(Undo());
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Structure(cap), twoColumns);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Structure(cap), opened);
    EXPECT_EQ(CheckEditor(cap, cursor), "");
}

// A record whose structure no longer fits stops the step with a reason, stays on the list and
// keeps the block it owns; the editor stays consistent.
TEST_F(CaptionCursorTest, ARecordThatCannotBeAppliedIsReportedAndKeepsWhatItOwns) {
    Type(L"abc");
    Division* first = cap.Root()->children[0].get();
    ASSERT_TRUE(cursor.Drop(true, first, {Middle(first).x, first->rect.bottom - 1}));
    Relayout();
    Type(L"row");
    ASSERT_TRUE(cursor.DeleteDivision(cap.Root()->children[1].get()));
    Relayout();
    // Something outside the editor put runs into the root, where the deleted row went back.
    Division* root = cap.Root();
    std::unique_ptr<Division> kept = root->UnlinkChild(root->children[0].get());
    root->AddSpan(std::make_unique<Span>());
    const size_t records = EditUndoCount();
    std::string error;
    EXPECT_FALSE(Undo(&error));
    EXPECT_EQ(error, "Content conflict.");
    EXPECT_EQ(EditUndoCount(), records);
    // Put right, the same Undo goes through.
    root->spans.clear();
    root->AddChild(std::move(kept));
    Relayout();
    cursor.SetCurrent(root->children[0]->spans[0].get(), 0);
    EXPECT_TRUE(Undo(&error));
    EXPECT_EQ(root->children.size(), 2u);
    EXPECT_EQ(CheckEditor(cap, cursor), "");
}

// Modified says the caption was edited since it was opened: Undo back to the caption as opened
// leaves it modified (closing still asks), and only opening (MarkUnmodified) clears it.
TEST_F(CaptionCursorTest, ModifiedStaysAfterUndoUntilTheCaptionIsOpenedAgain) {
    EXPECT_FALSE(cursor.Modified());
    Type(L"ab");
    EXPECT_TRUE(cursor.Modified()); // the pending typing step counts
    cursor.SetAlignment(AlignCenter);
    EXPECT_TRUE(cursor.Modified());
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(cursor.Modified());
    ASSERT_TRUE(Undo());
    EXPECT_FALSE(cursor.CanUndo());
    EXPECT_TRUE(cursor.Modified());
    cursor.MarkUnmodified();
    EXPECT_FALSE(cursor.Modified());
    // A width for a block that is no column adds no step.
    EXPECT_FALSE(cursor.SetWidth(0.5f));
    EXPECT_FALSE(cursor.Modified());
    // Deleting the only top-level block is refused but leaves an empty step, which Undo takes
    // back without changing the caption.
    const std::string before = CaptionText(cap);
    EXPECT_FALSE(cursor.DeleteDivision(cap.Root()->children[0].get()));
    EXPECT_EQ(CaptionText(cap), before);
    EXPECT_TRUE(cursor.Modified());
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(cursor.Modified());
    EXPECT_EQ(CaptionText(cap), before);
}

// "Transparent" is a text colour like any other, with and without a selection.
TEST_F(CaptionCursorTest, TransparentTextColour) {
    Type(L"abc");
    const std::string typed = CaptionText(cap);
    Key(CaptionKey::Left, true, false, 3);
    cursor.SetColour(0x00000000);
    Relayout();
    ASSERT_EQ(cap.Root()->children[0]->spans.size(), 1u);
    EXPECT_EQ(cap.Root()->children[0]->spans[0]->colour, 0x00000000u);
    EXPECT_NE(CaptionText(cap).find("color:#00000000"), std::string::npos);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(CaptionText(cap), typed);
    // At the caret: the empty run that receives the typing is transparent.
    Key(CaptionKey::End, false, true);
    cursor.SetColour(0x00000000);
    Type(L"d");
    EXPECT_EQ(cursor.CurrentSpan()->colour, 0x00000000u);
    EXPECT_EQ(cursor.CurrentSpan()->text, L"d");
}
