/*
 * Hands the one main form to each command group's Install function in turn, so every group binds
 * its handlers to the same window, one group after another, before InstallCommands returns.
 */
#include "shell/commands.h"

#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/mainform_settings.h"
#include "shell/timeline/timeline.h"

void InstallCommands(TCMMainForm& form) {
    // One line per command group, e.g. InstallEditCommands(form);
    InstallEditCommands(form);
    InstallPlayCommands(form);
    InstallKeyboard(form);
    InstallMediaCommands(form);
    InstallFuseCommands(form);
    InstallHoverPreviews(form);
    InstallRecorderCommands(form);
    InstallSettingsCommands(form);
    InstallTimelineCommands(form);
    InstallDialogCommands(form);
    InstallEffectBarCommands(form);
}
