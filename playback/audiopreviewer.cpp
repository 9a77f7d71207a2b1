#include "playback/audiopreviewer.h"

#include "effects/audioeffect.h"
#include "playback/chain.h"
#include "playback/playback_settings.h"
#include "playback/readers.h"
#include "project/audiosection.h"
#include "project/meter.h"
#include "project/section.h"
#include "project/ticks.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The end of a preview chain as a stream: records the peaks of every block it delivers, keyed
// by the frames delivered so far, and notes the end of the stream.
class PeakOutput final : public ChainOutput {
public:
    explicit PeakOutput(AudioEffect* last) : ChainOutput(last) {}
    int Read(float* buffer, int frames) override {
        const int r = ChainOutput::Read(buffer, frames);
        if (r > 0) {
            peaks.AddBlock(buffer, r, Channels());
            delivered += r;
        }
        if (r < frames) ended = true;
        return r;
    }
    PeakDeque peaks;
    int64_t delivered = 0;
    bool ended = false;
};

} // namespace

AudioPreviewer::AudioPreviewer(int channels, DeviceFactory devices)
    : devices_(std::move(devices)), channels_(std::clamp(channels, 1, 8)) {
    if (!devices_) devices_ = [] { return OpenPlaybackDevice(); };
    Thread::Start();
}

AudioPreviewer::~AudioPreviewer() {
    stopRequest_.store(true, std::memory_order_release);
    Thread::Stop(); // Terminate wakes the thread (OnTerminate), then waits for its end
}

void AudioPreviewer::OnTerminate() {
    stopRequest_.store(true, std::memory_order_release);
    wake_.Set();
}

void AudioPreviewer::Start(Section& section, const std::vector<AudioEffect*>& effects,
                           double time) {
    Stop();
    section_ = &section;
    effects_ = effects;
    startTime_ = time;
    position_.store(time, std::memory_order_relaxed);
    // Not idle from here on, so a Stop right after this Start waits for this preview.
    idle_.Reset();
    busy_.store(true, std::memory_order_release);
    pending_.store(true, std::memory_order_release);
    wake_.Set();
}

void AudioPreviewer::Stop() {
    stopRequest_.store(true, std::memory_order_release);
    idle_.Wait();
    stopRequest_.store(false, std::memory_order_release);
}

bool AudioPreviewer::Busy() const noexcept {
    return busy_.load(std::memory_order_acquire);
}

int AudioPreviewer::TakeStatus() noexcept {
    // Exchanged, so a failure that happens between two looks is reported once, never lost.
    return status_.exchange(0, std::memory_order_acq_rel);
}

double AudioPreviewer::Position() const noexcept {
    return position_.load(std::memory_order_relaxed);
}

int AudioPreviewer::GetPeaks(float* out) const noexcept {
    for (int c = 0; c < 8; ++c)
        out[c] = peaks_[c].load(std::memory_order_relaxed);
    return channels_;
}

void AudioPreviewer::Execute() {
    CoInit com;
    while (!Terminated()) {
        // A Start that came before this thread got here is served without becoming idle in
        // between, so its Stop never slips through.
        if (!pending_.exchange(false, std::memory_order_acq_rel)) {
            busy_.store(false, std::memory_order_release);
            idle_.Set();
            wake_.Wait();
            if (Terminated()) break;
            if (!pending_.exchange(false, std::memory_order_acq_rel)) continue;
        }
        busy_.store(true, std::memory_order_release);
        idle_.Reset();
        if (stopRequest_.load(std::memory_order_acquire)) continue;
        try {
            Play();
        } catch (...) {
            // The preview ends with its report; the thread waits for the next one.
            status_.store(4, std::memory_order_release);
            if (device_) {
                device_->Close();
                device_.reset();
            }
        }
        for (auto& p : peaks_)
            p.store(0, std::memory_order_relaxed);
    }
    if (device_) {
        device_->Close();
        device_.reset();
    }
    busy_.store(false, std::memory_order_release);
    idle_.Set();
}

void AudioPreviewer::Play() {
    if (!device_) device_ = devices_();
    if (!device_) {
        status_.store(1, std::memory_order_release);
        return;
    }
    int rate = 44100;
    if (device_->Kind() == DeviceIO::kWasapi) {
        int r = 0, c = 0, b = 0;
        device_->GetFormat(r, c, b);
        if (r > 0) rate = r;
    }
    // The device buffer bounds the delay between an edit and hearing it.
    if (!device_->Open(0, kBufferMs, rate, channels_, 32)) {
        status_.store(2, std::memory_order_release); // the device is kept and opened again
        return;
    }
    Section& section = *section_;
    const double start = startTime_;
    const double end = TicksToSeconds(section.To());
    int status = 0;
    {
        Bfx::ChainPtr source = section.CreateAudioSource(0, rate);
        if (!source) {
            status = 3;
        } else {
            ChannelMap routing;
            if (auto* audio = dynamic_cast<AudioSection*>(&section)) {
                routing = audio->Routing();
            } else {
                routing.Clear();
                for (int c = 0; c < std::min(source->Channels(), 8); ++c)
                    routing.Connect(c, c);
            }
            auto* routed = new CrossbarXform(source.get(), channels_, &routing);
            routed->SetProperty(0xFFFF); // every output channel carries sound
            Bfx::ChainPtr crossbar(routed);
            source.release(); // released with the crossbar's chain
            crossbar->Seek(start);
            TransformInput input(crossbar.get());
            AudioEffect* last = &input;
            for (AudioEffect* e : effects_) {
                e->Bind(last, start);
                last = e;
            }
            PeakOutput output(last);
            struct Release {
                std::vector<AudioEffect*>& effects;
                ~Release() {
                    for (AudioEffect* e : effects)
                        e->ReleaseResources();
                }
            } release{effects_};
            bool started = false;
            while (!Terminated() && !stopRequest_.load(std::memory_order_acquire)) {
                const double x = static_cast<double>(device_->Position());
                position_.store(std::min(start + x, end), std::memory_order_relaxed);
                if (start + x >= end) break;
                // Everything delivered has been heard: the stream ended before the section's To.
                if (output.ended && x * rate >= static_cast<double>(output.delivered)) break;
                int r;
                while ((r = device_->Play(&output)) > 0) {
                }
                if (r < 0) {
                    status = 3;
                    break;
                }
                if (!started) {
                    if (!device_->Start()) break;
                    started = true;
                }
                float peaks[8] = {};
                if (output.peaks.GetPeaks(static_cast<int64_t>(x * rate), peaks, 8))
                    for (int c = 0; c < 8; ++c)
                        peaks_[c].store(peaks[c], std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!stopRequest_.load(std::memory_order_acquire) && status == 0)
                position_.store(end, std::memory_order_relaxed);
            device_->Stop();
            device_->Reset();
        }
    }
    if (status != 0) {
        status_.store(status, std::memory_order_release);
        device_->Close();
        device_.reset(); // the next preview takes a fresh device
    }
}
