#include "project/edits/project.h"

#include "platform/threads/threads.h"
#include "project/edits/hold.h"
#include "project/track.h"
#include "project/undo.h"

namespace Edits {

void CloseProject() {
    {
        Hold hold;
        SelectOnly(nullptr);
    }
    {
        // Undo records and tracks end section threads that may need the lock. The hold is
        // taken inside, and left before GlobalLock is taken back (GlobalLock comes first).
        GlobalLock::LeaveScope away;
        ClearUndo();
        ClearRedo();
    }
    if (!TrackList().empty()) {
        GlobalLock::LeaveScope away;
        Hold hold;
        DeleteAllTracks();
    }
}

void TakeLoadedSelection(const SectionList& sections, Track* selectedTrack) {
    Hold hold;
    SetSelection(sections);
    SetSelectedTrack(selectedTrack ? selectedTrack
                                   : (TrackList().empty() ? nullptr : TrackList().front()));
}

} // namespace Edits
