#pragma once
// The caption cursor: everything the caption editor does to a caption, without a window. It
// holds the caret (a run and an index into it), the selection anchor and the list of selected
// runs, the run clipboard and the grouping of undo records into steps, and it carries out the
// editor's commands on the document: typing and deleting, caret movement, selecting, run
// formatting, the clipboard, block attributes and widths, new rows and columns, layouts,
// deleting a block and Undo. The editor dialog (captions/ui/captionform.h) maps keys, mouse
// and controls to it and shows the result; tests drive it directly.
//
// Geometry (clicks, Up, Down, Home, End) uses the layout of the caption: the cursor lays the
// caption out through its measurer where it needs positions, and expects the caller to have
// laid it out before passing a point (as the painted picture shows it).
//
// Undo: the records go to the caption undo list (captions/editundo.h). After every Undo the
// caret, the selection and the anchor refer only to runs in the caption. The caption counts
// as modified exactly when the undo list holds a step (pushed or pending): Undo back to the
// caption as it was opened makes it unmodified again.
//
// One cursor edits one caption; UI thread only (the undo list is shared by the one editor).
#include "captions/caption.h"
#include "captions/editundo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The keys the cursor handles itself.
enum class CaptionKey { Backspace, Delete, Left, Right, Up, Down, Home, End, PageUp, PageDown };

// What a key did, which decides what the caller redraws.
enum class KeyEffect {
    None,     // not handled
    Movement, // the caret moved (the selection follows with Shift)
    CharEdit, // one character typed or deleted
    Command,  // anything else (a selection deleted, a clipboard command)
};

// Grouping of undo records: the kind of the pending record (several keystrokes of one kind
// collect in one record).
enum class UndoKind : int {
    None = 0,
    Typing = 2,
    DeletingCharacters = 3,
    DivisionAttributes = 4,
    RunAttributes = 5,
    SelectionAttributes = 6,
    Width = 7,
};

// The ready-made layouts.
enum class LayoutPreset : int {
    OneCentredColumn = 0,
    TwoColumnsToCentre = 1,
    TwoColumnsToSides = 2,
    ThreeCentredColumns = 3,
};

class CaptionCursor {
public:
    CaptionCursor(Cap& caption, TextMeasurer& measurer);
    ~CaptionCursor();
    CaptionCursor(const CaptionCursor&) = delete;
    CaptionCursor& operator=(const CaptionCursor&) = delete;

    // Forgets caret, selection, pending step and undo list (the caption was replaced); the
    // caption counts as unmodified.
    void Reset();

    // ---- State ----
    [[nodiscard]] Cap& Caption() const noexcept { return cap_; }
    [[nodiscard]] Division* CurrentDivision() const noexcept { return currentDivision_; }
    [[nodiscard]] Span* CurrentSpan() const noexcept { return currentSpan_; }
    [[nodiscard]] int Caret() const noexcept { return caret_; }
    [[nodiscard]] const std::vector<Span*>& Selection() const noexcept { return selection_; }
    [[nodiscard]] bool HasSelection() const noexcept { return !selection_.empty(); }
    [[nodiscard]] bool HasAnchor() const noexcept { return anchorDivision_ != nullptr; }
    [[nodiscard]] Span* AnchorSpan() const noexcept { return anchorSpan_; }
    [[nodiscard]] int AnchorIndex() const noexcept { return anchorIndex_; }
    [[nodiscard]] bool HasRunClipboard() const noexcept { return !spanClipboard_.empty(); }
    // How often Undo found the selection it restored on runs outside the caption and dropped
    // it (a fault of the records; tests expect 0).
    [[nodiscard]] int DroppedSelections() const noexcept { return droppedSelections_; }
    [[nodiscard]] UndoKind PendingKind() const noexcept { return pendingKind_; }
    // Whether Undo has a step to undo (a pending one counts).
    [[nodiscard]] bool CanUndo() const noexcept;
    // The caption was edited since it was opened (MarkUnmodified): an edit or an undo record
    // was made, also when Undo has taken it back since.
    [[nodiscard]] bool Modified() const noexcept;
    void MarkUnmodified() noexcept;
    // The caret's position in caption pixels (vertically centred in a tall part), from the
    // present layout.
    [[nodiscard]] CapPoint CaretPoint() const;
    // The first and the last leaf that hold runs (null when none).
    [[nodiscard]] Division* FirstLeaf() const;
    [[nodiscard]] Division* LastLeaf() const;
    // Whether the run is part of the caption's tree (pointers compared only, never followed
    // into freed memory).
    [[nodiscard]] bool IsInCaption(const Span* span) const;

    // Which of the caret's run and block changed since the last call (so that a window
    // refreshes its font and block controls only then); clears the flags.
    struct Changes {
        bool run = false;
        bool division = false;
    };
    Changes TakeChanges() noexcept;

