/*
 * Builds small XAC files byte by byte and checks how the reader treats them, and checks files made
 * by the writer by reading them back or by looking at fixed offsets. The hand-made files start
 * from a header, get chunks appended, and have their length field filled in last, because only
 * then is the size known. They are opened from a temporary directory, where needed with a host
 * that answers questions and a metadata object that collects tags and cues. The last test writes
 * several formats and looks up the module for each file.
 */
#include "audiofile/formats/xac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "audiofile/formats/aiff.h"
#include "audiofile/formats/matlab.h"
#include "audiofile/formats/numtext_format.h"
#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of x, least significant first, and drops the rest: Le(v, 0x118, 2)
// adds 0x18 and 0x01. At most 8 bytes may be asked for, since shifting a 64-bit value by 64 or
// more is undefined.
void Le(Bytes& v, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
// Copies exactly eight characters and no terminator, so n must hold at least eight; shorter names
// are filled up with spaces in the literal.
void Name(Bytes& v, const char* n) {
    v.insert(v.end(), n, n + 8);
}
// Aligns to the start of v, not of the file. Blocks built in a vector of their own still end up
// aligned, because the 72-byte header and the 16-byte chunk heads before them are multiples of 8.
void Pad(Bytes& v) {
    while (v.size() % 8)
        v.push_back(0);
}
// The result is 72 bytes long, with the encoding at 32, the block size at 48, the rate at 60, the
// channels at 68 and the bits at 70. The default formatSize of 40 is the distance from offset 32
// to the end.
Bytes Header(uint32_t rate = 8000, int ch = 1, int bits = 16, const char* enc = "PCM     ",
             uint64_t formatSize = 40) {
    Bytes v = {'X', 'A', 'C', 'F', 'F', '1', '0', '0'};
    // Placeholder that Finish overwrites once the chunks are in place.
    Le(v, 0, 8);
    Name(v, "FORMAT  ");
    Le(v, formatSize, 8);
    Name(v, enc);
    Name(v, "NONE    ");
    Le(v, uint64_t(ch * bits / 8), 4);
    Le(v, 1, 4);
    Le(v, 0, 4);
    Le(v, rate, 4);
    Le(v, uint64_t(bits) * rate * uint64_t(ch), 4);
    Le(v, uint64_t(ch), 2);
    Le(v, uint64_t(bits), 2);
    return v;
}
// The size field counts the data alone, neither the 16-byte head nor the padding. Passing `size`
// writes a different value while the data stays as it is, which is how damaged chunks are made.
void Chunk(Bytes& v, const char* name, const Bytes& data,
           std::optional<uint64_t> size = std::nullopt) {
    Name(v, name);
    Le(v, size.value_or(data.size()), 8);
    v.insert(v.end(), data.begin(), data.end());
    Pad(v);
}
// Writes 16-bit samples behind an 8-byte frame count. A countField of 0 or more replaces the count
// without changing the number of samples; a negative one means the true count.
Bytes Waveform(int frames, int ch = 1, int64_t countField = -1) {
    Bytes v;
    Le(v, uint64_t(countField < 0 ? frames : countField), 8);
    for (int i = 0; i < frames * ch; ++i)
        Le(v, uint16_t(int16_t(i * 37 - 500)), 2);
    return v;
}
// Patches the length field to the true file size - 16.
Bytes Finish(Bytes v) {
    // Needs at least the first 16 header bytes, or the subtraction wraps. Works on a copy, so the
    // caller's bytes keep their placeholder and can be finished again.
    uint64_t n = v.size() - 16;
    for (int i = 0; i < 8; ++i)
        v[8 + size_t(i)] = uint8_t(n >> (8 * i));
    return v;
}
Bytes Simple(int frames = 100) {
    Bytes v = Header();
    Chunk(v, "WAVEFORM", Waveform(frames));
    return Finish(v);
}
// Builds one entry for a DETAILS chunk. Its size counts the text and its NUL but not the padding,
// so "late" gives 5.
Bytes Detail(const char* name, const std::string& text,
             std::optional<uint64_t> size = std::nullopt) {
    Bytes v;
    Name(v, name);
    Le(v, size.value_or(text.size() + 1), 8);
    v.insert(v.end(), text.begin(), text.end());
    v.push_back(0);
    Pad(v);
    return v;
}

struct Opened {
    int code;
    int64_t length;
};
// The Xac object is gone on return, so its length is taken here. Tags and cues outlive it in meta,
// which belongs to the caller.
Opened OpenBytes(const TempDir& dir, const Bytes& bytes, Bap::Host* host = nullptr,
                 Bap::Metadata* meta = nullptr) {
    Xac x;
    const int code = WriteAndOpen(x, dir / "x.xac", bytes, host, meta);
    return {code, x.Length()};
}

std::vector<float> Sine(int frames, int ch) {
    return SineFrames(frames, ch, 0.6, 0.02);
}

XacFormat Format(int encoding, int bits, int ch, int rate) {
    XacFormat f;
    f.encoding = encoding;
    f.bits = bits;
    f.channels = ch;
    f.rate = rate;
    return f;
}

} // namespace

