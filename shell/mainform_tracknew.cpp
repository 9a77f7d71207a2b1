// The undo record of a track a command added on the way.
#include "project/track.h"
#include "project/undo.h"
#include "shell/mainform.h"
#include "shell/tracknew.h"

#include <algorithm>
#include <memory>

namespace {

void Relayout() {
    if (MainForm) MainForm->LayoutTrackRows();
    ChangeFlags |= ChangeTrackLayout | ChangeRepaintTracks;
}

class TrackPutBack;

// Undoing the add: takes the track out of the list and holds it for redo.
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
        auto& list = TrackList();
        Track* t = track_.release();
        const int at = std::clamp(index_, 0, int(list.size()));
        list.insert(list.begin() + at, t);
        applied = true;
        Relayout();
        return std::make_unique<TrackTakeOut>(t, at);
    }

private:
    std::unique_ptr<Track> track_;
    int index_;
};

std::unique_ptr<Undo> TrackTakeOut::Apply() {
    auto& list = TrackList();
    const auto it = std::find(list.begin(), list.end(), track_);
    std::unique_ptr<Track> held;
    int at = index_;
    if (it != list.end()) {
        at = int(it - list.begin());
        list.erase(it);
        held.reset(track_);
    }
    if (SelectedTrack() == track_) SetSelectedTrack(list.empty() ? nullptr : list.front());
    if (SoloTrack() == track_) SetSoloTrack(nullptr);
    auto& rows = TrackRows();
    rows.erase(std::remove(rows.begin(), rows.end(), track_), rows.end());
    applied = true;
    Relayout();
    return std::make_unique<TrackPutBack>(std::move(held), at);
}

} // namespace

Track* AddTrackWithUndo(TCMMainForm& form, int index) {
    auto track = std::make_unique<Track>();
    Track* raw = track.get();
    const int at = index < 0 ? int(TrackList().size()) : index;
    form.InsertTrack(std::move(track), at);
    AddUndo(std::make_unique<TrackTakeOut>(raw, at));
    form.LayoutTrackRows();
    return raw;
}
