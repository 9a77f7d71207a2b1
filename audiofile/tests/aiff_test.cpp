/*
 * Tests reading and writing of AIFF, AIFF-C and 8SVX files. For reading, the byte helpers build
 * chunks, wrap them in a FORM and pass the result to OpenBytes, which opens it from a temporary
 * file and returns the code with the format found, so a broken header takes one expression. For
 * writing, MakeFormat and WriteFile produce a file that is then inspected byte by byte, read back,
 * or decoded by sox or ffmpeg. Where such a tool is not installed, the test is skipped or leaves
 * out that part.
 */
#include "audiofile/formats/aiff.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;
using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, high byte first; higher bits of `x` are dropped, so callers can pass a
// negative sample that was cast to unsigned.
void Be16(Bytes& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Be32(Bytes& v, uint32_t x) {
    Be16(v, x >> 16);
    Be16(v, x & 0xFFFF);
}
// Copies exactly four bytes without a terminator, so `id` must have at least four characters.
void Id(Bytes& v, const char* id) {
    v.insert(v.end(), id, id + 4);
}
// Writes id, size, data and, after odd data, a zero byte that the size does not count: 5 bytes of
// data give a size of 5 and a chunk of 14 bytes. Passing `size` states a false size while the data
// stays the same.
void Chunk(Bytes& v, const char* id, const Bytes& data, int64_t size = -1) {
    Id(v, id);
    Be32(v, uint32_t(size < 0 ? data.size() : size_t(size)));
    v.insert(v.end(), data.begin(), data.end());
    if (data.size() & 1) v.push_back(0);
}
// The size covers the four bytes of the type and the chunks, but not the first eight bytes of the
// file. As with Chunk, a given `size` replaces the true one.
Bytes Form(const char* type, const Bytes& chunks, int64_t size = -1) {
    Bytes v = {'F', 'O', 'R', 'M'};
    Be32(v, uint32_t(size < 0 ? chunks.size() + 4 : size_t(size)));
    Id(v, type);
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}
// 80-bit extended bytes: sign and exponent, then the 64-bit mantissa.
Bytes Extended(int exponent, uint64_t mantissa) {
    Bytes v;
    // `exponent` carries the bias of 16383 already, and its bit 15 is the sign: 0x8000 | 16395
    // stands for a negative number.
    Be16(v, uint32_t(exponent));
    for (int s = 56; s >= 0; s -= 8)
        v.push_back(uint8_t(mantissa >> s));
    return v;
}
// Finds the highest set bit `e`, uses it as the exponent and shifts the number up until that bit
// is bit 63, as the format stores the leading 1. For 44100 (0xAC44) e is 15, so the exponent is
// 16398 (0x400E) and the mantissa starts with AC 44. `r` must not be 0, for then the loop would
// find no bit to stop at.
Bytes Rate(uint32_t r) {
    int e = 31;
    while (!(r >> e))
        --e;
    return Extended(16383 + e, uint64_t(r) << (63 - e));
}
// Without `type` this is the 18-byte body of plain AIFF. A type adds 4 bytes, and `name` adds an
// empty counted string with its pad, which makes 24. With `name` false the body ends after the
// type, at 22 bytes.
Bytes Comm(int ch, uint32_t frames, int bits, const Bytes& rate, const char* type = nullptr,
           bool name = true) {
    Bytes v;
    Be16(v, uint32_t(ch));
    Be32(v, frames);
    Be16(v, uint32_t(bits));
    v.insert(v.end(), rate.begin(), rate.end());
    if (type) {
        Id(v, type);
        if (name) v.insert(v.end(), {0, 0});
    }
    return v;
}
// The samples follow two 32-bit fields, the offset and a block size of 0. `offset` changes only
// the field and inserts no gap, so the reader has to skip that many bytes of the samples
// themselves.
Bytes Ssnd(const Bytes& samples, uint32_t offset = 0) {
    Bytes v;
    Be32(v, offset);
    Be32(v, 0);
    v.insert(v.end(), samples.begin(), samples.end());
    return v;
}
// A ramp in steps of 100 from -3000, so neighbouring samples differ and both signs occur.
Bytes Samples16(int n) {
    Bytes v;
    for (int i = 0; i < n; ++i)
        Be16(v, uint32_t(uint16_t(int16_t(i * 100 - 3000))));
    return v;
}
// A 20-byte body whose three leading length fields are 0, so the frame count can come only from
// the BODY chunk. `rate` is cut to 16 bits.
Bytes Vhdr(uint32_t rate, int compression = 0) {
    Bytes v;
    Be32(v, 0);
    Be32(v, 0);
    Be32(v, 0);
    Be16(v, rate);
    v.push_back(1);
    v.push_back(uint8_t(compression));
    Be32(v, 0x10000);
    return v;
}
Bytes SimpleAiff(int frames = 100) {
    Bytes c;
    Chunk(c, "COMM", Comm(1, uint32_t(frames), 16, Rate(8000)));
    Chunk(c, "SSND", Ssnd(Samples16(frames)));
    return Form("AIFF", c);
}

// What OpenBytes saw after the open. When `code` is not 0 the other fields are not checked by the
// tests.
struct Opened {
    int code;
    int64_t length;
    int channels, bits, rate;
    std::string compression;
};
// Each call writes over the same x.aiff in `dir`. The format is fetched even after a failed open,
// so NewFormat must return an object then too. The cast relies on Aiff handing out an AiffFormat,
// and `compression` is copied by length because its four characters are not treated as a
// terminated string.
Opened OpenBytes(const TempDir& dir, const Bytes& bytes, Bap::Host* host = nullptr,
                 Bap::Metadata* meta = nullptr) {
    Aiff a;
    const int code = WriteAndOpen(a, dir / "x.aiff", bytes, host, meta);
    Bbase::Owned<Bap::Format> f(a.NewFormat());
    auto* af = static_cast<AiffFormat*>(f.get());
    return {code,     a.Length(), af->channels,
            af->bits, af->rate,   std::string(af->compression, af->compression + 4)};
}

std::vector<float> Sine(int frames, int ch, double amp = 0.5) {
    return SineFrames(frames, ch, amp, 0.03);
}

// Fills the fields directly instead of calling SetChannels or SetRate, so tests can also build
// formats that Create has to refuse, such as one with no channels. `type` must supply four
// characters. The returned owner holds the only reference made here.
Bbase::Owned<Bap::Format> MakeFormat(int kind, const char* type, int bits, int ch, int rate) {
    auto* f = new AiffFormat;
    f->kind = kind;
    std::memcpy(f->compression, type, 4);
    f->bits = bits;
    f->channels = ch;
    f->rate = rate;
    return Bbase::Owned<Bap::Format>(f);
}

// Feeds the samples in pieces of 700 frames, so headers and sizes must come out right over several
// Write calls: 5001 frames take seven full pieces and one of 101. `at` counts floats and `n`
// counts frames. A failed ASSERT leaves only this helper, and the calling test goes on.
void WriteFile(const fs::path& p, const Bap::Format* f, const std::vector<float>& s, int ch,
               Bap::Metadata* meta = nullptr) {
    Aiff a;
    a.Init(meta, nullptr);
    ASSERT_EQ(a.Create(W(p).c_str(), f), 0);
    for (size_t at = 0; at < s.size(); at += size_t(700) * ch) {
        int n = int(std::min<size_t>(700, (s.size() - at) / size_t(ch)));
        ASSERT_EQ(a.Write(s.data() + at, n), 0);
    }
    ASSERT_EQ(a.CloseWrite(), 0);
}

// Interleaved signed integers of a little-endian raw file of `bytes` per sample.
std::vector<int64_t> ReadInts(const fs::path& p, int bytes) {
    auto b = ReadAll(p);
    // The division rounds down, so bytes at the end that do not fill a sample are ignored.
    std::vector<int64_t> v(b.size() / size_t(bytes));
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t u = 0;
        for (int k = bytes - 1; k >= 0; --k)
            u = u << 8 | b[i * size_t(bytes) + size_t(k)];
        // Moves the sample's sign bit up to bit 63, so the arithmetic shift back down fills with
        // copies of it. Three bytes FF FF FF become 0xFFFFFF, are shifted by 40 and come back as
        // -1.
        int shift = 64 - 8 * bytes;
        v[i] = int64_t(u << shift) >> shift;
    }
    return v;
}

