// projtool over hand-written projects. A project with an image section (a 4000 x 3000 JPEG made by
// ImageMagick) and a video section (an H.264 clip made by ffmpeg, trimmed and moved) fused by
// projtool: ffprobe reads the project's size, rate and length, and frames decoded by ffmpeg match
// ffmpeg's own pictures of the sources at the right times.
#include "audiofile/settings.h"
#include "testsupport/projectxml.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::ToolOutput;

// Each test has a settings store of its own (the "Video Settings" the tools read), empty
// unless the test writes to it.
class ProjtoolFuse : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) oldConfig_ = old;
        hadConfig_ = old != nullptr;
        fs::create_directories(dir_ / "config");
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        if (hadConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Stores the dialog's choices for MP4 files as its OK does.
    static void
    StoreMp4Settings(const std::vector<std::pair<const wchar_t*, std::wstring>>& values) {
        StoreVideoSettings(L"MP4 video", values);
    }
    // The same for the writer whose format is named `format` ("WMV video", "libavVideo").
    static void
    StoreVideoSettings(const wchar_t* format,
                       const std::vector<std::pair<const wchar_t*, std::wstring>>& values) {
        BXRegistry store(L"Video Settings", format);
        // Numbers are kept as the dialog writes them.
        for (const auto& [name, value] : values)
            if (std::wstring(name) == L"Frame rate" || std::wstring(name) == L"Video bitrate")
                store.WriteFloat(name, std::stod(value));
            else if (std::wstring(name) == L"Width" || std::wstring(name) == L"Height")
                store.WriteInteger(name, std::stoi(value));
            else
                store.WriteString(name, value);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // PSNR of two pictures as ffmpeg's psnr filter measures it (inf for identical ones).
    double Psnr(const std::string& a, const std::string& b) {
        const std::string log = ToolOutput(
            {"ffmpeg", "-nostdin", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"});
        const auto at = log.find("average:");
        if (at == std::string::npos) return -1;
        const std::string value = log.substr(at + 8, log.find_first_of(" \n", at) - at - 8);
        if (value.rfind("inf", 0) == 0) return 1000;
        return std::atof(value.c_str());
    }
    // One frame of `video` (by index) as a PNG.
    // (`shown`: made 32-bit by ffmpeg's bilinear conversion, as a snapshot at the picture's own
    // size is.)
    std::string Frame(const std::string& video, int index, const std::string& name,
                      bool shown = false) {
        const std::string out = Path(name);
        testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", video, "-vf",
                           "select=eq(n\\," + std::to_string(index) + ")" +
                               (shown ? ",scale=flags=bilinear" : ""),
                           "-frames:v", "1", out});
        return out;
    }
    // The mean luma of every picture of a video of width x height as ffmpeg decodes it (of
    // the first `frames` when given): the mean of its Y plane.
    static std::vector<double> Lumas(const std::string& video, int width, int height,
                                     int frames = 0) {
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-nostdin", "-i", video};
        if (frames > 0) args.insert(args.end(), {"-frames:v", std::to_string(frames)});
        // Every decoded picture once, whatever its time stamp (none repeated or dropped to
        // make a constant rate).
        args.insert(args.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-"});
        const std::string bytes = ToolOutput(args, nullptr, false);
        const size_t size = size_t(width) * size_t(height);
        std::vector<double> lumas;
        for (size_t at = 0; at + size <= bytes.size(); at += size) {
            double sum = 0;
            for (size_t i = 0; i < size; ++i)
                sum += static_cast<unsigned char>(bytes[at + i]);
            lumas.push_back(sum / double(size));
        }
        return lumas;
    }
    // The samples of a file's first sound stream as ffmpeg decodes it.
    static size_t DecodedSamples(const std::string& file) {
        return ToolOutput({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-f",
                           "s16le", "-ac", "1", "-"},
                          nullptr, false)
                   .size() /
               2;
    }
    // A stream's frames as ffprobe counts them by decoding, or its length in seconds.
    static std::string Probe(const std::string& video, const char* stream, const char* entry,
                             bool count = false) {
        std::vector<std::string> args{"ffprobe", "-v", "error", "-select_streams", stream};
        if (count) args.emplace_back("-count_frames");
        args.insert(args.end(),
                    {"-show_entries", std::string("stream=") + entry, "-of", "csv=p=0", video});
        return ToolOutput(args, nullptr, false);
    }
    testsupport::TempDir temp_{"clipmere-projtool"};
    fs::path dir_ = temp_.Path();
    std::string oldConfig_;
    bool hadConfig_ = false;
};

// A project of one section of `type` ("Image" or "Video") showing `file` from 0 to `seconds`.
std::string SectionProject(const std::string& file, const std::string& type, double seconds) {
    return testsupport::ProjectXml({{"Pictures", {{"Picture", type, file, 0, 0, seconds}}}});
}

} // namespace

TEST_F(ProjtoolFuse, ImageAndTrimmedVideoFuseToMp4FrameExact) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    const std::string photo = Path("photo.jpg");
    testsupport::Tool({convert, "-size", "4000x3000", "gradient:navy-orange", photo});
    ASSERT_TRUE(fs::exists(photo));
    // 6 s at 25 fps with the frame counter drawn by testsrc2.
    const std::string clip = Path("clip.mp4");
    testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=640x360:rate=25:duration=6", "-c:v", "libx264", "-g", "25",
                       "-pix_fmt", "yuv420p", clip});
    ASSERT_TRUE(fs::exists(clip));

    // Track 1: the image from 0 to 0.5 s (full size when fusing: kept short). Track 2: the video at
    // Start 2 s, From 1 s, To 4 s, so the project ends at 5 s and the fused picture at 3 s shows
    // the clip's picture at 2 s.
    const std::string project = Path("pictures.Clipmere");
    testsupport::WriteProject(project, {{"Stills", {{"Photo", "Image", photo, 0, 0, 0.5}}},
                                        {"Clips", {{"Clip", "Video", clip, 2, 1, 4}}}});
    // The editor's "Video Settings" for MP4: 640 x 360 at 30 frames per second.
    StoreMp4Settings({{L"Preset", L"Custom..."},
                      {L"Resolution", L"360p (640 x 360, 16:9)"},
                      {L"Aspect ratio", L"Letterbox"},
                      {L"Frame rate", L"30"},
                      {L"Video bitrate", L"2000"},
                      {L"Channels", L"Stereo"},
                      {L"Sampling rate", L"44100 Hz"},
                      {L"Audio bitrate", L"128 kbps"}});
    const std::string out = Path("out.mp4");
    int status = -1;
    const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
    ASSERT_EQ(status, 0) << log;

    const std::string probe =
        ToolOutput({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                    "stream=width,height,r_frame_rate", "-show_entries", "format=duration", "-of",
                    "default=nw=1", out},
                   nullptr, false);
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=360"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=30/1"), std::string::npos) << probe;
    const auto d = probe.find("duration=");
    ASSERT_NE(d, std::string::npos) << probe;
    EXPECT_NEAR(std::atof(probe.c_str() + d + 9), 5.0, 0.1) << probe;

    // At 0.2 s: the photo stretched over the frame (an aspect correction effect would keep
    // its shape).
    const std::string ours1 = Frame(out, 6, "ours1.png");
    const std::string photoRef = Path("photo_ref.png");
    testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", photo, "-vf",
                       "scale=640:360:flags=bicubic", photoRef});
    EXPECT_GT(Psnr(ours1, photoRef), 35.0);

    // At 3 s (frame 90 at 30 fps): the clip's picture at 2 s (its frame 50), not a neighbour.
    const std::string ours3 = Frame(out, 90, "ours3.png");
    const double exact = Psnr(ours3, Frame(clip, 50, "src50.png"));
    EXPECT_GT(exact, 35.0);
    EXPECT_GT(exact, Psnr(ours3, Frame(clip, 49, "src49.png")) + 3);
    EXPECT_GT(exact, Psnr(ours3, Frame(clip, 51, "src51.png")) + 3);
}

