// The audio recorder: its thread against scripted devices and writers, the real sound server's
// loopback of a tone that paplay plays (checked with sox), and the window's starting roads.
#include "audiofile/formats/mpeg.h"
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "platform/base/text.h"
#include "platform/sound/pulse.h"
#include "platform/tests/private_x.h"
#include "platform/tests/pulse_sink.h"
#include "platform/ui/msgbox.h"
#include "playback/pulse_device.h"
#include "playback/recorder.h"
#include "playback/ui/audio_recorder_form.h"
#include "playback/ui/meterview.h"
#include "project/tests/host_fixture.h"
#include "recorder_fixtures.h"
#include "sound_fixtures.h"
#include "testsupport/controlstate.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// An input device that delivers a fixed pattern in packets of `packet` frames (one packet a
// call), up to `total` frames; then it stops running or fails, as told.
class ScriptedInput final : public DeviceIO {
public:
    ScriptedInput(int rate, int channels, long total)
        : rate_(rate), channels_(channels), total_(total) {
        name_ = L"Scripted";
    }
    std::unique_ptr<DeviceIO> Clone() const override { return nullptr; }
    bool Open(int, int, int, int, int) override { return opened = true; }
    bool Start() override {
        if (refuseStart) return false;
        return running = true;
    }
    bool Stop() override {
        running = false;
        return true;
    }
    int Record(float* buffer) override {
        if (!running) return failAtEnd ? -5 : 0;
        if (!buffer) {
            if (delivered_ >= total_) {
                if (failAtEnd) return -5;
                if (endless) return 0;
                running = false;
                return 0;
            }
            if (delivered_ >= available) return 0; // captured later
            return int(std::min<long>({long(packet), total_ - delivered_, available - delivered_}));
        }
        const int n =
            int(std::min<long>({long(packet), total_ - delivered_, available - delivered_}));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c)
                buffer[i * channels_ + c] = soundtest::PatternSource::Value(delivered_ + i, c);
        delivered_ += n;
        return n;
    }
    bool IsRunning() override { return running; }
    long double Position() override { return (long double)delivered_ / rate_; }
    void Reset() override { delivered_ = 0; }
    void Close() override { closed = true; }
    void GetFormat(int& rate, int& channels, int& bits) override {
        rate = rate_;
        channels = channels_;
        bits = 32;
    }
    bool IsFormatSupported(int, int, int) override { return true; }
    bool GetVolume(double&, double*, double*) override { return false; }
    bool SetVolume(double) override { return false; }

    int packet = 441;
    bool refuseStart = false;
    bool failAtEnd = false;
    bool endless = false; // past the end: keeps running without data
    // The frames captured so far: the input delivers no further than this.
    std::atomic<long> available{1L << 40};
    std::atomic<bool> running{false};
    bool opened = false, closed = false;

private:
    int rate_, channels_;
    long total_;
    long delivered_ = 0;
};

// A writer that keeps the frames in memory and fails once it holds more than `limit`.
class MemoryWriter final : public Bap::AudioFile {
public:
    const wchar_t* Name() const override { return L"Memory"; }
    int Open(const wchar_t*, intptr_t) override { return Berr::NotSupported; }
    int Read(float*, int) override { return -Berr::NotSupported; }
    int Seek(int64_t) override { return Berr::NotSupported; }
    int CloseRead() override { return 0; }
    int Create(const wchar_t*, const Bap::Format*) override { return 0; }
    int Write(const float* buffer, int frames) override {
        if (long(frames_.size() / 2) + frames > limit) return Berr::WriteError;
        frames_.insert(frames_.end(), buffer, buffer + frames * 2);
        return 0;
    }
    int CloseWrite() override {
        *closed = true;
        if (kept) *kept = frames_;
        return 0;
    }
    int64_t Length() const override { return int64_t(frames_.size() / 2); }
    Bap::FormatList* NewFormatList() override { return nullptr; }
    Bap::Format* NewFormat() override { return nullptr; }

    std::vector<float> frames_;
    long limit = 1L << 30;
    bool* closed;
    std::vector<float>* kept = nullptr; // gets the frames when the file is finished
};

