/*
 * Checks with Google Test how Wave reads, writes, describes and recognises RIFF files. Small
 * builders put bytes together chunk by chunk, so a test can state exact sizes, orders and
 * contradictions in a header, write them to a temporary directory and open them. Where sox,
 * ffmpeg, ffprobe or sndfile-info are installed, their output or verdict is the yardstick; without
 * them those checks are skipped. Writing tests take a format from the format list, then call
 * Create, Write and CloseWrite in that order before the file is examined. Hosts, metadata and loss
 * reports are test doubles or small arrays whose contents show what Wave asked, handed over or
 * reported.
 */
#include "audiofile/formats/wave.h"

#include <gtest/gtest.h>

#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// Appends the low 16 bits of x, low byte first, as RIFF numbers are stored: 0x1234 becomes 34 12.
// Higher bits are dropped without notice.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// The low half goes first, so a four-letter id can be given as a number too: 0x61746164 comes out
// as the letters "data".
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// Appends one RIFF chunk to v, which may itself be the body of a LIST chunk. id must have at least
// four characters. A negative size states the payload's true length; another value is written as
// given, even if it disagrees with the payload.
void Chunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& data,
           int64_t size = -1) {
    v.insert(v.end(), id, id + 4);
    Put32(v, uint32_t(size < 0 ? data.size() : size_t(size)));
    v.insert(v.end(), data.begin(), data.end());
    // Chunks start at even offsets, so an odd payload gets a zero byte that the stated size does
    // not count: 3 bytes of data take 8 + 3 + 1 bytes.
    if (data.size() & 1) v.push_back(0);
}
// Builds the payload of a "fmt " chunk: 16 bytes, then a count of extra bytes and those bytes if
// there are some. withCbSize writes the count even when it is 0, which gives 18 bytes. An explicit
// align goes in unchecked, so that damaged records can be made.
std::vector<uint8_t> Fmt(uint16_t tag, int ch, uint32_t rate, int bits, int align = -1,
                         std::vector<uint8_t> extra = {}, bool withCbSize = false) {
    std::vector<uint8_t> f;
    Put16(f, tag);
    Put16(f, uint32_t(ch));
    Put32(f, rate);
    // Each sample takes whole bytes: 12 bits need 2, and two channels of 24 bits make a block of
    // 6.
    int a = align < 0 ? ch * ((bits + 7) / 8) : align;
    Put32(f, rate * uint32_t(a));
    Put16(f, uint32_t(a));
    Put16(f, uint32_t(bits));
    if (withCbSize || !extra.empty()) {
        Put16(f, uint32_t(extra.size()));
        f.insert(f.end(), extra.begin(), extra.end());
    }
    return f;
}
// RIFF around chunks; riffSize < 0: the true size.
std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, int64_t riffSize = -1) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" and the chunks but not the eight bytes before them. For
    // SimpleWave(100) that is 4 + 24 + 208 = 236, in a file of 244 bytes.
    Put32(v, uint32_t(riffSize < 0 ? chunks.size() + 4 : size_t(riffSize)));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}
// Makes a ramp that rises by 100 with each sample, n frames of ch interleaved channels. Values
// wrap once the index passes 327; the largest index used here is 199.
std::vector<uint8_t> Samples16(int n, int ch = 1) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n * ch; ++i)
        Put16(v, uint32_t(int16_t(i * 100)));
    return v;
}
// Makes the plainest mono file: 44 bytes of header and two bytes a frame, so 10 frames give 64
// bytes.
std::vector<uint8_t> SimpleWave(int frames = 100) {
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 16));
    Chunk(c, "data", Samples16(frames));
    return Riff(c);
}

// Opens p with a Wave of its own and returns only the result code. Init comes first so that Open
// already has the host to ask and the metadata to fill; both belong to the caller and can be
// looked at afterwards.
int OpenCode(const fs::path& p, Bap::Host* host = nullptr, Bap::Metadata* meta = nullptr) {
    Wave w;
    w.Init(meta, host);
    return w.Open(W(p).c_str(), 0);
}

std::vector<float> Sine(int frames, int ch, double amp = 0.5) {
    return SineFrames(frames, ch, amp, 0.03);
}

// A format of the list matching tag, bits and channels, set to `rate`.
Bbase::Owned<Bap::Format> ListFormat(int tag, int bits, int ch, int rate, bool extensible = false) {
    WaveFormatList list;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<WaveFormat*>(list.Item(i));
        const auto& r = *f->Record().Get();
        int eff = EffectiveTag(r, f->Record().Bytes());
        if (eff != tag || r.nChannels != ch) continue;
        if (bits >= 0 && r.wBitsPerSample != bits) continue;
        if (extensible != (r.wFormatTag == Acm::TagExtensible)) continue;
        // Codec entries exist once for each fixed rate, so the rate has to match here. The others
        // take whatever rate they are given below.
        if (f->IsAcm() && int(r.nSamplesPerSec) != rate) continue;
        // A clone is handed out because the list is local and its own entries should not have
        // their rate changed.
        Bbase::Owned<Bap::Format> c(f->Clone());
        if (!f->IsAcm()) c->SetRate(rate);
        return c;
    }
    return nullptr;
}

} // namespace

// ---- Reading files made by the reference tools ---------------------------------------------

