// Sound layers against real components: ALSA's "null" and "file" plugins from a test
// configuration, and the PulseAudio server that scripts/test-services.sh starts (the
// PulseAudio tests skip when none answers).
#include "platform/sound/alsa.h"
#include "platform/sound/pulse.h"
#include "platform/tests/pulse_sink.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Sound;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, so a
// missing output shows up as a failed comparison.
std::vector<unsigned char> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A private ALSA configuration: "default" plays into a file (and records from one), "nul"
// discards, "playonly" has a two-line description.
class AlsaConfig : public ::testing::Test {
protected:
    // Writes the configuration in full before the environment names it, so that ALSA's first look
    // at it finds all three PCMs.
    void SetUp() override {
        out_ = dir_ / "out.raw";
        in_ = dir_ / "in.raw";
        std::ofstream(in_, std::ios::binary); // present, filled by the tests that record
        std::ofstream conf(dir_ / "asound.conf");
        // The "!" makes this "default" replace an earlier definition instead of merging with it.
        // The file plugin copies what is played into out.raw on its way to "nul" and takes
        // recorded data from in.raw. The line break in "Speakers\nFront" is a real one inside the
        // quoted string.
        conf << "pcm.!default { type file slave.pcm \"nul\" file \"" << out_.string()
             << "\" infile \"" << in_.string()
             << "\" format \"raw\" hint { show on description \"Test sink\" } }\n"
             << "pcm.nul { type null hint { show on description \"Null device\" } }\n"
             << "pcm.playonly { type null hint { show on description \"Speakers\nFront\" } }\n";
        conf.close();
        alsaConfig_.emplace("ALSA_CONFIG_PATH", (dir_ / "asound.conf").string());
    }
    // Ends the override while the directory it points into still exists, as the members are
    // destroyed only after TearDown.
    void TearDown() override { alsaConfig_.reset(); }

    // Must stay ahead of dir_, which is initialised from it; members are built in the order they
    // are declared. out_ and in_ stay empty until SetUp.
    testsupport::TempDir temp_{"cmsound"};
    fs::path dir_ = temp_.Path(), out_, in_;
    std::optional<testsupport::ScopedEnv> alsaConfig_;
};

} // namespace

TEST_F(AlsaConfig, ListsDefaultFirstThenDescribedPcmsOfThatDirection) {
    std::vector<Alsa::DeviceEntry> out, in;
    ASSERT_TRUE(Alsa::ListDevices(Alsa::Direction::Playback, out));
    ASSERT_TRUE(Alsa::ListDevices(Alsa::Direction::Capture, in));
    // The three PCMs of the configuration, each of which carries a hint to be listed by.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0].pcm, "default");
    EXPECT_EQ(out[0].description, L"Test sink");
    int defaults = 0;
    bool sawPlayOnly = false;
    for (const auto& e : out) {
        // Adds 1 for each match, so a "default" put in front and then listed again in its usual
        // place would give 2.
        defaults += e.pcm == "default";
        if (e.pcm == "playonly") {
            sawPlayOnly = true;
            // The line break of the two-line description has to arrive as a comma and a space.
            EXPECT_EQ(e.description, L"Speakers, Front");
        }
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(sawPlayOnly);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in[0].pcm, "default");
}