void WaitFinished(const Threads::Thread& t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!t.Finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

// Every frame the input hands over is written, in order, whether it comes in small packets or
// in one larger than the recorder's two-second buffer.
TEST(AudioRecorderThread, WritesEveryCapturedFrameAndEndsWhenTheDeviceStops) {
    for (const int packet : {441, 44100 * 5 / 2}) {
        SCOPED_TRACE(packet);
        ScriptedInput device(44100, 2, 44100 * 3);
        device.packet = packet;
        bool closed = false;
        std::vector<float> written;
        auto* writer = new MemoryWriter; // released by the thread
        writer->closed = &closed;
        writer->kept = &written;
        {
            AudioRecorder recorder(Bbase::Owned<Bap::AudioFile>(writer), device);
            WaitFinished(recorder);
            ASSERT_TRUE(recorder.Finished());
            EXPECT_EQ(recorder.Status(), 0);
            EXPECT_NEAR(recorder.RecordedSeconds(), 3.0, 1e-9);
            // Peaks after the first 0.2 s reached the meter; they are taken once.
            const float* p = recorder.TakePeaks();
            EXPECT_GT(p[0], 0.5f);
            EXPECT_EQ(recorder.TakePeaks()[0], 0.0f);
        }
        EXPECT_TRUE(closed);
        EXPECT_TRUE(device.closed);
        ASSERT_EQ(written.size(), size_t(44100 * 3 * 2));
        size_t wrong = 0;
        for (size_t i = 0; i < written.size(); ++i)
            wrong += written[i] != soundtest::PatternSource::Value(long(i / 2), int(i % 2));
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(AudioRecorderThread, EndsWithTheStatusOfItsFailure) {
    struct Case {
        const char* what;
        bool refuseStart;
        bool failAtEnd;
        long limit;
        int status;
    } cases[] = {
        {"device does not start", true, false, 1L << 30, 3},
        {"device read error", false, true, 1L << 30, 5},
        {"disk full", false, false, 20000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedInput device(44100, 2, 44100);
        device.refuseStart = c.refuseStart;
        device.failAtEnd = c.failAtEnd;
        bool closed = false;
        auto* writer = new MemoryWriter;
        writer->closed = &closed;
        writer->limit = c.limit;
        AudioRecorder recorder(Bbase::Owned<Bap::AudioFile>(writer), device);
        WaitFinished(recorder);
        EXPECT_EQ(recorder.Status(), c.status);
        // The file is finished in every case, so what was written stays playable.
        EXPECT_TRUE(closed);
    }
}

TEST(AudioRecorderThread, StopEndsARunningRecording) {
    ScriptedInput device(8000, 1, 1L << 40);
    device.packet = 80;
    bool closed = false;
    auto* writer = new MemoryWriter;
    writer->closed = &closed;
    AudioRecorder recorder(Bbase::Owned<Bap::AudioFile>(writer), device);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recorder.StopRecording();
    EXPECT_TRUE(recorder.Finished());
    EXPECT_EQ(recorder.Status(), 0);
    EXPECT_TRUE(closed);
}

namespace {

// Captures in real time from `start` (80 frames every 10 ms) but hands over only what is older
// than `held`, as a sound server does on a busy machine; Release() hands over everything.
class LateServer {
public:
    LateServer(ScriptedInput& device, std::chrono::steady_clock::time_point start,
               std::chrono::milliseconds held)
        : thread_([this, &device, start, held] {
              while (feeding_.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const auto now = std::chrono::steady_clock::now();
                  const double s = std::chrono::duration<double>(
                                       released_.load() ? now - start : now - start - held)
                                       .count();
                  if (!frozen_.load()) device.available = std::max(0L, long(s * 100) * 80);
              }
          }) {}
    ~LateServer() {
        feeding_ = false;
        thread_.join();
    }
    void Release() { released_ = true; }
    // What it held never comes.
    void Freeze() { frozen_ = true; }

private:
    std::atomic<bool> feeding_{true}, released_{false}, frozen_{false};
    std::thread thread_;
};

// Frames of the pattern from frame 0 on, then silence: how many of each, or -1 when neither.
std::pair<long, long> PatternThenSilence(const std::vector<float>& samples) {
    const long frames = long(samples.size() / 2);
    long i = 0;
    while (i < frames && samples[size_t(i) * 2] == soundtest::PatternSource::Value(i, 0) &&
           samples[size_t(i) * 2 + 1] == soundtest::PatternSource::Value(i, 1))
        ++i;
    const long sound = i;
    while (i < frames && samples[size_t(i) * 2] == 0.0f && samples[size_t(i) * 2 + 1] == 0.0f)
        ++i;
    return i == frames ? std::pair{sound, frames - sound} : std::pair{-1L, -1L};
}

} // namespace

// The sound server still holds the last 0.4 s captured before the Stop. The Stop returns at once;
// the recorder reads on, and the file holds exactly the time between the presses: the held sound
// when it comes (what comes with it from after the Stop is left out), silence for it when it
// never does.
TEST(AudioRecorderThread, SoundTheServerHoldsAtTheStopIsReadOnOrSilence) {
    for (const bool comes : {true, false}) {
        SCOPED_TRACE(comes ? "the held sound comes late" : "the held sound never comes");
        ScriptedInput device(8000, 2, 1L << 40);
        device.packet = 80;
        device.available = 0;
        bool closed = false;
        std::vector<float> written;
        auto* writer = new MemoryWriter;
        writer->closed = &closed;
        writer->kept = &written;
        const auto since = std::chrono::steady_clock::now();
        LateServer server(device, since, std::chrono::milliseconds(400));
        AudioRecorder recorder(Bbase::Owned<Bap::AudioFile>(writer), device, {}, false, since);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto stopped = std::chrono::steady_clock::now();
        if (!comes) server.Freeze();
        recorder.RequestStop(stopped);
        EXPECT_FALSE(recorder.Finished()) << "the Stop does not wait for the tail";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (comes) server.Release();
        WaitFinished(recorder);
        ASSERT_TRUE(recorder.Finished());
        EXPECT_EQ(recorder.Status(), 0);
        const long want =
            std::lround(std::chrono::duration<double>(stopped - since).count() * 8000);
        ASSERT_EQ(long(written.size() / 2), want);
        const auto [sound, silence] = PatternThenSilence(written);
        if (comes) {
            EXPECT_EQ(sound, want) << "the held sound is in the file";
        } else {
            EXPECT_NEAR(double(silence), 0.4 * 8000, 0.05 * 8000) << "silence stands for it";
            EXPECT_EQ(sound + silence, want);
        }
    }
}

// ---- screen audio ----

namespace {

// A video writer that records the audio it gets.
class AudioSink final : public Bvid::VideoFile {
public:
    const wchar_t* Name() const override { return L"Sink"; }
    int Open(const wchar_t*, int) override { return Berr::NotSupported; }
    int ReadFrame(Bvid::Frame*) override { return Berr::NotSupported; }
    int Seek(double) override { return Berr::NotSupported; }
    int Close() override { return 0; }
    int WriteAudio(const float* buffer, int frames) override {
        std::lock_guard lock(m);
        for (int i = 0; i < frames * 2; ++i)
            samples.push_back(buffer[i]);
        ++calls;
        return 0;
    }
    double Duration() const override { return 0; }
    Bvid::Format* Format() override { return nullptr; }
    std::mutex m;
    std::vector<float> samples;
    int calls = 0;
};

} // namespace

TEST(ScreenAudioThread, WithoutInputEndsAtOnceAndWritesNothing) {
    AudioSink sink;
    ScreenAudio audio(sink, nullptr);
    audio.Finish();
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(audio.Status(), 0);
}

TEST(ScreenAudioThread, StoppedBeforeTheFirstFrameWritesNothingAndStopsTheInput) {
    AudioSink sink;
    ScriptedInput device(8000, 2, 8000);
    ScreenAudio audio(sink, &device);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    audio.Finish();
    EXPECT_FALSE(device.running);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(audio.Status(), 0);
}

TEST(ScreenAudioThread, SoundBeginsWithTheFirstFrameNotWithTheInputsStart) {
    // The input runs before the first frame; what it captured until then is dropped, and what
    // follows is written from the first sample on.
    AudioSink sink;
    ScriptedInput device(8000, 2, 1L << 30);
    device.packet = 400;
    device.available = 800;
    ScreenAudio audio(sink, &device);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!audio.Flowing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(device.running) << "the input starts before the first frame";
    ASSERT_TRUE(audio.Flowing()) << "its first block has come";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        CSLock guard(audio.Lock());
        audio.SetTargetTime(0.1);
    }
    audio.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    device.available = 1600; // captured after the first frame
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    audio.Finish();
    std::lock_guard lock(sink.m);
    ASSERT_EQ(sink.samples.size(), size_t(800 * 2));
    for (long i = 0; i < 800; ++i)
        ASSERT_EQ(sink.samples[size_t(i) * 2], soundtest::PatternSource::Value(800 + i, 0)) << i;
    EXPECT_EQ(audio.Status(), 0);
}

TEST(ScreenAudioThread, SilentInputIsPaddedOnceThePictureRunsAhead) {
    AudioSink sink;
    ScriptedInput device(8000, 2, 0); // a loopback of a silent system delivers nothing
    device.endless = true;
    ScreenAudio audio(sink, &device);
    {
        CSLock guard(audio.Lock());
        audio.SetTargetTime(0.4);
    }
    audio.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard lock(sink.m);
        EXPECT_TRUE(sink.samples.empty()); // 0.4 s ahead: not yet
    }
    {
        CSLock guard(audio.Lock());
        audio.SetTargetTime(1.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    audio.Finish();
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.samples.size(), size_t(8000 * 2)); // one second of silence, in one piece
    for (float s : sink.samples)
        ASSERT_EQ(s, 0.0f);
}

TEST(ScreenAudioThread, LiveInputLaggingIsPrecededBySilenceAndKeepsItsSamples) {
    AudioSink sink;
    ScriptedInput device(8000, 2, 800); // 0.1 s of signal, captured after the first frame
    device.packet = 800;
    device.available = 0;
    ScreenAudio audio(sink, &device);
    {
        CSLock guard(audio.Lock());
        audio.SetTargetTime(0.3); // the picture is 0.3 s in: 0.2 s of silence first
    }
    audio.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    device.available = 800;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    audio.Finish();
    std::lock_guard lock(sink.m);
    ASSERT_EQ(sink.samples.size(), size_t((1600 + 800) * 2));
    for (size_t i = 0; i < 1600 * 2; ++i)
        ASSERT_EQ(sink.samples[i], 0.0f);
    for (long i = 0; i < 800; ++i)
        ASSERT_EQ(sink.samples[size_t(1600 + i) * 2], soundtest::PatternSource::Value(i, 0));
    EXPECT_EQ(audio.Status(), 3); // the scripted input stopped running
}

// The screen recorder's sound ends with the last picture: the sound captured up to its end that
// the server still holds is read on, or silence stands for it when it never comes.
TEST(ScreenAudioThread, SoundTheServerHoldsAtTheEndIsReadOnOrSilence) {
    for (const bool comes : {true, false}) {
        SCOPED_TRACE(comes ? "the held sound comes late" : "the held sound never comes");
        AudioSink sink;
        ScriptedInput device(8000, 2, 1L << 40);
        device.packet = 80;
        device.available = 0;
        std::optional<LateServer> server;
        {
            ScreenAudio audio(sink, &device);
            server.emplace(device, std::chrono::steady_clock::now(),
                           std::chrono::milliseconds(400));
            audio.Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (!comes) server->Freeze();
            {
                CSLock guard(audio.Lock());
                audio.SetEndTime(1.0);
            }
            audio.Terminate();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (comes) server->Release();
            audio.Finish();
            EXPECT_EQ(audio.Status(), 0);
        }
        server.reset();
        std::lock_guard lock(sink.m);
        ASSERT_EQ(sink.samples.size(), size_t(8000 * 2));
        const auto [sound, silence] = PatternThenSilence(sink.samples);
        if (comes) {
            EXPECT_EQ(sound, 8000) << "the held sound is in the file";
        } else {
            EXPECT_NEAR(double(silence), 0.4 * 8000, 0.05 * 8000) << "silence stands for it";
            EXPECT_EQ(sound + silence, 8000);
        }
    }
}

namespace {

// A scripted input that captures in real time: 80 frames of 8 kHz stereo every 10 ms.
class LiveCapture {
public:
    LiveCapture() {
        device.packet = 80;
        device.available = 0;
        feeder_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (feeding_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                device.available = long(s * 100) * 80;
            }
        });
    }
    ~LiveCapture() { Stop(); }
    void Stop() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }

    ScriptedInput device{8000, 2, 1L << 30};

private:
    std::atomic<bool> feeding_{true};
    std::thread feeder_;
};

} // namespace

