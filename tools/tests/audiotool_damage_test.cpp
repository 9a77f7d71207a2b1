// Damaged and short sound files, made and damaged at test time by ffmpeg and flac, through
// every kind of reader (the Vorbis and FLAC plug-ins, the FFmpeg formats, the built-in Wave and
// MPEG readers): no sample moves from its time, every loss is said, and no sound file whose
// frames all decode is refused. Each file is decoded by audiotool and fused in a project by
// projtool; the samples after every loss are compared with ffmpeg's decode of the undamaged
// file (cross-correlation: the best lag is 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

using namespace audiotooltest;

constexpr int kRate = 48000;
constexpr int kChannels = 2;

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<float> ReadFloats(const std::string& path) {
    const std::string bytes = ReadText(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The lag (in frames, within +-maxLag) at which channel 0 of `ours` from frame `at` on best
// matches `theirs`, over `window` frames; `score` gets the normalised correlation there.
int BestLag(const std::vector<float>& ours, const std::vector<float>& theirs, int64_t at,
            int window, int maxLag, double* score) {
    int best = 0;
    double bestScore = -2;
    const int64_t ourFrames = int64_t(ours.size()) / kChannels;
    const int64_t theirFrames = int64_t(theirs.size()) / kChannels;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (int i = 0; i < window; ++i) {
            const int64_t a = at + i, b = at + i + lag;
            if (a < 0 || b < 0 || a >= ourFrames || b >= theirFrames) continue;
            const double x = ours[size_t(a) * kChannels], y = theirs[size_t(b) * kChannels];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        const double s = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
        if (s > bestScore) {
            bestScore = s;
            best = lag;
        }
    }
    if (score) *score = bestScore;
    return best;
}

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection, over the page with its own
// checksum field zeroed).
uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= uint32_t(c) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Offsets of the Ogg pages of a file.
std::vector<size_t> OggPages(const std::string& bytes) {
    std::vector<size_t> pages;
    for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4))
        pages.push_back(at);
    return pages;
}

// The granule position of the Ogg page at `page`.
uint64_t OggGranule(const std::string& bytes, size_t page) {
    uint64_t granule = 0;
    for (int i = 0; i < 8 && page + 6 + i < bytes.size(); ++i)
        granule |= uint64_t(uint8_t(bytes[page + 6 + i])) << (8 * i);
    return granule;
}

// The end of the FLAC metadata blocks: the first frame.
size_t FirstFlacFrame(const std::string& bytes) {
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (uint8_t(bytes[at]) & 0x80) != 0;
        at += 4 + (size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 |
                   uint8_t(bytes[at + 3]));
    }
    return at;
}

// The losses audiotool named on standard error: (start, length) in seconds; an early end is a
// loss of the rest.
struct Said {
    std::vector<std::pair<double, double>> gaps;
    double endsAt = -1;
};
Said Parse(const std::string& err) {
    Said said;
    static const std::regex gap(R"(([0-9.]+) s lost at ([0-9.]+) s)");
    static const std::regex end(R"(the data ends at ([0-9.]+) s)");
    for (std::sregex_iterator it(err.begin(), err.end(), gap), e; it != e; ++it)
        said.gaps.emplace_back(std::stod((*it)[2]), std::stod((*it)[1]));
    std::smatch m;
    if (std::regex_search(err, m, end)) said.endsAt = std::stod(m[1]);
    return said;
}

class AudiotoolDamage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "flac"})
            if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Ten seconds of pink noise under a tone: every lag but the right one correlates badly.
        source_ = dir_ / "source.wav";
        ASSERT_EQ(
            Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "anoisesrc=color=pink:seed=7:amplitude=0.4:r=48000:d=10", "-f", "lavfi", "-i",
                  "sine=f=440:r=48000:d=10", "-filter_complex",
                  "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=0.7*c0", "-c:a", "pcm_s16le", source_})
                .status,
            0);
    }

    std::string Encode(const std::string& name, const std::vector<std::string>& codec) {
        const std::string out = dir_ / name;
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", source_};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(out);
        EXPECT_EQ(Exec(args).status, 0) << name;
        return out;
    }

    // ffmpeg's decode of a file as interleaved stereo floats (`options` go before the input).
    std::vector<float> Reference(const std::string& file,
                                 const std::vector<std::string>& options = {}) {
        const std::string out = dir_ / "reference.f32";
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& a :
             {std::string("-i"), file, std::string("-f"), std::string("f32le"), std::string("-ac"),
              std::string("2"), out})
            args.push_back(a);
        EXPECT_EQ(Exec(args).status, 0);
        return ReadFloats(out);
    }

    // The samples of `ours` after every loss (and near the end of what was read) are those of
    // `theirs` at the same time.
    void ExpectInPlace(const std::vector<float>& ours, const std::vector<float>& theirs,
                       const Said& said, int64_t firstFrame = 0) {
        std::vector<double> checks;
        for (const auto& [at, length] : said.gaps)
            checks.push_back(at + length + 0.05);
        const double end = double(ours.size() / kChannels) / kRate;
        checks.push_back(std::max(0.0, (said.endsAt > 0 ? said.endsAt : end) - 0.4));
        for (double t : checks) {
            SCOPED_TRACE("at " + std::to_string(t) + " s");
            double score = 0;
            const int64_t at = int64_t(t * kRate) - firstFrame;
            EXPECT_EQ(BestLag(ours, theirs, at, 4800, 2400, &score), 0);
            EXPECT_GT(score, 0.9);
        }
    }

    std::string Project(const std::string& file, double seconds) {
        const std::string project = dir_ / "damaged.Clipmere";
        std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"One\">"
                                  "<Sections><Section Name=\"Sound\" Start=\"0.0\" From=\"0.0\" "
                                  "To=\""
                               << std::to_string(seconds) << "\" Type=\"Audio\"><FileName>" << file
                               << "</FileName><Effects></Effects></Section></Sections></Track>"
                                  "</Tracks></ClipmereProject>\n";
        return project;
    }

    TempDir dir_{"clipmere-damage"};
    std::string source_;
};

// Overwrites `count` bytes at each fraction of the file (after `from` bytes).
std::string Overwrite(std::string bytes, const std::vector<double>& at, size_t count,
                      size_t from = 0) {
    for (double f : at) {
        const size_t p = from + size_t(double(bytes.size() - from) * f);
        for (size_t i = 0; i < count && p + i < bytes.size(); ++i)
            bytes[p + i] = char(0x5A ^ (i * 37));
    }
    return bytes;
}

