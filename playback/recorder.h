#pragma once
// The recorders' worker threads.
//
// AudioRecorder pumps one opened input device into an audio file writer until it is stopped,
// the device stops running or an error occurs, and keeps the per-channel peaks and the
// recorded position for the window's meter and clock.
//
// ScreenAudio records the screen recorder's audio input into the same video writer that
// receives the frames, padding with silence whenever the written sound falls behind the time
// of the last written frame (a loopback input delivers nothing while the system is silent).
//
// Neither thread ever throws: each ends with a status code that its window reads.
#include "audiofile/plugin/bap.h"
#include "platform/threads/threads.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DeviceIO;
namespace Bvid {
class VideoFile;
}

// A sound input kept open and running ahead of a recording. A sound server may hand over a new
// stream's first block only a second or more after the stream starts (the monitor of a sink that
// renders in large blocks waits for the block under way), and what it captured meanwhile is lost;
// an input opened when the recorder's window shows, or when the input is chosen, is flowing long
// before the press. A thread of its own reads what the input captures into a ring of the last two
// seconds, noting when it read, so that a recording takes the running input over with the sound
// from its press on, and gives it back when it ends.
//
// All calls come from one thread (the UI thread); the reading thread is private.
class RunningInput {
public:
    using Clock = std::chrono::steady_clock;

    RunningInput() = default;
    ~RunningInput() { Close(); }
    RunningInput(const RunningInput&) = delete;
    RunningInput& operator=(const RunningInput&) = delete;

    // Opens `input` (shared, 500 ms buffer, its own format), starts it and the reading thread.
    // Nothing happens when that input runs here already; another one is closed first; null
    // only closes. False: the input cannot be opened or started (it is left closed).
    bool Use(DeviceIO* input);
    // Ends the reading, stops and closes the input.
    void Close();
    // The input that runs here (also while handed over), or null.
    [[nodiscard]] DeviceIO* Input() const noexcept { return input_; }
    // No input runs here, or it has delivered its first block (or failed, or has not delivered
    // within kFirstBlockSeconds of its start): a recording taking it over now holds the sound
    // from its press on.
    [[nodiscard]] bool Ready() const;
    // The input has delivered a block since it was opened here. A sound server may take a
    // second or two to hand a new stream its first block (a monitor of a sink that runs with
    // a long latency); a recording pressed before then has silence for that time.
    [[nodiscard]] bool Delivers() const noexcept { return input_ && flowing_.load(); }
    static constexpr double kFirstBlockSeconds = 3.0;
    // Ends the reading and hands the input over, open and running: `head` gets the frames
    // captured from `since` on (interleaved, the input's format), silence for any part of that
    // time the input had not yet delivered. Null when no input runs here: the recording then
    // opens its own.
    DeviceIO* HandOver(Clock::time_point since, std::vector<float>& head);
    // From a press on, until HandOver or Keep(false): nothing captured is dropped to make room,
    // the ring grows instead (up to kKeepSeconds), so that a recording whose file or encoder
    // takes a while to make still begins at its press.
    void Keep(bool keep) noexcept { keep_.store(keep); }
    static constexpr int kRingSeconds = 2;
    static constexpr int kKeepSeconds = 60;
    // A recording that took `input` over has ended and no longer reads it: the reading goes on
    // while the input still runs; otherwise it is opened anew. False when `input` is not the one
    // handed over from here (the caller then stops and closes it).
    bool TakeBack(DeviceIO* input);

private:
    void ReadLoop();
    // Reads what waits into the ring; false on a failure of the input.
    bool ReadWaiting();
    // Lays the ring's frames out oldest first in a ring of `frames` frames, keeping the newest
    // when there are more.
    void Resize(size_t frames);

    DeviceIO* input_ = nullptr;
    bool handedOver_ = false;
    int rate_ = 0, channels_ = 0;
    std::vector<float> ring_; // kRingSeconds of frames, more while a press keeps them
    size_t ringFrames_ = 0;   // capacity in frames
    size_t end_ = 0;          // the next frame's place in the ring
    size_t held_ = 0;         // frames in the ring
    std::vector<float> scratch_;
    Clock::time_point lastRead_{}; // when the newest frame in the ring was read
    Clock::time_point opened_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> flowing_{false}; // a block has come since the input was opened
    std::atomic<bool> keep_{false};
};

