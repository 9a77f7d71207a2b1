/*
 * Connects the audio module's table and the video writer factories to their backends, setting the
 * FFmpeg library folder from the options before the audio formats are registered.
 */
#include "backends/media_register.h"

#include "audiofile/settings.h"
#include "backends/directshow.h"
#include "backends/ffmpeg_audio.h"
#include "backends/ffmpeg_libs.h"
#include "backends/media_audio.h"
#include "backends/media_video.h"

bool RegisterMediaAudioFormats() {
    // Both calls are made before the results are combined, so a failure of the first does not skip
    // the second.
    const bool media = RegisterMediaAudioFormat();
    const bool system = RegisterDirectShowAudioFormat();
    return media && system;
}

void RegisterAudioBackends() {
    // The FFmpeg libraries come from the folder the user chose, else from the system.
    {
        BXRegistry options(L"Options");
        SetLibavFolder(options.ReadString(L"LibavPath", L""));
    }
    libav::RegisterLibavAudioFormat();
    RegisterMediaAudioFormats();
}

Bvid::VideoFile* NewMp4Writer() {
    return WindowsMedia::Create();
}

Bvid::VideoFile* NewWmvWriter() {
    return WMVFile::Create();
}

bool LoadVideoWriterLibraries() {
    return LoadLibavVideo();
}
