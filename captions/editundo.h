#pragma once
// The caption editor's own undo list. Every edit of a caption document pushes small records
// that each restore one piece of state; the records of one command are chained so that one
// Undo applies them all, newest first, down to and including the first unchained record.
// There is no redo: a record is freed as soon as it has been applied.
//
// A record that took a run or a block out of the document owns it until Apply puts it back;
// freeing a record that was never applied frees what it owns. A merge of two runs keeps the
// run it removed, so records older than the merge that point at that run stay valid.
//
// A record whose structure no longer fits when Undo applies it throws EText before it changes
// anything, keeping what it owns; Undo then stops with the record still on the list.
//
// One list serves the one (modal) caption editor; UI thread only.
#include "captions/caption.h"

#include <memory>
#include <string>
#include <vector>

class EditUndo {
public:
    EditUndo(Span* span, int caret) : caret(caret), span(span) {}
    virtual ~EditUndo() = default;
    EditUndo(const EditUndo&) = delete;
    EditUndo& operator=(const EditUndo&) = delete;
    // Restores the captured state.
    virtual int Apply() {
        applied = true;
        return 0;
    }

    bool applied = false;
    bool chained = false;
    int caret;
    Span* span; // run to put the caret into afterwards; may be null
};

// Text and selection of a run.
class EditUndoText : public EditUndo {
public:
    EditUndoText(Span* span, int caret);
    int Apply() override;

protected:
    std::wstring text_;
    int selStart_, selEnd_;
};

// Character attributes of a run.
class EditUndoSpanAttributes : public EditUndo {
public:
    EditUndoSpanAttributes(Span* span, int caret);
    int Apply() override;

private:
    SpanAttributes attributes_;
};

// A run was split: removes the second run and restores the first's text.
class EditUndoSplitSpan : public EditUndoText {
public:
    explicit EditUndoSplitSpan(Span* span);
    int Apply() override;
};

// `removed` was appended to `span` and taken out of the division: the record keeps the removed
// run and puts it back after `span`, cutting `span` back to its old length.
class EditUndoMergeSpans : public EditUndo {
public:
    // Called after the merge: the old length is the present one minus the removed text.
    EditUndoMergeSpans(Span* span, std::unique_ptr<Span> removed);
    int Apply() override;

private:
    std::unique_ptr<Span> removed_;
};

// A run was unlinked from its division; owns it until Apply re-inserts it.
class EditUndoDeleteSpan : public EditUndo {
public:
    // Captures the run's index; the caller unlinks it and hands it over with Take.
    explicit EditUndoDeleteSpan(Span* span);
    void Take(std::unique_ptr<Span> run) { owned_ = std::move(run); }
    int Apply() override;

private:
    Division* division_;
    int index_;
    std::unique_ptr<Span> owned_;
};

// `count` runs from `first` on were pasted into the division of `span`.
class EditUndoPaste : public EditUndo {
public:
    EditUndoPaste(Span* span, Span* first, int count);
    int Apply() override;

private:
    Span* first_;
    int count_;
};

// The editor's list of selected runs.
class EditUndoSelection : public EditUndo {
public:
    EditUndoSelection(Span* span, int caret, std::vector<Span*>& selection);
    int Apply() override;

protected:
    std::vector<Span*>& target_;
    std::vector<Span*> list_;
    int firstStart_ = 0, lastEnd_ = 0;
};

class EditUndoSelectionSpanAttributes : public EditUndoSelection {
public:
    EditUndoSelectionSpanAttributes(Span* span, int caret, std::vector<Span*>& selection);
    int Apply() override;

private:
    std::vector<SpanAttributes> attributes_;
};

// Background, alignments and margins of a block.
class EditUndoDivisionAttributes : public EditUndo {
public:
    EditUndoDivisionAttributes(Span* span, int caret, Division* division);
    int Apply() override;

private:
    Division* division_;
    uint32_t background_;
    int textAlign_, verticalAlign_;
    CapRect margins_;
};

// A block's width: restored directly when chained, else moved back against the neighbour.
// (Moving it back gives the neighbour the width it had, exactly: the record keeps both.)
class EditUndoDivisionWidth : public EditUndo {
public:
    EditUndoDivisionWidth(Division* division, Span* span, int caret);
    int Apply() override;

private:
    Division* division_;
    float width_;
    Division* neighbour_ = nullptr; // the column Division::SetWidth moves the difference to
    float neighbourWidth_ = 0;
};

// A block was added: takes it out again, frees it with its content and gives the parent back
// the kind it had before (`parentKind`: a block left with one child holds no layout).
class EditUndoDivisionAdd : public EditUndo {
public:
    EditUndoDivisionAdd(Division* division, int parentKind);
    int Apply() override;

private:
    Division* division_;
    int parentKind_;
};

// `division` was moved into a new container: moves it back before the container and frees
// the container.
class EditUndoDivisionDemote : public EditUndo {
public:
    explicit EditUndoDivisionDemote(Division* division);
    int Apply() override;

private:
    Division* division_;
};

// A new root container was made over `oldRoot`: the old root becomes the root again.
class EditUndoDivisionDemoteRoot : public EditUndo {
public:
    EditUndoDivisionDemoteRoot(Cap* cap, Division* oldRoot);
    int Apply() override;

private:
    Cap* cap_;
    Division* oldRoot_;
};

// A block was taken out of its parent; owns it until Apply re-inserts it at its old index and
// gives the parent back its kind.
class EditUndoDivisionDelete : public EditUndo {
public:
    // Captures parent, index and the parent's kind; the caller unlinks it and hands it over
    // with Take.
    explicit EditUndoDivisionDelete(Division* division);
    void Take(std::unique_ptr<Division> division) { owned_ = std::move(division); }
    int Apply() override;

private:
    Division* parent_;
    int index_;
    int parentKind_;
    std::unique_ptr<Division> owned_;
};

// `child`, the single child left in `formerParent`, replaced its parent in the grandparent.
// Owns the former parent until Apply puts it back around the child.
class EditUndoDivisionPromote : public EditUndo {
public:
    EditUndoDivisionPromote(Division* child, Division* formerParent);
    void Take(std::unique_ptr<Division> formerParent) { owned_ = std::move(formerParent); }
    int Apply() override;

private:
    Division* child_;
    float width_;
    std::unique_ptr<Division> owned_;
};

// ---- The list ----

// Puts the record at the front; with `chain` its chained flag is set (a flag set by its
// constructor stays). Returns chain.
bool PushEditUndo(std::unique_ptr<EditUndo> record, bool chain);
void ClearEditUndo();
[[nodiscard]] bool HasEditUndo();
[[nodiscard]] size_t EditUndoCount();
// How many records were ever pushed (Undo and clearing the list do not lower it).
[[nodiscard]] size_t EditUndoPushes();
// Undoes one step: applies records newest first while they are chained. Reports the run and
// caret (clamped to the run's text) of the last record applied; leaves both unchanged when the
// list is empty. A record that cannot be applied stops the step and stays on the list with
// everything it owns: false, and `error` (when given) says why.
bool UndoEditStep(Span*& span, int& caret, std::string* error = nullptr);