// A console cannot look for moved media: projtool names the missing file and fuses the rest.
TEST_F(ProjtoolFuse, MissingMediaAreNamedAndTheRestIsFused) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "no sox";
    const std::string here = Path("here.wav");
    testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", here, "synth", "2", "sine", "440"});
    const std::string gone = Path("gone.wav");
    const std::string project = Path("missing.Clipmere");
    testsupport::WriteProject(project, {{"One", {{"Here", "Audio", here, 0, 0, 2}}},
                                        {"Two", {{"Gone", "Audio", gone, 1, 0, 3}}}});
    const std::string out = Path("out.wav");
    int status = -1;
    const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find(gone), std::string::npos) << log;
    EXPECT_EQ(log.find("Select new folder"), std::string::npos) << log;
    EXPECT_EQ(ToolOutput({"soxi", "-s", out}, nullptr, false), "88200\n") << log;
}

// A FIFO, a folder or a device in place of the medium of any section kind: the tools refuse it
// at once and name it, and never wait on it.
TEST_F(ProjtoolFuse, SpecialFilesInPlaceOfMediaAreRefusedAtOnce) {
    const std::string fifo = Path("pipe.png"), folder = Path("folder.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    for (const char* kind : {"Audio", "Video", "Image"}) {
        for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
            SCOPED_TRACE(std::string(kind) + " on " + path);
            const std::string project = Path("special.Clipmere");
            testsupport::WriteProject(project, {{"T", {{"S", kind, path, 0, 0, 1}}}});
            const std::string out = Path(std::string(kind) == "Audio" ? "out.wav" : "out.mp4");
            int status = -1;
            const std::string log =
                ToolOutput({"timeout", "20", PROJTOOL_PATH, "fuse", project, out}, &status);
            EXPECT_NE(status, 124) << "still waiting after 20 s\n" << log;
            EXPECT_NE(log.find(path), std::string::npos) << log;
            fs::remove(out);
        }
    }
}

// projtool fuses audio and speech sections into audio files itself, without loading any Qt
// library (whose start would cost more than the fuse of a short project), and hands every
// picture job to projtool-pictures beside it. A copy of projtool alone still fuses sound, and for
// a picture it names the missing program and fails instead of writing anything; the real one,
// next to its partner, makes the picture.
TEST_F(ProjtoolFuse, SoundFusesWithoutQtAndPicturesGoToThePictureProgram) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "no sox";
    const std::string tone = Path("tone.wav");
    testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "1", "sine", "440"});
    const std::string audio = Path("audio.Clipmere");
    std::ofstream(audio) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12"><Tracks><Track Name="One"><Sections>
  <Section Name="Tone" Start="0.0" From="0.0" To="1.0" Type="Audio"><FileName>)"
                         << tone << R"(</FileName></Section>
</Sections></Track><Track Name="Two"><Sections>
  <Section Name="Say" Start="0.0" From="0.0" To="0.5" Type="Speech"><Text>One</Text></Section>
</Sections></Track></Tracks></ClipmereProject>
)";
    const fs::path alone = dir_ / "alone";
    fs::create_directories(alone);
    fs::copy_file(PROJTOOL_PATH, alone / "projtool");
    const std::string lone = (alone / "projtool").string();

    int status = -1;
    std::string log = ToolOutput({lone, "fuse", audio, Path("alone.wav")}, &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(testsupport::ReadWave(Path("alone.wav")).Frames(), 44100u) << log;
    // The loader names every library it loads, those opened while running too.
    log = ToolOutput({"env", "LD_DEBUG=files", lone, "fuse", audio, Path("traced.wav")}, &status);
    EXPECT_EQ(status, 0) << log;
    ASSERT_NE(log.find("file=libpugixml"), std::string::npos) << log;
    EXPECT_EQ(log.find("libQt"), std::string::npos) << log;

    // A picture output, and a project holding a section of another kind.
    const std::string picture = Path("picture.Clipmere");
    testsupport::WriteProject(picture, {{"One",
                                         {{"Tone", "Audio", tone, 0, 0, 1},
                                          {"Still", "Image", Path("none.png"), 1, 0, 1}}}});
    for (const auto& [project, out] : {std::pair{audio, std::string("alone.png")},
                                       std::pair{picture, std::string("alone2.wav")}}) {
        log = ToolOutput({lone, "fuse", project, Path(out)}, &status);
        EXPECT_EQ(status, 1) << out << ": " << log;
        EXPECT_NE(log.find((alone / "projtool-pictures").string()), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(Path(out)));
    }
    log = ToolOutput({lone, "play", audio}, &status);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("projtool-pictures"), std::string::npos) << log;

    // Beside its partner the same command makes the picture, with the whole program's messages.
    log = ToolOutput({PROJTOOL_PATH, "fuse", audio, Path("black.png")}, &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("projtool: wrote " + Path("black.png")), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(Path("black.png")));
}

