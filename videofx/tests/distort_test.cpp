// The distortion, perspective, shadow and glow effects: their parameters and demos, the filter
// properties they set, what they do to small pictures, the degenerate perspective, and Pixelate
// and Perspective against ImageMagick's -scale and -distort Perspective.
#include "fixtures.h"
#include "platform/filters/distort.h"
#include "platform/filters/glow.h"
#include "videofx/distort.h"

#include <array>
#include <cmath>
#include <functional>

using namespace vfxtest;

namespace {

template <class F> F* FilterOf(VideoEffect& e) {
    return dynamic_cast<F*>(static_cast<FMVideoEffectBase&>(e).Filter());
}

// An opaque white square (x, y, side) on transparency.
QImage Square(int w, int h, int x, int y, int side) {
    QImage p = Solid(w, h, 0);
    for (int j = y; j < y + side; ++j)
        for (int i = x; i < x + side; ++i)
            p.setPixel(i, j, 0xFFFFFFFFu);
    return p;
}

} // namespace

TEST(DistortEffects, ParametersDefaultsAndFilterProperties) {
    using Names_ = std::vector<std::wstring>;
    EXPECT_EQ(
        ParameterNames(*CreateVideoEffect(L"Magnify", 0, 1)),
        (Names_{L"X", L"Y", L"Magnification", L"Outer Radius", L"Inner Radius", L"Aspect Ratio"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Pinch", 0, 1)),
              (Names_{L"X", L"Y", L"Strength", L"Radius", L"Aspect Ratio"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Ripple", 0, 1)),
              (Names_{L"X", L"Y", L"Amplitude", L"Frequency", L"Phase", L"Aspect Ratio"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Swirl", 0, 1)),
              (Names_{L"X", L"Y", L"Strength", L"Aspect Ratio"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Pixelate", 0, 1)), (Names_{L"Size"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Shadow", 0, 1)),
              (Names_{L"Direction", L"Distance", L"Opacity", L"Colour", L"Softness"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Glow", 0, 1)),
              (Names_{L"Colour", L"Opacity", L"Softness"}));
    EXPECT_EQ(ParameterNames(*CreateVideoEffect(L"Inner Glow", 0, 1)),
              (Names_{L"Colour", L"Opacity", L"Softness"}));
    auto ripple = CreateVideoEffect(L"Ripple", 0, 1);
    EXPECT_DOUBLE_EQ(ripple->FindParameter(L"Phase")->GetNumber(Param::InfoMaximum), 3 * M_PI);
    EXPECT_DOUBLE_EQ(ripple->FindParameter(L"Phase")->GetNumber(Param::InfoMinimum), -3 * M_PI);

    QImage top = Solid(640, 360, 0xFF808080u), back = Solid(640, 360, 0);
    Layers layers(&top, &back);
    // A new Swirl: strength 20, aspect 1.5, centre in the middle.
    auto swirl = CreateVideoEffect(L"Swirl", 0, 1);
    swirl->Update(0, layers);
    auto* sf = FilterOf<Filters::SwirlFilter>(*swirl);
    ASSERT_NE(sf, nullptr);
    EXPECT_FLOAT_EQ(sf->SpiralStrength, 20);
    EXPECT_FLOAT_EQ(sf->AspectRatio, 1.5f);
    EXPECT_EQ(sf->Center, QPointF(320, 180));
    // The Magnify demo: the centre moves from the left edge to the right edge while the
    // magnification rises to 3 at 0.5 s and falls back to 1.
    auto magnify = CreateVideoEffect(L"Magnify", 0, 1);
    EXPECT_TRUE(magnify->SetDemo());
    auto* mf = FilterOf<Filters::SmoothMagnifyFilter>(*magnify);
    magnify->Update(0, layers);
    EXPECT_EQ(mf->Center, QPointF(0, 180));
    EXPECT_FLOAT_EQ(mf->Magnification, 1);
    EXPECT_FLOAT_EQ(mf->OuterRadius, 0.5f);
    EXPECT_FLOAT_EQ(mf->InnerRadius, 0.3f);
    EXPECT_FLOAT_EQ(mf->AspectRatio, 1);
    magnify->Update(0.5, layers);
    EXPECT_FLOAT_EQ(mf->Magnification, 3);
    magnify->Update(1, layers);
    EXPECT_EQ(mf->Center, QPointF(640, 180));
    // The Ripple demo's phase is 0 at 0.5 s; Pinch's strength ramps 2 .. 20.
    ripple->SetDemo();
    ripple->Update(0.5, layers);
    EXPECT_NEAR(FilterOf<Filters::RippleFilter>(*ripple)->Phase, 0, 1e-6);
    EXPECT_FLOAT_EQ(FilterOf<Filters::RippleFilter>(*ripple)->Frequency, 20);
    auto pinch = CreateVideoEffect(L"Pinch", 0, 1);
    pinch->SetDemo();
    pinch->Update(1, layers);
    EXPECT_FLOAT_EQ(FilterOf<Filters::PinchFilter>(*pinch)->Strength, 20);
    EXPECT_FLOAT_EQ(FilterOf<Filters::PinchFilter>(*pinch)->Radius, 0.5f);
    // Pixelate on a 640-pixel-wide picture: Size 0.01 gives 100 blocks, 0 and 0.001 give 640.
    auto pixelate = CreateVideoEffect(L"Pixelate", 0, 1);
    auto* pf = FilterOf<Filters::PixelateFilter>(*pixelate);
    for (auto [size, count] : {std::pair{0.01, 100.0f}, {0.0, 640.0f}, {0.001, 640.0f}}) {
        Set(*pixelate, L"Size", size);
        pixelate->Update(0, layers);
        EXPECT_FLOAT_EQ(pf->BlockCount, count) << size;
    }
    // A new Shadow on a 1280-pixel-wide picture: distance 12.8, direction 45.
    QImage wide = Solid(1280, 720, 0);
    Layers wideLayers(&wide, &back);
    auto shadow = CreateVideoEffect(L"Shadow", 0, 1);
    shadow->Update(0, wideLayers);
    auto* shf = FilterOf<Filters::ShadowFilter>(*shadow);
    ASSERT_NE(shf, nullptr);
    EXPECT_FLOAT_EQ(shf->Distance, 12.8f);
    EXPECT_FLOAT_EQ(shf->Direction, 45);
    EXPECT_EQ(shf->ShadowColor, 0xFF000000u);
    shadow->SetDemo();
    shadow->Update(1, wideLayers);
    EXPECT_FLOAT_EQ(shf->Distance, 256);
}

TEST(DistortFilters, IdentitiesAndFlatPictures) {
    const QImage frame = [] {
        QImage p(24, 16, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                p.setPixel(x, y, 0xFF000000u | (x * 10 << 16) | (y * 15 << 8) | ((x ^ y) * 8));
        return p;
    }();
    const QPointF c(12, 8);
    // Settings that move nothing leave the picture as it is, exactly.
    for (auto run : std::vector<std::function<void(QImage&)>>{
             [&](QImage& p) { Filters::SmoothMagnify(p, c, 1, 0.2, 0.4, 1.5); },
             [&](QImage& p) { Filters::Pinch(p, c, 0, 0.25, 1.5); },
             [&](QImage& p) { Filters::Pinch(p, c, 10, 0, 1.5); },
             [&](QImage& p) { Filters::Ripple(p, c, 0, 70, 0, 1.5); },
             [&](QImage& p) { Filters::Swirl(p, c, 0, 1.5); },
             [&](QImage& p) { Filters::Pixelate(p, 24); },
             [&](QImage& p) { Filters::SmoothMagnify(p, QPointF(NAN, 0), 2, 0.2, 0.4, 1.5); },
             [&](QImage& p) { Filters::Swirl(p, c, INFINITY, 1.5); },
             [&](QImage& p) { Filters::Pixelate(p, NAN); }}) {
        QImage p = frame.copy();
        run(p);
        EXPECT_EQ(MaxDifference(p, frame), 0);
    }
    // Any distortion of a flat picture stays flat (clamped edges included).
    for (auto run : std::vector<std::function<void(QImage&)>>{
             [&](QImage& p) { Filters::SmoothMagnify(p, c, 5, 0, 1, 0.5); },
             [&](QImage& p) { Filters::Pinch(p, c, 20, 1, 2); },
             [&](QImage& p) { Filters::Ripple(p, c, 1, 100, 9, 0.5); },
             [&](QImage& p) { Filters::Swirl(p, QPointF(-100, 50), 70, 2); },
             [&](QImage& p) { Filters::Pixelate(p, 0.3); }}) {
        QImage p = Solid(24, 16, 0xC0604020u);
        run(p);
        EXPECT_EQ(MaxDifference(p, Solid(24, 16, 0xC0604020u)), 0);
    }
    // Magnify doubles a centred stripe's width; the centre pixel keeps its colour.
    QImage stripe = Solid(40, 20, 0xFF000000u);
    for (int y = 0; y < 20; ++y)
        for (int x = 18; x < 22; ++x)
            stripe.setPixel(x, y, 0xFFFFFFFFu);
    Filters::SmoothMagnify(stripe, QPointF(20, 10), 2, 0.45, 0.5, 2);
    EXPECT_EQ(stripe.pixel(17, 10), 0xFFFFFFFFu);
    EXPECT_EQ(stripe.pixel(22, 10), 0xFFFFFFFFu);
    EXPECT_EQ(stripe.pixel(12, 10), 0xFF000000u);
    // Pixelate: blocks of 4 hold their mean.
    QImage blocks = Solid(8, 4, 0xFF000000u);
    blocks.setPixel(0, 0, 0xFFFFFFFFu);
    blocks.setPixel(1, 1, 0xFFFFFFFFu);
    Filters::Pixelate(blocks, 2);
    EXPECT_EQ(blocks.pixel(3, 3), 0xFF202020u); // 510 / 16 = 31.9
    EXPECT_EQ(blocks.pixel(4, 0), 0xFF000000u);
}

TEST(PerspectiveEffect, CornersPlacementAndDegenerateQuads) {
    auto e = CreateVideoEffect(L"Perspective", 0, 1);
    ASSERT_NE(e, nullptr);
    const auto& list = e->Parameters();
    ASSERT_EQ(list.size(), 8u);
    const wchar_t* groups[] = {L"Top Left", L"Top Right", L"Bottom Left", L"Bottom Right"};
    const double defaults[] = {-0.5, 0.5, 0.5, 0.5, -0.5, -0.5, 0.5, -0.5};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(list[i]->Name(), i % 2 ? L"Y" : L"X");
        EXPECT_EQ(list[i]->GetText(Param::InfoGroup), groups[i / 2]);
        EXPECT_EQ(list[i]->ValueAt(0), defaults[i]);
    }
    // The default corners give the picture back unchanged, in place.
    const QImage frame = [] {
        QImage p(40, 20, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                p.setPixel(x, y, 0xFF000000u | (x * 6 << 16) | (y * 12 << 8) | 0x40);
        return p;
    }();
    QImage top = frame.copy(), back = Solid(40, 20, 0);
    {
        Layers layers(&top, &back);
        e->Render(layers, 0);
        EXPECT_EQ(layers.TopLayer(), &top);
    }
    EXPECT_EQ(MaxDifference(top, frame), 0);
    // Left corners at X -0.3: the picture starts 0.2 w from the left, transparent before it.
    auto moved = CreateVideoEffect(L"Perspective", 0, 1);
    Set(*moved, L"X", -0.3); // the first "X" is Top Left's
    moved->Parameters()[4]->Points().front().value = -0.3;
    moved->Parameters()[4]->InvalidateCache();
    const QImage out = RenderOnce(*moved, frame);
    EXPECT_EQ(qAlpha(out.pixel(7, 10)), 0);
    EXPECT_EQ(qAlpha(out.pixel(8, 10)), 255);
    EXPECT_NEAR(qRed(out.pixel(39, 10)), qRed(frame.pixel(39, 10)), 8);
    // At 0.25 s of the demo all four corners lie on the centre line: nothing is drawn.
    auto demo = CreateVideoEffect(L"Perspective", 0, 1);
    EXPECT_TRUE(demo->SetDemo());
    for (size_t i = 0; i < 8; i += 2)
        EXPECT_DOUBLE_EQ(demo->Parameters()[i]->ValueAt(0.25), 0);
    EXPECT_EQ(MaxDifference(RenderOnce(*demo, frame, 0.25), Solid(40, 20, 0)), 0);
    EXPECT_GT(qAlpha(RenderOnce(*demo, frame, 0.1).pixel(20, 10)), 0);
    // Three corners on a line (and two at one point) draw nothing either.
    for (auto corners : std::vector<std::array<QPointF, 4>>{
             {QPointF(0, 0), QPointF(20, 10), QPointF(5, 18), QPointF(40, 20)},
             {QPointF(0, 0), QPointF(40, 0), QPointF(0, 0), QPointF(40, 20)}}) {
        QImage p = frame.copy();
        Filters::PerspectiveTransform(p, corners[0], corners[1], corners[2], corners[3]);
        EXPECT_EQ(MaxDifference(p, Solid(p.width(), p.height(), 0)), 0);
    }
}

TEST(ShadowAndGlow, ShadowEdgeOpacityAndGlowPlacement) {
    // An opaque 20-pixel square at (20, 20) on 80 x 60 transparency; shadow direction 0 at 10
    // pixels, not softened, opacity 0.6.
    const QImage square = Square(80, 60, 20, 20, 20);
    auto shadow = CreateVideoEffect(L"Shadow", 0, 1);
    Set(*shadow, L"Direction", 0);
    Set(*shadow, L"Distance", 10.0 / 80);
    Set(*shadow, L"Softness", 0);
    const QImage out = RenderOnce(*shadow, square);
    EXPECT_EQ(out.pixel(30, 30), 0xFFFFFFFFu); // the square itself
    EXPECT_EQ(out.pixel(45, 30), 0x99000000u); // the shadow: alpha 0.6 x 255 = 153
    EXPECT_EQ(out.pixel(49, 30), 0x99000000u); // its edge, 10 pixels right of the square's
    EXPECT_EQ(qAlpha(out.pixel(50, 30)), 0);
    EXPECT_EQ(qAlpha(out.pixel(25, 45)), 0); // nothing below: direction 0 is to the right
    EXPECT_EQ(qAlpha(out.pixel(19, 30)), 0);
    // Softened, the shadow fades over its edge.
    Set(*shadow, L"Softness", 3);
    const QImage soft = RenderOnce(*shadow, square);
    EXPECT_GT(qAlpha(soft.pixel(51, 30)), 0);
    EXPECT_LT(qAlpha(soft.pixel(51, 30)), 0x99);
    // Direction 90: the shadow falls downwards.
    Set(*shadow, L"Softness", 0);
    Set(*shadow, L"Direction", 90);
    EXPECT_EQ(RenderOnce(*shadow, square).pixel(30, 45), 0x99000000u);

    // Glow lies behind: outside the square it shows, the square itself is unchanged.
    auto glow = CreateVideoEffect(L"Glow", 0, 1);
    const QImage glowing = RenderOnce(*glow, square);
    EXPECT_EQ(glowing.pixel(30, 30), 0xFFFFFFFFu);
    EXPECT_GT(qAlpha(glowing.pixel(41, 30)), 0);
    EXPECT_GT(qRed(glowing.pixel(41, 30)), qBlue(glowing.pixel(41, 30))); // the default gold
    EXPECT_EQ(qAlpha(glowing.pixel(70, 30)), 0);
    // Inner Glow lies over: inside the square's edge it shows, outside nothing.
    auto inner = CreateVideoEffect(L"Inner Glow", 0, 1);
    const QImage lined = RenderOnce(*inner, square);
    EXPECT_NE(lined.pixel(20, 30), 0xFFFFFFFFu);
    EXPECT_LT(qBlue(lined.pixel(20, 30)), 0xE0);
    EXPECT_GE(qBlue(lined.pixel(30, 30)), 0xF0); // 2.5 sigmas inside: little
    EXPECT_EQ(qAlpha(lined.pixel(15, 30)), 0);
    // On a fully opaque picture shadow and glow are hidden, the inner glow lines the border.
    const QImage opaque = Solid(40, 30, 0xFF2040C0u);
    EXPECT_EQ(MaxDifference(RenderOnce(*shadow, opaque), opaque), 0);
    EXPECT_EQ(MaxDifference(RenderOnce(*glow, opaque), opaque), 0);
    const QImage border = RenderOnce(*inner, opaque);
    EXPECT_NE(border.pixel(0, 15), opaque.pixel(0, 15));
    EXPECT_EQ(border.pixel(20, 15), opaque.pixel(20, 15));
}

// ---- Against ImageMagick on a testsrc2 frame ----

TEST(DistortReal, PixelateAndPerspectiveMatchImageMagick) {
    if (!HaveTool("convert") || !HaveTool("ffmpeg")) GTEST_SKIP() << "convert or ffmpeg missing";
    const ReferenceFrame ref(320, 240);
    ASSERT_FALSE(ref.frame.isNull());
    // Pixelate with blocks of 8 and 10 pixels: -scale down and back up.
    auto pixelate = CreateVideoEffect(L"Pixelate", 0, 1);
    for (int block : {8, 10}) {
        Set(*pixelate, L"Size", block / 320.0);
        const std::string small = std::to_string(320 / block) + "x" + std::to_string(240 / block);
        EXPECT_LE(MaxDifference(RenderOnce(*pixelate, ref.frame),
                                ref.Magick({"-scale", small, "-scale", "320x240"})),
                  1)
            << block;
    }
    // Perspective onto a known quad (corners on whole pixels), compared where both are opaque
    // away from the quad's edges.
    auto perspective = CreateVideoEffect(L"Perspective", 0, 1);
    const double corners[8] = {-0.4, 0.4, 0.4, 0.3, -0.5, -0.5, 0.5, -0.4};
    for (size_t i = 0; i < 8; ++i) {
        perspective->Parameters()[i]->Points().front().value = corners[i];
        perspective->Parameters()[i]->InvalidateCache();
    }
    const QImage ours = RenderOnce(*perspective, ref.frame);
    auto perspectiveArgs = Words({}, "-alpha set -virtual-pixel transparent -filter point "
                                     "-interpolate bilinear -distort Perspective");
    perspectiveArgs.push_back("0,0 32,24  320,0 288,48  0,240 0,240  320,240 320,216");
    const QImage theirs = ref.Magick(perspectiveArgs);
    ASSERT_EQ(theirs.size(), ours.size());
    auto opaqueAround = [](const QImage& p, int x, int y) {
        for (int j = y - 2; j <= y + 2; ++j)
            for (int i = x - 2; i <= x + 2; ++i)
                if (i < 0 || j < 0 || i >= p.width() || j >= p.height() ||
                    qAlpha(p.pixel(i, j)) < 255)
                    return false;
        return true;
    };
    int compared = 0, worst = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            if (!opaqueAround(ours, x, y) || !opaqueAround(theirs, x, y)) continue;
            const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
            ++compared;
        }
    EXPECT_GT(compared, 40000);
    EXPECT_LE(worst, 3) << compared << " pixels compared";
    // Outside the quad both are transparent.
    EXPECT_EQ(qAlpha(ours.pixel(300, 10)), 0);
    EXPECT_EQ(qAlpha(theirs.pixel(300, 10)), 0);
}
