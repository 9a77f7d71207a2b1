// Streams whose frames say their own order or count (FLAC's frame numbers, WavPack's block
// indexes, an MP3 info frame's count), made at test time by flac, ffmpeg and lame from a sound
// of tones, clicks, noise bursts and silences on every channel, over several layouts, and
// damaged byte for byte: a frame held twice, two frames swapped, a bit of a frame's bit rate
// flipped, the file cut at every byte of a frame's header and inside it. What the file states
// twice is used where it agrees and said where it does not: nothing moves without a word, and
// info states what decode delivers. Stamped containers (Matroska, MPEG transport and program
// streams) holding a block or unit twice, or a first block with a damaged time or size, keep
// the sound's time the same way. Compared with flac's and ffmpeg's decode of the undamaged
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace audiotooltest;
using testsupport::TempDir;

struct Layout {
    const char* name;
    int rate;
    int channels;
    const char* layout; // ffmpeg's channel layout
};
const Layout kMono8{"8 kHz mono", 8000, 1, "mono"};
const Layout kStereo22{"22 kHz stereo", 22050, 2, "stereo"};
const Layout kStereo48{"48 kHz stereo", 48000, 2, "stereo"};
const Layout kSurround{"48 kHz 5.1", 48000, 6, "5.1"};
const Layout kStereo96{"96 kHz stereo", 96000, 2, "stereo"};

// Each channel: a tone of its own, noise bursts, a click every 0.37 s, and a quarter second of
// silence every 1.9 s or so, all at other times on each channel.
std::string Signal(const Layout& l, int seconds) {
    std::string e;
    for (int k = 0; k < l.channels; ++k) {
        const std::string n = std::to_string(k);
        if (k > 0) e += "|";
        e += "gt(mod(t\\,1.9+0.11*" + n + ")\\,0.25)*(0.3*sin(2*PI*" +
             std::to_string(310 + 83 * k) + "*t)+0.5*(2*random(" + n +
             ")-1)*gt(sin(2*PI*(1.3+0.17*" + n + ")*t)\\,0.5)+if(lt(mod(t+0.05*" + n +
             "\\,0.37)\\,0.003)\\,0.9\\,0))";
    }
    return "aevalsrc=" + e + ":s=" + std::to_string(l.rate) + ":d=" + std::to_string(seconds);
}

std::string Wave(const TempDir& dir, const Layout& l, int seconds = 4) {
    const std::string wav = dir.File(std::string("source-") + std::to_string(l.rate) + "-" +
                                     std::to_string(l.channels) + ".wav");
    if (fs::exists(wav)) return wav;
    EXPECT_EQ(
        Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", Signal(l, seconds),
              "-af", std::string("aformat=channel_layouts=") + l.layout, "-c:a", "pcm_s16le", wav})
            .status,
        0);
    return wav;
}

std::vector<float> ReadFloats(const std::string& path) {
    const std::string bytes = ReadText(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// ffmpeg's decode of `file` as interleaved floats (`before`: options before the input).
std::vector<float> FfmpegDecode(const std::string& file, std::vector<std::string> before = {}) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", file, "-f", "f32le", file + ".ref.f32"});
    EXPECT_EQ(Exec(args).status, 0) << file;
    return ReadFloats(file + ".ref.f32");
}

// A frame of a file: where it starts, its bytes, and its time (seconds; -1 not known).
struct Frame {
    int64_t pos = 0, size = 0;
    double time = -1;
};
// The sound's packets as ffprobe lists them.
std::vector<Frame> Packets(const std::string& file) {
    const Result r = Exec({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "packet=pts_time,pos,size", "-of", "compact=p=0", file});
    std::vector<Frame> frames;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        Frame f{-1, 0, -1};
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos || field.substr(eq + 1) == "N/A") continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "pts_time") f.time = std::stod(value);
            if (key == "pos") f.pos = std::stoll(value);
            if (key == "size") f.size = std::stoll(value);
        }
        if (f.pos >= 0 && f.size > 0) frames.push_back(f);
    }
    return frames;
}

// MPEG audio frames walked by their headers (after an ID3v2 tag), the info frame included.
std::vector<Frame> MpegFrames(const std::string& bytes) {
    auto u = [&](size_t i) { return uint8_t(bytes[i]); };
    size_t at = 0;
    if (bytes.compare(0, 3, "ID3") == 0)
        at = 10 + (size_t(u(6) & 0x7F) << 21 | size_t(u(7) & 0x7F) << 14 |
                   size_t(u(8) & 0x7F) << 7 | size_t(u(9) & 0x7F));
    std::vector<Frame> frames;
    static const int kV1L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kV1L2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
    static const int kV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    while (at + 4 <= bytes.size() && u(at) == 0xFF && (u(at + 1) & 0xE0) == 0xE0) {
        const int version = (u(at + 1) >> 3) & 3, layer = (u(at + 1) >> 1) & 3;
        const int index = u(at + 2) >> 4, rateIndex = (u(at + 2) >> 2) & 3;
        if (index == 0 || index == 15 || rateIndex == 3 || version == 1) break;
        const int rate = std::array{44100, 48000, 32000}[size_t(rateIndex)] >> (version == 3   ? 0
                                                                                : version == 2 ? 1
                                                                                               : 2);
        const int kbps = version == 3 ? (layer == 1 ? kV1L3 : kV1L2)[index] : kV2[index];
        const int64_t size =
            (version == 3 || layer != 1 ? 144 : 72) * kbps * 1000 / rate + ((u(at + 2) >> 1) & 1);
        frames.push_back({int64_t(at), size, -1});
        at += size_t(size);
    }
    return frames;
}

std::string Duplicated(const std::string& bytes, const Frame& f) {
    std::string out = bytes;
    out.insert(size_t(f.pos + f.size), bytes.substr(size_t(f.pos), size_t(f.size)));
    return out;
}

std::string Swapped(const std::string& bytes, const Frame& a, const Frame& b) {
    EXPECT_EQ(a.pos + a.size, b.pos);
    return bytes.substr(0, size_t(a.pos)) + bytes.substr(size_t(b.pos), size_t(b.size)) +
           bytes.substr(size_t(a.pos), size_t(a.size)) + bytes.substr(size_t(b.pos + b.size));
}

int64_t InfoFrames(const std::string& file, const std::string& tool = AUDIOTOOL_PATH) {
    const Result r = Exec({tool, "info", file});
    const size_t at = r.out.find("frames=");
    return r.status == 0 && at != std::string::npos ? std::stoll(r.out.substr(at + 7)) : -1;
}

// The first sample (interleaved index) where `a` and `b` differ beyond `tolerance` within the
// first `count` values, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t count,
                        float tolerance) {
    for (size_t i = 0; i < count && i < a.size() && i < b.size(); ++i)
        if (std::fabs(a[i] - b[i]) > tolerance) return int64_t(i);
    return -1;
}

// An audiotool without the plug-ins beside it: FLAC is then read by the FFmpeg reader.
std::string ToolWithoutPlugins(const TempDir& dir) {
    const std::string copy = dir.File("bare/audiotool");
    if (!fs::exists(copy)) {
        fs::create_directories(dir.File("bare"));
        fs::copy_file(AUDIOTOOL_PATH, copy);
    }
    return copy;
}

