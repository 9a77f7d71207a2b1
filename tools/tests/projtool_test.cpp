// projtool over hand-written projects. A project with an image section (a 4000 x 3000 JPEG made by
// ImageMagick) and a video section (an H.264 clip made by ffmpeg, trimmed and moved) fused by
// projtool: ffprobe reads the project's size, rate and length, and frames decoded by ffmpeg match
// ffmpeg's own pictures of the sources at the right times.
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testsupport::ToolOutput;

class ProjtoolFuse : public ::testing::Test {
protected:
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
    std::string Frame(const std::string& video, int index, const std::string& name) {
        const std::string out = Path(name);
        testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", video, "-vf",
                           "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", out});
        return out;
    }
    testsupport::TempDir temp_{"clipmere-projtool"};
    fs::path dir_ = temp_.Path();
};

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
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <Tracks>
    <Track Name="Stills">
      <Sections>
        <Section Name="Photo" Start="0.0000000" From="0.0000000" To="0.5000000" Type="Image">
          <FileName>)" << photo
                           << R"(</FileName>
        </Section>
      </Sections>
    </Track>
    <Track Name="Clips">
      <Sections>
        <Section Name="Clip" Start="2.0000000" From="1.0000000" To="4.0000000" Type="Video">
          <FileName>)" << clip
                           << R"(</FileName>
        </Section>
      </Sections>
    </Track>
  </Tracks>
</ClipmereProject>
)";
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
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <Tracks>
    <Track Name="One"><Sections>
      <Section Name="Here" Start="0.0" From="0.0" To="2.0" Type="Audio"><FileName>)"
                           << here << R"(</FileName></Section>
    </Sections></Track>
    <Track Name="Two"><Sections>
      <Section Name="Gone" Start="1.0" From="0.0" To="3.0" Type="Audio"><FileName>)"
                           << gone << R"(</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
)";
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
            std::ofstream(project) << "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"T\">"
                                      "<Sections><Section Name=\"S\" Start=\"0\" From=\"0\" "
                                      "To=\"1.0\" Type=\""
                                   << kind << "\"><FileName>" << path
                                   << "</FileName></Section></Sections></Track></Tracks>"
                                      "</ClipmereProject>\n";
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
    std::ofstream(picture) << R"(<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12"><Tracks><Track Name="One"><Sections>
  <Section Name="Tone" Start="0.0" From="0.0" To="1.0" Type="Audio"><FileName>)"
                           << tone << R"(</FileName></Section>
  <Section Name="Still" Start="1.0" From="0.0" To="1.0" Type="Image"><FileName>)"
                           << Path("none.png") << R"(</FileName></Section>
</Sections></Track></Tracks></ClipmereProject>
)";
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
