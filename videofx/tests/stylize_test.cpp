// The colour and stylize effects: their parameters and demos, what their filters do to small
// pictures, and Invert, Hue, Monochrome and Brightness/Contrast against ImageMagick and Python's
// colorsys on a testsrc2 frame.
#include "fixtures.h"
#include "platform/filters/stylize.h"
#include "videofx/stylize.h"

#include <fstream>
#include <limits>
#include <sstream>

using namespace vfxtest;

namespace {

template <class F> F* FilterOf(VideoEffect& e) {
    return dynamic_cast<F*>(static_cast<FMVideoEffectBase&>(e).Filter());
}

uint32_t After(VideoEffect& e, uint32_t pixel) {
    return RenderOnce(e, Solid(4, 4, pixel), 0).pixel(2, 2);
}

} // namespace

TEST(StylizeEffects, ParametersDefaultsAndDemos) {
    struct Row {
        const wchar_t* effect;
        std::vector<std::wstring> names;
        double minimum, maximum, def; // of the first parameter
        bool demo;
    };
    for (const Row& r : {
             Row{L"Brightness/Contrast", {L"Brightness", L"Contrast"}, -1, 1, 0, true},
             Row{L"Hue", {L"Hue"}, -1, 1, 0, true},
             Row{L"Invert Colour", {}, 0, 0, 0, false},
             Row{L"Monochrome", {}, 0, 0, 0, false},
             Row{L"Mask", {}, 0, 0, 0, false},
             Row{L"Transparent Colour",
                 {L"Colour", L"Tolerance"},
                 0,
                 4294967295.0,
                 4278190080.0,
                 true},
             Row{L"Emboss", {L"Emboss", L"Width"}, 0, 1, 0.5, true},
             Row{L"Pencil", {L"Brush Size"}, 1, 19, 5, true},
             Row{L"Sketch", {L"Brush Size"}, 0.6, 10, 3, true},
             Row{L"Toon", {L"Colour Levels"}, 3, 15, 5, true},
             Row{L"Bands", {L"Intensity", L"Density"}, 0, 1, 0.2, true},
         }) {
        auto e = CreateVideoEffect(r.effect, 0, 1);
        ASSERT_NE(e, nullptr) << Text::ToUtf8(r.effect);
        const std::vector<std::wstring> names = ParameterNames(*e);
        EXPECT_EQ(names, r.names) << Text::ToUtf8(r.effect);
        if (!names.empty()) {
            Param::Parameter* p = e->Parameters()[0].get();
            EXPECT_EQ(p->GetNumber(Param::InfoMinimum), r.minimum) << Text::ToUtf8(r.effect);
            EXPECT_EQ(p->GetNumber(Param::InfoMaximum), r.maximum) << Text::ToUtf8(r.effect);
            EXPECT_DOUBLE_EQ(p->ValueAt(3), r.def) << Text::ToUtf8(r.effect);
        }
        EXPECT_EQ(e->SetDemo(), r.demo) << Text::ToUtf8(r.effect);
    }
    // Demos: Brightness/Contrast moves only its first parameter.
    auto contrast = CreateVideoEffect(L"Brightness/Contrast", 0, 1);
    contrast->SetDemo();
    EXPECT_DOUBLE_EQ(contrast->Parameters()[0]->ValueAt(0), -0.5);
    EXPECT_DOUBLE_EQ(contrast->Parameters()[0]->ValueAt(1), 0.5);
    EXPECT_FALSE(contrast->Parameters()[1]->Varying());
    EXPECT_DOUBLE_EQ(contrast->Parameters()[1]->ValueAt(0.5), 1);
    // Bands at 0.5 s of its demo: intensity 0.5, density 10.
    QImage top = Solid(8, 8, 0xFF808080u), back = Solid(8, 8, 0);
    Layers layers(&top, &back);
    auto bands = CreateVideoEffect(L"Bands", 0, 1);
    bands->SetDemo();
    bands->Update(0.5, layers);
    auto* bandsFilter = FilterOf<Filters::BandsFilter>(*bands);
    ASSERT_NE(bandsFilter, nullptr);
    EXPECT_FLOAT_EQ(bandsFilter->BandIntensity, 0.5f);
    EXPECT_FLOAT_EQ(bandsFilter->BandDensity, 10);
    // A new Transparent Colour keys out opaque black with tolerance 0.05.
    auto key = CreateVideoEffect(L"Transparent Colour", 0, 1);
    key->Update(0, layers);
    auto* keyFilter = FilterOf<Filters::ColorKeyAlphaFilter>(*key);
    ASSERT_NE(keyFilter, nullptr);
    EXPECT_EQ(keyFilter->ColorKey, 0xFF000000u);
    EXPECT_FLOAT_EQ(keyFilter->Tolerance, 0.05f);
    key->SetDemo();
    key->Update(0.5, layers);
    EXPECT_EQ(keyFilter->ColorKey, 0xFFE0E0E0u);
    EXPECT_FLOAT_EQ(keyFilter->Tolerance, 0.25f);
    // Emboss's demo ramps 0.25 .. 1 of its range; the factory's parameters reach the filter.
    auto emboss = CreateVideoEffect(L"Emboss", 0, 1);
    emboss->SetDemo();
    emboss->Update(1, layers);
    EXPECT_FLOAT_EQ(FilterOf<Filters::EmbossFilter>(*emboss)->Amount, 1);
    EXPECT_FLOAT_EQ(FilterOf<Filters::EmbossFilter>(*emboss)->Width, 3);
    auto toon = CreateVideoEffect(L"Toon", 0, 1);
    toon->SetDemo();
    toon->Update(0.5, layers);
    EXPECT_FLOAT_EQ(FilterOf<Filters::ToonFilter>(*toon)->Levels, 9);
}