// Plays the same byte pattern in three sample widths and compares the raw file with it, so a lost,
// repeated or converted sample fails the test.
TEST_F(AlsaConfig, PlaybackReachesTheFileSampleForSample) {
    struct Case {
        Alsa::SampleFormat format;
        int bytes;
    } cases[] = {{Alsa::SampleFormat::S16, 2},
                 {Alsa::SampleFormat::S24Packed, 3},
                 {Alsa::SampleFormat::Float, 4}};
    for (const auto& c : cases) {
        // Each format starts without a file, so bytes left by the one before cannot be taken for
        // its own.
        fs::remove(out_);
        const unsigned channels = 2, frames = 20000;
        std::vector<unsigned char> data(size_t(frames) * channels * c.bytes);
        // i * 37 alone repeats every 256 bytes; the i / 251 term shifts each round, so a dropped
        // or doubled block is noticed. Byte 0 is 0, for example, while byte 256 is 0 + 1 = 1.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>((i * 37 + i / 251) & 0xFF);
        // In little-endian order every fourth byte holds the sign and the upper seven exponent
        // bits. The mask 0x3F clears the sign and the top exponent bit: 0xFF becomes 0x3F, the
        // exponent stays at 127 or below, and infinities and NaNs cannot occur.
        if (c.format == Alsa::SampleFormat::Float) // keep every float finite
            for (size_t i = 3; i < data.size(); i += 4)
                data[i] &= 0x3F;
        {
            // The inner block destroys the Pcm before ReadAll opens the file, so the comparison
            // comes after the device has been let go.
            Alsa::Pcm pcm;
            ASSERT_TRUE(
                pcm.Open("default", Alsa::Direction::Playback, 44100, channels, c.format, 100));
            EXPECT_EQ(pcm.FrameBytes(), int(channels) * c.bytes);
            EXPECT_GT(pcm.BufferFrames(), 0u);
            ASSERT_TRUE(pcm.Start());
            size_t done = 0;
            // The guard bounds the passes: a device that never makes room ends in the failed check
            // of done instead of a hang.
            for (int guard = 0; done < frames && guard < 10000; ++guard) {
                long room = pcm.Avail();
                // Has to come before the write, where room is converted to unsigned long and a
                // negative error code would become a huge count.
                ASSERT_GE(room, 0);
                // Counts are in frames but the data is in bytes, hence the factor FrameBytes. The
                // smaller of room and remainder keeps the last write inside the data.
                const long n = pcm.Write(data.data() + done * pcm.FrameBytes(),
                                         std::min<unsigned long>(room, frames - done));
                ASSERT_GE(n, 0);
                done += size_t(n);
            }
            EXPECT_EQ(done, frames);
        }
        EXPECT_EQ(ReadAll(out_), data) << c.bytes;
    }
}

