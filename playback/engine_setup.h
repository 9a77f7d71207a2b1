#pragma once
// Start-up of the engine. EngineHost is the host the program and the command-line tools derive
// theirs from: on top of the sound half (AudioEngineHost, playback/engine_audio.h: audio and
// picture sections carry their effect lists, speech sections speak through espeak-ng, stills
// play at most as tall as the playback settings say) it supplies the pictures: picture
// sections' video effect lists, ".MP4" and ".WMV" fuse through the media writers, video
// sections open their files and get thumbnails through the media services. It leaves every
// user-interface hook to the derived host. InitialiseEngine does what InitialiseAudioEngine
// does and joins the caption sections to the project reader. Both are used once, on the UI
// thread, after the AudioManager exists and before the first project is read.
#include "playback/engine_audio.h"

class EngineHost : public AudioEngineHost {
public:
    std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList() override;
    Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension) override;
    // The video opener and thumbnail pool; also called on reader threads.
    PictureServices* PictureMedia() override;
};

void InitialiseEngine();

// The engine's video writers' libraries (a tenth of a second and more to load, once a process)
// are loaded on a thread of their own, started by the first call; later calls do nothing. The
// window's thread goes on meanwhile. Any thread.
void LoadVideoWritersAhead();
// That load has ended (whether or not the libraries could be loaded): a writer made now takes
// no time to load them.
[[nodiscard]] bool VideoWritersLoaded();
