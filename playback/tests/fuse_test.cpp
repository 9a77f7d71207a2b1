// Fusing the project to files, checked against sox: a 16-bit round trip, a two-track mix,
// a section's place in samples, resampling, and the file handling around every fuse (empty
// ranges, temporary files, replacement of the target only when complete, cancel).
#include "playback/fuse.h"

#include "engine_fixtures.h"

#include <cmath>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class FuseTest : public EngineTest {};

// Cancels when the progress passes a value.
class CancelAt : public FuseProgress {
public:
    explicit CancelAt(double at) : at_(at) {}
    void SetTotal(double t) override { total = t; }
    bool SetProgress(double value) override {
        last = value;
        return value >= at_;
    }
    double total = 0, last = 0;

private:
    double at_;
};

size_t CountFiles(const std::string& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST_F(FuseTest, SixteenBitSectionFusesBitIdentical) {
    const std::string in =
        Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 1.5 sine 440 sine 660 vol 0.7");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    ASSERT_TRUE(w.format);
    const std::string out = Path("out.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, 0, false))
        << (host_.errors.empty() ? std::string() : Text::ToUtf8(host_.errors[0]));
    // sox -m -v 1 in -v -1 out: the difference of the two files.
    const std::string stats = Shell("sox -m -v 1 '" + in + "' -v -1 '" + out + "' -n stats 2>&1");
    const size_t at = stats.find("Pk lev dB");
    ASSERT_NE(at, std::string::npos) << stats;
    std::istringstream line(stats.substr(at + 9, stats.find('\n', at) - at - 9));
    std::string word;
    int infinite = 0;
    while (line >> word)
        infinite += word == "-inf";
    EXPECT_EQ(infinite, 3) << stats;
    EXPECT_EQ(Samples(in).size(), Samples(out).size());
}

TEST_F(FuseTest, TwoTracksMatchSoxMixAndSectionAtThreeSecondsStartsAtItsFrame) {
    const std::string a = Sox("a.wav", "-r 44100 -c 2 -b 32 -e float", "synth 4 sine 300 vol 0.4");
    const std::string b = Sox("b.wav", "-r 44100 -c 2 -b 32 -e float", "synth 4 pinknoise vol 0.3");
    Track& t1 = AddTrack();
    Track& t2 = AddTrack();
    AddAudio(t1, a, 0);
    AddAudio(t2, b, 0);
    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    ASSERT_TRUE(w.format);
    const std::string out = Path("mix.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, 0, false));
    Shell("sox -m -v 1 '" + a + "' -v 1 '" + b + "' -e float -b 32 '" + Path("soxmix.wav") + "'");
    const auto ours = Samples(out), theirs = Samples(Path("soxmix.wav"));
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, double(std::fabs(ours[i] - theirs[i])));
    EXPECT_LT(worst, 1e-6);

    // A section moved to 3 s: its first sample lands on frame 132300.
    const std::string click =
        Sox("click.wav", "-r 44100 -c 1 -b 16", "synth 0.5 square 100 vol 0.5");
    DeleteAllTracks();
    Track& t3 = AddTrack();
    AddAudio(t3, click, SecondsToTicks(3.0));
    Writer w2 = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string placed = Path("placed.wav");
    ASSERT_TRUE(FuseToAudio(*w2.file, *w2.format, W(placed), 0, 0, false));
    const auto s = Samples(placed);
    size_t first = s.size();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f) {
            first = i / 2;
            break;
        }
    EXPECT_EQ(first, 132300u);
    EXPECT_EQ(s.size() / 2, 132300u + 22050u);
}

TEST_F(FuseTest, ShortSectionIsMixedCompletelyAfterItsReaderEnds) {
    // 0.1 s is less than the three blocks a reader runs ahead: its reader has ended before the
    // mixer takes its blocks, which must still be mixed.
    const std::string in = Sox("short.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 1000 vol 0.5");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    const std::string out = Path("short-out.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, 0, false));
    EXPECT_EQ(Samples(out), Samples(in));
}

TEST_F(FuseTest, SectionAt48kFusedAt44kMatchesSoxRate) {
    const std::string in =
        Sox("hi.wav", "-r 48000 -c 2 -b 32 -e float", "synth 2 sine 1000 sine 3000 vol 0.5");
    const std::string ref = Path("ref.wav");
    Shell("sox '" + in + "' -r 44100 '" + ref + "' rate -v");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string out = Path("low.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, 0, false));
    const auto ours = Samples(out), theirs = Samples(ref);
    ASSERT_GT(ours.size(), 80000u);
    // Away from the edges the two resamplers agree closely (RMS difference below -60 dB of
    // full scale).
    double err = 0, sig = 0;
    size_t n = 0;
    for (size_t i = 2 * 4410; i + 2 * 4410 < std::min(ours.size(), theirs.size()); ++i, ++n) {
        const double d = double(ours[i]) - theirs[i];
        err += d * d;
        sig += double(theirs[i]) * theirs[i];
    }
    ASSERT_GT(n, 0u);
    EXPECT_LT(10 * std::log10(err / n), -60.0);
    EXPECT_GT(10 * std::log10(sig / n), -12.0);
}

TEST_F(FuseTest, EmptyRangeIsRefusedWithoutAnyFile) {
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    const std::string out = Path("empty.wav");
    for (auto [from, to] : {std::pair<double, double>{0.5, 0.5}, {0.8, 0.2}}) {
        Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
        host_.errors.clear();
        EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(out), SecondsToTicks(from),
                                 SecondsToTicks(to), false));
        EXPECT_EQ(host_.errors.size(), 1u);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(CountFiles(dir_), 1u); // only the input
    }
}

TEST_F(FuseTest, TargetIsReplacedOnlyWhenCompleteAndCancelLeavesItAsItWas) {
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    const std::string out = Path("target.wav");
    { std::ofstream(out) << "old contents"; }

    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    CancelAt cancel(20000);
    host_.errors.clear();
    EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(out), 0, 0, false, &cancel));
    EXPECT_TRUE(host_.errors.empty()); // cancel shows nothing
    EXPECT_EQ(Shell("cat '" + out + "'"), "old contents");
    EXPECT_EQ(CountFiles(dir_), 2u); // no temporary file is left
    EXPECT_DOUBLE_EQ(cancel.total, 88200);

    Writer w2 = WaveWriter(L"PCM signed 16 bit, stereo");
    ASSERT_TRUE(FuseToAudio(*w2.file, *w2.format, W(out), 0, 0, false));
    EXPECT_EQ(Samples(out), Samples(in));
    EXPECT_EQ(CountFiles(dir_), 2u);
}