TEST(XacWrite, RoundTripsEveryListEncodingWithTagsAndMarkers) {
    TempDir dir;
    XacFormatList list;
    ASSERT_EQ(list.count, 10);
    EXPECT_EQ(list.Item(10), nullptr);
    EXPECT_EQ(list.Item(2)->Flags(), 0x15);
    EXPECT_EQ(list.Item(8)->Flags(), 0x4);
    for (int i = 0; i < list.count; ++i) {
        auto* item = static_cast<XacFormat*>(list.Item(i));
        SCOPED_TRACE(std::to_string(i));
        // SetRate changes the format, so it works on a clone; the list item is still read below
        // for its bits and encoding.
        Bbase::Owned<Bap::Format> f(item->Clone());
        ASSERT_EQ(f->SetRate(22050), 0);
        const int ch = f->Channels();
        auto p = dir / "rt.xac";
        TestMetadata meta;
        meta.Get(Bap::MetaKey::CueList, 1);
        // The later cue is added first, and the checks below expect the same order back, so
        // neither writer nor reader may sort by time.
        meta.cues->Add({0.5, L"M\u00fcnchen", L""});
        meta.cues->Add({0.01, L"two", L"a note"});
        meta.SetText(Bap::MetaKey::Title, L"T\u00eftle");
        meta.SetText(Bap::MetaKey::Composer, L"C");
        auto input = Sine(3333, ch);
        {
            Xac x;
            x.Init(&meta, nullptr);
            ASSERT_EQ(x.Create(W(p).c_str(), f.get()), 0);
            ASSERT_EQ(x.Write(input.data(), 1000), 0);
            // Two writes of unequal size must join without a gap. The offset counts floats, not
            // frames, hence the factor ch.
            ASSERT_EQ(x.Write(input.data() + 1000 * ch, 2333), 0);
            ASSERT_EQ(x.CloseWrite(), 0);
        }
        auto bytes = ReadAll(p);
        EXPECT_EQ(bytes.size() % 8, 0u);
        TestMetadata back;
        back.Get(Bap::MetaKey::CueList, 1);
        Xac r;
        r.Init(&back, nullptr);
        ASSERT_EQ(r.Open(W(p).c_str(), 0), 0);
        EXPECT_EQ(r.Length(), 3333);
        auto out = ReadFrames(r, ch);
        ASSERT_EQ(out.size(), input.size());
        const int bits = item->bits;
        // One step of a signed sample of this width: 1/32768 for 16 bits, 1/128 for 8. The cap of
        // 0.01 takes effect only below 8 bits, and the added 1e-7 leaves room for float rounding,
        // also where the tolerance is 0.
        double tolerance =
            item->encoding == RawFormat::IeeeFloat ? 0 : 1.0 / std::ldexp(1.0, bits - 1);
        EXPECT_LE(MaxDiff(out, input), std::min(tolerance, 0.01) + 1e-7);
        EXPECT_STREQ(back.GetText(Bap::MetaKey::Title), L"T\u00eftle");
        EXPECT_STREQ(back.GetText(Bap::MetaKey::Composer), L"C");
        ASSERT_EQ(back.cues->count, 2);
        EXPECT_DOUBLE_EQ(back.cues->Cue(0)->time, 0.5);
        EXPECT_STREQ(back.cues->Cue(0)->name, L"M\u00fcnchen");
        EXPECT_STREQ(back.cues->Cue(0)->text, L"");
        EXPECT_DOUBLE_EQ(back.cues->Cue(1)->time, 221.0 / 22050); // 220.5 + 0.5 truncated
        EXPECT_STREQ(back.cues->Cue(1)->text, L"a note");
        Bbase::Owned<Bap::Format> rf(r.NewFormat());
        EXPECT_TRUE(rf->Equals(f.get()));
        EXPECT_EQ(rf->Rate(), 22050);
        // A seek lands on the frame.
        ASSERT_EQ(r.Seek(3000), 0);
        std::vector<float> buf(size_t(10) * ch);
        ASSERT_EQ(r.Read(buf.data(), 10), 10);
        EXPECT_NEAR(buf[0], input[size_t(3000) * ch], std::min(tolerance, 0.01) + 1e-7);
    }
}

