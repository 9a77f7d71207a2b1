/*
 * Keeps a caret and a selection in a tree of divisions holding text runs, and turns keys, pointer
 * presses, typing, formatting, clipboard and block commands into changes of that tree. Changes go
 * on the undo list in two ways: BeginUndoStep keeps one record open while edits of the same kind
 * follow each other, and PushUndo closes it and adds a finished record. SetCurrent keeps the
 * caret's run, division and index in step, while the selection is a list of runs that carry their
 * own marked range. These are bare pointers, so code that splits, unlinks or restores runs has to
 * re-aim or drop them. A key press needs BeginKey, Key and EndKey, in that order.
 */
#include "captions/captioncursor.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Whether the run still belongs to the tree under `root` (records may hold detached runs).
bool IsLive(const Span* span, const Division* root) {
    // Back pointers alone prove nothing, because an unlinked run or division may still carry one.
    // So at each level the parent must also list the child. The run is read here and must still
    // exist; IsInCaption serves where that is uncertain.
    if (!span || !span->division || span->division->IndexOfSpan(span) < 0) return false;
    const Division* d = span->division;
    while (d->parent) {
        if (d->parent->IndexOfChild(d) < 0) return false;
        d = d->parent;
    }
    // A run in an intact tree that hangs under some other top division is not live either.
    return d == root;
}

// The tolerance grows with the larger value: near 100 it is 0.000125. Where it comes out as zero,
// as for two zeros, a tiny fixed one takes its place.
bool AboutEqual(float a, float b) noexcept {
    float tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6f;
    if (tolerance == 0.0f) tolerance = 6.25e-37f;
    return std::fabs(a - b) <= tolerance;
}

// Gathers addresses only, so a pointer can later be looked up in the set without reading the run
// it names.
void CollectSpans(const Division& d, std::unordered_set<const Span*>& out) {
    for (const auto& s : d.spans)
        out.insert(s.get());
    for (const auto& c : d.children)
        CollectSpans(*c, out);
}

// The divisions of the selected runs, each once (consecutive runs of one block count once).
std::vector<Division*> SelectedDivisions(const std::vector<Span*>& selection) {
    std::vector<Division*> result;
    // Comparing with the last entry is enough because BuildSelection lists runs in document order,
    // which keeps those of one division together: runs in A, A, B give A, B.
    for (Span* s : selection)
        if (result.empty() || result.back() != s->division) result.push_back(s->division);
    return result;
}

} // namespace

// The push count at this moment is the baseline for Modified, so records pushed earlier do not
// count as changes.
CaptionCursor::CaptionCursor(Cap& caption, TextMeasurer& measurer)
    : cap_(caption), measurer_(measurer), pushesAtOpen_(EditUndoPushes()) {}

CaptionCursor::~CaptionCursor() {
    // The open record is dropped, not pushed, since the list it would join is cleared next.
    pendingRecord_.reset();
    // The records point into the caption and at the selection list.
    ClearEditUndo();
}

void CaptionCursor::Reset() {
    pendingRecord_.reset();
    pendingKind_ = UndoKind::None;
    ClearEditUndo();
    // The list is emptied without writing to its runs, unlike ClearSelection, so this holds even
    // when those runs are already gone.
    selection_.clear();
    ClearAnchor();
    currentSpan_ = nullptr;
    currentDivision_ = nullptr;
    caret_ = 0;
    // Both flags are raised so that the next TakeChanges reports the lost run and division.
    changes_ = {true, true};
}

bool CaptionCursor::CanUndo() const noexcept {
    // An open record is not on the undo list yet but can already be undone, so the first typed
    // character counts at once.
    return HasEditUndo() || pendingRecord_ != nullptr;
}

bool CaptionCursor::Modified() const noexcept {
    return pendingRecord_ != nullptr || EditUndoPushes() != pushesAtOpen_;
}

void CaptionCursor::MarkUnmodified() noexcept {
    // Moves the baseline only. While a record is open Modified still answers true, so the step has
    // to be closed first.
    pushesAtOpen_ = EditUndoPushes();
}

CapPoint CaptionCursor::CaretPoint() const {
    if (!currentSpan_) return {};
    return currentSpan_->CaretPoint(measurer_, caret_, true);
}

// Compares addresses and never reads the run, so it can be asked about a pointer whose run may no
// longer exist. The price is a walk over the whole tree.
bool CaptionCursor::IsInCaption(const Span* span) const {
    if (!span || !cap_.Root()) return false;
    std::unordered_set<const Span*> live;
    CollectSpans(*cap_.Root(), live);
    return live.count(span) != 0;
}

CaptionCursor::Changes CaptionCursor::TakeChanges() noexcept {
    const Changes c = changes_;
    // Reading clears the flags: several changes between two calls are reported together, once.
    changes_ = {};
    return c;
}

// Goes down the first children and moves on to a later leaf when the one it reaches has no runs.
// The root must exist; callers test the result for null.
Division* CaptionCursor::FirstLeaf() const {
    Division* d = cap_.Root();
    while (!d->children.empty())
        d = d->children.front().get();
    if (d->spans.empty()) d = d->NextLeaf(true);
    return d;
}

// The mirror of FirstLeaf, going down the last children and back from an empty leaf.
Division* CaptionCursor::LastLeaf() const {
    Division* d = cap_.Root();
    while (!d->children.empty())
        d = d->children.back().get();
    if (d->spans.empty()) d = d->PreviousLeaf(true);
    return d;
}

// ---- Undo grouping ----

