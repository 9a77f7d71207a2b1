#include "project/edits/tracks.h"

#include "project/edits/hold.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Edits {
namespace {

constexpr uint32_t kRowsChanged = ChangeSelection | ChangeHeaderWidth | ChangeTrackLayout;

void TakeOut(Track* track) {
    RemoveFromTrackList(track);
    std::erase(TrackRows(), track);
}

void InsertBefore(Track* track, Track* follower) {
    const auto& list = TrackList();
    const auto it = follower ? std::find(list.begin(), list.end(), follower) : list.end();
    InsertIntoTrackList(track, int(it - list.begin()));
}

void InsertAt(Track* track, int index) {
    InsertIntoTrackList(track, index);
}

Track* Follower(Track* track) {
    const auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track);
    return it != list.end() && it + 1 != list.end() ? *(it + 1) : nullptr;
}

// Undoing a track added on the way: takes the track out of the list and holds it for redo.
class TrackTakeOut : public Undo {
public:
    TrackTakeOut(Track* track, int index) : Undo(L"New Track"), track_(track), index_(index) {}
    std::unique_ptr<Undo> Apply() override;

private:
    Track* track_;
    int index_;
};

// Redoing the add: puts the held track back at its index; deletes it if never applied.
class TrackPutBack : public Undo {
public:
    TrackPutBack(std::unique_ptr<Track> track, int index)
        : Undo(L"New Track"), track_(std::move(track)), index_(index) {}
    std::unique_ptr<Undo> Apply() override {
        Hold hold;
        const auto& list = TrackList();
        ReserveTrackList(list.size() + 1);
        Track* t = track_.release();
        const int at = std::clamp(index_, 0, int(list.size()));
        if (t) InsertIntoTrackList(t, at);
        applied = true;
        RenumberRows();
        ChangeFlags |= kRowsChanged | ChangeRepaintTracks;
        return std::make_unique<TrackTakeOut>(t, at);
    }

private:
    std::unique_ptr<Track> track_;
    int index_;
};

std::unique_ptr<Undo> TrackTakeOut::Apply() {
    Hold hold;
    const auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track_);
    std::unique_ptr<Track> held;
    int at = index_;
    if (it != list.end()) {
        at = int(it - list.begin());
        RemoveFromTrackList(track_);
        held.reset(track_);
        for (Section* s : track_->Sections())
            RemoveFromSelection(s);
    }
    if (SelectedTrack() == track_) SetSelectedTrack(list.empty() ? nullptr : list.front());
    if (SoloTrack() == track_) SetSoloTrack(nullptr);
    std::erase(TrackRows(), track_);
    applied = true;
    RenumberRows();
    ChangeFlags |= kRowsChanged | ChangeRepaintTracks;
    return std::make_unique<TrackPutBack>(std::move(held), at);
}

} // namespace

void RenumberRows() {
    auto& rows = TrackRows();
    rows.clear();
    for (Track* t : TrackList()) {
        t->row = int(rows.size());
        rows.push_back(t);
    }
}

int TrackIndex(const Track* track) noexcept {
    const auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track);
    return it == list.end() ? -1 : int(it - list.begin());
}

// ---- Records ----

UndoTrackAdd::UndoTrackAdd(Track* track) : UndoEdit(L"New Track"), track_(track) {}

std::unique_ptr<Undo> UndoTrackAdd::Apply() {
    Hold hold;
    auto inverse =
        std::make_unique<UndoTrackDelete>(track_, SoloTrack() == track_, TrackIndex(track_));
    TakeOut(track_);
    if (SoloTrack() == track_) SetSoloTrack(nullptr);
    Restore();
    // The removed track's sections leave the selection too.
    for (Section* s : track_->Sections())
        RemoveFromSelection(s);
    RenumberRows();
    ChangeFlags |= kRowsChanged;
    return inverse;
}

UndoTrackDelete::UndoTrackDelete(Track* track, bool wasSolo, int row)
    : UndoEdit(L"Delete Track"), track_(track), wasSolo_(wasSolo), row_(row) {}

