#pragma once
// The caption document: a title card of Width x Height pixels holding formatted text. `Cap` is
// the whole caption (size, scroll mode, root block); a `Division` is a rectangular block that
// holds either child blocks (stacked as rows or side by side as columns) or text runs; a `Span`
// is a run of text with one set of character attributes. Margins and font sizes are fractions
// of the caption's size and column widths fractions of the parent's width, so the same caption
// renders at any resolution.
//
// Ownership is single and explicit: a division owns its children and its runs through
// unique_ptr; whatever leaves a list is handed over as a unique_ptr (to the caller or to an
// edit undo record), never freed behind someone's back.
//
// Layout and painting (captions/layout.cpp) measure text through a TextMeasurer and draw with
// QPainter. The document has no lock: the UI thread edits it, and a caption stream renders its
// own copy (captions/captionsection.h).
#include "captions/layout.h"
#include "captions/textmeasurer.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QPainter;
class Division;
class Span;
class Cap;

// Errors of the document's structure: a text message, as the editor shows it.
class EText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A child block added to a block that holds runs.
class ETextContent : public EText {
public:
    ETextContent() : EText("Content conflict.") {}
};
// A row added among columns, or a column among rows.
class ETextLayout : public EText {
public:
    ETextLayout() : EText("Layout conflict.") {}
};

struct CapRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] float Width() const noexcept { return right - left; }
    [[nodiscard]] float Height() const noexcept { return bottom - top; }
};
struct CapPoint {
    float x = 0, y = 0;
};

// One thing the caption paints: the area it may touch and a digest of how it looks there. Two
// paintings of a caption differ only inside the areas of the items that are not in both.
struct PaintItem {
    CapRect area;
    size_t look = 0;
};

enum CapScroll : int {
    ScrollNone = 0,
    ScrollLeft = 1,
    ScrollRight = 2,
    ScrollUp = 3,
    ScrollDown = 4
};
enum CapTextAlign : int { AlignLeft = 0, AlignRight = 1, AlignCenter = 2 };
enum CapVerticalAlign : int { AlignTop = 0, AlignBottom = 1, AlignMiddle = 2 };
enum DivisionKind : int { KindNone = 0, KindRows = 1, KindColumns = 2 };

// The character attributes of a run.
struct SpanAttributes {
    uint32_t background = 0;        // ARGB; 0 transparent
    uint32_t colour = 0xFFFFFFFF;   // ARGB text colour
    uint8_t style = 0;              // FontBold | FontItalic | FontUnderline
    float size = 0.05f;             // font size as a fraction of the caption Height
    std::wstring family = L"Arial"; // font family name
};

class Span : public SpanAttributes {
public:
    Span() = default;
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // A copy with the same attributes, division, text and layout; its selection is 0, 0.
    [[nodiscard]] std::unique_ptr<Span> Clone() const;
    // Division, background, colour, size, style and family all equal (family exactly).
    [[nodiscard]] bool SameAttributes(const Span& other) const noexcept;
    // The run before or after in document order, crossing into the neighbouring leaves that
    // hold runs; null at either end.
    [[nodiscard]] Span* Previous() const;
    [[nodiscard]] Span* Next() const;
    [[nodiscard]] int Length() const noexcept { return static_cast<int>(text.size()); }

    // ---- Layout (captions/layout.cpp) ----
    // Selects the run's font on the measurer; lineHeight = the font's line height.
    void PrepareFont(TextMeasurer& measurer);
    // Places the run's three parts in the content area `cur` whose top is the current line,
    // continuing the line at x0.
    void Flow(TextMeasurer& measurer, const CapRect& cur, float x0);
    void Offset(float dx, float dy) noexcept;
    void Paint(QPainter& painter, TextMeasurer& measurer, const CapRect& clip, bool highlight);
    // Adds what Paint draws inside clip to `items`, without measuring or drawing.
    void Describe(const CapRect& clip, bool highlight, std::vector<PaintItem>& items) const;
    // Where a caret before character `index` (clamped to 0 .. length) stands; `centred` puts
    // it in the middle of a part taller than the run's line.
    [[nodiscard]] CapPoint CaretPoint(TextMeasurer& measurer, int index, bool centred = false);
    [[nodiscard]] float LineHeightAt(int index) const noexcept;
    // The character index (0 .. length) nearest to a point.
    [[nodiscard]] int HitTest(TextMeasurer& measurer, CapPoint point);

    Division* division = nullptr;
    float lineHeight = 0;
    float rightExtent = 0;
    std::wstring text;
    CapRect firstRect, middleRect, lastRect;
    int firstCount = 0, middleCount = 0, lastCount = 0;
    int selStart = 0, selEnd = 0;
    // The lines of the middle part from the last layout (starts counted from the first
    // character after the first part), so painting and the caret need not break them again.
    std::vector<TextLine> middleLines;
};

class Division {
public:
    Division(Cap* cap, float width);
    // Frees the children, then the runs.
    ~Division();
    Division(const Division&) = delete;
    Division& operator=(const Division&) = delete;

    // A deep copy belonging to `cap`, without a parent.
    [[nodiscard]] std::unique_ptr<Division> Clone(Cap* cap) const;

