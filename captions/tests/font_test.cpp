// Captions with real fonts: which families they resolve to, where the ink of a line lands
// against Qt's own metrics, and against ImageMagick drawing the same text with the same font.
#include "captions/caption.h"
#include "captions/textmeasurer.h"
#include "testsupport/support.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The bounding box of the pixels whose alpha is above `threshold`.
QRect InkBox(const QImage& image, int threshold = 40) {
    // The edges start inverted, so the first pixel that passes sets all four and right stays -1
    // when none does.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    // ARGB32 keeps alpha in the top byte of each 32-bit pixel, which the shift by 24 below relies
    // on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (static_cast<int>(row[x] >> 24) > threshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // A QRect built from two points includes both, so right() and bottom() name the last inked
    // column and row. Comparisons with the edges of a float rectangle therefore add 1.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The division that Render adds is given the address of cap, so a Line has to stay where it was
// created. span points into that tree and is not owned here.
struct Line {
    Cap cap{1280, 720};
    Span* span = nullptr;
    QImage picture;
    float baseline = 0;
};

// One "Arial" 40 px line at the top left, with a margin, rendered like a caption frame.
void Render(Line& line, const std::wstring& text) {
    Division* d = line.cap.Root()->AddChild(std::make_unique<Division>(&line.cap, 1.0f));
    // Margins are fractions of the caption's size in the order left, top, right, bottom: 0.05 of
    // 1280 is 64 px, 0.1 of 720 is 72 px.
    d->margins = {0.05f, 0.1f, 0.05f, 0.0f};
    auto s = std::make_unique<Span>();
    s->text = text;
    // A run's size is a fraction of the caption's height, so this gives 40 px on 720.
    s->size = 40.0f / 720.0f;
    line.span = d->AddSpan(std::move(s));
    QtTextMeasurer m;
    line.cap.Layout(m);
    line.picture = MakeCaptionCanvas(1280, 720);
    QPainter painter(&line.picture);
    line.cap.Paint(painter, m, {0, 0, 1280, 720}, false);
    painter.end();
    // Descent() answers for the font currently set in the measurer, so the run's own font is
    // selected first. A text of one line lies in the run's last part, hence lastRect.
    line.span->PrepareFont(m);
    line.baseline = line.span->lastRect.bottom - m.Descent();
}

} // namespace

TEST(CaptionFontTest, FamiliesResolveToInstalledFonts) {
    QtTextMeasurer m;
    m.SetFont(L"Arial", 40, 0);
    EXPECT_EQ(QFontInfo(m.Font()).family(), QStringLiteral("Liberation Sans"));
    m.SetFont(L"No Such Family At All", 40, FontBold);
    EXPECT_EQ(QFontInfo(m.Font()).family(), QString::fromWCharArray(FallbackFontFamily));
    EXPECT_TRUE(m.Font().bold());
    // Sizes are pixels: the canvas is 72 dpi.
    m.SetFont(L"Arial", 40, 0);
    // At 96 dpi a 40 point font would be about 53 pixels high and break the upper bound.
    EXPECT_GT(m.LineHeight(), 40);
    EXPECT_LT(m.LineHeight(), 50);
    // Non-finite or absurd sizes do not reach the font engine.
    m.SetFont(L"Arial", std::nanf(""), 0);
    EXPECT_GT(m.LineHeight(), 0);
}

TEST(CaptionFontTest, InkLandsWhereQtMetricsSay) {
    Line line;
    const std::wstring text = L"Hello Captions";
    Render(line, text);
    const QRect ink = InkBox(line.picture);
    ASSERT_FALSE(ink.isNull());
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(40);
    // Only the resolution of this one-pixel canvas matters: it makes 40 points measure as 40
    // pixels.
    const QImage device = MakeCaptionCanvas(1, 1);
    // The tight box is relative to the pen position on the baseline, so its top is negative for
    // this text and is added to the baseline.
    const QRectF tight =
        QFontMetricsF(font, &device).tightBoundingRect(QString::fromStdWString(text));
    const float x = line.span->lastRect.left;
    EXPECT_FLOAT_EQ(x, 64); // 5 % of 1280
    EXPECT_NEAR(ink.left(), x + tight.left(), 1.0);
    EXPECT_NEAR(ink.right() + 1, x + tight.right(), 1.0);
    EXPECT_NEAR(ink.top(), line.baseline + tight.top(), 1.0);
    EXPECT_NEAR(ink.bottom() + 1, line.baseline + tight.bottom(), 1.0);
}

