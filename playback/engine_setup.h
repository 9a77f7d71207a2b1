#pragma once
// Start-up of the engine. EngineHost is the host the program and the command-line tools derive
// theirs from: it supplies the engine's own pieces (audio and picture sections carry their
// effect lists, speech sections speak through espeak-ng, ".MP4" and ".WMV" fuse through the
// media writers) and leaves every user-interface hook to the derived host. InitialiseEngine
// joins the caption sections to the project reader, gives image and video sections their video
// opener and thumbnail pool, and joins the FFmpeg and media-layer formats to the built-in
// format table. Both are used once, on the UI thread, after the AudioManager
// exists and before the first project is read.
#include "project/host.h"

class EngineHost : public ModelHost {
public:
    std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList() override;
    std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList() override;
    std::unique_ptr<SpeechEngine> CreateSpeechEngine() override;
    Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension) override;
};

void InitialiseEngine();