// The largest distance between our float samples, scaled to `bits`, and the reference integers.
template <class Samples>
double WorstIntegerDistance(const Samples& ours, const std::vector<int64_t>& ints, int bits) {
    // Full scale is 2^(bits - 1), 32768 for 16 bits. The loop runs over `ints`, so `ours` must be
    // at least as long; callers assert equal sizes first.
    const double full = std::ldexp(1.0, bits - 1);
    double worst = 0;
    for (size_t i = 0; i < ints.size(); ++i)
        worst = std::max(worst, std::fabs(std::round(double(ours[i]) * full) - double(ints[i])));
    return worst;
}

} // namespace

// ---- Files of the reference tools ----------------------------------------------------------

// sox writes AIFF, AIFF-C ("NONE") and 8SVX; our decoded samples times the full-scale integer
// must be exactly the integers sox decodes from the same file.
TEST(AiffRead, SamplesOfSoxFilesMatchExactly) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    struct Case {
        std::string ext;
        int bits, ch;
    };
    const std::vector<Case> cases = {{"aiff", 8, 1},  {"aiff", 16, 2}, {"aiff", 24, 2},
                                     {"aiff", 32, 1}, {"aifc", 16, 2}, {"8svx", 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext + std::to_string(c.bits) + "x" + std::to_string(c.ch));
        auto file = dir / ("in." + c.ext);
        ASSERT_EQ(Tool({"sox", "-n", "-r", "22050", "-c", std::to_string(c.ch), "-b",
                        std::to_string(c.bits), file.string(), "synth", "0.3", "sine", "440",
                        "sine", "1234", "gain", "-2"}),
                  0);
        auto truth = dir / "truth.raw";
        // The truth comes from decoding the file just made, not from the synthesis, so dither or
        // rounding done by sox while writing does not count against the reader.
        ASSERT_EQ(Tool({"sox", file.string(), "-t", "raw", "-e", "signed", "-b",
                        std::to_string(c.bits), "-L", truth.string()}),
                  0);
        auto ints = ReadInts(truth, c.bits / 8);
        Aiff a;
        ASSERT_EQ(a.Open(W(file).c_str(), 0), 0);
        EXPECT_EQ(a.Length(), int64_t(ints.size()) / c.ch);
        auto ours = ReadFrames(a, c.ch);
        ASSERT_EQ(ours.size(), ints.size());
        // 32-bit samples pass through a float: 24 bits of precision.
        EXPECT_LE(WorstIntegerDistance(ours, ints, c.bits), c.bits == 32 ? 256.0 : 0.0);
    }
}

// sox writing to a pipe cannot seek back, so its FORM size and COMM frame count stay huge
// placeholders; the samples are all in the SSND chunk that runs to the end of the file.
TEST(AiffRead, SoxFilesWrittenToAPipeReadToTheEnd) {
    if (!HaveTool("sox") || !HaveTool("sh")) GTEST_SKIP() << "sox or sh missing";
    TempDir dir;
    struct Case {
        std::string type;
        int bits, ch;
    };
    for (const auto& c : std::vector<Case>{{"aiff", 16, 2}, {"aiff", 24, 1}, {"aifc", 16, 2}}) {
        SCOPED_TRACE(c.type + std::to_string(c.bits) + "x" + std::to_string(c.ch));
        auto file = dir / ("piped." + c.type);
        // The `cat` is what makes the output of sox a pipe. Tool puts the standard output of the
        // command into the file, and sox writing there directly could seek back and fill in the
        // sizes.
        const std::string command = "sox -n -r 22050 -c " + std::to_string(c.ch) + " -b " +
                                    std::to_string(c.bits) + " -t " + c.type +
                                    " - synth 0.3 sine 440 sine 1234 gain -2 | cat";
        ASSERT_EQ(Tool({"sh", "-c", command}, file.string()), 0);
        auto truth = dir / "truth.raw";
        ASSERT_EQ(Tool({"sox", file.string(), "-t", "raw", "-e", "signed", "-b",
                        std::to_string(c.bits), "-L", truth.string()}),
                  0);
        auto ints = ReadInts(truth, c.bits / 8);
        // 0.3 seconds at 22050 Hz are 6615 frames. This makes sure the truth itself runs to the
        // end before our reader is held to it.
        ASSERT_EQ(ints.size(), size_t(6615 * c.ch));
        Aiff a;
        ASSERT_EQ(a.Open(W(file).c_str(), 0), 0);
        EXPECT_EQ(a.Length(), 6615);
        auto ours = ReadFrames(a, c.ch);
        ASSERT_EQ(ours.size(), ints.size());
        EXPECT_EQ(WorstIntegerDistance(ours, ints, c.bits), 0.0);
        // A host that stops at the questions gets the file refused, not silently cut.
        TestHost stop(1);
        // A fresh reader, with the host given by Init before Open so that it is there when the
        // question comes. The reader above had no host and went on.
        Aiff refused;
        refused.Init(nullptr, &stop);
        EXPECT_NE(refused.Open(W(file).c_str(), 0), 0);
    }
}