    // Appends a run (no conflict check); returns it.
    Span* AddSpan(std::unique_ptr<Span> span);
    // Inserts a run at `index` (clamped to the list); returns it.
    Span* InsertSpan(std::unique_ptr<Span> span, int index);
    // Takes a run out of the list and hands it over; null when it is not here.
    std::unique_ptr<Span> UnlinkSpan(Span* span);
    [[nodiscard]] int IndexOfSpan(const Span* span) const noexcept;

    // CheckChild, then appends; returns the child. On a conflict the division is unchanged
    // and the child is destroyed with the exception.
    Division* AddChild(std::unique_ptr<Division> child);
    // Inserts before (or after) `reference`; a reference that is not a child means the end.
    Division* InsertChild(std::unique_ptr<Division> child, const Division* reference, bool before);
    // Inserts at `index` (clamped to the list) after CheckChild.
    Division* InsertChildAt(std::unique_ptr<Division> child, int index);
    // Throws ETextContent or ETextLayout when the child may not join; sets kind and the child's
    // parent otherwise.
    void CheckChild(Division& child);
    // Takes a child out of the list and hands it over (no records); null when not a child.
    std::unique_ptr<Division> UnlinkChild(const Division* child);
    [[nodiscard]] int IndexOfChild(const Division* child) const noexcept;

    // Removes a child with edit undo records: the neighbouring column takes its width, and a
    // single remaining child replaces this division in its parent.
    void RemoveChild(Division* child);
    // Splits a run at `position` (clamped); returns the new second run.
    Span* SplitSpan(Span* span, int position, bool recordUndo);
    // Merges neighbouring runs of equal attributes, removes empty runs and empty blocks, with
    // edit undo records (chained).
    void Normalize();
    // Changes a column's width against its neighbour; true when anything changed.
    bool SetWidth(float w);
    // Appends run texts, each followed by a blank, until `limit` characters are collected.
    // With `joins`, the place of each blank put after a run is added to it. With `leftOut`, it
    // is set when a run holding more than blanks and line feeds was skipped at the limit.
    void CollectText(std::wstring& text, size_t limit, std::vector<size_t>* joins = nullptr,
                     bool* leftOut = nullptr) const;
    [[nodiscard]] Division* PreviousLeaf(bool onlyWithSpans) const;
    [[nodiscard]] Division* NextLeaf(bool onlyWithSpans) const;

    [[nodiscard]] bool IsEmpty() const noexcept { return children.empty() && spans.empty(); }

    // ---- Layout (captions/layout.cpp) ----
    void Layout(TextMeasurer& measurer, const CapRect& avail);
    void AlignLine(size_t from, size_t to, const CapRect& content, float height);
    void VerticalAlign(float h);
    void Offset(float dx, float dy) noexcept;
    void Paint(QPainter& painter, TextMeasurer& measurer, const CapRect& clip, bool highlight);
    void Describe(const CapRect& clip, bool highlight, std::vector<PaintItem>& items) const;
    // The deepest division containing the point, or null.
    [[nodiscard]] Division* FindAt(CapPoint point);
    // The run of this leaf at or nearest to the point; null without runs.
    [[nodiscard]] Span* SpanAt(CapPoint point) const;

    CapRect marginPixels;
    uint32_t background = 0;
    int textAlign = AlignLeft;
    int verticalAlign = AlignMiddle;
    CapRect rect;
    CapRect margins; // left, right of Width; top, bottom of Height
    int kind = KindNone;
    float width;
    Division* parent = nullptr;
    Cap* cap;
    std::vector<std::unique_ptr<Division>> children;
    std::vector<std::unique_ptr<Span>> spans;
};

class Cap {
public:
    Cap(int width, int height);
    ~Cap();
    Cap(const Cap&) = delete;
    Cap& operator=(const Cap&) = delete;

    // A new default root (the old one is freed).
    void Reset();
    // Copies size, scroll and a clone of the other's tree.
    void Assign(const Cap& other);
    // Installs a new root (may be null; its parent is cleared and it is bound to this caption)
    // and hands the old one over.
    std::unique_ptr<Division> SwapRoot(std::unique_ptr<Division> division);
    [[nodiscard]] Division* Root() const noexcept { return root_.get(); }

    // Places every division and run part in caption pixels.
    void Layout(TextMeasurer& measurer);
    // Draws backgrounds and text (and, with highlight, selections and block outlines) inside
    // clip. Layout must have run.
    void Paint(QPainter& painter, TextMeasurer& measurer, const CapRect& clip, bool highlight);
    // What Paint with the same clip and highlight draws, item by item (see PaintItem), in a
    // fraction of its time: a caller compares two descriptions to repaint only what changed.
    [[nodiscard]] std::vector<PaintItem> Describe(const CapRect& clip, bool highlight) const;

    int Scroll = ScrollNone;
    int Width;
    int Height;

private:
    std::unique_ptr<Division> root_;
};

// The smallest rectangle holding every item that is in one description but not the other;
// false when the two are the same. Sorts both.
bool ChangedArea(std::vector<PaintItem>& before, std::vector<PaintItem>& after, CapRect& area);

// Binds every division of a tree to `cap` (after a tree moved between captions).
void BindToCap(Division& division, Cap* cap) noexcept;
