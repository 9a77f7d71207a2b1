// The sound of every codec ffmpeg encodes here, in every container it writes that codec into,
// made at test time: audiotool reads it whole, as ffmpeg decodes it, or says at once that it
// cannot; and the sound of a short video of each container fuses in a project through each
// reader a video section's sound is opened with, in its place and not silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace audiotooltest;

std::vector<float> ReadFloats(const std::string& path) {
    const std::string bytes = ReadText(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Runs `work(i)` for i in [0, count) on a few threads at once (each runs programs).
template <class Work> void ForEachAtOnce(size_t count, Work work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                work(i);
        });
    for (std::thread& t : threads)
        t.join();
}

// A tone over quiet noise, stereo, of `seconds`, from inputs `first` and `first` + 1 of an
// ffmpeg command (a lag of any size shows in the correlation with the reference); `label`
// names the result for -map.
std::vector<std::string> Source(double seconds, int first = 0, const std::string& label = "") {
    const std::string d = std::to_string(seconds);
    return {"-f",
            "lavfi",
            "-i",
            "sine=f=440:r=48000:d=" + d,
            "-f",
            "lavfi",
            "-i",
            "anoisesrc=seed=4:r=48000:amplitude=0.2:d=" + d,
            "-filter_complex",
            "[" + std::to_string(first) + "][" + std::to_string(first + 1) +
                "]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.6*c0" + label};
}

// Stereo noise bursts over tones, with silences between them, of `seconds`: encoders switch
// their modes at each (block sizes, short frames, bit rates), which a steady tone never makes
// them do.
std::vector<std::string> Bursts(double seconds) {
    return {"-f", "lavfi", "-i",
            "aevalsrc=0.3*sin(2*PI*200*t)*gt(sin(2*PI*1.3*t)\\,-0.6)+0.3*(2*random(0)-1)*gt(sin(2*"
            "PI*2*t)\\,0.6)|0.3*sin(2*PI*300*t)+0.3*(2*random(1)-1)*gt(sin(2*PI*2.2*t)\\,0.6):s="
            "48000:d=" +
                std::to_string(seconds)};
}

struct Codec {
    const char* name;
    std::vector<std::string> args;
};

const std::vector<Codec> kCodecs = {
    {"aac", {"-c:a", "aac"}},          {"ac3", {"-c:a", "ac3"}},
    {"eac3", {"-c:a", "eac3"}},        {"opus", {"-c:a", "libopus"}},
    {"mp3", {"-c:a", "libmp3lame"}},   {"mp2", {"-c:a", "mp2"}},
    {"vorbis", {"-c:a", "libvorbis"}}, {"flac", {"-c:a", "flac"}},
    {"alac", {"-c:a", "alac"}},        {"pcm", {"-c:a", "pcm_s16le"}},
    {"pcm-be", {"-c:a", "pcm_s16be"}}, {"wma", {"-c:a", "wmav2"}},
};
const char* const kContainers[] = {"mp4", "m4a", "mov", "mkv", "webm", "avi", "ts", "ogg", "asf"};

// A video made by ffmpeg: its name and the codecs of its picture and sound.
struct Video {
    const char* file;
    std::vector<std::string> codecs;
};

struct Cell {
    std::string file;
    bool muxed = false;      // ffmpeg wrote the file
    bool theyDecode = false; // ffmpeg decodes it
    Result info, decode;     // audiotool's answers
    std::vector<float> ours, theirs;
};