class AudioRecorder final : public Threads::Thread {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int Channels = 8;
    // After the Stop, how long the recording waits for the sound captured before it: a sound
    // server hands a monitor's sound over in bursts, and on a busy machine a few hundred
    // milliseconds of it may still be on the way. What has not come by then is silence.
    static constexpr double kTailSeconds = 1.0;

    // Takes the writer (created, not yet written) and the opened device (not owned); reads
    // the device's format and starts the thread. The thread stops and closes the device and
    // finishes and releases the writer when it ends. A device that already runs (`running`:
    // taken over from a RunningInput) is neither started, stopped nor closed, and the file
    // begins with `head`, what it captured from the press on. `since`: the time the file's
    // first frame stands for (the press); by default when the thread has started the device.
    AudioRecorder(Bbase::Owned<Bap::AudioFile> writer, DeviceIO& device,
                  std::vector<float> head = {}, bool running = false, Clock::time_point since = {});
    // Starts the thread with the writer not yet created: the thread creates it first (at
    // `path`, in `format`), then takes the device over from `input` with the sound from
    // `pressed` on (the input's ring holds what comes meanwhile); an input that failed
    // meanwhile is opened anew at the device's rate and the channels it had. With a null
    // `input` the device is opened already and starts once the file is made. A file that cannot
    // be made ends the thread with kNotCreated, an input that cannot be opened anew with
    // kNotOpened.
    AudioRecorder(Bbase::Owned<Bap::AudioFile> writer, DeviceIO& device, std::wstring path,
                  Bbase::Owned<Bap::Format> format, RunningInput* input, Clock::time_point pressed);
    static constexpr int kNotCreated = -1;
    static constexpr int kNotOpened = -2;
    // Stops a running thread and waits for it.
    ~AudioRecorder() override;

    // UI thread: the peaks since the last call (8 floats, channels beyond the device's are 0);
    // the accumulation starts again from 0.
    const float* TakePeaks();
    // Asks the thread to end the file at `at` (the Stop press) and returns at once: the thread
    // reads on until the file holds the sound up to then (at most kTailSeconds after it), fills
    // what never came with silence and ends; Finished() tells when.
    void RequestStop(Clock::time_point at);
    // RequestStop now, and waits for the thread (UI thread).
    void StopRecording() {
        RequestStop(Clock::now());
        WaitFor();
    }

    // 0 while healthy or after a normal end; Berr::ReadError the device did not start,
    // Berr::Unknown an exception, else the code the device or the writer returned
    // (Berr::WriteError). Read it once
    // Finished() is true.
    [[nodiscard]] int Status() const noexcept { return status_.load(std::memory_order_acquire); }
    // Seconds recorded so far (the device's position since the recording began), as the worker
    // last counted them. Any thread.
    [[nodiscard]] double RecordedSeconds() const noexcept {
        // Relaxed: a display value; no other data is published through it.
        return position_.load(std::memory_order_relaxed);
    }
    // The device was taken over from the running input (read once Finished() is true).
    [[nodiscard]] bool HandedOver() const noexcept {
        return handedOver_.load(std::memory_order_acquire);
    }
    [[nodiscard]] int Rate() const noexcept { return rate_; }
    [[nodiscard]] int ChannelCount() const noexcept { return channels_; }

protected:
    void Execute() override;

private:
    // Creates the file and takes the device over, for the second constructor; false: the
    // thread ends with the status set.
    bool Begin();
    void RecordLoop();
    void SetStatus(int code) noexcept { status_.store(code, std::memory_order_release); }

    Bbase::Owned<Bap::AudioFile> writer_;
    DeviceIO& device_;
    std::vector<float> head_;
    bool running_ = false;
    Clock::time_point since_;
    std::wstring path_; // the file the thread creates, or empty: created by the caller
    Bbase::Owned<Bap::Format> format_;
    RunningInput* input_ = nullptr;
    std::atomic<bool> handedOver_{false};
    // The Stop's time in clock ticks since the epoch; written before Terminate, which publishes it.
    std::atomic<Clock::rep> stopAt_{0};
    int rate_ = 0;
    int channels_ = 0;
    Threads::CriticalSection lock_; // the peaks and the final close of device and writer
    float peaks_[Channels] = {};
    float lastPeaks_[Channels] = {};
    std::atomic<int> status_{0};
    std::atomic<double> position_{0.0};
};

class ScreenAudio final : public Threads::Thread {
public:
    static constexpr int Channels = 8;

