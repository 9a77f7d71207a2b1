// Endpoint devices against the PulseAudio server that scripts/test-services.sh starts (a null
// sink); every test skips when no server answers.
#include "platform/sound/pulse.h"
#include "platform/tests/pulse_sink.h"
#include "playback/pulse_device.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

using namespace soundtest;
using DeviceIOWASAPI::OSDeviceIOPlay;
using DeviceIOWASAPI::OSDeviceIORecord;
using soundtest::PrivateSink;

namespace {

bool ServerUp() {
    static const bool up = Sound::Pulse::ServerAvailable() ||
                           (soundtest::FindTestServer() && Sound::Pulse::ServerAvailable());
    return up;
}

#define REQUIRE_SERVER()                                                                           \
    if (!ServerUp()) GTEST_SKIP() << "no PulseAudio server answers"

// The output device of a private sink.
std::unique_ptr<DeviceIO> OutputOf(const PrivateSink& sink) {
    DeviceList list;
    ListAudioDevices(list, 1, 3);
    const std::wstring id(sink.name.begin(), sink.name.end());
    for (const auto& d : list)
        if (static_cast<const OSDeviceIOPlay&>(*d).EndpointId() == id) return d->Clone();
    return nullptr;
}

std::unique_ptr<DeviceIO> LoopbackOf(const DeviceIO& output) {
    DeviceList list;
    ListAudioDevices(list, 0, 3);
    for (const auto& d : list)
        if (d->Name().starts_with(L"LOOPBACK ") &&
            static_cast<const OSDeviceIORecord&>(*d).EndpointId() ==
                static_cast<const OSDeviceIOPlay&>(output).EndpointId())
            return d->Clone();
    return nullptr;
}

struct Format {
    int rate = 0;
    int channels = 0;
    int bits = 0;
};

Format FormatOf(DeviceIO& device) {
    Format f;
    device.GetFormat(f.rate, f.channels, f.bits);
    return f;
}

struct Measure {
    double rms = 0;
    double freq = 0;
    size_t frames = 0;
};

// Plays a sine through `out` at `playRate` while recording `in` at `recordRate`, and measures
// what came back (first channel, leading silence skipped).
Measure RoundTrip(DeviceIO& out, DeviceIO& in, int playRate, int recordRate, double freq,
                  double amp) {
    Measure m;
    SineSource sine(2, playRate, freq, amp);
    EXPECT_TRUE(out.Open(0, 200, playRate, 2, 32));
    EXPECT_TRUE(in.Open(0, 500, recordRate, 2, 32));
    EXPECT_TRUE(in.Start());
    EXPECT_TRUE(out.Start());
    std::vector<float> got, block;
    const size_t want = size_t(recordRate) / 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (got.size() / 2 < want && std::chrono::steady_clock::now() < until) {
        EXPECT_GE(out.Play(&sine), 0);
        for (;;) {
            const int waiting = in.Record(nullptr);
            EXPECT_GE(waiting, 0);
            if (waiting <= 0) break;
            block.resize(size_t(waiting) * 2);
            const int n = in.Record(block.data());
            EXPECT_EQ(n, waiting);
            for (int i = 0; i < n * 2; ++i)
                if (!got.empty() || std::fabs(block[size_t(i)]) > 0.02f)
                    got.push_back(block[size_t(i)]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out.Close();
    in.Close();
    m.frames = got.size() / 2;
    if (m.frames < 1000) return m;
    const size_t from = m.frames / 8, to = m.frames - m.frames / 8;
    double sum = 0;
    int rising = 0;
    for (size_t i = from; i < to; ++i) {
        const double v = got[i * 2];
        sum += v * v;
        if (i > from && got[(i - 1) * 2] < 0 && v >= 0) ++rising;
    }
    m.rms = std::sqrt(sum / double(to - from));
    m.freq = rising * double(recordRate) / double(to - from);
    return m;
}

// The tests of the endpoint devices; those that need a server open a private null sink's
// output device and, when asked, that output's loopback input.
class EndpointDevices : public ::testing::Test {
protected:
    // Call it inside ASSERT_NO_FATAL_FAILURE, after REQUIRE_SERVER.
    void Open(bool loopback = true) {
        sink_.emplace();
        ASSERT_TRUE(sink_->Ok());
        out_ = OutputOf(*sink_);
        ASSERT_TRUE(out_);
        if (!loopback) return;
        in_ = LoopbackOf(*out_);
        ASSERT_TRUE(in_);
    }

    std::optional<PrivateSink> sink_;
    std::unique_ptr<DeviceIO> out_;
    std::unique_ptr<DeviceIO> in_;
};

} // namespace

TEST_F(EndpointDevices, InputsAreSourcesThenEveryOutputAsLoopback) {
    REQUIRE_SERVER();
    PrivateSink mine;
    ASSERT_TRUE(mine.Ok());
    const std::wstring id(mine.name.begin(), mine.name.end());
    std::vector<Sound::Pulse::Endpoint> sinks;
    std::string defSink;
    ASSERT_TRUE(Sound::Pulse::ListEndpoints(Sound::Pulse::Flow::Render, sinks, defSink));

    DeviceList outputs, inputs;
    ASSERT_TRUE(ListAudioDevices(outputs, 1, 3));
    ASSERT_TRUE(ListAudioDevices(inputs, 0, 3));
    ASSERT_FALSE(outputs.empty());
    // The default output comes first.
    EXPECT_EQ(static_cast<OSDeviceIOPlay&>(*outputs[0]).EndpointId(),
              std::wstring(defSink.begin(), defSink.end()));
    int asOutput = 0, asLoopback = 0;
    bool loopbacksStarted = false;
    for (const auto& d : outputs) {
        EXPECT_EQ(d->Kind(), 3);
        if (static_cast<OSDeviceIOPlay&>(*d).EndpointId() == id) {
            ++asOutput;
            EXPECT_EQ(d->Name(), id + DeviceHashSuffix(DeviceIOWASAPI::NameHash(id)));
            EXPECT_EQ(d->Description(), id);
        }
    }
    for (const auto& d : inputs) {
        const auto& r = static_cast<OSDeviceIORecord&>(*d);
        // Sources first, then the loopbacks: once one loopback is seen, all that follow are.
        loopbacksStarted |= r.IsLoopback();
        EXPECT_EQ(r.IsLoopback(), loopbacksStarted) << r.Name().size();
        EXPECT_EQ(r.Module(), L"");
        if (r.EndpointId() == id) {
            ++asLoopback;
            EXPECT_TRUE(r.IsLoopback());
            const std::wstring display = L"LOOPBACK " + id;
            EXPECT_EQ(r.Name(), display + DeviceHashSuffix(DeviceIOWASAPI::NameHash(display)));
            EXPECT_EQ(r.Description(), id);
        }
    }
    EXPECT_EQ(asOutput, 1);
    EXPECT_EQ(asLoopback, 1);

    // With an output listed, the automatic choice is the endpoint interface.
    EXPECT_TRUE(SelectAudioApi(1));
    EXPECT_EQ(GetAudioApi(), 3);
    SelectAudioApi(2);
}

TEST_F(EndpointDevices, NameHashReadsAtMostSixteenUnits) {
    EXPECT_EQ(DeviceIOWASAPI::NameHash(L""), 0u);
    EXPECT_EQ(DeviceIOWASAPI::NameHash(L"ab"), unsigned(L'a' + L'b'));
    const std::wstring a = L"0123456789ABCDEF one", b = L"0123456789ABCDEF two";
    EXPECT_EQ(DeviceIOWASAPI::NameHash(a), DeviceIOWASAPI::NameHash(b));
    // A character outside the BMP counts as its two UTF-16 units.
    EXPECT_EQ(DeviceIOWASAPI::NameHash(L"\U0001F3B5"), 0xD83Cu + 0xDFB5u);
}

TEST_F(EndpointDevices, SineComesBackThroughTheLoopbackInput) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open());
    const Format format = FormatOf(*out_);
    EXPECT_EQ(format.bits, 32);
    const Measure m = RoundTrip(*out_, *in_, format.rate, format.rate, 1000.0, 0.5);
    ASSERT_GE(m.frames, size_t(format.rate) / 4);
    EXPECT_NEAR(m.rms, 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(m.freq, 1000.0, 15.0);
    EXPECT_FALSE(out_->IsRunning());
}

TEST_F(EndpointDevices, OtherRatesGoThroughTheResamplers) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open());
    const int other = FormatOf(*out_).rate == 48000 ? 44100 : 48000;
    // Played at `other`, recorded at `other`: the device runs at its own rate in between.
    const Measure m = RoundTrip(*out_, *in_, other, other, 1000.0, 0.5);
    EXPECT_TRUE(static_cast<OSDeviceIOPlay&>(*out_).IsResampling());
    EXPECT_TRUE(static_cast<OSDeviceIORecord&>(*in_).IsResampling());
    ASSERT_GE(m.frames, size_t(other) / 4);
    EXPECT_NEAR(m.rms, 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(m.freq, 1000.0, 15.0);
}

// Through the resampling stage Play answers the frames it took from the source, at the source's
// rate: a source of 1.5 s adds up to its own frames, not to the device's (1.63 s of them at
// 44.1 -> 48 kHz), and nothing more while the stage plays out its tail.
TEST_F(EndpointDevices, PlayCountsTheSourcesFramesThroughTheResampler) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open(false));
    const int other = FormatOf(*out_).rate == 48000 ? 44100 : 48000;
    PatternSource source(2, other, other * 3 / 2);
    ASSERT_TRUE(out_->Open(0, 200, other, 2, 32));
    ASSERT_TRUE(static_cast<OSDeviceIOPlay&>(*out_).IsResampling());
    int64_t total = 0;
    bool started = false;
    // Until the source has run out and the stage has played its tail for half a second more.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        if (!ended && source.pos_ == source.length_) {
            ended = true;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        const int r = out_->Play(&source);
        ASSERT_GE(r, 0);
        total += r;
        EXPECT_EQ(total, source.pos_);
        if (!started) started = out_->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(source.pos_, source.length_);
    EXPECT_EQ(total, source.length_);
    out_->Close();
}

