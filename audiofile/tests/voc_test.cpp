/*
 * Tests reading and writing of VOC audio files, a header followed by a chain of typed blocks. The
 * helpers build headers and blocks byte by byte, so a test can state a wrong length, check word or
 * field on purpose. The reader is compared with files written by sox and ffmpeg, and the writer
 * with what those tools decode from its output; both tests are skipped when a tool is missing.
 * Further tests look at the raw bytes, split long recordings, walk valid and broken block chains,
 * and feed in mutated files.
 */
#include "audiofile/formats/voc.h"

#include <gtest/gtest.h>

#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

// 19 letters and spaces plus 0x1A make 20 bytes; Header copies those and leaves out the array's
// closing zero.
const char kSignature[] = "Creative Voice File\x1A";

// Builds the 26-byte header: 20 bytes of signature, then size, version and check word, low byte
// first. The check word is 0x1234 plus the inverted version, cut to 16 bits: 0x010A gives 0xFEF5 +
// 0x1234 = 0x1129. A nonzero `checkFix` spoils it, and `size` can state a false header size.
std::vector<uint8_t> Header(uint16_t version = 0x010A, int checkFix = 0, int16_t size = 26) {
    std::vector<uint8_t> v(kSignature, kSignature + 20);
    uint16_t check = uint16_t(0x1234 + uint16_t(~version) + checkFix);
    for (uint16_t x : {uint16_t(size), version, check}) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    return v;
}

// Appends a block of `type` whose body is `body`; `length` < 0: the body's size.
void Block(std::vector<uint8_t>& v, int type, const std::vector<uint8_t>& body,
           int64_t length = -1) {
    // The length field has 24 bits, so only the low three bytes are stored. A stated length that
    // differs from the body lets a test claim more data than follows.
    uint32_t n = uint32_t(length < 0 ? int64_t(body.size()) : length);
    for (uint8_t b : {uint8_t(type), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)})
        v.push_back(b);
    for (uint8_t b : body)
        v.push_back(b);
}

// Takes `a` by value, so the caller's vector stays as it was.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    for (uint8_t x : b)
        a.push_back(x);
    return a;
}

// The 12 field bytes that open a type 9 block: 32-bit rate, bits, channels, 16-bit codec, low
// bytes first, and four zeros. Samples are appended with Cat.
std::vector<uint8_t> Type9(uint32_t rate, int bits, int channels, int codec) {
    return {uint8_t(rate),
            uint8_t(rate >> 8),
            uint8_t(rate >> 16),
            uint8_t(rate >> 24),
            uint8_t(bits),
            uint8_t(channels),
            uint8_t(codec),
            uint8_t(codec >> 8),
            0,
            0,
            0,
            0};
}

// Finds the list entry with this codec and channel count and returns a copy with the rate filled
// in, or null if there is none. The copy is needed because the list is local and ends with the
// call.
Bbase::Owned<Bap::Format> Format(int codec, int channels, int rate) {
    VocFormatList list;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<VocFormat*>(list.Item(i));
        if (f->Data().codec == codec && f->Channels() == channels) {
            Bbase::Owned<Bap::Format> c(f->Clone());
            c->SetRate(rate);
            return c;
        }
    }
    return nullptr;
}

} // namespace