void CaptionCursor::BeginUndoStep(UndoKind kind, Division* widthDivision) {
    // Must be called before the edit, because the record takes the state as it is now. Later calls
    // of the same kind leave the open record alone, so typing a, b, c in three calls makes one
    // step. Another kind pushes the open record first, and None does nothing more than that.
    if (kind != pendingKind_) {
        if (pendingRecord_) PushEditUndo(std::move(pendingRecord_), false);
        pendingRecord_.reset();
        pendingKind_ = kind;
    }
    // The record stays tied to the run or division of its first call. Code that moves on to
    // another run therefore closes the step before it edits there.
    if (pendingRecord_) return;
    switch (kind) {
    // Typing and deleting use the same record but are separate kinds, so going from one to the
    // other starts a new step.
    case UndoKind::Typing:
    case UndoKind::DeletingCharacters:
        if (currentSpan_) pendingRecord_ = std::make_unique<EditUndoText>(currentSpan_, caret_);
        break;
    case UndoKind::DivisionAttributes:
        if (currentDivision_)
            pendingRecord_ = std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_,
                                                                          currentDivision_);
        break;
    case UndoKind::RunAttributes:
        if (currentSpan_)
            pendingRecord_ = std::make_unique<EditUndoSpanAttributes>(currentSpan_, caret_);
        break;
    case UndoKind::SelectionAttributes:
        pendingRecord_ =
            std::make_unique<EditUndoSelectionSpanAttributes>(currentSpan_, caret_, selection_);
        break;
    case UndoKind::Width: {
        Division* d = widthDivision ? widthDivision : currentDivision_;
        if (d) pendingRecord_ = std::make_unique<EditUndoDivisionWidth>(d, currentSpan_, caret_);
        break;
    }
    case UndoKind::None:
        break;
    }
}

void CaptionCursor::PushUndo(std::unique_ptr<EditUndo> record, bool chain) {
    // The open step goes onto the list first, which keeps the records in the order of the edits.
    // With chain set, the new record joins the step of the one before it.
    BeginUndoStep(UndoKind::None);
    PushEditUndo(std::move(record), chain);
}

// ---- Caret ----

void CaptionCursor::SetCurrent(Span* span, int caret) {
    // The division is derived from the run, so the two cannot disagree. The flags are compared
    // before the assignment and rise only on a real change.
    Division* division = span ? span->division : nullptr;
    if (span != currentSpan_) changes_.run = true;
    if (division != currentDivision_) changes_.division = true;
    currentSpan_ = span;
    currentDivision_ = division;
    // Callers may pass an index outside the run: -1 for an empty run becomes 0.
    caret_ = span ? std::clamp(caret, 0, span->Length()) : 0;
}

void CaptionCursor::PlaceCaret(CapPoint at, bool fallback) {
    // A y of 20 is looked up as 20.1, just below an edge that lies at 20.
    CapPoint point{at.x, at.y + 0.1f};
    BeginUndoStep(UndoKind::None);
    Division* root = cap_.Root();
    // Normalising can take runs out of the tree, and the anchor and the selection point at runs,
    // so it waits until both are empty. The layout follows because the lookups below go by the
    // divisions' rectangles.
    if (!anchorDivision_ && selection_.empty()) {
        root->Normalize();
        cap_.Layout(measurer_);
    }
    // Normalising may have taken the caret's run or block out of the tree.
    if (!IsLive(currentSpan_, root)) {
        // The old caret cannot be kept, so a place is looked for even when the caller asked for no
        // fallback.
        currentSpan_ = nullptr;
        currentDivision_ = nullptr;
        changes_ = {true, true};
        fallback = true;
    }
    Division* division = root->FindAt(point);
    Span* run = division ? division->SpanAt(point) : nullptr;
    // A division without a run at the point counts as a miss.
    if (!run) division = nullptr;
    if (!division) {
        // Without fallback a miss leaves the caret where it was, as when a drag leaves the text.
        if (!fallback) return;
        Division* d = root;
        // The half of the root that holds the point decides which end to try: with a root from 0
        // to 200, y 50 goes down the first children and y 150 down the last.
        const bool upper = point.y < root->rect.top + root->rect.Height() * 0.5f;
        while (!d->children.empty())
            d = upper ? d->children.front().get() : d->children.back().get();
        run = d->spans.empty() ? nullptr : d->SpanAt(point);
        // A leaf without runs at either end: the nearest leaf that has some.
        if (!run) {
            Division* other = upper ? FirstLeaf() : LastLeaf();
            if (other && !other->spans.empty()) run = other->SpanAt(point);
        }
    }
    if (run) {
        SetCurrent(run, run->HitTest(measurer_, point));
    } else {
        currentDivision_ = nullptr;
        changes_.division = true;
    }
}

void CaptionCursor::MoveLine(bool up) {
    if (!currentSpan_ || !currentDivision_) return;
    // The caret point and the rectangles read below come from the layout, so it is brought up to
    // date first.
    cap_.Layout(measurer_);
    const CapPoint caret = CaretPoint();
    const CapRect& r = currentDivision_->rect;
    double y;
    if (up) {
        // One unit above the caret lies in the line above. If that falls in the top margin, the
        // target jumps out of the division: with top 100, margin 10 and the caret at 110, y is
        // 109, less than 110, and becomes 99.
        y = caret.y - 1;
        if (y < r.top + currentDivision_->marginPixels.top) y = r.top - 1;
    } else {
        // Going down starts below the current line. With bottom 200, margin 10, the caret at 170
        // and a line height of 20, y is 191, more than 190, and becomes 201.
        y = caret.y + currentSpan_->LineHeightAt(caret_) + 1;
        if (y > r.bottom - currentDivision_->marginPixels.bottom) y = r.bottom + 1;
    }
    const CapRect& root = cap_.Root()->rect;
    const float x = caret.x, fy = static_cast<float>(y);
    // The left and top edges belong to the root, within rounding; the right and bottom edges do
    // not. Past them, as when going up from the first line, the caret stays put.
    const bool inside = (x > root.left || AboutEqual(x, root.left)) &&
                        (fy > root.top || AboutEqual(fy, root.top)) && x < root.right &&
                        fy < root.bottom;
    if (inside) PlaceCaret({x, fy}, true);
}

