#pragma once
// Undo and redo. Every editing command records what it is about to change before changing
// it; a record's Apply restores what it captured and returns its inverse (capturing what it
// replaced), so undo and redo are one mechanism over two lists.
//
// A command that changes several things pushes an UndoEnd, its records, then an UndoBegin with
// the command's caption; undoing applies the group from the UndoBegin down to the UndoEnd.
//
// Ownership of sections: a record that holds sections no track holds (UndoSectionDelete,
// UndoClipboard, RedoPaste, UndoSelectionDelete) deletes them when it is destroyed without
// having been applied; once applied, they belong to their tracks (or the clipboard) again.
// Every other record owns nothing but its own data. UI thread only.
//
// Modified: the project differs from its file exactly when the undo position (the number of
// project-changing records in the undo list) differs from the position of the last save or
// load, or when the saved position can no longer be reached (a new step after undos dropped
// it with the redo list, or a change no record holds). SavePoint keeps that rule; every undo
// history of the program (the project's here, an editor's own) can keep one.
#include "project/modelonly.h"
#include "project/parameter.h"
#include "project/selection.h"
#include "project/ticks.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class Section;
class Track;

class Undo {
public:
    enum Kind : int { GroupBegin = 0, GroupEnd = 1, Action = 2 };

    explicit Undo(std::wstring name = {}, int kind = Action) : name(std::move(name)), kind(kind) {}
    virtual ~Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // Restores the captured state; returns the inverse record.
    virtual std::unique_ptr<Undo> Apply() = 0;

    std::wstring name; // caption of the Undo and Redo commands
    bool applied = false;
    int kind;
    // Whether applying it changes the project (group markers and the clipboard do not). A
    // record and its inverse agree.
    bool changesProject = true;
};

// Where an undo history stands against the last save (or load) of its document. Positions
// count changing records (or steps: any unit, used alike) from the start of the history.
class SavePoint {
public:
    // A new or freshly loaded document: nothing to undo, saved here.
    void Reset() noexcept {
        position_ = saved_ = 0;
        reachable_ = true;
    }
    // The document was written to (or read from) its file as it stands now.
    void Saved() noexcept {
        saved_ = position_;
        reachable_ = true;
    }
    // Records pushed by a new step or by a redo (negative: taken off by an undo).
    void Moved(long changes) noexcept { position_ += changes; }
    // The redo list is dropped (a new step after undos): a saved position ahead is lost.
    void RedoDropped() noexcept {
        if (saved_ > position_) reachable_ = false;
    }
    // The undo list is dropped; positions count from here on.
    void UndoDropped() noexcept {
        saved_ -= position_;
        position_ = 0;
        if (saved_ < 0) reachable_ = false;
    }
    // A change that no undo record holds: modified until the next save.
    void Unrecorded() noexcept { reachable_ = false; }
    [[nodiscard]] bool Modified() const noexcept { return !reachable_ || position_ != saved_; }
    [[nodiscard]] long Position() const noexcept { return position_; }

private:
    long position_ = 0, saved_ = 0;
    bool reachable_ = true;
};

// Opens a group (in the order of application) and carries its caption.
class UndoBegin : public Undo {
public:
    explicit UndoBegin(std::wstring caption);
    std::unique_ptr<Undo> Apply() override;
};

// Closes a group.
class UndoEnd : public Undo {
public:
    UndoEnd();
    std::unique_ptr<Undo> Apply() override;
};

// Snapshot of the cursor range, selected track and view range. (Whether the project is
// modified follows from the undo position, see above.)
class UndoState : public Undo {
public:
    explicit UndoState(std::wstring name = {});

protected:
    void Restore();

private:
    Ticks cursorStart_, cursorEnd_;
    Track* selectedTrack_;
    Ticks viewStart_, viewEnd_;
};

