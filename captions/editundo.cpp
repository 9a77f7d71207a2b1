/*
 * Restores a caption document from a list of small records, newest at the front. A record's
 * constructor captures state, its Apply puts that state back and marks the record applied, and
 * UndoEditStep applies and pops records until it has taken one that is not chained. Records hold
 * plain pointers to runs and blocks, so they depend on being applied in the reverse order of the
 * edits: each one then finds the document as its own edit left it.
 */
#include "captions/editundo.h"

#include <algorithm>
#include <deque>

namespace {

// Newest first.
std::deque<std::unique_ptr<EditUndo>>& List() {
    static std::deque<std::unique_ptr<EditUndo>> list;
    return list;
}

} // namespace

// ---- Runs ----

EditUndoText::EditUndoText(Span* span, int caret)
    : EditUndo(span, caret), text_(span->text), selStart_(span->selStart), selEnd_(span->selEnd) {}

int EditUndoText::Apply() {
    // The selection goes back with the text, since its positions count characters of that text.
    span->text = text_;
    span->selStart = selStart_;
    span->selEnd = selEnd_;
    return EditUndo::Apply();
}

// Copies only the SpanAttributes part of the run. Being chained, the record makes Undo go on to
// the next older one.
EditUndoSpanAttributes::EditUndoSpanAttributes(Span* span, int caret)
    : EditUndo(span, caret), attributes_(*span) {
    chained = true;
}

int EditUndoSpanAttributes::Apply() {
    // Assigning through the base type leaves the run's text, selection and division alone.
    static_cast<SpanAttributes&>(*span) = attributes_;
    return EditUndo::Apply();
}

// Must be made while the run still has its whole text, because the base class keeps that text for
// Apply.
EditUndoSplitSpan::EditUndoSplitSpan(Span* span) : EditUndoText(span, 0) {
    chained = true;
}

int EditUndoSplitSpan::Apply() {
    // The second half sits directly after the run in its own division.
    if (Division* d = span->division) {
        const int i = d->IndexOfSpan(span);
        if (i >= 0 && i + 1 < static_cast<int>(d->spans.size()))
            d->UnlinkSpan(d->spans[static_cast<size_t>(i) + 1].get());
    }
    return EditUndoText::Apply();
}

EditUndoMergeSpans::EditUndoMergeSpans(Span* span, std::unique_ptr<Span> removed)
    : EditUndo(span, span->Length() - removed->Length()), removed_(std::move(removed)) {
    chained = true;
}

int EditUndoMergeSpans::Apply() {
    Division* d = span->division;
    if (d && removed_) {
        // The caret doubles as the old length. The clamp keeps resize from growing the text.
        span->text.resize(static_cast<size_t>(std::clamp(caret, 0, span->Length())));
        d->InsertSpan(std::move(removed_), d->IndexOfSpan(span) + 1);
    }
    return EditUndo::Apply();
}

// The index can be found only while the run is still linked, so the record is made before the
// unlink.
EditUndoDeleteSpan::EditUndoDeleteSpan(Span* span)
    : EditUndo(span, 0), division_(span->division),
      index_(span->division ? span->division->IndexOfSpan(span) : 0) {
    chained = true;
}

int EditUndoDeleteSpan::Apply() {
    if (division_ && owned_) division_->InsertSpan(std::move(owned_), index_);
    return EditUndo::Apply();
}

EditUndoPaste::EditUndoPaste(Span* span, Span* first, int count)
    : EditUndo(span, 0), first_(first), count_(count) {}

int EditUndoPaste::Apply() {
    if (Division* d = span->division) {
        const int i = d->IndexOfSpan(first_);
        // The index stays put because each removal moves the next run into its place: with runs a
        // b c d, first b and count 2, index 1 is removed twice, leaving a and d.
        for (int n = 0; i >= 0 && n < count_ && i < static_cast<int>(d->spans.size()); ++n)
            d->UnlinkSpan(d->spans[static_cast<size_t>(i)].get());
    }
    return EditUndo::Apply();
}

// target_ refers to the caller's vector, which must outlive the record; list_ is the copy taken
// now.
EditUndoSelection::EditUndoSelection(Span* span, int caret, std::vector<Span*>& selection)
    : EditUndo(span, caret), target_(selection), list_(selection) {
    if (!list_.empty()) {
        firstStart_ = list_.front()->selStart;
        lastEnd_ = list_.back()->selEnd;
    }
}

