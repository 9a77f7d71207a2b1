#include "shell/clipboards.h"

#include "platform/threads/threads.h"
#include "project/section.h"

// SectionClipboard() is defined with the edit commands (mainform_edit.cpp), beside the model's
// clipboard record whose type shares its name.

bool SectionClipboardHasSections() {
    return !SectionClipboard().empty();
}

void FreeSectionClipboard() {
    if (SectionClipboard().empty()) return;
    GlobalLock::LeaveScope away;
    SectionClipboard().clear();
}

namespace {
std::function<bool()>& Query() {
    static std::function<bool()> query;
    return query;
}
} // namespace

void SetEffectsClipboardQuery(std::function<bool()> query) {
    Query() = std::move(query);
}

bool EffectsClipboardHasEffects() {
    return Query() && Query()();
}
