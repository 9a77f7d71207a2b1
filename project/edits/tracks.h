#pragma once
// The track edits: add, delete and move tracks, a track added on the way by another command,
// and a track's mute, solo, volume and settings; with their undo records.
//
// Every operation is one undo step (or one record of the caller's group); if it fails nothing
// is changed. Each takes the engine's edit hold (project/edits/hold.h). They change the model
// only: the rows on screen follow the track list at the next layout (ChangeTrackLayout), after
// edits, undo and redo alike. UI thread only, under GlobalLock.
#include "project/undo.h"

#include <string>

class Track;

namespace Edits {

// Numbers the tracks' rows by their place in the track list and rebuilds TrackRows (the model's
// part of a layout; the window's layout does the same and places the rows).
void RenumberRows();
// The place of a track in the track list; -1 when it is not in it.
[[nodiscard]] int TrackIndex(const Track* track) noexcept;

// A track a project load made, put into the track list at `index` (0 first; past the end or
// negative: last) and selected; no undo step (a load starts a new history). The list owns it.
void PlaceLoadedTrack(Track* track, int index);

// A new default track at the index (below the last for -1 or past the end), selected. One step
// captioned "New Track". Returns it (null when it could not be made).
Track* NewTrack(int index);
// A new default track added by a command that needs more rows (paste, adding media, drops): one
// record "New Track" of that command's step. The new track becomes the selected one.
Track* AddTrackOnTheWay(int index);
// Takes the track out (one step "Delete Track"); the next track (or the one above) becomes the
// selected one. False, nothing changed, for the last track or a track not in the list.
bool DeleteTrack(Track* track);
// Moves the track one row up or down (one step "Move Track \"name\""). False at the edge.
bool MoveTrackUp(Track* track);
bool MoveTrackDown(Track* track);
// Moves the track to the row of `target` (null: the end), as a track drag drops it. False when
// it stays where it is.
bool MoveTrackTo(Track* track, Track* target);

// Mute, solo and volume of a track as its header buttons change them (one step each; a run of
// volume changes of one track, with nothing recorded or saved in between, is one step).
void SetTrackMute(Track& track, bool mute);
void SetTrackSolo(Track& track, bool solo);
void SetTrackVolume(Track& track, float volume);
// The Track Settings dialog's OK: two undo steps, both captioned "" like every track settings
// record: the name and volume first, then solo and mute. Nothing is recorded when nothing
// differs (returns false).
bool SetTrackSettings(Track& track, const std::wstring& name, float volume, bool mute, bool solo);
// The volume the dialog plays while it is open (no record: OK records the change, Cancel puts
// the volume back).
void PreviewTrackVolume(Track& track, float volume);

// ---- Records ----

// A track was added; undoing takes it out again (the inverse then holds it).
class UndoTrackAdd : public UndoEdit {
public:
    explicit UndoTrackAdd(Track* track);
    std::unique_ptr<Undo> Apply() override;
    [[nodiscard]] Track* GetTrack() const noexcept { return track_; }

private:
    Track* track_;
};

// A track was taken out; the record owns it until it is applied (put back).
class UndoTrackDelete : public UndoEdit {
public:
    UndoTrackDelete(Track* track, bool wasSolo, int row);
    ~UndoTrackDelete() override;
    std::unique_ptr<Undo> Apply() override;
    [[nodiscard]] Track* GetTrack() const noexcept { return track_; }

private:
    Track* track_;
    bool wasSolo_;
    int row_;
};

// A track moved; holds the track that followed it (null: it was last).
class UndoTrackMove : public UndoState {
public:
    explicit UndoTrackMove(Track* track);
    std::unique_ptr<Undo> Apply() override;

private:
    Track* track_;
    Track* follower_;
};

// Name, volume, mute and the solo track, restored together. Captioned "" (the Undo command
// then reads "Undo ").
class UndoTrackSettings : public UndoState {
public:
    explicit UndoTrackSettings(Track* track);
    std::unique_ptr<Undo> Apply() override;

private:
    Track* track_;
    Track* solo_;
    float volume_;
    bool mute_;
    std::wstring name_;
};

} // namespace Edits
