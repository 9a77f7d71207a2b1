#pragma once
// The process-wide state of the open project, gathered in one object: the track list and its
// rows, the selected and solo tracks, the section selection, the clipboard, the undo and redo
// lists, the view and cursor, the modified flag and the change flags, the counters and row
// sizes, the project settings with their load flags, and the relocation state of a load.
//
// The accessors the rest of the code uses (TrackList, SelectionList, Clipboard, Project,
// GetViewRange, ChangeFlags, TrackCounter ...) are thin functions and references over Model();
// new code may use either. ResetModel returns everything to the state of a new project.
//
// UI thread under GlobalLock, except changeFlags (see project/timeline.h).
#include "project/modelonly.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/undo.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class Track;

struct ProjectModel {
    ProjectModel();
    ~ProjectModel();
    ProjectModel(const ProjectModel&) = delete;
    ProjectModel& operator=(const ProjectModel&) = delete;

    // ---- Tracks ----
    std::vector<Track*> trackList; // owned; deleted by DeleteAllTracks
    std::vector<Track*> trackRows; // the tracks in row order; not owning
    Track* selectedTrack = nullptr;
    Track* soloTrack = nullptr;
    int trackCounter = 1;       // number for the next default name
    int trackHeight = 120;      // row height; 35 selects the compact header
    float trackHeaderWidth = 0; // width of the header column
    int sectionDetail = 3;      // how picture sections paint: 0 none, 3 low, 7 high

    // ---- Selection, clipboard, undo ----
    SectionList selection;
    SectionClipboard clipboard;
    std::list<std::unique_ptr<Undo>> undoList; // newest at the front
    std::list<std::unique_ptr<Undo>> redoList;

    // ---- Timeline ----
    ViewRange view;
    CursorRange cursor;
    SavePoint savePoint;   // the undo position of the last save (see project/undo.h)
    bool modified = false; // IsModified() as last shown (ChangeModified on a change)
    std::atomic<uint32_t> changeFlags{0};

    // ---- Settings and loading ----
    ProjectSettings settings;
    std::wstring replacementFolder; // where the relocation found the last missing file
    bool loadCancelled = false;     // the user cancelled the load in progress
    bool loadRelocated = false;     // the load found a missing file in another folder
};

#ifdef CLIPMERE_IN_WINDOW
// A window reads the model; the edits change it (project/modelonly.h).
[[nodiscard]] const ProjectModel& Model() noexcept;
#else
[[nodiscard]] ProjectModel& Model() noexcept;
#endif

// Back to a new project: no tracks (deleted), no selection, empty clipboard and undo lists,
// cursor at 0, the default view, not modified, no selected or solo track, the first track
// number, the default row height and project settings, no relocation folder. The change flags
// raised on the way stay set for the interface to pick up. UI thread under GlobalLock.
CLIPMERE_MODEL_ONLY void ResetModel();
