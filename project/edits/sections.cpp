/*
 * Carries out the editor's work on sections: copying, pasting, removing, cutting, moving, spacing
 * and selecting them. An edit generally tests first whether there is anything to do, then opens a
 * Hold, adds its undo record and changes the tracks, and last raises ChangeFlags for the window.
 * Edits that can push sections to later times run inside a TimelineStep, and the result of its
 * Keep is what they report. They share the selection, the track list and the clipboard, whose
 * sections are stored relative to the block's first start and top row. Records that capture the
 * old state must be added before the change, while those that need the shift InsertSection returns
 * come after it.
 */
#include "project/edits/sections.h"

#include "platform/base/rounding.h"
#include "project/edits/hold.h"
#include "project/edits/tracks.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Edits {
namespace {

constexpr Ticks kLatest = TimelineEnd;

// Source ticks from a section's Start to a timeline time at its speed, rounded.
Ticks SourceOffset(const Section& s, Ticks marker) {
    // Timeline distance times speed gives source distance: at speed 2, a marker 50 ticks after
    // Start lies 100 source ticks into the section. The result is an offset, so callers add From()
    // to it.
    return Rounding::To<Ticks>(double(marker - s.Start()) * s.Speed());
}

// Both comparisons are strict, so a marker exactly on an edge does not count: a section from 100
// to 200 is spanned by 101 to 199. Cutting at an edge would leave one part empty.
bool SpansMarker(const Section& s, Ticks marker) {
    return s.Start() < marker && marker < s.End();
}

// Null for a row outside the list; the sign is tested before the cast to size_t, which would turn
// a negative row into a huge index.
Track* RowTrack(int row) {
    auto& rows = TrackRows();
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)] : nullptr;
}

// Goes by the start alone: a section that begins before the time and runs across it is left out.
void SelectSectionsFrom(Track* track, Ticks time) {
    if (!track) return;
    for (Section* s : track->Sections())
        if (s->Start() >= time) AddToSelection(s);
}

} // namespace

// ---- Clipboard ----

int ClipboardRows() noexcept {
    return int(Clipboard().values[0]);
}

// Takes no Hold, since it only reads the tracks and changes clones. Values 0 to 2 receive the row
// count, the earliest start and the latest end.
bool CopySelection() {
    if (SelectionList().empty()) return false;
    // The copies are made first: a failure leaves the clipboard as it was.
    std::vector<std::unique_ptr<Section>> copies;
    // Both pairs start at the opposite extreme, so the first section replaces them whatever its
    // place.
    Ticks earliest = kLatest, latest = 0;
    int top = int(TrackList().size()), bottom = 0;
    for (Section* s : SelectionList()) {
        earliest = std::min(earliest, s->Start());
        latest = std::max(latest, s->End());
        top = std::min(top, s->GetRow());
        bottom = std::max(bottom, s->GetRow());
        copies.push_back(s->Clone());
    }
    // The previous contents move into the record (which frees them if it is never applied).
    AddUndo(std::make_unique<UndoClipboard>());
    auto& clip = Clipboard();
    clip.sections = std::move(copies);
    clip.values[0] = bottom - top + 1;
    clip.values[1] = earliest;
    clip.values[2] = latest;
    // Makes the block relative to its top left corner. Sections at 300 on row 2 and at 500 on row
    // 4 become 0 on row 0 and 200 on row 2, with a row count of 3.
    for (auto& c : clip.sections) {
        const int row = c->GetRow();
        c->SetStart(c->Start() - earliest);
        c->SetRow(row - top);
    }
    return true;
}

// The copy must come first, because the deletion empties the selection it reads. Each half adds
// its own record, so a single undo brings the sections back and leaves the new clipboard contents.
bool CutSelection() {
    if (!CopySelection()) return false;
    return DeleteSelection();
}

