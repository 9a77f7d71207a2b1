/*
 * Checks the conversion of video frames to 32-bit pixels and the deinterlacer. MakeReference has
 * ffmpeg produce a test picture and its own BGRA version of the same bytes; the code converts
 * those bytes into a Picture, and ExpectCloseToReference compares the two. Where ffmpeg is missing
 * those tests are skipped. The remaining tests use small hand-made buffers, where strides,
 * padding, alpha and rounding can be checked exactly.
 */
#include "audiofile/picture.h"
#include "testsupport/support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Owns the pixel memory that frame points into. A copy's frame would still point at the original's
// words, so pass it by reference. The fill value marks pixels the conversion has not touched.
struct Picture {
    Picture(int w, int h, int strideBytes, uint32_t fill = 0xDEADBEEF)
        : width(w), height(h), words(static_cast<size_t>(strideBytes / 4) * h, fill) {
        frame.stride = strideBytes;
        frame.pixels = words.data();
    }
    // The stride is in bytes, so it is divided by 4 to step in pixels. An x beyond the width is
    // allowed as long as it stays within the stride, which lets a test look at row padding.
    uint32_t At(int x, int y) const { return words[static_cast<size_t>(y * frame.stride / 4 + x)]; }
    int width, height;
    std::vector<uint32_t> words;
    Bvid::Frame frame;
};

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes a colour-bar picture with ffmpeg in the given pixel format, and ffmpeg's own
// conversion of that same data to 32-bit BGRA. False when ffmpeg is not there.
bool MakeReference(const fs::path& dir, const char* pixfmt, int w, int h, std::vector<uint8_t>& yuv,
                   std::vector<uint8_t>& bgra) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const fs::path raw = dir / "in.raw";
    const fs::path out = dir / "out.bgra";
    const fs::path log = dir / "ffmpeg.log";
    std::vector<std::string> make = testsupport::Words(
        {"ffmpeg"}, "-v error -y -f lavfi -i smptebars=size=" + size +
                        ":rate=1 -frames:v 1 -pix_fmt " + pixfmt + " -f rawvideo");
    // The paths are added as arguments of their own and not through Words, so a blank in the
    // directory name cannot split them.
    make.push_back(raw.string());
    // Starts from the raw file just written instead of generating the bars again, so both
    // converters work on identical input bytes.
    std::vector<std::string> convert = testsupport::Words(
        {"ffmpeg"}, "-v error -y -f rawvideo -pix_fmt " + std::string(pixfmt) + " -s " + size);
    convert.insert(convert.end(), {"-i", raw.string()});
    convert = testsupport::Words(convert, "-pix_fmt bgra -f rawvideo");
    convert.push_back(out.string());
    if (testsupport::Tool(make, log.string()) != 0 || testsupport::Tool(convert, log.string()) != 0)
        return false;
    yuv = ReadAll(raw);
    bgra = ReadAll(out);
    // Four bytes a pixel; an incomplete output counts as no reference at all.
    return bgra.size() == static_cast<size_t>(w * h * 4);
}

// Compares away from colour edges, where chroma subsampling and interpolation choices differ.
void ExpectCloseToReference(const Picture& p, const std::vector<uint8_t>& ref, int tolerance) {
    int compared = 0;
    for (int y = 1; y + 1 < p.height; ++y)
        for (int x = 2; x + 2 < p.width; ++x) {
            const uint8_t* r = &ref[static_cast<size_t>((y * p.width + x) * 4)];
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -2; dx <= 2 && uniform; ++dx)
                    uniform =
                        std::memcmp(r, &ref[static_cast<size_t>(((y + dy) * p.width + x + dx) * 4)],
                                    3) == 0;
            if (!uniform) continue;
            const uint32_t v = p.At(x, y);
            // The lowest byte of the word is blue, then green, red and alpha, the same order as
            // the bytes of the BGRA reference.
            const int got[4] = {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF),
                                int(v >> 24)};
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[c], r[c], tolerance) << x << "," << y << " c" << c;
            ASSERT_EQ(got[3], 255);
            ++compared;
        }
    // Guards against a test that passes because nothing was compared: for 64 x 48 more than 1024
    // pixels must have had uniform surroundings.
    EXPECT_GT(compared, p.width * p.height / 3);
}

class PictureTest : public ::testing::Test {
protected:
    testsupport::TempDir temp_{"clipmere-pic"};
    fs::path dir_ = temp_.Path();
};

} // namespace

TEST_F(PictureTest, Planar420MatchesFfmpeg) {
    const int w = 64, h = 48;
    std::vector<uint8_t> yuv, ref;
    if (!MakeReference(dir_, "yuv420p", w, h, yuv, ref)) GTEST_SKIP() << "ffmpeg not available";
    ASSERT_EQ(yuv.size(), static_cast<size_t>(w * h * 3 / 2));

    Picture p(w, h, w * 4 + 16); // a frame stride wider than the picture
    ASSERT_TRUE(YuvToRgb32(YuvPlanarUV, yuv.data(), 0, h, p.frame, w, h));
    ExpectCloseToReference(p, ref, 3);

    // The same data with the chroma planes swapped reads as kind 2.
    std::vector<uint8_t> yv12(yuv);
    // For 64 x 48 the luma plane has 3072 bytes and both chroma planes have 768, so the two copies
    // below exchange the ranges starting at 3072 and 3840.
    const size_t luma = static_cast<size_t>(w * h), chroma = luma / 4;
    std::copy(yuv.begin() + luma, yuv.begin() + luma + chroma, yv12.begin() + luma + chroma);
    std::copy(yuv.begin() + luma + chroma, yuv.end(), yv12.begin() + luma);
    Picture q(w, h, w * 4);
    ASSERT_TRUE(YuvToRgb32(YuvPlanarVU, yv12.data(), -w, h, q.frame, w, h)); // negative: magnitude
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(q.At(x, y), p.At(x, y));
}

