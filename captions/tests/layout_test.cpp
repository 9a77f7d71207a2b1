// The flow layout with fixed-width glyphs: line breaks, the three parts of a run, alignment,
// columns, margins, scrolling captions, caret positions and hit tests.
#include "captions/caption.h"
#include "captions/layout.h"
#include "fake_measurer.h"

#include <gtest/gtest.h>

namespace {

// A caption 200 px high, so a run of size 0.1 has a 20 px font: glyphs 10 px wide, lines 20 px.
class LayoutTest : public ::testing::Test {
protected:
    Division* Block(float width = 1.0f, Division* parent = nullptr) {
        Division* p = parent ? parent : cap.Root();
        return p->AddChild(std::make_unique<Division>(&cap, width));
    }
    Span* Run(Division* d, const std::wstring& text, float size = 0.1f) {
        auto s = std::make_unique<Span>();
        s->text = text;
        s->size = size;
        return d->AddSpan(std::move(s));
    }
    void Layout() { cap.Layout(m); }
    FakeMeasurer m;
    Cap cap{400, 200};
};

void ExpectRect(const CapRect& r, float l, float t, float rr, float b, const char* what) {
    EXPECT_FLOAT_EQ(r.left, l) << what;
    EXPECT_FLOAT_EQ(r.top, t) << what;
    EXPECT_FLOAT_EQ(r.right, rr) << what;
    EXPECT_FLOAT_EQ(r.bottom, b) << what;
}

} // namespace

TEST(BreakLinesTest, Table) {
    FakeMeasurer m;
    m.SetFont(L"Arial", 20, 0); // 10 px a character
    struct Case {
        const wchar_t* text;
        float width;
        std::vector<std::pair<int, int>> lines;
    } cases[] = {
        {L"Hello world", 80, {{1, 6}, {7, 5}}},         // the blank stays on the first line
        {L"Hello world", 200, {{1, 11}}},               // fits
        {L"one\ntwo", 200, {{1, 4}, {5, 3}}},           // the line feed ends its line
        {L"end\n", 200, {{1, 4}, {5, 0}}},              // and a trailing one opens a line
        {L"abcdefgh", 50, {{1, 5}, {6, 3}}},            // a word wider than a line is cut
        {L"a b", 15, {{1, 1}, {2, 1}, {3, 1}}},         // narrower than "W ": a line a character
        {L"", 100, {{1, 0}}},                           // empty text: one empty line
        {L"aa bb cc", 45, {{1, 3}, {4, 3}, {7, 2}}},    // greedy
        {L"aa bb cc", 55, {{1, 6}, {7, 2}}},            // trailing blanks are not measured
        {L"long words here", UnlimitedWidth, {{1, 15}}} // no wrapping
    };
    for (const Case& c : cases) {
        const auto lines = BreakLines(m, c.width, c.text);
        ASSERT_EQ(lines.size(), c.lines.size()) << testing::PrintToString(std::wstring(c.text));
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].start, c.lines[i].first) << i;
            EXPECT_EQ(lines[i].length, c.lines[i].second) << i;
        }
    }
}

// Breaking costs measures of what the lines hold, not of the rest of the text at every line: a
// word of 200,000 characters, a long word after a short one, or a word followed by as many
// blanks, each measure at most a few times their length. (Measuring the rest of the word at
// every line measured 4 x 10^9 characters here.)
TEST(BreakLinesTest, LongWordsCostWhatTheirLinesHold) {
    struct CountingMeasurer : FakeMeasurer {
        float Width(std::wstring_view text) override {
            measured += text.size();
            return FakeMeasurer::Width(text);
        }
        size_t measured = 0;
    };
    const size_t n = 200'000;
    const std::wstring texts[] = {std::wstring(n, L'a'), L"go " + std::wstring(n, L'b'),
                                  std::wstring(n, L'c') + std::wstring(n, L' ') + L"d"};
    for (const std::wstring& text : texts) {
        CountingMeasurer m;
        m.SetFont(L"Arial", 20, 0); // 10 px a character
        const auto lines = BreakLines(m, 50, text);
        EXPECT_LE(m.measured, 20 * text.size());
        // Five characters a line, every character on one line.
        size_t covered = 0;
        for (const TextLine& l : lines) {
            ASSERT_EQ(static_cast<size_t>(l.start), covered + 1);
            covered += static_cast<size_t>(l.length);
        }
        EXPECT_EQ(covered, text.size());
        EXPECT_EQ(lines[lines.size() / 2].length, 5);
    }
}

