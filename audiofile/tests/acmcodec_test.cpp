/*
 * Checks the ACM codec layer from three sides: the sizes reckoned from format records, the
 * handling of a driver that refuses to convert, and IMA ADPCM round trips. The stub stream and
 * driver open without trouble and then refuse each conversion, so refusals can be counted with no
 * MPEG codec at hand. The round trips encode a sine into a byte vector, write that to a temporary
 * file and decode it through a file reader with the same record. The stub driver is registered
 * once and nothing here unregisters it.
 */
#include "audiofile/acmcodec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// A driver for MPEG Layer-3 records whose conversions are never possible, and which counts
// how often it was asked.
class StubbornStream : public Acm::StreamCodec {
public:
    // Succeeds with output as large as the input, so the refusal under test comes from Convert and
    // not from sizing.
    uint32_t Size(uint32_t bytes, uint32_t& out, uint32_t) override {
        out = bytes;
        return Acm::NoError;
    }
    uint32_t Convert(Acm::StreamHeader&, uint32_t) override { return Acm::NotPossible; }
};

class StubbornDriver : public Acm::Driver {
public:
    uint32_t FormatTagDetails(Acm::FormatTagDetails&, uint32_t) override {
        return Acm::NotPossible;
    }
    uint32_t FormatDetails(Acm::FormatDetails&, uint32_t) override { return Acm::NotPossible; }
    uint32_t OpenStream(const Acm::WaveFormatEx& src, const Acm::WaveFormatEx& dst, uint32_t flags,
                        std::unique_ptr<Acm::StreamCodec>& out) override {
        // The compressed record is the source when decoding and the destination when encoding, so
        // a match on either side is enough.
        bool mp3 = src.wFormatTag == 0x55 || dst.wFormatTag == 0x55;
        bool other = src.wFormatTag == 0x7777 || dst.wFormatTag == 0x7777;
        if (!mp3 && !other) return Acm::NotPossible;
        // A query asks only whether the stream could be opened: it succeeds without creating one,
        // and `out` stays as it was.
        if (!(flags & Acm::StreamOpenQuery)) out = std::make_unique<StubbornStream>();
        return Acm::NoError;
    }
};

Acm::DriverHandle Stubborn() {
    // The static makes registration happen on the first call; later calls return the same handle
    // instead of adding a second driver.
    static Acm::DriverHandle handle = Acm::RegisterDriver(std::make_unique<StubbornDriver>());
    return handle;
}

Acm::WaveFormatEx Record(uint16_t tag) {
    Acm::WaveFormatEx w;
    w.wFormatTag = tag;
    w.nChannels = 2;
    w.nSamplesPerSec = 44100;
    w.nAvgBytesPerSec = 16000;
    w.nBlockAlign = 1;
    return w;
}

} // namespace

TEST(AcmFormatTest, SizeAssignAndCopy) {
    uint8_t raw[18 + 4] = {};
    auto* w = reinterpret_cast<Acm::WaveFormatEx*>(raw);
    w->wFormatTag = Acm::TagPcm;
    w->cbSize = 4;
    AcmFormat f;
    EXPECT_EQ(f.Size(), 16u);
    f.Assign(w);
    EXPECT_EQ(f.Size(), 16u);  // PCM counts 16 whatever cbSize says
    EXPECT_EQ(f.Bytes(), 22u); // but Assign took 18 + cbSize
    // The same bytes under a tag other than PCM now count in full: 18 + 4 = 22.
    w->wFormatTag = Acm::TagImaAdpcm;
    f.Assign(w);
    EXPECT_EQ(f.Size(), 22u);
    AcmFormat copy(f);
    EXPECT_EQ(copy.Size(), 22u);
    EXPECT_EQ(copy->wFormatTag, Acm::TagImaAdpcm);
}

TEST(AcmFormatTest, DecodedSizeOfLargeDataIsAMultipleOfThePowerUsed) {
    // IMA ADPCM mono at 8000 Hz: 256-byte blocks of 505 samples.
    Acm::WaveFormatEx w = Record(Acm::TagImaAdpcm);
    w.nChannels = 1;
    w.nSamplesPerSec = 8000;
    w.nBlockAlign = 256;
    w.wBitsPerSample = 4;
    w.cbSize = 0;
    // One block holds 505 samples (one in the 4-byte header, two in each of the other 252 bytes),
    // and 505 samples of 2 bytes make 1010.
    EXPECT_EQ(AcmFormat::DecodedSize(&w, 256), 1010);
    EXPECT_TRUE(AcmCanDecode(&w));
    int64_t big = AcmFormat::DecodedSize(&w, 200000001);
    EXPECT_GT(big, 0);
    EXPECT_EQ(big % 4, 0); // halved twice
    EXPECT_NEAR(double(big) / 200000001 * 256 / 1010, 1.0, 1e-3);
    Acm::WaveFormatEx unknown = Record(0x4321);
    EXPECT_EQ(AcmFormat::DecodedSize(&unknown, 10000), 0);
    EXPECT_FALSE(AcmCanDecode(&unknown));
}

