#pragma once
// What a project load repaired, beyond the load's problem word (ProjectSettings::loadErrorFlags):
// the names of the sections whose range was repaired, for the load's message. UI thread.
#include <string>
#include <vector>

// Marks the load with LoadRangeRepaired and keeps the section's name for the load's message.
void NoteRangeRepaired(const std::wstring& sectionName);
// The names kept since the last ClearRepairedSections, in the order noted.
[[nodiscard]] std::vector<std::wstring>& RepairedSections();
void ClearRepairedSections();