TEST_F(AlsaConfig, CaptureDeliversTheInputFile) {
    // One second at 8000 Hz in two channels of two bytes, 32000 bytes in all.
    std::vector<unsigned char> data(8000 * 2 * 2);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 11 + 5);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the PCM is opened on it.
    std::ofstream(in_, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    Alsa::Pcm pcm;
    ASSERT_TRUE(
        pcm.Open("default", Alsa::Direction::Capture, 8000, 2, Alsa::SampleFormat::S16, 200));
    ASSERT_TRUE(pcm.Start());
    std::vector<unsigned char> got(data.size());
    // A frame is 2 channels of 2 bytes, so 32000 bytes make 8000 frames.
    size_t done = 0, frames = data.size() / 4;
    for (int guard = 0; done < frames && guard < 1000; ++guard) {
        long ready = pcm.Avail();
        ASSERT_GE(ready, 0);
        const long n =
            pcm.Read(got.data() + done * 4, std::min<unsigned long>(ready, frames - done));
        ASSERT_GE(n, 0);
        done += size_t(n);
        // Waits only when nothing was ready. With at most 1000 passes the sleeps ask for no more
        // than about two seconds in total.
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(done, frames);
    EXPECT_EQ(got, data);
}

TEST_F(AlsaConfig, UnknownPcmAndBadFormatsFailToOpen) {
    Alsa::Pcm pcm;
    EXPECT_FALSE(
        pcm.Open("no_such_pcm", Alsa::Direction::Playback, 44100, 2, Alsa::SampleFormat::S16, 500));
    // The PCM exists here, so it is the rate of 0 that must be refused.
    EXPECT_FALSE(pcm.Open("nul", Alsa::Direction::Playback, 0, 2, Alsa::SampleFormat::S16, 500));
    EXPECT_FALSE(pcm.IsOpen());
    // After two failed opens the object has to answer with negative values, the same error sign
    // that the transfer loops check for.
    EXPECT_LT(pcm.Avail(), 0);
    EXPECT_LT(pcm.Write("", 0), 0);
    unsigned lo = 0, hi = 0;
    EXPECT_FALSE(Alsa::RateRange("no_such_pcm", Alsa::Direction::Playback, lo, hi));
    // The null device takes nearly any rate, so its range must at least span 8000 to 96000.
    ASSERT_TRUE(Alsa::RateRange("nul", Alsa::Direction::Playback, lo, hi));
    EXPECT_LE(lo, 8000u);
    EXPECT_GE(hi, 96000u);
}

TEST_F(AlsaConfig, StopDropsAndStartsAgain) {
    Alsa::Pcm pcm;
    ASSERT_TRUE(pcm.Open("nul", Alsa::Direction::Playback, 48000, 2, Alsa::SampleFormat::S16, 50));
    // BufferFrames counts frames; two channels need twice as many samples.
    std::vector<int16_t> block(pcm.BufferFrames() * 2);
    // Fills the buffer before the start, so that the check after Stop can tell dropped data from
    // data still queued.
    EXPECT_EQ(pcm.Write(block.data(), pcm.BufferFrames()), long(pcm.BufferFrames()));
    ASSERT_TRUE(pcm.Start());
    EXPECT_TRUE(pcm.IsStarted());
    ASSERT_TRUE(pcm.Stop());
    EXPECT_FALSE(pcm.IsStarted());
    // The whole buffer is free again: what was queued is gone, and the PCM can be started once
    // more without a new Open.
    EXPECT_EQ(pcm.Avail(), long(pcm.BufferFrames()));
    ASSERT_TRUE(pcm.Start());
    EXPECT_GE(pcm.Write(block.data(), 100), 0);
}

// ---- ALSA over the sound server: a device that really consumes in time ----

namespace {
// Declared ahead because the next test uses it before its definition further down, in the same
// unnamed namespace.
bool PulseUp();
}

TEST_F(AlsaConfig, UnderrunIsRecoveredAndPlaybackGoesOn) {
    if (!PulseUp()) GTEST_SKIP() << "no PulseAudio server answers";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    {
        // The block closes the file before the environment points to it. handle_underrun makes the
        // pulse plugin report a buffer that ran dry, without which there would be no underrun to
        // count.
        std::ofstream conf(dir_ / "pulse.conf");
        conf << "pcm.timed { type pulse device \"" << sink.name << "\" handle_underrun true }\n";
    }
    // Covers the fixture's setting for the rest of this test. It is a local, so it goes before
    // TearDown undoes the outer one, and after pcm, which is declared later.
    testsupport::ScopedEnv pulseConfig("ALSA_CONFIG_PATH", (dir_ / "pulse.conf").string());
    Alsa::Pcm pcm;
    if (!pcm.Open("timed", Alsa::Direction::Playback, 44100, 2, Alsa::SampleFormat::S16, 100))
        GTEST_SKIP() << "ALSA's pulse plugin is not installed";
    std::vector<int16_t> block(size_t(pcm.BufferFrames()) * 2, 1000);
    ASSERT_EQ(pcm.Write(block.data(), pcm.BufferFrames()), long(pcm.BufferFrames()));
    ASSERT_TRUE(pcm.Start());
    // Feed far too rarely: the buffer runs dry.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (pcm.Xruns() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long room = pcm.Avail();
        // Holds in the pass that meets the underrun too: the recovery happens inside Pcm, and the
        // caller sees no error.
        ASSERT_GE(room, 0);
        ASSERT_GE(pcm.Write(block.data(), static_cast<unsigned long>(room)), 0);
    }
    ASSERT_GT(pcm.Xruns(), 0u);
    EXPECT_TRUE(pcm.IsStarted());
    // After the recovery the stream takes data again and keeps running (an idle null sink may
    // take up to two seconds to wake).
    long taken = 0;
    // An empty buffer can swallow one bufferful without playing any of it, so only a second one
    // proves that the device consumes again. 300 passes of 20 ms give it about six seconds.
    for (int i = 0; i < 300 && taken < long(pcm.BufferFrames()) * 2; ++i) {
        const long room = pcm.Avail();
        ASSERT_GE(room, 0);
        const long n = pcm.Write(block.data(), static_cast<unsigned long>(room));
        ASSERT_GE(n, 0);
        taken += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(taken, long(pcm.BufferFrames()) * 2);
    EXPECT_TRUE(pcm.IsStarted());
}

// ---- PulseAudio ----

namespace {

// Asked once per process and remembered. The test server is looked for only when the usual one
// does not answer, and availability is then asked again.
bool PulseUp() {
    static const bool up =
        Pulse::ServerAvailable() || (soundtest::FindTestServer() && Pulse::ServerAvailable());
    return up;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which
// must be the test body.
#define REQUIRE_PULSE()                                                                            \
    if (!PulseUp()) GTEST_SKIP() << "no PulseAudio server answers"

using soundtest::PrivateSink;

} // namespace

TEST(Pulse, ListsSinksAndOnlyRealSources) {
    REQUIRE_PULSE();
    // A rate and channel count of its own, so that the mix format read back below must come from
    // this sink.
    PrivateSink mine(48000, 1);
    ASSERT_TRUE(mine.Ok());
    std::vector<Pulse::Endpoint> sinks, sources;
    std::string defSink, defSource;
    ASSERT_TRUE(Pulse::ListEndpoints(Pulse::Flow::Render, sinks, defSink));
    ASSERT_TRUE(Pulse::ListEndpoints(Pulse::Flow::Capture, sources, defSource));
    ASSERT_FALSE(sinks.empty());
    bool defaultListed = false, mineListed = false;
    for (const auto& s : sinks) {
        EXPECT_FALSE(s.name.empty());
        defaultListed |= s.id == defSink;
        if (s.id == mine.name) {
            mineListed = true;
            // Widening character by character is enough for a plain ASCII name.
            EXPECT_EQ(s.name, std::wstring(mine.name.begin(), mine.name.end()));
        }
    }
    EXPECT_TRUE(defaultListed);
    EXPECT_TRUE(mineListed);
    // PulseAudio gives each sink a ".monitor" source, so the private sink alone provides one that
    // must be left out.
    for (const auto& s : sources)
        EXPECT_EQ(s.id.find(".monitor"), std::string::npos) << s.id;
    // Both flows asked for together: what the two questions gave.
    std::vector<Pulse::Endpoint> bothSinks, bothSources;
    std::string bothDefSink, bothDefSource;
    ASSERT_TRUE(Pulse::ListCaptureAndRender(bothSources, bothDefSource, bothSinks, bothDefSink));
    // Reduces a list to its identifiers in order, so the comparisons below also fail on a
    // different order.
    auto ids = [](const std::vector<Pulse::Endpoint>& list) {
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e.id);
        return out;
    };
    EXPECT_EQ(ids(bothSinks), ids(sinks));
    EXPECT_EQ(ids(bothSources), ids(sources));
    EXPECT_EQ(bothDefSink, defSink);
    EXPECT_EQ(bothDefSource, defSource);
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(Pulse::GetMixFormat(mine.name, Pulse::Flow::Render, rate, channels));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(Pulse::GetState(defSink, Pulse::Flow::Render), Pulse::State::Active);
    EXPECT_EQ(Pulse::GetState("no_such_sink", Pulse::Flow::Render), Pulse::State::Absent);
    EXPECT_FALSE(Pulse::GetMixFormat("no_such_sink", Pulse::Flow::Render, rate, channels));
}

// The short calls share one connection. It follows the server: one named anew in the
// environment is the one asked, and one that went away and came back at the same socket is
// found again, with what it has now.
TEST(Pulse, TheSharedConnectionFollowsTheServerItIsMeantFor) {
    if (!testsupport::HaveTool("pulseaudio")) GTEST_SKIP() << "no pulseaudio";
    std::vector<Pulse::Endpoint> sinks;
    std::string def;
    // Asks afresh each time and clears the old list first. False means either that the call failed
    // or that the sink is not there.
    const auto lists = [&](const std::string& name) {
        sinks.clear();
        if (!Pulse::ListEndpoints(Pulse::Flow::Render, sinks, def)) return false;
        return std::any_of(sinks.begin(), sinks.end(),
                           [&](const Pulse::Endpoint& e) { return e.id == name; });
    };
    // The test's usual server first, when there is one: its connection is then the shared one.
    (void)PulseUp();
    // PulseUp had to be asked before the variables below change: it keeps its first answer, and
    // one taken at the empty socket would make the later tests skip.
    testsupport::TempDir dir("cmpulse");
    // The private server accepts anonymous clients, so access to its socket is limited by this
    // directory.
    fs::permissions(dir.Path(), fs::perms::owner_all);
    const std::string socket = dir.File("native");
    // Set before the fork, so the server started below inherits the same three variables that the
    // client side reads here.
    testsupport::ScopedEnv server("PULSE_SERVER", "unix:" + socket);
    testsupport::ScopedEnv runtime("PULSE_RUNTIME_PATH", dir.Path().string());
    testsupport::ScopedEnv xdg("XDG_RUNTIME_DIR", dir.Path().string());
    EXPECT_FALSE(Pulse::ServerAvailable()) << "nothing answers at the new socket yet";
    EXPECT_FALSE(lists("cmshared_first"));

    // A private server with one null sink of the given name, until stopped.
    const auto start = [&](const std::string& sink) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // One argument with spaces in it: exec runs no shell, so the module and its options
            // stay together. With -n the server loads no default script, only these two modules.
            const std::string load =
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
            const std::string null = "--load=module-null-sink sink_name=" + sink;
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--system=no", "--use-pid-file=no", null.c_str(), load.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Only the parent gets here, as the child either becomes the server or leaves with 127. A
        // failed fork returns -1.
        return pid;
    };
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGTERM);
        // Waiting for the exit reaps the child and makes sure the old server has ended before
        // another is started at the same socket.
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    // Tries at once and then every 50 ms for up to ten seconds, for states that the server reaches
    // in its own time.
    const auto within = [](auto&& done) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (done()) return true;
        return false;
    };

    pid_t pid = start("cmshared_first");
    // Must stop the test on -1, since stop would pass it to kill, where -1 addresses every process
    // the user may signal.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(within([&] { return lists("cmshared_first"); }));
    unsigned rate = 0, channels = 0;
    EXPECT_TRUE(Pulse::GetMixFormat("cmshared_first", Pulse::Flow::Render, rate, channels));
    stop(pid);
    EXPECT_TRUE(within([&] { return !Pulse::ServerAvailable(); })) << "the server went away";
    EXPECT_FALSE(lists("cmshared_first"));
    // Unknown, not Absent: no server answered, so nothing can be said about the sink.
    EXPECT_EQ(Pulse::GetState("cmshared_first", Pulse::Flow::Render), Pulse::State::Unknown);

    pid = start("cmshared_second");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(within([&] { return lists("cmshared_second"); })) << "the server came back";
    // The new server never had the first sink; finding it would mean an answer kept from the old
    // connection.
    EXPECT_FALSE(lists("cmshared_first"));
    EXPECT_EQ(Pulse::GetState("cmshared_second", Pulse::Flow::Render), Pulse::State::Active);
    stop(pid);
}