TEST(AcmCodecTest, NotPossibleIsToleratedThreeTimesForMpegOnly) {
    Acm::DriverHandle d = Stubborn();
    Acm::WaveFormatEx mp3 = Record(0x55);
    AcmCodec codec(&mp3, new AcmDriver(d), true);
    codec.Open();
    std::vector<uint8_t> in(1000), out(32768);
    for (int i = 0; i < 3; ++i) {
        // Both counts go in as the room available and come back as the bytes used and made, so
        // they are set afresh for each call. A tolerated refusal reports 0 for both.
        int inBytes = 1000, outBytes = 32768;
        codec.Convert(in.data(), out.data(), inBytes, outBytes, false);
        EXPECT_EQ(inBytes, 0);
        EXPECT_EQ(outBytes, 0);
    }
    int inBytes = 1000, outBytes = 32768;
    try {
        codec.Convert(in.data(), out.data(), inBytes, outBytes, false);
        // FAIL returns from the test and does not throw a Berr::Exception, so a missing refusal
        // cannot be mistaken for the expected one.
        FAIL() << "the fourth refusal in a row must fail";
    } catch (const Berr::Exception& e) {
        EXPECT_EQ(e.Code(), Berr::CodecFailure);
    }
    // The stub driver opens this tag too, but it is not MPEG, so the very first refusal must
    // throw.
    Acm::WaveFormatEx other = Record(0x7777);
    AcmCodec strict(&other, new AcmDriver(d), true);
    strict.Open();
    inBytes = 1000;
    outBytes = 32768;
    EXPECT_THROW(strict.Convert(in.data(), out.data(), inBytes, outBytes, false), Berr::Exception);
}

TEST(AcmCodecTest, SixteenBitCodecsStillDeliverFloats) {
    // Our codecs only offer 16-bit PCM: encode and decode through the sequential coders.
    TempDir dir;
    auto path = dir / "ima.raw";
    Acm::WaveFormatEx w = Record(Acm::TagImaAdpcm);
    w.nChannels = 1;
    w.nSamplesPerSec = 8000;
    w.nBlockAlign = 256;
    // 8000 samples a second x 256 bytes / 505 samples a block = 4055 bytes, rounded down.
    w.nAvgBytesPerSec = 4055;
    w.wBitsPerSample = 4;
    w.cbSize = 0;
    std::vector<float> input(5000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(0.4 * std::sin(0.05 * double(i)));
    std::vector<uint8_t> bytes;
    {
        auto enc = NewAcmEncoder(new MemoryWriter(bytes), &w);
        enc->Open();
        enc->Encode(input.data(), int(input.size()));
        enc->Close();
    }
    // Ten blocks of 505 frames hold the 5000 frames; the last part block is not lost.
    EXPECT_EQ(bytes.size(), 10u * 256);
    WriteAll(path, bytes);
    auto dec = NewAcmDecoder(new CodecFileReader(W(path).c_str(), 0, CodecFileReader::ToEnd), &w);
    // Ten blocks decode to 5050 frames; the limit cuts the 50 that only fill up the last block.
    dec->SetFrameLimit(5000);
    dec->Open();
    // Room for 6000 frames, so a result of 5000 shows the limit at work and not the end of the
    // buffer.
    std::vector<float> out(6000);
    int n = dec->Read(out.data(), 6000);
    ASSERT_EQ(n, 5000);
    double err = 0;
    // ADPCM adapts its step size as it runs, so the first 50 samples are left out of the
    // comparison.
    for (size_t i = 50; i < 5000; ++i)
        err = std::max(err, double(std::fabs(out[i] - input[i])));
    EXPECT_LT(err, 0.05);
    // Seeking lands on a block boundary, so decoding restarts cleanly there.
    dec->Seek(1010);
    ASSERT_EQ(dec->Read(out.data(), 100), 100);
    EXPECT_LT(std::fabs(out[50] - input[1060]), 0.05);
    dec->Close();
}

TEST(AcmCodecTest, LargeBlocksStillDecode) {
    // IMA ADPCM stereo with 8192-byte blocks: one block decodes to 32740 bytes of 16-bit samples,
    // more than the usual work buffer holds.
    Acm::WaveFormatEx w = Record(Acm::TagImaAdpcm);
    w.nSamplesPerSec = 44100;
    // A stereo block has 8 header bytes with one sample per channel, then 8184 bytes of one frame
    // each: 8185 frames.
    w.nBlockAlign = 8192;
    w.nAvgBytesPerSec = 44100 * 8192 / 8185;
    w.wBitsPerSample = 4;
    w.cbSize = 0;
    std::vector<float> input(size_t(8185) * 2 * 3);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(0.3 * std::sin(0.02 * double(i / 2)));
    std::vector<uint8_t> bytes;
    {
        auto enc = NewAcmEncoder(new MemoryWriter(bytes), &w);
        enc->Open();
        enc->Encode(input.data(), int(input.size() / 2));
        enc->Close();
    }
    EXPECT_EQ(bytes.size(), 3u * 8192);
    TempDir dir;
    WriteAll(dir / "big.raw", bytes);
    auto dec = NewAcmDecoder(
        new CodecFileReader(W(dir / "big.raw").c_str(), 0, CodecFileReader::ToEnd), &w);
    dec->Open();
    std::vector<float> out(input.size());
    int total = 0;
    // Read counts frames, hence the factor 2 in the offset. 4096 frames are about half a block, so
    // one decoded block has to be handed out over several calls.
    for (int n; (n = dec->Read(out.data() + size_t(total) * 2, 4096)) > 0;)
        total += n;
    EXPECT_EQ(total, 8185 * 3);
    // Index 20000 is the left sample of frame 10000, which lies in the second block.
    EXPECT_LT(std::fabs(out[20000] - input[20000]), 0.05);
}
