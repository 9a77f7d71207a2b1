// MPEG audio files: files made by lame and ffmpeg read with the rate, mode, bit rate and exact
// length the reference tools report and decode to mpg123's samples; seeking lands on the
// sample; files we write pass mpg123 and mp3val and read back in ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>

#include "audiofile/formats/mpeg.h"
#include "audiofile/formats/wave.h"
#include "audiofile/plugin/memmetadata.h"
#include "audiofile/tests/format_fixtures.h"
#include "platform/acm/acm.h"

using namespace fixtures;

namespace {

// Covers the tools that most tests here share. Tests that also need ffmpeg or mp3val ask for those
// themselves.
bool HaveMp3Tools() {
    return HaveTool("lame") && HaveTool("mpg123") && HaveTool("ffprobe") && HaveTool("sox");
}

// Points the library search at the encoder of this build. Without the environment variable the
// path stays as it was, so callers still have to ask FindLameLibrary whether one was found.
void UseBuiltLameLibrary() {
    const char* bin = std::getenv("CLIPMERE_BINARY_DIR");
    if (bin) SetLameLibraryPath(Text::FromUtf8(std::string(bin) + "/shell/liblame_enc.so"));
}

// ffprobe's view of the first audio stream: sample_rate, channels, bit_rate, nb packets.
std::map<std::string, std::string> Probe(const TempDir& dir, const fs::path& file) {
    // The output goes through a file in the test's folder that each call reuses, so the result is
    // read into the map before returning.
    auto out = dir / "probe.txt";
    Tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
          "stream=sample_rate,channels,bit_rate,nb_read_packets,channel_layout", "-of",
          "default=nw=1", file.string()},
         out.string());
    // Each line has the form key=value and is split at its first equals sign; lines without one
    // are dropped. Values stay strings, and a key that ffprobe did not print reads as an empty
    // string through operator[].
    std::map<std::string, std::string> m;
    std::istringstream in(ReadText(out));
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

// mpg123's decoding without gapless trimming, as floats.
std::vector<float> Mpg123Floats(const TempDir& dir, const fs::path& file) {
    // Keeping the encoder's delay and padding makes this the decoding of every frame, which is
    // what the lengths in these tests count. A failed run gives an empty vector, so callers that
    // compare against it first assert that it is not empty.
    auto out = dir / "ref.f32";
    if (Tool({"mpg123", "-q", "--no-gapless", "-e", "f32", "-w", "", "-O", out.string(),
              file.string()}) != 0)
        return {};
    return ReadFloats(out);
}

// Makes a 16-bit test tone. In stereo the left channel gets a sweep and the right a steady 440 Hz,
// so swapped or mixed channels would show up in a comparison of samples.
fs::path MakeWav(const TempDir& dir, const std::string& name, int rate, int channels,
                 double seconds) {
    auto wav = dir / name;
    Tool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
          wav.string(), "synth", std::to_string(seconds), "sine", "300-3000", "sine", "440", "gain",
          "-6"});
    return wav;
}

// One lame run and what the reader must say about its result. The modes used are 0 for plain
// stereo, 1 for joint stereo and 3 for mono.
struct LameCase {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> args;
    // The "vbr" case passes no -m option, so its 1 is the mode lame picks by itself for stereo
    // input.
    int mode; // expected channel mode
    bool vbr;
};

} // namespace

