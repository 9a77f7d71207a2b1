/*
 * Checks headerless audio files, where the caller has to supply the format, and the small
 * temporary format that carries its own header. Raw is measured against sox for reading and
 * against itself for writing, with the format passed to Open by OpenRaw and to Create directly.
 * Further tests cover refused formats, the rules and descriptions of RawFormat, and saving
 * settings through VectorStream. The Tmp test builds its files byte by byte, since that class only
 * reads.
 */
#include "audiofile/formats/raw.h"

#include <gtest/gtest.h>

#include "audiofile/formats/temp.h"
#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

RawFormat Format(int encoding, int bits, int ch, int rate, bool isSigned = true, bool big = false) {
    RawFormat f;
    f.encoding = encoding;
    f.bits = bits;
    f.channels = ch;
    f.rate = rate;
    f.isSigned = isSigned;
    f.bigEndian = big;
    return f;
}

// Open takes the format as an integer holding the address of a Bap::Format. The cast to that base
// comes first because an integer keeps no type, and the address of a base part may differ from
// that of the whole object. Temporaries are fine as arguments, as they live until the call has
// returned.
int OpenRaw(const fs::path& p, const RawFormat& f, Raw& raw) {
    return raw.Open(W(p).c_str(), reinterpret_cast<intptr_t>(static_cast<const Bap::Format*>(&f)));
}

// A settings stream over a byte vector; fails when it runs dry.
class VectorStream : public Bbase::SettingsStream {
public:
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool reading = false;
    // One method serves both directions: with reading off it appends to bytes, with reading on it
    // copies out from pos. A request beyond the end copies nothing and leaves pos where it was.
    bool Transfer(void* buffer, int n) override {
        if (reading) {
            if (pos + size_t(n) > bytes.size()) return false;
            std::memcpy(buffer, bytes.data() + pos, size_t(n));
            pos += size_t(n);
        } else {
            auto* p = static_cast<uint8_t*>(buffer);
            bytes.insert(bytes.end(), p, p + n);
        }
        return true;
    }
};

} // namespace

TEST(Raw, ReadsEncodingsLikeSox) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    auto src = dir / "src.wav";
    // A failed assertion inside SoxSynth would only leave that helper; the wrapper makes it end
    // this test as well.
    ASSERT_NO_FATAL_FAILURE(
        SoxSynth(src, 16000, 2, 16, {"0.3", "sine", "500", "sine", "700", "gain", "-2"}));
    struct Case {
        std::string name;
        std::vector<std::string> soxType;
        RawFormat format;
        double scale, tolerance;
    };
    std::vector<Case> cases = {
        {"s16be",
         {"-e", "signed", "-b", "16", "-B"},
         Format(0, 16, 2, 16000, true, true),
         1.0,
         1e-6},
        {"u16", {"-e", "unsigned", "-b", "16", "-L"}, Format(0, 16, 2, 16000, false), 1.0, 1e-4},
        {"s8", {"-e", "signed", "-b", "8"}, Format(0, 8, 2, 16000), 1.0, 1e-6},
        {"u8", {"-e", "unsigned", "-b", "8"}, Format(0, 8, 2, 16000, false), 1.0, 1e-6},
        {"s24be",
         {"-e", "signed", "-b", "24", "-B"},
         Format(0, 24, 2, 16000, true, true),
         1.0,
         1e-6},
        {"s32", {"-e", "signed", "-b", "32", "-L"}, Format(0, 32, 2, 16000), 1.0, 1e-6},
        {"f32be",
         {"-e", "float", "-b", "32", "-B"},
         Format(6, 32, 2, 16000, true, true),
         1.0,
         1e-7},
        {"f64", {"-e", "float", "-b", "64", "-L"}, Format(6, 64, 2, 16000), 1.0, 1e-7},
        {"alaw", {"-e", "a-law", "-b", "8"}, Format(2, 0, 2, 16000), 1.0, 1e-6},
    };
    // For each case sox encodes the source to a raw file, then decodes that same file to floats as
    // the reference. Whatever the encoding loses is therefore in both results, and the tolerance
    // covers only differences in decoding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = dir / (c.name + ".raw");
        std::vector<std::string> args = {"sox", src.string(), "-t", "raw"};
        args.insert(args.end(), c.soxType.begin(), c.soxType.end());
        args.push_back(raw.string());
        ASSERT_EQ(Tool(args), 0);
        auto ref = dir / (c.name + ".f32");
        std::vector<std::string> back = {"sox", "-t", "raw", "-r", "16000", "-c", "2"};
        back.insert(back.end(), c.soxType.begin(), c.soxType.end());
        back.insert(back.end(),
                    {raw.string(), "-t", "raw", "-e", "float", "-b", "32", "-L", ref.string()});
        ASSERT_EQ(Tool(back), 0);
        auto expect = ReadFloats(ref);
        Raw r;
        ASSERT_EQ(OpenRaw(raw, c.format, r), 0);
        // Length counts frames, while the reference holds single values, two to a frame.
        EXPECT_EQ(r.Length(), int64_t(expect.size() / 2));
        auto got = ReadFrames(r, 2);
        EXPECT_EQ(got.size(), expect.size());
        EXPECT_LE(MaxDiff(got, expect, c.scale), c.tolerance);
    }
}