TEST_F(EndpointDevices, OpenRulesFormatAndLifecycle) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open(false));
    // Exclusive use needs a whole format; refused, it falls back to shared use.
    EXPECT_FALSE(out_->Open(1, 100, 44100, 0, 16));
    EXPECT_FALSE(out_->Open(1, 100, 44100, 2, 0));
    EXPECT_FALSE(out_->Open(1, 100, 0, 2, 16));
    ASSERT_TRUE(out_->Open(0, 100, 0, 0, 0)); // shared use takes the device's own format
    ASSERT_TRUE(out_->Open(1, 100, 44100, 2, 16));
    int rate, channels, bits;
    out_->GetFormat(rate, channels, bits);
    EXPECT_EQ(bits, 32); // the device's own float format, not the 16 bits asked for
    EXPECT_TRUE(out_->IsFormatSupported(48000, 2, 24));
    EXPECT_FALSE(out_->IsFormatSupported(48000, 2, 12));
    ASSERT_TRUE(out_->Start());
    EXPECT_TRUE(out_->IsRunning());
    out_->Close();
    EXPECT_FALSE(out_->IsRunning());
    EXPECT_EQ(out_->Play(nullptr), 0); // closed: no room
    EXPECT_EQ(out_->Record(nullptr), -1);

    auto clone = out_->Clone();
    EXPECT_EQ(clone->Name(), out_->Name());
    EXPECT_FALSE(clone->IsRunning());
    EXPECT_EQ(clone->State(), DeviceIO::EndpointState::Active);

    OSDeviceIOPlay gone(L"Gone", L"no_such_sink", L"Gone");
    EXPECT_FALSE(gone.Open(0, 100, 44100, 2, 32));
    EXPECT_EQ(gone.State(), DeviceIO::EndpointState::Absent);
    EXPECT_FALSE(gone.IsFormatSupported(44100, 2, 16));
    gone.GetFormat(rate, channels, bits); // falls back to the stock record
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 32);
}

