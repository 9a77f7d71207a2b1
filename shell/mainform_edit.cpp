// The Edit commands: undo and redo, the section clipboard (copy, cut, paste at the marker or
// at the pointer), delete, mute, split and trim at the marker, the selection commands and the
// checks in front of Space Equally. Every change is recorded for undo before the model
// changes; commands of several records are one group.
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/clipboards.h"
#include "shell/dialogs/moveform.h"
#include "shell/drag.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/tracknew.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr Ticks kLatest = TimelineEnd;

// Source ticks from a section's Start to a timeline time at its speed, rounded.
Ticks SourceOffset(const Section& s, Ticks marker) {
    return Ticks(std::trunc(double(marker - s.Start()) * s.Speed() + 0.5));
}

bool SpansMarker(const Section& s, Ticks marker) {
    return s.Start() < marker && marker < s.End();
}

} // namespace

std::vector<std::unique_ptr<Section>>& SectionClipboard() {
    // The model keeps the clipboard, so the undo records of Copy can take and restore it.
    return Clipboard().sections;
}

int ClipboardRows() {
    return int(Clipboard().values[0]);
}

void CopySelection() {
    if (SelectionList().empty()) return;
    // The previous contents move into the record (which frees them if it is never applied).
    AddUndo(std::make_unique<UndoClipboard>());
    auto& clip = Clipboard();
    clip.sections.clear();
    Ticks earliest = kLatest, latest = 0;
    int top = int(TrackList().size()), bottom = 0;
    for (Section* s : SelectionList()) {
        earliest = std::min(earliest, s->Start());
        latest = std::max(latest, s->End());
        top = std::min(top, s->GetRow());
        bottom = std::max(bottom, s->GetRow());
        clip.sections.push_back(s->Clone());
    }
    clip.values[0] = bottom - top + 1;
    clip.values[1] = earliest;
    clip.values[2] = latest;
    for (auto& c : clip.sections) {
        const int row = c->GetRow();
        c->SetStart(c->Start() - earliest);
        c->SetRow(row - top);
    }
}

void DeleteSelection() {
    if (SelectionList().empty()) return;
    AddUndo(std::make_unique<UndoSelectionDelete>());
    const SectionList doomed = SelectionList();
    for (Section* s : doomed)
        s->Detach();
    SelectOnly(nullptr);
    ChangeFlags |= ChangeSelection;
}

void PasteClipboard(PastePlace place) {
    auto& clip = Clipboard();
    Track* selected = SelectedTrack();
    if (clip.sections.empty() || !selected || !MainForm) return;
    TCMMainForm& form = *MainForm;
    Ticks t = place == PastePlace::AtPointer ? HereTime(form) : GetCursorRange().start;
    const int target = selected->row;
    const int rows = std::max(1, ClipboardRows());

    UndoGroup group(L"Paste");
    while (int(TrackList().size()) - target < rows)
        AddTrackWithUndo(form, -1);
    SetSelectedTrack(selected);

    auto& tracks = TrackList();
    auto trackOf = [&](const Section& c) -> Track* {
        const size_t row = size_t(std::clamp(target + c.GetRow(), 0, int(tracks.size()) - 1));
        return tracks[row];
    };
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
        Ticks latest = 0;
        for (const auto& c : clip.sections)
            latest = std::max(latest, trackOf(*c)->GetEnd() - c->Start());
        t = latest;
    }

    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(nullptr);
    for (const auto& c : clip.sections) {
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
}

void MuteSelection() {
    if (SelectionList().empty()) return;
    AddUndo(std::make_unique<UndoMute>(nullptr));
    for (Section* s : SelectionList())
        s->SetMute(!s->Mute());
    ChangeFlags |= ChangeRepaintTracks;
}

void SplitSelection() {
    const Ticks marker = GetCursorRange().start;
    const SectionList selected = SelectionList();
    if (std::none_of(selected.begin(), selected.end(),
                     [&](Section* s) { return SpansMarker(*s, marker); }))
        return;
    UndoGroup group(L"Split");
    for (Section* s : selected) {
        if (!SpansMarker(*s, marker)) continue;
        const Ticks offset = SourceOffset(*s, marker);
        // The cut must leave both parts a length; a rounding that reaches an edge does nothing.
        if (offset <= 0 || s->From() + offset >= s->To()) continue;
        std::unique_ptr<Section> second = s->Clone();
        AddUndo(std::make_unique<UndoSectionRange>(s, 0));
        s->SetRange(s->From(), s->From() + offset);
        second->SetRange(second->From() + offset, second->To());
        Track* track = s->OwningTrack();
        Section* raw = second.get();
        const Ticks shift = track->InsertSection(std::move(second), marker);
        AddUndo(std::make_unique<UndoSectionAdd>(track, raw, shift));
    }
    ChangeFlags |= ChangeSelection;
}

