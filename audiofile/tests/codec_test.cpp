/*
 * Runs the sample decoders and encoders over byte vectors in memory and compares the results with
 * values worked out by hand, with the input after a round trip, and with sox where it is
 * installed. Decode and Encode below set up a codec on such a vector and hand back what came out.
 * The A-law and mu-law functions are also called directly, one code at a time.
 */
#include "audiofile/codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// Read counts frames while the vector counts samples, so the capacity is divided by channels and
// the result multiplied back. The output holds 64 samples at most, which is enough only for short
// inputs.
template <class T> std::vector<float> Decode(std::vector<uint8_t> bytes, int channels = 1) {
    BasicDecoder<T> d(new MemoryReader(std::move(bytes)), channels);
    d.Open();
    std::vector<float> out(64);
    int n = d.Read(out.data(), int(out.size()) / channels);
    out.resize(size_t(n) * channels);
    return out;
}

// The samples are taken by value, so whatever the encoder does to its input buffer cannot reach
// the caller's copy, which some tests compare again later.
template <class T, bool Swap = false> std::vector<uint8_t> Encode(std::vector<float> in) {
    std::vector<uint8_t> bytes;
    BasicEncoder<T, Swap> e(new MemoryWriter(bytes), 1);
    e.Open();
    e.Encode(in.data(), int(in.size()));
    e.Close();
    return bytes;
}

} // namespace