// The anchor is the end of a selection that stays fixed while the caret moves.
void CaptionCursor::SetAnchorHere() noexcept {
    anchorDivision_ = currentDivision_;
    anchorSpan_ = currentSpan_;
    anchorIndex_ = caret_;
}

void CaptionCursor::PressAt(CapPoint point) {
    // The old selection and anchor go first, which lets PlaceCaret normalise the tree. The new
    // anchor is set last, from a run that came through that.
    BuildSelection(false);
    PlaceCaret(point, true);
    SetAnchorHere();
}

void CaptionCursor::DragTo(CapPoint point) {
    // Off the text the caret keeps its last place, and the selection is then rebuilt from the
    // anchor to it.
    PlaceCaret(point, false);
    BuildSelection(true);
}

// ---- Selection ----

void CaptionCursor::ClearSelection() noexcept {
    // The marked range lives in the runs, so emptying the list alone would leave them marked. The
    // runs must still exist at this point.
    for (Span* s : selection_)
        s->selStart = s->selEnd = 0;
    selection_.clear();
}

void CaptionCursor::BuildSelection(bool extend) {
    // Extending builds the selection afresh from the anchor and the caret instead of adjusting the
    // old one. Not extending drops both selection and anchor.
    if (!selection_.empty() || extend) ClearSelection();
    if (!extend) {
        ClearAnchor();
        return;
    }
    if (!anchorSpan_ || !currentSpan_) return;
    if (anchorSpan_ == currentSpan_) {
        selection_.push_back(currentSpan_);
        // The caret may stand before the anchor: anchor 7 and caret 3 select 3 to 7.
        currentSpan_->selStart = std::min(anchorIndex_, caret_);
        currentSpan_->selEnd = std::max(anchorIndex_, caret_);
        return;
    }
    // Which endpoint comes first in document order.
    bool anchorFirst = false;
    // Walks forward from the anchor's run. If the caret's run does not turn up, it must come
    // earlier, which holds only while both are in the same tree.
    for (Span* s = anchorSpan_->Next(); s; s = s->Next())
        if (s == currentSpan_) {
            anchorFirst = true;
            break;
        }
    Span* first = anchorFirst ? anchorSpan_ : currentSpan_;
    Span* last = anchorFirst ? currentSpan_ : anchorSpan_;
    for (Span* s = first; s; s = s->Next()) {
        // Each run is first marked whole, and the two ends are trimmed afterwards.
        selection_.push_back(s);
        s->selStart = 0;
        s->selEnd = s->Length();
        if (s == last) break;
    }
    // With the anchor at 2 in a first run of five characters and the caret at 3 in a later run,
    // the first selects 2 to 5 and the last 0 to 3.
    if (!anchorFirst) {
        currentSpan_->selStart = caret_;
        anchorSpan_->selEnd = anchorIndex_;
    } else {
        currentSpan_->selEnd = caret_;
        anchorSpan_->selStart = anchorIndex_;
    }
}

bool CaptionCursor::SelectAll() {
    Division* first = FirstLeaf();
    Division* last = LastLeaf();
    if (!first || !last) return false;
    Commit();
    // The anchor goes to the very start and the caret to the very end, so a later Shift move
    // shifts the end of the selection.
    anchorDivision_ = first;
    anchorSpan_ = first->spans.front().get();
    anchorIndex_ = 0;
    SetCurrent(last->spans.back().get(), last->spans.back()->Length());
    BuildSelection(true);
    return true;
}

// ---- Keys ----

void CaptionCursor::BeginKey(bool shift) {
    // Runs before Key moves the caret. An anchor already set is kept, so repeated Shift moves
    // extend from the same point.
    if (shift && !anchorDivision_) SetAnchorHere();
}

