#pragma once
// What the model uses of the effects subsystem. The effects library implements these
// interfaces; the model declares them so that sections can carry effect lists without
// including a higher library. UI thread only.
#include <memory>
#include <pugixml.hpp>
#include <string>

class Undo;

namespace Fx {

// The ordered effect list of one section (audio sections carry an audio list, picture
// sections a video list). Times are seconds of the section's source time.
class EffectsInterface {
public:
    virtual ~EffectsInterface() = default;

    // Moves every effect window by its anchors from the old to the new source range; equal
    // ranges change nothing.
    virtual void RescaleEffects(double oldStart, double oldEnd, double newStart, double newEnd) = 0;
    // Adds one "Effects" child to the Section element with one "Effect" child per effect.
    virtual void SaveEffects(pugi::xml_node element, double start, double end) const = 0;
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

} // namespace Fx
