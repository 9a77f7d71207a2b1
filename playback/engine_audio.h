#pragma once
// The sound half of the engine's start-up, for programs that only ever make sound (the audio
// fuse of the command-line tool). AudioEngineHost supplies the engine pieces that need no
// pictures: the audio sections' effect lists, the speech engine and the playback settings'
// image height; picture sections made under it carry no effect list, no video writer is known
// and no video section can be opened. InitialiseAudioEngine sets up the allocator for many
// reader threads, puts the QuickTime reader first and joins the FFmpeg and media-layer formats
// to the built-in format table; it joins no section kinds beyond the model's own.
//
// The editor and the picture tools use EngineHost and InitialiseEngine (playback/
// engine_setup.h), which add the pictures on top of these. Nothing here references Qt, so a
// program built on this half alone loads no Qt library.
#include "project/host.h"

class AudioEngineHost : public EngineServices {
public:
    std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList() override;
    std::unique_ptr<SpeechEngine> CreateSpeechEngine() override;
    // The playback settings' "Image height"; also called on reader threads.
    int ImageHeight() override;
};

void InitialiseAudioEngine();
