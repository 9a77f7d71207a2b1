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
    span->text = text_;
    span->selStart = selStart_;
    span->selEnd = selEnd_;
    return EditUndo::Apply();
}

EditUndoSpanAttributes::EditUndoSpanAttributes(Span* span, int caret)
    : EditUndo(span, caret), attributes_(*span) {
    chained = true;
}

int EditUndoSpanAttributes::Apply() {
    static_cast<SpanAttributes&>(*span) = attributes_;
    return EditUndo::Apply();
}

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
        span->text.resize(static_cast<size_t>(std::clamp(caret, 0, span->Length())));
        d->InsertSpan(std::move(removed_), d->IndexOfSpan(span) + 1);
    }
    return EditUndo::Apply();
}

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
        for (int n = 0; i >= 0 && n < count_ && i < static_cast<int>(d->spans.size()); ++n)
            d->UnlinkSpan(d->spans[static_cast<size_t>(i)].get());
    }
    return EditUndo::Apply();
}

EditUndoSelection::EditUndoSelection(Span* span, int caret, std::vector<Span*>& selection)
    : EditUndo(span, caret), target_(selection), list_(selection) {
    if (!list_.empty()) {
        firstStart_ = list_.front()->selStart;
        lastEnd_ = list_.back()->selEnd;
    }
}

int EditUndoSelection::Apply() {
    target_ = list_;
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
    : EditUndo(span, caret), division_(division), width_(division->width) {}

int EditUndoDivisionWidth::Apply() {
    if (chained)
        division_->width = width_;
    else
        division_->SetWidth(width_);
    return EditUndo::Apply();
}

EditUndoDivisionAdd::EditUndoDivisionAdd(Division* division)
    : EditUndo(nullptr, 0), division_(division) {
    chained = true;
}

int EditUndoDivisionAdd::Apply() {
    if (division_->parent) division_->parent->UnlinkChild(division_);
    return EditUndo::Apply();
}

EditUndoDivisionDemote::EditUndoDivisionDemote(Division* division)
    : EditUndo(nullptr, 0), division_(division) {
    chained = true;
}

int EditUndoDivisionDemote::Apply() {
    Division* container = division_->parent;
    Division* outer = container ? container->parent : nullptr;
    if (outer) {
        std::unique_ptr<Division> d = container->UnlinkChild(division_);
        // It goes back to the place the container took, with the container's width.
        d->width = container->width;
        outer->InsertChild(std::move(d), container, true);
        outer->UnlinkChild(container); // frees the container (emptied before)
    }
    return EditUndo::Apply();
}

EditUndoDivisionDemoteRoot::EditUndoDivisionDemoteRoot(Cap* cap, Division* oldRoot)
    : EditUndo(nullptr, 0), cap_(cap), oldRoot_(oldRoot) {
    chained = true;
}

int EditUndoDivisionDemoteRoot::Apply() {
    Division* container = cap_->Root();
    if (container && container != oldRoot_) {
        std::unique_ptr<Division> old = container->UnlinkChild(oldRoot_);
        if (old) cap_->SwapRoot(std::move(old)); // the container is freed here
    }
    return EditUndo::Apply();
}

EditUndoDivisionDelete::EditUndoDivisionDelete(Division* division)
    : EditUndo(nullptr, 0), parent_(division->parent),
      index_(division->parent ? division->parent->IndexOfChild(division) : 0) {
    chained = true;
}

int EditUndoDivisionDelete::Apply() {
    if (parent_ && owned_) parent_->InsertChildAt(std::move(owned_), index_);
    return EditUndo::Apply();
}

EditUndoDivisionPromote::EditUndoDivisionPromote(Division* child, Division* formerParent)
    : EditUndo(nullptr, 0), child_(child), width_(child->width) {
    (void)formerParent;
    chained = true;
}

int EditUndoDivisionPromote::Apply() {
    Division* outer = child_->parent;
    if (outer && owned_) {
        Division* former = owned_.get();
        former->width = child_->width;
        child_->width = width_;
        outer->InsertChild(std::move(owned_), child_, true);
        std::unique_ptr<Division> c = outer->UnlinkChild(child_);
        former->AddChild(std::move(c));
    }
    return EditUndo::Apply();
}

// ---- The list ----

bool PushEditUndo(std::unique_ptr<EditUndo> record, bool chain) {
    if (!record) return chain;
    if (chain) record->chained = true;
    List().push_front(std::move(record));
    return chain;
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

void UndoEditStep(Span*& span, int& caret) {
    auto& list = List();
    while (!list.empty()) {
        std::unique_ptr<EditUndo> record = std::move(list.front());
        list.pop_front();
        const bool chained = record->chained;
        try {
            record->Apply();
        } catch (const EText&) {
            // A record whose structure no longer fits ends the step; what it held is freed.
            return;
        }
        span = record->span;
        caret = span ? std::clamp(record->caret, 0, span->Length()) : std::max(record->caret, 0);
        if (!chained) break;
    }
}
