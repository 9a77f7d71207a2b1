#pragma once
// How the rest of the program opens the caption editor.
//
// - Editing an existing caption section: the program's host answers
//   UserInterfaceHost::CreateCaptionOptions with MakeCaptionEditor; CaptionSection::ShowOptions()
//   (the section's settings command) then opens the editor on the section's caption and, after OK,
//   applies caption, size, scrolling, display time and title bar colour as one undo step
//   ("Caption Settings"), pushing later sections on the track right when the caption grew
//   longer.
// - "Add Caption": AddCaptionToTrack() runs the editor on a new caption and, after OK, puts the
//   new section at the end of the track (a new track when none is given) as one undo step
//   ("Add Section", through the add edit of project/edits/adds.h) and selects it.
//
// UI thread only, under GlobalLock.
#include <memory>

class CaptionOptionsDialog;
class CaptionSection;
class QWidget;
class Track;

// The editor as the section's settings dialog, filled from the section.
[[nodiscard]] std::unique_ptr<CaptionOptionsDialog> MakeCaptionEditor(CaptionSection& section);

// Runs the editor on a new caption. Null when the user cancelled; otherwise a section built
// from the caption and its display time, in no track yet.
[[nodiscard]] std::unique_ptr<CaptionSection> NewCaptionSection(QWidget* owner = nullptr);

// "Add Caption": NewCaptionSection, then the section goes to the end of `track` (null: a new
// track below the last) as one step and becomes the only selected section. Returns it, or null
// when cancelled.
CaptionSection* AddCaptionToTrack(Track* track, QWidget* owner = nullptr);