bool PasteClipboard(Ticks t) {
    auto& clip = Clipboard();
    Track* selected = SelectedTrack();
    if (clip.sections.empty() || !selected || TrackIndex(selected) < 0) return false;
    Hold hold;
    TimelineStep trial;
    // The row numbers are refreshed before one is read, because target is used below as an index
    // into TrackList.
    RenumberRows();
    const int target = selected->row;
    const int rows = std::max(1, ClipboardRows());

    // Collects the added tracks, the selection change and the inserted sections in one step.
    auto group = std::make_unique<UndoGroup>(L"Paste");
    while (int(TrackList().size()) - target < rows)
        AddTrackOnTheWay(-1);
    // Selects the original track again after the loop that adds tracks, so the paste leaves the
    // selected track as it found it.
    SetSelectedTrack(selected);

    const auto& tracks = TrackList();
    // Maps a clipboard section's relative row to a real track. With target 3, relative row 2 goes
    // to track 5; the clamp keeps the index inside the list.
    auto trackOf = [&](const Section& c) -> Track* {
        const size_t row = size_t(std::clamp(target + c.GetRow(), 0, int(tracks.size()) - 1));
        return tracks[row];
    };
    // The whole block is tested before anything is inserted: one overlap on one track moves all of
    // it, so the sections keep their distances and rows.
    bool fits = true;
    for (const auto& c : clip.sections) {
        const Ticks start = c->Start() + t;
        const Ticks end = start + c->TimelineLength();
        const Track* track = trackOf(*c);
        // A section of the track that ends after our start and begins before our end overlaps.
        const Section* after = track->SectionEndingAfter(start);
        if (after && after->Start() < end) fits = false;
    }
    if (!fits) {
        // Finds the smallest common time at which each section starts no earlier than its track's
        // end. With relative starts 0 and 50 on tracks ending at 100 and 120, the candidates are
        // 100 and 70, so the block goes to 100.
        Ticks latest = 0;
        for (const auto& c : clip.sections)
            latest = std::max(latest, trackOf(*c)->GetEnd() - c->Start());
        t = latest;
    }

    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(nullptr);
    for (const auto& c : clip.sections) {
        // A fresh clone is inserted and the clipboard keeps its own section, so the same contents
        // can be pasted again.
        std::unique_ptr<Section> copy = c->Clone();
        Section* raw = copy.get();
        trackOf(*c)->InsertSection(std::move(copy), c->Start() + t);
        AddToSelection(raw);
    }
    Ticks selStart = 0, selEnd = 0;
    GetSelectionRange(selStart, selEnd);
    const ViewRange& v = GetViewRange();
    SetViewRange(std::min(v.start, selStart), std::max(v.end, selEnd));
    AddUndo(std::make_unique<UndoPaste>());
    ChangeFlags |= ChangeSelection | ChangeTrackLayout;
    // Closed by hand, because the destructor would otherwise end the group only after Keep had
    // run.
    group.reset();
    return trial.Keep();
}

// ---- Selection ----

bool DeleteSelection() {
    if (SelectionList().empty()) return false;
    Hold hold;
    AddUndo(std::make_unique<UndoSelectionDelete>());
    // A copy of the list, so that the loop does not depend on the selection staying unchanged
    // while sections are detached. The record above is made while they are still on their tracks
    // and selected.
    const SectionList doomed = SelectionList();
    for (Section* s : doomed)
        s->Detach();
    SelectOnly(nullptr);
    ChangeFlags |= ChangeSelection;
    return true;
}

bool MuteSelection() {
    if (SelectionList().empty()) return false;
    Hold hold;
    // Null makes the record stand for the selection; MuteSection passes its one section instead.
    AddUndo(std::make_unique<UndoMute>(nullptr));
    // Each section is flipped by itself, so a mixed selection stays mixed with the states
    // exchanged.
    for (Section* s : SelectionList())
        s->SetMute(!s->Mute());
    ChangeFlags |= ChangeRepaintTracks;
    return true;
}

