// The FLAC plug-in against files made and checked by flac, metaflac and ffprobe.
#include "plugins/tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PluginTest;

namespace {

// Exercises the plug-in in both directions, with command line tools as the reference. Reading
// tests encode a known integer signal with flac and compare what the plug-in decodes; writing
// tests pass float samples through the plug-in and let flac, metaflac or ffprobe examine the
// result. Integers and floats meet through one scale, 2^(bits-1). Other tests spoil bytes in
// finished files or make calls out of order, and pin the exact result codes: a failed Read gives
// the code negated, because its positive results count frames, while the other calls return it as
// it is.
const wchar_t* const FlacName = L"FLAC: Lossless Codec";

class FlacPlugin : public PluginFixture {
protected:
    FlacPlugin() : PluginFixture("losslessplug.bxp") {}

    // Makes a FLAC file with the flac tool from our signal; returns the integer samples.
    std::vector<int32_t> MakeFlac(const std::string& name, int64_t frames, int channels, int rate,
                                  int bits, const std::string& options = "-5") {
        // Samples are interleaved, frames * channels in all: channel c of frame f is at f *
        // channels + c.
        const auto samples = ToIntegers(Signal(frames, channels, rate), bits);
        WriteWave(dir / (name + ".wav"), samples, channels, rate, bits);
        std::string out;
        // The option string may hold several switches, such as "-8 --blocksize=65535 --lax", which
        // have to reach the tool as separate arguments.
        auto args = Words({"flac", "-f", "-s", "--channel-map=none"}, options);
        args.insert(args.end(), {"-o", dir.File(name), dir.File(name + ".wav")});
        // ASSERT macros can only return from void functions, so a helper with a result uses EXPECT
        // and carries on; the caller then meets the missing file.
        EXPECT_EQ(RunTool(args, &out), 0) << out;
        return samples;
    }