// Integers decode as v / 2^(bits-1) (unsigned ones offset first), as sox and FFmpeg decode them.
TEST(Codec, DecodesEveryPcmTypeWithItsScale) {
    // Samples are stored low byte first: FF 7F is 32767 and 00 80 is -32768, which gives exactly
    // -1.
    auto s16 = Decode<short>({0xFF, 0x7F, 0x00, 0x80, 0, 0});
    ASSERT_EQ(s16.size(), 3u);
    EXPECT_EQ(s16, (std::vector<float>{32767.0f / 32768, -1.0f, 0.0f}));

    auto u8 = Decode<unsigned char>({0, 128, 255});
    EXPECT_EQ(u8, (std::vector<float>{-1.0f, 0.0f, 127.0f / 128}));

    auto s24 = Decode<pcm24>({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(s24, (std::vector<float>{8388607.0f / 8388608, -1.0f, -1.0f / 8388608}));

    auto u16 = Decode<unsigned short>({0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF});
    EXPECT_EQ(u16, (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768}));

    auto s32 = Decode<int>({0, 0, 0, 0x80, 0, 0, 0, 0x40});
    EXPECT_EQ(s32, (std::vector<float>{-1.0f, 0.5f}));

    // A trailing part sample or part frame is not delivered.
    EXPECT_EQ(Decode<short>({1, 0, 2, 0, 3}).size(), 2u);
    // Six bytes are three samples, one whole stereo frame and half of another, so two samples come
    // back.
    EXPECT_EQ(Decode<short>({1, 0, 2, 0, 3, 0}, 2).size(), 2u);

    // Floating-point input is passed on unclipped: -2.0 stays -2.0.
    double d[2] = {0.25, -2.0};
    std::vector<uint8_t> db(16);
    std::memcpy(db.data(), d, 16);
    auto f64 = Decode<double>(db);
    EXPECT_EQ(f64, (std::vector<float>{0.25f, -2.0f}));
}

// Every integer sample survives decoding and encoding again, in every stored type.
TEST(Codec, IntegerSamplesRoundTripBitExactly) {
    // The 8-bit and 16-bit types are tested with every value they can hold, the wider ones with
    // their extremes and a few patterns.
    std::vector<uint8_t> all16, all8, some24, some32;
    for (int v = 0; v < 65536; ++v) {
        all16.push_back(uint8_t(v));
        all16.push_back(uint8_t(v >> 8));
    }
    for (int v = 0; v < 256; ++v)
        all8.push_back(uint8_t(v));
    for (uint32_t v : {0x000000u, 0x7FFFFFu, 0x800000u, 0xFFFFFFu, 0x123456u, 0xABCDEFu}) {
        for (int k = 0; k < 3; ++k)
            some24.push_back(uint8_t(v >> (8 * k)));
    }
    // The low byte is 0 in each value because a float carries only 24 significant bits;
    // 0x7FFFFFFF, for one, would round up to 2^31 on decoding.
    for (uint32_t v : {0u, 0x7FFFFF00u, 0x80000000u, 0xFFFFFF00u, 0x12345600u}) {
        for (int k = 0; k < 4; ++k)
            some32.push_back(uint8_t(v >> (8 * k)));
    }
    // The tag argument only selects the stored type. Its sizeof must equal the stored width, 3
    // bytes for pcm24, or the frame count and the bytes compared would be wrong.
    auto through = [](auto tag, const std::vector<uint8_t>& bytes) {
        using T = decltype(tag);
        const int width = int(sizeof(T));
        BasicDecoder<T> d(new MemoryReader(bytes), 1);
        d.Open();
        std::vector<float> f(bytes.size() / size_t(width));
        EXPECT_EQ(d.Read(f.data(), int(f.size())), int(f.size()));
        return Encode<T>(f);
    };
    EXPECT_EQ(through(short{}, all16), all16);
    EXPECT_EQ(through((unsigned short){}, all16), all16);
    EXPECT_EQ(through((signed char){}, all8), all8);
    EXPECT_EQ(through((unsigned char){}, all8), all8);
    EXPECT_EQ(through(pcm24{}, some24), some24);
    EXPECT_EQ(through(int{}, some32), some32);
}

TEST(Codec, EncodesWithClippingAndTheDocumentedScales) {
    // 1.0 scales to 2^31, one more than an int can hold, so it is clipped just as 2.0 is, while
    // -1.0 reaches the lowest value exactly.
    auto i32 = Encode<int>({1.0f, -1.0f, 0.5f, 2.0f});
    int32_t v[4];
    std::memcpy(v, i32.data(), 16);
    EXPECT_EQ(v[0], 0x7FFFFFFF);
    EXPECT_EQ(uint32_t(v[1]), 0x80000000u);
    EXPECT_EQ(v[2], 0x40000000);
    EXPECT_EQ(v[3], 0x7FFFFFFF);

    // 12-bit in 16-bit containers, big-endian, round trip.
    auto p12 = Encode<pcm12, true>({1.0f, -1.0f, 0.25f});
    ASSERT_EQ(p12.size(), 6u);
    // Full scale is clipped to 2047, 07 FF with the high byte first, and -1.0 is -2048, F8 00.
    // Reading 2047 back gives 2047 / 2048, which is why the comparisons below allow 1e-3.
    EXPECT_EQ(p12[0], 0x07);
    EXPECT_EQ(p12[1], 0xFF);
    EXPECT_EQ(p12[2], 0xF8);
    EXPECT_EQ(p12[3], 0x00);
    BasicSwapDecoder<pcm12> back(new MemoryReader(p12), 1);
    float out[3];
    ASSERT_EQ(back.Read(out, 3), 3);
    EXPECT_NEAR(out[0], 1.0, 1e-3);
    EXPECT_NEAR(out[1], -1.0, 1e-3);
    EXPECT_NEAR(out[2], 0.25, 1e-3);

    // The unsigned 12-bit type is offset so that -1.0 is stored as 0 and 1.0 is clipped to 4095.
    auto u12 = Encode<pcmu12>({1.0f, -1.0f});
    EXPECT_EQ(u12[0] | u12[1] << 8, 0xFFF);
    EXPECT_EQ(u12[2] | u12[3] << 8, 0);

    // Large blocks go through the work buffer in several passes.
    std::vector<float> ramp(100000);
    // The ramp runs from -1.0 to 0.999 and starts over, so no sample is clipped and the error
    // measured below is rounding alone.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i % 2000) / 1000.0f - 1.0f;
    auto s16 = Encode<short>(ramp);
    ASSERT_EQ(s16.size(), ramp.size() * 2);
    BasicDecoder<short> dec(new MemoryReader(s16), 1);
    std::vector<float> got(ramp.size());
    ASSERT_EQ(dec.Read(got.data(), int(got.size())), int(got.size()));
    // Half a step is the bound for rounding to the nearest value; truncation could be off by
    // almost a whole step.
    EXPECT_LE(MaxDiff(ramp, got), 0.5 / 32768);
}

TEST(Codec, LawCodesMatchTheirEdgeValues) {
    EXPECT_EQ(MuLawEncode(1.0f), 0x80);
    EXPECT_EQ(MuLawEncode(-1.0f), 0x00);
    EXPECT_EQ(MuLawDecode(0xFF), 0.0f);
    // A-law codes are stored with every other bit inverted: 0xAA ^ 0x55 is 0xFF, positive with the
    // largest magnitude, and 0xD5 ^ 0x55 is 0x80, positive zero.
    EXPECT_EQ(ALawEncode(1.0f), 0xAA);
    EXPECT_EQ(ALawEncode(0.0f), 0xD5);
    // The law expanders work in place, one byte growing to one float.
    uint8_t buf[16] = {0xFF, 0x80, 0x00, 0xD5};
    // The buffer needs four bytes per code, 16 here. The first float covers all four codes, so
    // each code has to be read before a float is written over it.
    MuLawExpand(buf, 4);
    float f[4];
    std::memcpy(f, buf, 16);
    // The G.711 reconstruction levels: the loudest code is 32124 of 32768.
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 32124.0f / 32768);
    EXPECT_EQ(f[2], -32124.0f / 32768);
}

