/*
 * Exercises the text format reader and writer through real files in a temporary directory. The
 * writing tests take a format from ListFormat, pass samples through Write, then compare either the
 * values from ReadBack or the exact bytes of the file. The reading tests go the other way:
 * WriteText puts a hand-made header and body on disk and ReadBack reports the open code, length
 * and values. HeaderLine states the fixed 80-byte first line for both directions, so a change of
 * that layout shows up in nearly all of these tests.
 */
#include "audiofile/formats/numtext_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// Pads with blanks to 78 characters and adds CR LF, which makes exactly 80 bytes. The resize also
// cuts longer text, so a header above 78 characters would lose its end, closing bracket included.
std::string HeaderLine(const std::string& text) {
    std::string h = text;
    h.resize(78, ' ');
    return h + "\r\n";
}

void WriteText(const fs::path& p, const std::string& header, const std::string& body) {
    std::string all = HeaderLine(header) + body;
    WriteAll(p, std::vector<uint8_t>(all.begin(), all.end()));
}

struct Read {
    int code;
    int64_t length;
    std::vector<float> values;
};
// Samples are read only after a successful open, so a failed one gives its code with an empty
// value list. The length is taken in both cases, straight after Open and before any frame is
// consumed.
Read ReadBack(const fs::path& p, int channels) {
    RawText t;
    int code = t.Open(W(p).c_str(), 0);
    Read r{code, t.Length(), {}};
    if (code == 0) r.values = ReadFrames(t, channels, 777);
    return r;
}

// Returns a copy of the first entry that matches both encoding and channels, with the rate set on
// the copy, so the result does not depend on the local list that ends here. Without a match the
// caller gets a default TextFormat.
TextFormat ListFormat(int encoding, int channels, int rate) {
    TextFormatList list;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<TextFormat*>(list.Item(i));
        if (f->encoding == encoding && f->channels == channels) {
            TextFormat c = *f;
            c.SetRate(rate);
            return c;
        }
    }
    return {};
}

// Feeds interleaved samples in blocks of at most 1500 frames, so that output has to continue
// correctly across calls. A failed ASSERT leaves only this helper; the calling test runs on and
// fails at its own checks.
void Write(const fs::path& p, const RawFormat& f, const std::vector<float>& s) {
    RawText t;
    ASSERT_EQ(t.Create(W(p).c_str(), &f), 0);
    const int ch = f.channels;
    // The position counts single values while n counts frames, hence the factor ch. For 9001
    // stereo frames this gives six writes of 1500 frames and a last one of 1.
    for (size_t at = 0; at < s.size(); at += size_t(1500) * ch) {
        int n = int(std::min<size_t>(1500, (s.size() - at) / size_t(ch)));
        ASSERT_EQ(t.Write(s.data() + at, n), 0);
    }
    ASSERT_EQ(t.CloseWrite(), 0);
}

// Switches the process locale to one with a decimal comma while it lives.
class CommaLocale {
public:
    CommaLocale() {
        // The returned pointer belongs to the C library and may be overwritten by the next
        // setlocale call, so the name is copied into a string before the switch.
        old_ = std::setlocale(LC_ALL, nullptr);
        // A null result means the locale is not installed. The process locale is then unchanged,
        // and the tests still run, just without the decimal comma.
        active_ = std::setlocale(LC_ALL, "de_DE.utf8") != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string old_;
    bool active_ = false;
};

} // namespace