UndoTrackDelete::~UndoTrackDelete() {
    // Never applied: the record still owns the track it took out.
    delete track_;
}

std::unique_ptr<Undo> UndoTrackDelete::Apply() {
    Hold hold;
    ReserveTrackList(TrackList().size() + 1);
    Track* track = track_;
    auto inverse = std::make_unique<UndoTrackAdd>(track);
    track_ = nullptr; // the list owns it again
    InsertAt(track, row_);
    Restore();
    SetSelectedTrack(track);
    if (wasSolo_) SetSoloTrack(track);
    RenumberRows();
    ChangeFlags |= kRowsChanged;
    return inverse;
}

UndoTrackMove::UndoTrackMove(Track* track)
    : UndoState(L"Move Track \"" + track->GetName() + L"\""), track_(track),
      follower_(Follower(track)) {}

std::unique_ptr<Undo> UndoTrackMove::Apply() {
    Hold hold;
    auto inverse = std::make_unique<UndoTrackMove>(track_);
    TakeOut(track_);
    InsertBefore(track_, follower_);
    RenumberRows();
    ChangeFlags |= ChangeTrackLayout;
    Restore();
    return inverse;
}

UndoTrackSettings::UndoTrackSettings(Track* track)
    : UndoState(std::wstring()), track_(track), solo_(SoloTrack()), volume_(track->GetVolume()),
      mute_(track->Mute()), name_(track->GetName()) {}

std::unique_ptr<Undo> UndoTrackSettings::Apply() {
    Hold hold;
    auto inverse = std::make_unique<UndoTrackSettings>(track_);
    Restore();
    track_->SetName(name_);
    track_->SetVolume(volume_);
    track_->SetMute(mute_);
    SetSoloTrack(solo_);
    ChangeFlags |= ChangeRepaintTracks;
    return inverse;
}

// ---- Operations ----

void PlaceLoadedTrack(Track* track, int index) {
    Hold hold;
    InsertIntoTrackList(track, index);
    SetSelectedTrack(track);
}

Track* NewTrack(int index) {
    Hold hold;
    auto track = std::make_unique<Track>();
    Track* t = track.get();
    ReserveTrackList(TrackList().size() + 1);
    AddUndo(std::make_unique<UndoTrackAdd>(t));
    InsertAt(track.release(), index);
    SetSelectedTrack(t);
    RenumberRows();
    ChangeFlags |= kRowsChanged;
    return t;
}

Track* AddTrackOnTheWay(int index) {
    Hold hold;
    auto track = std::make_unique<Track>();
    Track* raw = track.get();
    const int at = index < 0 ? int(TrackList().size()) : std::min(index, int(TrackList().size()));
    auto record = std::make_unique<TrackTakeOut>(raw, at);
    ReserveTrackList(TrackList().size() + 1);
    InsertAt(track.release(), at);
    SetSelectedTrack(raw);
    AddUndo(std::move(record));
    RenumberRows();
    ChangeFlags |= kRowsChanged;
    return raw;
}

bool DeleteTrack(Track* track) {
    const auto& list = TrackList();
    const int row = TrackIndex(track);
    if (!track || list.size() < 2 || row < 0) return false;
    Hold hold;
    const bool solo = SoloTrack() == track;
    AddUndo(std::make_unique<UndoTrackDelete>(track, solo, row));
    Track* next = size_t(row) + 1 < list.size() ? list[size_t(row) + 1] : list[size_t(row) - 1];
    TakeOut(track);
    if (solo) SetSoloTrack(nullptr);
    SetSelectedTrack(next);
    // The deleted track's own sections leave the selection (not the next track's).
    for (Section* s : track->Sections())
        RemoveFromSelection(s);
    RenumberRows();
    ChangeFlags |= kRowsChanged;
    return true;
}

bool MoveTrackUp(Track* track) {
    const int row = TrackIndex(track);
    if (row <= 0) return false;
    Hold hold;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    Track* above = TrackList()[size_t(row - 1)];
    TakeOut(track);
    InsertBefore(track, above);
    RenumberRows();
    ChangeFlags |= ChangeTrackLayout;
    return true;
}

