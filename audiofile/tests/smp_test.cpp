/*
 * Checks the smp reader and writer against sox, against files built byte by byte and against
 * mutated files. A file is a 116-byte header with the sample count at offset 112, then 16-bit
 * little-endian mono samples, then a 215-byte trailer with the rate at offset 203. The trailer is
 * found through the count, so a wrong count also misplaces the rate, and many of the cases turn on
 * that. The fixed parts add up to 331 bytes, the number behind the length limits used below.
 */
#include "audiofile/formats/smp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Header with `count`, the samples, and a trailer with `rate` (no trailer when rate < 0).
std::vector<uint8_t> SmpFile(uint32_t count, const std::vector<int16_t>& samples, int64_t rate) {
    std::vector<uint8_t> v(116, ' ');
    std::memcpy(v.data(), "SOUND SAMPLE DATA 2.1 ", 22);
    Put32(v.data() + 112, count);
    for (int16_t s : samples) {
        v.push_back(uint8_t(s));
        // Goes through uint16_t so that the shift works on the plain bit pattern: -2 is 0xFFFE and
        // is stored as FE FF.
        v.push_back(uint8_t(uint16_t(s) >> 8));
    }
    if (rate >= 0) {
        size_t at = v.size();
        v.resize(at + 215, 0);
        Put32(v.data() + at + 203, uint32_t(rate));
    }
    return v;
}

Bbase::Owned<Bap::Format> Format(int rate) {
    // The local object only serves to carry the rate; the caller owns the clone, which outlives
    // it.
    SmpFormat f;
    f.SetRate(rate);
    return Bbase::Owned<Bap::Format>(f.Clone());
}

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

TEST(SmpRead, DecodesWhatSoxWritesAndSoxReadsOurs) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(SoxSynth(src, 22050, 1, 16, {"0.3", "sine", "440", "gain", "-2"}));
    const double s16 = 1.0;
    auto out = dir / "sox.smp";
    ASSERT_EQ(Tool({"sox", src.string(), out.string()}), 0);
    auto expect = SoxFloats(dir, out);
    ASSERT_FALSE(expect.empty());
    Bbase::Owned<Bap::AudioFile> file;
    Bbase::Owned<Bap::Format> f;
    ASSERT_NO_FATAL_FAILURE(OpenProbed(out, L"Sample Vision", file, f));
    EXPECT_EQ(f->Rate(), 22050);
    EXPECT_EQ(f->Channels(), 1);
    EXPECT_EQ(file->Length(), int64_t(expect.size()));
    auto got = ReadFrames(*file, 1, 333);
    ASSERT_EQ(got.size(), expect.size());
    // One 16-bit step is 1/32768, about 3.05e-5, so this tolerance lets no sample be off by even
    // one step.
    EXPECT_LE(MaxDiff(got, expect, s16), 1e-6);
    ASSERT_EQ(file->Seek(1234), 0);
    float x;
    ASSERT_EQ(file->Read(&x, 1), 1);
    EXPECT_EQ(x, got[1234]);
    // Ours, read back by sox.
    auto path = dir / "ours.smp";
    auto format = Format(22050);
    Smp w;
    ASSERT_EQ(WriteWhole(w, path, format.get(), got), 0);
    auto theirs = SoxFloats(dir, path);
    ASSERT_EQ(theirs.size(), got.size());
    EXPECT_LE(MaxDiff(got, theirs, s16), 1e-6);
    EXPECT_EQ(Tool({"soxi", "-r", path.string()}, (dir / "rate.txt").string()), 0);
    EXPECT_EQ(ReadText(dir / "rate.txt"), "22050\n");
}

