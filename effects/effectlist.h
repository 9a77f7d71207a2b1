#pragma once
// The ordered effect list of one section, with the operations the system performs on a
// section's effects as a whole: create by name, read and write the "Effects" element, copy,
// clear, follow a change of the section's range, release after a run, find a parameter for the
// graph view, and run the editor with undo. Section kinds derive from the audio or video list
// (AudioEffectsInterface, effects/audioeffect.h), so the section that owns a list is the list
// object itself; the main window keeps one list of each kind as its effect clipboard.
//
// The list owns its effects. An effect leaves the list only into an undo record or an editor,
// which then own it. Everything here runs on the UI thread except ReleaseEffects, which a
// player's thread calls after its run.
#include "effects/effect.h"
#include "project/effects_services.h"
#include "project/projectfile.h"

#include <memory>
#include <string>
#include <vector>

class Section;

namespace Fx {

class EffectList : public EffectsInterface, public LegacyEffectTimes {
public:
    EffectList() = default;
    // ClearEffects.
    ~EffectList() override;

    // ---- The list's own operations ----
    // A new effect of this list's family by name, or null for an unknown name.
    [[nodiscard]] virtual std::unique_ptr<Effect>
    CreateEffect(const std::wstring& name, double start, double finish) const = 0;
    // A new editor over this list, or null when none can be shown.
    [[nodiscard]] virtual std::unique_ptr<EffectEditor> OpenEditor() = 0;

    // ---- EffectsInterface ----
    // Appends the effects under the element's "Effects" child (none: nothing); an entry with
    // an unknown name is skipped. "Name" names the effect, else "EffectName".
    void LoadEffects(pugi::xml_node node, double start, double end) override;
    // Appends "Effects" (also for an empty list) with one "Effect" per effect.
    using EffectsInterface::SaveEffects;
    void SaveEffects(XmlOut& out, double start, double end) const override;
    // Appends a clone of each effect, in order; effects that cannot be cloned are left out.
    // A destination that is not an EffectList receives nothing.
    void CopyEffectsTo(EffectsInterface& destination) const override;
    // Keeps each effect's anchored edges and graph points in place when the section's range
    // changes; equal ranges touch nothing. Non-finite ranges are ignored.
    void RescaleEffects(double oldStart, double oldEnd, double newStart, double newEnd) override;
    void ReleaseEffects() override;
    // Files of version "1.00" kept effect windows and graph times as fractions 0..1 of the
    // section: each window edge becomes from + length x edge, each point time from + length x t.
    void ScaleEffectTimes(double length, double from) override;
    // Runs the editor; on OK records one undo step captioned after the editor, takes the
    // edited list and marks the section's graph as changed. Returns the section's previous
    // graph-changed mark after OK, the dialog's result minus one otherwise. OK on effects the
    // same as before (as the project file would hold them) records nothing and returns 0.
    int EditEffects() override;
    // An UndoEffectsEdit holding clones of the effects (kind 1) or the effects themselves
    // (kind 0: the caller empties the list with TakeAll and fills it anew).
    [[nodiscard]] std::unique_ptr<Undo> CreateUndoEffectsEdit(const std::wstring& caption,
                                                              int kind) override;

    // Deletes every effect in order and empties the list.
    void ClearEffects();
    // The first parameter, in list order, of an effect of that name whose parameter of that
    // name has that group text ("" for none). Exact comparisons.
#ifndef CLIPMERE_IN_WINDOW
    [[nodiscard]] Param::Parameter* FindParameter(const std::wstring& effectName,
                                                  const std::wstring& group,
                                                  const std::wstring& parameterName) const;
#else
    // In window code a const list (the model's, through Section::ConstEffects) gives its
    // effects and their parameters const; a list the window owns gives them as they are.
    [[nodiscard]] const Param::Parameter* FindParameter(const std::wstring& effectName,
                                                        const std::wstring& group,
                                                        const std::wstring& parameterName) const;
    [[nodiscard]] Param::Parameter* FindParameter(const std::wstring& effectName,
                                                  const std::wstring& group,
                                                  const std::wstring& parameterName) {
        return const_cast<Param::Parameter*>(
            static_cast<const EffectList&>(*this).FindParameter(effectName, group, parameterName));
    }
#endif

    // ---- Direct access (undo records, the editor, the clipboard commands) ----
    [[nodiscard]] int Count() const noexcept {
        return static_cast<int>(effects_.size());
    }
#ifndef CLIPMERE_IN_WINDOW
    [[nodiscard]] Effect* At(int i) const noexcept {
        return i >= 0 && i < Count() ? effects_[i].get() : nullptr;
    }
    [[nodiscard]] const std::vector<std::unique_ptr<Effect>>& Effects() const noexcept {
        return effects_;
    }
#else
    [[nodiscard]] Effect* At(int i) noexcept {
        return i >= 0 && i < Count() ? effects_[i].get() : nullptr;
    }
    [[nodiscard]] const Effect* At(int i) const noexcept {
        return i >= 0 && i < Count() ? effects_[i].get() : nullptr;
    }
    [[nodiscard]] const std::vector<std::unique_ptr<Effect>>& Effects() noexcept {
        return effects_;
    }
    [[nodiscard]] ConstView<Effect> Effects() const noexcept {
        return ConstView<Effect>(effects_);
    }
#endif
    // Appends an effect (null is ignored); returns it, now owned by the list.
    Effect* Append(std::unique_ptr<Effect> effect);
    // Removes the last effect and hands it over; null on an empty list.
    std::unique_ptr<Effect> TakeLast();
    // Hands over every effect, leaving the list empty.
    std::vector<std::unique_ptr<Effect>> TakeAll();
    // Replaces the content by the given effects (the old ones are deleted).
    void Assign(std::vector<std::unique_ptr<Effect>> effects);

protected:
    std::vector<std::unique_ptr<Effect>> effects_;

private:
    // The effects as the project file holds them for a section from `start` to `end` seconds.
    static std::string EffectsText(const std::vector<std::unique_ptr<Effect>>& effects,
                                   double start, double end);
};

// The section of the project's tracks that carries this list: the list itself when it is a
// section, else the track section whose Effects() it is; null when no track holds it.
[[nodiscard]] Section* FindSectionOf(const EffectsInterface& list);

// The setting of an effect of the section's list that the timeline's graph shows (null when the
// list has none): the main window's graph shows its points and hands it to the point edits.
[[nodiscard]] CLIPMERE_NOT_IN_DIALOGS Param::Parameter*
FindGraphParameter(Section& section, const std::wstring& effectName, const std::wstring& group,
                   const std::wstring& settingName);

} // namespace Fx
