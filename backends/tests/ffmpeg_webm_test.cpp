/*
 * Writes short generated movies through libavVideo::File and checks them from outside with
 * fixtures::ProbeStreams and, in two tests, by reading them back. A test clones the file's own
 * format, adjusts it in MakeFormat, passes it to Create, lets WriteMovie alternate sound and
 * pictures, and calls CloseWrite before anything reads the result. Paint depends only on the
 * picture's number, so a decoded picture can be compared with a freshly painted one. The last two
 * tests cover refusals: calls outside Create and CloseWrite, unusable formats and paths, and an
 * encoder that cannot start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backends/ffmpeg_audio.h"
#include "backends/ffmpeg_video.h"
#include "backends/pixmap.h"
#include "backends/tests/media_fixtures.h"

namespace {

using fixtures::TempDir;
using fixtures::W;
namespace fs = std::filesystem;

using Video = Bbase::Owned<libavVideo::File>;

// A picture that changes from frame to frame: a bar moving over a coloured ground.
void Paint(CMap& map, int n) {
    // Red carries the picture's number as n * 5. The highest picture compared is 49, giving 245,
    // which still fits the byte; from 52 on the red value would wrap round.
    map.Fill(0xff000000u | uint32_t(n * 5) << 16 | 0x8040u);
    // The bar is 16 pixels wide and is cut at the right edge, not wrapped. At n = 49 and width 160
    // it starts at 147 and e is 160, so 13 columns are drawn.
    for (int y = 0; y < map.Height(); ++y)
        for (int x = (n * 3) % map.Width(), e = std::min(x + 16, map.Width()); x < e; ++x)
            map.pixels[y * map.Width() + x] = 0xffffffffu;
}

// Writes `frames` pictures and the sound due with them in blocks of at most `block` frames,
// as fusing does: the sound up to each picture's end, then the picture.
int WriteMovie(libavVideo::File& file, int frames, double fps, int channels, int rate, int block,
               bool negativeTimes) {
    CMap map(file.Format()->Width(), file.Format()->Height());
    // The max keeps the size sensible for a silent movie, where channels is 0 and the buffer is
    // never filled.
    std::vector<float> sound(size_t(block) * std::max(channels, 1));
    int64_t written = 0;
    for (int n = 0; n < frames; ++n) {
        if (channels > 0) {
            // The due count is taken from the start of the movie, so rounding does not add up. At
            // 25 pictures a second and 44100 Hz each picture needs 1764 frames; at 30000/1001 the
            // first needs 1471 and the second brings the total to 2943, which is 1472 more.
            const int64_t due = int64_t(std::llround((n + 1) / fps * rate));
            while (written < due) {
                // The last block before a picture is short: 1764 frames in blocks of 1280 go out
                // as 1280 and 484.
                const int count = int(std::min<int64_t>(block, due - written));
                // The phase comes from written + i, so the tone runs on across block borders
                // without a jump. Channel 0 is 440 Hz and channel 1 is 660 Hz, interleaved.
                for (int i = 0; i < count; ++i)
                    for (int c = 0; c < channels; ++c)
                        sound[size_t(i) * channels + c] =
                            0.4f * std::sin(2 * M_PI * (440 + 220 * c) * (written + i) / rate);
                // The first non-zero result ends the movie and goes to the caller, which compares
                // it with 0.
                if (int r = file.WriteAudio(sound.data(), count)) return r;
                written += count;
            }
        }
        Paint(map, n);
        // With negativeTimes every picture gets -1.0 in place of its time, and the writer has to
        // place it after the one before.
        if (int r = file.WriteFrame(&map, negativeTimes ? -1.0 : n / fps)) return r;
    }
    return 0;
}

Bbase::Owned<Bvid::Format> MakeFormat(libavVideo::File& file, double fps, int mask) {
    // Works on a clone, so the file's own format stays as it was until Create. The mask decides
    // the sound: 3 gives two channels, 1 gives one and 0 gives no sound stream.
    Bbase::Owned<Bvid::Format> format(file.Format()->Clone());
    format->SetSize(160, 120);
    format->SetFrameRate(fps);
    format->SetVideoBitRate(400000);
    format->SetChannelMask(mask);
    format->SetAudioRate(44100);
    format->SetAudioBitRate(96000);
    return format;
}

TEST(WebmWriter, VideoAndSoundPassFfprobe) {
    TempDir dir;
    const fs::path path = dir / "movie.webm";
    Video file(libavVideo::File::Create());
    ASSERT_TRUE(file);
    auto format = MakeFormat(*file, 25.0, 3);
    ASSERT_EQ(file->Create(W(path).c_str(), format.get()), 0);
    EXPECT_EQ(file->Format()->Width(), 160);
    // A second Create on an open file is refused with NotOpen too, and the movie begun before it
    // must still be written whole.
    EXPECT_EQ(file->Create(W(path).c_str(), format.get()), Berr::NotOpen);
    ASSERT_EQ(WriteMovie(*file, 50, 25.0, 2, 44100, 1280, false), 0);
    ASSERT_EQ(file->CloseWrite(), 0);
    EXPECT_EQ(file->CloseWrite(), Berr::NotOpen);

    // Probing has to wait for CloseWrite, which finishes the file. The pictures are expected as
    // stream 0 and the sound as stream 1.
    auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "vp8");
    EXPECT_EQ(streams[0]["width"], "160");
    EXPECT_EQ(streams[0]["height"], "120");
    EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
    EXPECT_EQ(streams[0]["nb_read_frames"], "50");
    EXPECT_EQ(streams[1]["codec_name"], "vorbis");
    EXPECT_EQ(streams[1]["sample_rate"], "44100");
    EXPECT_EQ(streams[1]["channels"], "2");

    // Our own readers take it back: the pictures in order, the sound at its length.
    Video reader(libavVideo::File::Create());
    ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
    EXPECT_TRUE(reader->HasAudio());
    EXPECT_DOUBLE_EQ(reader->Format()->FrameRate(), 25.0);
    CMap map(160, 120), expected(160, 120);
    // Seeks to the middle of a picture's time, so rounded time stamps cannot select a neighbour:
    // picture 33 lasts from 1.32 s to 1.36 s and the seek goes to 1.34 s.
    for (int n : {0, 10, 33, 49}) {
        ASSERT_EQ(reader->Seek((n + 0.5) / 25.0), 0);
        ASSERT_EQ(reader->ReadFrame(&map), 0);
        Paint(expected, n);
        // Lossy: compare the bar's column and the ground's red channel.
        const int bar = (n * 3) % 160 + 8;
        // The low byte is blue, 0x40 on the ground and 0xff in the bar, so a value above 200 means
        // the bar is there. The offset of 8 aims at its middle, away from edges blurred by coding.
        EXPECT_GT(map.pixels[60 * 160 + bar] & 0xff, 200u) << n;
        const int ground = (bar + 60) % 160;
        // Sixty columns on, modulo the width, is always ground: for n = 49 the bar is tested at
        // 155 and the ground at 55. Red grows by 5 a picture, so a tolerance of 16 is about three
        // pictures.
        EXPECT_NEAR(double(map.pixels[60 * 160 + ground] >> 16 & 0xff),
                    double(expected.pixels[60 * 160 + ground] >> 16 & 0xff), 16)
            << n;
    }
    Bbase::Owned<Bap::AudioFile> sound(libav::File::New());
    ASSERT_EQ(sound->Open(W(path).c_str(), 0), 0);
    std::vector<float> block(4096 * 2);
    int64_t total = 0;
    // Read returns frames, not samples, hence the buffer of 4096 * 2 floats. Zero or a negative
    // error code ends the loop, and an early error then shows up as a total that is too short.
    for (int got; (got = sound->Read(block.data(), 4096)) > 0;)
        total += got;
    // 50 pictures at 25 a second last 2 s, which is 88200 frames; the margin leaves room for the
    // encoder's frame size.
    EXPECT_NEAR(double(total), 88200.0, 2048.0);
}

TEST(WebmWriter, NtscRateAndTimesFollowingThePreviousFrame) {
    TempDir dir;
    const fs::path path = dir / "ntsc.webm";
    Video file(libavVideo::File::Create());
    auto format = MakeFormat(*file, 30000.0 / 1001.0, 3);
    ASSERT_EQ(file->Create(W(path).c_str(), format.get()), 0);
    // The last argument sends -1.0 for all 30 pictures, so the rate probed below comes from the
    // format alone.
    ASSERT_EQ(WriteMovie(*file, 30, 30000.0 / 1001.0, 2, 44100, 1000, true), 0);
    ASSERT_EQ(file->CloseWrite(), 0);
    auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["r_frame_rate"], "30000/1001");
    EXPECT_EQ(streams[0]["nb_read_frames"], "30");
}

TEST(WebmWriter, NoChannelsWritesVideoOnly) {
    TempDir dir;
    const fs::path path = dir / "silent.webm";
    Video file(libavVideo::File::Create());
    auto format = MakeFormat(*file, 25.0, 0);
    ASSERT_EQ(file->Create(W(path).c_str(), format.get()), 0);
    float sample[2] = {};
    // The file is open here, but without a sound stream WriteAudio answers as if it were not.
    EXPECT_EQ(file->WriteAudio(sample, 1), Berr::NotOpen);
    ASSERT_EQ(WriteMovie(*file, 20, 25.0, 0, 44100, 1280, false), 0);
    ASSERT_EQ(file->CloseWrite(), 0);
    auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "vp8");
    EXPECT_EQ(streams[0]["nb_read_frames"], "20");
}

TEST(WebmWriter, SoundInOddBlocksKeepsItsLength) {
    // Blocks that do not divide into encoder frames; the last partial frame is written too.
    TempDir dir;
    const fs::path path = dir / "odd.webm";
    Video file(libavVideo::File::Create());
    auto format = MakeFormat(*file, 25.0, 1);
    ASSERT_EQ(file->Create(W(path).c_str(), format.get()), 0);
    EXPECT_EQ(file->Format()->Channels(), 1);
    // Each picture's 1764 frames go out as 777, 777 and 210, so the writer has to gather samples
    // across calls.
    ASSERT_EQ(WriteMovie(*file, 25, 25.0, 1, 44100, 777, false), 0);
    // These frames come after the last picture, so the sound ends a little later than the video:
    // 44100 + 77 frames in total.
    std::vector<float> tail(77, 0.1f);
    ASSERT_EQ(file->WriteAudio(tail.data(), 77), 0);
    ASSERT_EQ(file->CloseWrite(), 0);
    auto streams = fixtures::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1]["channels"], "1");
    Bbase::Owned<Bap::AudioFile> sound(libav::File::New());
    ASSERT_EQ(sound->Open(W(path).c_str(), 0), 0);
    std::vector<float> block(4096);
    int64_t total = 0;
    for (int got; (got = sound->Read(block.data(), 4096)) > 0;)
        total += got;
    EXPECT_NEAR(double(total), 44100.0 + 77, 2048.0);
}

TEST(WebmWriter, FormatValuesAndRefusals) {
    Video file(libavVideo::File::Create());
    ASSERT_TRUE(file);
    // The values a new file offers before anything is set; f stays the file's own format
    // throughout the test.
    Bvid::Format* f = file->Format();
    EXPECT_EQ(f->Width(), 640);
    EXPECT_EQ(f->Height(), 480);
    EXPECT_DOUBLE_EQ(f->FrameRate(), 30.0);
    EXPECT_EQ(f->AudioRate(), 44100);
    EXPECT_EQ(f->Channels(), 2);
    EXPECT_EQ(f->ChannelMask(), 3);
    EXPECT_EQ(f->VideoBitRate(), 10000000);
    EXPECT_EQ(f->AudioBitRate(), 128000);
    EXPECT_EQ(std::wstring(f->Extension()), L"WebM");
    EXPECT_EQ(f->Name(), libavVideo::Format::FamilyName);
    Bbase::Owned<Bvid::Format> clone(f->Clone());
    EXPECT_EQ(clone->SetAudioRate(22050), Berr::NotSupported);
    EXPECT_EQ(clone->SetAudioRate(48000), 0);
    // The channel count follows from the bits set in the mask: 0x1ff has nine and is refused, 0x3f
    // has six and gives six channels.
    EXPECT_EQ(clone->SetChannelMask(0x1ff), Berr::NotSupported);
    EXPECT_EQ(clone->SetChannelMask(0x3f), 0);
    EXPECT_EQ(clone->Channels(), 6);
    EXPECT_EQ(clone->SetFrameRate(0), Berr::NotSupported);
    EXPECT_EQ(clone->SetFrameRate(-5), Berr::NotSupported);
    EXPECT_EQ(f->AudioRate(), 44100); // the clone is separate

    TempDir dir;
    const std::wstring path = W(dir / "x.webm");
    CMap map(640, 480);
    float sample[2] = {};
    EXPECT_EQ(file->WriteAudio(sample, 1), Berr::NotOpen);
    EXPECT_EQ(file->WriteFrame(&map, 0), Berr::NotOpen);
    EXPECT_EQ(file->CloseWrite(), Berr::NotOpen);
    // A format of another class must be turned down by Create, whatever values it holds.
    StreamFormat foreign;
    EXPECT_EQ(file->Create(path.c_str(), &foreign), Berr::BadFormat);
    clone->SetSize(0, 480);
    EXPECT_EQ(file->Create(path.c_str(), clone.get()), Berr::BadFormat);
    // VP8 keeps a picture's width in 14 bits, so 16383 is the largest it can hold.
    clone->SetSize(20000, 480);
    EXPECT_EQ(file->Create(path.c_str(), clone.get()), Berr::BadFormat);
    // A usable size again, so that the missing folder is what makes Create fail.
    clone->SetSize(64, 48);
    EXPECT_EQ(file->Create(L"/nonexistent/folder/x.webm", clone.get()), Berr::CreateFailed);
}

// Encoders start before the file is made: a sound encoder that refuses its settings leaves no
// file at a new path and an existing file as it was, and the writer then writes a good file.
TEST(WebmWriter, AnEncoderThatCannotStartLeavesNothingAtThePath) {
    TempDir dir;
    Video file(libavVideo::File::Create());
    ASSERT_TRUE(file);
    Bbase::Owned<Bvid::Format> refused = MakeFormat(*file, 30, 3);
    refused->SetAudioBitRate(5000000); // far beyond what Vorbis takes for stereo
    const fs::path fresh = dir / "new.webm";
    EXPECT_EQ(file->Create(W(fresh).c_str(), refused.get()), Berr::CodecFailure);
    EXPECT_FALSE(fs::exists(fresh));
    const fs::path kept = dir / "kept.webm";
    { std::ofstream(kept) << "older"; }
    EXPECT_EQ(file->Create(W(kept).c_str(), refused.get()), Berr::CodecFailure);
    // The file must still hold the five bytes of "older"; a Create that emptied it first would
    // leave 0.
    EXPECT_EQ(fs::file_size(kept), 5u);
    Bbase::Owned<Bvid::Format> good = MakeFormat(*file, 30, 3);
    // The same writer is used after two refused calls, which shows that a failed Create leaves it
    // ready for another.
    ASSERT_EQ(file->Create(W(fresh).c_str(), good.get()), 0);
    ASSERT_EQ(WriteMovie(*file, 5, 30, 2, 44100, 1024, false), 0);
    ASSERT_EQ(file->CloseWrite(), 0);
    auto streams = fixtures::ProbeStreams(fresh);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["nb_read_frames"], "5");
}

} // namespace
