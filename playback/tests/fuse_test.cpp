// Fusing the project to files, checked against sox: a 16-bit round trip, a two-track mix,
// a section's place in samples, resampling, and the file handling around every fuse (empty
// ranges, temporary files, replacement of the target only when complete, cancel).
#include "playback/fuse.h"
#include "project/edits/sections.h"

#include "effects/audioeffect.h"
#include "effects/effectlist.h"
#include "platform/threads/pool.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/timeline.h"

#include "engine_fixtures.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false))
        << (host_.errors.empty() ? std::string() : Text::ToUtf8(host_.errors[0]));
    // sox -m -v 1 in -v -1 out: the difference of the two files.
    const std::string stats =
        ToolText({"sox", "-m", "-v", "1", in, "-v", "-1", out, "-n", "stats"});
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
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
    testsupport::Tool(
        {"sox", "-m", "-v", "1", a, "-v", "1", b, "-e", "float", "-b", "32", Path("soxmix.wav")});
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
    ASSERT_TRUE(FuseToAudio(*w2.file, *w2.format, W(placed), 0, std::nullopt, false));
    const auto s = Samples(placed);
    size_t first = s.size();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0.0f) {
            first = i / 2;
            break;
        }
    EXPECT_EQ(first, 132300u);
    EXPECT_EQ(s.size() / 2, 132300u + 22050u);

    // One tick later it begins on the next frame: a section starts on the first frame at or
    // after its Start, never a fraction of a frame early.
    Section* moved = t3.Sections()[0];
    {
        Edits::Hold hold;
        moved->SetStart(SecondsToTicks(3.0) + 1);
    }
    Writer w3 = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string later = Path("later.wav");
    ASSERT_TRUE(FuseToAudio(*w3.file, *w3.format, W(later), 0, std::nullopt, false));
    const auto l = Samples(later);
    first = l.size();
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i] != 0.0f) {
            first = i / 2;
            break;
        }
    EXPECT_EQ(first, 132301u);
}

// With selected only, the sections not selected are silent: the fuse holds the selected one
// alone, as sox has it, in the range of the selection.
TEST_F(FuseTest, SelectedOnlyFusesTheSelectedSectionsAlone) {
    const std::string a = Sox("sa.wav", "-r 44100 -c 2 -b 32 -e float", "synth 2 sine 300 vol 0.4");
    const std::string b =
        Sox("sb.wav", "-r 44100 -c 2 -b 32 -e float", "synth 3 pinknoise vol 0.3");
    Track& t1 = AddTrack();
    Track& t2 = AddTrack();
    AudioSection* chosen = AddAudio(t1, a, SecondsToTicks(1.0));
    AddAudio(t2, b, 0);
    Edits::SelectOnlySection(*chosen);
    Ticks start = 0, end = 0;
    ASSERT_TRUE(FuseRange(FuseSelectedSections, start, end));
    EXPECT_EQ(start, SecondsToTicks(1.0));
    EXPECT_EQ(end, SecondsToTicks(3.0));
    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    ASSERT_TRUE(w.format);
    const std::string out = Path("selected.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), start, end, true));
    const auto ours = Samples(out), theirs = Samples(a);
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, double(std::fabs(ours[i] - theirs[i])));
    EXPECT_LT(worst, 1e-6);
}