// Every codec x container pair ffmpeg writes, of a steady tone over noise and of noise bursts
// and silences: audiotool decode gives ffmpeg's samples and length without a word, and info
// states that length; a pair ffmpeg writes but cannot decode itself is refused with a reason,
// never read as nothing. (AC-3, E-AC-3, MP3, MP2 and Opus in MP4, M4A and MOV read as no frames
// at all; E-AC-3 in AVI, whose packets are stamped by their bytes, read twice as long with a
// "damaged" stretch of silence, and so did Vorbis in AVI once its blocks changed size.)
TEST(AudiotoolCodecs, EveryCodecInEveryContainerReadsWholeAsFfmpegDecodesIt) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const testsupport::TempDir dir("clipmere-codecs");
    std::vector<Cell> cells;
    const size_t pairs = kCodecs.size() * std::size(kContainers);
    for (const char* signal : {"", "bursts-"})
        for (const Codec& codec : kCodecs)
            for (const char* container : kContainers)
                cells.emplace_back().file =
                    dir.File(signal + std::string(codec.name) + "." + container);
    ForEachAtOnce(cells.size(), [&](size_t i) {
        Cell& c = cells[i];
        const Codec& codec = kCodecs[i % pairs / std::size(kContainers)];
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
        const std::vector<std::string> source = i < pairs ? Source(0.6) : Bursts(1.5);
        make.insert(make.end(), source.begin(), source.end());
        make.insert(make.end(), codec.args.begin(), codec.args.end());
        make.push_back(c.file);
        c.muxed = Exec(make).status == 0 && fs::exists(c.file);
        if (!c.muxed) return;
        const std::string theirs = c.file + ".ref.f32", ours = c.file + ".f32";
        c.theyDecode =
            Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", c.file, "-f", "f32le", theirs})
                    .status == 0 &&
            fs::file_size(theirs) > 0;
        c.theirs = ReadFloats(theirs);
        c.info = Tool({"info", c.file});
        c.decode = Tool({"decode", c.file, ours});
        c.ours = ReadFloats(ours);
    });
    int muxed = 0, read = 0;
    for (const Cell& c : cells) {
        if (!c.muxed) continue;
        ++muxed;
        const std::string name = fs::path(c.file).filename().string();
        SCOPED_TRACE(name);
        if (!c.theyDecode) {
            // Nothing here decodes it: said at once, by name.
            EXPECT_NE(c.decode.status, 0);
            EXPECT_NE(c.decode.err.find("cannot open"), std::string::npos) << c.decode.err;
            continue;
        }
        ++read;
        EXPECT_EQ(c.decode.status, 0) << c.decode.err;
        EXPECT_EQ(c.decode.err, "") << "a valid file: nothing to say";
        EXPECT_EQ(c.ours.size(), c.theirs.size()) << "ffmpeg's length";
        if (c.ours.size() != c.theirs.size()) continue;
        size_t worst = 0;
        for (size_t i = 0; i < c.ours.size(); ++i)
            if (std::fabs(c.ours[i] - c.theirs[i]) > std::fabs(c.ours[worst] - c.theirs[worst]))
                worst = i;
        if (!c.ours.empty()) {
            EXPECT_LE(std::fabs(c.ours[worst] - c.theirs[worst]), 1e-4) << "sample " << worst;
        }
        EXPECT_NE(c.info.out.find("frames=" + std::to_string(c.ours.size() / 2) + "\n"),
                  std::string::npos)
            << c.info.out << c.info.err;
    }
    // The table holds what it means to: most pairs written and read (ffmpeg 5.1 writes 69 of
    // them and decodes 62, of each signal).
    EXPECT_GE(muxed, 110);
    EXPECT_GE(read, 100);
}