// ffmpeg writes AIFF-C with sowt, fl32, ulaw and alaw.
TEST(AiffRead, SamplesOfFfmpegFilesMatch) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.6*sin(440*2*PI*t)|0.4*sin(700*2*PI*t):s=16000:d=0.4", "-c:a",
                    "pcm_s16le", src.string()}),
              0);
    for (std::string codec : {"pcm_s16le", "pcm_f32be", "pcm_mulaw", "pcm_alaw"}) {
        SCOPED_TRACE(codec);
        auto file = dir / (codec + ".aiff");
        ASSERT_EQ(
            Tool({"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-c:a", codec, file.string()}),
            0);
        auto truth = dir / "truth.f32";
        // Decoded from the same encoded file, so the loss of the G.711 codecs is in both sides and
        // the comparison can demand equality.
        ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-f", "f32le",
                        truth.string()}),
                  0);
        auto ref = ReadFloats(truth);
        Aiff a;
        ASSERT_EQ(a.Open(W(file).c_str(), 0), 0);
        auto ours = ReadFrames(a, 2);
        ASSERT_EQ(ours.size(), ref.size());
        // The same scale and the same G.711 levels: the same samples.
        EXPECT_EQ(MaxDiff(ours, ref), 0.0);
    }
}

TEST(AiffWrite, ToolsReadOurFilesBack) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    struct Case {
        int kind;
        const char* type;
        int bits, ch;
        const char* tool; // decoder of the check
        double tolerance;
    };
    // The tolerance is the distance allowed between a sample read back and the input. Rounding to
    // an integer costs half a step, hence 0.6 of one for 8 and 16 bits; 24 and 32 bits are bounded
    // by float precision, and fl32 must return the input itself. G.711 steps grow with the level,
    // so its bound is much wider.
    const std::vector<Case> cases = {
        {AiffFormat::Apple, "NONE", 16, 2, "sox", 0.6 / 32767},
        {AiffFormat::Apple, "NONE", 8, 1, "sox", 0.6 / 127},
        {AiffFormat::Apple, "NONE", 24, 2, "sox", 1e-6},
        {AiffFormat::Apple, "NONE", 32, 1, "sox", 1e-6},
        {AiffFormat::AppleC, "NONE", 16, 1, "sox", 0.6 / 32767},
        {AiffFormat::AppleC, "fl32", 32, 2, "sox", 0},
        {AiffFormat::Amiga, "NONE", 8, 1, "sox", 0.6 / 127},
        {AiffFormat::AppleC, "sowt", 16, 2, "ffmpeg", 0.6 / 32767},
        {AiffFormat::AppleC, "fl32", 32, 1, "ffmpeg", 0},
        {AiffFormat::AppleC, "ulaw", 8, 1, "ffmpeg", 0.02},
        {AiffFormat::AppleC, "alaw", 8, 2, "ffmpeg", 0.02},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string label = std::string(c.type) + std::to_string(c.bits) + "-" + c.tool;
        SCOPED_TRACE(label);
        auto ext = c.kind == AiffFormat::Amiga    ? ".8svx"
                   : c.kind == AiffFormat::AppleC ? ".aifc"
                                                  : ".aiff";
        auto file = dir / ("out" + std::to_string(n++) + ext);
        // 5001 frames make an odd number of data bytes in the mono 8-bit cases, so those files
        // need a pad byte, which must not be decoded as a sample.
        auto input = Sine(5001, c.ch);
        auto f = MakeFormat(c.kind, c.type, c.bits, c.ch, 22050);
        WriteFile(file, f.get(), input, c.ch);
        auto ref = dir / "ref.f32";
        if (std::string(c.tool) == "sox") {
            ASSERT_EQ(
                Tool({"sox", file.string(), "-t", "raw", "-e", "float", "-b", "32", ref.string()}),
                0);
        } else {
            ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-f", "f32le",
                            ref.string()}),
                      0);
        }
        auto decoded = ReadFloats(ref);
        ASSERT_EQ(decoded.size(), input.size());
        // Our own reader decodes what we wrote to what the tool decodes.
        Aiff a;
        ASSERT_EQ(a.Open(W(file).c_str(), 0), 0);
        auto ours = ReadFrames(a, c.ch);
        ASSERT_EQ(ours.size(), input.size());
        // Two distances are kept. Against the tool, an error shared by our writer and our reader
        // shows up, such as a wrong byte order that cancels out in a round trip; against the
        // input, a loss larger than the format explains shows up.
        double worst = 0, toInput = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::fabs(double(ours[i]) - double(decoded[i])));
            toInput = std::max(toInput, std::fabs(double(ours[i]) - double(input[i])));
        }
        EXPECT_LE(worst, 1e-6);
        EXPECT_LE(toInput, c.tolerance + 1e-7);
    }
}