TEST(Pulse, EndpointVolumeInDecibels) {
    REQUIRE_PULSE();
    PrivateSink mine;
    ASSERT_TRUE(mine.Ok());
    const std::string sink = mine.name;
    double before = 0;
    ASSERT_TRUE(Pulse::GetVolume(sink, Pulse::Flow::Render, before));
    EXPECT_NEAR(before, 0.0, 0.01);
    ASSERT_TRUE(Pulse::SetVolume(sink, Pulse::Flow::Render, -12.0));
    double level = 0;
    ASSERT_TRUE(Pulse::GetVolume(sink, Pulse::Flow::Render, level));
    EXPECT_NEAR(level, -12.0, 0.05);
    // One decibel beyond either end of the range is refused, not clamped.
    EXPECT_FALSE(Pulse::SetVolume(sink, Pulse::Flow::Render, Pulse::MaxVolumeDb() + 1.0));
    EXPECT_FALSE(Pulse::SetVolume(sink, Pulse::Flow::Render, Pulse::kMinVolumeDb - 1.0));
    EXPECT_FALSE(Pulse::SetVolume("no_such_sink", Pulse::Flow::Render, -6.0));
    EXPECT_FALSE(Pulse::GetVolume("no_such_sink", Pulse::Flow::Render, level));
    EXPECT_TRUE(Pulse::SetVolume(sink, Pulse::Flow::Render, 0.0));
}