struct Case {
    std::string name;
    std::string file;                                      // the undamaged file
    std::function<std::string(const std::string&)> damage; // its bytes -> damaged bytes
    int gaps; // damaged stretches audiotool names (at least)
    bool cut; // the data ends early
    // Options of ffmpeg's reference decode: MPEG audio is read here with every frame whole
    // (no trimming of the encoder's delay), as ffmpeg gives it when it leaves the trimming out.
    std::vector<std::string> reference = {};
    double kept = 0.6; // of a cut file: about the part of the sound left (0: some part)
    // A stream without stamps whose damage cannot be measured: the time after it is said to be
    // not sure (instead of kept).
    bool unsure = false;
};

// The file without its last `seconds` (by its bytes).
std::string CutBy(const std::string& bytes, double seconds) {
    return bytes.substr(0, size_t(double(bytes.size()) * (1 - seconds / 10)));
}

// Lossy sound with damaged stretches and cut ends: audiotool decodes it with success, names
// every loss on standard error, keeps the undamaged file's length (or reads a cut file as far
// as it goes), and every sample after a loss sits at its time; a project holding it fuses with
// a warning naming the file and the same samples at the same times.
TEST_F(AudiotoolDamage, LossySoundKeepsItsTimeAndSaysEveryLoss) {
    const std::string vorbis = Encode("sound.ogg", {"-c:a", "libvorbis", "-q:a", "4"});
    const std::string opus = Encode("sound.opus", {"-c:a", "libopus", "-b:a", "96k"});
    const std::string aac =
        Encode("sound.m4a", {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"});
    const std::string wave = Encode("sound.wav", {"-c:a", "pcm_s16le"});
    const std::string mp3 = Encode("sound.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    const std::string opusWebm = Encode("sound.webm", {"-c:a", "libopus", "-b:a", "96k"});
    const std::string wma = Encode("sound.wma", {"-c:a", "wmav2", "-b:a", "128k"});
    // Streams without stamps: AC-3 and MPEG layer II at a constant bit rate, ADTS AAC at a
    // variable one.
    const std::string ac3 = Encode("sound.ac3", {"-c:a", "ac3"});
    const std::string mp2 = Encode("sound.mp2", {"-c:a", "mp2"});
    const std::string adts = Encode("sound.aac", {"-c:a", "aac", "-q:a", "2"});
    auto cutOut = [](std::string bytes, size_t at, size_t count) { return bytes.erase(at, count); };
    // The first ADTS frame from `from` on (its header, and the next frame's where its length
    // says).
    auto adtsFrameFrom = [](const std::string& b, size_t from) {
        auto length = [&](size_t at) {
            const auto* h = reinterpret_cast<const uint8_t*>(b.data() + at);
            if (at + 7 > b.size() || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return size_t(0);
            return size_t(h[3] & 0x03) << 11 | size_t(h[4]) << 3 | size_t(h[5] >> 5);
        };
        size_t at = from;
        while (at < b.size() &&
               !(length(at) > 7 && (at + length(at) == b.size() || length(at + length(at)) > 0)))
            ++at;
        return at;
    };
    const std::string vbr = Encode("vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"});
    // Whole frames of another rate, as foreign bytes may hold them.
    const std::string foreign =
        ReadText(Encode("foreign.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100"}));
    // Vorbis with a click every quarter second, so that its blocks change size all along.
    const std::string clicks = dir_ / "clicks.webm";
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*440*t)+if(lt(mod(t\\,0.25)\\,0.004)\\,0.8*random(0)"
                    "\\,0)|0.2*sin(2*PI*660*t):s=48000:d=10",
                    "-c:a", "libvorbis", "-q:a", "3", clicks})
                  .status,
              0);
    // The first audio page of an Ogg file: the first page after the header packets' pages
    // (which carry the granule position 0), however many those are.
    auto firstAudioPage = [](const std::string& bytes) {
        for (size_t page : OggPages(bytes))
            if (OggGranule(bytes, page) != 0) return page + 40;
        return size_t(0);
    };
    // The last page: the one that closes the stream.
    auto lastPage = [](const std::string& bytes) { return OggPages(bytes).back() + 40; };
    auto zero = [](std::string bytes, size_t at, size_t count) {
        for (size_t i = at; i < at + count && i < bytes.size(); ++i)
            bytes[i] = 0;
        return bytes;
    };
    const std::vector<Case> cases = {
        {"Vorbis page", vorbis, [](const std::string& b) { return Overwrite(b, {0.5}, 16); }, 1,
         false},
        {"Vorbis: three holes, one at the first audio page", vorbis,
         [&](const std::string& b) {
             std::string d = Overwrite(b, {0.4, 0.8}, 16);
             const size_t first = firstAudioPage(b);
             for (size_t i = 0; i < 16; ++i)
                 d[first + i] = char(~uint8_t(d[first + i]));
             return d;
         },
         3, false},
        {"MPEG audio, 2,000 bytes overwritten",
         mp3,
         [](const std::string& b) { return Overwrite(b, {0.5}, 2000); },
         1,
         false,
         {"-flags2", "+skip_manual"}},
        {"MPEG audio: damage at 10 % and 90 %",
         mp3,
         [](const std::string& b) {
             return Overwrite(b, {0.1, 0.9}, 1000);
         },
         2,
         false,
         {"-flags2", "+skip_manual"}},
        {"MPEG audio, variable bit rate, 4,000 bytes overwritten",
         vbr,
         [](const std::string& b) { return Overwrite(b, {0.4}, 4000); },
         1,
         false,
         {"-flags2", "+skip_manual"}},
        {"MPEG audio, frames of another rate in the damage",
         mp3,
         [&](const std::string& b) {
             std::string d = b;
             d.replace(d.size() / 2, 3000, foreign.substr(foreign.size() / 2, 3000));
             return d;
         },
         1,
         false,
         {"-flags2", "+skip_manual"}},
        {"MPEG audio cut at 60 %",
         mp3,
         [](const std::string& b) { return b.substr(0, b.size() * 6 / 10); },
         0,
         true,
         {"-flags2", "+skip_manual"}},
        // Blocks that vary in length under millisecond stamps: after a loss the frames are
        // placed only within a tick (16-144 frames off in other files), which is said.
        {"Vorbis in WebM, a block damaged",
         clicks,
         [](const std::string& b) { return Overwrite(b, {0.5}, 200); },
         1,
         false,
         {},
         0.6,
         true},
        {"Opus page", opus, [](const std::string& b) { return Overwrite(b, {0.5}, 16); }, 1, false},
        {"AAC in MP4, damaged twice", aac,
         [](const std::string& b) {
             return Overwrite(b, {0.3, 0.7}, 400);
         },
         1, false},
        {"AAC in MP4, cut at 60 %", aac,
         [](const std::string& b) { return b.substr(0, b.size() * 6 / 10); }, 0, true},
        // (Plain samples cut short cannot be told from samples with bytes deleted inside: the
        // time of the sound is said to be not sure.)
        {"Wave cut at 60 %",
         wave,
         [](const std::string& b) { return b.substr(0, b.size() * 6 / 10); },
         0,
         true,
         {},
         0.6,
         true},
        // Whole pages lost at the start or the end of an Ogg stream, and Ogg files cut short
        // (no page closes the stream).
        {"Vorbis, the first audio page zeroed", vorbis,
         [&](const std::string& b) { return zero(b, firstAudioPage(b), 2000); }, 1, false},
        {"Opus, the first audio page zeroed", opus,
         [&](const std::string& b) { return zero(b, firstAudioPage(b), 2000); }, 1, false},
        {"Vorbis, the last page zeroed",
         vorbis,
         [&](const std::string& b) { return zero(b, lastPage(b), 2000); },
         0,
         true,
         {},
         0},
        {"Opus, the last page zeroed",
         opus,
         [&](const std::string& b) { return zero(b, lastPage(b), 2000); },
         0,
         true,
         {},
         0},
        // (A cut page is lost whole.)
        {"Vorbis cut by 0.2 s",
         vorbis,
         [](const std::string& b) { return CutBy(b, 0.2); },
         0,
         true,
         {},
         0},
        {"Opus cut by 2 s", opus, [](const std::string& b) { return CutBy(b, 2); }, 0, true, {}, 0},
        // Containers that state their length, cut by less than a second.
        {"AAC in MP4 cut by 0.2 s",
         aac,
         [](const std::string& b) { return CutBy(b, 0.2); },
         0,
         true,
         {},
         0.98},
        {"Opus in WebM cut by 0.2 s",
         opusWebm,
         [](const std::string& b) { return CutBy(b, 0.2); },
         0,
         true,
         {},
         0.98},
        // Millisecond stamps place the frames after a loss to the sample.
        {"Opus in WebM, 2,000 bytes zeroed", opusWebm,
         [&](const std::string& b) { return zero(b, b.size() * 3 / 10, 2000); }, 1, false},
        {"WMA, 2,000 bytes zeroed", wma,
         [&](const std::string& b) { return zero(b, b.size() / 2, 2000); }, 1, false},
        // A packet missing from the stamps (a stretch the muxer never got): info states the
        // length with its silence, as decode hands it out.
        {"Opus in WebM, one packet missing", opusWebm,
         [&](const std::string& b) {
             WriteBytes(dir_ / "whole.webm", b);
             EXPECT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", dir_ / "whole.webm", "-c", "copy",
                             "-bsf:a", "noise=drop=eq(n\\,65)", dir_ / "skipped.webm"})
                           .status,
                       0);
             return ReadText(dir_ / "skipped.webm");
         },
         1, false},
        // Bytes cut out of MPEG audio whose info frame counts its frames.
        {"MPEG audio, 2,000 bytes deleted",
         mp3,
         [&](const std::string& b) { return cutOut(b, b.size() / 2, 2000); },
         1,
         false,
         {"-flags2", "+skip_manual"}},
        // Frames of a constant size are placed by their bytes; where bytes are missing, or the
        // frames vary in size, the time after the damage is said to be not sure.
        {"AC-3, 2,000 bytes zeroed", ac3,
         [&](const std::string& b) { return zero(b, b.size() / 2, 2000); }, 1, false},
        {"MPEG layer II, 2,000 bytes zeroed", mp2,
         [&](const std::string& b) { return zero(b, b.size() / 10, 2000); }, 1, false},
        // The frames in the zeroed end are lost: the end is said.
        {"MPEG layer II, its last 2,000 bytes zeroed",
         mp2,
         [&](const std::string& b) { return zero(b, b.size() - 2000, 2000); },
         0,
         true,
         {},
         0.98},
        // A stream without stamps states no length: a cut inside a frame is said all the same.
        {"AC-3 cut by 0.2 s",
         ac3,
         [](const std::string& b) { return CutBy(b, 0.2); },
         0,
         true,
         {},
         0.98},
        {"AC-3, 2,000 bytes deleted",
         ac3,
         [&](const std::string& b) { return cutOut(b, b.size() / 2, 2000); },
         1,
         false,
         {},
         0,
         true},
        {"ADTS AAC, 2,000 bytes zeroed",
         adts,
         [&](const std::string& b) { return zero(b, b.size() / 2, 2000); },
         1,
         false,
         {},
         0,
         true},
        // A frame whose sync is overwritten keeps its length field: the frame lost is counted
        // by it, and the time after it is sure.
        {"ADTS AAC, a frame's sync overwritten", adts,
         [&](const std::string& b) { return zero(b, adtsFrameFrom(b, b.size() / 2), 1); }, 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = ReadText(c.file);
        const std::string damaged = dir_ / ("damaged" + fs::path(c.file).extension().string());
        WriteBytes(damaged, c.damage(bytes));
        const std::vector<float> theirs = Reference(c.file, c.reference);

        const std::string decoded = dir_ / "decoded.f32";
        Result r = Tool({"decode", damaged, decoded});
        ASSERT_EQ(r.status, 0) << r.err;
        const Said said = Parse(r.err);
        EXPECT_GE(int(said.gaps.size()), c.gaps) << r.err;
        const std::vector<float> ours = ReadFloats(decoded);
        EXPECT_EQ(r.err.find("is not sure") != std::string::npos, c.unsure) << r.err;
        if (c.unsure) {
            // Where the sound after the damage lies is not known: what reads is what info
            // states, and a project holding it says so.
            EXPECT_EQ(Info(damaged)["frames"], std::to_string(ours.size() / kChannels));
            const double seconds = std::stod(Info(damaged)["frames"]) / kRate;
            r = Exec({PROJTOOL_PATH, "fuse", Project(damaged, seconds), dir_ / "fused.wav",
                      "--rate", "48000"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("is not sure"), std::string::npos) << r.err;
            continue;
        }
        if (c.cut) {
            ASSERT_GT(said.endsAt, 0) << r.err;
            EXPECT_NEAR(said.endsAt, double(ours.size() / kChannels) / kRate, 0.001);
            EXPECT_LT(ours.size(), theirs.size());
            if (c.kept > 0) {
                EXPECT_NEAR(double(ours.size()) / double(theirs.size()), c.kept, 0.06);
            }
        } else {
            EXPECT_EQ(ours.size(), theirs.size()) << "the undamaged file's length";
            EXPECT_EQ(Info(damaged)["frames"], std::to_string(ours.size() / kChannels))
                << "info states what decode delivers";
            for (const auto& [at, length] : said.gaps) {
                // The stretch named is silent, and lies inside the file.
                EXPECT_GT(length, 0);
                EXPECT_LE(at + length, 10.001);
                // (The times are said to the millisecond.)
                const size_t from = size_t((at + 0.001) * kRate) * kChannels;
                const size_t to = size_t((at + length - 0.001) * kRate) * kChannels;
                for (size_t i = from; i < to && i < ours.size(); ++i)
                    ASSERT_EQ(ours[i], 0.0f) << "frame " << i / kChannels;
            }
        }
        ExpectInPlace(ours, theirs, said);

        // The same file fused in a project, its section as long as the file states (as the
        // editor places it): a warning names it, the samples keep their times, and past a cut
        // end the fuse is silent.
        const double seconds = std::stod(Info(damaged)["frames"]) / kRate;
        const std::string fused = dir_ / "fused.wav";
        r = Exec({PROJTOOL_PATH, "fuse", Project(damaged, seconds), fused, "--rate", "48000"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(damaged), std::string::npos) << r.err;
        const testsupport::WaveData wav = testsupport::ReadWave(fused);
        ASSERT_EQ(wav.channels, kChannels);
        EXPECT_NEAR(double(wav.Frames()), seconds * kRate, 2);
        ExpectInPlace(wav.samples, theirs, said);
        if (c.cut) {
            for (size_t i = ours.size() + 64; i < wav.samples.size(); ++i)
                ASSERT_EQ(wav.samples[i], 0.0f) << "frame " << i / kChannels;
        }
    }
}

// Valid lossy files with transients and silence, made by the usual encoders: audiotool decodes
// each to ffmpeg's samples and length without a word, and info states that length. (Vorbis
// switches block sizes at every transient, where Ogg stamps single packets off by a block;
// Opus, AAC and WMA carry a delay or padding the container's length counts differently.)
TEST_F(AudiotoolDamage, ValidFilesReadAsFfmpegDecodesThemWithoutAWord) {
    // A tone after half a second of silence, a burst of noise at 1.5 s (10 ms) and a click at
    // 2.5 s (50 ms), four seconds in all.
    auto source = [&](int rate, int channels) {
        const std::string out =
            dir_ / ("source-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
        if (!fs::exists(out)) {
            EXPECT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=f=440:r=" + std::to_string(rate) + ":d=4", "-f", "lavfi", "-i",
                            "anoisesrc=seed=3:amplitude=0.9:r=" + std::to_string(rate) + ":d=4",
                            "-filter_complex",
                            "[0]volume=0.3,volume=enable='lt(t,0.5)':volume=0[a];[1]volume="
                            "enable='not(between(t,1.5,1.51)+between(t,2.5,2.55))':volume=0[b];"
                            "[a][b]amix=inputs=2:normalize=0",
                            "-ac", std::to_string(channels), "-c:a", "pcm_s16le", out})
                          .status,
                      0);
        }
        return out;
    };
    struct Valid {
        std::string name;
        int rate;
        int channels;
        std::vector<std::string> make; // the encoder's command; "IN" and "OUT" are replaced
        std::vector<std::string> reference = {};
        // Decoders of one codec may round differently (IMA ADPCM's step: shifts here,
        // products in ffmpeg).
        double tolerance = 1e-4;
    };
    const std::vector<std::string> ff{"ffmpeg", "-v", "error", "-y", "-i", "IN"};
    auto withFfmpeg = [&](std::vector<std::string> codec) {
        std::vector<std::string> args = ff;
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back("OUT");
        return args;
    };
    // A picture as long as the sound, the sound starting half a second after it.
    auto lateInVideo = [&](std::vector<std::string> codec) {
        std::vector<std::string> args{
            "ffmpeg",     "-v",    "error", "-y",
            "-f",         "lavfi", "-i",    "testsrc=size=96x64:rate=25:duration=4.5",
            "-itsoffset", "0.5",   "-i",    "IN",
            "-map",       "0:v",   "-map",  "1:a",
            "-c:v",       "mpeg4"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back("OUT");
        return args;
    };
    const std::vector<Valid> files = {
        {"oggenc-q0-mono.ogg", 44100, 1, {"oggenc", "-Q", "-q", "0", "IN", "-o", "OUT"}},
        {"oggenc-q3-stereo.ogg", 44100, 2, {"oggenc", "-Q", "-q", "3", "IN", "-o", "OUT"}},
        {"oggenc-q10-six.ogg", 44100, 6, {"oggenc", "-Q", "-q", "10", "IN", "-o", "OUT"}},
        {"ffmpeg-q0-stereo.ogg", 44100, 2, withFfmpeg({"-c:a", "libvorbis", "-q:a", "0"})},
        {"ffmpeg-q3-six.ogg", 44100, 6, withFfmpeg({"-c:a", "libvorbis", "-q:a", "3"})},
        {"ffmpeg-q10-mono.ogg", 44100, 1, withFfmpeg({"-c:a", "libvorbis", "-q:a", "10"})},
        {"opusenc.opus", 48000, 2, {"opusenc", "--quiet", "IN", "OUT"}},
        {"ffmpeg.opus", 48000, 2, withFfmpeg({"-c:a", "libopus"})},
        {"opus.webm", 48000, 2, withFfmpeg({"-c:a", "libopus"})},
        // The stream starts a few milliseconds in.
        {"opus-later.webm",
         48000,
         2,
         {"ffmpeg", "-v", "error", "-y", "-itsoffset", "0.015", "-i", "IN", "-c:a", "libopus",
          "OUT"}},
        {"aac.m4a", 44100, 2, withFfmpeg({"-c:a", "aac", "-b:a", "128k"})},
        {"cbr.mp3",
         44100,
         2,
         {"lame", "--quiet", "-b", "128", "IN", "OUT"},
         {"-flags2", "+skip_manual"}},
        {"vbr.mp3",
         44100,
         2,
         {"lame", "--quiet", "-V", "2", "IN", "OUT"},
         {"-flags2", "+skip_manual"}},
        {"wma.wma", 44100, 2, withFfmpeg({"-c:a", "wmav2", "-b:a", "128k"})},
        {"ac3.ac3", 48000, 2, withFfmpeg({"-c:a", "ac3"})},
        {"mp2.mp2", 44100, 2, withFfmpeg({"-c:a", "mp2"})},
        // Elementary streams state no length: FFmpeg guesses one from the bit rate, which a
        // variable rate misses by seconds.
        {"adts-vbr.aac", 44100, 2, withFfmpeg({"-c:a", "aac", "-q:a", "2"})},
        {"eac3.eac3", 48000, 6, withFfmpeg({"-c:a", "eac3"})},
        // ffmpeg states a nominal byte rate that its ADPCM blocks do not keep.
        {"ima-adpcm.wav", 44100, 2, withFfmpeg({"-c:a", "adpcm_ima_wav"}), {}, 0.01},
        // AVI stamps Vorbis by its bytes, not its blocks' lengths; FLAC by its frames.
        {"vorbis.avi", 48000, 2, withFfmpeg({"-c:a", "libvorbis"})},
        {"flac.avi", 48000, 2, withFfmpeg({"-c:a", "flac"})},
        // The sound of videos, starting half a second after the picture: what each container
        // states of its length counts from the picture's start (Matroska, AVI) or is the
        // file's (ASF).
        {"opus-late.mkv", 48000, 2, lateInVideo({"-c:a", "libopus"})},
        {"wmav1-late.asf", 48000, 2, lateInVideo({"-c:a", "wmav1"})},
        {"mp3-late.asf", 48000, 2, lateInVideo({"-c:a", "libmp3lame"})},
        {"mp3-late.avi", 48000, 2, lateInVideo({"-c:a", "libmp3lame"})},
        {"eac3-late.avi", 48000, 2, lateInVideo({"-c:a", "eac3"})},
    };
    for (const Valid& v : files) {
        SCOPED_TRACE(v.name);
        if (!testsupport::HaveTool(v.make[0])) {
            ADD_FAILURE() << v.make[0] << " missing (scripts/install-deps.sh installs it)";
            continue;
        }
        const std::string file = dir_ / v.name;
        std::vector<std::string> make = v.make;
        for (std::string& a : make)
            a = a == "IN" ? source(v.rate, v.channels) : a == "OUT" ? file : a;
        ASSERT_EQ(Exec(make).status, 0);

        const std::string decoded = dir_ / "decoded.f32";
        const Result r = Tool({"decode", file, decoded});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "a valid file: nothing to say";
        const std::string reference = dir_ / "reference.f32";
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
        args.insert(args.end(), v.reference.begin(), v.reference.end());
        for (const std::string& a :
             {std::string("-i"), file, std::string("-f"), std::string("f32le"), reference})
            args.push_back(a);
        ASSERT_EQ(Exec(args).status, 0);
        const std::vector<float> ours = ReadFloats(decoded), theirs = ReadFloats(reference);
        ASSERT_EQ(ours.size(), theirs.size()) << "ffmpeg's length";
        size_t worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (std::fabs(ours[i] - theirs[i]) > std::fabs(ours[worst] - theirs[worst])) worst = i;
        if (!ours.empty()) {
            EXPECT_LE(std::fabs(ours[worst] - theirs[worst]), v.tolerance)
                << "frame " << worst / size_t(v.channels);
        }
        const auto info = Info(file);
        EXPECT_EQ(info.at("channels"), std::to_string(v.channels));
        EXPECT_EQ(std::stoll(info.at("frames")), int64_t(ours.size()) / v.channels);
        // Fused in a project, the file is read without a warning either.
        const Result fused = Exec({PROJTOOL_PATH, "fuse",
                                   Project(file, double(ours.size() / size_t(v.channels)) / v.rate),
                                   dir_ / "fused.wav", "--rate", std::to_string(v.rate)});
        EXPECT_EQ(fused.status, 0) << fused.err;
        EXPECT_EQ(fused.err.find("warning"), std::string::npos) << fused.err;
    }
}