TEST(Raw, WritesAndReadsBackEveryCoder) {
    TempDir dir;
    std::vector<float> input(2000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::sin(0.01 * double(i)) * 0.9);
    RawFormatList list;
    ASSERT_EQ(list.count, 50);
    int written = 0;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<RawFormat*>(list.Item(i));
        if (f->encoding == RawFormat::AsciiFloat || f->encoding == RawFormat::AsciiInt16 ||
            f->encoding == RawFormat::AsciiPreciseFloat || f->encoding == RawFormat::AsciiInt24)
            continue; // text: sizes vary with the values (TextEncodingsWriteAndReadBackAsNumbers)
        SCOPED_TRACE(f->Description());
        RawFormat format = *f;
        format.rate = 8000;
        // Bytes reserved in front of the sound, so that the size check and the reading offset are
        // tested with something other than 0.
        format.headerBytes = 5;
        auto path = dir / "out.raw";
        {
            // The writer lives in its own block, so it is gone before the file is measured and
            // opened again.
            Raw w;
            ASSERT_EQ(w.Create(W(path).c_str(), &format), 0);
            int frames = int(input.size()) / format.channels;
            ASSERT_EQ(w.Write(input.data(), frames), 0);
            ASSERT_EQ(w.CloseWrite(), 0);
        }
        // The 2000 input values are written whatever the channel count, so a format with 2 bytes a
        // sample gives 5 + 2000 x 2 = 4005 bytes.
        EXPECT_EQ(int64_t(fs::file_size(path)),
                  5 + int64_t(input.size()) * format.BytesPerSample());
        Raw r;
        ASSERT_EQ(OpenRaw(path, format, r), 0);
        auto got = ReadFrames(r, format.channels);
        ASSERT_EQ(got.size(), input.size());
        // The tolerances follow the step size: 8 bits have steps of 1/128 = 0.0078, 12 bits of
        // 1/2048 = 0.0005, and 16 bits of about 0.00003. Encodings other than PCM and float get
        // the widest limit.
        double tol = format.encoding != 0 && format.encoding != 6 ? 0.035
                     : format.bits == 8                           ? 0.01
                     : format.bits == 12                          ? 0.001
                                                                  : 1e-4;
        EXPECT_LE(MaxDiff(got, input), tol);
        ++written;
    }
    // Of the 50 entries, 8 are text and were skipped. The count keeps the loop from passing with
    // fewer formats than intended.
    EXPECT_EQ(written, 42);
}