// The 8SVX writer stores CHAN as 00 00 00 06, as other tools do; the reader takes that and the
// reversed form 06 00 00 00 as stereo. Other tools store stereo bodies channel after channel, so
// only the channel count and length are compared with sox.
TEST(AiffRead, EightSvxChannelValueInEitherByteOrderIsStereo) {
    TempDir dir;
    auto out = dir / "st.iff";
    auto input = Sine(300, 2);
    auto f = MakeFormat(AiffFormat::Amiga, "NONE", 8, 2, 8000);
    WriteFile(out, f.get(), input, 2);
    auto bytes = ReadAll(out);
    std::string all(bytes.begin(), bytes.end());
    auto at = all.find("CHAN");
    ASSERT_NE(at, std::string::npos);
    // The value 6 in the file's own byte order, as every other program writes and reads it.
    EXPECT_EQ(all.substr(at + 4, 8), std::string("\0\0\0\x04\0\0\0\x06", 8));
    Aiff a;
    ASSERT_EQ(a.Open(W(out).c_str(), 0), 0);
    EXPECT_EQ(a.Length(), 300);
    Bbase::Owned<Bap::Format> rf(a.NewFormat());
    EXPECT_EQ(rf->Channels(), 2);
    EXPECT_EQ(rf->Rate(), 8000);

    // The value 6 in either byte order means two channels, while 2 stays mono. The BODY has 200
    // bytes of 8-bit samples, so the length is 100 frames for stereo and 200 for mono.
    for (const Bytes& chan : {Bytes{6, 0, 0, 0}, Bytes{0, 0, 0, 6}, Bytes{0, 0, 0, 2}}) {
        Bytes c;
        Chunk(c, "VHDR", Vhdr(8000));
        Chunk(c, "CHAN", chan);
        Chunk(c, "BODY", Bytes(200, 1));
        auto r = OpenBytes(dir, Form("8SVX", c));
        ASSERT_EQ(r.code, 0);
        bool stereo = chan != Bytes{0, 0, 0, 2};
        EXPECT_EQ(r.channels, stereo ? 2 : 1);
        EXPECT_EQ(r.length, stereo ? 100 : 200);
    }
    if (HaveTool("sox")) {
        auto sx = dir / "sox.8svx";
        ASSERT_EQ(Tool({"sox", "-n", "-r", "8000", "-c", "2", "-b", "8", sx.string(), "synth",
                        "0.1", "sine", "440"}),
                  0);
        Aiff s;
        ASSERT_EQ(s.Open(W(sx).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> sf(s.NewFormat());
        EXPECT_EQ(sf->Channels(), 2);
        // 0.1 seconds at 8000 Hz are 800 frames per channel; a reader that missed the CHAN chunk
        // of sox would find 1600.
        EXPECT_EQ(s.Length(), 800);
        // sox reads our stereo file as stereo, channel after channel like its own.
        ASSERT_EQ(Tool({"sox", "--i", "-c", out.string()}, (dir / "c.txt").string()), 0);
        // The tool's standard output was captured in the file, so the expected text includes its
        // line end.
        EXPECT_EQ(ReadText(dir / "c.txt"), "2\n");
        ASSERT_EQ(Tool({"sox", "--i", "-s", out.string()}, (dir / "s.txt").string()), 0);
        EXPECT_EQ(ReadText(dir / "s.txt"), "300\n");
    }
}

// ---- Header rules --------------------------------------------------------------------------

TEST(AiffWrite, HeaderLayout) {
    TempDir dir;
    struct Case {
        int kind;
        const char* type;
        int bits;
        size_t commSize;
        std::string form;
    };
    // The sizes are the 18 fixed bytes, plus 4 for the type and the counted name in AIFF-C. "not
    // compressed" takes a count byte, 14 characters and a pad, which makes 18 + 4 + 16 = 38; sowt
    // has an empty name of two bytes, which makes 24.
    for (const Case& c : {Case{AiffFormat::Apple, "NONE", 16, 18, "AIFF"},
                          Case{AiffFormat::AppleC, "NONE", 16, 38, "AIFC"},
                          Case{AiffFormat::AppleC, "sowt", 16, 24, "AIFC"}}) {
        SCOPED_TRACE(c.type);
        auto p = dir / "h.aif";
        // 101 frames keep the low byte of the frame count enough to check it, and the 202 data
        // bytes need no pad.
        auto input = Sine(101, 1);
        auto f = MakeFormat(c.kind, c.type, c.bits, 1, 44100);
        WriteFile(p, f.get(), input, 1);
        auto b = ReadAll(p);
        std::string s(b.begin(), b.end());
        EXPECT_EQ(s.substr(0, 4), "FORM");
        EXPECT_EQ(s.substr(8, 4), c.form);
        uint32_t formSize =
            uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
        // The stored size leaves out the id and the size field, 8 bytes. It can match only if the
        // writer counted each chunk it wrote.
        EXPECT_EQ(formSize, b.size() - 8);
        auto comm = s.find("COMM");
        ASSERT_NE(comm, std::string::npos);
        EXPECT_EQ(size_t(b[comm + 7]), c.commSize);
        // 44100 Hz as an 80-bit extended value.
        EXPECT_EQ(s.substr(comm + 16, 10), std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));
        // The frame count follows the 8-byte chunk header and the 2-byte channel count, so it
        // occupies bytes 10 to 13 and its lowest byte is the last.
        EXPECT_EQ(b[comm + 13], 101); // frame count
        auto ssnd = s.find("SSND");
        ASSERT_NE(ssnd, std::string::npos);
        // 202 bytes of samples plus 8 for the offset and block size fields give 210; the two low
        // bytes of the size are enough for that.
        EXPECT_EQ(size_t(b[ssnd + 6]) << 8 | b[ssnd + 7], 101 * 2 + 8);
        if (c.form == "AIFC") {
            // In AIFF-C the version chunk comes first, straight after the form type at byte 12, so
            // COMM begins 12 bytes later than in AIFF.
            EXPECT_EQ(s.substr(12, 12), std::string("FVER\0\0\0\x04\xA2\x80\x51\x40", 12));
            if (c.commSize == 38) {
                // The name starts after the header, the fixed fields and the type: 8 + 18 + 4 =
                // 30. The `s` suffix keeps the closing zero, the pad byte, in the expected string;
                // a plain literal would end before it.
                EXPECT_EQ(s.substr(comm + 30, 16), "\x0Enot compressed\0"s);
            }
        }
        auto r = OpenBytes(dir, b);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.rate, 44100);
        EXPECT_EQ(r.compression, c.type);
    }
}

