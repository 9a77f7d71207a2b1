// The blur and sharpen effects: their parameters and demos, the filters' edge cases on small
// pictures, and box and Gaussian blur against ffmpeg's boxblur and gblur.
#include "fixtures.h"
#include "platform/filters/blur.h"
#include "videofx/blur.h"

using namespace vfxtest;

namespace {

// A picture with one opaque white pixel at (x, y) on transparency.
QImage Dot(int w, int h, int x, int y) {
    // Starts from fully transparent pixels, so anything non-zero found later must have spread from
    // the dot.
    QImage p = Solid(w, h, 0);
    p.setPixel(x, y, 0xFFFFFFFFu);
    return p;
}

// The interior (a margin of `m` pixels off) of a picture.
QImage Inner(const QImage& p, int m) {
    // The margin comes off all four sides, so a picture has to be larger than 2 * m each way: 320
    // x 240 with m = 24 leaves 272 x 192.
    return p.copy(m, m, p.width() - 2 * m, p.height() - 2 * m);
}

} // namespace

// Checks each effect's parameter names in order, then the range and default of one chosen
// parameter, and last that the demo animates.
TEST(BlurEffects, ParametersDefaultsAndDemos) {
    struct Row {
        const wchar_t* effect;
        std::vector<std::wstring> names;
        // The parameter whose range is checked, which need not be the effect's first: Directional
        // Blur looks at "Angle" and Radial Blur at "X".
        const wchar_t* first;
        double minimum, maximum, def;
    };
    for (const Row& r : {
             Row{L"Box Blur", {L"Blur"}, L"Blur", 0.1, 10, 3},
             Row{L"Directional Blur", {L"Blur", L"Angle"}, L"Angle", 0, 360, 0},
             Row{L"Gaussian Blur", {L"Blur"}, L"Blur", 0.1, 10, 0.3},
             Row{L"Radial Blur", {L"Blur", L"X", L"Y"}, L"X", -0.5, 0.5, 0},
             Row{L"Stacked Blur", {L"Blur"}, L"Blur", 0.1, 10, 3},
             Row{L"Sharpen", {L"Sharpen"}, L"Sharpen", 0, 2, 1},
         }) {
        auto e = CreateVideoEffect(r.effect, 0, 1);
        ASSERT_NE(e, nullptr) << Text::ToUtf8(r.effect);
        const std::vector<std::wstring> names = ParameterNames(*e);
        EXPECT_EQ(names, r.names) << Text::ToUtf8(r.effect);
        Param::Parameter* p = e->FindParameter(r.first);
        EXPECT_EQ(p->GetNumber(Param::InfoMinimum), r.minimum);
        EXPECT_EQ(p->GetNumber(Param::InfoMaximum), r.maximum);
        // Time 5 lies outside the effect's window of 0 to 1, yet an untouched parameter still
        // answers its default there.
        EXPECT_DOUBLE_EQ(p->ValueAt(5), r.def) << Text::ToUtf8(r.effect);
        // Runs after the default has been checked, because the demo's points replace that value.
        EXPECT_TRUE(e->SetDemo());
    }
    auto radial = CreateVideoEffect(L"Radial Blur", 0, 1);
    EXPECT_EQ(radial->FindParameter(L"Y")->GetText(Param::InfoGroup), L"Center");
    struct Demo {
        const wchar_t* effect;
        double time, value;
    };
    for (const Demo& d :
         {Demo{L"Box Blur", 0.5, 5.5}, Demo{L"Gaussian Blur", 0.5, 0.55},
          Demo{L"Stacked Blur", 0.5, 0.55}, Demo{L"Sharpen", 0, 0}, Demo{L"Sharpen", 1, 2}}) {
        auto e = CreateVideoEffect(d.effect, 0, 1);
        e->SetDemo();
        // Index 0 is enough here, as every effect in this list has a single parameter. Sharpen is
        // read at both ends of its demo, where it covers its whole range from 0 to 2.
        EXPECT_NEAR(e->Parameters()[0]->ValueAt(d.time), d.value, 1e-9) << Text::ToUtf8(d.effect);
    }
}

