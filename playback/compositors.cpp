// The sound side of the compositors: the mixer and the audio player. The picture side is in
// playback/video_compositor.cpp, so a program that only renders sound links no composition.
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

std::vector<Track*> RunTracks(const RenderMaster& renderer) {
    std::vector<Track*> tracks;
    ModelAccess::ReadHold hold;
    for (Track* t : TrackList()) {
        if (t == renderer.stopTrack) break;
        tracks.push_back(t);
    }
    return tracks;
}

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
            if (r.Failed() && failure_ == 0) {
                failure_ = r.FailureCode();
                failureFile_ = r.FailureFile();
                failureSeconds_ = r.FailureSeconds();
            }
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

bool PlaybackEnd::Update(double written, double position, double now) noexcept {
    if (position >= duration_) return true;
    if (!seen_ || written > lastWritten_ || position > lastPosition_) {
        seen_ = true;
        lastMove_ = now;
        lastWritten_ = std::max(lastWritten_, written);
        lastPosition_ = std::max(lastPosition_, position);
    }
    if (written >= duration_) {
        if (drainStart_ < 0) drainStart_ = now;
        if (now - drainStart_ > buffer_ + DrainSlack) return true;
    }
    if (now - lastMove_ > StallLimit) {
        stalled_ = true;
        return true;
    }
    return false;
}

void AudioPlayer::Execute() {
    CoInit com;
    std::unique_ptr<DeviceIO> device = OpenPlaybackDevice();
    if (!device) {
        renderer_->SetOutputFailure(L"No sound output is listed.");
        return;
    }
    constexpr int BufferMs = 500;
    if (!device->Open(0, BufferMs, renderer_->rate, renderer_->channels, 32)) {
        std::wstring why = device->OpenFailure();
        if (why.empty()) why = L"the device cannot be opened";
        // The device by the name its sound server or card gives it, without the list's mark.
        const std::wstring& name =
            device->Description().empty() ? device->Name() : device->Description();
        renderer_->SetOutputFailure(L"Device \"" + name + L"\": " + why + L".");
        return;
    }
    try {
        compositor_.StartReaders();
        const Ticks start = renderer_->GetTime();
        const double duration = TicksToSeconds(renderer_->end - start);
        const double rate = renderer_->rate > 0 ? renderer_->rate : 44100;
        // Ended by what was written and by the clock as well as by the device position: a
        // position that stalls or starts again from 0 (another player on the same sound
        // server) must not hold the run forever.
        PlaybackEnd end(duration, BufferMs * 0.001);
        compositor_.Refill();
        bool first = true;
        while (!Terminated()) {
            // A pass writes at most one buffer's worth (500 ms), so a device that always
            // reports room (a null sink) cannot keep the player from its clock and its end.
            const int64_t before = compositor_.Delivered();
            int written;
            while ((written = device->Play(&compositor_)) > 0) {
                compositor_.Refill();
                if (compositor_.Delivered() - before >= renderer_->rate / 2) break;
            }
            const double position = static_cast<double>(device->Position());
            if (written < 0) break;
            if (first) {
                renderer_->Start(); // may wait for the first picture
                device->Start();
                first = false;
            } else {
                renderer_->SetTime(start + SecondsToTicks(position));
            }
            // The wall clock of PlaybackRender::Now, which lives with the picture side.
            const double now = static_cast<double>(Threads::TickCountMs()) * 0.001;
            if (end.Update(static_cast<double>(compositor_.Delivered()) / rate, position, now))
                break;
            Threads::SleepMs(10);
        }
        stalled_.store(end.Stalled(), std::memory_order_release);
    } catch (...) {
    }
    try {
        device->Stop();
        compositor_.StopReaders();
    } catch (...) {
    }
    device->Close();
}
