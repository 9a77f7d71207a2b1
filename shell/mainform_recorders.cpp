// The Record menu: the audio recorder and the screen recorder, and what they ask of the main
// window through the program's host (playback from the marker, adding recordings to the
// project, hiding the main window and the video window).
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/modelhost.h"
#include "shell/videoform.h"

#include "platform/ui/msgbox.h"
#include "playback/ui/audio_recorder_form.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/audiosection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <QAction>
#include <QCloseEvent>
#include <QTimer>

#include <memory>

namespace {

// The recorders ask while their own window is active, when the window's commands are
// disabled: the commands' roads are taken directly.
void AfterPlayChange() {
    MainForm->UpdateStatus();
    MainForm->UpdateCommandStates();
}

} // namespace

void ShellModelHost::PlayFromMarker() {
    if (!MainForm) return;
    PlayRange(*MainForm, MainForm->Action(QStringLiteral("ActionPlayFromMarker")));
    AfterPlayChange();
}

void ShellModelHost::StopPlayback() {
    if (!MainForm) return;
    PlayStop(*MainForm);
    AfterPlayChange();
}

// Each recording goes onto the selected track (the marker when there is room, else the track
// end) as one undoable step, like any added file, once it is opened off the window thread.
void ShellModelHost::AddMediaFiles(const std::vector<std::wstring>& files) {
    AddRecordedFiles(files);
}

void ShellModelHost::SetMainWindowVisible(bool visible) {
    if (MainForm) MainForm->setVisible(visible);
}

void ShellModelHost::SetVideoFormVisible(bool visible) {
    ::SetVideoFormVisible(visible);
}

void InstallRecorderCommands(TCMMainForm& form) {
    form.SetHandler(QStringLiteral("ActionRecordAudio"), [&form] {
        QTimer::singleShot(0, &form, [&form] { ShowAudioRecorder(&form); });
    });
    form.SetHandler(QStringLiteral("ActionRecordScreen"), [&form] {
        QTimer::singleShot(0, &form, [&form] {
            // The recorder composes on this thread: playback stops first.
            if (form.PlayRender || form.PendingPlay) {
                PlayStop(form);
                form.UpdateCommandStates();
            }
            ShowScreenRecorder(&form);
        });
    });
}