// FLAC (through the plug-in and through the FFmpeg reader) and WavPack, each frame numbered by
// its header: a frame held twice is left out and said, the rest exact; two frames swapped are
// refused at the first of them (the sound before it exact), never played swapped.
TEST(AudiotoolFrameOrder, FramesHeldTwiceAreLeftOutAndSwappedOnesRefused) {
    for (const char* tool : {"ffmpeg", "ffprobe", "flac"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-frame-order");
    struct Subject {
        Layout layout;
        std::string kind; // "flac" (the flac tool), "wv" (ffmpeg's WavPack)
        bool plugin;      // FLAC: read by the plug-in, else by the FFmpeg reader
    };
    const std::vector<Subject> subjects = {
        {kMono8, "flac", true},     {kStereo48, "flac", false}, {kSurround, "flac", true},
        {kStereo96, "flac", false}, {kStereo22, "wv", false},   {kSurround, "wv", false},
    };
    for (const Subject& s : subjects) {
        const std::string wav = Wave(dir, s.layout);
        const std::string file = dir.File(std::to_string(s.layout.rate) + "-" +
                                          std::to_string(s.layout.channels) + "." + s.kind);
        if (s.kind == "flac")
            ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", file, wav}).status, 0);
        else
            ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "wavpack",
                            file})
                          .status,
                      0);
        const std::string tool = s.plugin ? std::string(AUDIOTOOL_PATH) : ToolWithoutPlugins(dir);
        const std::vector<float> whole = FfmpegDecode(file);
        const std::vector<Frame> frames = Packets(file);
        ASSERT_GE(frames.size(), 4u) << file;
        const std::string bytes = ReadText(file);
        const size_t channels = size_t(s.layout.channels);
        const std::string where =
            s.layout.name + std::string(" ") + s.kind + (s.plugin ? " (plug-in)" : " (FFmpeg)");
        for (const size_t k : {size_t(1), frames.size() / 2, frames.size() - 1}) {
            // Held twice.
            const std::string twice = dir.File("twice." + s.kind);
            WriteBytes(twice, Duplicated(bytes, frames[k]));
            const Result r = Exec({tool, "decode", twice, twice + ".f32"});
            const std::vector<float> ours = ReadFloats(twice + ".f32");
            EXPECT_EQ(r.status, 0) << where << " frame " << k << " twice: " << r.err;
            EXPECT_NE(r.err.find("a frame the file holds twice"), std::string::npos)
                << where << " frame " << k << " twice: " << r.err;
            EXPECT_EQ(ours.size(), whole.size()) << where << " frame " << k << " twice";
            EXPECT_EQ(FirstDifference(ours, whole, whole.size(), 1e-6f), -1)
                << where << " frame " << k << " twice";
            EXPECT_EQ(InfoFrames(twice, tool), int64_t(ours.size() / channels)) << where;
            if (k + 1 >= frames.size() || k > frames.size() / 2) continue;
            // Swapped with the next.
            const std::string swapped = dir.File("swapped." + s.kind);
            WriteBytes(swapped, Swapped(bytes, frames[k], frames[k + 1]));
            const Result w = Exec({tool, "decode", swapped, swapped + ".f32"});
            const std::vector<float> read = ReadFloats(swapped + ".f32");
            std::smatch m;
            static const std::regex past(R"(past ([0-9.]+) s)");
            EXPECT_NE(w.status, 0) << where << " frames " << k << " swapped";
            ASSERT_TRUE(std::regex_search(w.err, m, past)) << where << ": " << w.err;
            EXPECT_LE(std::stod(m[1]), frames[k].time + 0.0005)
                << where << " frames " << k << " swapped, refused late: " << w.err;
            EXPECT_EQ(FirstDifference(read, whole, read.size(), 1e-6f), -1)
                << where << " frames " << k << " swapped: the sound before them";
        }
    }
}