TEST_F(PictureTest, Planar420WithPaddedRowsFindsItsPlanes) {
    // The chroma starts after stride x rows = 960 bytes. Taking the visible height instead would
    // start it at 48 x 16 = 768, where luma bytes of 235 would be read as colour and the result
    // would not be white.
    const int w = 32, h = 16, rows = 20, stride = 48; // decoder padding below and right
    std::vector<uint8_t> buf(static_cast<size_t>(stride * rows * 3 / 2), 0);
    std::fill(buf.begin(), buf.begin() + stride * rows, 235); // white luma
    std::fill(buf.begin() + stride * rows, buf.end(), 128);   // neutral chroma
    Picture p(w, h, w * 4);
    ASSERT_TRUE(YuvToRgb32(YuvPlanarUV, buf.data(), stride, rows, p.frame, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(p.At(x, y), 0xFFFFFFFFu);
}

TEST_F(PictureTest, Packed422MatchesFfmpeg) {
    const int w = 64, h = 48;
    std::vector<uint8_t> yuy2, ref;
    if (!MakeReference(dir_, "yuyv422", w, h, yuy2, ref)) GTEST_SKIP() << "ffmpeg not available";
    Picture p(w, h, w * 4);
    ASSERT_TRUE(YuvToRgb32(YuvPacked422, yuy2.data(), 0, h, p.frame, w, h));
    ExpectCloseToReference(p, ref, 3);
}

TEST(YuvToRgb32, ThirtyTwoBitCopiesSetAlphaAndFlipBottomUp) {
    const int w = 3, h = 2;
    // Source rows of 4 pixels (16 bytes), alpha 0.
    const uint32_t src[8] = {0x00000001, 0x00000002, 0x00000003, 0x0000FFFF,
                             0x00000011, 0x00000012, 0x00000013, 0x0000FFFF};
    const auto* bytes = reinterpret_cast<const uint8_t*>(src);
    Picture p(w, h, 16);
    ASSERT_TRUE(YuvToRgb32(Yuv32Bit, bytes, 16, h, p.frame, w, h)); // equal strides
    EXPECT_EQ(p.At(0, 0), 0xFF000001u);
    EXPECT_EQ(p.At(2, 1), 0xFF000013u);
    EXPECT_EQ(p.At(3, 0), 0x0000FFFFu); // padding copied by the block copy, not made opaque

    // The target stride of 12 differs from the source's 16, so rows cannot be copied as one block.
    // The negative source stride makes the last source row the first one out.
    Picture q(w, h, 12);
    ASSERT_TRUE(YuvToRgb32(Yuv32Bit, bytes, -16, h, q.frame, w, h)); // bottom-up
    EXPECT_EQ(q.At(0, 0), 0xFF000011u);
    EXPECT_EQ(q.At(2, 1), 0xFF000003u);

    Picture r(w, h, 16);
    ASSERT_TRUE(YuvToRgb32(Yuv32Bit, bytes, 0, h, r.frame, w, h)); // 0: packed rows of 3
    EXPECT_EQ(r.At(0, 1), 0xFF00FFFFu);                            // src[3] starts row 1
}

TEST(YuvToRgb32, UnknownKindWritesNothing) {
    Picture p(4, 4, 16);
    const uint8_t src[64] = {};
    // Values just outside the known kinds; a refusal has to leave the target untouched, which the
    // fill value reveals.
    for (int kind : {-1, 4, 5}) {
        EXPECT_FALSE(YuvToRgb32(kind, src, 0, 4, p.frame, 4, 4));
        for (uint32_t v : p.words)
            ASSERT_EQ(v, 0xDEADBEEFu);
    }
}

TEST(Deinterlace, AveragesRowPairsRoundingDown) {
    Picture p(2, 3, 8);
    p.words = {0x01020304, 0xFF000000, 0x02030405, 0x01000000, 0x7F7F7F7F, 0x00000000};
    // Assigning to a vector can move its storage, so the frame's pointer is taken again.
    p.frame.pixels = p.words.data();
    Deinterlace(p.frame, 2, 3);
    EXPECT_EQ(p.words[0], 0x01020304u); // (1+2)/2, (2+3)/2 ... round down
    EXPECT_EQ(p.words[2], 0x01020304u);
    // The sum of 255 and 1 is 256, which needs more than 8 bits; an overflow within the byte would
    // give 0 instead of 0x80. Both rows of the pair receive the average.
    EXPECT_EQ(p.words[1], 0x80000000u); // (255+1)/2
    EXPECT_EQ(p.words[3], 0x80000000u);
    EXPECT_EQ(p.words[4], 0x7F7F7F7Fu); // a last row without a partner is left alone
}