TEST(CaptionFontTest, InkMatchesImageMagick) {
    if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    // Passing the font's file instead of its name keeps ImageMagick from choosing another font.
    std::string fontFile =
        testsupport::ToolOutput({"fc-match", "-f", "%{file}", "Liberation Sans"}, nullptr, false);
    if (fontFile.empty() || !std::filesystem::exists(fontFile)) GTEST_SKIP() << "no font file";
    Line line;
    Render(line, L"Hello Captions");
    const QRect ours = InkBox(line.picture);
    const testsupport::TempDir dir("caption-im");
    const std::string out = dir.File("im.png");
    char origin[64];
    // Without a gravity setting, the annotate offset is where the baseline starts, which is why
    // the baseline is passed and not the top of the line.
    std::snprintf(origin, sizeof origin, "+%g+%g", static_cast<double>(line.span->lastRect.left),
                  static_cast<double>(line.baseline));
    // The background is transparent and PNG32 keeps the alpha channel, so InkBox can read this
    // picture like ours. Density 72 makes a point one pixel.
    const std::string messages =
        testsupport::ToolOutput({"convert", "-size", "1280x720", "xc:none", "-font", fontFile,
                                 "-density", "72", "-pointsize", "40", "-fill", "white",
                                 "-annotate", origin, "Hello Captions", "PNG32:" + out});
    QImage theirs(QString::fromStdString(out));
    ASSERT_FALSE(theirs.isNull()) << messages;
    const QRect ink = InkBox(theirs);
    ASSERT_FALSE(ink.isNull());
    EXPECT_NEAR(ours.left(), ink.left(), 2);
    EXPECT_NEAR(ours.right(), ink.right(), 2);
    EXPECT_NEAR(ours.top(), ink.top(), 2);
    EXPECT_NEAR(ours.bottom(), ink.bottom(), 2);
}

TEST(CaptionFontTest, PaintingSkipsWhatTheClipLeavesOut) {
    Line line;
    Render(line, L"Visible");
    // The same caption painted with a clip below the text draws nothing.
    QtTextMeasurer m;
    QImage clipped = MakeCaptionCanvas(1280, 720);
    QPainter painter(&clipped);
    // The text starts at 72 px and is one line of less than 50 px, so it ends well above the
    // clip's top at 400. Paint reuses the layout made by Render.
    line.cap.Paint(painter, m, {0, 400, 1280, 720}, false);
    painter.end();
    EXPECT_TRUE(InkBox(clipped).isNull());
    // A block background fills its rectangle; the highlight outlines blocks.
    line.cap.Root()->children[0]->background = 0xFF204080;
    QImage filled = MakeCaptionCanvas(1280, 720);
    QPainter p2(&filled);
    line.cap.Paint(p2, m, {0, 0, 1280, 720}, true);
    p2.end();
    const QRect box = InkBox(filled);
    // The background covers the block's margins too: it starts at column 0 although the text
    // starts at 64.
    EXPECT_EQ(box.left(), 0);
    EXPECT_EQ(box.right(), 1279);
    EXPECT_EQ(box.top(), 0);
    EXPECT_NEAR(box.bottom() + 1, line.cap.Root()->children[0]->rect.bottom, 1.0);
    // Row 50 is inside the 72 px top margin, so the sampled pixel shows the background without
    // text or outline.
    EXPECT_EQ(filled.pixel(640, 50) | 0, 0xFF204080u);
}