TEST_F(EndpointDevices, EndpointVolumeInDecibels) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open(false));
    ASSERT_TRUE(out_->SetVolume(-10.0));
    double level = 0, lo = 0, hi = 0;
    ASSERT_TRUE(out_->GetVolume(level, &lo, &hi));
    EXPECT_NEAR(level, -10.0, 0.05);
    EXPECT_LT(lo, -10.0);
    EXPECT_GE(hi, 0.0);
    ASSERT_TRUE(out_->GetVolume(level, nullptr, nullptr));
    // The loopback of an output shows that output's volume.
    in_ = LoopbackOf(*out_);
    ASSERT_TRUE(in_);
    ASSERT_TRUE(in_->GetVolume(level, nullptr, nullptr));
    EXPECT_NEAR(level, -10.0, 0.05);
    EXPECT_FALSE(out_->SetVolume(hi + 1.0));
    EXPECT_TRUE(out_->SetVolume(0.0));
}

TEST_F(EndpointDevices, RecordWaitsForAStartAndHandsOverWhatItAnnounced) {
    REQUIRE_SERVER();
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(in_->Open(0, 200, 0, 1, 32)); // the device's rate, one channel
    EXPECT_EQ(in_->Record(nullptr), -1);      // not started
    ASSERT_TRUE(in_->Start());
    int waiting = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting == 0 && std::chrono::steady_clock::now() < until) {
        waiting = in_->Record(nullptr);
        ASSERT_GE(waiting, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(waiting, 3);
    // Asked again before the copy, the same frames are announced; the copy takes them all, and
    // a second copy finds none.
    EXPECT_EQ(in_->Record(nullptr), waiting);
    std::vector<float> buf(static_cast<size_t>(waiting) + 1, 7.0f);
    EXPECT_EQ(in_->Record(buf.data()), waiting);
    EXPECT_EQ(buf[size_t(waiting)], 7.0f) << "nothing past what was announced";
    EXPECT_EQ(in_->Record(buf.data()), 0);
    int rate, channels, bits;
    in_->GetFormat(rate, channels, bits);
    EXPECT_NEAR(double(in_->Position()), double(waiting) / rate, 1e-9);
    in_->Flush();
    in_->Reset();
    EXPECT_EQ(in_->Position(), 0);
    EXPECT_FALSE(in_->IsRunning());
}
