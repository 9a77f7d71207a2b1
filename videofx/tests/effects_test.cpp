// The colour and pixel effects: their edge cases on small pictures, the mended faults, and
// their results against ffmpeg and ImageMagick on a testsrc2 frame.
#include "fixtures.h"
#include "videofx/colour.h"
#include "videofx/pixel.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <thread>

using namespace vfxtest;

namespace {

std::unique_ptr<VideoEffect> Make(const wchar_t* name) {
    auto e = CreateVideoEffect(name, 0, 10);
    EXPECT_NE(e, nullptr);
    return e;
}

uint32_t After(VideoEffect& e, uint32_t pixel, QImage* back = nullptr) {
    return RenderOnce(e, Solid(4, 4, pixel), 0, back).pixel(2, 2);
}

// The Top Layer's own bytes after one render (not blended onto anything).
uint32_t TopAfter(VideoEffect& e, uint32_t pixel) {
    QImage top = Solid(4, 4, pixel), back = Solid(4, 4, 0);
    Layers layers(&top, &back);
    e.Render(layers, 0);
    return reinterpret_cast<const uint32_t*>(layers.TopLayer()->constScanLine(2))[2];
}

} // namespace

TEST(ColourEffects, TintLevelsAndOpacityEdges) {
    auto tint = Make(L"Tint");
    Set(*tint, L"Tint", 0x0000FF00);
    EXPECT_EQ(After(*tint, 0xFF123456u), 0xFF123456u);
    Set(*tint, L"Tint", 0xFF0000FF);
    EXPECT_EQ(After(*tint, 0xFF123456u), 0xFF0000FFu);
    EXPECT_EQ(After(*tint, 0u), 0xFF0000FFu);

    // "Colour Levels", byte by byte: v (trunc(percent x 2.55)) >> 8, held at 255; a channel
    // at 100 % and alpha are kept (the scale's own 254 / 256 would darken every picture).
    struct Levels {
        double red, green, blue;
        uint32_t in, out;
    };
    for (const Levels& c : {
             Levels{100, 100, 100, 0xFFFFFFFFu, 0xFFFFFFFFu}, // the defaults change nothing
             Levels{100, 100, 100, 0x80402010u, 0x80402010u},
             Levels{0, 100, 100, 0xFFFFFFFFu, 0xFF00FFFFu},   // red removed, the rest kept
             Levels{200, 200, 200, 0xFF81807Fu, 0xFFFFFEFCu}, // 509: 129 -> 255, 128 -> 254
             Levels{200, 200, 200, 0xFFFFFFFFu, 0xFFFFFFFFu},
             Levels{50, 99, 101, 0xFFFFFFFFu, 0xFF7EFBFFu},   // 127, 252, 257
             Levels{200, 200, 100, 0x80706010u, 0x80808010u}, // held at alpha
         }) {
        auto levels = Make(L"Colour Levels");
        Set(*levels, L"Red", c.red);
        Set(*levels, L"Green", c.green);
        Set(*levels, L"Blue", c.blue);
        EXPECT_EQ(After(*levels, c.in), c.out) << c.red << " " << c.green << " " << c.blue;
    }

    auto opacity = Make(L"Opacity");
    EXPECT_EQ(After(*opacity, 0xFF204060u), 0xFF204060u);
    Set(*opacity, L"Opacity", 0);
    EXPECT_EQ(After(*opacity, 0xFF204060u), 0u);
    // At 0 % the Back Layer shows unchanged through the fade draw.
    QImage original = Solid(4, 4, 0xFFFFFFFFu), back = Solid(4, 4, 0xFF00FF00u);
    {
        Layers layers(&original, &back);
        opacity->Render(layers, 0);
        EXPECT_NE(layers.TopLayer(), &original); // a new picture: the Original is kept
        layers.DrawOnto(back, 1.0f);
    }
    EXPECT_EQ(original.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(back.pixel(0, 0), 0xFF00FF00u);
}

TEST(ColourEffects, ColourFilterSelectsHues) {
    auto f = Make(L"Colour Filter");
    // From = To selects everything, greys included.
    Set(*f, L"Hue From", 0.5);
    Set(*f, L"Hue To", 0.5);
    EXPECT_EQ(After(*f, 0xFFFF0000u), 0xFF4B4B4Bu); // red -> 75
    EXPECT_EQ(After(*f, 0xFF00FF00u), 0xFF959595u); // green -> 149
    EXPECT_EQ(After(*f, 0xFF0000FFu), 0xFF1D1D1Du); // blue -> 29
    Set(*f, L"Process", 3);
    EXPECT_EQ(After(*f, 0xFF808080u), 0u);
    Set(*f, L"Process", 4);
    EXPECT_EQ(After(*f, 0xFF808080u), 0xFF808080u); // grey never gets a pure hue
    EXPECT_EQ(After(*f, 0xFF804040u), 0xFFFF0000u);
    // A wrapping range 0.9 .. 0.1 (centre 1.0): "HSL" with Hue 0.5 turns red into cyan;
    // green is not selected.
    Set(*f, L"Hue From", 0.9);
    Set(*f, L"Hue To", 0.1);
    Set(*f, L"Process", 1);
    Set(*f, L"Hue", 0.5);
    EXPECT_EQ(After(*f, 0xFFFF0000u), 0xFF00FFFFu);
    EXPECT_EQ(After(*f, 0xFF00FF00u), 0xFF00FF00u);
    // The default range 0 .. 0.1 with Hue 0.5: red (hue 0) lands on 0.45.
    Set(*f, L"Hue From", 0);
    Set(*f, L"Hue To", 0.1);
    const QColor c = QColor::fromRgba(After(*f, 0xFFFF0000u));
    EXPECT_NEAR(c.hueF(), 0.45, 0.01);
}

TEST(ColourEffects, MathOperations) {
    auto math = Make(L"Math");
    Set(*math, L"Layer", 0); // itself
    // Every byte with itself, alpha included, as the map holds it: no premultiplied form is
    // restored afterwards.
    struct Case {
        int op;
        uint32_t in, out;
    };
    for (const Case& c :
         {Case{0, 0xFF604020u, 0xFFC08040u}, Case{0, 0x80A06010u, 0xFFFFC020u},
          Case{1, 0xFF604020u, 0u}, Case{2, 0xFFFF8000u, 0xFEFE4000u},
          Case{2, 0x01020304u, 0x00000000u}, Case{3, 0xFF604020u, 0xFF604020u},
          Case{4, 0x80402010u, 0x80402010u}, Case{5, 0xFF604020u, 0u},
          Case{6, 0x00000000u, 0xFFFFFFFFu}, Case{6, 0xFF102030u, 0x00EFDFCFu},
          Case{6, 0xFFFFFFFFu, 0x00000000u}, Case{7, 0xFF604020u, 0u}, Case{8, 0u, 0xFFFFFFFFu}}) {
        Set(*math, L"Operation", c.op);
        EXPECT_EQ(TopAfter(*math, c.in), c.out) << c.op << " " << std::hex << c.in;
    }
    // Multiply by opaque white lowers every byte of 1 or more by one step; by the Back Layer
    // of another size, the part outside it is transparent (so multiplying gives 0 there).
    Set(*math, L"Operation", 2);
    Set(*math, L"Layer", 1);
    QImage white = Solid(4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(After(*math, 0xFF817F01u, &white), 0xFE807E00u);
    QImage small = Solid(2, 2, 0xFFFFFFFFu);
    const QImage out = RenderOnce(*math, Solid(4, 4, 0xFF808080u), 0, &small);
    EXPECT_EQ(out.pixel(1, 1), 0xFE7F7F7Fu);
    EXPECT_EQ(out.pixel(3, 3), 0u);
    // Without a Clipboard nothing changes, except for "Zero" and "One".
    Set(*math, L"Layer", 3);
    EXPECT_EQ(After(*math, 0xFF112233u), 0xFF112233u);
    Set(*math, L"Operation", 8);
    EXPECT_EQ(After(*math, 0xFF112233u), 0xFFFFFFFFu);
    // A Clipboard of no width (a Copy whose Left equals its Right) is there: a transparent
    // operand, which "Multiply" turns into transparent black and "Or" leaves unchanged.
    for (auto [op, out] : {std::pair{2, 0u}, std::pair{4, 0xFF112233u}}) {
        VideoEffectsInterface chain;
        auto copy = Make(L"Copy");
        Set(*copy, L"Left", 0.1);
        Set(*copy, L"Right", 0.1);
        chain.Append(std::move(copy));
        auto last = Make(L"Math");
        Set(*last, L"Operation", op);
        Set(*last, L"Layer", 3);
        chain.Append(std::move(last));
        QImage top = Solid(4, 4, 0xFF112233u), back = Solid(4, 4, 0u);
        Layers layers(&top, &back);
        chain.RenderEffects(layers, 0);
        ASSERT_NE(layers.Clipboard(), nullptr);
        EXPECT_EQ(layers.Clipboard()->width(), 0);
        EXPECT_EQ(layers.TopLayer()->pixel(2, 2), out) << op;
    }
}

TEST(PixelEffects, ThermalSilhouetteAndInvertAlpha) {
    auto thermal = Make(L"Thermal");
    Set(*thermal, L"Gradient", 1);
    EXPECT_EQ(After(*thermal, 0xFF000000u), 0xFF400000u);
    EXPECT_EQ(After(*thermal, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(After(*thermal, 0u), 0xFF400000u); // transparent becomes opaque
    Set(*thermal, L"Gradient", 0);
    EXPECT_EQ(After(*thermal, 0u), 0xFF000000u);

    auto silhouette = Make(L"Silhouette");
    Set(*silhouette, L"Threshold", 0);
    EXPECT_EQ(After(*silhouette, 0xFF000000u), 0xFFFFFFFFu);
    EXPECT_EQ(After(*silhouette, 0x80000000u), 0x80808080u); // white at half alpha
    Set(*silhouette, L"Threshold", 1);
    EXPECT_EQ(After(*silhouette, 0xFFFEFEFEu), 0xFF000000u);
    EXPECT_EQ(After(*silhouette, 0xFFFFFFFFu), 0xFFFFFFFFu);

    auto invert = Make(L"Invert Alpha");
    EXPECT_EQ(After(*invert, 0xFF336699u), 0u);
    EXPECT_EQ(After(*invert, 0u), 0xFF000000u);
    // Out of premultiplied form and back, truncated: 64 255 / 128 = 127, 127 127 / 255 = 63.
    EXPECT_EQ(After(*invert, 0x80402010u), 0x7F3F1F0Fu);
    EXPECT_EQ(After(*invert, 0x01010101u), 0xFEFEFEFEu);
    QImage twice = RenderOnce(*invert, RenderOnce(*invert, Solid(4, 4, 0xFF336699u)));
    EXPECT_EQ(twice.pixel(0, 0), 0xFF000000u);
    // Every alpha and channel: the result is premultiplied and the sanitizers see no overflow.
    QImage all(256, 256, QImage::Format_ARGB32_Premultiplied);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            all.setPixel(c, a, (uint32_t(a) << 24) | uint32_t(std::min(a, c)) * 0x010101u);
    const QImage inverted = RenderOnce(*invert, all);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; c += 15) {
            const uint32_t p = inverted.pixel(c, a);
            EXPECT_EQ(qAlpha(p), 255 - a);
            EXPECT_LE(qRed(p), qAlpha(p));
        }
}

TEST(PixelEffects, FlipTwiceRestores) {
    auto flip = Make(L"Flip");
    QImage picture(5, 3, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, 0xFF000000u | (x << 8) | y);
    const QImage v = RenderOnce(*flip, picture);
    EXPECT_EQ(v.pixel(1, 0), picture.pixel(1, 2));
    Set(*flip, L"Direction", 1);
    const QImage h = RenderOnce(*flip, picture);
    EXPECT_EQ(h.pixel(0, 1), picture.pixel(4, 1));
    EXPECT_EQ(RenderOnce(*flip, h), picture);
}

TEST(PixelEffects, NoiseRanges) {
    auto noise = Make(L"Noise");
    // Defaults: v - 128 + 0..256, alpha unchanged.
    std::set<int> seen;
    const QImage out = RenderOnce(*noise, Solid(64, 64, 0xFF808080u));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(qAlpha(out.pixel(x, y)), 255);
            seen.insert(qRed(out.pixel(x, y)));
        }
    EXPECT_LE(*seen.begin(), 8);
    EXPECT_GE(*seen.rbegin(), 247);
    // Minimum = Maximum adds a constant; "Original" 0 leaves pure noise from lo upwards.
    Set(*noise, L"Minimum", 10);
    Set(*noise, L"Maximum", 10);
    EXPECT_EQ(After(*noise, 0xFF102030u), 0xFF293949u); // + trunc(25.6) = 25
    Set(*noise, L"Maximum", -10);                       // below: from Minimum upwards
    Set(*noise, L"Original", 0);
    const QImage pure = RenderOnce(*noise, Solid(32, 32, 0xFFFFFFFFu));
    for (int y = 0; y < 32; ++y) {
        const int r = qRed(pure.pixel(y, y));
        EXPECT_GE(r, 25);
        EXPECT_LE(r, 25 + 51);
    }
    // "Only Alpha" keeps the colours valid for their new alpha.
    Set(*noise, L"Mode", 2);
    const QImage alpha = RenderOnce(*noise, Solid(16, 16, 0xFFFFFFFFu));
    EXPECT_LE(qRed(alpha.pixel(3, 3)), qAlpha(alpha.pixel(3, 3)));
}

TEST(PixelEffects, NoiseRepeatsAfterReset) {
    auto e = Make(L"Noise");
    const QImage start = Solid(320, 240, 0xFF204060u);
    e->Reset(320, 240);
    const QImage a1 = RenderOnce(*e, start), a2 = RenderOnce(*e, start);
    e->Reset(320, 240);
    const QImage b1 = RenderOnce(*e, start), b2 = RenderOnce(*e, start);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_NE(a1, a2); // frames differ within a run
    // A clone repeats the original's run.
    auto copy = e->Clone();
    auto* v = static_cast<VideoEffect*>(copy.get());
    v->Reset(320, 240);
    EXPECT_EQ(RenderOnce(*v, start), a1);
}

// A Noise pattern depends on its own effect only: effects made meanwhile elsewhere (other
// sections, the effect bar's tiles) do not change it; the second such effect of one list
// differs from the first.
TEST(PixelEffects, NoisePatternsDependOnTheirEffectOnly) {
    const QImage start = Solid(320, 240, 0xFF204060u);
    const auto run = [&](VideoEffectsInterface& list) {
        list.ResetEffects(320, 240);
        QImage top = start.copy();
        QImage back = Solid(320, 240, 0);
        Layers layers(&top, &back);
        list.RenderEffects(layers, 0.5);
        QImage out = Solid(320, 240, 0);
        layers.DrawOnto(out, 1.0f);
        return out;
    };
    const auto listOf = [&](int count) {
        auto list = std::make_unique<VideoEffectsInterface>();
        for (int i = 0; i < count; ++i)
            list->Append(list->CreateEffect(L"Noise", 0, 1));
        return list;
    };
    auto first = listOf(1);
    const QImage alone = run(*first);
    for (int i = 0; i < 5; ++i)
        (void)Make(L"Noise"); // unrelated effects made elsewhere
    auto again = listOf(1);
    EXPECT_EQ(run(*again), alone);
    EXPECT_EQ(run(*first), alone);
    auto two = listOf(2);
    EXPECT_NE(run(*two), alone);
}

// Snow's generator is seeded with the time in seconds when the effect is made, and only then:
// two made in the same second scatter their flakes alike, one made in another second does not,
// and Reset scatters anew from where the generator stands (no restart).
TEST(PixelEffects, SnowIsSeededByTheTimeItIsMade) {
    const auto scattered = [](SnowEffect& snow) {
        Set(snow, L"Density", 0.5);
        Set(snow, L"Speed", 0.5);
        snow.Scatter(320, 240);
        std::vector<float> xs;
        for (const auto& f : snow.Flakes())
            xs.push_back(f.active ? f.x : -1.0f);
        return xs;
    };
    std::unique_ptr<SnowEffect> a, b;
    std::time_t when = 0;
    for (int tries = 0; tries < 5; ++tries) {
        when = std::time(nullptr);
        a = std::make_unique<SnowEffect>(L"Snow", 0, 1);
        b = std::make_unique<SnowEffect>(L"Other", 3, 7);
        if (std::time(nullptr) == when) break;
    }
    ASSERT_EQ(std::time(nullptr), when) << "no two effects made within one second";
    const std::vector<float> first = scattered(*a);
    EXPECT_EQ(scattered(*b), first);
    EXPECT_NE(scattered(*a), first); // the second scatter goes on from the first
    while (std::time(nullptr) == when)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SnowEffect later(L"Snow", 0, 1);
    EXPECT_NE(scattered(later), first);
}

TEST(PixelEffects, SnowScatterAndFall) {
    SnowEffect snow(L"Snow", 0, 10);
    Set(snow, L"Density", 0);
    snow.Scatter(640, 360);
    for (const auto& f : snow.Flakes())
        EXPECT_FALSE(f.active);
    Set(snow, L"Density", 1);
    Set(snow, L"Speed", 1);
    snow.Scatter(640, 360);
    for (const auto& f : snow.Flakes())
        ASSERT_TRUE(f.active);
    // 240 degrees: starting columns spread over 1.5 W to the right of 0.
    Set(snow, L"Direction", 240);
    snow.Scatter(640, 360);
    float maxX = 0;
    for (const auto& f : snow.Flakes())
        maxX = std::max(maxX, f.x);
    EXPECT_GT(maxX, 640);
    EXPECT_LE(maxX, 960);
    // Straight down without variation: x stays, y grows; a tiny picture gets 2-pixel flakes.
    Set(snow, L"Direction", 270);
    Set(snow, L"Variation", 0);
    Set(snow, L"Size", 0.01);
    QImage picture = Solid(100, 100, 0xFF000000u), back = Solid(100, 100, 0u);
    snow.Reset(100, 100);
    Layers layers(&picture, &back);
    snow.Render(layers, 0);
    const auto before = snow.Flakes();
    snow.Render(layers, 0);
    int moved = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].active && snow.Flakes()[i].active) {
            EXPECT_NEAR(snow.Flakes()[i].x, before[i].x, 1e-3);
            EXPECT_GT(snow.Flakes()[i].y, before[i].y);
            ++moved;
        }
    EXPECT_GT(moved, 100);
}