// A short video of each container with its sound in a codec that container carries, as the
// editor adds it: the picture, and the sound as an audio section opened by the reader the
// video readers name (the media services' reader, the FFmpeg reader). The fuse holds the
// sound of both sections at their places, as ffmpeg decodes it (best lag 0, near-identical
// shape), never silence.
TEST(AudiotoolCodecs, TheSoundOfAVideoOfEachContainerFusesInItsPlace) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const testsupport::TempDir dir("clipmere-video-sound");
    const std::vector<Video> videos = {
        {"ac3.mp4", {"-c:v", "mpeg4", "-c:a", "ac3"}},
        {"mp3.mov", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        {"opus.mkv", {"-c:v", "mpeg4", "-c:a", "libopus"}},
        {"opus.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
        {"eac3.avi", {"-c:v", "mpeg4", "-c:a", "eac3"}},
        {"vorbis.avi", {"-c:v", "mjpeg", "-c:a", "libvorbis"}},
        {"mp2.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}},
        {"wma.asf", {"-c:v", "wmv2", "-c:a", "wmav2"}},
    };
    struct Outcome {
        Result fuse;
        testsupport::WaveData fused;
        std::vector<float> theirs;
    };
    std::vector<Outcome> outcomes(videos.size());
    ForEachAtOnce(videos.size(), [&](size_t i) {
        const Video& v = videos[i];
        const std::string file = dir.File(v.file);
        std::vector<std::string> make = {
            "ffmpeg",   "-v", "error",
            "-nostdin", "-y", "-f",
            "lavfi",    "-i", "testsrc=size=160x120:rate=25:duration=1.2"};
        const std::vector<std::string> source = Source(1.2, 1, "[a]");
        make.insert(make.end(), source.begin(), source.end());
        make.insert(make.end(), {"-map", "0:v", "-map", "[a]"});
        make.insert(make.end(), v.codecs.begin(), v.codecs.end());
        make.push_back(file);
        if (Exec(make).status != 0) return;
        const std::string theirs = file + ".ref.f32";
        Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file, "-map", "0:a", "-ar", "48000",
              "-f", "f32le", theirs});
        outcomes[i].theirs = ReadFloats(theirs);
        // The sound from 0 to 0.5 s twice: at 0 through the media services' reader, at 0.5 s
        // through the FFmpeg reader.
        const auto sound = [&](const char* start, const char* hint) {
            return std::string("<Track Name=\"Sound\"><Sections><Section Name=\"S\" Start=\"") +
                   start + "\" From=\"0\" To=\"0.5\" Type=\"Audio\" Decoder=\"" + hint +
                   "\"><FileName>" + file + "</FileName></Section></Sections></Track>";
        };
        const std::string project = file + ".Clipmere";
        std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ClipmereProject Version=\"1.12\"><Tracks><Track "
                                  "Name=\"Picture\"><Sections><Section Name=\"V\" Start=\"0\" "
                                  "From=\"0\" To=\"1\" Type=\"Video\"><FileName>"
                               << file << "</FileName></Section></Sections></Track>"
                               << sound("0", "Media Foundation &lt;Brevix*&gt;")
                               << sound("0.5", "libav &lt;Brevix*&gt;")
                               << "</Tracks></ClipmereProject>\n";
        const std::string out = file + ".wav";
        outcomes[i].fuse =
            Exec({PROJTOOL_PATH, "fuse", project, out, "--to", "1", "--rate", "48000"});
        outcomes[i].fused = testsupport::ReadWave(out);
    });
    for (size_t i = 0; i < videos.size(); ++i) {
        SCOPED_TRACE(videos[i].file);
        const Outcome& o = outcomes[i];
        EXPECT_FALSE(o.theirs.empty()) << "ffmpeg made and decoded the video";
        EXPECT_EQ(o.fuse.status, 0) << o.fuse.err;
        EXPECT_EQ(o.fused.channels, 2);
        EXPECT_GE(o.fused.Frames(), 47990u);
        if (o.theirs.size() < 48000 || o.fused.channels != 2 || o.fused.Frames() < 47990) continue;
        // Each half against ffmpeg's first half second, on the left channel, at lags of up to
        // 5 ms either way: the best is 0 and the shapes agree.
        for (int half = 0; half < 2; ++half) {
            SCOPED_TRACE(half == 0 ? "media services' reader" : "FFmpeg reader");
            const int64_t at = 1200 + 24000 * half;
            double best = -2;
            int bestLag = 0;
            for (int lag = -240; lag <= 240; ++lag) {
                double ab = 0, aa = 0, bb = 0;
                for (int64_t k = 0; k < 20000; ++k) {
                    const int64_t theirs = 1200 + k + lag;
                    if (theirs < 0 || size_t(theirs) * 2 >= o.theirs.size()) continue;
                    const double x = o.fused.samples[size_t(at + k) * 2];
                    const double y = o.theirs[size_t(theirs) * 2];
                    ab += x * y;
                    aa += x * x;
                    bb += y * y;
                }
                const double score = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
                if (score > best) {
                    best = score;
                    bestLag = lag;
                }
            }
            EXPECT_EQ(bestLag, 0);
            EXPECT_GT(best, 0.99) << "silent or another sound";
        }
    }
}