    // The writer (created, owned by the recording) and the opened input, or null for no
    // audio. The thread starts at once, starts the input and drops what it captures until
    // Release(). An input that already runs (`running`: taken over from a RunningInput) is
    // neither started nor stopped: the sound begins with `head` (what it captured from the
    // press on) and keeps everything captured until Release().
    ScreenAudio(Bvid::VideoFile& writer, DeviceIO* input, std::vector<float> head = {},
                bool running = false);
    ~ScreenAudio() override;

    // The lock around every call into the writer (this thread's, and the recording's unless
    // the writer takes sound and pictures at once: Bvid::kConcurrentWrites), the target time
    // and the status read. The peaks handed over have a lock of their own, which nothing holds
    // for longer than a copy: the dialog's meter never waits for an encoding.
    [[nodiscard]] Threads::CriticalSection& Lock() noexcept { return lock_; }

    // Sets the start event: the first frame is composed (or the recording is ending the
    // thread). The sound written starts with what the input captures from here on.
    void Release() noexcept { start_.Set(); }
    // Ends the thread: terminate, release it from its wait and wait for it (UI thread).
    void Finish();

    // True once the input has delivered its first block after its start (or has failed): the
    // first frame should wait for it, since a sound server may take a while to start handing
    // over what it captures, and everything it hands over before Release() is dropped.
    [[nodiscard]] bool Flowing() const noexcept { return flowing_.load(std::memory_order_acquire); }
    // Under Lock(): the time stamp of the last written frame, in seconds.
    void SetTargetTime(double seconds) noexcept { target_ = seconds; }
    // Under Lock(), before the thread is ended: the end of the last frame, in seconds. The sound
    // then ends there too: what the input captured up to then is read on (a sound server may
    // still hold some of it; at most AudioRecorder::kTailSeconds), then cut, or filled with
    // silence for what never came.
    void SetEndTime(double seconds) noexcept { end_ = seconds; }
    // Any thread, without the lock: the end of the newest frame written to the file, in seconds
    // from the press. Sound is written up to there (null: no limit).
    void SetHorizon(double seconds) noexcept { horizon_.store(seconds, std::memory_order_release); }
    // Any thread, without the lock: the Stop's slot ends here, in seconds from the press. Sound
    // is never written past it.
    void SetLimit(double seconds) noexcept { limit_.store(seconds, std::memory_order_release); }
    // Any thread, without Lock(): copies the peaks since the previous call into `peaks`
    // (Channels floats); the accumulation restarts.
    void TakePeaks(float* peaks) noexcept;
    // 0 while healthy; Berr::ReadError the input did not start or stopped running,
    // Berr::Unknown an exception, else the negated error of the input or the writer's code.
    [[nodiscard]] int Status() const noexcept { return status_.load(std::memory_order_acquire); }

protected:
    void Execute() override;
    void OnTerminate() override { start_.Set(); }

private:
    void CaptureLoop();
    // Reads what waits, up to one second, into the buffer; `last` is the input's last answer.
    int ReadPass(std::vector<float>& buffer, int rate, int channels, int& last);
    int WriteLocked(const float* frames, int count);

    Bvid::VideoFile& writer_;
    DeviceIO* input_;
    std::vector<float> head_;
    bool running_ = false;
    Threads::AutoResetEvent start_;
    Threads::CriticalSection lock_;
    double target_ = 0.0; // under lock_
    double end_ = -1.0;   // under lock_; negative: not given
    std::atomic<double> horizon_{1e12};
    std::atomic<double> limit_{1e12};
    float peaks_[Channels] = {};
    std::mutex peaksLock_;
    float lastPeaks_[Channels] = {}; // under peaksLock_
    // Set by the dialog when it takes the peaks, cleared by this thread when it restarts the
    // accumulation. Atomic because the two threads touch it without a common lock; acquire
    // and release order the restart after the dialog's read of the previous peaks.
    std::atomic<bool> restart_{true};
    std::atomic<int> status_{0};
    std::atomic<bool> flowing_{false};
};

// The audio recorder's save format from a writer's list: walking the list in order, a format
// qualifies when it has the device's channel count and its rate (or a free rate) and gets the
// device's rate; the first qualifying one that takes the rate and has 16 bits a sample is
// taken. Without one, the last format of the list that takes the device's rate and channel
// count. Null when none does (an empty list too).
[[nodiscard]] Bap::Format* ChooseRecordingFormat(const Bap::FormatList& list, int rate,
                                                 int channels);

// Raises each of the first min(channels, 8) peaks to the largest absolute sample of the
// interleaved frames (a NaN sample changes nothing).
void RaisePeaks(float* peaks, const float* frames, int count, int channels) noexcept;
