#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "backends/ffmpeg_video.h"
#include "backends/media_video.h"
#include "backends/pixmap.h"
#include "backends/quicktime.h"
#include "backends/tests/media_fixtures.h"

namespace {

using fixtures::MediaFiles;
using fixtures::W;
namespace fs = std::filesystem;

using Video = Bbase::Owned<libavVideo::File>;

Video OpenVideo(const fs::path& path, int& result) {
    Video video(libavVideo::File::Create());
    result = -1;
    if (video) result = video->Open(W(path).c_str(), 0);
    return video;
}

// Which reference picture a frame shows, or -1.
int Which(const CMap& map, const std::vector<uint8_t>& reference) {
    const size_t frameBytes = size_t(map.Width()) * size_t(map.Height()) * 4;
    for (size_t i = 0; i + 1 <= reference.size() / frameBytes; ++i)
        if (fixtures::SamePicture(map.pixels, reference.data() + i * frameBytes, frameBytes))
            return int(i);
    return -1;
}

struct VideoCase {
    const char* file;
    bool audio;
    // The first picture is at the file's start, so n / 25 s shows picture n exactly.
    bool startsAtZero;
};

class LibavPictures : public testing::TestWithParam<VideoCase> {};

TEST_P(LibavPictures, FramesAfterSeeksAreTheDecodedPictures) {
    const VideoCase c = GetParam();
    MediaFiles& files = MediaFiles::Get();
    const std::vector<uint8_t> reference = files.Pictures(c.file, true);
    ASSERT_FALSE(reference.empty());
    const size_t frameBytes = 160 * 120 * 4;
    const int count = int(reference.size() / frameBytes);
    ASSERT_EQ(count, 50);

    int result;
    Video video = OpenVideo(files.File(c.file), result);
    ASSERT_TRUE(video);
    ASSERT_EQ(result, 0);
    Bvid::Format* format = video->Format();
    EXPECT_EQ(format->Width(), 160);
    EXPECT_EQ(format->Height(), 120);
    EXPECT_DOUBLE_EQ(format->FrameRate(), 25.0);
    EXPECT_NEAR(video->Duration(), 2.0, 0.1);
    EXPECT_EQ(video->HasAudio(), c.audio);
    EXPECT_EQ(std::wstring(video->AudioHint()), L"libav <Brevix*>");

    CMap map(160, 120);
    // Forward one by one, jumps forward and back, key frames and the frames between them
    // (B-frames included), the last frame.
    for (int n : {0, 1, 2, 3, 7, 30, 31, 29, 12, 11, 13, 45, 49, 5, 48, 24, 25, 26, 40, 0}) {
        const double times[] = {(n + 0.5) / 25.0, n / 25.0};
        for (int t = 0; t < (c.startsAtZero ? 2 : 1); ++t) {
            map.Fill(0x12345678);
            ASSERT_EQ(video->Seek(times[t]), 0);
            ASSERT_EQ(video->ReadFrame(&map), 0);
            EXPECT_TRUE(fixtures::SamePicture(map.pixels, reference.data() + size_t(n) * frameBytes,
                                              frameBytes))
                << c.file << ": frame " << n << " at " << times[t] << " s shows frame "
                << Which(map, reference);
        }
    }
}

TEST_P(LibavPictures, PastTheLastPictureTheStreamEnds) {
    const VideoCase c = GetParam();
    MediaFiles& files = MediaFiles::Get();
    const std::vector<uint8_t> reference = files.Pictures(c.file, true);
    const size_t frameBytes = 160 * 120 * 4;
    int result;
    Video video = OpenVideo(files.File(c.file), result);
    ASSERT_EQ(result, 0);
    CMap map(160, 120);
    // Reading on frame by frame through the last picture, then past it: the last picture as
    // long as the file lasts (its sound may run on a little), then the end (3).
    for (int n = 40; n < 56; ++n) {
        ASSERT_EQ(video->Seek((n + 0.5) / 25.0), 0);
        if (n > 49 && (n + 0.5) / 25.0 < video->Duration()) {
            ASSERT_EQ(video->ReadFrame(&map), 0) << n;
            EXPECT_FALSE(video->PastEnd());
            EXPECT_EQ(Which(map, reference), 49) << n;
        } else if (n <= 49) {
            ASSERT_EQ(video->ReadFrame(&map), 0) << n;
            EXPECT_FALSE(video->PastEnd());
            EXPECT_TRUE(fixtures::SamePicture(map.pixels, reference.data() + size_t(n) * frameBytes,
                                              frameBytes))
                << "frame " << n;
        } else {
            EXPECT_EQ(video->ReadFrame(&map), Berr::ReadError) << n;
            EXPECT_TRUE(video->PastEnd());
        }
    }
    // At the stated length itself there is no picture; a tick before it, the last one (what a
    // trim preview of the section's end shows).
    ASSERT_EQ(video->Seek(video->Duration()), 0);
    EXPECT_EQ(video->ReadFrame(&map), Berr::ReadError);
    ASSERT_EQ(video->Seek(video->Duration() - 1e-7), 0);
    ASSERT_EQ(video->ReadFrame(&map), 0);
    EXPECT_EQ(Which(map, reference), 49);
    // Far beyond the end, too; and back inside, the pictures come again.
    ASSERT_EQ(video->Seek(100.0), 0);
    EXPECT_EQ(video->ReadFrame(&map), Berr::ReadError);
    ASSERT_EQ(video->Seek(10.5 / 25.0), 0);
    ASSERT_EQ(video->ReadFrame(&map), 0);
    EXPECT_EQ(Which(map, reference), 10);
}

// Key frames 40 s apart: a time 35 s after the key frame a seek lands on shows the picture of
// that time (decoded on from the key frame), not the key frame's picture.
TEST(LibavPictures, KeyFramesFarApartAreDecodedToTheWantedPicture) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path path = files.Folder() / "sparse-keys.mp4";
    const fs::path pixels = files.Folder() / "sparse-keys.bgra";
    ASSERT_EQ(
        fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=25:d=42", "-c:v", "libx264",
                          "-bf", "0", "-x264-params", "keyint=1000:min-keyint=1000:scenecut=0",
                          "-pix_fmt", "yuv420p", path.string()}),
        0);
    ASSERT_EQ(fixtures::Ffmpeg({"-i", path.string(), "-vf", "scale=flags=bilinear", "-pix_fmt",
                                "bgra", "-f", "rawvideo", pixels.string()}),
              0);
    const std::vector<uint8_t> reference = fixtures::ReadAll(pixels);
    ASSERT_EQ(reference.size(), size_t(42 * 25) * 32 * 32 * 4);
    int result;
    Video video = OpenVideo(path, result);
    ASSERT_EQ(result, 0);
    CMap map(32, 32);
    const size_t frameBytes = 32 * 32 * 4;
    for (const auto& [n, key] : {std::pair{875, 0}, {10, 0}, {1040, 1000}}) {
        SCOPED_TRACE(n);
        ASSERT_FALSE(fixtures::SamePicture(reference.data() + size_t(n) * frameBytes,
                                           reference.data() + size_t(key) * frameBytes,
                                           frameBytes));
        ASSERT_EQ(video->Seek((n + 0.5) / 25.0), 0);
        ASSERT_EQ(video->ReadFrame(&map), 0);
        EXPECT_TRUE(fixtures::SamePicture(map.pixels, reference.data() + size_t(n) * frameBytes,
                                          frameBytes));
    }
}

