#pragma once
// The selection: the sections editing commands act on, one global list in the order they were
// selected. Changed only on the UI thread under GlobalLock; reader threads ask IsSelected
// while the UI thread waits for them.
#include "project/modelonly.h"
#include "project/ticks.h"

#include <vector>

class Section;
using SectionList = std::vector<Section*>; // not owning

#ifdef CLIPMERE_IN_WINDOW
// A window reads the selection; the edits change it (project/modelonly.h).
[[nodiscard]] const SectionList& SelectionList() noexcept;
#else
[[nodiscard]] SectionList& SelectionList() noexcept;
#endif

CLIPMERE_MODEL_ONLY void InitSelection();
CLIPMERE_MODEL_ONLY void FreeSelection();
// Empties the list, then appends the section when not null; 0x1 in every case.
CLIPMERE_MODEL_ONLY void SelectOnly(Section* section);
// The list becomes `sections` (each once); 0x1.
CLIPMERE_MODEL_ONLY void SetSelection(SectionList sections);
// Appends and sets 0x1 unless already selected.
CLIPMERE_MODEL_ONLY void AddToSelection(Section* section);
// Removes every entry of the section and sets 0x1 when it was selected.
CLIPMERE_MODEL_ONLY void RemoveFromSelection(Section* section);
[[nodiscard]] bool IsSelected(const Section* section) noexcept;
// A section being deleted leaves the selection (no flag): at once from IsSelected, from the
// list before its next use. Cheap when it is not selected; deleting many selected sections
// costs one pass over the list.
CLIPMERE_MODEL_ONLY void ForgetDeleted(const Section* section);
// Earliest Start and latest End of the selected sections; 0 .. 0 when none.
void GetSelectionRange(Ticks& start, Ticks& end);