TEST(MpegReader, LameFilesMatchTheReferenceTools) {
    if (!HaveMp3Tools()) GTEST_SKIP() << "lame, mpg123, ffprobe or sox missing";
    TempDir dir;
    // The rates span the three MPEG versions: 44100 and 48000 Hz are MPEG-1, 22050 Hz is MPEG-2
    // and 8000 Hz is MPEG-2.5.
    const std::vector<LameCase> cases = {
        {"cbr", 44100, 2, {"-b", "128", "-m", "s"}, 0, false},
        {"vbr", 44100, 2, {"-V2"}, 1, true},
        {"mono", 44100, 1, {"-b", "64", "-m", "m"}, 3, false},
        {"joint", 48000, 2, {"-b", "192", "-m", "j"}, 1, false},
        {"r22k", 22050, 2, {"-b", "64", "-m", "j"}, 1, false},
        {"r8k", 8000, 1, {"-b", "16", "-m", "m"}, 3, false},
    };
    for (const LameCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto wav = MakeWav(dir, std::string(c.name) + ".wav", c.rate, c.channels, 3.3);
        auto mp3 = dir / (std::string(c.name) + ".mp3");
        std::vector<std::string> args = {"lame", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {wav.string(), mp3.string()});
        ASSERT_EQ(Tool(args), 0);
        auto probe = Probe(dir, mp3);

        Mpeg file;
        ASSERT_TRUE(Mpeg::Probe(W(mp3).c_str(), nullptr, 0, L".mp3"));
        ASSERT_EQ(file.Open(W(mp3).c_str(), 0), 0);
        const MpegFormat& f = file.Settings();
        EXPECT_EQ(std::to_string(f.Rate()), probe["sample_rate"]);
        EXPECT_EQ(std::to_string(f.Channels()), probe["channels"]);
        EXPECT_EQ(f.data.channelMode, c.mode);
        EXPECT_EQ(f.Vbr(), c.vbr);
        // Only a constant rate is one number that both sides must agree on; with a variable rate
        // the comparison is left out.
        if (!c.vbr) {
            EXPECT_EQ(std::to_string(f.data.bitRate), probe["bit_rate"]);
        }
        // A Layer III frame holds 1152 samples per channel in MPEG-1, whose lowest rate is 32000
        // Hz, and 576 in the lower-rate versions.
        const int spf = c.rate >= 32000 ? 1152 : 576;
        const int64_t expected = std::stoll(probe["nb_read_packets"]) * spf;
        // One frame of slack allows for the info frame, which a packet count may or may not
        // include. The exact length is settled below against mpg123.
        EXPECT_NEAR(double(file.Length()), double(expected), spf);

        auto ours = ReadFrames(file, f.Channels(), 777);
        auto ref = Mpg123Floats(dir, mp3);
        ASSERT_FALSE(ref.empty());
        // The vector holds interleaved samples while Length counts sample frames, so 1000 stereo
        // frames are 2000 floats here.
        EXPECT_EQ(ours.size() / size_t(f.Channels()), size_t(file.Length()));
        EXPECT_EQ(ours.size(), ref.size());
        EXPECT_LT(MaxDiff(ours, ref), 1e-4);

        // Seeks land on the sample: what follows equals the whole decoding from there.
        for (int64_t at : {int64_t(0), int64_t(5000), file.Length() / 2, file.Length() - 3000}) {
            // The last position leaves 3000 frames, so the read of 2000 must be filled completely
            // at every position.
            SCOPED_TRACE(at);
            ASSERT_EQ(file.Seek(at), 0);
            std::vector<float> part(size_t(2000) * size_t(f.Channels()));
            ASSERT_EQ(file.Read(part.data(), 2000), 2000);
            // Positions count sample frames, so they are scaled by the channels to index the
            // interleaved data: frame 5000 in stereo starts at float 10000.
            std::vector<float> want(ours.begin() + at * f.Channels(),
                                    ours.begin() + (at + 2000) * f.Channels());
            // The bound is looser than the 1e-4 of the straight reading, because a Layer III frame
            // depends on the ones before it through overlap and the bit reservoir.
            EXPECT_LT(MaxDiff(part, want), 2e-3);
        }
    }
}

TEST(MpegReader, VbrLengthIsExactWithoutAnInfoFrame) {
    if (!HaveMp3Tools()) GTEST_SKIP() << "lame, mpg123, ffprobe or sox missing";
    TempDir dir;
    auto wav = MakeWav(dir, "v.wav", 44100, 2, 4.0);
    auto mp3 = dir / "v.mp3";
    // No Xing header: the length comes from counting the frames.
    ASSERT_EQ(Tool({"lame", "--quiet", "-V2", "-t", wav.string(), mp3.string()}), 0);
    auto probe = Probe(dir, mp3);
    Mpeg file;
    ASSERT_EQ(file.Open(W(mp3).c_str(), 0), 0);
    // With no info frame in the stream every packet is audio, so the length must be exactly
    // packets times 1152, without the slack of the test above.
    EXPECT_EQ(file.Length(), std::stoll(probe["nb_read_packets"]) * 1152);
    auto ours = ReadFrames(file, 2);
    EXPECT_EQ(ours.size(), Mpg123Floats(dir, mp3).size());
}