TEST(Raw, TextEncodingsWriteAndReadBackAsNumbers) {
    TempDir dir;
    std::vector<float> input(400);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::sin(0.05 * double(i)) * 0.8);
    const struct {
        int encoding;
        double tolerance;
    } cases[] = {{RawFormat::AsciiFloat, 1e-5},
                 {RawFormat::AsciiPreciseFloat, 1e-7},
                 {RawFormat::AsciiInt16, 1.0 / 32768},
                 {RawFormat::AsciiInt24, 1.0 / 8388608}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        RawFormat format = Format(c.encoding, 0, 2, 8000);
        auto path = dir / "out.txt";
        {
            Raw w;
            ASSERT_EQ(w.Create(W(path).c_str(), &format), 0);
            ASSERT_EQ(w.Write(input.data(), int(input.size()) / 2), 0);
            ASSERT_EQ(w.CloseWrite(), 0);
        }
        auto text = ReadAll(path);
        ASSERT_FALSE(text.empty());
        // The first sample is sin(0) = 0, so the file must begin with its digit, without any
        // header before it.
        EXPECT_EQ(text[0], '0');
        Raw r;
        ASSERT_EQ(OpenRaw(path, format, r), 0);
        auto got = ReadFrames(r, 2);
        // The number of values is checked loosely here: more than 200 of the 400 must come back.
        EXPECT_GT(got.size(), input.size() / 2);
        EXPECT_LE(MaxDiff(got, input), c.tolerance);
    }
    // Text made by hand: one value a line, any line end.
    WriteAll(dir / "hand.txt", std::vector<uint8_t>{'0', '.', '5', '\n', '-', '0', '.', '2', '5',
                                                    '\r', '\n', '1', '\n'});
    Raw r;
    ASSERT_EQ(OpenRaw(dir / "hand.txt", Format(RawFormat::AsciiFloat, 0, 1, 8000), r), 0);
    auto got = ReadFrames(r, 1);
    ASSERT_GE(got.size(), 3u);
    EXPECT_FLOAT_EQ(got[0], 0.5f);
    EXPECT_FLOAT_EQ(got[1], -0.25f);
    EXPECT_FLOAT_EQ(got[2], 1.0f);
}

TEST(Raw, RefusesWhatDescribesNoFrame) {
    TempDir dir;
    auto p = dir / "x.raw";
    WriteAll(p, {1, 2, 3, 4});
    Raw r;
    // Channels 0 and a new format's 0 bits describe no frame: 16, not a division by zero.
    EXPECT_EQ(OpenRaw(p, Format(0, 16, 0, 8000), r), Berr::BadFormat);
    EXPECT_EQ(OpenRaw(p, Format(0, 0, 1, 8000), r), Berr::BadFormat);
    EXPECT_EQ(OpenRaw(p, Format(0, 16, 1, 0), r), Berr::BadFormat);
    // A 0 in place of the format address means no format was given, which is an error here, as the
    // file itself says nothing about its contents.
    EXPECT_EQ(r.Open(W(p).c_str(), 0), Berr::BadFormat);
    // TmpFormat can be passed where a RawFormat is expected, and its fields are filled in, yet Raw
    // refuses it because it belongs to another module.
    TmpFormat other;
    other.rate = 8000;
    other.bits = 16;
    EXPECT_EQ(OpenRaw(p, other, r), Berr::BadFormat);
    // Shorter than a frame: 11; exactly one frame: length 1.
    EXPECT_EQ(OpenRaw(p, Format(0, 24, 2, 8000), r), Berr::NoAudio);
    EXPECT_EQ(OpenRaw(p, Format(0, 16, 2, 8000), r), 0);
    EXPECT_EQ(r.Length(), 1);
    // A header as long as the file is not read as a header, and leaves no sound.
    RawFormat h = Format(0, 8, 1, 8000);
    h.headerBytes = 4;
    EXPECT_EQ(OpenRaw(p, h, r), Berr::NoAudio);
    // Three of the four bytes become the header, which the format keeps, and the last one is a
    // single 8-bit mono frame.
    h.headerBytes = 3;
    ASSERT_EQ(OpenRaw(p, h, r), 0);
    EXPECT_EQ(r.Current().header, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.Length(), 1);
    EXPECT_EQ(OpenRaw(dir / "missing.raw", Format(0, 8, 1, 8000), r), Berr::NotFound);
}