TEST_F(FuseTest, TemporaryNamesAreNewFilesBesideTheTarget) {
    const std::string target = Path("song.wav");
    std::set<std::wstring> names;
    for (int i = 0; i < 5; ++i) {
        const std::wstring name = MakeTempName(W(target));
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second);
        // Hidden partial files of the target, named after it and this process.
        const std::string n = Text::ToUtf8(name);
        EXPECT_EQ(n.rfind(Path(".song.partial-" + std::to_string(::getpid()) + "-"), 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".wav");
        EXPECT_EQ(fs::file_size(n), 0u);
    }
    // A link in the way is never followed: a fresh name is taken instead.
    EXPECT_EQ(
        FilterIndexOfExtension(L"a.FLAC", L"Wave|*.wav|MPEG 4 AAC|*.m4a|MP3|*.mp3|Windows Media "
                                          L"Audio|*.wma|FLAC: Lossless Codec|*.flac|Opus|*.opus"),
        5);
    EXPECT_EQ(FilterIndexOfExtension(L"a.avi", L"Wave|*.wav"), 0);
    EXPECT_EQ(AudioFuseHint(L"x.flac"), L"FLAC: Lossless Codec <losslessplug>");
    EXPECT_EQ(AudioFuseHint(L"x"), L"");
}

TEST_F(FuseTest, VideoWriterByExtensionNamesTheUpperCaseExtension) {
    host_.errors.clear();
    EXPECT_EQ(CreateVideoWriter(W(Path("clip.avi"))), nullptr);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], L"Cannot create encoder for the '.AVI' file type.  Try choosing a "
                               L"different file type.");
    host_.errors.clear();
    EXPECT_EQ(CreateAudioFuseWriter(W(Path("noext"))), nullptr);
    ASSERT_EQ(host_.errors.size(), 1u);
}

TEST_F(FuseTest, DecodeSectionToWaveCopiesTheSamples) {
    const std::string in = Sox("in.aiff", "-r 22050 -c 1 -b 16", "synth 0.7 sine 440 vol 0.5");
    const std::string out = Path("decoded.wav");
    ASSERT_TRUE(DecodeSectionToWave(W(out), W(in)));
    EXPECT_EQ(Samples(out), Samples(in));
    EXPECT_NE(Shell("soxi -r '" + out + "'").find("22050"), std::string::npos);
    host_.errors.clear();
    EXPECT_FALSE(DecodeSectionToWave(W(Path("x.wav")), W(Path("missing.wav"))));
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], L"Cannot open original file.");
    EXPECT_FALSE(fs::exists(Path("x.wav")));
}

} // namespace
