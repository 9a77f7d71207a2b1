#pragma once
// The main window's everyday commands: editing the selected sections and the selection, the
// view and play commands, the keyboard, adding media and dropped files, fusing the project to
// a file, and the toolbar's hover previews. Each group binds its handlers in an Install...
// function called from InstallCommands; the roads other parts of the editor use (stopping
// playback, adding a recording, dropping files, the "here" position of the pop-up menus) are
// declared here.
//
// UI thread only, holding GlobalLock.
#include "project/ticks.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QKeyEvent;
class QWidget;
class Section;
class TCMMainForm;
class Track;

void InstallEditCommands(TCMMainForm& form);
void InstallPlayCommands(TCMMainForm& form);
void InstallKeyboard(TCMMainForm& form);
void InstallMediaCommands(TCMMainForm& form);
void InstallFuseCommands(TCMMainForm& form);
void InstallHoverPreviews(TCMMainForm& form);
// The "Effect Toolbar" command and the drag of the effect bar's tiles.
void InstallEffectBarCommands(TCMMainForm& form);

// ---- Project ----
// Asks every section whether its file changed on disk and lists those that did.
void CheckChangedSources(TCMMainForm& form);

// ---- Edit ----
// The section clipboard's block height in rows.
[[nodiscard]] int ClipboardRows();
void CopySelection();
void DeleteSelection();
// Where a paste puts the clipboard's block: at the edit marker, or at the "here" time.
enum class PastePlace { AtMarker, AtPointer };
void PasteClipboard(PastePlace place);
void SplitSelection();
void TrimSelection(bool left);
void MuteSelection();
// Undo and redo as the commands run them (playback stops first; nothing during a drag).
void UndoCommand(TCMMainForm& form);
void RedoCommand(TCMMainForm& form);

// ---- View and play ----
// Stops the run at once: the window shows stopped while the players wind down on their own
// (see TCMMainForm::EndingPlays). A play still waiting for an earlier run to end is forgotten.
void PlayStop(TCMMainForm& form);
void PlayAll(TCMMainForm& form);
// The green glow behind Play All that says the project is playing.
void SetPlayingIndicator(TCMMainForm& form, bool playing);
// The play action decides the range: Resume, From Marker, To Marker, View, Selection, Play
// From Here.
void PlayRange(TCMMainForm& form, QAction* action);
// Peaks of every track and the window's meter while playing (the frame tick calls it).
void UpdateMeters(TCMMainForm& form);
// The screen point the "here" commands act at (where the pop-up menu was opened, or the
// pointer when M or P was pressed), and the time under it (never below 0).
void SetHerePoint(QPoint global);
[[nodiscard]] QPoint HerePoint();
[[nodiscard]] Ticks HereTime(TCMMainForm& form);
// Find: the section whose lower-case name contains the text, after (forward) or before the
// current one in track-then-time order, wrapping; null (after a message) when none matches.
Section* FindSection(const std::wstring& text, Section* current, bool forward);

// ---- Keyboard ----
// The main window's own keys (space, digits, arrows, pages ...). True when the key was used.
bool FormKeyDown(TCMMainForm& form, QKeyEvent* event);
// Windows whose keys go to the main window and that keep its commands available.
void SetKeyForwardingWindow(QWidget* window, bool on);
[[nodiscard]] bool IsKeyForwardingWindow(const QWidget* window);

// ---- Adding media ----
// Adds one file as any kind it opens as (a recording, a file named elsewhere) as one step; a
// negative time chooses the place. Returns the time after the longest part added.
Ticks AddMediaFiles(const std::wstring& file, Ticks start);
// Files dropped on a track (null: below the tracks, a new track takes them) at a time
// (negative: the cursor or the track end). A dropped project opens instead.
void DropFiles(Track* track, Ticks start, const std::vector<std::wstring>& names);
// The roads that add files (the add commands, drops, finished recordings) open them first on a
// thread of their own, one add at a time in the order asked, while the window goes on; each
// add is then made as one step from what the opening found. A finished recording's files are
// added so (at the cursor or the track end of the selected track).
void AddRecordedFiles(const std::vector<std::wstring>& files);
// Whether asked adds are still opening their files or waiting their turn.
[[nodiscard]] bool MediaAddsPending();
// Keeps a thread whose work is done (it has only to end) and joins it later, so that the window
// thread does not wait while a busy machine keeps that thread from a processor for its last
// steps: the threads kept by earlier calls are joined first (each has had a whole round of work
// since to end), and those still kept are joined when the program ends. Window thread.
void JoinLater(std::thread thread);
// Drops the adds still waiting for their files: the project they were asked for is closed.
void ForgetMediaAdds();
// The window closes: waits for a file still opening and drops every add asked.
void EndMediaAdds();
// While one lives, adds whose files are opened wait to be made, in order, until the last one
// ends: opening a project or fusing runs the event loop under its progress window (and its
// messages), and an add made then would go into the half-read project or change the timeline
// being fused. Window thread.
class MediaAddsWait {
public:
    MediaAddsWait() noexcept;
    ~MediaAddsWait();
    MediaAddsWait(const MediaAddsWait&) = delete;
    MediaAddsWait& operator=(const MediaAddsWait&) = delete;
};

// ---- Fuse ----
bool SaveAsAudio(TCMMainForm& form);
bool SaveAsVideo(TCMMainForm& form);
bool SaveAsImage(TCMMainForm& form);

// ---- Hover previews ----
// Clears the picture over the track area.
void LeaveOverlay(TCMMainForm& form);
// The sign an add button's mark shows for its kind (1 audio, 2 video, 3 image, 4 caption) and
// the font families it is written in: the dingbat font's notes, clapper board and camera where
// that font is installed, else the same pictures at their own code points (in Symbola), and
// "A" in Arial (on this system its metric twin).
struct AddGlyph {
    QString text;
    QStringList families;
};
AddGlyph AddGlyphOf(int kind);
