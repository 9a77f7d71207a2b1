// The caption document: structure rules, run splitting and merging, column widths, block
// removal with promotion, document order, and the edit undo records that take every one of
// these back (the tree is compared through its project-file text).
#include "captions/caption.h"
#include "captions/captionxml.h"
#include "captions/editundo.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

namespace {

Span* AddRun(Division& d, const std::wstring& text) {
    auto s = std::make_unique<Span>();
    s->text = text;
    return d.AddSpan(std::move(s));
}

Division* AddBlock(Division& parent, float width) {
    return parent.AddChild(std::make_unique<Division>(parent.cap, width));
}

// The tree as the project file writes it.
std::string TreeText(const Cap& cap) {
    pugi::xml_document doc;
    WriteCaptionXml(doc.append_child("Section"), cap);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { ClearEditUndo(); }
    void TearDown() override { ClearEditUndo(); }
    void UndoStep() {
        Span* s = nullptr;
        int caret = 0;
        UndoEditStep(s, caret);
    }
    Cap cap{1280, 720};
};

} // namespace

TEST_F(DocumentTest, NewCaptionAndChildRules) {
    Division* root = cap.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->children.empty());
    EXPECT_TRUE(root->spans.empty());
    EXPECT_EQ(root->width, 1.0f);
    EXPECT_EQ(cap.Scroll, 0);

    // The first child leaves kind 0; the second sets it from its own width alone.
    Division* half = AddBlock(*root, 0.5f);
    EXPECT_EQ(root->kind, KindNone);
    EXPECT_EQ(half->parent, root);
    AddBlock(*root, 1.0f);
    EXPECT_EQ(root->kind, KindRows);
    // A column cannot join rows; the division stays as it was.
    EXPECT_THROW(AddBlock(*root, 0.5f), ETextLayout);
    EXPECT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->kind, KindRows);

    // A block holding runs (even empty ones) takes no child.
    Division leaf(&cap, 1.0f);
    AddRun(leaf, L"");
    try {
        leaf.AddChild(std::make_unique<Division>(&cap, 1.0f));
        FAIL();
    } catch (const ETextContent& e) {
        EXPECT_STREQ(e.what(), "Content conflict.");
    }
    EXPECT_TRUE(leaf.children.empty());
}

TEST_F(DocumentTest, SplitSpanAtBothEnds) {
    Division* d = AddBlock(*cap.Root(), 1.0f);
    Span* a = AddRun(*d, L"Hello");
    a->colour = 0xFF00FF00;
    Span* b = d->SplitSpan(a, 0, false);
    EXPECT_EQ(a->text, L"");
    EXPECT_EQ(b->text, L"Hello");
    EXPECT_EQ(b->colour, 0xFF00FF00u);
    EXPECT_EQ(b->division, d);
    Span* c = d->SplitSpan(b, 5, false);
    EXPECT_EQ(b->text, L"Hello");
    EXPECT_EQ(c->text, L"");
    ASSERT_EQ(d->spans.size(), 3u);
    EXPECT_EQ(d->spans[2].get(), c);
    // Recorded splits come back in one step each.
    Span* e = d->SplitSpan(b, 2, true);
    EXPECT_EQ(b->text, L"He");
    EXPECT_EQ(e->text, L"llo");
    UndoStep();
    EXPECT_EQ(b->text, L"Hello");
    EXPECT_EQ(d->spans.size(), 3u);
}

TEST_F(DocumentTest, NormalizeMergesAndDeletesRuns) {
    Division* d = AddBlock(*cap.Root(), 1.0f);
    AddRun(*d, L"ab");
    AddRun(*d, L"cd");
    d->Normalize();
    ASSERT_EQ(d->spans.size(), 1u);
    EXPECT_EQ(d->spans[0]->text, L"abcd");

    Division* e = AddBlock(*cap.Root(), 1.0f);
    AddRun(*e, L"");
    Span* second = AddRun(*e, L"");
    e->Normalize();
    ASSERT_EQ(e->spans.size(), 1u);
    EXPECT_EQ(e->spans[0].get(), second);

    // Different attributes stay apart.
    Division* f = AddBlock(*cap.Root(), 1.0f);
    AddRun(*f, L"x");
    AddRun(*f, L"y")->style = FontBold;
    f->Normalize();
    EXPECT_EQ(f->spans.size(), 2u);
}

