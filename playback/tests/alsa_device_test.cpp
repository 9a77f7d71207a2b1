// Plain (ALSA) devices against ALSA's own "file" and "null" plugins: what the pumps write must
// reach the file sample for sample, and what they record must be the input file's samples.
#include "audiofile/samples.h"
#include "playback/alsa_device.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace soundtest;
using DeviceIODirectSound::OSDeviceIOPlay;
using DeviceIODirectSound::OSDeviceIORecord;

namespace {

// Direction 1 asks for playback devices and 0 for recording ones. The entry is cloned before the
// list is cleared, so the caller's device does not depend on the list. An empty list gives null.
std::unique_ptr<DeviceIO> FirstDevice(int direction) {
    DeviceList list;
    EXPECT_TRUE(ListAudioDevices(list, direction, 2));
    if (list.empty()) return nullptr;
    auto d = list.front()->Clone();
    ClearAudioDeviceList(list);
    return d;
}

} // namespace

using PlainDevices = AlsaFixture;

TEST_F(PlainDevices, ListsDefaultFirstWithHashedNames) {
    // Playback and recording must list the same names, so one set of expectations serves both.
    for (int direction : {1, 0}) {
        DeviceList list;
        ASSERT_TRUE(ListAudioDevices(list, direction, 2));
        ASSERT_GE(list.size(), 3u);
        // "default" bytes sum to 0x2E5.
        EXPECT_EQ(list[0]->Name(), L"Test sink [02E5]");
        EXPECT_EQ(list[0]->Module(), L"default");
        EXPECT_EQ(list[0]->Description(), L"");
        EXPECT_EQ(list[0]->Kind(), 2);
        bool speakers = false;
        for (const auto& d : list) {
            if (d->Module() == L"speakers") {
                speakers = true;
                EXPECT_EQ(d->Description(), L"Speakers");
                // The suffix is the byte sum of the module name in hex: the letters of "speakers"
                // add up to 862, which is 0x35E.
                EXPECT_EQ(d->Name(), L"Speakers [035E]");
            }
        }
        EXPECT_TRUE(speakers);
        ClearAudioDeviceList(list);
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(PlainDevices, CloneAndAssignCarryTheIdentityClosed) {
    OSDeviceIOPlay a(L"A [0001]", "speakers", L"A");
    // Opened at 48000 so that the clone has a format to carry over; the open stream itself must
    // not come along.
    ASSERT_TRUE(a.Open(0, 100, 48000, 2, 16));
    auto b = a.Clone();
    EXPECT_EQ(b->Name(), L"A [0001]");
    EXPECT_EQ(static_cast<OSDeviceIOPlay&>(*b).Pcm(), "speakers");
    int rate, ch, bits;
    b->GetFormat(rate, ch, bits);
    EXPECT_EQ(rate, 48000);
    EXPECT_FALSE(b->IsRunning());
    EXPECT_EQ(b->Play(nullptr), -1); // closed

    OSDeviceIORecord r(L"R", "nul", L"");
    r.Assign(a); // another class of the same kind takes the stream name too
    EXPECT_EQ(r.Pcm(), "speakers");
    EXPECT_EQ(r.Name(), L"A [0001]");
    double db;
    EXPECT_FALSE(a.GetVolume(db, nullptr, nullptr));
    EXPECT_FALSE(a.SetVolume(-3));
    EXPECT_EQ(a.State(), DeviceIO::EndpointState::Active);
}

TEST_F(PlainDevices, PlaybackReachesTheFileSampleForSampleThenSilence) {
    struct Case {
        int bits;
        int bytes;
    } cases[] = {{16, 2}, {24, 3}, {32, 4}};
    for (const auto& c : cases) {
        // Each bit depth starts without the previous case's file, so the comparison below sees
        // only this run's bytes.
        std::filesystem::remove(out_);
        const int channels = 2;
        const long length = 30000;
        PatternSource src(channels, 44100, length);
        long total = 0;
        {
            auto dev = FirstDevice(1);
            ASSERT_TRUE(dev);
            ASSERT_TRUE(dev->Open(0, 500, 44100, channels, c.bits));
            auto& plain = static_cast<OSDeviceIOPlay&>(*dev);
            EXPECT_EQ(plain.BufferBytes(), DurationToBytes(500, plain.Format()));
            ASSERT_TRUE(dev->Start());
            EXPECT_TRUE(dev->IsRunning());
            // Runs 10000 frames past the end of the source, so that the silence written after it
            // is checked too. Play returns the frames it wrote.
            while (total < length + 10000) {
                const int n = dev->Play(&src);
                ASSERT_GE(n, 0);
                total += n;
            }
            // Position is in seconds. The tolerance is a little more than the 500 ms buffer.
            EXPECT_NEAR(double(dev->Position()), double(total) / 44100, 0.6);
            dev->Stop();
            dev->Close();
        }
        // The source delivered `length` frames; the rest was silence.
        std::vector<float> expected(size_t(total) * channels, 0.0f);
        for (long i = 0; i < length; ++i)
            for (int ch = 0; ch < channels; ++ch)
                expected[size_t(i) * channels + ch] = PatternSource::Value(i, ch);
        // 24-bit samples are packed in three bytes: 40000 stereo frames would make 80000 samples
        // and 240000 bytes. The 32-bit format is float, so its samples are copied unconverted.
        std::vector<unsigned char> want(expected.size() * c.bytes);
        if (c.bits == 16)
            FloatToInt16(expected.data(), reinterpret_cast<int16_t*>(want.data()), expected.size());
        else if (c.bits == 24)
            FloatToInt24(expected.data(), want.data(), expected.size());
        else
            std::memcpy(want.data(), expected.data(), want.size());
        // The device went out of scope above, so the file is read only after it has been closed
        // and destroyed.
        const auto got = ReadAll(out_);
        ASSERT_EQ(got.size(), want.size()) << c.bits;
        EXPECT_TRUE(got == want) << c.bits;
    }
}

TEST_F(PlainDevices, ResetEmptiesTheCounters) {
    OSDeviceIOPlay dev(L"n", "nul", L"");
    ASSERT_TRUE(dev.Open(0, 500, 44100, 2, 16));
    // Half a second at 44100 Hz is 22050 frames, and a 16-bit stereo frame takes 4 bytes: 88200.
    EXPECT_EQ(dev.BufferBytes(), 88200);
    PatternSource src(2, 44100, 1 << 30);
    ASSERT_TRUE(dev.Start());
    // The null device always has the whole buffer free: every call writes a full buffer.
    EXPECT_EQ(dev.Play(&src), 22050);
    EXPECT_EQ(dev.BytesWritten(), 88200);
    EXPECT_GT(dev.Position(), 0);
    dev.Reset();
    EXPECT_FALSE(dev.IsRunning());
    EXPECT_EQ(dev.BytesWritten(), 0);
    EXPECT_EQ(dev.Position(), 0);
    // Reset keeps the device open: Start works again without another Open, and the whole buffer is
    // free once more.
    ASSERT_TRUE(dev.Start());
    EXPECT_EQ(dev.Play(&src), 22050);
}

TEST_F(PlainDevices, ShortBuffersBecomeHalfASecond) {
    OSDeviceIOPlay dev(L"n", "nul", L"");
    ASSERT_TRUE(dev.Open(0, 20, 44100, 2, 16));
    // 20 ms would be 882 frames or 3528 bytes; the device takes 500 ms instead.
    EXPECT_EQ(dev.BufferBytes(), 88200);
    EXPECT_FALSE(dev.Open(0, 500, 44100, 0, 16));
    EXPECT_FALSE(dev.Open(0, 500, 44100, 2, 0));
    OSDeviceIOPlay missing(L"x", "no_such_pcm", L"");
    EXPECT_FALSE(missing.Open(0, 500, 44100, 2, 16));
    EXPECT_FALSE(missing.Start());
}

TEST_F(PlainDevices, FailingSourceStopsTheDevice) {
    OSDeviceIOPlay dev(L"n", "nul", L"");
    ASSERT_TRUE(dev.Open(0, 100, 44100, 2, 32));
    ASSERT_TRUE(dev.Start());
    PatternSource src(2, 44100, 100000);
    // Set after Start, so the failure first shows inside Play, which must both return -1 and end
    // the running state.
    src.fail_ = true;
    EXPECT_EQ(dev.Play(&src), -1);
    EXPECT_FALSE(dev.IsRunning());
}

TEST_F(PlainDevices, MonoSourceIsSpreadOverAStereoDevice) {
    {
        auto dev = FirstDevice(1);
        ASSERT_TRUE(dev->Open(0, 100, 8000, 2, 32));
        ASSERT_TRUE(dev->Start());
        PatternSource mono(1, 8000, 500);
        // One call has to take in all 500 source frames; at 8000 Hz a 100 ms buffer is 800 frames,
        // and the remainder is padding.
        ASSERT_GT(dev->Play(&mono), 500);
    }
    const auto raw = ReadAll(out_);
    // A stereo float frame is 8 bytes. The file may be longer because of the padding, so only the
    // first 500 frames are compared.
    ASSERT_GE(raw.size(), 500u * 8);
    const auto* f = reinterpret_cast<const float*>(raw.data());
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(f[2 * i], PatternSource::Value(i, 0));
        EXPECT_EQ(f[2 * i + 1], PatternSource::Value(i, 0));
    }
}

TEST_F(PlainDevices, RecordingDeliversTheInputAfterTheStartIsDropped) {
    // Frame i holds i in its left sample and -i in its right one.
    const int frames = 40000;
    std::vector<int16_t> in(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The wrap keeps values within int16 range: frame 35000 holds 5000.
        in[2 * i] = int16_t(i % 30000);
        in[2 * i + 1] = int16_t(-(i % 30000));
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the device opens it.
    std::ofstream(in_, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 2));

    auto dev = FirstDevice(0);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->Record(nullptr), -1); // not running
    ASSERT_TRUE(dev->Open(0, 100, 44100, 2, 16));
    ASSERT_TRUE(dev->Start());
    // The first answer is 0: the start is being dropped.
    EXPECT_EQ(dev->Record(nullptr), 0);
    std::vector<float> got;
    std::vector<float> block(8 * 32768);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < 20000 * 2 && std::chrono::steady_clock::now() < until) {
        // With a null buffer Record only reports how many frames wait and leaves them there; the
        // call with a buffer below must then deliver exactly that many.
        const int waiting = dev->Record(nullptr);
        ASSERT_GE(waiting, 0);
        if (waiting == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_LE(size_t(waiting) * 2, block.size());
        const int n = dev->Record(block.data());
        ASSERT_EQ(n, waiting);
        got.insert(got.end(), block.begin(), block.begin() + n * 2);
    }
    ASSERT_GE(got.size(), 20000u * 2);
    // The left sample gives away its own frame number: 0.0625 times 32768 means that recording
    // began at frame 2048. This holds below frame 30000, where the values wrap.
    const int first = int(std::lround(got[0] * 32768.0));
    EXPECT_GT(first, 0); // something was dropped at the start
    for (size_t i = 0; i < got.size() / 2; ++i) {
        const int16_t l = in[(size_t(first) + i) * 2], r = in[(size_t(first) + i) * 2 + 1];
        // Exact comparison works because an int16 fits a float's mantissa and scaling by a power
        // of two loses nothing.
        ASSERT_EQ(got[2 * i], float(l) * (1.0f / 32768.0f)) << i;
        ASSERT_EQ(got[2 * i + 1], float(r) * (1.0f / 32768.0f)) << i;
    }
    // Position counts only the frames handed to the caller, not those dropped at the start.
    EXPECT_NEAR(double(dev->Position()), double(got.size() / 2) / 44100, 1e-9);
    EXPECT_TRUE(dev->IsFormatSupported(44100, 2, 16));
    dev->Flush();
    dev->Reset();
    EXPECT_FALSE(dev->IsRunning());
    EXPECT_EQ(dev->Position(), 0);
}
