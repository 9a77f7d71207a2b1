#pragma once
// The media services' formats for a program's start: the "Media Foundation" and "DirectShow"
// entries of the built-in audio module, and the factories of the MP4 and WMV video writers
// (for the fuse commands' writer table, by extension ".MP4" and ".WMV").
#include "audiofile/video.h"

// Attaches both audio entries; call once before the first file is opened. False when the
// table lacks one of them.
bool RegisterMediaAudioFormats();

// Every audio format beyond the built-in ones, as the editor has them: the FFmpeg formats (the
// libraries from the folder the options name, else the system's) and both media entries. Call
// once, after the AudioManager exists and before the first file is opened. The engine's
// start-up calls it; the audio command-line tool calls it alone, so it links none of the
// engine's pictures, captions, speech or sound devices.
void RegisterAudioBackends();

// A new MP4 (H.264 + AAC) or WMV (wmv2 + wmav2) writer, or null when the FFmpeg libraries
// cannot be loaded.
Bvid::VideoFile* NewMp4Writer();
Bvid::VideoFile* NewWmvWriter();
// Loads the libraries both writers need (on the first call; later calls answer at once, also
// while another thread's first call is loading them, which they then wait for). False when
// they cannot be loaded. Any thread.
bool LoadVideoWriterLibraries();