// Ogg Vorbis whose header pages are whole but whose sound is not (garbage after the headers,
// or a file cut inside its first page of sound) is refused: never read as a file of no length.
TEST_F(AudiotoolDamage, OggVorbisWithNoWholePageOfSoundIsRefused) {
    const std::string bytes = ReadText(Encode("sound.ogg", {"-c:a", "libvorbis"}));
    size_t first = 0;
    for (size_t page : OggPages(bytes))
        if (OggGranule(bytes, page) != 0) {
            first = page;
            break;
        }
    ASSERT_GT(first, 0u);
    std::string garbage = bytes.substr(0, first);
    for (size_t i = first; i < bytes.size(); ++i)
        garbage += char(i * 37 + 11);
    for (const auto& [name, damaged] :
         {std::pair{"garbage.ogg", garbage}, std::pair{"cut.ogg", bytes.substr(0, first + 200)}}) {
        SCOPED_TRACE(name);
        const std::string file = dir_ / name;
        std::ofstream(file, std::ios::binary) << damaged;
        const Result r = Tool({"decode", file, dir_ / "out.f32"});
        EXPECT_NE(r.status, 0) << "read as a file of no length";
        EXPECT_NE(r.err, "");
        EXPECT_NE(Tool({"info", file}).status, 0);
    }
}

