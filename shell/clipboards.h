#pragma once
// The editor's clipboards of sections and effects, which the edit and effect commands fill and
// the command enabling reads. UI thread only.
#include <functional>
#include <memory>
#include <vector>

class Section;

// Copies of the sections last copied or cut, in their order; owned here.
[[nodiscard]] std::vector<std::unique_ptr<Section>>& SectionClipboard();
[[nodiscard]] bool SectionClipboardHasSections();
// Deletes the copies; waits for their threads, so the caller leaves GlobalLock around it.
void FreeSectionClipboard();

// Whether the video or the audio effects clipboard holds an effect. The effect commands
// install the question when they land; until then no effect is ever copied.
void SetEffectsClipboardQuery(std::function<bool()> query);
[[nodiscard]] bool EffectsClipboardHasEffects();