TEST(MpegReader, RiffWrappedMp3) {
    if (!HaveMp3Tools() || !HaveTool("ffmpeg")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto wav = MakeWav(dir, "s.wav", 44100, 2, 2.0);
    auto riff = dir / "riff.mp3";
    // The option "-f wav" forces the RIFF container although the name ends in .mp3; Mpeg must find
    // the stream inside it.
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "libmp3lame", "-b:a",
                    "128k", "-f", "wav", riff.string()}),
              0);
    auto probe = Probe(dir, riff);
    Mpeg file;
    ASSERT_EQ(file.Open(W(riff).c_str(), 0), 0);
    EXPECT_EQ(file.Settings().Rate(), 44100);
    EXPECT_EQ(file.Settings().data.bitRate, 128000);
    EXPECT_NEAR(double(file.Length()), std::stod(probe["nb_read_packets"]) * 1152, 1152);
    auto ours = ReadFrames(file, 2);
    // Two seconds of stereo are 2 * 44100 * 2 = 176400 floats, and up to two frames (4608 floats)
    // may be missing, so more than 171792 must arrive.
    EXPECT_GT(ours.size(), size_t(2 * 44100 * 2 - 2 * 1152 * 2));

    // A "fmt " length that would wrap the offset is refused, not read past the buffer.
    auto bytes = ReadAll(riff);
    // The RIFF header takes 12 bytes and the chunk's name 4, so bytes 16 to 19 are the chunk
    // length, which becomes 0xFFFFFFFF.
    bytes[16] = bytes[17] = bytes[18] = bytes[19] = 0xFF;
    auto bad = dir / "bad.mp3";
    WriteAll(bad, bytes);
    MpegFormat scratch;
    EXPECT_EQ(ScanMpegFrames(W(bad).c_str(), scratch, nullptr, 163840, 2), 0);
}

TEST(MpegReader, Mp3InsideWaveDecodesThroughTheDriver) {
    if (!HaveMp3Tools() || !HaveTool("ffmpeg")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto wav = MakeWav(dir, "s.wav", 44100, 1, 1.0);
    auto riff = dir / "riff.wav";
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "libmp3lame", "-b:a",
                    "64k", riff.string()}),
              0);
    // The same kind of content as in the test above, but opened through the Wave class, which has
    // to hand the compressed data to a codec.
    Wave file;
    ASSERT_EQ(file.Open(W(riff).c_str(), 0), 0);
    auto ours = ReadFrames(file, 1);
    // One second of mono is 44100 samples; the lower bound leaves room for about 4100 lost to the
    // codec's delay or a cut last frame.
    EXPECT_GT(ours.size(), size_t(40000));
}

