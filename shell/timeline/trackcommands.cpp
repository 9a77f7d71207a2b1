// The track commands (add, delete, move up and down, move by drag) mapped onto the track edits
// (project/edits/tracks.h): the window asks, lays the rows out and scrolls.
#include "shell/timeline/trackcommands.h"
#include "platform/ui/msgbox.h"
#include "project/edits/sections.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/mainform.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"

#include <algorithm>

// ---- Commands ----

namespace {

void AddNewTrack(bool append) {
    // Appending passes -1; otherwise the index is one past the selected track's, so with the track
    // at index 2 selected the new one is asked for at 3.
    Track* t = Edits::NewTrack(append ? -1 : Edits::TrackIndex(SelectedTrack()) + 1);
    LayoutRows();
    // Scrolling comes after LayoutRows, so that it works with the new row's place.
    ScrollTrackIntoView(t);
    if (MainForm) MainForm->UpdateStatus();
}

} // namespace

void TrackNew() {
    AddNewTrack(false);
}

void TrackNewAppend() {
    AddNewTrack(true);
}

void TrackDelete() {
    Track* track = SelectedTrack();
    // The last remaining track can't be deleted, and a selected track that is no longer in the
    // list is left alone.
    if (!track || TrackList().size() < 2 || Edits::TrackIndex(track) < 0) return;
    // An empty track goes without a question; any answer but Yes leaves the track in place.
    if (!track->Sections().empty() &&
        AskYesNo(L"Delete track \"" + track->GetName() + L"\"?") != MsgResult::Yes)
        return;
    if (!Edits::DeleteTrack(track)) return;
    LayoutRows();
    if (MainForm) MainForm->UpdateStatus();
}

void TrackUp() {
    Track* track = SelectedTrack();
    // When the edit reports no move, the layout, scroll position and status stay as they are.
    if (!Edits::MoveTrackUp(track)) return;
    LayoutRows();
    ScrollTrackIntoView(track);
    if (MainForm) MainForm->UpdateStatus();
}

void TrackDown() {
    Track* track = SelectedTrack();
    if (!Edits::MoveTrackDown(track)) return;
    LayoutRows();
    ScrollTrackIntoView(track);
    if (MainForm) MainForm->UpdateStatus();
}

void MoveSelectedTrackTo(QPointF screen) {
    Track* track = SelectedTrack();
    Track* target = HitTestTimeline(screen);
    // A null target is not stopped here but passed on to MoveTrackTo.
    if (!track || target == track || TrackList().size() < 2) return;
    if (!Edits::MoveTrackTo(track, target)) return;
    LayoutRows();
    if (MainForm) MainForm->UpdateStatus();
}

void MoveSelectedSections(Ticks offset, int rowOffset) {
    Edits::MoveSelectedSections(offset, rowOffset);
}
