// audiotool without --format: every writable type takes every common source (or says what it
// cannot take), lossless types keep the source's samples bit for bit, and files whose first
// reader refuses them are read by the next one. Sources and damaged kinds come from sox, ffmpeg
// and flac at test time; outputs are checked with ffprobe, sox and flac.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

using namespace audiotooltest;

void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<float> Floats(const std::string& bytes) {
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Our decode of a file, as interleaved floats.
std::vector<float> Ours(const std::string& in, const std::string& scratch) {
    Result r = Tool({"decode", in, scratch});
    EXPECT_EQ(r.status, 0) << in << ": " << r.err;
    return Floats(ReadText(scratch));
}

// ffmpeg's decode of a file, as interleaved floats (`format` forces the demuxer).
std::vector<float> Theirs(const std::string& in, const std::string& scratch,
                          const std::string& format = "") {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    if (!format.empty()) args.insert(args.end(), {"-f", format});
    args.insert(args.end(), {"-i", in, "-f", "f32le", scratch});
    Result r = Exec(args);
    EXPECT_EQ(r.status, 0) << in << ": " << r.err;
    return Floats(ReadText(scratch));
}

double MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 1e9;
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

// The PCM of a file as sox reads it (raw, in the file's own sample size).
std::string RawPcm(const std::string& in, const std::string& scratch) {
    EXPECT_EQ(Exec({"sox", in, "-t", "raw", scratch}).status, 0) << in;
    return ReadText(scratch);
}

struct Source {
    const char* name;
    int rate, channels, bits;
};

// The sources every default must take.
const Source kSources[] = {
    {"8k-mono", 8000, 1, 16},     {"11k-mono", 11025, 1, 16}, {"22k-mono", 22050, 1, 16},
    {"44k-stereo", 44100, 2, 16}, {"48k-5.1", 48000, 6, 16},  {"96k-24bit", 96000, 2, 24},
};

// Types whose files keep every sample of a 16- or 24-bit source.
const std::set<std::string> kLossless = {"wav", "aiff", "aif", "aifc", "afc", "flac"};

class AudiotoolDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "ffmpeg", "ffprobe"})
            if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }

    std::string MakeSource(const Source& s) {
        std::string path = dir_ / (std::string(s.name) + ".wav");
        std::vector<std::string> args = {"sox", "-n",
                                         "-r",  std::to_string(s.rate),
                                         "-c",  std::to_string(s.channels),
                                         "-b",  std::to_string(s.bits),
                                         path,  "synth",
                                         "0.1"};
        for (int c = 0; c < s.channels; ++c)
            args.insert(args.end(), {"sine", std::to_string(300 + 110 * c)});
        args.insert(args.end(), {"vol", "0.5"});
        EXPECT_EQ(Exec(args).status, 0);
        return path;
    }

    // Whether a reference tool opens the file: ffprobe finds a sound stream, sox reads it, or
    // flac tests it.
    static bool OpensElsewhere(const std::string& file, const std::string& ext) {
        if (ext == "flac" && testsupport::HaveTool("flac"))
            return Exec({"flac", "-t", "-s", file}).status == 0;
        Result probe = Exec({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                             "stream=codec_type", "-of", "csv=p=0", file});
        if (probe.status == 0 && probe.out.find("audio") != std::string::npos) return true;
        return Exec({"sox", "--i", file}).status == 0;
    }

    TempDir dir_;
};

// Whether another tool can be asked about a type: not our own formats no other tool knows
// (Extended Audio, the numerical text) nor headerless ones, whose files say nothing about
// themselves (raw samples, Dialogic ADPCM).
bool Checkable(const std::string& ext) {
    static const std::set<std::string> own = {"xac", "txt", "snd", "raw", "vox"};
    return own.count(ext) == 0;
}

// The extensions some writer answers to, from the module list `formats` prints; `alias` marks
// an extension after the first of its type (the same writer under another name).
struct Extension {
    std::string ext;
    bool alias;
};
std::vector<Extension> WritableExtensions(const std::string& modules) {
    std::vector<Extension> extensions;
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0 || line.find("write)") == std::string::npos) continue;
        std::istringstream list(line.substr(line.rfind(": ") + 2));
        bool first = true;
        for (std::string ext; std::getline(list, ext, ',');) {
            ext.erase(0, ext.find_first_not_of(' '));
            if (!ext.empty() && std::none_of(extensions.begin(), extensions.end(),
                                             [&](const Extension& e) { return e.ext == ext; }))
                extensions.push_back({ext, !first});
            first = false;
        }
    }
    return extensions;
}

