#include "shell/commands.h"

#include "shell/mainform.h"

void InstallCommands(TCMMainForm& form) {
    // One line per command group, e.g. InstallEditCommands(form);
    InstallRecorderCommands(form);
    (void)form;
}
