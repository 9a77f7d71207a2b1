#pragma once
// The edits of the project's own values: the Project Settings dialog's values and the master
// volume. The picture aspect, the output channels and the aspect correction are read by the
// threads of a playing run as they compose, so they change inside the engine's edit hold
// (project/edits/hold.h); the master volume is read whole by the mixer at each block and
// changes at once. Neither is an undo step (the project is marked modified by the caller). UI
// thread only, under GlobalLock.
#include "project/ticks.h"

namespace Edits {

struct ProjectValues {
    double aspectRatio = 16.0 / 9.0;
    int channels = 2;
    Ticks imageDuration = 0;
    bool aspectCorrection = true;
};

// Whether the values differ from the project's.
[[nodiscard]] bool DifferFromProject(const ProjectValues& values) noexcept;
// The project takes the values; false, nothing changed, when they are the project's already.
bool ChangeProjectValues(const ProjectValues& values);
// The defaults of a new project (ResetProjectSettings): every value above, the master volume
// and the load word; the path and the folders stay.
void ResetProjectValues();
// The master volume (0..2); false, nothing changed, when it is the project's already.
bool SetMasterVolume(double volume);

} // namespace Edits
