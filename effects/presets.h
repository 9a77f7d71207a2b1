#pragma once
// The presets file: named sets of effect settings in one XML file per user,
// "ClipmerePresets.xml" in the settings folder, and the shipped copy of the same name beside
// the program that the first run after setup merges into it.
//
//   <ClipmerePresets Version="1">
//     <AudioPresets>                       group text + "Presets"
//       <Presets Name="Flanger">           one per effect, in the order of first use
//         <Preset Name="..." Enabled=... Start=... Finish=... AnchorStart=...
//                 AnchorFinish=... PresetName=... EffectName="Flanger">
//           <Parameters>...</Parameters> <Settings>...</Settings>
//
// Every operation opens, reads and (when it changes something) writes the whole file; no
// document stays open in between. Writes go through a temporary file renamed over the target.
// UI thread only.
#include <memory>
#include <pugixml.hpp>
#include <string>

namespace Fx {

// The host's presets file (EngineServices::PresetsFilePath), else GetSettingsFolder() +
// "ClipmerePresets.xml", computed once per run; empty when there is no settings folder.
[[nodiscard]] std::wstring PresetsFilePath();

// The document of a presets file with its "ClipmerePresets" root, or null. A missing,
// unreadable or malformed file, or one with another root, gives null unless `create` is set,
// which gives a document with a fresh root of "Version" "1".
[[nodiscard]] std::unique_ptr<pugi::xml_document> OpenPresetsFile(const std::wstring& path,
                                                                  bool create);
// Writes the document to the path atomically (indented). False on failure.
bool SavePresetsFile(const pugi::xml_document& document, const std::wstring& path) noexcept;

// The first child element of `element` whose "Name" equals `name`.
[[nodiscard]] pugi::xml_node FindChildByName(pugi::xml_node element, const std::wstring& name);

// The effect's "Presets" element (empty preset name) or its "Preset" element in the user's
// file. With `create` the file, group element, effect element and preset element are made as
// needed. The document is left in `holder` (reset when nothing was found without create).
[[nodiscard]] pugi::xml_node FindPresetNode(std::unique_ptr<pugi::xml_document>& holder,
                                            const std::wstring& group,
                                            const std::wstring& effectName,
                                            const std::wstring& presetName, bool create);

// Brings the children of `source` into `target`, level by level. Elements with a "Name" pair
// with the target's first element of that name; elements without one pair by element name.
// Text and other non-element nodes are skipped. A paired element is replaced by a copy of the
// source's element into which the target's one was merged first (so the roles alternate from
// level to level); below an element named `stopName` (and for "Preset" elements, which are
// one unit each) the source's copy replaces the target's whole.
void MergePresetNodes(pugi::xml_node target, pugi::xml_node source, const std::wstring& stopName);

// The first-run merge of the shipped copy (program folder) into the user's file. A user file of
// an old version asks whether to replace it instead (through the model's host).
void MergeEffectPresets();
// The same with the shipped file named (tests and the installer's checks).
void MergeEffectPresetsFrom(const std::wstring& shippedPath);

} // namespace Fx
