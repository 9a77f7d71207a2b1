/*
 * Keeps the tree of a caption consistent while blocks and runs join, leave, split, merge and
 * change width. Three small list helpers find objects by address and move them in and out as
 * unique_ptrs. A child joins through CheckChild, which settles the block's kind, except in Clone,
 * which copies the kind instead. Normalize tidies a child before testing it for emptiness, then
 * may call RemoveChild, which can lift a lone remaining child into its parent's place; lists must
 * therefore be read again after either call. Removed objects are handed to undo records, not freed
 * on the spot.
 */
#include "captions/caption.h"

#include "captions/editundo.h"

#include <algorithm>

namespace {

// The index of `item` in `items`, or -1.
template <class T>
int IndexIn(const std::vector<std::unique_ptr<T>>& items, const T* item) noexcept {
    // Compares addresses, not contents, so two equal runs are never mistaken for each other.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == item) return static_cast<int>(i);
    return -1;
}

// Takes `item` out of `items`; null when it is not there.
template <class T>
std::unique_ptr<T> Unlink(std::vector<std::unique_ptr<T>>& items, const T* item) {
    const int i = IndexIn(items, item);
    if (i < 0) return nullptr;
    // Moved out before the erase, which would otherwise destroy the object along with its slot.
    std::unique_ptr<T> taken = std::move(items[static_cast<size_t>(i)]);
    items.erase(items.begin() + i);
    return taken;
}

// Puts `item` in `items` at `index` (clamped to the list); returns it.
template <class T>
T* InsertAt(std::vector<std::unique_ptr<T>>& items, std::unique_ptr<T> item, int index) {
    index = std::clamp(index, 0, static_cast<int>(items.size()));
    // The plain pointer is read first because `item` is null after the move.
    T* placed = item.get();
    items.insert(items.begin() + index, std::move(item));
    return placed;
}

// The leaf before (`step` -1) or after (`step` 1) `from` in reading order, or null; with
// `onlyWithSpans`, leaves without spans are passed over.
Division* LeafBeside(const Division* from, int step, bool onlyWithSpans) {
    // Climbs until some ancestor has a neighbour on the wanted side, then goes down along the edge
    // nearest the start. With rows A, B and C, where B holds columns B1 and B2, the leaf before C
    // is B2 and the leaf after A is B1. A leaf refused for having no runs becomes the next
    // starting point.
    for (;;) {
        const Division* d = from;
        Division* sibling = nullptr;
        while (d->parent) {
            const auto& row = d->parent->children;
            const int i = d->parent->IndexOfChild(d);
            const int j = i + step;
            if (i >= 0 && j >= 0 && j < static_cast<int>(row.size())) {
                sibling = row[static_cast<size_t>(j)].get();
                break;
            }
            d = d->parent;
        }
        if (!sibling) return nullptr;
        while (!sibling->children.empty())
            sibling = (step < 0 ? sibling->children.back() : sibling->children.front()).get();
        if (!onlyWithSpans || !sibling->spans.empty()) return sibling;
        from = sibling;
    }
}

// The run before (`step` -1) or after (`step` 1) `span` in document order, crossing into the
// neighbouring leaves that hold runs; null at either end.
Span* SpanBeside(const Span& span, int step) {
    // A run that has left its list but still names its division has index -1 here; stepping back
    // from it goes straight to the leaf before.
    const Division* division = span.division;
    if (!division) return nullptr;
    const int i = division->IndexOfSpan(&span);
    const int j = i + step;
    if (i >= 0 && j >= 0 && j < static_cast<int>(division->spans.size()))
        return division->spans[static_cast<size_t>(j)].get();
    Division* leaf = LeafBeside(division, step, true);
    if (!leaf || leaf->spans.empty()) return nullptr;
    return (step < 0 ? leaf->spans.back() : leaf->spans.front()).get();
}

} // namespace

// ---- Span ----

std::unique_ptr<Span> Span::Clone() const {
    auto s = std::make_unique<Span>();
    static_cast<SpanAttributes&>(*s) = *this;
    // The copy names the original's division until AddSpan or InsertSpan sets its new owner.
    s->division = division;
    s->lineHeight = lineHeight;
    s->rightExtent = rightExtent;
    s->text = text;
    s->firstRect = firstRect;
    s->middleRect = middleRect;
    s->lastRect = lastRect;
    s->firstCount = firstCount;
    s->middleCount = middleCount;
    s->lastCount = lastCount;
    s->middleLines = middleLines;
    return s;
}