TEST_F(LayoutTest, WrapKeepsTheBlankOnTheFirstLine) {
    Division* d = Block();
    d->margins = {0, 0, 0.8f, 0}; // content 0 .. 80 px
    Span* s = Run(d, L"Hello world");
    Layout();
    EXPECT_EQ(s->firstCount, 0);
    EXPECT_EQ(s->middleCount, 6);
    EXPECT_EQ(s->lastCount, 5);
    ExpectRect(s->middleRect, 0, 0, 80, 20, "middle");
    ExpectRect(s->lastRect, 0, 20, 50, 40, "last");
    EXPECT_FLOAT_EQ(d->rect.bottom, 40);
    // Caret: before index 0 at the line's left, index 6 starts the second line.
    const CapPoint p0 = s->CaretPoint(m, 0);
    EXPECT_FLOAT_EQ(p0.x, 0);
    EXPECT_FLOAT_EQ(p0.y, 0);
    const CapPoint p6 = s->CaretPoint(m, 6);
    EXPECT_FLOAT_EQ(p6.x, 0);
    EXPECT_FLOAT_EQ(p6.y, 20);
    EXPECT_FLOAT_EQ(s->CaretPoint(m, 11).x, 50);
    EXPECT_FLOAT_EQ(s->LineHeightAt(3), 20);
}

TEST_F(LayoutTest, RunsShareLinesAndContinue) {
    Division* d = Block();
    d->margins = {0, 0, 0.75f, 0}; // content 0 .. 100 px
    Span* a = Run(d, L"abc ");
    Span* b = Run(d, L"de", 0.2f); // 40 px font: 20 px glyphs, 40 px line
    Span* c = Run(d, L"f ghijk lm");
    Layout();
    // b fits after a: its first part collapses and its text is the last part.
    EXPECT_EQ(b->firstCount, 0);
    EXPECT_EQ(b->lastCount, 2);
    EXPECT_FLOAT_EQ(b->firstRect.Height(), 0);
    EXPECT_FLOAT_EQ(b->lastRect.left, 40);
    EXPECT_FLOAT_EQ(b->lastRect.right, 80);
    // c continues the line with "f " (the following word would not fit: 100 - 90 px left).
    EXPECT_EQ(c->firstCount, 2);
    EXPECT_EQ(c->lastCount, 8);
    ExpectRect(c->firstRect, 80, 0, 90, 40, "first part of c");
    // The line is as tall as its tallest part; every part on it ends at its bottom.
    EXPECT_FLOAT_EQ(a->lastRect.bottom, 40);
    EXPECT_FLOAT_EQ(b->lastRect.bottom, 40);
    EXPECT_FLOAT_EQ(c->middleRect.top, 40);
    EXPECT_EQ(c->middleCount, 0);
    ExpectRect(c->lastRect, 0, 40, 80, 60, "last part of c");
    EXPECT_FLOAT_EQ(d->rect.bottom, 60);
}

TEST_F(LayoutTest, AContinuingRunWhoseFirstWordDoesNotFitStartsANewLine) {
    Division* d = Block();
    d->margins = {0, 0, 0.75f, 0}; // 100 px
    Run(d, L"abcdefg");
    Span* b = Run(d, L"wxyz a");
    Layout();
    // 30 px are left; "wxyz" needs 40; "a" alone would fit but the run starts anew.
    EXPECT_EQ(b->firstCount, 0);
    EXPECT_FLOAT_EQ(b->firstRect.Width(), 0);
    EXPECT_FLOAT_EQ(b->lastRect.top, 20);
    EXPECT_FLOAT_EQ(b->lastRect.left, 0);
    EXPECT_EQ(b->lastCount, 6);
}