TEST(WaveRead, DecodesWhatSoxAndFfmpegWriteLikeSox) {
    // The reference samples are sox's own decoding of the same file, not the synthesised source. A
    // lossy encoding therefore does not count as an error; only a difference between the two
    // decoders does.
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(
        SoxSynth(src, 22050, 2, 16, {"0.7", "sine", "440", "sine", "660", "gain", "-3"}));
    auto src6 = dir / "src6.wav";
    ASSERT_EQ(Tool({"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", src6.string(), "synth",
                    "0.3", "sine", "300", "gain", "-6"}),
              0);
    struct Case {
        std::string name;
        std::vector<std::string> args; // tool and arguments; "IN" and "OUT" replaced
        double scale;                  // our sample times scale = sox's sample
        double tolerance;
    };
    // s16 is 1.0 like the literal scales in the table, so no case here rescales its samples.
    const double s16 = 1.0;
    std::vector<Case> cases = {
        {"u8", {"sox", "IN", "-b", "8", "OUT"}, 1.0, 1e-6},
        {"s16", {"sox", "IN", "-b", "16", "OUT"}, s16, 1e-6},
        {"s24", {"sox", "IN", "-b", "24", "OUT"}, 1.0, 1e-6},
        {"s32", {"sox", "IN", "-b", "32", "OUT"}, 1.0, 1e-6},
        {"f32", {"sox", "IN", "-e", "float", "-b", "32", "OUT"}, 1.0, 1e-7},
        {"f64", {"sox", "IN", "-e", "float", "-b", "64", "OUT"}, 1.0, 1e-7},
        {"ulaw", {"sox", "IN", "-e", "u-law", "OUT"}, 1.0, 0.016},
        {"alaw", {"sox", "IN", "-e", "a-law", "OUT"}, 1.0, 1e-6},
        {"ima", {"sox", "IN", "-e", "ima-adpcm", "OUT"}, s16, 1e-4},
        {"ms", {"sox", "IN", "-e", "ms-adpcm", "OUT"}, s16, 1e-4},
        {"gsm", {"sox", "IN", "-r", "8000", "-c", "1", "-e", "gsm-full-rate", "OUT"}, s16, 1e-4},
        {"ff-ima",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "adpcm_ima_wav", "OUT"},
         s16,
         1e-4},
        {"ff-ms", {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "adpcm_ms", "OUT"}, s16, 1e-4},
        {"ff-s24", {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s24le", "OUT"}, 1.0, 1e-6},
        {"ff-6ch", {"ffmpeg", "-v", "error", "-i", "IN6", "-c:a", "pcm_s16le", "OUT"}, s16, 1e-6},
        {"ff-6ch-24",
         {"ffmpeg", "-v", "error", "-i", "IN6", "-c:a", "pcm_s24le", "OUT"},
         1.0,
         1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = dir / (c.name + ".wav");
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(a == "IN"    ? src.string()
                           : a == "IN6" ? src6.string()
                           : a == "OUT" ? out.string()
                                        : a);
        ASSERT_EQ(Tool(args), 0);
        auto ref = dir / (c.name + ".f32");
        // Raw output has no header, so the file is nothing but 32-bit floats and can be compared
        // sample by sample.
        ASSERT_EQ(Tool({"sox", out.string(), "-t", "raw", "-e", "float", "-b", "32", ref.string()}),
                  0);
        auto expect = ReadFloats(ref);
        Wave w;
        ASSERT_EQ(w.Open(W(out).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> f(w.NewFormat());
        int ch = f->Channels();
        auto got = ReadFrames(w, ch, 777);
        // Codec files end at their "fact" count; sox hands out every frame of the last block.
        if (f->Flags() & WaveFormat::FlagAcm) {
            EXPECT_LE(w.Length(), int64_t(expect.size() / size_t(ch)));
            // The last block may be partly filler, so the stated length may fall short of sox's
            // count, but by fewer than 2100 frames. A larger gap would mean lost sound.
            EXPECT_GT(w.Length(), int64_t(expect.size() / size_t(ch)) - 2100);
            // The filler is cut from the reference, so that the checks below demand equal sizes
            // for codec files as well.
            expect.resize(size_t(w.Length()) * size_t(ch));
        }
        EXPECT_EQ(w.Length(), int64_t(expect.size() / size_t(ch)));
        EXPECT_EQ(got.size(), expect.size());
        EXPECT_LE(MaxDiff(got, expect, c.scale), c.tolerance);
        // Seeking to a frame reads the same frames again, inside a codec's block too (and
        // whatever byte rate the file states: ffmpeg states a nominal one for ADPCM).
        const bool coded = (f->Flags() & WaveFormat::FlagAcm) != 0;
        // (GSM's predictor carries on from block to block: after a seek it settles only
        // nearly, and is left out.)
        for (int64_t at : {int64_t(1000), int64_t(4321), w.Length() - 300}) {
            if (c.name == "gsm") break;
            ASSERT_EQ(w.Seek(at), 0);
            std::vector<float> again(size_t(200) * ch);
            ASSERT_EQ(w.Read(again.data(), 200), 200) << "at " << at;
            float worst = 0;
            for (size_t i = 0; i < again.size(); ++i)
                worst = std::max(worst, std::fabs(again[i] - got[size_t(at) * size_t(ch) + i]));
            // Plain samples must come back bit for bit after a seek. Coded ones get a small
            // margin, because decoding restarts from another point.
            EXPECT_LE(worst, coded ? 1e-3f : 0.0f) << "at " << at;
        }
        EXPECT_EQ(w.CloseRead(), 0);
    }
}

// ---- Writing files the reference tools accept ----------------------------------------------

TEST(WaveWrite, FilesAreAcceptedByToolsAndDecodeBack) {
    // Each format is written once and then judged three ways: by whether the tools accept the
    // file, by what sox decodes from it, and by what Wave itself reads back.
    if (!HaveTool("sox") || !HaveTool("ffprobe")) GTEST_SKIP() << "sox or ffprobe missing";
    // sndfile-info is optional: without it only its own checks drop out, and the rest of the test
    // still runs.
    bool sndfile = HaveTool("sndfile-info");
    TempDir dir;
    // bits of -1 lets ListFormat take whatever depth the codec's entry has. The tolerance is the
    // largest allowed difference after a full encode and decode.
    struct Case {
        std::string name;
        int tag, bits, ch, rate;
        bool extensible;
        double scale, tolerance;
    };
    const double s16 = 1.0;
    // The 8 and 16 bit tolerances are about one step of that depth, 1/127 and 1/32767. The
    // compressed formats get far wider ones, as they do not keep the waveform exactly.
    std::vector<Case> cases = {
        {"u8", 1, 8, 2, 44100, false, 1.0, 1.0 / 127},
        {"s16", 1, 16, 1, 44100, false, s16, 1.0 / 32767},
        {"s24", 1, 24, 2, 48000, true, 1.0, 1e-6},
        {"s24plain", 1, 24, 2, 48000, false, 1.0, 1e-6},
        {"s32", 1, 32, 1, 44100, true, 1.0, 1e-6},
        {"s16x6", 1, 16, 6, 48000, true, s16, 1.0 / 32767},
        {"f32", 3, 32, 2, 44100, false, 1.0, 1e-7},
        {"f64", 3, 64, 1, 44100, false, 1.0, 1e-7},
        {"ulaw", 7, 8, 1, 8000, false, 1.0, 0.03},
        {"alaw", 6, 8, 2, 8000, false, 1.0, 0.03},
        {"ima", 0x11, -1, 2, 44100, false, s16, 0.05},
        {"ms", 0x02, -1, 1, 22050, false, s16, 0.05},
        {"gsm", 0x31, -1, 1, 8000, false, s16, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / (c.name + ".wav");
        auto format = ListFormat(c.tag, c.bits, c.ch, c.rate, c.extensible);
        ASSERT_TRUE(format);
        auto input = Sine(12345, c.ch);
        {
            // The writer has a scope of its own, so it is destroyed before the tools and the
            // reader open the file.
            Wave w;
            ASSERT_EQ(w.Create(W(path).c_str(), format.get()), 0);
            // at counts samples, not frames, hence the step times channels. 12345 frames go out as
            // twelve writes of 1000 and one of 345, so the encoder has to cope with pieces that do
            // not match its block size.
            for (size_t at = 0; at < input.size(); at += size_t(1000) * c.ch) {
                int n = int(std::min<size_t>(1000, (input.size() - at) / size_t(c.ch)));
                ASSERT_EQ(w.Write(input.data() + at, n), 0);
            }
            ASSERT_EQ(w.CloseWrite(), 0);
        }
        EXPECT_EQ(Tool({"ffprobe", "-v", "error", path.string()}, (dir / "probe.txt").string()), 0);
        // ffprobe can complain and still exit with 0, so its output, limited to errors, has to be
        // empty as well.
        EXPECT_EQ(ReadText(dir / "probe.txt"), "");
        if (sndfile) {
            // The exit code is not used; only the words in the report count.
            Tool({"sndfile-info", path.string()}, (dir / "info.txt").string());
            auto info = ReadText(dir / "info.txt");
            EXPECT_EQ(info.find("Error"), std::string::npos) << info;
            EXPECT_EQ(info.find("Should"), std::string::npos) << info;
        }
        auto ref = dir / (c.name + ".f32");
        ASSERT_EQ(
            Tool({"sox", path.string(), "-t", "raw", "-e", "float", "-b", "32", ref.string()}), 0);
        auto decoded = ReadFloats(ref);
        // More samples than were written are accepted, because a block codec fills up its last
        // block and sox hands out the filler.
        ASSERT_GE(decoded.size(), input.size());
        if (c.tag == 0x31) {
            // A speech coder: compare the energy, not the waveform.
            double e1 = 0, e2 = 0;
            for (size_t i = 2000; i < input.size(); ++i) {
                e1 += input[i] * input[i];
                e2 += decoded[i] * decoded[i];
            }
            // The energy ratio may lie between 0.5 and 1.5. That catches silence or a wrong gain
            // without asking for a matching waveform.
            EXPECT_NEAR(e2 / e1, 1.0, 0.5);
        } else {
            decoded.resize(input.size());
            // ADPCM needs a few frames for its step size to catch up with the signal.
            size_t skip = c.tag > 7 ? size_t(64) * c.ch : 0;
            // skip counts samples, not frames: for the two-channel 0x11 case it is 64 * 2 = 128.
            // Both sides drop the same amount, so they stay aligned.
            std::vector<float> a(decoded.begin() + long(skip), decoded.end());
            std::vector<float> b(input.begin() + long(skip), input.end());
            EXPECT_LE(MaxDiff(a, b, 1 / c.scale), c.tolerance);
        }
        // Our own reader reads every frame back.
        Wave r;
        ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
        // The length has to be the 12345 frames written even for block codecs, not a count rounded
        // up to whole blocks.
        EXPECT_EQ(r.Length(), int64_t(input.size() / size_t(c.ch)));
        auto ours = ReadFrames(r, c.ch);
        EXPECT_EQ(ours.size(), input.size());
    }
}

// Checks single bytes of small files whose layout can be worked out by hand, then the calls that
// Create must refuse.
TEST(WaveWrite, HeaderLayoutFollowsTheRules) {
    TempDir dir;
    // An ASSERT that fails in here leaves only the lambda, not the test, so the lines after a call
    // still run. The lambda has to return void for ASSERT to compile.
    auto write = [&](const fs::path& p, Bap::Format* f, int frames, Bap::Metadata* meta = nullptr) {
        Wave w;
        w.Init(meta, nullptr);
        ASSERT_EQ(w.Create(W(p).c_str(), f), 0);
        std::vector<float> z(size_t(frames) * size_t(f->Channels()), 0.1f);
        ASSERT_EQ(w.Write(z.data(), frames), 0);
        ASSERT_EQ(w.CloseWrite(), 0);
    };
    // 16-bit stereo, one frame: data 4, no pad, no fact, RIFF size 40.
    auto s16 = ListFormat(1, 16, 2, 44100);
    write(dir / "a.wav", s16.get(), 1);
    auto a = ReadAll(dir / "a.wav");
    // 12 for the RIFF header, 24 for "fmt ", 8 for the data header and 4 for one stereo frame make
    // 48. The RIFF size leaves out the first 8, which gives 40.
    ASSERT_EQ(a.size(), 48u);
    EXPECT_EQ(a[4], 40);
    // mu-law mono, odd frames: pad byte and a fact chunk.
    auto mu = ListFormat(7, 8, 1, 8000);
    write(dir / "b.wav", mu.get(), 3);
    auto b = ReadAll(dir / "b.wav");
    // 12 + (8 + 18) + (8 + 3 + 1) + (8 + 4)
    ASSERT_EQ(b.size(), 62u);
    // The writer puts "fact" behind the data: 12 + 26 + 12 = 50. Its frame count follows id and
    // size at 58, and is 3, not the padded 4.
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "fact");
    EXPECT_EQ(b[58], 3);
    // Cues with empty labels still write an empty adtl list.
    TestMetadata meta;
    // The cue list is requested through Get before meta.cues is used, as in the other cue tests.
    meta.Get(Bap::MetaKey::CueList, 1);
    meta.cues->Add({0.5, L"", L""});
    write(dir / "c.wav", s16.get(), 44100, &meta);
    auto c = ReadAll(dir / "c.wav");
    // An empty list is 12 bytes long: "LIST", a size and "adtl". The size is 4 because it counts
    // only the list type.
    std::string tail(c.end() - 12, c.end());
    EXPECT_EQ(tail.substr(0, 4), "LIST");
    EXPECT_EQ(c[c.size() - 8], 4);
    EXPECT_EQ(tail.substr(8, 4), "adtl");
    // Writing refuses other families and missing rates, and a second Create while writing.
    Wave w;
    Bbase::Owned<Bap::Format> norate(ListFormat(1, 16, 2, 44100)->Clone());
    auto* wf = static_cast<WaveFormat*>(norate.get());
    // The zero goes straight into the record, because SetRate turns down a change from a real rate
    // to 0.
    const_cast<Acm::WaveFormatEx*>(wf->Record().Get())->nSamplesPerSec = 0;
    EXPECT_EQ(w.Create(W(dir / "d.wav").c_str(), norate.get()), Berr::BadFormat);
    EXPECT_EQ(w.Create(W(dir / "d.wav").c_str(), nullptr), Berr::BadFormat);
    // The same object must still work after two refused calls, so a refusal may not leave it half
    // open.
    ASSERT_EQ(w.Create(W(dir / "d.wav").c_str(), s16.get()), 0);
    // The refused second Create must not disturb the file being written; the CloseWrite below
    // still has to succeed.
    EXPECT_EQ(w.Create(W(dir / "e.wav").c_str(), s16.get()), Berr::NotOpen);
    EXPECT_EQ(w.CloseWrite(), 0);
    // This comes after CloseWrite, since a Create during writing would be refused before the path
    // mattered.
    EXPECT_EQ(w.Create(W(dir / "no/such/dir/f.wav").c_str(), s16.get()), Berr::CreateFailed);
}

// Takes a format with an odd record length from one file and writes another with it. A writer that
// forgot the pad byte would put every later chunk one byte off.
TEST(WaveWrite, OddFormatRecordGetsItsPadByte) {
    TempDir dir;
    // A float record with one extra byte: an odd "fmt " chunk of 19 bytes.
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(3, 1, 8000, 32, -1, {0x7}));
    std::vector<uint8_t> data(400, 0);
    Chunk(c, "fact", {100, 0, 0, 0});
    Chunk(c, "data", data);
    WriteAll(dir / "odd.wav", Riff(c));
    Wave in;
    ASSERT_EQ(in.Open(W(dir / "odd.wav").c_str(), 0), 0);
    // The format comes from the opened file, so the extra byte must survive both the reading and
    // the handing over to Create.
    Bbase::Owned<Bap::Format> f(in.NewFormat());
    Wave out;
    ASSERT_EQ(out.Create(W(dir / "copy.wav").c_str(), f.get()), 0);
    auto sine = Sine(1000, 1);
    ASSERT_EQ(out.Write(sine.data(), 1000), 0);
    ASSERT_EQ(out.CloseWrite(), 0);
    auto bytes = ReadAll(dir / "copy.wav");
    EXPECT_EQ(bytes[16], 19);
    // The data chunk starts at 12 + 8 + 19 + 1 = 40. Without the pad byte it would start at 39.
    EXPECT_EQ(std::string(bytes.begin() + 20 + 20, bytes.begin() + 20 + 24), "data");
    Wave back;
    ASSERT_EQ(back.Open(W(dir / "copy.wav").c_str(), 0), 0);
    EXPECT_EQ(back.Length(), 1000);
    // Exact equality is right here, because 32-bit float samples are stored as they are.
    EXPECT_EQ(ReadFrames(back, 1), sine);
    // sox skips no pad byte after "fmt " and so cannot read such files at all (its own
    // fault); ffprobe and libsndfile walk the chunks as RIFF says.
    if (HaveTool("ffprobe")) {
        EXPECT_EQ(
            Tool({"ffprobe", "-v", "error", (dir / "copy.wav").string()}, (dir / "p.txt").string()),
            0);
        EXPECT_EQ(ReadText(dir / "p.txt"), "");
    }
    if (HaveTool("sndfile-info")) {
        Tool({"sndfile-info", (dir / "copy.wav").string()}, (dir / "i.txt").string());
        EXPECT_NE(ReadText(dir / "i.txt").find("Frames      : 1000"), std::string::npos)
            << ReadText(dir / "i.txt");
    }
}

// A writer whose encoder cannot start leaves nothing at the path, and the object writes a
// good file afterwards.
TEST(WaveWrite, FormatWithoutEncoderLeavesNoFile) {
    // Tries two records that no encoder takes: PCM of 40 bits and a tag of 0x1234. The refusal has
    // to come from Create itself, not from a later Write.
    TempDir dir;
    const auto path = dir / "none.wav";
    for (const auto& [tag, bits] : {std::pair{1, 40}, std::pair{0x1234, 16}}) {
        SCOPED_TRACE(tag);
        Acm::WaveFormatEx record{};
        record.wFormatTag = uint16_t(tag);
        record.nChannels = 1;
        record.nSamplesPerSec = 8000;
        record.wBitsPerSample = uint16_t(bits);
        record.nBlockAlign = uint16_t(bits / 8);
        record.nAvgBytesPerSec = 8000u * record.nBlockAlign;
        // The format is built straight from the record instead of being looked up, since
        // ListFormat offers only what the list contains.
        WaveFormat format(AcmFormat(&record), 0);
        Wave w;
        EXPECT_EQ(w.Create(W(path).c_str(), &format), Berr::CodecFailure);
        EXPECT_FALSE(std::filesystem::exists(path));
        auto good = ListFormat(1, 16, 1, 8000);
        ASSERT_TRUE(good);
        // The same Wave is used again, so whatever the failed Create set up must have been undone.
        ASSERT_EQ(w.Create(W(path).c_str(), good.get()), 0);
        auto sine = Sine(100, 1);
        ASSERT_EQ(w.Write(sine.data(), 100), 0);
        ASSERT_EQ(w.CloseWrite(), 0);
        // 44 bytes of header and 100 frames of 2 bytes. A larger file would show something left
        // over from the failed attempt.
        EXPECT_EQ(std::filesystem::file_size(path), 44u + 200u);
        // The file has to go before the next record is tried, or the check that nothing exists at
        // the path would fail.
        std::filesystem::remove(path);
    }
}

// Writes cues and text from one metadata object and reads them into another, so nothing can match
// merely because it was still in memory.
TEST(WaveWrite, CuesAndTextTagsRoundTrip) {
    TempDir dir;
    auto path = dir / "tags.wav";
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    meta.cues->Add({0.25, L"Intro", L"first note"});
    meta.cues->Add({1.0, L"Caf\u00e9", L""});
    meta.SetText(Bap::MetaKey::Title, L"Na\u00efve title");
    meta.SetText(Bap::MetaKey::Composer, L"Someone");
    {
        Wave w;
        w.Init(&meta, nullptr);
        auto f = ListFormat(1, 16, 1, 8000);
        ASSERT_EQ(w.Create(W(path).c_str(), f.get()), 0);
        // 16000 frames at 8000 Hz last two seconds, so both cues lie within the sound.
        auto s = Sine(16000, 1);
        ASSERT_EQ(w.Write(s.data(), 16000), 0);
        ASSERT_EQ(w.CloseWrite(), 0);
    }
    TestMetadata back;
    back.Get(Bap::MetaKey::CueList, 1);
    ASSERT_EQ(OpenCode(path, nullptr, &back), 0);
    ASSERT_EQ(back.cues->count, 2);
    // The comparison can be exact: 0.25 s is frame 2000 at 8000 Hz, so storing the position as a
    // whole frame loses nothing.
    EXPECT_DOUBLE_EQ(back.cues->Cue(0)->time, 0.25);
    EXPECT_STREQ(back.cues->Cue(0)->name, L"Intro");
    EXPECT_STREQ(back.cues->Cue(0)->text, L"first note");
    EXPECT_STREQ(back.cues->Cue(1)->name, L"Caf\u00e9");
    EXPECT_STREQ(back.GetText(Bap::MetaKey::Title), L"Na\u00efve title");
    EXPECT_STREQ(back.GetText(Bap::MetaKey::Composer), L"Someone");
    // The tags are stored as Windows-1252 bytes.
    auto bytes = ReadAll(path);
    std::string all(bytes.begin(), bytes.end());
    // One byte, EF, stands for the accented letter. UTF-8 would have taken two, C3 AF, and the
    // search would fail.
    EXPECT_NE(all.find("Na\xefve title"), std::string::npos);
    if (HaveTool("ffprobe")) {
        ASSERT_EQ(Tool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                        "default=nw=1:nk=1", path.string()},
                       (dir / "t.txt").string()),
                  0);
        EXPECT_EQ(ReadText(dir / "t.txt").substr(0, 3), "Na\xef");
    }
}

// ---- Damaged and unusual files -------------------------------------------------------------

TEST(WaveRead, SizeQuestionsAndChunkRules) {
    // Each case fixes two things apart: the code Open returns, and whether the host was asked on
    // the way. A change that asks needlessly, or stops asking, fails even if the code stays the
    // same.
    TempDir dir;
    auto p = dir / "x.wav";
    auto base = SimpleWave(100); // RIFF size 236
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
        bool asks;
    };
    // Changes only the RIFF size in a copy of the base file. It sets the low two bytes and clears
    // the others, so it can state sizes up to 65535.
    auto withRiff = [&](uint32_t size) {
        auto v = base;
        v[4] = uint8_t(size);
        v[5] = uint8_t(size >> 8);
        v[6] = v[7] = 0;
        return v;
    };
    std::vector<Case> cases;
    cases.push_back({"riff 0", withRiff(0), 0, true});
    cases.push_back({"riff 40", withRiff(40), 0, true});
    // A RIFF size short of the file: the data chunk's own size, within the file, decides.
    cases.push_back({"riff 60", withRiff(60), 0, false});
    {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", Fmt(1, 1, 8000, 16));
        Chunk(c, "data", Samples16(10));
        Chunk(c, "data", Samples16(20));
        cases.push_back({"two data", Riff(c), 0, false});
    }
    // The two lengths lie on either side of what a format record may have: 13 is short of the 16
    // bytes of the basic record, and 65536 is far too long.
    for (int size : {13, 65536}) {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", std::vector<uint8_t>(size_t(size), 1));
        Chunk(c, "data", Samples16(10));
        cases.push_back({"fmt size", Riff(c), Berr::Damaged, false});
    }
    {
        std::vector<uint8_t> ext(22, 0);
        std::vector<uint8_t> c;
        // The record says it is extensible but carries 20 extra bytes, where that form needs 22.
        Chunk(c, "fmt ", Fmt(0xFFFE, 1, 8000, 16, -1, std::vector<uint8_t>(20, 0)));
        Chunk(c, "data", Samples16(10));
        cases.push_back({"ext cb20", Riff(c), Berr::Damaged, false});
    }
    // Builds the 22 extra bytes of an extensible record: valid bits (2), channel mask (4) and a
    // 16-byte subformat id, which starts with the wrapped tag and ends with the bytes of rest. Ten
    // frames of zeros follow as data.
    auto extensible = [&](uint16_t sub, int ch, int bits) {
        std::vector<uint8_t> ext;
        Put16(ext, uint32_t(bits));
        Put32(ext, 0x3F);
        Put16(ext, sub);
        const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        ext.insert(ext.end(), rest, rest + 14);
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", Fmt(0xFFFE, ch, 8000, bits, -1, ext));
        Chunk(c, "data", std::vector<uint8_t>(size_t(ch * bits / 8 * 10), 0));
        return Riff(c);
    };
    cases.push_back({"ext float 6ch", extensible(3, 6, 32), Berr::Damaged, false});
    cases.push_back({"ext pcm 24", extensible(1, 2, 24), 0, false});
    {
        std::vector<uint8_t> c;
        // 12-bit samples sit in 2-byte containers, so an alignment of 2 is right and the file
        // opens.
        Chunk(c, "fmt ", Fmt(1, 1, 8000, 12, 2));
        Chunk(c, "data", Samples16(10));
        cases.push_back({"12 bit", Riff(c), 0, false});
    }
    {
        std::vector<uint8_t> c;
        // One channel of 16 bits needs a block of 2 bytes; a stated 3 contradicts that and counts
        // as damage.
        Chunk(c, "fmt ", Fmt(1, 1, 8000, 16, 3));
        Chunk(c, "data", Samples16(10));
        cases.push_back({"align 3", Riff(c), Berr::Damaged, false});
    }
    {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", Fmt(1, 1, 8000, 16));
        // A valid format without data means there is no audio. Data without a format, in the next
        // case, is damage, because its bytes cannot be interpreted.
        cases.push_back({"no data", Riff(c), Berr::NoAudio, false});
    }
    {
        std::vector<uint8_t> c;
        Chunk(c, "data", Samples16(10));
        cases.push_back({"no fmt", Riff(c), Berr::Damaged, false});
    }
    // Found by fuzzing: block sizes are checked in 64-bit arithmetic.
    for (uint16_t tag : {1, 3}) {
        std::vector<uint8_t> c;
        // 65535 channels times 65535 bits is 4294836225, more than a signed 32-bit number holds. A
        // wrapped product could pass for a plausible block size.
        Chunk(c, "fmt ", Fmt(tag, 65535, 8000, 65535, 65535));
        Chunk(c, "data", Samples16(10));
        cases.push_back({"huge channels and bits", Riff(c), Berr::Damaged, false});
    }
    cases.push_back({"not riff", std::vector<uint8_t>(64, 'x'), Berr::NoReader, false});
    cases.push_back({"empty", {}, Berr::NoReader, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(p, c.bytes);
        // Each case gets a fresh host, so the list of questions starts empty.
        TestHost yes(Bap::AskGoOn);
        EXPECT_EQ(OpenCode(p, &yes), c.code);
        EXPECT_EQ(!yes.asked.empty(), c.asks);
    }
    // A host that says stop ends the open with 17.
    WriteAll(p, withRiff(0));
    TestHost no(Bap::AskStop);
    EXPECT_EQ(OpenCode(p, &no), Berr::Cancelled);
    // The riff-size-0 file opens with its true length.
    Wave w;
    // No Init was called on this object, so there is no host to ask. The open goes ahead all the
    // same, and the length comes from the data chunk: 200 bytes, 100 frames.
    ASSERT_EQ(w.Open(W(p).c_str(), 0), 0);
    EXPECT_EQ(w.Length(), 100);
    EXPECT_EQ(OpenCode(dir / "missing.wav"), Berr::NotFound);
}

// The length of PCM is what the data chunk holds: a RIFF size short of the file does not cut
// it, and neither a short nor a long "fact" count changes it.
TEST(WaveRead, PcmLengthIsWhatTheDataChunkHolds) {
    TempDir dir;
    auto p = dir / "x.wav";
    // Builds 100 stereo frames. -1 as riffSize states the true size, and a negative fact leaves
    // out that chunk; otherwise the count is written as given, true or not.
    auto stereo = [](int64_t riffSize, int64_t fact) {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", Fmt(1, 2, 8000, 16));
        if (fact >= 0) {
            std::vector<uint8_t> f;
            Put32(f, uint32_t(fact));
            Chunk(c, "fact", f);
        }
        Chunk(c, "data", Samples16(100, 2));
        return Riff(c, riffSize);
    };
    // The true RIFF size with a "fact" chunk: the file has 456 bytes, less 8, so 448. The last
    // case has no such chunk and takes off its 12 bytes before falling 10 short.
    const int64_t full = int64_t(stereo(-1, 40).size()) - 8;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"riff 4 bytes short", stereo(full - 4, 40)},
        {"riff 16 bytes short", stereo(full - 16, 40)},
        {"fact below the data", stereo(-1, 40)},
        {"fact beyond the data", stereo(-1, 4000)},
        {"riff short, no fact", stereo(full - 12 - 10, -1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(p, c.bytes);
        TestHost yes(Bap::AskGoOn);
        Wave w;
        w.Init(nullptr, &yes);
        ASSERT_EQ(w.Open(W(p).c_str(), 0), 0);
        EXPECT_EQ(w.Length(), 100);
        EXPECT_EQ(ReadFrames(w, 2).size(), 200u);
        // The host would have said yes, so this shows that the short sizes were accepted without a
        // question at all.
        EXPECT_TRUE(yes.asked.empty());
    }
}

// ffmpeg writing to a pipe cannot seek back: its RIFF and data sizes stay 0xFFFFFFFF, and the
// data runs to the end of the file. It reads whole, its length what the data holds, and no
// loss is said (a data size beyond the file that is not that value still says its end).
TEST(WaveRead, DataOfTheLargestSizeRunsToTheEndWithoutAWord) {
    if (!HaveTool("ffmpeg") || !HaveTool("sh")) GTEST_SKIP() << "ffmpeg or sh missing";
    TempDir dir;
    const auto piped = dir / "piped.wav";
    // The pipe into cat matters: if ffmpeg wrote straight to a regular file, it could seek back
    // and fill in the sizes.
    ASSERT_EQ(Tool({"sh", "-c",
                    "ffmpeg -v error -f lavfi -i sine=f=440:r=8000:d=0.5 -ac 2 -f wav - | cat"},
                   piped.string()),
              0);
    std::vector<uint8_t> bytes = ReadAll(piped);
    ASSERT_GT(bytes.size(), 16000u);
    auto cut = bytes;
    // Other chunks may stand before the data, so its id is searched for from byte 12 on instead of
    // being expected at 36.
    size_t data = 12;
    while (data + 8 < cut.size() && std::memcmp(cut.data() + data, "data", 4) != 0)
        ++data;
    // If ffmpeg filled in a real size after all, the test would prove nothing, so it stops here.
    ASSERT_EQ(std::memcmp(cut.data() + data + 4, "\xFF\xFF\xFF\xFF", 4), 0);
    // The bytes after the id and size of the data chunk: half a second at 8000 Hz with 4 bytes a
    // frame, 16000.
    const uint32_t held = uint32_t(cut.size() - data - 8);
    // The stated size becomes 16400, which is 400 bytes more than the file holds. It fits in 16
    // bits, so the upper two bytes can be zero.
    cut[data + 4] = uint8_t(held + 400);
    cut[data + 5] = uint8_t((held + 400) >> 8);
    cut[data + 6] = cut[data + 7] = 0;
    const auto shorter = dir / "cut.wav";
    WriteAll(shorter, cut);
    // (The data shorter than its size says its end, and that the time of its sound is not
    // sure: plain samples show no place where bytes could have gone missing.)
    for (const auto& [path, said] : {std::pair{piped, 0}, std::pair{shorter, 2}}) {
        SCOPED_TRACE(path.filename().string());
        TestHost yes(Bap::AskGoOn);
        Wave w;
        w.Init(nullptr, &yes);
        ASSERT_EQ(w.Open(W(path).c_str(), 0), 0);
        // Both files give 4000 frames, as the bytes present decide and not the stated size.
        EXPECT_EQ(w.Length(), 4000);
        EXPECT_EQ(ReadFrames(w, 2).size(), 8000u);
        Bap::ReadLoss losses[4];
        // The cast to a reference throws if Wave does not offer LossReport, which fails the test.
        // Losses are collected after reading, so those found on the way are included.
        EXPECT_EQ(dynamic_cast<Bap::LossReport&>(w).TakeLosses(losses, 4), said);
    }
}

// The host's answer decides the error: going on leads to NoReader, so that other readers may get a
// try, while stopping gives CodecFailure.
TEST(WaveRead, UnknownCodecTagsAskWhetherToTryOthers) {
    TempDir dir;
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(0x1234, 1, 8000, 4, 32, {}, true));
    Chunk(c, "data", std::vector<uint8_t>(320, 0));
    WriteAll(dir / "u.wav", Riff(c));
    TestHost yes(Bap::AskGoOn), no(Bap::AskStop);
    EXPECT_EQ(OpenCode(dir / "u.wav", &yes), Berr::NoReader);
    ASSERT_EQ(yes.asked.size(), 1u);
    // The question must name the tag in hexadecimal, as that is all the user learns about the
    // unknown codec.
    EXPECT_NE(yes.asked[0].find(L"0x1234"), std::wstring::npos);
    EXPECT_EQ(OpenCode(dir / "u.wav", &no), Berr::CodecFailure);
}