// A typing record older than a merge still points at the run the merge took away; the merge
// record keeps that run, so undoing both restores it in place.
TEST_F(DocumentTest, UndoingAMergeGivesBackTheSameRun) {
    Division* d = AddBlock(*cap.Root(), 1.0f);
    Span* a = AddRun(*d, L"ab");
    Span* b = AddRun(*d, L"cd");
    PushEditUndo(std::make_unique<EditUndoText>(b, 2), false);
    b->text = L"cdx";
    d->Normalize(); // merges "cdx" into "ab"
    ASSERT_EQ(d->spans.size(), 1u);
    Span* s = nullptr;
    int caret = -5;
    UndoEditStep(s, caret);
    ASSERT_EQ(d->spans.size(), 2u);
    EXPECT_EQ(d->spans[0].get(), a);
    EXPECT_EQ(d->spans[1].get(), b);
    EXPECT_EQ(a->text, L"ab");
    EXPECT_EQ(b->text, L"cd");
    EXPECT_EQ(s, b);
    EXPECT_EQ(caret, 2);
    EXPECT_FALSE(HasEditUndo());
}

TEST_F(DocumentTest, SetWidthKeepsTheSumOfColumns) {
    struct Case {
        int which;
        float to;
        float first, second;
        bool changed;
    } cases[] = {
        {0, 0.99f, 0.98f, 0.02f, true}, // the neighbour keeps 0.02
        {0, 0.01f, 0.02f, 0.98f, true}, // the column keeps 0.02
        {1, 0.7f, 0.3f, 0.7f, true},    // the last column takes from the previous one
        {0, 0.5f, 0.5f, 0.5f, false},   // no change
    };
    for (const Case& c : cases) {
        Cap k(100, 100);
        Division* a = AddBlock(*k.Root(), 0.5f);
        Division* b = AddBlock(*k.Root(), 0.5f);
        Division* target = c.which == 0 ? a : b;
        EXPECT_EQ(target->SetWidth(c.to), c.changed) << c.to;
        EXPECT_NEAR(a->width, c.first, 1e-6) << c.to;
        EXPECT_NEAR(b->width, c.second, 1e-6) << c.to;
    }
    // Outside a column set the width is only stored.
    Division* row = AddBlock(*cap.Root(), 1.0f);
    EXPECT_FALSE(row->SetWidth(0.4f));
    EXPECT_EQ(row->width, 0.4f);
}

TEST_F(DocumentTest, RemovingColumnsPromotesTheSurvivorAndUndoes) {
    // Root columns: the survivor gets the whole width, the root's kind returns to 0.
    {
        Cap k(100, 100);
        Division* a = AddBlock(*k.Root(), 0.5f);
        AddRun(*a, L"a");
        Division* b = AddBlock(*k.Root(), 0.5f);
        AddRun(*b, L"b");
        const std::string before = TreeText(k);
        k.Root()->RemoveChild(a);
        ASSERT_EQ(k.Root()->children.size(), 1u);
        EXPECT_EQ(k.Root()->children[0].get(), b);
        EXPECT_EQ(b->width, 1.0f);
        EXPECT_EQ(k.Root()->kind, KindNone);
        UndoStep();
        EXPECT_EQ(TreeText(k), before);
        EXPECT_EQ(k.Root()->kind, KindColumns);
        EXPECT_NEAR(b->width, 0.5f, 1e-6);
    }
    // A column set inside rows: the survivor replaces the set and takes its width.
    {
        Cap k(100, 100);
        Division* top = AddBlock(*k.Root(), 1.0f);
        AddRun(*top, L"top");
        Division* set = AddBlock(*k.Root(), 1.0f);
        Division* a = AddBlock(*set, 0.3f);
        AddRun(*a, L"a");
        Division* b = AddBlock(*set, 0.7f);
        AddRun(*b, L"b");
        const std::string before = TreeText(k);
        set->RemoveChild(b);
        ASSERT_EQ(k.Root()->children.size(), 2u);
        EXPECT_EQ(k.Root()->children[1].get(), a);
        EXPECT_EQ(a->parent, k.Root());
        EXPECT_EQ(a->width, 1.0f);
        UndoStep();
        EXPECT_EQ(TreeText(k), before);
        EXPECT_EQ(k.Root()->children[1].get(), set);
        EXPECT_EQ(a->parent, set);
    }
}