TEST(Codec, ALawFollowsG711AcrossEverySegment) {
    // Every 13-bit level encodes to the code whose decoded level is nearest from below: the
    // codes never run backwards as the level grows, and 64..127 sit in their own segment.
    int prev = -1;
    for (int v = 0; v < 4096; ++v) {
        uint8_t code = ALawEncode(float(v) / 4096.0f);
        // XOR with 0x55 undoes the inversion, leaving the segment in bits 4 to 6 and the mantissa
        // in bits 0 to 3. Together they rank the codes from 0 to 127 by loudness.
        int seg = ((code ^ 0x55) >> 4) & 7, mant = (code ^ 0x55) & 15;
        int rank = seg * 16 + mant;
        EXPECT_GE(rank, prev) << v;
        prev = rank;
        double back = ALawDecode(code) * 4096.0;
        // Steps are 2 wide below 64, so a level in the middle of its step is at most 1 away;
        // higher up the steps widen with the level, and so does the allowance.
        EXPECT_LE(std::fabs(back - v), v < 64 ? 1.0 : v / 32.0 + 1) << v;
    }
    EXPECT_EQ(((ALawEncode(64.0f / 4096) ^ 0x55) >> 4) & 7, 2);
    EXPECT_EQ(((ALawEncode(63.0f / 4096) ^ 0x55) >> 4) & 7, 1);
    // ISDN A-law is A-law with the bits of every byte reversed.
    uint8_t isdn[4];
    float x = 0.3f;
    std::memcpy(isdn, &x, 4);
    IsdnALawCompress(isdn, 1);
    uint8_t a = ALawEncode(0.3f), r = 0;
    // Bit b moves to bit 7 - b: bit 0 becomes 0x80 and bit 7 becomes 0x01.
    for (int b = 0; b < 8; ++b)
        if (a & (1 << b)) r |= uint8_t(0x80 >> b);
    EXPECT_EQ(isdn[0], r);
}

TEST(Codec, ALawAgreesWithSox) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    // Every 13-bit level as a 16-bit sample (multiples of 8, so truncation and flooring agree).
    std::vector<int16_t> levels;
    for (int k = -4096; k < 4096; ++k)
        levels.push_back(int16_t(k * 8));
    std::vector<uint8_t> raw(levels.size() * 2);
    std::memcpy(raw.data(), levels.data(), raw.size());
    WriteAll(dir / "in.raw", raw);
    // The -D option turns off dithering, whose noise would change some codes. A raw file has no
    // header, so its rate, width and encoding are spelled out.
    ASSERT_EQ(Tool({"sox",
                    "-D",
                    "-t",
                    "raw",
                    "-e",
                    "signed",
                    "-b",
                    "16",
                    "-r",
                    "8000",
                    "-c",
                    "1",
                    (dir / "in.raw").string(),
                    "-t",
                    "raw",
                    "-e",
                    "a-law",
                    "-b",
                    "8",
                    (dir / "out.al").string()}),
              0);
    auto ref = ReadAll(dir / "out.al");
    ASSERT_EQ(ref.size(), levels.size());
    // Mismatches are counted so that a systematic difference gives one failure instead of
    // thousands.
    int mismatches = 0;
    for (size_t i = 0; i < levels.size(); ++i)
        if (ALawEncode(float(levels[i]) / 32768.0f) != ref[i]) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // And every code decodes to the level sox gives it.
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[size_t(i)] = uint8_t(i);
    WriteAll(dir / "codes.al", codes);
    ASSERT_EQ(Tool({"sox", "-t", "raw", "-e", "a-law", "-b", "8", "-r", "8000", "-c", "1",
                    (dir / "codes.al").string(), "-t", "raw", "-e", "signed", "-b", "16",
                    (dir / "codes.raw").string()}),
              0);
    auto dec = ReadAll(dir / "codes.raw");
    ASSERT_EQ(dec.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        int16_t s = int16_t(dec[size_t(2 * i)] | dec[size_t(2 * i + 1)] << 8);
        // Exact comparison works because the levels are whole 16-bit numbers divided by a power of
        // two, which a float holds without rounding.
        EXPECT_EQ(ALawDecode(uint8_t(i)) * 32768.0f, float(s)) << i;
    }
}

TEST(Codec, SwapsAnySampleWidth) {
    uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    // Source and destination are the same buffer, so the outer bytes of each 3-byte sample must be
    // exchanged without losing one; the middle byte stays.
    SwapByteOrder(b, b, 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t w[4] = {0x00, 0x80, 0x34, 0x12}, o[4];
    // Adding 0x8000 modulo 2^16 turns 0x8000 into 0 and 0x1234 into 0x9234, converting between
    // signed and offset samples.
    Offset16(w, o, 2);
    EXPECT_EQ(o[0] | o[1] << 8, 0);
    EXPECT_EQ(o[2] | o[3] << 8, 0x9234);
}
