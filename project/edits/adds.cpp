#include "project/edits/adds.h"

#include "project/edits/hold.h"
#include "project/edits/tracks.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"

#include <algorithm>

namespace Edits {
namespace {

bool HasRoomAt(const Track* track, Ticks c, Ticks length) {
    const Section* after = track->SectionEndingAfter(c);
    return !after || after->Start() > c + length;
}

void WidenViewToSelection() {
    if (SelectionList().empty()) return;
    Ticks a = 0, b = 0;
    GetSelectionRange(a, b);
    const ViewRange& v = GetViewRange();
    if (a < v.start || b > v.end) SetViewRange(std::min(v.start, a), std::max(v.end, b));
}

// The parts given ready made.
class ReadyParts : public PartMaker {
public:
    explicit ReadyParts(std::vector<FileParts>& files, std::wstring caption)
        : files_(files), caption_(std::move(caption)) {}
    size_t Files() const override { return files_.size(); }
    void Begin(size_t index) override {
        file_ = index;
        part_ = 0;
    }
    bool Pending() const override { return part_ < files_[file_].size(); }
    std::unique_ptr<Section> Next() override { return std::move(files_[file_][part_++]); }
    std::wstring Caption() const override { return caption_; }

private:
    std::vector<FileParts>& files_;
    std::wstring caption_;
    size_t file_ = 0, part_ = 0;
};

// The step of one AddMedia, opened when its first part is placed: nothing is recorded for a
// command that adds nothing.
class MediaStep {
public:
    explicit MediaStep(Track* track) : track_(track) {}
    [[nodiscard]] bool Open() const noexcept { return group_ != nullptr; }
    // The end of the first part's row as it stands (0 for a row still to be made).
    [[nodiscard]] Ticks FirstEnd() const {
        return track_ && TrackIndex(track_) >= 0 ? track_->GetEnd() : 0;
    }
    // The first part's row, made (in the step) when the command has none.
    Track* First() {
        if (!group_) {
            Hold hold;
            group_ = std::make_unique<UndoGroup>();
            AddUndo(std::make_unique<UndoSelection>());
            SelectOnly(nullptr);
            if (!track_ || TrackIndex(track_) < 0) track_ = AddTrackOnTheWay(-1);
        }
        return track_;
    }
    // Closes the step: the first row is the selected track and the view shows what was added.
    void Close(const std::wstring& caption) {
        if (!group_) return;
        Hold hold;
        SetSelectedTrack(track_);
        WidenViewToSelection();
        RenumberRows();
        ChangeFlags |= ChangeSelection | ChangeTrackLayout | ChangeModified;
        group_->Rename(caption);
        group_.reset();
    }

private:
    Track* track_;
    std::unique_ptr<UndoGroup> group_;
};

// One file's parts on the rows from the step's first row down, at `time` (below 0: chosen as
// AddMedia says), each part placed before the next is made. Returns the time after the longest
// part; when nothing of the file was placed, the time it was to start at: `time`, or, when that
// was still to be chosen, the first row's end.
Ticks AddFile(PartMaker& maker, MediaStep& step, Ticks time) {
    const bool choose = time < 0;
    Ticks t = time;
    Ticks longest = 0;
    int r = -1;
    bool placed = false;
    while (maker.Pending()) {
        std::unique_ptr<Section> part = maker.Next();
        // A part that could not be opened takes its row only after a part of its file.
        if (!part && !placed) continue;
        if (r < 0) {
            r = TrackIndex(step.First());
            if (choose) t = step.First()->GetEnd();
        }
        Hold hold;
        // The part's row, made when missing, also for a part that could not be opened.
        if (r >= int(TrackList().size())) AddTrackOnTheWay(-1);
        const auto& tracks = TrackList();
        Track* target = tracks[size_t(r)];
        ++r;
        if (!part) continue;
        Ticks length = part->TimelineLength();
        // The first part picks the time; a video's sound starts with its picture.
        if (choose && !placed) {
            const Ticks c = GetCursorRange().start;
            const Track* next =
                maker.Pending() && r < int(tracks.size()) ? tracks[size_t(r)] : nullptr;
            if (HasRoomAt(target, c, length) && (!next || HasRoomAt(next, c, length))) t = c;
            // A row that already exists for the next part: the parts start after its end.
            if (next) t = std::max(t, next->GetEnd());
        }
        // A part longer than the time left on the timeline (a recording of weeks) is cut to it.
        if (t + length > TimelineEnd && t < TimelineEnd) {
            const auto source =
                static_cast<Ticks>(static_cast<long double>(TimelineEnd - t) * part->Speed());
            part->SetRange(part->From(), part->From() + source);
            length = part->TimelineLength();
        }
        Section* raw = part.get();
        const Ticks shift = target->InsertSection(std::move(part), t);
        AddUndo(std::make_unique<UndoSectionAdd>(target, raw, shift));
        AddToSelection(raw);
        // Shown as it is placed (the next part's making may show a message).
        ChangeFlags |= ChangeSelection | ChangeTrackLayout | ChangeModified;
        longest = std::max(longest, length);
        placed = true;
    }
    if (!placed) return choose ? step.FirstEnd() : time;
    return t + longest;
}

} // namespace

Ticks AddMedia(MediaAdd add) {
    TimelineStep trial;
    ReadyParts ready(add.files, add.caption);
    PartMaker& maker = add.maker ? *add.maker : ready;
    MediaStep step(add.track);
    Ticks t = add.time;
    for (size_t i = 0; i < maker.Files(); ++i) {
        maker.Begin(i);
        t = AddFile(maker, step, i == 0 || add.chain ? t : add.time);
    }
    if (!step.Open()) return t;
    step.Close(maker.Caption());
    return trial.Keep() ? t : std::max<Ticks>(add.time, 0);
}

Section* AddSectionAtEnd(Track* track, std::unique_ptr<Section> section) {
    if (!section) return nullptr;
    Hold hold;
    TimelineStep trial;
    std::unique_ptr<UndoGroup> group;
    if (!track) {
        group = std::make_unique<UndoGroup>(L"Add Section");
        track = AddTrackOnTheWay(-1);
    }
    Section* raw = section.get();
    const Ticks shift = track->InsertSection(std::move(section), track->GetEnd());
    AddUndo(std::make_unique<UndoSectionAdd>(track, raw, shift));
    SelectOnly(raw);
    WidenViewToSelection();
    ChangeFlags |= ChangeSelection | ChangeTrackLayout | ChangeModified;
    group.reset();
    return trial.Keep() ? raw : nullptr;
}

} // namespace Edits
