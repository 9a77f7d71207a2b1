#pragma once
// Everything the model and the engine ask of the program that runs them, in one class of
// do-nothing virtual hooks: message boxes, the timeline's frames and grid, the dialogs the
// sections open, the folder chooser, progress windows, effect lists and effect editors, the
// presets file, the speech engine and the video writers.
//
// The program derives its host from EngineHost (playback/engine_setup.h), which supplies the
// engine's own pieces (effect lists, the speech engine, the MP4 and WMV writers), overrides the
// user-interface hooks with its windows and installs it once at start with SetModelHost.
// Command-line tools do the same with a console host; tests install theirs through one
// fixture (project/tests/host_fixture.h). Until a host is installed a quiet one answers:
// messages go nowhere, questions are answered Yes, the grid does not snap, no frames, dialogs
// or editors exist, folder searches count as cancelled, sections carry no effect lists, speech
// sections speak nothing and no video writer is known.
//
// Every operation is called on the UI thread.
#include "project/ticks.h"

#include <memory>
#include <string>

class Section;
class Track;
class SectionFrame;
class TrackHeader;
class AudioSection;
class SpeechSection;
class OverlaySection;
class AudioSectionOptionsDialog;
class SpeechSectionOptionsDialog;
class OverlayOptionsDialog;
class SpeechEngine;
class SpeechProgress;
class AudioEffectsInterface;
class VideoEffectsInterface;
namespace Fx {
class EffectsInterface;
class EffectEditor;
} // namespace Fx
namespace Bvid {
class VideoFile;
}

class ModelHost {
public:
    virtual ~ModelHost();

    // ---- Message boxes ----
    // Modal message boxes; AskYesNo returns 6 (Yes) or 7 (No), AskYesNoCancel also 2.
    virtual void ShowError(const std::wstring& text);
    virtual void ShowWarning(const std::wstring& text);
    virtual void ShowInformation(const std::wstring& text);
    virtual int AskYesNo(const std::wstring& text);
    virtual int AskYesNoCancel(const std::wstring& text);

    // ---- The timeline ----
    // The time snapped to the timeline grid when snapping is on, else unchanged.
    virtual Ticks SnapToGrid(Ticks t);
    // Captions of the Undo and Redo commands ("Undo " + name ...).
    virtual void SetUndoCaption(const std::wstring& name);
    virtual void SetRedoCaption(const std::wstring& name);
    // Frames of the timeline. Null means the section or track is shown nowhere.
    virtual std::unique_ptr<SectionFrame> CreateSectionFrame(Section& section);
    // `vertical` selects the header for row heights other than 35 px.
    virtual std::unique_ptr<TrackHeader> CreateTrackHeader(Track& track, bool vertical);

    // ---- Dialogs the sections open ----
    // The settings dialogs, filled from the section (see the dialog interfaces in the
    // sections' headers). Null: the section's ShowOptions changes nothing.
    virtual std::unique_ptr<AudioSectionOptionsDialog>
    CreateAudioSectionOptions(AudioSection& section);
    virtual std::unique_ptr<SpeechSectionOptionsDialog>
    CreateSpeechSectionOptions(SpeechSection& section);
    virtual std::unique_ptr<OverlayOptionsDialog> CreateOverlayOptions(OverlaySection& section);
    // The folder chooser of the relocation: caption, the folder to start in, the folder to
    // preset. False when the user cancels, else true with the chosen folder.
    virtual bool ChooseFolder(const std::wstring& caption, const std::wstring& startFolder,
                              const std::wstring& preset, std::wstring& chosen);
    // False where there is no folder chooser (a console): a missing file is then not looked
    // for, and the relocation question is answered No without being asked.
    virtual bool CanChooseFolder();
    // The progress window shown while a long text is spoken into memory; null shows none.
    virtual std::unique_ptr<SpeechProgress> CreateSpeechProgress();

    // ---- Effects ----
    // The empty effect list of a new audio or picture section; null: the section carries none
    // and writes an empty "Effects" element.
    virtual std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList();
    virtual std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList();
    // The audio and video effect editors over a list; null: EditEffects changes nothing.
    virtual std::unique_ptr<Fx::EffectEditor> CreateAudioEffectEditor(AudioEffectsInterface& list);
    virtual std::unique_ptr<Fx::EffectEditor> CreateVideoEffectEditor(VideoEffectsInterface& list);
    // The user's presets file; empty: "ClipmerePresets.xml" in the settings folder.
    virtual std::wstring PresetsFilePath();

    // ---- Engine pieces ----
    // The engine of a new speech section or dialog; null: a quiet engine with no voices.
    virtual std::unique_ptr<SpeechEngine> CreateSpeechEngine();
    // A new video writer for an upper-case extension with its dot (".MP4"), released with its
    // Release; null when there is none.
    virtual Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension);
};

// Installs the host (not owned; null restores the quiet host). Called once at start by the
// program, and by tests around each test.
void SetModelHost(ModelHost* host) noexcept;
[[nodiscard]] ModelHost& Host() noexcept;