// projtool fuses to the size, frame rate and sound the editor's "Video Settings" dialog keeps for
// the format: the dialog's default preset when nothing is stored, a stored preset, a stored
// list size, and a custom size without sound.
TEST_F(ProjtoolFuse, VideoTakesTheEditorsStoredVideoSettings) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    const std::string clip = Path("clip.mp4");
    testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=320x180:rate=25:duration=1", "-pix_fmt", "yuv420p", clip});
    ASSERT_TRUE(fs::exists(clip));
    const std::string project = Path("clip.Clipmere");
    std::ofstream(project) << SectionProject(clip, "Video", 0.4);
    struct Case {
        std::vector<std::pair<const wchar_t*, std::wstring>> stored;
        const char* expected; // what ffprobe reads
        bool sound;
    };
    const Case cases[] = {
        {{}, "width=1280\nheight=720\nr_frame_rate=30/1", true},
        {{{L"Preset", L"Custom..."},
          {L"Resolution", L"720p (1280 x 720, 16:9)"},
          {L"Frame rate", L"30"}},
         "width=1280\nheight=720\nr_frame_rate=30/1",
         true},
        {{{L"Preset", L"YouTube 360p, Stereo"}}, "width=640\nheight=360\nr_frame_rate=30/1", true},
        {{{L"Preset", L"Custom..."},
          {L"Resolution", L"Custom"},
          {L"Width", L"320"},
          {L"Height", L"240"},
          {L"Frame rate", L"15"},
          {L"Channels", L"None"}},
         "width=320\nheight=240\nr_frame_rate=15/1",
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        StoreMp4Settings(c.stored);
        const std::string out = Path("out" + std::to_string(n++) + ".mp4");
        int status = -1;
        const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
        ASSERT_EQ(status, 0) << log;
        const std::string video =
            ToolOutput({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "stream=width,height,r_frame_rate", "-of", "default=nw=1", out},
                       nullptr, false);
        EXPECT_NE(video.find(c.expected), std::string::npos) << video << " wanted " << c.expected;
        const std::string audio =
            ToolOutput({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                        "stream=codec_type", "-of", "default=nw=1", out},
                       nullptr, false);
        EXPECT_EQ(audio.find("codec_type=audio") != std::string::npos, c.sound) << audio;
    }
}

// A 1080p picture fused into a 640 x 360 snapshot is averaged down as ffmpeg's area scale does:
// against a high-quality (Lanczos) reduction of the same picture it scores within 0.5 dB of
// ffmpeg's area scale, as a still and as a video (4:4:4, so that both sides meet the same
// colours before scaling); a 640 x 360 video comes through the same fuse unscaled.
TEST_F(ProjtoolFuse, ShrunkPicturesScoreAsFfmpegsAreaScale) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const auto make = [&](const std::string& size, const std::string& name,
                          std::vector<std::string> output) {
        const std::string path = Path(name);
        std::vector<std::string> args{
            "ffmpeg",   "-v", "error",
            "-nostdin", "-y", "-f",
            "lavfi",    "-i", "testsrc2=size=" + size + ":rate=25:duration=1"};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(path);
        testsupport::Tool(args);
        EXPECT_TRUE(fs::exists(path)) << name;
        return path;
    };
    // ffmpeg's picture of `source` (frame 13 of a video) under `filter`.
    const auto ffmpeg = [&](const std::string& source, const std::string& filter,
                            const std::string& name) {
        const std::string out = Path(name);
        const std::string select = source.ends_with(".png") ? "" : "select=eq(n\\,13),";
        testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, "-vf",
                           select + filter, "-frames:v", "1", out});
        return out;
    };
    const std::string still =
        make("1920x1080", "still.png", {"-vf", "select=eq(n\\,13)", "-frames:v", "1"});
    const std::string video =
        make("1920x1080", "video.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    const std::string project = Path("big.Clipmere");
    for (const auto& [source, type] : {std::pair{still, "Image"}, std::pair{video, "Video"}}) {
        std::ofstream(project) << SectionProject(source, type, 1.0);
        const std::string ours = Path(std::string("ours-") + type + ".png");
        int status = -1;
        const std::string log =
            ToolOutput({PROJTOOL_PATH, "fuse", project, ours, "--from", "0.52"}, &status);
        ASSERT_EQ(status, 0) << log;
        const std::string reference =
            ffmpeg(source, "scale=640:360:flags=lanczos", std::string("lanczos-") + type + ".png");
        const double area =
            Psnr(ffmpeg(source, "scale=640:360:flags=area", std::string("area-") + type + ".png"),
                 reference);
        const double ourScore = Psnr(ours, reference);
        EXPECT_GT(area, 25.0) << type;
        EXPECT_GE(ourScore, area - 0.5) << type << ": ffmpeg's area scale " << area;
    }

    const std::string small = make("640x360", "small.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    std::ofstream(project) << SectionProject(small, "Video", 1.0);
    const std::string same = Path("same.png");
    ASSERT_EQ(testsupport::Tool({PROJTOOL_PATH, "fuse", project, same, "--from", "0.52"}), 0);
    // At its own size the picture is ffmpeg's bilinear conversion.
    EXPECT_GT(Psnr(same, ffmpeg(small, "scale=flags=bilinear", "source.png")), 45.0);
}

// A still shrunk into a snapshot is as sharp as a video picture shrunk so, at the ratios our
// own shrink takes (3:1, 2:1, 1.5:1) and at others (a size that reduces to no short ratio, and
// 6.25:1): a noisy gradient made by ImageMagick scores at least ffmpeg's area scale against a
// Lanczos reference, where the picture reader's own scaling scored up to 2 dB below it.
TEST_F(ProjtoolFuse, StillsShrinkAsSharplyAsVideoPicturesAtEveryRatio) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("convert"))
        GTEST_SKIP() << "no ffmpeg or ImageMagick";
    const std::string project = Path("still.Clipmere");
    for (const char* size : {"1920x1080", "1280x720", "960x540", "1003x565", "4000x2250"}) {
        SCOPED_TRACE(size);
        const std::string still = Path(std::string("gradient-") + size + ".png");
        ASSERT_EQ(
            testsupport::Tool({"convert", "-seed", "5", "-size", size, "gradient:#203060-#f0c080",
                               "-attenuate", "0.6", "+noise", "Gaussian", "-depth", "8", still}),
            0);
        std::ofstream(project) << SectionProject(still, "Image", 2.0);
        const std::string ours = Path("ours.png");
        int status = -1;
        const std::string log =
            ToolOutput({PROJTOOL_PATH, "fuse", project, ours, "--from", "1"}, &status);
        ASSERT_EQ(status, 0) << log;
        const auto scaled = [&](const std::string& flags, const std::string& name) {
            const std::string out = Path(name);
            testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", still, "-vf",
                               "scale=640:360:flags=" + flags, out});
            return out;
        };
        const std::string reference = scaled("lanczos+accurate_rnd", "lanczos.png");
        const double area = Psnr(scaled("area+accurate_rnd", "area.png"), reference);
        EXPECT_GT(area, 25.0);
        EXPECT_GE(Psnr(ours, reference), area) << "ffmpeg's area scale " << area;
    }
}

