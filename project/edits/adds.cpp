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

// One file's parts on the rows from `first` down, at `time` (below 0: chosen as AddMedia says).
// Returns the time after the longest part.
Ticks AddFile(FileParts& parts, Track* first, Ticks time) {
    int r = TrackIndex(first);
    const bool choose = time < 0;
    Ticks t = choose ? first->GetEnd() : time;
    Ticks longest = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The part's row, made when missing, also for a part that could not be opened.
        if (r >= int(TrackList().size())) AddTrackOnTheWay(-1);
        const auto& tracks = TrackList();
        Track* target = tracks[size_t(r)];
        ++r;
        if (!parts[i]) continue;
        const Ticks length = parts[i]->TimelineLength();
        // The first part picks the time; a video's sound starts with its picture.
        if (choose && i == 0) {
            const Ticks c = GetCursorRange().start;
            const Track* next =
                i + 1 < parts.size() && r < int(tracks.size()) ? tracks[size_t(r)] : nullptr;
            if (HasRoomAt(target, c, length) && (!next || HasRoomAt(next, c, length))) t = c;
            // A row that already exists for the next part: the parts start after its end.
            if (next) t = std::max(t, next->GetEnd());
        }
        Section* raw = parts[i].get();
        const Ticks shift = target->InsertSection(std::move(parts[i]), t);
        AddUndo(std::make_unique<UndoSectionAdd>(target, raw, shift));
        AddToSelection(raw);
        longest = std::max(longest, length);
    }
    return t + longest;
}

} // namespace

Ticks AddMedia(MediaAdd add) {
    const bool any = std::any_of(add.files.begin(), add.files.end(), [](const FileParts& f) {
        return std::any_of(f.begin(), f.end(), [](const auto& p) { return p != nullptr; });
    });
    if (!any) return std::max<Ticks>(add.time, 0);
    Hold hold;
    UndoGroup group(add.caption);
    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(nullptr);
    Track* first = add.track && TrackIndex(add.track) >= 0 ? add.track : AddTrackOnTheWay(-1);
    Ticks t = add.time;
    bool firstFile = true;
    for (FileParts& parts : add.files) {
        if (std::none_of(parts.begin(), parts.end(), [](const auto& p) { return p != nullptr; }))
            continue;
        t = AddFile(parts, first, firstFile || add.chain ? t : add.time);
        firstFile = false;
    }
    SetSelectedTrack(first);
    WidenViewToSelection();
    RenumberRows();
    ChangeFlags |= ChangeSelection | ChangeTrackLayout | ChangeModified;
    return t;
}

Section* AddSectionAtEnd(Track* track, std::unique_ptr<Section> section) {
    if (!section) return nullptr;
    Hold hold;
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
    return raw;
}

} // namespace Edits
