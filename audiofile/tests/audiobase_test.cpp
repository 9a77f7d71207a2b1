/*
 * Checks the ground rules that the audio formats build on: result codes for calls made before an
 * open, a file reader confined to a byte range, and two decoder bases that turn bytes into float
 * frames. The decoders draw on a MemoryReader through a simple Convert that gives each byte a
 * frame of the same value, so a wrong sample shows which input byte was taken. A decoder is opened
 * before it is read or moved.
 */
#include "audiofile/audiobase.h"

#include <gtest/gtest.h>

#include "audiofile/formats/wave.h"
#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// A stream converter that turns every input byte into one float frame of its value, mono.
class ByteToFrame : public SequentialDecoder {
public:
    ByteToFrame(CodecReader* r, int bps, int rate) : SequentialDecoder(r, bps, rate, 1) {}
    bool stall = false;

protected:
    // On entry the counts hold the input on hand and the room for output; on return they hold what
    // was used and produced. With 10 input bytes and room for 16 output bytes, n is 4, so 4 bytes
    // are used and 16 written.
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool) override {
        if (stall) {
            inBytes = outBytes = 0;
            return;
        }
        int n = std::min(inBytes, outBytes / 4);
        for (int i = 0; i < n; ++i) {
            float v = in[i];
            std::memcpy(out + 4 * i, &v, 4);
        }
        inBytes = n;
        outBytes = n * 4;
    }
};

// Values wrap after 255, so the byte at index 300 would be 44.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i);
    return b;
}

} // namespace

TEST(AudioBase, OperationsOutOfOrderGiveTheirCodes) {
    Wave w;
    float buf[4];
    // Read otherwise returns a frame count, so its error comes negated, while Seek and Write
    // return the plain code.
    EXPECT_EQ(w.Read(buf, 1), -Berr::NotOpen);
    EXPECT_EQ(w.Seek(0), Berr::NotOpen);
    EXPECT_EQ(w.Write(buf, 1), Berr::NotOpen);
    EXPECT_EQ(w.CloseRead(), 0);
    EXPECT_EQ(w.CloseWrite(), Berr::NotOpen);
    EXPECT_EQ(w.Metadata(), nullptr);
    EXPECT_EQ(w.Host(), nullptr);
}

TEST(AudioBase, FileReaderKeepsToItsRange) {
    TempDir dir;
    WriteAll(dir / "f.bin", Bytes(300));
    CodecFileReader r(W(dir / "f.bin").c_str(), 100, 100);
    ASSERT_TRUE(r.Open());
    std::vector<uint8_t> buf(500);
    EXPECT_EQ(r.Read(buf.data(), 500), 100);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(r.Read(buf.data(), 500), 0);
    // Positions count from the start of the range: 100 is its end and still allowed, 101 is past
    // it, and 50 is file byte 150.
    EXPECT_TRUE(r.Seek(100));
    EXPECT_FALSE(r.Seek(101));
    EXPECT_TRUE(r.Seek(50));
    EXPECT_EQ(r.Read(buf.data(), 10), 10);
    EXPECT_EQ(buf[0], 150);
    // An empty range reads nothing; a range to the end reads the rest of the file.
    CodecFileReader empty(W(dir / "f.bin").c_str(), 100, 0);
    ASSERT_TRUE(empty.Open());
    EXPECT_EQ(empty.Read(buf.data(), 10), 0);
    CodecFileReader rest(W(dir / "f.bin").c_str(), 250, CodecFileReader::ToEnd);
    ASSERT_TRUE(rest.Open());
    EXPECT_EQ(rest.Read(buf.data(), 500), 50);
    CodecFileReader missing(W(dir / "nope.bin").c_str(), 0, 0);
    try {
        // A missing file is reported by an exception, so an Open that returns at all fails the
        // test.
        missing.Open();
        FAIL();
    } catch (const Berr::Exception& e) {
        EXPECT_EQ(e.Code(), Berr::NotFound);
    }
    // Renaming an open reader moves the file and keeps the position.
    CodecFileReader moving(W(dir / "f.bin").c_str(), 0, CodecFileReader::ToEnd);
    ASSERT_TRUE(moving.Open());
    EXPECT_EQ(moving.Read(buf.data(), 7), 7);
    EXPECT_TRUE(moving.Rename(W(dir / "f.bin").c_str(), W(dir / "g.bin").c_str()));
    EXPECT_TRUE(fs::exists(dir / "g.bin"));
    EXPECT_EQ(moving.Read(buf.data(), 1), 1);
    EXPECT_EQ(buf[0], 7);
}

TEST(AudioBase, SequentialDecoderLimitsSeeksAndStops) {
    ByteToFrame d(new MemoryReader(Bytes(5000)), 128000, 44100);
    d.Open();
    d.SetFrameLimit(1000);
    std::vector<float> out(4096);
    // The input could fill the whole request, so it is the limit that stops this read at 1000 and
    // leaves 0 for the next.
    EXPECT_EQ(d.Read(out.data(), 4096), 1000);
    EXPECT_EQ(out[999], float(999 % 256));
    EXPECT_EQ(d.Read(out.data(), 4096), 0);

    auto* reader = new MemoryReader(Bytes(20000));
    ByteToFrame s(reader, 128000, 44100);
    s.Open();
    s.Seek(44100);
    // Frame 44100 at 44100 Hz is one second, which at 128000 bits a second is 16000 bytes.
    // Checking before the first read shows that Seek itself moves the reader.
    EXPECT_EQ(reader->Position(), 16000u);
    EXPECT_EQ(s.Read(out.data(), 10), 10);
    EXPECT_EQ(out[0], float(16000 % 256));

    // A converter that makes no progress ends the read instead of spinning.
    ByteToFrame stuck(new MemoryReader(Bytes(100000)), 8000, 8000);
    stuck.Open();
    stuck.stall = true;
    EXPECT_EQ(stuck.Read(out.data(), 4096), 0);
}

namespace {

// Blocks of 3 bytes, each byte one mono frame of its value.
class ThreeByteBlocks : public BlockDecoder {
public:
    explicit ThreeByteBlocks(CodecReader* r) : BlockDecoder(r, 1, 3, 3, 64) {}

protected:
    // Takes whole blocks only: 20 input bytes with room for 100 output bytes give min(6, 8) = 6
    // blocks, so 18 bytes are used and 72 written.
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool) override {
        int blocks = std::min(inBytes / 3, outBytes / 12);
        for (int i = 0; i < blocks * 3; ++i) {
            float v = in[i];
            std::memcpy(out + 4 * i, &v, 4);
        }
        inBytes = blocks * 3;
        outBytes = blocks * 12;
    }
};

} // namespace

TEST(AudioBase, BlockDecoderReadsAcrossBlocksFromAnyFrame) {
    ThreeByteBlocks d(new MemoryReader(Bytes(100)));
    d.Open();
    std::vector<float> out(200);
    // 100 bytes hold 33 whole blocks: 99 frames.
    ASSERT_EQ(d.Read(out.data(), 200), 99);
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(out[size_t(i)], float(i));
    EXPECT_EQ(d.Read(out.data(), 10), 0);
    d.Seek(40); // inside the 14th block
    ASSERT_EQ(d.Read(out.data(), 25), 25);
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(out[size_t(i)], float(40 + i));
    // The read before ended with frame 64, inside the block of frames 63 to 65, so this one must
    // resume mid-block and cross into the next.
    ASSERT_EQ(d.Read(out.data(), 2), 2);
    EXPECT_EQ(out[0], 65.0f);
}