// A count taken at its word would lead far beyond the chunk: 0x10000000 points of 24 bytes are
// more than 6 GB, which does not even fit in 32 bits. The file must still open, only without cues.
TEST(WaveRead, CueChunksAreCheckedAgainstTheirSize) {
    TempDir dir;
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 16));
    std::vector<uint8_t> cue;
    Put32(cue, 0x10000000); // claims far more points than the chunk holds
    Put32(cue, 1);
    Chunk(c, "cue ", cue);
    std::vector<uint8_t> adtl = {'a', 'd', 't', 'l'};
    // A label is the number of its cue followed by text with a closing zero. These 7 bytes are
    // odd, so Chunk pads them inside the list.
    Chunk(adtl, "labl", {1, 0, 0, 0, 'h', 'i', 0});
    Chunk(c, "LIST", adtl);
    Chunk(c, "data", Samples16(10));
    WriteAll(dir / "c.wav", Riff(c));
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    EXPECT_EQ(OpenCode(dir / "c.wav", nullptr, &meta), 0);
    EXPECT_EQ(meta.cues->count, 0); // the label has no point
}

// Damage may lead to an error code but not to a crash. What is checked beyond that depends on the
// kind of damage: cut files have a fixed set of allowed codes, and altered ones may return
// anything.
TEST(WaveRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.wav";
    // A file with every chunk kind, then each of its prefixes and many random mutations.
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 2, 8000, 16));
    Chunk(c, "fact", {50, 0, 0, 0});
    std::vector<uint8_t> cue;
    Put32(cue, 1);
    // The six words of a cue point: number 1, position 10, the id "data", two zero offsets and the
    // sample offset 10.
    for (uint32_t v : {1u, 10u, 0x61746164u, 0u, 0u, 10u})
        Put32(cue, v);
    Chunk(c, "cue ", cue);
    std::vector<uint8_t> adtl = {'a', 'd', 't', 'l'};
    Chunk(adtl, "labl", {1, 0, 0, 0, 'a', 'b', 'c', 0});
    Chunk(adtl, "note", {1, 0, 0, 0, 'n', 0});
    Chunk(c, "LIST", adtl);
    std::vector<uint8_t> info = {'I', 'N', 'F', 'O'};
    Chunk(info, "INAM", {'t', 'i', 't', 0});
    Chunk(c, "LIST", info);
    Chunk(c, "data", Samples16(50, 2));
    auto good = Riff(c);
    auto tryOpen = [&](const std::vector<uint8_t>& bytes) {
        return OpenMutated<Wave>(p, bytes, true, 16, 10000);
    };
    // The undamaged file has to open first. Otherwise the damaged copies might all be turned away
    // early, and the later code would never run.
    EXPECT_EQ(tryOpen(good), 0);
    MutationLoop(
        good,
        [&](const std::vector<uint8_t>& bytes) {
            const int code = tryOpen(bytes);
            // True only for a shorter copy that matches the good file up to its end, that is, a
            // pure truncation without altered bytes.
            const bool cut =
                bytes.size() < good.size() && std::equal(bytes.begin(), bytes.end(), good.begin());
            if (cut) {
                EXPECT_TRUE(code == 0 || code == 8 || code == 11 || code == 15 || code == 12)
                    << bytes.size();
            }
        },
        800, 12345);
    // Mutated codec files too: the compressed data and the format record.
    if (HaveTool("sox")) {
        // The codes are ignored for these files: getting through the decoder with broken blocks
        // and records is the whole test.
        for (const char* enc : {"ima-adpcm", "ms-adpcm", "gsm-full-rate"}) {
            auto src = dir / "codec.wav";
            ASSERT_EQ(Tool({"sox", "-n", "-r", "8000", "-c", "1", "-e", enc, src.string(), "synth",
                            "0.2", "sine", "440"}),
                      0);
            MutationLoop(
                ReadAll(src), [&](const std::vector<uint8_t>& m) { tryOpen(m); }, 150);
        }
    }
}

