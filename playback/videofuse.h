#pragma once
// The stages of a video fuse, run side by side. The calling thread composes the pictures in
// order; an encoder thread hands each composed picture to the writer while the next one is
// composed; with sound, a sound thread mixes and encodes the sound meanwhile, at most a second
// ahead of the pictures (so the file stays interleaved and the muxer's queue short).
//
// A writer whose format (after Create) carries Bvid::kConcurrentWrites takes sound and
// pictures at the same time; any other writer gets one call at a time.
//
// The first failure of any stage stops every stage and is kept as the reason; Cancel in the
// progress window stops them without one. Every thread has ended when RunVideoFuse returns,
// on every road out. The writer is left open: closing it is the caller's.
#include "project/ticks.h"

#include <cstdint>
#include <string>

class RenderStream;
class FuseProgress;
namespace Bvid {
class VideoFile;
}

struct VideoFuseJob {
    int channels = 0;     // channels of sound; 0 for none
    int paceRate = 44100; // samples per second of the sound, or of the pacing without sound
    int64_t total = 0;    // samples of the range at paceRate
    Ticks start = 0;      // the range's start
    Ticks end = 0;        // the range's end; 0 or less: start + total samples

    // The outcome.
    std::wstring error;     // why it failed ("Unable to encode video."), empty when it did not
    bool cancelled = false; // the user pressed Cancel
    bool complete = false;  // every sample and every picture of the range was written
};

// Runs the fuse on the calling thread (the UI thread, holding GlobalLock or not: it leaves the
// lock while the stages run and takes it back for the progress window). Sound blocks of 1280
// frames, and the pictures at start + k / frame rate for every k whose time lies before the
// range's end: a range of D seconds at F frames per second has ceil(D x F) pictures, each
// showing what plays at its time.
void RunVideoFuse(RenderStream& stream, Bvid::VideoFile& writer, VideoFuseJob& job,
                  FuseProgress* progress);