bool MoveTrackDown(Track* track) {
    const int row = TrackIndex(track);
    const int count = int(TrackList().size());
    if (row < 0 || row >= count - 1) return false;
    Hold hold;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    Track* after = row + 2 < count ? TrackList()[size_t(row + 2)] : nullptr;
    TakeOut(track);
    InsertBefore(track, after);
    RenumberRows();
    ChangeFlags |= ChangeTrackLayout;
    return true;
}

bool MoveTrackTo(Track* track, Track* target) {
    const int from = TrackIndex(track);
    if (from < 0 || target == track || TrackList().size() < 2) return false;
    const int to = TrackIndex(target);
    Hold hold;
    AddUndo(std::make_unique<UndoTrackMove>(track));
    TakeOut(track);
    if (target && to >= 0)
        InsertBefore(track, to > from ? Follower(target) : target);
    else
        AppendTrack(track);
    RenumberRows();
    ChangeFlags |= ChangeTrackLayout;
    return true;
}

void SetTrackMute(Track& track, bool mute) {
    Hold hold;
    AddUndo(std::make_unique<UndoTrackSettings>(&track));
    track.SetMute(mute);
    if (SoloTrack() == &track) SetSoloTrack(nullptr);
    ChangeFlags |= ChangeRepaintTracks;
}

void SetTrackSolo(Track& track, bool solo) {
    Hold hold;
    AddUndo(std::make_unique<UndoTrackSettings>(&track));
    if (solo)
        SetSoloTrack(&track);
    else if (SoloTrack() == &track)
        SetSoloTrack(nullptr);
    // Solo and mute exclude each other.
    if (track.Mute()) track.SetMute(false);
    ChangeFlags |= ChangeRepaintTracks;
}

namespace {

// The record that opens a run of volume changes. Its number tells it from any other record:
// the address of the last one cannot, since a record undone and freed leaves its memory to the
// next record made (its redo's inverse, or a Mute click's record), which must not take the
// run's later changes.
class UndoTrackVolume final : public UndoTrackSettings {
public:
    explicit UndoTrackVolume(Track* track) : UndoTrackSettings(track), number(++made) {}
    const uint64_t number;

private:
    static inline uint64_t made = 0;
};

} // namespace

void SetTrackVolume(Track& track, float volume) {
    static uint64_t lastVolumeRecord = 0;
    static const Track* lastVolumeTrack = nullptr;
    Hold hold;
    // A run joins the newest step only while that step is the run's own record, untouched by
    // undo and redo, and the project differs from its file there: a change joined to the saved
    // position would leave the project "Unchanged" but unlike the file.
    const auto* top = dynamic_cast<const UndoTrackVolume*>(TopUndo());
    if (!top || top->number != lastVolumeRecord || lastVolumeTrack != &track ||
        !ProjectSavePoint().Modified()) {
        auto record = std::make_unique<UndoTrackVolume>(&track);
        lastVolumeRecord = record->number;
        lastVolumeTrack = &track;
        AddUndo(std::move(record));
    }
    track.SetVolume(volume);
}

bool SetTrackSettings(Track& track, const std::wstring& name, float volume, bool mute, bool solo) {
    if (name == track.GetName() && volume == track.GetVolume() && mute == track.Mute() &&
        solo == (SoloTrack() == &track))
        return false;
    Hold hold;
    // Two steps: the name and the volume, then solo and mute (undone first).
    AddUndo(std::make_unique<UndoTrackSettings>(&track));
    track.SetName(name);
    track.SetVolume(volume);
    AddUndo(std::make_unique<UndoTrackSettings>(&track));
    // Leaving Solo unchecked takes the solo from this track only, never from another one.
    if (solo)
        SetSoloTrack(&track);
    else if (SoloTrack() == &track)
        SetSoloTrack(nullptr);
    track.SetMute(mute);
    ChangeFlags |= ChangeRepaintTracks;
    return true;
}

void PreviewTrackVolume(Track& track, float volume) {
    Hold hold;
    track.SetVolume(volume);
}

} // namespace Edits
