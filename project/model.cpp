/*
 * Holds the single project state object and returns it, with the state kept around it, to that of
 * a new project.
 */
#include "project/model.h"

#include "project/filesection.h"
#include "project/section.h"
#include "project/track.h"

ProjectModel::ProjectModel() = default;
ProjectModel::~ProjectModel() = default;

ProjectModel& Model() noexcept {
    // Built on the first call; C++ lets only one thread construct it.
    static ProjectModel model;
    return model;
}

void ResetModel() {
    ClearUndo();
    ClearRedo();
    Model().savePoint.Reset();
    Clipboard() = SectionClipboard{};
    DeleteAllTracks();
    InitSelection();
    TrackHeight = 120;
    ResetTimeline();
    ResetProjectSettings();
    ReplacementFolder().clear();
    ProjectLoadCancelled() = false;
    ProjectFilesRelocated() = false;
}