// Follows parameter values into the filter objects, once through a full Render and once through
// Update alone.
TEST(BlurEffects, FilterPropertiesFollowTheParameters) {
    auto radial = CreateVideoEffect(L"Radial Blur", 0, 1);
    // Points are measured from the frame's centre with y upwards, so (-0.5, 0.5) is the top left
    // corner. The filter counts from that corner with y down: -0.5 + 0.5 = 0 and 0.5 - 0.5 = 0.
    Set(*radial, L"X", -0.5);
    Set(*radial, L"Y", 0.5);
    QImage top = Solid(40, 20, 0xFF808080u), back = Solid(40, 20, 0);
    Layers layers(&top, &back);
    radial->Render(layers, 0);
    // The static_cast only reaches Filter() and checks nothing; the dynamic_cast proves the
    // filter's type, giving null for any other kind.
    auto* filter = dynamic_cast<Filters::RadialBlurFilter*>(
        static_cast<FMVideoEffectBase*>(radial.get())->Filter());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Center, QPointF(0, 0));
    // "Blur" was not set, so this is the value its default produces.
    EXPECT_FLOAT_EQ(filter->BlurAmount, 3);
    EXPECT_EQ(top.pixel(10, 10), 0xFF808080u); // a flat picture stays flat

    auto stacked = CreateVideoEffect(L"Stacked Blur", 0, 1);
    stacked->SetDemo();
    // Update fills in the filter's properties without processing a picture, so no Render is needed
    // before reading Softness.
    stacked->Update(0.5, layers);
    EXPECT_FLOAT_EQ(dynamic_cast<Filters::StackedBlurFilter*>(
                        static_cast<FMVideoEffectBase*>(stacked.get())->Filter())
                        ->Softness,
                    0.55f);
}

TEST(BlurFilters, EdgesOfTheRanges) {
    // Radius, sigma, length and amount 0 (and not-a-number) leave the picture as it is.
    const QImage dot = Dot(9, 9, 4, 4);
    for (auto run : std::vector<std::function<void(QImage&)>>{
             [](QImage& p) { Filters::BoxBlur(p, 0); },
             [](QImage& p) { Filters::GaussianBlur(p, 0); },
             [](QImage& p) { Filters::GaussianBlur(p, std::nan("")); },
             [](QImage& p) { Filters::DirectionalBlur(p, 0, 45); },
             [](QImage& p) { Filters::RadialBlur(p, QPointF(4, 4), 0); },
             [](QImage& p) { Filters::Sharpen(p, 0); }}) {
        // A deep copy for each filter keeps `dot` unchanged as the reference for the next one.
        QImage p = dot.copy();
        run(p);
        EXPECT_EQ(MaxDifference(p, dot), 0);
    }
    // Box radius 1: the dot spreads evenly over its 3 x 3 square, premultiplied (colour = alpha).
    QImage box = dot.copy();
    Filters::BoxBlur(box, 1);
    // The two opposite corners of the square get the same share as any other pixel in it: 28 after
    // rounding, which is 0x1C in all four channels.
    EXPECT_EQ(box.pixel(3, 3), 0x1C1C1C1Cu); // 255 / 9 = 28.3
    EXPECT_EQ(box.pixel(5, 5), 0x1C1C1C1Cu);
    // Two columns left of the dot, one beyond the radius, so nothing may arrive here.
    EXPECT_EQ(box.pixel(2, 4), 0u);
    // A flat picture stays flat under every filter and any size, clamped edges included.
    for (auto run : std::vector<std::function<void(QImage&)>>{
             [](QImage& p) { Filters::BoxBlur(p, 500); },
             [](QImage& p) { Filters::GaussianBlur(p, 2000); },
             [](QImage& p) { Filters::DirectionalBlur(p, 40, 33); },
             [](QImage& p) { Filters::RadialBlur(p, QPointF(-50, 300), 1); },
             [](QImage& p) { Filters::Sharpen(p, 2); }}) {
        // The sizes above far exceed these 7 x 5 pixels, and the radial centre lies outside them.
        // The colour is half-transparent but keeps each channel below its alpha of 0xC0, as
        // premultiplied pixels require.
        QImage p = Solid(7, 5, 0xC0604020u);
        run(p);
        EXPECT_EQ(MaxDifference(p, Solid(7, 5, 0xC0604020u)), 0);
    }
    // A horizontal streak moves only along rows.
    QImage streak = Dot(21, 9, 10, 4);
    // Length 8 at angle 0 reaches about 4 pixels to each side of the dot at x = 10. So x = 14 gets
    // some of it, x = 16 gets none, and the row above stays empty.
    Filters::DirectionalBlur(streak, 8, 0);
    EXPECT_EQ(qAlpha(streak.pixel(10, 3)), 0);
    EXPECT_GT(qAlpha(streak.pixel(14, 4)), 0);
    EXPECT_EQ(qAlpha(streak.pixel(16, 4)), 0);
    // Sharpen raises an edge's contrast and keeps colours within alpha.
    QImage edge = Solid(8, 4, 0xFF404040u);
    // Columns 4 to 7 become bright, which puts the edge between columns 3 and 4.
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x)
            edge.setPixel(x, y, 0xFFC0C0C0u);
    Filters::Sharpen(edge, 2);
    // Sharpening overshoots on both sides: the dark side drops below its old level and the bright
    // side rises above it. Column 0 is too far from the edge to change.
    EXPECT_LT(qRed(edge.pixel(3, 1)), 0x40);
    EXPECT_GT(qRed(edge.pixel(4, 1)), 0xC0);
    EXPECT_EQ(qRed(edge.pixel(0, 1)), 0x40);
}