// Back to the start after reading forward: frame 0 again, not a later key frame (on x264's
// usual output, with B-frames, a seek to the file's beginning reports success without moving).
// Any sequence of seeks shows ffmpeg's frame N for time N.
TEST(LibavPictures, SeeksBackToTheStartShowTheFirstFrame) {
    MediaFiles& files = MediaFiles::Get();
    for (const char* name : {"h264-bframes.mp4", "vp8.webm", "mpeg2.mpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> reference = files.Pictures(name, true);
        const size_t frameBytes = 160 * 120 * 4;
        ASSERT_EQ(reference.size(), frameBytes * 50);
        int result;
        Video video = OpenVideo(files.File(name), result);
        ASSERT_EQ(result, 0);
        CMap map(160, 120);
        std::vector<int> sequence;
        for (int n = 0; n <= 10; ++n)
            sequence.push_back(n);
        sequence.push_back(0);
        for (int n = 1; n <= 49; ++n)
            sequence.push_back(n);
        for (int n : {0, 1, 2, 30, 0, 24, 23, 0, 5})
            sequence.push_back(n);
        for (int n : sequence) {
            ASSERT_EQ(video->Seek((n + 0.5) / 25.0), 0);
            ASSERT_EQ(video->ReadFrame(&map), 0) << n;
            ASSERT_TRUE(fixtures::SamePicture(map.pixels, reference.data() + size_t(n) * frameBytes,
                                              frameBytes))
                << "frame " << n << " shows frame " << Which(map, reference);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LibavPictures,
                         testing::Values(VideoCase{"h264.mp4", false, true},
                                         VideoCase{"vp8.webm", true, false},
                                         VideoCase{"mpeg2.mpg", true, false}),
                         [](const testing::TestParamInfo<VideoCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A WebM file whose header states no length (written to a pipe) is measured by reading it to the
// end; its pictures then come as ffmpeg decodes them, from the first one on.
TEST(LibavPictures, AVideoWithoutAStatedLengthIsMeasured) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path live = files.File("vp8-live.webm");
    ASSERT_FALSE(live.empty());
    ASSERT_EQ(testsupport::ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                       "format=duration:stream=duration", "-of", "csv=p=0",
                                       live.string()}),
              "N/A\nN/A\n");
    const std::vector<uint8_t> reference = files.Pictures("vp8-live.webm", true);
    const size_t frameBytes = 160 * 120 * 4;
    ASSERT_EQ(reference.size(), frameBytes * 50);
    int result;
    Video video = OpenVideo(live, result);
    ASSERT_EQ(result, 0);
    EXPECT_NEAR(video->Duration(), 2.0, 0.05);
    CMap map(160, 120);
    for (int n : {0, 1, 30, 49, 5}) {
        ASSERT_EQ(video->Seek((n + 0.5) / 25.0), 0);
        ASSERT_EQ(video->ReadFrame(&map), 0) << n;
        EXPECT_TRUE(fixtures::SamePicture(map.pixels, reference.data() + size_t(n) * frameBytes,
                                          frameBytes))
            << "frame " << n << " shows frame " << Which(map, reference);
    }
}

TEST(LibavPictures, AFrameWithAWiderStrideGetsEveryRow) {
    MediaFiles& files = MediaFiles::Get();
    const std::vector<uint8_t> reference = files.Pictures("h264.mp4", true);
    int result;
    Video video = OpenVideo(files.File("h264.mp4"), result);
    ASSERT_EQ(result, 0);
    std::vector<uint32_t> pixels(200 * 120, 0xabcdef01);
    Bvid::Frame frame{200 * 4, pixels.data()};
    ASSERT_EQ(video->Seek(0.2), 0);
    ASSERT_EQ(video->ReadFrame(&frame), 0);
    for (int row = 0; row < 120; ++row) {
        ASSERT_TRUE(fixtures::SamePicture(
            &pixels[row * 200], reference.data() + 5 * 160 * 120 * 4 + row * 160 * 4, 160 * 4));
        ASSERT_EQ(pixels[row * 200 + 160], 0xabcdef01u); // the padding is not touched
    }
}

TEST(LibavPicturesErrors, CodesOfTheReader) {
    MediaFiles& files = MediaFiles::Get();
    int result;
    Video video = OpenVideo("/nonexistent/file.mp4", result);
    ASSERT_TRUE(video);
    EXPECT_EQ(result, Berr::NotFound);
    EXPECT_EQ(video->Open(W(files.File("tones.ac3")).c_str(), 0), Berr::NoReader); // no video
    CMap map(160, 120);
    EXPECT_EQ(video->ReadFrame(&map), Berr::NotOpen);
    EXPECT_EQ(video->Seek(1), Berr::NotOpen);
    EXPECT_EQ(video->Close(), Berr::NotOpen);
    EXPECT_FALSE(video->HasAudio());
    ASSERT_EQ(video->Open(W(files.File("h264.mp4")).c_str(), 0), 0);
    EXPECT_EQ(video->Open(W(files.File("h264.mp4")).c_str(), 0), Berr::NotOpen);
    EXPECT_EQ(video->ReadFrame(nullptr), Berr::BadFormat);
    EXPECT_EQ(video->Close(), 0);
}

// A YUV4MPEG2 stream header stating a picture size, with one short frame.
void WriteY4m(const fs::path& path, int width, int height) {
    // Small pictures get their whole frame; large ones only a little of it.
    const size_t bytes = std::min<size_t>(size_t(width) * size_t(height) * 3 / 2, 4096);
    std::string text = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                       " F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(bytes, '\x80');
    fixtures::WriteText(path, text);
}

TEST(LibavPicturesErrors, PictureSizesAreCappedBeforeAllocation) {
    MediaFiles& files = MediaFiles::Get();
    struct Case {
        int width, height, code;
    };
    for (Case c : {Case{16400, 64, Berr::BadFormat}, Case{64, 16400, Berr::BadFormat},
                   Case{12000, 12000, Berr::BadFormat}, Case{32, 24, 0}}) {
        const fs::path path = files.Folder() / "big.y4m";
        WriteY4m(path, c.width, c.height);
        int result;
        Video video = OpenVideo(path, result);
        EXPECT_EQ(result, c.code) << c.width << " x " << c.height;
    }
}

TEST(LibavPicturesErrors, APlaylistCannotReachOtherFiles) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path segment = files.Folder() / "vseg.ts";
    ASSERT_EQ(fixtures::Ffmpeg({"-i", files.File("h264.mp4").string(), "-c", "copy", "-f", "mpegts",
                                segment.string()}),
              0);
    const fs::path list = files.Folder() / "vlist.m3u8";
    fixtures::WriteText(list, "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.0,\nvseg.ts\n"
                              "#EXT-X-ENDLIST\n");
    ASSERT_EQ(fixtures::Ffmpeg({"-i", list.string(), "-f", "null", "-"}), 0);
    int result;
    Video video = OpenVideo(list, result);
    EXPECT_NE(result, 0);
    video = OpenVideo(segment, result);
    EXPECT_EQ(result, 0);
}

} // namespace