TEST(XacWrite, LayoutOfHeaderAndChunks) {
    TempDir dir;
    auto p = dir / "l.xac";
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    meta.cues->Add({1.0, L"n", L""});
    meta.SetText(Bap::MetaKey::Album, L"ab");
    {
        Xac x;
        x.Init(&meta, nullptr);
        // Three mono frames of two bytes each give 6 sample bytes, not a multiple of 8, so the
        // padding can be checked at the end of the file.
        auto f = Format(RawFormat::Pcm, 12, 1, 1000);
        ASSERT_EQ(x.Create(W(p).c_str(), &f), 0);
        auto s = Sine(3, 1);
        ASSERT_EQ(x.Write(s.data(), 3), 0);
        ASSERT_EQ(x.CloseWrite(), 0);
    }
    auto b = ReadAll(p);
    std::string s(b.begin(), b.end());
    EXPECT_EQ(s.substr(0, 8), "XACFF100");
    // The low two bytes of the length field are enough, as the file is far smaller than 65536
    // bytes.
    EXPECT_EQ(b[8] | b[9] << 8, int(b.size() - 16));
    EXPECT_EQ(b[70], 16); // 12-bit samples take two bytes
    EXPECT_EQ(b[48], 2);
    // DETAILS, MARKERS and WAVEFORM in this order, each at a multiple of 8.
    size_t d = s.find("DETAILS "), m = s.find("MARKERS "), w = s.find("WAVEFORM");
    ASSERT_EQ(d, 72u);
    EXPECT_LT(d, m);
    EXPECT_LT(m, w);
    EXPECT_EQ(m % 8, 0u);
    EXPECT_EQ(w % 8, 0u);
    EXPECT_EQ(b[d + 8], 24);          // "ALBUM   ", size 3, "ab\0" padded to 8
    EXPECT_EQ(b[d + 24], 3);          // text size with its NUL
    // The marker count is at m + 16 and the marker's own name at m + 24, so its size is at m + 32.
    // The 16 stands for an 8-byte position and two 4-byte text lengths.
    EXPECT_EQ(b[m + 32], 2 + 0 + 16); // marker: name "n\0", empty note
    EXPECT_EQ(b[m + 54], 0);          // note length 0
    EXPECT_EQ(b[w + 8], 8 + 6);       // frame count and three 2-byte samples
    EXPECT_EQ(b[w + 16], 3);
    EXPECT_EQ(b.size(), w + 16 + 8 + 8); // 6 sample bytes padded to 8

    auto f24 = Format(RawFormat::Pcm, 24, 2, 1000);
    {
        Xac x;
        ASSERT_EQ(x.Create(W(p).c_str(), &f24), 0);
        auto s2 = Sine(2, 2);
        ASSERT_EQ(x.Write(s2.data(), 2), 0);
        ASSERT_EQ(x.CloseWrite(), 0);
    }
    b = ReadAll(p);
    EXPECT_EQ(b[70], 24);
    // Without metadata the WAVEFORM chunk follows the header directly, so its size is at 80: 8 for
    // the frame count plus 2 frames of 2 channels at 3 bytes.
    EXPECT_EQ(b[72 + 8], 8 + 12);
}