// Sizes are compared exactly, without a tolerance. Text, layout and selection play no part, so
// Normalize can merge runs that differ in those.
bool Span::SameAttributes(const Span& other) const noexcept {
    return division == other.division && background == other.background && colour == other.colour &&
           size == other.size && style == other.style && family == other.family;
}

Span* Span::Previous() const {
    return SpanBeside(*this, -1);
}

Span* Span::Next() const {
    return SpanBeside(*this, 1);
}

// ---- Division ----

Division::Division(Cap* cap, float width) : width(width), cap(cap) {}

Division::~Division() {
    // Spelled out for the order: the members alone would be destroyed in reverse order of
    // declaration, runs first.
    children.clear();
    spans.clear();
}

std::unique_ptr<Division> Division::Clone(Cap* toCap) const {
    auto d = std::make_unique<Division>(toCap, width);
    d->textAlign = textAlign;
    d->verticalAlign = verticalAlign;
    d->kind = kind;
    d->background = background;
    d->margins = margins;
    d->rect = rect;
    d->marginPixels = marginPixels;
    // AddSpan also redirects each copied run from the original division to the clone.
    for (const auto& s : spans)
        d->AddSpan(s->Clone());
    // The clone's kind is already the original's; children join without changing it.
    for (const auto& c : children) {
        auto child = c->Clone(toCap);
        child->parent = d.get();
        d->children.push_back(std::move(child));
    }
    return d;
}

Span* Division::AddSpan(std::unique_ptr<Span> span) {
    // Set before the move, which leaves `span` null.
    span->division = this;
    spans.push_back(std::move(span));
    return spans.back().get();
}

Span* Division::InsertSpan(std::unique_ptr<Span> span, int index) {
    span->division = this;
    return InsertAt(spans, std::move(span), index);
}

int Division::IndexOfSpan(const Span* span) const noexcept {
    return IndexIn(spans, span);
}

// The run keeps its division pointer after it leaves the list.
std::unique_ptr<Span> Division::UnlinkSpan(Span* span) {
    return Unlink(spans, static_cast<const Span*>(span));
}

// A width below 1.0 makes the child a column, otherwise it is a row. The first child leaves kind
// at KindNone; the second one fixes it by its own width, and later ones must match. The child's
// parent is set last, so a refused child is not touched.
void Division::CheckChild(Division& child) {
    const int childKind = child.width < 1.0f ? KindColumns : KindRows;
    if (kind == KindNone) {
        if (!spans.empty()) throw ETextContent();
        if (!children.empty()) kind = childKind;
    } else if (childKind != kind) {
        throw ETextLayout();
    }
    if (!spans.empty()) throw ETextContent();
    child.parent = this;
}

Division* Division::AddChild(std::unique_ptr<Division> child) {
    return InsertChildAt(std::move(child), static_cast<int>(children.size()));
}

Division* Division::InsertChild(std::unique_ptr<Division> child, const Division* reference,
                                bool before) {
    // A null reference is not found either, so it too means the end.
    int index = IndexOfChild(reference);
    if (index < 0)
        index = static_cast<int>(children.size());
    else if (!before)
        ++index;
    return InsertChildAt(std::move(child), index);
}

Division* Division::InsertChildAt(std::unique_ptr<Division> child, int index) {
    const int savedKind = kind;
    try {
        // Runs before the list is touched. On a conflict the child is still owned by the parameter
        // and is destroyed as the exception leaves.
        CheckChild(*child);
    } catch (...) {
        kind = savedKind;
        throw;
    }
    return InsertAt(children, std::move(child), index);
}

int Division::IndexOfChild(const Division* child) const noexcept {
    return IndexIn(children, child);
}

std::unique_ptr<Division> Division::UnlinkChild(const Division* child) {
    return Unlink(children, child);
}

