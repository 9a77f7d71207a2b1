#pragma once
// What the video effect editor's preview takes from playback, which implements it: the frame
// rate pictures are shown at, and the composed picture of the tracks above the edited section.
// The editor (videofx/ui) sees only this interface.
#include <QImage>
#include <memory>

class Track;

// The tracks above a section's track, composed offline at one size.
class VideoPreviewBackground {
public:
    virtual ~VideoPreviewBackground() = default;
    // The composed picture at a timeline instant (ticks) and width x height, or null when none
    // could be made; owned by the background and valid until the next call. Called from the
    // editor's preview thread, which holds nothing: it takes the program's global lock itself
    // while it reads the project.
    virtual const QImage* PictureAt(long long instant, int width, int height) = 0;
};

class VideoPreviewServices {
public:
    virtual ~VideoPreviewServices() = default;
    // The frame rate playback shows pictures at (frames per second).
    [[nodiscard]] virtual double FrameRate() = 0;
    // The tracks above `track` composed at width x height and `frameRate`, positioned at
    // `instant`; null when they cannot be composed. UI thread, under the global lock.
    virtual std::unique_ptr<VideoPreviewBackground>
    OpenBackground(Track* track, int width, int height, double frameRate, long long instant) = 0;
};
