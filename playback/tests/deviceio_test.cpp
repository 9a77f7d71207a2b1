/*
 * Checks the helpers that describe device formats, convert sample data and pick an audio API. Most
 * tests are pure calculations on local buffers, with expected values worked out by hand. The
 * format tests build a record with MakeWaveFormat, then pass it to the copy, float check or
 * duration helper. The API tests differ in that the selection outlives a call, so the one that
 * changes it has to put it back.
 */
#include "playback/deviceio.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// The two arrays differ only in their first byte, so the 16-byte compares below tell an integer
// record from a float one.
const uint8_t kPcmSub[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
const uint8_t kFloatSub[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

} // namespace

TEST(WaveFormat, BuildsPlainAndExtensibleRecords) {
    WaveFormatRecord w;
    MakeWaveFormat(w, 44100, 2, 24, 3);
    EXPECT_EQ(w.formatTag, 0xFFFE);
    // The 24 valid bits sit in a 32-bit container, so a stereo frame takes 2 * 4 = 8 bytes.
    EXPECT_EQ(w.bitsPerSample, 32);
    EXPECT_EQ(w.validBitsPerSample, 24);
    EXPECT_EQ(w.blockAlign, 8);
    EXPECT_EQ(w.avgBytesPerSec, 8u * 44100);
    EXPECT_EQ(w.extraSize, 22);
    EXPECT_EQ(w.channelMask, 3u);
    EXPECT_EQ(std::memcmp(w.subFormat, kPcmSub, 16), 0);
    EXPECT_FALSE(IsFloatFormat(w));

    MakeWaveFormat(w, 48000, 6, 32, 1);
    EXPECT_EQ(std::memcmp(w.subFormat, kFloatSub, 16), 0);
    EXPECT_EQ(w.channelMask, 0x60Fu);
    EXPECT_TRUE(IsFloatFormat(w));

    MakeWaveFormat(w, 48000, 6, 32, 0);
    EXPECT_EQ(w.formatTag, 3);
    EXPECT_EQ(w.blockAlign, 24);
    EXPECT_EQ(w.extraSize, 0);
    // A plain record has no subformat to compare, so here the float answer has to come from the
    // tag 3.
    EXPECT_TRUE(IsFloatFormat(w));

    MakeWaveFormat(w, 44100, 2, 16, 0);
    EXPECT_EQ(w.formatTag, 1);
    EXPECT_EQ(w.blockAlign, 4);
    // Variant 1 keeps a 24-bit container.
    MakeWaveFormat(w, 44100, 2, 24, 1);
    EXPECT_EQ(w.bitsPerSample, 24);
    EXPECT_EQ(w.blockAlign, 6);

    // Indexed by channel count, with entry 0 unused. Mono shares the stereo mask, and 3, 5 and 7
    // channels get the mask of the next lower even count.
    const uint32_t masks[9] = {0, 3, 3, 3, 0xF, 0xF, 0x60F, 0x60F, 0x63F};
    for (int ch = 1; ch <= 8; ++ch) {
        MakeWaveFormat(w, 44100, ch, 16, 1);
        EXPECT_EQ(w.channelMask, masks[ch]) << ch;
    }
}

TEST(WaveFormat, CopyTakesAtMost22ExtraBytes) {
    WaveFormatRecord src;
    MakeWaveFormat(src, 44100, 2, 24, 3);
    WaveFormatRecord dst;
    // The filler makes any byte the copy fails to write show up in the whole-record compare.
    std::memset(&dst, 0xEE, sizeof dst);
    CopyWaveFormat(dst, src);
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);

    src.extraSize = 500; // a damaged record must not be read past its 40 bytes
    CopyWaveFormat(dst, src);
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);

    MakeWaveFormat(src, 44100, 2, 16, 0);
    std::memset(src.subFormat, 0x55, 16); // beyond a plain record's 18 bytes
    CopyWaveFormat(dst, src);
    // Neither the 0x55 filler nor the 1 left in dst by the earlier copies may remain: the copy
    // clears the part a plain record lacks.
    EXPECT_EQ(dst.subFormat[0], 0);
    EXPECT_EQ(dst.blockAlign, 4);
}

