// The shared test helpers: the folder goes with its object, the tool runner reports exit
// statuses and where the output went, the Wave reader agrees with sox, and the mutation loop
// is repeatable and covers every short prefix.
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

using namespace testsupport;

namespace {

// A missing file reads as an empty string, which lets a test poll for a file that is not there
// yet.
std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<float> RawFloats(const fs::path& p) {
    const std::string b = ReadText(p);
    std::vector<float> v(b.size() / 4);
    // Copying avoids any alignment demand on the string's bytes; an odd tail of up to 3 bytes is
    // left out.
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

} // namespace

// Two folders made with one prefix must differ, and the nested file shows that removal reaches
// below the top level.
TEST(TempDirTest, IsPrivateAndGoesWithItsContents) {
    fs::path kept;
    {
        TempDir a("cm-support"), b("cm-support");
        ASSERT_TRUE(fs::is_directory(a.Path()));
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(a / "x.wav", a.Path() / "x.wav");
        EXPECT_EQ(a.File("x.wav"), (a.Path() / "x.wav").string());
        fs::create_directories(a / "sub/deeper");
        std::ofstream(a / "sub/deeper/f") << "data";
        // Copied out because the object and its path are gone after the block.
        kept = a.Path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(ToolTest, BackgroundProgramsEndWithTheirObject) {
    TempDir dir;
    {
        // exec turns the shell itself into sleep, so the signal reaches the process whose id the
        // object holds. Without it the shell would die and sleep could run on.
        Background sleeper({"sh", "-c", "echo started; exec sleep 30"}, dir.File("log.txt"));
        ASSERT_TRUE(sleeper.Started());
        // Waits up to 500 times 10 ms, about 5 seconds, for the first output. Stopping sooner
        // could end the shell before it has written its line.
        for (int i = 0; i < 500 && ReadText(dir / "log.txt").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(sleeper.Stop(), -1); // ended by the signal
        EXPECT_EQ(ReadText(dir / "log.txt"), "started\n");
    }
    Background quick({"sh", "-c", "exit 4"});
    EXPECT_EQ(quick.Wait(), 4);
    // The temporary object is destroyed right here, which also runs Stop on a program that never
    // started.
    EXPECT_FALSE(Background({"no-such-program-anywhere"}).Started());
}

TEST(ToolTest, ReportsStatusAndSendsOutputWhereAsked) {
    TempDir dir;
    EXPECT_EQ(Tool({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(Tool({"no-such-program-anywhere"}), -1);
    EXPECT_EQ(Tool({}), -1);
    // $$ is the shell's own process id. Death by a signal leaves no exit status, so the result is
    // -1, the same as for a failed start.
    EXPECT_EQ(Tool({"sh", "-c", "kill -9 $$"}), -1);
    // Arguments reach the program untouched by any shell; input is empty.
    EXPECT_EQ(
        Tool({"sh", "-c", "printf '%s|' \"$@\"; cat; echo oops >&2", "sh", "a b", "$HOME", "'"},
             dir.File("both.txt")),
        0);
    // The "sh" after the script becomes $0, so "$@" begins at "a b". That stays one argument,
    // $HOME is not expanded, cat adds nothing from the empty input, and the error line follows in
    // the same file.
    EXPECT_EQ(ReadText(dir / "both.txt"), "a b|$HOME|'|oops\n");
    EXPECT_EQ(
        Tool({"sh", "-c", "echo out; echo err >&2"}, dir.File("out.txt"), dir.File("err.txt")), 0);
    EXPECT_EQ(ReadText(dir / "out.txt"), "out\n");
    EXPECT_EQ(ReadText(dir / "err.txt"), "err\n");
    // Input from a file; output captured as text, with or without the errors.
    std::ofstream(dir / "in.txt") << "from a file";
    EXPECT_EQ(Tool({"cat"}, dir.File("copy.txt"), "", dir.File("in.txt")), 0);
    EXPECT_EQ(ReadText(dir / "copy.txt"), "from a file");
    int status = 0;
    // Both streams write to one pipe, so the text keeps the order in which the shell wrote it.
    EXPECT_EQ(ToolOutput({"sh", "-c", "echo out; echo err >&2; exit 2"}, &status), "out\nerr\n");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ToolOutput({"sh", "-c", "echo out; echo err >&2"}, nullptr, false), "out\n");
    // The status still holds 2 from the call above, so the -1 checked next shows that a failed
    // start is reported too.
    EXPECT_EQ(ToolOutput({"no-such-program-anywhere"}, &status), "");
    EXPECT_EQ(status, -1);
    // Leading, doubled and trailing blanks and the tab yield no empty arguments, and "in
    // file.wav", already in the vector, is not split.
    EXPECT_EQ(Words({"sox", "in file.wav"}, "  -r 8000\t-c 2 "),
              (std::vector<std::string>{"sox", "in file.wav", "-r", "8000", "-c", "2"}));
    EXPECT_TRUE(HaveTool("sh"));
    EXPECT_FALSE(HaveTool("no-such-program-anywhere"));
    EXPECT_FALSE(HaveTool(""));
}

// Files sox writes in each sample type read as sox decodes them.
TEST(ReadWaveTest, AgreesWithSox) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    struct Case {
        std::vector<std::string> encoding;
        int bits;
        bool isFloat;
    };
    const Case cases[] = {
        {{"-e", "unsigned", "-b", "8"}, 8, false}, {{"-e", "signed", "-b", "16"}, 16, false},
        {{"-e", "signed", "-b", "24"}, 24, false}, {{"-e", "signed", "-b", "32"}, 32, false},
        {{"-e", "float", "-b", "32"}, 32, true},   {{"-e", "float", "-b", "64"}, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const fs::path wav = dir / "t.wav", raw = dir / "t.f32";
        std::vector<std::string> make = {"sox", "-n", "-r", "11025", "-c", "3"};
        make.insert(make.end(), c.encoding.begin(), c.encoding.end());
        // The channels carry two different sines and noise, so samples taken in the wrong order
        // would not match the reference.
        make.insert(make.end(), {wav.string(), "synth", "0.05", "sine", "300", "sine", "700",
                                 "noise", "vol", "0.9"});
        ASSERT_EQ(Tool(make), 0);
        // The reference is decoded from the very file that ReadWave reads, so both sides start
        // from the same bytes.
        ASSERT_EQ(Tool({"sox", wav.string(), "-t", "raw", "-e", "float", "-b", "32", raw.string()}),
                  0);
        const WaveData w = ReadWave(wav);
        EXPECT_EQ(w.channels, 3);
        EXPECT_EQ(w.rate, 11025);
        EXPECT_EQ(w.bits, c.bits);
        EXPECT_EQ(w.isFloat, c.isFloat);
        const std::vector<float> ref = RawFloats(raw);
        // Has to stop the test on a mismatch, since the loop below indexes both vectors by ref's
        // size.
        ASSERT_EQ(w.samples.size(), ref.size());
        EXPECT_EQ(w.Frames(), ref.size() / 3);
        // The tolerance is well below one 16-bit step, 1/32768 or about 0.00003, so an error of a
        // single step fails.
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_NEAR(w.samples[i], ref[i], 1e-6) << i;
    }
}

TEST(ReadWaveTest, StreamedHeadersAndStrangers) {
    TempDir dir;
    // A canonical 16-bit header whose data size was never filled in, then one that is too big.
    auto header = [](uint32_t dataSize) {
        std::string h = "RIFF\xff\xff\xff\xffWAVEfmt ";
        const uint8_t fmt[] = {16, 0, 0,    0,    1, 0, 1, 0, 0x40, 0x1f,
                               0,  0, 0x80, 0x3e, 0, 0, 2, 0, 16,   0};
        h.append(reinterpret_cast<const char*>(fmt), sizeof fmt);
        h += "data";
        // Low byte first: 0x7FFFFFFF is written as FF FF FF 7F.
        for (int i = 0; i < 4; ++i)
            h += char((dataSize >> (8 * i)) & 0xFF);
        return h;
    };
    // Both sizes lead ReadWave to take the rest of the file as the data.
    for (uint32_t size : {0u, 0x7FFFFFFFu}) {
        std::ofstream(dir / "s.wav", std::ios::binary)
            << header(size) << std::string("\x00\x40\x00\xc0\x01", 5);
        // The stream above was a temporary and is already closed, so the file is complete here.
        const WaveData w = ReadWave(dir / "s.wav");
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, 8000);
        // Of the five data bytes, 00 40 and 00 C0 make the two samples, and the last byte is
        // dropped because 5 / 2 is 2.
        EXPECT_EQ(w.Int16(), (std::vector<int16_t>{0x4000, -0x4000}));
    }
    std::ofstream(dir / "n.wav", std::ios::binary) << "RIFF\x04\0\0\0AIFF";
    EXPECT_EQ(ReadWave(dir / "n.wav").channels, 0);
    // A missing file yields no bytes, which is less than the 12 a Wave header needs.
    EXPECT_EQ(ReadWave(dir / "missing.wav").channels, 0);
}

TEST(MutationLoopTest, RepeatableAndCoversEveryShortPrefix) {
    Bytes good(400);
    // 37 is odd, so the first 256 bytes all differ from one another.
    for (size_t i = 0; i < good.size(); ++i)
        good[i] = uint8_t(i * 37);
    std::vector<Bytes> first, second;
    MutationLoop(
        good, [&](const Bytes& b) { first.push_back(b); }, 50, 9);
    MutationLoop(
        good, [&](const Bytes& b) { second.push_back(b); }, 50, 9);
    // Compares contents and order, so both runs must make the same edits in the same rounds.
    EXPECT_EQ(first, second);
    std::set<size_t> prefixes;
    size_t damaged = 0;
    for (const Bytes& b : first) {
        // An undamaged copy that is shorter than the original counts as a prefix, and the rest
        // count as damaged.
        if (std::equal(b.begin(), b.end(), good.begin()) && b.size() < good.size())
            prefixes.insert(b.size());
        else
            ++damaged;
    }
    // Stops at 256 because longer prefixes are handed over only at intervals.
    for (size_t n = 0; n < 256; ++n)
        EXPECT_TRUE(prefixes.count(n)) << n;
    // The count belongs to this seed with CLIPMERE_MUTATION_ROUNDS unset, as that variable would
    // replace the 50.
    EXPECT_EQ(damaged, 50u);
}

TEST(ScopedEnvTest, PutsBackTheOldValueOrItsAbsenceInReverseOrder) {
    const char* name = "CLIPMERE_SCOPED_ENV_TEST";
    ::unsetenv(name);
    {
        testsupport::ScopedEnv outer(name, "one");
        EXPECT_STREQ(std::getenv(name), "one");
        {
            testsupport::ScopedEnv inner(name, std::nullopt);
            EXPECT_EQ(std::getenv(name), nullptr);
            // Declared after inner and so destroyed before it: first the absence comes back, then
            // inner restores "one".
            testsupport::ScopedEnv innermost(name, "");
            // Set but empty is not the same as unset: getenv gives "" here and null above.
            EXPECT_STREQ(std::getenv(name), "");
        }
        EXPECT_STREQ(std::getenv(name), "one");
    }
    // The variable was removed before outer was made, so its absence is what outer restores.
    EXPECT_EQ(std::getenv(name), nullptr);
}