TEST_F(FuseTest, ShortSectionIsMixedCompletelyAfterItsReaderEnds) {
    // 0.1 s is less than the three blocks a reader runs ahead: its reader has ended before the
    // mixer takes its blocks, which must still be mixed.
    const std::string in = Sox("short.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 1000 vol 0.5");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    const std::string out = Path("short-out.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
    EXPECT_EQ(Samples(out), Samples(in));
}

TEST_F(FuseTest, SectionAt48kFusedAt44kMatchesSoxRate) {
    const std::string in =
        Sox("hi.wav", "-r 48000 -c 2 -b 32 -e float", "synth 2 sine 1000 sine 3000 vol 0.5");
    const std::string ref = Path("ref.wav");
    testsupport::Tool({"sox", in, "-r", "44100", ref, "rate", "-v"});
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string out = Path("low.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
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

// Threads of this process now ("Threads" of /proc/self/status).
long ProcessThreads() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    return -1;
}

// Notes the most threads the process has while a fuse reports progress.
class ThreadWatch : public FuseProgress {
public:
    void SetTotal(double) override {}
    bool SetProgress(double) override {
        peak = std::max(peak, ProcessThreads());
        return false;
    }
    long peak = 0;
};

TEST_F(FuseTest, ManyTracksOfAnotherRateFuseOnTheSharedPoolAndSumTheirSections) {
    // Sixty tracks of a 48 kHz stereo section, all converted at once: each track has its
    // reader, but the conversions start no threads of their own (the process had two more
    // for every track when each channel had a worker). The mix is sixty times the one section.
    const int tracks = 60;
    const std::string in =
        Sox("hi.wav", "-r 48000 -c 2 -b 32 -e float", "synth 0.6 sine 1000 sine 3000 vol 0.01");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Writer one = WaveWriter(L"IEEE float signed 32 bit, stereo");
    ASSERT_TRUE(FuseToAudio(*one.file, *one.format, W(Path("one.wav")), 0, std::nullopt, false));
    const auto single = Samples(Path("one.wav"));
    for (int i = 1; i < tracks; ++i)
        AddAudio(AddTrack(), in, 0);
    const long before = ProcessThreads();
    ThreadWatch watch;
    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    ASSERT_TRUE(
        FuseToAudio(*w.file, *w.format, W(Path("all.wav")), 0, std::nullopt, false, &watch));
    EXPECT_GE(watch.peak, before + tracks); // the readers were at work when it looked
    EXPECT_LE(watch.peak, before + tracks + Threads::Concurrency() + 4);
    const auto all = Samples(Path("all.wav"));
    ASSERT_EQ(all.size(), single.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR(all[i], tracks * single[i], 1e-5) << i;
}

// Sections trimmed anywhere fuse sample-exactly: two tracks of 16-bit sections at the
// project's rate, trimmed at 0.5, 1 and 1.000023 s and placed at 0, 0.5 and 3 s, equal the
// sox mix of `trim`/`pad` of the same sources bit for bit.
TEST_F(FuseTest, TrimmedSectionsFuseBitIdenticalToSoxTrimAndPad) {
    const std::string a =
        Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 5 sine 300-900 sine 1000 vol 0.3");
    const std::string b = Sox("b.wav", "-r 44100 -c 2 -b 16", "synth 5 pinknoise vol 0.3");
    struct Cut {
        const std::string* file;
        int track;
        double from, to, start;
    };
    const Cut cuts[] = {
        {&a, 0, 0.5, 2.5, 0.0}, {&a, 0, 1.000023, 2.000023, 3.0}, {&b, 1, 1.0, 3.0, 0.5}};
    Track* tracks[2] = {&AddTrack(), &AddTrack()};
    Args mix = {"sox", "-D", "-m"};
    int k = 0;
    for (const Cut& c : cuts) {
        AudioSection* s = AddAudio(*tracks[c.track], *c.file, SecondsToTicks(c.start));
        s->SetRange(SecondsToTicks(c.from), SecondsToTicks(c.to));
        // sox's own trim and pad, in whole samples.
        const long from = std::lround(c.from * 44100),
                   length = std::lround((c.to - c.from) * 44100);
        const long pad = std::lround(c.start * 44100);
        const std::string piece = Path("piece" + std::to_string(k++) + ".wav");
        testsupport::Tool({"sox", "-D", *c.file, piece, "trim", std::to_string(from) + "s",
                           std::to_string(length) + "s", "pad", std::to_string(pad) + "s"});
        mix.insert(mix.end(), {"-v", "1", piece});
    }
    const std::string theirs = Path("sox-mix.wav");
    mix.push_back(theirs);
    testsupport::Tool(mix);
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    ASSERT_TRUE(w.format);
    const std::string ours = Path("fused.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(ours), 0, std::nullopt, false));
    const auto x = Samples(ours), y = Samples(theirs);
    ASSERT_EQ(x.size(), y.size());
    size_t differ = 0, first = x.size();
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) {
            ++differ;
            first = std::min(first, i / 2);
        }
    EXPECT_EQ(differ, 0u) << "first differing frame " << first;
}

// A 32-bit float Wave file of the given interleaved samples.
void WriteFloatWave(const std::string& path, const std::vector<float>& samples, int channels) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(samples.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(uint16_t(channels));
    u32(44100);
    u32(44100u * 4u * uint32_t(channels));
    u16(uint16_t(4 * channels));
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// One bad value never reaches the other tracks: a fade graph with a point at 1e300 s (as a
// damaged project file holds it, and as set directly), and a file whose samples are NaN and
// infinite, leave the healthy track bit-exact and every fused sample finite.
TEST_F(FuseTest, HostileValuesStayInsideTheirTrack) {
    const std::string healthy =
        Sox("healthy.wav", "-r 44100 -c 2 -b 32 -e float", "synth 1 sine 440 vol 0.5");
    std::vector<float> bad(2 * 44100, 0.25f);
    for (size_t i = 0; i < bad.size(); i += 7)
        bad[i] = (i % 3 == 0)   ? std::numeric_limits<float>::quiet_NaN()
                 : (i % 3 == 1) ? std::numeric_limits<float>::infinity()
                                : -std::numeric_limits<float>::infinity();
    const std::string hostile = Path("hostile.wav");
    WriteFloatWave(hostile, bad, 2);
    const std::string quiet = Sox("quiet.wav", "-r 44100 -c 2 -b 32 -e float", "synth 1 sine 200");

    Track& good = AddTrack();
    AddAudio(good, healthy, 0);
    AddAudio(AddTrack(), hostile, 0);
    // The fade of a damaged file: read through the Parameter element.
    AudioSection* faded = AddAudio(AddTrack(), quiet, 0);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Fade Name='Fade' Type='Variable' Varying='Yes'><Values>"
                                "<Value Time='0' Anchor='0' Curve='1'>100</Value>"
                                "<Value Time='1e300' Anchor='0' Curve='1'>0</Value>"
                                "</Values></Fade>"));
    faded->Fade().LoadXML(doc.child("Fade"), 0, 1);
    for (const auto& p : faded->Fade().Points())
        EXPECT_TRUE(std::isfinite(p.time) && std::fabs(p.time) <= 768.0 * 3600) << p.time;
    // And a point set directly, which the graph cannot evaluate to a number.
    AudioSection* direct = AddAudio(AddTrack(), quiet, 0);
    direct->Fade().SetPoint(1e300, 0, 1, 0);
    direct->Fade().SetPoint(-1e300, 100, 1, 0);
    const double v = direct->Fade().ValueAt(0.5);
    EXPECT_TRUE(std::isfinite(v) && v >= 0 && v <= 100) << v;

    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string out = Path("hostile-mix.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
    const auto mixed = Samples(out);
    ASSERT_EQ(mixed.size(), 2u * 44100u);
    size_t notFinite = 0;
    for (float f : mixed)
        notFinite += std::isfinite(f) ? 0 : 1;
    EXPECT_EQ(notFinite, 0u);

    // The healthy track alone (the others muted) is its source, bit for bit.
    for (Track* t : TrackList())
        t->SetMute(t != &good);
    Writer w2 = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string alone = Path("healthy-out.wav");
    ASSERT_TRUE(FuseToAudio(*w2.file, *w2.format, W(alone), 0, std::nullopt, false));
    EXPECT_EQ(Samples(alone), Samples(healthy));
}

// Writes a project file holding one track of the given sections.
std::string WriteProjectFile(const std::string& path, const std::string& version,
                             const std::string& sections) {
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"" << version
                        << "\"><Settings><Audio Volume=\"1.000000\" Channels=\"2\"/></Settings>"
                           "<Tracks><Track Name=\"T\"><Sections>"
                        << sections << "</Sections></Track></Tracks></ClipmereProject>\n";
    return path;
}

// Projects of version 1.00 kept effect windows and graph times as fractions of the section:
// loading converts them to seconds of the source, for effects as for the fade.
TEST_F(FuseTest, Version100EffectTimesBecomeSeconds) {
    host_.audioEffectList = [] { return std::make_unique<AudioEffectsInterface>(); };
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 4 sine 440");
    const std::string project = WriteProjectFile(
        Path("old.Clipmere"), "1.00",
        "<Section Name=\"S\" Start=\"0\" From=\"1.0000000\" To=\"3.0000000\" Type=\"Audio\">"
        "<FileName>" +
            in +
            "</FileName><Effects>"
            "<Effect Name=\"Volume\" Enabled=\"On\" Start=\"0.25\" Finish=\"0.75\" "
            "AnchorStart=\"0\" "
            "AnchorFinish=\"0\"><Parameters><Parameter Name=\"Volume\" Type=\"Variable\" "
            "Varying=\"Yes\"><Values><Value Time=\"0\" Anchor=\"0\" Curve=\"0\">100</Value>"
            "<Value Time=\"0.5\" Anchor=\"0\" Curve=\"0\">50</Value></Values></Parameter>"
            "</Parameters></Effect></Effects></Section>");
    ProjectState state;
    ASSERT_TRUE(ReadProject(W(project), state));
    ASSERT_EQ(state.tracks.size(), 1u);
    ASSERT_EQ(state.tracks[0]->Sections().size(), 1u);
    auto* list = dynamic_cast<Fx::EffectList*>(state.tracks[0]->Sections()[0]->Effects());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    const Fx::Effect& e = *list->At(0);
    EXPECT_DOUBLE_EQ(e.Start(), 1.5); // from 1 s + 2 s x 0.25
    EXPECT_DOUBLE_EQ(e.Finish(), 2.5);
    std::vector<double> times;
    for (const auto& v : e.GetParameter(0)->Points())
        times.push_back(v.time);
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0}));
}

