#include "platform/cmaccel/yuv.h"

#include <algorithm>
#include <cmath>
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

// The same bytes on every run: a linear congruential sequence from `seed`.
struct TestBytes {
    unsigned seed;
    uint8_t operator()() { return uint8_t(Step() >> 16); }
    // Within low .. high.
    uint8_t operator()(int low, int high) {
        return uint8_t(low + int((Step() >> 16) % unsigned(high - low + 1)));
    }
    unsigned Step() { return seed = seed * 1103515245u + 12345u; }
};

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
                ASSERT_EQ(yp[static_cast<size_t>(y * w + x)],
                          clip(((8414 * at(x, y, 2) + 16519 * at(x, y, 1) + 3208 * at(x, y, 0) +
                                 (1 << 14)) >>
                                15) +
                               16))
                    << w << "x" << h << " at " << x << "," << y;
        // Chroma: the 4x4 pixels around each block weighted -1, 9, 9, -1 each way, with the
        // picture's edge repeated beyond it.
        const int weights[4] = {-1, 9, 9, -1};
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                long long sum[3] = {};
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const int px = std::clamp(2 * x - 1 + i, 0, w - 1);
                        const int py = std::clamp(2 * y - 1 + j, 0, h - 1);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += weights[i] * weights[j] * at(px, py, c);
                    }
                const auto [b, g, r] = sum;
                ASSERT_EQ(up[static_cast<size_t>(y * cw + x)],
                          clip(int(((-4857 * r - 9535 * g + 14392 * b + (1 << 22)) >> 23) + 128)))
                    << w << "x" << h << " at " << x << "," << y;
                ASSERT_EQ(vp[static_cast<size_t>(y * cw + x)],
                          clip(int(((14392 * r - 12052 * g - 2340 * b + (1 << 22)) >> 23) + 128)))
                    << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(Yuv, Bgra420ChromaKeepsFineColourDetailCentredOnItsBlock) {
    // Red and blue alternating in bands (a sine of eight pixels' period, across or down): the
    // chroma planes must keep the colour swing, not blur it as a block's mean does (that loses
    // 8 % of it, and its decoder's interpolation as much again), and must sit in the middle of
    // their blocks (a shifted filter moves the bands' phase).
    const int w = 64, h = 32, period = 8;
    const double pi = std::acos(-1.0);
    for (const bool across : {true, false}) {
        std::vector<uint8_t> bgra(static_cast<size_t>(w * h * 4));
        auto wave = [&](double at) { return std::sin(2 * pi * at / period); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double s = wave(across ? x : y);
                uint8_t* p = &bgra[static_cast<size_t>((y * w + x) * 4)];
                p[0] = uint8_t(std::lround(128 - 100 * s));
                p[1] = 60;
                p[2] = uint8_t(std::lround(128 + 100 * s));
                p[3] = 255;
            }
        const int cw = w / 2, ch = h / 2;
        std::vector<uint8_t> yp(static_cast<size_t>(w * h)), up(static_cast<size_t>(cw * ch)),
            vp(static_cast<size_t>(cw * ch));
        Accel::BgraToYuv420(bgra.data(), w * 4, yp.data(), w, up.data(), vp.data(), cw, w, h);
        // Away from the edges each V sample is the exact V of the wave at its block's middle.
        for (int y = 2; y < ch - 2; ++y)
            for (int x = 2; x < cw - 2; ++x) {
                const double s = wave((across ? 2 * x : 2 * y) + 0.5);
                const double r = 128 + 100 * s, b = 128 - 100 * s;
                const double luma = 0.299 * r + 0.587 * 60 + 0.114 * b;
                const double exact = 128 + 224 * (r - luma) / (1.402 * 255);
                ASSERT_NEAR(vp[static_cast<size_t>(y * cw + x)], exact, 1.5)
                    << (across ? "across" : "down") << " at " << x << "," << y;
            }
    }
}

namespace {

// BT.601 studio range in floating point, straight from the matrix (Kr 0.299, Kb 0.114).
struct Exact {
    double y, u, v;
};
Exact ExactYuv(double r, double g, double b) {
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (1.772 * 255),
            128 + 224 * (r - luma) / (1.402 * 255)};
}

