#pragma once
// Renderers: the objects that drive one run of turning the project into pictures and sound.
// RenderMaster holds the settings of the run (picture size, channels, rate, frame rate, time
// range, selected-only flag, stop track) and its clock; the compositors and reader threads ask
// it for them. PlaybackRender plays in real time through the sound device and the video
// screen; RenderStream renders offline for fusing, snapshots and previews; RenderFrame makes
// single pictures on request while playback is stopped.
#include "platform/threads/threads.h"
#include "project/ticks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QImage;
class Track;
class AudioCompositor;
class VideoCompositor;
class AudioPlayer;
class VideoPlayer;
class FramePlayer;

// The video screen window as the renderers use it; the shell implements it. UI thread, except
// Picture, which the player threads touch under GlobalLock and the renderer's screen lock.
class VideoScreen {
public:
    virtual ~VideoScreen() = default;
    // Borderless (integrated over the track area) rather than a free window.
    [[nodiscard]] virtual bool IsIntegrated() = 0;
    // In its transparent (integrated) mode still frames are not shown.
    [[nodiscard]] virtual bool IsTransparent() = 0;
    virtual void SetBounds(int left, int top, int width, int height) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void BringToFront() = 0;
    // The picture the screen shows ("Screen").
    virtual QImage& Picture() = 0;
    // Integrated: whether the picture shows over the tracks (it does once the run has presented
    // one with something drawn on it; until then only the see-through background shows).
    virtual void ShowPicture(bool) {}
};

// A picture held as three 8-bit 4:2:0 planes (Bvid::Planes: luma width x height, chroma half
// that rounded up, BT.601 studio range, chroma centred on its 2 x 2 block), for a picture that
// goes to an encoder without being composed.
struct PlanePicture {
    int width = 0, height = 0;
    uint8_t* data[3] = {};
    int stride[3] = {};
    std::vector<uint8_t> bytes;
    bool shrunk = false; // the file's picture made smaller on the way

    // Makes the planes width x height (keeping the memory when the size stays); false when
    // there is no memory.
    bool Resize(int w, int h);
    void Swap(PlanePicture& other) noexcept;
};

struct RectF32 {
    float left = 0, top = 0, right = 0, bottom = 0;
};

class RenderMaster {
public:
    // An end of 0 or less means the project end, taken now (toProjectEnd: real-time playback
    // follows it as edits move it).
    RenderMaster(Ticks start, Ticks end, bool selectedOnly, Track* stopTrack);
    virtual ~RenderMaster();
    RenderMaster(const RenderMaster&) = delete;
    RenderMaster& operator=(const RenderMaster&) = delete;

    [[nodiscard]] virtual bool IsRealTime() { return false; }
    // Shows a composed picture (null: nothing).
    virtual void Present(const QImage* picture) = 0;
    // The instant to render now.
    [[nodiscard]] virtual Ticks GetTime() = 0;
    virtual void SetTime(Ticks t) = 0;
    // Marks the start of output.
    virtual void Start() = 0;

    bool selectedOnly = false;
    int width = 0, height = 0;
    int channels = 0;
    int rate = 44100;
    double frameRate = 30;
    Ticks end = 0;
    // The run was asked to play to the project's end (an end of 0 or less), not to a time of
    // its own: a run that plays while the project is edited ends where the project now ends.
    bool toProjectEnd = false;
    Track* stopTrack = nullptr;
    // The run's pictures go to an encoder that takes planes: a picture that is one video
    // section alone, whole and opaque at the output's size, may come as planes
    // (VideoCompositor::Planes).
    bool planesWanted = false;
    // The run's pictures go to a video encoder, which makes them 4:2:0 again.
    bool encodedPictures = false;

    [[nodiscard]] Ticks Position() const noexcept {
        return position_.load(std::memory_order_acquire);
    }

protected:
    // Written by the audio player (or the owner), read by every thread of the run.
    std::atomic<Ticks> position_{0};
};

// Real-time playback: owns the video and audio players; the sound device position is the
// master clock, interpolated with the wall clock between its reports.
class PlaybackRender : public RenderMaster {
public:
    // `screen` may be null (sound only). The players start at once.
    PlaybackRender(VideoScreen* screen, RectF32 screenRect, Ticks start, Ticks end,
                   bool selectedOnly, Track* stopTrack);
    ~PlaybackRender() override;

