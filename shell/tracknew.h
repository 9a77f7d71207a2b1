#pragma once
// A new track made by a command that needs more rows (paste, adding media, drops), recorded
// for undo: undoing takes the track out again (and keeps it for redo).
// UI thread under GlobalLock.
class TCMMainForm;
class Track;

// Appends (index -1) or inserts a new default track, records it with the caption "New Track"
// and returns it. The new track becomes the selected one; callers restore their own choice.
Track* AddTrackWithUndo(TCMMainForm& form, int index);