// Files as they come: junk with header-like bytes before the audio, info frames whose count
// says nothing (0, or more frames than the file can hold), cut-off files and free-format
// streams all read with the length mpg123 decodes (every frame, no gapless trimming).
TEST(MpegReader, RealWorldFilesSayTheirTrueLength) {
    if (!HaveMp3Tools()) GTEST_SKIP() << "lame, mpg123, ffprobe or sox missing";
    TempDir dir;
    auto wav = MakeWav(dir, "src.wav", 44100, 2, 1.0);
    // The three sources differ in their frames: tagged starts with an info frame, bare has none
    // because of -t, and free uses 400 kbit/s, above the 320 that a Layer III header can name.
    auto tagged = dir / "tagged.mp3", bare = dir / "bare.mp3", free = dir / "free.mp3";
    ASSERT_EQ(Tool({"lame", "--quiet", "-b", "128", wav.string(), tagged.string()}), 0);
    ASSERT_EQ(Tool({"lame", "--quiet", "-t", "-b", "128", wav.string(), bare.string()}), 0);
    ASSERT_EQ(Tool({"lame", "--quiet", "--freeformat", "-b", "400", wav.string(), free.string()}),
              0);
    const auto withInfo = ReadAll(tagged), plain = ReadAll(bare);
    // lame writes "Info" as the mark of the info frame in files of constant bit rate; the place
    // found here is where the count is patched.
    const size_t xing = std::string(withInfo.begin(), withInfo.end()).find("Info");
    ASSERT_NE(xing, std::string::npos);
    // Returns a copy of the tagged file with another frame count. The count follows the 4-byte
    // mark and 4 bytes of flags, highest byte first: 83000000 is 0x04F27AC0 and is stored as 04 F2
    // 7A C0.
    auto withCount = [&](uint32_t count) {
        auto b = withInfo;
        for (int k = 0; k < 4; ++k)
            b[xing + 8 + size_t(k)] = uint8_t(count >> (24 - 8 * k));
        return b;
    };
    // Leading junk holding MPEG-2 and MPEG-1 header patterns that no frame follows.
    std::vector<uint8_t> junk(2000, 0);
    // The first pattern names a frame of 261 bytes and the second one of 208. Stepping that far
    // from offsets 10 and 700 lands on zeros at 271 and 908, so a reader that looks for the next
    // header can reject both.
    const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x90, 0xC4}, mpeg1[4] = {0xFF, 0xFB, 0x50, 0xC4};
    std::copy(mpeg2, mpeg2 + 4, junk.begin() + 10);
    std::copy(mpeg1, mpeg1 + 4, junk.begin() + 700);
    // The first argument is taken by value, so the junk stays unchanged and serves two cases.
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"junk before a bare stream", cat(junk, plain)},
        {"junk before a tagged stream", cat(junk, withInfo)},
        {"info count 0", withCount(0)},
        {"info count beyond the file", withCount(83000000)},
        {"cut in half",
         std::vector<uint8_t>(withInfo.begin(), withInfo.begin() + withInfo.size() / 2)},
        {"free format", ReadAll(free)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dir / "case.mp3";
        WriteAll(p, c.bytes);
        // mpg123 decodes an info frame whose count is unusable as a silent frame; the frames of
        // audio are the ones of the same file with a good count.
        auto reference = std::string(c.name) == "info count beyond the file" ? tagged : p;
        const auto expected = Mpg123Floats(dir, reference);
        ASSERT_FALSE(expected.empty());
        Mpeg file;
        ASSERT_EQ(file.Open(W(p).c_str(), 0), 0);
        // The sources are stereo, hence two floats for each sample frame.
        EXPECT_EQ(file.Length(), int64_t(expected.size() / 2));
        EXPECT_EQ(file.Settings().Rate(), 44100);
        // The loop asks for 1152 frames, or 2304 floats, even when it already stands at the end;
        // the spare 4096 floats give that last call room.
        std::vector<float> got(expected.size() + 4096);
        int64_t total = 0;
        // A result of 0 or an error both end the loop; an error before the end then shows as a
        // total below Length.
        for (int n; (n = file.Read(got.data() + total * 2, 1152)) > 0;)
            total += n;
        EXPECT_EQ(total, file.Length());
    }
}

TEST(MpegFrames, HeaderAndBitrateTables) {
    const uint8_t mpeg1[4] = {0xFF, 0xFB, 0x90, 0x00}; // 128 kbit/s, 44100 Hz, stereo
    MpegHeader h = ParseMpegHeader(mpeg1);
    EXPECT_EQ(h.bitrate, 128000);
    EXPECT_EQ(h.rate, 44100);
    // The size is 144 * 128000 / 44100 = 417.96, rounded down, as the header's padding bit is
    // clear.
    EXPECT_EQ(h.frameBytes, 417);
    const uint8_t mpeg25[4] = {0xFF, 0xE3, 0x18, 0xC0}; // MPEG-2.5, 8 kbit/s, 8000 Hz, mono
    h = ParseMpegHeader(mpeg25);
    EXPECT_EQ(h.rate, 8000);
    EXPECT_EQ(h.channelMode, 3);
    // The lower-rate versions have half the samples in a frame, so the factor is 72 instead of
    // 144.
    EXPECT_EQ(h.frameBytes, 72 * 8000 / 8000);
    // Index 1 is the highest bit rate of the version and larger indexes go down, the opposite of
    // the index inside a frame header, where 9 gave 128000 above.
    EXPECT_EQ(MpegBitrateForIndex(44100, 1), 320000);
    EXPECT_EQ(MpegBitrateForIndex(22050, 1), 160000);
    EXPECT_EQ(MpegBitrateForIndex(8000, 14), 8000);
}