TEST_F(AudiotoolDefaults, FormatsWithoutAModuleListsTheNamesTheToolTakes) {
    Result r = Tool({"formats"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> modules;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ' ') modules.push_back(line);
    EXPECT_EQ(modules.front(), "Brevix*");
    EXPECT_NE(std::find(modules.begin(), modules.end(), "losslessplug"), modules.end());
    // The FFmpeg and media readers and writers are types of the built-in module.
    EXPECT_NE(r.out.find("  Media Foundation (read, write): m4a"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  libav (read): "), std::string::npos) << r.out;
    for (const std::string& module : modules) {
        Result listed = Tool({"formats", module});
        EXPECT_EQ(listed.status, 0) << module << ": " << listed.err;
        EXPECT_FALSE(listed.out.empty()) << module;
    }
    EXPECT_NE(Tool({"formats", "no such module"}).status, 0);
}

// Every extension a writer answers to, from every source: the conversion works and another
// tool opens the result, or it fails with one line naming what the type cannot take. Lossless
// types give back exactly the source's samples.
TEST_F(AudiotoolDefaults, EveryWritableTypeTakesEverySource) {
    const std::vector<Extension> extensions = WritableExtensions(Tool({"formats"}).out);
    ASSERT_GE(extensions.size(), 15u);
    for (const std::string ext : {"wav", "flac", "ogg", "m4a", "mp3", "aiff", "au"})
        EXPECT_TRUE(std::any_of(extensions.begin(), extensions.end(), [&](const Extension& e) {
            return e.ext == ext && !e.alias;
        })) << ext;
    // The sources run side by side (each with its own files); what each wrote is added up.
    auto run = [&](const Source& s) {
        std::map<std::string, int> written;
        const std::string src = MakeSource(s);
        const std::vector<float> source = Ours(src, dir_ / (std::string(s.name) + ".f32"));
        for (const auto& [ext, alias] : extensions) {
            // Another name of a type already taken through every source: one source.
            if (alias && std::string(s.name) != "44k-stereo") continue;
            SCOPED_TRACE(std::string(s.name) + " ." + ext);
            const std::string out = dir_ / ("out-" + std::string(s.name) + "." + ext);
            Result r = Tool({"convert", src, out});
            if (r.status != 0) {
                // Refused for what the type cannot hold, or for a name its writer does not
                // write (the media writer's MP4 under ".avi"), in one line, and nothing is left.
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                const bool named =
                    r.err.find("does not allow " + std::to_string(s.channels) + " channels") !=
                        std::string::npos ||
                    r.err.find("does not allow " + std::to_string(s.rate) + " Hz") !=
                        std::string::npos ||
                    r.err.find("writes .m4a files, not ." + ext) != std::string::npos;
                EXPECT_TRUE(named) << r.err;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ++written[ext];
            if (Checkable(ext)) {
                EXPECT_TRUE(OpensElsewhere(out, ext)) << r.err;
            }
            if (kLossless.count(ext)) {
                EXPECT_TRUE(r.err.empty()) << r.err; // nothing to say: nothing lost
                EXPECT_EQ(MaxDifference(Ours(out, out + ".f32"), source), 0.0);
            }
        }
        return written;
    };
    std::vector<std::future<std::map<std::string, int>>> runs;
    for (const Source& s : kSources)
        runs.push_back(std::async(std::launch::async, run, std::cref(s)));
    std::map<std::string, int> written;
    for (auto& r : runs)
        for (const auto& [ext, count] : r.get())
            written[ext] += count;
    // The defaults that failed before: AAC in MP4 and Ogg Vorbis of low-rate mono.
    EXPECT_EQ(written["m4a"], 6);
    EXPECT_EQ(written["ogg"], 4); // 1 or 2 channels at the encoder's rates
    EXPECT_EQ(written["flac"], 6);
    EXPECT_EQ(written["wav"], 6);
    EXPECT_EQ(written["au"], 5); // 1 or 2 channels
}

// The same for projtool: a one-section project fused without --format at each source's rate
// into each type its fuse writes works (or names what the type cannot take), and the result
// opens elsewhere; other types are refused as the fuse dialog refuses them.
TEST_F(AudiotoolDefaults, ProjtoolFusesEachOfItsTypesWithoutFormats) {
    std::map<std::string, int> written;
    for (const Source& s : kSources) {
        if (s.channels == 6) continue; // a project's channels are its own, not its sections'
        const std::string src = MakeSource(s);
        const std::string project = dir_ / (std::string(s.name) + ".Clipmere");
        std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"One\">"
                                  "<Sections><Section Name=\"Tone\" Start=\"0.0\" From=\"0.0\" "
                                  "To=\"0.1\" Type=\"Audio\"><FileName>"
                               << src
                               << "</FileName><Effects></Effects></Section></Sections></Track>"
                                  "</Tracks></ClipmereProject>\n";
        for (const std::string ext : {"wav", "flac", "m4a", "mp3", "au"}) {
            SCOPED_TRACE(std::string(s.name) + " ." + ext);
            const std::string out = dir_ / ("fused-" + std::string(s.name) + "." + ext);
            Result r =
                Exec({PROJTOOL_PATH, "fuse", project, out, "--rate", std::to_string(s.rate)});
            if (r.status != 0) {
                EXPECT_TRUE(r.err.find("does not allow " + std::to_string(s.rate) + " Hz") !=
                                std::string::npos ||
                            r.err.find("Cannot create encoder for the file type") !=
                                std::string::npos)
                    << r.err;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ++written[ext];
            EXPECT_TRUE(OpensElsewhere(out, ext));
        }
    }
    EXPECT_EQ(written["wav"], 5);
    EXPECT_EQ(written["flac"], 5);
    EXPECT_EQ(written["m4a"], 5);
    EXPECT_EQ(written["mp3"], 4); // not 96000 Hz
}

// Without any --format, 16- and 24-bit samples pass Wave -> FLAC -> AIFF -> Wave unchanged;
// a type that stores no 24-bit samples takes the nearest size and says so.
TEST_F(AudiotoolDefaults, LosslessChainKeepsEveryBitWithoutFormats) {
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string b = std::to_string(bits);
        const std::string src = dir_ / ("src" + b + ".wav"), flac = dir_ / ("a" + b + ".flac"),
                          aiff = dir_ / ("a" + b + ".aiff"), back = dir_ / ("back" + b + ".wav");
        ASSERT_EQ(Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", b, src, "synth", "0.3",
                        "whitenoise", "vol", "0.9"})
                      .status,
                  0);
        for (const auto& [in, out] : {std::pair{src, flac}, {flac, aiff}, {aiff, back}}) {
            Result r = Tool({"convert", in, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
        const std::string pcm = RawPcm(src, dir_ / "src.raw");
        EXPECT_EQ(pcm.size(), size_t(13230) * 2 * size_t(bits / 8));
        EXPECT_TRUE(RawPcm(back, dir_ / "back.raw") == pcm);
        EXPECT_EQ(Exec({"cmp", dir_ / "src.raw", dir_ / "back.raw"}).status, 0);
        if (testsupport::HaveTool("flac")) {
            EXPECT_EQ(Exec({"flac", "-t", "-s", flac}).status, 0);
        }
        Result probe = Exec({"ffprobe", "-v", "error", "-show_entries",
                             "stream=bits_per_raw_sample", "-of", "csv=p=0", flac});
        EXPECT_EQ(probe.out.substr(0, 2), b) << probe.out;
    }
    // Sun files store 8 or 16 bits: 24-bit samples keep 16, and the tool says which it chose.
    const std::string src24 = dir_ / "src24.wav", au = dir_ / "a.au";
    Result r = Tool({"convert", src24, au});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stores no 24-bit integer samples: writing 'PCM signed 16 bit"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Kinds the built-in readers or the FLAC plug-in refuse, which the next reader (FFmpeg's)
// reads: each opens through `audiotool info` and decodes as ffmpeg decodes it.
TEST_F(AudiotoolDefaults, FilesTheFirstReaderRefusesAreReadByTheNext) {
    const std::string tone = dir_ / "tone.wav";
    ASSERT_EQ(Exec({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", tone, "synth", "0.3", "sine",
                    "440", "sine", "660", "vol", "0.5"})
                  .status,
              0);
    struct Case {
        std::string name;
        std::vector<std::string> make; // the tool's arguments after the input
        double tolerance;
        std::string demuxer; // forced for ffmpeg's decode where its probe would not take it
    };
    std::vector<Case> cases = {
        {"s24.au", {"sox", tone, "-b", "24", "-e", "signed-integer"}, 0, ""},
        {"s32.au", {"sox", tone, "-b", "32", "-e", "signed-integer"}, 1e-7, ""},
        {"quad.aiff", {"sox", "-M", tone, tone}, 0, ""},
        {"ima4.aifc", {"ffmpeg", "-v", "error", "-i", tone, "-c:a", "adpcm_ima_qt"}, 0, ""},
        {"alaw.aifc", {"ffmpeg", "-v", "error", "-i", tone, "-c:a", "pcm_alaw"}, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ / c.name;
        std::vector<std::string> args = c.make;
        args.push_back(file);
        Result made = Exec(args);
        ASSERT_EQ(made.status, 0) << made.err;
        auto info = Info(file);
        EXPECT_FALSE(info["module"].empty());
        const std::vector<float> ours = Ours(file, dir_ / "ours.f32");
        const std::vector<float> theirs = Theirs(file, dir_ / "theirs.f32", c.demuxer);
        ASSERT_FALSE(theirs.empty());
        EXPECT_LE(MaxDifference(ours, theirs), c.tolerance)
            << ours.size() << " against " << theirs.size();
    }
    // A file no reader reads: the first refusal's reason is what the user reads.
    std::string bad = ".snd";
    for (uint32_t word : {24u, 1000u, 99u, 8000u, 1u})
        for (int shift = 24; shift >= 0; shift -= 8)
            bad += char((word >> shift) & 0xFF);
    WriteText(dir_ / "bad.au", bad + std::string(1000, '\0'));
    Result refused = Tool({"info", dir_ / "bad.au"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Sun audio encoding 99 is not supported"), std::string::npos)
        << refused.err;
}

// FLAC without its stream marker (starting at a frame) or after bytes nothing parses, and a
// Wave file whose data size was left 0 by a program writing to a pipe.
TEST_F(AudiotoolDefaults, DamagedHeadsAreReadAsFarAsTheyHold) {
    if (!testsupport::HaveTool("flac")) GTEST_SKIP() << "flac missing";
    const std::string tone = dir_ / "tone.wav", flac = dir_ / "tone.flac";
    ASSERT_EQ(Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "0.5", "sine",
                    "440", "sine", "660", "vol", "0.5"})
                  .status,
              0);
    ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", flac, tone}).status, 0);
    const std::string bytes = ReadText(flac);
    // The metadata blocks: a 4-byte header each (the top bit marks the last).
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (uint8_t(bytes[at]) & 0x80) != 0;
        const size_t length = size_t(uint8_t(bytes[at + 1])) << 16 |
                              size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        at += 4 + length;
    }
    ASSERT_LT(at, bytes.size());
    ASSERT_EQ(uint8_t(bytes[at]), 0xFF); // a frame's sync code
    const std::string frames = dir_ / "frames.flac", junk = dir_ / "junk.flac";
    WriteText(frames, bytes.substr(at));
    WriteText(junk, std::string(777, '\x5a') + bytes);

    const std::vector<float> reference = Ours(tone, dir_ / "tone.f32");
    for (const std::string& file : {frames, junk}) {
        SCOPED_TRACE(file);
        auto info = Info(file);
        EXPECT_EQ(info["channels"], "2");
        EXPECT_EQ(info["rate"], "44100");
        const std::vector<float> ours = Ours(file, dir_ / "ours.f32");
        EXPECT_EQ(MaxDifference(ours, Theirs(file, dir_ / "theirs.f32", "flac")), 0.0);
        EXPECT_EQ(MaxDifference(ours, reference), 0.0);
    }

    // The Wave file a program writing to a pipe leaves: RIFF and data sizes 0.
    std::string wave = ReadText(tone);
    ASSERT_EQ(wave.substr(36, 4), "data");
    std::memset(wave.data() + 4, 0, 4);
    std::memset(wave.data() + 40, 0, 4);
    const std::string piped = dir_ / "piped.wav";
    WriteText(piped, wave);
    auto info = Info(piped);
    EXPECT_EQ(info["frames"], "22050");
    EXPECT_EQ(info["format"], "Wave");
    EXPECT_EQ(MaxDifference(Ours(piped, dir_ / "piped.f32"), reference), 0.0);
}

} // namespace