// Chained Ogg files (one stream after another): links of one format are read whole (by the
// Vorbis plug-in), links of different rates are refused with a reason, never read short.
TEST_F(AudiotoolDamage, ChainedOggIsReadWholeOrRefused) {
    if (!testsupport::HaveTool("oggenc")) GTEST_SKIP() << "oggenc missing";
    auto link = [&](const std::string& name, int rate, const char* serial, int hz = 440) {
        const std::string wav = dir_ / (name + ".wav"), ogg = dir_ / (name + ".ogg");
        EXPECT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=f=" + std::to_string(hz) + ":d=2:r=" + std::to_string(rate), "-ac",
                        "2", "-c:a", "pcm_s16le", wav})
                      .status,
                  0);
        EXPECT_EQ(Exec({"oggenc", "-Q", "-s", serial, wav, "-o", ogg}).status, 0);
        return ReadText(ogg);
    };
    const std::string first = link("first", 44100, "11"), same = link("same", 44100, "12"),
                      slower = link("slower", 22050, "13");

    const std::string whole = dir_ / "whole.ogg";
    WriteBytes(whole, first + same);
    Result r = Tool({"decode", whole, dir_ / "decoded.f32"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFloats(dir_ / "decoded.f32").size(), size_t(4 * 44100 * 2));
    EXPECT_EQ(Info(whole)["frames"], std::to_string(4 * 44100));

    const std::string changing = dir_ / "changing.ogg";
    WriteBytes(changing, first + slower);
    r = Tool({"info", changing});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("chains several streams"), std::string::npos) << r.err;
    r = Tool({"decode", changing, dir_ / "decoded.f32"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("chains several streams"), std::string::npos) << r.err;

    // Links that repeat an earlier link's serial number (files of one serial joined: no valid
    // chain) are read the same way: every link whole, in order, as ffmpeg decodes each link
    // alone; another rate is refused.
    const std::string other = link("other", 44100, "11", 660),
                      slowerShared = link("slowershared", 22050, "11");
    struct Case {
        const char* name;
        std::vector<std::string> links; // file names without ".ogg"
    };
    for (const Case& c :
         {Case{"shared", {"first", "other"}}, Case{"again", {"first", "same", "first"}},
          Case{"thrice", {"first", "other", "first"}}}) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        std::vector<float> expected;
        for (const std::string& name : c.links) {
            const std::string file = dir_ / (name + ".ogg");
            bytes += ReadText(file);
            const std::vector<float> alone = Reference(file);
            expected.insert(expected.end(), alone.begin(), alone.end());
        }
        const std::string chain = dir_ / "chain.ogg";
        WriteBytes(chain, bytes);
        r = Tool({"decode", chain, dir_ / "decoded.f32"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<float> decoded = ReadFloats(dir_ / "decoded.f32");
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t i = 0; i < decoded.size(); ++i)
            ASSERT_NEAR(decoded[i], expected[i], 1e-5) << "frame " << i / 2;
        EXPECT_EQ(Info(chain)["frames"], std::to_string(decoded.size() / 2));
    }
    // A last link of noise at a high quality, longer than the end of the file that is searched
    // for its closing page: whole, nothing said; cut short, said as such.
    const std::string noiseWav = dir_ / "noise.wav", noise = dir_ / "noise.ogg";
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=d=10:r=44100:seed=3", "-ac", "2", "-c:a", "pcm_s16le", noiseWav})
                  .status,
              0);
    ASSERT_EQ(Exec({"oggenc", "-Q", "-q", "8", "-s", "14", noiseWav, "-o", noise}).status, 0);
    const std::string noisy = ReadText(noise);
    ASSERT_GT(noisy.size(), size_t(300) << 10);
    const std::string long_ = dir_ / "long.ogg", cut = dir_ / "cut.ogg";
    WriteBytes(long_, first + noisy);
    WriteBytes(cut, first + noisy.substr(0, noisy.size() - 5000));
    r = Tool({"decode", long_, dir_ / "decoded.f32"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFloats(dir_ / "decoded.f32").size(), size_t(12 * 44100 * 2));
    r = Tool({"decode", cut, dir_ / "decoded.f32"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cut off"), std::string::npos) << r.err;

    WriteBytes(changing, first + slowerShared);
    for (const char* command : {"info", "decode"}) {
        r = command == std::string("info") ? Tool({"info", changing})
                                           : Tool({"decode", changing, dir_ / "decoded.f32"});
        EXPECT_NE(r.status, 0) << command;
        EXPECT_NE(r.err.find("chains several streams"), std::string::npos) << r.err;
    }
}

// Chained Opus and Ogg FLAC (read through FFmpeg, whose demultiplexer states a chain's length as
// its last link's) are refused with the reason, whether the links' serial numbers differ or not.
TEST_F(AudiotoolDamage, ChainedOggOfOtherCodecsIsRefused) {
    for (const char* tool : {"opusenc", "flac"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::string other = dir_ / "other.wav";
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=660:d=1:r=48000",
                    "-ac", "2", "-c:a", "pcm_s16le", other})
                  .status,
              0);
    auto opus = [&](const std::string& wav, const char* serial) {
        const std::string out = dir_ / "link.opus";
        EXPECT_EQ(Exec({"opusenc", "--quiet", "--serial", serial, wav, out}).status, 0);
        return ReadText(out);
    };
    auto oggFlac = [&](const std::string& wav, const char* serial) {
        const std::string out = dir_ / "link.oga";
        EXPECT_EQ(Exec({"flac", "-s", "-f", "--ogg", std::string("--serial-number=") + serial, "-o",
                        out, wav})
                      .status,
                  0);
        return ReadText(out);
    };
    for (const auto& [name, make] :
         {std::pair{"opus", std::function(opus)}, std::pair{"oga", std::function(oggFlac)}})
        for (const char* second : {"5", "6"}) {
            SCOPED_TRACE(std::string(name) + " " + second);
            const std::string chain = dir_ / (std::string("chain.") + name);
            WriteBytes(chain, make(other, "5") + make(other, second));
            for (const bool info : {true, false}) {
                const Result r =
                    info ? Tool({"info", chain}) : Tool({"decode", chain, dir_ / "decoded.f32"});
                EXPECT_NE(r.status, 0);
                EXPECT_NE(r.err.find("chains several streams"), std::string::npos) << r.err;
            }
        }
}

// Lossless files whose every frame decodes are read whole, never refused: ALAC in CAF made by
// ffmpeg, and an Ogg FLAC file whose last page states 25 ms more than its frames hold (read as
// far as it goes).
TEST_F(AudiotoolDamage, SoundLosslessFilesAreNeverRefused) {
    const std::string alac = Encode("sound.caf", {"-c:a", "alac"});
    const std::string oggFlac = dir_ / "sound.oga";
    ASSERT_EQ(Exec({"flac", "-s", "-f", "--ogg", "-o", oggFlac, source_}).status, 0);
    std::string bytes = ReadText(oggFlac);
    const std::vector<size_t> pages = OggPages(bytes);
    ASSERT_GT(pages.size(), 3u);
    const size_t last = pages.back();
    uint64_t granule = 0;
    for (int i = 0; i < 8; ++i)
        granule |= uint64_t(uint8_t(bytes[last + 6 + i])) << (8 * i);
    ASSERT_EQ(granule, 480000u);
    granule += kRate / 40; // 25 ms
    for (int i = 0; i < 8; ++i)
        bytes[last + 6 + i] = char((granule >> (8 * i)) & 0xFF);
    std::string page = bytes.substr(last);
    std::memset(page.data() + 22, 0, 4);
    const uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; ++i)
        bytes[last + 22 + i] = char((crc >> (8 * i)) & 0xFF);
    const std::string longer = dir_ / "longer.oga";
    WriteBytes(longer, bytes);
    ASSERT_EQ(Exec({"flac", "-t", "-s", longer}).status, 0) << "a valid file";

    for (const std::string& file : {alac, longer}) {
        SCOPED_TRACE(file);
        const std::string decoded = dir_ / "decoded.f32";
        const Result r = Tool({"decode", file, decoded});
        ASSERT_EQ(r.status, 0) << r.err;
        // Every sample as ffmpeg decodes it.
        EXPECT_TRUE(ReadText(decoded) == [&] {
            Reference(file);
            return ReadText(dir_ / "reference.f32");
        }());
        // A length stated within one frame of the data's end is no loss worth a word.
        EXPECT_EQ(r.err, "");
        const std::string wav = dir_ / "converted.wav";
        EXPECT_EQ(Tool({"convert", file, wav}).status, 0);
        EXPECT_EQ(testsupport::ReadWave(wav).Frames(), size_t(10 * kRate));
    }
}