// MP3 whose info frame counts the frames: a frame held twice (lame's CBR and VBR) is left out
// and said, every sample at its time. Without an info frame nothing counts the frames: a frame
// held twice is a whole stream, read as ffmpeg reads it, without a word; so are ADTS AAC, AC-3
// and E-AC-3 and layer II.
TEST(AudiotoolFrameOrder, AFrameHeldTwiceIsLeftOutWhereTheFileCountsItsFrames) {
    for (const char* tool : {"ffmpeg", "ffprobe", "lame"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-frame-twice");
    const std::string wav48 = Wave(dir, kStereo48), wav22 = Wave(dir, kStereo22),
                      wav8 = Wave(dir, kMono8);
    struct Subject {
        std::string name;
        std::vector<std::string> make;
        bool counted; // an info frame counts the frames
    };
    const std::vector<Subject> subjects = {
        {"cbr.mp3", {"lame", "--quiet", "-b", "128", wav48}, true},
        {"vbr.mp3", {"lame", "--quiet", "-V", "2", wav22}, true},
        {"mono.mp3", {"lame", "--quiet", "-b", "32", wav8}, true},
        {"plain.mp3", {"lame", "--quiet", "-t", "-b", "128", wav48}, false},
        {"adts.aac", {"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "aac"}, false},
        {"ac3.ac3", {"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "ac3"}, false},
        {"eac3.eac3", {"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "eac3"}, false},
        {"mp2.mp2", {"ffmpeg", "-v", "error", "-y", "-i", wav22, "-c:a", "mp2"}, false},
    };
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        std::vector<std::string> make = s.make;
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0) << s.name;
        const bool mp3 = s.name.ends_with(".mp3");
        // (MPEG audio is read with every frame whole, as ffmpeg gives it when told.)
        const std::vector<std::string> whole = {"-flags2", "+skip_manual"};
        const std::string bytes = ReadText(file);
        const std::vector<Frame> frames = mp3 ? MpegFrames(bytes) : Packets(file);
        ASSERT_GE(frames.size(), 8u) << s.name;
        for (const size_t k : {size_t(2), frames.size() / 2, frames.size() - 1}) {
            const std::string twice = dir.File("twice-" + s.name);
            WriteBytes(twice, Duplicated(bytes, frames[k]));
            const std::vector<float> expected =
                FfmpegDecode(s.counted ? file : twice, mp3 ? whole : std::vector<std::string>{});
            const Result r = Tool({"decode", twice, twice + ".f32"});
            const std::vector<float> ours = ReadFloats(twice + ".f32");
            EXPECT_EQ(r.status, 0) << s.name << " frame " << k << ": " << r.err;
            if (s.counted)
                EXPECT_NE(r.err.find("a frame the file holds twice"), std::string::npos)
                    << s.name << " frame " << k << ": " << r.err;
            else
                EXPECT_EQ(r.err, "") << s.name << " frame " << k;
            EXPECT_EQ(ours.size(), expected.size()) << s.name << " frame " << k;
            // (A frame of digital silence held twice where several runs of them repeat each
            // other byte for byte: which one is extra nothing shows, and the time after the
            // first is said to be not sure.)
            if (r.err.find("is not sure") != std::string::npos) continue;
            if (s.counted) {
                EXPECT_EQ(FirstDifference(ours, expected, expected.size(), 1e-4f), -1)
                    << s.name << " frame " << k;
                continue;
            }
            // (Decoders differ in what they make of the frames right after a repeated one,
            // whose bit reservoir it fills twice: from the fourth frame after it on, and before
            // it, the samples are ffmpeg's.)
            const size_t per = mp3 ? (s.name == "mono.mp3" ? 576 : 1152) : 0;
            if (per == 0) {
                EXPECT_EQ(FirstDifference(ours, expected, expected.size(), 1e-4f), -1)
                    << s.name << " frame " << k;
                continue;
            }
            const size_t before = (k > 1 ? k - 1 : 0) * per * 2, after = (k + 4) * per * 2;
            EXPECT_EQ(FirstDifference(ours, expected, before, 1e-4f), -1) << s.name << " " << k;
            if (after < ours.size()) {
                EXPECT_EQ(FirstDifference(
                              std::vector<float>(ours.begin() + std::ptrdiff_t(after), ours.end()),
                              std::vector<float>(expected.begin() + std::ptrdiff_t(after),
                                                 expected.end()),
                              ours.size() - after, 1e-4f),
                          -1)
                    << s.name << " frame " << k;
            }
            EXPECT_EQ(InfoFrames(twice), int64_t(ours.size() / (s.name == "mono.mp3" ? 1 : 2)))
                << s.name;
        }
    }
}

// The lag (frames, within `most`) at which `ours` best matches `theirs` over `window` frames
// from `from`, on the first channel of `channels`.
int64_t BestLag(const std::vector<float>& ours, const std::vector<float>& theirs, size_t channels,
                int64_t from, int64_t window, int64_t most) {
    double best = -1;
    int64_t lag = most + 1;
    // (Least squares: a raw correlation favours the loudest stretch.)
    const int64_t frames = int64_t(std::min(ours.size(), theirs.size()) / channels);
    for (int64_t l = -most; l <= most; ++l) {
        if (from + l < 0 || from + l + window > int64_t(ours.size() / channels) ||
            from + window > frames)
            continue;
        double sum = 0;
        for (int64_t i = 0; i < window; ++i) {
            const double d = double(ours[size_t(from + l + i) * channels]) -
                             double(theirs[size_t(from + i) * channels]);
            sum += d * d;
        }
        if (best < 0 || sum < best) {
            best = sum;
            lag = l;
        }
    }
    return lag;
}

// A Matroska block's bytes, its element's ID and size with them (ffprobe places a block's
// packet where its body begins, at its track number; the packet's size may count headers the
// demultiplexer adds).
Frame MatroskaBlock(const std::string& bytes, const Frame& packet) {
    auto u = [&](int64_t i) { return uint8_t(bytes[size_t(i)]); };
    for (int length = 1; length <= 8 && packet.pos - length - 1 >= 0; ++length) {
        const int64_t at = packet.pos - length;
        if (u(at) >> (8 - length) != 1 || (u(at - 1) != 0xA3 && u(at - 1) != 0xA1)) continue;
        int64_t size = u(at) & (0xFF >> length);
        for (int i = 1; i < length; ++i)
            size = size << 8 | u(at + i);
        return {at - 1, packet.pos + size - (at - 1), packet.time};
    }
    ADD_FAILURE() << "no block element before " << packet.pos;
    return packet;
}

// Stamped containers (Matroska, MPEG transport and program streams) holding a block or unit
// twice: the repeat's stamp is the one before it, which the next one follows on from. It is
// left out and said, and everything after it keeps its time: info states what decode gives,
// as long as ffmpeg's decode of the whole file. (Bytes put into a Matroska cluster push its
// last block past the cluster's stated end, where it is lost: said as lost, or for lossless
// sound refused at its time.) AAC and AC-3 decoders draw noise from a generator that the
// repeat moves on, so the sound is compared by where it lies, not sample for sample.
TEST(AudiotoolFrameOrder, StampedPacketsHeldTwiceAreLeftOut) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-stamped-twice");
    // (Six seconds: a Matroska cluster ends inside, at 5 s.)
    const std::string wav = Wave(dir, kStereo48, 6);
    struct Subject {
        std::string name;
        std::string codec;
        bool lossless = false;
    };
    const std::vector<Subject> subjects = {
        {"aac.mkv", "aac"},         {"ac3.mkv", "ac3"},          {"wma.mkv", "wmav2"},
        {"flac.mkv", "flac", true}, {"wv.mkv", "wavpack", true}, {"aac.ts", "aac"},
        {"ac3.ts", "ac3"},          {"mp2.ts", "mp2"},           {"ac3.vob", "ac3"},
    };
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        ASSERT_EQ(
            Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", s.codec, file})
                .status,
            0)
            << s.name;
        const std::vector<float> whole = FfmpegDecode(file);
        const std::vector<Frame> packets = Packets(file);
        ASSERT_GE(packets.size(), 8u) << s.name;
        const std::string bytes = ReadText(file);
        const bool matroska = s.name.ends_with(".mkv");
        for (const size_t k : {packets.size() / 4, packets.size() / 2}) {
            // (Transport and program streams: the unit with what follows it up to the next.)
            const Frame unit = matroska ? MatroskaBlock(bytes, packets[k])
                                        : Frame{packets[k].pos, packets[k + 1].pos - packets[k].pos,
                                                packets[k].time};
            const std::string twice = dir.File("twice-" + s.name);
            WriteBytes(twice, Duplicated(bytes, unit));
            const Result r = Tool({"decode", twice, twice + ".f32"});
            const std::vector<float> ours = ReadFloats(twice + ".f32");
            const std::string where = s.name + " packet " + std::to_string(k);
            EXPECT_NE(r.err.find("a frame the file holds twice"), std::string::npos)
                << where << ": " << r.err;
            EXPECT_EQ(r.err.find("is not sure"), std::string::npos) << where << ": " << r.err;
            if (s.lossless) {
                // Every sample read is the whole file's, the repeat left out.
                EXPECT_EQ(FirstDifference(ours, whole, ours.size(), 1e-6f), -1) << where;
                if (r.status == 0) {
                    EXPECT_EQ(ours.size(), whole.size()) << where;
                }
                continue;
            }
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            EXPECT_EQ(ours.size(), whole.size()) << where << ": " << r.err;
            EXPECT_EQ(InfoFrames(twice), int64_t(ours.size() / 2)) << where;
            // Right after the repeat and at the end, the sound lies at its time.
            const int64_t after = int64_t((unit.time - packets[0].time + 0.3) * 48000);
            for (const int64_t from : {after, int64_t(whole.size() / 2) - 24000})
                EXPECT_EQ(BestLag(ours, whole, 2, from, 4800, 4096), 0)
                    << where << " at " << double(from) / 48000 << " s: " << r.err;
        }
    }
}

// Matroska blocks, each with its stamp, held twice or swapped with the next, at the start and
// in the middle: a block stamped as the one before it and holding the same bytes is left out
// and said, whatever the decoder holds back (WMA's two frames, the first frames of Opus, Vorbis
// and MPEG audio at 8 kHz); two swapped blocks are decoded in the order of their stamps, which
// the whole file has, so the sound lies where its stamps say and nothing moves silently.
TEST(AudiotoolFrameOrder, MatroskaBlocksHeldTwiceOrSwappedFollowTheirStamps) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-matroska-order");
    struct Subject {
        const char* name;
        const char* codec;
        const Layout& layout;
    };
    const Subject subjects[] = {
        {"wma.mkv", "wmav2", kStereo48},         {"aac.mkv", "aac", kStereo48},
        {"ac3.mkv", "ac3", kStereo48},           {"opus.webm", "libopus", kStereo48},
        {"vorbis.webm", "libvorbis", kStereo48}, {"mp3-8k1.mkv", "libmp3lame", kMono8},
    };
    struct Shape {
        const char* name;
        int block; // -1: the middle one
        bool swap;
    };
    const Shape shapes[] = {{"first held twice", 0, false},
                            {"second held twice", 1, false},
                            {"second and third swapped", 1, true},
                            {"middle held twice", -1, false},
                            {"middle swapped", -1, true}};
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", Wave(dir, s.layout, 6),
                        "-c:a", s.codec, file})
                      .status,
                  0)
            << s.name;
        const std::vector<float> whole = FfmpegDecode(file);
        const std::vector<Frame> packets = Packets(file);
        ASSERT_GE(packets.size(), 8u) << s.name;
        const std::string bytes = ReadText(file);
        const size_t channels = size_t(s.layout.channels);
        const int64_t rate = s.layout.rate;
        for (const Shape& d : shapes) {
            // (Vorbis's stamps step by its blocks' varying lengths: no swap can be told.)
            if (d.swap && std::string(s.codec) == "libvorbis") continue;
            // (MPEG audio's first block held twice breaks the stream for ffmpeg too.)
            if (d.block == 0 && std::string(s.codec) == "libmp3lame") continue;
            const size_t k = d.block < 0 ? packets.size() / 2 : size_t(d.block);
            const Frame block = MatroskaBlock(bytes, packets[k]);
            const std::string damaged = dir.File(std::string("damaged-") + s.name);
            WriteBytes(damaged, d.swap ? Swapped(bytes, block, MatroskaBlock(bytes, packets[k + 1]))
                                       : Duplicated(bytes, block));
            const Result r = Tool({"decode", damaged, damaged + ".f32"});
            const std::vector<float> ours = ReadFloats(damaged + ".f32");
            const std::string where = std::string(s.name) + ", " + d.name;
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            EXPECT_EQ(r.err.find("a frame the file holds twice") != std::string::npos, !d.swap)
                << where << ": " << r.err;
            // (Vorbis after the block the cluster lost at its end: its time there is not sure.)
            const bool vorbis = std::string(s.codec) == "libvorbis";
            if (!vorbis) {
                EXPECT_EQ(r.err.find("is not sure"), std::string::npos) << where << ": " << r.err;
            }
            EXPECT_EQ(InfoFrames(damaged), int64_t(ours.size() / channels)) << where;
            // (Within a frame: the cluster's last block pushed past its stated end is lost.)
            EXPECT_NEAR(double(ours.size()), double(whole.size()), double(1152 * channels))
                << where << ": " << r.err;
            const int64_t at = int64_t((block.time - packets[0].time) * double(rate));
            // (Right after the repeat or swap, and after the cluster's end at 5 s, where
            // Vorbis's time is said not to be sure.)
            for (const int64_t from :
                 {at + rate * 3 / 10, int64_t(whole.size() / channels) - rate / 2})
                if (!vorbis || from < 4 * rate) {
                    EXPECT_EQ(BestLag(ours, whole, channels, from, rate / 10, 4096), 0)
                        << where << " at " << double(from) / double(rate) << " s: " << r.err;
                }
            if (d.swap) {
                // The swapped blocks' sound itself, sample for sample.
                const size_t from = size_t(std::max<int64_t>(0, at - rate / 20)) * channels;
                const size_t to = std::min(size_t(at + rate / 10) * channels, whole.size());
                float most = 0;
                for (size_t i = from; i < to && i < ours.size(); ++i)
                    most = std::max(most, std::fabs(ours[i] - whole[i]));
                EXPECT_LT(most, 1e-4f) << where;
            }
        }
    }
}