    // Writes `samples` through the plug-in in the list format of that level, bits and channels.
    int WriteFlac(const std::string& name, const std::vector<float>& samples, int channels,
                  int rate, int bits, int level, Bap::Metadata* metadata = nullptr) {
        auto writer = Lib().Writer();
        // The results -1 and -2 come from this helper itself, before WriteThrough is reached.
        if (!writer) return -1;
        // Metadata has to be set before the file is created, since FLAC stores its metadata blocks
        // ahead of the audio frames.
        writer->Init(metadata, nullptr);
        Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
        Bbase::Owned<Bap::Format> format;
        for (int i = 0; i < list->count && !format; ++i) {
            Bap::Format* f = list->Item(i);
            // List entries have rate 0, and their BitsPerSecond() is matched here as bits per
            // frame: 2 channels of 16 bits give 32. With the channel count already equal, this
            // settles the sample size.
            if (f->Channels() == channels && f->BitsPerSecond() == channels * bits &&
                std::wstring(f->Description()).find(level == 4 ? L"Maximum" : L"High") == 0)
                format.reset(f->Clone());
        }
        // For a layout the list lacks, the first entry serves as the base: it keeps its 24 bits
        // and Maximum level, and only channels and rate are changed. The callers here all ask for
        // listed layouts.
        if (!format) format.reset(list->Item(0)->Clone());
        // The rate must be set on the clone, because Create refuses a format whose rate is still
        // 0.
        if (format->SetChannels(channels) != 0 || format->SetRate(rate) != 0) return -2;
        return WriteThrough(*writer, dir / name, format.get(), samples, channels, 7000);
    }
};

// `options` goes to the flac command line unchanged, so it can force block sizes as well as
// levels.
struct ReadCase {
    int channels, rate, bits;
    const char* options;
};

// Adds GetParam() to the plug-in fixture, so each ReadCase runs as a test of its own with MakeFlac
// at hand.
class FlacReads : public FlacPlugin, public ::testing::WithParamInterface<ReadCase> {};

// Every sample comes back exactly, at every size, layout and level the tool writes.
TEST_P(FlacReads, FilesOfTheFlacToolBitExact) {
    const ReadCase c = GetParam();
    const int64_t frames = 9000;
    const auto samples = MakeFlac("a.flac", frames, c.channels, c.rate, c.bits, c.options);
    auto file = OpenReader("a.flac");
    ASSERT_NE(file, nullptr);
    // Length counts frames, not single samples: 9000 here whatever the channel count.
    EXPECT_EQ(file->Length(), frames);
    Bbase::Owned<Bap::Format> format(file->NewFormat());
    EXPECT_EQ(format->Channels(), c.channels);
    EXPECT_EQ(format->Rate(), c.rate);
    // Both sides are pointers, so this compares addresses and not text: the format must carry the
    // very name pointer of its file.
    EXPECT_EQ(format->Name(), file->Name());
    // This bit is clear when the stream header states the length; the test of the piped file
    // expects it set.
    EXPECT_EQ(format->Flags() & 0x20, 0);
    const auto read = ReadAll(*file, c.channels, 777);
    ASSERT_EQ(read.size(), samples.size());
    // Full scale is 128 for 8 bits, 32768 for 16 and 8388608 for 24. A 16-bit sample of 16384 is
    // read as 0.5, and 0.5 * 32768 gives 16384 again. A float has 24 significant bits, so sizes up
    // to 24 bits can be compared without tolerance.
    const double full = std::ldexp(1.0, c.bits - 1);
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(int32_t(std::lround(read[i] * full)), samples[i]) << "sample " << i;
    // Only the first close succeeds. After it, closing, seeking and reading all answer 19, negated
    // for Read.
    EXPECT_EQ(file->CloseRead(), 0);
    EXPECT_EQ(file->CloseRead(), 19);
    EXPECT_EQ(file->Seek(0), 19);
    // Room for one frame of the widest layout, 8 channels.
    float buffer[8];
    EXPECT_EQ(file->Read(buffer, 1), -19);
}

// The last case asks for the largest block FLAC allows, so all 9000 frames share one block; --lax
// is needed because such a block lies outside the streamable subset.
INSTANTIATE_TEST_SUITE_P(Layouts, FlacReads,
                         ::testing::Values(ReadCase{1, 8000, 8, "-0"}, ReadCase{2, 44100, 16, "-5"},
                                           ReadCase{2, 48000, 24, "-8"},
                                           ReadCase{3, 44100, 16, "-3"},
                                           ReadCase{6, 48000, 24, "-1"},
                                           ReadCase{8, 22050, 16, "-8"},
                                           ReadCase{2, 192000, 24, "-5"},
                                           ReadCase{1, 44100, 16, "-8 --blocksize=65535 --lax"}));

TEST_F(FlacPlugin, SeeksToAnyFrame) {
    const auto samples = MakeFlac("a.flac", 20000, 2, 44100, 16);
    auto file = OpenReader("a.flac");
    ASSERT_NE(file, nullptr);
    // Holds 100 stereo frames, the most that one Read below asks for.
    std::vector<float> buffer(200);
    // Goes forward, back to the start, forward again and then to the last frame. At 19999 only
    // min(100, 20000 - 19999) = 1 frame is left, so a short read is expected there. Keep that
    // target last, because the check after the loop needs the position to be at the end.
    for (int64_t target : {12345, 0, 4608, 19999}) {
        ASSERT_EQ(file->Seek(target), 0);
        const int got = file->Read(buffer.data(), 100);
        ASSERT_EQ(got, std::min<int64_t>(100, 20000 - target));
        for (int i = 0; i < got * 2; ++i)
            ASSERT_EQ(std::lround(buffer[size_t(i)] * 32768), samples[size_t(target * 2 + i)]);
    }
    // The end of the file is 0 and not an error; errors are negative.
    EXPECT_EQ(file->Read(buffer.data(), 100), 0); // at the end
    // One frame beyond the length is refused with 5.
    EXPECT_EQ(file->Seek(20001), 5);
}

// A piped encoder cannot state the length in the stream header: the frames give it.
TEST_F(FlacPlugin, PipedFileOfUnknownLengthFindsItsLengthInTheFrames) {
    const auto samples = ToIntegers(Signal(5000, 2, 44100), 16);
    std::vector<unsigned char> raw;
    for (int32_t s : samples) {
        // Low byte first, to match --endian=little: a sample of -2 becomes FE FF.
        raw.push_back(static_cast<unsigned char>(s));
        raw.push_back(static_cast<unsigned char>(s >> 8));
    }
    // Raw samples carry no header, so channels, sample size, sign, byte order and rate all have to
    // be given on the command line. The arguments "-c" and "-" make flac write to standard output
    // and read standard input.
    WriteBytes(dir / "a.raw", raw);
    // From a pipe: the encoder cannot seek back to complete the header.
    ASSERT_EQ(
        testsupport::Tool({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                           "--channels=2", "--bps=16", "--sample-rate=44100", "-c", "-"},
                          dir.File("p.flac"), "/dev/null", dir.File("a.raw")),
        0);
    auto file = OpenReader("p.flac");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Length(), 5000);
    Bbase::Owned<Bap::Format> format(file->NewFormat());
    // The bit that is clear for a file with a complete header.
    EXPECT_EQ(format->Flags() & 0x20, 0x20);
    const auto all = ReadAll(*file, 2);
    ASSERT_EQ(all.size(), samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(std::lround(all[i] * 32768), samples[i]) << i;
    // Seeking back after a full read must work even though the header gives no total. Frame 4000
    // of a stereo signal starts at sample 4000 * 2 = 8000.
    ASSERT_EQ(file->Seek(4000), 0);
    float frame[2];
    ASSERT_EQ(file->Read(frame, 1), 1);
    EXPECT_EQ(std::lround(frame[0] * 32768), samples[8000]);
}

// Every sample size the flac tool writes, 32 bits included, reads back as it was encoded.
TEST_F(FlacPlugin, DecodesEverySampleSizeExactly) {
    for (int bits : {16, 24, 32}) {
        // Names the sample size in a failure message, as the loop runs three files through the
        // same checks.
        SCOPED_TRACE(bits);
        const auto samples = ToIntegers(Signal(3000, 2, 44100), bits);
        // Bytes per raw sample: 2, 3 and 4 for 16, 24 and 32 bits. 24-bit samples are packed
        // without a fill byte.
        const int width = (bits + 7) / 8;
        std::vector<unsigned char> raw;
        // The cast to unsigned makes the shift well defined for negative samples: -2 in 24 bits is
        // written as FE FF FF.
        for (int32_t s : samples)
            for (int k = 0; k < width; ++k)
                raw.push_back(static_cast<unsigned char>(uint32_t(s) >> (8 * k)));
        WriteBytes(dir / "a.raw", raw);
        // Each pass writes b.flac again, so -f is needed to overwrite the one before.
        ASSERT_EQ(RunTool({"flac", "-f", "-s", "--force-raw-format", "--endian=little",
                           "--sign=signed", "--channels=2", "--bps=" + std::to_string(bits),
                           "--sample-rate=44100", dir.File("a.raw"), "-o", dir.File("b.flac")}),
                  0);
        auto file = OpenReader("b.flac");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Length(), 3000);
        const auto all = ReadAll(*file, 2);
        ASSERT_EQ(all.size(), samples.size());
        const double full = std::ldexp(1.0, bits - 1);
        // 32-bit samples pass through a float: 24 bits of precision.
        const double tolerance = bits == 32 ? 128.0 : 0.0;
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_LE(std::fabs(double(all[i]) * full - double(samples[i])), tolerance) << i;
    }
}