TEST(Raw, FormatRulesAndSettings) {
    // The two differ only in byte order. That has no meaning for single-byte samples, so they are
    // equal, while the 16-bit pair below is not.
    RawFormat a = Format(0, 8, 1, 8000, true, false), b = Format(0, 8, 1, 8000, true, true);
    EXPECT_TRUE(a.Equals(&b));
    RawFormat c = Format(0, 16, 1, 8000, true, false), d = Format(0, 16, 1, 8000, true, true);
    EXPECT_FALSE(c.Equals(&d));
    // Channels 0 is accepted by the setter although Open refuses it, so a successful SetChannels
    // does not mean the format is usable.
    EXPECT_EQ(c.SetChannels(0), 0);
    EXPECT_EQ(c.SetChannels(3), Berr::NotSupported);
    EXPECT_EQ(c.SetRate(500001), Berr::NotSupported);
    EXPECT_EQ(c.SetBitsPerSecond(5), Berr::NotSupported);
    RawFormat e = Format(0, 16, 2, 44100);
    // The bit rate is 44100 x 16 x 2 = 1411200 bits a second, shown as 1411 kbps with the rest cut
    // off.
    EXPECT_STREQ(e.Description(), L"PCM signed 16 bit, little endian, 44100 Hz, 1411 kbps, stereo");
    RawFormat six = Format(6, 32, 6, 48000);
    EXPECT_STREQ(six.Description(),
                 L"IEEE float signed 32 bit, little endian, 48000 Hz, 9216 kbps, 6 channel");
    // With rate 0 the description leaves out both the rate and the bit rate that would be derived
    // from it.
    RawFormat mu = Format(1, 0, 1, 0);
    EXPECT_STREQ(mu.Description(), L"\u00B5-Law, mono");
    RawFormatList list;
    EXPECT_EQ(list.Item(50), nullptr);
    EXPECT_EQ(list.Item(14)->Flags(), 0x15); // 16-bit signed little-endian stereo: default

    Raw raw;
    raw.Current() = Format(2, 0, 2, 22050, false, true);
    raw.Current().headerBytes = 7;
    VectorStream out;
    ASSERT_TRUE(raw.SaveSettings(&out));
    EXPECT_EQ(out.bytes.size(), 30u);
    Raw other;
    VectorStream in;
    in.bytes = out.bytes;
    in.reading = true;
    ASSERT_TRUE(other.LoadSettings(&in));
    EXPECT_TRUE(other.Current().Equals(&raw.Current()));
    EXPECT_EQ(other.Current().headerBytes, 7);
    // A different first byte makes loading return false without an exception. Setting pos to 0
    // rewinds the stream, which the load before had consumed.
    in.bytes[0] = 2;
    in.pos = 0;
    EXPECT_FALSE(other.LoadSettings(&in));
    // Now the first byte is accepted again but only 10 of the 30 bytes are there. Running out of
    // data throws, unlike the refusal above.
    in.bytes.resize(10);
    in.bytes[0] = 1;
    in.pos = 0;
    EXPECT_THROW(other.LoadSettings(&in), Bbase::ConfigException);
}