// Matroska's first block damaged: one bit of its time flipped (0.512 s late, the next block
// running back before it) is a lone stamp, outvoted by the blocks after it, nothing moved and
// nothing said; a bit of its size flipped loses the block, whose time stays silent and is said
// as lost, the rest at its time (not a frame early, unsaid).
TEST(AudiotoolFrameOrder, AMatroskaFirstBlockDamagedKeepsTheTime) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-first-block");
    const std::string file = dir.File("aac.mkv");
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", Wave(dir, kStereo48), "-c:a",
                    "aac", file})
                  .status,
              0);
    const std::vector<float> whole = FfmpegDecode(file);
    const std::vector<Frame> packets = Packets(file);
    ASSERT_GE(packets.size(), 8u);
    const std::string bytes = ReadText(file);
    struct Shape {
        const char* name;
        int64_t offset; // from the block's body
        int bit;
        const char* said; // "" nothing
    };
    for (const Shape& d : {Shape{"time", 1, 1, ""}, Shape{"size", -2, 6, "lost at 0.000 s"}}) {
        std::string damaged = bytes;
        const size_t at = size_t(packets[0].pos + d.offset);
        damaged[at] = char(uint8_t(damaged[at]) ^ (1 << d.bit));
        const std::string flipped = dir.File(std::string("flipped-") + d.name + ".mkv");
        WriteBytes(flipped, damaged);
        const Result r = Tool({"decode", flipped, flipped + ".f32"});
        const std::vector<float> ours = ReadFloats(flipped + ".f32");
        EXPECT_EQ(r.status, 0) << d.name << ": " << r.err;
        if (*d.said)
            EXPECT_NE(r.err.find(d.said), std::string::npos) << d.name << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << d.name;
        EXPECT_EQ(ours.size(), whole.size()) << d.name;
        EXPECT_EQ(InfoFrames(flipped), int64_t(ours.size() / 2)) << d.name;
        for (const int64_t from : {int64_t(24000), int64_t(144000)})
            EXPECT_EQ(BestLag(ours, whole, 2, from, 4800, 4096), 0) << d.name << " at " << from;
    }
}