// A flake is drawn smoothly at its own fractional place and size, not snapped to whole pixels:
// the light of a lone flake is centred on its box (x + side / 2, y + side / 2).
TEST(PixelEffects, SnowDrawsAFlakeAtItsFractionalPlace) {
    const int w = 400, h = 300;
    bool found = false;
    // Scattered at the start with a density that leaves one flake now and then; none spawns at
    // 1 s, where the density is 0.
    // Each scatter draws on from where the generator stands: a new spread every try.
    SnowEffect snow(L"Snow", 0, 1);
    Param::Parameter* density = snow.FindParameter(L"Density");
    density->SetVarying(true);
    density->SetPoint(0, 0.0003, 0, 0);
    density->SetPoint(1, 0, 0, 0);
    Set(snow, L"Speed", 1);
    Set(snow, L"Size", 1);
    for (int tries = 1; tries <= 200 && !found; ++tries) {
        snow.Scatter(w, h);
        int active = 0;
        SnowEffect::Flake lone;
        for (const auto& f : snow.Flakes())
            if (f.active) {
                ++active;
                lone = f;
            }
        const float side = std::max(2.0f, h * lone.scale * 0.025f * 2);
        // Away from whole pixels both ways, so that a flake snapped to them would be 0.2 pixels
        // off at least.
        if (active != 1 || lone.x < 1 || lone.y < 1 || lone.x + side > w - 1 ||
            lone.y + side > h - 1 || std::abs(lone.x - std::round(lone.x)) < 0.2f ||
            std::abs(lone.y - std::round(lone.y)) < 0.2f)
            continue;
        found = true;
        QImage top = Solid(w, h, 0xFF000000u), back = Solid(w, h, 0);
        Layers layers(&top, &back);
        snow.Render(layers, 1);
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double light = qBlue(top.pixel(x, y));
                sum += light;
                sx += light * (x + 0.5);
                sy += light * (y + 0.5);
            }
        ASSERT_GT(sum, 0);
        // The smooth scaling of the flake's picture to a box of two pixels or so places its light
        // within about 0.12 pixels (the generator is seeded with the time: every run draws
        // another flake).
        EXPECT_NEAR(sx / sum, lone.x + side / 2, 0.15) << "x " << lone.x << " side " << side;
        EXPECT_NEAR(sy / sum, lone.y + side / 2, 0.15) << "y " << lone.y << " side " << side;
    }
    EXPECT_TRUE(found);
}

