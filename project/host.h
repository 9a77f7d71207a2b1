#pragma once
// What the model and the engine ask of the program that runs them, in two interfaces of
// do-nothing virtual hooks:
//
// - EngineServices: the engine's own pieces: effect lists, the presets file, the speech
//   engine, the video writers, the media services of picture sections and the image height.
//   Reader threads call some of them. The engine's start-up supplies them (EngineHost,
//   playback/engine_setup.h), for the editor and the command-line tools alike.
// - UserInterfaceHost: the callbacks into a user interface: message boxes, the timeline's
//   frames and grid, the Undo and Redo captions, the dialogs the sections open (the caption
//   editor's among them), the folder chooser, progress windows, the effect editors, what the
//   recorder windows ask of the program and the trim preview. UI thread only.
//
// The program installs one of each at start (SetEngineServices, SetUserInterface; a ModelHost
// is both and SetModelHost installs it as both). Command-line tools install their engine
// services and a console that answers the message boxes; tests install theirs through one
// fixture (project/tests/host_fixture.h). Until one is installed a quiet one answers: messages
// go nowhere, questions are answered Yes, the grid does not snap, no frames, dialogs or editors
// exist, folder searches count as cancelled, sections carry no effect lists, speech sections
// speak nothing, no video writer is known, the recorders' requests change nothing, no video
// section can be opened, stills play at full size and no trim preview is shown.
//
// Threads: every hook is called on the UI thread, except PictureMedia and ImageHeight, which
// playback and fuse reader threads also call (while they hold the model's read hold): the
// engine services answer those two without touching windows and without waiting for
// GlobalLock. The installed services must outlive every reader thread.
#include "project/optionsdialogs.h"
#include "project/ticks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
class ImageSection;
class VideoSection;
class CaptionSection;
class Cap;
class PictureServices;
class Drag;
class QImage;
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

// The video section's settings dialog; the host makes it
// (UserInterfaceHost::CreateVideoSectionOptions), filled from the section: File shows the path,
// Info the text VideoSection::InfoText gives.
class VideoSectionOptionsDialog : public RangeOptionsDialog {};

// The caption editor as a caption section's settings command uses it. Declared here, not with
// the caption section, because caption sections build on the model.
class CaptionOptionsDialog {
public:
    virtual ~CaptionOptionsDialog() = default;
    // Shows the dialog modally; 1 for OK.
    virtual int Run() = 0;
    // Whether the document differs from the one opened (an edit undone in the dialog is none).
    [[nodiscard]] virtual bool Modified() = 0;
    [[nodiscard]] virtual double DisplaySeconds() = 0;
    [[nodiscard]] virtual uint32_t SectionColour() = 0;
    // The edited caption with its size and scroll mode.
    [[nodiscard]] virtual const Cap& GetCap() = 0;
};

// The engine's own pieces.
class EngineServices {
public:
    virtual ~EngineServices();

    // ---- Effects ----
    // The empty effect list of a new audio or picture section; null: the section carries none
    // and writes an empty "Effects" element.
    virtual std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList();
    virtual std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList();
    // The user's presets file; empty: "ClipmerePresets.xml" in the settings folder.
    virtual std::wstring PresetsFilePath();

    // ---- Engine pieces ----
    // The engine of a new speech section or dialog; null: a quiet engine with no voices.
    virtual std::unique_ptr<SpeechEngine> CreateSpeechEngine();
    // A new video writer for an upper-case extension with its dot (".MP4"), released with its
    // Release; null when there is none.
    virtual Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension);

    // ---- Pictures ----
    // The media services video sections open their files and get thumbnails through (see
    // project/picturesection.h; not owned, alive as long as the services). Null: no video
    // section can be made and existing ones paint black. Also called on reader threads.
    virtual PictureServices* PictureMedia();
    // The largest height still pictures are played at (the playback settings' "Image
    // height"); 0 or less keeps their full size. Also called on reader threads.
    virtual int ImageHeight();
};

// The user interface's callbacks. UI thread only.
class UserInterfaceHost {
public:
    virtual ~UserInterfaceHost();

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
    // "Image Settings": the overlay dialog in image mode (picture size shown, not editable).
    virtual std::unique_ptr<OverlayOptionsDialog> CreateImageOptions(ImageSection& section);
    virtual std::unique_ptr<VideoSectionOptionsDialog>
    CreateVideoSectionOptions(VideoSection& section);
    // The caption editor on the section's caption, display time and colour.
    virtual std::unique_ptr<CaptionOptionsDialog> CreateCaptionOptions(CaptionSection& section);
    // The folder chooser of the relocation: caption, the folder to start in, the folder to
    // preset. False when the user cancels, else true with the chosen folder.
    virtual bool ChooseFolder(const std::wstring& caption, const std::wstring& startFolder,
                              const std::wstring& preset, std::wstring& chosen);
    // False where there is no folder chooser (a console): a missing file is then not looked
    // for, and the relocation question is answered No without being asked.
    virtual bool CanChooseFolder();
    // The progress window shown while a long text is spoken into memory; null shows none.
    virtual std::unique_ptr<SpeechProgress> CreateSpeechProgress();

    // ---- Effect editors ----
    // The audio and video effect editors over a list; null: EditEffects changes nothing.
    virtual std::unique_ptr<Fx::EffectEditor>
    CreateAudioEffectEditor(const AudioEffectsInterface& list);
    virtual std::unique_ptr<Fx::EffectEditor>
    CreateVideoEffectEditor(const VideoEffectsInterface& list);

    // ---- The recorders ----
    // Starts playback from the edit marker / stops it (the audio recorder's synchronisation).
    virtual void PlayFromMarker();
    virtual void StopPlayback();
    // Adds finished recordings to the project as new sections.
    virtual void AddMediaFiles(const std::vector<std::wstring>& files);
    // Shows or hides the main window (the screen recorder's "Hide" setting).
    virtual void SetMainWindowVisible(bool visible);
    // Shows or hides the separate video window (shown again as its screen mode allows).
    virtual void SetVideoFormVisible(bool visible);

    // ---- Pictures ----
    // Shows the frame of a video section whose trim edge is being dragged (ARGB32
    // premultiplied, valid during the call); a null picture hides the preview.
    virtual void ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge);
};

// Both interfaces in one object, as a program with a user interface (and a test's host)
// implements them.
class ModelHost : public EngineServices, public UserInterfaceHost {};

// Install the services or the user interface (not owned; null restores the quiet one). Called
// once at start by the program, and by tests around each test, while no reader thread runs.
void SetEngineServices(EngineServices* services) noexcept;
void SetUserInterface(UserInterfaceHost* ui) noexcept;
// Installs the host as both (null restores both quiet ones).
void SetModelHost(ModelHost* host) noexcept;
[[nodiscard]] EngineServices& Services() noexcept;
[[nodiscard]] UserInterfaceHost& UserInterface() noexcept;
