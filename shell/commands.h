#pragma once
// Where the command groups of the main window bind their handlers. Each group (file, edit,
// track, view and play, effects, adding media ...) has one Install function in its own file
// and one line in InstallCommands; the main window calls it once, after its actions and menus
// exist. UI thread only.
class TCMMainForm;

void InstallCommands(TCMMainForm& form);
void InstallRecorderCommands(TCMMainForm& form);
void InstallDialogCommands(TCMMainForm& form);
