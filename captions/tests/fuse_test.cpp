// A project with a scrolling caption fused to MP4 by projtool: the decoded frames show the
// text rows moving up by the scroll speed every frame (located with numpy).
#include "audiofile/settings.h"
#include "captions/captionsection.h"
#include "project/projectfile.h"
#include "project/tests/fakes.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

class CaptionFuseTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        InstallCaptionSections();
    }
    void TearDown() override { ModelTest::TearDown(); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    testsupport::TempDir temp_{"caption-fuse"};
    fs::path dir_ = temp_.Path();
};

} // namespace

TEST_F(CaptionFuseTest, ScrollingCaptionMovesByItsSpeedInAnMp4) {
    const char* binary = std::getenv("CLIPMERE_BINARY_DIR");
    const std::string tool = std::string(binary ? binary : "") + "/tools/projtool";
    if (!binary || !fs::exists(tool)) GTEST_SKIP() << "projtool not built";
    // The system's Python carries numpy (python3-numpy); a private one may not.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!testsupport::HaveTool("ffmpeg") || testsupport::Tool({python, "-c", "import numpy"}) != 0)
        GTEST_SKIP() << "no ffmpeg or numpy";

    // 640 x 360, three short lines of 36 px text scrolling up over 3 seconds.
    Cap cap(640, 360);
    cap.Scroll = ScrollUp;
    Division* d = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    d->margins = {0.1f, 0, 0, 0};
    auto s = std::make_unique<Span>();
    s->text = L"First row\nSecond row\nThird row";
    s->size = 0.1f;
    d->AddSpan(std::move(s));
    Track& track = AddTrack();
    track.InsertSection(std::make_unique<CaptionSection>(cap, 3 * 10'000'000LL), 0);
    const std::string project = Path("scroll.Clipmere");
    ASSERT_TRUE(WriteProject(Wide(project)));

    // The content height the stream lays out.
    QtTextMeasurer m;
    Cap copy(1, 1);
    copy.Assign(cap);
    copy.Layout(m);
    const double content = copy.Root()->rect.Height();
    ASSERT_GT(content, 100);

    // The editor's "Video Settings" for MP4, which projtool fuses with: 640 x 360 at 30 frames
    // per second, the caption's own size.
    {
        BXRegistry store(L"Video Settings", L"MP4 video");
        store.WriteString(L"Preset", L"Custom...");
        store.WriteString(L"Resolution", L"360p (640 x 360, 16:9)");
        store.WriteString(L"Aspect ratio", L"Letterbox");
        store.WriteFloat(L"Frame rate", 30);
        store.WriteFloat(L"Video bitrate", 2000);
    }
    const std::string video = Path("scroll.mp4");
    int status = -1;
    const std::string log = testsupport::ToolOutput({tool, "fuse", project, video}, &status);
    ASSERT_EQ(status, 0) << log;
    const std::string probe =
        testsupport::ToolOutput({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "stream=width,height,r_frame_rate", "-of", "csv=p=0", video},
                                nullptr, false);
    ASSERT_NE(probe.find("640,360,"), std::string::npos) << probe;
    const double fps = [&] {
        const auto comma = probe.rfind(',');
        double num = 0, den = 1;
        std::sscanf(probe.c_str() + comma + 1, "%lf/%lf", &num, &den);
        return num / den;
    }();
    ASSERT_GT(fps, 0);

    // Decode to grey rows, find the topmost row with text in every frame while the block is
    // whole on screen, and fit a line: its slope is the speed in pixels per frame.
    const std::string raw = Path("frames.gray");
    testsupport::Tool(
        {"ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", raw});
    const std::string script =
        "import numpy as np, sys\n"
        "f = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(-1, 360, 640)\n"
        "rows = (f > 128).sum(axis=2) > 2\n"
        "spans = [(i, np.nonzero(r)[0]) for i, r in enumerate(rows)]\n"
        "spans = [(i, x[0], x[-1]) for i, x in spans if len(x)]\n"
        "full = max(b - a for i, a, b in spans)\n"
        "pts = [(i, a) for i, a, b in spans if b - a >= full - 3 and a > 2 and b < 357]\n"
        "p = np.array(pts, dtype=float)\n"
        "slope = np.polyfit(p[:, 0], p[:, 1], 1)[0]\n"
        "resid = np.abs(np.polyval(np.polyfit(p[:, 0], p[:, 1], 1), p[:, 0]) - p[:, 1]).max()\n"
        "print(len(f), len(p), slope, resid)\n";
    const std::string scriptPath = Path("rows.py");
    if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    const std::string result = testsupport::ToolOutput({python, scriptPath, raw});
    int frames = 0, used = 0;
    double slope = 0, residual = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "%d %d %lf %lf", &frames, &used, &slope, &residual), 4)
        << result;
    EXPECT_NEAR(frames, 3 * fps, 2);
    EXPECT_GT(used, 10);
    const double expected = -(content + 360.0) / (3.0 * fps);
    EXPECT_NEAR(slope, expected, std::fabs(expected) * 0.03) << result;
    EXPECT_LT(residual, 2.5) << result;
}