// A bit of an MP3 frame's bit rate flipped (128 to 256 kbps in a constant bit rate): the header
// then states a frame as long as two, which would swallow the next one and put the rest a frame
// early. It is no frame: its sound is lost and said, the next frame is read where its header is,
// and every later sample keeps its time, with and without an info frame.
TEST(AudiotoolFrameOrder, AHeaderThatSwallowsTheNextFrameIsLostNotPlayed) {
    for (const char* tool : {"ffmpeg", "lame"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-bit-rate-flip");
    const std::string wav = Wave(dir, kStereo48);
    for (const bool info : {true, false}) {
        const std::string file = dir.File(info ? "info.mp3" : "plain.mp3");
        std::vector<std::string> make = {"lame", "--quiet", "-b", "128", wav, file};
        if (!info) make.insert(make.begin() + 2, "-t");
        ASSERT_EQ(Exec(make).status, 0);
        const std::vector<float> whole = FfmpegDecode(file, {"-flags2", "+skip_manual"});
        const std::string bytes = ReadText(file);
        const std::vector<Frame> frames = MpegFrames(bytes);
        ASSERT_GE(frames.size(), 100u);
        // (Also the first frame of sound: the file's first, or the one right after the info
        // frame.)
        for (const size_t k :
             {size_t(info ? 1 : 0), size_t(3), frames.size() / 2, frames.size() - 4}) {
            std::string damaged = bytes;
            ASSERT_EQ(uint8_t(damaged[size_t(frames[k].pos) + 2]) >> 4, 9) << "128 kbps";
            damaged[size_t(frames[k].pos) + 2] =
                char(uint8_t(damaged[size_t(frames[k].pos) + 2]) ^ 0x40);
            const std::string flipped = dir.File("flipped.mp3");
            WriteBytes(flipped, damaged);
            const Result r = Tool({"decode", flipped, flipped + ".f32"});
            const std::vector<float> ours = ReadFloats(flipped + ".f32");
            const std::string where = std::string(info ? "with" : "without") +
                                      " an info frame, frame " + std::to_string(k);
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            // The frame's time: frames before it, less the info frame.
            const double at = double(k - (info ? 1 : 0)) * 1152 / 48000;
            static const std::regex lost(R"(0\.024 s lost at ([0-9.]+) s)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.err, m, lost)) << where << ": " << r.err;
            EXPECT_NEAR(std::stod(m[1]), at, 0.001) << where;
            EXPECT_EQ(r.err.find("the data ends"), std::string::npos) << where << ": " << r.err;
            EXPECT_EQ(ours.size(), whole.size()) << where;
            // From the fourth frame after it on (those right after take bytes of the lost one
            // from their reservoir) every sample is the whole file's.
            const size_t from = size_t((at + 4.0 * 1152 / 48000) * 48000) * 2;
            const std::vector<float> after(
                ours.begin() + std::ptrdiff_t(std::min(from, ours.size())), ours.end());
            const std::vector<float> theirs(
                whole.begin() + std::ptrdiff_t(std::min(from, whole.size())), whole.end());
            EXPECT_EQ(FirstDifference(after, theirs, theirs.size(), 1e-4f), -1) << where;
            EXPECT_EQ(FirstDifference(ours, whole, size_t(at * 48000) * 2, 1e-4f), -1) << where;
        }
    }
}

// A file cut at every byte of a frame's first eight (and inside the frame) says where its data
// ends: "cut off" where it states no length, an early end where it does; never a read error
// and never a word-less end. The suite cuts a few bytes of each stream; CLIPMERE_SWEEP=all every
// byte.
TEST(AudiotoolFrameOrder, ACutSaysWhereTheDataEndsAtEveryByte) {
    for (const char* tool : {"ffmpeg", "ffprobe", "flac", "lame"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-cut-bytes");
    const std::string wav48 = Wave(dir, kStereo48), wav22 = Wave(dir, kStereo22),
                      wav8 = Wave(dir, kMono8), wav51 = Wave(dir, kSurround);
    struct Subject {
        std::string name;
        std::vector<std::string> make;
    };
    const std::vector<Subject> subjects = {
        {"info.mp3", {"lame", "--quiet", "-b", "128", wav48}},
        {"plain.mp3", {"lame", "--quiet", "-t", "-b", "64", wav22}},
        {"mp2.mp2", {"ffmpeg", "-v", "error", "-y", "-i", wav22, "-c:a", "mp2"}},
        {"adts.aac", {"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "aac"}},
        {"ac3.ac3", {"ffmpeg", "-v", "error", "-y", "-i", wav51, "-c:a", "ac3"}},
        {"eac3.eac3", {"ffmpeg", "-v", "error", "-y", "-i", wav48, "-c:a", "eac3"}},
        {"flac.flac", {"flac", "-s", "-f", wav8, "-o"}},
        {"wv.wv", {"ffmpeg", "-v", "error", "-y", "-i", wav22, "-c:a", "wavpack"}},
    };
    const bool all =
        std::getenv("CLIPMERE_SWEEP") && std::string(std::getenv("CLIPMERE_SWEEP")) == "all";
    const std::vector<int> offsets =
        all ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, -1} : std::vector<int>{1, 3, 6, 7, -1};
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        std::vector<std::string> make = s.make;
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0) << s.name;
        const std::string bytes = ReadText(file);
        const std::vector<Frame> frames =
            s.name.ends_with(".mp3") ? MpegFrames(bytes) : Packets(file);
        ASSERT_GE(frames.size(), 4u) << s.name;
        for (const size_t k : {frames.size() / 2, frames.size() - 1})
            for (const int offset : offsets) {
                const int64_t keep = offset < 0 ? frames[k].size / 2 : offset;
                if (keep >= frames[k].size) continue;
                const std::string cut = dir.File("cut-" + s.name);
                WriteBytes(cut, bytes.substr(0, size_t(frames[k].pos + keep)));
                const Result r = Tool({"decode", cut, cut + ".f32"});
                const std::string where = s.name + " cut " + std::to_string(keep) +
                                          " bytes into frame " + std::to_string(k);
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
                EXPECT_NE(r.err.find("the data ends at"), std::string::npos)
                    << where << ": " << r.err;
                EXPECT_EQ(r.err.find("is not sure"), std::string::npos) << where << ": " << r.err;
            }
    }
}

// An ADTS file whose first frame is whole but holds no sound (only its end element: ffmpeg's
// first frame is then stamped one frame late) keeps the time, silent, without a word: a frame
// that decodes to nothing is not damaged. The same frame with its sync overwritten is damage,
// said as lost.
TEST(AudiotoolFrameOrder, AWholeAdtsFrameOfNoSoundIsNoDamage) {
    for (const char* tool : {"ffmpeg"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-adts-empty");
    for (const Layout& l : {kStereo48, kMono8, kSurround}) {
        const std::string file = dir.File("whole.aac");
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", Wave(dir, l), "-c:a",
                        "aac", file})
                      .status,
                  0);
        const std::string bytes = ReadText(file);
        // A frame of the stream's header, 8 bytes long, its one byte the end element.
        std::string empty = bytes.substr(0, 7) + std::string(1, char(0xE0));
        empty[3] = char((uint8_t(empty[3]) & 0xFC));
        empty[4] = char(8 >> 3);
        empty[5] = char((8 & 7) << 5 | (uint8_t(empty[5]) & 0x1F));
        const std::vector<float> theirs = FfmpegDecode(file);
        for (const bool damaged : {false, true}) {
            const std::string led = dir.File(damaged ? "damaged.aac" : "led.aac");
            std::string first = empty;
            if (damaged) first[0] = char(0x5A);
            WriteBytes(led, first + bytes);
            const Result r = Tool({"decode", led, led + ".f32"});
            const std::vector<float> ours = ReadFloats(led + ".f32");
            const std::string where = std::string(l.name) + (damaged ? ", damaged" : ", whole");
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            if (damaged)
                EXPECT_NE(r.err.find("lost at 0.000 s"), std::string::npos) << where << r.err;
            else
                EXPECT_EQ(r.err, "") << where;
            // The first frame's time kept: the sound one frame later, as ffmpeg stamps it.
            const size_t lead = size_t(1024) * size_t(l.channels);
            ASSERT_EQ(ours.size(), theirs.size() + lead) << where;
            EXPECT_EQ(FirstDifference(ours, std::vector<float>(lead, 0.0f), lead, 0.0f), -1);
            EXPECT_EQ(
                FirstDifference(std::vector<float>(ours.begin() + std::ptrdiff_t(lead), ours.end()),
                                theirs, theirs.size(), 1e-6f),
                -1)
                << where;
            EXPECT_EQ(InfoFrames(led), int64_t(ours.size()) / l.channels) << where;
        }
    }
}

// MP4, M4A, 3GP and QuickTime whose first packet is a whole AAC frame of no sound (only its end
// element, which ffmpeg too decodes to nothing): its time is kept, silent, without a word. The
// same packet with its bytes damaged is said as lost.
TEST(AudiotoolFrameOrder, AWholeMp4PacketOfNoSoundIsNoDamage) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-mp4-empty");
    const std::string adts = dir.File("whole.aac");
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", Wave(dir, kStereo48), "-c:a",
                    "aac", adts})
                  .status,
              0);
    const std::string bytes = ReadText(adts);
    // An ADTS frame of the stream's header, 8 bytes long, its one byte the end element.
    std::string empty = bytes.substr(0, 7) + std::string(1, char(0xE0));
    empty[3] = char((uint8_t(empty[3]) & 0xFC));
    empty[4] = char(8 >> 3);
    empty[5] = char((8 & 7) << 5 | (uint8_t(empty[5]) & 0x1F));
    const std::string led = dir.File("led.aac");
    WriteBytes(led, empty + bytes);
    for (const char* kind : {"mp4", "m4a", "3gp", "mov"})
        for (const bool damaged : {false, true}) {
            const std::string file = dir.File(std::string("led.") + kind);
            ASSERT_EQ(
                Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", led, "-c", "copy", file})
                    .status,
                0);
            const std::vector<Frame> packets = Packets(file);
            ASSERT_GE(packets.size(), 4u) << kind;
            ASSERT_EQ(packets[0].size, 1) << kind << ": the end element alone";
            const std::vector<float> theirs = FfmpegDecode(file);
            if (damaged) {
                std::string b = ReadText(file);
                b[size_t(packets[0].pos)] = char(0x5A);
                WriteBytes(file, b);
            }
            const Result r = Tool({"decode", file, file + ".f32"});
            const std::vector<float> ours = ReadFloats(file + ".f32");
            const std::string where = std::string(kind) + (damaged ? ", damaged" : ", whole");
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            if (damaged)
                EXPECT_NE(r.err.find("lost at 0.000 s"), std::string::npos) << where << r.err;
            else
                EXPECT_EQ(r.err, "") << where;
            // The first packet's time kept: the sound one frame later, as its table places it.
            const size_t lead = 1024 * 2;
            ASSERT_EQ(ours.size(), theirs.size() + lead) << where;
            EXPECT_EQ(FirstDifference(ours, std::vector<float>(lead, 0.0f), lead, 0.0f), -1);
            EXPECT_EQ(
                FirstDifference(std::vector<float>(ours.begin() + std::ptrdiff_t(lead), ours.end()),
                                theirs, theirs.size(), 1e-6f),
                -1)
                << where;
            EXPECT_EQ(InfoFrames(file), int64_t(ours.size()) / 2) << where;
        }
}

