#include "effects/undo_effects.h"

#include "effects/audioeffect.h"
#include "project/edits/hold.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"

#include <algorithm>

namespace {

// The section shows the list's effect names and may show one of its graphs: both follow.
void MarkSection(Fx::EffectList& list) {
    if (Section* section = Fx::FindSectionOf(list)) section->SetDirty(true);
    ChangeFlags |= ChangeRepaintTracks;
}

} // namespace

// ---- UndoEffectsEdit ----

UndoEffectsEdit::UndoEffectsEdit(Fx::EffectList& list, const std::wstring& caption)
    : UndoState(caption), list_(&list) {}

std::unique_ptr<UndoEffectsEdit> UndoEffectsEdit::Create(Fx::EffectList& list,
                                                         const std::wstring& caption, bool copy) {
    std::unique_ptr<UndoEffectsEdit> record(new UndoEffectsEdit(list, caption));
    if (copy) {
        for (const auto& e : list.Effects())
            if (auto clone = e->Clone()) record->held_.push_back(std::move(clone));
    } else {
        record->held_ = list.TakeAll();
    }
    return record;
}

std::unique_ptr<Undo> UndoEffectsEdit::Apply() {
    // The inverse takes over what the list holds now; the list gets this record's effects.
    std::unique_ptr<UndoEffectsEdit> inverse = Create(*list_, name, false);
    list_->Assign(std::move(held_));
    held_.clear();
    Restore();
    MarkSection(*list_);
    return inverse;
}

// ---- UndoEffectAddLast / UndoEffectRemoveLast ----

namespace {

std::wstring AddCaption(const Fx::Effect* effect) {
    return L"Add " + (effect ? effect->Name() : std::wstring());
}

} // namespace

UndoEffectAddLast::UndoEffectAddLast(Fx::EffectList& list, std::wstring caption)
    : UndoState(std::move(caption)), list_(&list) {}

std::unique_ptr<UndoEffectAddLast> UndoEffectAddLast::Create(Fx::EffectList& list) {
    return std::unique_ptr<UndoEffectAddLast>(
        new UndoEffectAddLast(list, AddCaption(list.At(list.Count() - 1))));
}

std::unique_ptr<Undo> UndoEffectAddLast::Apply() {
    // On an empty list nothing is removed and the inverse holds nothing.
    auto inverse = std::make_unique<UndoEffectRemoveLast>(*list_, list_->TakeLast());
    Restore();
    MarkSection(*list_);
    return inverse;
}

UndoEffectRemoveLast::UndoEffectRemoveLast(Fx::EffectList& list, std::unique_ptr<Fx::Effect> effect)
    : UndoEffectAddLast(list, AddCaption(effect.get())), held_(std::move(effect)) {}

std::unique_ptr<Undo> UndoEffectRemoveLast::Apply() {
    list_->Append(std::move(held_));
    held_.reset();
    auto inverse = UndoEffectAddLast::Create(*list_);
    Restore();
    MarkSection(*list_);
    return inverse;
}

// ---- UndoEffectAppendMany / UndoEffectTruncate ----

UndoEffectAppendMany::UndoEffectAppendMany(Fx::EffectList& list)
    : UndoState(L"Append Effects"), list_(&list), count_(list.Count()) {}

std::unique_ptr<UndoEffectAppendMany> UndoEffectAppendMany::Create(Fx::EffectList& list) {
    return std::unique_ptr<UndoEffectAppendMany>(new UndoEffectAppendMany(list));
}

std::unique_ptr<Undo> UndoEffectAppendMany::Apply() {
    // Take the appended effects off the end, in their order.
    std::vector<std::unique_ptr<Fx::Effect>> appended;
    std::vector<std::unique_ptr<Fx::Effect>> all = list_->TakeAll();
    const size_t keep = std::min(all.size(), static_cast<size_t>(std::max(count_, 0)));
    for (size_t i = keep; i < all.size(); ++i)
        appended.push_back(std::move(all[i]));
    all.resize(keep);
    list_->Assign(std::move(all));
    auto inverse = std::make_unique<UndoEffectTruncate>(*list_, std::move(appended));
    Restore();
    MarkSection(*list_);
    return inverse;
}

UndoEffectTruncate::UndoEffectTruncate(Fx::EffectList& list,
                                       std::vector<std::unique_ptr<Fx::Effect>> effects)
    : UndoState(L"Append Effects"), list_(&list), held_(std::move(effects)) {}

std::unique_ptr<Undo> UndoEffectTruncate::Apply() {
    auto inverse = UndoEffectAppendMany::Create(*list_);
    for (auto& e : held_)
        list_->Append(std::move(e));
    held_.clear();
    Restore();
    MarkSection(*list_);
    return inverse;
}

// ---- Effect-list edits ----

namespace Fx {

bool AddEffect(Section& target, const EffectList& shown, std::unique_ptr<Effect> effect) {
    // The window reads the list const: it is the target's own, changed only here.
    auto* own = dynamic_cast<EffectList*>(target.Effects());
    if (!effect || own != &shown) return false;
    EffectList& list = *own;
    Edits::Hold hold;
    list.Append(std::move(effect));
    AddUndo(std::make_unique<UndoSelection>());
    SelectOnly(&target);
    // Made after the append: it is captioned after the list's last effect.
    AddUndo(UndoEffectAddLast::Create(list));
    MarkSection(list);
    return true;
}

bool PasteEffects(bool append, EffectList& audioSource, EffectList& videoSource) {
    if (SelectionList().empty()) return false;
    Edits::Hold hold;
    bool opened = false;
    const std::wstring caption = append ? L"Append Effects" : L"Paste Effects";
    for (Section* section : SelectionList()) {
        auto* list = dynamic_cast<EffectList*>(section->Effects());
        if (!list) continue;
        const bool audio = dynamic_cast<AudioEffectsInterface*>(list) != nullptr;
        EffectList& source = audio ? audioSource : videoSource;
        // The command's enabling asks that something was copied; a kind with nothing copied
        // gets nothing, so Paste leaves such a section without effects (one undo step away).
        if (!opened) {
            PushUndoEnd();
            opened = true;
        }
        if (append)
            AddUndo(UndoEffectAppendMany::Create(*list));
        else // the group carries the caption
            AddUndo(UndoEffectsEdit::Create(*list, std::wstring(), false));
        source.CopyEffectsTo(*list);
        section->SetDirty(true);
    }
    if (opened) PushUndoBegin(caption);
    return opened;
}

} // namespace Fx