TEST(WaveFormat, DurationToBytesRoundsDownToWholeFrames) {
    WaveFormatRecord w;
    MakeWaveFormat(w, 44100, 2, 16, 0);
    EXPECT_EQ(DurationToBytes(500, w), 88200);
    MakeWaveFormat(w, 44100, 1, 16, 0);
    EXPECT_EQ(DurationToBytes(10, w), 882);
    MakeWaveFormat(w, 44100, 2, 24, 0);
    EXPECT_EQ(DurationToBytes(1, w) % 6, 0); // 44.1 frames -> 44 whole frames
    EXPECT_EQ(DurationToBytes(1, w), 264);
    MakeWaveFormat(w, 192000, 8, 32, 0);
    // 60000 ms * 192000 Hz is 11,520,000,000, beyond 32 bits, although the final byte count fits.
    EXPECT_EQ(DurationToBytes(60000, w), 192000 * 32 * 60); // no 32-bit overflow inside
}

TEST(AdaptChannels, DropsDuplicatesAndZeroFills) {
    // The conversion is done in place, so the buffer must already have room for the wider result,
    // here 3 frames * 2 channels.
    float mono[] = {1, 2, 3, 0, 0, 0};
    AdaptChannels(mono, 1, 2, 3);
    EXPECT_EQ(std::vector<float>(mono, mono + 6), (std::vector<float>{1, 1, 2, 2, 3, 3}));

    // The -9 filler shows whether the four added channels are really written as zeros.
    std::vector<float> st(12, -9.0f);
    const float in[] = {1, 2, 3, 4};
    std::copy(in, in + 4, st.begin());
    AdaptChannels(st.data(), 2, 6, 2);
    EXPECT_EQ(st, (std::vector<float>{1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0}));

    std::vector<float> six{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    AdaptChannels(six.data(), 6, 2, 2);
    // Each frame keeps its first two channels and the frames close up, so 7 and 8 follow directly
    // after 2.
    EXPECT_EQ(std::vector<float>(six.begin(), six.begin() + 4), (std::vector<float>{1, 2, 7, 8}));

    std::vector<float> same{1, 2, 3};
    AdaptChannels(same.data(), 3, 3, 1);
    EXPECT_EQ(same, (std::vector<float>{1, 2, 3}));
}

// Captured integers scale by 2^(bits-1), like every decoded file sample.
TEST(CaptureConversion, ScalesByTwoToTheBitsLessOne) {
    const int16_t s16[] = {32767, -32768, 0};
    float f[3];
    Int16ToFloat(f, s16, 3);
    EXPECT_EQ(f[0], 32767.0f / 32768);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.0f);

    // Packed three-byte samples, lowest byte first: the largest value, the smallest and 1.
    const uint8_t s24[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
    Int24ToFloat(f, s24, 3);
    EXPECT_EQ(f[0], 8388607.0f / 8388608);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 1.0f / 8388608);

    const int32_t s32[] = {2147483647, -2147483647 - 1, 1 << 16};
    Int32ToFloat(f, s32, 3);
    // A float cannot hold 2147483647 exactly, so this compare allows for rounding.
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 1.0f / 32768);
}

TEST(AudioApi, SelectionAndListing) {
    // The selection is shared by the whole process, so it is saved here and restored at the end
    // for later tests.
    const int before = GetAudioApi();
    EXPECT_TRUE(SelectAudioApi(7)); // stored as given
    EXPECT_EQ(GetAudioApi(), 7);
    DeviceList list;
    EXPECT_FALSE(ListAudioDevices(list, 1, 1));
    EXPECT_FALSE(ListAudioDevices(list, 1, 5));
    EXPECT_TRUE(list.empty());

    // Without a sound server there are no endpoint outputs: automatic means plain devices.
    {
        testsupport::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/clipmere-test");
        EXPECT_TRUE(SelectAudioApi(1));
        EXPECT_EQ(GetAudioApi(), 2);
        EXPECT_TRUE(SelectAudioApi(3));
        EXPECT_EQ(GetAudioApi(), 2);
    }

    EXPECT_TRUE(SelectAudioApi(2));
    EXPECT_EQ(GetAudioApi(), 2);
    SelectAudioApi(before);
}

TEST(AudioApi, HashSuffixHasAtLeastFourDigits) {
    EXPECT_EQ(DeviceHashSuffix(0x1F), L" [001F]");
    EXPECT_EQ(DeviceHashSuffix(0xABCD), L" [ABCD]");
    // Four digits is a minimum width: 0x1F is padded with zeros, while a longer value keeps all
    // its digits.
    EXPECT_EQ(DeviceHashSuffix(0x12345), L" [12345]");
}
