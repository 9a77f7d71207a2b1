/*
 * Checks the Sun audio reader and writer against sox and ffmpeg, against headers built by hand and
 * against mutated files. The header is 24 bytes, a magic and five 32-bit fields, and the magic
 * sets the byte order of both fields and samples. Bad offsets and sizes can be repaired after a
 * question to the host, while bad rates, channel counts and encodings end the opening. The last
 * test takes five small formats through the audio manager, from writing a file to finding its
 * reader again by probe or by hint.
 */
#include "audiofile/formats/sun.h"
#include "audiofile/refusal.h"

#include <gtest/gtest.h>

#include "audiofile/formats/raw.h"
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

void PutBig32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void PutLittle32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// A header and `data`; little = the "dns." form.
std::vector<uint8_t> Au(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate,
                        uint32_t channels, const std::vector<uint8_t>& data, bool little = false,
                        size_t annotation = 0) {
    std::vector<uint8_t> v;
    // Sets the byte order of the five header fields only; data is copied as given, so a caller
    // using the little form must pass little-endian samples itself.
    auto put = little ? PutLittle32 : PutBig32;
    const char* magic = little ? "dns." : ".snd";
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(magic[i]));
    for (uint32_t x : {offset, size, encoding, rate, channels})
        put(v, x);
    // The filler 'a' remains only in the annotation, as data overwrites the rest. The offset field
    // is not derived from annotation, so a test can make the two disagree.
    v.resize(24 + annotation + data.size(), 'a');
    std::copy(data.begin(), data.end(), v.begin() + long(24 + annotation));
    return v;
}

Bbase::Owned<Bap::Format> Item(int index, int rate = 0) {
    SunFormatList list;
    // The list is gone when the function returns, so its item is cloned for the caller. A rate of
    // 0 leaves the item's own rate as it is.
    Bbase::Owned<Bap::Format> f(list.Item(index)->Clone());
    if (rate) f->SetRate(rate);
    return f;
}

} // namespace

