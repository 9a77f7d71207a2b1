// The sound side of the compositors: the mixer of the track readers. The audio player, which
// plays a run through the sound device, is in playback/audio_player.cpp and the picture side in
// playback/video_compositor.cpp, so a program that only renders sound links neither.
#include "playback/compositors.h"

#include "playback/modelaccess.h"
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
        r->Begin(start);
    if (!mix_.Resize(static_cast<size_t>(channels_) * 3 * kBlock))
        throw Berr::Exception(Berr::OutOfMemory);
    available_ = 0;
    offset_ = 0;
    for (auto& r : readers_)
        r->Wake();
}

void AudioCompositor::StopReaders() {
    CSLock lock(lock_);
    // Every reader is asked to end before the first is waited for: they wind down together.
    for (auto& r : readers_)
        r->Terminate();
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
