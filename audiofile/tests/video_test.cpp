/*
 * Checks the default answers of the video format base class and the behaviour of StreamImage, a
 * stream that delivers one still picture as its frames. Each stream test hands over a small
 * picture with SetImage, then reads into a buffer prefilled with other values, so untouched pixels
 * can be told from written ones. Frames carry their row size in bytes, at 4 bytes a pixel, and the
 * tests vary it against the picture's 3 by 2 pixels.
 */
#include "audiofile/video.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Overrides Clone alone, so the other calls reach the base class defaults.
class BareFormat : public Bvid::Format {
public:
    Bvid::Format* Clone() const override { return new BareFormat; }
};

class SizedFormat : public Bvid::Format {
public:
    int Width() const override { return 3; }
    int Height() const override { return 2; }
    double FrameRate() const override { return 25.0; }
    Bvid::Format* Clone() const override { return new SizedFormat; }
};

} // namespace

TEST(VideoFormat, DefaultsAnswerNotSupportedAndZero) {
    BareFormat f;
    EXPECT_EQ(f.SetChannelMask(3), 18);
    EXPECT_EQ(f.SetAudioRate(44100), 18);
    EXPECT_EQ(f.SetAudioBitRate(128000), 18);
    EXPECT_EQ(f.SetSize(640, 480), 18);
    EXPECT_EQ(f.SetFrameRate(30.0), 18);
    EXPECT_EQ(f.SetVideoBitRate(1000000), 18);
    // The OR of these values is zero only if every one of them is zero.
    EXPECT_EQ(f.Flags() | f.ChannelMask() | f.Channels() | f.AudioRate() | f.AudioBitRate() |
                  f.Width() | f.Height() | f.VideoBitRate(),
              0);
    EXPECT_EQ(f.FrameRate(), 0.0);
    // The default Equals says no even to the object itself.
    EXPECT_FALSE(f.Equals(&f));
    EXPECT_EQ(f.Name(), nullptr);
    EXPECT_EQ(f.Description(), nullptr);
    EXPECT_EQ(f.Extension(), nullptr);
}

TEST(StreamImage, WithoutPictureDeliversTransparentFrames) {
    StreamImage s;
    ASSERT_EQ(s.SetImage(Bvid::Frame{}, SizedFormat(), 4.5), 0);
    EXPECT_EQ(s.Format()->Width(), 3);
    EXPECT_EQ(s.Format()->Height(), 2);
    EXPECT_EQ(s.Format()->FrameRate(), 25.0);
    EXPECT_EQ(s.Duration(), 4.5);
    std::vector<uint32_t> out(8, 0x12345678);
    // 16 bytes a row is 4 pixels, one more than the width of 3; the spare pixel must be cleared
    // too, hence 8 zeros.
    Bvid::Frame frame{16, out.data()};
    EXPECT_EQ(s.ReadFrame(&frame), 0);
    for (uint32_t v : out)
        EXPECT_EQ(v, 0u);
}

TEST(StreamImage, CopiesThePictureAndEveryFrameIsTheSame) {
    std::vector<uint32_t> picture = {1, 2, 3, 4, 5, 6};
    StreamImage s;
    ASSERT_EQ(s.SetImage(Bvid::Frame{12, picture.data()}, SizedFormat(), 1.0), 0);
    picture.assign(6, 0); // the stream keeps its own copy
    std::vector<uint32_t> out(6, 9);
    Bvid::Frame frame{12, out.data()};
    // Seeking must not change what is read, since the picture is the same at every time.
    EXPECT_EQ(s.Seek(0.5), 0);
    EXPECT_EQ(s.ReadFrame(&frame), 0);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(StreamImage, WiderFrameGetsRowsAtTheirStart) {
    std::vector<uint32_t> picture = {1, 2, 3, 4, 5, 6};
    StreamImage s;
    ASSERT_EQ(s.SetImage(Bvid::Frame{12, picture.data()}, SizedFormat(), 1.0), 0);
    std::vector<uint32_t> out(8, 9);
    Bvid::Frame wide{16, out.data()};
    EXPECT_EQ(s.ReadFrame(&wide), 0);
    // The fourth pixel of each row keeps its 9: with a picture present, only the 3 picture pixels
    // are written.
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 3, 9, 4, 5, 6, 9}));
    // A narrower frame receives the start of each row.
    std::vector<uint32_t> narrow(4, 9);
    // 8 bytes a row leaves room for 2 pixels, so 3 and 6 are dropped and the second row still
    // starts at 4.
    Bvid::Frame slim{8, narrow.data()};
    EXPECT_EQ(s.ReadFrame(&slim), 0);
    EXPECT_EQ(narrow, (std::vector<uint32_t>{1, 2, 4, 5}));
}

TEST(StreamImage, CloseFreesThePictureAndWritingIsNotSupported) {
    std::vector<uint32_t> picture(6, 7);
    Bbase::Owned<StreamImage> s(new StreamImage);
    ASSERT_EQ(s->SetImage(Bvid::Frame{12, picture.data()}, SizedFormat(), 1.0), 0);
    EXPECT_EQ(s->Close(), 0);
    std::vector<uint32_t> out(6, 9);
    Bvid::Frame frame{12, out.data()};
    // After Close, reading still succeeds but gives transparent pixels, as for a stream without a
    // picture.
    EXPECT_EQ(s->ReadFrame(&frame), 0);
    EXPECT_EQ(out, std::vector<uint32_t>(6, 0));
    EXPECT_EQ(s->Open(L"x", 0), 18);
    EXPECT_EQ(s->Create(L"x", nullptr), 18);
    EXPECT_EQ(s->WriteAudio(nullptr, 0), 18);
    EXPECT_EQ(s->WriteFrame(&frame, -1.0), 18);
    EXPECT_EQ(s->CloseWrite(), 18);
    EXPECT_FALSE(s->HasAudio());
    EXPECT_EQ(s->AudioHint(), nullptr);
    EXPECT_EQ(s->Name(), nullptr);
    // The stream's own format cannot be cloned; callers must be ready for null.
    EXPECT_EQ(s->Format()->Clone(), nullptr);
}

TEST(StreamFormat, FrameRateIsThirtyUntilSet) {
    StreamFormat f;
    EXPECT_EQ(f.FrameRate(), 30.0);
    EXPECT_EQ(f.SetFrameRate(24.0), 0);
    EXPECT_EQ(f.SetSize(10, 20), 0);
    EXPECT_EQ(f.FrameRate(), 24.0);
    EXPECT_EQ(f.Width() * f.Height(), 200);
    // Size and frame rate can be set, but the audio setters keep the base class refusal.
    EXPECT_EQ(f.SetAudioRate(44100), 18);
}