// Empty blocks nested in a project file: normalising removes them, dissolving containers
// left with one child, without any block ending up in two lists; one Undo restores the tree.
TEST_F(DocumentTest, NormalizeRemovesEmptyNestedBlocks) {
    Division* keep = AddBlock(*cap.Root(), 1.0f);
    AddRun(*keep, L"keep");
    Division* box = AddBlock(*cap.Root(), 1.0f);
    AddBlock(*AddBlock(*box, 1.0f), 1.0f); // empty inside empty
    Division* inner = AddBlock(*box, 1.0f);
    AddRun(*inner, L"inner");
    Division* gone = AddBlock(*cap.Root(), 1.0f);
    AddBlock(*gone, 1.0f);
    const std::string before = TreeText(cap);

    PushEditUndo(std::make_unique<EditUndo>(nullptr, 0), false);
    cap.Root()->Normalize();
    // "inner" replaced its container; the empty blocks are gone.
    ASSERT_EQ(cap.Root()->children.size(), 2u);
    EXPECT_EQ(cap.Root()->children[0].get(), keep);
    EXPECT_EQ(cap.Root()->children[1].get(), inner);
    EXPECT_EQ(inner->parent, cap.Root());
    UndoStep();
    EXPECT_EQ(TreeText(cap), before);
    EXPECT_FALSE(HasEditUndo());
}

TEST_F(DocumentTest, DocumentOrderAcrossBlocks) {
    Division* left = AddBlock(*cap.Root(), 0.5f);
    Division* right = AddBlock(*cap.Root(), 0.5f);
    Division* r1 = AddBlock(*right, 1.0f);
    Division* empty = AddBlock(*right, 1.0f);
    Division* r3 = AddBlock(*right, 1.0f);
    Span* a = AddRun(*left, L"a");
    Span* b = AddRun(*left, L"b");
    Span* c = AddRun(*r1, L"c");
    Span* d = AddRun(*r3, L"d");
    EXPECT_EQ(a->Previous(), nullptr);
    EXPECT_EQ(a->Next(), b);
    EXPECT_EQ(b->Next(), c);
    EXPECT_EQ(c->Next(), d); // skips the leaf without runs
    EXPECT_EQ(d->Previous(), c);
    EXPECT_EQ(d->Next(), nullptr);
    EXPECT_EQ(left->NextLeaf(false), r1);
    EXPECT_EQ(r1->NextLeaf(false), empty);
    EXPECT_EQ(r3->PreviousLeaf(true), r1);
    EXPECT_EQ(left->PreviousLeaf(false), nullptr);

    std::wstring text;
    cap.Root()->CollectText(text, 50);
    EXPECT_EQ(text, L"a b c d ");
    // The limit stops the block that reaches it; the others go on.
    text.clear();
    cap.Root()->CollectText(text, 2);
    EXPECT_EQ(text, L"a c d ");
}

TEST_F(DocumentTest, CloneAssignAndSwapRoot) {
    Division* d = AddBlock(*cap.Root(), 1.0f);
    Span* s = AddRun(*d, L"text");
    s->selStart = 1;
    s->selEnd = 3;
    d->margins = {0.1f, 0.2f, 0.3f, 0.4f};
    cap.Scroll = ScrollUp;
    Cap copy(1, 1);
    copy.Assign(cap);
    EXPECT_EQ(copy.Width, 1280);
    EXPECT_EQ(copy.Height, 720);
    EXPECT_EQ(copy.Scroll, ScrollUp);
    EXPECT_EQ(TreeText(copy), TreeText(cap));
    const Division* cd = copy.Root()->children[0].get();
    EXPECT_EQ(cd->cap, &copy);
    EXPECT_EQ(cd->parent, copy.Root());
    EXPECT_EQ(cd->spans[0]->division, cd);
    EXPECT_EQ(cd->spans[0]->selStart, 0); // selections are not copied
    EXPECT_NE(cd->spans[0].get(), s);

    std::unique_ptr<Division> old = cap.SwapRoot(nullptr);
    EXPECT_EQ(cap.Root(), nullptr);
    EXPECT_EQ(old->children[0].get(), d);
    cap.SwapRoot(std::move(old));
    EXPECT_EQ(cap.Root()->children[0].get(), d);
}