TEST(SmpWrite, HeaderAndTrailerLayout) {
    TempDir dir;
    auto path = dir / "w.smp";
    auto format = Format(44100);
    Smp w;
    ASSERT_EQ(WriteWhole(w, path, format.get(), {0.5f, -1.0f, 1.0f}), 0);
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 116u + 6u + 215u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 22), "SOUND SAMPLE DATA 2.1 ");
    EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 82),
              "These are the default comments for a SampleVision soundfile.");
    EXPECT_EQ(std::string(b.begin() + 82, b.begin() + 112), "Untitled" + std::string(22, ' '));
    EXPECT_EQ(U32(b.data() + 112), 3u);
    // 0.5 becomes 0x4000 and -1.0 becomes 0x8000. 1.0 would need 32768, which does not fit, so it
    // is held at 0x7FFF. Each is stored low byte first.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 116, b.begin() + 122),
              (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F}));
    const uint8_t* t = b.data() + 122;
    EXPECT_EQ(t[0] | t[1], 0);
    // Two tables of eight entries: 11 bytes each from offset 2, ending at 2 + 88 = 90, then 14
    // bytes each from 90, ending at 90 + 112 = 202, where the single byte checked after the loop
    // stands.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(U32(t + 2 + 11 * i), 0xFFFFFFFFu);
        EXPECT_EQ(U32(t + 6 + 11 * i), 0u);
        EXPECT_EQ(t[10 + 11 * i] | t[11 + 11 * i] | t[12 + 11 * i], 0);
        EXPECT_EQ(std::string(t + 90 + 14 * i, t + 100 + 14 * i), "Untitled  ");
        EXPECT_EQ(U32(t + 100 + 14 * i), 0xFFFFFFFFu);
    }
    EXPECT_EQ(t[202], 60);
    EXPECT_EQ(U32(t + 203), 44100u);
    EXPECT_EQ(U32(t + 207), 0u);
    EXPECT_EQ(U32(t + 211), 0xFFFFFFFFu);
    // Read back: rate and samples; the name and comment are the defaults.
    Smp r;
    ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
    EXPECT_EQ(r.Length(), 3);
    Bbase::Owned<Bap::Format> f(r.NewFormat());
    EXPECT_EQ(f->Rate(), 44100);
    EXPECT_EQ(f->Flags(), 4);
    EXPECT_EQ(std::memcmp(r.ReadFormat().Header() + 82, "Untitled", 8), 0);
    auto back = ReadFrames(r, 1);
    EXPECT_LE(MaxDiff(back, {0.5f, -1.0f, 32767.0f / 32768}), 1e-7);
}

TEST(SmpRead, SizesRatesAndQuestions) {
    TempDir dir;
    auto p = dir / "c.smp";
    std::vector<int16_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Without its trailer the end of the file is read as the trailer: the count shrinks to
    // (length - 331) / 2 = 92, and the trailer starts after those samples.
    auto noTrailer = SmpFile(200, std::vector<int16_t>(200, 0), -1);
    // The samples end at 116 + 2 * 92 = 300, so the rate goes to 503, still inside the 516 bytes.
    Put32(noTrailer.data() + 116 + 2 * 92 + 203, 8000);
    // After the bytes, a row gives the host's answer (2 goes on, 1 stops, 0 is no host), the
    // expected code, the length and the number of questions. With count 4 over ten samples the
    // trailer is sought at 124 instead of 136; its rate field then falls on zero bytes, so the
    // file is damaged. With count 50 the 351 bytes leave room for (351 - 331) / 2 = 10 samples.
    const std::vector<OpenCase> cases = {
        {"whole", SmpFile(10, ten, 8000), 0, 0, 10, 0},
        {"count below the data", SmpFile(4, ten, 8000), 0, Berr::Damaged, 0, 0},
        {"count too big, go on", SmpFile(50, ten, 8000), 2, 0, 10, 1},
        {"count too big, stop", SmpFile(50, ten, 8000), 1, Berr::Damaged, 0, 1},
        {"no trailer", noTrailer, 0, 0, 92, 0},
        {"no trailer, bad rate", SmpFile(200, std::vector<int16_t>(200, 0), -1), 0, Berr::Damaged,
         0, 0},
        {"header and trailer only", SmpFile(0, {}, 8000), 0, Berr::NoAudio, 0, 0},
        {"header and trailer, count 5", SmpFile(5, {}, 8000), 2, Berr::NoAudio, 0, 1},
        {"header and trailer, count 5, stop", SmpFile(5, {}, 8000), 1, Berr::Damaged, 0, 1},
        {"shorter than header and trailer", SmpFile(100, std::vector<int16_t>(50, 0), -1), 2,
         Berr::NoAudio, 0, 1},
        {"header only", SmpFile(100, {}, -1), 2, Berr::NoAudio, 0, 1},
        {"header only, count 0", SmpFile(0, {}, -1), 2, Berr::NoAudio, 0, 0},
        {"rate 999", SmpFile(10, ten, 999), 0, Berr::Damaged, 0, 0},
        {"rate 500001", SmpFile(10, ten, 500001), 0, Berr::Damaged, 0, 0},
        {"not smp", std::vector<uint8_t>(400, 'S'), 0, Berr::NoReader, 0, 0},
        {"short", std::vector<uint8_t>(50, 'S'), 0, Berr::NoReader, 0, 0},
    };
    ExpectOpenCases<Smp>(p, cases, 1);
    // The samples end where the trailer begins: a count below the data with a valid rate there
    // reads only the counted samples.
    auto shortCount = SmpFile(4, {0, 1, 2, 3}, 8000);
    auto extra = std::vector<uint8_t>(12, 0x7F);
    shortCount.insert(shortCount.end(), extra.begin(), extra.end());
    WriteAll(p, shortCount);
    Smp s;
    ASSERT_EQ(s.Open(W(p).c_str(), 0), 0);
    EXPECT_EQ(s.Length(), 4);
    EXPECT_EQ(Drain(s, 1), 4);
}