TEST_F(FlacPlugin, RefusesRatesOutsideItsRange) {
    // Half a second of a mono tone at 500 Hz sampling rate. The flac tool encodes it without
    // complaint, so the refusal below is the plug-in's own.
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "500", "-c", "1", "-b", "16", dir.File("r500.wav"),
                       "synth", "0.5", "sine", "100"}),
              0);
    ASSERT_EQ(RunTool({"flac", "-f", "-s", dir.File("r500.wav"), "-o", dir.File("r500.flac")}), 0);
    for (const char* name : {"r500.flac"}) {
        auto file = Lib().Writer(); // an object made by name can open any file
        // A file whose rate is not supported gives 8, unlike the 2 for a path that cannot be
        // opened.
        EXPECT_EQ(file->Open((dir / name).wstring().c_str(), 0), 8) << name;
        // A refused Open leaves the object without a file, so Read answers as it does after a
        // close.
        EXPECT_EQ(file->Read(nullptr, 0), -19);
        // And the open callback offers no reader for them.
        EXPECT_EQ(Lib().Open((dir / name).wstring()), nullptr);
    }
    auto file = Lib().Writer();
    // A null path is answered with the same code as a missing file and must not crash.
    EXPECT_EQ(file->Open(nullptr, 0), 2);
    EXPECT_EQ(file->Open((dir / "missing.flac").wstring().c_str(), 0), 2);
}

TEST_F(FlacPlugin, DamagedFrameStopsReadingWithCode8) {
    MakeFlac("a.flac", 44100, 2, 44100, 16);
    auto bytes = ReadBytes(dir / "a.flac");
    // Spoil a stretch in the middle of the audio frames.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        bytes[i] ^= 0x5A;
    WriteBytes(dir / "a.flac", bytes);
    auto file = OpenReader("a.flac");
    ASSERT_NE(file, nullptr);
    std::vector<float> buffer(2000);
    int64_t delivered = 0;
    int got;
    // Stops at the first result that is not positive, which tells damage (-8) from a normal end
    // (0).
    while ((got = file->Read(buffer.data(), 1000)) > 0)
        delivered += got;
    EXPECT_EQ(got, -8);
    // The frames ahead of the damage are still delivered; only the rest is lost.
    EXPECT_GT(delivered, 0);
    EXPECT_LT(delivered, 44100);
    EXPECT_EQ(file->Read(buffer.data(), 1000), -8); // and again on every later read
}

