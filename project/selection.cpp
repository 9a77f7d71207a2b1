#include "project/selection.h"

#include "project/model.h"
#include "project/section.h"
#include "project/timeline.h"

#include <algorithm>

namespace {
SectionList& selection = Model().selection;
}

SectionList& SelectionList() noexcept {
    return selection;
}

void InitSelection() {
    selection.clear();
}
void FreeSelection() {
    SectionList().swap(selection);
}

void SelectOnly(Section* section) {
    selection.clear();
    if (section) selection.push_back(section);
    ChangeFlags |= ChangeSelection;
}

void AddToSelection(Section* section) {
    if (IsSelected(section)) return;
    selection.push_back(section);
    ChangeFlags |= ChangeSelection;
}

void RemoveFromSelection(Section* section) {
    if (!IsSelected(section)) return;
    std::erase(selection, section);
    ChangeFlags |= ChangeSelection;
}

bool IsSelected(const Section* section) noexcept {
    return std::find(selection.begin(), selection.end(), section) != selection.end();
}

void GetSelectionRange(Ticks& start, Ticks& end) {
    if (selection.empty()) {
        start = end = 0;
        return;
    }
    start = TimelineEnd;
    end = 0;
    for (const Section* s : selection) {
        start = std::min(start, s->Start());
        end = std::max(end, s->End());
    }
}
