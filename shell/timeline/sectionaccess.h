#pragma once
// Sections as a screen reader sees them: selectable items whose selected state follows the
// timeline's selection. UI thread only.
class TSectionFrame;

// Makes the accessible interface of every section frame (once; before a frame is asked for one).
void InstallSectionAccessibility();
// Tells a screen reader that a frame's selected state changed.
void NotifySectionSelected(TSectionFrame& frame);
