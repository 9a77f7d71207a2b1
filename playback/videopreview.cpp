/*
 * Supplies the effect editor's preview with a frame rate from the playback settings and with
 * pictures composed by a RenderStream, one per background, which each request sets to the wanted
 * size and time.
 */
#include "playback/videopreview.h"

#include "platform/threads/threads.h"
#include "playback/playback_settings.h"
#include "playback/render.h"

namespace {

class StreamBackground final : public VideoPreviewBackground {
public:
    StreamBackground(Track* track, int width, int height, double frameRate, long long instant)
        : stream_(width, height, frameRate, 0, 0, RenderStream::Stretch, instant, -1, false, track,
                  true) {}

    const QImage* PictureAt(long long instant, int width, int height) override {
        // The stream reads the project; it leaves the lock again while its readers draw.
        const GlobalLock::Guard hold;
        // Size and time are set before NextFrame, so the picture fits this request whatever size
        // or instant the one before it had.
        stream_.width = width;
        stream_.height = height;
        stream_.SetTime(instant);
        return stream_.NextFrame();
    }

private:
    RenderStream stream_;
};

} // namespace

double PlaybackVideoPreview::FrameRate() {
    return Playback().frameRate;
}

std::unique_ptr<VideoPreviewBackground> PlaybackVideoPreview::OpenBackground(Track* track,
                                                                             int width, int height,
                                                                             double frameRate,
                                                                             long long instant) {
    // A background that cannot be built gives null instead of an exception, so the caller must
    // test the result.
    try {
        return std::make_unique<StreamBackground>(track, width, height, frameRate, instant);
    } catch (...) {
        return nullptr;
    }
}