// Every built effect on a full HD frame (a smaller one under the sanitizers) at its defaults, with
// every parameter at its minimum and with every parameter at its maximum; then each parameter
// alone at both ends of its range on a smaller frame (which keeps the suite quick): no failure (the
// sanitizer builds check the memory and the arithmetic).
TEST(PixelEffects, EveryEffectAtTheEndsOfItsRanges) {
    auto pattern = [](int w, int h) {
        QImage frame(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(frame.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t a = (x + y) & 0xFF;
                row[x] = (a << 24) | ((x & 0xFF) * a / 255 << 16) | ((y & 0xFF) * a / 255 << 8) |
                         ((x ^ y) & 0xFF) * a / 255;
            }
        }
        return frame;
    };
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The sanitizers slow every pixel loop tenfold or more (the address sanitizer's build is
    // unoptimized as well): a quarter of full HD (still split among the effects' threads) keeps
    // the test within its time there.
    const QImage full = pattern(960, 540), small = pattern(333, 187);
#else
    const QImage full = pattern(1920, 1080), small = pattern(333, 187);
#endif
    QImage clip = Solid(640, 480, 0x80808080u);
    for (const auto& name : VideoEffectNames()) {
        auto effect = CreateVideoEffect(name, 0, 10);
        if (!effect) continue;
        auto run = [&](const QImage& frame) {
            QImage top = frame.copy(), back = frame.copy();
            QImage out = Solid(frame.width(), frame.height(), 0xFF000000u);
            Layers layers(&top, &back);
            layers.SetClipboard(std::make_unique<QImage>(clip));
            effect->Reset(frame.width(), frame.height());
            effect->Render(layers, 1);
            effect->Render(layers, 2);
            layers.DrawOnto(out, 0.7f);
        };
        // The ends of a parameter's range (list items for a choice).
        auto ends = [](const Param::Parameter& p) {
            const bool list = p.GetNumber(Param::InfoItemCount) > 0;
            return std::pair{list ? 0.0 : p.GetNumber(Param::InfoMinimum),
                             list ? p.GetNumber(Param::InfoItemCount) - 1
                                  : p.GetNumber(Param::InfoMaximum)};
        };
        // By position: the corners of Perspective share their names.
        auto SetAt = [&](size_t i, double v) {
            Param::Parameter* p = effect->Parameters()[i].get();
            p->SetVarying(false);
            p->Points().front().value = v;
            p->InvalidateCache();
        };
        std::vector<double> defaults;
        for (const auto& p : effect->Parameters())
            defaults.push_back(p->ValueAt(0));
        auto setAll = [&](int which) { // 0 defaults, 1 minima, 2 maxima
            for (size_t i = 0; i < defaults.size(); ++i) {
                const auto [lo, hi] = ends(*effect->Parameters()[i]);
                SetAt(i, which == 0 ? defaults[i] : which == 1 ? lo : hi);
            }
        };
        run(full);
        setAll(1);
        run(full);
        setAll(2);
        run(full);
        setAll(0);
        for (size_t i = 0; i < defaults.size(); ++i) {
            const auto [lo, hi] = ends(*effect->Parameters()[i]);
            for (double v : {lo, hi}) {
                SetAt(i, v);
                run(small);
            }
            SetAt(i, defaults[i]);
        }
    }
}

// ---- Against real tools on a testsrc2 frame ----

class RealTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("convert"))
            GTEST_SKIP() << "ffmpeg or convert missing";
        input = TestFrame(dir, 320, 240);
        frame = Load(input);
        ASSERT_FALSE(frame.isNull());
    }
    // ffmpeg's filter over the same frame.
    QImage Ffmpeg(const std::string& filter) {
        const std::string out = dir.File("ff.png");
        std::filesystem::remove(out);
        Tool({"ffmpeg", "-v", "error", "-y", "-i", input, "-vf", filter, "-pix_fmt", "rgba", out});
        return Load(out);
    }
    TempDir dir;
    std::string input;
    QImage frame;
};

