// The renderers' picture side: the offline stream's pictures (composed by the video compositor
// and fitted into the output picture), real-time playback with its video screen, and single
// frames on request. Everything here composes pictures through Qt; the sound side of the
// renderers (playback/render.cpp) needs none of it.
#include "playback/compositors.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The picture side of a RenderStream: the video compositor and, for the fitted modes, the
// output picture the composed one is drawn into.
class ComposedPictures final : public StreamPictures {
public:
    // `fitted`: the composed picture is drawn from `src` into `dst` of an output picture of
    // outWidth x outHeight with black bars; otherwise the composed picture is the output.
    ComposedPictures(RenderMaster* renderer, bool seekable, bool fitted, int outWidth,
                     int outHeight, RectF32 src, RectF32 dst)
        : video_(renderer, seekable, false), src_(src), dst_(dst), outWidth_(outWidth),
          outHeight_(outHeight) {
        if (fitted) {
            output_ =
                std::make_unique<QImage>(outWidth, outHeight, QImage::Format_ARGB32_Premultiplied);
            output_->fill(0xFF000000u);
        }
        video_.StartReaders();
    }

    const QImage* NextFrame(bool& blank) override {
        blank = false;
        QImage* composed = video_.NextFrame();
        if (!composed) return nullptr;
        blank = video_.Blank();
        if (!output_) return composed;
        if (output_->width() != outWidth_ || output_->height() != outHeight_ ||
            output_->format() != QImage::Format_ARGB32_Premultiplied) {
            // A picture taken (TakeFrame) left another, possibly none, in its place.
            *output_ = QImage(outWidth_, outHeight_, QImage::Format_ARGB32_Premultiplied);
            if (output_->isNull()) return nullptr;
            outputBlank_ = false;
        }
        // Black composed into black bars is the black picture already there.
        if (!(blank && outputBlank_)) {
            QPainter painter(output_.get());
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(output_->rect(), QColor(0, 0, 0, 255));
            painter.drawImage(
                QRectF(dst_.left, dst_.top, dst_.right - dst_.left, dst_.bottom - dst_.top),
                *composed,
                QRectF(src_.left, src_.top, src_.right - src_.left, src_.bottom - src_.top));
        }
        outputBlank_ = blank;
        return output_.get();
    }
    [[nodiscard]] const PlanePicture* Planes() const override {
        return output_ ? nullptr : video_.Planes();
    }
    bool TakePlanes(std::shared_ptr<const PlanePicture>& into) override {
        return !output_ && video_.TakePlanes(into);
    }
    bool TakeFrame(QImage& into) override {
        if (!output_) return video_.TakeFrame(into);
        if (output_->isNull()) return false;
        output_->swap(into);
        // The picture given back is composed again whole, bars included, the next time.
        outputBlank_ = false;
        return true;
    }
    void SetTime(Ticks t) override { video_.SetTime(t); }
    [[nodiscard]] Ticks Clock() const override { return video_.Clock(); }
    [[nodiscard]] bool Failed() const override { return video_.Failed(); }
    void Stop() override {
        output_.reset();
        video_.Stop();
    }

private:
    VideoCompositor video_;
    std::unique_ptr<QImage> output_;
    bool outputBlank_ = false; // output_ is all black
    RectF32 src_, dst_;
    int outWidth_, outHeight_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// PlaybackRender
// ---------------------------------------------------------------------------------------------

double PlaybackRender::Now() noexcept {
    return static_cast<double>(Threads::TickCountMs()) * 0.001;
}

PlaybackRender::PlaybackRender(VideoScreen* screen, RectF32 screenRect, Ticks start, Ticks endTime,
                               bool selected, Track* stop)
    : RenderMaster(start, endTime, selected, stop), screen_(screen) {
    channels = std::clamp(Project().channels.Get(), 1, 8);
    clockPosition_ = start;
    SetScreen(screenRect);
    speed_ = 1.0;
    video_ = std::make_unique<VideoPlayer>(this);
    audio_ = std::make_unique<AudioPlayer>(this);
    if (screen_ && !screen_->IsIntegrated()) screen_->BringToFront();
}

PlaybackRender::~PlaybackRender() {
    Stop();
}

void PlaybackRender::SetScreen(RectF32 r) {
    CSLock lock(screenLock_);
    height = Playback().resolutionHeight > 0 ? Playback().resolutionHeight : 270;
    width = WidthForHeight(height);
    if (!screen_) return;
    if (screen_->IsIntegrated())
        screen_->SetBounds(static_cast<int>(r.left), static_cast<int>(r.top),
                           static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
    QImage& picture = screen_->Picture();
    if (picture.width() != width || picture.height() != height) {
        picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(0xFF000000u);
    }
}

void PlaybackRender::Present(const QImage* picture) {
    if (!picture || !screen_) return;
    CSLock lock(screenLock_);
    QImage& target = screen_->Picture();
    if (target.size() != picture->size()) return; // a picture of an older size
    target = picture->copy();
}

Ticks PlaybackRender::GetTime() {
    std::lock_guard lock(clockLock_);
    const double elapsed =
        started_.load(std::memory_order_acquire) ? (Now() - base_) * speed_ : 0.0;
    return clockPosition_ + SecondsToTicks(elapsed);
}

void PlaybackRender::SetTime(Ticks t) {
    std::lock_guard lock(clockLock_);
    if (t == clockPosition_) return; // the same report must not freeze the clock
    clockPosition_ = t;
    position_.store(t, std::memory_order_release);
    base_ = Now();
}

void PlaybackRender::Start() {
    {
        std::lock_guard lock(clockLock_);
        base_ = Now();
    }
    if (!started_.load(std::memory_order_acquire)) {
        const double begin = Now();
        // Stop ends the wait: it stops this (the audio) thread before it frees the video player.
        while (!stopping_.load(std::memory_order_acquire) && video_ && !video_->FrameReady() &&
               Now() - begin < 2.0)
            Threads::SleepMs(10);
        std::lock_guard lock(clockLock_);
        started_.store(true, std::memory_order_release);
        base_ = Now(); // the wait does not count
    }
}

void PlaybackRender::GetTrackPeaks(const Track* track, float* peaks, int count) {
    if (audio_) audio_->Compositor().GetTrackPeaks(track, GetTime(), peaks, count);
}

bool PlaybackRender::IsFinished() {
    if (video_ && screen_ && screen_->IsIntegrated()) {
        screen_->ShowPicture(video_->Pictured());
        screen_->SetVisible(!video_->Finished());
    }
    return !audio_ || audio_->Finished();
}

bool PlaybackRender::Stalled() const {
    return audio_ && audio_->Stalled();
}

bool PlaybackRender::IsVideoRunning() const {
    return video_ && !video_->Finished();
}

int PlaybackRender::Presented() const {
    return video_ ? video_->Presented() : 0;
}

void PlaybackRender::RequestStop() {
    // The audio player's thread reads the video player while it waits for the first picture
    // (Start): that thread ends first, and only then is the video player freed.
    stopping_.store(true, std::memory_order_release);
    // Both players are asked to end before either is waited for: they wind down together. The
    // video player presents under GlobalLock and looks again once it holds it, so no picture
    // of this run reaches the screen after this.
    if (audio_) audio_->Terminate();
    if (video_) video_->Terminate();
    if (screen_ && screen_->IsIntegrated()) screen_->SetVisible(false);
}

bool PlaybackRender::Ended() const {
    const auto ended = [](const Threads::Thread* t) {
        return !t || !t->Started() || t->Finished();
    };
    return ended(audio_.get()) && ended(video_.get());
}

bool PlaybackRender::SoundEnded() const {
    return !audio_ || !audio_->Started() || audio_->Finished();
}

void PlaybackRender::Stop() {
    // After RequestStop the screen may already belong to the next run: it is left alone.
    const bool asked = stopping_.exchange(true, std::memory_order_acq_rel);
    if (audio_) audio_->Terminate();
    if (video_) video_->Terminate();
    if (audio_) {
        audio_->Stop();
        audio_.reset();
    }
    if (video_) {
        video_->Stop();
        video_.reset();
    }
    if (!asked && screen_ && screen_->IsIntegrated()) screen_->SetVisible(false);
}

// ---------------------------------------------------------------------------------------------
// RenderStream's pictures
// ---------------------------------------------------------------------------------------------

RenderStream::RenderStream(int outWidth, int outHeight, double rateOfFrames, int channelCount,
                           int sampleRate, int fit, Ticks start, Ticks endTime, bool selected,
                           Track* stop, bool seekable, bool planes, bool encoded)
    : RenderMaster(start, endTime, selected, stop), fit_(fit) {
    encodedPictures = encoded;
    frameRate = rateOfFrames;
    channels = channelCount;
    rate = sampleRate;
    outWidth = std::max(outWidth, 1);
    outHeight = std::max(outHeight, 1);
    const double project = Project().aspectRatio;
    const double output = static_cast<double>(outWidth) / outHeight;
    if (std::trunc(project * 1000) == std::trunc(output * 1000)) fit_ = Stretch;
    if (fit_ != Letterbox && fit_ != Crop) fit_ = Stretch;
    if (fit_ == Stretch) {
        width = outWidth;
        height = outHeight;
    } else {
        int cw, ch;
        if (fit_ == Letterbox) {
            // The composed picture fits inside the output.
            cw = project > output ? outWidth : WidthForHeight(outHeight);
            ch = HeightForWidth(cw);
        } else {
            // The composed picture covers the output, which shows its middle.
            if (project > output) {
                ch = outHeight;
                cw = std::max(WidthForHeight(ch), outWidth);
            } else {
                cw = outWidth;
                ch = std::max(HeightForWidth(cw), outHeight);
            }
        }
        if (fit_ == Letterbox) {
            src_ = {0, 0, float(cw), float(ch)};
            const int left = (outWidth - cw) / 2, top = (outHeight - ch) / 2;
            dst_ = {float(left), float(top), float(left + cw), float(top + ch)};
        } else {
            dst_ = {0, 0, float(outWidth), float(outHeight)};
            const int left = (cw - outWidth) / 2, top = (ch - outHeight) / 2;
            src_ = {float(left), float(top), float(left + outWidth), float(top + outHeight)};
        }
        width = cw;
        height = ch;
    }
    // Planes go only to an output that is the composed picture itself.
    planesWanted = planes && fit_ == Stretch;
    pictures_ = std::make_unique<ComposedPictures>(this, seekable, fit_ != Stretch, outWidth,
                                                   outHeight, src_, dst_);
    if (rate > 0 && channels > 0) {
        audio_ = std::make_unique<AudioCompositor>(this);
        audio_->StartReaders();
    }
}

const QImage* RenderStream::NextFrame() {
    if (!pictures_) return nullptr;
    // The readers draw under GlobalLock. A caller that held it lets its waiters in for a
    // moment before taking it back; one that did not (a fuse composing beside its encoders)
    // goes straight on.
    const int held = GlobalLock::LeaveAll();
    struct Retake {
        int depth;
        ~Retake() {
            if (depth > 0) Threads::SleepMs(1);
            GlobalLock::Restore(depth);
        }
    } retake{held};
    bool blank = false;
    blank_ = false;
    const QImage* result = pictures_->NextFrame(blank);
    blank_ = blank;
    return result;
}

const PlanePicture* RenderStream::Planes() const {
    return pictures_ ? pictures_->Planes() : nullptr;
}

bool RenderStream::TakePlanes(std::shared_ptr<const PlanePicture>& into) {
    return pictures_ && pictures_->TakePlanes(into);
}

bool RenderStream::TakeFrame(QImage& into) {
    return pictures_ && pictures_->TakeFrame(into);
}

// ---------------------------------------------------------------------------------------------
// RenderFrame and FramePlayer
// ---------------------------------------------------------------------------------------------

class FramePlayer : public Threads::Thread {
public:
    explicit FramePlayer(RenderFrame* owner) : owner_(owner), compositor_(owner, false, true) {
        Start();
    }
    ~FramePlayer() override {
        Stop();
        compositor_.Stop();
    }
    Threads::AutoResetEvent request;
    Threads::ManualResetEvent done{true};
    std::atomic<int> made{0};

protected:
    void OnTerminate() override { request.Set(); }
    void Execute() override {
        CoInit com;
        try {
            for (;;) {
                request.Wait();
                if (Terminated()) break;
                const Ticks t = owner_->Position();
                bool again = false;
                if (t >= 0) {
                    // The size follows the settings here, between requests: no reader of
                    // this player runs now, and the next ones start after it is set.
                    {
                        GlobalLock::Guard global;
                        owner_->TakePictureSize();
                    }
                    compositor_.StartReaders();
                    const QImage* picture = compositor_.NextFrame();
                    {
                        GlobalLock::Guard global;
                        owner_->Present(picture);
                    }
                    compositor_.Stop();
                    made.fetch_add(1, std::memory_order_relaxed);
                    again = owner_->Position() != t; // a newer request came meanwhile
                }
                if (again) {
                    done.Reset();
                    request.Set();
                } else {
                    done.Set();
                }
            }
        } catch (...) {
        }
        done.Set();
        compositor_.Stop();
    }

private:
    RenderFrame* owner_;
    VideoCompositor compositor_;
};

RenderFrame::RenderFrame(VideoScreen* screen)
    : RenderMaster(0, 0, false, nullptr), screen_(screen) {
    position_.store(-1, std::memory_order_relaxed);
    TakePictureSize();
    player_ = std::make_unique<FramePlayer>(this);
}

void RenderFrame::TakePictureSize() {
    height = Playback().resolutionHeight > 0 ? Playback().resolutionHeight : 270;
    width = WidthForHeight(height);
}

RenderFrame::~RenderFrame() {
    player_->Terminate();
    player_->done.Reset();
    player_->request.Set();
    player_.reset();
}

int RenderFrame::FramesMade() const noexcept {
    return player_->made.load(std::memory_order_relaxed);
}

bool RenderFrame::Pending() const noexcept {
    return !player_->done.IsSet();
}

void RenderFrame::SetTime(Ticks t) {
    if (t == Position()) return;
    position_.store(t, std::memory_order_release);
    if (t < 0) return;
    player_->done.Reset();
    player_->request.Set();
    GlobalLock::LeaveScope away;
    Threads::SleepMs(1);
}

void RenderFrame::WaitFrame() {
    GlobalLock::LeaveScope away;
    player_->done.Wait();
}

void RenderFrame::Present(const QImage* picture) {
    if (!picture || !screen_ || screen_->IsTransparent()) return;
    QImage& target = screen_->Picture();
    if (target.isNull()) return;
    QPainter painter(&target);
    painter.drawImage(QRectF(0, 0, picture->width(), picture->height()), *picture,
                      QRectF(0, 0, picture->width(), picture->height()));
}