// A picture in picture as the effects draw it: the upper clip made smaller by "Size" (and moved
// by "Position"), fixed or growing over the section, lands where and as ffmpeg's scale and
// overlay put the same clip at each frame time; a picture first pushed half out of the frame and
// then made smaller keeps only its half inside. (Two pixels off the place scores below 25 dB.)
TEST_F(ProjtoolFuse, SizedAndMovedPicturesInPictureMatchFfmpegsScaleAndOverlay) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const auto clip = [&](const std::string& source, const std::string& name) {
        const std::string path = Path(name);
        testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           source + ":size=1280x720:rate=25", "-t", "1", "-c:v", "ffv1", "-pix_fmt",
                           "yuv444p", path});
        EXPECT_TRUE(fs::exists(path)) << name;
        return path;
    };
    // A plain ground, so that the score is the upper picture's.
    const std::string below = clip("color=c=0x2060a0", "below.mkv"),
                      above = clip("testsrc2=duration=1", "above.mkv");
    // A parameter holding `value`, or going linearly from the first to the second value over
    // the first second of the source ("X" and "Y" are the point "Center"'s).
    const auto parameter = [](const char* name, double value, double end = -1) {
        std::ostringstream p;
        p << "<Parameter Name=\"" << name << "\" Type=\"Variable\" Varying=\""
          << (end >= 0 ? "Yes" : "No") << "\"" << (name[1] ? "" : " Group=\"Center\"")
          << "><Values><Value Time=\"0\" Anchor=\"0\" Curve=\"0\">" << value << "</Value>";
        if (end >= 0) p << "<Value Time=\"1\" Anchor=\"0\" Curve=\"0\">" << end << "</Value>";
        p << "</Values></Parameter>";
        return p.str();
    };
    const auto effect = [](const char* name, const std::string& parameters) {
        return std::string("<Effect Name=\"") + name +
               "\" Enabled=\"Yes\" Start=\"0.000000\" Finish=\"0.000000\" AnchorStart=\"1\" "
               "AnchorFinish=\"2\" PresetName=\"\"><Parameters>" +
               parameters + "</Parameters></Effect>";
    };
    const std::string half = effect("Size", parameter("Width", 0.5) + parameter("Height", 0.5));
    struct Frame {
        int index;         // at 25 fps
        std::string upper; // ffmpeg's filters from the upper clip to its drawn picture
        std::string at;    // where it lies on the 640 x 360 picture
    };
    struct Case {
        const char* what;
        std::string effects;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"half size", half, {{13, "scale=320:180", "160:90"}}},
        {"half size moved up and right",
         half + effect("Position", parameter("X", 0.25) + parameter("Y", 0.25)),
         {{13, "scale=320:180", "320:0"}}},
        // 0.24 -> 0.74 over a second: 0.5 at 0.52 s, 0.7 at 0.92 s.
        {"growing",
         effect("Size", parameter("Width", 0.24, 0.74) + parameter("Height", 0.24, 0.74)),
         {{13, "scale=320:180", "160:90"}, {23, "scale=448:252", "96:54"}}},
        {"pushed half out, then half size",
         effect("Position", parameter("X", 0.5) + parameter("Y", 0)) + half,
         {{13, "crop=640:720:0:0,scale=160:180", "320:90"}}},
    };
    const std::string project = Path("pip.Clipmere");
    int n = 0;
    for (const Case& c : cases) {
        std::ofstream(project)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipmereProject Version=\"1.12\">"
               "<Tracks><Track Name=\"Below\"><Sections><Section Name=\"B\" Start=\"0\" "
               "From=\"0\" To=\"1.0000000\" Type=\"Video\"><FileName>"
            << below
            << "</FileName></Section></Sections></Track><Track Name=\"Above\"><Sections>"
               "<Section Name=\"A\" Start=\"0\" From=\"0\" To=\"1.0000000\" Type=\"Video\">"
               "<FileName>"
            << above << "</FileName><Effects>" << c.effects
            << "</Effects></Section></Sections></Track></Tracks></ClipmereProject>\n";
        for (const Frame& f : c.frames) {
            const std::string tag = std::to_string(n++);
            const std::string ours = Path("ours" + tag + ".png");
            std::ostringstream from;
            from << f.index / 25.0;
            int status = -1;
            const std::string log =
                ToolOutput({PROJTOOL_PATH, "fuse", project, ours, "--from", from.str()}, &status);
            ASSERT_EQ(status, 0) << c.what << ": " << log;
            const std::string select = "select=eq(n\\," + std::to_string(f.index) + "),";
            const std::string reference = Path("reference" + tag + ".png");
            testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", below, "-i", above,
                               "-filter_complex",
                               "[0:v]" + select + "scale=640:360:flags=area[b];[1:v]" + select +
                                   f.upper + ":flags=area[a];[b][a]overlay=" + f.at,
                               "-frames:v", "1", reference});
            EXPECT_GT(Psnr(ours, reference), 30.0) << c.what << ", frame " << f.index;
        }
    }
}

