#include "project/meter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

TEST(PeakDequeTest, LookupAndLimits) {
    PeakDeque d;
    float out[12];
    std::fill(std::begin(out), std::end(out), 9.0f);
    EXPECT_FALSE(d.GetPeaks(100, out, 2)); // nothing yet: untouched
    EXPECT_EQ(out[0], 9.0f);
    float peaks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    d.Push(10, peaks);
    peaks[0] = 11;
    d.Push(20, peaks);
    EXPECT_FALSE(d.GetPeaks(5, out, 2)); // older than every entry
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_TRUE(d.GetPeaks(20, out, 2)); // equal position selects it
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9.0f); // only two copied
    EXPECT_TRUE(d.GetPeaks(15, out, 12));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[7], 8);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(out[i], 0);
    for (int i = 0; i < 49; ++i)
        d.Push(100 + i, peaks);
    EXPECT_EQ(d.Size(), 50u);
    EXPECT_FALSE(d.GetPeaks(15, out, 1)); // the first pushed is gone
}

TEST(PeakDequeTest, AddBlockTakesAbsolutePeaksAndCountsFrames) {
    PeakDeque d;
    const float block[] = {0.5f, -0.25f, -0.75f, 0.1f, NAN, 0.2f};
    d.AddBlock(block, 3, 2);
    float out[2] = {};
    EXPECT_TRUE(d.GetPeaks(3, out, 2));
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_FALSE(d.GetPeaks(2, out, 2)); // keyed by the running frame count
    d.AddBlock(block, 1, 2);
    EXPECT_TRUE(d.GetPeaks(4, out, 2));
    EXPECT_EQ(out[0], 0.5f);
}

TEST(PeakDequeTest, PushAndReadFromTwoThreads) {
    PeakDeque d;
    std::thread writer([&] {
        float block[16];
        for (int i = 0; i < 5000; ++i) {
            for (int s = 0; s < 16; ++s)
                block[s] = static_cast<float>(i % 7) / 7.0f;
            d.AddBlock(block, 8, 2);
        }
    });
    float out[8];
    for (int i = 0; i < 5000; ++i)
        d.GetPeaks(int64_t{1} << 40, out, 8);
    writer.join();
    EXPECT_EQ(d.Size(), 50u);
}

class Box : public MeterBox {
public:
    Box(float w, float h) : w(w), h(h) {}
    float Width() const override { return w; }
    float Height() const override { return h; }
    void Invalidate() override { ++invalidations; }
    float w, h;
    int invalidations = 0;
};

TEST(MeterTest, LevelsHoldAndDecay) {
    Meter m;
    Box box(300, 26);
    m.box = &box;
    m.rate = 40;            // 25 ms ticks: fast hold 4, slow hold 20
    EXPECT_FALSE(m.Tick()); // no channels
    const float levels[10] = {3.0f, 0.03f, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(m.SetLevels(levels, 10), 16);
    EXPECT_EQ(m.ChannelCount(), 8);
    EXPECT_EQ(m.Fast(0), 1.5f); // the ceiling
    for (int i = 0; i < 4; ++i)
        m.Tick();
    EXPECT_EQ(m.Fast(0), 1.5f);
    EXPECT_EQ(m.Fast(1), 0.03f);
    m.Tick();
    EXPECT_FLOAT_EQ(m.Fast(0), 1.45f);
    EXPECT_EQ(m.Fast(1), 0.0f); // not -0.02
    EXPECT_EQ(m.Slow(0), 1.5f);
    // An equal level does not restart the hold.
    const float again[1] = {1.45f};
    m.SetLevels(again, 1);
    m.Tick();
    EXPECT_FLOAT_EQ(m.Fast(0), 1.40f);
    EXPECT_GT(box.invalidations, 0);
    while (m.Tick()) {
    }
    const int before = box.invalidations;
    EXPECT_FALSE(m.Tick());
    EXPECT_EQ(box.invalidations, before); // an idle meter costs no repaint
}

// The meter drawn in a box of w x h after two channels' levels.
QImage PaintAt(Meter& m, int w, int h, const float (&levels)[2]) {
    Box box(w, h);
    m.box = &box;
    m.SetLevels(levels, 2);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    {
        QPainter p(&image);
        m.Paint(p);
    }
    m.box = nullptr;
    return image;
}

TEST(MeterTest, PaintsBandsBarsAndMarkers) {
    Meter m;
    const float levels[2] = {0.75f, 0};
    const QImage image = PaintAt(m, 300, 26, levels);
    // Channel 0: bar over rows 0..11 up to 150 px (0.75 of a 1.5 ceiling), green at the quiet
    // end; row 12 is the gap. Channel 1 shows only its marker at the left edge.
    EXPECT_EQ(qAlpha(image.pixel(10, 5)), 255);
    EXPECT_GT(qGreen(image.pixel(10, 5)), 100);
    EXPECT_EQ(qRed(image.pixel(10, 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(140, 12)), 0);
    EXPECT_EQ(qAlpha(image.pixel(210, 5)), 0);
    EXPECT_EQ(qRed(image.pixel(0, 18)), 255);
    EXPECT_EQ(qAlpha(image.pixel(10, 18)), 0);
    // Vertical meter: loud end red at the top.
    const float loud[2] = {1.5f, 1.5f};
    const QImage column = PaintAt(m, 20, 200, loud);
    EXPECT_GT(qRed(column.pixel(3, 10)), 200);
    EXPECT_GT(qGreen(column.pixel(3, 190)), 100);
}

TEST(CopyPixelRowsTest, EqualAndDifferentStrides) {
    const unsigned char src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char dst[12] = {};
    CopyPixelRows(dst, 4, src, 3, 3);
    const unsigned char expected[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_TRUE(std::equal(std::begin(dst), std::end(dst), expected));
    unsigned char same[9] = {};
    CopyPixelRows(same, 3, src, 3, 3);
    EXPECT_TRUE(std::equal(std::begin(same), std::end(same), src));
    unsigned char narrow[4] = {};
    CopyPixelRows(narrow, 2, src, 3, 2);
    const unsigned char expectedNarrow[] = {1, 2, 4, 5};
    EXPECT_TRUE(std::equal(std::begin(narrow), std::end(narrow), expectedNarrow));
}

} // namespace
