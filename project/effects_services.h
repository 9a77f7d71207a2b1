#pragma once
// What the model uses of the effects subsystem. The effects library implements these
// interfaces; the model declares them so that sections can carry effect lists without
// including a higher library. UI thread only.
#include "project/xmlout.h"

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

class Undo;

namespace Fx {

class Effect;

// The ordered effect list of one section (audio sections carry an audio list, picture
// sections a video list). Times are seconds of the section's source time.
class EffectsInterface {
public:
    virtual ~EffectsInterface() = default;

    // Moves every effect window by its anchors from the old to the new source range; equal
    // ranges change nothing.
    virtual void RescaleEffects(double oldStart, double oldEnd, double newStart, double newEnd) = 0;
    // Adds one "Effects" child to the open Section element with one "Effect" child per effect.
    virtual void SaveEffects(XmlOut& out, double start, double end) const = 0;
    // The same under a pugixml Section element.
    void SaveEffects(pugi::xml_node element, double start, double end) const {
        XmlNodeOut out(element);
        SaveEffects(out, start, end);
    }
    // Reads the node's "Effects" child (none: nothing).
    virtual void LoadEffects(pugi::xml_node node, double start, double end) = 0;
    // Appends a clone of every effect of this list to the destination, in order.
    virtual void CopyEffectsTo(EffectsInterface& destination) const = 0;
    // Releases what each effect holds for a run (an audio effect detaches its input).
    virtual void ReleaseEffects() = 0;
    // Opens the effect editor on copies; on OK records the undo step and takes the edited
    // list. Returns the dialog's modal result.
    virtual int EditEffects() = 0;
    // A new undo record holding a copy of the list's effects, restored by its Apply.
    [[nodiscard]] virtual std::unique_ptr<Undo> CreateUndoEffectsEdit(const std::wstring& caption,
                                                                      int kind) = 0;
};

// What EditEffects needs of an effect editor dialog. The editor works on clones of the list's
// effects; on OK the list takes the editor's working list over.
class EffectEditor {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    virtual ~EffectEditor() = default;
    // Shows the dialog modally; 1 for OK.
    virtual int Run() = 0;
    // "Audio Effects" or "Video Effects": the caption of the undo step an OK records.
    [[nodiscard]] virtual std::wstring Caption() const = 0;
    // Hands over the working list (after freeing the on-screen handles of its graph points);
    // the editor keeps nothing of it.
    virtual std::vector<std::unique_ptr<Effect>> TakeEffects() = 0;
};

} // namespace Fx