// Runs a table of files against expected return codes; the length is compared only where the open
// succeeds. A rate or channel count of 0 must give 8, while 99 Hz or 3 channels must give 16.
TEST(XacRead, HeaderChecksAndWalkRules) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes file;
        int code;
        int64_t length;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", Simple(), 0, 100});
    Bytes bad = Simple();
    bad[3] = 'X';
    cases.push_back({"magic", bad, 15, 0});
    const Bytes full = Simple();
    // Cut after Finish, so the length field still describes the full 296-byte file while the
    // header stops at byte 40.
    cases.push_back({"short header", Bytes(full.begin(), full.begin() + 40), 8, 0});
    auto withHeader = [](Bytes h) {
        Chunk(h, "WAVEFORM", Waveform(10));
        return Finish(h);
    };
    cases.push_back({"format size", withHeader(Header(8000, 1, 16, "PCM     ", 41)), 8, 0});
    cases.push_back({"rate 0", withHeader(Header(0)), 8, 0});
    cases.push_back({"rate 99", withHeader(Header(99)), 16, 0});
    cases.push_back({"channels 0", withHeader(Header(8000, 0)), 8, 0});
    cases.push_back({"channels 3", withHeader(Header(8000, 3)), 16, 0});
    cases.push_back({"bits 65", withHeader(Header(8000, 1, 65)), 16, 0});
    cases.push_back({"encoding", withHeader(Header(8000, 1, 16, "ADPCM   ")), 16, 0});
    cases.push_back({"float 16", withHeader(Header(8000, 1, 16, "FLOAT   ")), 16, 0});
    // Exactly 96 bytes: an empty sample chunk.
    Bytes empty = Header();
    Chunk(empty, "WAVEFORM", Waveform(0));
    cases.push_back({"empty waveform", Finish(empty), 11, 0});
    Bytes none = Header();
    Chunk(none, "OTHER   ", Bytes(16, 1));
    cases.push_back({"no waveform", Finish(none), 11, 0});
    Bytes zero = Header();
    Chunk(zero, "OTHER   ", {}, 0);
    Chunk(zero, "WAVEFORM", Waveform(10));
    cases.push_back({"zero size chunk", Finish(zero), 8, 0});
    // A frame count beyond the data: the length is what the chunk holds.
    Bytes over = Header();
    Chunk(over, "WAVEFORM", Waveform(10, 1, 1000));
    cases.push_back({"count beyond data", Finish(over), 0, 10});
    // Sizes near 2^64 must not wrap the walk back to an earlier position.
    for (uint64_t huge : {~uint64_t(0), ~uint64_t(0) - 7, uint64_t(1) << 63}) {
        // With 2^64 - 8 a plain sum wraps: 72 + 16 + (2^64 - 8) is 80, inside the chunk's own
        // head. 2^64 - 1 becomes 0 when rounded up to a multiple of 8, and 2^63 is negative as a
        // signed number.
        Bytes h = Header();
        Chunk(h, "OTHER   ", Bytes(8), huge);
        Chunk(h, "WAVEFORM", Waveform(10));
        cases.push_back({"huge size", Finish(h), 11, 0});
        Bytes d = Header();
        // Here the huge size sits in an entry inside a DETAILS chunk whose own size is right, so
        // the walk must still reach WAVEFORM.
        Bytes details = Detail("TITLE   ", "x", huge);
        Chunk(d, "DETAILS ", details);
        Chunk(d, "WAVEFORM", Waveform(10));
        cases.push_back({"huge detail", Finish(d), 0, 10});
    }
    // An answer of 1 ends an open with 17, as the next test shows, so a file that raises a
    // question would miss its expected code. The huge chunk sizes are opened without a host.
    TestHost stop(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMetadata meta;
        auto r = OpenBytes(dir, c.file, c.name == "huge size" ? nullptr : &stop, &meta);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.length, c.length);
        }
    }
    // 96 bytes is a file whose sample chunk holds no frames, and Probe must refuse it; one byte
    // more with a proper start is enough.
    EXPECT_FALSE(Xac::Probe(L"", Finish(empty).data(), 96, L""));
    auto s = Simple();
    EXPECT_TRUE(Xac::Probe(L"", s.data(), 97, L""));
}