// Times of a project file stay within the timeline's 768 hours; a fuse whose file would pass
// the format's limit or the free disk space is refused before anything is written.
TEST_F(FuseTest, AbsurdLengthsAreRefusedBeforeWriting) {
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440");
    const std::string project = WriteProjectFile(
        Path("far.Clipmere"), "1.12",
        "<Section Name=\"Far\" Start=\"2147483647\" From=\"0\" To=\"0.5000000\" Type=\"Audio\">"
        "<FileName>" +
            in + "</FileName></Section>");
    ProjectState state;
    ASSERT_TRUE(ReadProject(W(project), state));
    ASSERT_EQ(state.tracks.size(), 1u);
    const Section& far = *state.tracks[0]->Sections()[0];
    // Brought back so that it ends at the end of the timeline.
    EXPECT_EQ(far.Start(), Ticks(768) * 3600 * 10'000'000 - 5'000'000);
    EXPECT_NE(Project().loadErrorFlags & 4, 0);
    for (auto& t : state.tracks)
        AppendTrack(t.release());
    state.tracks.clear();

    // 768 hours of 16-bit stereo is far beyond the 4 GiB of a Wave file.
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    host_.errors.clear();
    const std::string out = Path("far.wav");
    EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_NE(host_.errors[0].find(L"a Wave file can hold"), std::wstring::npos)
        << Text::ToUtf8(host_.errors[0]);
    EXPECT_EQ(CountFiles(dir_), 2u); // the input and the project: nothing was written

    // Float samples of 200 hours fit no format limit here, but no disk of this machine.
    Writer f = WaveWriter(L"IEEE float signed 32 bit, stereo");
    host_.errors.clear();
    const std::string raw = Path("far.raw");
    Bbase::Owned<Bap::AudioFile> rawWriter(manager_->Create(L"Brevix*", L"Raw"));
    if (rawWriter) {
        Bbase::Owned<Bap::Format> rawFormat(rawWriter->NewFormat());
        ASSERT_TRUE(rawFormat);
        rawFormat->SetChannels(8);
        rawFormat->SetRate(192000);
        EXPECT_FALSE(FuseToAudio(*rawWriter, *rawFormat, W(raw), 0, std::nullopt, false));
        ASSERT_EQ(host_.errors.size(), 1u);
        EXPECT_NE(host_.errors[0].find(L"free"), std::wstring::npos)
            << Text::ToUtf8(host_.errors[0]);
        EXPECT_FALSE(fs::exists(raw));
    }
}