void TrimSelection(bool left) {
    const Ticks marker = GetCursorRange().start;
    const SectionList selected = SelectionList();
    if (std::none_of(selected.begin(), selected.end(),
                     [&](Section* s) { return SpansMarker(*s, marker); }))
        return;
    UndoGroup group(left ? L"TrimLeft" : L"TrimRight");
    for (Section* s : selected) {
        if (!SpansMarker(*s, marker)) continue;
        const Ticks offset = SourceOffset(*s, marker);
        if (offset <= 0 || s->From() + offset >= s->To()) continue;
        if (left) {
            s->ChangeRange(0, s->From() + offset, s->To());
            s->SetStart(marker);
        } else {
            s->ChangeRange(0, s->From(), s->From() + offset);
        }
    }
    ChangeFlags |= ChangeSelection;
}

void SelectSectionsFrom(Track* track, Ticks time) {
    if (!track) return;
    for (Section* s : track->Sections())
        if (s->Start() >= time) AddToSelection(s);
}

void UndoCommand(TCMMainForm& form) {
    PlayStop(form);
    if (!GetActiveDrag() && CanUndo()) PerformUndo();
    ChangeFlags |= ChangePreview | ChangeTrackLayout | ChangeSelection;
}

void RedoCommand(TCMMainForm& form) {
    PlayStop(form);
    if (!GetActiveDrag() && CanRedo()) PerformRedo();
    ChangeFlags |= ChangePreview | ChangeTrackLayout | ChangeSelection;
}

namespace {

enum class SelectWhat { All, InTrack, MarkerRight, MarkerRightTrack };

void SelectCommand(SelectWhat what) {
    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(nullptr);
    const Ticks marker = GetCursorRange().start;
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

// The checks in front of the Space Equally dialog; true when the selection can be spaced.
bool SpaceEquallyAllowed() {
    const SectionList& sel = SelectionList();
    if (sel.size() < 2) {
        ShowWarning(L"Select more than one section on a single track.");
        return false;
    }
    Track* track = sel.front()->OwningTrack();
    for (Section* s : sel)
        if (s->OwningTrack() != track) {
            ShowWarning(L"Cannot space sections over more than one track.\nSelect sections on a "
                        L"single track.");
            return false;
        }
    const auto& all = track->Sections();
    size_t first = all.size(), last = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (IsSelected(all[i])) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    for (size_t i = first; i <= last && i < all.size(); ++i)
        if (!IsSelected(all[i])) {
            ShowWarning(L"All selected sections must be adjacent.\nSelect all sections between the "
                        L"first and last ones "
                        L"currently selected on the track.");
            return false;
        }
    return true;
}

} // namespace

void InstallEditCommands(TCMMainForm& form) {
    auto bind = [&form](const char* name, std::function<void()> handler) {
        form.SetHandler(QString::fromLatin1(name), [&form, h = std::move(handler)] {
            h();
            form.UpdateStatus();
            form.UpdateCommandStates();
        });
    };
    bind("ActionUndo", [&form] { UndoCommand(form); });
    bind("ActionRedo", [&form] { RedoCommand(form); });
    bind("ActionCopy", [] { CopySelection(); });
    bind("ActionCut", [] {
        CopySelection();
        DeleteSelection();
    });
    bind("ActionPaste", [] { PasteClipboard(PastePlace::AtMarker); });
    bind("ActionPasteHere", [] { PasteClipboard(PastePlace::AtPointer); });
    bind("ActionDelete", [] { DeleteSelection(); });
    bind("ActionMute", [] { MuteSelection(); });
    bind("ActionSplit", [] { SplitSelection(); });
    bind("ActionTrimLeft", [] { TrimSelection(true); });
    bind("ActionTrimRight", [] { TrimSelection(false); });
    bind("ActionSetLength", [] {});
    bind("ActionSelectAll", [] { SelectCommand(SelectWhat::All); });
    bind("ActionSelectAllInTrack", [] { SelectCommand(SelectWhat::InTrack); });
    bind("ActionSelectAllMarkerRight", [] { SelectCommand(SelectWhat::MarkerRight); });
    bind("ActionSelectAllMarkerRightTrack", [] { SelectCommand(SelectWhat::MarkerRightTrack); });
    // The checks come first, then the dialog.
    form.SetHandler(QStringLiteral("ActionSpaceEqually"), [&form] {
        if (SpaceEquallyAllowed()) SpaceSelectedSections(&form);
    });
}