TEST(XacRead, QuestionsAndTheirAnswers) {
    TempDir dir;
    // A length field beyond the file.
    Bytes big = Simple();
    // The true length is 280, or 0x118. Replacing its second byte gives 0x1018, which claims 4120
    // bytes for a file of 296.
    big[9] = 0x10;
    // Answer 2 lets the open go on; answer 1 stops it with 17.
    TestHost yes(2), no(1);
    EXPECT_EQ(OpenBytes(dir, big, &yes).code, 0);
    ASSERT_EQ(yes.asked.size(), 1u);
    EXPECT_EQ(yes.asked[0], Bap::Question::InternalSize);
    EXPECT_EQ(OpenBytes(dir, big, &no).code, 17);

    // WAVEFORM before DETAILS: the order question once, details still read.
    Bytes order = Header();
    Chunk(order, "WAVEFORM", Waveform(10));
    Chunk(order, "DETAILS ", Detail("TITLE   ", "late"));
    // The two WAVEFORM chunks differ in length, so the 12 frames expected below show that the
    // later one counts.
    Chunk(order, "WAVEFORM", Waveform(12));
    TestHost yes2(2);
    TestMetadata meta;
    auto r = OpenBytes(dir, Finish(order), &yes2, &meta);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.length, 12);
    ASSERT_EQ(yes2.asked.size(), 1u);
    EXPECT_EQ(yes2.asked[0], Bap::Question::BadOrder);
    EXPECT_STREQ(meta.GetText(Bap::MetaKey::Title), L"late");
    TestHost no2(1);
    EXPECT_EQ(OpenBytes(dir, Finish(order), &no2).code, 17);

    // A chunk running past the length: cut after the question.
    Bytes cut = Simple(100);
    // Leaves 256 of 296 bytes. The chunk claims 208 bytes but 168 remain, and without the 8-byte
    // count that is 160 bytes, or 80 frames. Finish then corrects the length field, so that
    // InternalSize is not asked as well.
    cut.resize(cut.size() - 40);
    cut = Finish(cut);
    TestHost yes3(2);
    r = OpenBytes(dir, cut, &yes3);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.length, 80);
    EXPECT_EQ(yes3.asked, std::vector<std::wstring>{Bap::Question::InconsistentData});
}

TEST(XacRead, DamagedDetailsAndMarkersEndOnlyTheirOwnParsing) {
    TempDir dir;
    Bytes details;
    auto d1 = Detail("ARTIST  ", "Ann");
    details.insert(details.end(), d1.begin(), d1.end());
    // Claims 1000 bytes although the DETAILS chunk ends long before. The artist in front of it
    // must be kept, and no genre may be set.
    auto d2 = Detail("GENRE   ", "runs past", 1000);
    details.insert(details.end(), d2.begin(), d2.end());
    Bytes markers;
    Le(markers, 3, 8);
    // nameLength is passed apart from the name so that the two can disagree; the marker's size
    // field always matches the bytes really written.
    auto marker = [&](const std::string& name, uint32_t nameLength) {
        Bytes m;
        // The position is in frames: 44100 at the header's rate of 44100 is the 1.0 second
        // expected below.
        Le(m, 44100, 8);
        Le(m, nameLength, 4);
        m.insert(m.end(), name.begin(), name.end());
        Le(m, 0, 4);
        Name(markers, "MARKER  ");
        Le(markers, m.size(), 8);
        markers.insert(markers.end(), m.begin(), m.end());
        Pad(markers);
    };
    marker(std::string("ok\xff", 3), 3); // the last byte is forced to NUL
    marker("bad", 0);                    // a name length of 0 ends the markers
    marker("never", 5);
    Bytes v = Header(44100);
    Chunk(v, "DETAILS ", details);
    Chunk(v, "MARKERS ", markers);
    Chunk(v, "WAVEFORM", Waveform(20));
    TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    auto r = OpenBytes(dir, Finish(v), nullptr, &meta);
    ASSERT_EQ(r.code, 0);
    EXPECT_STREQ(meta.GetText(Bap::MetaKey::Author), L"Ann");
    EXPECT_EQ(meta.GetText(Bap::MetaKey::Genre), nullptr);
    ASSERT_EQ(meta.cues->count, 1);
    EXPECT_STREQ(meta.cues->Cue(0)->name, L"ok");
    EXPECT_DOUBLE_EQ(meta.cues->Cue(0)->time, 1.0);
}

TEST(XacWrite, CreateRules) {
    TempDir dir;
    auto p = W(dir / "c.xac");
    Xac x;
    RawFormat raw;
    raw.rate = 8000;
    EXPECT_EQ(x.Create(p.c_str(), &raw), 16);
    auto f = Format(RawFormat::Pcm, 16, 3, 8000);
    EXPECT_EQ(x.Create(p.c_str(), &f), 16);
    f = Format(RawFormat::Pcm, 16, 2, 0);
    EXPECT_EQ(x.Create(p.c_str(), &f), 16);
    f = Format(RawFormat::Pcm, 72, 2, 8000);
    EXPECT_EQ(x.Create(p.c_str(), &f), 16);
    f = Format(RawFormat::MuLaw, 8, 2, 8000);
    EXPECT_EQ(x.Create(p.c_str(), &f), 16);
    // The refused formats must not leave a file open for writing, so CloseWrite has nothing to
    // close and returns 19.
    EXPECT_EQ(x.CloseWrite(), 19);
    f = Format(RawFormat::IeeeFloat, 64, 1, 8000);
    // A fatal check inside the helper returns only from the helper; the macro makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(ExpectOneFileAtATime(x, p, p, &f));
    XacFormat d;
    // 16 bits * 44100 Hz * 2 channels is 1411200 bits per second, shown as 1411 kbps.
    EXPECT_STREQ(d.Description(), L"PCM signed 16 bit, 44100 Hz, 1411 kbps, stereo");
    EXPECT_EQ(d.Flags(), 0x10);
}