// Records of block edits, as the editor pushes them, undo in one step each.
TEST_F(DocumentTest, BlockRecordsUndo) {
    Division* a = AddBlock(*cap.Root(), 0.5f);
    AddRun(*a, L"a");
    Division* b = AddBlock(*cap.Root(), 0.5f);
    AddRun(*b, L"b");
    const std::string before = TreeText(cap);

    // Drop a row onto column a: a moves into a new container of its width.
    PushEditUndo(std::make_unique<EditUndo>(nullptr, 0), false);
    auto container = std::make_unique<Division>(&cap, a->width);
    PushEditUndo(std::make_unique<EditUndoDivisionDemote>(a), true);
    PushEditUndo(std::make_unique<EditUndoDivisionWidth>(a, nullptr, 0), true);
    std::unique_ptr<Division> moved = cap.Root()->UnlinkChild(a);
    moved->width = 1.0f;
    Division* box = cap.Root()->InsertChildAt(std::move(container), 0);
    box->AddChild(std::move(moved));
    Division* row = box->AddChild(std::make_unique<Division>(&cap, 1.0f));
    AddRun(*row, L"new");
    PushEditUndo(std::make_unique<EditUndoDivisionAdd>(row, KindNone), true);
    EXPECT_NE(TreeText(cap), before);
    UndoStep();
    EXPECT_EQ(TreeText(cap), before);
    EXPECT_EQ(cap.Root()->children[0].get(), a);

    // Attribute and width records.
    PushEditUndo(std::make_unique<EditUndoDivisionAttributes>(nullptr, 0, b), false);
    b->background = 0xFF112233;
    b->textAlign = AlignRight;
    PushEditUndo(std::make_unique<EditUndoDivisionWidth>(b, nullptr, 0), false);
    b->SetWidth(0.8f);
    EXPECT_NEAR(a->width, 0.2f, 1e-6);
    UndoStep(); // width, through SetWidth: the neighbour gets its share back
    EXPECT_NEAR(a->width, 0.5f, 1e-6);
    EXPECT_NEAR(b->width, 0.5f, 1e-6);
    UndoStep();
    EXPECT_EQ(TreeText(cap), before);

    // A new root container over the old root.
    PushEditUndo(std::make_unique<EditUndoDivisionDemoteRoot>(&cap, cap.Root()), false);
    auto newRoot = std::make_unique<Division>(&cap, 1.0f);
    std::unique_ptr<Division> oldRoot = cap.SwapRoot(nullptr);
    Division* nr = newRoot.get();
    cap.SwapRoot(std::move(newRoot));
    nr->AddChild(std::move(oldRoot));
    UndoStep();
    EXPECT_EQ(TreeText(cap), before);
    EXPECT_EQ(cap.Root()->parent, nullptr);
}

TEST_F(DocumentTest, RunRecordsAndCaretClamp) {
    Division* d = AddBlock(*cap.Root(), 1.0f);
    Span* a = AddRun(*d, L"abc");
    Span* b = AddRun(*d, L"def");
    std::vector<Span*> selection{a, b};
    a->selStart = 1;
    a->selEnd = 3;
    b->selStart = 0;
    b->selEnd = 2;
    // Change attributes of the selection, delete a run, paste two: one step each.
    PushEditUndo(std::make_unique<EditUndoSelectionSpanAttributes>(a, 1, selection), false);
    a->style = FontBold;
    b->size = 0.2f;
    selection.clear();
    a->selStart = a->selEnd = 0;
    Span* s = nullptr;
    int caret = 0;
    UndoEditStep(s, caret);
    EXPECT_EQ(a->style, 0);
    EXPECT_FLOAT_EQ(b->size, 0.05f);
    ASSERT_EQ(selection.size(), 2u);
    EXPECT_EQ(a->selStart, 1);
    EXPECT_EQ(a->selEnd, 3);
    EXPECT_EQ(b->selEnd, 2);

    PushEditUndo(std::make_unique<EditUndo>(a, 99), false);
    auto del = std::make_unique<EditUndoDeleteSpan>(b);
    del->Take(d->UnlinkSpan(b));
    PushEditUndo(std::move(del), true);
    UndoEditStep(s, caret);
    ASSERT_EQ(d->spans.size(), 2u);
    EXPECT_EQ(d->spans[1].get(), b);
    EXPECT_EQ(s, a);
    EXPECT_EQ(caret, 3); // clamped to the run

    auto p1 = std::make_unique<Span>();
    auto p2 = std::make_unique<Span>();
    Span* first = d->InsertSpan(std::move(p1), 1);
    d->InsertSpan(std::move(p2), 2);
    PushEditUndo(std::make_unique<EditUndoPaste>(a, first, 2), false);
    UndoEditStep(s, caret);
    EXPECT_EQ(d->spans.size(), 2u);

    // An undo with nothing recorded changes nothing.
    s = b;
    caret = 7;
    UndoEditStep(s, caret);
    EXPECT_EQ(s, b);
    EXPECT_EQ(caret, 7);

    // Records that were never applied free what they hold.
    auto held = std::make_unique<EditUndoDeleteSpan>(b);
    held->Take(d->UnlinkSpan(b));
    PushEditUndo(std::move(held), false);
    ClearEditUndo();
    EXPECT_EQ(d->spans.size(), 1u);
}