// An input that runs before the press: the recording takes it over with the sound from the press
// on (the last half second here), then everything it captures, without a gap or a repeat, and
// gives it back running.
TEST(ScreenAudioThread, ARunningInputIsTakenOverWithTheSoundFromThePressOn) {
    LiveCapture live;
    ScriptedInput& device = live.device;
    RunningInput running;
    ASSERT_TRUE(running.Use(&device));
    EXPECT_TRUE(device.opened);
    EXPECT_TRUE(device.running);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!running.Ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(running.Ready()) << "its first block has come";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::vector<float> head;
    ASSERT_EQ(
        running.HandOver(std::chrono::steady_clock::now() - std::chrono::milliseconds(500), head),
        &device);
    const long delivered = long(device.Position() * 8000 + 0.5);
    const long headFrames = long(head.size() / 2);
    EXPECT_NEAR(headFrames, 4000, 240) << "half a second, give or take a few blocks";
    AudioSink sink;
    {
        ScreenAudio audio(sink, &device, head, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            CSLock guard(audio.Lock());
            audio.SetTargetTime(0.6);
        }
        audio.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        audio.Finish();
        EXPECT_EQ(audio.Status(), 0);
    }
    EXPECT_TRUE(device.running) << "the input runs on for the next recording";
    EXPECT_TRUE(running.TakeBack(&device));
    live.Stop();
    running.Close();
    EXPECT_FALSE(device.running);
    EXPECT_TRUE(device.closed);
    std::lock_guard lock(sink.m);
    const long first = delivered - headFrames;
    ASSERT_GT(first, 0);
    ASSERT_GT(sink.samples.size(), size_t(headFrames + 800) * 2) << "the head, then what follows";
    for (size_t i = 0; i < sink.samples.size() / 2; ++i)
        ASSERT_EQ(sink.samples[i * 2], soundtest::PatternSource::Value(first + long(i), 0)) << i;
}

// A press keeps everything the running input captures until the recording takes it over,
// however long its file or encoder takes to make (here longer than the input's usual two
// seconds); a press given up (the file could not be made) no longer does.
TEST(ScreenAudioThread, APressKeepsTheInputsSoundUntilItIsTakenOver) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept until taken over" : "given up");
        LiveCapture live;
        ScriptedInput& device = live.device;
        RunningInput running;
        ASSERT_TRUE(running.Use(&device));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!running.Delivers() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(running.Delivers());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto pressed = std::chrono::steady_clock::now();
        running.Keep(true);
        if (!kept) running.Keep(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        std::vector<float> head;
        ASSERT_EQ(running.HandOver(pressed, head), &device);
        const long delivered = long(device.Position() * 8000 + 0.5);
        const long frames = long(head.size() / 2);
        EXPECT_NEAR(frames, long(3.2 * 8000), 320) << "from the press on";
        long silent = 0;
        while (silent < frames && head[size_t(silent) * 2] == 0.0f)
            ++silent;
        if (kept) {
            EXPECT_EQ(silent, 0);
        } else {
            // The usual ring: what came before its last two seconds is gone.
            EXPECT_NEAR(silent, frames - 2 * 8000, 320);
        }
        const long first = delivered - (frames - silent);
        ASSERT_GE(first, 0);
        for (long i = silent; i < frames; ++i)
            ASSERT_EQ(head[size_t(i) * 2], soundtest::PatternSource::Value(first + i - silent, 0))
                << i;
        EXPECT_TRUE(running.TakeBack(&device));
        live.Stop();
        running.Close();
    }
}

namespace {

// A format of a writer's list: channels, rate (0 with a free rate) and bits a sample; one that
// refuses takes no other rate or channel count.
class ListedFormat final : public Bap::Format {
public:
    ListedFormat(int channels, int rate, int bits, bool refuses)
        : channels_(channels), rate_(rate), bits_(bits), refuses_(refuses) {
        if (rate == 0) flags_ = FlagFreeRate;
    }
    int SetChannels(int channels) override {
        if (refuses_ && channels != channels_) return Berr::NotSupported;
        channels_ = channels;
        return 0;
    }
    int SetRate(int rate) override {
        if (refuses_ && rate != rate_) return Berr::NotSupported;
        rate_ = rate;
        return 0;
    }
    int Channels() const override { return channels_; }
    int Rate() const override { return rate_; }
    int BitsPerSecond() const override { return rate_ * channels_ * bits_; }
    bool Equals(const Bap::Format*) const override { return false; }
    Bap::Format* Clone() const override { return new ListedFormat(*this); }
    const wchar_t* Name() const override { return L"Listed"; }
    const wchar_t* Description() const override { return L""; }
    const wchar_t* Extension() const override { return L"lst"; }

private:
    int channels_, rate_, bits_;
    bool refuses_;
};

} // namespace