// A video at its own size composed through effects (two Flips, which leave it as it was) fuses
// to an MP4 whose colours are those of the uncomposed road, which hands the decoded planes to
// the encoder untouched: per channel within 0.5 dB against ffmpeg's careful conversion of the
// source's own pictures. (Each chroma sample's colour on its block, made 4:2:0 again, came
// back sharpened: 2 to 3 dB below in every channel.)
TEST_F(ProjtoolFuse, VideoComposedAtItsOwnSizeKeepsTheColoursOfTheUncomposedRoad) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    const std::string still = Path("plasma.png");
    testsupport::Tool(
        {convert, "-seed", "7", "-size", "640x360", "plasma:fractal", "-blur", "0x0.7", still});
    ASSERT_TRUE(fs::exists(still));
    const std::string clip = Path("plasma.mkv");
    testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-loop", "1", "-framerate", "25",
                       "-i", still, "-t", "1", "-c:v", "ffv1", "-pix_fmt", "yuv420p", clip});
    ASSERT_TRUE(fs::exists(clip));
    StoreMp4Settings({{L"Preset", L"Custom..."},
                      {L"Resolution", L"360p (640 x 360, 16:9)"},
                      {L"Frame rate", L"25"},
                      {L"Video bitrate", L"50000"}});
    const std::string flip = "<Effect Name=\"Flip\" Enabled=\"Yes\" Start=\"0.000000\" "
                             "Finish=\"0.000000\" AnchorStart=\"1\" AnchorFinish=\"2\" "
                             "PresetName=\"\"><Parameters></Parameters></Effect>";
    // Per channel PSNR (r, g, b) of picture 13 of `video` against the source's, both made RGB
    // with every pixel's chroma interpolated; `lower` compares only the lower half.
    const auto channels = [&](const std::string& video, bool lower) {
        const std::string pick = std::string("select=eq(n\\,13),scale=flags=lanczos+accurate_rnd+"
                                             "full_chroma_int+full_chroma_inp,format=gbrp") +
                                 (lower ? ",crop=640:180:0:180" : "");
        const std::string log =
            ToolOutput({"ffmpeg", "-nostdin", "-i", video, "-i", clip, "-lavfi",
                        "[0:v]" + pick + "[a];[1:v]" + pick + "[b];[a][b]psnr", "-f", "null", "-"});
        std::vector<double> found;
        for (const char* key : {"PSNR r:", " g:", " b:"}) {
            const auto at = log.find(key, found.empty() ? 0 : log.find("PSNR r:"));
            if (at == std::string::npos) return std::vector<double>{};
            found.push_back(std::atof(log.c_str() + at + std::strlen(key)));
        }
        return found;
    };
    // The plain road (the reader's planes straight to the encoder), the section with two Flips
    // (composed at its own size), and the plain section under a caption on a track above it
    // (its planes made 32-bit to draw the caption on; compared in the lower half the caption
    // leaves clear).
    enum Road { Plain, Composed, Captioned };
    const std::string caption =
        "<Track Name=\"Words\"><Sections><Section Type=\"Caption\" Name=\"C\" Start=\"0\" "
        "From=\"0\" To=\"1\" Width=\"640\" Height=\"360\" Scroll=\"0\"><Div Style=\""
        "background-color:#00000000;text-align:center;vertical-align:top;\"><Span Style=\""
        "color:#FFFFFFFF;background-color:#00000000;font-family:Arial;font-size:12.00%;\">"
        "Caption over video</Span></Div></Section></Sections></Track>";
    std::vector<double> scores[3], plainLower;
    for (int road : {Plain, Composed, Captioned}) {
        const std::string name = road == Plain      ? "plain"
                                 : road == Composed ? "composed"
                                                    : "caption";
        const std::string project = Path(name + ".Clipmere");
        std::ofstream(project)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipmereProject Version=\"1.12\">"
               "<Tracks><Track Name=\"Picture\"><Sections><Section Name=\"V\" Start=\"0\" "
               "From=\"0\" To=\"1.0000000\" Type=\"Video\"><FileName>"
            << clip << "</FileName>"
            << (road == Composed ? "<Effects>" + flip + flip + "</Effects>" : "")
            << "</Section></Sections></Track>" << (road == Captioned ? caption : "")
            << "</Tracks></ClipmereProject>\n";
        const std::string out = Path(name + ".mp4");
        int status = -1;
        const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
        ASSERT_EQ(status, 0) << log;
        scores[road] = channels(out, road == Captioned);
        ASSERT_EQ(scores[road].size(), 3u);
        if (road == Plain) {
            plainLower = channels(out, true);
            ASSERT_EQ(plainLower.size(), 3u);
        }
    }
    for (int c = 0; c < 3; ++c) {
        const auto i = size_t(c);
        EXPECT_GT(scores[Plain][i], 40.0) << "channel " << c;
        EXPECT_GE(scores[Composed][i], scores[Plain][i] - 0.5)
            << "channel "
            << "rgb"[c] << ": the uncomposed road " << scores[Plain][i];
        EXPECT_GE(scores[Captioned][i], plainLower[i] - 0.5)
            << "channel "
            << "rgb"[c] << " under a caption: the uncomposed road " << plainLower[i];
    }
}

