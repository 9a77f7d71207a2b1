#pragma once
// The player behind the audio effect editor's preview: a worker thread that plays one section
// from a given time through the effects being edited on the playback device, while the editor
// stays usable. The chain is built anew at every start: the section's source, its channel
// routing, the effects in list order, and a stage that records the peaks for the meter.
//
// Threads: Start, Stop and the queries run on the UI thread; the preview runs on the
// previewer's thread. They hand over through two events (wake, idle); position, busy flag,
// status and peaks are atomics, so the UI thread reads them without a lock. The opened device
// is kept between previews and dropped after a failure. A failed or thrown preview sets the
// status and leaves the thread ready for the next Start.
#include "effects/audiopreview.h"
#include "platform/threads/threads.h"
#include "playback/deviceio.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioPreviewer final : public AudioPreview, private Threads::Thread {
public:
    using DeviceFactory = std::function<std::unique_ptr<DeviceIO>()>;
    // The device buffer: bounds the delay between an edit and hearing it.
    static constexpr int kBufferMs = 250;

    // `channels`: the output channel count (the project's). `devices`: where the output
    // device comes from (OpenPlaybackDevice when empty).
    explicit AudioPreviewer(int channels, DeviceFactory devices = {});
    ~AudioPreviewer() override;

    void Start(Section& section, const std::vector<AudioEffect*>& effects, double time) override;
    void Stop() override;
    [[nodiscard]] bool Busy() const noexcept override;
    int TakeStatus() noexcept override;
    [[nodiscard]] double Position() const noexcept override;
    int GetPeaks(float* out) const noexcept override;

private:
    void Execute() override;
    void OnTerminate() override;
    // One preview: builds the chain, feeds the device until the end, a stop or a failure.
    void Play();

    Threads::Event wake_{Threads::EventReset::Auto, false};
    Threads::Event idle_{Threads::EventReset::Manual, true};
    DeviceFactory devices_;
    std::unique_ptr<DeviceIO> device_; // the previewer thread's alone
    const int channels_;
    // Written by the UI thread in Start before the wake event is set, read by the previewer
    // after the wait: the event orders them.
    Section* section_ = nullptr;
    std::vector<AudioEffect*> effects_;
    double startTime_ = 0;
    // Relaxed atomics for values the UI only displays; the status and the busy flag are
    // exchanged/stored with acquire-release so a reported failure is never lost.
    std::atomic<double> position_{0};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> pending_{false}; // a Start waits to be served
    std::atomic<bool> busy_{false};
    std::atomic<int> status_{0};
    std::atomic<float> peaks_[8] = {};
};