// The test for a spanned section comes before the Hold and the group, so a marker that touches
// nothing leaves no empty "Split" step.
bool SplitSelection(Ticks marker) {
    const SectionList selected = SelectionList();
    if (std::none_of(selected.begin(), selected.end(),
                     [&](Section* s) { return SpansMarker(*s, marker); }))
        return false;
    Hold hold;
    UndoGroup group(L"Split");
    for (Section* s : selected) {
        if (!SpansMarker(*s, marker)) continue;
        const Ticks offset = SourceOffset(*s, marker);
        // The cut must leave both parts a length; a rounding that reaches an edge does nothing.
        if (offset <= 0 || s->From() + offset >= s->To()) continue;
        // Cloned before the first part is shortened, so the clone still has the full range. With a
        // source range of 0 to 400 and an offset of 100, the parts become 0 to 100 and 100 to 400.
        std::unique_ptr<Section> second = s->Clone();
        AddUndo(std::make_unique<UndoSectionRange>(s, 0));
        s->SetRange(s->From(), s->From() + offset);
        second->SetRange(second->From() + offset, second->To());
        Track* track = s->OwningTrack();
        Section* raw = second.get();
        // Inserted only after the first part has given up the room right of the marker. The
        // returned shift is how far later sections were pushed, which the add record needs, so
        // that record follows the insertion.
        const Ticks shift = track->InsertSection(std::move(second), marker);
        AddUndo(std::make_unique<UndoSectionAdd>(track, raw, shift));
    }
    ChangeFlags |= ChangeSelection;
    return true;
}

bool TrimSelection(Ticks marker, bool left) {
    const SectionList selected = SelectionList();
    if (std::none_of(selected.begin(), selected.end(),
                     [&](Section* s) { return SpansMarker(*s, marker); }))
        return false;
    Hold hold;
    UndoGroup group(left ? L"TrimLeft" : L"TrimRight");
    for (Section* s : selected) {
        if (!SpansMarker(*s, marker)) continue;
        const Ticks offset = SourceOffset(*s, marker);
        if (offset <= 0 || s->From() + offset >= s->To()) continue;
        if (left) {
            // Cutting the left part advances the source start by the offset, and Start then moves
            // to the marker, so the remaining material stays at its time on the timeline. The
            // right trim needs no such move.
            s->ChangeRange(0, s->From() + offset, s->To());
            s->SetStart(marker);
        } else {
            s->ChangeRange(0, s->From(), s->From() + offset);
        }
    }
    ChangeFlags |= ChangeSelection;
    return true;
}

// Works in two passes: all selected sections leave their tracks, then each is inserted at its new
// place. In a single pass, a section moved slightly right would collide with a selected neighbour
// that had not moved yet and push it aside. The Hold here can lie inside that of MoveSelection.
void MoveSelectedSections(Ticks offset, int rowOffset) {
    // Readers of a playing run let go of their sections before any of them moves.
    Hold hold;
    const SectionList selection = SelectionList();
    std::vector<int> rows;
    rows.reserve(selection.size());
    for (Section* s : selection) {
        // Read before the section leaves its track, and kept at the same index as the section in
        // the copied selection.
        rows.push_back(s->GetRow());
        if (Track* t = s->OwningTrack()) t->RemoveSection(s);
    }
    auto& trackRows = TrackRows();
    for (size_t i = 0; i < selection.size(); ++i) {
        // Row and start are limited for each section separately, so a move past an edge can change
        // the spacing: starts 5 and 20 moved by -10 become 0 and 10.
        const int row = std::clamp(rows[i] + rowOffset, 0, std::max(0, int(trackRows.size()) - 1));
        if (trackRows.empty()) break;
        trackRows[size_t(row)]->InsertSection(selection[i],
                                              std::max<Ticks>(0, selection[i]->Start() + offset));
    }
    ChangeFlags |= ChangeSelection | ChangeViewSpan;
}