TEST(Pulse, SinePlayedIntoTheSinkComesBackThroughItsMonitor) {
    REQUIRE_PULSE();
    PrivateSink mine;
    ASSERT_TRUE(mine.Ok());
    const std::string sink = mine.name;
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(Pulse::GetMixFormat(sink, Pulse::Flow::Render, rate, channels));

    Pulse::Stream play, rec;
    ASSERT_TRUE(play.Open(sink, Pulse::Flow::Render, false, rate, channels, 200));
    ASSERT_TRUE(rec.Open(sink, Pulse::Flow::Capture, true, rate, channels, 500));
    // Recording runs before playback starts, so the beginning of the sine is not missed.
    ASSERT_TRUE(rec.Start());
    ASSERT_TRUE(play.Start());

    const double freq = 1000.0, amp = 0.5;
    // A null sink that was idle may take up to its idle latency (two seconds) to start
    // taking data, hence the generous deadline.
    const size_t total = rate / 2; // half a second of sine
    // Counts frames over all refills and gives the sine its phase. Restarting it per buffer would
    // cause jumps that spoil the frequency count.
    size_t played = 0;
    std::vector<float> captured;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until && captured.size() / channels < total) {
        const long padding = play.Padding();
        ASSERT_GE(padding, 0);
        // Padding is what is still queued, so the rest of the buffer can be filled without
        // overrunning it.
        const unsigned room = play.BufferFrames() - unsigned(padding);
        if (room > 0) {
            float* buf = play.GetBuffer(room);
            ASSERT_NE(buf, nullptr);
            for (unsigned i = 0; i < room; ++i, ++played)
                for (unsigned c = 0; c < channels; ++c)
                    buf[i * channels + c] =
                        float(amp * std::sin(2 * std::numbers::pi * freq * double(played) / rate));
            ASSERT_TRUE(play.ReleaseBuffer(room));
        }
        // Empties the recorder in each round. Every packet is released before the next is asked
        // for, and 0 means none is left.
        for (;;) {
            const long n = rec.NextPacketFrames();
            ASSERT_GE(n, 0);
            if (n == 0) break;
            const float* data = nullptr;
            unsigned frames = 0;
            bool silent = false;
            ASSERT_TRUE(rec.GetPacket(data, frames, silent));
            // Skip what came before the sine reached the monitor.
            for (unsigned i = 0; i < frames * channels; ++i) {
                // For a packet marked silent, zeros stand in and data is not read. Once the first
                // loud sample is stored, quiet ones are kept as well, so the time axis has no
                // holes.
                const float v = silent ? 0.0f : data[i];
                if (!captured.empty() || std::fabs(v) > 0.01f) captured.push_back(v);
            }
            ASSERT_TRUE(rec.ReleasePacket());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(captured.size() / channels, size_t(rate) / 4) << "too little came back";
    // Level (RMS of a sine is amp/sqrt 2) and frequency (rising zero crossings) of channel 0
    // over a stretch clear of the start.
    const size_t frames = captured.size() / channels;
    // Drops an eighth at each end. Of 24000 frames, for example, 3000 up to 21000 remain.
    const size_t from = frames / 8, to = frames - frames / 8;
    double sum = 0;
    int rising = 0;
    for (size_t i = from; i < to; ++i) {
        const double v = captured[i * channels];
        sum += v * v;
        // Counts one step from below zero to zero or above per period. The first frame is left
        // out, as its predecessor lies outside the stretch.
        if (i > from && captured[(i - 1) * channels] < 0 && v >= 0) ++rising;
    }
    const double rms = std::sqrt(sum / double(to - from));
    EXPECT_NEAR(rms, amp / std::sqrt(2.0), 0.03);
    // Crossings per second: 375 in 18000 frames at 48000 Hz give 1000. One crossing more or less
    // shifts that by under 3 Hz, well inside the tolerance of 15.
    const double measured = rising * double(rate) / double(to - from);
    EXPECT_NEAR(measured, freq, 15.0);
}

TEST(Pulse, StreamsRefuseWhatTheyCannotDo) {
    REQUIRE_PULSE();
    PrivateSink mine;
    ASSERT_TRUE(mine.Ok());
    Pulse::Stream s;
    EXPECT_FALSE(s.Open("no_such_sink", Pulse::Flow::Render, false, 44100, 2, 100));
    EXPECT_FALSE(s.Open(mine.name, Pulse::Flow::Render, false, 44100, 9, 100));
    EXPECT_FALSE(s.Open("no_such_sink", Pulse::Flow::Capture, true, 44100, 2, 100));
    // No Open has succeeded so far, so both queries must report an error rather than 0.
    EXPECT_LT(s.Padding(), 0);
    EXPECT_LT(s.NextPacketFrames(), 0);
    // The same object opens properly after three refusals, so a failed Open must leave nothing
    // behind that blocks the next.
    ASSERT_TRUE(s.Open(mine.name, Pulse::Flow::Render, false, 44100, 2, 100));
    // One frame more than the whole buffer can never fit, whatever is queued.
    EXPECT_EQ(s.GetBuffer(s.BufferFrames() + 1), nullptr);
    EXPECT_LT(s.NextPacketFrames(), 0); // a playback stream has no packets
}