// The expected samples are sox's own decoding of the same file, so the test measures agreement
// between readers and not closeness to the source signal. The plain 8-bit rate follows from a
// whole divisor: 1000000 / 91 = 10989. For 8-bit stereo, 256000000 / 11610 is cut to 22049 and
// halved to 11024.
TEST(VocRead, DecodesWhatSoxAndFfmpegWrite) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(
        SoxSynth(src, 11025, 2, 16, {"0.6", "sine", "440", "sine", "660", "gain", "-3"}));
    const double u8 = 1.0, s16 = 1.0;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        double scale, tolerance;
        int channels, rate;
    };
    std::vector<Case> cases = {
        // Time constants: sox's plain block turns 11025 Hz into 10989 Hz; its stereo type 8 block
        // (and ffmpeg's) stands for 22049 Hz, halved. sox's 16-bit blocks state a length 8 bytes
        // short of their data: the block is read whole, every sample sox was given (sox and
        // ffmpeg themselves stop 8 bytes early).
        {"s16-mono", {"sox", "IN", "-b", "16", "-c", "1", "OUT"}, s16, 0.0, 1, 11025},
        {"s16-stereo", {"sox", "IN", "-b", "16", "OUT"}, s16, 0.0, 2, 11025},
        {"u8-mono",
         {"sox", "IN", "-b", "8", "-e", "unsigned", "-c", "1", "OUT"},
         u8,
         1e-6,
         1,
         10989},
        {"u8-stereo", {"sox", "IN", "-b", "8", "-e", "unsigned", "OUT"}, u8, 1e-6, 2, 11024},
        {"ff-u8",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_u8", "OUT"},
         u8,
         1e-6,
         2,
         11024},
        {"ff-s16",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s16le", "OUT"},
         s16,
         1e-6,
         2,
         11025},
        {"ff-alaw",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_alaw", "OUT"},
         1.0,
         1e-6,
         2,
         11025},
        {"ff-mulaw",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_mulaw", "OUT"},
         1.0,
         0.0,
         2,
         11025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = dir / (c.name + ".voc");
        std::vector<std::string> args;
        // "IN" and "OUT" in the table stand for the real paths, which are not known until the
        // temporary directory exists.
        for (const auto& a : c.args)
            args.push_back(a == "IN" ? src.string() : a == "OUT" ? out.string() : a);
        ASSERT_EQ(Tool(args), 0);
        auto expect = SoxFloats(dir, out);
        // The 8 bytes sox leaves unread: 4 more samples, and the whole 0.6 s it was given.
        const size_t extra = c.name.rfind("s16", 0) == 0 ? 4 : 0;
        ASSERT_FALSE(expect.empty());
        Bbase::Owned<Bap::AudioFile> file;
        Bbase::Owned<Bap::Format> f;
        ASSERT_NO_FATAL_FAILURE(OpenProbed(out, L"Sound Blaster", file, f));
        EXPECT_EQ(f->Channels(), c.channels);
        EXPECT_EQ(f->Rate(), c.rate);
        // Length counts frames, while the vectors hold single samples, hence the division by the
        // channel count.
        EXPECT_EQ(file->Length(), int64_t(expect.size() + extra) / c.channels);
        if (extra) {
            // 0.6 s at 11025 Hz is 6615 frames, in mono and stereo alike.
            EXPECT_EQ(file->Length(), 6615);
        }
        // Pieces of odd size cross the block boundaries.
        auto got = ReadFrames(*file, c.channels, 777);
        ASSERT_EQ(got.size(), expect.size() + extra);
        // Cuts off the samples sox did not deliver, so that both vectors have equal length for the
        // comparison.
        got.resize(expect.size());
        EXPECT_LE(MaxDiff(got, expect, c.scale), c.tolerance);
        // After a seek, one frame must equal the same frame of the sequential read. Frame 3000
        // starts at sample 3000 * channels.
        ASSERT_EQ(file->Seek(3000), 0);
        float again[2];
        ASSERT_EQ(file->Read(again, 1), 1);
        EXPECT_EQ(again[0], got[size_t(3000 * c.channels)]);
    }
}

// Writes 4001 frames per case, reads them back with Voc, then requires sox and ffmpeg to give the
// same number of samples and nearly the same values. What is checked is that the three readers
// agree; the original signal is not compared.
TEST(VocWrite, FilesDecodeAlikeInSoxAndFfmpeg) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    const double u8 = 1.0, s16 = 1.0;
    struct Case {
        int codec, channels, rate, readRate;
        double scale, tolerance;
        bool ffmpeg;
    };
    // ffmpeg reads a plain block's time constant as 1000000 / (256 - t), as we do; sox rounds
    // the rate of type 9 blocks the same way.
    for (const Case& c :
         {Case{0, 1, 22050, 22050, u8, 1e-6, true}, Case{0, 1, 8000, 8000, u8, 1e-6, true},
          Case{0, 1, 3000, 3000, u8, 1e-6, true}, Case{0, 2, 11025, 11025, u8, 1e-6, true},
          Case{4, 2, 44100, 44100, s16, 1e-6, true}, Case{4, 1, 8000, 8000, s16, 1e-6, true},
          Case{6, 2, 8000, 8000, 1.0, 1e-6, true}, Case{7, 1, 8000, 8000, 1.0, 0.016, true}}) {
        SCOPED_TRACE(std::to_string(c.codec) + "/" + std::to_string(c.channels) + "/" +
                     std::to_string(c.rate));
        auto path = dir / "w.voc";
        auto format = Format(c.codec, c.channels, c.rate);
        ASSERT_TRUE(format);
        {
            // The inner scope ends the writer's life before the file is opened for reading.
            Voc w;
            ASSERT_EQ(WriteWhole(w, path, format.get(), Signal(4001, c.channels)), 0);
        }
        Voc r;
        ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
        EXPECT_EQ(r.Length(), 4001);
        Bbase::Owned<Bap::Format> f(r.NewFormat());
        EXPECT_EQ(f->Rate(), c.readRate);
        auto ours = ReadFrames(r, c.channels);
        auto sox = SoxFloats(dir, path);
        ASSERT_EQ(sox.size(), ours.size());
        EXPECT_LE(MaxDiff(ours, sox, c.scale), c.tolerance);
        auto ff = FfmpegFloats(dir, path);
        ASSERT_EQ(ff.size(), ours.size());
        EXPECT_LE(MaxDiff(ours, ff, c.scale), c.tolerance);
    }
}