// A host's question box: answers what the test sets and remembers what it was asked.
struct QuestionHost {
    // The members are static because Ask is lent as a plain function pointer and gets no pointer
    // to an object. They last as long as the process, and the counts checked below rely on `asked`
    // starting at 0.
    static inline int answer = Bap::AnswerNone;
    static inline int asked = 0;
    static inline std::wstring text, caption;
    static inline void* parent = nullptr;
    static int Ask(void* window, const wchar_t* question, const wchar_t* title) {
        ++asked;
        parent = window;
        // Building a std::wstring from a null pointer is undefined, so null is stored as empty
        // text.
        text = question ? question : L"";
        caption = title ? title : L"";
        return answer;
    }
};

// "FLAC Setup" asks through the host's question box: Yes reads on past damaged frames, No
// stops at them again, Cancel keeps whichever was set; without the host's services nothing is
// asked and nothing changes.
TEST_F(FlacPlugin, SetupQuestionDecidesWhetherReadingGoesPastDamage) {
    MakeFlac("a.flac", 44100, 2, 44100, 16);
    auto bytes = ReadBytes(dir / "a.flac");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        bytes[i] ^= 0x5A;
    WriteBytes(dir / "a.flac", bytes);
    // Frames delivered, and the last read's result.
    auto read = [&] {
        // Opens the file anew for each measurement, so every result reflects the setting in force
        // at that moment. A file that does not open gives {0, -1}, which matches none of the
        // expected results.
        auto file = OpenReader("a.flac");
        std::pair<int64_t, int> result{0, -1};
        if (!file) return result;
        std::vector<float> buffer(2000);
        while ((result.second = file->Read(buffer.data(), 1000)) > 0)
            result.first += result.second;
        return result;
    };
    const auto lend =
        reinterpret_cast<Bap::SetHostServicesFunc>(Lib().Symbol(Bap::SetHostServicesSymbol));
    ASSERT_NE(lend, nullptr);
    const auto configure = Lib().Record()->configure;
    ASSERT_NE(configure, nullptr);
    const Bap::HostServices services{Bap::HostServicesVersion, QuestionHost::Ask};
    // Only its address matters: it must arrive in Ask unchanged.
    int window = 0; // stands for the host's window handle

    // The default behaviour, taken before anything is configured; later results are compared with
    // this pair.
    const auto stopped = read();
    EXPECT_EQ(stopped.second, -8);
    ASSERT_LT(stopped.first, 44100);

    // Yes is prepared as the answer but must have no effect: with no services lent, configure
    // still returns 0, the count stays at 0 and reading stops where it did.
    lend(nullptr);
    QuestionHost::answer = Bap::AnswerYes;
    EXPECT_EQ(configure(&window), 0);
    EXPECT_EQ(QuestionHost::asked, 0);
    EXPECT_EQ(read(), stopped);

    lend(&services);
    EXPECT_EQ(configure(&window), 0);
    EXPECT_EQ(QuestionHost::asked, 1);
    EXPECT_EQ(QuestionHost::parent, &window);
    EXPECT_EQ(QuestionHost::caption, L"FLAC Setup");
    EXPECT_EQ(QuestionHost::text,
              L"Ignore any corruption in FLAC files and try to continue (default=No)?\n\nNote "
              L"that this setting is not retained when Brevix is restarted.\nThe changed setting "
              L"is used for this session only, then it reverts to default.");
    const auto past = read();
    // A last result of 0 means the reader reached the end instead of stopping with -8. Only more
    // frames than before are required, not all 44100, as the damaged part need not be delivered.
    EXPECT_EQ(past.second, 0); // to the end
    EXPECT_GT(past.first, stopped.first);

    // Cancel is tried after Yes and again after No, since one try could not tell "keep" from
    // "reset to default".
    QuestionHost::answer = Bap::AnswerCancel;
    EXPECT_EQ(configure(&window), 0);
    EXPECT_EQ(read(), past);

    QuestionHost::answer = Bap::AnswerNo;
    EXPECT_EQ(configure(&window), 0);
    EXPECT_EQ(read(), stopped);

    QuestionHost::answer = Bap::AnswerCancel;
    EXPECT_EQ(configure(&window), 0);
    EXPECT_EQ(read(), stopped);
    // Yes, Cancel, No and Cancel make four questions; the configure call without services does not
    // count.
    EXPECT_EQ(QuestionHost::asked, 4);
    // Withdraws the loan before `services` goes out of scope.
    lend(nullptr);
}