bool MoveSelection(Ticks offset, int rowOffset) {
    if (SelectionList().empty()) return false;
    Hold hold;
    // The record is made before the move: it captures every section of the tracks the move
    // takes from and puts into (the rows as MoveSelectedSections clamps them).
    std::vector<Track*> tracks;
    // Adds each track once. A track listed twice would have its sections captured twice, and
    // applying the record would insert them twice.
    auto involve = [&tracks](Track* t) {
        if (t && std::find(tracks.begin(), tracks.end(), t) == tracks.end()) tracks.push_back(t);
    };
    const int lastRow = int(TrackRows().size()) - 1;
    for (Section* s : SelectionList()) {
        involve(s->OwningTrack());
        if (lastRow >= 0) involve(RowTrack(std::clamp(s->GetRow() + rowOffset, 0, lastRow)));
    }
    TimelineStep trial;
    AddUndo(std::make_unique<UndoSectionsMove>(std::move(tracks)));
    MoveSelectedSections(offset, rowOffset);
    return trial.Keep();
}

void SelectSections(SelectWhat what, Ticks marker) {
    Hold hold;
    // Recorded before the selection is cleared, so that undo returns to what was selected earlier.
    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(nullptr);
    switch (what) {
    case SelectWhat::All:
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                AddToSelection(s);
        break;
    case SelectWhat::InTrack:
        if (Track* t = SelectedTrack())
            for (Section* s : t->Sections())
                AddToSelection(s);
        break;
    case SelectWhat::MarkerRight:
        for (Track* t : TrackList())
            SelectSectionsFrom(t, marker);
        break;
    case SelectWhat::MarkerRightTrack:
        SelectSectionsFrom(SelectedTrack(), marker);
        break;
    }
    ChangeFlags |= ChangeSelection;
}

// A plain click on a section that is already selected changes no selection and records nothing, so
// a group of several stays whole when one of them is pressed. SelectOnlySection can reduce it to
// one afterwards.
void ClickSection(Section& section, bool toggle, bool selectTrack) {
    Hold hold;
    if (toggle) {
        AddUndo(std::make_unique<UndoSelection>());
        if (IsSelected(&section))
            RemoveFromSelection(&section);
        else
            AddToSelection(&section);
    } else if (!IsSelected(&section)) {
        AddUndo(std::make_unique<UndoSelection>());
        SelectOnly(&section);
    }
    if (selectTrack && section.OwningTrack()) SetSelectedTrack(section.OwningTrack());
}

void SelectBand(Ticks t0, Ticks t1, int first, int last, bool any, bool add) {
    Hold hold;
    AddUndo(std::make_unique<UndoSelection>());
    if (!add) SelectOnly(nullptr);
    // Rows are counted by position in TrackList. The time test is strict at both ends: a section
    // from 100 to 200 is not touched by a band from 200 to 300. With neither any nor add, the
    // selection ends up empty.
    if (any) {
        int row = 0;
        for (Track* track : TrackList()) {
            if (row > last) break;
            if (row >= first)
                for (Section* s : track->Sections())
                    if (s->Start() < t1 && s->End() > t0) AddToSelection(s);
            ++row;
        }
    }
    ChangeFlags |= ChangeSelection;
}

void SelectOnlySection(Section& section) {
    Hold hold;
    SelectOnly(&section);
}

void SelectFoundSection(Section& section) {
    Hold hold;
    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(&section);
    const ViewRange& v = GetViewRange();
    // The new end is computed from the old width before the call changes the view: a view of 1000
    // to 5000 and a section at 8000 give 8000 to 12000.
    SetViewRange(section.Start(), section.Start() + (v.end - v.start));
    ChangeFlags |= ChangeSelection;
}

// ---- Move and Space Equally ----

