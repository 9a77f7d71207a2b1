#pragma once
// Undo records of effect lists. Each restores what it captured and returns its inverse, so
// undo followed by redo returns the very same effect objects to the list each time; nothing is
// cloned except by an UndoEffectsEdit made with copies.
//
// Applying any of them marks the list's section for repaint (its effect names and graph), as
// editing does, and takes the engine's edit hold (project/edits/hold.h).
//
// Ownership: a record that has not been applied owns the effects it holds and deletes them when
// it is destroyed; once applied, its effects belong to the list again and it holds none. The
// lists named by a record must outlive it (the history is cleared before sections go away).
// UI thread only.
#include "effects/effectlist.h"
#include "project/undo.h"

#include <memory>
#include <string>
#include <vector>

// The whole list: made with copies (a trim records the effects before rescaling them) or by
// taking over the list's effects (the editor's OK, Paste Effects: the caller then fills the
// list anew). Applying it puts its effects back and holds the list's current ones instead.
class UndoEffectsEdit : public UndoState {
public:
    [[nodiscard]] static std::unique_ptr<UndoEffectsEdit>
    Create(Fx::EffectList& list, const std::wstring& caption, bool copy);
    std::unique_ptr<Undo> Apply() override;

    [[nodiscard]] const std::vector<std::unique_ptr<Fx::Effect>>& Held() const noexcept {
        return held_;
    }

private:
    UndoEffectsEdit(Fx::EffectList& list, const std::wstring& caption);
    Fx::EffectList* list_;
    std::vector<std::unique_ptr<Fx::Effect>> held_;
};

// One effect was appended (a drop from the effect bar); made right after the append.
// Captioned "Add " + the name of the list's last effect.
class UndoEffectAddLast : public UndoState {
public:
    [[nodiscard]] static std::unique_ptr<UndoEffectAddLast> Create(Fx::EffectList& list);
    std::unique_ptr<Undo> Apply() override;

protected:
    UndoEffectAddLast(Fx::EffectList& list, std::wstring caption);
    Fx::EffectList* list_;
};

// The inverse of UndoEffectAddLast: holds the removed effect and appends it again.
class UndoEffectRemoveLast : public UndoEffectAddLast {
public:
    UndoEffectRemoveLast(Fx::EffectList& list, std::unique_ptr<Fx::Effect> effect);
    std::unique_ptr<Undo> Apply() override;

    [[nodiscard]] const Fx::Effect* HeldEffect() const noexcept { return held_.get(); }

private:
    std::unique_ptr<Fx::Effect> held_;
};

// Effects are about to be appended (Append Effects); made right before, remembering the
// list's length. Captioned "Append Effects".
class UndoEffectAppendMany : public UndoState {
public:
    [[nodiscard]] static std::unique_ptr<UndoEffectAppendMany> Create(Fx::EffectList& list);
    std::unique_ptr<Undo> Apply() override;

private:
    explicit UndoEffectAppendMany(Fx::EffectList& list);
    Fx::EffectList* list_;
    int count_;
};

// The inverse of UndoEffectAppendMany: holds the effects taken off the end.
class UndoEffectTruncate : public UndoState {
public:
    UndoEffectTruncate(Fx::EffectList& list, std::vector<std::unique_ptr<Fx::Effect>> effects);
    std::unique_ptr<Undo> Apply() override;

    [[nodiscard]] const std::vector<std::unique_ptr<Fx::Effect>>& Held() const noexcept {
        return held_;
    }

private:
    Fx::EffectList* list_;
    std::vector<std::unique_ptr<Fx::Effect>> held_;
};

// ---- Effect-list edits ----
// Each is one undo step; if it fails nothing is changed. Each takes the engine's edit hold.
class Section;
namespace Fx {

// Appends the effect to the list of `target` (a drop from the effect bar): two steps, the
// selection of `target` ("Selection") and then the effect ("Add " + its name), so that Undo takes
// the effect off first. False (nothing changed) without an effect, or when `list` is not the
// list of `target`.
bool AddEffect(Section& target, const EffectList& list, std::unique_ptr<Effect> effect);
// Pastes the effect clipboard of each selected section's kind into it: replacing its effects
// ("Paste Effects") or after them (append, "Append Effects"). A kind with nothing copied pastes
// an empty list: Paste leaves such a section without effects, Append leaves it as it was.
// False when no selected section has an effect list.
bool PasteEffects(bool append, EffectList& audioSource, EffectList& videoSource);

} // namespace Fx