KeyEffect CaptionCursor::Key(CaptionKey key, bool shift, bool ctrl) {
    if (!currentSpan_ || !currentDivision_) return KeyEffect::None;
    const int len = currentSpan_->Length();
    switch (key) {
    case CaptionKey::Backspace:
        if (!selection_.empty()) {
            DeleteSelection();
            return KeyEffect::Command;
        }
        // Empty runs on the way back hold no character to remove: the one before them does.
        if (caret_ == 0) {
            // With runs "ab", an empty one and "cd", and the caret at the start of "cd", this goes
            // to the end of "ab" and b is removed. It also crosses into the previous division,
            // without joining the two.
            Span* prev = currentSpan_->Previous();
            while (prev && prev->Length() == 0 && prev->Previous())
                prev = prev->Previous();
            if (prev) {
                SetCurrent(prev, prev->Length());
                // The open record belongs to the run just left, so the deletion here needs a new
                // one.
                BeginUndoStep(UndoKind::None);
            }
        }
        if (caret_ > 0) {
            BeginUndoStep(UndoKind::DeletingCharacters);
            currentSpan_->text.erase(static_cast<size_t>(caret_) - 1, 1);
            --caret_;
        }
        return KeyEffect::CharEdit;
    case CaptionKey::Delete:
        if (!selection_.empty()) {
            DeleteSelection();
            return KeyEffect::Command;
        }
        // The mirror of Backspace: from the end of a run, empty runs are passed over and the first
        // character after them is removed.
        if (caret_ >= len) {
            Span* next = currentSpan_->Next();
            while (next && next->Length() == 0 && next->Next())
                next = next->Next();
            if (next) {
                SetCurrent(next, 0);
                BeginUndoStep(UndoKind::None);
            }
        }
        // The length is read again because the caret may have moved to another run, while len
        // belongs to the old one.
        if (caret_ < currentSpan_->Length()) {
            BeginUndoStep(UndoKind::DeletingCharacters);
            currentSpan_->text.erase(static_cast<size_t>(caret_), 1);
        }
        return KeyEffect::CharEdit;
    case CaptionKey::Left:
        if (caret_ > 0) {
            --caret_;
        } else if (Span* prev = currentSpan_->Previous()) {
            // Inside one division the end of a run and the start of the next are the same place,
            // so a step has to pass one character: from the start of "cd" after "ab" it goes to
            // index 1 of "ab". In another division the end is a place of its own. SetCurrent
            // raises the -1 of an empty run to 0.
            const bool same = prev->division == currentDivision_;
            SetCurrent(prev, prev->Length() - (same ? 1 : 0));
        }
        return KeyEffect::Movement;
    case CaptionKey::Right:
        if (caret_ < len) {
            ++caret_;
        } else if (Span* next = currentSpan_->Next()) {
            // As for Left: from the end of "ab" the caret goes to index 1 of "cd". From an empty
            // run, or into another division, it goes to index 0.
            const bool same = next->division == currentDivision_;
            SetCurrent(next, same && len > 0 ? 1 : 0);
        }
        return KeyEffect::Movement;
    case CaptionKey::Up:
    case CaptionKey::Down:
        MoveLine(key == CaptionKey::Up);
        return KeyEffect::Movement;
    case CaptionKey::Home:
    case CaptionKey::End: {
        const bool home = key == CaptionKey::Home;
        if (ctrl) {
            // With Ctrl the caret goes to an end of its division, not of the whole caption.
            Division* d = currentDivision_;
            if (home)
                SetCurrent(d->spans.front().get(), 0);
            else
                SetCurrent(d->spans.back().get(), d->spans.back()->Length());
        } else {
            // The ends of a line are found by position, one unit inside the division's left or
            // right edge at the caret's height. If no run is hit there, the caret stays.
            cap_.Layout(measurer_);
            const CapPoint caret = CaretPoint();
            const CapRect& r = currentDivision_->rect;
            PlaceCaret({home ? r.left + 1 : r.right - 1, caret.y + 1}, false);
        }
        return KeyEffect::Movement;
    }
    case CaptionKey::PageUp:
        // Lands at the end of the previous leaf, while PageDown lands at the start of the next.
        // Without such a leaf the caret stays.
        if (Division* d = currentDivision_->PreviousLeaf(true))
            SetCurrent(d->spans.back().get(), d->spans.back()->Length());
        return KeyEffect::Movement;
    case CaptionKey::PageDown:
        if (Division* d = currentDivision_->NextLeaf(true)) SetCurrent(d->spans.front().get(), 0);
        return KeyEffect::Movement;
    }
    (void)shift;
    return KeyEffect::None;
}

void CaptionCursor::EndKey(KeyEffect effect, bool shift) {
    if (effect == KeyEffect::None) return;
    // Character edits skip this, so their undo step stays open and collects the next key too.
    if (effect != KeyEffect::CharEdit) Commit();
    if (effect == KeyEffect::CharEdit)
        ClearAnchor();
    else if (effect == KeyEffect::Movement)
        BuildSelection(shift);
}

bool CaptionCursor::InsertText(const std::wstring& typed) {
    if (!currentSpan_ || !currentDivision_ || typed.empty()) return false;
    // The deletion is a step of its own and the typing starts another, so the first Undo takes
    // back the typed text and the second restores the selection.
    if (!selection_.empty()) DeleteSelection();
    // The deletion moves the caret and can leave it without a run.
    if (!currentSpan_) return false;
    BeginUndoStep(UndoKind::Typing);
    currentSpan_->text.insert(static_cast<size_t>(caret_), typed);
    caret_ += static_cast<int>(typed.size());
    ClearAnchor();
    return true;
}

// ---- Run formatting ----

void CaptionCursor::ToggleStyle(uint8_t style) {
    ApplySpanAttributes(style, -1.0f, std::wstring(), std::nullopt);
}

void CaptionCursor::SetColour(uint32_t argb) {
    if (!currentSpan_ || argb == currentSpan_->colour) return;
    ApplySpanAttributes(0, -1.0f, std::wstring(), argb);
}

void CaptionCursor::SetFamily(const std::wstring& family) {
    if (!currentSpan_ || family.empty() || family == currentSpan_->family) return;
    ApplySpanAttributes(0, -1.0f, family, std::nullopt);
}

void CaptionCursor::SetSize(float size) {
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!currentSpan_ || !(size > 0) || size == currentSpan_->size) return;
    ApplySpanAttributes(0, size, std::wstring(), std::nullopt);
}

void CaptionCursor::ApplySpanAttributes(uint8_t style, float size, const std::wstring& family,
                                        std::optional<uint32_t> colour) {
    if (!currentSpan_ || !currentDivision_) return;
    // Zero style, a size not above zero, an empty family and no colour each mean "leave as it is",
    // so one call can change a single attribute.
    auto change = [&](Span& s) {
        // Style bits are flipped run by run: a bold run and a plain one selected together come out
        // plain and bold.
        if (style != 0) s.style ^= style;
        if (size > 0 && s.size != size) s.size = size;
        if (!family.empty() && s.family != family) s.family = family;
        if (colour && s.colour != *colour) s.colour = *colour;
    };
    if (!selection_.empty()) {
        // The step starts with the selection as it is (its runs unsplit), so that Undo, after
        // joining the split runs again, selects runs that are still in the caption. The
        // attributes record lists the runs as they are after the selection's ends were split,
        // so that it restores every changed run.
        if (pendingKind_ != UndoKind::SelectionAttributes)
            PushUndo(std::make_unique<EditUndoSelection>(currentSpan_, caret_, selection_), false);
        SplitSelectionEnds();
        // True when this call opens the attributes record. It is then chained to the selection
        // record, so one Undo takes back both; a further change of this kind reuses the open
        // record.
        const bool fresh = !pendingRecord_ || pendingKind_ != UndoKind::SelectionAttributes;
        BeginUndoStep(UndoKind::SelectionAttributes);
        if (fresh && pendingRecord_) pendingRecord_->chained = true;
        for (Span* s : selection_)
            change(*s);
    } else {
        if (pendingKind_ != UndoKind::RunAttributes)
            PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        // Puts an empty run at the caret to carry the new format for text typed next. "abcd" with
        // the caret at 2 becomes "ab" and "cd", and splitting "cd" at 0 leaves an empty run
        // between them. A run that is already empty is changed in place.
        if (!currentSpan_->text.empty()) {
            Span* second = currentDivision_->SplitSpan(currentSpan_, caret_, true);
            Span* empty = second;
            currentDivision_->SplitSpan(second, 0, true);
            currentSpan_ = empty;
            caret_ = 0;
            changes_.run = true;
        }
        BeginUndoStep(UndoKind::RunAttributes);
        change(*currentSpan_);
    }
}