TEST_F(LayoutTest, NarrowContentAreas) {
    Division* d = Block();
    d->margins = {0, 0, 0.97f, 0}; // 12 px: narrower than "W " (20 px)
    Span* s = Run(d, L"abc");
    Layout();
    EXPECT_EQ(s->middleCount, 2);
    EXPECT_EQ(s->lastCount, 1);
    EXPECT_FLOAT_EQ(s->lastRect.top, 40);

    Division* e = Block();
    e->margins = {0, 0, 0.996f, 0}; // 1.6 px: nothing is placed
    Span* t = Run(e, L"abc");
    Layout();
    EXPECT_EQ(t->firstCount + t->middleCount + t->lastCount, 0);
    EXPECT_FLOAT_EQ(t->middleRect.Height(), 40); // (3 - 1) lines
}

TEST_F(LayoutTest, AlignmentAndMargins) {
    Division* d = Block();
    d->margins = {0.05f, 0.1f, 0.05f, 0.1f}; // 20 px left/right, 20 px top/bottom
    d->textAlign = AlignCenter;
    Span* s = Run(d, L"abcd");
    Division* r = Block();
    r->textAlign = AlignRight;
    r->margins = {0, 0, 0.75f, 0}; // content 0 .. 100
    Span* t = Run(r, L"abc\nde fgh ijkl");
    Division* w = Block();
    w->textAlign = AlignCenter;
    w->margins = {0, 0, 0.9f, 0};     // content 0 .. 40
    Span* u = Run(w, L"abcdefgh ij"); // a word wider than the content
    Layout();
    EXPECT_FLOAT_EQ(d->marginPixels.left, 20);
    EXPECT_FLOAT_EQ(d->marginPixels.top, 20);
    // Centred in 360 px: (360 - 40) / 2 + 20.
    ExpectRect(s->lastRect, 180, 20, 220, 40, "centred");
    EXPECT_FLOAT_EQ(d->rect.bottom, 60);
    // Right aligned: the last line "dddd" ends at the content's right; the caret after the
    // last character of a middle line stands at the line's right end.
    EXPECT_FLOAT_EQ(t->lastRect.right, 100);
    EXPECT_EQ(t->middleCount, 11);
    EXPECT_FLOAT_EQ(t->CaretPoint(m, 3).x, 100);
    EXPECT_FLOAT_EQ(t->CaretPoint(m, 0).x, 70);
    EXPECT_FLOAT_EQ(t->CaretPoint(m, 0).y, 60); // below the first block
    EXPECT_FLOAT_EQ(t->CaretPoint(m, 4).y, 80);
    // Lines wider than the content are never moved left.
    EXPECT_GE(u->middleRect.left, 0);
    EXPECT_GE(u->lastRect.left, 0);
}

TEST_F(LayoutTest, ColumnsShareTheTallestHeight) {
    Division* set = Block();
    Division* a = Block(0.5f, set);
    Division* b = Block(0.5f, set);
    Span* sa = Run(a, L"one");
    Span* sb = Run(b, L"x\ny\nz");
    Layout();
    EXPECT_FLOAT_EQ(a->rect.left, 0);
    EXPECT_FLOAT_EQ(a->rect.right, 200);
    EXPECT_FLOAT_EQ(b->rect.left, 200);
    EXPECT_FLOAT_EQ(a->rect.Height(), 60);
    EXPECT_FLOAT_EQ(b->rect.Height(), 60);
    // The shorter column's text is centred in the taller one's height (vertical middle).
    EXPECT_FLOAT_EQ(sa->lastRect.top, 20);
    EXPECT_FLOAT_EQ(sb->middleRect.top, 0);
    // Top alignment leaves it at the top; the root is never centred.
    a->verticalAlign = AlignTop;
    Layout();
    EXPECT_FLOAT_EQ(sa->lastRect.top, 0);
    EXPECT_FLOAT_EQ(cap.Root()->rect.bottom, 60);
    // FindAt and SpanAt.
    EXPECT_EQ(cap.Root()->FindAt({250, 10}), b);
    EXPECT_EQ(cap.Root()->FindAt({10, 10}), a);
    EXPECT_EQ(cap.Root()->FindAt({10, 190}), nullptr);
    EXPECT_EQ(a->SpanAt({100, 50}), sa);
    EXPECT_EQ(Block()->SpanAt({0, 0}), nullptr);
}