TEST(AiffWrite, OddDataGetsItsPadAndMarkersRoundTrip) {
    TempDir dir;
    auto p = dir / "m.aiff";
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    meta.cues->Add({0.25, L"Intro", L"first"});
    meta.cues->Add({0.0001, L"Caf\u00e9", L""});
    // The name in a marker has a single count byte, so no more than 255 of these 300 characters
    // can be stored, and 255 must come back.
    meta.cues->Add({0.5, std::wstring(300, L'n').c_str(), L"long name"});
    meta.SetText(Bap::MetaKey::Title, L"Na\u00efve");
    meta.SetText(Bap::MetaKey::Album, L"Odd");
    auto input = Sine(1001, 1);
    auto f = MakeFormat(AiffFormat::Apple, "NONE", 8, 1, 8000);
    WriteFile(p, f.get(), input, 1, &meta);
    auto b = ReadAll(p);
    std::string s(b.begin(), b.end());
    // 1001 data bytes: a pad byte follows before MARK.
    auto mark = s.find("MARK");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(mark % 2, 0u);
    // Fixes the order of the chunks after the sound: markers before their comments, and the album
    // before the title.
    EXPECT_LT(s.find("MARK"), s.find("COMT"));
    EXPECT_LT(s.find("albm"), s.find("NAME"));
    // The title is stored with one byte per character, 0xEF for the accented letter, and not as
    // UTF-8.
    EXPECT_NE(s.find("Na\xefve"), std::string::npos);

    TestMetadata back;
    back.Get(Bap::MetaKey::CueList, 1);
    auto r = OpenBytes(dir, b, nullptr, &back);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(back.cues->count, 3);
    // Positions are seconds x rate rounded half up: 2000, 1 (0.8 + 0.5) and 4000 frames.
    EXPECT_DOUBLE_EQ(back.cues->Cue(0)->time, 2000.0 / 8000);
    EXPECT_DOUBLE_EQ(back.cues->Cue(1)->time, 1.0 / 8000);
    EXPECT_STREQ(back.cues->Cue(0)->text, L"first");
    EXPECT_STREQ(back.cues->Cue(1)->name, L"Caf\u00e9");
    EXPECT_EQ(std::wstring(back.cues->Cue(2)->name), std::wstring(255, L'n'));
    EXPECT_STREQ(back.GetText(Bap::MetaKey::Title), L"Na\u00efve");
    EXPECT_STREQ(back.GetText(Bap::MetaKey::Album), L"Odd");
    if (HaveTool("sox")) {
        // The pad byte and the text chunks after the sound must not change the count that sox
        // finds.
        ASSERT_EQ(Tool({"sox", "--i", "-s", p.string()}, (dir / "s.txt").string()), 0);
        EXPECT_EQ(ReadText(dir / "s.txt"), "1001\n");
    }
}