TEST(XacRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    Bytes markers;
    Le(markers, 1, 8);
    Name(markers, "MARKER  ");
    // The name "a" and the note "no" count with their NULs, 2 and 3 bytes, beside the 16 fixed
    // ones.
    Le(markers, 2 + 3 + 16, 8);
    Le(markers, 5, 8);
    Le(markers, 2, 4);
    markers.insert(markers.end(), {'a', 0});
    Le(markers, 3, 4);
    markers.insert(markers.end(), {'n', 'o', 0});
    Pad(markers);
    Bytes v = Header(8000, 2);
    Chunk(v, "DETAILS ", Detail("TITLE   ", "t"));
    Chunk(v, "MARKERS ", markers);
    Chunk(v, "WAVEFORM", Waveform(30, 2));
    // Holds a tag, a marker with a note and stereo samples, so damage can land in the data of each
    // of these chunks.
    const Bytes good = Finish(v);
    auto p = dir / "m.xac";
    auto tryOpen = [&](const Bytes& bytes) { return OpenMutated<Xac>(p, bytes, true); };
    EXPECT_EQ(tryOpen(good), 0);
    // The codes for damaged copies are ignored: an open may succeed or fail, as long as it
    // returns.
    MutationLoop(
        good, [&](const Bytes& m) { tryOpen(m); }, 400, 77);
}

// ---- Probing through the built-in table ----------------------------------------------------

TEST(XacRegistry, FilesWeWriteAreFoundByProbing) {
    TempDir dir;
    auto s = Sine(200, 1);
    // Returns nothing because gtest's ASSERT macros need a void function. s holds 200 mono
    // samples, so the formats passed in must have one channel.
    auto write = [&](Bap::AudioFile& file, const fs::path& p, const Bap::Format& f) {
        ASSERT_EQ(file.Create(W(p).c_str(), &f), 0);
        ASSERT_EQ(file.Write(s.data(), 200), 0);
        ASSERT_EQ(file.CloseWrite(), 0);
    };
    struct Case {
        std::string file;
        const wchar_t* module;
    };
    XacFormat xf;
    xf.channels = 1;
    Xac x;
    write(x, dir / "a.xac", xf);
    AiffFormat af;
    af.channels = 1;
    af.rate = 8000;
    Aiff a;
    write(a, dir / "a.aif", af);
    // af keeps its rate and channel count from one write to the next; only the fields that differ
    // are set again.
    af.kind = AiffFormat::AppleC;
    write(a, dir / "a.aifc", af);
    af.kind = AiffFormat::Amiga;
    af.bits = 8;
    write(a, dir / "a.iff", af);
    MatFormat mf;
    mf.rate = 8000;
    Mat m;
    write(m, dir / "a.mat", mf);
    TextFormat tf;
    tf.encoding = RawFormat::AsciiFloat;
    tf.rate = 8000;
    RawText t;
    write(t, dir / "a.txt", tf);
    // The AIFF entries share one probe: the first of them ("Apple") wins for every kind.
    for (const Case& c :
         {Case{"a.xac", L"Extended Audio"}, Case{"a.aif", L"Apple"}, Case{"a.aifc", L"Apple"},
          Case{"a.iff", L"Apple"}, Case{"a.mat", L"Matlab"}, Case{"a.txt", L"Numerical Text"}}) {
        SCOPED_TRACE(c.file);
        // Finding the module and opening the file are separate steps, so Open follows before the
        // length is checked.
        Bbase::Owned<Bap::AudioFile> file(OpenByContent(W(dir / c.file).c_str()));
        ASSERT_TRUE(file);
        EXPECT_STREQ(file->Name(), c.module);
        ASSERT_EQ(file->Open(W(dir / c.file).c_str(), 0), 0);
        EXPECT_EQ(file->Length(), 200);
    }
}