// UndoState with a copy of the selection.
class UndoEdit : public UndoState {
public:
    explicit UndoEdit(std::wstring name = {});
    UndoEdit(std::wstring name, SectionList selection);

protected:
    void Restore();
    SectionList selection_;
};

class UndoSelection : public UndoEdit {
public:
    UndoSelection();
    std::unique_ptr<Undo> Apply() override;
};

// A section was inserted into a track, pushing later sections by `shift`.
class UndoSectionAdd : public UndoEdit {
public:
    UndoSectionAdd(Track* track, Section* section, Ticks shift);
    std::unique_ptr<Undo> Apply() override;

protected:
    UndoSectionAdd(std::wstring name, Track* track, Section* section, Ticks shift);
    Track* track_;
    Section* section_;
    Ticks shift_;
};

// A section was taken out of a track; holds it while not applied.
class UndoSectionDelete : public UndoSectionAdd {
public:
    UndoSectionDelete(Track* track, Section* section, Ticks shift);
    ~UndoSectionDelete() override;
    std::unique_ptr<Undo> Apply() override;
};

// The main window's section clipboard: owned copies and three position values kept at Copy.
struct SectionClipboard {
    std::vector<std::unique_ptr<Section>> sections;
    Ticks values[3] = {0, 0, 0};
};
[[nodiscard]] SectionClipboard& Clipboard() noexcept;

// Takes the clipboard's current sections and values (the Copy command then fills it anew).
class UndoClipboard : public Undo {
public:
    UndoClipboard();
    std::unique_ptr<Undo> Apply() override;

private:
    SectionClipboard held_;
};

// Sections removed by undoing a paste; puts them back into the tracks of their rows.
class RedoPaste : public Undo {
public:
    explicit RedoPaste(SectionList sections);
    ~RedoPaste() override;
    std::unique_ptr<Undo> Apply() override;

private:
    SectionList sections_;
};

// The state after a paste; its selection copy is the pasted sections.
class UndoPaste : public UndoEdit {
public:
    UndoPaste();
    explicit UndoPaste(SectionList pasted);
    std::unique_ptr<Undo> Apply() override;
};

// The selection about to be deleted; holds the sections while not applied.
class UndoSelectionDelete : public UndoEdit {
public:
    UndoSelectionDelete();
    ~UndoSelectionDelete() override;
    std::unique_ptr<Undo> Apply() override;
};

class RedoSelectionDelete : public UndoEdit {
public:
    RedoSelectionDelete();
    std::unique_ptr<Undo> Apply() override;
};

// Toggles mute of one section, or of every selected section for null. Its own inverse.
class UndoMute : public UndoState {
public:
    explicit UndoMute(Section* section);
    std::unique_ptr<Undo> Apply() override;

private:
    Section* section_;
};

// Start, From and To of a section whose change pushed later sections by `shift`.
class UndoSectionRange : public UndoState {
public:
    UndoSectionRange(Section* section, Ticks shift);
    std::unique_ptr<Undo> Apply() override;

private:
    Section* section_;
    Ticks shift_;
    Ticks start_, from_, to_;
};

class UndoSectionSimpleMove : public UndoState {
public:
    explicit UndoSectionSimpleMove(Section* section);
    std::unique_ptr<Undo> Apply() override;

private:
    Section* section_;
    Ticks start_;
};

// The track's sections from `time` on were moved by `shift`.
class UndoSectionShift : public UndoState {
public:
    UndoSectionShift(Track* track, Ticks time, Ticks shift);
    std::unique_ptr<Undo> Apply() override;

private:
    Track* track_;
    Ticks time_, shift_;
};

// Name, colour and speed of a section; captioned type name + " Settings".
class UndoSectionSettings : public UndoState {
public:
    UndoSectionSettings(std::wstring typeName, Section* section);
    std::unique_ptr<Undo> Apply() override;

protected:
    // Sets the captured name, colour and speed and restores the timeline state. Kinds whose
    // settings records capture more (audio, speech, caption settings) override Apply, restore
    // their own part and call this.
    void RestoreSettings();