TEST_F(FlacPlugin, FormatsAndTheirRules) {
    auto writer = Lib().Writer();
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    // 2 levels * 3 sample sizes * 5 channel counts = 30.
    ASSERT_EQ(list->count, 30);
    // Level 4 then 3; 24, 16, 8 bits; 8, 6, 4, 2, 1 channels.
    EXPECT_STREQ(list->Item(0)->Description(), L"Maximum compression, 24 bit, 8 channel (7.1)");
    EXPECT_STREQ(list->Item(4)->Description(), L"Maximum compression, 24 bit, mono");
    // The position is level * 15 + size * 5 + channels, each counted from 0 in the order above:
    // High (1), 16 bits (1) and stereo (3) give 15 + 5 + 3 = 23. Other tests pick item 23 by this
    // order, so changing the order affects them too.
    EXPECT_STREQ(list->Item(23)->Description(), L"High compression, 16 bit, stereo");
    int preferred = 0;
    for (int i = 0; i < 30; ++i) {
        Bap::Format* f = list->Item(i);
        EXPECT_EQ(f->Rate(), 0);
        // Bit 0 is masked out because it differs between entries; the remaining flags are the same
        // for the whole list.
        EXPECT_EQ(f->Flags() & ~1, 30);
        if (f->Flags() & 1) {
            ++preferred;
            // Positions 20 to 24 are High, 16 bit, one for each channel count. With the total of 5
            // checked below, exactly these carry bit 0.
            EXPECT_GE(i, 20);
            EXPECT_LT(i, 25);
        }
    }
    EXPECT_EQ(preferred, 5);

    // Works on a clone, so that list item 23 keeps rate 0 and stereo for the comparisons further
    // down.
    Bbase::Owned<Bap::Format> f(list->Item(23)->Clone());
    // Three channels can be read but not chosen for writing: the list offers only 8, 6, 4, 2 and
    // 1.
    EXPECT_EQ(f->SetChannels(3), 18);
    EXPECT_EQ(f->SetChannels(6), 0);
    // Just above the limit; a write case below uses 192000 itself.
    EXPECT_EQ(f->SetRate(192001), 18);
    EXPECT_EQ(f->SetRate(-1), 18);
    EXPECT_EQ(f->SetRate(44100), 0);
    EXPECT_EQ(f->SetBitsPerSecond(1000), 18);
    // The refused calls changed nothing: 44100 Hz, 6 channels and 16 bits are still in force,
    // 4233600 in all.
    EXPECT_EQ(f->BitsPerSecond(), 44100 * 6 * 16);
    EXPECT_STREQ(f->Description(), L"High compression, 16 bit, 44100Hz, 6 channel (5.1)");
    EXPECT_STREQ(f->Extension(), L"flac");

    // The reading format (level unspecified) equals a High format of the same layout, not Max.
    MakeFlac("a.flac", 1000, 2, 44100, 16);
    auto file = OpenReader("a.flac");
    Bbase::Owned<Bap::Format> read(file->NewFormat());
    EXPECT_STREQ(read->Description(), L"16 bit, 44100Hz, stereo");
    // The list item has rate 0 and the file's format 44100, yet they are equal: an unset rate
    // matches. The next line checks that the order of the two does not matter.
    EXPECT_TRUE(read->Equals(list->Item(23)));
    EXPECT_TRUE(list->Item(23)->Equals(read.get()));
    EXPECT_FALSE(read->Equals(list->Item(8)));  // Maximum, 16 bit stereo
    EXPECT_FALSE(read->Equals(list->Item(22))); // High, 16 bit, 4 channels
}

// In WriteFlac a level of 4 selects the Maximum entries and any other value the High ones.
struct WriteCase {
    int channels, rate, bits, level;
};

// Runs each WriteCase as a separate test, with WriteFlac from the base fixture.
class FlacWrites : public FlacPlugin, public ::testing::WithParamInterface<WriteCase> {};

