/*
 * Paints into small transparent images with the canvas helpers and reads single pixels back to see
 * where the paint landed. The painter lives in an inner block, so it has finished with the image
 * before the pixels are read. The brightness test is plain arithmetic on colour values.
 */
#include "audiofile/canvas.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Text drawing needs the font database of a GUI application (offscreen in tests).
void EnsureGuiApplication() {
    if (QGuiApplication::instance()) return;
    // QGuiApplication keeps referring to argc and argv for as long as it exists, so they are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "audiofile_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

QImage Blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the tests expect exactly 0 wherever nothing was
    // drawn.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

TEST(Canvas, FillRectColorFillsOnlyTheRectangle) {
    QImage image = Blank(10, 10);
    {
        QPainter p(&image);
        FillRectColor(p, QRectF(2, 2, 4, 4), 0xFFFF0000, 1.0);
        EXPECT_EQ(p.brush().color().rgba(), 0xFFFF0000u); // the fill stays set
        // FillRect takes no colour and relies on the brush left set above; half of alpha 255 is
        // 127.5, hence 128 give or take 1 below.
        FillRect(p, QRectF(7, 7, 2, 2), 0.5);
    }
    EXPECT_EQ(image.pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(6, 6), 0x00000000u);
    EXPECT_EQ(image.pixel(1, 2), 0x00000000u);
    EXPECT_NEAR(qAlpha(image.pixel(7, 7)), 128, 1);
}

TEST(Canvas, FrameRectKeepsTheStrokeInsideTheRectangle) {
    QImage image = Blank(10, 10);
    {
        QPainter p(&image);
        p.setOpacity(0.2); // the outline is drawn at full opacity anyway
        FrameRect(p, QRectF(0, 0, 10, 10), 2.0, 0xFF0000FF);
    }
    // A stroke 2 wide kept inside covers rows and columns 0, 1, 8 and 9, so (1,5) and (4,8) test
    // its inner edge.
    for (auto [x, y] : {std::pair{0, 0}, {9, 9}, {5, 0}, {1, 5}, {9, 4}, {4, 8}})
        EXPECT_EQ(image.pixel(x, y), 0xFF0000FFu) << x << "," << y;
    for (auto [x, y] : {std::pair{2, 2}, {5, 5}, {7, 7}})
        EXPECT_EQ(image.pixel(x, y), 0x00000000u) << x << "," << y;
}

// The amount added is (factor - 1) x 255 cut to a whole number: 0.9 gives -25, so 0x80 becomes
// 0x67.
TEST(Canvas, AdjustBrightnessAddsToEachColourAndClamps) {
    struct Case {
        uint32_t colour;
        double factor;
        uint32_t expected;
    } cases[] = {
        {0xFF102030, 1.0, 0xFF102030},
        {0xFF102030, 1.5, 0xFF8F9FAF}, // +127 (127.5 truncated)
        {0x80102030, 0.5, 0x80000000}, // -127, clamped; alpha kept
        {0xFFF0F0F0, 2.0, 0xFFFFFFFF},
        {0xFF808080, 0.9, 0xFF676767}, // -25 (25.5 truncated toward zero)
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdjustBrightness(c.colour, c.factor), c.expected) << std::hex << c.colour;
}

TEST(Canvas, EmbossedTextDrawsItsTwoLayers) {
    EnsureGuiApplication();
    QImage image = Blank(80, 30);
    {
        QPainter p(&image);
        p.setFont(QFont(QString(), 14));
        DrawEmbossedText(p, 10, 5, QStringLiteral("HM"), 0);
    }
    int white = 0, grey = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb v = image.pixel(x, y);
            if (qAlpha(v) == 0) continue;
            if (x < 10 || y < 5) ++outside;
            if (v == 0xFFFFFFFFu) ++white;
            if (v == 0xFF808080u) ++grey;
        }
    if (white + grey == 0) GTEST_SKIP() << "no font available";
    EXPECT_GT(white, 0);
    EXPECT_GT(grey, 0);
    EXPECT_EQ(outside, 0); // laid out from the given corner

    QImage black = Blank(80, 30);
    {
        QPainter p(&black);
        // If this green reached the text it would show in the green channel, while black keeps all
        // three channels at 0 whatever the alpha.
        p.setBrush(QColor(0, 255, 0));
        QRectF box(0, 0, 20, 30); // laid out in this box, moved to (40, 0)
        DrawEmbossedText(p, 40, 0, QStringLiteral("HHHHHH"), 3, &box);
    }
    bool any = false;
    for (int y = 0; y < black.height(); ++y)
        for (int x = 0; x < black.width(); ++x) {
            const QRgb v = black.pixel(x, y);
            if (qAlpha(v) == 0) continue;
            any = true;
            ASSERT_EQ(qRed(v) | qGreen(v) | qBlue(v), 0) << "style 3 is black";
            ASSERT_GE(x, 40);
        }
    EXPECT_TRUE(any);
}