// A new rate keeps the bit rate wherever that rate writes it; one it lacks becomes the nearest
// it writes to the bits a sample got (across versions) or to the bit rate (within one).
TEST(MpegFormat, ANewRateKeepsTheBitRateItWrites) {
    struct Case {
        int from, bitRate, to, expected;
    };
    // Worked cases: 320000 at 44100 Hz scales to 160000 at 22050 Hz. 8000 at 22050 Hz scales to
    // 16000, and the nearest at 44100 Hz is its lowest, 32000. 144000 scales to 288000, halfway
    // between 256000 and 320000, and the higher one is taken.
    for (const Case& c : {Case{44100, 128000, 22050, 128000}, Case{44100, 160000, 24000, 160000},
                          Case{22050, 128000, 44100, 128000}, Case{22050, 64000, 48000, 64000},
                          Case{44100, 320000, 22050, 160000}, Case{44100, 256000, 22050, 128000},
                          Case{22050, 8000, 44100, 32000}, Case{22050, 144000, 44100, 320000},
                          Case{44100, 128000, 11025, 32000}, Case{44100, 32000, 8000, 32000},
                          Case{44100, 256000, 48000, 256000}, Case{22050, 160000, 11025, 64000}}) {
        SCOPED_TRACE(std::to_string(c.from) + " Hz " + std::to_string(c.bitRate) + " to " +
                     std::to_string(c.to));
        MpegFormat f;
        ASSERT_EQ(f.SetRate(c.from), 0);
        // Set after the first SetRate, since that call may itself change the bit rates. Both
        // fields are equal, as for a constant rate, and must stay equal after the change.
        f.data.bitRate = f.data.maxBitRate = c.bitRate;
        ASSERT_EQ(f.SetRate(c.to), 0);
        EXPECT_EQ(f.data.bitRate, c.expected);
        EXPECT_EQ(f.data.maxBitRate, c.expected);
    }
}

TEST(MpegFormat, RulesAndSettingsBlob) {
    MpegFormat f;
    EXPECT_EQ(f.SetRate(22050), 0);
    EXPECT_NE(f.SetRate(44000), 0);
    EXPECT_EQ(f.SetChannels(1), 0);
    EXPECT_EQ(f.Channels(), 1);
    EXPECT_NE(f.SetChannels(3), 0);
    f.data.flags |= MpegFormat::FlagVbr;
    f.data.bitRate = 128000;
    f.data.maxBitRate = 256000;
    // With the variable-rate flag set, the figure is the middle of the two limits: (128000 +
    // 256000) / 2 = 192000. The description prints the same value.
    EXPECT_EQ(f.BitsPerSecond(), 192000);
    EXPECT_EQ(std::wstring(f.Description()), L"Layer-3 (LAME), 22050 Hz, 192 kbps, mono, VBR");
    MpegFormat acm;
    acm.acmIndex = 3;
    // A format with a driver index refuses a rate that a plain MpegFormat accepts.
    EXPECT_NE(acm.SetRate(44100), 0);

    // Feeds a settings blob from memory. A request for more bytes than are left fails and leaves
    // the position where it was, so a blob that is too short makes loading fail instead of
    // supplying stray values.
    struct Stream : Bbase::SettingsStream {
        std::vector<uint8_t> bytes;
        size_t at = 0;
        bool Transfer(void* b, int n) override {
            if (at + size_t(n) > bytes.size()) return false;
            std::memcpy(b, bytes.data() + at, size_t(n));
            at += size_t(n);
            return true;
        }
    };
    Stream v1;
    v1.bytes.assign(32, 0);
    // The blob starts with a little-endian number, here 1. This form is accepted, and the format
    // comes out with driver index 0.
    v1.bytes[0] = 1;
    v1.bytes[4] = 0x22; // rate 22050 = 0x5622
    v1.bytes[5] = 0x56;
    Mpeg m;
    EXPECT_TRUE(m.LoadSettings(&v1));
    EXPECT_EQ(m.Settings().data.rate, 22050);
    EXPECT_EQ(m.Settings().acmIndex, 0);
    Stream v3;
    v3.bytes.assign(36, 0);
    // The same kind of blob with 3 as its leading number must be refused.
    v3.bytes[0] = 3;
    EXPECT_FALSE(m.LoadSettings(&v3));
}