// Files as cameras and phones write them: upright video stored turned, with a display matrix
// saying how to turn it back, and HD video in the BT.709 matrix or in full range. Each shows
// the picture ffmpeg shows.
TEST(LibavPictures, TurnedAndHdColourFilesShowFfmpegsPicture) {
    if (!fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    MediaFiles& files = MediaFiles::Get();
    const fs::path plain = files.Folder() / "upright.mp4";
    const std::string pattern = "testsrc2=size=160x120:rate=25:duration=1";
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", pattern, "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", plain.string()}),
              0);
    struct Case {
        const char* name;
        std::vector<std::string> args; // how ffmpeg makes it
        int width, height;
    };
    const std::vector<Case> cases = {
        {"turn90.mp4",
         {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"},
         120,
         160},
        {"turn180.mp4",
         {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=180"},
         160,
         120},
        {"turn270.mp4",
         {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=270"},
         120,
         160},
        {"bt709.mp4",
         {"-f", "lavfi", "-i", pattern, "-vf", "scale=out_color_matrix=bt709", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-colorspace", "bt709"},
         160,
         120},
        {"full709.mp4",
         {"-f", "lavfi", "-i", pattern, "-vf", "scale=out_range=full:out_color_matrix=bt709",
          "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_range", "pc", "-colorspace", "bt709"},
         160,
         120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = files.Folder() / c.name;
        std::vector<std::string> args = c.args;
        args.push_back(path.string());
        ASSERT_EQ(fixtures::Ffmpeg(args), 0);
        const fs::path ref = files.Folder() / (std::string(c.name) + ".bgra");
        ASSERT_EQ(fixtures::Ffmpeg({"-ss", "0.4", "-i", path.string(), "-frames:v", "1", "-vf",
                                    "scale=flags=bilinear", "-pix_fmt", "bgra", "-f", "rawvideo",
                                    ref.string()}),
                  0);
        const std::vector<uint8_t> reference = fixtures::ReadAll(ref);

        int result;
        Video video = OpenVideo(path, result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(video->Format()->Width(), c.width);
        ASSERT_EQ(video->Format()->Height(), c.height);
        ASSERT_EQ(reference.size(), size_t(c.width) * size_t(c.height) * 4);
        CMap map(c.width, c.height);
        ASSERT_EQ(video->Seek(0.4), 0);
        ASSERT_EQ(video->ReadFrame(&map), 0);
        // A wrong matrix (BT.601 read as BT.709) gives 28 dB against ffmpeg's picture, a wrong
        // turn far less.
        const auto* ours = reinterpret_cast<const uint8_t*>(map.pixels);
        double sum = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            if (i % 4 != 3) sum += std::pow(double(ours[i]) - double(reference[i]), 2);
        const double db =
            10 * std::log10(255.0 * 255.0 * double(reference.size()) * 0.75 / std::max(sum, 1e-9));
        EXPECT_GT(db, 45.0) << db;
    }
}

namespace {

// The PSNR of two BGRA pictures over their colour bytes, in dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

} // namespace

// A picture asked for at half its size, from 4:2:0 (chroma in the middle of its block, at its
// top left corner, below its middle), 4:2:2 and 4:4:4 sources stored losslessly: each is at
// least as near to ffmpeg's careful reference (Lanczos, full chroma in and out, exact
// rounding, from the same planes) as ffmpeg's own area scaler gets, and every layout's colours
// stay on their pixels: above 40 dB (chroma moved half a pixel against the luma, as 4:4:4
// pictures were, gives 29 dB; a quarter pixel, as reading H.264's inferred "left" siting of
// chroma made centred gave, 31 dB).
TEST(LibavPictures, ShrunkPicturesAreAsNearTheReferenceAsAreaScaling) {
    if (!fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    MediaFiles& files = MediaFiles::Get();
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        std::string siting; // where the references read the chroma (the file says so too)
    };
    const std::vector<Case> cases = {
        {"shrink420.mkv", {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"}, ""},
        {"shrink422.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"}, ""},
        {"shrink444.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"}, ""},
        {"shrink420topleft.mkv",
         {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-chroma_sample_location",
          "topleft"},
         ":in_h_chr_pos=0:in_v_chr_pos=0"},
        {"shrink420bottom.mkv",
         {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-chroma_sample_location",
          "bottom"},
         ":in_h_chr_pos=128:in_v_chr_pos=256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = files.Folder() / c.name;
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "testsrc2=size=320x180:rate=25:duration=0.2"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path.string());
        ASSERT_EQ(fixtures::Ffmpeg(args), 0);
        for (const auto& [wide, high] : {std::pair{160, 90}}) {
            SCOPED_TRACE(wide);
            const size_t bytes = size_t(wide) * size_t(high) * 4;
            auto shrunk = [&](const std::string& flags) {
                const fs::path out = files.Folder() / (std::string(c.name) + "." + flags + "." +
                                                       std::to_string(wide) + ".bgra");
                EXPECT_EQ(fixtures::Ffmpeg({"-i", path.string(), "-frames:v", "1", "-vf",
                                            "scale=" + std::to_string(wide) + ":" +
                                                std::to_string(high) + ":flags=" + flags + c.siting,
                                            "-pix_fmt", "bgra", "-f", "rawvideo", out.string()}),
                          0);
                return fixtures::ReadAll(out);
            };
            const std::vector<uint8_t> careful =
                shrunk("lanczos+accurate_rnd+full_chroma_int+full_chroma_inp");
            const std::vector<uint8_t> area = shrunk("area");
            ASSERT_EQ(careful.size(), bytes);
            ASSERT_EQ(area.size(), bytes);

            int result;
            Video video = OpenVideo(path, result);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(video->SetPictureSize(wide, high), 0);
            CMap map(wide, high);
            ASSERT_EQ(video->Seek(0), 0);
            ASSERT_EQ(video->ReadFrame(&map), 0);
            const auto* ours = reinterpret_cast<const uint8_t*>(map.pixels);
            const double oursDb = Psnr(ours, careful.data(), bytes);
            const double areaDb = Psnr(area.data(), careful.data(), bytes);
            EXPECT_GE(oursDb, areaDb) << "ours " << oursDb << " dB, area " << areaDb << " dB";
            EXPECT_GT(oursDb, 40.0);
        }
    }
}

namespace {

// How far a BGRA picture lies from an RGB original: the mean difference of its colour values,
// over the whole picture and over the pixels at colour edges (a neighbour across or down
// differs by more than 48 levels in a colour).
struct Distance {
    double mean = 0, edges = 0;
};
Distance FromOriginal(const uint8_t* bgra, const std::vector<uint8_t>& rgb, int width, int height) {
    double all = 0, edge = 0;
    size_t edgePixels = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* o = rgb.data() + (size_t(y) * width + x) * 3;
            bool atEdge = false;
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height) continue;
                const uint8_t* n = o + (dy * width + dx) * 3;
                for (int k = 0; k < 3; ++k)
                    atEdge = atEdge || std::abs(int(o[k]) - int(n[k])) > 48;
            }
            const uint8_t* p = bgra + (size_t(y) * width + x) * 4;
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d += std::abs(int(p[2 - k]) - int(o[k]));
            all += d;
            if (atEdge) {
                edge += d;
                ++edgePixels;
            }
        }
    return {all / (3.0 * width * height), edge / (3.0 * std::max<size_t>(edgePixels, 1))};
}

} // namespace

// Pictures at their own size, against the RGB picture they were made from (ffmpeg's pattern
// made YUV by ffmpeg and stored losslessly, in each subsampling, chroma siting, range and
// matrix a file states): each is as near the original, over the picture and at its colour
// edges, as ffmpeg's bilinear conversion of the file, which reads the file's matrix and range
// but not its siting. Chroma truly sited on the top rows (10-bit, where the scaler interpolates
// down the picture) comes nearer than that: 2.9 levels against 3.3. Every pixel's colour
// interpolated between the chroma samples around it measured 2.9 levels from the original of
// the first file, against ffmpeg's 1.0 (26.6 at the edges against 3.9).
TEST(LibavPictures, PicturesAtTheirOwnSizeAreAsNearTheOriginalAsFfmpegsOwn) {
    if (!fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    MediaFiles& files = MediaFiles::Get();
    constexpr int kWidth = 320, kHeight = 240;
    const fs::path original = files.Folder() / "original.rgb";
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                                "1", "-pix_fmt", "rgb24", "-f", "rawvideo", original.string()}),
              0);
    const std::vector<uint8_t> rgb = fixtures::ReadAll(original);
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    struct Case {
        const char* name;
        std::string made;               // how the RGB picture was made YUV
        std::vector<std::string> state; // what the file says beside the lossless codec
        bool nearer;                    // ours must come nearer than ffmpeg's
    };
    const std::vector<Case> cases = {
        // As ffmpeg makes 4:2:0: chroma in the middle of its block, the file saying nothing
        // (H.264 then reads "left").
        {"plain420.mkv", "format=yuv420p", {}, false},
        {"left420.mkv",
         "scale=out_h_chr_pos=0:out_v_chr_pos=128,format=yuv420p",
         {"-chroma_sample_location", "left"},
         false},
        {"topleft420.mkv",
         "scale=out_h_chr_pos=0:out_v_chr_pos=0,format=yuv420p",
         {"-chroma_sample_location", "topleft"},
         false},
        {"plain422.mkv", "format=yuv422p", {}, false},
        {"plain444.mkv", "format=yuv444p", {}, false},
        {"full420.mkv", "scale=out_range=full,format=yuv420p", {"-color_range", "pc"}, false},
        {"bt709.mkv",
         "scale=out_color_matrix=bt709,format=yuv420p",
         {"-colorspace", "bt709"},
         false},
        {"ten420.mkv", "format=yuv420p10le", {}, false},
        {"tentopleft420.mkv",
         "scale=out_h_chr_pos=0:out_v_chr_pos=0,format=yuv420p10le",
         {"-chroma_sample_location", "topleft"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = files.Folder() / c.name;
        std::vector<std::string> args = {
            "-f",  "rawvideo", "-pix_fmt", "rgb24",   "-s",  "320x240", "-i", original.string(),
            "-vf", c.made,     "-c:v",     "libx264", "-qp", "0"};
        args.insert(args.end(), c.state.begin(), c.state.end());
        args.push_back(path.string());
        ASSERT_EQ(fixtures::Ffmpeg(args), 0);
        const fs::path theirs = files.Folder() / (std::string(c.name) + ".bgra");
        ASSERT_EQ(fixtures::Ffmpeg({"-i", path.string(), "-vf", "scale=flags=bilinear", "-pix_fmt",
                                    "bgra", "-f", "rawvideo", theirs.string()}),
                  0);
        const std::vector<uint8_t> ffmpegs = fixtures::ReadAll(theirs);
        ASSERT_EQ(ffmpegs.size(), size_t(kWidth) * kHeight * 4);

        int result;
        Video video = OpenVideo(path, result);
        ASSERT_EQ(result, 0);
        CMap map(kWidth, kHeight);
        ASSERT_EQ(video->Seek(0), 0);
        ASSERT_EQ(video->ReadFrame(&map), 0);
        const Distance ours =
            FromOriginal(reinterpret_cast<const uint8_t*>(map.pixels), rgb, kWidth, kHeight);
        const Distance ffmpeg = FromOriginal(ffmpegs.data(), rgb, kWidth, kHeight);
        const std::string figures = "ours " + std::to_string(ours.mean) + " (edges " +
                                    std::to_string(ours.edges) + "), ffmpeg " +
                                    std::to_string(ffmpeg.mean) + " (edges " +
                                    std::to_string(ffmpeg.edges) + ")";
        if (c.nearer) {
            EXPECT_LT(ours.mean, ffmpeg.mean - 0.2) << figures;
            EXPECT_LT(ours.edges, ffmpeg.edges) << figures;
        } else {
            EXPECT_LE(ours.mean, ffmpeg.mean + 0.01) << figures;
            EXPECT_LE(ours.edges, ffmpeg.edges + 0.05) << figures;
        }
    }
}

namespace {

// Six frames of plain colours held for uneven times, as a movie made of stills and cuts is.
struct Colour {
    const char* name;
    uint8_t r, g, b;
};
constexpr Colour kVariableColours[] = {{"red", 255, 0, 0},  {"green", 0, 128, 0},
                                       {"blue", 0, 0, 255}, {"white", 255, 255, 255},
                                       {"black", 0, 0, 0},  {"yellow", 255, 255, 0}};
constexpr double kVariableStarts[] = {0, 0.2, 0.24, 0.74, 0.84, 1.14};

// ffprobe's time of every frame of the file's video, in order.
std::vector<double> FfprobeFrameTimes(const fs::path& file) {
    const fs::path out = file.string() + ".times";
    std::vector<double> times;
    if (fixtures::Tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "frame=pts_time", "-of", "csv=p=0", file.string()},
                       out.string()) != 0)
        return times;
    std::istringstream text(fixtures::ReadText(out));
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// Which of the colours the middle of a picture shows, or -1.
int ColourAt(const std::vector<uint32_t>& pixels, int width, int height) {
    const uint32_t p = pixels[size_t(height / 2) * size_t(width) + size_t(width / 2)];
    const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
    for (int i = 0; i < 6; ++i) {
        const Colour& c = kVariableColours[i];
        if (std::abs(r - c.r) < 40 && std::abs(g - c.g) < 40 && std::abs(b - c.b) < 40) return i;
    }
    return -1;
}

} // namespace

// A variable-rate movie (MP4 and MKV with B-frames, WebM) read by each reader: at every time,
// going forward and back, the picture is the frame ffmpeg shows then (its frame times from
// ffprobe: at a frame's start, in its middle and just before the next one), and the movie
// reader steps from sample to sample at the movie's own times.
TEST(VariableRate, EveryReaderShowsFfmpegsFrameAtEachTime) {
    fixtures::TempDir dir;
    std::string times = "settb=1/1000,setpts='(";
    for (int i = 0; i < 6; ++i)
        times += (i ? "+eq(N," : "eq(N,") + std::to_string(i) + ")*" +
                 std::to_string(kVariableStarts[i]);
    times += ")/TB'";
    std::string chain;
    std::vector<std::string> args;
    for (int i = 0; i < 6; ++i) {
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     std::string("color=") + kVariableColours[i].name + ":s=64x48:r=1:d=1"});
        chain += "[" + std::to_string(i) + ":v]";
    }
    chain += "concat=n=6:v=1," + times + "[v]";
    const std::pair<const char*, std::vector<std::string>> files[] = {
        {"vfr.mp4", {"-c:v", "libx264", "-bf", "2", "-video_track_timescale", "1000"}},
        {"vfr.mkv", {"-c:v", "libx264", "-bf", "2"}},
        {"vfr.webm", {"-c:v", "libvpx"}}};
    for (const auto& [name, codec] : files) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        std::vector<std::string> make = args;
        make.insert(make.end(), {"-filter_complex", chain, "-map", "[v]", "-fps_mode", "vfr",
                                 "-enc_time_base", "1:1000", "-pix_fmt", "yuv420p"});
        make.insert(make.end(), codec.begin(), codec.end());
        make.push_back(path.string());
        ASSERT_EQ(fixtures::Ffmpeg(make), 0);
        const std::vector<double> starts = FfprobeFrameTimes(path);
        ASSERT_EQ(starts.size(), 6u);
        for (int i = 0; i < 6; ++i)
            ASSERT_NEAR(starts[size_t(i)], kVariableStarts[i], 0.002);
        std::vector<std::pair<double, int>> wanted;
        for (int i = 0; i < 6; ++i) {
            const double end = i < 5 ? starts[size_t(i) + 1] : starts[5] + 0.2;
            wanted.insert(
                wanted.end(),
                {{starts[size_t(i)], i}, {(starts[size_t(i)] + end) / 2, i}, {end - 0.005, i}});
        }
        std::vector<uint32_t> pixels(64 * 48);
        Bvid::Frame frame{64 * 4, pixels.data()};
        const std::pair<const char*, Bvid::VideoFile*> readers[] = {
            {"FFmpeg", libavVideo::File::Create()},
            {"Media Foundation", WindowsMedia::Create()},
            {"QuickTime", qtplug::Create()}};
        for (const auto& [kind, reader] : readers) {
            SCOPED_TRACE(kind);
            Bbase::Owned<Bvid::VideoFile> owned(reader);
            ASSERT_TRUE(reader);
            ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
            // Forward through the times, then back through them.
            std::vector<std::pair<double, int>> walk = wanted;
            walk.insert(walk.end(), wanted.rbegin(), wanted.rend());
            for (const auto& [t, colour] : walk) {
                if (t >= reader->Duration()) continue;
                ASSERT_EQ(reader->Seek(t), 0) << t;
                std::fill(pixels.begin(), pixels.end(), 0x12345678u);
                const int read = reader->ReadFrame(&frame);
                EXPECT_TRUE(read == 0 || (colour == 5 && read == Berr::ReadError)) << t;
                EXPECT_EQ(ColourAt(pixels, 64, 48), colour) << "at " << t << " s";
            }
        }
        // The movie reader read on from its first sample: each sample once, in order.
        Bbase::Owned<qtplug> movie(qtplug::Create());
        ASSERT_EQ(movie->Open(W(path).c_str(), 0), 0);
        std::vector<int> seen;
        for (int n = 0; n < 8; ++n) {
            const int read = movie->ReadFrame(&frame);
            seen.push_back(ColourAt(pixels, 64, 48));
            if (read != 0) {
                EXPECT_EQ(read, Berr::ReadError);
                break;
            }
        }
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

// H.264 with B-frames at 29.97 frames a second, longer than the hundred samples the movie reader
// measures: packets come in decode order, and every reader that gives a rate gives the movie's
// own, in a QuickTime movie and in MP4, with two and with three B-frames in a row.
TEST(VariableRate, ReorderedPicturesGiveTheMoviesOwnRate) {
    fixtures::TempDir dir;
    const double ntsc = 30000.0 / 1001.0;
    for (const char* name : {"bframes2.mov", "bframes2.mp4", "bframes3.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        const std::string bframes = std::string(name).find('3') != std::string::npos ? "3" : "2";
        ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=30000/1001:d=6.006",
                                    "-frames:v", "180", "-c:v", "libx264", "-bf", bframes,
                                    "-b_strategy", "0", "-pix_fmt", "yuv420p", path.string()}),
                  0);
        const std::pair<const char*, Bvid::VideoFile*> readers[] = {
            {"FFmpeg", libavVideo::File::Create()},
            {"Media Foundation", WindowsMedia::Create()},
            {"QuickTime", qtplug::Create()}};
        for (const auto& [kind, reader] : readers) {
            SCOPED_TRACE(kind);
            Bbase::Owned<Bvid::VideoFile> owned(reader);
            ASSERT_TRUE(reader);
            ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
            EXPECT_NEAR(reader->Format()->FrameRate(), ntsc, 1e-3);
        }
    }
}