void CaptionCursor::SplitSelectionEnds() {
    // Afterwards the selected runs are selected from end to end, so callers can format or remove
    // whole runs. SplitSpan keeps the front part in the old run and returns the rest.
    if (selection_.empty()) return;
    Span* first = selection_.front();
    if (first->selStart != 0) {
        // "abcdef" with 2 to 4 selected becomes "ab" and "cdef", the latter marked 0 to 2, and
        // takes the first place in the list. The end is then cut at 2, giving "cd" and "ef".
        const int at = first->selStart;
        const int end = first->selEnd;
        Span* second = first->division->SplitSpan(first, at, true);
        second->selStart = 0;
        second->selEnd = end - at;
        first->selStart = first->selEnd = 0;
        selection_.front() = second;
        // A caret exactly at the cut goes to the selected part, and its index is counted from
        // there.
        if (currentSpan_ == first && caret_ >= at) {
            currentSpan_ = second;
            caret_ -= at;
            changes_.run = true;
        }
        if (anchorSpan_ == first && anchorIndex_ >= at) {
            anchorSpan_ = second;
            anchorIndex_ -= at;
        }
    }
    // Read only now: with a single selected run, the split above has just replaced this entry.
    Span* last = selection_.back();
    if (last->selEnd != last->Length()) {
        const int at = last->selEnd;
        Span* rest = last->division->SplitSpan(last, at, true);
        rest->selStart = rest->selEnd = 0;
        // Here a caret exactly at the cut stays, because the selected part is the one in front.
        if (currentSpan_ == last && caret_ > at) {
            currentSpan_ = rest;
            caret_ -= at;
            changes_.run = true;
        }
        if (anchorSpan_ == last && anchorIndex_ > at) {
            anchorSpan_ = rest;
            anchorIndex_ -= at;
        }
    }
}

// ---- Clipboard ----

std::wstring CaptionCursor::Copy() {
    // Keeps formatted copies of the selected parts beside the plain text. Copying with nothing
    // selected empties both.
    spanClipboard_.clear();
    std::wstring plain;
    for (Span* s : selection_) {
        auto copy = s->Clone();
        // The second limit starts at the first, so the length cannot be negative.
        const int from = std::clamp(s->selStart, 0, s->Length());
        const int to = std::clamp(s->selEnd, from, s->Length());
        copy->text = s->text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
        copy->selStart = copy->selEnd = 0;
        // A line break marks the change from one division to the next. Text in plain means at
        // least one copy is stored, so back() is valid here.
        if (!plain.empty() && copy->division != spanClipboard_.back()->division) plain += L'\n';
        plain += copy->text;
        spanClipboard_.push_back(std::move(copy));
    }
    // Paste compares the system text with this to recognise our own copy.
    copiedText_ = plain;
    return plain;
}

void CaptionCursor::DeleteSelection() {
    if (selection_.empty() || !currentSpan_) return;
    // Taken before the split, this record heads the step; those of the removed runs are chained to
    // it.
    PushUndo(std::make_unique<EditUndoSelection>(currentSpan_, caret_, selection_), false);
    SplitSelectionEnds();
    Span* first = selection_.front();
    Span* last = selection_.back();
    Span* before = first->Previous();
    // The caret's new place is chosen while the runs are still linked: the end of the run before
    // in the same division, otherwise the start of the next run.
    if (before && before->division == first->division) {
        SetCurrent(before, before->Length());
    } else if (Span* after = last->Next()) {
        SetCurrent(after, 0);
    }
    for (Span* s : selection_) {
        Division* d = s->division;
        // The last run of a division is emptied instead of removed. With both runs of a division
        // selected, the first is unlinked, the count falls to 1, and the second stays as an empty
        // run with the caret in it.
        if (d->spans.size() == 1) {
            PushEditUndo(std::make_unique<EditUndoText>(s, 0), true);
            s->text.clear();
            s->selStart = s->selEnd = 0;
            SetCurrent(s, 0);
        } else {
            if (currentSpan_ == s) currentSpan_ = nullptr;
            // Made before the unlinking, while the run still has its place. The record then takes
            // over the unlinked run, because Undo has to put it back.
            auto record = std::make_unique<EditUndoDeleteSpan>(s);
            record->Take(d->UnlinkSpan(s));
            PushEditUndo(std::move(record), true);
        }
    }
    // Removed runs now belong to the undo records, so only the list is cleared.
    selection_.clear();
    ClearAnchor();
    if (!IsLive(currentSpan_, cap_.Root())) {
        Division* leaf = FirstLeaf();
        currentSpan_ = nullptr;
        changes_ = {true, true};
        if (leaf) SetCurrent(leaf->spans.front().get(), 0);
    }
    // Normalising may remove the caret's run, so the caret is carried across as a point and placed
    // again afterwards.
    cap_.Layout(measurer_);
    const CapPoint p = currentSpan_ ? currentSpan_->CaretPoint(measurer_, caret_) : CapPoint{};
    cap_.Root()->Normalize();
    PlaceCaret(p, true);
}