TEST_F(RealTools, FlipMatchesVflipAndHflipExactly) {
    auto flip = Make(L"Flip");
    EXPECT_EQ(MaxDifference(RenderOnce(*flip, frame), Ffmpeg("vflip")), 0);
    Set(*flip, L"Direction", 1);
    EXPECT_EQ(MaxDifference(RenderOnce(*flip, frame), Ffmpeg("hflip")), 0);
}

TEST_F(RealTools, NeutralSettingsAreTheIdentity) {
    auto levels = Make(L"Colour Levels");
    EXPECT_EQ(MaxDifference(RenderOnce(*levels, frame), frame), 0);
    // "Multiply" by opaque white is not neutral: (t 255) >> 8 is one step below every byte of 1
    // or more, and no further.
    auto math = Make(L"Math");
    Set(*math, L"Operation", 2);
    QImage white = Solid(320, 240, 0xFFFFFFFFu);
    EXPECT_EQ(MaxDifference(RenderOnce(*math, frame, 0, &white), frame), 1);
}

TEST_F(RealTools, ColourFilterAndTintMatchColorchannelmixer) {
    auto mono = Make(L"Colour Filter");
    Set(*mono, L"Hue From", 0.3);
    Set(*mono, L"Hue To", 0.3);
    const std::string grey = "colorchannelmixer=rr=0.296875:rg=0.5859375:rb=0.1171875:"
                             "gr=0.296875:gg=0.5859375:gb=0.1171875:"
                             "br=0.296875:bg=0.5859375:bb=0.1171875";
    // ffmpeg's float path rounds the exact sum once; ours truncates it.
    EXPECT_LE(MaxDifference(RenderOnce(*mono, frame),
                            Ffmpeg("format=gbrapf32le," + grey + ",format=rgba")),
              1);
    auto tint = Make(L"Tint"); // 0x2000FF00: a = 32/255 of green over the picture
    const double keep = 1 - 32.0 / 255;
    const std::string mix = "colorchannelmixer=rr=" + std::to_string(keep) +
                            ":gg=" + std::to_string(keep) + ":bb=" + std::to_string(keep) +
                            ":ga=" + std::to_string(32.0 / 255);
    EXPECT_LE(MaxDifference(RenderOnce(*tint, frame),
                            Ffmpeg("format=gbrapf32le," + mix + ",format=rgba")),
              1);
}

TEST_F(RealTools, OpacityOverBlackMatchesImageMagick) {
    auto opacity = Make(L"Opacity");
    Set(*opacity, L"Opacity", 50);
    QImage top = frame.copy(), out = Solid(320, 240, 0xFF000000u);
    {
        Layers layers(&top, &out);
        opacity->Render(layers, 0);
        layers.DrawOnto(out, 1.0f);
    }
    const std::string expected = dir.File("over.png");
    Convert({"-size", "320x240", "xc:black", "(", input, "-alpha", "set", "-channel", "A",
             "-evaluate", "multiply", "0.5", "+channel", ")", "-compose", "over", "-composite"},
            expected);
    EXPECT_LE(MaxDifference(out, Load(expected)), 1);
}
