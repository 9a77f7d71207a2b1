#include "platform/cmaccel/shrink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The filter written out plainly: the cubic of B = 0 and the given C stretched over the reduction,
// applied in two dimensions at once in double precision, samples beyond an edge repeating it.
double Cubic(double x, double c) {
    x = std::fabs(x);
    if (x < 1) return (2 - c) * x * x * x - (3 - c) * x * x + 1;
    if (x < 2) return -c * x * x * x + 5 * c * x * x - 8 * c * x + 4 * c;
    return 0;
}

struct Geometry {
    int sourceWidth, sourceHeight, width, height;
    int sourceAcross, sourceDown, across, down;
    double sharpness = Accel::PlaneShrink::kSharpness;
};

std::vector<double> Reference(const std::vector<uint8_t>& source, const Geometry& g) {
    const double rx = double(g.sourceWidth) / g.width, ry = double(g.sourceHeight) / g.height;
    const double sx = std::max(1.0, rx), sy = std::max(1.0, ry);
    std::vector<double> out;
    for (int y = 0; y < g.height; ++y) {
        const double v = (y + g.down / 256.0) * ry - g.sourceDown / 256.0;
        for (int x = 0; x < g.width; ++x) {
            const double u = (x + g.across / 256.0) * rx - g.sourceAcross / 256.0;
            double sum = 0, weights = 0;
            for (int j = int(std::floor(v - 2 * sy)); j <= int(std::ceil(v + 2 * sy)); ++j)
                for (int i = int(std::floor(u - 2 * sx)); i <= int(std::ceil(u + 2 * sx)); ++i) {
                    const double w =
                        Cubic((i - u) / sx, g.sharpness) * Cubic((j - v) / sy, g.sharpness);
                    const int ci = std::clamp(i, 0, g.sourceWidth - 1);
                    const int cj = std::clamp(j, 0, g.sourceHeight - 1);
                    sum += w * source[size_t(cj) * size_t(g.sourceWidth) + size_t(ci)];
                    weights += w;
                }
            out.push_back(std::clamp(sum / weights, 0.0, 255.0));
        }
    }
    return out;
}

std::vector<uint8_t> Shrunk(const std::vector<uint8_t>& source, const Geometry& g,
                            Accel::ShrinkKernels kernels) {
    Accel::PlaneShrink shrink(g.sourceWidth, g.sourceHeight, g.width, g.height, g.sourceAcross,
                              g.sourceDown, g.across, g.down, g.sharpness);
    // Rows wider than the plane, as decoders and encoders lay them out.
    const int stride = g.width + 7;
    std::vector<uint8_t> out(size_t(stride) * size_t(g.height), 0);
    shrink.Run(source.data(), g.sourceWidth, out.data(), stride, kernels);
    std::vector<uint8_t> packed;
    for (int y = 0; y < g.height; ++y)
        packed.insert(packed.end(), out.begin() + y * stride, out.begin() + y * stride + g.width);
    return packed;
}

} // namespace

TEST(Shrink, MatchesAPlainBicubicOfEveryRatioAndSiting) {
    const Geometry cases[] = {
        {150, 45, 50, 15, 128, 128, 128, 128},  // 3:1, a tail after the vector steps
        {150, 90, 100, 60, 128, 128, 128, 128}, // 3:2, two phases
        {98, 64, 49, 32, 128, 128, 128, 128},   // 2:1 to an odd width
        {75, 45, 25, 15, 64, 128, 128, 128},    // chroma on its first luma sample across
        {75, 45, 25, 15, 64, 192, 128, 128},    // ... and below the block's middle
        {75, 45, 75, 45, 64, 64, 128, 128},     // same size, chroma moved to 4:4:4 places
        {64, 40, 64, 20, 128, 128, 128, 128},   // only the rows shrink
        {160, 40, 40, 10, 128, 128, 128, 128},  // 4:1
        {160, 48, 120, 36, 128, 128, 128, 128}, // 4:3: three phases
        {35, 21, 14, 8, 128, 128, 128, 128},    // 5:2, odd sizes, rows 21 -> 8
        {7, 5, 1, 1, 128, 128, 128, 128},       // a single sample out
    };
    std::mt19937 random(7);
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.sourceWidth << "x" << g.sourceHeight << " -> "
                                        << g.width << "x" << g.height << " from " << g.sourceAcross
                                        << "," << g.sourceDown << " C " << g.sharpness);
        ASSERT_TRUE(Accel::PlaneShrink::Takes(g.sourceWidth, g.sourceHeight, g.width, g.height));
        // Noise with full-scale edges (the filter overshoots them both ways), a flat field.
        std::vector<uint8_t> noise(size_t(g.sourceWidth) * size_t(g.sourceHeight));
        for (uint8_t& v : noise)
            v = uint8_t(random() % 4 == 0 ? (random() % 2) * 255 : random());
        const std::vector<uint8_t> flat(noise.size(), 200);
        const std::vector<double> want = Reference(noise, g);
        const std::vector<uint8_t> wide = Shrunk(noise, g, Accel::ShrinkKernels::Widest);
        const std::vector<uint8_t> plain = Shrunk(noise, g, Accel::ShrinkKernels::Plain);
        ASSERT_EQ(wide.size(), want.size());
        double worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::fabs(wide[i] - want[i]));
        EXPECT_LT(worst, 1.0);
        EXPECT_EQ(wide, plain);
        const std::vector<uint8_t> level = Shrunk(flat, g, Accel::ShrinkKernels::Widest);
        EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](uint8_t v) { return v == 200; }));
    }
}

