#include "platform/cmaccel/yuv.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

Rgb PixelAt(const std::vector<uint8_t>& bgra, size_t index) {
    return {bgra[index * 4 + 2], bgra[index * 4 + 1], bgra[index * 4]};
}

} // namespace

TEST(Yuv, StudioRangeReferenceColours) {
    // BT.601 studio-range values of the usual test colours (Y, U, V) -> R, G, B.
    struct Case {
        uint8_t y, u, v;
        Rgb rgb;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}},        {235, 128, 128, {255, 255, 255}},
        {126, 128, 128, {128, 128, 128}}, {81, 90, 240, {255, 0, 0}},
        {145, 54, 34, {0, 255, 0}},       {41, 240, 110, {0, 0, 255}},
        {0, 128, 128, {0, 0, 0}},         {255, 255, 255, {255, 125, 255}},
    };
    for (const auto& c : cases) {
        const uint8_t yuy2[4] = {c.y, c.u, c.y, c.v};
        std::vector<uint8_t> out(8, 0);
        Accel::Yuv422ToBgra(yuy2, 4, out.data(), 8, 2, 1);
        const Rgb got = PixelAt(out, 1);
        EXPECT_NEAR(got.r, c.rgb.r, 2) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_NEAR(got.g, c.rgb.g, 2) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_NEAR(got.b, c.rgb.b, 2) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_EQ(out[3], 255);
        EXPECT_EQ(out[7], 255);

        const uint8_t yp[1] = {c.y}, up[1] = {c.u}, vp[1] = {c.v};
        std::vector<uint8_t> planar(4, 0);
        Accel::Yuv420ToBgra(yp, 1, up, vp, 1, planar.data(), 4, 1, 1);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), planar);
    }
}

TEST(Yuv, OddWidthPackedRowEndsOnHalfAPair) {
    // Three pixels: a full pair and half of one; the last takes V from the pair before.
    const uint8_t yuy2[6] = {235, 128, 235, 240, 81, 90};
    std::vector<uint8_t> out(12, 0);
    Accel::Yuv422ToBgra(yuy2, 6, out.data(), 12, 3, 1);
    EXPECT_NEAR(PixelAt(out, 2).r, 255, 2);
    EXPECT_NEAR(PixelAt(out, 2).g, 0, 2);
}

TEST(Yuv, Bgra420RoundTripStaysClose) {
    // Smooth picture (2x2 blocks of one colour, as chroma subsampling assumes).
    const int w = 34, h = 22;
    std::vector<uint8_t> bgra(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[static_cast<size_t>((y * w + x) * 4)];
            p[0] = static_cast<uint8_t>((x / 2) * 7);
            p[1] = static_cast<uint8_t>((y / 2) * 11);
            p[2] = static_cast<uint8_t>(255 - (x / 2) * 5);
            p[3] = 255;
        }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> yp(static_cast<size_t>(w * h)), up(static_cast<size_t>(cw * ch)),
        vp(static_cast<size_t>(cw * ch));
    Accel::BgraToYuv420(bgra.data(), w * 4, yp.data(), w, up.data(), vp.data(), cw, w, h);
    for (uint8_t v : yp)
        ASSERT_TRUE(v >= 16 && v <= 235);
    std::vector<uint8_t> back(bgra.size());
    Accel::Yuv420ToBgra(yp.data(), w, up.data(), vp.data(), cw, back.data(), w * 4, w, h);
    for (size_t i = 0; i < bgra.size(); ++i)
        ASSERT_NEAR(back[i], bgra[i], 3) << i;
}

TEST(Yuv, Bgra420HandlesOddSizes) {
    const int w = 3, h = 3;
    std::vector<uint8_t> bgra(static_cast<size_t>(w * h * 4), 200);
    std::vector<uint8_t> yp(9), up(4), vp(4);
    Accel::BgraToYuv420(bgra.data(), w * 4, yp.data(), w, up.data(), vp.data(), 2, w, h);
    for (uint8_t u : up)
        EXPECT_EQ(u, 128);
    for (uint8_t v : vp)
        EXPECT_EQ(v, 128);
    EXPECT_NEAR(yp[8], 16 + 200 * 219 / 255, 1);
}

TEST(Yuv, Bgra420MatchesTheFixedPointFormulaAtEverySize) {
    // Every value the conversion can meet, at widths and heights around the vector widths,
    // with padded rows: each plane must equal the fixed-point formula exactly.
    auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    const int sizes[][2] = {{1, 1},  {2, 2},  {15, 3}, {16, 2},   {17, 5},
                            {31, 4}, {32, 7}, {33, 1}, {640, 36}, {641, 9}};
    for (const auto& [w, h] : sizes) {
        const int stride = w * 4 + 12, cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> bgra(static_cast<size_t>(stride * h));
        for (auto& b : bgra)
            b = next();
        // Saturated corners: all black, all white, pure primaries.
        const uint8_t corners[][4] = {
            {0, 0, 0, 0}, {255, 255, 255, 255}, {255, 0, 0, 9}, {0, 0, 255, 0}};
        for (int i = 0; i < 4 && i < w * h; ++i)
            std::copy(corners[i], corners[i] + 4,
                      &bgra[static_cast<size_t>((i / w) * stride + (i % w) * 4)]);
        std::vector<uint8_t> yp(static_cast<size_t>(w * h), 1), up(static_cast<size_t>(cw * ch), 1),
            vp(static_cast<size_t>(cw * ch), 1);
        Accel::BgraToYuv420(bgra.data(), stride, yp.data(), w, up.data(), vp.data(), cw, w, h);
        auto at = [&](int x, int y, int c) {
            return int(bgra[static_cast<size_t>(y * stride + x * 4 + c)]);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(
                    yp[static_cast<size_t>(y * w + x)],
                    clip(((66 * at(x, y, 2) + 129 * at(x, y, 1) + 25 * at(x, y, 0) + 128) >> 8) +
                         16))
                    << w << "x" << h << " at " << x << "," << y;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const int x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
                const int y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
                int sum[3] = {};
                for (int c = 0; c < 3; ++c)
                    sum[c] = at(x0, y0, c) + at(x1, y0, c) + at(x0, y1, c) + at(x1, y1, c);
                const auto [b, g, r] = sum;
                ASSERT_EQ(up[static_cast<size_t>(y * cw + x)],
                          clip(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128))
                    << w << "x" << h << " at " << x << "," << y;
                ASSERT_EQ(vp[static_cast<size_t>(y * cw + x)],
                          clip(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128))
                    << w << "x" << h << " at " << x << "," << y;
            }
    }
}