// ---- Formats -------------------------------------------------------------------------------

TEST(WaveFormatTest, ListDescriptionsAndRules) {
    WaveFormatList list;
    ASSERT_GT(list.count, 40);
    EXPECT_EQ(list.Item(-1), nullptr);
    EXPECT_EQ(list.Item(list.count), nullptr);
    // A rate of 0 leaves the free-rate entry as the list has it, which the rate checks below rely
    // on.
    auto s16 = ListFormat(1, 16, 2, 0);
    EXPECT_STREQ(s16->Description(), L"PCM signed 16 bit, stereo");
    EXPECT_TRUE(s16->Flags() & WaveFormat::FlagDefault);
    auto s24 = ListFormat(1, 24, 6, 0, true);
    EXPECT_STREQ(s24->Description(), L"PCM signed 24 bit, 6 channel (5.1)");
    bool sawMuLaw8k = false, sawIma = false, sawGsm = false;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<WaveFormat*>(list.Item(i));
        std::wstring d = f->Description();
        if (d == L"\u00B5-Law, 8000 Hz, 64 kbps, mono") sawMuLaw8k = true;
        // Both bits of 0x28 have to be set, so the masked value is compared with the mask instead
        // of being tested for non-zero.
        if (d.rfind(L"IMA ADPCM", 0) == 0) sawIma = f->IsAcm() && (f->Flags() & 0x28) == 0x28;
        if (d.rfind(L"GSM 6.10", 0) == 0) sawGsm = true;
        EXPECT_LE(d.size(), 129u);
    }
    EXPECT_TRUE(sawMuLaw8k);
    EXPECT_TRUE(sawIma);
    EXPECT_TRUE(sawGsm);
    EXPECT_EQ(s16->SetBitsPerSecond(1000), Berr::NotSupported);
    EXPECT_EQ(s16->SetChannels(9), Berr::NotSupported);
    // Eight channels are the most this format accepts. The refused 9 before it must not have
    // changed anything.
    EXPECT_EQ(s16->SetChannels(8), 0);
    EXPECT_EQ(s16->Channels(), 8);
    // The rate a format already has is accepted, even 0; a change must be a real rate.
    EXPECT_EQ(s16->SetRate(0), 0);
    EXPECT_EQ(s16->Rate(), 0);
    EXPECT_EQ(s16->SetRate(-8000), Berr::NotSupported);
    EXPECT_EQ(s16->SetRate(22050), 0);
    // The bit rate follows the changes made above: 22050 Hz times 16 bits times 8 channels.
    EXPECT_EQ(s16->BitsPerSecond(), 22050 * 16 * 8);
    // The same call succeeded while the rate was still 0; now it would be a change, so it is
    // refused and the old rate stays.
    EXPECT_EQ(s16->SetRate(0), Berr::NotSupported);
    EXPECT_EQ(s16->Rate(), 22050);
    auto fl = ListFormat(3, 32, 2, 44100);
    EXPECT_EQ(fl->SetChannels(3), Berr::NotSupported);
    auto ima = ListFormat(0x11, -1, 1, 8000);
    // A codec entry is tied to the rate it was listed with.
    EXPECT_EQ(ima->SetRate(44100), Berr::NotSupported);
    // Free-rate formats equal each other whatever the rate.
    auto a = ListFormat(1, 16, 2, 44100), b = ListFormat(1, 16, 2, 8000);
    EXPECT_TRUE(a->Equals(b.get()));
    Wave w;
    Bbase::Owned<Bap::Format> def(w.NewFormat());
    EXPECT_EQ(def->Rate(), 44100);
    // A Wave that has opened nothing offers 44100 Hz, 16 bit, stereo: 44100 * 16 * 2 = 1411200.
    EXPECT_EQ(def->BitsPerSecond(), 1411200);
}

