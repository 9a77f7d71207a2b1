// The picture side of the compositors: the video compositor and the video player.
#include "playback/compositors.h"

#include "playback/modelaccess.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/track.h"
#include <QImage>

#include <algorithm>
#include <cmath>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------
// VideoCompositor
// ---------------------------------------------------------------------------------------------

Ticks VideoCompositor::FrameStep(double frameRate) noexcept {
    if (!(frameRate > 0) || !std::isfinite(frameRate)) frameRate = 30;
    return static_cast<Ticks>(10'000'000.0 / frameRate + 0.5);
}

Ticks VideoCompositor::FrameTime(Ticks origin, int64_t index, double frameRate) noexcept {
    if (!(frameRate > 0) || !std::isfinite(frameRate)) frameRate = 30;
    return origin + std::llround(static_cast<double>(index) * 10'000'000.0 / frameRate);
}

void VideoCompositor::Rebase(Ticks t) noexcept {
    origin_ = t;
    frame_ = 0;
    clock_ = t;
}

void VideoCompositor::SkipFrame() noexcept {
    clock_ = FrameTime(origin_, ++frame_, rate_);
}

VideoCompositor::VideoCompositor(RenderMaster* renderer, bool seekable, bool wakeBeforeCompose)
    : renderer_(renderer), scratch_(std::make_unique<QImage>()), seekable_(seekable),
      wakeBeforeCompose_(wakeBeforeCompose) {}

VideoCompositor::~VideoCompositor() {
    Stop();
}

void VideoCompositor::StartReaders() {
    step_ = FrameStep(renderer_->frameRate);
    rate_ = renderer_->frameRate;
    // Taken before the tracks: an edit after this is followed at the first frame.
    generation_ = ModelAccess::Generation();
    for (Track* t : RunTracks(*renderer_))
        readers_.push_back(std::make_unique<VideoReaderThread>(renderer_, t));
    Rebase(renderer_->GetTime());
    seekPending_ = true;
    failed_ = false;
}

void VideoCompositor::SetTime(Ticks t) {
    if (!seekable_) return;
    seekPending_ = true;
    jumped_ = true;
    Rebase(t);
}

void VideoCompositor::Stop() {
    try {
        // Every reader is asked to end before the first is waited for: they wind down together.
        for (auto& r : readers_)
            r->Terminate();
        for (auto& r : readers_)
            r->Dispose();
    } catch (...) {
    }
    readers_.clear();
    GlobalLock::Guard global;
    output_.reset();
    *scratch_ = QImage();
}

void VideoCompositor::FollowEdits() {
    if (ModelAccess::Generation() == generation_) return;
    struct Listed {
        Track* track;
        bool ahead; // has something to show at or after the clock
    };
    std::vector<Listed> listed;
    {
        ModelAccess::ReadHold hold;
        generation_ = ModelAccess::Generation();
        for (Track* t : TrackList()) {
            if (t == renderer_->stopTrack) break;
            // A compositor that may be sent back in time keeps a reader for every track.
            listed.push_back({t, seekable_ || t->GetEnd() > clock_});
        }
    }
    std::unordered_map<const Track*, size_t> usable;
    for (size_t i = 0; i < readers_.size(); ++i)
        if (readers_[i]->Usable()) usable.emplace(readers_[i]->GetTrack(), i);
    std::vector<std::unique_ptr<VideoReaderThread>> next;
    next.reserve(listed.size());
    for (const Listed& l : listed) {
        const auto k = usable.find(l.track);
        if (k != usable.end() && readers_[k->second]) {
            next.push_back(std::move(readers_[k->second]));
        } else if (l.ahead) {
            // Made outside the hold: the reader's first look checks that the track is still
            // listed.
            next.push_back(std::make_unique<VideoReaderThread>(renderer_, l.track));
            next.back()->Seek(clock_);
        }
    }
    // Every reader let go is asked to end before the first is waited for.
    for (auto& r : readers_)
        if (r) r->Terminate();
    readers_.swap(next);
    next.clear();
}