int EditUndoSelection::Apply() {
    target_ = list_;
    // Inner runs are selected whole, and then the two ends get their captured positions. With a
    // single run both positions land on that run.
    for (Span* s : list_) {
        s->selStart = 0;
        s->selEnd = s->Length();
    }
    if (!list_.empty()) {
        list_.front()->selStart = firstStart_;
        list_.back()->selEnd = lastEnd_;
    }
    return EditUndo::Apply();
}

EditUndoSelectionSpanAttributes::EditUndoSelectionSpanAttributes(Span* span, int caret,
                                                                 std::vector<Span*>& selection)
    : EditUndoSelection(span, caret, selection) {
    for (Span* s : list_)
        attributes_.push_back(*s);
}

int EditUndoSelectionSpanAttributes::Apply() {
    EditUndoSelection::Apply();
    // attributes_ was filled in the order of list_, so equal indexes belong together.
    for (size_t i = 0; i < list_.size() && i < attributes_.size(); ++i)
        static_cast<SpanAttributes&>(*list_[i]) = attributes_[i];
    return 0;
}

// ---- Blocks ----

EditUndoDivisionAttributes::EditUndoDivisionAttributes(Span* span, int caret, Division* division)
    : EditUndo(span, caret), division_(division), background_(division->background),
      textAlign_(division->textAlign), verticalAlign_(division->verticalAlign),
      margins_(division->margins) {}

int EditUndoDivisionAttributes::Apply() {
    division_->background = background_;
    division_->textAlign = textAlign_;
    division_->verticalAlign = verticalAlign_;
    division_->margins = margins_;
    return EditUndo::Apply();
}

EditUndoDivisionWidth::EditUndoDivisionWidth(Division* division, Span* span, int caret)
    : EditUndo(span, caret), division_(division), width_(division->width) {
    const Division* parent = division->parent;
    // The neighbour is the next column, or the previous one for the last column: of three, 0 pairs
    // with 1, 1 with 2, and 2 with 1. More than one child guarantees that index - 1 exists.
    if (parent && parent->kind == KindColumns && parent->children.size() > 1) {
        const int index = parent->IndexOfChild(division);
        const auto& siblings = parent->children;
        if (index >= 0)
            neighbour_ = index + 1 < static_cast<int>(siblings.size())
                             ? siblings[static_cast<size_t>(index) + 1].get()
                             : siblings[static_cast<size_t>(index) - 1].get();
        if (neighbour_) neighbourWidth_ = neighbour_->width;
    }
}

int EditUndoDivisionWidth::Apply() {
    // An unchained record writes both widths back as captured while the two are still siblings. A
    // chained one restores only its own block, and SetWidth is the fallback when the neighbour is
    // gone.
    if (!chained && neighbour_ && neighbour_->parent == division_->parent && division_->parent &&
        division_->parent->IndexOfChild(neighbour_) >= 0) {
        division_->width = width_;
        neighbour_->width = neighbourWidth_;
    } else if (chained) {
        division_->width = width_;
    } else {
        division_->SetWidth(width_);
    }
    return EditUndo::Apply();
}

EditUndoDivisionAdd::EditUndoDivisionAdd(Division* division, int parentKind)
    : EditUndo(nullptr, 0), division_(division), parentKind_(parentKind) {
    chained = true;
}

int EditUndoDivisionAdd::Apply() {
    Division* parent = division_->parent;
    // Checked before any change, so a throw leaves the document as it was.
    if (!parent || parent->IndexOfChild(division_) < 0) throw ETextLayout();
    parent->UnlinkChild(division_);
    // Set after the unlink, so the captured kind is the one that remains.
    parent->kind = parentKind_;
    return EditUndo::Apply();
}

EditUndoDivisionDemote::EditUndoDivisionDemote(Division* division)
    : EditUndo(nullptr, 0), division_(division) {
    chained = true;
}

int EditUndoDivisionDemote::Apply() {
    Division* container = division_->parent;
    Division* outer = container ? container->parent : nullptr;
    const int at = outer ? outer->IndexOfChild(container) : -1;
    if (at < 0) throw ETextLayout();
    // It takes back the place the container took, with the container's width; the container
    // (emptied) is freed.
    std::unique_ptr<Division> d = container->UnlinkChild(division_);
    d->width = container->width;
    d->parent = outer;
    // The container is kept alive until the function ends while its slot is refilled, so the outer
    // block's child count and order stay the same.
    std::unique_ptr<Division> freed = std::move(outer->children[static_cast<size_t>(at)]);
    outer->children[static_cast<size_t>(at)] = std::move(d);
    return EditUndo::Apply();
}

