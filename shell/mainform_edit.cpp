// The Edit commands mapped onto the edits below the window (project/edits/sections.h): undo
// and redo, the section clipboard (copy, cut, paste at the marker or at the pointer), delete,
// mute, split and trim at the marker, the selection commands and the checks in front of Space
// Equally. The window only says where (marker, pointer) and shows the result.
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "project/edits/sections.h"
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

std::vector<std::unique_ptr<Section>>& SectionClipboard() {
    // The model keeps the clipboard, so the undo records of Copy can take and restore it.
    return Clipboard().sections;
}

int ClipboardRows() {
    return Edits::ClipboardRows();
}

void CopySelection() {
    Edits::CopySelection();
}

void DeleteSelection() {
    Edits::DeleteSelection();
}

void PasteClipboard(PastePlace place) {
    if (!MainForm) return;
    const Ticks at = place == PastePlace::AtPointer ? HereTime(*MainForm) : GetCursorRange().start;
    if (Edits::PasteClipboard(at)) MainForm->LayoutTrackRows();
}

void MuteSelection() {
    Edits::MuteSelection();
}

void SplitSelection() {
    Edits::SplitSelection(GetCursorRange().start);
}

void TrimSelection(bool left) {
    Edits::TrimSelection(GetCursorRange().start, left);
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

using Edits::SelectWhat;

void SelectCommand(SelectWhat what) {
    Edits::SelectSections(what, GetCursorRange().start);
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
    bind("ActionCut", [] { Edits::CutSelection(); });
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
    // The checks come first, then the dialog; both from the event loop, so a screen reader's
    // "press" returns at once rather than when the warning or the dialog closes.
    form.SetHandler(QStringLiteral("ActionSpaceEqually"), [&form] {
        QTimer::singleShot(0, &form, [&form] {
            if (SpaceEquallyAllowed()) SpaceSelectedSections(&form);
        });
    });
}
