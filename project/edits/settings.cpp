/*
 * Compares and stores the project-wide values. ChangeProjectValues asks DifferFromProject first,
 * so equal values return false before a Hold is taken.
 */
#include "project/edits/settings.h"

#include "project/edits/hold.h"
#include "project/projectsettings.h"

namespace Edits {

// One differing field is enough; the comparison is exact, with no tolerance.
bool DifferFromProject(const ProjectValues& values) noexcept {
    const ProjectSettings& p = Project();
    return values.aspectRatio != p.aspectRatio || values.channels != p.channels ||
           values.imageDuration != p.imageDuration || values.aspectCorrection != p.aspectCorrection;
}

bool ChangeProjectValues(const ProjectValues& values) {
    if (!DifferFromProject(values)) return false;
    Hold hold;
    ProjectSettings& p = Project();
    p.aspectRatio = values.aspectRatio;
    p.channels = values.channels;
    p.imageDuration = values.imageDuration;
    p.aspectCorrection = values.aspectCorrection;
    return true;
}

void ResetProjectValues() {
    Hold hold;
    ResetProjectSettings();
}

// False tells the caller that the volume was already exactly this and nothing was written.
bool SetMasterVolume(double volume) {
    ProjectSettings& p = Project();
    if (p.volume == volume) return false;
    p.volume = volume;
    return true;
}

} // namespace Edits