// The exact R, G, B of Y, U, V under the red and blue weights kr, kb.
void ExactRgb(double kr, double kb, bool full, int y, int u, int v, double out[3]) {
    const double kg = 1 - kr - kb;
    const double l = full ? y / 255.0 : (y - 16) / 219.0;
    const double pb = full ? (u - 128) / 255.0 : (u - 128) / 224.0;
    const double pr = full ? (v - 128) / 255.0 : (v - 128) / 224.0;
    const double r = l + 2 * (1 - kr) * pr, b = l + 2 * (1 - kb) * pb;
    const double g = (l - kr * r - kb * b) / kg;
    out[0] = 255 * r;
    out[1] = 255 * g;
    out[2] = 255 * b;
}

double Clamped(double v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

} // namespace

// Half a level, and what the fixed-point factors may add near a tie.
constexpr double kRounded = 0.5 + 0.02;

TEST(Yuv, Bgra420IsExactBt601WithoutStructuredDeviations) {
    // Whole 2x2 blocks of the usual test colours: every plane is the exact value rounded, so
    // an exact decoder gives the colour bars back within a level (yellow 255, 255, 0 stays
    // itself) and any colour within what 8-bit YUV can hold.
    struct Named {
        const char* name;
        int r, g, b;
    } colours[] = {{"white", 255, 255, 255},    {"black", 0, 0, 0},       {"red", 255, 0, 0},
                   {"green", 0, 255, 0},        {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
                   {"cyan", 0, 255, 255},       {"magenta", 255, 0, 255}, {"grey", 128, 128, 128},
                   {"75% yellow", 191, 191, 0}, {"orange", 255, 128, 0},  {"dark", 16, 32, 64}};
    for (const auto& c : colours) {
        std::vector<uint8_t> bgra(4 * 4);
        for (int i = 0; i < 4; ++i) {
            bgra[size_t(4 * i)] = uint8_t(c.b);
            bgra[size_t(4 * i + 1)] = uint8_t(c.g);
            bgra[size_t(4 * i + 2)] = uint8_t(c.r);
            bgra[size_t(4 * i + 3)] = 255;
        }
        uint8_t y[4], u = 0, v = 0;
        Accel::BgraToYuv420(bgra.data(), 8, y, 2, &u, &v, 1, 2, 2);
        const Exact e = ExactYuv(c.r, c.g, c.b);
        for (uint8_t value : y)
            EXPECT_NEAR(value, e.y, kRounded) << c.name;
        EXPECT_NEAR(u, e.u, kRounded) << c.name;
        EXPECT_NEAR(v, e.v, kRounded) << c.name;
        double back[3];
        ExactRgb(0.299, 0.114, false, y[0], u, v, back);
        const bool bar =
            (c.r == 0 || c.r == 255) && (c.g == 0 || c.g == 255) && (c.b == 0 || c.b == 255);
        const int want[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i)
            if (bar)
                EXPECT_LE(std::abs(std::lround(Clamped(back[i])) - want[i]), 1) << c.name << i;
            else
                EXPECT_NEAR(Clamped(back[i]), want[i], 1.5) << c.name << " " << i;
    }
    // Over every level of each channel alone and of grey, the errors are the exact rounding's:
    // never more than half a level, and no level off by a whole one.
    for (int level = 0; level < 256; ++level) {
        for (int channel = 0; channel < 4; ++channel) {
            const int r = channel == 0 || channel == 3 ? level : 0;
            const int g = channel == 1 || channel == 3 ? level : 0;
            const int b = channel == 2 || channel == 3 ? level : 0;
            const uint8_t px[16] = {
                uint8_t(b), uint8_t(g), uint8_t(r), 255, uint8_t(b), uint8_t(g), uint8_t(r), 255,
                uint8_t(b), uint8_t(g), uint8_t(r), 255, uint8_t(b), uint8_t(g), uint8_t(r), 255};
            uint8_t y[4], u = 0, v = 0;
            Accel::BgraToYuv420(px, 8, y, 2, &u, &v, 1, 2, 2);
            const Exact e = ExactYuv(r, g, b);
            ASSERT_NEAR(y[0], e.y, kRounded) << r << " " << g << " " << b;
            ASSERT_NEAR(u, e.u, kRounded) << r << " " << g << " " << b;
            ASSERT_NEAR(v, e.v, kRounded) << r << " " << g << " " << b;
        }
    }
}

TEST(Yuv, DecodingIsExactForEachMatrixAndRangeAtEverySize) {
    // Random planes of 4:2:0, 4:2:2 and 4:4:4 at widths around the vector width: every pixel
    // is the fixed-point formula's (the vector and plain loops agree), and the formula is within
    // half a level (plus a tie's rounding) of the exact matrix.
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    struct Kind {
        double kr, kb;
        bool full;
    } kinds[] = {{Accel::kBt601Red, Accel::kBt601Blue, false},
                 {Accel::kBt709Red, Accel::kBt709Blue, false},
                 {Accel::kBt709Red, Accel::kBt709Blue, true},
                 {Accel::kBt2020Red, Accel::kBt2020Blue, false}};
    const int sizes[][2] = {{1, 1}, {2, 3}, {15, 2}, {16, 2}, {17, 3}, {33, 2}, {70, 5}};
    for (const Kind& kind : kinds) {
        const Accel::YuvMatrix m = Accel::MakeYuvMatrix(kind.kr, kind.kb, kind.full);
        for (int shiftX = 0; shiftX < 2; ++shiftX)
            for (int shiftY = 0; shiftY <= shiftX; ++shiftY)
                for (const auto& [w, h] : sizes) {
                    const int cw = (w + shiftX) >> shiftX, ch = (h + shiftY) >> shiftY;
                    const int ys = w + 5, cs = cw + 3, ds = 4 * w + 8;
                    std::vector<uint8_t> yp(size_t(ys * h)), up(size_t(cs * ch)),
                        vp(size_t(cs * ch)), out(size_t(ds * h), 7);
                    for (auto* plane : {&yp, &up, &vp})
                        for (auto& b : *plane)
                            b = next();
                    Accel::YuvToBgra(m, yp.data(), ys, up.data(), cs, vp.data(), cs, shiftX, shiftY,
                                     out.data(), ds, w, h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int Y = yp[size_t(y * ys + x)];
                            const int U = up[size_t((y >> shiftY) * cs + (x >> shiftX))];
                            const int V = vp[size_t((y >> shiftY) * cs + (x >> shiftX))];
                            const uint8_t* p = &out[size_t(y * ds + 4 * x)];
                            const int c = m.luma * (Y - m.black) + 4096;
                            const int formula[3] = {
                                (c + m.redV * (V - 128)) >> 13,
                                (c + m.greenU * (U - 128) + m.greenV * (V - 128)) >> 13,
                                (c + m.blueU * (U - 128)) >> 13};
                            double exact[3];
                            ExactRgb(kind.kr, kind.kb, kind.full, Y, U, V, exact);
                            for (int i = 0; i < 3; ++i) {
                                ASSERT_EQ(p[2 - i], std::clamp(formula[i], 0, 255))
                                    << w << "x" << h << " at " << x << "," << y;
                                ASSERT_NEAR(p[2 - i], Clamped(exact[i]), kRounded)
                                    << Y << " " << U << " " << V;
                            }
                            ASSERT_EQ(p[3], 255);
                        }
                    // Nothing written past each row's pixels.
                    for (int y = 0; y < h; ++y)
                        for (int i = 4 * w; i < ds; ++i)
                            ASSERT_EQ(out[size_t(y * ds + i)], 7);
                }
    }
}

TEST(Yuv, SmoothChromaIsTheLinearInterpolationAtTheStatedSiting) {
    // Each pixel's chroma is the chroma planes read linearly at the pixel's place, an edge
    // sample repeating beyond the edge: the same pixels as the plain conversion of chroma made
    // full size that way (the weights are quarters, so both round the same exact values).
    struct Siting {
        int shiftX, shiftY, across, down;
    } sitings[] = {{1, 1, 128, 128}, {1, 1, 0, 128}, {1, 1, 0, 0},
                   {1, 1, 128, 256}, {1, 0, 128, 0}, {1, 0, 0, 0}};
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {17, 3}, {40, 7}, {71, 6}};
    const Accel::YuvMatrix m = Accel::MakeYuvMatrix(Accel::kBt709Red, Accel::kBt709Blue, false);
    TestBytes next{5};
    // Where pixel `i` reads the chroma, in chroma samples: (i - siting) / 2 with the siting in
    // luma samples from the block's first.
    auto read = [](const uint8_t* plane, int stride, int cw, int ch, double cx, double cy) {
        auto at = [&](int x, int y) {
            return double(
                plane[size_t(std::clamp(y, 0, ch - 1) * stride + std::clamp(x, 0, cw - 1))]);
        };
        const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
        const double fx = cx - x0, fy = cy - y0;
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
               fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    };
    for (const Siting& s : sitings)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " shifts " << s.shiftX << ","
                                            << s.shiftY << " at " << s.across << "," << s.down);
            const int cw = (w + s.shiftX) >> s.shiftX, ch = (h + s.shiftY) >> s.shiftY;
            const int ys = w + 3, cs = cw + 5;
            std::vector<uint8_t> yp(size_t(ys * h)), up(size_t(cs * ch)), vp(size_t(cs * ch));
            for (auto* plane : {&yp, &up, &vp})
                for (auto& b : *plane)
                    b = next();
            std::vector<uint8_t> fullU(size_t(w * h)), fullV(size_t(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double cx = s.shiftX ? (x - s.across / 256.0) / 2 : x;
                    const double cy = s.shiftY ? (y - s.down / 256.0) / 2 : y;
                    fullU[size_t(y * w + x)] =
                        uint8_t(std::floor(read(up.data(), cs, cw, ch, cx, cy) + 0.5));
                    fullV[size_t(y * w + x)] =
                        uint8_t(std::floor(read(vp.data(), cs, cw, ch, cx, cy) + 0.5));
                }
            std::vector<uint8_t> smooth(size_t(4 * w * h)), want(size_t(4 * w * h));
            Accel::YuvToBgraSmooth(m, yp.data(), ys, up.data(), cs, vp.data(), cs, s.shiftX,
                                   s.shiftY, s.across, s.down, smooth.data(), 4 * w, w, h);
            Accel::YuvToBgra(m, yp.data(), ys, fullU.data(), w, fullV.data(), w, 0, 0, want.data(),
                             4 * w, w, h);
            ASSERT_EQ(smooth, want);
        }
}

