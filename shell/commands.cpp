#include "shell/commands.h"

#include "shell/mainform.h"
#include "shell/mainform_settings.h"

void InstallCommands(TCMMainForm& form) {
    // One line per command group, e.g. InstallEditCommands(form);
    InstallRecorderCommands(form);
    (void)form;
    InstallSettingsCommands(form);
}