TEST(Shrink, TakesOnlyShrinksOfAShortPeriod) {
    const struct {
        int sourceWidth, sourceHeight, width, height;
        bool takes;
    } cases[] = {
        {1920, 1080, 640, 360, true},   {1920, 1080, 1280, 720, true},
        {1920, 1080, 960, 540, true},   {1920, 1080, 1920, 1080, true},
        {1920, 1080, 854, 480, false}, // 960:427
        {1280, 720, 1920, 1080, false}, {1920, 1080, 640, 1200, false},
        {0, 1080, 0, 360, false},       {1920, 1080, 240, 135, true},  // 8:1
        {1920, 1080, 213, 120, false},  {1920, 1080, 240, 134, false}, // rows 8.06:1
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accel::PlaneShrink::Takes(c.sourceWidth, c.sourceHeight, c.width, c.height),
                  c.takes)
            << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width << "x" << c.height;
}

// 32-bit pictures resized channel by channel: at ratios the plane shrink takes and at others
// (no short period, beyond 8:1, growing one way) each channel is the plain bicubic of that
// channel; an opaque picture stays opaque and a colour never exceeds its alpha, also where the
// filter overshoots at a hard edge between opaque stripes and transparent pixels.
TEST(Shrink, PixelsResizeEachChannelAsThePlainBicubic) {
    const Geometry cases[] = {
        {150, 90, 50, 30, 128, 128, 128, 128},  // 3:1 (the plane shrink)
        {150, 90, 100, 60, 128, 128, 128, 128}, // 3:2 (the plane shrink)
        {101, 57, 64, 36, 128, 128, 128, 128},  // no short period
        {180, 90, 20, 10, 128, 128, 128, 128},  // 9:1
        {40, 90, 64, 30, 128, 128, 128, 128},   // wider, less high
    };
    std::mt19937 random(11);
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.sourceWidth << "x" << g.sourceHeight << " -> "
                                        << g.width << "x" << g.height);
        const size_t pixels = size_t(g.sourceWidth) * size_t(g.sourceHeight);
        for (const bool opaque : {true, false}) {
            SCOPED_TRACE(opaque ? "opaque" : "alpha edge");
            std::vector<uint8_t> source(pixels * 4);
            for (size_t i = 0; i < pixels; ++i) {
                const size_t x = i % size_t(g.sourceWidth);
                const bool clear = !opaque && x * 2 >= size_t(g.sourceWidth);
                // Beside the clear half, opaque stripes of white and black: the filter's
                // negative lobes lower the alpha there more than the colour.
                for (int c = 0; c < 3; ++c)
                    source[i * 4 + c] = clear ? 0 : opaque ? uint8_t(random()) : (x % 2) * 255;
                source[i * 4 + 3] = clear ? 0 : 255;
            }
            const int stride = g.width * 4 + 12;
            std::vector<uint8_t> out(size_t(stride) * size_t(g.height), 0);
            Accel::ResizePixels(source.data(), g.sourceWidth * 4, g.sourceWidth, g.sourceHeight,
                                out.data(), stride, g.width, g.height);
            for (int c = 0; c < 4; ++c) {
                std::vector<uint8_t> plane(pixels);
                for (size_t i = 0; i < pixels; ++i)
                    plane[i] = source[i * 4 + size_t(c)];
                const std::vector<double> want = Reference(plane, g);
                double worst = 0;
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x) {
                        const uint8_t* p = &out[size_t(y) * size_t(stride) + size_t(x) * 4];
                        ASSERT_LE(p[0], p[3]);
                        ASSERT_LE(p[2], p[3]);
                        // The colours of the alpha edge are clipped to alpha where the filter
                        // overshoots: compared where it does not.
                        if (c < 3 && !opaque) continue;
                        worst = std::max(worst, std::fabs(p[c] - want[size_t(y * g.width + x)]));
                    }
                EXPECT_LT(worst, 1.0) << "channel " << c;
            }
            if (opaque) {
                for (int y = 0; y < g.height; ++y) {
                    for (int x = 0; x < g.width; ++x) {
                        ASSERT_EQ(out[size_t(y) * size_t(stride) + size_t(x) * 4 + 3], 255);
                    }
                }
            }
        }
    }
}
