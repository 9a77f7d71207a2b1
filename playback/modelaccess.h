#pragma once
// How the playback threads and the editing commands share the project model while a run plays.
//
// The UI thread changes tracks and sections while holding GlobalLock; the audio readers must
// never wait for GlobalLock (a busy UI would starve the sound). They walk track section lists
// and keep a section open across blocks instead under the model lock below:
//
// - ModelAccess::ReadHold (shared): a reader holds it while it scans its track's sections and
//   while it reads from the section it has open, one block at a time, and the mixer while it
//   reads a track's mute, solo and volume. Holds are short (one block).
// - ModelAccess::EditHold (exclusive): the UI thread holds it around every change of the track
//   list, of a track's section list, of a section's place, range, routing or effects and of
//   the selection. On entry every registered reader lets go of the section it has open (while
//   the section surely still exists) and starts its scan again from the first section of its
//   track at its current time; so no reader ever keeps a pointer across an edit, and a section
//   deleted by the edit is never touched again. The reader re-opens the section under its
//   play position at its next block, sample-accurately. A track with no reader that hears of
//   the edit (a new or restored track, or one whose reader ended with nothing left to play)
//   gets a new one from its compositor after the edit, when the edit gave it something to
//   play in the rest of the run.
//
// Lock order: GlobalLock, then this lock, then a reader's own picture lock, then PeakDeque.
// A thread that holds a ReadHold never enters GlobalLock and never waits for another thread.
#include <atomic>
#include <cstdint>

namespace ModelAccess {

// A reader that keeps model objects between its holds.
class Client {
public:
    virtual ~Client() = default;
    // Called on the editing thread inside EditHold, before the edit: forget every section
    // pointer and close what was opened from it.
    virtual void LetGoOfModel() = 0;
};

// Registered clients are asked to let go on every edit. Register after construction,
// Unregister before destruction (it waits for an edit that is asking this client).
void Register(Client* client);
void Unregister(Client* client);

// Counts the edits so far; a ReadHold that sees a new count re-checks what it relies on (its
// track is still in the track list).
[[nodiscard]] uint64_t Generation() noexcept;

class ReadHold {
public:
    ReadHold();
    ~ReadHold();
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

private:
    bool locked_;
};

// Nests on its thread: inner holds of the same thread change nothing.
class EditHold {
public:
    EditHold();
    ~EditHold();
    EditHold(const EditHold&) = delete;
    EditHold& operator=(const EditHold&) = delete;
};

} // namespace ModelAccess