void Division::RemoveChild(Division* child) {
    const int index = IndexOfChild(child);
    if (index < 0) return;
    // Keeps the sum of the column widths: removing the middle one of 0.5, 0.3 and 0.2 widens the
    // left to 0.8. The first column has no left neighbour, so the second takes its width. The
    // record is built while the old width is still in place.
    if (kind == KindColumns && children.size() > 1) {
        Division* neighbour =
            index == 0 ? children[1].get() : children[static_cast<size_t>(index) - 1].get();
        PushEditUndo(std::make_unique<EditUndoDivisionWidth>(neighbour, nullptr, 0), true);
        neighbour->width += child->width;
    }
    {
        auto record = std::make_unique<EditUndoDivisionDelete>(child);
        record->Take(UnlinkChild(child));
        PushEditUndo(std::move(record), true);
    }
    if (children.size() != 1) return;
    // One child alone fixes no layout, so the next to join may be a row or a column. The root has
    // no parent to promote into and stops here, keeping its single child.
    kind = KindNone;
    Division* grandparent = parent;
    if (!grandparent) return;
    Division* remaining = children.front().get();
    auto record = std::make_unique<EditUndoDivisionPromote>(remaining, this);
    // Kept because the record's ownership is passed on before this division can be handed to it;
    // the Take below relies on the record still being alive.
    EditUndoDivisionPromote* promote = record.get();
    PushEditUndo(std::move(record), true);
    std::unique_ptr<Division> moving = std::move(children.front());
    children.clear();
    // The child must fill the slot it moves into: a row of width 1.0 inside a 0.5 column becomes
    // 0.5, and CheckChild then accepts it among the grandparent's columns.
    moving->width = width;
    // The child takes this division's place: the grandparent keeps its kind (inserting before
    // unlinking would otherwise give a grandparent of one child a layout kind).
    const int grandparentKind = grandparent->kind;
    grandparent->InsertChild(std::move(moving), this, true);
    // This division now belongs to the record (it stays alive for the caller's loop).
    promote->Take(grandparent->UnlinkChild(this));
    grandparent->kind = grandparentKind;
}

Span* Division::SplitSpan(Span* span, int position, bool recordUndo) {
    const int index = IndexOfSpan(span);
    if (index < 0) return nullptr;
    if (recordUndo) PushEditUndo(std::make_unique<EditUndoSplitSpan>(span), false);
    // At either end one half is empty: position 0 empties the first run, the full length empties
    // the second. Otherwise "hello world" at 5 becomes "hello" and " world".
    position = std::clamp(position, 0, span->Length());
    // Cloned before the text is cut, so the tail can still be taken from `span`. The copied
    // rectangles and counts describe the unsplit run until the next layout.
    std::unique_ptr<Span> second = span->Clone();
    second->text = span->text.substr(static_cast<size_t>(position));
    span->text.resize(static_cast<size_t>(position));
    return InsertSpan(std::move(second), index + 1);
}

void Division::Normalize() {
    if (!spans.empty()) {
        Span* kept = nullptr;
        for (size_t i = 0; i < spans.size();) {
            Span* run = spans[i].get();
            // The last run stays even when empty, so a leaf that held runs does not become an
            // empty block and get removed below. Runs "a", "" and "a" of equal attributes lose the
            // middle one, then merge into "aa". After a removal the index stands still, because
            // the next run has moved into the slot.
            if (run->text.empty() && spans.size() >= 2) {
                auto record = std::make_unique<EditUndoDeleteSpan>(run);
                record->Take(UnlinkSpan(run));
                PushEditUndo(std::move(record), true);
                continue;
            }
            if (kept && kept->SameAttributes(*run)) {
                kept->text += run->text;
                std::unique_ptr<Span> removed = UnlinkSpan(run);
                // Built after the texts are joined, while the removed run still holds its own
                // part.
                auto record = std::make_unique<EditUndoMergeSpans>(kept, std::move(removed));
                PushEditUndo(std::move(record), true);
                continue;
            }
            kept = run;
            ++i;
        }
    }
    // A child's normalisation may replace the child in this list by its own single child;
    // removing an emptied child may in turn dissolve this division into its parent (then this
    // list is empty and the loop ends).
    for (size_t i = 0; i < children.size();) {
        children[i]->Normalize();
        if (i < children.size() && children[i]->IsEmpty()) {
            RemoveChild(children[i].get());
            continue;
        }
        ++i;
    }
}