    std::wstring typeName_;
    Section* section_;

private:
    std::wstring sectionName_;
    uint32_t colour_;
    double speed_;
};

// The points of one parameter of a section (no timeline state).
class UndoValues : public Undo {
public:
    UndoValues(Section* section, Param::Parameter* parameter);
    std::unique_ptr<Undo> Apply() override;

private:
    Section* section_;
    Param::Parameter* parameter_;
    std::list<Param::Value> points_;
    bool varying_;
};

// ---- The two lists ----

// The save point of the project's undo history (SetModified(false) marks it, see
// project/timeline.h).
[[nodiscard]] SavePoint& ProjectSavePoint() noexcept;

// Puts the record at the front of the undo list and shows its name; clears the redo list
// when asked. A null record is ignored.
void PushUndo(std::unique_ptr<Undo> record, bool clearRedo);
// PushUndo(record, true): the entry every editing command uses.
CLIPMERE_MODEL_ONLY void AddUndo(std::unique_ptr<Undo> record);
void PushRedo(std::unique_ptr<Undo> record);
// Apply the newest record, or the newest group, of one list. Callers check CanUndo/CanRedo.
void PerformUndo();
void PerformRedo();
void ClearUndo();
void ClearRedo();
[[nodiscard]] bool CanUndo() noexcept;
[[nodiscard]] bool CanRedo() noexcept;
[[nodiscard]] Undo* TopUndo() noexcept;
[[nodiscard]] Undo* TopRedo() noexcept;
// Group markers: an UndoBegin with a caption, one named after the newest undo record, and an
// UndoEnd.
void PushUndoBegin(const std::wstring& caption);
void PushUndoBeginNamedAfterTop();
void PushUndoEnd();

// Whether any section of the tracks reaches past the timeline's end (TimelineEnd).
[[nodiscard]] bool SectionsPastTheEnd() noexcept;
// The warning of a change taken back because it would put sections past the timeline's end.
extern const wchar_t* const PastTheEndWarning;

// One command's change made on trial: when it leaves a section reaching past the timeline's
// end, everything it recorded is applied back and dropped, the redo list it would have dropped
// comes back, and the user is warned; the project is then as before the command. Commands
// limit what they offer so that this is met only where the room cannot be known beforehand (a
// paste, an added file, a section's settings). Nested steps act at the outermost. Declared
// before the command's UndoGroup, so the group is closed when it is judged. UI thread.
class TimelineStep {
public:
    CLIPMERE_MODEL_ONLY TimelineStep();
    ~TimelineStep();
    TimelineStep(const TimelineStep&) = delete;
    TimelineStep& operator=(const TimelineStep&) = delete;
    // Judges the change now (at the latest the destructor does): false when it was taken back.
    bool Keep();

private:
    bool outer_;
    bool judged_ = false;
    size_t mark_;
    SavePoint saved_;
};

// The bracket of one undo group around the records a command pushes in a scope. The lists
// hold records in the order of application, so opening pushes the UndoEnd and closing pushes
// the UndoBegin: with the caption given, or named after the newest record pushed inside.
//     { UndoGroup group(L"Paste"); AddUndo(...); AddUndo(...); }
// Closing allocates the marker; if that fails the group stays without its begin marker and the
// records inside undo one by one. UI thread under GlobalLock.
class UndoGroup {
public:
    // Named after the newest record pushed inside.
    CLIPMERE_MODEL_ONLY UndoGroup();
    CLIPMERE_MODEL_ONLY explicit UndoGroup(std::wstring caption);
    ~UndoGroup();
    // The caption the group closes with (known only once the command has done its work).
    void Rename(std::wstring caption) {
        caption_ = std::move(caption);
        namedAfterTop_ = false;
    }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    std::wstring caption_;
    bool namedAfterTop_;
};