bool MoveSelectionBy(Ticks delta) {
    if (SelectionList().empty() || delta == 0) return false;
    Hold hold;
    TimelineStep trial;
    {
        UndoGroup group(L"Move");
        for (Section* s : SelectionList()) {
            // Each section gets its own record just before its start changes; the group joins them
            // into one step.
            AddUndo(std::make_unique<UndoSectionSimpleMove>(s));
            s->SetStart(s->Start() + delta);
        }
    }
    ChangeFlags |= ChangeSelection;
    return trial.Keep();
}

// Changes nothing, so it can also be called just to learn the limits. An empty selection leaves
// the defaults: a null track and a count of 0.
SelectedRun MeasureSelectedRun() {
    SelectedRun m;
    for (Section* s : SelectionList()) {
        m.start = std::min(m.start, s->Start());
        m.end = std::max(m.end, s->End());
        m.length += s->TimelineLength();
        ++m.count;
    }
    if (!SelectionList().empty()) m.track = SelectionList().front()->OwningTrack();
    if (m.track)
        if (Section* next = m.track->SectionEndingAfter(m.end)) {
            m.next = next->Start();
            // The later sections can move right by the free time behind the track's last one. With
            // next at 100, the track ending at 400 and a timeline of 1000, the run may reach 700.
            m.latest = m.next + (TimelineEnd - m.track->GetEnd());
        }
    return m;
}

bool SpaceSelection(Ticks gap) {
    const SelectedRun m = MeasureSelectedRun();
    if (!m.track || m.count < 2) return false;
    // There is one gap fewer than there are sections: lengths 10 and 20 from start 100 with gap 5
    // end at 135.
    const Ticks newEnd = m.start + m.length + gap * (m.count - 1);
    // Sections already spaced so (a gap the dialog reduced to the present one) change nothing
    // and record nothing.
    bool moves = newEnd > m.next;
    {
        Ticks p = m.start;
        const std::vector<Section*>& list = m.track->Sections();
        // Walks the run as the edit below does, comparing each start with its planned place p, and
        // stops at the first section that is not selected.
        for (size_t i = m.track->FindFirstEndingAfter(m.start);
             !moves && i < list.size() && IsSelected(list[i]); ++i) {
            moves = list[i]->Start() != p;
            p += list[i]->TimelineLength() + gap;
        }
    }
    if (!moves) return false;
    Hold hold;
    TimelineStep trial;
    {
        UndoGroup group(L"Space Equally");
        // Later sections make room before the run spreads, and only by the excess: a new end of
        // 135 with next at 130 shifts them by 5. The record gets the same place and distance as
        // the shift.
        if (newEnd > m.next) {
            AddUndo(std::make_unique<UndoSectionShift>(m.track, m.next, newEnd - m.next));
            m.track->ShiftSectionsFrom(m.next, newEnd - m.next);
        }
        Ticks p = m.start;
        const std::vector<Section*> list = m.track->Sections();
        for (size_t i = m.track->FindFirstEndingAfter(m.start);
             i < list.size() && IsSelected(list[i]); ++i) {
            AddUndo(std::make_unique<UndoSectionSimpleMove>(list[i]));
            list[i]->SetStart(p);
            p += list[i]->TimelineLength() + gap;
        }
    }
    ChangeFlags |= ChangeSelection;
    return trial.Keep();
}

// ---- One section ----

Section* AddSection(Track& track, std::unique_ptr<Section> section, Ticks start) {
    if (!section) return nullptr;
    Hold hold;
    TimelineStep trial;
    // Kept because the pointer is empty after the move; it is returned only when Keep accepts the
    // step, and null otherwise.
    Section* raw = section.get();
    const Ticks shift = track.InsertSection(std::move(section), start);
    AddUndo(std::make_unique<UndoSectionAdd>(&track, raw, shift));
    ChangeFlags |= ChangeSelection;
    return trial.Keep() ? raw : nullptr;
}