    bool IsRealTime() override { return true; }
    void Present(const QImage* picture) override;
    Ticks GetTime() override;
    void SetTime(Ticks t) override;
    void Start() override;

    // UI thread: places the integrated screen and sizes the picture after "Resolution height".
    void SetScreen(RectF32 rect);
    // UI thread: the peaks of a track's meter at the play time; zero when unknown.
    void GetTrackPeaks(const Track* track, float* peaks, int count);
    // UI thread (frame timer): the audio player has ended (or never existed). The integrated
    // screen shows while the video player runs, its picture once one has been drawn.
    [[nodiscard]] bool IsFinished();
    [[nodiscard]] bool IsVideoRunning() const;
    // Pictures the video player has presented so far.
    [[nodiscard]] int Presented() const;
    // UI thread, holding GlobalLock: asks both players to end and returns at once. The screen
    // takes no picture from this run after it and is hidden; the players wind down by
    // themselves, and Ended tells when they have.
    void RequestStop();
    // Both players' threads have returned (after RequestStop, or at the end of the run): Stop
    // and the destructor then wait for nothing.
    [[nodiscard]] bool Ended() const;
    // The audio player's thread has returned: the sound device is free for another run, and
    // nothing of this run changes the screen any more (its video player may still end).
    [[nodiscard]] bool SoundEnded() const;
    // UI thread, after leaving GlobalLock: stops and frees both players, waiting for them.
    void Stop();
    // Why no sound output could be opened, in words for the user; empty while the output
    // plays or once it played. Set by the audio player before it ends.
    [[nodiscard]] std::wstring OutputFailure() const;
    void SetOutputFailure(std::wstring why);

    [[nodiscard]] bool Started() const noexcept { return started_.load(std::memory_order_acquire); }
    // Before Stop: the audio player ended on a device that stopped playing.
    [[nodiscard]] bool Stalled() const;
    // Seconds of the clock's wall-clock base (tests).
    [[nodiscard]] static double Now() noexcept;

private:
    Threads::CriticalSection screenLock_;
    VideoScreen* screen_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false}; // Stop has begun: the first picture's wait ends
    // The clock base (seconds of the wall clock) and the position form one pair: both are
    // written by the audio player under clockLock_ and read together under it.
    mutable std::mutex clockLock_;
    double base_ = 0;
    Ticks clockPosition_ = 0;
    double speed_ = 1.0;
    std::wstring outputFailure_; // under clockLock_
    std::unique_ptr<VideoPlayer> video_;
    std::unique_ptr<AudioPlayer> audio_;
};

// The picture side of a RenderStream (the video compositor and the fitted output picture),
// made only by the stream's picture constructor.
class StreamPictures {
public:
    virtual ~StreamPictures() = default;
    // The next composed picture (see RenderStream::NextFrame); `blank` tells whether it is plain
    // opaque black.
    virtual const QImage* NextFrame(bool& blank) = 0;
    // See RenderStream::TakeFrame.
    virtual bool TakeFrame(QImage& into) = 0;
    // See RenderStream::Planes and TakePlanes.
    [[nodiscard]] virtual const PlanePicture* Planes() const = 0;
    virtual bool TakePlanes(std::shared_ptr<const PlanePicture>& into) = 0;
    virtual void SetTime(Ticks t) = 0;
    [[nodiscard]] virtual Ticks Clock() const = 0;
    [[nodiscard]] virtual bool Failed() const = 0;
    // Frees the output picture and stops every reader.
    virtual void Stop() = 0;
};

// Offline rendering. The owner pulls pictures one frame step at a time (NextFrame) and sound
// in blocks of its choosing (ReadAudio), usually on the UI thread holding GlobalLock.
class RenderStream : public RenderMaster {
public:
    // Fit modes of a picture whose aspect differs from the project's.
    enum Fit { Stretch = 0, Letterbox = 1, Crop = 2 };

