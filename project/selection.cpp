#include "project/selection.h"

#include "project/edits/hold.h"
#include "project/model.h"
#include "project/section.h"
#include "project/timeline.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

namespace {
SectionList& selection = Model().selection;

// A large selection is looked up through a set of its sections, so that a walk over every
// section that asks IsSelected stays linear. The list can be changed through the reference
// SelectionList() hands out, so after any call of it (or when the list's size or storage
// moved) the first question compares the list with the one the set was made from, and makes
// the set again only when they differ; the functions here keep both up to date themselves.
// Reader threads ask while the UI thread waits, but several of them at once: the check is made
// under a lock.
constexpr size_t kIndexedFrom = 32;
struct Index {
    std::mutex lock;
    SectionList listed; // the list the set was made from
    std::unordered_set<const Section*> members;
    std::atomic<uint64_t> generation{0};
    uint64_t checkedAt = ~uint64_t(0);
    const Section* const* data = nullptr;

    [[nodiscard]] bool Current() const noexcept {
        return checkedAt == generation.load(std::memory_order_relaxed) &&
               listed.size() == selection.size() && data == selection.data();
    }
    void Changed() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

    // Sections deleted while in a large selection: out of the set at once, out of the list in
    // one pass at its next use (ForgetDeleted), so deleting many selected sections stays linear.
    std::unordered_set<const Section*> deleted;
};
Index lookup;

// Takes the deleted sections out of the list.
void Purge() {
    if (lookup.deleted.empty()) return;
    std::erase_if(selection, [](const Section* s) { return lookup.deleted.count(s) != 0; });
    lookup.deleted.clear();
    lookup.Changed();
}

} // namespace

SectionList& SelectionList() noexcept {
    Purge();
    lookup.Changed();
    return selection;
}

void InitSelection() {
    lookup.deleted.clear();
    selection.clear();
}
void FreeSelection() {
    lookup.deleted.clear();
    SectionList().swap(selection);
}

void SelectOnly(Section* section) {
    CLIPMERE_REQUIRE_HOLD(true, "SelectOnly");
    lookup.deleted.clear();
    lookup.Changed();
    selection.clear();
    if (section) selection.push_back(section);
    ChangeFlags |= ChangeSelection;
}

void SetSelection(SectionList sections) {
    CLIPMERE_REQUIRE_HOLD(true, "SetSelection");
    lookup.deleted.clear();
    selection = std::move(sections);
    lookup.Changed();
    ChangeFlags |= ChangeSelection;
}

void AddToSelection(Section* section) {
    CLIPMERE_REQUIRE_HOLD(true, "AddToSelection");
    Purge();
    if (IsSelected(section)) return;
    const bool current = lookup.Current();
    selection.push_back(section);
    if (current) {
        // Selecting many sections one by one keeps the set instead of making it again.
        lookup.listed.push_back(section);
        lookup.members.insert(section);
        lookup.data = selection.data();
    }
    ChangeFlags |= ChangeSelection;
}

void RemoveFromSelection(Section* section) {
    CLIPMERE_REQUIRE_HOLD(true, "RemoveFromSelection");
    Purge();
    if (!IsSelected(section)) return;
    lookup.Changed();
    std::erase(selection, section);
    ChangeFlags |= ChangeSelection;
}

bool IsSelected(const Section* section) noexcept {
    if (selection.size() < kIndexedFrom)
        return std::find(selection.begin(), selection.end(), section) != selection.end();
    std::lock_guard hold(lookup.lock);
    if (!lookup.Current()) {
        if (lookup.listed != selection) {
            lookup.listed = selection;
            lookup.members.clear();
            lookup.members.insert(selection.begin(), selection.end());
            for (const Section* gone : lookup.deleted)
                lookup.members.erase(gone);
        }
        lookup.checkedAt = lookup.generation.load(std::memory_order_relaxed);
        lookup.data = selection.data();
    }
    return lookup.members.count(section) != 0;
}

void ForgetDeleted(const Section* section) {
    if (!IsSelected(section)) return;
    if (selection.size() < kIndexedFrom) {
        lookup.Changed();
        std::erase(selection, section);
        return;
    }
    std::lock_guard hold(lookup.lock);
    lookup.deleted.insert(section);
    lookup.members.erase(section);
}

void GetSelectionRange(Ticks& start, Ticks& end) {
    Purge();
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
