#pragma once
// Start-up of the engine. EngineHost is the host the program and the command-line tools derive
// theirs from: it supplies the engine's own pieces (audio and picture sections carry their
// effect lists, speech sections speak through espeak-ng, ".MP4" and ".WMV" fuse through the
// media writers, video sections open their files and get thumbnails through the media
// services, stills play at most as tall as the playback settings say) and leaves every
// user-interface hook to the derived host. InitialiseEngine joins the caption sections to the
// project reader, puts the QuickTime reader first and joins the FFmpeg and media-layer formats
// to the built-in format table. Both are used once, on the UI thread, after the AudioManager
// exists and before the first project is read.
#include "project/host.h"

class EngineHost : public ModelHost {
public:
    std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList() override;
    std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList() override;
    std::unique_ptr<SpeechEngine> CreateSpeechEngine() override;
    Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension) override;
    // The video opener and thumbnail pool; also called on reader threads.
    PictureServices* PictureMedia() override;
    // The playback settings' "Image height"; also called on reader threads.
    int ImageHeight() override;
};

void InitialiseEngine();
