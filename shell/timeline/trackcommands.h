#pragma once
// Undo records of the track commands. UI thread only, under GlobalLock.
#include "project/undo.h"

class Track;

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
