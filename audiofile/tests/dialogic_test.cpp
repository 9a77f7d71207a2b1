#include "audiofile/formats/dialogic.h"

#include <gtest/gtest.h>

#include <random>

#include "audiofile/formats/raw.h"
#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

VoxFormat Adpcm(int rate = 8000, int64_t offset = 0) {
    VoxFormat f({VoxFormat::Adpcm, rate, 12, offset});
    return f;
}

double Rms(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0) {
    double sum = 0;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = from; i < n; ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return n > from ? std::sqrt(sum / double(n - from)) : 0.0;
}

} // namespace

TEST(VoxAdpcm, StepFunctionAndEdgeCodes) {
    VoxState s;
    EXPECT_EQ(s.Decode(0), 0); // diff 16 >> 3 = 2 from the initial -2
    EXPECT_EQ(s.index, 0);
    s.index = 48;
    s.Step(7);
    EXPECT_EQ(s.index, 48);
    s.index = 0;
    s.Step(0);
    EXPECT_EQ(s.index, 0);
    // Bit 3 negates; bits 2..0 add step, step / 2, step / 4 to step / 8.
    VoxState t;
    t.index = 10; // step 41
    EXPECT_EQ(t.Step(0xF), -(5 + 41 + 20 + 10));
    // The prediction stays within -2047..2047.
    VoxState u;
    for (int i = 0; i < 100; ++i)
        u.Decode(7);
    EXPECT_EQ(u.predicted, 2047);
    for (int i = 0; i < 100; ++i)
        u.Decode(15);
    EXPECT_EQ(u.predicted, -2047);
}

TEST(VoxAdpcm, SilenceEncodesAsAlternatingCodes) {
    TempDir dir;
    auto path = dir / "z.vox";
    VoxFormat f = Adpcm();
    Vox w;
    ASSERT_EQ(WriteWhole(w, path, &f, std::vector<float>(8, 0.0f)), 0);
    EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{0x00, 0x80, 0x80, 0x80}));
    // An odd count codes its last sample into both halves of the last byte.
    ASSERT_EQ(WriteWhole(w, path, &f, std::vector<float>(3, 0.0f)), 0);
    EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{0x00, 0x80}));
}

TEST(VoxRead, LengthCountsTheBytesAfterTheOffset) {
    TempDir dir;
    auto path = dir / "o.vox";
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37);
    WriteAll(path, bytes);
    struct Case {
        int type;
        int64_t offset;
        int code;
        int64_t length;
    };
    for (const Case& c : {Case{0, 0, 0, 2000}, Case{0, 100, 0, 1800}, Case{0, 999, 0, 2},
                          Case{0, 1000, Berr::NoAudio, 0}, Case{0, 5000, Berr::NoAudio, 0},
                          Case{1, 10, 0, 990}, Case{2, 0, 0, 1000}}) {
        SCOPED_TRACE(c.offset);
        VoxFormat f({c.type, 8000, 12, c.offset});
        Vox v;
        ASSERT_EQ(v.Open(W(path).c_str(), intptr_t(&f)), c.code);
        EXPECT_EQ(v.Length(), c.length);
        if (c.code == 0) {
            // Every counted frame can be read.
            EXPECT_EQ(Drain(v, 1), c.length);
            Bbase::Owned<Bap::Format> nf(v.NewFormat());
            auto* vf = static_cast<VoxFormat*>(nf.get());
            EXPECT_EQ(vf->Data().offset, c.offset);
            EXPECT_EQ(vf->Data().type, c.type);
            EXPECT_EQ(vf->Flags(), 8); // flag 4 cleared
        }
    }
    // The samples after an offset are those of the bytes after it.
    VoxFormat mu({VoxFormat::MuLaw, 8000, 12, 10});
    Vox v;
    ASSERT_EQ(v.Open(W(path).c_str(), intptr_t(&mu)), 0);
    float x[2];
    ASSERT_EQ(v.Read(x, 2), 2);
    EXPECT_EQ(x[0], MuLawDecode(bytes[10]));
    EXPECT_EQ(x[1], MuLawDecode(bytes[11]));
    // Seeking back to the start restarts the predictor: the same frames again. An odd frame
    // lands inside a byte, and every seek there gives the same frames.
    VoxFormat a = Adpcm();
    Vox s;
    ASSERT_EQ(s.Open(W(path).c_str(), intptr_t(&a)), 0);
    std::vector<float> first(4), again(4), odd(3), odd2(3);
    ASSERT_EQ(s.Read(first.data(), 4), 4);
    ASSERT_EQ(s.Seek(0), 0);
    ASSERT_EQ(s.Read(again.data(), 4), 4);
    EXPECT_EQ(first, again);
    ASSERT_EQ(s.Seek(101), 0);
    ASSERT_EQ(s.Read(odd.data(), 3), 3);
    ASSERT_EQ(s.Seek(101), 0);
    ASSERT_EQ(s.Read(odd2.data(), 3), 3);
    EXPECT_EQ(odd, odd2);
    ASSERT_EQ(s.Seek(1999), 0);
    float second[3];
    EXPECT_EQ(s.Read(second, 3), 1);
}