QImage* VideoCompositor::NextFrame() {
    FollowEdits();
    {
        GlobalLock::Guard global;
        const int w = std::max(renderer_->width, 1), h = std::max(renderer_->height, 1);
        if (!output_ || output_->width() != w || output_->height() != h ||
            output_->format() != QImage::Format_ARGB32_Premultiplied) {
            output_ = std::make_unique<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
            blank_ = filled_ = false;
            if (output_->isNull()) output_.reset();
        }
    }
    if (!output_) return nullptr;
    if (seekPending_) {
        for (auto& r : readers_)
            r->Seek(clock_, jumped_);
        jumped_ = false;
        seekPending_ = wakeBeforeCompose_;
    }
    Compose();
    SkipFrame();
    if (!wakeBeforeCompose_)
        for (auto& r : readers_)
            r->Seek(clock_);
    return output_.get();
}

bool VideoCompositor::TakePlanes(std::shared_ptr<const PlanePicture>& into) {
    if (!planesGiven_ || !planes_) return false;
    into = std::move(planes_);
    planesGiven_ = false;
    return true;
}

bool VideoCompositor::TakeFrame(QImage& into) {
    GlobalLock::Guard global;
    if (!output_ || output_->isNull()) return false;
    output_->swap(into);
    // What came back is no longer known to be black.
    blank_ = filled_ = false;
    return true;
}

void VideoCompositor::Compose() {
    // A picture nobody drew on is still black: an empty stretch, or one whose pictures go on
    // as planes, composes without refilling.
    if (!filled_) {
        GlobalLock::Guard global;
        output_->fill(0xFF000000u);
    }
    bool painted = false;
    planesGiven_ = false;
    planes_.reset();
    PlaneOffer offer;
    for (size_t i = 0; i < readers_.size();) {
        VideoReaderThread& r = *readers_[i];
        bool listed, muted = false, otherSolo = false, ended = false;
        {
            // Track state changes only inside the edit hold: read it under a read hold (not
            // GlobalLock, which a project closed does not hold while it frees the tracks, and
            // which a holder of the read hold never waits for).
            ModelAccess::ReadHold hold;
            const auto& list = TrackList();
            Track* track = r.GetTrack();
            listed = std::find(list.begin(), list.end(), track) != list.end();
            if (listed) {
                muted = track->Mute();
                const Track* solo = SoloTrack();
                otherSolo = solo && solo != track;
                ended = track->GetEnd() < clock_;
            }
        }
        bool finished = !listed;
        bool stop = false;
        if (listed) {
            if (muted) {
                finished = ended;
            } else if (!otherSolo) {
                if (!r.Draw(*output_, &painted, scratch_.get(),
                            renderer_->planesWanted ? &offer : nullptr) ||
                    r.Failed()) {
                    finished = true;
                    if (r.Failed()) {
                        failed_ = true;
                        stop = true;
                    }
                }
            }
        }
        if (finished && !seekable_) {
            readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
        if (stop) break;
    }
    planesGiven_ = offer.given;
    if (planesGiven_) planes_ = std::move(offer.planes);
    filled_ = !painted;
    blank_ = !painted && !planesGiven_;
}

// ---------------------------------------------------------------------------------------------
// VideoPlayer
// ---------------------------------------------------------------------------------------------

VideoPlayer::VideoPlayer(PlaybackRender* renderer)
    : renderer_(renderer), compositor_(renderer, false, false) {
    Start();
}

VideoPlayer::~VideoPlayer() {
    Stop();
    compositor_.Stop();
}

void VideoPlayer::Execute() {
    CoInit com;
    try {
        compositor_.StartReaders();
        const Ticks step = compositor_.Step();
        // A run whose tracks are all taken away goes on showing black: an undo or a new
        // track brings pictures back.
        while (!Terminated() && !compositor_.Failed()) {
            Ticks now = renderer_->GetTime();
            while (now - step > compositor_.Clock())
                compositor_.SkipFrame(); // late frames are skipped, never composed
            const QImage* picture = compositor_.NextFrame();
            const bool blank = !picture || compositor_.Blank();
            frameReady_.store(true, std::memory_order_release);
            if (compositor_.Failed()) break;
            const Ticks due = compositor_.Clock();
            while (now < due && !Terminated()) {
                Threads::SleepMs(static_cast<int>(TicksToSeconds(due - now) * 1000) + 1);
                now = renderer_->GetTime();
            }
            if (Terminated()) break;
            GlobalLock::Guard global;
            // A stop asked while this thread waited for the lock: the screen is no longer ours.
            if (Terminated()) break;
            renderer_->Present(picture);
            presented_.fetch_add(1, std::memory_order_relaxed);
            if (!blank) pictured_.store(true, std::memory_order_release);
        }
    } catch (...) {
    }
    compositor_.Stop();
    frameReady_.store(true, std::memory_order_release);
}