// The offset of the sound track's sample-size table in an MP4 file (its first entry), and its
// entries; 0 when not found. (Boxes walked from the top; the sound track is the one whose
// handler is "soun".)
struct SizeTable {
    size_t at = 0;
    uint32_t count = 0;
};
SizeTable SoundSizeTable(const std::string& b) {
    auto be32 = [&](size_t i) {
        return uint32_t(uint8_t(b[i])) << 24 | uint32_t(uint8_t(b[i + 1])) << 16 |
               uint32_t(uint8_t(b[i + 2])) << 8 | uint32_t(uint8_t(b[i + 3]));
    };
    SizeTable found;
    bool sound = false;
    std::vector<std::pair<size_t, size_t>> stack = {{0, b.size()}};
    while (!stack.empty()) {
        auto [at, end] = stack.back();
        stack.pop_back();
        for (size_t i = at; i + 8 <= end;) {
            const size_t size = be32(i);
            const std::string type = b.substr(i + 4, 4);
            if (size < 8 || i + size > end) break;
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" ||
                type == "stbl") {
                if (type == "trak") sound = false;
                // (Children in order: pushed after the siblings that follow are done.)
                stack.emplace_back(i + size, end);
                stack.emplace_back(i + 8, i + size);
                break;
            }
            // (QuickTime has a second handler, the data's, after the media's.)
            if (type == "hdlr" && b.compare(i + 16, 4, "soun") == 0) sound = true;
            if (type == "stsz" && sound && be32(i + 12) == 0) return {i + 20, be32(i + 16)};
            i += size;
        }
    }
    return found;
}

// One entry of an MP4 sound track's sample-size table damaged. Made 64 KiB larger (running past
// the file) in AAC of one chunk (M4A, QuickTime, 3GP): the decoder takes the rest of the file
// as one packet and gives every frame of it, as ffmpeg does: the sound whole, in place, nothing
// said, info what decode gives. Made 0 (in one chunk, and in a video's interleaved sound, a
// chunk a packet): the bytes the chunk's other sizes leave over up to the next thing the file
// places are that packet, which is read whole: the sound is the undamaged file's, nothing said
// (where ffmpeg hands the empty packet out, and in one chunk reads every later packet from the
// wrong bytes).
TEST(AudiotoolFrameOrder, ADamagedSampleSizeKeepsTheSoundInPlace) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-sample-size");
    const std::string wav22 = Wave(dir, kStereo22), wav8 = Wave(dir, kMono8);
    struct Subject {
        std::string name;
        std::vector<std::string> make;
        int channels;
        bool larger; // also made 64 KiB larger
    };
    const std::vector<Subject> subjects = {
        {"sound.m4a", {"-i", wav22, "-c:a", "aac"}, 2, true},
        {"sound.mov", {"-i", wav22, "-c:a", "aac"}, 2, true},
        {"sound.3gp", {"-i", wav8, "-c:a", "aac", "-b:a", "24k"}, 1, true},
        {"sound.mp4", {"-i", wav22, "-c:a", "aac"}, 2, false},
        {"video.mp4",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-i", wav22, "-c:v", "libx264",
          "-preset", "ultrafast", "-c:a", "aac", "-shortest"},
         2,
         false},
    };
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
        make.insert(make.end(), s.make.begin(), s.make.end());
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0) << s.name;
        const std::vector<float> whole = FfmpegDecode(file);
        const std::string bytes = ReadText(file);
        const SizeTable table = SoundSizeTable(bytes);
        ASSERT_GE(table.count, 8u) << s.name;
        const size_t channels = size_t(s.channels);
        // (Entry 0 is the encoder's priming packet.)
        // (Zero: entries 0, 2, the middle and the last; larger: 1, 3, the middle and the last.)
        for (const uint32_t k :
             {uint32_t(0), uint32_t(1), uint32_t(2), uint32_t(3), table.count / 2, table.count - 1})
            for (const bool zero : {true, false}) {
                const bool odd = k == 1 || k == 3;
                if (zero ? odd : !s.larger || k == 0 || k == 2) continue;
                std::string b = bytes;
                const size_t at = table.at + 4 * size_t(k);
                if (zero)
                    b.replace(at, 4, std::string(4, '\0'));
                else
                    b[at + 1] = char(uint8_t(b[at + 1]) ^ 0x01);
                const std::string damaged = dir.File("damaged-" + s.name);
                WriteBytes(damaged, b);
                const Result r = Tool({"decode", damaged, damaged + ".f32"});
                const std::vector<float> ours = ReadFloats(damaged + ".f32");
                const std::string where =
                    s.name + " entry " + std::to_string(k) + (zero ? " zero" : " larger");
                EXPECT_EQ(r.status, 0) << where << ": " << r.err;
                EXPECT_EQ(r.err, "") << where;
                EXPECT_EQ(ours.size(), whole.size()) << where;
                EXPECT_EQ(FirstDifference(ours, whole, whole.size(), 1e-6f), -1) << where;
                EXPECT_EQ(InfoFrames(damaged), int64_t(ours.size() / channels)) << where;
            }
    }
}

