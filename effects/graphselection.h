#pragma once
// The effect setting that the timeline draws inside every section: effect name, setting name
// and group (empty texts while none is chosen). Chosen with the effect setting list
// (effects/ui/effectsettinglistform.h); the section frames look it up in their own effect
// lists with Fx::EffectList::FindParameter. Kept for the run, never saved. UI thread only.
#include <string>

namespace Fx {

struct GraphSelection {
    std::wstring effectName;
    std::wstring settingName;
    std::wstring group;
};

[[nodiscard]] GraphSelection& CurrentGraphSelection() noexcept;

} // namespace Fx
