#pragma once
// The compositors of a run and the two player threads of real-time playback.
//
// AudioCompositor mixes one AudioReaderThread per track into an interleaved float stream and
// offers it as a sample stream stage, so that a sound device or a file writer pulls from it.
// AudioPlayer opens the sound device, keeps it fed and reports its position as the master
// clock. VideoCompositor composes the picture for a clock time from one VideoReaderThread per
// track, each track drawn over the ones before it; VideoPlayer paces composed pictures
// against the play clock and presents them.
#include "platform/threads/threads.h"
#include "project/ticks.h"
#include "streams/transform.h"

#include <atomic>
#include <memory>
#include <vector>

class QImage;
class RenderMaster;
class PlaybackRender;
class Track;
class AudioReaderThread;
class VideoReaderThread;
struct PlanePicture;

// The tracks a run reads: the track list up to (not including) the renderer's stop track. Taken
// under a ReadHold; a track that an edit removes later is noticed by its reader.
[[nodiscard]] std::vector<Track*> RunTracks(const RenderMaster& renderer);

class AudioCompositor : public Bfx::Transform {
public:
    static constexpr int kBlock = 5000;

    explicit AudioCompositor(RenderMaster* renderer);
    ~AudioCompositor() override;

    // Starts one reader per track (up to the renderer's stop track) at the renderer's time and
    // sizes the mix buffer; the thread that reads calls it.
    void StartReaders();
    // Always delivers `frames` frames (silence where no reader contributes).
    int Read(float* buffer, int frames) override;
    // Tops the mix buffer up to more than 10000 frames.
    void Refill();
    void StopReaders();
    // UI thread: the peaks of the track's readers at a play time (zeroed first).
    void GetTrackPeaks(const Track* track, Ticks time, float* peaks, int count);

    [[nodiscard]] int64_t Delivered() const noexcept { return delivered_; }
    [[nodiscard]] int Available() const noexcept { return available_; }
    // Readers still in the list (reading thread).
    [[nodiscard]] size_t ReaderCount() const noexcept { return readers_.size(); }
    // Reading thread: the Berr code of the first reader that failed (0: none). Playback goes
    // on without that track; a fuse stops on it.
    [[nodiscard]] int ReaderFailure() const noexcept { return failure_; }
    // That reader's file and the time in it up to which it was read (empty: no file).
    [[nodiscard]] const std::wstring& ReaderFailureFile() const noexcept { return failureFile_; }
    [[nodiscard]] double ReaderFailureSeconds() const noexcept { return failureSeconds_; }

private:
    void Mix();
    // After an edit: starts a reader for every track of the run that now has something to play
    // after the next block to mix and has no reader that will hear of it (a new or restored
    // track, or one whose reader ended or never started). A track whose reader failed stays
    // silent.
    void FollowEdits();

    RenderMaster* renderer_;
    Ticks start_ = 0;
    int64_t mixed_ = 0;                  // blocks mixed so far
    uint64_t generation_ = 0;            // the edit count the readers were last matched at
    std::vector<const Track*> silenced_; // tracks whose reader failed
    Heap<float> mix_;
    int failure_ = 0;
    std::wstring failureFile_;
    double failureSeconds_ = 0;
    // The reading thread walks and changes the list; the lock keeps it steady for
    // GetTrackPeaks on the UI thread.
    std::vector<std::unique_ptr<AudioReaderThread>> readers_;
    Threads::CriticalSection lock_;
    int available_ = 0;
    int offset_ = 0;
    int64_t delivered_ = 0;
};

// When real-time playback ends: the device has played the whole range; or all of the range has
// been written and the device has had its buffer's time and DrainSlack more to play it; or
// neither the written sound nor the device position has moved for StallLimit (a device that
// stalls, or whose position stops or goes back, ends the run instead of holding it forever).
// Seconds throughout.
class PlaybackEnd {
public:
    static constexpr double DrainSlack = 2.0;
    static constexpr double StallLimit = 5.0;

    PlaybackEnd(double duration, double bufferSeconds) noexcept
        : duration_(duration), buffer_(bufferSeconds) {}
    // One pass of the player: the sound written so far, the device position, the wall clock.
    // True once playback has ended.
    bool Update(double written, double position, double now) noexcept;
    // The run's length changed (an edit moved the project's end while the run played to it):
    // the written sound and the position are measured against the new one from now on.
    void SetDuration(double duration) noexcept;
    // It ended because the device stopped moving before the range was played.
    [[nodiscard]] bool Stalled() const noexcept { return stalled_; }

private:
    double duration_, buffer_;
    bool seen_ = false, stalled_ = false;
    double lastWritten_ = 0, lastPosition_ = 0, lastMove_ = 0;
    double drainStart_ = -1;
};

class AudioPlayer : public Threads::Thread {
public:
    // Starts at once, at the higher priority.
    explicit AudioPlayer(PlaybackRender* renderer);
    ~AudioPlayer() override;
    [[nodiscard]] AudioCompositor& Compositor() noexcept { return compositor_; }
    // The run ended on a device that stopped playing (PlaybackEnd::Stalled).
    [[nodiscard]] bool Stalled() const noexcept { return stalled_.load(std::memory_order_acquire); }

protected:
    void Execute() override;

private:
    PlaybackRender* renderer_;
    AudioCompositor compositor_;
    std::atomic<bool> stalled_{false};
};

