#include "playback/engine_setup.h"

#include "backends/media_register.h"
#include "backends/speech.h"
#include "backends/thumbnails.h"
#include "backends/videoopener.h"
#include "captions/captionsection.h"
#include "effects/audioeffect.h"
#include "playback/playback_settings.h"
#include "project/picturesection.h"
#include "videofx/videoeffect.h"

#include <malloc.h>

std::unique_ptr<Fx::EffectsInterface> EngineHost::CreateAudioEffectList() {
    return std::make_unique<AudioEffectsInterface>();
}

std::unique_ptr<Fx::EffectsInterface> EngineHost::CreateVideoEffectList() {
    return std::make_unique<VideoEffectsInterface>();
}

std::unique_ptr<SpeechEngine> EngineHost::CreateSpeechEngine() {
    return std::make_unique<EspeakSpeechEngine>();
}

Bvid::VideoFile* EngineHost::CreateVideoWriter(const std::wstring& extension) {
    if (extension == L".MP4") return NewMp4Writer();
    if (extension == L".WMV") return NewWmvWriter();
    return nullptr;
}

PictureServices* EngineHost::PictureMedia() {
    return &MediaPictureServices();
}

int EngineHost::ImageHeight() {
    return Playback().imageHeight;
}

void InitialiseEngine() {
    // A project may run a reader thread for each of thousands of tracks: the allocator keeps a
    // few shared arenas instead of reserving one (64 MB of address space) per thread.
    mallopt(M_ARENA_MAX, 8);
    InstallCaptionSections();
    InstallPictureSections();

    LoadQuickTimeFirst();
    // The FFmpeg and media-layer audio formats.
    RegisterAudioBackends();
}
