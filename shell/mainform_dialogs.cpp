// Commands whose dialogs live in shell/dialogs and the other editors: Move, Move Marker,
// Space Equally, Grid, Add Caption, Add Overlay, the fuse settings dialogs and the audio and
// video effect editors.
#include "audiofile/settings.h"
#include "captions/ui/captioneditor.h"
#include "playback/ui/audioeffecteditor.h"
#include "playback/ui/videoeffecteditor.h"
#include "project/edits/adds.h"
#include "project/effects_services.h"
#include "project/overlaysection.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/commands.h"
#include "shell/dialogs/audiosettingsform.h"
#include "shell/dialogs/gridform.h"
#include "shell/dialogs/moveform.h"
#include "shell/dialogs/overlayform.h"
#include "shell/dialogs/snapshotform.h"
#include "shell/dialogs/videosettingsform.h"
#include "shell/fusesettings.h"
#include "shell/mainform.h"
#include "shell/modelhost.h"
#include "shell/options.h"
#include "shell/timeline/timeline.h"
#include "shell/tracknew.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTimer>

// Connects the main window's commands and the fuse code to the dialogs that serve them. The two
// ShellModelHost methods hand a new effect editor to the caller, who owns it.
// InstallDialogCommands does the rest in one pass: it registers a deferred handler per menu
// action, then installs the runners that show the audio, video and snapshot settings dialogs. A
// handler runs its dialog and, if accepted, applies the result to the project or the options; the
// audio and video runners copy the choices into a settings struct and return false on cancel.
std::unique_ptr<Fx::EffectEditor>
ShellModelHost::CreateAudioEffectEditor(const AudioEffectsInterface& list) {
    return OpenAudioEffectEditor(list);
}

std::unique_ptr<Fx::EffectEditor>
ShellModelHost::CreateVideoEffectEditor(const VideoEffectsInterface& list) {
    return OpenVideoEffectEditor(list);
}

namespace {
// A section just added (the edit selected it and widened the view to show it): the rows
// follow a track made on the way.
void ShowAddedSection(TCMMainForm& form) {
    form.LayoutTrackRows();
    form.UpdateStatus();
}
} // namespace

void InstallDialogCommands(TCMMainForm& form) {
    // Each dialog opens from the event loop, so a screen reader's "press" returns at once.
    auto later = [&form](void (*run)(TCMMainForm&)) {
        // The form is the timer's context object, so a pending call is dropped if the form is
        // destroyed first. Because run is a plain function pointer, the handlers passed in can't
        // capture anything and must reach the window through their parameter.
        return [&form, run] { QTimer::singleShot(0, &form, [&form, run] { run(form); }); };
    };
    form.SetHandler(QStringLiteral("ActionMove"), later([](TCMMainForm& f) { RunMoveDialog(&f); }));
    form.SetHandler(QStringLiteral("ActionMoveMarker"),
                    later([](TCMMainForm& f) { RunMoveMarkerDialog(&f); }));
    form.SetHandler(QStringLiteral("MenuGrid"), later([](TCMMainForm& f) {
                        // Cancelling ends here, so neither the stored options nor the snap check
                        // mark is touched.
                        if (!RunGridDialog(&f)) return;
                        BXRegistry options(Opt::Branch);
                        SaveGridSettings(options);
                        // The dialog can change snapping too, so the menu item is brought back in
                        // line with the grid settings.
                        if (QAction* snap = f.Action(QStringLiteral("MenuGridSnap")))
                            snap->setChecked(Grid().snap);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddCaption"), later([](TCMMainForm& f) {
                        // No track selected: the caption goes onto a new one, in its step.
                        if (AddCaptionToTrack(SelectedTrack(), &f)) ShowAddedSection(f);
                        f.UpdateCommandStates();
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddOverlay"), later([](TCMMainForm& f) {
                        NewOverlayChoice choice;
                        // Both operands become double before the division to keep fractions: a
                        // duration of two and a half times TicksPerSecond gives 2.5, not 2. The
                        // accepted value is turned back into ticks below.
                        choice.seconds = double(Project().imageDuration) / double(TicksPerSecond);
                        if (!RunNewOverlayDialog(&f, choice)) return;
                        auto section = std::make_unique<OverlaySection>(
                            choice.title, SecondsToTicks(choice.seconds), choice.width,
                            choice.height);
                        // The colour has to be set before the move on the next line, which leaves
                        // this pointer null.
                        section->SetColour(choice.colour);
                        Edits::AddSectionAtEnd(SelectedTrack(), std::move(section));
                        ShowAddedSection(f);
                        f.UpdateCommandStates();
                    }));

    SetAudioSettingsRunner([](QWidget* owner, Bap::AudioFile& writer, AudioFuseSettings& out) {
        TAudioSettingsForm dialog(owner, writer);
        if (dialog.exec() != TBaseForm::kResultOk) return false;
        // The settings struct takes ownership of the chosen format, and whatever format it held
        // before is deleted.
        out.format.reset(dialog.CreateChosenFormat());
        out.range = dialog.Range->currentIndex();
        // Accepting the dialog isn't enough: without a format the runner still reports false,
        // though the range has already been written.
        return out.format != nullptr;
    });
    SetVideoSettingsRunner(
        [](QWidget* owner, Bvid::VideoFile& writer, bool soundEnabled, VideoFuseSettings& out) {
            TVideoSettingsForm dialog(owner, writer);
            // Set before exec, so the dialog opens in the right state for a project with or
            // without sound.
            dialog.SetAudioEnabled(soundEnabled);
            if (dialog.exec() != TBaseForm::kResultOk) return false;
            dialog.GetResolution(out.width, out.height);
            out.frameRate = dialog.FrameRate->value();
            // Scaled by 1000, as the audio rate is below: 192 kbps there becomes 192000.
            out.videoBitRate = dialog.VideoBitrate->value() * 1000;
            out.channels = dialog.ChosenChannels();
            out.audioRate = dialog.ChosenSamplingRate();
            out.audioBitRate = dialog.ChosenAudioKbps() * 1000;
            out.range = dialog.Range->currentIndex();
            // The list position itself is stored, so 0 is stretch, 1 letterbox and 2 crop;
            // reordering the entries would change what is fused.
            out.fit = dialog.AspectRatioCorrection->currentIndex(); // stretch, letterbox, crop
            out.playWhenFinished = dialog.Play->isChecked();
            return true;
        });
    SetSnapshotSettingsRunner(RunSnapshotDialog);
}