// A type 1 block stores 256 - 1000000 / rate in one byte, so it is used only for 8-bit mono at a
// rate that divides evenly with a quotient that fits: 8000 gives 125. 22050 does not divide
// evenly, 3921 would come back from 255 only by rounding, and 1000 gives a quotient of 1000, too
// large. These cases, stereo and 16-bit go to type 9, which stores the rate itself and raises the
// version to 0x0114.
TEST(VocWrite, BlockKindsAndVersions) {
    TempDir dir;
    auto path = dir / "v.voc";
    struct Case {
        int codec, channels, rate;
        uint16_t version;
        int type;
    };
    for (const Case& c :
         {Case{0, 1, 8000, 0x010A, 1}, Case{0, 1, 20000, 0x010A, 1}, Case{0, 1, 22050, 0x0114, 9},
          Case{0, 1, 11025, 0x0114, 9}, Case{0, 1, 44100, 0x0114, 9}, Case{0, 1, 3921, 0x0114, 9},
          Case{0, 1, 3891, 0x0114, 9}, Case{0, 1, 1000, 0x0114, 9}, Case{0, 2, 8000, 0x0114, 9},
          Case{4, 1, 8000, 0x0114, 9}}) {
        SCOPED_TRACE(c.rate);
        auto format = Format(c.codec, c.channels, c.rate);
        Voc w;
        ASSERT_EQ(WriteWhole(w, path, format.get(), Signal(10, c.channels)), 0);
        auto b = ReadAll(path);
        // Bytes 20 and 21 hold the header size, so the version is at 22; the first block starts at
        // 26 with its type, followed by a three-byte length.
        EXPECT_EQ(b[22] | b[23] << 8, c.version);
        EXPECT_EQ(b[26], c.type);
        EXPECT_EQ(b.back(), 0); // terminator
        const int bytes = 10 * c.channels * (c.codec == 4 ? 2 : 1);
        // The block length includes its fields: 2 bytes for type 1, 12 for type 9. Ten 16-bit mono
        // frames give 20 + 12 = 32.
        const int body = bytes + (c.type == 1 ? 2 : 12);
        EXPECT_EQ(b[27] | b[28] << 8 | b[29] << 16, body);
        // 26 bytes of header, 4 of block header, the body and one terminator byte.
        ASSERT_EQ(b.size(), size_t(30 + body + 1));
        if (c.type == 1) {
            // For 8000 Hz the byte is 256 - 125 = 131.
            EXPECT_EQ(b[30], 256 - 1000000 / c.rate);
            EXPECT_EQ(b[31], 0);
        } else {
            EXPECT_EQ(b[30] | b[31] << 8 | b[32] << 16, c.rate);
            EXPECT_EQ(b[34], c.codec == 4 ? 16 : 8);
            EXPECT_EQ(b[35], c.channels);
            EXPECT_EQ(b[36], c.codec);
        }
        Voc r;
        ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
        EXPECT_EQ(r.Length(), 10);
        Bbase::Owned<Bap::Format> f(r.NewFormat());
        // Whichever block holds it, the rate reads back as written.
        EXPECT_EQ(f->Rate(), c.rate);
    }
}