TEST(NumTextWrite, EveryListFormatRoundTripsWithoutTheLocale) {
    TempDir dir;
    // Must stay alive through both writing and reading, since number conversion in the C library
    // follows the process locale. Its destructor restores the old locale even when an ASSERT
    // returns early.
    CommaLocale comma; // numbers must still use '.' and read back
    TextFormatList list;
    ASSERT_EQ(list.count, 8);
    EXPECT_EQ(list.Item(0)->Flags(), 0x3D);
    EXPECT_EQ(list.Item(2)->Flags(), 0x3C);
    struct Case {
        int encoding;
        double tolerance;
    };
    for (const Case c :
         {Case{RawFormat::AsciiFloat, 1e-6}, Case{RawFormat::AsciiPreciseFloat, 1e-7},
          Case{RawFormat::AsciiInt16, 1.0 / 32768}, Case{RawFormat::AsciiInt24, 1.0 / 8388608}}) {
        for (int ch : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.encoding) + "x" + std::to_string(ch));
            auto p = dir / "rt.txt";
            // Enough values to cross the decoder's 32 KB input blocks several times.
            std::vector<float> input(size_t(9001) * ch);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = float(0.9 * std::sin(0.011 * double(i)));
            input[3] = 12.5f; // limited to 10
            Write(p, ListFormat(c.encoding, ch, 8000), input);
            // The expectation is changed only after writing: 12.5 went into the file's writer, 10
            // must come back.
            input[3] = 10.0f;
            auto r = ReadBack(p, ch);
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.length, 9001);
            ASSERT_EQ(r.values.size(), input.size());
            // For the integer encodings the tolerance is one whole step, not half of one, because
            // values are cut toward zero when written.
            EXPECT_LE(MaxDiff(r.values, input), c.tolerance);
            auto text = ReadText(p);
            // The search starts behind the 80 header bytes, as the header line itself contains
            // commas between its fields.
            EXPECT_EQ(text.find(',', 80), std::string::npos); // no decimal commas
        }
    }
    if (!comma.Active()) GTEST_LOG_(INFO) << "de_DE.utf8 locale missing: ran in the C locale";
}

TEST(NumTextWrite, HeaderAndValueLines) {
    TempDir dir;
    auto p = dir / "h.txt";
    // Four values in two channels are two frames, and the header's Samples field counts frames, so
    // it says 2 while four lines follow. The -20 is limited to -10 on the way out.
    Write(p, ListFormat(RawFormat::AsciiFloat, 2, 44100), {0.5f, -0.25f, 1.0f, -20.0f});
    EXPECT_EQ(ReadText(p), HeaderLine("[ASCII 44100Hz, Channels: 2, Samples: 2, Flags: 0]") +
                               "0.500000 \r\n-0.250000 \r\n1.000000 \r\n-10.000000 \r\n");
    // Integers are cut toward zero: -0.99999 x 32768 = -32767.67 writes -32767.
    Write(p, ListFormat(RawFormat::AsciiInt16, 1, 8000), {0.5f, -0.99999f, -1.0f});
    EXPECT_EQ(ReadText(p), HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 3, Flags: 1]") +
                               "16384 \r\n-32767 \r\n-32768 \r\n");
    Write(p, ListFormat(RawFormat::AsciiPreciseFloat, 1, 8000), {0.125f});
    EXPECT_EQ(ReadText(p),
              HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 2]") + "0.125000000 \r\n");
    // The 24-bit scale is 8388608, so -0.5 becomes -4194304.
    Write(p, ListFormat(RawFormat::AsciiInt24, 1, 8000), {-0.5f});
    EXPECT_EQ(ReadText(p),
              HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 3]") + "-4194304 \r\n");
    // A format without header bytes (a fresh one) still gets the 80 header bytes.
    RawText t;
    Bbase::Owned<Bap::Format> fresh(t.NewFormat());
    auto* tf = static_cast<TextFormat*>(fresh.get());
    EXPECT_EQ(tf->headerBytes, 0);
    // The fresh format is one this module writes: ASCII float, not the raw PCM default.
    EXPECT_EQ(tf->encoding, RawFormat::AsciiFloat);
    // A rate has to be set before Create, which refuses a format with rate 0 (see CreateRules).
    tf->rate = 1000;
    Write(p, *tf, {0.25f});
    EXPECT_EQ(ReadText(p),
              HeaderLine("[ASCII 1000Hz, Channels: 1, Samples: 1, Flags: 0]") + "0.250000 \r\n");
}

