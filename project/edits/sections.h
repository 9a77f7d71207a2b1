#pragma once
// The section edits of the editor's commands: the section clipboard (copy, cut, paste), delete,
// mute, split and trim at the marker, the move of the selected sections (a drag's drop), the
// deletion and mute of one section, and the selection commands; with the move's undo record.
//
// Every operation is one undo step, named as its command; if it fails (or finds nothing to
// do) nothing is changed and no step is recorded. Each takes the engine's edit hold
// (project/edits/hold.h) around its change, so reader threads of a playing run never see a
// section list change under them. They change the model only; the window follows through the
// change flags. UI thread only, under GlobalLock.
#include "project/ticks.h"
#include "project/timeline.h"
#include "project/undo.h"

#include <memory>
#include <utility>
#include <vector>

class Section;
class Track;

namespace Edits {

// ---- The clipboard ----
// The rows the clipboard's block spans (0 when empty).
[[nodiscard]] int ClipboardRows() noexcept;
// Copies the selection into the clipboard (a "Copy" step, which changes the clipboard only).
bool CopySelection();
// Copy, then Delete (two steps, as the two commands).
bool CutSelection();
// Pastes the clipboard's block with its first row on the selected track at `at`, or after the
// ends of the tracks it would overlap; new tracks are made for rows past the last. The pasted
// sections become the selection and the view widens to show them. One step "Paste".
bool PasteClipboard(Ticks at);

// ---- The selection ----
// Deletes the selected sections ("Delete Selection").
bool DeleteSelection();
// Toggles mute of every selected section ("Mute").
bool MuteSelection();
// Cuts every selected section that spans the marker in two ("Split").
bool SplitSelection(Ticks marker);
// Trims every selected section that spans the marker to the part right of it (left true,
// "TrimLeft") or left of it ("TrimRight").
bool TrimSelection(Ticks marker, bool left);
// Moves the selected sections by `offset` and `rowOffset` rows ("Move Sections"): each goes to
// the row `rowOffset` below its own at max(0, Start + offset), pushing later sections right by
// any overlap; undoing takes back what the move pushed aside.
bool MoveSelection(Ticks offset, int rowOffset);
// The move itself, without a record (the record's Apply and the drop use it).
void MoveSelectedSections(Ticks offset, int rowOffset);

enum class SelectWhat { All, InTrack, MarkerRight, MarkerRightTrack };
// The Select commands ("Selection" step).
void SelectSections(SelectWhat what, Ticks marker);
// A click on a section: alone selected (or toggled with `toggle`), as one "Selection" step
// when the selection changes. Its track becomes the selected one with `selectTrack`.
void ClickSection(Section& section, bool toggle, bool selectTrack = true);
// A rubber band over rows firstRow..lastRow and times t0..t1 ("Selection"): the sections it
// touches join the selection (`add`) or replace it; `any` false selects nothing new.
void SelectBand(Ticks t0, Ticks t1, int firstRow, int lastRow, bool any, bool add);
// The selection becomes the one section without a record (the release of a plain click).
void SelectOnlySection(Section& section);
// A section Find came to: selected alone ("Selection"), the view moved to start at it with its
// width kept.
void SelectFoundSection(Section& section);

// ---- The Move and Space Equally dialogs ----
// Moves every selected section by `delta` ("Move"); the dialog keeps the delta within the gaps
// around the selection. False, nothing changed, for an empty selection or no delta.
bool MoveSelectionBy(Ticks delta);
// The selected sections of the first selected section's track (at least two) that follow each
// other from the earliest: their first start, last end, summed length, count, the start of the
// track's next section after them (TimelineEnd when none), and the latest end the run may be
// spaced to: the sections it pushes then end by the end of the timeline.
struct SelectedRun {
    Ticks start = TimelineEnd, end = 0, length = 0, next = TimelineEnd, latest = TimelineEnd;
    int count = 0;
    Track* track = nullptr;
};
[[nodiscard]] SelectedRun MeasureSelectedRun();
// Spaces the run `gap` apart from its first start ("Space Equally"), pushing the track's later
// sections right when the run grows past the next one. False, nothing changed, for fewer than
// two selected sections.
bool SpaceSelection(Ticks gap);

// ---- One section ----
// Puts a new section into the track at `start`, pushing later sections right by any overlap
// ("Add Section"). Returns it, now owned by the track.
Section* AddSection(Track& track, std::unique_ptr<Section> section, Ticks start);
// The section's source range becomes newFrom..newTo as a drag of one edge leaves it ("Trim"):
// its Start follows a left edge (not before the end of the section before it, nor 0), later
// sections are pushed right by any overlap, and graphs and effects keep their anchored points.
// False, nothing changed, for an empty range or the present one.
bool TrimSectionTo(Section& section, Ticks newFrom, Ticks newTo);
bool DeleteSection(Section& section); // "Delete Section"
void MuteSection(Section& section);   // "Mute"

// ---- Records ----

// A move of the selected sections: the place of every section on the tracks the move takes
// sections from and puts them into, and the selection. Applying it puts each of those sections
// back into its track at its start, so whatever the move pushed aside returns exactly too; its
// inverse holds the places it replaced.
class UndoSectionsMove : public UndoEdit {
public:
    // Captures the tracks' sections as they are now (before the move).
    explicit UndoSectionsMove(std::vector<::Track*> tracks);
    std::unique_ptr<Undo> Apply() override;

private:
    struct Place {
        Section* section;
        Ticks start;
    };
    std::vector<std::pair<::Track*, std::vector<Place>>> layout_;
};

} // namespace Edits