class VideoCompositor {
public:
    VideoCompositor(RenderMaster* renderer, bool seekable, bool wakeBeforeCompose);
    ~VideoCompositor();
    VideoCompositor(const VideoCompositor&) = delete;
    VideoCompositor& operator=(const VideoCompositor&) = delete;

    // One reader per track up to the stop track; the clock becomes the renderer's time.
    void StartReaders();
    // Composes the frame at the clock and moves the clock to the next frame; null when no
    // output picture could be made. The picture stays the compositor's.
    //
    // The frames lie on one grid from the clock's origin (the start, or the last time set):
    // frame k at origin + k / frame rate, rounded to the nearest tick. Adding a rounded step
    // instead would drift (at 30 fps by a tick a frame), so the frame meant for 10 s would be
    // composed 100 ticks early, still inside a section that ends at 10 s.
    QImage* NextFrame();
    // Swaps the picture NextFrame last gave with `into` (a picture the caller is done with, or
    // a null one), so that the caller keeps the composed picture without copying it; the next
    // NextFrame composes into what it was given. False (nothing swapped) when there is none.
    bool TakeFrame(QImage& into);
    // When the renderer wants planes: non-null when the last picture came as planes (one
    // reader's picture, whole and opaque, with nothing drawn over it); the picture NextFrame
    // returned is then not it. TakePlanes hands them over (the compositor lets go of them).
    [[nodiscard]] const PlanePicture* Planes() const noexcept {
        return planesGiven_ ? planes_.get() : nullptr;
    }
    bool TakePlanes(std::shared_ptr<const PlanePicture>& into);
    // Only when seekable: the readers are told the new clock before the next picture, and the
    // video effects that hold pictures between frames start afresh there.
    void SetTime(Ticks t);
    // Disposes of every reader and frees the output picture.
    void Stop();

    [[nodiscard]] Ticks Clock() const noexcept { return clock_; }
    // Moves the clock to the next frame without composing the one at the clock (a frame that
    // is already late in playback).
    void SkipFrame() noexcept;
    [[nodiscard]] Ticks Step() const noexcept { return step_; }
    [[nodiscard]] bool Failed() const noexcept { return failed_; }
    // The last picture is plain opaque black: no reader drew on it.
    [[nodiscard]] bool Blank() const noexcept { return blank_; }
    [[nodiscard]] size_t ReaderCount() const noexcept { return readers_.size(); }

    // trunc(10,000,000 / rate + 0.5) ticks; 30 fps when the rate is not positive.
    [[nodiscard]] static Ticks FrameStep(double frameRate) noexcept;
    // The time of frame `index` of a grid from `origin` at `frameRate` frames per second
    // (30 when it is not positive): origin + index / frameRate seconds, to the nearest tick.
    [[nodiscard]] static Ticks FrameTime(Ticks origin, int64_t index, double frameRate) noexcept;

private:
    void Compose();
    // After an edit: the readers follow the track list. A track that has no usable reader (a
    // new or restored track, or one whose reader was let go) gets one when it has something to
    // show after the clock, and the readers are put in the list's order, each track drawn over
    // the ones before it; readers of tracks no longer listed are let go.
    void FollowEdits();

    RenderMaster* renderer_;
    uint64_t generation_ = 0; // the edit count the readers were last matched at
    std::vector<std::unique_ptr<VideoReaderThread>> readers_;
    std::unique_ptr<QImage> output_;
    // The readers' working copy of their pictures (Draw).
    std::unique_ptr<QImage> scratch_;
    std::shared_ptr<const PlanePicture> planes_; // the picture as planes (Planes)
    bool planesGiven_ = false;
    void Rebase(Ticks t) noexcept;

    Ticks clock_ = 0;
    Ticks origin_ = 0;  // the grid's frame 0
    int64_t frame_ = 0; // the clock's frame on the grid
    double rate_ = 30;  // frames per second of the grid
    Ticks step_ = 333333;
    bool seekable_;
    bool seekPending_ = true;
    bool jumped_ = false; // SetTime moved the clock: the readers reset their video effects
    bool wakeBeforeCompose_;
    bool failed_ = false;
    bool blank_ = false;  // the last picture is plain black: nothing was drawn or given
    bool filled_ = false; // the output holds nothing but the black fill
};

class VideoPlayer : public Threads::Thread {
public:
    // Starts at once.
    explicit VideoPlayer(PlaybackRender* renderer);
    ~VideoPlayer() override;
    // A first picture has been composed, or the thread has ended.
    [[nodiscard]] bool FrameReady() const noexcept {
        return frameReady_.load(std::memory_order_acquire);
    }
    // Pictures presented so far.
    [[nodiscard]] int Presented() const noexcept {
        return presented_.load(std::memory_order_relaxed);
    }
    // A picture with something drawn over the black has been presented (a run of sound alone,
    // or one still before its first picture section, has only presented black).
    [[nodiscard]] bool Pictured() const noexcept {
        return pictured_.load(std::memory_order_acquire);
    }

protected:
    void Execute() override;

private:
    PlaybackRender* renderer_;
    VideoCompositor compositor_;
    std::atomic<bool> frameReady_{false};
    std::atomic<int> presented_{0};
    std::atomic<bool> pictured_{false};
};