// The decoder's predictions read as fractions of the coder's limit, 2047: from the initial -2
// the codes 7 and 0 predict 28 and then 28 + 34 / 8 (the index has moved up by 8, to step 34).
TEST(VoxRead, PredictionsReadAsFractionsOfTheLimit) {
    TempDir dir;
    auto path = dir / "s.vox";
    WriteAll(path, {0x70, 0x77});
    VoxFormat f = Adpcm();
    Vox v;
    ASSERT_EQ(v.Open(W(path).c_str(), intptr_t(&f)), 0);
    float x[4];
    ASSERT_EQ(v.Read(x, 4), 4);
    EXPECT_EQ(x[0], 28.0f / 2047.0f);
    EXPECT_EQ(x[1], 32.0f / 2047.0f);
    // A full-scale input codes as the limit itself and climbs there.
    auto out = dir / "full.vox";
    Vox w;
    ASSERT_EQ(WriteWhole(w, out, &f, std::vector<float>(200, 1.0f)), 0);
    Vox r;
    ASSERT_EQ(r.Open(W(out).c_str(), intptr_t(&f)), 0);
    std::vector<float> back(200);
    ASSERT_EQ(r.Read(back.data(), 200), 200);
    EXPECT_EQ(back.back(), 1.0f);
}

TEST(VoxRead, OpenNeedsItsFormat) {
    TempDir dir;
    auto path = dir / "n.vox";
    WriteAll(path, std::vector<uint8_t>(10, 0x11));
    Vox v;
    EXPECT_EQ(v.Open(W(path).c_str(), 0), Berr::BadFormat);
    RawFormat raw;
    raw.rate = 8000;
    EXPECT_EQ(v.Open(W(path).c_str(), intptr_t(&raw)), Berr::BadFormat);
    VoxFormatList list;
    EXPECT_EQ(v.Open(W(path).c_str(), intptr_t(list.Item(0))), Berr::BadFormat); // rate 0
    EXPECT_EQ(v.Open(W(dir / "missing.vox").c_str(), intptr_t(list.Item(2))), Berr::NotFound);
    WriteAll(path, {});
    EXPECT_EQ(v.Open(W(path).c_str(), intptr_t(list.Item(2))), Berr::NoAudio);
    // Probing never claims a file; the module still makes objects by name.
    EXPECT_FALSE(Vox::Probe(W(path).c_str(), nullptr, 0, L".vox"));
    Bbase::Owned<Bap::AudioFile> named(OpenByName(L"Dialogic"));
    ASSERT_TRUE(named);
    EXPECT_STREQ(named->Name(), L"Dialogic");
    EXPECT_EQ(named->Flags(), 0x1C0);
}

TEST(VoxFormat, ListDescriptionsAndWriting) {
    VoxFormatList list;
    ASSERT_EQ(list.count, 9);
    EXPECT_EQ(list.Item(9), nullptr);
    EXPECT_STREQ(list.Item(0)->Description(), L"ADPCM 4 bit, mono");
    EXPECT_STREQ(list.Item(2)->Description(), L"ADPCM 4 bit, 8000 Hz, 32 kbps, mono");
    EXPECT_STREQ(list.Item(5)->Description(), L"\u00B5-Law 8000 Hz, 64 kbps, mono");
    EXPECT_STREQ(list.Item(7)->Description(), L"A-Law 6000 Hz, 48 kbps, mono");
    EXPECT_EQ(list.Item(1)->Flags(), 8);
    EXPECT_EQ(list.Item(2)->Flags(), 9);
    EXPECT_TRUE(list.Item(0)->Equals(list.Item(2)));
    EXPECT_FALSE(list.Item(1)->Equals(list.Item(2)));
    EXPECT_FALSE(list.Item(2)->Equals(list.Item(5)));
    EXPECT_EQ(list.Item(0)->SetChannels(2), Berr::NotSupported);
    EXPECT_EQ(list.Item(0)->SetChannels(1), 0);
    TempDir dir;
    Vox w;
    EXPECT_EQ(w.Create(W(dir / "a.vox").c_str(), list.Item(0)), Berr::BadFormat);
    ASSERT_NO_FATAL_FAILURE(
        ExpectOneFileAtATime(w, W(dir / "a.vox"), W(dir / "b.vox"), list.Item(2)));
    EXPECT_EQ(w.CloseWrite(), Berr::NotOpen);
    Vox fresh;
    Bbase::Owned<Bap::Format> def(fresh.NewFormat());
    EXPECT_EQ(def->Rate(), 8000);
    EXPECT_EQ(def->Flags(), 12);
}