// Several sample-size entries of one chunk made 0 (the chunk holding all the sound of an M4A
// and a QuickTime file): which of the left-over bytes belong to which packet nothing says, so
// the packets from the first zero entry to the last are lost, said at their time; the packets
// after them are where the left-over bytes put them, read in place (where ffmpeg reads them from
// the wrong bytes and gives up after 0.26 s).
TEST(AudiotoolFrameOrder, SampleSizesZeroedInARunLoseOnlyTheirPackets) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-sample-sizes");
    const std::string wav = Wave(dir, kStereo48);
    for (const char* name : {"run.m4a", "run.mov"}) {
        const std::string file = dir.File(name);
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", file})
                      .status,
                  0);
        const std::vector<float> whole = FfmpegDecode(file);
        const std::string bytes = ReadText(file);
        const SizeTable table = SoundSizeTable(bytes);
        ASSERT_GE(table.count, 100u) << name;
        // Entries 10 to 29 (0 is the priming packet's): the sound from 9 frames for 20.
        std::string b = bytes;
        for (size_t k = 10; k < 30; ++k)
            b.replace(table.at + 4 * k, 4, std::string(4, '\0'));
        const std::string damaged = dir.File(std::string("damaged-") + name);
        WriteBytes(damaged, b);
        const Result r = Tool({"decode", damaged, damaged + ".f32"});
        const std::vector<float> ours = ReadFloats(damaged + ".f32");
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        static const std::regex lost(R"(([0-9.]+) s lost at ([0-9.]+) s)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, lost)) << name << ": " << r.err;
        EXPECT_NEAR(std::stod(m[1]), 20 * 1024 / 48000.0, 0.001) << name;
        EXPECT_NEAR(std::stod(m[2]), 9 * 1024 / 48000.0, 0.001) << name;
        EXPECT_EQ(r.err.find("not sure"), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(ours.size(), whole.size()) << name;
        EXPECT_EQ(InfoFrames(damaged), int64_t(ours.size() / 2)) << name;
        EXPECT_EQ(FirstDifference(ours, whole, 8 * 1024 * 2, 1e-4f), -1) << name;
        // The lost stretch silent; after it, and at the end, the sound lies at its time.
        const std::vector<float> silence(20 * 1024 * 2, 0.0f);
        EXPECT_EQ(FirstDifference(
                      std::vector<float>(ours.begin() + 9 * 1024 * 2, ours.begin() + 29 * 1024 * 2),
                      silence, silence.size(), 0.0f),
                  -1)
            << name;
        for (const int64_t from : {int64_t(31 * 1024), int64_t(whole.size() / 2) - 24000})
            EXPECT_EQ(BestLag(ours, whole, 2, from, 4800, 4096), 0)
                << name << " at " << double(from) / 48000 << " s";
    }
}

// The box body of the sound track's `type` table (the last such box before the sound's size
// table ends: its own track's), or npos.
size_t SoundTableBody(const std::string& b, const char* type) {
    const size_t sizes = SoundSizeTable(b).at;
    size_t found = std::string::npos;
    for (size_t at = b.find(type); at != std::string::npos && at < sizes; at = b.find(type, at + 1))
        if (at >= 4) found = at + 4;
    return found;
}

// MP4, M4A, QuickTime and 3GP whose sound track's tables disagree on where the sound starts: the
// sample-to-chunk table puts one sample more into the chunk than the size and time tables count
// (ffmpeg, and the demultiplexer, then play everything a packet late), or the edit that cuts the
// encoder's priming starts a packet late, running past the media's end (a packet early). Both
// read on, and the time of the sound is said to be not sure; the undamaged file says nothing.
TEST(AudiotoolFrameOrder, Mp4TablesThatDisagreeOnTheStartSayTheTimeIsNotSure) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-mp4-tables");
    const std::string wav = Wave(dir, kStereo22);
    for (const char* kind : {"m4a", "mov", "3gp", "mp4"}) {
        const std::string file = dir.File(std::string("sound.") + kind);
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "aac", file})
                      .status,
                  0);
        const std::string bytes = ReadText(file);
        const Result whole = Tool({"decode", file, file + ".f32"});
        EXPECT_EQ(whole.err, "") << kind;
        const size_t stsc = SoundTableBody(bytes, "stsc"), elst = SoundTableBody(bytes, "elst");
        ASSERT_NE(stsc, std::string::npos) << kind;
        ASSERT_NE(elst, std::string::npos) << kind;
        // (One chunk of every sample: its count at 12 bytes in; the edit's start at 12.)
        ASSERT_EQ(bytes.compare(stsc + 4, 4, std::string("\0\0\0\1", 4)), 0) << kind;
        ASSERT_EQ(bytes.compare(elst + 12, 4, std::string("\0\0\4\0", 4)), 0) << kind;
        for (const char* shape : {"a sample more in the chunk", "the edit a packet late"}) {
            std::string b = bytes;
            if (shape[0] == 'a')
                b[stsc + 15] = char(uint8_t(b[stsc + 15]) + 1);
            else
                b[elst + 14] = char(8);
            const std::string damaged = dir.File(std::string("damaged.") + kind);
            WriteBytes(damaged, b);
            const Result r = Tool({"decode", damaged, damaged + ".f32"});
            const std::string where = std::string(kind) + ", " + shape;
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            EXPECT_NE(r.err.find("after 0.000 s is not sure"), std::string::npos)
                << where << ": " << r.err;
            EXPECT_EQ(InfoFrames(damaged), int64_t(ReadText(damaged + ".f32").size() / 8)) << where;
        }
    }
}