TEST(MpegWriter, LameLibraryWritesFilesTheToolsAccept) {
    if (!HaveMp3Tools()) GTEST_SKIP() << "tools missing";
    UseBuiltLameLibrary();
    if (!FindLameLibrary()) GTEST_SKIP() << "liblame_enc.so not built";
    TempDir dir;
    struct Case {
        const char* name;
        int rate, mode, bitrate, maxBitrate, flags;
    };
    for (const Case& c : {Case{"cbr", 44100, 1, 192000, 192000, 0},
                          Case{"vbr", 44100, 1, 64000, 320000, MpegFormat::FlagVbr},
                          Case{"mono22", 22050, 3, 64000, 64000, 0}}) {
        SCOPED_TRACE(c.name);
        MpegFormat f;
        f.data.rate = c.rate;
        f.data.channelMode = c.mode;
        f.data.bitRate = c.bitrate;
        f.data.maxBitRate = c.maxBitrate;
        // Added to the flags the format starts with, so its defaults stay on.
        f.data.flags |= c.flags;
        f.data.vbrQuality = 2;
        auto path = dir / (std::string(c.name) + ".mp3");
        // Declared before the writer and so destroyed after it; Init receives only its address,
        // and the title must still be there when the file is written.
        Bap::MemoryMetadata md;
        md.SetText(Bap::MetaKey::Title, L"Tit\u00e9l");
        Mpeg writer;
        writer.Init(&md, nullptr);
        const int frames = c.rate * 2;
        ASSERT_EQ(WriteWhole(writer, path, &f, Signal(frames, f.Channels())), 0);
        EXPECT_EQ(Tool({"mpg123", "-q", "-t", path.string()}), 0);
        if (HaveTool("mp3val")) {
            auto log = dir / "mp3val.txt";
            Tool({"mp3val", path.string()}, log.string());
            EXPECT_EQ(ReadText(log).find("WARNING"), std::string::npos) << ReadText(log);
        }
        auto bytes = ReadAll(path);
        const bool xing =
            std::search(bytes.begin(), bytes.end(), "Xing", "Xing" + 4) != bytes.end();
        // LAME marks the info frame "Xing" for a variable bit rate and "Info" for a constant one,
        // so only the case with the flag may contain it.
        EXPECT_EQ(xing, c.flags != 0);
        auto probe = Probe(dir, path);
        EXPECT_EQ(probe["sample_rate"], std::to_string(c.rate));
        auto tags = dir / "tags.txt";
        Tool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
              "default=nw=1:nk=1", path.string()},
             tags.string());
        // The title went in as wide text and must come out of ffprobe as UTF-8, where the accented
        // letter is the two bytes C3 A9.
        EXPECT_EQ(ReadText(tags), "Tit\xc3\xa9l\n");
        Mpeg reader;
        ASSERT_EQ(reader.Open(W(path).c_str(), 0), 0);
        // Encoder delay and padding only add samples. For 88200 frames written, anything from
        // 88200 to 91655 passes; a shorter file would have lost audio.
        EXPECT_GE(reader.Length(), frames);
        EXPECT_LT(reader.Length(), frames + 3 * 1152);
    }
}