TEST(Yuv, PicturesForAnEncoderGiveTheirChromaBackThroughBgraToYuv420) {
    // A 4:2:0 picture with centred chroma made 32-bit for an encoder and made 4:2:0 again gets
    // its chroma back to the level (colours inside the RGB cube: luma 60..180, chroma within 24
    // of neutral); each sample's colour on its block, the old road, comes back sharpened by
    // several levels, and linear interpolation blurred. Chroma read half a pixel off (sited on
    // the block's first luma sample) comes back moved, as far off as the block's.
    const int w = 38, h = 22, cw = w / 2, ch = h / 2;
    TestBytes next{11};
    std::vector<uint8_t> yp(size_t(w * h)), up(size_t(cw * ch)), vp(size_t(cw * ch));
    for (auto& b : yp)
        b = next(60, 180);
    for (auto* plane : {&up, &vp})
        for (auto& b : *plane)
            b = next(104, 152);
    const Accel::YuvMatrix m = Accel::MakeYuvMatrix(Accel::kBt601Red, Accel::kBt601Blue, false);
    // The largest difference of any chroma sample after the round trip.
    auto roundTrip = [&](const std::vector<uint8_t>& bgra) {
        std::vector<uint8_t> y2(yp.size()), u2(up.size()), v2(vp.size());
        Accel::BgraToYuv420(bgra.data(), 4 * w, y2.data(), w, u2.data(), v2.data(), cw, w, h);
        int most = 0;
        for (size_t i = 0; i < up.size(); ++i)
            most = std::max({most, std::abs(u2[i] - up[i]), std::abs(v2[i] - vp[i])});
        int lumaMost = 0;
        for (size_t i = 0; i < yp.size(); ++i)
            lumaMost = std::max(lumaMost, std::abs(y2[i] - yp[i]));
        EXPECT_LE(lumaMost, 1);
        return most;
    };
    std::vector<uint8_t> bgra(size_t(4 * w * h));
    Accel::YuvToBgraForEncoder(m, yp.data(), w, up.data(), cw, vp.data(), cw, 1, 1, 128, 128,
                               bgra.data(), 4 * w, w, h);
    EXPECT_LE(roundTrip(bgra), 1);
    Accel::YuvToBgra(m, yp.data(), w, up.data(), cw, vp.data(), cw, 1, 1, bgra.data(), 4 * w, w, h);
    EXPECT_GE(roundTrip(bgra), 4);
    Accel::YuvToBgraSmooth(m, yp.data(), w, up.data(), cw, vp.data(), cw, 1, 1, 128, 128,
                           bgra.data(), 4 * w, w, h);
    EXPECT_GE(roundTrip(bgra), 4);
    Accel::YuvToBgraForEncoder(m, yp.data(), w, up.data(), cw, vp.data(), cw, 1, 1, 0, 128,
                               bgra.data(), 4 * w, w, h);
    EXPECT_GE(roundTrip(bgra), 4);
}

