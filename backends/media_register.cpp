#include "backends/media_register.h"

#include "backends/directshow.h"
#include "backends/media_audio.h"
#include "backends/media_video.h"

bool RegisterMediaAudioFormats() {
    const bool media = RegisterMediaAudioFormat();
    const bool system = RegisterDirectShowAudioFormat();
    return media && system;
}

Bvid::VideoFile* NewMp4Writer() {
    return WindowsMedia::Create();
}

Bvid::VideoFile* NewWmvWriter() {
    return WMVFile::Create();
}