// A library that refuses the newer configuration record is given the older one at 44100 Hz; at
// 22050 Hz, which the older record cannot hold, the refusal ends the writing with 16. The
// library reports versions 1.32 and 3.98, the oldest that are taken. In a process of its own, as
// the library stays loaded.
TEST(MpegWriterDeathTest, EncoderLibraryRefusingTheNewerRecord) {
    // In this style the child runs the test binary anew, so it does not inherit a library that an
    // earlier test has loaded. The lines before EXPECT_EXIT therefore run in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* bin = std::getenv("CLIPMERE_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "no build folder";
    const std::string fake = std::string(bin) + "/audiofile/tests/libfake_lame_enc.so";
    TempDir dir;
    // Each exit code names the step that failed: 2 for the search, 3 for the loaded copy, 4 for
    // its counter function and 1 for the results.
    auto child = [&] {
        SetLameLibraryPath(Text::FromUtf8(fake));
        if (!FindLameLibrary()) std::exit(2);
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so the counter read
        // below belongs to the very copy the writer uses.
        void* handle = dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) std::exit(3);
        auto records = reinterpret_cast<int (*)()>(dlsym(handle, "FakeLameRecords"));
        if (!records) std::exit(4);
        MpegFormat f;
        f.data.rate = 44100;
        f.data.channelMode = 1;
        f.data.bitRate = f.data.maxBitRate = 128000;
        Mpeg writer;
        const int high = WriteWhole(writer, dir / "a.mp3", &f, Signal(4410, 2));
        // Read before the second writing, because the counter keeps growing over both.
        const int afterHigh = records();
        f.data.rate = 22050;
        f.data.bitRate = f.data.maxBitRate = 64000;
        Mpeg low;
        const int lowResult = WriteWhole(low, dir / "b.mp3", &f, Signal(2205, 2));
        std::fprintf(stderr, "44100: %d, records %d; 22050: %d, records %d\n", high, afterHigh,
                     lowResult, records());
        // Between the two writings only the thousands rise, from 1001 to 2001; the units stay at
        // 1, which shows that the older record was not given at 22050 Hz.
        std::exit(high == 0 && afterHigh == 1001 && lowResult == Berr::BadFormat &&
                          records() == 2001
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The first library found is the one: a library of too old a version is unloaded and the
// search answers false, although a good one waits in the user's data folder, which a search
// that does not meet the old one takes. Each in a process of its own, as a library stays loaded.
TEST(MpegWriterDeathTest, FirstLibraryFoundDecidesTheSearch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* bin = std::getenv("CLIPMERE_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "no build folder";
    const fs::path good = fs::path(bin) / "shell" / "liblame_enc.so";
    if (!fs::exists(good)) GTEST_SKIP() << "encoder library not built";
    TempDir dir;
    // The search looks in a Clipmere folder below XDG_DATA_HOME, which the child sets to this
    // temporary folder.
    fs::create_directories(dir / "Clipmere");
    fs::copy_file(good, dir / "Clipmere" / "liblame_enc.so");
    auto child = [&](const std::string& first, bool found) {
        setenv("XDG_DATA_HOME", dir.Path().string().c_str(), 1);
        SetLameLibraryPath(Text::FromUtf8(first));
        // Asked twice, because the answer has to stay the same on later calls, a failed search
        // included.
        if (FindLameLibrary() != found || FindLameLibrary() != found) std::exit(1);
        Mpeg m;
        std::unique_ptr<Bap::FormatList, Bbase::Releaser> list(m.NewFormatList());
        // The format list depends on the search: the encoder library's formats lead when it was
        // found, and the codec driver's entries, with an index other than 0, when it was not.
        const bool acmFirst = static_cast<const MpegFormat*>(list->Item(0))->acmIndex != 0;
        std::exit(acmFirst == !found ? 0 : 2);
    };
    const std::string old = std::string(bin) + "/audiofile/tests/libfake_lame_enc_old.so";
    EXPECT_EXIT(child(old, false), ::testing::ExitedWithCode(0), "");
    // The path set here names no file, so this search passes it by and reaches the good copy in
    // the data folder.
    EXPECT_EXIT(child((dir / "none.so").string(), true), ::testing::ExitedWithCode(0), "");
}

// Without the encoder library its formats cannot be written (12, and no file is left); a
// format read from a file, and the codec driver's own entries, still write through the driver.
// In a process of its own, as a library once found stays loaded.
TEST(MpegWriterDeathTest, WithoutTheLibraryItsFormatsAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!HaveMp3Tools()) GTEST_SKIP() << "tools missing";
    TempDir dir;
    const fs::path source = dir / "source.mp3";
    // The source is made by the lame program, so it exists independently of the encoder library
    // that the child must not find.
    ASSERT_EQ(Tool({"lame", "--quiet", "-b", "128", MakeWav(dir, "in.wav", 44100, 2, 1).string(),
                    source.string()}),
              0);
    // Exit codes 2 to 9 follow the order of the steps, so the code alone tells which one failed.
    auto child = [&] {
        setenv("XDG_DATA_HOME", dir.Path().string().c_str(), 1);
        // Neither this path nor the temporary data folder holds a library.
        SetLameLibraryPath(W(dir / "none.so"));
        if (FindLameLibrary()) std::exit(2);
        const std::vector<float> signal = Signal(44100, 2);
        Mpeg m;
        MpegFormat lame; // 44100 Hz, 128 kbps, stereo
        if (WriteWhole(m, dir / "lame.mp3", &lame, signal) != Berr::CodecFailure) std::exit(3);
        if (fs::exists(dir / "lame.mp3")) std::exit(4);
        Mpeg reader;
        if (reader.Open(W(source).c_str(), 0) != 0) std::exit(5);
        // Taken while the file is open and owned here, so the format outlives CloseRead and can be
        // passed to another writer.
        Bbase::Owned<Bap::Format> read(reader.NewFormat());
        reader.CloseRead();
        Mpeg again;
        if (WriteWhole(again, dir / "read.mp3", read.get(), signal) != 0) std::exit(6);
        std::unique_ptr<Bap::FormatList, Bbase::Releaser> list(m.NewFormatList());
        auto* first = static_cast<const MpegFormat*>(list->Item(0));
        if (first->acmIndex == 0) std::exit(7);
        Mpeg driver;
        // The signal follows the entry's own rate and channels, one second of it, since the first
        // entry of the list is not fixed here.
        if (WriteWhole(driver, dir / "acm.mp3", first, Signal(first->Rate(), first->Channels())) !=
            0)
            std::exit(8);
        for (const char* name : {"read.mp3", "acm.mp3"})
            if (Tool({"mpg123", "-q", "-t", (dir / name).string()}) != 0) std::exit(9);
        std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(MpegWriter, FormatListAndCodecDriverFormats) {
    UseBuiltLameLibrary();
    // Either answer is fine: the checks below compare against it, so the test covers the list with
    // and without the library.
    const bool lame = FindLameLibrary();
    Mpeg m;
    std::unique_ptr<Bap::FormatList, Bbase::Releaser> list(m.NewFormatList());
    ASSERT_TRUE(list);
    ASSERT_GT(list->count, 252);
    const MpegFormat* acm = nullptr;
    int preferred = 0;
    for (int i = 0; i < list->count; ++i) {
        auto* f = static_cast<const MpegFormat*>(list->Item(i));
        if (f->Flags() & MpegFormat::FlagPreferred) {
            ++preferred;
            EXPECT_EQ(f->acmIndex != 0, !lame);
            EXPECT_EQ(f->data.bitRate, 192000);
        }
        // Keeps the last matching driver entry. The pointer leads into the list, which therefore
        // has to live until the file is written.
        if (f->acmIndex && f->Rate() == 44100 && f->data.bitRate == 128000 && f->Channels() == 2)
            acm = f;
    }
    EXPECT_GT(preferred, 0);
    EXPECT_EQ(static_cast<const MpegFormat*>(list->Item(0))->acmIndex != 0, !lame);
    ASSERT_TRUE(acm);
    // Placed after the checks of the list, which need no outside tools and so run in any case.
    if (!HaveMp3Tools()) GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto path = dir / "acm.mp3";
    ASSERT_EQ(WriteWhole(m, path, acm, Signal(44100, 2)), 0);
    EXPECT_EQ(Tool({"mpg123", "-q", "-t", path.string()}), 0);
    auto probe = Probe(dir, path);
    // The driver has to keep the constant rate of the chosen entry exactly, as ffprobe reports it
    // in bits per second.
    EXPECT_EQ(probe["bit_rate"], "128000");
    auto bytes = ReadAll(path);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), "Info", "Info" + 4), bytes.end());
}