    // ---- Caret ----
    // Puts the caret into `span` at `caret` (clamped).
    void SetCurrent(Span* span, int caret);
    // Places the caret at a point in caption pixels (as a click does). Without `fallback` a
    // point on no run changes nothing; with it the caret goes to the first or last leaf.
    void PlaceCaret(CapPoint point, bool fallback);
    // Clears the anchor, and the selection when `extend` is off; with `extend` selects from the
    // anchor to the caret.
    void BuildSelection(bool extend);
    void SetAnchorHere() noexcept;
    void ClearAnchor() noexcept {
        anchorDivision_ = nullptr;
        anchorSpan_ = nullptr;
    }
    // A left-button press: clears the selection, places the caret and anchors there.
    void PressAt(CapPoint point);
    // The pointer moved with the button down: the selection runs from the anchor to here.
    void DragTo(CapPoint point);

    // ---- Keys ----
    // Before a key: with Shift, the anchor is set to the caret unless one is set.
    void BeginKey(bool shift);
    // Carries out a key; the caller then calls EndKey with its effect.
    KeyEffect Key(CaptionKey key, bool shift, bool ctrl);
    // After a key: every effect but a character edit ends the pending step; a character edit
    // clears the anchor, a movement rebuilds the selection (extended with Shift).
    void EndKey(KeyEffect effect, bool shift);
    // Typed or composed text at the caret (a selection is deleted first).
    bool InsertText(const std::wstring& text);

    // ---- Selection and clipboard ----
    bool SelectAll();
    // The selected text, with a line feed between blocks; keeps the runs for PasteText.
    std::wstring Copy();
    // Deletes the selection (one step).
    void DeleteSelection();
    // Pastes `systemText` as plain text; when it is empty or what Copy returned, pastes the
    // runs Copy kept. False when there was nothing to paste.
    bool Paste(const std::wstring& systemText);

    // ---- Run formatting (the selection, or an empty run at the caret) ----
    void ToggleStyle(uint8_t style); // FontBold, FontItalic or FontUnderline
    void SetColour(uint32_t argb);   // any ARGB, transparent included
    void SetFamily(const std::wstring& family);
    void SetSize(float size);

    // ---- Block commands ----
    bool SetDivisionColour(uint32_t argb);
    bool SetAlignment(int value); // a CapTextAlign, for the selected blocks or the caret's
    // A CapVerticalAlign for `target` (the context menu's block), else for the selected blocks
    // or the caret's; returns the block changed (null when the selection's).
    Division* VerticalAlignment(int value, Division* target);
    bool SetMargins(const CapRect& margins); // of the caret's block; one step while repeated
    // A column's width against its neighbour; one step while repeated. The caret's block when
    // `division` is null.
    bool SetWidth(float width, Division* division = nullptr);
    // Where a dragged row or column tile dropped at `point` goes: the block it splits (null:
    // refused); `split` gets the area the new block takes, for the drop indicator.
    [[nodiscard]] Division* DropTarget(bool row, CapPoint point, CapRect* split) const;
    // Adds a new row or column next to `target` at `point` (one step); the caret goes into it.
    bool Drop(bool row, Division* target, CapPoint point);
    // A ready-made layout: the block and its title division (which gets the caret).
    [[nodiscard]] static std::unique_ptr<Division> MakeLayout(Cap& caption, LayoutPreset preset,
                                                              Division** title);
    // Inserts the block after the caret's top-level block (one step); the title gets the caret.
    void InsertLayout(std::unique_ptr<Division> block, Division* title);
    // Deletes a row or column (one step). The only top-level block cannot go: false.
    bool DeleteDivision(Division* target);

    // ---- Undo ----
    // Ends the pending step (typing, repeated formatting).
    void Commit() { BeginUndoStep(UndoKind::None); }
    // Undoes one step. False when a record cannot be applied: the message says why, the record
    // and everything older stay on the list, nothing they hold is freed.
    bool Undo(std::string* error = nullptr);

private:
    void BeginUndoStep(UndoKind kind, Division* widthDivision = nullptr);
    void PushUndo(std::unique_ptr<EditUndo> record, bool chain);
    void ClearSelection() noexcept;
    void MoveLine(bool up);
    void ApplySpanAttributes(uint8_t style, float size, const std::wstring& family,
                             std::optional<uint32_t> colour);
    void SplitSelectionEnds();
    // Makes every pointer of the cursor refer to runs and blocks of the caption.
    void Revalidate();

    Cap& cap_;
    TextMeasurer& measurer_;
    Division* currentDivision_ = nullptr;
    Span* currentSpan_ = nullptr;
    int caret_ = 0;
    Division* anchorDivision_ = nullptr;
    Span* anchorSpan_ = nullptr;
    int anchorIndex_ = 0;
    std::vector<Span*> selection_;
    UndoKind pendingKind_ = UndoKind::None;
    std::unique_ptr<EditUndo> pendingRecord_;
    std::vector<std::unique_ptr<Span>> spanClipboard_;
    std::wstring copiedText_; // what Copy returned
    Changes changes_;
    int droppedSelections_ = 0;
    size_t pushesAtOpen_ = 0; // EditUndoPushes() when the caption was opened
};