bool DeleteSection(Section& section) {
    Track* track = section.OwningTrack();
    if (!track) return false;
    Hold hold;
    // The record takes the track found above, because the section leaves it in Detach.
    AddUndo(std::make_unique<UndoSectionDelete>(track, &section, 0));
    RemoveFromSelection(&section);
    section.Detach();
    return true;
}

bool TrimSectionTo(Section& section, Ticks newFrom, Ticks newTo) {
    if (!(newFrom < newTo) || (newFrom == section.From() && newTo == section.To())) return false;
    Hold hold;
    TimelineStep trial;
    const double speed = section.Speed();
    // Source distances are divided by the speed to get timeline ticks and truncated toward zero.
    // At speed 2 a range of 100 to 500 lasts 200 ticks, and moving From by 100 moves the start by
    // 50.
    const Ticks newLength = static_cast<Ticks>(std::trunc(double(newTo - newFrom) / speed));
    Ticks newStart =
        section.Start() + static_cast<Ticks>(std::trunc(double(newFrom - section.From()) / speed));
    Track* track = section.OwningTrack();
    Ticks push = 0;
    if (track) {
        const auto& sections = track->Sections();
        const auto it = std::find(sections.begin(), sections.end(), &section);
        // The section before it, or time 0 for the first, limits how far left the start can go.
        if (it == sections.begin())
            newStart = std::max<Ticks>(newStart, 0);
        else if (it != sections.end())
            newStart = std::max(newStart, (*(it - 1))->End());
        if (it != sections.end() && it + 1 != sections.end()) {
            const Ticks nextStart = (*(it + 1))->Start();
            // The overlap with the next section: start 1000 and length 200 against a next start of
            // 1170 push by 30. A negative result means a gap remains, so nothing shifts and push
            // returns to 0.
            push = newStart + newLength - nextStart;
            if (push >= 0)
                track->ShiftSectionsFrom(nextStart, push);
            else
                push = 0;
        }
    }
    // The end mark is added first and the begin mark last, because undo takes the newest record
    // first and so meets the begin mark before the end mark.
    AddUndo(std::make_unique<UndoEnd>());
    section.ChangeRange(push, newFrom, newTo);
    AddUndo(std::make_unique<UndoBegin>(L"Trim"));
    section.SetStart(newStart);
    ChangeFlags |= ChangeSelection;
    return trial.Keep();
}

void MuteSection(Section& section) {
    Hold hold;
    AddUndo(std::make_unique<UndoMute>(&section));
    section.SetMute(!section.Mute());
}

// ---- UndoSectionsMove ----

UndoSectionsMove::UndoSectionsMove(std::vector<Track*> tracks) : UndoEdit(L"Move Sections") {
    // Stores plain pointers with the starts as they are now; the record does not own the sections.
    layout_.reserve(tracks.size());
    for (Track* t : tracks) {
        std::vector<Place> places;
        places.reserve(t->Sections().size());
        for (Section* s : t->Sections())
            places.push_back({s, s->Start()});
        layout_.emplace_back(t, std::move(places));
    }
}

std::unique_ptr<Undo> UndoSectionsMove::Apply() {
    Hold hold;
    std::vector<Track*> tracks;
    tracks.reserve(layout_.size());
    for (const auto& entry : layout_)
        tracks.push_back(entry.first);
    // The inverse must capture the tracks before they are emptied below. It gets a copy of the
    // list, which the loop still needs.
    auto inverse = std::make_unique<UndoSectionsMove>(tracks);
    // The same sections are on these tracks now, placed otherwise: all leave, then each goes
    // back in order (they never overlap, so each lands after the one before it).
    for (Track* t : tracks)
        while (!t->Sections().empty())
            t->RemoveSection(t->Sections().back());
    for (const auto& [track, places] : layout_)
        for (const Place& p : places)
            track->InsertSection(p.section, p.start);
    Restore();
    ChangeFlags |= ChangeSelection | ChangeViewSpan;
    return inverse;
}

} // namespace Edits