TEST(AudioRecorderFormat, SixteenBitsOfTheDevicesShapeElseTheLastOfTheList) {
    struct Case {
        const char* what;
        std::vector<std::array<int, 4>> list; // channels, rate (0: free), bits, refuses
        int chosen;                           // index, -1: none
    };
    const Case cases[] = {
        {"the first 16-bit stereo format", {{2, 0, 8}, {2, 0, 16}, {2, 44100, 16}, {2, 0, 24}}, 1},
        {"a fixed rate that matches", {{2, 48000, 16}, {2, 44100, 16}}, 1},
        // Qualifying formats without 16 bits: the last of the list, not the last qualifying.
        {"no 16-bit format of the shape", {{2, 0, 8}, {2, 0, 24}, {1, 0, 16}}, 2},
        {"nothing of the shape at all", {{1, 0, 16}, {6, 0, 24}}, 1},
        {"an empty list", {}, -1},
        // The last of the list that takes the device's rate and channels (a fixed coded
        // format after the others, as an MP3 writer lists its codec driver's).
        {"the last that takes the shape", {{2, 0, 8}, {1, 8000, 8}, {1, 8000, 8, 1}}, 1},
        {"none takes the shape", {{1, 8000, 8, 1}, {2, 48000, 16, 1}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bap::OwnedFormatList list;
        for (const auto& [channels, rate, bits, refuses] : c.list)
            list.Add(new ListedFormat(channels, rate, bits, refuses != 0));
        Bap::Format* chosen = ChooseRecordingFormat(list, 44100, 2);
        if (c.chosen < 0) {
            EXPECT_EQ(chosen, nullptr);
            continue;
        }
        EXPECT_EQ(chosen, list.Item(c.chosen));
    }
}

// ---- the real sound server ----

namespace {

using recordertest::SoundServerUp;

// Whether a program ran and succeeded; no shell is involved.
bool Succeeds(const std::vector<std::string>& args) {
    return testsupport::Tool(args) == 0;
}

// What a program printed on its standard output.
std::string Capture(const std::vector<std::string>& args) {
    return testsupport::ToolOutput(args, nullptr, false);
}

// Frames of a file as 32-bit floats through sox (first channel).
std::vector<float> DecodeFirstChannel(const fs::path& file, int& rate) {
    rate = std::atoi(Capture({"soxi", "-r", file.string()}).c_str());
    const fs::path raw = file.string() + ".f32";
    Succeeds(
        {"sox", file.string(), "-t", "f32", "-e", "floating-point", raw.string(), "remix", "1"});
    std::ifstream f(raw, std::ios::binary);
    std::vector<float> v;
    float x;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

double Magnitude(const std::vector<float>& v, size_t from, size_t n, double freq, int rate) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(v[from + i]) *
               std::polar(1.0, -2 * std::numbers::pi * freq * double(i) / double(rate));
    return std::abs(sum) / double(n);
}

std::unique_ptr<DeviceIO> LoopbackOfSink(const std::string& sink) {
    DeviceList list;
    ListAudioDevices(list, 0, DeviceIO::kWasapi);
    const std::wstring id(sink.begin(), sink.end());
    for (const auto& d : list)
        if (d->Name().starts_with(L"LOOPBACK ") &&
            static_cast<const DeviceIOWASAPI::OSDeviceIORecord&>(*d).EndpointId() == id)
            return d->Clone();
    return nullptr;
}

} // namespace

TEST(AudioRecorderLoopback, RecordsAToneThatPaplayPlaysThreeSecondsLong) {
    if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
    if (!testsupport::HaveTool("paplay") || !testsupport::HaveTool("sox"))
        GTEST_SKIP() << "paplay or sox missing";
    soundtest::PrivateSink sink;
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    const testsupport::TempDir dir("cmrec");
    const fs::path tone = dir / "tone.wav", out = dir / "rec.wav";
    // 1 kHz at half scale, longer than the recording.
    ASSERT_TRUE(Succeeds(
        testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
                           "synth 4 sine 1000 vol 0.5")));
    auto device = LoopbackOfSink(sink.name);
    ASSERT_NE(device, nullptr);
    int rate = 0, channels = 0, bits = 0;
    device->GetFormat(rate, channels, bits);
    ASSERT_TRUE(device->Open(0, 500, rate, channels, bits));

    Bbase::Owned<Bap::AudioFile> writer(manager.Create(L"Brevix*", L"Wave"));
    ASSERT_NE(writer, nullptr);
    Bbase::Owned<Bap::Format> format(FormatForSamples(*writer, rate, channels));
    ASSERT_EQ(writer->Create(out.wstring().c_str(), format.get()), 0);

    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double recorded = 0;
    {
        AudioRecorder recorder(std::move(writer), *device);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (recorder.RecordedSeconds() < 3.0 && !recorder.Finished() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        recorder.StopRecording();
        EXPECT_EQ(recorder.Status(), 0);
        recorded = recorder.RecordedSeconds();
    }
    player.Stop();
    const double seconds = std::atof(Capture({"soxi", "-D", out.string()}).c_str());
    EXPECT_NEAR(seconds, 3.0, 0.1);
    EXPECT_NEAR(seconds, recorded, 0.05);

    int fileRate = 0;
    const auto samples = DecodeFirstChannel(out, fileRate);
    ASSERT_EQ(fileRate, rate);
    // Skip any silence before the tone reached the sink, then look at 0.5 s.
    size_t from = 0;
    while (from < samples.size() && std::fabs(samples[from]) < 0.05f)
        ++from;
    from += size_t(rate) / 20;
    const size_t n = size_t(rate) / 2;
    ASSERT_LT(from + n, samples.size());
    const double at1k = Magnitude(samples, from, n, 1000, rate);
    for (double f : {250.0, 500.0, 750.0, 1250.0, 2000.0, 3000.0})
        EXPECT_LT(Magnitude(samples, from, n, f, rate), at1k / 20) << f;
    // A sine of amplitude a gives a magnitude of a / 2: within 1 dB of the source's 0.5.
    const double level = 20 * std::log10(2 * at1k / 0.5);
    EXPECT_NEAR(level, 0.0, 1.0);
}

// ---- the window ----

namespace {

using recordertest::Boxes;
using recordertest::EnsureApp;

class AudioRecorderFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
        EnsureApp();
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        dir_ = temp_.Path();
        fs::create_directories(dir_ / "config");
        // Test programs run side by side and share one settings home: these tests write the
        // recorder's branch, so they keep theirs private.
        config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        BXRegistry reg(L"Audio Recorder");
        reg.WriteString(L"Folder", (dir_ / "Take").wstring());
        reg.WriteBool(L"AutoName", false);
    }
    void TearDown() override { config_.reset(); }
    std::unique_ptr<AudioManager> manager_;
    testsupport::TempDir temp_{"cmrecform"};
    fs::path dir_; // set once the test runs
    std::optional<testsupport::ScopedEnv> config_;
};

} // namespace