    // Picture and (when rate and channels are above 0) sound. (Defined with the picture side.)
    // With `planes` (for an encoder that takes them) a picture may come as planes instead of
    // being composed (see Planes); only for an output that is not fitted. `encoded`: the
    // pictures go to a video encoder (encodedPictures).
    RenderStream(int outWidth, int outHeight, double frameRate, int channels, int rate, int fit,
                 Ticks start, Ticks end, bool selectedOnly, Track* stopTrack, bool seekable,
                 bool planes = false, bool encoded = false);
    // Sound only.
    RenderStream(int channels, int rate, Ticks start, Ticks end, bool selectedOnly,
                 Track* stopTrack);
    ~RenderStream() override;

    void Present(const QImage*) override {}
    Ticks GetTime() override { return Position(); }
    void SetTime(Ticks t) override;
    void Start() override {}

    // The next composed picture (owned by the stream, valid until the next call); null when
    // none could be made. Leaves GlobalLock while the readers draw.
    const QImage* NextFrame();
    // Swaps the picture NextFrame last gave with `into` (a picture the caller is done with, or a
    // null one): the caller keeps the composed picture without a copy, and the stream composes
    // the next one into what it was given. False when there is no picture to give (nothing is
    // swapped). The pointer NextFrame returned then refers to the picture given back.
    bool TakeFrame(QImage& into);
    // Non-null when the picture of the last NextFrame came as planes: the picture NextFrame
    // returned is then not that picture (and not to be used). Valid until the next NextFrame.
    [[nodiscard]] const PlanePicture* Planes() const;
    // Hands those planes to `into` (the stream lets go of them; nobody writes them while
    // `into` holds them: a reader that needs planes again takes others), without a copy;
    // false when the last picture was not planes.
    bool TakePlanes(std::shared_ptr<const PlanePicture>& into);
    // The picture NextFrame last gave is plain opaque black (no track drew on it).
    [[nodiscard]] bool IsBlank() const noexcept { return blank_; }
    // Mixed frames (always `frames` of them); only for a stream with sound. A negative Berr
    // code once a track could not be read.
    int ReadAudio(float* buffer, int frames);
    // After ReadAudio failed: the file of the track's section that could not be read (empty
    // when it has none) and the time in it up to which it was read.
    [[nodiscard]] std::wstring FailedFile() const;
    [[nodiscard]] double FailedFileSeconds() const;
    // Time of the next picture.
    [[nodiscard]] Ticks GetVideoTime() const;
    [[nodiscard]] bool IsVideoFailed() const;
    [[nodiscard]] bool HasAudio() const noexcept { return audio_ != nullptr; }
    // Stops every reader (leaving GlobalLock meanwhile); the destructor calls it.
    void Release();

    // Where the composed picture lands in the output (fitted modes only).
    [[nodiscard]] int FitMode() const noexcept { return fit_; }
    [[nodiscard]] RectF32 SourceRect() const noexcept { return src_; }
    [[nodiscard]] RectF32 DestRect() const noexcept { return dst_; }

private:
    int fit_ = Stretch;
    bool blank_ = false;
    RectF32 src_, dst_;
    std::unique_ptr<StreamPictures> pictures_;
    std::unique_ptr<AudioCompositor> audio_;
};

// Single pictures on request for the video screen while playback is stopped.
class RenderFrame : public RenderMaster {
public:
    explicit RenderFrame(VideoScreen* screen);
    ~RenderFrame() override;

    void Present(const QImage* picture) override;
    Ticks GetTime() override { return Position(); }
    // UI thread: asks for the picture at t (negative: no request, but the next valid time is
    // a change).
    void SetTime(Ticks t) override;
    void Start() override {}
    // UI thread: waits for the pending picture, leaving GlobalLock meanwhile.
    void WaitFrame();
    // Pictures composed so far.
    [[nodiscard]] int FramesMade() const noexcept;
    // Whether a requested picture is still being composed (any thread).
    [[nodiscard]] bool Pending() const noexcept;

private:
    friend class FramePlayer;
    // The picture size from the playback settings and the project's aspect. Taken by the frame
    // player between requests under GlobalLock, while none of its readers (which read the
    // size without that lock) runs.
    void TakePictureSize();
    VideoScreen* screen_;
    std::unique_ptr<FramePlayer> player_;
};
