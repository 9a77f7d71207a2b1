#pragma once
// The edits of the whole project as the window opens and closes one: the model emptied, and a
// project read from its file taken in. Neither is an undo step (both start a new history). UI
// thread only, under GlobalLock, with playback stopped.
#include "project/selection.h"

class Track;

namespace Edits {

// Empties the selection, the undo and redo lists and the track list (deleting the tracks). The
// caller has stopped playback; GlobalLock is left while undo records and tracks end the threads
// of their sections, which may need it.
void CloseProject();
// A read project's selection: the sections (of tracks in the list) and the selected track
// (null: the first track).
void TakeLoadedSelection(const SectionList& sections, Track* selectedTrack);

} // namespace Edits