TEST_F(AudioRecorderFormTest, ReadsItsSettingsAndListsTheLoopbackInputs) {
    TAudioRecorderForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Audio Recorder"));
    EXPECT_EQ(form.Folder->text().toStdWString(), (dir_ / "Take").wstring());
    EXPECT_FALSE(form.AutoName->isChecked());
    EXPECT_FALSE(form.Type->isEnabled());
    EXPECT_EQ(form.Type->currentText(), QStringLiteral(".WAV"));
    bool loopback = false;
    for (int i = 0; i < form.Input->count(); ++i)
        loopback |= form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK "));
    EXPECT_TRUE(loopback);
    EXPECT_TRUE(
        form.InFormat->text().startsWith(QStringLiteral("Recording device quality: rate: ")));
    // The base file name shows its path: no tip of its own; a screen reader says how to change it.
    EXPECT_EQ(testsupport::TipsOutsideTheRule(&form), QStringList{});
    EXPECT_EQ(form.Folder->toolTip(), QString());
    EXPECT_FALSE(form.Folder->accessibleDescription().isEmpty());
    // Before any recording the meter has no channels and paints nothing: no band, no marker.
    form.show();
    QApplication::processEvents();
    const QImage meter = form.Meters->grab().toImage();
    ASSERT_FALSE(meter.isNull());
    int painted = 0;
    for (int y = 0; y < meter.height(); ++y)
        for (int x = 0; x < meter.width(); ++x)
            painted += meter.pixel(x, y) == meter.pixel(0, 0) ? 0 : 1;
    EXPECT_EQ(painted, 0) << "the idle meter paints its channels";
    const QRgb corner = meter.pixel(0, 0);
    EXPECT_FALSE(qRed(corner) > 200 && qGreen(corner) < 50) << "a red marker at the quiet end";
    form.hide();
}

TEST_F(AudioRecorderFormTest, AnExistingFileIsKeptWhenTheUserAnswersNo) {
    std::ofstream(dir_ / "Take.wav") << "keep";
    Boxes boxes;
    TAudioRecorderForm form(nullptr);
    form.RecordClick();
    EXPECT_FALSE(form.IsRecording());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"File Take.wav already exists.  Overwrite the file?");
    EXPECT_EQ(fs::file_size(dir_ / "Take.wav"), 4u);
}

TEST_F(AudioRecorderFormTest, TypesNobodyShipsAreNotSupported) {
    for (const char* type : {".OPUS", ".WMA"}) {
        BXRegistry(L"Audio Recorder")
            .WriteString(L"Type", QString::fromLatin1(type).toStdWString());
        Boxes boxes;
        TAudioRecorderForm form(nullptr);
        form.RecordClick();
        EXPECT_FALSE(form.IsRecording());
        ASSERT_EQ(boxes.texts.size(), 1u) << type;
        EXPECT_EQ(boxes.texts[0], L"The selected file type isn't supported on this computer.  "
                                  L"Please select a different file type.");
    }
    BXRegistry(L"Audio Recorder").WriteString(L"Type", L".WAV");
}

TEST_F(AudioRecorderFormTest, RecordsIntoTheTargetAndHandsItToTheProject) {
    struct AddingHost : TestHost {
        std::vector<std::wstring> added;
        void AddMediaFiles(const std::vector<std::wstring>& files) override {
            added.insert(added.end(), files.begin(), files.end());
        }
    } host;
    TestHostScope scope(host);
    Boxes boxes;
    {
        TAudioRecorderForm form(nullptr);
        form.AddToProject->setChecked(true);
        form.RecordClick();
        ASSERT_TRUE(form.IsRecording()) << (boxes.texts.empty() ? std::string() : "box");
        EXPECT_FALSE(form.Input->isEnabled());
        EXPECT_FALSE(form.OkButton()->isEnabled());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // While recording only a hidden partial file exists beside the target.
        EXPECT_FALSE(fs::exists(dir_ / "Take.wav"));
        form.RecordClick(); // stop; the timer finishes
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (form.IsRecording() && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(form.IsRecording());
        EXPECT_EQ(form.LastStatus(), 0);
        EXPECT_TRUE(form.Input->isEnabled());
    }
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_EQ(host.added.size(), 1u);
    EXPECT_EQ(host.added[0], (dir_ / "Take.wav").wstring());
    EXPECT_TRUE(Succeeds({"sox", "--i", (dir_ / "Take.wav").string()}));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
}

// A tone that plays before the press is in the file from the press on, and it ends in the file
// when it ended on the sink: the input runs while the window shows (a sound server hands over a
// new stream's first block only a second or more after it starts, so an input opened at the
// press would lose the file's first second).
TEST_F(AudioRecorderFormTest, ASoundPlayingAtThePressIsInTheFileFromThePressOn) {
    if (!testsupport::HaveTool("paplay") || !testsupport::HaveTool("sox"))
        GTEST_SKIP() << "paplay or sox missing";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(Succeeds(
        testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
                           "synth 20 sine 1000 vol 0.5")));
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    const auto runFor = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    Boxes boxes;
    double stopped = 0;
    {
        TAudioRecorderForm form(nullptr);
        const QString id = QString::fromStdString(sink.name);
        for (int i = 0; i < form.Input->count(); ++i)
            if (form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
                form.Input->itemText(i).contains(id))
                form.Input->setCurrentIndex(i);
        ASSERT_TRUE(form.Input->currentText().contains(id));
        form.show();
        // The input has delivered its first block (a new stream's first may take a second or
        // two on a monitor), and then the window has shown for a while.
        for (int i = 0; i < 1000 && !form.InputDelivers(); ++i)
            runFor(10);
        ASSERT_TRUE(form.InputDelivers());
        runFor(1000);
        const auto pressed = std::chrono::steady_clock::now();
        QTest::mouseClick(form.Record, Qt::LeftButton);
        ASSERT_TRUE(form.IsRecording()) << (boxes.texts.empty() ? std::string() : "box");
        runFor(1000);
        // The tone ends when paplay is told to end (Stop then waits for it).
        stopped = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        player.Stop();
        runFor(800);
        QTest::mouseClick(form.Record, Qt::LeftButton); // Stop; the timer finishes
        for (int i = 0; i < 1000 && form.IsRecording(); ++i)
            runFor(5);
        ASSERT_FALSE(form.IsRecording());
        EXPECT_EQ(form.LastStatus(), 0);
    }
    EXPECT_TRUE(boxes.texts.empty());
    int rate = 0;
    const std::vector<float> samples = DecodeFirstChannel(dir_ / "Take.wav", rate);
    ASSERT_GT(rate, 0);
    const auto rms = [&](size_t from, size_t n) {
        double sum = 0;
        for (size_t i = from; i < std::min(samples.size(), from + n); ++i)
            sum += double(samples[i]) * samples[i];
        return n ? std::sqrt(sum / double(n)) : 0.0;
    };
    // A sine at half scale has an RMS of 0.35.
    const size_t r = size_t(rate);
    EXPECT_GT(rms(r / 50, r / 5 - r / 50), 0.3) << "the first 0.2 s hold the tone";
    EXPECT_GT(rms(0, r / 10), 0.25) << "the first 0.1 s hold the tone";
    double ended = -1;
    for (size_t at = r * 3 / 10; at + r / 100 <= samples.size(); at += r / 100)
        if (rms(at, r / 100) < 0.05) {
            ended = double(at) / double(rate);
            break;
        }
    EXPECT_NEAR(ended, stopped, 0.1) << "the file keeps the time of the press";
}