TEST(WaveProbe, RecognisesOnlyWholeWaveFiles) {
    TempDir dir;
    auto good = SimpleWave(10);
    WriteAll(dir / "a.wav", good);
    EXPECT_TRUE(Wave::Probe(W(dir / "a.wav").c_str(), good.data(), int(good.size()), L".wav"));
    // The bytes are a good wave file; the extension alone makes the probe say no.
    EXPECT_FALSE(Wave::Probe(W(dir / "a.wav").c_str(), good.data(), int(good.size()), L".mp2"));
    // 35 bytes end before the format record and the next chunk header are complete, which take 12
    // + 24 + 8 = 44.
    EXPECT_FALSE(Wave::Probe(W(dir / "a.wav").c_str(), good.data(), 35, L".wav"));
    auto bad = good;
    // The tag is the first field of the record, at 12 + 8 = 20. The altered bytes are also written
    // to disk, so the path and the buffer passed to Probe agree.
    bad[20] = 0; // format tag 0
    bad[21] = 0;
    WriteAll(dir / "b.wav", bad);
    EXPECT_FALSE(Wave::Probe(W(dir / "b.wav").c_str(), bad.data(), int(bad.size()), L".wav"));
    EXPECT_STREQ(Wave::Entry().name, L"Wave");
    EXPECT_EQ(Wave::Entry().flags, 0x6C0);
    Bbase::Owned<Bap::AudioFile> made(Wave::Entry().create());
    EXPECT_STREQ(made->Name(), L"Wave");
}