// Files we write pass flac -t and decode with flac -d to exactly the samples we were given.
TEST_P(FlacWrites, FilesTheFlacToolDecodesExactly) {
    const WriteCase c = GetParam();
    const auto signal = Signal(10000, c.channels, c.rate);
    ASSERT_EQ(WriteFlac("w.flac", signal, c.channels, c.rate, c.bits, c.level), 0);
    std::string out;
    // Testing decodes the whole file and checks the checksums in its frames, which a comparison of
    // samples alone would not show.
    ASSERT_EQ(RunTool({"flac", "-t", "-s", dir.File("w.flac")}, &out), 0) << out;
    ASSERT_EQ(RunTool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                       "--sign=signed", "-o", dir.File("w.raw"), dir.File("w.flac")},
                      &out),
              0)
        << out;
    const auto decoded = ReadRawSamples(dir / "w.raw", c.bits);
    // Compares with the test's own conversion to integers, so the plug-in has to round exactly as
    // ToIntegers does.
    EXPECT_EQ(decoded, ToIntegers(signal, c.bits));
    ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate",
                       "-of", "csv=p=0", dir.File("w.flac")},
                      &out),
              0);
    // A second decoder, independent of flac, has to agree on the layout. ffprobe prints fields in
    // its own order, rate before channels, although they are requested the other way round:
    // "44100,2" for the first case.
    EXPECT_EQ(out, std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");
}

// 11025 and 7000 Hz have no code of their own in a FLAC frame header, so these cases cover rates
// that must be stored in another way.
INSTANTIATE_TEST_SUITE_P(Layouts, FlacWrites,
                         ::testing::Values(WriteCase{2, 44100, 16, 3}, WriteCase{1, 11025, 16, 4},
                                           WriteCase{6, 48000, 24, 4}, WriteCase{8, 96000, 8, 3},
                                           WriteCase{4, 7000, 16, 3}, WriteCase{2, 192000, 24, 3}));

TEST_F(FlacPlugin, FullScaleIsHeldAfterRounding) {
    const std::vector<float> samples = {1.0f,      -1.0f,         1.5f, -1.5f, 0.99999f,
                                        -0.99999f, std::nanf(""), 0.5f, -0.5f, 1e-6f};
    ASSERT_EQ(WriteFlac("w.flac", samples, 1, 44100, 16, 3), 0);
    ASSERT_EQ(RunTool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                       "--sign=signed", "-o", dir.File("w.raw"), dir.File("w.flac")}),
              0);
    // Values are scaled by 32768, rounded and then held to -32768..32767. 0.99999 shows why that
    // order matters: 32767.67 rounds to 32768, which no longer fits 16 bits and has to be limited
    // afterwards. NaN becomes 0, and 1e-6 scales to 0.03 and rounds to 0.
    const std::vector<int32_t> expected = {32767,  -32768, 32767, -32768, 32767,
                                           -32768, 0,      16384, -16384, 0};
    EXPECT_EQ(ReadRawSamples(dir / "w.raw", 16), expected);
}

TEST_F(FlacPlugin, MetadataRoundTripsThroughMetaflac) {
    TestMetadata tags;
    tags.SetText(L"BXText_Title", L"Títle ♪");
    tags.SetText(L"BXText_Author", L"Someone");
    tags.SetText(L"BXText_Composer", L"");
    // The cues are deliberately not sorted by time and must come back in the order they were
    // added. Their times fall on whole frames at 44100 Hz (0.5 s is 22050, 1.25 s is 55125), so
    // they survive storage as sample numbers exactly.
    tags.Cues().Add({0.5, L"Verse", L"first"});
    // An empty name and a null text must both be accepted.
    tags.Cues().Add({1.25, L"", nullptr});
    tags.Cues().Add({0.0, L"Start ♪", L""});
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
    tags.Pictures().Add({L"image/png", L"cover ♪", 3, int(sizeof png), png});
    tags.SetPadding(1234);
    ASSERT_EQ(WriteFlac("m.flac", Signal(44100 * 2, 2, 44100), 2, 44100, 16, 3, &tags), 0);

    std::string out;
    ASSERT_EQ(RunTool({"metaflac", "--list", dir.File("m.flac")}, &out), 0) << out;
    EXPECT_NE(out.find("TITLE=Títle ♪"), std::string::npos) << out;
    EXPECT_NE(out.find("ARTIST=Someone"), std::string::npos);
    // The Composer tag was set to an empty text above.
    EXPECT_EQ(out.find("COMPOSER"), std::string::npos);                 // empty texts are left out
    EXPECT_NE(out.find("application ID: 43756573"), std::string::npos); // "Cues"
    EXPECT_NE(out.find("MIME type: image/png"), std::string::npos);
    EXPECT_NE(out.find("description: cover ♪"), std::string::npos);
    EXPECT_NE(out.find("type: 1 (PADDING)"), std::string::npos);
    EXPECT_NE(out.find("length: 1234"), std::string::npos);
    ASSERT_EQ(RunTool({"flac", "-t", "-s", dir.File("m.flac")}, &out), 0) << out;

    TestMetadata read;
    read.Cues(); // a host that wants cues gives a list
    auto file = OpenReader("m.flac", &read);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Títle ♪");
    EXPECT_STREQ(read.GetText(L"BXText_Author"), L"Someone");
    ASSERT_EQ(read.Cues().count, 3);
    EXPECT_DOUBLE_EQ(read.Cues().Cue(0)->time, 0.5);
    EXPECT_STREQ(read.Cues().Cue(0)->name, L"Verse");
    EXPECT_STREQ(read.Cues().Cue(0)->text, L"first");
    EXPECT_DOUBLE_EQ(read.Cues().Cue(1)->time, 1.25);
    EXPECT_STREQ(read.Cues().Cue(2)->name, L"Start ♪");
    ASSERT_EQ(read.Pictures().count, 1);
    const Bap::MetadataPicture* p = read.Pictures().Picture(0);
    EXPECT_STREQ(p->mime, L"image/png");
    EXPECT_STREQ(p->description, L"cover ♪");
    EXPECT_EQ(p->type, 3);
    // Must hold before the bytes are compared, as the length bounds the range copied from p->data.
    ASSERT_EQ(p->length, int(sizeof png));
    EXPECT_EQ(std::vector<unsigned char>(p->data, p->data + p->length),
              std::vector<unsigned char>(png, png + sizeof png));
}