// FLAC whose format changes mid-stream (two flac encodes joined: the rate, the channel count or
// the sample size of the second differ) stops at the first frame of the second with an error
// naming the time, in audiotool and in a fuse; what comes before is decoded as flac does.
TEST_F(AudiotoolDamage, FlacWhoseFormatChangesStopsThere) {
    const std::string first = dir_ / "first.flac";
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", source_, "-t", "5", "-c:a", "pcm_s16le",
                    dir_ / "first.wav"})
                  .status,
              0);
    ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", first, dir_ / "first.wav"}).status, 0);
    const std::string head = ReadText(first);
    struct Change {
        std::string name;
        std::vector<std::string> sox; // how the second part differs
    };
    for (const Change& change : std::vector<Change>{{"rate", {"-ar", "32000"}},
                                                    {"channels", {"-ac", "1"}},
                                                    {"bits", {"-c:a", "pcm_s24le"}}}) {
        SCOPED_TRACE(change.name);
        const std::string secondWav = dir_ / "second.wav", second = dir_ / "second.flac";
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-ss", "5", "-i", source_};
        args.insert(args.end(), change.sox.begin(), change.sox.end());
        args.push_back(secondWav);
        ASSERT_EQ(Exec(args).status, 0);
        ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", second, secondWav}).status, 0);
        const std::string tail = ReadText(second);
        std::string joined = head + tail.substr(FirstFlacFrame(tail));
        // The header states the length of both parts and no checksum of the whole.
        const uint64_t total = 10 * kRate;
        joined[21] = char((uint8_t(joined[21]) & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i)
            joined[22 + i] = char((total >> (24 - 8 * i)) & 0xFF);
        std::memset(joined.data() + 26, 0, 16);
        const std::string file = dir_ / "joined.flac";
        WriteBytes(file, joined);

        const std::string decoded = dir_ / "decoded.f32";
        Result r = Tool({"decode", file, decoded});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("past 5.000 s"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("The format changes inside the file"), std::string::npos) << r.err;
        r = Exec({PROJTOOL_PATH, "fuse", Project(file, 10), dir_ / "fused.wav", "--rate", "48000"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("The format changes inside the file"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "fused.wav"));
    }
}

} // namespace