// 7340032 is 0x700000, so the recording is 100000 frames longer than a full block. The 12 field
// bytes count towards the first block, which leaves it 7340020 samples and the continuation
// 100012.
TEST(VocWrite, LongRecordingsSplitIntoContinuationBlocks) {
    TempDir dir;
    auto path = dir / "long.voc";
    auto format = Format(0, 1, 44100);
    const int frames = 7340032 + 100000;
    std::vector<float> input(static_cast<size_t>(frames));
    // Values run from -125 to 125 and repeat after 251 frames, so a frame lost or doubled at the
    // block boundary shifts the pattern and shows up.
    for (int i = 0; i < frames; ++i)
        input[size_t(i)] = float((i % 251) - 125) / 127.0f;
    {
        Voc w;
        ASSERT_EQ(WriteWhole(w, path, format.get(), input, 65536), 0);
    }
    auto b = ReadAll(path);
    // Type 9 block filled to 0x700000 bytes (12 of them its fields), then a type 2 block.
    EXPECT_EQ(b[26], 9);
    EXPECT_EQ(b[27] | b[28] << 8 | b[29] << 16, 0x700000);
    size_t next = 30 + 0x700000;
    ASSERT_LT(next + 4, b.size());
    EXPECT_EQ(b[next], 2);
    EXPECT_EQ(size_t(b[next + 1] | b[next + 2] << 8 | b[next + 3] << 16),
              size_t(frames) + 12 - 0x700000);
    // Header and first block header take 30 bytes; the type 9 fields add 12, the second block
    // header 4 and the terminator 1.
    EXPECT_EQ(b.size(), 30 + size_t(frames) + 12 + 4 + 1);
    Voc r;
    ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
    ASSERT_EQ(r.Length(), frames);
    // Across the boundary, in small pieces.
    const int boundary = 0x700000 - 12;
    // Starts 5 frames before the boundary and reads in threes, so the second read takes 2 frames
    // from the first block and 1 from the next.
    ASSERT_EQ(r.Seek(boundary - 5), 0);
    std::vector<float> got;
    float piece[3];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(r.Read(piece, 3), 3);
        got.insert(got.end(), piece, piece + 3);
    }
    // The samples went through 8 bits, so they may differ from the input by about one step.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(got[size_t(i)], input[size_t(boundary - 5 + i)], 1.0 / 127) << i;
    ASSERT_EQ(r.Seek(0), 0);
    EXPECT_EQ(Drain(r, 1), frames);
}