TEST(SmpFormat, ListDescriptionAndErrors) {
    SmpFormatList list;
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.Item(1), nullptr);
    EXPECT_STREQ(list.Item(0)->Description(), L"PCM signed 16 bit, mono");
    // 22050 * 16 is 352800 bits per second, cut to 352 kbps. The list's own item has no rate, so
    // its description leaves both figures out.
    EXPECT_STREQ(Format(22050)->Description(), L"PCM signed 16 bit, 22050 Hz, 352 kbps, mono");
    EXPECT_EQ(list.Item(0)->Flags(), 4);
    EXPECT_EQ(list.Item(0)->SetChannels(2), Berr::NotSupported);
    EXPECT_EQ(list.Item(0)->SetRate(500001), Berr::NotSupported);
    // The rates differ, 0 against 8000, and the formats still count as equal.
    EXPECT_TRUE(list.Item(0)->Equals(Format(8000).get()));
    TempDir dir;
    Smp w;
    EXPECT_EQ(w.Create(W(dir / "a.smp").c_str(), list.Item(0)), Berr::BadFormat); // rate 0
    auto f = Format(8000);
    ASSERT_NO_FATAL_FAILURE(ExpectOneFileAtATime(w, W(dir / "a.smp"), W(dir / "b.smp"), f.get()));
    EXPECT_EQ(w.CloseWrite(), Berr::NotOpen);
    Smp fresh;
    Bbase::Owned<Bap::Format> def(fresh.NewFormat());
    EXPECT_EQ(def->Rate(), 0);
    EXPECT_EQ(def->Flags(), 4);
}

TEST(SmpRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.smp";
    std::vector<int16_t> samples(60);
    // From i = 33 the product passes 32767 and wraps, so the samples take both signs.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i * 1000);
    auto good = SmpFile(60, samples, 22050);
    TestHost host(2);
    MutationLoop(good, [&](const std::vector<uint8_t>& bytes) {
        WriteAll(p, bytes);
        Smp s;
        s.Init(nullptr, &host);
        int code = s.Open(W(p).c_str(), 0);
        if (code == 0) {
            EXPECT_GT(s.Length(), 0);
            // The cast to a signed type comes before the subtraction, so a file shorter than 331
            // bytes gives a limit of zero or less instead of a huge unsigned number.
            EXPECT_LE(s.Length(), (int64_t(bytes.size()) - 331) / 2);
            EXPECT_EQ(Drain(s, 1), s.Length());
        } else {
            EXPECT_EQ(s.Length(), 0);
        }
    });
}