namespace {
// The bytes with the stamp of the `n`th unit of stream `id` (0xC0 MPEG audio, 0xBD private,
// AC-3 in a VOB) of an MPEG transport or program stream changed in two of its bytes, as one
// stamp of a unit stands between right ones.
std::string ChangeUnitStamp(std::string bytes, uint8_t id, int n) {
    for (size_t p = 0; p + 14 < bytes.size(); ++p) {
        const auto b = [&](size_t i) { return uint8_t(bytes[p + i]); };
        if (b(0) != 0 || b(1) != 0 || b(2) != 1 || b(3) != id || (b(6) & 0xC0) != 0x80 ||
            !(b(7) & 0x80) || (b(9) & 0xE1) != 0x21)
            continue;
        if (n-- > 0) continue;
        bytes[p + 10] = char(b(10) ^ 0x03);
        bytes[p + 11] = char(b(11) ^ 0x20);
        return bytes;
    }
    ADD_FAILURE() << "no such unit";
    return bytes;
}

// The bytes with the 64-bit field `offset` bytes into ASF's File Properties object set.
std::string SetAsfProperty(std::string bytes, size_t offset, uint64_t value) {
    static const char kProperties[16] = {'\xA1', '\xDC', '\xAB', '\x8C', '\x47', '\xA9',
                                         '\xCF', '\x11', '\x8E', '\xE4', '\x00', '\xC0',
                                         '\x0C', '\x20', '\x53', '\x65'};
    const size_t at = bytes.find(std::string(kProperties, 16));
    if (at == std::string::npos) {
        ADD_FAILURE() << "no File Properties object";
        return bytes;
    }
    for (int i = 0; i < 8; ++i)
        bytes[at + offset + size_t(i)] = char(value >> (8 * i));
    return bytes;
}

// The bytes with the timescale of the MP4 media header that states `from` set to `to`.
std::string SetMediaTimescale(std::string bytes, uint32_t from, uint32_t to) {
    for (size_t at = bytes.find("mdhd"); at != std::string::npos; at = bytes.find("mdhd", at + 4)) {
        const size_t field = at + 4 + 4 + (bytes[at + 4] == 1 ? 16 : 8);
        uint32_t scale = 0;
        for (int i = 0; i < 4; ++i)
            scale = scale << 8 | uint8_t(bytes[field + size_t(i)]);
        if (scale != from) continue;
        for (int i = 0; i < 4; ++i)
            bytes[field + size_t(i)] = char(to >> (8 * (3 - i)));
        return bytes;
    }
    ADD_FAILURE() << "no media header of timescale " << from;
    return bytes;
}
} // namespace