// Each case is a complete file given as bytes, with the expected Open code and, on success, the
// length, channels and rate. Failing cases leave those at zero.
TEST(VocRead, BlockChains) {
    TempDir dir;
    auto p = dir / "b.voc";
    const std::vector<uint8_t> five = {0x80, 0x90, 0xA0, 0xB0, 0xC0};
    // Body of a type 1 block: time constant, packing code and five samples. Constant 156 stands
    // for 1000000 / (256 - 156) = 10000 Hz.
    auto type1 = [&](uint8_t constant, uint8_t pack = 0) {
        std::vector<uint8_t> v = {constant, pack};
        return Cat(v, five);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
        int64_t length;
        int channels, rate;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::vector<uint8_t> blocks, int code, int64_t length = 0,
                   int channels = 0, int rate = 0) {
        cases.push_back({name, Cat(Header(), blocks), code, length, channels, rate});
    };
    std::vector<uint8_t> b;
    // Plain block, continuation, silence, marker, text, repeat, terminator.
    Block(b, 1, type1(156));
    Block(b, 2, five);
    // Silence adds no frames: the expected 15 are the three blocks of five samples alone.
    Block(b, 3, {0x10, 0x00, 156});
    Block(b, 4, {1, 0});
    Block(b, 5, {'h', 'i', 0});
    Block(b, 6, {2, 0});
    Block(b, 7, {});
    // An empty continuation is allowed and must not end the walk.
    Block(b, 2, {});
    // Type 15 is skipped like the other blocks without samples, while type 20 further down is
    // refused.
    Block(b, 15, {1, 2, 3});
    Block(b, 2, five);
    b.push_back(0);
    add("chain", b, 0, 15, 1, 10000);
    // No terminator: the walk ends when fewer than four bytes are left.
    b.clear();
    Block(b, 1, type1(156));
    // Two stray bytes, too few for a block header, are ignored.
    b.insert(b.end(), {2, 1});
    add("no terminator", b, 0, 5, 1, 10000);
    // Stereo by a type 8 block before the plain block: the rate is halved.
    b.clear();
    Block(b, 8, {0x00, 0xD0, 0, 1});
    Block(b, 1, type1(156));
    // 65536 - 0xD000 is 12288, and 256000000 / 12288 gives 20833, halved to 10416. This replaces
    // the 10000 Hz of the type 1 block. Its five bytes make two stereo frames, and the odd byte is
    // not counted.
    add("extended stereo", b, 0, 2, 2, 256000000 / (65536 - 0xD000) / 2);
    b.clear();
    Block(b, 9, Cat(Type9(22050, 16, 2, 4), {1, 2, 3, 4, 5, 6, 7, 8}));
    Block(b, 2, {9, 10, 11, 12});
    // A 16-bit stereo frame takes 4 bytes: two frames from the first block and one from the
    // continuation.
    add("type 9", b, 0, 3, 2, 22050);
    b.clear();
    Block(b, 9, Cat(Type9(22050, 16, 1, 4), {1, 2}));
    Block(b, 9, Cat(Type9(22050, 8, 1, 0), {1, 2}));
    // Both blocks are valid alone; the second is refused because it differs from the first.
    add("codec change", b, Berr::FormatChanges);
    b.clear();
    Block(b, 9, Cat(Type9(22050, 8, 1, 0), {1, 2}));
    Block(b, 9, Cat(Type9(22050, 8, 2, 0), {1, 2}));
    add("channel change", b, Berr::FormatChanges);
    b.clear();
    Block(b, 1, type1(156, 1));
    // A nonzero packing code means compressed samples, which are refused.
    add("packed", b, Berr::BadFormat);
    b.clear();
    Block(b, 8, {0, 0xD0, 0, 2});
    add("mode 2", b, Berr::BadFormat);
    // A later extended block's mode is checked as a channel count like any other.
    b.clear();
    Block(b, 8, {0, 0xD0, 0, 0});
    Block(b, 8, {0, 0xD0, 0, 2});
    add("mode 2 after mono", b, Berr::FormatChanges);
    b.clear();
    Block(b, 9, Cat(Type9(8000, 4, 1, 2), five));
    add("codec 2", b, Berr::BadFormat);
    b.clear();
    Block(b, 9, Cat(Type9(8000, 8, 3, 0), five));
    add("three channels", b, Berr::Damaged);
    b.clear();
    Block(b, 9, Cat(Type9(999, 8, 1, 0), five));
    // The limit lies just above: 1000 Hz is written and read back in BlockKindsAndVersions.
    add("rate 999", b, Berr::Damaged);
    b.clear();
    Block(b, 1, {156});
    // This and the next two cases are each one byte shorter than the fields of their block type:
    // 2, 4 and 12 bytes.
    add("short type 1", b, Berr::Damaged);
    b.clear();
    Block(b, 8, {0, 0, 0});
    add("short type 8", b, Berr::Damaged);
    b.clear();
    Block(b, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    add("short type 9", b, Berr::Damaged);
    b.clear();
    Block(b, 20, {});
    add("type 20", b, Berr::Damaged);
    b.clear();
    // States 100 bytes where 7 follow.
    Block(b, 1, type1(156), 100);
    add("block past the end", b, Berr::Damaged);
    b.clear();
    Block(b, 1, {156, 0});
    b.push_back(0);
    // The block is well formed but holds only its two fields, so the result is NoAudio and not
    // Damaged.
    add("no samples", b, Berr::NoAudio);
    add("nothing", {0}, Berr::Damaged);
    // Stored directly because `add` puts the default header in front.
    cases.push_back({"bad check word", Cat(Header(0x010A, 1), {0}), Berr::Damaged, 0, 0, 0});
    cases.push_back({"not a voc", std::vector<uint8_t>(40, 'C'), Berr::NoReader, 0, 0, 0});
    cases.push_back({"header size -1", Cat(Header(0x010A, 0, -1), {0}), Berr::Damaged, 0, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(p, c.bytes);
        Voc v;
        ASSERT_EQ(v.Open(W(p).c_str(), 0), c.code);
        // After a failed Open the length must be 0, which is the default in `add`.
        EXPECT_EQ(v.Length(), c.length);
        if (c.code != 0) continue;
        Bbase::Owned<Bap::Format> f(v.NewFormat());
        EXPECT_EQ(f->Channels(), c.channels);
        EXPECT_EQ(f->Rate(), c.rate);
        EXPECT_EQ(Drain(v, c.channels), c.length);
    }
    // The chain's samples come out as one stream, one frame at a time.
    WriteAll(p, cases[0].bytes);
    Voc v;
    ASSERT_EQ(v.Open(W(p).c_str(), 0), 0);
    std::vector<float> all;
    float x;
    while (v.Read(&x, 1) == 1)
        all.push_back(x);
    ASSERT_EQ(all.size(), 15u);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(all[i], float(five[i % 5] - 128) / 128);
}

TEST(VocFormat, ListDescriptionsAndErrors) {
    VocFormatList list;
    ASSERT_EQ(list.count, 8);
    // An index just past the end gives null.
    EXPECT_EQ(list.Item(8), nullptr);
    const wchar_t* expect[8] = {L"PCM unsigned 8 bit, stereo",
                                L"PCM unsigned 8 bit, mono",
                                L"PCM signed 16 bit, stereo",
                                L"PCM signed 16 bit, mono",
                                L"\u00B5-Law, stereo",
                                L"\u00B5-Law, mono",
                                L"A-Law, stereo",
                                L"A-Law, mono"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(list.Item(i)->Description(), expect[i]);
        // Items 2 and 3, the 16-bit PCM entries, carry one flag bit more than the rest.
        EXPECT_EQ(list.Item(i)->Flags(), i == 2 || i == 3 ? 21 : 20);
    }
    // Once a rate is set, the description includes it and the bit rate: 44100 * 2 * 16 = 1411200,
    // shown as 1411 kbps.
    EXPECT_STREQ(Format(4, 2, 44100)->Description(),
                 L"PCM signed 16 bit, 44100 Hz, 1411 kbps, stereo");
    // Equals ignores the rate but not the channel count.
    EXPECT_TRUE(Format(4, 2, 44100)->Equals(Format(4, 2, 8000).get()));
    EXPECT_FALSE(Format(4, 2, 44100)->Equals(Format(4, 1, 44100).get()));
    EXPECT_EQ(Format(0, 1, 8000)->SetChannels(3), Berr::NotSupported);
    TempDir dir;
    Voc w;
    // List entries have no rate yet; a caller must clone one and set the rate, as the Format
    // helper does, before Create accepts it.
    EXPECT_EQ(w.Create(W(dir / "a.voc").c_str(), list.Item(0)), Berr::BadFormat); // rate 0
    auto f = Format(0, 1, 8000);
    ASSERT_NO_FATAL_FAILURE(ExpectOneFileAtATime(w, W(dir / "a.voc"), W(dir / "b.voc"), f.get()));
    Voc fresh;
    Bbase::Owned<Bap::Format> def(fresh.NewFormat());
    // Before a file is opened, the format is mono with rate 0.
    EXPECT_EQ(def->Rate(), 0);
    EXPECT_EQ(def->Channels(), 1);
    EXPECT_EQ(def->Flags(), 20);
}

// The starting file mixes extended, plain, silence, continuation and type 9 blocks that agree on
// 8-bit stereo, so changes to it reach many branches of the reader. The result of Open is left
// free; what must hold is that length and outcome fit together.
TEST(VocRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.voc";
    std::vector<uint8_t> good = Header(0x0114);
    Block(good, 8, {0x00, 0xD0, 0, 1});
    Block(good, 1, {156, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    Block(good, 3, {0x10, 0x00, 156});
    Block(good, 2, {1, 2, 3, 4, 5, 6});
    Block(good, 9, Cat(Type9(8000, 8, 2, 0), {1, 2, 3, 4}));
    good.push_back(0);
    MutationLoop(good, [&](const std::vector<uint8_t>& bytes) {
        WriteAll(p, bytes);
        Voc v;
        int code = v.Open(W(p).c_str(), 0);
        if (code == 0) {
            EXPECT_GT(v.Length(), 0);
            // A frame takes at least one byte, so a length above the file size would mean that a
            // damaged length field was believed.
            EXPECT_LE(v.Length(), int64_t(bytes.size()));
            // As many frames must be readable as Length promises.
            EXPECT_EQ(Drain(v, 2), v.Length());
        } else {
            // A refused file must not leave a length behind from the blocks walked before the
            // error.
            EXPECT_EQ(v.Length(), 0);
        }
    });
}
