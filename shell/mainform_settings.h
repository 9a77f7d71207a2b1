#pragma once
// The settings, effect and tool commands of the main window (mainform_settings.cpp), public
// for the tests and for the commands of other files. UI thread only.
#include <string>
#include <vector>

class Section;
class TCMMainForm;
namespace Fx {
class EffectList;
}

void InstallSettingsCommands(TCMMainForm& form);

// The effect clipboards of Copy Effects / Paste Effects; they live for the whole run.
Fx::EffectList& AudioEffectsClipboard();
Fx::EffectList& VideoEffectsClipboard();

// Section Settings: one selected section's dialog, else the warning.
void OptionsSection();
void EffectAdd(TCMMainForm& form);
void EffectCopy();
// Paste Effects (append false) or Append Effects over the selected sections, one undo step.
// Sections whose kind has nothing copied keep their effects.
void EffectPaste(bool append);
void TrackSize(TCMMainForm& form, int height);
// The external audio editor's arguments: the section's file, then "-region:FROM,TO" in
// seconds with five decimals when the section uses less than its whole file.
[[nodiscard]] std::vector<std::wstring> AudioEditorArguments(const Section& section);
void OpenInAudioEditor(const Section& section);
void CollectExecute(TCMMainForm& form);

// ---- The section graph view (mainform_graphs.cpp) ----
void InstallGraphCommands(TCMMainForm& form);
// Marks every section so its frame rebuilds its graph, and repaints the track area.
void RepaintAllSections();
// Fade Graph / Setting Graph (after the action has flipped its own check) and Select Graph
// Setting; the setting list opens when a setting graph is wanted and none has been chosen.
void EffectFadeGraph(TCMMainForm& form);
void EffectParameterGraph(TCMMainForm& form);
void EffectSelectSetting(TCMMainForm& form);
// Preset Graphs item 0..12 (menu order) on the shown graph of every selected section, one undo
// step "Graph Preset"; false (and no undo step) when no selected section shows a graph.
bool GraphPreset(int item);
