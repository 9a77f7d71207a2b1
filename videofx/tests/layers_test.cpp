// Layers: drawing the result, ownership, viewports (two in one chain against ImageMagick), empty
// cut-outs, and the picture slot helper.
#include "fixtures.h"
#include "videofx/pixel.h"

using namespace vfxtest;

TEST(Layers, WithoutEffectsTheOriginalIsDrawnScaledAtTheOpacity) {
    QImage picture = Solid(2, 2, 0xFFFF0000u);
    QImage back = Solid(4, 4, 0xFF000000u);
    {
        Layers layers(&picture, &back);
        EXPECT_EQ(layers.TopLayer(), &picture);
        EXPECT_EQ(layers.Original(), &picture);
        EXPECT_EQ(layers.BackLayer(), &back);
        EXPECT_EQ(layers.Layer(3), nullptr);
        layers.DrawOnto(back, 0.5f);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(qRed(back.pixel(x, y)), 128, 1) << x << "," << y;
    EXPECT_EQ(qAlpha(back.pixel(3, 3)), 255);
    // Drawing onto the Top Layer itself, at 0 or at NaN draws nothing.
    Layers same(&back, &back);
    same.DrawOnto(back, 1.0f);
    Layers none(&picture, &back);
    none.DrawOnto(back, 0.0f);
    none.DrawOnto(back, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(qRed(back.pixel(0, 0)), 128, 1);
}

TEST(Layers, SetTopAndClipboardOwnership) {
    // The sanitizer build checks that nothing here leaks or is freed twice.
    QImage original = Solid(8, 8, 0xFF00FF00u);
    QImage back = Solid(8, 8, 0xFF000000u);
    Layers layers(&original, &back);
    layers.SetTop(std::make_unique<QImage>(Solid(8, 8, 0xFF0000FFu))); // the Original stays
    EXPECT_TRUE(layers.OwnsTop());
    layers.SetTop(std::make_unique<QImage>(Solid(4, 4, 0xFFFFFFFFu))); // the first copy goes
    layers.SetClipboard(std::make_unique<QImage>(Solid(2, 2, 0u)));
    layers.SetClipboard(std::make_unique<QImage>(Solid(3, 3, 0u)));
    EXPECT_EQ(layers.Layer(Layers::ClipboardNumber)->width(), 3);
    QImage borrowed = Solid(8, 8, 0u);
    layers.SetTop(&borrowed, false); // not freed by the record
    layers.SetTop(&original, false);
    EXPECT_EQ(original.pixel(0, 0), 0xFF00FF00u);
}

TEST(Layers, ViewportCutsAndPutsBack) {
    QImage frame = Solid(640, 360, 0xFF000000u);
    QImage out = Solid(640, 360, 0u);
    {
        Layers layers(&frame, &out);
        layers.CropToViewport({0.25f, 0.25f, 0.75f, 0.75f}, Layers::TopLayerNumber);
        ASSERT_NE(layers.TopLayer(), &frame);
        EXPECT_EQ(layers.TopLayer()->size(), QSize(320, 180));
        EXPECT_EQ(layers.BackLayer()->size(), QSize(320, 180));
        EXPECT_EQ(layers.Whole(), &frame);
        layers.TopLayer()->fill(0xFF0000FFu);
        layers.DrawOnto(out, 1.0f);
    }
    EXPECT_EQ(out.pixel(159, 89), 0xFF000000u);
    EXPECT_EQ(out.pixel(160, 90), 0xFF0000FFu);
    EXPECT_EQ(out.pixel(479, 269), 0xFF0000FFu);
    EXPECT_EQ(out.pixel(480, 270), 0xFF000000u);
}

TEST(Layers, EmptyViewportsDrawNothingIntoTheFrame) {
    BitmapFunction invert(L"Invert Alpha", 0, 1, 2);
    for (Layers::Fractions f :
         {Layers::Fractions{0.5f, 0.5f, 0.5f, 0.5f}, Layers::Fractions{0.7f, 0.2f, 0.3f, 0.9f},
          Layers::Fractions{0.5f, std::numeric_limits<float>::quiet_NaN(), 1, 1}}) {
        QImage frame = Solid(64, 36, 0xFF112233u);
        QImage out = Solid(64, 36, 0u);
        Layers layers(&frame, &out);
        layers.CropToViewport(f, Layers::TopLayerNumber);
        EXPECT_TRUE(layers.TopLayer()->isNull());
        invert.Render(layers, 0); // an empty picture is skipped
        layers.DrawOnto(out, 1.0f);
        EXPECT_EQ(out.pixel(32, 18), 0xFF112233u);
    }
}

// Two Viewport effects in one chain, a flip after them: the second cuts from the first
// cut-out, its result goes back into that cut-out, and the cut-out is drawn over the whole
// output. The same as ImageMagick's crop, flop, composite and resize; the red outline of the
// editor's preview (the last viewport's rectangle over the whole picture) then frames the
// flipped part.
TEST(Layers, SecondViewportCutsFromTheFirstAndTheFirstFillsTheOutput) {
    if (!HaveTool("ffmpeg") || !HaveTool("convert")) GTEST_SKIP() << "ffmpeg or convert missing";
    ReferenceFrame ref(640, 360);
    ASSERT_FALSE(ref.frame.isNull());
    QImage out = Solid(640, 360, 0xFF000000u);
    VideoEffectsInterface chain;
    // (160, 90) 320 x 180 of the frame, then (80, 90) 160 x 90 of that cut-out.
    auto first = CreateVideoEffect(L"Viewport", 0, 10);
    Set(*first, L"Width", 0.5);
    Set(*first, L"Height", 0.5);
    chain.Append(std::move(first));
    auto second = CreateVideoEffect(L"Viewport", 0, 10);
    Set(*second, L"Center Y", -0.25);
    Set(*second, L"Width", 0.5);
    Set(*second, L"Height", 0.5);
    chain.Append(std::move(second));
    auto flip = CreateVideoEffect(L"Flip", 0, 10);
    Set(*flip, L"Direction", 1);
    chain.Append(std::move(flip));
    QImage frame = ref.frame.copy();
    {
        Layers layers(&frame, &out);
        chain.RenderEffects(layers, 0);
        EXPECT_TRUE(layers.ViewportActive());
        EXPECT_EQ(layers.TopLayer()->size(), QSize(160, 90));
        ASSERT_NE(layers.Whole(), nullptr);
        EXPECT_EQ(layers.Whole()->size(), QSize(320, 180)); // the first cut-out
        EXPECT_EQ(layers.BackLayer()->size(), QSize(160, 90));
        EXPECT_EQ(layers.ViewportRect(640, 360), QRectF(160, 180, 320, 180));
        layers.DrawOnto(out, 1.0f);
    }
    const std::string expected = ref.dir.File("expected.png");
    Convert(Words({ref.input}, "-crop 320x180+160+90 +repage ( +clone -crop 160x90+80+90 +repage "
                               "-flop ) -geometry +80+90 -composite -filter Triangle -resize "
                               "640x360!"),
            expected);
    const QImage magick = Load(expected);
    ASSERT_FALSE(magick.isNull());
    EXPECT_LE(MaxDifference(out, magick), 2);
}

// A second crop over pictures the record owns: the frame an effect made and then the first
// cut-out are set aside in turn, the first freed by the second crop and the second by the
// record (the sanitizer build checks that nothing leaks or is freed twice); the creator's
// pictures stay.
TEST(Layers, SecondCropFreesWhatItReplacesAndKeepsTheCreatorsPictures) {
    QImage frame = Solid(40, 20, 0xFF204060u);
    QImage back = Solid(40, 20, 0xFF000000u);
    auto opacity = CreateVideoEffect(L"Opacity", 0, 10);
    Set(*opacity, L"Opacity", 50);
    {
        Layers layers(&frame, &back);
        opacity->Render(layers, 0); // a picture of the record's own
        ASSERT_NE(layers.TopLayer(), &frame);
        layers.CropToViewport({0, 0, 0.5f, 1}, Layers::BackLayerNumber);
        QImage* firstCut = layers.TopLayer();
        layers.CropToViewport({0.5f, 0, 1, 0.5f}, Layers::OriginalNumber);
        EXPECT_EQ(layers.Whole(), firstCut);
        EXPECT_EQ(layers.TopLayer()->size(), QSize(20, 10));    // cut from the whole Original
        EXPECT_EQ(layers.TopLayer()->pixel(0, 0), 0xFF204060u); // from the Original
        QImage out = Solid(40, 20, 0u);
        layers.DrawOnto(out, 1.0f);
        // The first cut-out (black from the Back Layer, its upper right the Original) over all.
        EXPECT_EQ(out.pixel(5, 15), 0xFF000000u);
        EXPECT_EQ(out.pixel(30, 5), 0xFF204060u);
    }
    EXPECT_EQ(frame.pixel(0, 0), 0xFF204060u);
    EXPECT_EQ(back.pixel(0, 0), 0xFF000000u);
}

TEST(Layers, CropOfAnEmptyClipboardCutsTransparentPixels) {
    QImage frame = Solid(100, 50, 0xFFFFFFFFu);
    QImage out = Solid(100, 50, 0xFF000000u);
    Layers layers(&frame, &out);
    layers.CropToViewport({0, 0, 0.5f, 0.5f}, Layers::ClipboardNumber);
    ASSERT_EQ(layers.TopLayer()->size(), QSize(50, 25));
    EXPECT_EQ(layers.TopLayer()->pixel(10, 10), 0u);
    EXPECT_EQ(layers.BackLayer()->pixel(10, 10), 0xFFFFFFFFu);
}

TEST(Layers, EnsureBitmapSizeGivesZeroedPictures) {
    std::unique_ptr<QImage> slot;
    EnsureBitmapSize(slot, 16, 8);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->pixel(15, 7), 0u);
    slot->fill(0xFFFFFFFFu);
    QImage* same = slot.get();
    EnsureBitmapSize(slot, 16, 8);
    EXPECT_EQ(slot.get(), same);
    EXPECT_EQ(slot->pixel(0, 0), 0xFFFFFFFFu);
    EnsureBitmapSize(slot, 20, 10);
    EXPECT_EQ(slot->size(), QSize(20, 10));
    EXPECT_EQ(slot->pixel(19, 9), 0u);
    EnsureBitmapSize(slot, 0, 10);
    EXPECT_FALSE(slot);
}

// A picture drawn smaller is averaged over the area each target pixel covers: a 1080p frame
// drawn at 640 x 360 (a third) is ImageMagick's box reduction of it, and at 960 x 540 (a half,
// through the composed picture of a 16:9 project) as well; a fine checkerboard turns grey
// instead of aliasing into stripes. A picture drawn at its own size is copied exactly.
TEST(Layers, PicturesDrawnSmallerAreAveragedOverTheirArea) {
    if (!HaveTool("ffmpeg") || !HaveTool("convert")) GTEST_SKIP() << "ffmpeg or convert missing";
    ReferenceFrame ref(1920, 1080);
    ASSERT_FALSE(ref.frame.isNull());
    for (const QSize size : {QSize(640, 360), QSize(960, 540)}) {
        QImage out = Solid(size.width(), size.height(), 0xFF000000u);
        {
            Layers layers(&ref.frame, &out);
            layers.DrawOnto(out, 1.0f);
        }
        const std::string geometry =
            std::to_string(size.width()) + "x" + std::to_string(size.height()) + "!";
        const QImage box =
            Magick(ref.dir, ref.input, {"-filter", "Box", "-resize", geometry}, size);
        EXPECT_LE(MaxDifference(out, box), 1) << geometry;
    }

    QImage board(300, 300, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            board.setPixel(x, y, (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    QImage small = Solid(100, 100, 0xFF000000u);
    DrawPicture(small, QRectF(0, 0, 100, 100), board, QRectF(0, 0, 300, 300), 1.0f, false);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_NEAR(qRed(small.pixel(x, y)), 128, 16) << x << "," << y;

    QImage same = Solid(1920, 1080, 0xFF000000u);
    DrawPicture(same, QRectF(same.rect()), ref.frame, QRectF(ref.frame.rect()), 1.0f, false);
    EXPECT_EQ(MaxDifference(same, ref.frame), 0);
}
