/*
 * Checks the video writer and reader against ffmpeg as an outside judge. The writing tests set up
 * a format, create a file, feed it pictures and sound, close it, and only then let ffprobe or
 * ffmpeg read it back, since the file is finished by the close. The reading tests go the other
 * way: ffmpeg makes the file and a reference decoding, and the reader's pictures are compared with
 * that byte by byte, one level of difference allowed. The remaining tests need no tool and pin
 * down which settings and which orders of calls are refused, and with what code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/media_sink.h"
#include "backends/media_video.h"
#include "backends/tests/media_fixtures.h"
#include "testsupport/support.h"

namespace {

using fixtures::W;
namespace fs = std::filesystem;

using Video = Bbase::Owned<Bvid::VideoFile>;

// Eight vertical bars of flat colours, 32-bit BGRA.
constexpr uint32_t kBars[8] = {0xFFC0C0C0, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000,
                               0xFFC000C0, 0xFFC00000, 0xFF0000C0, 0xFF202020};

// The integer division x * 8 / width picks the bar, from 0 to 7 for any x below width. At width
// 164, x = 20 gives 160 / 164 = 0 and x = 21 gives 168 / 164 = 1, so bars need not be equally
// wide.
std::vector<uint32_t> Bars(int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = kBars[x * 8 / width];
    return pixels;
}

// Writes `frames` pictures of bars (and a second of sound when `channels` > 0).
void WriteBars(Bvid::VideoFile& writer, const fs::path& path, int width, int height, double fps,
               int frames, int channels) {
    // Starting from a clone of the writer's own format keeps its container, so the same helper
    // serves MP4 and WMV. A failing ASSERT here leaves only this helper; the calling test runs on.
    Bbase::Owned<Bvid::Format> format(writer.Format()->Clone());
    ASSERT_TRUE(format);
    format->SetSize(width, height);
    ASSERT_EQ(format->SetFrameRate(fps), 0);
    format->SetVideoBitRate(2000000);
    // The mask has one bit per speaker: 3 is two channels, 1 is one, and 0 makes a file without
    // sound.
    ASSERT_EQ(format->SetChannelMask(channels == 2 ? 3 : channels == 1 ? 1 : 0), 0);
    ASSERT_EQ(writer.Create(W(path).c_str(), format.get()), 0);
    // Clearing the lowest bit rounds down to even, 161 x 121 to 160 x 120, and the writer's format
    // must report the rounded size once the file is created.
    const int evenWidth = width & ~1, evenHeight = height & ~1;
    EXPECT_EQ(writer.Format()->Width(), evenWidth);
    EXPECT_EQ(writer.Format()->Height(), evenHeight);
    // The caller's picture is wider than the output: rows follow the stride.
    std::vector<uint32_t> pixels = Bars(width + 3, height);
    // The stride is in bytes: for width 161 it is 164 * 4 = 656, while an output row takes only
    // 640. A writer that ignored it would shear the bars.
    Bvid::Frame frame{(width + 3) * 4, pixels.data()};
    const int rate = writer.Format()->AudioRate();
    // Holds a tenth of a second, and each picture below takes rate / fps sample frames of it: 2940
    // of 4410 at 15 fps and 44100 Hz. A frame rate under 10 would read past its end.
    std::vector<float> sound(size_t(rate / 10) * size_t(std::max(channels, 1)), 0.25f);
    for (int i = 0; i < frames; ++i) {
        if (channels > 0) {
            ASSERT_EQ(writer.WriteAudio(sound.data(), int(rate / fps)), 0);
        }
        // Every picture is passed with -1 instead of a time, so their spacing has to come from the
        // format's frame rate; the tests read that back from the file.
        ASSERT_EQ(writer.WriteFrame(&frame, -1), 0);
    }
    ASSERT_EQ(writer.CloseWrite(), 0);
}

// Numerator and denominator are compared separately, so the exact form counts: 24.5 is expected as
// 24500/1000, not reduced to 49/2. 29.97 and 59.94 map to the 1001 ratios, while 23.976 stays over
// 1000.
TEST(MediaSink, FrameRatesAsRatios) {
    const struct {
        double fps;
        int num, den;
    } cases[] = {{29.97, 30000, 1001},
                 {59.94, 60000, 1001},
                 {25, 25, 1},
                 {24.5, 24500, 1000},
                 {23.976, 23975, 1000}};
    for (const auto& c : cases) {
        const AVRational r = MediaSink::FrameRateRatio(c.fps);
        EXPECT_EQ(r.num, c.num) << c.fps;
        EXPECT_EQ(r.den, c.den) << c.fps;
    }
}

// The calls build on each other: a refused setter must leave the earlier value in place, so the
// getters between them check the last accepted setting or the default.
TEST(WindowsMediaFormat, SettersFollowTheContainer) {
    WindowsMediaFormat mp4(WindowsMediaFormat::Mp4Name), wmv(WindowsMediaFormat::WmvName);
    // 63 has six bits set, for six channels. The refusal leaves the default of two.
    EXPECT_EQ(mp4.SetChannelMask(63), Berr::NotSupported);
    EXPECT_EQ(mp4.Channels(), 2);
    EXPECT_EQ(mp4.SetChannelMask(1), 0);
    EXPECT_EQ(mp4.Channels(), 1);
    // The WMA encoder takes one or two channels: 5.1 and 4 channels are refused, so more
    // channels reach it through the channel mapping as for any two-channel target.
    EXPECT_EQ(wmv.SetChannelMask(63), Berr::NotSupported);
    EXPECT_EQ(wmv.Channels(), 2);
    EXPECT_EQ(wmv.SetChannelMask(1), 0);
    EXPECT_EQ(wmv.Channels(), 1);
    EXPECT_EQ(wmv.SetChannelMask(3), 0);
    // Four bits and nine bits, both beyond the two channels just accepted.
    EXPECT_EQ(wmv.SetChannelMask(15), Berr::NotSupported);
    EXPECT_EQ(wmv.SetChannelMask(0x1FF), Berr::NotSupported);
    EXPECT_EQ(mp4.SetAudioRate(32000), Berr::NotSupported);
    EXPECT_EQ(mp4.SetAudioRate(48000), 0);
    EXPECT_EQ(wmv.SetAudioRate(32000), 0);
    // What the WMA encoder refuses is refused here, before a file is made for it.
    EXPECT_EQ(wmv.SetAudioRate(96000), Berr::NotSupported);
    EXPECT_EQ(wmv.SetAudioRate(0), Berr::NotSupported);
    // Still the 32000 accepted above, after 96000 and 0 were refused.
    EXPECT_EQ(wmv.AudioRate(), 32000);
    EXPECT_EQ(wmv.SetAudioBitRate(0), Berr::NotSupported);
    // The limit is tested from both sides: 23999 is refused and 24000 taken.
    EXPECT_EQ(wmv.SetAudioBitRate(23999), Berr::NotSupported);
    EXPECT_EQ(wmv.SetAudioBitRate(24000), 0);
    EXPECT_EQ(mp4.SetAudioBitRate(64000), Berr::NotSupported);
    EXPECT_EQ(mp4.SetAudioBitRate(160000), 0);
    EXPECT_EQ(mp4.SetFrameRate(0), Berr::NotSupported);
    EXPECT_EQ(mp4.FrameRate(), 30.0);
    EXPECT_STREQ(mp4.Extension(), L"m4a");
    EXPECT_STREQ(wmv.Extension(), L"wmv");
}

TEST(WindowsMedia, PlanarPicturesHoldThreeHalvesOfTheirPixels) {
    // 1280 * 720 is 921600 luma bytes, and the two chroma planes of a quarter each add 460800. The
    // other format below takes four bytes a pixel.
    EXPECT_EQ(WindowsMedia::SampleBytes(1, 1280, 720), 1382400);
    EXPECT_EQ(WindowsMedia::SampleBytes(3, 1280, 720), 1280 * 720 * 4);
}

// One writer goes through all the steps, which shows that a failed Create leaves it closed but
// still usable for a later one.
TEST(WindowsMedia, RefusesUnknownFormatsAndSecondCreate) {
    Video writer(WindowsMedia::Create());
    ASSERT_TRUE(writer);
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "refused.mp4";
    WindowsMediaFormat other(L"Other video");
    EXPECT_EQ(writer->Create(W(path).c_str(), &other), Berr::BadFormat);
    WindowsMediaFormat tiny;
    // Rounded down to even, 1 x 1 would leave a picture of 0 x 0.
    tiny.SetSize(1, 1);
    EXPECT_EQ(writer->Create(W(path).c_str(), &tiny), Berr::BadFormat);
    // The closed state is reported ahead of the null picture.
    EXPECT_EQ(writer->WriteFrame(nullptr, 0), Berr::NotOpen);
    EXPECT_EQ(writer->CloseWrite(), Berr::NotOpen);
    WindowsMediaFormat mp4;
    mp4.SetSize(64, 48);
    ASSERT_EQ(writer->Create(W(path).c_str(), &mp4), 0);
    // A second Create on a writer already at work also answers NotOpen, and must not disturb the
    // first file, which still closes with 0.
    EXPECT_EQ(writer->Create(W(path).c_str(), &mp4), Berr::NotOpen);
    EXPECT_EQ(writer->CloseWrite(), 0);
}

TEST(WindowsMedia, Mp4IsH264MainWithAacAndKeepsTheColours) {
    Video writer(WindowsMedia::Create());
    ASSERT_TRUE(writer);
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "bars.mp4";
    // Odd sizes are made even.
    WriteBars(*writer, path, 161, 121, 15, 15, 2);
    const auto streams = fixtures::ProbeStreams(path);
    // ProbeStreams gives an empty list when ffprobe fails, so this has to stop the test before the
    // indexing below. Pictures come first in the file, sound second.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("profile"), "Main");
    EXPECT_EQ(streams[0].at("pix_fmt"), "yuv420p");
    EXPECT_EQ(streams[0].at("width"), "160");
    EXPECT_EQ(streams[0].at("height"), "120");
    EXPECT_EQ(streams[0].at("r_frame_rate"), "15/1");
    // ffprobe gets this number by decoding the stream, so a picture lost at the close would show.
    EXPECT_EQ(streams[0].at("nb_read_frames"), "15");
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    EXPECT_EQ(streams[1].at("channels"), "2");

    // ffmpeg's decoding of the first picture: each bar's centre within 4 levels.
    const fs::path raw = path.string() + ".bgra";
    ASSERT_EQ(fixtures::Ffmpeg({"-i", path.string(), "-frames:v", "1", "-pix_fmt", "bgra", "-f",
                                "rawvideo", raw.string()}),
              0);
    const std::vector<uint8_t> bytes = fixtures::ReadAll(raw);
    ASSERT_EQ(bytes.size(), size_t(160 * 120 * 4));
    for (int bar = 0; bar < 8; ++bar) {
        // The output is 160 wide, but the source bars were laid out over 164 pixels, 20.5 each.
        // The points still fall well inside them: bar 7 starts at x = 144 and is read at 150.
        const int x = bar * 20 + 10, y = 60;
        const uint8_t* got = &bytes[size_t(y * 160 + x) * 4];
        for (int c = 0; c < 3; ++c) {
            // Byte c of a BGRA pixel is bits 8c to 8c + 7 of the colour: 0xFFC0C000 gives blue 0,
            // green 192, red 192. Alpha is not compared.
            const int want = int((kBars[bar] >> (8 * c)) & 0xFF);
            EXPECT_NEAR(int(got[c]), want, 4) << "bar " << bar << " channel " << c;
        }
    }
}

TEST(WindowsMedia, PlanesAreWrittenAsTheyAre) {
    // 4:2:0 planes in rows wider than the picture: a luma ramp across, the chroma planes flat
    // and different in the left and right halves. ffmpeg's decoding gives them back (H.264
    // moves a flat level by a step or two), copied or shared with the encoder, which lets go
    // of the planes' keeper by the file's end.
    const int width = 128, height = 64, pad = 16;
    // Luma rows are 144 bytes for 128 pixels, chroma rows 80 for 64. The padding stays zero, so
    // reading it as picture would show as dark or shifted samples.
    std::vector<uint8_t> y(size_t(width + pad) * height), u(size_t(width / 2 + pad) * height / 2),
        v(u.size());
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            y[size_t(r) * (width + pad) + x] = uint8_t(32 + x);
    for (int r = 0; r < height / 2; ++r)
        for (int x = 0; x < width / 2; ++x) {
            // The four levels all differ, so swapped planes are noticed as well as swapped halves.
            u[size_t(r) * (width / 2 + pad) + x] = x < width / 4 ? 60 : 200;
            v[size_t(r) * (width / 2 + pad) + x] = x < width / 4 ? 220 : 90;
        }
    // Only pointers are stored here, so y, u and v must outlive the writes. They last until the
    // test ends.
    Bvid::Planes planes;
    planes.data[0] = y.data();
    planes.data[1] = u.data();
    planes.data[2] = v.data();
    planes.stride[0] = width + pad;
    planes.stride[1] = planes.stride[2] = width / 2 + pad;

    Video writer(WindowsMedia::Create());
    ASSERT_TRUE(writer);
    // WriteSharedPlanes is called on WindowsMedia itself. The cast is unchecked and relies on
    // WindowsMedia::Create having made the object.
    auto* media = static_cast<WindowsMedia*>(writer.get());
    // The keeper owns nothing the planes need; it only lets the test count who still holds a
    // reference.
    const auto keeper = std::make_shared<int>(0);
    EXPECT_EQ(writer->WritePlanes(&planes, 0), Berr::NotOpen);
    EXPECT_EQ(media->WriteSharedPlanes(&planes, keeper, 0), Berr::NotOpen);
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "planes.mp4";
    WindowsMediaFormat format;
    format.SetSize(width, height);
    format.SetFrameRate(10);
    format.SetVideoBitRate(4000000);
    ASSERT_EQ(writer->Create(W(path).c_str(), &format), 0);
    EXPECT_TRUE(writer->TakesPlanes());
    EXPECT_EQ(writer->WritePlanes(nullptr, 0), Berr::BadFormat);
    Bvid::Planes narrow = planes;
    // One byte short of the 64 a chroma row needs, and only in the V plane, so checking the first
    // strides alone would not be enough.
    narrow.stride[2] = width / 2 - 1;
    EXPECT_EQ(writer->WritePlanes(&narrow, 0), Berr::BadFormat);
    EXPECT_EQ(media->WriteSharedPlanes(&narrow, keeper, 0), Berr::BadFormat);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(writer->WritePlanes(&planes, i / 10.0), 0);
    // Pictures 0 to 4 went in by the copying call, 5 to 9 go in by the sharing one, at 0.5 to 0.9
    // s.
    for (int i = 5; i < 10; ++i)
        ASSERT_EQ(media->WriteSharedPlanes(&planes, keeper, i / 10.0), 0);
    ASSERT_EQ(writer->CloseWrite(), 0);
    // One reference is the test's own; more would mean the encoder still holds the planes after
    // the close.
    EXPECT_EQ(keeper.use_count(), 1);

    const fs::path raw = path.string() + ".yuv";
    ASSERT_EQ(fixtures::Ffmpeg(
                  {"-i", path.string(), "-pix_fmt", "yuv420p", "-f", "rawvideo", raw.string()}),
              0);
    const std::vector<uint8_t> bytes = fixtures::ReadAll(raw);
    const size_t frame = size_t(width * height * 3 / 2);
    // 128 * 64 * 3 / 2 = 12288 bytes a picture. Exactly ten also shows that the refused calls
    // above wrote nothing.
    ASSERT_EQ(bytes.size(), 10 * frame);
    // The first and last picture of each way of writing.
    for (const int shown : {0, 4, 5, 9}) {
        SCOPED_TRACE("picture " + std::to_string(shown));
        const uint8_t* gotY = &bytes[size_t(shown) * frame];
        const uint8_t* gotU = gotY + width * height;
        const uint8_t* gotV = gotU + width * height / 4;
        for (const int x : {4, 60, 120})
            EXPECT_NEAR(gotY[32 * width + x], 32 + x, 3) << "luma at " << x;
        // x = 8 and x = 48 lie clear of the colour edge at 32, where compression blends the two
        // levels.
        for (const int x : {8, 48}) {
            EXPECT_NEAR(gotU[16 * (width / 2) + x], x < width / 4 ? 60 : 200, 3) << "U at " << x;
            EXPECT_NEAR(gotV[16 * (width / 2) + x], x < width / 4 ? 220 : 90, 3) << "V at " << x;
        }
    }
}

TEST(WindowsMedia, SoundAndPicturesFromTwoThreadsDecodeAsFromOne) {
    // Changing pictures and changing sound, written once from one thread in step and once from
    // two threads at once (as a fuse does when the format allows it): ffmpeg decodes the same
    // frames and samples from both files.
    const int width = 96, height = 64, frames = 40, rate = 44100, fps = 20;
    std::vector<std::vector<uint32_t>> pictures;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint32_t> p = Bars(width, height);
        // Shifts the picture by 7 more pixels each time, modulo 96. As 7 and 96 share no factor,
        // all 40 offsets differ, and a lost or swapped picture changes the checksums.
        std::rotate(p.begin(), p.begin() + (i * 7) % width, p.end());
        pictures.push_back(std::move(p));
    }
    std::vector<float> sound(size_t(rate) * 2 * frames / fps);
    // The left channel has half the level of the right, so exchanged channels would not go
    // unnoticed.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = 0.4f * std::sin(float(i) * 0.013f) * (i % 2 ? 1.0f : 0.5f);
    // 44100 / 20 = 2205 without remainder, so 40 blocks use up the two seconds of sound exactly.
    const int block = rate / fps;
    auto write = [&](const fs::path& path, bool twoThreads) {
        Video writer(WindowsMedia::Create());
        ASSERT_TRUE(writer);
        WindowsMediaFormat format;
        format.SetSize(width, height);
        format.SetFrameRate(fps);
        format.SetChannelMask(3);
        ASSERT_EQ(writer->Create(W(path).c_str(), &format), 0);
        EXPECT_TRUE(writer->Format()->Flags() & Bvid::kConcurrentWrites);
        auto writeSound = [&](int i) {
            return writer->WriteAudio(sound.data() + size_t(i) * block * 2, block);
        };
        auto writePicture = [&](int i) {
            Bvid::Frame frame{width * 4, pictures[size_t(i)].data()};
            return writer->WriteFrame(&frame, -1);
        };
        if (twoThreads) {
            // Both threads count failures here rather than use ASSERT: returning before the join
            // would destroy a running std::thread, which ends the program.
            std::atomic<int> failures{0};
            std::thread soundThread([&] {
                for (int i = 0; i < frames; ++i)
                    if (writeSound(i) != 0) ++failures;
            });
            for (int i = 0; i < frames; ++i)
                if (writePicture(i) != 0) ++failures;
            // Both threads must be done before CloseWrite below, since no write may follow it.
            soundThread.join();
            EXPECT_EQ(failures.load(), 0);
        } else {
            for (int i = 0; i < frames; ++i) {
                ASSERT_EQ(writeSound(i), 0);
                ASSERT_EQ(writePicture(i), 0);
            }
        }
        ASSERT_EQ(writer->CloseWrite(), 0);
    };
    testsupport::TempDir dir;
    const fs::path one = dir / "one-thread.mp4", two = dir / "two-threads.mp4";
    write(one, false);
    write(two, true);
    auto decoded = [](const fs::path& path) {
        const fs::path md5 = path.string() + ".framemd5";
        // framemd5 prints a checksum line for each decoded frame of every stream. EXPECT is used
        // because ASSERT cannot return from a lambda that yields a string.
        EXPECT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(),
                                     "-map", "0", "-f", "framemd5", "-"},
                                    md5.string(), "/dev/null"),
                  0);
        return fixtures::ReadText(md5);
    };
    const std::string a = decoded(one), b = decoded(two);
    // Two empty or cut-off listings would also be equal, so this first demands more than 80 lines:
    // 40 pictures, and over 40 more that two seconds of sound easily supply.
    EXPECT_GT(std::count(a.begin(), a.end(), '\n'), frames + 40);
    EXPECT_EQ(a, b);
}

TEST(WindowsMedia, WmvIsAsfWithWindowsMediaCodecs) {
    Video writer(WMVFile::Create());
    ASSERT_TRUE(writer);
    EXPECT_STREQ(writer->Format()->Name(), L"WMV video");
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "bars.wmv";
    WriteBars(*writer, path, 160, 120, 25, 10, 1);
    const auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "wmv2");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "10");
    EXPECT_EQ(streams[1].at("codec_name"), "wmav2");
    EXPECT_EQ(streams[1].at("channels"), "1");
    // The picture starts at 0 and the file lasts its ten pictures: the sound encoder's priming
    // (43 ms) lies before 0 rather than delaying the picture and lengthening the file (ASF
    // states one length for all its streams).
    const std::string timing = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=start_time,duration", "-of", "csv=p=0", path.string()},
        nullptr, false);
    // If ffprobe prints no number for either value, sscanf fills fewer than two and the test
    // stops, showing the text.
    double start = -1, length = -1;
    ASSERT_EQ(std::sscanf(timing.c_str(), "%lf,%lf", &start, &length), 2) << timing;
    // Both tolerances are far below the 43 ms of priming, so a delayed picture or a lengthened
    // file fails here.
    EXPECT_NEAR(start, 0.0, 0.0005);
    EXPECT_NEAR(length, 10 / 25.0, 0.0015);
}

TEST(WindowsMedia, WithoutChannelsWritesNoSound) {
    Video writer(WindowsMedia::Create());
    ASSERT_TRUE(writer);
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "silent.mp4";
    WindowsMediaFormat format;
    format.SetSize(64, 48);
    format.SetChannelMask(0);
    ASSERT_EQ(writer->Create(W(path).c_str(), &format), 0);
    float sound[8] = {};
    // Sound given to a file without a sound stream is accepted and dropped, so a caller need not
    // treat silent files apart. The probe below finds the picture stream alone.
    EXPECT_EQ(writer->WriteAudio(sound, 4), 0);
    std::vector<uint32_t> pixels = Bars(64, 48);
    Bvid::Frame frame{64 * 4, pixels.data()};
    EXPECT_EQ(writer->WriteFrame(&frame, 0), 0);
    EXPECT_EQ(writer->CloseWrite(), 0);
    const auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
}

TEST(WindowsMedia, FramesAfterSeeksMatchFfmpeg) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path file = media.File("h264.mp4");
    const std::vector<uint8_t> reference = media.Pictures("h264.mp4", true);
    ASSERT_FALSE(file.empty());
    const size_t pictureBytes = 160 * 120 * 4;
    // Two seconds at 25 fps are 50 pictures; a failed decoding gives an empty vector and stops
    // here, before any indexing.
    ASSERT_EQ(reference.size(), pictureBytes * 50);
    Video reader(WindowsMedia::Create());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Open(W(file).c_str(), 0), 0);
    const Bvid::Format* format = reader->Format();
    EXPECT_STREQ(format->Name(), L"MP4 video");
    EXPECT_EQ(format->Width(), 160);
    EXPECT_EQ(format->Height(), 120);
    EXPECT_NEAR(format->FrameRate(), 25.0, 1e-9);
    EXPECT_NEAR(reader->Duration(), 2.0, 0.05);
    EXPECT_STREQ(reader->AudioHint(), L"Media Foundation <Brevix*>");
    std::vector<uint32_t> pixels(160 * 120);
    Bvid::Frame frame{160 * 4, pixels.data()};
    // The order mixes jumps forward and back, neighbouring frames, the last and first frames, and
    // one frame twice. Frame 5 lasts from 0.20 to 0.24 s and is sought at 0.22, so rounding at a
    // frame's edge cannot pick its neighbour.
    for (int n : {30, 3, 4, 5, 49, 17, 0, 17}) {
        // Half-way into the frame's time.
        ASSERT_EQ(reader->Seek((n + 0.5) / 25.0), 0);
        ASSERT_EQ(reader->ReadFrame(&frame), 0) << n;
        EXPECT_TRUE(
            fixtures::SamePicture(pixels.data(), &reference[pictureBytes * n], pictureBytes))
            << "frame " << n;
    }
    // Without a seek, reading goes on with the next frame.
    ASSERT_EQ(reader->ReadFrame(&frame), 0);
    // The last seek showed frame 17, so 18 is due.
    EXPECT_TRUE(fixtures::SamePicture(pixels.data(), &reference[pictureBytes * 18], pictureBytes));
    EXPECT_EQ(reader->Close(), 0);
    EXPECT_EQ(reader->ReadFrame(&frame), Berr::NotOpen);
}

// With B-frames: back to the start after reading forward shows frame 0, and reading on past
// the last picture ends with 11.
TEST(WindowsMedia, SeeksBackToTheStartAndTheEndOfTheStream) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path file = media.File("h264-bframes.mp4");
    const std::vector<uint8_t> reference = media.Pictures("h264-bframes.mp4", true);
    const size_t pictureBytes = 160 * 120 * 4;
    ASSERT_EQ(reference.size(), pictureBytes * 50);
    Video reader(WindowsMedia::Create());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Open(W(file).c_str(), 0), 0);
    std::vector<uint32_t> pixels(160 * 120);
    Bvid::Frame frame{160 * 4, pixels.data()};
    // The second pass seeks after the stream has run out, so the seek must also clear the end
    // state and any pictures left in the decoder.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(reader->Seek(0), 0);
        // Frame after frame without seeking, through the end of the stream.
        for (int n = 0; n < 50; ++n) {
            // A decoder holds pictures back to put B-frames in order, so the last ones arrive only
            // if it is drained at the end of the file.
            ASSERT_EQ(reader->ReadFrame(&frame), 0) << n;
            ASSERT_TRUE(
                fixtures::SamePicture(pixels.data(), &reference[pictureBytes * n], pictureBytes))
                << "pass " << pass << ", frame " << n;
        }
        // NoAudio is the code ReadFrame gives when no picture is left.
        EXPECT_EQ(reader->ReadFrame(&frame), Berr::NoAudio);
    }
}

TEST(WindowsMedia, MissingFilesAndSoundOnlyFilesDoNotOpen) {
    auto& media = fixtures::MediaFiles::Get();
    Video reader(WindowsMedia::Create());
    ASSERT_TRUE(reader);
    EXPECT_NE(reader->Open(L"/nonexistent/file.mp4", 0), 0);
    const fs::path sound = media.File("tones.m4a");
    // Without this, a failed ffmpeg run would leave an empty path, which would not open either,
    // and the test would pass for the wrong reason.
    ASSERT_FALSE(sound.empty());
    EXPECT_NE(reader->Open(W(sound).c_str(), 0), 0);
    // After two failed opens the same reader must still count as closed.
    EXPECT_EQ(reader->Seek(0), Berr::NotOpen);
}

} // namespace