// A disk that fills up while fusing ends the fuse with the writer's message and leaves no
// file behind (the file size limit of the process stands in for the full disk).
TEST_F(FuseTest, AFullDiskEndsTheFuseWithFileCouldNotBeSavedAndNoFile) {
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 440");
    AddAudio(AddTrack(), in, 0);
    Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
    const std::string out = Path("full.wav");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    host_.errors.clear();
    const bool ok = FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], L"File could not be saved.");
    EXPECT_EQ(CountFiles(dir_), 1u); // only the input
}

// An effect that passes its input through and then gives up the way a stage can: with an
// error code, a refusal or no memory (an FFT plan that cannot be made).
class GivingUp : public AudioEffect {
public:
    enum How { Code, Refusal, NoMemory };
    GivingUp(How how, int after) : AudioEffect(L"Giving up", 0, 1000), how_(how), left_(after) {}
    int Read(float* buffer, int frames) override {
        if (left_ <= 0) {
            if (how_ == Code) return -Berr::CodecFailure;
            if (how_ == Refusal) throw Berr::Exception(Berr::Damaged);
            throw std::bad_alloc();
        }
        const int got = input_->Read(buffer, std::min(frames, left_));
        if (got > 0) left_ -= got;
        return got;
    }

private:
    How how_;
    int left_;
};