// The two files hold the same cue and labels in different order. The chunk that comes first
// decides which cue leads the list, and the handoff ends at the first one without a point.
TEST(WaveRead, LaterFormatWinsAndCueHandoffStopsAtAPointlessLabel) {
    TempDir dir;
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 2, 8000, 8));
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 16));
    // The label of cue 9 comes first and has no point; cue 1 follows it in the list.
    std::vector<uint8_t> adtl = {'a', 'd', 't', 'l'};
    Chunk(adtl, "labl", {9, 0, 0, 0, 'x', 0});
    Chunk(adtl, "labl", {1, 0, 0, 0, 'o', 'k', 0});
    Chunk(c, "LIST", adtl);
    std::vector<uint8_t> cue;
    Put32(cue, 1);
    for (uint32_t v : {1u, 0u, 0x61746164u, 0u, 0u, 40u})
        Put32(cue, v);
    Chunk(c, "cue ", cue);
    Chunk(c, "data", Samples16(100));
    WriteAll(dir / "w.wav", Riff(c));
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    Wave w;
    w.Init(&meta, nullptr);
    ASSERT_EQ(w.Open(W(dir / "w.wav").c_str(), 0), 0);
    Bbase::Owned<Bap::Format> f(w.NewFormat());
    // Only the channel count tells which format won: 8-bit stereo and 16-bit mono both take 2
    // bytes a frame, so the length is 100 either way.
    EXPECT_EQ(f->Channels(), 1);
    EXPECT_EQ(w.Length(), 100);
    // Cue 9 leads the list here because the labels were read before the points, so the handoff
    // ends before it gets to cue 1.
    EXPECT_EQ(meta.cues->count, 0);
    // With the cue chunk first, the point's sample offset stands in for a zero position.
    std::vector<uint8_t> d;
    Chunk(d, "fmt ", Fmt(1, 1, 8000, 16));
    Chunk(d, "cue ", cue);
    Chunk(d, "LIST", adtl);
    Chunk(d, "data", Samples16(100));
    WriteAll(dir / "v.wav", Riff(d));
    TestMetadata meta2;
    meta2.Get(Bap::MetaKey::CueList, 1);
    Wave v;
    v.Init(&meta2, nullptr);
    ASSERT_EQ(v.Open(W(dir / "v.wav").c_str(), 0), 0);
    // Now cue 1 is entered first by its point, and cue 9 comes behind it. One cue is handed over
    // before the handoff stops.
    ASSERT_EQ(meta2.cues->count, 1);
    EXPECT_DOUBLE_EQ(meta2.cues->Cue(0)->time, 40.0 / 8000);
    EXPECT_STREQ(meta2.cues->Cue(0)->name, L"ok");
}