bool CaptionCursor::Paste(const std::wstring& systemText) {
    if (!currentSpan_ || !currentDivision_) return false;
    std::wstring text = systemText;
    // Our own copy on the system clipboard means: paste the formatted runs.
    if (!spanClipboard_.empty() && text == copiedText_) text.clear();
    if (!text.empty()) {
        // Read before the deletion empties the selection. It later chains the text record to the
        // deletion, so replacing a selection is undone in one step.
        const bool hadSelection = !selection_.empty();
        if (hadSelection) DeleteSelection();
        if (!currentSpan_) return false;
        std::wstring clean;
        clean.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            // A carriage return becomes a newline and swallows a line feed right after it, so a
            // pair gives one line break. Tabs are dropped.
            if (c == L'\r') {
                clean += L'\n';
                if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            } else if (c != L'\t') {
                clean += c;
            }
        }
        PushUndo(std::make_unique<EditUndoText>(currentSpan_, caret_), hadSelection);
        currentSpan_->text.insert(static_cast<size_t>(caret_), clean);
        // Counts the cleaned text, which may be shorter than what came in.
        caret_ += static_cast<int>(clean.size());
        return true;
    }
    if (spanClipboard_.empty()) return false;
    // Both branches put a record on the list first, which the paste record below is chained to.
    if (!selection_.empty())
        DeleteSelection();
    else
        PushUndo(std::make_unique<EditUndoSelection>(currentSpan_, caret_, selection_), false);
    // The caret was checked on entry, so it can be missing only after the deletion, and the
    // caption has then already changed.
    if (!currentSpan_ || !currentDivision_) return true;
    if (caret_ > 0 && caret_ < currentSpan_->Length()) {
        Span* second = currentDivision_->SplitSpan(currentSpan_, caret_, true);
        SetCurrent(second, 0);
    }
    // After a split the caret is at the start of the second part, so the copies go in front of it;
    // at the end of a run they go behind it. "abcd" at 2 gives "ab" and "cd" and index 1.
    int index = currentDivision_->IndexOfSpan(currentSpan_) + (caret_ > 0 ? 1 : 0);
    Span* firstCopy = nullptr;
    Span* lastCopy = nullptr;
    for (const auto& s : spanClipboard_) {
        // Copied once more, so the same clipboard can be pasted again. All the runs go into the
        // caret's division, even if they came from several.
        auto copy = s->Clone();
        copy->selStart = copy->selEnd = 0;
        lastCopy = currentDivision_->InsertSpan(std::move(copy), index++);
        if (!firstCopy) firstCopy = lastCopy;
    }
    // Pushed after the insertion because it needs the first pasted run and the number of them.
    PushEditUndo(std::make_unique<EditUndoPaste>(currentSpan_, firstCopy,
                                                 static_cast<int>(spanClipboard_.size())),
                 true);
    // The caret stands right after the pasted runs, at the start of the run that follows them,
    // so that typing goes on in that run's format. Pasted after the caret's run (the caret was
    // at its end), they may be followed by nothing: then the caret ends the last of them.
    if (caret_ > 0) {
        const int after = currentDivision_->IndexOfSpan(lastCopy) + 1;
        if (after < static_cast<int>(currentDivision_->spans.size()))
            SetCurrent(currentDivision_->spans[static_cast<size_t>(after)].get(), 0);
        else
            SetCurrent(lastCopy, lastCopy->Length());
    } else {
        caret_ = 0;
    }
    return true;
}

// ---- Block attributes ----

bool CaptionCursor::SetDivisionColour(uint32_t argb) {
    // An equal colour ends here and leaves no empty undo step.
    if (!currentDivision_ || currentDivision_->background == argb) return false;
    PushUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, currentDivision_),
             false);
    currentDivision_->background = argb;
    return true;
}

bool CaptionCursor::SetAlignment(int value) {
    if (!currentDivision_) return false;
    if (!selection_.empty()) {
        // Heads the step with the caret's place; each division's record is chained to it, so a
        // selection over three divisions is still one Undo.
        PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        for (Division* d : SelectedDivisions(selection_)) {
            PushEditUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, d),
                         true);
            d->textAlign = value;
        }
    } else {
        PushUndo(
            std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, currentDivision_),
            false);
        currentDivision_->textAlign = value;
    }
    return true;
}

Division* CaptionCursor::VerticalAlignment(int value, Division* target) {
    // A division passed in wins over the selection. The result is the one division changed, or
    // null when the selection was used.
    if (!target && selection_.empty()) target = currentDivision_;
    if (target) {
        PushUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, target), false);
        target->verticalAlign = value;
    } else if (!selection_.empty()) {
        PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        for (Division* d : SelectedDivisions(selection_)) {
            PushEditUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, d),
                         true);
            d->verticalAlign = value;
        }
    }
    return target;
}

bool CaptionCursor::SetMargins(const CapRect& margins) {
    if (!currentDivision_) return false;
    // Unlike the colour and alignment changes, which push a step each, successive margin changes
    // share one open record and are undone together.
    BeginUndoStep(UndoKind::DivisionAttributes);
    currentDivision_->margins = margins;
    return true;
}

bool CaptionCursor::SetWidth(float width, Division* division) {
    Division* d = division ? division : currentDivision_;
    // Only a column beside another has a width of its own.
    if (!d || !d->parent || d->parent->kind != KindColumns || d->parent->children.size() <= 1)
        return false;
    BeginUndoStep(UndoKind::Width, d);
    return d->SetWidth(width);
}

// ---- Row and column drops ----

