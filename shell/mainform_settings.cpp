// The settings, effect and tool commands of the main window: section, track and project
// settings, adding and copying effects, track height, opening a section in the external audio
// editor and collecting the project's files.
#include "shell/mainform_settings.h"
#include "audiofile/settings.h"
#include "effects/audioeffect.h"
#include "effects/undo_effects.h"
#include "platform/core/spawn.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "playback/render.h"
#include "project/audiosection.h"
#include "project/model.h"
#include "project/picturesection.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/clipboards.h"
#include "shell/commands.h"
#include "shell/dialogs/collectform.h"
#include "shell/dialogs/projectoptionsform.h"
#include "shell/dialogs/sectionoptionsform.h"
#include "shell/dialogs/trackoptionsform.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/timeline/trackframe.h"
#include "videofx/videoeffect.h"

#include <QAction>
#include <QTimer>

#include <cmath>

namespace {

// The list is built on the first call and kept until the program ends, so every caller shares the
// same one. Its concrete type marks it as audio, the distinction EffectCopy also tests for.
Fx::EffectList& AudioClipboard() {
    static AudioEffectsInterface list;
    return list;
}
Fx::EffectList& VideoClipboard() {
    static VideoEffectsInterface list;
    return list;
}

// A play can be waiting in PendingPlay for the previous run's sound to end while PlayRender is
// still null. Testing both keeps such a play from starting later, behind a dialog. When neither is
// set, PlayStop is skipped along with its relayout of the video window and overlays.
void StopPlayback(TCMMainForm& form) {
    if (!form.PlayRender && !form.PendingPlay) return;
    PlayStop(form);
    form.UpdateCommandStates();
}

// Runs `body` from the event loop, so that a screen reader's "press" returns at once.
void Later(TCMMainForm& form, std::function<void()> body) {
    // The form is the timer's context object, so the body is dropped if the form is destroyed
    // before the event loop reaches it.
    QTimer::singleShot(0, &form, std::move(body));
}

} // namespace

Fx::EffectList& AudioEffectsClipboard() {
    return AudioClipboard();
}
Fx::EffectList& VideoEffectsClipboard() {
    return VideoClipboard();
}

void OptionsSection() {
    if (SelectionList().size() != 1) {
        ShowWarning(L"Please select one section for settings.");
        return;
    }
    SelectionList().front()->ShowOptions();
    // Set whenever the dialog returns, without asking whether it changed anything.
    ChangeFlags |= ChangeSelection | ChangeRepaintTracks;
}

void EffectAdd(TCMMainForm& form) {
    const size_t sel = SelectionList().size();
    if (sel == 0) return;
    if (sel > 1) {
        ShowError(L"Cannot add an effect to more than one section at a time.\nPlease select one "
                  L"section.");
        return;
    }
    // Playback stops only once exactly one section is known to be selected, so a refused command
    // leaves it running.
    StopPlayback(form);
    SelectionList().front()->EditEffects();
}

void EffectCopy() {
    if (SelectionList().size() != 1) {
        ShowWarning(L"Effects can be copied from only one section.  Please select one section.");
        return;
    }
    // With no effect list on the section, the return comes before the clear and the earlier
    // clipboard contents survive.
    const Fx::EffectsInterface* list = SelectionList().front()->ConstEffects();
    if (!list) return;
    // The list's dynamic type picks the clipboard: audio effects go to the audio one, anything
    // else to the video one.
    Fx::EffectList& clipboard =
        dynamic_cast<const AudioEffectsInterface*>(list) ? AudioClipboard() : VideoClipboard();
    // Only the clipboard of this kind is emptied. Copying from an audio section and then from a
    // video section leaves both filled, and EffectPaste hands over both.
    clipboard.ClearEffects();
    list->CopyEffectsTo(clipboard);
}

void EffectPaste(bool append) {
    Fx::PasteEffects(append, AudioClipboard(), VideoClipboard());
}

void TrackSize(TCMMainForm& form, int height) {
    SetTrackHeight(height);
    form.LayoutTrackRows();
    ChangeFlags |= ChangeHeaderWidth;
}