TEST(BlurFilters, BoxAndGaussianMatchFfmpeg) {
    // The skip returns from the test at once, so nothing below runs without the tool.
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string input = TestFrame(dir, 320, 240);
    const QImage frame = Load(input);
    ASSERT_FALSE(frame.isNull());
    auto ffmpeg = [&](const std::string& filter) {
        // Every call overwrites the same file (-y), which works because the picture is loaded
        // before the next call starts.
        const std::string out = dir.File("ff.png");
        // Planar RGB with alpha makes ffmpeg blur the colour channels themselves instead of luma
        // and chroma.
        Tool({"ffmpeg", "-v", "error", "-y", "-i", input, "-vf", "format=gbrap," + filter,
              "-pix_fmt", "rgba", out});
        return Load(out);
    };
    for (int r : {1, 4, 10}) {
        QImage ours = frame.copy();
        Filters::BoxBlur(ours, r);
        // The radius is passed twice, with one pass each, so that all planes are blurred alike: r
        // = 4 gives "boxblur=4:1:4:1". The margin of 12 exceeds the largest radius, 10, so no
        // compared pixel depends on how either side treats the borders.
        EXPECT_LE(MaxDifference(Inner(ours, 12), Inner(ffmpeg("boxblur=" + std::to_string(r) +
                                                              ":1:" + std::to_string(r) + ":1"),
                                                       12)),
                  2)
            << r;
    }
    for (double sigma : {2.0, 6.0}) {
        QImage ours = frame.copy();
        Filters::GaussianBlur(ours, sigma);
        const QImage theirs = ffmpeg("gblur=sigma=" + std::to_string(sigma) + ":steps=6");
        // The same recursive filter on both sides: within 2 levels everywhere inside.
        const QImage a = Inner(ours, 24), b = Inner(theirs, 24);
        // The margin of 24 is four times the larger sigma, which leaves little influence from the
        // borders.
        EXPECT_LE(MaxDifference(a, b), 2) << sigma;
        // The mean error in green catches a small shift over the whole picture that the limit of 2
        // would let through: one level off everywhere gives a mean of 1, well over 0.25.
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                sum += std::abs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y)));
        EXPECT_LE(sum / (a.width() * a.height()), 0.25) << sigma;
    }
}