// Record and Stop pressed with every core busy, as on a loaded machine, where the sound server
// hands a monitor's sound over late and in bursts: the file lasts from press to press, and its
// end holds the tone that played up to the Stop (what the server still held at the Stop is read
// on, not lost). The window stays live between the Stop and the file's end.
TEST_F(AudioRecorderFormTest, ARecordingLastsFromPressToPressWhileTheMachineIsBusy) {
    if (!testsupport::HaveTool("paplay") || !testsupport::HaveTool("sox") ||
        !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "paplay, sox or ffprobe missing";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(Succeeds(
        testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
                           "synth 20 sine 1000 vol 0.5")));
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    const auto runFor = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    Boxes boxes;
    double shortest = 0, longest = 0;
    {
        TAudioRecorderForm form(nullptr);
        const QString id = QString::fromStdString(sink.name);
        for (int i = 0; i < form.Input->count(); ++i)
            if (form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
                form.Input->itemText(i).contains(id))
                form.Input->setCurrentIndex(i);
        ASSERT_TRUE(form.Input->currentText().contains(id));
        form.show();
        runFor(1500);
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            load.emplace_back([&busy] {
                volatile unsigned long spin = 0;
                while (busy.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        // The clicks' own times lie between the clock readings around them: the press is taken
        // once the window handles the click.
        const auto beforeRecord = std::chrono::steady_clock::now();
        QTest::mouseClick(form.Record, Qt::LeftButton);
        const auto afterRecord = std::chrono::steady_clock::now();
        const bool recording = form.IsRecording();
        if (recording) runFor(1500);
        const auto beforeStop = std::chrono::steady_clock::now();
        if (recording) QTest::mouseClick(form.Record, Qt::LeftButton); // Stop
        const auto afterStop = std::chrono::steady_clock::now();
        busy = false;
        for (std::thread& t : load)
            t.join();
        ASSERT_TRUE(recording) << (boxes.texts.empty() ? std::string() : "box");
        shortest = std::chrono::duration<double>(beforeStop - afterRecord).count();
        longest = std::chrono::duration<double>(afterStop - beforeRecord).count();
        for (int i = 0; i < 1000 && form.IsRecording(); ++i)
            runFor(5);
        ASSERT_FALSE(form.IsRecording());
        EXPECT_EQ(form.LastStatus(), 0);
    }
    EXPECT_TRUE(boxes.texts.empty());
    const fs::path wav = dir_ / "Take.wav";
    const double seconds = std::atof(Capture({"ffprobe", "-v", "error", "-show_entries",
                                              "format=duration", "-of", "csv=p=0", wav.string()})
                                         .c_str());
    EXPECT_GE(seconds, shortest - 0.005) << "the file lasts from press to press";
    EXPECT_LE(seconds, longest + 0.005) << "the file lasts from press to press";
    int rate = 0;
    const std::vector<float> samples = DecodeFirstChannel(wav, rate);
    ASSERT_GT(rate, 0);
    const size_t r = size_t(rate);
    ASSERT_GT(samples.size(), r / 2);
    double sum = 0;
    for (size_t i = samples.size() - r / 5; i < samples.size() - r / 20; ++i)
        sum += double(samples[i]) * samples[i];
    // A sine at half scale has an RMS of 0.35.
    EXPECT_GT(std::sqrt(sum / double(r / 5 - r / 20)), 0.25) << "the tone up to the Stop";
}

// The stored type ".MP3" records at the input's rate and channel count with the encoder
// library beside the editor: ffprobe reads the device's rate, channels and the recording's
// length, and the tone keeps its pitch. Without the library its formats cannot be written: the
// window says so and leaves no file.
TEST_F(AudioRecorderFormTest, Mp3RecordingsAreAtTheInputsRateAndChannels) {
    if (!testsupport::HaveTool("paplay") || !testsupport::HaveTool("sox") ||
        !testsupport::HaveTool("ffprobe") || !testsupport::HaveTool("ffmpeg"))
        GTEST_SKIP() << "paplay, sox, ffprobe or ffmpeg missing";
    const char* bin = std::getenv("CLIPMERE_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "no build folder";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(Succeeds(
        testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
                           "synth 30 sine 440 vol 0.5")));
    const auto runFor = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    BXRegistry(L"Audio Recorder").WriteString(L"Type", L".MP3");
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "encoder library" : "codec driver");
        if (library) {
            SetLameLibraryPath(Text::FromUtf8(std::string(bin) + "/shell/liblame_enc.so"));
            ASSERT_TRUE(FindLameLibrary());
        } else if (FindLameLibrary()) {
            GTEST_SKIP() << "the encoder library is found without being named";
        }
        fs::remove(dir_ / "Take.mp3");
        // The tone plays through each recording, however long the one before took.
        testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
        ASSERT_TRUE(player.Started());
        Boxes boxes;
        int rate = 0, channels = 0;
        double seconds = 0;
        {
            TAudioRecorderForm form(nullptr);
            const QString id = QString::fromStdString(sink.name);
            for (int i = 0; i < form.Input->count(); ++i)
                if (form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
                    form.Input->itemText(i).contains(id))
                    form.Input->setCurrentIndex(i);
            ASSERT_TRUE(form.Input->currentText().contains(id));
            EXPECT_EQ(form.Type->currentText(), QStringLiteral(".MP3"));
            form.show();
            runFor(1500);
            const auto pressed = std::chrono::steady_clock::now();
            QTest::mouseClick(form.Record, Qt::LeftButton);
            if (!library) {
                // The file is made after the press answers: the message follows.
                for (int i = 0; i < 1000 && form.IsRecording(); ++i)
                    runFor(5);
                EXPECT_FALSE(form.IsRecording());
                ASSERT_EQ(boxes.texts.size(), 1u);
                EXPECT_EQ(boxes.texts[0], L"An error occurred when creating the file.  Make sure "
                                          L"the base filename and folder are set correctly.");
                for (const auto& entry : fs::directory_iterator(dir_))
                    EXPECT_EQ(entry.path().filename().string().find("Take"), std::string::npos)
                        << entry.path();
                continue;
            }
            ASSERT_TRUE(form.IsRecording()) << (boxes.texts.empty() ? std::string() : "box");
            runFor(2000);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
            QTest::mouseClick(form.Record, Qt::LeftButton); // Stop; the timer finishes
            for (int i = 0; i < 1000 && form.IsRecording(); ++i)
                runFor(5);
            ASSERT_FALSE(form.IsRecording());
            EXPECT_EQ(form.LastStatus(), 0);
            // The input's format, as the window shows it once the recording is done.
            ASSERT_EQ(std::sscanf(form.InFormat->text().toStdString().c_str(),
                                  "Recording device quality: rate: %d Hz, channels: %d", &rate,
                                  &channels),
                      2)
                << form.InFormat->text().toStdString();
        }
        EXPECT_TRUE(boxes.texts.empty());
        const fs::path mp3 = dir_ / "Take.mp3";
        ASSERT_TRUE(fs::exists(mp3));
        std::istringstream probe(
            Capture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=codec_name,sample_rate,channels,bit_rate:format="
                     "duration",
                     "-of", "default=nw=1", mp3.string()}));
        std::map<std::string, std::string> p;
        for (std::string line; std::getline(probe, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                p[line.substr(0, eq)] = line.substr(eq + 1);
        EXPECT_EQ(p["codec_name"], "mp3");
        EXPECT_EQ(p["sample_rate"], std::to_string(rate));
        EXPECT_EQ(p["channels"], std::to_string(channels));
        // The list's last format, 8 kbps at 8000 Hz, at the device's rate: 48 kbps.
        EXPECT_EQ(p["bit_rate"], "48000");
        EXPECT_NEAR(std::atof(p["duration"].c_str()), seconds, 0.4);
        const fs::path wav = dir_ / "Take.wav";
        fs::remove(wav);
        ASSERT_TRUE(Succeeds({"ffmpeg", "-v", "error", "-i", mp3.string(), wav.string()}));
        int decodedRate = 0;
        const std::vector<float> samples = DecodeFirstChannel(wav, decodedRate);
        ASSERT_EQ(decodedRate, rate);
        const size_t from = samples.size() / 4, n = size_t(rate) / 2;
        ASSERT_LT(from + n, samples.size());
        const double at440 = Magnitude(samples, from, n, 440, rate);
        EXPECT_GT(at440, 0.1);
        for (double f : {80.0, 220.0, 880.0})
            EXPECT_LT(Magnitude(samples, from, n, f, rate), at440 / 10) << f;
    }
    BXRegistry(L"Audio Recorder").WriteString(L"Type", L".WAV");
}