bool Division::SetWidth(float w) {
    float d = w - width;
    if (d == 0.0f) return false;
    // Without a neighbouring column to trade with, the width is simply stored and the result is
    // false.
    if (!parent || parent->kind != KindColumns || parent->children.size() <= 1) {
        width = w;
        return false;
    }
    const int index = parent->IndexOfChild(this);
    const auto& siblings = parent->children;
    Division* neighbour = index + 1 < static_cast<int>(siblings.size())
                              ? siblings[static_cast<size_t>(index) + 1].get()
                              : siblings[static_cast<size_t>(index) - 1].get();
    // Both columns keep at least 0.02 and their sum stays the same. With widths 0.5 and 0.3,
    // asking for 0.9 cuts d from 0.4 to 0.28 and gives 0.78 and 0.02. This column's own minimum is
    // applied last, so it wins when the two together hold less than 0.04.
    if (neighbour->width - d < 0.02f) d = neighbour->width - 0.02f;
    if (width + d < 0.02f) d = 0.02f - width;
    width += d;
    neighbour->width -= d;
    return d != 0.0f;
}

namespace {

bool HoldsVisibleText(const Division& division, size_t firstSpan) {
    // `firstSpan` applies to this division alone; blocks below it are searched from their first
    // run. Only blanks and line feeds count as invisible, so a tab is visible.
    for (size_t i = firstSpan; i < division.spans.size(); ++i)
        if (division.spans[i]->text.find_first_not_of(L" \n") != std::wstring::npos) return true;
    return std::any_of(division.children.begin(), division.children.end(),
                       [](const auto& c) { return HoldsVisibleText(*c, 0); });
}

} // namespace

void Division::CollectText(std::wstring& text, size_t limit, std::vector<size_t>* joins,
                           bool* leftOut) const {
    for (size_t i = 0; i < spans.size(); ++i) {
        text += spans[i]->text;
        if (joins) joins->push_back(text.size());
        text += L' ';
        // Tested after the run is added, so the text may pass the limit. With limit 5, runs "abc",
        // "de" and "f" give "abc de " with joins 3 and 6, and `leftOut` becomes true because of
        // "f". The flag is read before it is set, so the caller must initialise it; once true it
        // stays true.
        if (text.size() >= limit) {
            if (leftOut && !*leftOut) *leftOut = HoldsVisibleText(*this, i + 1);
            return;
        }
    }
    for (const auto& c : children)
        c->CollectText(text, limit, joins, leftOut);
}

Division* Division::PreviousLeaf(bool onlyWithSpans) const {
    return LeafBeside(this, -1, onlyWithSpans);
}

Division* Division::NextLeaf(bool onlyWithSpans) const {
    return LeafBeside(this, 1, onlyWithSpans);
}

void BindToCap(Division& division, Cap* cap) noexcept {
    // Runs hold no caption pointer of their own, so visiting the divisions is enough.
    division.cap = cap;
    for (auto& c : division.children)
        BindToCap(*c, cap);
}

// ---- Cap ----

Cap::Cap(int width, int height) : Width(width), Height(height) {
    Reset();
}

Cap::~Cap() = default;

void Cap::Reset() {
    root_ = std::make_unique<Division>(this, 1.0f);
}

void Cap::Assign(const Cap& other) {
    // Copying a caption onto itself would replace its tree by a clone and leave pointers into the
    // old one dangling.
    if (&other == this) return;
    Width = other.Width;
    Height = other.Height;
    Scroll = other.Scroll;
    // The clone is complete before the old tree is freed. A source without a root gives a default
    // one, so Root() is not null afterwards.
    root_ = other.root_ ? other.root_->Clone(this) : std::make_unique<Division>(this, 1.0f);
}

std::unique_ptr<Division> Cap::SwapRoot(std::unique_ptr<Division> division) {
    if (division) {
        division->parent = nullptr;
        BindToCap(*division, this);
    }
    // After the swap the parameter holds the old root, which is still bound to this caption.
    // Passing null leaves Root() null until another root is installed.
    std::swap(root_, division);
    return division;
}
