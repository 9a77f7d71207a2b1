/*
 * Applies recorded edits backwards and forwards over two lists held in the model, newest record at
 * the front. Perform pops a record or a marked group from one list, calls Apply, and pushes the
 * returned inverse onto the other, so a step travels between the lists and is never copied. New
 * edits enter through PushUndo, which drops the redo list before adding. The save point is moved
 * along with each push and pop so that the modified state can be derived from positions.
 * TimelineStep can take back a command's records by popping the undo list to its earlier length.
 */
#include "project/undo.h"

#include "project/edits/hold.h"
#include "project/host.h"
#include "project/model.h"
#include "project/section.h"
#include "project/timeline.h"
#include "project/track.h"

namespace {

// These references are bound once, during static initialisation, so they hold only while Model()
// keeps returning the same object.
std::list<std::unique_ptr<Undo>>& undoList = Model().undoList; // newest at the front
std::list<std::unique_ptr<Undo>>& redoList = Model().redoList;
SectionClipboard& clipboard = Model().clipboard;
SavePoint& savePoint = Model().savePoint;

// Unit in which the save point is moved. A group of UndoEnd, two edits and UndoBegin counts 0 + 1
// + 1 + 0 = 2; a null record counts 0.
long Changes(const Undo* record) noexcept {
    return record && record->changesProject ? 1 : 0;
}

// Puts a detached section back into the track of its remembered row, at its Start. Rows index
// the track list; a row past the end goes to the last track.
void InsertIntoRow(Section* section) {
    const auto& tracks = TrackList();
    // A section already on a track is left where it is. The empty check must also come before the
    // clamp below, which would otherwise yield index -1.
    if (tracks.empty() || section->OwningTrack()) return;
    int row = section->GetRow();
    if (row < 0) row = 0;
    // With 3 tracks a remembered row of 5 becomes index 2.
    if (static_cast<size_t>(row) >= tracks.size()) row = static_cast<int>(tracks.size()) - 1;
    tracks[static_cast<size_t>(row)]->InsertSection(section, section->Start());
}

// A section on a track belongs to that track, so the test is made per section: a list may mix
// sections that were put back with sections still held by the record.
void DeleteDetached(const SectionList& sections) {
    for (Section* s : sections)
        if (!s->OwningTrack()) delete s;
}

} // namespace

SectionClipboard& Clipboard() noexcept {
    return clipboard;
}

SavePoint& ProjectSavePoint() noexcept {
    return savePoint;
}

// ---- Markers ----

UndoBegin::UndoBegin(std::wstring caption) : Undo(std::move(caption), GroupBegin) {
    changesProject = false;
}

UndoEnd::UndoEnd() : Undo({}, GroupEnd) {
    changesProject = false;
}

// Undo pops Begin, edits, End and pushes the inverses in that order, so the other list needs End,
// edits, Begin. Swapping the marker kinds keeps a Begin at the front of the group there.
std::unique_ptr<Undo> UndoBegin::Apply() {
    applied = true;
    return std::make_unique<UndoEnd>();
}

// The caption is left empty because Perform fills in the caption of the group it is moving.
std::unique_ptr<Undo> UndoEnd::Apply() {
    applied = true;
    return std::make_unique<UndoBegin>(std::wstring());
}

// ---- State ----

UndoState::UndoState(std::wstring name) : Undo(std::move(name)) {
    const CursorRange& cursor = GetCursorRange();
    const ViewRange& view = GetViewRange();
    cursorStart_ = cursor.start;
    cursorEnd_ = cursor.end;
    selectedTrack_ = SelectedTrack();
    viewStart_ = view.start;
    viewEnd_ = view.end;
    // The project changes: the still picture at the marker is composed again.
    ChangeFlags |= ChangePreview;
}

// Setting `applied` here is what tells the destructors of section-holding records that they no
// longer own their sections. An Apply that does not end up here has to set the flag itself.
void UndoState::Restore() {
    SetCursorRange(cursorStart_, cursorEnd_);
    SetSelectedTrack(selectedTrack_);
    SetViewRange(viewStart_, viewEnd_);
    ChangeFlags |= ChangePreview;
    applied = true;
}

UndoEdit::UndoEdit(std::wstring name) : UndoState(std::move(name)), selection_(SelectionList()) {}

UndoEdit::UndoEdit(std::wstring name, SectionList selection)
    : UndoState(std::move(name)), selection_(std::move(selection)) {}