TEST_F(AudioRecorderFormTest, AFolderRemovedWhileRecordingEndsItWithAMessage) {
    const fs::path folder = dir_ / "gone";
    fs::create_directories(folder);
    BXRegistry(L"Audio Recorder").WriteString(L"Folder", (folder / "Take").wstring());
    Boxes boxes;
    TAudioRecorderForm form(nullptr);
    form.RecordClick();
    ASSERT_TRUE(form.IsRecording()) << (boxes.texts.empty() ? std::string() : "box");
    // The file is made and the sound counts on (a folder gone before then leaves nothing to
    // make the file in: the message is the one of a file that cannot be made).
    const auto begun = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form.Elapsed->text() == QStringLiteral("00:00:00.0") &&
           std::chrono::steady_clock::now() < begun) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::remove_all(folder);
    // It ends by itself, without a Stop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (form.IsRecording() && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(form.IsRecording());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Cannot write audio to file: its folder no longer exists. Recording "
                              L"stopped.\n\n" +
                                  folder.wstring());
    EXPECT_TRUE(form.Input->isEnabled());
}

namespace {

// The built-in writers, but the Wave writer's Create takes `createMs` and then fails when
// `createFails`: a slow encoder's setup, or a file that cannot be made, on the real dialog.
struct LateCreate {
    static inline int createMs = 0;
    static inline bool createFails = false;
    // Creates that have returned: the recording thread may not have begun its Create yet when
    // the press has been answered, so the test asks whether one has ended.
    static inline std::atomic<int> created{0};
};

class LateWaveWriter final : public Bap::AudioFile {
public:
    explicit LateWaveWriter(Bap::AudioFile* real) : real_(real) {}
    const wchar_t* Name() const override { return real_->Name(); }
    int Flags() const override { return real_->Flags(); }
    int Open(const wchar_t* path, intptr_t arg) override { return real_->Open(path, arg); }
    int Read(float* buffer, int frames) override { return real_->Read(buffer, frames); }
    int Seek(int64_t frame) override { return real_->Seek(frame); }
    int CloseRead() override { return real_->CloseRead(); }
    int Create(const wchar_t* path, const Bap::Format* format) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(LateCreate::createMs));
        ++LateCreate::created;
        return LateCreate::createFails ? int(Berr::CreateFailed) : real_->Create(path, format);
    }
    int Write(const float* buffer, int frames) override { return real_->Write(buffer, frames); }
    int CloseWrite() override { return real_->CloseWrite(); }
    int64_t Length() const override { return real_->Length(); }
    Bap::FormatList* NewFormatList() override { return real_->NewFormatList(); }
    Bap::Format* NewFormat() override { return real_->NewFormat(); }

private:
    Bbase::Owned<Bap::AudioFile> real_;
};

Bap::AudioFile* OpenLate(const wchar_t* pathOrName) {
    Bap::AudioFile* real = GetBuiltInAudioInterface()->open(pathOrName);
    if (!real || std::wstring(pathOrName) != L"Wave") return real;
    return new LateWaveWriter(real);
}

const Bap::Interface* LateInterface() {
    static const Bap::Interface late = [] {
        Bap::Interface i = *GetBuiltInAudioInterface();
        i.open = OpenLate;
        return i;
    }();
    return &late;
}

// The dialog on the private X server, pressed with xdotool.
class AudioRecorderOnX : public AudioRecorderFormTest {
protected:
    void SetUp() override {
        for (const char* tool : {"xdotool", "sox", "ffprobe", "paplay"})
            if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
        if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
        recordertest::EnsureApp("xcb");
        AudioRecorderFormTest::SetUp();
        if (IsSkipped()) return;
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the application runs on "
                         << QGuiApplication::platformName().toStdString();
        manager_ = std::make_unique<AudioManager>(LateInterface(), std::wstring());
    }
    void TearDown() override {
        LateCreate::createMs = 0;
        LateCreate::createFails = false;
        AudioRecorderFormTest::TearDown();
    }
    static void RunFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        while (std::chrono::steady_clock::now() < until);
    }
    static void Click(QWidget* target) {
        const QPoint at = target->mapToGlobal(target->rect().center());
        EXPECT_EQ(testsupport::Tool({"xdotool", "mousemove", std::to_string(at.x()),
                                     std::to_string(at.y()), "click", "1"}),
                  0);
    }
};

} // namespace