// A picture or video fuse whose picture sections all fail to load, or whose only section fails
// to load whatever its kind, fails with the reason and leaves no file (the load names each
// section that failed first).
TEST_F(ProjtoolFuse, PictureFuseOfUnreadablePicturesFailsAndWritesNothing) {
    const std::string project = Path("gone.Clipmere");
    struct Case {
        std::string xml;
        const char* named; // what the load names
        const char* reason;
    };
    // An overlay without its size cannot be made.
    const std::string overlay = R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12"><Tracks><Track Name="T"><Sections>
  <Section Name="Cover" Start="0" From="0" To="2" Type="Overlay"/>
</Sections></Track></Tracks></ClipmereProject>
)";
    const Case cases[] = {
        {testsupport::ProjectXml({{"Stills",
                                   {{"A", "Image", Path("gone-a.png"), 0, 0, 1},
                                    {"B", "Image", Path("gone-b.jpg"), 1, 0, 1}}}}),
         "gone-a.png", "none of the project's 2 picture sections could be read"},
        {overlay, "Section Cover", "the project's picture section could not be read"},
        {testsupport::ProjectXml({{"Sound", {{"Tune", "Audio", Path("gone.wav"), 0, 0, 1}}}}),
         "Section Tune", "the project's section could not be read"},
    };
    for (const Case& c : cases) {
        std::ofstream(project, std::ios::trunc) << c.xml;
        for (const char* name : {"out.png", "out.mp4"}) {
            SCOPED_TRACE(std::string(c.named) + " into " + name);
            const std::string out = Path(name);
            int status = -1;
            const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
            EXPECT_NE(status, 0) << log;
            EXPECT_NE(log.find(c.named), std::string::npos) << log;
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// A WebM fuse whose sound encoder refuses the stored choice (mono at 384 kbps, which the Video
// Settings offer and Vorbis cannot make) fails with the reason and leaves no file and no
// partial file in the folder, and an existing output as it was; a choice it takes then fuses.
TEST_F(ProjtoolFuse, AWebmFuseWhoseEncoderRefusesLeavesNothingBehind) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string still = Path("still.png");
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=320x180", "-frames:v", "1", still}),
              0);
    const std::string project = Path("webm.Clipmere");
    std::ofstream(project) << SectionProject(still, "Image", 1.0);
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    const std::string out = (folder / "movie.webm").string();
    const auto fuse = [&](const wchar_t* channels, const wchar_t* kbps) {
        StoreVideoSettings(L"libavVideo", {{L"Preset", L"Custom..."},
                                           {L"Resolution", L"Custom"},
                                           {L"Width", L"160"},
                                           {L"Height", L"96"},
                                           {L"Channels", channels},
                                           {L"Sampling rate", L"44100 Hz"},
                                           {L"Audio bitrate", kbps}});
        int status = -1;
        const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, out}, &status);
        return std::pair{status, log};
    };
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        if (existing) std::ofstream(out) << "older";
        const auto [status, log] = fuse(L"Mono", L"384 kbps");
        EXPECT_NE(status, 0) << log;
        EXPECT_NE(log.find("Cannot create file"), std::string::npos) << log;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left,
                  existing ? std::vector<std::string>{"movie.webm"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(fs::file_size(out), 5u);
        }
    }
    const auto [status, log] = fuse(L"Mono", L"96 kbps");
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(ToolOutput({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                          "csv=p=0", out},
                         nullptr, false),
              "vp8\nvorbis\n");
}

// A clip whose sound outlasts its pictures (0.5 s of pictures, 3 s of sound) in a section as
// long as the file: a snapshot anywhere past the last picture shows that picture, as ffmpeg
// decodes the clip's last frame, never black; one inside the pictures still shows its own.
TEST_F(ProjtoolFuse, SnapshotsPastTheLastPictureShowIt) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    const std::string clip = Path("short.mp4");
    testsupport::Tool({"ffmpeg",
                       "-v",
                       "error",
                       "-nostdin",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=640x360:rate=25:duration=0.5",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=f=440:d=3",
                       "-c:v",
                       "libx264",
                       "-g",
                       "25",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       clip});
    ASSERT_TRUE(fs::exists(clip));
    const double length = std::atof(ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                                "format=duration", "-of", "csv=p=0", clip},
                                               nullptr, false)
                                        .c_str());
    ASSERT_GT(length, 2.9);
    // ffmpeg's last picture of the clip: each decoded frame replaces the one before.
    const std::string last = Path("last.png");
    // (Made 32-bit by ffmpeg's bilinear conversion, as ours at the picture's own size.)
    testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", clip, "-an", "-vf",
                       "scale=flags=bilinear", "-update", "1", last});
    ASSERT_TRUE(fs::exists(last));
    const std::string first = Frame(clip, 0, "first.png", true);
    ASSERT_LT(Psnr(first, last), 30.0); // the pictures move: the last is not the first

    const std::string project = Path("held.Clipmere");
    std::ofstream(project) << SectionProject(clip, "Video", length);
    for (const double at : {0.6, 1.0, 2.0, length - 0.05}) {
        SCOPED_TRACE(at);
        const std::string ours = Path("held-" + std::to_string(int(at * 100)) + ".png");
        int status = -1;
        const std::string log = ToolOutput(
            {PROJTOOL_PATH, "fuse", project, ours, "--from", std::to_string(at)}, &status);
        ASSERT_EQ(status, 0) << log;
        EXPECT_GT(Psnr(ours, last), 35.0);
    }
    const std::string inside = Path("inside.png");
    ASSERT_EQ(testsupport::Tool({PROJTOOL_PATH, "fuse", project, inside, "--from", "0.02"}), 0);
    EXPECT_GT(Psnr(inside, first), 35.0);
}