// Hides UndoState::Restore rather than overriding it, so which one runs depends on the static
// class of the caller: records derived from UndoEdit also get their selection back.
void UndoEdit::Restore() {
    SelectionList() = selection_;
    ChangeFlags |= ChangeSelection;
    UndoState::Restore();
}

UndoSelection::UndoSelection() : UndoEdit(L"Selection") {}

// The inverse is built before Restore because its constructor captures the current selection,
// cursor and view. Built afterwards, it would capture the state just restored and redo would have
// nothing to return to.
std::unique_ptr<Undo> UndoSelection::Apply() {
    auto inverse = std::make_unique<UndoSelection>();
    Restore();
    return inverse;
}

// ---- Adding and deleting one section ----

UndoSectionAdd::UndoSectionAdd(Track* track, Section* section, Ticks shift)
    : UndoSectionAdd(L"Add Section", track, section, shift) {}

UndoSectionAdd::UndoSectionAdd(std::wstring name, Track* track, Section* section, Ticks shift)
    : UndoEdit(std::move(name)), track_(track), section_(section), shift_(shift) {}

std::unique_ptr<Undo> UndoSectionAdd::Apply() {
    auto inverse = std::make_unique<UndoSectionDelete>(track_, section_, shift_);
    // Detach comes before the shift so that the section itself is not moved and keeps its Start
    // for redo. With a section at 100 and shift 50, a follower at 150 moves by -50 back to 100.
    section_->Detach();
    track_->ShiftSectionsFrom(section_->Start(), -shift_);
    Restore();
    return inverse;
}

UndoSectionDelete::UndoSectionDelete(Track* track, Section* section, Ticks shift)
    : UndoSectionAdd(L"Delete Section", track, section, shift) {}

UndoSectionDelete::~UndoSectionDelete() {
    // Deletes only a section this record still holds. An applied record has handed it back, and a
    // section found on a track is owned there.
    if (!applied && section_ && !section_->OwningTrack()) delete section_;
}

std::unique_ptr<Undo> UndoSectionDelete::Apply() {
    auto inverse = std::make_unique<UndoSectionAdd>(track_, section_, shift_);
    // The track takes the section over here; Restore then marks the record applied, so its
    // destructor leaves the section alone.
    track_->InsertSection(section_, section_->Start());
    Restore();
    return inverse;
}

// ---- Clipboard ----

UndoClipboard::UndoClipboard() : Undo(L"Copy") {
    changesProject = false;
    // Moves the sections out instead of copying them, so building this record empties the
    // clipboard. The three values are copied and stay in the clipboard as well.
    held_.sections = std::move(clipboard.sections);
    clipboard.sections.clear();
    for (int i = 0; i < 3; ++i)
        held_.values[i] = clipboard.values[i];
}

std::unique_ptr<Undo> UndoClipboard::Apply() {
    // The inverse must be built first: its constructor takes out the present clipboard contents,
    // which the move below would otherwise destroy.
    auto inverse = std::make_unique<UndoClipboard>();
    // Carries over a name that was changed after construction, since the constructor always sets
    // "Copy".
    inverse->name = name;
    clipboard.sections = std::move(held_.sections);
    held_.sections.clear();
    for (int i = 0; i < 3; ++i)
        clipboard.values[i] = held_.values[i];
    applied = true;
    return inverse;
}

// ---- Paste ----

RedoPaste::RedoPaste(SectionList sections) : sections_(std::move(sections)) {}

RedoPaste::~RedoPaste() {
    if (!applied) DeleteDetached(sections_);
}

std::unique_ptr<Undo> RedoPaste::Apply() {
    for (Section* s : sections_)
        InsertIntoRow(s);
    applied = true;
    // The pasted sections are passed explicitly because this record does not touch the selection,
    // which may hold something else by now.
    return std::make_unique<UndoPaste>(sections_);
}

UndoPaste::UndoPaste() : UndoEdit() {}

UndoPaste::UndoPaste(SectionList pasted) : UndoEdit(std::wstring(), std::move(pasted)) {}

std::unique_ptr<Undo> UndoPaste::Apply() {
    // The inverse becomes the holder of the sections that are about to leave their tracks, and
    // deletes them if it is dropped unapplied.
    auto inverse = std::make_unique<RedoPaste>(selection_);
    for (Section* s : selection_)
        s->Detach();
    Restore();
    return inverse;
}