// Where a file states the time, the order or the length in more than one place, one place
// damaged is outvoted by the others: one unit's stamp of a transport or program stream between
// right ones, ASF's packet count or play duration beyond what the file holds, an MP4 sound
// track's timescale one bit off. The sound reads whole at its time, as the undamaged file does;
// a stated length not believed is said as the data's early end, nothing else is said.
TEST_F(AudiotoolDamage, OneFieldThatDisagreesWithTheRestIsOutvoted) {
    struct Outvoted {
        std::string name;
        std::string file;
        std::function<std::string(const std::string&)> damage;
        bool endSaid = false;
    };
    const std::string ts = Encode("sound.ts", {"-c:a", "aac"});
    const std::string mp2ts = Encode("sound-mp2.ts", {"-c:a", "mp2"});
    const std::string vob = Encode("sound.vob", {"-c:a", "ac3", "-f", "vob"});
    const std::string mp2vob = Encode("sound-mp2.vob", {"-c:a", "mp2", "-f", "vob"});
    const std::string wma = Encode("sound.wma", {"-c:a", "wmav2"});
    const std::string m4a = Encode("sound.m4a", {"-c:a", "aac", "-ar", "22050"});
    const std::string mov = dir_ / "video.mov";
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=96x64:rate=25:duration=10", "-i", source_, "-c:v", "mpeg4",
                    "-c:a", "aac", "-ar", "22050", mov})
                  .status,
              0);
    const std::vector<Outvoted> cases = {
        {"aac.ts, a unit's stamp", ts,
         [](const std::string& b) { return ChangeUnitStamp(b, 0xC0, 40); }},
        {"aac.ts, the second unit's stamp", ts,
         [](const std::string& b) { return ChangeUnitStamp(b, 0xC0, 1); }},
        {"mp2.ts, a unit's stamp", mp2ts,
         [](const std::string& b) { return ChangeUnitStamp(b, 0xC0, 40); }},
        {"ac3.vob, a unit's stamp", vob,
         [](const std::string& b) { return ChangeUnitStamp(b, 0xBD, 40); }},
        {"mp2.vob, a unit's stamp", mp2vob,
         [](const std::string& b) { return ChangeUnitStamp(b, 0xC0, 40); }},
        {"wma, the packet count", wma,
         [](const std::string& b) { return SetAsfProperty(b, 24 + 32, 0x89ABCDEF01234567); }},
        {"wma, the play duration", wma,
         [](const std::string& b) { return SetAsfProperty(b, 24 + 40, 0x7000000000000000); }, true},
        {"m4a, the timescale", m4a,
         [](const std::string& b) { return SetMediaTimescale(b, 22050, 22306); }},
        {"mov, the sound's timescale", mov,
         [](const std::string& b) { return SetMediaTimescale(b, 22050, 22050 * 40); }},
    };
    for (const Outvoted& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir_ / ("damaged" + fs::path(c.file).extension().string());
        WriteBytes(damaged, c.damage(ReadText(c.file)));
        const std::string decoded = dir_ / "decoded.f32";
        const Result r = Tool({"decode", damaged, decoded});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(" lost at "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not sure"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("the data ends at") != std::string::npos, c.endSaid) << r.err;
        // (The sound as the undamaged file gives it.)
        const std::vector<float> ours = ReadFloats(decoded), theirs = Reference(c.file);
        ASSERT_EQ(ours.size(), theirs.size());
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max<double>(worst, std::fabs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 1e-4);
        EXPECT_EQ(std::stoll(Info(damaged).at("frames")), int64_t(ours.size()) / kChannels);
    }
}

