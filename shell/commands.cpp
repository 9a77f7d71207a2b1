#include "shell/commands.h"

#include "shell/mainform.h"
#include "shell/mainform_settings.h"
#include "shell/timeline/timeline.h"

void InstallCommands(TCMMainForm& form) {
    // One line per command group, e.g. InstallEditCommands(form);
    InstallRecorderCommands(form);
    InstallSettingsCommands(form);
    InstallTimelineCommands(form);
}