// A track that cannot be read to its end fails the fuse with the reason and leaves no file:
// its section never comes out as silence in a file reported as made.
TEST_F(FuseTest, ATrackThatCannotBeReadFailsTheFuseWithItsReason) {
    host_.audioEffectList = [] { return std::make_unique<AudioEffectsInterface>(); };
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 440");
    const struct {
        GivingUp::How how;
        int after;
        const wchar_t* message;
    } cases[] = {
        {GivingUp::Code, 0, L"Codec or conversion failure."},
        {GivingUp::Refusal, 30'000, L"The file structure is damaged or inconsistent."},
        {GivingUp::NoMemory, 70'000, L"Out of memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        DeleteAllTracks();
        AddAudio(AddTrack(), in, 0);
        AudioSection* failing = AddAudio(AddTrack(), in, 0);
        dynamic_cast<Fx::EffectList&>(*failing->Effects())
            .Append(std::make_unique<GivingUp>(c.how, c.after));
        Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
        host_.errors.clear();
        EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(Path("out.wav")), 0, std::nullopt, false));
        ASSERT_EQ(host_.errors.size(), 1u);
        // The message names the file and the time it was read to, as the window does when
        // a file cannot be read to its end.
        const std::wstring& said = host_.errors[0];
        EXPECT_EQ(said.rfind(L"File could not be saved.  The audio file cannot be read past ", 0),
                  0u)
            << Text::ToUtf8(said);
        EXPECT_NE(said.find(std::wstring(L": ") + c.message + L"\n\n" + W(in)), std::wstring::npos)
            << Text::ToUtf8(said);
        EXPECT_EQ(CountFiles(dir_), 1u); // only the input
    }
}