Division* CaptionCursor::DropTarget(bool row, CapPoint p, CapRect* splitOut) const {
    Division* root = cap_.Root();
    Division* d = root->FindAt(p);
    // Away from every division, the last top-level one is taken.
    if (!d) d = root->children.empty() ? nullptr : root->children.back().get();
    if (!d || !d->parent) return nullptr;
    Division* parent = d->parent;
    Division* target = d;
    CapRect split = d->rect;
    if (row) {
        const float m = d->rect.top + d->rect.Height() * 0.5f;
        if (parent->kind == KindColumns && p.y < m * 0.25f) {
            target = parent;
            split = parent->rect;
            split.bottom = m * 0.25f;
        } else if (parent->kind == KindColumns && p.y > m * 1.75f) {
            target = parent;
            split = parent->rect;
            split.top = m * 1.75f;
        } else if (p.y < m) {
            // The half under the point is where the new row would go: with top 100 and height 80
            // the middle is 140, and a point at 120 gives the part from 100 to 140.
            split.bottom = m;
        } else {
            split.top = m;
        }
    } else {
        const float m = d->rect.left + d->rect.Width() * 0.5f;
        if (parent->kind == KindRows && p.x < m * 0.25f) {
            target = parent;
            split = parent->rect;
            split.right = m * 0.25f;
        } else if (parent->kind == KindRows && p.x > m * 1.75f) {
            target = parent;
            split = parent->rect;
            split.left = m * 1.75f;
        } else if (p.x < m) {
            split.right = m;
        } else {
            split.left = m;
        }
    }
    if (splitOut) *splitOut = split;
    return target;
}

bool CaptionCursor::Drop(bool row, Division* t, CapPoint p) {
    if (!t) return false;
    Division* parent = t->parent;
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    try {
        // The new division needs a parent that runs in its own direction. For a row in a column
        // set, a column among rows, or a target that is the root, a new container takes the
        // target's place and the target moves into it.
        const bool container =
            !parent || (row && parent->kind == KindColumns) || (!row && parent->kind == KindRows);
        if (container) {
            auto c = std::make_unique<Division>(&cap_, 1.0f);
            c->rect = t->rect;
            c->width = t->width;
            Division* made = c.get();
            std::unique_ptr<Division> owned;
            if (parent) {
                // The container goes in before the target is unlinked, since the target marks the
                // position.
                parent->InsertChild(std::move(c), t, true);
                owned = parent->UnlinkChild(t);
                PushEditUndo(std::make_unique<EditUndoDivisionDemote>(t), true);
            } else {
                owned = cap_.SwapRoot(std::move(c));
                PushEditUndo(std::make_unique<EditUndoDivisionDemoteRoot>(&cap_, t), true);
            }
            // The container has taken over the target's width, so the target now fills it: a 0.4
            // column gives a 0.4 container holding a division of width 1. The old width is
            // recorded before it changes.
            PushEditUndo(std::make_unique<EditUndoDivisionWidth>(t, currentSpan_, caret_), true);
            t->width = 1.0f;
            made->AddChild(std::move(owned));
            parent = made;
        }
        auto n = std::make_unique<Division>(&cap_, 1.0f);
        Division* added = n.get();
        // Read before the insertion, for the undo record.
        const int kindBefore = parent->kind;
        if (row) {
            // The same middle as in DropTarget, so the division lands on the side that was shown.
            const bool before = p.y < t->rect.top + t->rect.Height() * 0.5f;
            parent->InsertChild(std::move(n), t, before);
        } else {
            PushEditUndo(std::make_unique<EditUndoDivisionWidth>(t, currentSpan_, caret_), true);
            // Target and newcomer share the old width: 0.5 becomes 0.25 and 0.25, and the sum of
            // the columns stays the same.
            n->width = t->width * 0.5f;
            t->width = t->width * 0.5f;
            const bool before = p.x < t->rect.left + t->rect.Width() * 0.5f;
            parent->InsertChild(std::move(n), t, before);
        }
        PushEditUndo(std::make_unique<EditUndoDivisionAdd>(added, kindBefore), true);
        // One empty run gives the caret a place in the new division.
        Span* run = added->AddSpan(std::make_unique<Span>());
        ClearSelection();
        ClearAnchor();
        SetCurrent(run, 0);
    } catch (const EText&) {
        // A structure the document refuses: the records pushed so far put it back.
        Span* span = currentSpan_;
        int caret = caret_;
        UndoEditStep(span, caret);
        // The undone records can take out runs that the caret, anchor or selection still point at.
        Revalidate();
    }
    return true;
}

// ---- Layouts ----

std::unique_ptr<Division> CaptionCursor::MakeLayout(Cap& caption, LayoutPreset preset,
                                                    Division** titleOut) {
    // Builds a detached tree, a title with the body or columns below it, and changes nothing in
    // the caption. InsertLayout puts it in.
    auto block = std::make_unique<Division>(&caption, 1.0f);
    auto title = std::make_unique<Division>(&caption, 1.0f);
    title->textAlign = AlignCenter;
    title->margins.top = 0.02f;
    title->margins.bottom = 0.01f;
    title->AddSpan(std::make_unique<Span>());
    // The title's owner is moved into the block here, so the returned pointer is the one to keep.
    Division* first = block->AddChild(std::move(title));
    if (preset == LayoutPreset::OneCentredColumn) {
        auto body = std::make_unique<Division>(&caption, 1.0f);
        body->textAlign = AlignCenter;
        body->verticalAlign = AlignTop;
        body->AddSpan(std::make_unique<Span>());
        block->AddChild(std::move(body));
    } else if (preset == LayoutPreset::TwoColumnsToCentre ||
               preset == LayoutPreset::TwoColumnsToSides) {
        auto columns = std::make_unique<Division>(&caption, 1.0f);
        const bool toCenter = preset == LayoutPreset::TwoColumnsToCentre;
        for (int i = 0; i < 2; ++i) {
            auto c = std::make_unique<Division>(&caption, 0.5f);
            c->verticalAlign = AlignTop;
            // The margins mirror each other: 0.015 on the outer sides and 0.02 on the sides that
            // face each other.
            c->margins.left = i == 0 ? 0.015f : 0.02f;
            c->margins.right = i == 0 ? 0.02f : 0.015f;
            // Towards the centre, the left column is aligned right and the right one left; towards
            // the sides it is the other way round.
            c->textAlign = (i == 0) == toCenter ? AlignRight : AlignLeft;
            c->AddSpan(std::make_unique<Span>());
            columns->AddChild(std::move(c));
        }
        block->AddChild(std::move(columns));
    } else {
        auto columns = std::make_unique<Division>(&caption, 1.0f);
        for (int i = 0; i < 3; ++i) {
            auto c = std::make_unique<Division>(&caption, 0.33333334f);
            c->margins.left = c->margins.right = 0.015f;
            c->textAlign = AlignCenter;
            c->verticalAlign = AlignTop;
            c->AddSpan(std::make_unique<Span>());
            columns->AddChild(std::move(c));
        }
        block->AddChild(std::move(columns));
    }
    if (titleOut) *titleOut = first;
    return block;
}