// ---- Deleting the selection ----

UndoSelectionDelete::UndoSelectionDelete() : UndoEdit(L"Delete Selection") {}

UndoSelectionDelete::~UndoSelectionDelete() {
    if (!applied) DeleteDetached(selection_);
}

std::unique_ptr<Undo> UndoSelectionDelete::Apply() {
    // Here the inverse is made last, unlike in UndoSelection: its constructor copies the
    // selection, which is the right one only after Restore.
    for (Section* s : selection_)
        InsertIntoRow(s);
    Restore();
    // The inverse deletes exactly these sections again: after Restore they are the selection.
    return std::make_unique<RedoSelectionDelete>();
}

RedoSelectionDelete::RedoSelectionDelete() : UndoEdit() {}

std::unique_ptr<Undo> RedoSelectionDelete::Apply() {
    // The inverse must hold exactly the sections taken out here (it deletes them when it is
    // destroyed unapplied), whatever the selection is now.
    const SectionList current = SelectionList();
    // UndoSelectionDelete has no constructor taking a list and copies the live selection, so the
    // selection is swapped for the moment of construction and then put back.
    SelectionList() = selection_;
    auto inverse = std::make_unique<UndoSelectionDelete>();
    SelectionList() = current;
    for (Section* s : selection_)
        s->Detach();
    Restore();
    // Sections taken out are no longer selected, as after the Delete command itself.
    SelectOnly(nullptr);
    return inverse;
}

// ---- Small records ----

UndoMute::UndoMute(Section* section) : UndoState(L"Mute"), section_(section) {}

std::unique_ptr<Undo> UndoMute::Apply() {
    // Toggling twice gives the starting value, so no mute state needs to be stored and the inverse
    // is the same kind of record.
    if (section_)
        section_->SetMute(!section_->Mute());
    else
        for (Section* s : SelectionList())
            s->SetMute(!s->Mute());
    Restore();
    return std::make_unique<UndoMute>(section_);
}

UndoSectionRange::UndoSectionRange(Section* section, Ticks shift)
    : UndoState(L"Trim"), section_(section), shift_(shift), start_(section->Start()),
      from_(section->From()), to_(section->To()) {}

std::unique_ptr<Undo> UndoSectionRange::Apply() {
    auto inverse = std::make_unique<UndoSectionRange>(section_, -shift_);
    // Must run before SetRange, since it uses the present end to find the followers. Trimming
    // 0..100 to 0..60 gives shift -40 and a follower at 60; undo moves sections from 60 by +40,
    // back to 100, and only then widens the section. The inverse carries shift +40.
    if (Track* track = section_->OwningTrack())
        track->ShiftSectionsFrom(section_->Start() + section_->TimelineLength(), -shift_);
    section_->SetRange(from_, to_);
    section_->SetStart(start_);
    Restore();
    return inverse;
}

UndoSectionSimpleMove::UndoSectionSimpleMove(Section* section)
    : UndoState(), section_(section), start_(section->Start()) {}

std::unique_ptr<Undo> UndoSectionSimpleMove::Apply() {
    auto inverse = std::make_unique<UndoSectionSimpleMove>(section_);
    section_->SetStart(start_);
    ChangeFlags |= ChangeSelection;
    Restore();
    return inverse;
}

UndoSectionShift::UndoSectionShift(Track* track, Ticks time, Ticks shift)
    : UndoState(), track_(track), time_(time), shift_(shift) {}

std::unique_ptr<Undo> UndoSectionShift::Apply() {
    // Sections once at `time_` now stand at `time_ + shift_`. For time 100 and shift 50, undo
    // moves those from 150 by -50; the inverse holds 150 and -50, so redo moves those from 100 by
    // +50.
    auto inverse = std::make_unique<UndoSectionShift>(track_, time_ + shift_, -shift_);
    track_->ShiftSectionsFrom(time_ + shift_, -shift_);
    ChangeFlags |= ChangeSelection;
    Restore();
    return inverse;
}

// The base is initialised before the members, so the caption is composed from `typeName` before it
// is moved into `typeName_`.
UndoSectionSettings::UndoSectionSettings(std::wstring typeName, Section* section)
    : UndoState(typeName + L" Settings"), typeName_(std::move(typeName)), section_(section),
      sectionName_(section->Name()), colour_(section->Colour()), speed_(section->Speed()) {}