// Every compressed encoding the reader takes (the codec driver's ADPCM, GSM and MPEG layer III),
// as ffmpeg writes it: the length is the "fact" count, and reading delivers exactly that many
// frames. Written to a pipe, a file has no "fact" chunk: its length
// is what its data decodes to, as ffmpeg decodes it. (MPEG audio was stated 17 times its length
// from the codec driver's bound on what its bytes may decode to, and refused when its byte rate
// was left 0.)
TEST(WaveRead, CompressedDataLastsWhatItsFactChunkOrItsDataStates) {
    // The expected length comes from the file's own "fact" count if it has one, and otherwise from
    // the number of frames ffmpeg decodes.
    if (!HaveTool("ffmpeg") || !HaveTool("sh")) GTEST_SKIP() << "ffmpeg or sh missing";
    TempDir dir;
    const auto src = dir / "src.wav";
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*200*t)+0.3*(2*random(0)-1)*gt(sin(2*PI*t)\\,0.6)|"
                    "0.3*sin(2*PI*300*t)+0.3*(2*random(1)-1)*gt(sin(2*PI*1.1*t)\\,0.6):"
                    "s=44100:d=3",
                    src.string()}),
              0);
    struct Case {
        std::string name, codec;
        bool piped;
    };
    const std::vector<Case> cases = {
        {"ms-adpcm", "-c:a adpcm_ms", false},
        {"ima-adpcm", "-c:a adpcm_ima_wav", false},
        {"ima-adpcm-piped", "-c:a adpcm_ima_wav", true},
        {"gsm", "-c:a libgsm_ms -ar 8000 -ac 1", false},
        {"mp3", "-c:a libmp3lame", false},
        {"mp3-128k", "-c:a libmp3lame -b:a 128k", false},
        {"mp3-mono-22050", "-c:a libmp3lame -b:a 64k -ar 22050 -ac 1", false},
        {"mp3-vbr", "-c:a libmp3lame -q:a 2", false},
        {"mp3-piped", "-c:a libmp3lame -b:a 128k", true},
        {"mp3-vbr-piped", "-c:a libmp3lame -q:a 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / (c.name + ".wav");
        // With sh -c, the first argument after the script becomes $0 and the second $1. Passing
        // the paths this way keeps them out of the script text, so odd characters in them do no
        // harm.
        ASSERT_EQ(Tool({"sh", "-c",
                        "ffmpeg -v error -i \"$0\" " + c.codec + " -f wav " +
                            (c.piped ? "- | cat > \"$1\"" : "\"$1\""),
                        src.string(), out.string()}),
                  0);
        const auto decoded = dir / (c.name + ".f32");
        // Mixing down to one channel makes the file size divided by 4 the number of frames,
        // whatever the channel count of the case.
        ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "f32le", "-ac", "1",
                        decoded.string()}),
                  0);
        const int64_t theirs = int64_t(fs::file_size(decoded) / 4);
        // (ffprobe ignores a "fact" count of more than a bit a sample, as MPEG audio's may be.)
        int64_t expected = theirs;
        bool fact = false;
        const std::vector<uint8_t> bytes = ReadAll(out);
        // Searches the first 200 bytes only, so that compressed data is hardly mistaken for the
        // id. The bound i + 12 makes sure that id, size and count are all there to read.
        for (size_t i = 12; i + 12 <= bytes.size() && i < 200; ++i)
            if (std::memcmp(bytes.data() + i, "fact", 4) == 0) {
                expected = int64_t(bytes[i + 8]) | int64_t(bytes[i + 9]) << 8 |
                           int64_t(bytes[i + 10]) << 16 | int64_t(bytes[i + 11]) << 24;
                fact = true;
                break;
            }
        // A piped file with a "fact" chunk, or a normal one without it, would test the wrong
        // source of the length.
        ASSERT_EQ(fact, !c.piped);
        // (ffmpeg hands out every frame of the last block or MPEG frame whole.)
        EXPECT_LE(expected, theirs);
        // The count may leave out less than 1152 frames, the size of one MPEG-1 layer III frame,
        // because only the last block or frame is partly filler.
        EXPECT_GT(expected, theirs - 1152);
        TestHost yes(Bap::AskGoOn);
        Wave w;
        w.Init(nullptr, &yes);
        ASSERT_EQ(w.Open(W(out).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> f(w.NewFormat());
        EXPECT_EQ(w.Length(), expected);
        EXPECT_EQ(int64_t(ReadFrames(w, f->Channels(), 4096).size()), expected * f->Channels());
        Bap::ReadLoss losses[4];
        // Nothing is missing from these files, so no loss may be reported, not even for the piped
        // ones with their unfilled sizes.
        EXPECT_EQ(dynamic_cast<Bap::LossReport&>(w).TakeLosses(losses, 4), 0);
    }
}