TEST(Yuv, PicturesForAnEncoderAreTheirOwnInterpolationAtEverySiting) {
    // Each pixel's chroma is the planes read by the four taps of its quarter phase (an edge
    // sample repeating beyond the edge), without subsampling the plain conversion; flat chroma
    // stays flat whatever the siting.
    struct Siting {
        int shiftX, shiftY, across, down;
    } sitings[] = {{1, 1, 128, 128}, {1, 1, 0, 128}, {1, 1, 0, 0}, {1, 1, 128, 256},
                   {1, 0, 128, 0},   {0, 1, 0, 128}, {0, 0, 0, 0}};
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {17, 3}, {40, 7}};
    const Accel::YuvMatrix m = Accel::MakeYuvMatrix(Accel::kBt709Red, Accel::kBt709Blue, true);
    constexpr double taps[4][4] = {{0, 1, 0, 0},
                                   {-18 / 160.0, 146 / 160.0, 34 / 160.0, -2 / 160.0},
                                   {-10 / 160.0, 90 / 160.0, 90 / 160.0, -10 / 160.0},
                                   {-2 / 160.0, 34 / 160.0, 146 / 160.0, -18 / 160.0}};
    TestBytes next{3};
    for (const Siting& s : sitings)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " shifts " << s.shiftX << ","
                                            << s.shiftY << " at " << s.across << "," << s.down);
            const int cw = (w + s.shiftX) >> s.shiftX, ch = (h + s.shiftY) >> s.shiftY;
            std::vector<uint8_t> yp(size_t(w * h)), up(size_t(cw * ch)), vp(size_t(cw * ch));
            for (auto* plane : {&yp, &up, &vp})
                for (auto& b : *plane)
                    b = next();
            // The interpolated value of a plane at pixel (x, y), in exact arithmetic.
            auto at = [&](const std::vector<uint8_t>& plane, int x, int y) {
                auto tap = [](int i, int shift, int siting, int& first) {
                    if (!shift) {
                        first = i;
                        return 0;
                    }
                    const int quarters = 2 * i - siting / 128;
                    first = int(std::floor(quarters / 4.0));
                    return quarters - 4 * first;
                };
                int fx = 0, fy = 0;
                const int px = tap(x, s.shiftX, s.across, fx), py = tap(y, s.shiftY, s.down, fy);
                double sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k)
                        sum += taps[py][j] * taps[px][k] *
                               plane[size_t(std::clamp(fy - 1 + j, 0, ch - 1) * cw +
                                            std::clamp(fx - 1 + k, 0, cw - 1))];
                return sum;
            };
            std::vector<uint8_t> ours(size_t(4 * w * h));
            Accel::YuvToBgraForEncoder(m, yp.data(), w, up.data(), cw, vp.data(), cw, s.shiftX,
                                       s.shiftY, s.across, s.down, ours.data(), 4 * w, w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Full range BT.709: R = Y + 1.5748 e, B = Y + 1.8556 d.
                    const double luma = yp[size_t(y * w + x)];
                    const double d = at(up, x, y) - 128, e = at(vp, x, y) - 128;
                    const double r = std::clamp(luma + 1.5748 * e, 0.0, 255.0);
                    const double b = std::clamp(luma + 1.8556 * d, 0.0, 255.0);
                    const Rgb got = PixelAt(ours, size_t(y * w + x));
                    ASSERT_NEAR(got.r, r, 0.75) << x << "," << y;
                    ASSERT_NEAR(got.b, b, 0.75) << x << "," << y;
                }
        }
}