TEST_F(FlacPlugin, ReadsCommentsAndPicturesOfMetaflac) {
    MakeFlac("a.flac", 4410, 1, 44100, 16);
    // Just the opening and closing bytes of a JPEG. The picture specification below states 1x1x24
    // itself, so metaflac does not need to find the size in the data.
    WriteBytes(dir / "p.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F',  0,
                               1,    1,    0,    0,    1, 0,    1,   0,   0,   0xFF, 0xD9});
    ASSERT_EQ(
        RunTool({"metaflac", "--set-tag=title=Lower", "--set-tag=ALBUMARTIST=Band",
                 "--import-picture-from=4||back|1x1x24|" + dir.File("p.jpg"), dir.File("a.flac")}),
        0);
    TestMetadata read;
    auto file = OpenReader("a.flac", &read);
    ASSERT_NE(file, nullptr);
    // Comment field names in FLAC ignore case, so a lower case "title" must be found like "TITLE".
    EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Lower");
    EXPECT_STREQ(read.GetText(L"BXText_AlbumArtist"), L"Band");
    ASSERT_EQ(read.Pictures().count, 1);
    EXPECT_EQ(read.Pictures().Picture(0)->type, 4);
    // The MIME field of the specification was left empty, so metaflac worked the type out from the
    // picture's bytes.
    EXPECT_STREQ(read.Pictures().Picture(0)->mime, L"image/jpeg");
    EXPECT_STREQ(read.Pictures().Picture(0)->description, L"back");
}