TEST(Tmp, ReadsItsHeaderAndRefusesWriting) {
    TempDir dir;
    // Lays out the 12-byte header: four letters, the rate in four bytes and the channels in two,
    // both lowest byte first, and two bytes that must be zero. The samples follow as floats with
    // the values 0, 0.01, 0.02 and so on.
    auto make = [&](const fs::path& p, uint32_t rate, uint16_t ch, uint16_t zero, size_t floats) {
        std::vector<uint8_t> v = {'B', 'X', 'T', 'M'};
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(rate >> (8 * i)));
        v.push_back(uint8_t(ch));
        v.push_back(uint8_t(ch >> 8));
        v.push_back(uint8_t(zero));
        v.push_back(uint8_t(zero >> 8));
        for (size_t i = 0; i < floats; ++i) {
            float f = float(i) / 100;
            uint8_t b[4];
            std::memcpy(b, &f, 4);
            v.insert(v.end(), b, b + 4);
        }
        WriteAll(p, v);
        return v;
    };
    auto good = make(dir / "a.tmp", 44100, 2, 0, 10);
    EXPECT_TRUE(Tmp::Probe(nullptr, good.data(), int(good.size()), L".tmp"));
    EXPECT_FALSE(Tmp::Probe(nullptr, good.data(), int(good.size()), L".wav"));
    // Twelve bytes are the header alone, which is not enough for the probe.
    EXPECT_FALSE(Tmp::Probe(nullptr, good.data(), 12, L".tmp"));
    Tmp t;
    ASSERT_EQ(t.Open(W(dir / "a.tmp").c_str(), 0), 0);
    // Ten floats in two channels are five frames; the last value is 9 / 100 = 0.09.
    EXPECT_EQ(t.Length(), 5);
    auto frames = ReadFrames(t, 2);
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_FLOAT_EQ(frames[9], 0.09f);
    Bbase::Owned<Bap::Format> f(t.NewFormat());
    EXPECT_STREQ(f->Name(), L"Brevix Tmp File");
    EXPECT_EQ(f->Rate(), 44100);
    // Opened by name, a file with another extension reads normally.
    make(dir / "b.wav", 8000, 1, 0, 3);
    Tmp byName;
    EXPECT_EQ(byName.Open(W(dir / "b.wav").c_str(), 0), 0);
    // Each row spoils one thing in an otherwise valid file. Most bad fields count as damage, but a
    // rate of 0 gives BadFormat and a header without samples gives NoAudio.
    struct Bad {
        uint32_t rate;
        uint16_t ch, zero;
        size_t floats;
        int code;
    } bad[] = {{8000, 3, 0, 4, Berr::Damaged}, {500001, 1, 0, 4, Berr::Damaged},
               {8000, 1, 1, 4, Berr::Damaged}, {8000, 0, 0, 4, Berr::Damaged},
               {0, 1, 0, 4, Berr::BadFormat},  {8000, 1, 0, 0, Berr::NoAudio}};
    for (const auto& b : bad) {
        make(dir / "c.tmp", b.rate, b.ch, b.zero, b.floats);
        Tmp x;
        EXPECT_EQ(x.Open(W(dir / "c.tmp").c_str(), 0), b.code) << b.rate << " " << b.ch;
    }
    // The letters are right but the header ends after 5 bytes, which is reported as no audio. The
    // next file is long enough and has the wrong letters, so it is reported as not being this
    // format at all.
    WriteAll(dir / "short.tmp", {'B', 'X', 'T', 'M', 0});
    EXPECT_EQ(t.Open(W(dir / "short.tmp").c_str(), 0), Berr::NoAudio);
    WriteAll(dir / "magic.tmp", std::vector<uint8_t>(20, 'x'));
    EXPECT_EQ(t.Open(W(dir / "magic.tmp").c_str(), 0), Berr::NoReader);
    // The format is one that this class produced itself, so the refusal concerns writing as such
    // and not the format.
    EXPECT_EQ(t.Create(W(dir / "d.tmp").c_str(), f.get()), Berr::NotSupported);
    EXPECT_EQ(t.Write(nullptr, 0), Berr::NotSupported);
    EXPECT_EQ(t.CloseWrite(), Berr::NotSupported);
    EXPECT_EQ(t.NewFormatList(), nullptr);
    EXPECT_EQ(Tmp::Entry().flags, 0x40);
    EXPECT_EQ(Raw::Entry().flags, 0x1C1);
}
