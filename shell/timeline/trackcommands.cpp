// The track commands (add, delete, move up and down, move by drag) with their undo records, and
// the move of the selected sections shared by the section drag and its undo record.
#include "shell/timeline/trackcommands.h"
#include "platform/ui/msgbox.h"
#include "playback/modelaccess.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/mainform.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"

#include <algorithm>

namespace {

void HideRow(Track* track) {
    if (auto* frame = dynamic_cast<TTrackFrame*>(track->Header())) frame->hide();
}

// Takes the track out of the list (the caller owns it until it goes back).
void TakeOut(Track* track) {
    std::erase(TrackList(), track);
}

void InsertBefore(Track* track, Track* follower) {
    auto& list = TrackList();
    const auto it = follower ? std::find(list.begin(), list.end(), follower) : list.end();
    list.insert(it, track);
}

Track* Follower(Track* track) {
    auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track);
    return it != list.end() && it + 1 != list.end() ? *(it + 1) : nullptr;
}

int IndexOf(Track* track) {
    auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track);
    return it == list.end() ? -1 : int(it - list.begin());
}

void AddNewTrack(bool append) {
    ModelAccess::EditHold edit;
    auto track = std::make_unique<Track>();
    Track* t = track.get();
    AddUndo(std::make_unique<UndoTrackAdd>(t));
    int index;
    if (append)
        index = int(TrackList().size());
    else
        index = SelectedTrack() ? IndexOf(SelectedTrack()) + 1 : 0;
    InsertTrackRow(track.release(), index);
    ScrollTrackIntoView(t);
    if (MainForm) MainForm->UpdateStatus();
}

} // namespace

// ---- Records ----

UndoTrackAdd::UndoTrackAdd(Track* track) : UndoEdit(L"New Track"), track_(track) {}

std::unique_ptr<Undo> UndoTrackAdd::Apply() {
    ModelAccess::EditHold edit;
    auto inverse =
        std::make_unique<UndoTrackDelete>(track_, SoloTrack() == track_, IndexOf(track_));
    TakeOut(track_);
    HideRow(track_);
    if (SoloTrack() == track_) SetSoloTrack(nullptr);
    Restore();
    // The removed track's sections leave the selection too.
    for (Section* s : track_->Sections())
        RemoveFromSelection(s);
    LayoutRows();
    ChangeFlags |= ChangeSelection | ChangeHeaderWidth | ChangeTrackLayout;
    return inverse;
}

UndoTrackDelete::UndoTrackDelete(Track* track, bool wasSolo, int row)
    : UndoEdit(L"Delete Track"), track_(track), wasSolo_(wasSolo), row_(row) {}

UndoTrackDelete::~UndoTrackDelete() {
    // Never applied: the record still owns the track it took out.
    delete track_;
}

std::unique_ptr<Undo> UndoTrackDelete::Apply() {
    ModelAccess::EditHold edit;
    Track* track = track_;
    track_ = nullptr; // the list owns it again
    auto inverse = std::make_unique<UndoTrackAdd>(track);
    InsertTrackRow(track, row_);
    Restore();
    SetSelectedTrack(track);
    if (wasSolo_) SetSoloTrack(track);
    return inverse;
}

UndoTrackMove::UndoTrackMove(Track* track)
    : UndoState(L"Move Track \"" + track->GetName() + L"\""), track_(track),
      follower_(Follower(track)) {}

std::unique_ptr<Undo> UndoTrackMove::Apply() {
    ModelAccess::EditHold edit;
    auto inverse = std::make_unique<UndoTrackMove>(track_);
    TakeOut(track_);
    InsertBefore(track_, follower_);
    LayoutRows();
    ChangeFlags |= ChangeTrackLayout;
    Restore();
    return inverse;
}

// ---- Commands ----

void TrackNew() {
    AddNewTrack(false);
}

void TrackNewAppend() {
    AddNewTrack(true);
}

void TrackDelete() {
    Track* track = SelectedTrack();
    auto& list = TrackList();
    if (!track || list.size() < 2) return;
    const int row = IndexOf(track);
    if (row < 0) return;
    if (!track->Sections().empty() &&
        AskYesNo(L"Delete track \"" + track->GetName() + L"\"?") != MsgResult::Yes)
        return;
    ModelAccess::EditHold edit;
    const bool solo = SoloTrack() == track;
    AddUndo(std::make_unique<UndoTrackDelete>(track, solo, row));
    Track* next = size_t(row) + 1 < list.size() ? list[size_t(row) + 1] : list[size_t(row) - 1];
    TakeOut(track);
    HideRow(track);
    if (solo) SetSoloTrack(nullptr);
    SetSelectedTrack(next);
    // The deleted track's own sections leave the selection (not the next track's).
    for (Section* s : track->Sections())
        RemoveFromSelection(s);
    LayoutRows();
    ChangeFlags |= ChangeSelection | ChangeHeaderWidth | ChangeTrackLayout;
    if (MainForm) MainForm->UpdateStatus();
}

void TrackUp() {
    Track* track = SelectedTrack();
    if (!track) return;
    const int row = IndexOf(track);
    if (row <= 0) return;
    ModelAccess::EditHold edit;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    Track* above = TrackRows().size() > size_t(row - 1) ? TrackRows()[size_t(row - 1)]
                                                        : TrackList()[size_t(row - 1)];
    TakeOut(track);
    InsertBefore(track, above);
    LayoutRows();
    ScrollTrackIntoView(track);
    if (MainForm) MainForm->UpdateStatus();
}

void TrackDown() {
    Track* track = SelectedTrack();
    if (!track) return;
    const int row = IndexOf(track);
    const int count = int(TrackList().size());
    if (row < 0 || row >= count - 1) return;
    ModelAccess::EditHold edit;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    std::vector<Track*> rows = TrackList();
    TakeOut(track);
    if (int(TrackList().size()) == row + 1)
        TrackList().push_back(track);
    else
        InsertBefore(track, rows[size_t(row + 2)]);
    LayoutRows();
    ScrollTrackIntoView(track);
    if (MainForm) MainForm->UpdateStatus();
}

void MoveSelectedTrackTo(QPointF screen) {
    Track* track = SelectedTrack();
    Track* target = HitTestTimeline(screen);
    if (!track || target == track || TrackList().size() < 2) return;
    ModelAccess::EditHold edit;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    const float movedTop = track->top;
    TakeOut(track);
    if (target) {
        if (target->top > movedTop)
            InsertBefore(track, Follower(target));
        else
            InsertBefore(track, target);
    } else {
        TrackList().push_back(track);
    }
    LayoutRows();
    if (MainForm) MainForm->UpdateStatus();
}

void MoveSelectedSections(Ticks offset, int rowOffset) {
    // Readers of a playing run let go of their sections before any of them moves.
    ModelAccess::EditHold edit;
    const SectionList selection = SelectionList();
    std::vector<int> rows;
    rows.reserve(selection.size());
    for (Section* s : selection) {
        rows.push_back(s->GetRow());
        if (Track* t = s->OwningTrack()) t->RemoveSection(s);
    }
    auto& trackRows = TrackRows();
    for (size_t i = 0; i < selection.size(); ++i) {
        const int row = std::clamp(rows[i] + rowOffset, 0, std::max(0, int(trackRows.size()) - 1));
        if (trackRows.empty()) break;
        trackRows[size_t(row)]->InsertSection(selection[i],
                                              std::max<Ticks>(0, selection[i]->Start() + offset));
    }
    SetModified(true);
    ChangeFlags |= ChangeSelection | ChangeViewSpan;
}