TEST(Yuv, FittedBgra420BringsColoursAtTheEdgeOfTheCubeNearerWhatADecoderMakes) {
    // Saturated colours a 32-bit picture took clipped from 4:2:0 (chroma far from neutral
    // beside bright and dark luma), and white beside others: the planes, decoded by either
    // interpolation (linear, or the encoder road's), come nearer the pixels than those of the
    // plain conversion, by a third at least. A flat area of one such colour stays as the plain
    // conversion has it.
    const int w = 48, h = 24, cw = w / 2, ch = h / 2;
    TestBytes next{17};
    std::vector<uint8_t> ys(size_t(w * h)), us(size_t(cw * ch)), vs(size_t(cw * ch));
    for (auto& b : ys)
        b = next(30, 230);
    // Chroma swinging slowly far from neutral, luma at random.
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            us[size_t(y * cw + x)] = uint8_t(std::lround(128 + 110 * std::sin(x / 2.5 + y / 4.0)));
            vs[size_t(y * cw + x)] = uint8_t(std::lround(128 + 110 * std::cos(x / 3.5 - y / 3.0)));
        }
    const Accel::YuvMatrix m = Accel::MakeYuvMatrix(Accel::kBt601Red, Accel::kBt601Blue, false);
    std::vector<uint8_t> bgra(size_t(4 * w * h));
    Accel::YuvToBgraForEncoder(m, ys.data(), w, us.data(), cw, vs.data(), cw, 1, 1, 128, 128,
                               bgra.data(), 4 * w, w, h);
    // White text on the right, and a flat white block in the last rows' first columns.
    for (int y = 4; y < 12; ++y)
        for (int x = 36; x < 44; x += 2)
            std::fill_n(&bgra[size_t(4 * (y * w + x))], 4, uint8_t(255));
    for (int y = h - 12; y < h; ++y)
        std::fill_n(&bgra[size_t(4 * y * w)], 4 * 12, uint8_t(255));
    std::vector<uint8_t> yp(ys.size()), up(us.size()), vp(vs.size());
    Accel::BgraToYuv420Fitted(bgra.data(), 4 * w, yp.data(), w, up.data(), vp.data(), cw, w, h);
    std::vector<uint8_t> yf(ys.size()), uf(us.size()), vf(vs.size());
    Accel::BgraToYuv420(bgra.data(), 4 * w, yf.data(), w, uf.data(), vf.data(), cw, w, h);
    for (int y = h - 4; y < h; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(yp[size_t(y * w + x)], 235);
    EXPECT_EQ(up[size_t((ch - 1) * cw)], 128);
    EXPECT_EQ(vp[size_t((ch - 1) * cw)], 128);
    for (int smooth = 0; smooth < 2; ++smooth) {
        auto error = [&](const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                         const std::vector<uint8_t>& v) {
            std::vector<uint8_t> out(bgra.size());
            if (smooth)
                Accel::YuvToBgraSmooth(m, y.data(), w, u.data(), cw, v.data(), cw, 1, 1, 128, 128,
                                       out.data(), 4 * w, w, h);
            else
                Accel::YuvToBgraForEncoder(m, y.data(), w, u.data(), cw, v.data(), cw, 1, 1, 128,
                                           128, out.data(), 4 * w, w, h);
            double sum = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (i % 4 != 3) sum += double(out[i] - bgra[i]) * double(out[i] - bgra[i]);
            return sum;
        };
        const double fitted = error(yp, up, vp), plain = error(yf, uf, vf);
        EXPECT_LT(fitted, plain * 2 / 3)
            << (smooth ? "linear" : "encoder road's") << " decoding " << plain;
    }
}