// A video whose sound ends a second before its picture: the sound states its own length, not
// the container's (the picture's), so it reads whole without a word of data ending early, and
// info states what decodes. (It was said to end 1.5 s "before its stated end".) Matroska's
// stated length is its tag's, rounded to the millisecond and holding Opus's pre-skip: within
// 10 ms of ffmpeg's decode, the rest silent.
TEST(AudiotoolCodecs, TheSoundOfAVideoStatesItsOwnLength) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const testsupport::TempDir dir("clipmere-short-sound");
    const std::vector<Video> videos = {
        {"ac3.mp4", {"-c:v", "mpeg4", "-c:a", "ac3"}},
        {"ac3.mkv", {"-c:v", "mpeg4", "-c:a", "ac3"}},
        {"ac3.avi", {"-c:v", "mpeg4", "-c:a", "ac3"}},
        {"opus.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
    };
    for (const Video& v : videos) {
        SCOPED_TRACE(v.file);
        const std::string file = dir.File(v.file);
        std::vector<std::string> make = {
            "ffmpeg",   "-v", "error",
            "-nostdin", "-y", "-f",
            "lavfi",    "-i", "testsrc=size=160x120:rate=25:duration=2.5"};
        const std::vector<std::string> source = Source(1.0, 1, "[a]");
        make.insert(make.end(), source.begin(), source.end());
        make.insert(make.end(), {"-map", "0:v", "-map", "[a]"});
        make.insert(make.end(), v.codecs.begin(), v.codecs.end());
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0);
        const std::string theirs = file + ".ref.f32", ours = file + ".f32";
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file, "-map", "0:a", "-f",
                        "f32le", theirs})
                      .status,
                  0);
        const Result decode = Tool({"decode", file, ours});
        EXPECT_EQ(decode.status, 0) << decode.err;
        EXPECT_EQ(decode.err, "");
        const int64_t frames = int64_t(fs::file_size(ours) / 8);
        EXPECT_NEAR(double(frames), double(fs::file_size(theirs) / 8), 480);
        EXPECT_EQ(Info(file).at("frames"), std::to_string(frames));
    }
}

// Matroska videos whose sound lasts as long as their picture (noise bursts and silences over
// tones): every codec reads as ffmpeg decodes it, to the frame and sample, without a word, and
// info states that length. (The stated length, rounded to the millisecond and holding a codec's
// delay or a last packet's padding, was kept where the decoded end lay within a frame of it:
// AAC 241008 frames against ffmpeg's 241664, Opus and WMA padded with silence to it.)
TEST(AudiotoolCodecs, TheSoundOfAMatroskaVideoReadsAsFfmpegDecodesIt) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const testsupport::TempDir dir("clipmere-mkv-video");
    const std::vector<std::string> mpeg4 = {"-c:v", "mpeg4"};
    const std::vector<Video> videos = {
        {"aac.mkv", {"-c:a", "aac"}},
        {"opus.mkv", {"-c:a", "libopus"}},
        {"vorbis.mkv", {"-c:a", "libvorbis"}},
        {"mp3.mkv", {"-c:a", "libmp3lame"}},
        {"ac3.mkv", {"-c:a", "ac3"}},
        {"wma.mkv", {"-c:a", "wmav2"}},
        {"opus.webm", {"-c:a", "libopus", "-c:v", "libvpx", "-deadline", "realtime"}},
    };
    ForEachAtOnce(videos.size(), [&](size_t i) {
        const Video& v = videos[i];
        const std::string file = dir.File(v.file);
        std::vector<std::string> make = Bursts(5);
        make.insert(make.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
        make.insert(make.end(),
                    {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-shortest"});
        if (!std::string(v.file).ends_with(".webm"))
            make.insert(make.end(), mpeg4.begin(), mpeg4.end());
        make.insert(make.end(), v.codecs.begin(), v.codecs.end());
        make.push_back(file);
        ASSERT_EQ(Exec(make).status, 0) << v.file;
        const std::string theirs = file + ".ref.f32", ours = file + ".f32";
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file, "-map", "0:a", "-f",
                        "f32le", theirs})
                      .status,
                  0);
        const Result decode = Tool({"decode", file, ours});
        EXPECT_EQ(decode.status, 0) << v.file << ": " << decode.err;
        EXPECT_EQ(decode.err, "") << v.file;
        const std::vector<float> a = ReadFloats(ours), b = ReadFloats(theirs);
        EXPECT_EQ(a.size() / 2, b.size() / 2) << v.file;
        float worst = 0;
        for (size_t k = 0; k < a.size() && k < b.size(); ++k)
            worst = std::max(worst, std::fabs(a[k] - b[k]));
        EXPECT_LE(worst, 1e-4f) << v.file;
        EXPECT_EQ(Info(file).at("frames"), std::to_string(a.size() / 2)) << v.file;
    });
}