// The Record press answers before the file is made (an encoder's setup may take a while), and
// a Stop or Close pressed before it is made still gives one whole file from press to press that
// begins with the sound of the press; a file that cannot be made is said with the message of
// old, the dialog is ready again and nothing is left behind.
TEST_F(AudioRecorderOnX, ARecordPressAnswersBeforeTheFileIsMadeAndKeepsItsSound) {
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(Succeeds(
        testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
                           "synth 60 sine 1000 vol 0.5")));
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    const struct {
        const char* name;
        int createMs;
        bool fails;
        bool close; // Escape ends the recording, the question answered yes
    } cases[] = {
        // Longer than the two seconds the input usually keeps.
        {"stop while the file is made", 2500, false, false},
        {"close while the file is made", 2500, false, true},
        {"the file cannot be made", 400, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        BXRegistry(L"Audio Recorder").WriteString(L"Folder", (folder / "Take").wstring());
        LateCreate::createMs = c.createMs;
        LateCreate::createFails = c.fails;
        LateCreate::created = 0;
        Boxes boxes(MsgResult::Yes); // "Stop recording?" at Close: yes
        double shortest = 0, longest = 0;
        {
            TAudioRecorderForm form(nullptr);
            const QString id = QString::fromStdString(sink.name);
            for (int i = 0; i < form.Input->count(); ++i)
                if (form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
                    form.Input->itemText(i).contains(id))
                    form.Input->setCurrentIndex(i);
            ASSERT_TRUE(form.Input->currentText().contains(id));
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            // The input delivers (its first block may take a second or two on a monitor).
            for (int i = 0; i < 1000 && !form.InputDelivers(); ++i)
                RunFor(10);
            ASSERT_TRUE(form.InputDelivers());
            RunFor(300);
            const auto beforeRecord = std::chrono::steady_clock::now();
            Click(form.Record);
            for (int i = 0; i < 2000 && !form.IsRecording(); ++i)
                RunFor(2);
            const auto afterRecord = std::chrono::steady_clock::now();
            ASSERT_TRUE(form.IsRecording()) << (boxes.texts.empty() ? std::string() : "box");
            EXPECT_TRUE(form.Record->isChecked());
            EXPECT_FALSE(form.OkButton()->isEnabled());
            EXPECT_EQ(LateCreate::created.load(), 0) << "the press waited for the file";
            if (!c.fails) {
                RunFor(300);
                EXPECT_EQ(LateCreate::created.load(), 0) << "the file was made before the Stop";
                const auto beforeStop = std::chrono::steady_clock::now();
                if (c.close)
                    EXPECT_EQ(testsupport::Tool({"xdotool", "key", "Escape"}), 0);
                else
                    Click(form.Record);
                // The Stop's time is taken once the window has the click.
                RunFor(100);
                const auto afterStop = std::chrono::steady_clock::now();
                shortest = std::chrono::duration<double>(beforeStop - afterRecord).count();
                longest = std::chrono::duration<double>(afterStop - beforeRecord).count();
            }
            for (int i = 0; i < 2000 && (form.IsRecording() || form.Record->isChecked()); ++i)
                RunFor(5);
            EXPECT_FALSE(form.IsRecording());
            EXPECT_FALSE(form.Record->isChecked());
            EXPECT_TRUE(form.OkButton()->isEnabled()) << "the dialog is ready again";
            EXPECT_TRUE(form.Input->isEnabled());
        }
        std::vector<fs::path> made;
        for (const auto& e : fs::directory_iterator(folder))
            made.push_back(e.path().filename());
        if (c.fails) {
            EXPECT_TRUE(made.empty()) << made.size();
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], L"An error occurred when creating the file.  Make sure the "
                                      L"base filename and folder are set correctly.");
            continue;
        }
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0], fs::path("Take.wav"));
        EXPECT_EQ(boxes.texts.size(), c.close ? 1u : 0u);
        const fs::path wav = folder / "Take.wav";
        EXPECT_TRUE(Succeeds({"sox", "--i", wav.string()}));
        const double seconds =
            std::atof(Capture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                               "csv=p=0", wav.string()})
                          .c_str());
        EXPECT_GE(seconds, shortest - 0.01) << "from press to press";
        EXPECT_LE(seconds, longest + 0.01) << "from press to press, not to the file's making";
        int rate = 0;
        const std::vector<float> samples = DecodeFirstChannel(wav, rate);
        ASSERT_GT(rate, 0);
        const size_t r = size_t(rate);
        ASSERT_GT(samples.size(), r / 5);
        double sum = 0;
        for (size_t i = 0; i < r / 10; ++i)
            sum += double(samples[i]) * samples[i];
        // A sine at half scale has an RMS of 0.35.
        EXPECT_GT(std::sqrt(sum / double(r / 10)), 0.25) << "the first 0.1 s hold the tone";
    }
}

// ---- a plain capture device ----

class AudioRecorderAlsa : public soundtest::AlsaFixture {};

TEST_F(AudioRecorderAlsa, CaptureFromTheFilePluginArrivesSampleForSample) {
    // Frame i holds i in its left sample and -i in its right one, 16 bits.
    const int frames = 44100 * 3;
    std::vector<int16_t> in(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        in[2 * i] = int16_t(i % 30000);
        in[2 * i + 1] = int16_t(-(i % 30000));
    }
    std::ofstream(in_, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 2));
    DeviceList list;
    ASSERT_TRUE(ListAudioDevices(list, 0, DeviceIO::kDirectSound));
    ASSERT_FALSE(list.empty());
    auto device = list.front()->Clone();
    ClearAudioDeviceList(list);
    ASSERT_TRUE(device->Open(0, 500, 44100, 2, 16));

    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    const fs::path out = dir_ / "take.wav";
    Bbase::Owned<Bap::AudioFile> writer(manager.Create(L"Brevix*", L"Wave"));
    ASSERT_NE(writer, nullptr);
    Bbase::Owned<Bap::Format> format(FormatForSamples(*writer, 44100, 2));
    ASSERT_EQ(format->BitsPerSecond() / 44100 / 2, 16);
    ASSERT_EQ(writer->Create(out.wstring().c_str(), format.get()), 0);
    {
        AudioRecorder recorder(std::move(writer), *device);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (recorder.RecordedSeconds() < 1.0 && !recorder.Finished() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        recorder.StopRecording();
        EXPECT_EQ(recorder.Status(), 0);
    }
    // sox reads our file back; its samples are a run of the input (the device drops its start).
    const fs::path raw = dir_ / "take.s16";
    ASSERT_TRUE(Succeeds({"sox", out.string(), "-t", "s16", raw.string()}));
    std::ifstream f(raw, std::ios::binary);
    std::vector<int16_t> got(size_t(fs::file_size(raw)) / 2);
    f.read(reinterpret_cast<char*>(got.data()), std::streamsize(got.size() * 2));
    ASSERT_GE(got.size(), size_t(44100) * 2);
    const int first = got[0];
    ASSERT_GE(first, 0);
    for (size_t i = 0; i < got.size() / 2; ++i) {
        ASSERT_EQ(got[2 * i], in[(size_t(first) + i) * 2]) << i;
        ASSERT_EQ(got[2 * i + 1], in[(size_t(first) + i) * 2 + 1]) << i;
    }
}
