#pragma once
// What a project load repaired, for the load's message (ProjectSettings::loadErrorFlags). UI
// thread.

// Marks the load with LoadRangeRepaired: a section's range was repaired.
void NoteRangeRepaired();