// Sound in AVI whose packets vary in length, of noise bursts, silences and tones that make the
// encoders switch their blocks, at several lengths, rates and channel counts: read as ffmpeg
// decodes it, without a word, and info states that length, also as the sound of a video. (The
// demultiplexer stamps such packets by their bytes, and the muxer writes empty chunks to keep
// Vorbis's packets at their time: 5 s of Vorbis read as 8 s with a hundred "lost" stretches.)
TEST(AudiotoolCodecs, SoundInAviReadsAsFfmpegDecodesIt) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const testsupport::TempDir dir("clipmere-avi-sound");
    struct Subject {
        std::string file;
        std::vector<std::string> args;
        double seconds;
        int rate, channels;
        bool video = false;
    };
    const std::vector<std::string> vorbis = {"-c:a", "libvorbis"}, flac = {"-c:a", "flac"},
                                   eac3 = {"-c:a", "eac3"}, aac = {"-c:a", "aac"},
                                   mp3 = {"-c:a", "libmp3lame", "-q:a", "2"},
                                   wma = {"-c:a", "wmav2"};
    const std::vector<Subject> subjects = {
        {"vorbis-5.avi", vorbis, 5, 48000, 2},   {"vorbis-1.avi", vorbis, 1, 44100, 1},
        {"vorbis-60.avi", vorbis, 60, 22050, 2}, {"vorbis-video.avi", vorbis, 5, 48000, 2, true},
        {"flac-5.avi", flac, 5, 44100, 2},       {"eac3-5.avi", eac3, 5, 48000, 1},
        {"aac-5.avi", aac, 5, 22050, 2},         {"mp3-vbr-5.avi", mp3, 5, 44100, 2},
        {"wma-5.avi", wma, 5, 32000, 2},
    };
    ForEachAtOnce(subjects.size(), [&](size_t i) {
        const Subject& s = subjects[i];
        const std::string file = dir.File(s.file);
        const std::string d = std::to_string(s.seconds), r = std::to_string(s.rate);
        std::string signal =
            "aevalsrc=0.3*sin(2*PI*200*t)+0.3*(2*random(0)-1)*gt(sin(2*PI*t)\\,0.6)|0.3*sin(2*"
            "PI*300*t)+0.3*(2*random(1)-1)*gt(sin(2*PI*1.1*t)\\,0.6):s=" +
            r + ":d=" + d;
        std::vector<std::string> make = {"ffmpeg", "-v",    "error", "-nostdin", "-y",
                                         "-f",     "lavfi", "-i",    signal};
        if (s.video)
            make.insert(make.end(),
                        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + d, "-c:v",
                         "mpeg4"});
        make.insert(make.end(), s.args.begin(), s.args.end());
        make.insert(make.end(), {"-ac", std::to_string(s.channels), file});
        ASSERT_EQ(Exec(make).status, 0) << s.file;
        const std::string theirs = file + ".ref.f32", ours = file + ".f32";
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file, "-map", "0:a", "-f",
                        "f32le", theirs})
                      .status,
                  0);
        const Result decode = Tool({"decode", file, ours});
        EXPECT_EQ(decode.status, 0) << s.file << ": " << decode.err;
        EXPECT_EQ(decode.err, "") << s.file;
        const std::vector<float> a = ReadFloats(ours), b = ReadFloats(theirs);
        EXPECT_EQ(a.size(), b.size()) << s.file;
        float worst = 0;
        for (size_t k = 0; k < a.size() && k < b.size(); ++k)
            worst = std::max(worst, std::fabs(a[k] - b[k]));
        EXPECT_LE(worst, 1e-4f) << s.file;
        EXPECT_EQ(Info(file).at("frames"), std::to_string(a.size() / size_t(s.channels))) << s.file;
    });
}

} // namespace