// A FIFO, a folder, a device or a socket is never opened as media or as a project: each
// counts as missing at once, with the reason (a FIFO never blocks).
TEST_F(FuseTest, SpecialFilesAreMissingAndNeverBlock) {
    const std::string fifo = Path("pipe.wav"), folder = Path("folder.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    const std::string socketPath = Path("socket.wav");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto began = std::chrono::steady_clock::now();
    for (const std::string& path : {fifo, folder, std::string("/dev/zero"), socketPath}) {
        SCOPED_TRACE(path);
        // As media: the audio library does not open it.
        EXPECT_THROW(AudioSection(W(path), L""), Berr::Exception);
        // As a project: refused with the reason.
        host_.errors.clear();
        ProjectState state;
        EXPECT_FALSE(ReadProject(W(path), state));
        ASSERT_EQ(host_.errors.size(), 1u);
        EXPECT_NE(host_.errors[0].find(L", not a file."), std::wstring::npos)
            << Text::ToUtf8(host_.errors[0]);
        // In a project: the section counts as missing, and the question says why.
        host_.questions.clear();
        const std::string project = WriteProjectFile(
            Path("special.Clipmere"), "1.12",
            "<Section Name=\"S\" Start=\"0\" From=\"0\" To=\"1.0000000\" Type=\"Audio\">"
            "<FileName>" +
                path + "</FileName></Section>");
        ProjectState loaded;
        ReadProject(W(project), loaded);
        ASSERT_FALSE(host_.questions.empty());
        EXPECT_NE(host_.questions[0].find(L"cannot be found"), std::wstring::npos);
        EXPECT_NE(host_.questions[0].find(L", not a file."), std::wstring::npos);
        for (auto& t : loaded.tracks)
            EXPECT_TRUE(t->Sections().empty());
    }
    ::close(sock);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// Every kind of section on a FIFO, a folder or a device: refused at once in the project, and
// each file the user might add directly is refused as well, whatever the question's answer.
TEST_F(FuseTest, SpecialFilesInPlaceOfAnySectionsMediaAreRefusedAtOnce) {
    InstallPictureSections();
    const std::string fifo = Path("pipe.png"), folder = Path("folder.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    const auto began = std::chrono::steady_clock::now();
    for (const char* kind : {"Audio", "Video", "Image"}) {
        for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
            SCOPED_TRACE(std::string(kind) + " on " + path);
            if (std::string(kind) == "Image") {
                EXPECT_THROW(ImageSection(W(path)), Berr::Exception);
            }
            host_.questions.clear();
            host_.errors.clear();
            const std::string project = WriteProjectFile(
                Path("special.Clipmere"), "1.12",
                std::string("<Section Name=\"S\" Start=\"0\" From=\"0\" To=\"1.0000000\" "
                            "Type=\"") +
                    kind + "\"><FileName>" + path + "</FileName></Section>");
            ProjectState loaded;
            ReadProject(W(project), loaded);
            ASSERT_EQ(host_.questions.size(), 1u);
            EXPECT_NE(host_.questions[0].find(L", not a file."), std::wstring::npos);
            for (auto& t : loaded.tracks)
                EXPECT_TRUE(t->Sections().empty());
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// Names and texts of any size are bounded as the project is read: a file name beyond the
// system's path limit refuses its section, a longer text is cut and reported, and messages
// show long names shortened.
TEST_F(FuseTest, HugeNamesAndTextsAreBoundedWhenAProjectIsRead) {
    const std::string tone = Sox("tone.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 440");
    const std::string hugeName(4u << 20, 'n');
    const std::string longPath = "/" + std::string(9000, 'p') + "/gone.wav";
    const std::string project = WriteProjectFile(
        Path("huge.Clipmere"), "1.12",
        "<Section Name=\"" + hugeName +
            "\" Start=\"0\" From=\"0\" To=\"1.0000000\" Type=\"Audio\"><FileName>" + tone +
            "</FileName></Section>"
            "<Section Name=\"B" +
            std::string(5000, 'b') +
            "\" Start=\"2\" From=\"0\" To=\"1.0000000\" Type=\"Audio\"><FileName>" + longPath +
            "</FileName></Section>");
    host_.errors.clear();
    host_.warnings.clear();
    host_.questions.clear();
    const auto began = std::chrono::steady_clock::now();
    ProjectState loaded;
    ASSERT_TRUE(ReadProject(W(project), loaded));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_EQ(loaded.tracks.size(), 1u);
    ASSERT_EQ(loaded.tracks[0]->Sections().size(), 1u);
    EXPECT_LE(Text::ToUtf8(loaded.tracks[0]->Sections()[0]->Name()).size(), MaxProjectTextBytes);
    EXPECT_TRUE(host_.questions.empty()); // nobody is asked to look for such a file
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_NE(host_.errors[0].find(L"could not be created!"), std::wstring::npos);
    ASSERT_EQ(host_.warnings.size(), 1u);
    EXPECT_NE(host_.warnings[0].find(L"A value's range exceeded limits."), std::wstring::npos);
    for (const auto* list : {&host_.errors, &host_.warnings})
        for (const std::wstring& m : *list)
            EXPECT_LT(m.size(), 400u);
}

TEST_F(FuseTest, EmptyRangeIsRefusedWithoutAnyFile) {
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    const std::string out = Path("empty.wav");
    // 0..0 is what "Up to edit marker" gives with the marker at the start.
    SetCursorRange(0, 0);
    Ticks markerStart = -1, markerEnd = -1;
    EXPECT_FALSE(FuseRange(FuseUpToMarker, markerStart, markerEnd));
    EXPECT_EQ(markerStart, 0);
    EXPECT_EQ(markerEnd, 0);
    for (auto [from, to] : {std::pair<double, double>{0.5, 0.5}, {0.8, 0.2}, {0, 0}}) {
        Writer w = WaveWriter(L"PCM signed 16 bit, stereo");
        host_.errors.clear();
        EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(out), SecondsToTicks(from),
                                 SecondsToTicks(to), false));
        ASSERT_EQ(host_.errors.size(), 1u);
        EXPECT_EQ(host_.errors[0],
                  L"The range to fuse is empty.  Please select a different range.");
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
    EXPECT_FALSE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false, &cancel));
    EXPECT_TRUE(host_.errors.empty()); // cancel shows nothing
    EXPECT_EQ(FileText(out), "old contents");
    EXPECT_EQ(CountFiles(dir_), 2u); // no temporary file is left
    EXPECT_DOUBLE_EQ(cancel.total, 88200);

    Writer w2 = WaveWriter(L"PCM signed 16 bit, stereo");
    ASSERT_TRUE(FuseToAudio(*w2.file, *w2.format, W(out), 0, std::nullopt, false));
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
        // The target's name, "CM" and a number, its extension; made empty at once.
        const std::string n = Text::ToUtf8(name);
        EXPECT_EQ(n.rfind(Path("songCM"), 0), 0u) << n;
        const std::string number =
            n.substr(Path("songCM").size(), n.size() - 4 - Path("songCM").size());
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".wav");
        EXPECT_EQ(fs::file_size(n), 0u);
    }
    // Every name from 0 to 99 taken by a link: none is followed, and the count goes on past
    // 99 to the first free name.
    const std::string victim = Path("victim.wav");
    { std::ofstream(victim) << "keep"; }
    const std::string clip = Path("clip.wav");
    for (int i = 0; i < 100; ++i)
        fs::create_symlink(victim, Path("clipCM" + std::to_string(i) + ".wav"));
    const std::string taken = Text::ToUtf8(MakeTempName(W(clip)));
    EXPECT_EQ(taken, Path("clipCM100.wav"));
    EXPECT_FALSE(fs::is_symlink(taken));
    EXPECT_EQ(FileText(victim), "keep");
    EXPECT_EQ(FilterIndexOfExtension(L"a.FLAC",
                                     L"Wave|*.wav|MPEG 4 AAC|*.m4a|MP3|*.mp3|Windows Media "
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
    EXPECT_NE(ToolText({"soxi", "-r", out}).find("22050"), std::string::npos);
    host_.errors.clear();
    EXPECT_FALSE(DecodeSectionToWave(W(Path("x.wav")), W(Path("missing.wav"))));
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], L"Cannot open original file.");
    EXPECT_FALSE(fs::exists(Path("x.wav")));
}

} // namespace
