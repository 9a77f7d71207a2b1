#include "playback/engine_setup.h"

#include "backends/media_register.h"
#include "backends/thumbnails.h"
#include "captions/captionsection.h"
#include "project/picturesection.h"
#include "videofx/videoeffect.h"

std::unique_ptr<Fx::EffectsInterface> EngineHost::CreateVideoEffectList() {
    return std::make_unique<VideoEffectsInterface>();
}

Bvid::VideoFile* EngineHost::CreateVideoWriter(const std::wstring& extension) {
    if (extension == L".MP4") return NewMp4Writer();
    if (extension == L".WMV") return NewWmvWriter();
    return nullptr;
}

PictureServices* EngineHost::PictureMedia() {
    return &MediaPictureServices();
}

void InitialiseEngine() {
    InitialiseAudioEngine();
    InstallCaptionSections();
    InstallPictureSections();
}