TEST_F(LayoutTest, ScrollingLeftDoesNotWrap) {
    cap.Scroll = ScrollLeft;
    Division* d = Block();
    d->margins = {0, 0, 0.5f, 0}; // content 0 .. 200
    Span* a = Run(d, L"a long paragraph that is far wider than the content\nsecond");
    Span* b = Run(d, L" tail");
    Layout();
    EXPECT_EQ(a->middleCount, 52);
    EXPECT_FLOAT_EQ(a->middleRect.Height(), 20);
    EXPECT_FLOAT_EQ(a->lastRect.right, 60);
    // The root reaches to the end of the longest line.
    EXPECT_FLOAT_EQ(cap.Root()->rect.right, 510);
    // b fits after "second" and extends the edge only to its own end.
    EXPECT_EQ(b->firstCount, 0);
    EXPECT_FLOAT_EQ(b->lastRect.right, 110);
    EXPECT_FLOAT_EQ(b->rightExtent, 110);

    // A run after a line that already ends beyond the content's right edge starts a new line.
    Cap k(400, 200);
    k.Scroll = ScrollLeft;
    Division* e = k.Root()->AddChild(std::make_unique<Division>(&k, 1.0f));
    e->margins = {0, 0, 0.5f, 0};
    auto s1 = std::make_unique<Span>();
    s1->size = 0.1f;
    s1->text = L"twenty-five characters ..";
    e->AddSpan(std::move(s1));
    auto s2 = std::make_unique<Span>();
    s2->size = 0.1f;
    s2->text = L"next";
    Span* n = e->AddSpan(std::move(s2));
    k.Layout(m);
    EXPECT_FLOAT_EQ(n->lastRect.top, 20);
    EXPECT_FLOAT_EQ(n->lastRect.left, 0);
}

TEST_F(LayoutTest, HitTestFindsEveryCaret) {
    Division* d = Block();
    d->margins = {0, 0, 0.75f, 0};
    Run(d, L"ab ");
    Span* s = Run(d, L"cd efgh ijkl mn");
    Layout();
    for (int i = 0; i <= s->Length(); ++i) {
        const CapPoint c = s->CaretPoint(m, i);
        const int hit = s->HitTest(m, {c.x + 0.5f, c.y + 5});
        // Trailing blanks of a line and the end of a line share a place with the next line.
        EXPECT_NEAR(hit, i, 1) << i;
    }
    EXPECT_EQ(s->HitTest(m, {-100, 100}), s->Length() - s->lastCount);
    EXPECT_EQ(s->HitTest(m, {1000, 100}), s->Length());
    // Empty runs keep the index inside the run.
    Span* e = Run(Block(), L"");
    Layout();
    EXPECT_EQ(e->HitTest(m, {-5, -5}), 0);
    EXPECT_EQ(e->HitTest(m, {500, 500}), 0);
    EXPECT_EQ(e->CaretPoint(m, 5).x, e->CaretPoint(m, 0).x);
}

TEST_F(LayoutTest, LineFeedsAndTheFirstPart) {
    Division* d = Block();
    Span* a = Run(d, L"ab");
    Span* b = Run(d, L"\ncd");
    Span* c = Run(d, L"x\n");
    Span* e = Run(d, L"y");
    Layout();
    // A run that begins with a line feed keeps only the break on the current line.
    EXPECT_EQ(b->firstCount, 1);
    EXPECT_FLOAT_EQ(b->firstRect.Width(), 0);
    EXPECT_FLOAT_EQ(b->lastRect.top, 20);
    EXPECT_EQ(b->lastCount, 2);
    // "x\n" continues "cd" and ends the line; "y" starts the next one.
    EXPECT_EQ(c->firstCount, 2);
    EXPECT_FLOAT_EQ(c->firstRect.left, 20);
    EXPECT_FLOAT_EQ(e->lastRect.top, 40);
    // (an empty last part is 0.01 px wide)
    EXPECT_NEAR(e->lastRect.left, 0, 0.02);
    EXPECT_FLOAT_EQ(a->lastRect.top, 0);
}