// A fuse of D seconds at F frames per second holds the ceil(D x F) pictures at k / F, each
// showing what plays then. Two clips back to back, the first running to its last picture: no
// picture at or after the cut is black (the one at the cut time shows the second clip), none is
// left over at the end, and the sound lasts D. With a first clip whose sound runs on past its
// last picture (its section as long as the file), the last picture stays until the cut. A
// range [a, b) gives the ceil((b - a) x F) pictures from a. WMV and WebM count the same.
TEST_F(ProjtoolFuse, VideoFuseHasOnePictureForEachFrameTimeAndNoBlackAtCuts) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    // Solid clips at 30 fps: the first light, the second dark (both far from black, 16).
    const auto clip = [&](const std::string& name, const char* colour, double seconds,
                          double soundSeconds) {
        const std::string path = Path(name);
        if (fs::exists(path)) return path; // made for an earlier case
        std::vector<std::string> args{
            "ffmpeg",
            "-v",
            "error",
            "-nostdin",
            "-y",
            "-f",
            "lavfi",
            "-i",
            std::string("color=c=") + colour + ":s=64x36:r=30:d=" + std::to_string(seconds)};
        if (soundSeconds > 0)
            args.insert(args.end(),
                        {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(soundSeconds),
                         "-c:a", "aac"});
        args.insert(args.end(), {"-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", path});
        EXPECT_EQ(testsupport::Tool(args), 0) << name;
        return path;
    };
    struct Case {
        double seconds;         // the project's length
        int fps;                // the fuse's frame rate
        double from, to;        // the range (to 0: the project's end)
        bool longerSound;       // the first clip's sound runs 0.2 s past its pictures
        const char* ext;        // the container
        const wchar_t* kind;    // its writer's format name
        const char* soundCodec; // the sound codec ffmpeg names it by
    };
    const Case cases[] = {
        {10, 25, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {10, 30, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {45, 25, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {45, 30, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {60, 25, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {60, 30, 0, 0, false, ".mp4", L"MP4 video", "aac"},
        {10, 30, 0, 0, true, ".mp4", L"MP4 video", "aac"},
        {10, 30, 3.3, 7.01, false, ".mp4", L"MP4 video", "aac"},
        {10, 30, 0, 0, false, ".wmv", L"WMV video", "wmav2"},
        {10, 25, 0, 0, false, ".webm", L"libavVideo", "libvorbis"},
    };
    const std::string light = "0xB4B4B4", dark = "0x505050";
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::to_string(n++) + "-" + std::to_string(int(c.seconds)) + "s-" +
                                 std::to_string(c.fps);
        SCOPED_TRACE(name + c.ext);
        const double half = c.seconds / 2;
        const std::string tag = std::to_string(int(c.seconds)) + (c.longerSound ? "-sound" : "");
        const std::string first =
            clip(tag + "-a.mp4", light.c_str(), half, c.longerSound ? half + 0.2 : 0);
        const std::string second =
            clip(std::to_string(int(c.seconds)) + "-b.mp4", dark.c_str(), half, 0);
        // The first section as long as the file says (its sound included), the second after it.
        double cut = half;
        if (c.longerSound)
            cut = std::atof(ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                        "format=duration", "-of", "csv=p=0", first},
                                       nullptr, false)
                                .c_str());
        ASSERT_GT(cut, half - 0.01);
        const std::string project = Path(name + ".Clipmere");
        testsupport::WriteProject(
            project,
            {{"Clips", {{"A", "Video", first, 0, 0, cut}, {"B", "Video", second, cut, 0, half}}}});
        StoreVideoSettings(c.kind, {{L"Preset", L"Custom..."},
                                    {L"Resolution", L"Custom"},
                                    {L"Width", L"64"},
                                    {L"Height", L"36"},
                                    {L"Frame rate", std::to_wstring(c.fps)},
                                    {L"Video bitrate", L"200"},
                                    {L"Channels", L"Stereo"},
                                    {L"Sampling rate", L"44100 Hz"},
                                    {L"Audio bitrate", L"128 kbps"}});
        const std::string out = Path(name + c.ext);
        std::vector<std::string> args{PROJTOOL_PATH, "fuse", project, out};
        const double from = c.from, to = c.to > 0 ? c.to : cut + half;
        if (c.to > 0)
            args.insert(args.end(), {"--from", std::to_string(from), "--to", std::to_string(to)});
        int status = -1;
        const std::string log = ToolOutput(args, &status);
        ASSERT_EQ(status, 0) << log;

        // ceil((to - from) x F) pictures at from + k / F (to the tick, as the range is kept).
        const auto ticks = [](double s) { return std::llround(s * 1e7); };
        const long long span = ticks(to) - ticks(from);
        const long long frames = (span * c.fps + 9'999'999) / 10'000'000;
        EXPECT_EQ(std::atoll(Probe(out, "v:0", "nb_read_frames", true).c_str()), frames);
        const std::vector<double> lumas = Lumas(out, 64, 36);
        EXPECT_EQ(static_cast<long long>(lumas.size()), frames);
        const std::vector<double> lightLuma = Lumas(first, 64, 36, 1),
                                  darkLuma = Lumas(second, 64, 36, 1);
        ASSERT_EQ(lightLuma.size() + darkLuma.size(), 2u);
        ASSERT_GT(lightLuma[0] - darkLuma[0], 40);
        int wrong = 0;
        std::string first_wrong;
        for (long long k = 0; k < std::min<long long>(frames, lumas.size()); ++k) {
            const long long t = ticks(from) + std::llround(double(k) * 1e7 / c.fps);
            const double want = t < ticks(cut) ? lightLuma[0] : darkLuma[0];
            if (std::abs(lumas[size_t(k)] - want) > 5 && wrong++ == 0)
                first_wrong = "picture " + std::to_string(k) + " has luma " +
                              std::to_string(lumas[size_t(k)]) + ", wanted " + std::to_string(want);
        }
        EXPECT_EQ(wrong, 0) << first_wrong;
        // The sound as long as the range. An MP4's edit list states the length exactly; the
        // short ones are decoded as well, and give as many samples as ffmpeg's own file of that
        // much sound in the same codec (each codec pads its last block its own way).
        if (std::string(c.ext) == ".mp4") {
            EXPECT_NEAR(std::atof(Probe(out, "a:0", "duration").c_str()), span / 1e7, 0.001);
        }
        if (c.seconds > 10) continue;
        const std::string reference = Path(name + "-sound" + c.ext);
        testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "anullsrc=r=44100:cl=stereo", "-t", std::to_string(span / 1e7), "-c:a",
                           c.soundCodec, "-b:a", "128k", reference});
        EXPECT_EQ(DecodedSamples(out), DecodedSamples(reference));
    }
}