std::unique_ptr<Undo> UndoSectionSettings::Apply() {
    auto inverse = std::make_unique<UndoSectionSettings>(typeName_, section_);
    RestoreSettings();
    return inverse;
}

void UndoSectionSettings::RestoreSettings() {
    section_->SetName(sectionName_);
    section_->SetColour(colour_);
    section_->SetSpeed(speed_);
    Restore();
}

UndoValues::UndoValues(Section* section, Param::Parameter* parameter)
    : section_(section), parameter_(parameter), points_(parameter->CopyOfPoints()),
      varying_(parameter->Varying()) {}

std::unique_ptr<Undo> UndoValues::Apply() {
    auto inverse = std::make_unique<UndoValues>(section_, parameter_);
    // Under the parameter's lock: playback threads may be evaluating it.
    parameter_->SetPoints(points_, varying_);
    // The section may be null, but the parameter may not: the constructor and Apply both
    // dereference it.
    if (section_) section_->SetDirty(true);
    applied = true;
    return inverse;
}

// ---- Lists ----

namespace {

// While a TimelineStep is judged: how deep, and the redo list its command dropped (kept until
// the step stands).
int trialDepth = 0;
std::list<std::unique_ptr<Undo>> droppedRedo;

} // namespace

void PushUndo(std::unique_ptr<Undo> record, bool clearRedo) {
    if (!record) return;
    // A new step drops the redo list first: a save position inside it is lost. A step on trial
    // keeps it aside until it stands.
    if (clearRedo && trialDepth > 0 && !redoList.empty()) {
        // Splicing moves the records without destroying them, so sections they hold survive and
        // can come back if the step is rejected. ClearRedo below then finds an empty list.
        droppedRedo.splice(droppedRedo.begin(), redoList);
        savePoint.RedoDropped();
        UserInterface().SetRedoCaption(std::wstring());
    }
    // Has to precede Moved. With the save at 4 and one change undone, the position is 3 and 4 > 3
    // marks the save as lost. After Moved the position would be 4 again, and the differing project
    // would pass as unmodified.
    if (clearRedo) ClearRedo();
    UserInterface().SetUndoCaption(record->name);
    // Read before the record is moved into the list, when `record` becomes null.
    const long changes = Changes(record.get());
    undoList.push_front(std::move(record));
    savePoint.Moved(changes);
    RefreshModified();
}

void AddUndo(std::unique_ptr<Undo> record) {
    PushUndo(std::move(record), true);
}

// Leaves the save point alone, because Perform has already subtracted the undone record.
void PushRedo(std::unique_ptr<Undo> record) {
    if (!record) return;
    UserInterface().SetRedoCaption(record->name);
    redoList.push_front(std::move(record));
}

namespace {

// One step of undo or redo: the newest record, or the newest group down to its end marker.
// `redo` selects where the inverses go and how they are named.
void Perform(std::list<std::unique_ptr<Undo>>& from, bool redo) {
    if (from.empty()) return;
    // Records change section lists, timings and points: readers of a playing run let go first.
    Edits::Hold hold;
    // Copied, because the record that owns the text is popped and destroyed in the loop, while the
    // closing inverse marker needs it at the end.
    const std::wstring caption = from.front()->name;
    const bool grouped = from.front()->kind == Undo::GroupBegin;
    while (!from.empty()) {
        std::unique_ptr<Undo> current = std::move(from.front());
        from.pop_front();
        // Only undo subtracts here; in a redo PushUndo adds the change when the inverse is pushed.
        if (!redo) savePoint.Moved(-Changes(current.get()));
        // The first end marker met finishes the step; nesting is not counted. A record outside a
        // group ends the loop after one pass.
        const bool more = grouped && current->kind != Undo::GroupEnd;
        std::unique_ptr<Undo> inverse = current->Apply();
        // An undone "Add Section" yields a UndoSectionDelete, which is renamed so that Redo still
        // offers "Add Section". Redoing it builds a UndoSectionAdd, whose own constructor gives
        // that name, so redo leaves names alone.
        if (inverse) {
            if (inverse->kind == Undo::GroupBegin)
                inverse->name = caption;
            else if (!redo)
                inverse->name = current->name;
        }
        current.reset();
        // Passing false keeps the remaining redo records, which are still valid after a redo.
        if (redo)
            PushUndo(std::move(inverse), false);
        else
            PushRedo(std::move(inverse));
        if (!more) break;
    }
    const std::wstring top = from.empty() ? std::wstring() : from.front()->name;
    if (redo)
        UserInterface().SetRedoCaption(top);
    else
        UserInterface().SetUndoCaption(top);
    RefreshModified();
}

} // namespace