void CaptionCursor::InsertLayout(std::unique_ptr<Division> block, Division* first) {
    BeginUndoStep(UndoKind::None);
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    Division* root = cap_.Root();
    // The owner is moved away below, and the undo record still needs the pointer.
    Division* b = block.get();
    int kindBefore = root->kind;
    // A root that is a column set, or that holds runs itself (a hand-edited file), gets a new
    // root container of rows: the old root first, the block after it.
    if (root->kind == KindColumns || !root->spans.empty()) {
        auto r = std::make_unique<Division>(&cap_, root->width);
        r->rect = root->rect;
        Division* made = r.get();
        std::unique_ptr<Division> old = cap_.SwapRoot(std::move(r));
        // The new root has taken over the old width, so the old root now fills it.
        old->width = 1.0f;
        made->AddChild(std::move(old));
        kindBefore = made->kind;
        made->AddChild(std::move(block));
        // Here root still names the old root, which is now the first child of the new one.
        PushEditUndo(std::make_unique<EditUndoDivisionDemoteRoot>(&cap_, root), true);
    } else if (!currentDivision_ || currentDivision_ == root) {
        root->AddChild(std::move(block));
    } else {
        // The top-level block that holds the caret; the layout goes right after it.
        Division* a = currentDivision_;
        // Climbs until the parent is the root, so a caret inside a column places the layout after
        // the whole column set.
        while (a->parent && a->parent != root)
            a = a->parent;
        root->InsertChild(std::move(block), a, false);
    }
    PushEditUndo(std::make_unique<EditUndoDivisionAdd>(b, kindBefore), true);
    ClearSelection();
    ClearAnchor();
    // The block's title must hold at least one run. It is made bold and receives the caret, ready
    // for typing.
    Span* title = first->spans.front().get();
    title->style |= FontBold;
    SetCurrent(title, 0);
}

// ---- Deleting a block ----

bool CaptionCursor::DeleteDivision(Division* target) {
    if (!target) return false;
    // The step is recorded first: a refused deletion leaves it behind, empty.
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    Division* parent = target->parent;
    // The only top-level block cannot go.
    if (!parent || (parent == cap_.Root() && parent->children.size() <= 1)) return false;
    cap_.Layout(measurer_);
    // Kept as a point because the caret's run may go with the target. PlaceCaret then finds what
    // lies there after the new layout, or falls back to a nearby run.
    const CapPoint caret = CaretPoint();
    parent->RemoveChild(target);
    ClearSelection();
    ClearAnchor();
    cap_.Root()->Normalize();
    cap_.Layout(measurer_);
    PlaceCaret(caret, true);
    return true;
}

// ---- Undo ----

void CaptionCursor::Revalidate() {
    // Pointers are compared with the runs now in the tree, so one that names a vanished run is
    // detected without being read.
    std::unordered_set<const Span*> live;
    if (cap_.Root()) CollectSpans(*cap_.Root(), live);
    // A selection that lists a run outside the caption is dropped whole.
    bool selectionLive = true;
    for (const Span* s : selection_)
        if (!live.count(s)) selectionLive = false;
    if (!selectionLive) {
        ++droppedSelections_;
        // Marks are reset on live runs only; the others are not touched.
        for (Span* s : selection_)
            if (live.count(s)) s->selStart = s->selEnd = 0;
        selection_.clear();
    }
    if (anchorSpan_ && !live.count(anchorSpan_)) ClearAnchor();
    // Read again from the run, which may now stand in another division.
    if (anchorSpan_) anchorDivision_ = anchorSpan_->division;
    if (!live.count(currentSpan_)) {
        currentSpan_ = nullptr;
        currentDivision_ = nullptr;
        changes_ = {true, true};
        if (Division* leaf = FirstLeaf(); leaf && !leaf->spans.empty())
            SetCurrent(leaf->spans.front().get(), 0);
    } else {
        currentDivision_ = currentSpan_->division;
        // Undo can shorten the text under the caret: index 8 in a run of five characters becomes
        // 5.
        caret_ = std::clamp(caret_, 0, currentSpan_->Length());
    }
}

bool CaptionCursor::Undo(std::string* error) {
    Commit();
    // Nothing to undo counts as success.
    if (!HasEditUndo()) return true;
    // Records may take runs out of the tree: no stale pointers into them survive.
    ClearSelection();
    ClearAnchor();
    // Passed to the undo step, which can change them to the place where the caret should go.
    Span* span = currentSpan_;
    int caret = caret_;
    const bool ok = UndoEditStep(span, caret, error);
    // The old pointers may name a run the step took away, so they are cleared before a new caret
    // is set.
    currentSpan_ = nullptr;
    currentDivision_ = nullptr;
    changes_ = {true, true};
    // The returned run is looked up by address before SetCurrent reads it; if it is not in the
    // caption, the caret goes to the first run.
    if (IsInCaption(span)) {
        SetCurrent(span, caret);
    } else if (Division* leaf = FirstLeaf(); leaf && !leaf->spans.empty()) {
        SetCurrent(leaf->spans.front().get(), 0);
    }
    // A selection the records restored shows again, without an anchor.
    Revalidate();
    ClearAnchor();
    return ok;
}