// Files that ffmpeg cuts from others by stream copy (-ss, -t, -to) are valid files: each reads
// as ffmpeg decodes it, info states what decode gives, and nothing is said (Opus in Matroska
// starts its blocks at 0 in the file's own stamps, before the codec's delay: its stated length
// was once taken for a cut end).
TEST_F(AudiotoolDamage, StreamCopiesCutByFfmpegReadWithoutAWord) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> codecs = {
        {"opus", {"mkv", "webm", "ogg", "mp4", "ts"}},
        {"vorbis", {"mkv", "webm", "ogg", "mp4"}},
        {"aac", {"mkv", "mp4", "ts"}},
        {"mp3", {"mkv", "mp4", "ts"}},
        {"ac3", {"mkv", "mp4", "ts"}},
        {"flac", {"mkv"}},
    };
    const std::map<std::string, std::string> encoders = {
        {"opus", "libopus"},   {"vorbis", "libvorbis"}, {"aac", "aac"},
        {"mp3", "libmp3lame"}, {"ac3", "ac3"},          {"flac", "flac"}};
    const std::vector<std::vector<std::string>> trims = {
        {"-ss", "1.3"}, {"-t", "3.1"}, {"-ss", "2.05", "-to", "5.3"}};
    for (const auto& [codec, containers] : codecs)
        for (const std::string& container : containers) {
            const std::string whole = Encode(codec + "." + container, {"-c:a", encoders.at(codec)});
            for (size_t t = 0; t < trims.size(); ++t) {
                const std::string name = codec + "-" + std::to_string(t) + "." + container;
                SCOPED_TRACE(name);
                const std::string file = dir_ / name;
                std::vector<std::string> cut{"ffmpeg", "-v", "error", "-y"};
                cut.insert(cut.end(), trims[t].begin(), trims[t].end());
                cut.insert(cut.end(), {"-i", whole, "-c", "copy", file});
                ASSERT_EQ(Exec(cut).status, 0);
                const std::string decoded = dir_ / "decoded.f32";
                const Result r = Tool({"decode", file, decoded});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "") << "a valid file: nothing to say";
                const std::vector<float> ours = ReadFloats(decoded), theirs = Reference(file);
                ASSERT_EQ(ours.size(), theirs.size()) << "ffmpeg's length";
                double worst = 0;
                for (size_t i = 0; i < ours.size(); ++i)
                    worst = std::max<double>(worst, std::fabs(ours[i] - theirs[i]));
                EXPECT_LE(worst, 1e-4);
                EXPECT_EQ(std::stoll(Info(file).at("frames")), int64_t(ours.size()) / kChannels);
            }
        }
}
