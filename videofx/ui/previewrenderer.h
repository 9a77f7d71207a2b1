#pragma once
// The video effect editor's preview renderer: a thread that makes the preview picture of one
// section at a time through the editor's effects, over the composed tracks above it, while the
// UI thread goes on. The UI thread submits jobs; a job submitted while another waits replaces
// it (only the newest time matters), and every finished picture is announced through an
// event of the given type posted to the receiver (made on the UI thread when the job was
// submitted, so that it carries nothing the renderer's thread wrote) and taken with Take.
//
// Threads: Submit, Take, WaitIdle, Pause, Resume and SetBackground run on the UI thread; the
// pictures are made on the renderer's thread, which alone touches the source, the working
// pictures and the background between Pause and Resume. The effects of a job are the editor's
// own: their settings may change under their parameters' locks while a picture is made, but
// nothing removes, reorders or resets them unless the renderer is paused. Waiting leaves the
// global lock, which the background takes to read the project.
#include "videofx/videopreview.h"

#include <QEvent>
#include <QImage>
#include <QSize>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;
class QThread;
class VideoEffect;
namespace Bvid {
class VideoFile;
}

struct PreviewJob {
    double time = 0;       // the section's source time (seconds)
    long long instant = 0; // the timeline instant of that time, for the background
    bool original = false; // the picture without the effects
    double rewind = 0;     // the time read instead when the source has no picture at `time`
    QSize size;            // the preview's size
    std::vector<VideoEffect*> effects; // in order: the enabled effects near `time`
};

class VideoPreviewRenderer {
public:
    // `source` (taken, closed and released at the end) makes pictures of `sourceSize`; null
    // makes nothing. After each picture an event of type `finished` is posted to `receiver`.
    VideoPreviewRenderer(Bvid::VideoFile* source, QSize sourceSize, QObject* receiver,
                         QEvent::Type finished);
    ~VideoPreviewRenderer();
    VideoPreviewRenderer(const VideoPreviewRenderer&) = delete;
    VideoPreviewRenderer& operator=(const VideoPreviewRenderer&) = delete;

    void Submit(PreviewJob job);
    // The newest finished picture when it is newer than the last one taken; false otherwise.
    bool Take(QImage& picture);
    // Waits until no job waits or runs.
    void WaitIdle();
    // Stops jobs from starting and waits for the running one; Resume lets them go on. Pauses
    // nest. `forgetWaitingJob` drops a job that has not started: the effects it names may be
    // about to go (an effect removed, the list taken), so it must never run.
    void Pause(bool forgetWaitingJob = false);
    void Resume();
    // The background (null: none), taken while the renderer stands still.
    void SetBackground(std::unique_ptr<VideoPreviewBackground> background);
    // Resets the effects (VideoEffect::Reset at the source's size) while the renderer stands
    // still.
    void ResetEffects(const std::vector<VideoEffect*>& effects);
    [[nodiscard]] QSize SourceSize() const noexcept { return sourceSize_; }

private:
    void Run();
    void Render(const PreviewJob& job);

    QObject* receiver_;
    QEvent::Type finishedType_;
    QSize sourceSize_;
    std::unique_ptr<QThread> thread_;

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::optional<PreviewJob> pending_;
    std::unique_ptr<QEvent> pendingFinished_; // the waiting job's event, made by Submit
    bool busy_ = false, quit_ = false;
    int paused_ = 0;
    QImage done_;
    bool fresh_ = false; // done_ not taken yet

    // The renderer thread's own (or the UI thread's while paused).
    Bvid::VideoFile* source_ = nullptr;
    QImage frameBuffer_; // what the source writes, never touched by effects
    QImage working_;     // the frame the effects work on
    QImage background_;  // the composed tracks above, preview wide
    QImage picture_;     // the picture being made
    QImage halves_[2];   // the effects' result halved, for a preview far smaller
    std::unique_ptr<VideoPreviewBackground> backgroundSource_;
    double lastFrameTime_ = -1;
    long long lastBackgroundInstant_ = -1;
};
