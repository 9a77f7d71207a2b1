/*
 * Checks how a map of 32-bit pixels keeps its array across size changes, fills it, and draws
 * itself into a caller's buffer, either pixel for pixel or stretched. The drawing tests number the
 * map's pixels by position and draw into a vector holding a known value, so each element read back
 * tells which source pixel arrived, or that nothing was written there. Pitches are passed in
 * bytes, while the vectors are indexed in pixels.
 */
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "backends/pixmap.h"

namespace {

// A map whose pixel at (x, y) is y * 1000 + x.
void Number(CMap& map) {
    // Values stay unique only up to 1000 columns; the widest map numbered here has 200.
    for (int y = 0; y < map.Height(); ++y)
        for (int x = 0; x < map.Width(); ++x)
            map.pixels[y * map.Width() + x] = uint32_t(y * 1000 + x);
}

TEST(CMap, ShrinkingKeepsTheArrayAndGrowingBackAllocatesNothing) {
    CMap map(640, 480);
    EXPECT_EQ(map.stride, 640 * 4);
    EXPECT_EQ(map.Capacity(), 307200);
    map.Fill(0x12345678);
    uint32_t* array = map.pixels;
    map.Resize(320, 240);
    EXPECT_EQ(map.pixels, array);
    EXPECT_EQ(map.stride, 320 * 4);
    EXPECT_EQ(map.Capacity(), 307200);
    EXPECT_EQ(map.pixels[320 * 240 - 1], 0x12345678u); // not cleared
    map.Resize(640, 480);
    EXPECT_EQ(map.pixels, array);
    // 641 * 480 = 307680 pixels exceed the 307200 held, so this size needs a new array. The
    // address is not compared again, since a new array may lie anywhere.
    map.Resize(641, 480);
    EXPECT_EQ(map.Capacity(), 641 * 480);
}

TEST(CMap, EmptyOrNegativeSizesThrowAndKeepTheArray) {
    CMap map(10, 10);
    uint32_t* array = map.pixels;
    EXPECT_THROW(map.Resize(0, 100), std::bad_alloc);
    // The refused size is still recorded, so after a throw Width and Height no longer describe the
    // array; Capacity does.
    EXPECT_EQ(map.Width(), 0);
    EXPECT_EQ(map.Height(), 100);
    EXPECT_THROW(map.Resize(-1, 5), std::bad_alloc);
    EXPECT_THROW(map.Resize(-100000, -100000), std::bad_alloc); // product positive
    EXPECT_THROW(map.Resize(100000, 100000), std::bad_alloc);   // beyond an int of bytes
    EXPECT_EQ(map.pixels, array);
    EXPECT_EQ(map.Capacity(), 100);
    EXPECT_THROW(CMap(0, 0), std::bad_alloc);
}

TEST(CMap, FillMakesEveryPixelTheColour) {
    CMap map(7, 3);
    map.Fill(0xff000000);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(map.pixels[i], 0xff000000u);
}

TEST(CMap, CopyToClipsAtEveryEdge) {
    CMap map(100, 50);
    Number(map);
    std::vector<uint32_t> dest(60 * 40, 0xdeadbeef);
    // The map's first 10 columns and 5 rows fall outside, so dest[0] is pixel (10, 5), numbered
    // 5010. The remaining 90 x 45 pixels still cover the whole 60 x 40 destination.
    map.CopyTo({-10, -5}, 60, 40, 60 * 4, dest.data());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(dest[y * 60 + x], uint32_t((y + 5) * 1000 + x + 10)) << x << "," << y;

    // Truncation toward zero: 2.9 starts at column 2; the right edge clips.
    std::fill(dest.begin(), dest.end(), 0xdeadbeef);
    map.CopyTo({2.9f, 0}, 60, 40, 60 * 4, dest.data());
    EXPECT_EQ(dest[0], 0xdeadbeefu);
    EXPECT_EQ(dest[1], 0xdeadbeefu);
    EXPECT_EQ(dest[2], 0u);
    EXPECT_EQ(dest[59], 57u);
    EXPECT_EQ(dest[39 * 60 + 2], 39000u);

    // Starting at or beyond the right or bottom edge, or left of it by the whole width: nothing.
    std::fill(dest.begin(), dest.end(), 0xdeadbeef);
    map.CopyTo({60, 0}, 60, 40, 60 * 4, dest.data());
    map.CopyTo({0, 40}, 60, 40, 60 * 4, dest.data());
    map.CopyTo({-100, 0}, 60, 40, 60 * 4, dest.data());
    for (uint32_t p : dest)
        ASSERT_EQ(p, 0xdeadbeefu);
}

TEST(CMap, CopyToUsesTheDestinationPitch) {
    CMap map(2, 2);
    Number(map);
    std::vector<uint32_t> dest(5 * 3, 7);
    // 23 bytes / 4 gives rows of 5 pixels, one more than the 4 that may be drawn.
    map.CopyTo({1, 1}, 4, 3, 5 * 4 + 3, dest.data()); // a pitch remainder is dropped
    EXPECT_EQ(dest[1 * 5 + 1], 0u);
    EXPECT_EQ(dest[1 * 5 + 2], 1u);
    EXPECT_EQ(dest[2 * 5 + 1], 1000u);
    EXPECT_EQ(dest[2 * 5 + 2], 1001u);
    EXPECT_EQ(dest[1 * 5 + 3], 7u);
}

TEST(CMap, StretchToHalvesByPointSampling) {
    CMap map(200, 100);
    Number(map);
    std::vector<uint32_t> dest(100 * 50, 0);
    map.StretchTo({0, 0, 100, 50}, 100, 50, 100 * 4, dest.data());
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(dest[y * 100 + x], uint32_t(2 * y * 1000 + 2 * x));
}

TEST(CMap, StretchToClipsTheLeftEdgeKeepingTheScale) {
    CMap map(200, 100);
    Number(map);
    std::vector<uint32_t> dest(100 * 50, 0xdeadbeef);
    // The rectangle is left, top, right, bottom. Its full width of 100 spans 200 source columns,
    // so the 50 clipped pixels skip 100 columns and dest[0] shows column 100.
    map.StretchTo({-50, 0, 50, 50}, 100, 50, 100 * 4, dest.data());
    for (int x = 0; x < 50; ++x)
        EXPECT_EQ(dest[x], uint32_t(100 + 2 * x));
    EXPECT_EQ(dest[50], 0xdeadbeefu);
    EXPECT_EQ(dest[49 * 100 + 49], uint32_t(98 * 1000 + 198));
}

TEST(CMap, StretchToEnlargesWithinTheMap) {
    // Upscaling by an awkward factor never reads past the last row or column.
    CMap map(3, 3);
    Number(map);
    std::vector<uint32_t> dest(7 * 7, 0);
    // Each step is 3/7 of a source pixel: index 3 gives 1.29, so 1, and index 6 gives 2.57, so 2.
    map.StretchTo({0, 0, 7, 7}, 7, 7, 7 * 4, dest.data());
    EXPECT_EQ(dest[0], 0u);
    EXPECT_EQ(dest[6 * 7 + 6], 2002u);
    EXPECT_EQ(dest[3 * 7 + 3], 1001u);
}

TEST(CMap, StretchToEmptyRectanglesDrawsNothing) {
    CMap map(10, 10);
    map.Fill(1);
    std::vector<uint32_t> dest(20 * 20, 0);
    // In turn: no width, no height, right edge before left, half a pixel wide, and wholly outside
    // the destination.
    for (CMapRect r : {CMapRect{5, 5, 5, 15}, CMapRect{5, 5, 15, 5}, CMapRect{10, 10, 2, 12},
                       CMapRect{0, 0, 0.5f, 10}, CMapRect{30, 30, 40, 40}})
        map.StretchTo(r, 20, 20, 20 * 4, dest.data());
    for (uint32_t p : dest)
        ASSERT_EQ(p, 0u);
}

} // namespace