TEST(SunRead, DecodesWhatSoxAndFfmpegWrite) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(
        SoxSynth(src, 11025, 2, 16, {"0.4", "sine", "440", "sine", "660", "gain", "-3"}));
    const double s16 = 1.0;
    struct Case {
        // The words IN and OUT in args are replaced by the real paths before the tool is run;
        // encoding is the number the header must then carry.
        std::string name;
        std::vector<std::string> args;
        double scale, tolerance;
        int encoding;
    };
    std::vector<Case> cases = {
        {"s16", {"sox", "IN", "-e", "signed", "-b", "16", "OUT"}, s16, 1e-6, 3},
        {"s8", {"sox", "IN", "-e", "signed", "-b", "8", "OUT"}, 1.0, 1e-6, 2},
        {"ulaw", {"sox", "IN", "-e", "u-law", "OUT"}, 1.0, 0.016, 1},
        {"alaw", {"sox", "IN", "-e", "a-law", "OUT"}, 1.0, 1e-6, 27},
        {"ff-s16", {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s16be", "OUT"}, s16, 1e-6, 3},
        {"ff-s8", {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s8", "OUT"}, 1.0, 1e-6, 2},
        {"ff-ulaw",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_mulaw", "OUT"},
         1.0,
         0.016,
         1},
        {"ff-alaw",
         {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_alaw", "OUT"},
         1.0,
         1e-6,
         27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = dir / (c.name + ".au");
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(a == "IN" ? src.string() : a == "OUT" ? out.string() : a);
        ASSERT_EQ(Tool(args), 0);
        auto expect = SoxFloats(dir, out);
        ASSERT_FALSE(expect.empty());
        // Found by probing, as the editor opens it.
        Bbase::Owned<Bap::AudioFile> file;
        Bbase::Owned<Bap::Format> f;
        ASSERT_NO_FATAL_FAILURE(OpenProbed(out, L"Sun", file, f));
        EXPECT_EQ(f->Channels(), 2);
        EXPECT_EQ(f->Rate(), 11025);
        EXPECT_EQ(static_cast<SunFormat*>(f.get())->Data().encoding, c.encoding);
        // The floats hold left and right in turn, two to a frame, while Length counts frames.
        EXPECT_EQ(file->Length(), int64_t(expect.size() / 2));
        auto got = ReadFrames(*file, 2, 333);
        ASSERT_EQ(got.size(), expect.size());
        EXPECT_LE(MaxDiff(got, expect, c.scale), c.tolerance);
        // Frame 1000 starts at float 2 * 1000 = 2000 of the interleaved samples, so a Seek that
        // counted single samples would land on the wrong pair.
        ASSERT_EQ(file->Seek(1000), 0);
        float again[2];
        ASSERT_EQ(file->Read(again, 1), 1);
        EXPECT_EQ(again[0], got[2000]);
        EXPECT_EQ(again[1], got[2001]);
    }
    // sox also writes float samples (encoding 6): refused with code 16 and a reason that names
    // the encoding.
    auto fl = dir / "float.au";
    ASSERT_EQ(Tool({"sox", src.string(), "-e", "floating-point", "-b", "32", fl.string()}), 0);
    // Called before Open with its result dropped, so that the text taken afterwards is the one
    // from this Open.
    TakeRefusal();
    Sun sun;
    EXPECT_EQ(sun.Open(W(fl).c_str(), 0), 16);
    // The blank after the 6 keeps a longer number such as 60 from matching.
    EXPECT_NE(TakeRefusal().find(L"encoding 6 "), std::wstring::npos);
}

TEST(SunWrite, FilesDecodeAlikeInSoxAndFfmpeg) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    TempDir dir;
    const double s16 = 1.0;
    struct Case {
        int item, rate;
        double scale, tolerance;
    };
    // Items: 3 PCM 16 stereo, 2 PCM 8 mono, 5 mu-law stereo, 8 A-law mono, 0 the web format.
    for (const Case& c :
         {Case{3, 44100, s16, 1e-6}, Case{2, 22050, 1.0, 1e-6}, Case{5, 16000, 1.0, 0.016},
          Case{8, 8000, 1.0, 1e-6}, Case{0, 0, 1.0, 0.016}}) {
        SCOPED_TRACE(c.item);
        auto path = dir / ("w" + std::to_string(c.item) + ".au");
        auto format = Item(c.item, c.rate);
        const int ch = format->Channels();
        {
            // The writer lives in a block of its own, so it is gone before the reader and the two
            // tools open the file.
            Sun w;
            ASSERT_EQ(WriteWhole(w, path, format.get(), Signal(5001, ch)), 0);
        }
        Sun r;
        ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
        // The same 5001 holds for mono and stereo, since lengths are counted in frames.
        EXPECT_EQ(r.Length(), 5001);
        auto ours = ReadFrames(r, ch);
        auto sox = SoxFloats(dir, path);
        auto ff = FfmpegFloats(dir, path);
        ASSERT_EQ(sox.size(), ours.size());
        ASSERT_EQ(ff.size(), ours.size());
        EXPECT_LE(MaxDiff(ours, sox, c.scale), c.tolerance);
        EXPECT_LE(MaxDiff(ours, ff, c.scale), c.tolerance);
    }
}

TEST(SunWrite, SixteenBitStereoHeaderIsBigEndian) {
    TempDir dir;
    auto path = dir / "h.au";
    Sun w;
    auto f = Item(3, 44100);
    ASSERT_EQ(WriteWhole(w, path, f.get(), {0.5f, -0.25f, 0.0f, 1.0f}), 0);
    auto b = ReadAll(path);
    // The size field is 8, two frames of two 16-bit samples. 0.5 gives 0x4000, -0.25 gives -8192
    // or 0xE000, and 1.0 is held at 0x7FFF because 32768 does not fit.
    std::vector<uint8_t> expect =
        Au(24, 8, 3, 44100, 2, {0x40, 0x00, 0xE0, 0x00, 0, 0, 0x7F, 0xFF});
    EXPECT_EQ(b, expect);
}

TEST(SunRead, HeaderCasesAndQuestions) {
    TempDir dir;
    auto p = dir / "c.au";
    std::vector<uint8_t> pcm(40);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7);
    // The columns are those of the smp cases. Sizes 0xFFFFFFFF and 0 both mean up to the end of
    // the file and raise no question: 40 bytes are 20 frames of 16-bit mono or of 8-bit stereo. An
    // offset inside the header or past the end is replaced by 24, and a size of 400 is cut to the
    // 40 bytes present. With no host these repairs are made unasked. A single byte is less than
    // one 16-bit frame, so it counts as no audio.
    const std::vector<OpenCase> cases = {
        {"to end", Au(24, 0xFFFFFFFF, 3, 8000, 1, pcm), 1, 0, 20, 0},
        {"size zero", Au(24, 0, 2, 8000, 2, pcm), 1, 0, 20, 0},
        {"annotation", Au(40, 16, 2, 8000, 1, pcm, false, 16), 1, 0, 16, 0},
        {"offset 12 go on", Au(12, 40, 3, 8000, 1, pcm), 2, 0, 20, 1},
        {"offset 12 no host", Au(12, 40, 3, 8000, 1, pcm), 0, 0, 20, 0},
        {"offset 12 stop", Au(12, 40, 3, 8000, 1, pcm), 1, Berr::Damaged, 0, 1},
        {"offset past end", Au(1000, 40, 3, 8000, 1, pcm), 2, 0, 20, 1},
        {"size too big", Au(24, 400, 3, 8000, 1, pcm), 2, 0, 20, 1},
        {"size too big stop", Au(24, 400, 3, 8000, 1, pcm), 1, Berr::Damaged, 0, 1},
        {"rate 999", Au(24, 40, 3, 999, 1, pcm), 0, Berr::Damaged, 0, 0},
        {"rate 500001", Au(24, 40, 3, 500001, 1, pcm), 0, Berr::Damaged, 0, 0},
        {"three channels", Au(24, 40, 3, 8000, 3, pcm), 0, Berr::Damaged, 0, 0},
        {"no channels", Au(24, 40, 3, 8000, 0, pcm), 0, Berr::Damaged, 0, 0},
        {"encoding 5", Au(24, 40, 5, 8000, 1, pcm), 0, Berr::BadFormat, 0, 0},
        {"no data", Au(24, 0, 3, 8000, 1, {}), 0, Berr::NoAudio, 0, 0},
        {"one byte of 16-bit", Au(24, 1, 3, 8000, 1, {1}), 0, Berr::NoAudio, 0, 0},
        {"no magic", std::vector<uint8_t>(40, 'x'), 0, Berr::NoReader, 0, 0},
        {"short", {'.', 's', 'n', 'd'}, 0, Berr::NoReader, 0, 0},
    };
    ExpectOpenCases<Sun>(p, cases, 2);
    EXPECT_EQ(Sun().Open(W(dir / "missing.au").c_str(), 0), Berr::NotFound);
}

TEST(SunRead, LittleEndianHeaderMeansLittleEndianSamples) {
    TempDir dir;
    auto p = dir / "le.au";
    // Read low byte first, the data is 0x4000 and 0x7FFF. Read the other way, the first sample
    // would be 0x0040, or 64/32768, and the check on 0.5 would fail.
    WriteAll(p, Au(24, 4, 3, 8000, 1, {0x00, 0x40, 0xFF, 0x7F}, true));
    Sun s;
    ASSERT_EQ(s.Open(W(p).c_str(), 0), 0);
    float v[2];
    ASSERT_EQ(s.Read(v, 2), 2);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], 32767.0f / 32768);
}

TEST(SunFormat, WebFormatAndDescriptions) {
    TempDir dir;
    auto p = dir / "web.au";
    // The web format has some room around 8000 Hz: 8012 still counts, 8015 and 7999 do not.
    for (auto [rate, web] : {std::pair{8012, true}, {8015, false}, {7999, false}}) {
        SCOPED_TRACE(rate);
        WriteAll(p, Au(24, 10, 1, uint32_t(rate), 1, std::vector<uint8_t>(10, 0xFF)));
        Sun s;
        ASSERT_EQ(s.Open(W(p).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> f(s.NewFormat());
        EXPECT_EQ(static_cast<SunFormat*>(f.get())->Data().web, web);
        EXPECT_EQ(f->Rate(), rate);
        // A web file keeps its real rate in Rate() but is described with 8000 Hz. For the others
        // the kbps figure is cut, not rounded: 7999 * 8 / 1000 gives 63.
        if (web)
            EXPECT_STREQ(f->Description(), L"Java/Web, \u00B5-Law, 8000 Hz, 64 kbps, mono");
        else
            EXPECT_EQ(std::wstring(f->Description()),
                      L"\u00B5-Law, " + std::to_wstring(rate) + L" Hz, " +
                          std::to_wstring(rate * 8 / 1000) + L" kbps, mono");
    }
    // 44100 * 16 * 2 is 1411200 bits per second, cut to 1411 kbps.
    EXPECT_STREQ(Item(3, 44100)->Description(), L"PCM signed 16 bit, 44100 Hz, 1411 kbps, stereo");
    EXPECT_STREQ(Item(7)->Description(), L"A-Law, stereo");
    EXPECT_STREQ(Item(2)->Description(), L"PCM signed 8 bit, mono");
    Sun fresh;
    Bbase::Owned<Bap::Format> def(fresh.NewFormat());
    EXPECT_TRUE(static_cast<SunFormat*>(def.get())->Data().web);
    EXPECT_EQ(def->Rate(), 8000);
    // Equality: flag 4 frees the rate; the web flag and the encoding must agree.
    EXPECT_TRUE(Item(4, 8000)->Equals(Item(4, 16000).get()));
    // Both are mu-law, so the web flag alone has to keep them apart.
    EXPECT_FALSE(Item(0)->Equals(Item(6, 8000).get()));
    EXPECT_FALSE(Item(5)->Equals(Item(7).get()));
    auto f = Item(1);
    EXPECT_EQ(f->SetChannels(3), Berr::NotSupported);
    EXPECT_EQ(f->SetRate(500001), Berr::NotSupported);
    // Setting the rate to 0 is refused, although an item taken from the list can have no rate yet.
    EXPECT_EQ(f->SetRate(0), Berr::NotSupported);
    SunFormatList list;
    EXPECT_EQ(list.count, 9);
    // Valid indexes run from 0 to 8; one step outside at either end gives null.
    EXPECT_EQ(list.Item(9), nullptr);
    EXPECT_EQ(list.Item(-1), nullptr);
    EXPECT_EQ(list.Item(3)->Flags(), 5);
}

TEST(SunWrite, CreateRefusesWhatItCannotWrite) {
    TempDir dir;
    Sun w;
    auto noRate = Item(1);
    EXPECT_EQ(w.Create(W(dir / "a.au").c_str(), noRate.get()), Berr::BadFormat);
    EXPECT_EQ(w.Create(W(dir / "a.au").c_str(), nullptr), Berr::BadFormat);
    // A format object of another module's type: its rate is filled in, so a missing rate cannot be
    // the cause of the refusal.
    RawFormat raw;
    raw.rate = 8000;
    EXPECT_EQ(w.Create(W(dir / "a.au").c_str(), &raw), Berr::BadFormat);
    // None of the three refused calls may leave a file open, and this is how it shows.
    EXPECT_EQ(w.CloseWrite(), Berr::NotOpen);
    // With a rate the same format is accepted, so the later refusal for c.au comes from the folder
    // that does not exist.
    ASSERT_EQ(noRate->SetRate(8000), 0);
    ASSERT_NO_FATAL_FAILURE(
        ExpectOneFileAtATime(w, W(dir / "a.au"), W(dir / "b.au"), noRate.get()));
    EXPECT_EQ(w.Create(W(dir / "no/such/c.au").c_str(), noRate.get()), Berr::CreateFailed);
    // A recording abandoned without CloseWrite still gets its header when the object goes.
    {
        Sun d;
        ASSERT_EQ(d.Create(W(dir / "d.au").c_str(), noRate.get()), 0);
        float x[2] = {0.1f, 0.2f};
        ASSERT_EQ(d.Write(x, 1), 0);
    }
    // The 24 header bytes plus two bytes for the one frame written.
    EXPECT_EQ(ReadAll(dir / "d.au").size(), 26u);
}

TEST(SunRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.au";
    std::vector<uint8_t> pcm(200);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 13);
    // The header is followed by 8 bytes of annotation, so the offset is 32; the 200 bytes of data
    // make 50 frames of four bytes.
    auto good = Au(32, 200, 3, 8000, 2, pcm, false, 8);
    TestHost host(2);
    MutationLoop(good, [&](const std::vector<uint8_t>& bytes) {
        WriteAll(p, bytes);
        Sun s;
        s.Init(nullptr, &host);
        int code = s.Open(W(p).c_str(), 0);
        if (code == 0) {
            EXPECT_GT(s.Length(), 0);
            // A loose limit: a frame takes at least one byte, so a reader that believed a mutated
            // size field would go past it. Drain then shows that the promised frames can really be
            // read.
            EXPECT_LE(s.Length(), int64_t(bytes.size()));
            EXPECT_EQ(Drain(s, 2), s.Length());
        } else {
            EXPECT_EQ(s.Length(), 0);
        }
    });
}

// The five small formats through the audio manager: written by the module's writer, found by
// probing (never for the headerless Dialogic files) and opened by their hints.
TEST(SmallFormats, OpenThroughTheManagerByProbeAndHint) {
    TempDir dir;
    AudioManager manager(GetBuiltInAudioInterface(), L"");
    struct Case {
        const wchar_t* name;
        const char* file;
        bool probes;
    };
    for (const Case& c :
         {Case{L"Sun", "a.au", true}, Case{L"Sound Blaster", "a.voc", true},
          Case{L"MIDI Instrument Sample", "a.sds", true}, Case{L"Sample Vision", "a.smp", true},
          Case{L"Dialogic", "a.vox", false}}) {
        SCOPED_TRACE(Text::ToUtf8(c.name));
        auto path = dir / c.file;
        Bbase::Owned<Bap::AudioFile> writer(manager.Create(BuiltInModuleName, c.name));
        ASSERT_TRUE(writer);
        Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
        ASSERT_TRUE(list && list->count > 0);
        // The last item is cloned because the list owns it, and the clone is given a rate, which a
        // list item may lack and a writer can insist on.
        Bbase::Owned<Bap::Format> format(list->Item(list->count - 1)->Clone());
        ASSERT_EQ(format->SetRate(8000), 0);
        ASSERT_EQ(WriteWhole(*writer, path, format.get(), Signal(500, format->Channels())), 0);
        // Must equal what MakeFormatHint builds from an opened file: the format name, a blank and
        // the module part in angle brackets.
        const std::wstring hint = std::wstring(c.name) + L" <Brevix*>";
        if (c.probes) {
            Bbase::Owned<Bap::AudioFile> probed(OpenAudioFile(W(path).c_str(), true));
            ASSERT_TRUE(probed);
            EXPECT_EQ(MakeFormatHint(*probed), hint);
            EXPECT_EQ(probed->Length(), 500);
            Bbase::Owned<Bap::AudioFile> hinted(OpenAudioFileWithHint(W(path).c_str(), hint, true));
            ASSERT_TRUE(hinted);
            EXPECT_EQ(hinted->Length(), 500);
        } else {
            // Opened without its format, a headerless reader refuses the file.
            int code = 0;
            // The open functions report failure by throwing, so the code is taken from the
            // exception; it stays 0, and the check fails, if nothing is thrown.
            try {
                Bbase::Owned<Bap::AudioFile> f(OpenAudioFileWithHint(W(path).c_str(), hint, true));
            } catch (const Berr::Exception& e) {
                code = e.Code();
            }
            EXPECT_EQ(code, Berr::BadFormat);
            // Cleared so that the second check cannot pass or fail on the first one's code.
            code = 0;
            try {
                Bbase::Owned<Bap::AudioFile> f(OpenAudioFile(W(path).c_str(), true));
            } catch (const Berr::Exception& e) {
                code = e.Code();
            }
            // The two codes differ because the hint leads to a reader that then lacks a format,
            // whereas probing finds no reader that claims the file.
            EXPECT_EQ(code, Berr::NoReader);
        }
    }
}
