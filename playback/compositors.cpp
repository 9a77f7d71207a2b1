#include "playback/compositors.h"

#include "playback/deviceio.h"
#include "playback/modelaccess.h"
#include "playback/playback_settings.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The tracks a run reads: the track list up to (not including) the stop track. Taken under a
// ReadHold; a track that an edit removes later is noticed by its reader.
std::vector<Track*> RunTracks(const RenderMaster& renderer) {
    std::vector<Track*> tracks;
    ModelAccess::ReadHold hold;
    for (Track* t : TrackList()) {
        if (t == renderer.stopTrack) break;
        tracks.push_back(t);
    }
    return tracks;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// AudioCompositor
// ---------------------------------------------------------------------------------------------

AudioCompositor::AudioCompositor(RenderMaster* renderer) : renderer_(renderer) {}

AudioCompositor::~AudioCompositor() {
    StopReaders();
}

void AudioCompositor::StartReaders() {
    channels_ = std::clamp(renderer_->channels, 1, 8);
    rate_ = renderer_->rate > 0 ? renderer_->rate : 44100;
    const std::vector<Track*> tracks = RunTracks(*renderer_);
    {
        CSLock lock(lock_);
        for (Track* t : tracks)
            readers_.push_back(
                std::make_unique<AudioReaderThread>(t, rate_, channels_, renderer_->selectedOnly));
    }
    const Ticks start = renderer_->GetTime();
    for (auto& r : readers_)
        r->Begin(start, renderer_->end);
    if (!mix_.Resize(static_cast<size_t>(channels_) * 3 * kBlock))
        throw Berr::Exception(Berr::OutOfMemory);
    available_ = 0;
    offset_ = 0;
    for (auto& r : readers_)
        r->Wake();
}

void AudioCompositor::StopReaders() {
    CSLock lock(lock_);
    for (auto& r : readers_)
        r->Dispose();
    readers_.clear();
}

void AudioCompositor::GetTrackPeaks(const Track* track, Ticks time, float* peaks, int count) {
    std::fill(peaks, peaks + std::max(count, 0), 0.0f);
    CSLock lock(lock_);
    for (auto& r : readers_)
        if (r->GetTrack() == track) r->GetPeaks(time, peaks, count);
}

void AudioCompositor::Mix() {
    float* at = mix_.Get() + static_cast<size_t>(available_) * channels_;
    std::memset(at, 0, sizeof(float) * kBlock * channels_);
    for (size_t i = 0; i < readers_.size();) {
        AudioReaderThread& r = *readers_[i];
        if (!r.MixInto(at, channels_) || r.Failed()) {
            CSLock lock(lock_);
            readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

void AudioCompositor::Refill() {
    while (available_ <= 2 * kBlock) {
        if (offset_ != 0) {
            std::memmove(mix_.Get(), mix_.Get() + static_cast<size_t>(offset_) * channels_,
                         sizeof(float) * available_ * channels_);
            offset_ = 0;
        }
        Mix();
        for (auto& r : readers_)
            r->Wake();
        available_ += kBlock;
    }
}

int AudioCompositor::Read(float* buffer, int frames) {
    int done = 0;
    while (frames > 0) {
        if (available_ == 0) {
            Refill();
            if (available_ == 0) break;
        }
        const int d = std::min(available_, frames);
        std::memcpy(buffer + static_cast<size_t>(done) * channels_,
                    mix_.Get() + static_cast<size_t>(offset_) * channels_,
                    sizeof(float) * d * channels_);
        offset_ += d;
        available_ -= d;
        delivered_ += d;
        frames -= d;
        done += d;
    }
    return done;
}

// ---------------------------------------------------------------------------------------------
// AudioPlayer
// ---------------------------------------------------------------------------------------------

AudioPlayer::AudioPlayer(PlaybackRender* renderer) : renderer_(renderer), compositor_(renderer) {
    SetPriority(Threads::ThreadPriority::Higher);
    Start();
}

AudioPlayer::~AudioPlayer() {
    Stop();
}

void AudioPlayer::Execute() {
    CoInit com;
    std::unique_ptr<DeviceIO> device = OpenPlaybackDevice();
    if (!device) return;
    if (!device->Open(0, 500, renderer_->rate, renderer_->channels, 32)) return;
    try {
        compositor_.StartReaders();
        const Ticks start = renderer_->GetTime();
        const double duration = TicksToSeconds(renderer_->end - start);
        double position = 0;
        compositor_.Refill();
        bool first = true;
        while (!Terminated() && position < duration) {
            // A pass writes at most one buffer's worth (500 ms), so a device that always
            // reports room (a null sink) cannot keep the player from its clock and its end.
            const int64_t before = compositor_.Delivered();
            int written;
            while ((written = device->Play(&compositor_)) > 0) {
                compositor_.Refill();
                if (compositor_.Delivered() - before >= renderer_->rate / 2) break;
            }
            position = static_cast<double>(device->Position());
            if (written < 0) break;
            if (first) {
                renderer_->Start(); // may wait for the first picture
                device->Start();
                first = false;
            } else {
                renderer_->SetTime(start + SecondsToTicks(position));
            }
            Threads::SleepMs(10);
        }
    } catch (...) {
    }
    try {
        device->Stop();
        compositor_.StopReaders();
    } catch (...) {
    }
    device->Close();
}

// ---------------------------------------------------------------------------------------------
// VideoCompositor
// ---------------------------------------------------------------------------------------------

Ticks VideoCompositor::FrameStep(double frameRate) noexcept {
    if (!(frameRate > 0) || !std::isfinite(frameRate)) frameRate = 30;
    return static_cast<Ticks>(10'000'000.0 / frameRate + 0.5);
}

VideoCompositor::VideoCompositor(RenderMaster* renderer, bool seekable, bool wakeBeforeCompose)
    : renderer_(renderer), seekable_(seekable), wakeBeforeCompose_(wakeBeforeCompose) {}

VideoCompositor::~VideoCompositor() {
    Stop();
}

void VideoCompositor::StartReaders() {
    step_ = FrameStep(renderer_->frameRate);
    for (Track* t : RunTracks(*renderer_))
        readers_.push_back(std::make_unique<VideoReaderThread>(renderer_, t));
    clock_ = renderer_->GetTime();
    seekPending_ = true;
    failed_ = false;
}

void VideoCompositor::SetTime(Ticks t) {
    if (!seekable_) return;
    seekPending_ = true;
    jumped_ = true;
    clock_ = t;
}

void VideoCompositor::Stop() {
    try {
        for (auto& r : readers_)
            r->Dispose();
    } catch (...) {
    }
    readers_.clear();
    GlobalLock::Guard global;
    output_.reset();
    scratch_ = QImage();
}

QImage* VideoCompositor::NextFrame() {
    {
        GlobalLock::Guard global;
        const int w = std::max(renderer_->width, 1), h = std::max(renderer_->height, 1);
        if (!output_ || output_->width() != w || output_->height() != h) {
            output_ = std::make_unique<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
            blank_ = false;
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
    clock_ += step_;
    if (!wakeBeforeCompose_)
        for (auto& r : readers_)
            r->Seek(clock_);
    return output_.get();
}

void VideoCompositor::Compose() {
    // A picture nobody drew on is still black: an empty stretch composes without refilling.
    if (!blank_) {
        GlobalLock::Guard global;
        output_->fill(0xFF000000u);
    }
    bool painted = false;
    for (size_t i = 0; i < readers_.size();) {
        VideoReaderThread& r = *readers_[i];
        bool listed, muted = false, otherSolo = false, ended = false;
        {
            // Track state is the UI's: read it while the UI waits.
            GlobalLock::Guard global;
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
                if (!r.Draw(*output_, &painted, &scratch_) || r.Failed()) {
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
    blank_ = !painted;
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
        while (!Terminated() && !compositor_.Failed() && compositor_.ReaderCount() > 0) {
            Ticks now = renderer_->GetTime();
            Ticks clock = compositor_.Clock();
            while (now - step > clock)
                clock += step; // late frames are skipped, never composed
            compositor_.SetClock(clock);
            const QImage* picture = compositor_.NextFrame();
            frameReady_.store(true, std::memory_order_release);
            if (compositor_.Failed() || compositor_.ReaderCount() == 0) break;
            const Ticks due = compositor_.Clock();
            while (now < due && !Terminated()) {
                Threads::SleepMs(static_cast<int>(TicksToSeconds(due - now) * 1000) + 1);
                now = renderer_->GetTime();
            }
            if (Terminated()) break;
            GlobalLock::Guard global;
            renderer_->Present(picture);
            presented_.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (...) {
    }
    compositor_.Stop();
    frameReady_.store(true, std::memory_order_release);
}