// Overwrites 4 little-endian bytes.
void Put32(std::vector<unsigned char>& bytes, size_t at, uint32_t v) {
    // Writes in place without growing the vector, so at + 4 must not exceed its size.
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

TEST_F(FlacPlugin, DamagedCuesBlockKeepsTheCuesBeforeTheDamage) {
    TestMetadata tags;
    tags.Cues().Add({0.1, L"one", L"a"});
    tags.Cues().Add({0.2, L"two", L"b"});
    tags.Cues().Add({0.3, L"three", L"c"});
    ASSERT_EQ(WriteFlac("c.flac", Signal(44100, 1, 44100), 1, 44100, 16, 3, &tags), 0);
    const auto original = ReadBytes(dir / "c.flac");
    // Searches the raw bytes for the id of the application block; the offsets below are all
    // counted from there.
    const size_t id = std::string(original.begin(), original.end()).find("Cues");
    ASSERT_NE(id, std::string::npos);
    // Layout after the id: count, then per cue: length, sample (8), name size, name, text size,
    // text.
    const size_t first = id + 8;
    // The fixed fields take 4 + 8 + 4 + 4 = 20 bytes, and the texts of the first cue 4 and 2
    // including their NULs, so the second record starts 26 bytes after the first. Changing the
    // name or text of cue one shifts this.
    const size_t second = first + 20 + 4 + 2; // "one\0" and "a\0"
    // Skips the record length (4) and the sample number (8) to reach the name size.
    const size_t secondName = second + 12;

    struct Damage {
        const char* what;
        // Offset in the file of the 32-bit field that is overwritten with `value`.
        size_t at;
        uint32_t value;
        // Cues expected to survive. Damage inside the second record leaves 1, because the third is
        // not read after it; a count that is too large still yields the 3 present, and a negative
        // one yields none.
        int cuesLeft;
    };
    const Damage damages[] = {
        {"name without its NUL", secondName, 3, 1}, // "two" loses its terminator
        {"name size past the end", secondName, 0x7FFFFFF0, 1},
        {"name size wraps in 32 bits", secondName, 0xFFFFFFFF, 1},
        {"text size past the end", secondName + 4 + 4, 0xFFFFFF00, 1},
        {"record length past the end", second, 0x7FFFFFFF, 1},
        {"count larger than the cues", id + 4, 1000, 3},
        {"negative count", id + 4, 0x80000000, 0},
    };
    for (const Damage& d : damages) {
        // Starts from the undamaged bytes each time, so that the damages do not add up.
        auto bytes = original;
        Put32(bytes, d.at, d.value);
        WriteBytes(dir / "d.flac", bytes);
        TestMetadata read;
        read.Cues();
        auto file = OpenReader("d.flac", &read);
        // A spoilt cue block must not keep the audio from opening.
        ASSERT_NE(file, nullptr) << d.what;
        EXPECT_EQ(read.Cues().count, d.cuesLeft) << d.what;
        if (read.Cues().count > 0) {
            EXPECT_STREQ(read.Cues().Cue(0)->name, L"one") << d.what;
        }
    }
}

TEST_F(FlacPlugin, CreateRefusesForeignFormatsAndLeavesNoFileBehind) {
    auto writer = Lib().Writer();
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    Bbase::Owned<Bap::Format> format(list->Item(23)->Clone());
    // Any rate unset: 16.
    EXPECT_EQ(writer->Create((dir / "x.flac").wstring().c_str(), format.get()), 16);
    // A missing format gets the same code as one without a rate.
    EXPECT_EQ(writer->Create((dir / "x.flac").wstring().c_str(), nullptr), 16);
    ASSERT_EQ(format->SetRate(44100), 0);
    // A folder that does not exist gives 1, and Create must not make the folder either.
    EXPECT_EQ(writer->Create((dir / "no/such/folder/x.flac").wstring().c_str(), format.get()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    // None of the refused Create calls may leave the writer half open: writing and closing still
    // answer 19.
    EXPECT_EQ(writer->Write(nullptr, 0), 19);
    EXPECT_EQ(writer->CloseWrite(), 19);

    // A picture MIME type libFLAC will not accept makes the encoder refuse its metadata.
    TestMetadata tags;
    const unsigned char data[] = {1, 2, 3};
    tags.Pictures().Add({L"bad\x01mime", L"", 3, 3, data});
    writer->Init(&tags, nullptr);
    // Only failure is required here, not a particular code; what counts is that no file remains.
    EXPECT_NE(writer->Create((dir / "x.flac").wstring().c_str(), format.get()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.flac"));

    // Drops the bad picture, which shows that the same writer works again after a failed Create.
    writer->Init(nullptr, nullptr);
    ASSERT_EQ(writer->Create((dir / "y.flac").wstring().c_str(), format.get()), 0);
    // A second Create during writing is refused, and the file already open is unharmed: its close
    // still returns 0.
    EXPECT_EQ(writer->Create((dir / "z.flac").wstring().c_str(), format.get()), 19);
    EXPECT_EQ(writer->CloseWrite(), 0);
}

// A full disk is simulated with a file size limit in a child process.
TEST(FlacPluginDeathTest, FailedWriteRemovesTheHalfWrittenFile) {
    // In this style the child runs the test program afresh instead of going on from a fork, so it
    // starts without the libraries and threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::wstring path = (dir / "full.flac").wstring();
    // Runs only in the child, which keeps the file size limit away from the other tests.
    auto child = [&] {
        // Closing an encoder that failed gives 6, whether a write saw the failure first or not.
        WriteUntilTheDiskIsFull(
            "losslessplug.bxp", path, 30000,
            [](Bap::FormatList& list) {
                Bap::Format* format = list.Item(23)->Clone();
                // List entries have no rate, and Create would refuse the format before anything
                // was written.
                format->SetRate(44100);
                return format;
            },
            6);
    };
    // The child reports through its exit code: any other code, or death by a signal, fails the
    // test.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