TEST(NumTextRead, HeaderRulesAndNumberForms) {
    TempDir dir;
    auto p = dir / "r.txt";
    struct Case {
        std::string name, header, body;
        int channels, code;
        std::vector<float> values;
    };
    // Expected codes: 0 opens, 8 is a rate or channel count out of range, 11 a sample count of 0,
    // and 15 a header that does not parse. Integers follow C notation, so 010 is octal 8 and 0x10
    // is 16, both divided by 32768. As a float 0x10 is 16 too, but is limited to 10, and -0x1.8p1
    // is -(1.5 x 2) = -3. An incomplete exponent is dropped, so 0x1p gives 1. The Samples field
    // does not guarantee that many frames: the odd stereo case announces 2 and delivers 1.
    const std::vector<Case> cases = {
        {"flags 9 is float",
         "[ASCII 8000Hz, Channels: 1, Samples: 3, Flags: 9]",
         "0.5\r\n12.5\r\n-1e-1\r\n",
         1,
         0,
         {0.5f, 10.0f, -0.1f}},
        {"integers",
         "[ASCII 8000Hz, Channels: 1, Samples: 4, Flags: 1]",
         "-3\n010\n0x10\n+7\n",
         1,
         0,
         {-3.0f / 32768, 8.0f / 32768, 16.0f / 32768, 7.0f / 32768}},
        {"24-bit integers",
         "[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 3]",
         "4194304",
         1,
         0,
         {0.5f}},
        {"hexadecimal floats read as strtod reads them",
         "[ASCII 8000Hz, Channels: 1, Samples: 6, Flags: 0]",
         "0x10 -0x1.8p1 0x.8 0X1P-2 0x1p 0x",
         1,
         0,
         {10.0f, -3.0f, 0.5f, 0.25f, 1.0f, 0.0f}},
        {"garbage is skipped",
         "[ASCII 8000Hz, Channels: 1, Samples: 2, Flags: 0]",
         "abc 0.25 ;; -0.5xyz",
         1,
         0,
         {0.25f, -0.5f}},
        {"odd stereo drops the last",
         "[ASCII 8000Hz, Channels: 2, Samples: 2, Flags: 0]",
         "0.1 0.2\n0.3\n",
         2,
         0,
         {0.1f, 0.2f}},
        {"blanks in the header",
         "[ASCII   8000Hz,Channels:2,  Samples: 1, Flags:0 ]",
         "1 2",
         2,
         0,
         {1.0f, 2.0f}},
        {"negative flags read as a large code: float",
         "[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: -1]",
         "0.5",
         1,
         0,
         {0.5f}},
        {"negative channels read as a large count",
         "[ASCII 8000Hz, Channels: -1, Samples: 1, Flags: 0]",
         "1",
         1,
         8,
         {}},
        {"samples 0", "[ASCII 8000Hz, Channels: 1, Samples: 0, Flags: 0]", "", 1, 11, {}},
        {"rate 0", "[ASCII 0Hz, Channels: 1, Samples: 1, Flags: 0]", "1", 1, 8, {}},
        {"rate too high", "[ASCII 500001Hz, Channels: 1, Samples: 1, Flags: 0]", "1", 1, 8, {}},
        {"channels 3", "[ASCII 8000Hz, Channels: 3, Samples: 1, Flags: 0]", "1", 1, 8, {}},
        {"no bracket", "[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 0", "1", 1, 15, {}},
        {"missing number", "[ASCII 8000Hz, Channels: x, Samples: 1, Flags: 0]", "1", 1, 15, {}},
        {"other text", "[TEXT 8000Hz, Channels: 1, Samples: 1, Flags: 0]", "1", 1, 15, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(p, c.header, c.body);
        auto r = ReadBack(p, c.channels);
        EXPECT_EQ(r.code, c.code);
        // A refused file has no samples to compare, and ReadBack left the list empty.
        if (c.code != 0) continue;
        ASSERT_EQ(r.values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_FLOAT_EQ(r.values[i], c.values[i]) << i;
    }
    // Shorter than the header line.
    WriteAll(p, {'[', 'A', 'S', 'C', 'I', 'I'});
    EXPECT_EQ(ReadBack(p, 1).code, 15);
    // Probe: 80 bytes with the header scanned.
    std::string h = HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 0]");
    auto* head = reinterpret_cast<const uint8_t*>(h.data());
    EXPECT_TRUE(RawText::Probe(L"", head, 80, L".txt"));
    // The same bytes with a size of 79 are refused, so a probe needs the whole header line in its
    // buffer.
    EXPECT_FALSE(RawText::Probe(L"", head, 79, L".txt"));
    // The read format describes the file; before any file it has the raw defaults.
    WriteText(p, "[ASCII 22050Hz, Channels: 2, Samples: 1, Flags: 2]", "0 0");
    RawText t;
    ASSERT_EQ(t.Open(W(p).c_str(), 0), 0);
    Bbase::Owned<Bap::Format> f(t.NewFormat());
    auto* tf = static_cast<TextFormat*>(f.get());
    EXPECT_STREQ(tf->Name(), L"Numerical Text");
    EXPECT_EQ(tf->encoding, RawFormat::AsciiPreciseFloat);
    EXPECT_EQ(tf->Rate(), 22050);
    EXPECT_EQ(tf->Flags(), 0x38);
    EXPECT_EQ(tf->headerBytes, 80);
    EXPECT_STREQ(t.Name(), L"Numerical Text");
    EXPECT_EQ(t.Flags(), 0xC0);
}

TEST(NumTextWrite, CreateRules) {
    TempDir dir;
    auto p = W(dir / "c.txt");
    RawText t;
    // The encoding and rate would be acceptable, but the object is a plain RawFormat and not a
    // TextFormat, which alone is enough for code 16.
    RawFormat raw; // the Raw module's family
    raw.encoding = RawFormat::AsciiFloat;
    raw.rate = 8000;
    EXPECT_EQ(t.Create(p.c_str(), &raw), 16);
    auto f = ListFormat(RawFormat::AsciiFloat, 1, 8000);
    f.rate = 0;
    EXPECT_EQ(t.Create(p.c_str(), &f), 16);
    f = ListFormat(RawFormat::AsciiFloat, 1, 8000);
    // Here the class is right and the encoding is wrong: PCM cannot be written as text.
    f.encoding = RawFormat::Pcm;
    f.bits = 16;
    EXPECT_EQ(t.Create(p.c_str(), &f), 16);
    // All three Create calls failed, so there is no open output to close and the call reports 19.
    EXPECT_EQ(t.CloseWrite(), 19);
}

TEST(NumTextRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.txt";
    std::string body;
    // Sixty values from -3000 to 2900 make 30 stereo frames, matching the Samples field below, so
    // the unchanged file opens with 0.
    for (int i = 0; i < 60; ++i)
        body += std::to_string(i * 100 - 3000) + " \r\n";
    std::string all = HeaderLine("[ASCII 8000Hz, Channels: 2, Samples: 30, Flags: 1]") + body;
    const std::vector<uint8_t> good(all.begin(), all.end());
    auto tryOpen = [&](const std::vector<uint8_t>& bytes) {
        return OpenMutated<RawText>(p, bytes, false);
    };
    EXPECT_EQ(tryOpen(good), 0);
    // The result of tryOpen is ignored on purpose: a damaged file may open or be refused, as long
    // as the call returns.
    MutationLoop(
        good, [&](const std::vector<uint8_t>& m) { tryOpen(m); }, 300, 31);
    // A block of one endless number and a block of no number at all.
    std::string endless =
        HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 0]") + std::string(100000, '7');
    WriteAll(p, std::vector<uint8_t>(endless.begin(), endless.end()));
    EXPECT_EQ(ReadBack(p, 1).code, 0);
    std::string none =
        HeaderLine("[ASCII 8000Hz, Channels: 1, Samples: 1, Flags: 1]") + std::string(100000, 'z');
    WriteAll(p, std::vector<uint8_t>(none.begin(), none.end()));
    auto r = ReadBack(p, 1);
    EXPECT_EQ(r.code, 0);
    // The header alone decides the open, so a body without numbers gives code 0 and then no
    // frames, although one sample was announced.
    EXPECT_TRUE(r.values.empty());
}
