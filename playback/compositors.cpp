// The sound side of the compositors: the mixer of the track readers. The audio player, which
// plays a run through the sound device, is in playback/audio_player.cpp and the picture side in
// playback/video_compositor.cpp, so a program that only renders sound links neither.
#include "playback/compositors.h"

#include "playback/modelaccess.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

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
    // Taken before the tracks: an edit after this is followed at the first mix.
    generation_ = ModelAccess::Generation();
    const std::vector<Track*> tracks = RunTracks(*renderer_);
    {
        CSLock lock(lock_);
        for (Track* t : tracks)
            readers_.push_back(
                std::make_unique<AudioReaderThread>(t, rate_, channels_, renderer_->selectedOnly));
    }
    start_ = renderer_->GetTime();
    mixed_ = 0;
    silenced_.clear();
    for (auto& r : readers_)
        r->Begin(start_);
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

void AudioCompositor::FollowEdits() {
    if (ModelAccess::Generation() == generation_) return;
    struct Wanted {
        Track* track;
        int64_t from;
    };
    std::vector<Wanted> wanted;
    {
        ModelAccess::ReadHold hold;
        generation_ = ModelAccess::Generation();
        // What each track's readers promise: one still running hears of every edit and picks
        // its sections again; one that ended by itself has given its blocks up to its end.
        struct Readers {
            bool running = false, failed = false;
            int64_t end = 0;
        };
        std::unordered_map<const Track*, Readers> byTrack;
        for (auto& r : readers_) {
            Readers& k = byTrack[r->GetTrack()];
            if (r->Failed())
                k.failed = true;
            else if (!r->Terminated())
                k.running = true;
            else
                k.end = std::max(k.end, r->EndBlock());
        }
        const auto& list = TrackList();
        std::vector<const Track*> silenced;
        for (Track* t : list) {
            if (t == renderer_->stopTrack) break;
            const bool failed = std::find(silenced_.begin(), silenced_.end(), t) != silenced_.end();
            if (failed) silenced.push_back(t);
            const auto k = byTrack.find(t);
            if (failed || (k != byTrack.end() && (k->second.running || k->second.failed))) continue;
            const int64_t from = std::max(mixed_, k != byTrack.end() ? k->second.end : 0);
            const Ticks at = start_ + SecondsToTicks(static_cast<double>(from * kBlock) / rate_);
            for (Section* s : t->Sections())
                if (s->End() > at && (!renderer_->selectedOnly || IsSelected(s))) {
                    wanted.push_back({t, from});
                    break;
                }
        }
        // A track taken out of the list is forgotten (its memory may come back as another).
        silenced_.swap(silenced);
    }
    // Started outside the hold: a reader takes its own to look at its track, which an edit
    // may have taken out meanwhile (it then ends at once).
    for (const Wanted& w : wanted) {
        auto reader =
            std::make_unique<AudioReaderThread>(w.track, rate_, channels_, renderer_->selectedOnly);
        reader->Begin(start_, w.from);
        reader->Wake();
        CSLock lock(lock_);
        readers_.push_back(std::move(reader));
    }
}

void AudioCompositor::Mix() {
    FollowEdits();
    float* at = mix_.Get() + static_cast<size_t>(available_) * channels_;
    std::memset(at, 0, sizeof(float) * kBlock * channels_);
    for (size_t i = 0; i < readers_.size();) {
        AudioReaderThread& r = *readers_[i];
        if (r.FirstBlock() > mixed_) {
            ++i; // begins later: its track's last reader still gives the blocks before
            continue;
        }
        if (!r.MixInto(at, channels_) || r.Failed()) {
            if (r.Failed()) {
                silenced_.push_back(r.GetTrack());
                if (failure_ == 0) {
                    failure_ = r.FailureCode();
                    failureFile_ = r.FailureFile();
                    failureSeconds_ = r.FailureSeconds();
                }
            }
            CSLock lock(lock_);
            readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    ++mixed_;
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