TEST(StylizeEffects, PixelsOfSmallPictures) {
    // Invert keeps alpha and inverts within it; transparency stays transparent.
    auto invert = CreateVideoEffect(L"Invert Colour", 0, 1);
    EXPECT_EQ(After(*invert, 0xFF102030u), 0xFFEFDFCFu);
    EXPECT_EQ(After(*invert, 0x80102030u), 0x80706050u);
    EXPECT_EQ(After(*invert, 0u), 0u);
    // Mask: the luma becomes the alpha factor.
    auto mask = CreateVideoEffect(L"Mask", 0, 1);
    EXPECT_EQ(After(*mask, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(qAlpha(After(*mask, 0xFF000000u)), 0);
    EXPECT_NEAR(qAlpha(After(*mask, 0xFF808080u)), 128, 1);
    // Transparent Colour: within the tolerance keyed out, outside kept.
    auto key = CreateVideoEffect(L"Transparent Colour", 0, 1);
    EXPECT_EQ(After(*key, 0xFF000000u), 0u);
    EXPECT_EQ(After(*key, 0xFF0C0C0Cu), 0u);          // 12 <= 0.05 x 255
    EXPECT_EQ(After(*key, 0xFF0E0000u), 0xFF0E0000u); // 14 > 12.75
    EXPECT_EQ(After(*key, 0x80000000u), 0u);          // translucent black is black too
    // Brightness/Contrast: neutral at the defaults; brightness 1 makes white, contrast 0 grey.
    auto contrast = CreateVideoEffect(L"Brightness/Contrast", 0, 1);
    EXPECT_EQ(After(*contrast, 0xFF204060u), 0xFF204060u);
    EXPECT_EQ(After(*contrast, 0x80102030u), 0x80102030u);
    Set(*contrast, L"Brightness", 1);
    EXPECT_EQ(After(*contrast, 0xFF204060u), 0xFFFFFFFFu);
    EXPECT_EQ(After(*contrast, 0x80102030u), 0x80808080u);
    Set(*contrast, L"Brightness", 0);
    Set(*contrast, L"Contrast", 0);
    EXPECT_EQ(After(*contrast, 0xFF204060u), 0xFF808080u);
    // Hue at 0 and at a whole turn leaves colours alone; greys never change.
    auto hue = CreateVideoEffect(L"Hue", 0, 1);
    EXPECT_EQ(After(*hue, 0xFF204060u), 0xFF204060u);
    Set(*hue, L"Hue", 1); // half a turn: red to cyan
    EXPECT_EQ(After(*hue, 0xFFFF0000u), 0xFF00FFFFu);
    EXPECT_EQ(After(*hue, 0xFF777777u), 0xFF777777u);
    // Flat pictures: emboss gives middle grey, pencil white paper, sketch near white, alpha
    // kept.
    auto emboss = CreateVideoEffect(L"Emboss", 0, 1);
    EXPECT_EQ(After(*emboss, 0xFF336699u), 0xFF808080u);
    EXPECT_EQ(After(*emboss, 0x80336699u), 0x80404040u);
    Set(*emboss, L"Width", 0);
    EXPECT_EQ(After(*emboss, 0xFF336699u), 0xFF808080u);
    auto pencil = CreateVideoEffect(L"Pencil", 0, 1);
    EXPECT_EQ(After(*pencil, 0xFF336699u), 0xFFFFFFFFu);
    auto sketch = CreateVideoEffect(L"Sketch", 0, 1);
    EXPECT_GE(qRed(After(*sketch, 0xFF336699u)), 0xF0);
    // Bands at intensity 0 change nothing; at 1 the first row is black.
    auto bands = CreateVideoEffect(L"Bands", 0, 1);
    Set(*bands, L"Intensity", 0);
    EXPECT_EQ(After(*bands, 0xFF336699u), 0xFF336699u);
    Set(*bands, L"Intensity", 1);
    EXPECT_EQ(RenderOnce(*bands, Solid(4, 4, 0xFF336699u)).pixel(1, 0), 0xFF000000u);
}

TEST(StylizeFilters, EdgesAndToon) {
    // An edge in emboss and pencil shows; toon posterises and outlines the edge in black.
    QImage edge = Solid(16, 8, 0xFF202020u);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            edge.setPixel(x, y, 0xFFE0E0E0u);
    QImage p = edge.copy();
    Filters::Emboss(p, 1, 1);
    EXPECT_EQ(qRed(p.pixel(2, 4)), 128);
    EXPECT_NE(qRed(p.pixel(8, 4)), 128);
    p = edge.copy();
    Filters::Pencil(p, 2);
    EXPECT_EQ(qRed(p.pixel(2, 4)), 255);
    EXPECT_LT(qRed(p.pixel(8, 4)), 128);
    p = edge.copy();
    Filters::Toon(p, 3);
    EXPECT_EQ(p.pixel(8, 4), 0xFF000000u);
    EXPECT_EQ(p.pixel(2, 4), 0xFF000000u); // 32 of 255 falls to the lowest of 3 levels
    EXPECT_EQ(p.pixel(13, 4), 0xFFFFFFFFu);
    // Numbers out of reach change nothing and crash nothing.
    p = edge.copy();
    Filters::BrightnessContrast(p, std::nan(""), 1);
    Filters::HueRotate(p, std::numeric_limits<double>::infinity());
    Filters::ColourKey(p, 0xFF202020u, std::nan(""));
    Filters::Emboss(p, std::nan(""), 3);
    Filters::Sketch(p, std::nan(""));
    Filters::Bands(p, std::nan(""), 1);
    EXPECT_EQ(MaxDifference(p, edge), 0);
    Filters::ToonFilter toon;
    toon.Levels = std::nanf("");
    toon.ProcessEffect(p);
}

// ---- Against real tools on a testsrc2 frame ----

TEST(StylizeReal, InvertMonochromeAndContrastMatchImageMagick) {
    if (!HaveTool("convert") || !HaveTool("ffmpeg")) GTEST_SKIP() << "convert or ffmpeg missing";
    const ReferenceFrame ref(320, 240);
    ASSERT_FALSE(ref.frame.isNull());
    auto effect = [&](const wchar_t* name) {
        auto e = CreateVideoEffect(name, 0, 1);
        EXPECT_NE(e, nullptr);
        return e;
    };
    EXPECT_EQ(
        MaxDifference(RenderOnce(*effect(L"Invert Colour"), ref.frame), ref.Magick({"-negate"})),
        0);
    EXPECT_LE(MaxDifference(RenderOnce(*effect(L"Monochrome"), ref.frame),
                            ref.Magick({"-grayscale", "Rec709Luma"})),
              1);
    auto contrast = effect(L"Brightness/Contrast");
    Set(*contrast, L"Brightness", 0.1);
    Set(*contrast, L"Contrast", 1.5);
    EXPECT_LE(MaxDifference(RenderOnce(*contrast, ref.frame),
                            ref.Magick({"-channel", "RGB", "-fx", "(u-0.5)*1.5+0.5+0.1"})),
              1);
}

namespace {

// A one-pixel-high picture of opaque colours, and the colours as the words a script reads.
QImage ColourRow(const std::vector<uint32_t>& colours) {
    QImage picture(static_cast<int>(colours.size()), 1, QImage::Format_ARGB32_Premultiplied);
    for (size_t i = 0; i < colours.size(); ++i)
        picture.setPixel(static_cast<int>(i), 0, colours[i]);
    return picture;
}

std::string ColourWords(const std::vector<uint32_t>& colours) {
    std::ostringstream args;
    for (uint32_t c : colours)
        args << ' ' << c;
    return args.str();
}

// Each pixel of the row within one level of the next "R G B" line the reference printed.
void ExpectRowNear(const QImage& ours, const std::vector<uint32_t>& colours, std::istream& expected,
                   double setting) {
    for (size_t i = 0; i < colours.size(); ++i) {
        int r = -1, g = -1, b = -1;
        expected >> r >> g >> b;
        const QRgb p = ours.pixel(static_cast<int>(i), 0);
        EXPECT_NEAR(qRed(p), r, 1) << std::hex << colours[i] << " " << setting;
        EXPECT_NEAR(qGreen(p), g, 1) << std::hex << colours[i] << " " << setting;
        EXPECT_NEAR(qBlue(p), b, 1) << std::hex << colours[i] << " " << setting;
    }
}

} // namespace

TEST(StylizeReal, HueMatchesColorsys) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    // Colours spread over the cube, each turned by a fifth and by minus two fifths of the hue
    // range (Hue 0.4 = 0.2 turn, Hue -0.8 = -0.4 turn).
    std::vector<uint32_t> colours;
    for (int r = 0; r < 256; r += 51)
        for (int g = 10; g < 256; g += 61)
            for (int b = 3; b < 256; b += 84)
                colours.push_back(0xFF000000u | (r << 16) | (g << 8) | b);
    const QImage picture = ColourRow(colours);
    const std::string script = "import colorsys,sys\n"
                               "for t in (0.2,-0.4):\n"
                               " for a in sys.argv[1:]:\n"
                               "  v=int(a); r,g,b=(v>>16)&255,(v>>8)&255,v&255\n"
                               "  h,s,l=colorsys.rgb_to_hsv(r/255,g/255,b/255)\n"
                               "  R,G,B=colorsys.hsv_to_rgb((h+t)%1.0,s,l)\n"
                               "  print(round(R*255),round(G*255),round(B*255))\n";
    TempDir dir;
    const std::string file = dir.File("hue.py");
    std::ofstream(file) << script;
    std::istringstream expected(ToolOutput(Words({"python3", file}, ColourWords(colours))));
    for (double hueValue : {0.4, -0.8}) {
        auto hue = CreateVideoEffect(L"Hue", 0, 1);
        Set(*hue, L"Hue", hueValue);
        ExpectRowNear(RenderOnce(*hue, picture), colours, expected, hueValue);
    }
}

TEST(StylizeReal, ColourFilterSaturationMatchesColorsys) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    // "SL" over every pixel: colours spread over the cube and a few greys, more and less
    // saturated, lighter and darker (the products clamp at 1), against the HLS model of
    // python's colorsys.
    std::vector<uint32_t> colours = {0xFF000000u, 0xFF010101u, 0xFF808080u, 0xFFFEFEFEu,
                                     0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF01u, 0xFF7F8081u};
    for (int r = 0; r < 256; r += 51)
        for (int g = 10; g < 256; g += 61)
            for (int b = 3; b < 256; b += 42)
                colours.push_back(0xFF000000u | (r << 16) | (g << 8) | b);
    const QImage picture = ColourRow(colours);
    const double settings[][2] = {{1.5, 1}, {0.3, 1.2}, {2, 0.6}, {0, 1}, {1, 2}, {2, 1}, {0.7, 1}};
    std::ostringstream pairs;
    for (const auto& [saturation, luminosity] : settings)
        pairs << '(' << saturation << ',' << luminosity << "),";
    const std::string script = "import colorsys,sys\n"
                               "for sat,lum in (" +
                               pairs.str() +
                               "):\n"
                               " for a in sys.argv[1:]:\n"
                               "  v=int(a); r,g,b=(v>>16)&255,(v>>8)&255,v&255\n"
                               "  h,l,s=colorsys.rgb_to_hls(r/255,g/255,b/255)\n"
                               "  R,G,B=colorsys.hls_to_rgb(h,min(1,l*lum),min(1,s*sat))\n"
                               "  print(round(R*255),round(G*255),round(B*255))\n";
    TempDir dir;
    const std::string file = dir.File("sl.py");
    std::ofstream(file) << script;
    std::istringstream expected(ToolOutput(Words({"python3", file}, ColourWords(colours))));
    for (const auto& [saturation, luminosity] : settings) {
        auto filter = CreateVideoEffect(L"Colour Filter", 0, 1);
        Set(*filter, L"Process", 2);
        Set(*filter, L"Hue From", 0.5);
        Set(*filter, L"Hue To", 0.5);
        Set(*filter, L"Saturation", saturation);
        Set(*filter, L"Luminosity", luminosity);
        ExpectRowNear(RenderOnce(*filter, picture), colours, expected, saturation);
    }
}