// The section must be an AudioSection, because the cast below is unchecked. OpenInAudioEditor
// tests this before calling.
std::vector<std::wstring> AudioEditorArguments(const Section& section) {
    const auto& audio = static_cast<const AudioSection&>(section);
    std::vector<std::wstring> args{audio.FileName()};
    const Ticks used = static_cast<Ticks>(static_cast<long double>(section.To() - section.From()) /
                                          section.Speed());
    // The region is left out unless the file is more than 10 ticks longer than the part used. At
    // speed 1, a section from 0 to 1000 in a file of 1005 gives 995 > 1000, so the file is passed
    // alone; with 1011 the region is added.
    if (section.MediaLength() - 10 > used) {
        const auto text = [](Ticks t) { return FloatToText(TicksToSeconds(t), 5); };
        // From and To are written as they stand; the speed only affects the test above.
        args.push_back(L"-region:" + text(section.From()) + L"," + text(section.To()));
    }
    return args;
}

void OpenInAudioEditor(const Section& section) {
    BXRegistry options(Opt::Branch);
    const std::wstring editor = options.ReadString(Opt::AudioEditor, L"");
    // The section's kind is checked before the editor setting, so a non-audio section gets this
    // message even when no editor is configured.
    if (!dynamic_cast<const AudioSection*>(&section)) {
        ShowError(L"Only an audio section can be opened in the editor.");
        return;
    }
    if (editor.empty()) {
        ShowError(L"No editor has been specified.  Please specify an editor using \"Options | "
                  L"Configure Clipmere\".");
        return;
    }
    if (!Platform::LaunchProgram(editor, AudioEditorArguments(section)))
        ShowError(L"Audio editor cannot be opened.  Please specify a different editor using "
                  L"\"Options | Configure Clipmere\".");
}

void CollectExecute(TCMMainForm& form) {
    if (IsModified() &&
        AskYesNo(L"Project must be saved before collecting.  Save now?") == MsgResult::Yes)
        form.Save();
    // Still modified means the user declined or the save did not go through; either way nothing is
    // collected and playback is left alone.
    if (IsModified()) return;
    StopPlayback(form);
    RunCollectDialog(&form);
}

// The handlers keep a reference to the form, so it must outlive them. Commands that open dialogs
// or launch the editor go through Later, while copy, paste and track height run directly.
void InstallSettingsCommands(TCMMainForm& form) {
    // The track header's settings: its settings record and the change are one undo step.
    TTrackFrame::optionsDialog = [&form](TTrackFrame& frame) {
        Track& track = frame.GetTrack();
        // The callback holds the frame by reference, so the frame must exist for as long as the
        // dialog can call it.
        RunTrackOptions(&form, track, [&frame](int percent) {
            frame.SetVolumeControl(static_cast<float>(percent));
        });
    };
    // Both clipboards are counted at each query, so one filled kind is enough for a true answer.
    SetEffectsClipboardQuery(
        [] { return AudioClipboard().Count() > 0 || VideoClipboard().Count() > 0; });
    form.SetHandler(QStringLiteral("ActionOptionsSection"),
                    [&form] { Later(form, [] { OptionsSection(); }); });
    form.SetHandler(QStringLiteral("ActionOptionsTrack"), [&form] {
        // The selected track is looked up when the deferred body runs, not when the command fires;
        // with none selected nothing happens.
        Later(form, [] {
            if (Track* track = SelectedTrack()) track->ShowOptions();
        });
    });
    form.SetHandler(QStringLiteral("ActionOptionsProject"),
                    [&form] { Later(form, [&form] { ShowProjectOptions(&form); }); });
    form.SetHandler(QStringLiteral("ActionEffectAdd"),
                    [&form] { Later(form, [&form] { EffectAdd(form); }); });
    form.SetHandler(QStringLiteral("ActionEffectCopy"), [] { EffectCopy(); });
    form.SetHandler(QStringLiteral("ActionEffectPaste"), [] { EffectPaste(false); });
    form.SetHandler(QStringLiteral("ActionEffectAppend"), [] { EffectPaste(true); });
    form.SetHandler(QStringLiteral("ActionViewTrackLarge"), [&form] { TrackSize(form, 320); });
    form.SetHandler(QStringLiteral("ActionViewTrackSmall"), [&form] { TrackSize(form, 35); });
    form.SetHandler(QStringLiteral("ActionViewTrackNormal"), [&form] { TrackSize(form, 120); });
    form.SetHandler(QStringLiteral("ActionOpenEditor"), [&form] {
        Later(form, [] {
            // Counted inside the deferred body, right before front() is used, since front() on an
            // empty selection would be invalid.
            if (SelectionList().size() != 1) {
                ShowError(L"Please select one audio section to open in the editor.");
                return;
            }
            OpenInAudioEditor(*SelectionList().front());
        });
    });
    form.SetHandler(QStringLiteral("ActionCollect"),
                    [&form] { Later(form, [&form] { CollectExecute(form); }); });
    InstallGraphCommands(form);
}