// The same shape in streams the FFmpeg reader reads: a frame's header whose size field states
// the frame and the next one (a bit of layer II's and AC-3's bit rate flipped, 128 to 256 and
// 192 to 384 kbps; an ADTS and an E-AC-3 length made the two frames' sum), in the file's first,
// second and a middle frame. (No encoder here writes MPEG layer I, read by the same code.) The
// header's frame is lost and said at its time, the next frame read from its own header: the sound
// is ffmpeg's decode of the file without the damaged frame, with that frame's silence in its place,
// and info says what decode gives.
TEST(AudiotoolFrameOrder, AHeaderThatSwallowsTheNextFrameIsLostInEveryFramedStream) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-swallowing-header");
    const std::string wav48 = Wave(dir, kStereo48);
    struct Subject {
        std::string name;
        std::vector<std::string> codec;
        int frame; // samples a frame
    };
    const std::vector<Subject> subjects = {
        {"mp2.mp2", {"-c:a", "mp2", "-b:a", "128k"}, 1152},
        {"ac3.ac3", {"-c:a", "ac3", "-b:a", "192k"}, 1536},
        {"adts.aac", {"-c:a", "aac"}, 1024},
        {"eac3.eac3", {"-c:a", "eac3", "-b:a", "192k"}, 1536},
    };
    for (const Subject& s : subjects) {
        const std::string file = dir.File(s.name);
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav48};
        make.insert(make.end(), s.codec.begin(), s.codec.end());
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0) << s.name;
        const std::string bytes = ReadText(file);
        const std::vector<Frame> frames = Packets(file);
        ASSERT_GE(frames.size(), 20u) << s.name;
        for (const size_t k : {size_t(0), size_t(1), frames.size() / 2}) {
            const std::string where = s.name + " frame " + std::to_string(k);
            const Frame& f = frames[k];
            std::string b = bytes;
            const size_t at = size_t(f.pos);
            if (s.name == "mp2.mp2") {
                ASSERT_EQ(uint8_t(b[at + 2]) >> 4, 8) << where << ": 128 kbps";
                b[at + 2] = char(uint8_t(b[at + 2]) ^ 0x40);
            } else if (s.name == "ac3.ac3") {
                ASSERT_EQ(uint8_t(b[at + 4]) & 0x3E, 20) << where << ": 192 kbps";
                b[at + 4] = char(uint8_t(b[at + 4]) ^ 0x08);
            } else if (s.name == "eac3.eac3") {
                // (Its size field counts 16-bit words, less one.)
                const int64_t words = (f.size + frames[k + 1].size) / 2 - 1;
                b[at + 2] = char((uint8_t(b[at + 2]) & 0xF8) | int(words >> 8));
                b[at + 3] = char(words & 0xFF);
            } else {
                const int64_t both = f.size + frames[k + 1].size;
                b[at + 3] = char((uint8_t(b[at + 3]) & 0xFC) | int(both >> 11));
                b[at + 4] = char((both >> 3) & 0xFF);
                b[at + 5] = char((both & 7) << 5 | (uint8_t(b[at + 5]) & 0x1F));
            }
            const std::string damaged = dir.File("damaged-" + s.name);
            WriteBytes(damaged, b);
            // ffmpeg's decode of the file without the frame.
            const std::string without = dir.File("without-" + s.name);
            WriteBytes(without, bytes.substr(0, at) + bytes.substr(at + size_t(f.size)));
            const std::vector<float> rest = FfmpegDecode(without);
            std::vector<float> expected(rest.begin(),
                                        rest.begin() + std::ptrdiff_t(k * size_t(s.frame) * 2));
            expected.resize(expected.size() + size_t(s.frame) * 2, 0.0f);
            expected.insert(expected.end(), rest.begin() + std::ptrdiff_t(k * size_t(s.frame) * 2),
                            rest.end());
            const Result r = Tool({"decode", damaged, damaged + ".f32"});
            const std::vector<float> ours = ReadFloats(damaged + ".f32");
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            static const std::regex lost(R"(([0-9.]+) s lost at ([0-9.]+) s)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.err, m, lost)) << where << ": " << r.err;
            EXPECT_NEAR(std::stod(m[1]), double(s.frame) / 48000, 0.001) << where;
            EXPECT_NEAR(std::stod(m[2]), double(k * size_t(s.frame)) / 48000, 0.001) << where;
            EXPECT_EQ(r.err.find("is not sure"), std::string::npos) << where << ": " << r.err;
            EXPECT_EQ(ours.size(), expected.size()) << where;
            EXPECT_EQ(FirstDifference(ours, expected, expected.size(), 1e-4f), -1) << where;
            EXPECT_EQ(InfoFrames(damaged), int64_t(ours.size() / 2)) << where;
        }
    }
}

} // namespace

// FLAC copied into Ogg from a later point (`ffmpeg -ss T -c copy`): the copy begins at the
// frame holding T, while its page stamps count from T itself, so every stamp lies the same
// distance from its frames' numbers, and the first page's stamps run back into the next. The
// numbers place the frames: info states what decode gives, which is ffmpeg's decode and the
// source's own samples from that frame on, and nothing is said of a valid file.
TEST(AudiotoolFrameOrder, FlacCopiedIntoOggFromALaterPointKeepsItsFrames) {
    for (const char* tool : {"ffmpeg", "flac"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const TempDir dir("clipmere-ogg-flac-copy");
    for (const Layout& l : {kStereo48, kMono8, kSurround}) {
        const std::string flac = dir.File("source.flac");
        ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", flac, Wave(dir, l)}).status, 0);
        const std::vector<float> source = FfmpegDecode(flac);
        for (const auto& [cut, ext] : {std::pair{"1.3", ".ogg"}, std::pair{"0.7", ".oga"}}) {
            const std::string file = dir.File(std::string("copy-") + cut + ext);
            const std::string where = std::string(l.name) + ", from " + cut + " s, " + ext;
            ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-ss", cut, "-i", flac, "-c",
                            "copy", file})
                          .status,
                      0)
                << where;
            const std::vector<float> theirs = FfmpegDecode(file);
            const Result r = Tool({"decode", file, file + ".f32"});
            const std::vector<float> ours = ReadFloats(file + ".f32");
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            EXPECT_EQ(r.err, "") << where;
            ASSERT_EQ(ours.size(), theirs.size()) << where;
            EXPECT_EQ(FirstDifference(ours, theirs, ours.size(), 0.0f), -1) << where;
            EXPECT_EQ(InfoFrames(file), int64_t(ours.size()) / l.channels) << where;
            // The source's samples from the copy's first frame (a whole frame before the
            // cut) to its end.
            ASSERT_LE(ours.size(), source.size()) << where;
            const size_t from = source.size() - ours.size();
            EXPECT_LT(from, size_t(std::atof(cut) * l.rate) * size_t(l.channels)) << where;
            EXPECT_EQ(FirstDifference(
                          std::vector<float>(source.begin() + std::ptrdiff_t(from), source.end()),
                          ours, ours.size(), 0.0f),
                      -1)
                << where;
        }
    }
}