void PerformUndo() {
    Perform(undoList, false);
}
void PerformRedo() {
    Perform(redoList, true);
}

void ClearUndo() {
    while (!undoList.empty())
        undoList.pop_front();
    // Rebases the save position. Saved 5 at position 3 becomes 2 at 0, still reachable by redo;
    // saved 2 at position 3 becomes -1 and is lost.
    savePoint.UndoDropped();
    UserInterface().SetUndoCaption(std::wstring());
    RefreshModified();
}

void ClearRedo() {
    while (!redoList.empty())
        redoList.pop_front();
    savePoint.RedoDropped();
    UserInterface().SetRedoCaption(std::wstring());
    RefreshModified();
}

bool CanUndo() noexcept {
    return !undoList.empty();
}
bool CanRedo() noexcept {
    return !redoList.empty();
}
// The list keeps ownership, so the pointer is good only until that record is popped.
Undo* TopUndo() noexcept {
    return undoList.empty() ? nullptr : undoList.front().get();
}
Undo* TopRedo() noexcept {
    return redoList.empty() ? nullptr : redoList.front().get();
}

void PushUndoBegin(const std::wstring& caption) {
    AddUndo(std::make_unique<UndoBegin>(caption));
}

void PushUndoBeginNamedAfterTop() {
    PushUndoBegin(undoList.empty() ? std::wstring() : undoList.front()->name);
}

// Goes through AddUndo, so opening a group already drops the redo list, even if no edit follows.
void PushUndoEnd() {
    AddUndo(std::make_unique<UndoEnd>());
}

bool SectionsPastTheEnd() noexcept {
    // Ending exactly at TimelineEnd is still allowed.
    for (const Track* t : TrackList())
        if (t->GetEnd() > TimelineEnd) return true;
    return false;
}

const wchar_t* const PastTheEndWarning =
    L"This would put sections past the end of the timeline (768 hours), so nothing has been "
    L"changed.";

// The post-increment makes the step that finds depth 0 the outer one. The list length and save
// point are copied before the command records anything.
TimelineStep::TimelineStep()
    : outer_(trialDepth++ == 0), mark_(undoList.size()), saved_(savePoint) {}

TimelineStep::~TimelineStep() {
    Keep();
    --trialDepth;
}

bool TimelineStep::Keep() {
    // A nested step answers true without looking, since the verdict belongs to the outermost one.
    if (!outer_ || judged_) return true;
    judged_ = true;
    if (!SectionsPastTheEnd()) {
        // The step stands, so the records set aside are destroyed now, along with detached
        // sections they hold.
        droppedRedo.clear();
        return true;
    }
    {
        // Taken back newest first, as an undo would, with the inverses dropped.
        Edits::Hold hold;
        // Counts records instead of following markers: with a mark of 4 and 7 records now, three
        // are applied back. Each inverse dies unapplied at the end of its pass, which deletes a
        // section the command had added.
        while (undoList.size() > mark_) {
            std::unique_ptr<Undo> record = std::move(undoList.front());
            undoList.pop_front();
            std::unique_ptr<Undo> inverse = record->Apply();
        }
    }
    redoList.splice(redoList.begin(), droppedRedo);
    // The loop does not adjust the save point; the copy brings back the position and also a saved
    // position that dropping the redo list had marked lost.
    savePoint = saved_;
    UserInterface().SetUndoCaption(undoList.empty() ? std::wstring() : undoList.front()->name);
    UserInterface().SetRedoCaption(redoList.empty() ? std::wstring() : redoList.front()->name);
    RefreshModified();
    ChangeFlags |= ChangeSelection | ChangeTrackLayout;
    UserInterface().ShowWarning(PastTheEndWarning);
    return false;
}

UndoGroup::UndoGroup() : namedAfterTop_(true) {
    PushUndoEnd();
}

UndoGroup::UndoGroup(std::wstring caption) : caption_(std::move(caption)), namedAfterTop_(false) {
    PushUndoEnd();
}

UndoGroup::~UndoGroup() {
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    try {
        if (namedAfterTop_)
            PushUndoBeginNamedAfterTop();
        else
            PushUndoBegin(caption_);
    } catch (...) {
        // Out of memory: see the header.
    }
}
