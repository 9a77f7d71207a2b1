// The audio player: the thread that plays a run through the sound device and drives the run's
// clock. Apart from the compositors, which fusing and the tools use without the picture side.
#include "playback/compositors.h"

#include "playback/deviceio.h"
#include "playback/modelaccess.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "project/audiosection.h"
#include "project/track.h"

#include <algorithm>
#include <memory>
#include <string>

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

void PlaybackEnd::SetDuration(double duration) noexcept {
    duration_ = duration;
    drainStart_ = -1; // the drain starts again once the new length has been written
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
        // A run to the project's end ends where the project ends now: an edit while playing
        // (a section dragged or pasted past the end, a trim, a section on a new track, or one
        // taken away) moves it. Looked at once an edit was made.
        Ticks runEnd = renderer_->end;
        uint64_t endSeenAt = ~uint64_t{0}; // looked at on the first pass
        const auto followProjectEnd = [&] {
            if (!renderer_->toProjectEnd || ModelAccess::Generation() == endSeenAt) return;
            Ticks now;
            {
                ModelAccess::ReadHold hold;
                endSeenAt = ModelAccess::Generation();
                now = GetProjectEnd();
            }
            if (now == runEnd) return;
            runEnd = now;
            end.SetDuration(TicksToSeconds(runEnd - start));
        };
        compositor_.Refill();
        bool first = true;
        // A track whose file cannot be read on goes silent, and the window says why, as for a
        // scan that met it (once a play).
        bool failureTold = false;
        const auto tellFailure = [&] {
            if (failureTold || compositor_.ReaderFailure() == 0) return;
            failureTold = true;
            NoteSectionReadFailure({compositor_.ReaderFailureFile(),
                                    compositor_.ReaderFailureSeconds(),
                                    compositor_.ReaderFailure()});
        };
        while (!Terminated()) {
            tellFailure();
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
            followProjectEnd();
            if (end.Update(static_cast<double>(compositor_.Delivered()) / rate, position, now))
                break;
            Threads::SleepMs(10);
        }
        tellFailure();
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
