#include "playback/engine_audio.h"

#include "backends/media_register.h"
#include "backends/speech.h"
#include "backends/videoopener.h"
#include "effects/audioeffect.h"
#include "playback/playback_settings.h"

#include <malloc.h>

std::unique_ptr<Fx::EffectsInterface> AudioEngineHost::CreateAudioEffectList() {
    return std::make_unique<AudioEffectsInterface>();
}

std::unique_ptr<SpeechEngine> AudioEngineHost::CreateSpeechEngine() {
    return std::make_unique<EspeakSpeechEngine>();
}

int AudioEngineHost::ImageHeight() {
    return Playback().imageHeight;
}

void InitialiseAudioEngine() {
    // A project may run a reader thread for each of thousands of tracks: the allocator keeps a
    // few shared arenas instead of reserving one (64 MB of address space) per thread.
    mallopt(M_ARENA_MAX, 8);
    LoadQuickTimeFirst();
    // The FFmpeg and media-layer audio formats.
    RegisterAudioBackends();
}
