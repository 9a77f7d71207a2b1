#pragma once
// The editor's user interface as the model and the engine call it back (UserInterfaceHost,
// project/host.h): message boxes, the grid, the Undo and Redo captions, the section and track
// frames of the timeline, the section settings dialogs, the folder chooser of a moved file,
// the effect editors, the recorders' requests and the trim preview; with the engine's services
// beside it.
// UI thread only.
#include "playback/engine_setup.h"

// The engine's services give the sections their effect lists and speech, and the fuse commands
// their MP4 and WMV writers; the editor adds its user interface.
class ShellModelHost : public EngineHost, public UserInterfaceHost {
public:
    void ShowError(const std::wstring& text) override;
    void ShowWarning(const std::wstring& text) override;
    void ShowInformation(const std::wstring& text) override;
    int AskYesNo(const std::wstring& text) override;
    int AskYesNoCancel(const std::wstring& text) override;
    Ticks SnapToGrid(Ticks t) override;
    void SetUndoCaption(const std::wstring& name) override;
    void SetRedoCaption(const std::wstring& name) override;
    std::unique_ptr<SectionFrame> CreateSectionFrame(Section& section) override;
    std::unique_ptr<TrackHeader> CreateTrackHeader(Track& track, bool vertical) override;
    // The section settings dialogs (shell/dialogs/).
    std::unique_ptr<AudioSectionOptionsDialog>
    CreateAudioSectionOptions(AudioSection& section) override;
    std::unique_ptr<SpeechSectionOptionsDialog>
    CreateSpeechSectionOptions(SpeechSection& section) override;
    std::unique_ptr<OverlayOptionsDialog> CreateOverlayOptions(OverlaySection& section) override;
    std::unique_ptr<OverlayOptionsDialog> CreateImageOptions(ImageSection& section) override;
    std::unique_ptr<VideoSectionOptionsDialog>
    CreateVideoSectionOptions(VideoSection& section) override;
    // The progress window of speaking a long text, with Cancel.
    std::unique_ptr<SpeechProgress> CreateSpeechProgress() override;
    // The folder chooser that looks for a moved media file while a project opens.
    bool ChooseFolder(const std::wstring& caption, const std::wstring& startFolder,
                      const std::wstring& preset, std::wstring& chosen) override;
    // The caption editor (captions/ui/).
    std::unique_ptr<CaptionOptionsDialog> CreateCaptionOptions(CaptionSection& section) override;
    // The audio effect editor with its preview (mainform_dialogs.cpp).
    std::unique_ptr<Fx::EffectEditor>
    CreateAudioEffectEditor(const AudioEffectsInterface& list) override;
    // The video effect editor with its preview (mainform_dialogs.cpp).
    std::unique_ptr<Fx::EffectEditor>
    CreateVideoEffectEditor(const VideoEffectsInterface& list) override;
    // What the recorders ask of the main window (mainform_recorders.cpp).
    void PlayFromMarker() override;
    void StopPlayback() override;
    void AddMediaFiles(const std::vector<std::wstring>& files) override;
    void SetMainWindowVisible(bool visible) override;
    // The separate video window, as its screen mode allows (videoform.cpp).
    void SetVideoFormVisible(bool visible) override;
    // The trim preview in the video screen or its popup (videoform.cpp).
    void ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge) override;
};

// Installs the one ShellModelHost as the engine's services and the user interface; Remove
// restores the quiet ones.
void InstallShellModelHost();
void RemoveShellModelHost();