// A fuse writes round(length x rate) frames, also where length x rate computes a hair below a
// whole number (2.4 x 44100 is 105839.99999...); sections of a sox tone and a spoken word.
TEST_F(ProjtoolFuse, SoundFusesWriteTheRoundedNumberOfFrames) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "no sox";
    const std::string tone = Path("tone.wav");
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth",
                                 "3", "sine", "440"}),
              0);
    for (const char* to : {"2.4", "0.3", "1.7", "0.7"})
        for (const char* type : {"Audio", "Speech"}) {
            const std::string body = std::string(type) == "Audio"
                                         ? "<FileName>" + tone + "</FileName>"
                                         : std::string("<Text>Hello there, how are you today, my "
                                                       "dear old friend? I hope you are "
                                                       "well.</Text>");
            const std::string project = Path("rounded.Clipmere");
            std::ofstream(project)
                << "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"1.12\"><Tracks><Track "
                   "Name=\"T\"><Sections><Section Name=\"S\" Start=\"0.0\" From=\"0.0\" To=\""
                << to << "\" Type=\"" << type << "\">" << body
                << "</Section></Sections></Track></Tracks></ClipmereProject>\n";
            int status = -1;
            const std::string log =
                ToolOutput({PROJTOOL_PATH, "fuse", project, Path("rounded.wav")}, &status);
            ASSERT_EQ(status, 0) << log;
            EXPECT_EQ(testsupport::ReadWave(Path("rounded.wav")).Frames(),
                      size_t(std::llround(std::atof(to) * 44100)))
                << type << " " << to;
        }
}

// A speech section of a 20 KB text stored with an end far beyond its speech: the text is spoken
// whole as the project is read, the end is cut back to the speech
// and the section is named, and the fused project ends where espeak-ng's own rendering of the
// same text ends (20 ms after its last audible sample).
TEST_F(ProjtoolFuse, LongSpeechIsSpokenWholeAndItsEndLimitedToTheSpeech) {
    if (!testsupport::HaveTool("espeak-ng")) GTEST_SKIP() << "no espeak-ng";
    std::string text;
    while (text.size() < 20'000)
        text += "Every word of this long text is spoken, to the very last one. ";
    std::ofstream(Path("text.txt")) << text;
    ASSERT_EQ(testsupport::Tool({"espeak-ng", "-w", Path("reference.wav"), "-f", Path("text.txt")}),
              0);
    const testsupport::WaveData reference = testsupport::ReadWave(Path("reference.wav"));
    ASSERT_GT(reference.rate, 0);
    ASSERT_EQ(reference.channels, 1);
    // The speech ends 20 ms after its last audible sample (above 1 of 32767), the quiet that
    // follows left out.
    size_t last = reference.samples.size();
    while (last > 1 && std::abs(reference.samples[last - 1]) * 32768 <= 1.5)
        --last;
    const double spoken = double(last - 1) / reference.rate + 0.02;
    ASSERT_GT(spoken, 1000); // 20 KB: far beyond what 8 KB would say
    const std::string project = Path("long.Clipmere");
    std::ofstream(project) << "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"1.12\"><Tracks>"
                              "<Track Name=\"T\"><Sections><Section Name=\"Long words\" "
                              "Start=\"0.0\" From=\"0.0\" To=\"99999.0\" Type=\"Speech\"><Text>"
                           << text
                           << "</Text></Section></Sections></Track></Tracks></ClipmereProject>\n";
    // Only the last 30 s of the project are fused: where it ends is what counts.
    const double from = std::floor(spoken) - 30;
    int status = -1;
    const std::string log = ToolOutput(
        {PROJTOOL_PATH, "fuse", project, Path("end.wav"), "--from", std::to_string(from)}, &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("duration or range"), std::string::npos) << log;
    EXPECT_EQ(log.find("A value's range exceeded limits."), std::string::npos) << log;
    const testsupport::WaveData end = testsupport::ReadWave(Path("end.wav"));
    ASSERT_GT(end.rate, 0);
    EXPECT_NEAR(from + double(end.Frames()) / end.rate, spoken, 0.05) << log;
}

// Hostile projects end in a message or a file, never in a signal, and in bounded time: elements
// nested 100,000 deep, and many speech sections of long texts, which are kept whole and spoken
// once for each text (speaking costs time in proportion to the text).
TEST_F(ProjtoolFuse, DeepNestsAndLongSpeechTextsFuseQuickly) {
    std::string nest;
    for (int i = 0; i < 100'000; ++i)
        nest += "<x>";
    for (int i = 0; i < 100'000; ++i)
        nest += "</x>";
    std::string sections;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' builds are slow: their upsampling of the voice takes minutes for two texts
    // of 20 KB on a busy machine. Texts of 5 KB are long all the same, and the bound is three
    // times as long, as for their tests' timeouts.
    const size_t length = 5'000;
    const double bound = 180.0;
#else
    const size_t length = 20'000;
    const double bound = 60.0;
#endif
    const std::string text(length, 'w');
    std::string words;
    while (words.size() < length)
        words += "Every word of a very long text is spoken once. ";
    for (int i = 0; i < 20; ++i)
        sections += "<Section Name=\"S" + std::to_string(i) + "\" Start=\"" +
                    std::to_string(2 * i) + ".0\" From=\"0.0\" To=\"1.5\" Type=\"Speech\"><Text>" +
                    (i % 2 ? text : words) + "</Text></Section>";
    const std::string project = Path("hostile.Clipmere");
    std::ofstream(project) << "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"1.12\"><Tracks>"
                           << nest << "<Track Name=\"T\"><Sections>" << sections
                           << "</Sections></Track></Tracks></ClipmereProject>\n";
    const auto begun = std::chrono::steady_clock::now();
    int status = -1;
    const std::string log = ToolOutput({PROJTOOL_PATH, "fuse", project, Path("out.wav")}, &status);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(status, 0) << log;
    EXPECT_LT(seconds, bound) << log; // a few seconds: two long texts spoken
    // The last section starts at 38 s and plays 1.5 s.
    EXPECT_EQ(testsupport::ReadWave(Path("out.wav")).Frames(), 44100u * 39 + 22050u) << log;
    // Nothing was cut, and the trimmed sections kept their range.
    EXPECT_EQ(log.find("A value's range exceeded limits."), std::string::npos) << log;
    EXPECT_EQ(log.find("duration or range"), std::string::npos) << log;
}