TEST(Yuv, FittedBgra420OfAnySizeIsNoWorseThanPlainAndForgetsTheLastPicture) {
    // Saturated colours a 32-bit picture took clipped, in pictures of odd and tiny sizes with
    // rows wider than the picture: the fit stays inside each picture, is decoded no farther from
    // the pixels than the plain conversion, leaves the row padding alone, and gives the same
    // planes whatever pictures were converted before.
    const Accel::YuvMatrix m = Accel::MakeYuvMatrix(Accel::kBt601Red, Accel::kBt601Blue, false);
    struct Picture {
        int w, h;
        std::vector<uint8_t> bgra;
    };
    // Saturated noise over one half (`right` or left) of the picture, grey elsewhere.
    auto make = [&m](int w, int h, unsigned seed, bool right) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> ys(size_t(w * h)), us(size_t(cw * ch)), vs(us.size());
        TestBytes next{seed};
        for (auto& b : ys)
            b = next(16, 235);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) {
                const bool noisy = right ? 2 * x >= cw : 2 * x < cw;
                us[size_t(r * cw + x)] = noisy ? next(0, 255) : 128;
                vs[size_t(r * cw + x)] = noisy ? next(0, 255) : 128;
            }
        Picture p{w, h, std::vector<uint8_t>(size_t(4 * w * h))};
        Accel::YuvToBgraForEncoder(m, ys.data(), w, us.data(), cw, vs.data(), cw, 1, 1, 128, 128,
                                   p.bgra.data(), 4 * w, w, h);
        return p;
    };
    struct Planes {
        std::vector<uint8_t> y, u, v;
        bool operator==(const Planes&) const = default;
    };
    static constexpr uint8_t kPadding = 0xA5;
    auto convert = [](const Picture& p, bool fitted) {
        const int cw = (p.w + 1) / 2, ch = (p.h + 1) / 2, ys = p.w + 3, cs = cw + 5;
        Planes out{std::vector<uint8_t>(size_t(ys * p.h), kPadding),
                   std::vector<uint8_t>(size_t(cs * ch), kPadding),
                   std::vector<uint8_t>(size_t(cs * ch), kPadding)};
        (fitted ? Accel::BgraToYuv420Fitted : Accel::BgraToYuv420)(
            p.bgra.data(), 4 * p.w, out.y.data(), ys, out.u.data(), out.v.data(), cs, p.w, p.h);
        for (int r = 0; r < p.h; ++r)
            for (int x = p.w; x < ys; ++x)
                EXPECT_EQ(out.y[size_t(r * ys + x)], kPadding) << p.w << "x" << p.h;
        for (int r = 0; r < ch; ++r)
            for (int x = cw; x < cs; ++x)
                EXPECT_EQ(out.u[size_t(r * cs + x)], kPadding) << p.w << "x" << p.h;
        return out;
    };
    auto error = [&m](const Picture& p, const Planes& planes) {
        const int cw = (p.w + 1) / 2, cs = cw + 5;
        std::vector<uint8_t> out(p.bgra.size());
        Accel::YuvToBgraForEncoder(m, planes.y.data(), p.w + 3, planes.u.data(), cs,
                                   planes.v.data(), cs, 1, 1, 128, 128, out.data(), 4 * p.w, p.w,
                                   p.h);
        double sum = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (i % 4 != 3) sum += double(out[i] - p.bgra[i]) * double(out[i] - p.bgra[i]);
        return sum;
    };
    std::vector<Picture> pictures;
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {37, 23}, {64, 9}, {9, 64}, {101, 67}};
    unsigned seed = 5;
    for (const auto& size : sizes)
        for (int twice = 0; twice < 2; ++twice)
            pictures.push_back(make(size[0], size[1], seed++, twice == 1));
    std::vector<Planes> first;
    for (const Picture& p : pictures) {
        first.push_back(convert(p, true));
        const double fitted = error(p, first.back()), plain = error(p, convert(p, false));
        EXPECT_LE(fitted, plain) << p.w << "x" << p.h;
        if (p.w * p.h > 100) {
            EXPECT_LT(fitted, plain * 0.9) << p.w << "x" << p.h;
        }
    }
    // Again, backwards: each picture of a size now comes first where it came second.
    for (size_t i = pictures.size(); i-- > 0;)
        EXPECT_TRUE(convert(pictures[i], true) == first[i])
            << pictures[i].w << "x" << pictures[i].h;
}