EditUndoDivisionDemoteRoot::EditUndoDivisionDemoteRoot(Cap* cap, Division* oldRoot)
    : EditUndo(nullptr, 0), cap_(cap), oldRoot_(oldRoot) {
    chained = true;
}

int EditUndoDivisionDemoteRoot::Apply() {
    Division* container = cap_->Root();
    if (!container || container->IndexOfChild(oldRoot_) < 0) throw ETextLayout();
    cap_->SwapRoot(container->UnlinkChild(oldRoot_)); // the container is freed here
    return EditUndo::Apply();
}

EditUndoDivisionDelete::EditUndoDivisionDelete(Division* division)
    : EditUndo(nullptr, 0), parent_(division->parent),
      index_(division->parent ? division->parent->IndexOfChild(division) : 0),
      parentKind_(division->parent ? division->parent->kind : KindNone) {
    chained = true;
}

int EditUndoDivisionDelete::Apply() {
    if (!parent_ || !owned_) throw ETextLayout();
    // A block that holds runs takes no child; the record keeps the block.
    if (!parent_->spans.empty()) throw ETextContent();
    // An index of -1 or one past the present children is brought into range before the insert.
    const int at = std::clamp(index_, 0, static_cast<int>(parent_->children.size()));
    owned_->parent = parent_;
    parent_->children.insert(parent_->children.begin() + at, std::move(owned_));
    parent_->kind = parentKind_;
    return EditUndo::Apply();
}

// Must be made while the child still has its own width, before it takes over its parent's.
EditUndoDivisionPromote::EditUndoDivisionPromote(Division* child, Division* formerParent)
    : EditUndo(nullptr, 0), child_(child), width_(child->width) {
    (void)formerParent;
    chained = true;
}

int EditUndoDivisionPromote::Apply() {
    Division* outer = child_->parent;
    const int at = outer ? outer->IndexOfChild(child_) : -1;
    if (at < 0 || !owned_) throw ETextLayout();
    if (!owned_->spans.empty()) throw ETextContent();
    // The former parent takes the child's place again and the child goes back into it.
    Division* former = owned_.get();
    // The child's present width goes to the former parent first; the next line overwrites it.
    former->width = child_->width;
    child_->width = width_;
    former->parent = outer;
    std::unique_ptr<Division> c = std::move(outer->children[static_cast<size_t>(at)]);
    outer->children[static_cast<size_t>(at)] = std::move(owned_);
    c->parent = former;
    former->children.insert(former->children.begin(), std::move(c));
    return EditUndo::Apply();
}

// ---- The list ----

namespace {
size_t pushes = 0;
} // namespace

bool PushEditUndo(std::unique_ptr<EditUndo> record, bool chain) {
    // An empty record is dropped and not counted.
    if (!record) return chain;
    if (chain) record->chained = true;
    List().push_front(std::move(record));
    ++pushes;
    return chain;
}

size_t EditUndoPushes() {
    return pushes;
}

void ClearEditUndo() {
    // Newest first, so a record never outlives what an older record still points at.
    while (!List().empty())
        List().pop_front();
}

bool HasEditUndo() {
    return !List().empty();
}

size_t EditUndoCount() {
    return List().size();
}

bool UndoEditStep(Span*& span, int& caret, std::string* error) {
    auto& list = List();
    bool applied = false;
    while (!list.empty()) {
        EditUndo& record = *list.front();
        // Read before the pop, which frees the record.
        const bool chained = record.chained;
        try {
            record.Apply();
        } catch (const EText& e) {
            // The record changed nothing and keeps what it owns, and so do the older ones.
            if (error) *error = e.what();
            // Newer records of this step that were already applied are gone from the list; this
            // one stays at the front.
            return false;
        }
        // Only the last record's run is read: earlier ones may name runs the step took out.
        span = record.span;
        caret = record.caret;
        applied = true;
        list.pop_front();
        if (!chained) break;
    }
    // Without a run there is no text to limit the caret, so it is only kept from being negative.
    if (applied) caret = span ? std::clamp(caret, 0, span->Length()) : std::max(caret, 0);
    return true;
}