TEST(VoxRead, AgreesWithSoxBothWays) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(SoxSynth(src, 8000, 1, 16, {"0.5", "sine", "440", "gain", "-6"}));
    auto source = SoxFloats(dir, src);
    ASSERT_FALSE(source.empty());
    // sox's ADPCM file, read by us and by sox.
    auto soxVox = dir / "sox.vox";
    ASSERT_EQ(Tool({"sox", src.string(), soxVox.string()}), 0);
    VoxFormat f = Adpcm();
    Vox v;
    ASSERT_EQ(v.Open(W(soxVox).c_str(), intptr_t(&f)), 0);
    auto ours = ReadFrames(v, 1);
    auto theirs = SoxFloats(dir, soxVox, "vox");
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.size(), source.size());
    // ADPCM is lossy (about 1% here), and sox rounds the step sums in one piece where the
    // Dialogic step function truncates each part: the predictions drift apart slowly.
    EXPECT_LT(Rms(ours, source, 100), 0.015);
    EXPECT_LT(Rms(ours, theirs, 100), 0.015);
    // Our ADPCM file, read by sox.
    auto ourVox = dir / "ours.vox";
    Vox w;
    ASSERT_EQ(WriteWhole(w, ourVox, &f, source), 0);
    auto back = SoxFloats(dir, ourVox, "vox");
    ASSERT_EQ(back.size(), source.size());
    Vox r;
    ASSERT_EQ(r.Open(W(ourVox).c_str(), intptr_t(&f)), 0);
    auto self = ReadFrames(r, 1);
    EXPECT_LT(Rms(self, source, 100), 0.015);
    EXPECT_LT(Rms(back, source, 100), 0.04);
    // The law codings are exact: A-law bytes decode alike in both.
    VoxFormat al({VoxFormat::ALaw, 8000, 0, 0});
    auto alVox = dir / "ours.al";
    Vox a;
    ASSERT_EQ(WriteWhole(a, alVox, &al, source), 0);
    auto alSox = SoxFloats(dir, alVox, "al");
    Vox ar;
    ASSERT_EQ(ar.Open(W(alVox).c_str(), intptr_t(&al)), 0);
    auto alOurs = ReadFrames(ar, 1);
    ASSERT_EQ(alOurs.size(), alSox.size());
    EXPECT_LE(MaxDiff(alOurs, alSox), 1e-6);
    auto soxAl = dir / "sox.al";
    ASSERT_EQ(Tool({"sox", src.string(), "-t", "al", soxAl.string()}), 0);
    Vox ar2;
    ASSERT_EQ(ar2.Open(W(soxAl).c_str(), intptr_t(&al)), 0);
    auto alOurs2 = ReadFrames(ar2, 1);
    auto alSox2 = SoxFloats(dir, soxAl, "al");
    ASSERT_EQ(alOurs2.size(), alSox2.size());
    EXPECT_LE(MaxDiff(alOurs2, alSox2), 1e-6);
}

TEST(VoxRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.vox";
    std::vector<uint8_t> good(300);
    for (size_t i = 0; i < good.size(); ++i)
        good[i] = uint8_t(i * 91);
    std::mt19937 rng(7);
    for (int type : {0, 1, 2}) {
        MutationLoop(
            good,
            [&](const std::vector<uint8_t>& bytes) {
                WriteAll(p, bytes);
                VoxFormat f({type, 8000, 12, int64_t(rng() % 400)});
                Vox v;
                int code = v.Open(W(p).c_str(), intptr_t(&f));
                if (code == 0) {
                    EXPECT_EQ(Drain(v, 1), v.Length());
                } else {
                    EXPECT_EQ(code, Berr::NoAudio);
                }
            },
            100);
    }
}