// Each case is a small file with the code that Open must return and, for code 0, the length in
// frames. Cases that fail carry 0 as the length, which is not compared. The codes also tell which
// check came first, so moving a check in the reader can change the result even when the file is
// still refused.
TEST(AiffRead, ChunkRulesAndCodes) {
    TempDir dir;
    const Bytes r8k = Rate(8000);
    struct Case {
        std::string name;
        Bytes file;
        int code;
        int64_t length;
    };
    std::vector<Case> cases;
    auto form = [](const char* type, std::initializer_list<std::pair<const char*, Bytes>> cs) {
        Bytes c;
        for (const auto& [id, data] : cs)
            Chunk(c, id, data);
        return Form(type, c);
    };
    cases.push_back({"plain", SimpleAiff(100), 0, 100});
    cases.push_back({"not FORM", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, 15, 0});
    cases.push_back({"other form type", form("WAVE", {{"COMM", Comm(1, 4, 16, r8k)}}), 15, 0});
    // SSND shorter than COMM promises: the frames that fit; longer: the COMM count.
    cases.push_back({"short SSND",
                     form("AIFF", {{"COMM", Comm(1, 80, 16, r8k)}, {"SSND", Ssnd(Samples16(60))}}),
                     0, 60});
    cases.push_back({"long SSND",
                     form("AIFF", {{"COMM", Comm(1, 50, 16, r8k)}, {"SSND", Ssnd(Samples16(60))}}),
                     0, 50});
    cases.push_back({"SSND first",
                     form("AIFF", {{"SSND", Ssnd(Samples16(60))}, {"COMM", Comm(1, 40, 16, r8k)}}),
                     0, 40});
    // A COMM after the SSND promising more: the frames that fit, as when it comes first (the
    // COMM chunk itself is not read as sound).
    cases.push_back({"SSND first, short",
                     form("AIFF", {{"SSND", Ssnd(Samples16(60))}, {"COMM", Comm(1, 80, 16, r8k)}}),
                     0, 60});
    // The offset of 20 takes 20 of the 120 sample bytes, and the other 100 hold 50 frames of 16
    // bits, less than the 70 promised.
    cases.push_back(
        {"SSND offset",
         form("AIFF", {{"COMM", Comm(1, 70, 16, r8k)}, {"SSND", Ssnd(Samples16(60), 20)}}), 0, 50});
    cases.push_back({"12-bit",
                     form("AIFF", {{"COMM", Comm(1, 10, 12, r8k)}, {"SSND", Ssnd(Samples16(10))}}),
                     8, 0});
    // 20 bits ends with code 16, while 12 bits above ends with code 8, so the two odd widths do
    // not take the same way out.
    cases.push_back({"bits 20",
                     form("AIFF", {{"COMM", Comm(1, 10, 20, r8k)}, {"SSND", Ssnd(Samples16(10))}}),
                     16, 0});
    cases.push_back({"3 channels",
                     form("AIFF", {{"COMM", Comm(3, 10, 16, r8k)}, {"SSND", Ssnd(Samples16(30))}}),
                     16, 0});
    cases.push_back(
        {"ulaw 16 bits",
         form("AIFC", {{"COMM", Comm(1, 10, 16, r8k, "ulaw")}, {"SSND", Ssnd(Samples16(10))}}), 16,
         0});
    cases.push_back(
        {"unknown type",
         form("AIFC", {{"COMM", Comm(1, 10, 16, r8k, "ima4")}, {"SSND", Ssnd(Samples16(10))}}), 16,
         0});
    // A COMM of 22 bytes keeps "NONE" (the type is not read).
    cases.push_back({"short AIFC COMM",
                     form("AIFC", {{"COMM", Comm(1, 10, 16, r8k, "ulaw", false)},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     0, 10});
    // One byte short of the 18 that the fixed fields need, so the chunk is refused before its
    // values matter.
    cases.push_back({"COMM 17", form("AIFF", {{"COMM", Bytes(17, 0)}}), 8, 0});
    // COMM promises 0 frames here, and the file still fails: the sound chunk is required even when
    // there is nothing to play.
    cases.push_back({"no SSND", form("AIFF", {{"COMM", Comm(1, 0, 16, r8k)}}), 11, 0});
    cases.push_back({"no COMM", form("AIFF", {{"SSND", Ssnd(Samples16(10))}}), 8, 0});
    // A chunk of the other family is an error of its own, code 10, in both directions: VHDR inside
    // AIFF here and COMM inside 8SVX next.
    cases.push_back({"VHDR in AIFF",
                     form("AIFF", {{"COMM", Comm(1, 10, 16, r8k)},
                                   {"VHDR", Vhdr(8000)},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     10, 0});
    cases.push_back({"COMM in 8SVX", form("8SVX", {{"COMM", Comm(1, 10, 16, r8k)}}), 10, 0});
    cases.push_back({"second BODY",
                     form("8SVX", {{"VHDR", Vhdr(8000)}, {"BODY", Bytes(8)}, {"BODY", Bytes(8)}}),
                     10, 0});
    // The second argument sets the compression field of VHDR to 1; sound that is packed is refused
    // with the code used for unsupported formats above.
    cases.push_back(
        {"packed 8SVX", form("8SVX", {{"VHDR", Vhdr(8000, 1)}, {"BODY", Bytes(8)}}), 16, 0});
    cases.push_back({"CHAN 3 bytes",
                     form("8SVX", {{"VHDR", Vhdr(8000)}, {"CHAN", Bytes(3)}, {"BODY", Bytes(8)}}),
                     8, 0});
    // CHAN after BODY: the frame count stays the one computed with one channel.
    cases.push_back(
        {"CHAN after BODY",
         form("8SVX", {{"VHDR", Vhdr(8000)}, {"BODY", Bytes(80)}, {"CHAN", Bytes{6, 0, 0, 0}}}), 0,
         80});
    cases.push_back({"FVER 5", form("AIFC", {{"FVER", Bytes(5)}}), 8, 0});
    // The rate becomes an int only when it is a finite value that fits one.
    cases.push_back({"NaN rate",
                     form("AIFF", {{"COMM", Comm(1, 10, 16, Extended(0x7FFF, 3ull << 62))},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     8, 0});
    // Infinity shares the exponent 0x7FFF with the NaN above, but only the top bit of its mantissa
    // is set.
    cases.push_back({"infinite rate",
                     form("AIFF", {{"COMM", Comm(1, 10, 16, Extended(0x7FFF, 1ull << 63))},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     8, 0});
    // An exponent 40 above the bias gives 2^40, a finite number far beyond the range of an int.
    cases.push_back({"huge rate",
                     form("AIFF", {{"COMM", Comm(1, 10, 16, Extended(16383 + 40, 1ull << 63))},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     8, 0});
    // The sign bit with exponent 16395 and a mantissa of 1.0 gives -2^12 = -4096, which would fit
    // an int but is no rate.
    cases.push_back({"negative rate",
                     form("AIFF", {{"COMM", Comm(1, 10, 16, Extended(0x8000 | 16395, 1ull << 63))},
                                   {"SSND", Ssnd(Samples16(10))}}),
                     8, 0});
    // Channels x frames x bytes is computed in 64 bits: far beyond the file, not wrapped.
    cases.push_back(
        {"frames beyond file",
         form("AIFF", {{"COMM", Comm(2, 0x80000001u, 32, r8k)}, {"SSND", Ssnd(Samples16(10))}}), 8,
         0});
    // The host stops at the inconsistent-data question, so each case ends with its own code.
    TestHost stop(1);
    // One host serves the whole list. In the last case 0x80000001 frames x 2 channels x 4 bytes
    // are 2^34 + 8 bytes; cut to 32 bits that would be 8, which the 20 bytes of samples would
    // cover, and the file would wrongly open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = OpenBytes(dir, c.file, &stop);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.length, c.length);
        }
    }
    // 44099.95 reads as 44100, 44099.5 as 44099.
    for (auto [frac, expect] : {std::pair{0.95, 44100}, std::pair{0.5, 44099}}) {
        double v = 44099 + frac;
        int e = 15;
        // The value lies between 2^15 and 2^16, so scaling by 2^48 puts its top bit at bit 63, as
        // the format wants. The two fractions rule out simple conversions: cutting off would turn
        // 44099.95 into 44099, and rounding half up would turn 44099.5 into 44100.
        uint64_t mant = uint64_t(std::ldexp(v, 63 - e));
        auto r = OpenBytes(dir, form("AIFF", {{"COMM", Comm(1, 10, 16, Extended(16383 + e, mant))},
                                              {"SSND", Ssnd(Samples16(10))}}));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.rate, expect);
    }
}

TEST(AiffRead, SizeQuestionIsAskedOnce) {
    TempDir dir;
    auto file = SimpleAiff(100);
    // Byte 6 is the second lowest of the big-endian size, so adding 1 raises the size by 256, from
    // 246 to 502.
    file[6] += 1; // FORM size 256 bytes beyond the file
    TestHost yes(2);
    auto r = OpenBytes(dir, file, &yes);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.length, 100);
    ASSERT_EQ(yes.asked.size(), 1u);
    EXPECT_EQ(yes.asked[0], Bap::Question::InternalSize);
    TestHost no(1);
    // The same file under a host that stops ends with code 17, so the answer decides between
    // opening and failing.
    EXPECT_EQ(OpenBytes(dir, file, &no).code, 17);
    // A chunk running past the FORM: cut to the end after the question.
    Bytes c;
    Chunk(c, "COMM", Comm(1, 100, 16, Rate(8000)));
    // The chunk claims 500 bytes but holds 208. After the cut, 8 bytes are fields and 200 are
    // samples, which are the 100 frames of COMM.
    Chunk(c, "SSND", Ssnd(Samples16(100)), 500);
    TestHost yes2(2);
    r = OpenBytes(dir, Form("AIFF", c), &yes2);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.length, 100);
    EXPECT_EQ(yes2.asked.size(), 1u);
    // Without a host both questions are answered "go on".
    EXPECT_EQ(OpenBytes(dir, file).code, 0);
}

TEST(AiffRead, MarkersCommentsAndTextChunks) {
    TempDir dir;
    Bytes mark;
    Be16(mark, 2);
    // Marker 7 at frame 800 has the name "one", whose count byte and letters make 4 bytes. Marker
    // 9 at frame 1600 is named "tw", which makes 3 and so takes a zero as pad.
    Be16(mark, 7);
    Be32(mark, 800);
    mark.insert(mark.end(), {3, 'o', 'n', 'e'});
    Be16(mark, 9);
    Be32(mark, 1600);
    mark.insert(mark.end(), {2, 't', 'w', 0});
    Bytes comt;
    Be16(comt, 2);
    // Each comment has a time stamp, the id of a marker, a length and the text. Id 9 matches a
    // marker in `mark`; 42 matches none and must survive as a cue without a position.
    for (auto [id, text] : {std::pair<int, std::string>{9, "note"}, {42, "orphan"}}) {
        Be32(comt, 0);
        Be16(comt, uint32_t(id));
        Be16(comt, uint32_t(text.size()));
        comt.insert(comt.end(), text.begin(), text.end());
        if (text.size() & 1) comt.push_back(0);
    }
    Bytes c;
    Chunk(c, "COMT", comt); // comments first: MARK and COMT merge in any order
    Chunk(c, "COMM", Comm(1, 100, 16, Rate(8000)));
    // The title is given twice, and the first one must stay.
    Chunk(c, "NAME", {'f', 'i', 'r', 's', 't'});
    Chunk(c, "NAME", {'s', 'e', 'c', 'o', 'n', 'd'});
    // The hex escape ends at the g, which is no hex digit, so the id is four bytes: A9 and the
    // letters gen.
    Chunk(c, "\xA9gen", {'j', 'a', 'z', 'z'});
    Chunk(c, "MARK", mark);
    Chunk(c, "SSND", Ssnd(Samples16(100)));
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    auto r = OpenBytes(dir, Form("AIFF", c), nullptr, &meta);
    ASSERT_EQ(r.code, 0);
    EXPECT_STREQ(meta.GetText(Bap::MetaKey::Title), L"first");
    EXPECT_STREQ(meta.GetText(Bap::MetaKey::Genre), L"jazz");
    // Two comments and two markers share one id, 9, so they make three cues.
    ASSERT_EQ(meta.cues->count, 3);
    // In list order: the comments' cues first, then the new marker.
    EXPECT_STREQ(meta.cues->Cue(0)->text, L"note");
    EXPECT_STREQ(meta.cues->Cue(0)->name, L"tw");
    EXPECT_DOUBLE_EQ(meta.cues->Cue(0)->time, 0.2);
    EXPECT_STREQ(meta.cues->Cue(1)->text, L"orphan");
    // A comment whose marker never appears keeps the position 2^32 - 1 frames. COMT stands before
    // COMM in this file, so frames can be turned into seconds only after the rate has been read.
    EXPECT_DOUBLE_EQ(meta.cues->Cue(1)->time, 4294967295.0 / 8000);
    EXPECT_STREQ(meta.cues->Cue(2)->name, L"one");
    EXPECT_DOUBLE_EQ(meta.cues->Cue(2)->time, 0.1);
}

TEST(AiffFormatTest, ListsDescriptionsAndCreateRules) {
    AiffFormatList apple(AiffFormat::Apple), applec(AiffFormat::AppleC), amiga(AiffFormat::Amiga);
    EXPECT_EQ(apple.count, 8);
    EXPECT_EQ(applec.count, 20);
    EXPECT_EQ(amiga.count, 2);
    EXPECT_EQ(apple.Item(8), nullptr);
    EXPECT_EQ(apple.Item(-1), nullptr);
    EXPECT_EQ(apple.Item(2)->Flags(), 5);
    EXPECT_STREQ(applec.Item(19)->Description(), L"IEEE float 64 bit, mono");
    EXPECT_STREQ(amiga.Item(0)->Name(), L"Amiga");
    EXPECT_EQ(amiga.Item(1)->Flags(), 5);

    auto f = MakeFormat(AiffFormat::Apple, "NONE", 16, 2, 44100);
    // 44100 x 2 x 16 = 1411200 bits a second, shown as 1411. The formats below have rate 0, and
    // their text leaves out both the rate and the kbps.
    EXPECT_STREQ(f->Description(), L"PCM signed 16 bit, 44100 Hz, 1411 kbps, stereo");
    EXPECT_STREQ(MakeFormat(2, "ulaw", 8, 1, 0)->Description(), L"\u00B5-Law, mono");
    EXPECT_STREQ(MakeFormat(2, "fl32", 32, 2, 0)->Description(), L"IEEE float 32 bit, stereo");
    EXPECT_STREQ(MakeFormat(2, "sowt", 16, 2, 0)->Description(),
                 L"PCM signed 16 bit, little endian, stereo");
    EXPECT_STREQ(MakeFormat(2, "raw ", 8, 2, 0)->Description(), L"PCM unsigned 8 bit, stereo");
    // A refused setter must leave the format unchanged: `f` still compares equal to a stereo
    // format further down.
    EXPECT_EQ(f->SetChannels(3), 18);
    // 65536 is one more than a 16-bit rate field such as the one in VHDR can hold, while the AIFF
    // format accepts 500000.
    EXPECT_EQ(MakeFormat(0, "NONE", 8, 1, 0)->SetRate(65536), 18);
    EXPECT_EQ(f->SetRate(500000), 0);
    // `f` now has a rate of 500000 and the other format has 0, yet they are equal, so a rate of 0
    // does not prevent a match. A different kind does.
    EXPECT_TRUE(f->Equals(MakeFormat(1, "NONE", 16, 2, 0).get()));
    EXPECT_FALSE(f->Equals(MakeFormat(2, "NONE", 16, 2, 0).get()));
    EXPECT_STREQ(f->Extension(), L"aiff");

    TempDir dir;
    auto p = W(dir / "c.aiff");
    Aiff a(AiffFormat::AppleC);
    EXPECT_STREQ(a.Name(), L"Apple-C");
    EXPECT_EQ(a.Flags(), 0x6C0);
    EXPECT_EQ(Aiff(AiffFormat::Amiga).Flags(), 0x6C0);
    // Each of these five formats breaks one rule: no rate, 64-bit integers, an unknown type, too
    // high a rate, no channels. The owner is a temporary that lives until the call has returned,
    // so the bare pointer is valid for that long.
    EXPECT_EQ(a.Create(p.c_str(), MakeFormat(1, "NONE", 16, 2, 0).get()), 16);
    EXPECT_EQ(a.Create(p.c_str(), MakeFormat(1, "NONE", 64, 2, 8000).get()), 16);
    EXPECT_EQ(a.Create(p.c_str(), MakeFormat(2, "ima4", 16, 2, 8000).get()), 16);
    EXPECT_EQ(a.Create(p.c_str(), MakeFormat(0, "NONE", 8, 1, 70000).get()), 16);
    EXPECT_EQ(a.Create(p.c_str(), MakeFormat(1, "NONE", 16, 0, 8000).get()), 16);
    // None of the refused calls may leave a file open for writing, so there is nothing to close
    // and CloseWrite reports code 19.
    EXPECT_EQ(a.CloseWrite(), 19);
    ASSERT_NO_FATAL_FAILURE(
        ExpectOneFileAtATime(a, p, p, MakeFormat(1, "NONE", 16, 2, 8000).get()));

    // The Aiff is a temporary and is gone after this statement, so the format it made has to stand
    // on its own.
    Bbase::Owned<Bap::Format> d(Aiff(AiffFormat::Amiga).NewFormat());
    EXPECT_EQ(d->Channels(), 1);
    EXPECT_EQ(d->Rate(), 11025);
    const uint8_t head[38] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C'};
    // The name has no extension, so the bytes must decide. The same header is taken with 38 bytes
    // and refused with 37.
    EXPECT_TRUE(Aiff::Probe(L"x", head, 38, L""));
    EXPECT_FALSE(Aiff::Probe(L"x", head, 37, L""));
}

TEST(AiffWrite, DestroyedWriterStillFinishesTheFile) {
    TempDir dir;
    auto p = dir / "d.aiff";
    {
        Aiff a;
        // Declared after the writer, `f` is released before the writer's destructor runs, so
        // finishing the file must not depend on the caller's format. CloseWrite is left out on
        // purpose; the closing brace has to do its work.
        auto f = MakeFormat(AiffFormat::Apple, "NONE", 16, 1, 8000);
        ASSERT_EQ(a.Create(W(p).c_str(), f.get()), 0);
        auto s = Sine(500, 1);
        ASSERT_EQ(a.Write(s.data(), 500), 0);
    }
    auto r = OpenBytes(dir, ReadAll(p));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.length, 500);
}

// ---- Hostile input -------------------------------------------------------------------------

TEST(AiffRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.aiff";
    Bytes mark;
    Be16(mark, 1);
    Be16(mark, 1);
    Be32(mark, 10);
    mark.insert(mark.end(), {1, 'a'});
    Bytes comt;
    Be16(comt, 1);
    Be32(comt, 0);
    Be16(comt, 1);
    Be16(comt, 2);
    comt.insert(comt.end(), {'h', 'i'});
    Bytes c;
    Chunk(c, "FVER", {0xA2, 0x80, 0x51, 0x40});
    // Two channels and 50 frames match the 100 samples in SSND, so the unchanged file is
    // consistent and any failure stems from a mutation.
    Chunk(c, "COMM", Comm(2, 50, 16, Rate(8000), "NONE"));
    Chunk(c, "MARK", mark);
    Chunk(c, "COMT", comt);
    // One byte of text brings a pad byte into the seed, so mutations also reach the handling of
    // odd sizes.
    Chunk(c, "NAME", {'t'});
    Chunk(c, "SSND", Ssnd(Samples16(100)));
    Bytes svx;
    Chunk(svx, "VHDR", Vhdr(8000));
    Chunk(svx, "CHAN", {0, 0, 0, 6});
    Chunk(svx, "ANNO", {'x', 'y'});
    Chunk(svx, "BODY", Bytes(64, 5));
    // One seed for each chunk family, so the parsing of COMM, markers and comments is exercised as
    // well as that of VHDR, CHAN and BODY.
    const Bytes seeds[] = {Form("AIFC", c), Form("8SVX", svx)};
    auto tryOpen = [&](const Bytes& bytes) { return OpenMutated<Aiff>(p, bytes, true); };
    // A fixed start makes a failing run repeatable, and the increment gives the second file a
    // different sequence.
    unsigned seed = 5150;
    for (const Bytes& good : seeds) {
        // Only the unchanged seed must open with code 0. The codes of the mutated files are thrown
        // away, since either outcome is fine as long as the reader returns.
        EXPECT_EQ(tryOpen(good), 0);
        MutationLoop(
            good, [&](const Bytes& m) { tryOpen(m); }, 400, seed++);
    }
}
