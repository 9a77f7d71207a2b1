// The geometry effects, "Aspect Ratio Correction" and "Viewport": their edge cases on small
// pictures, the mended faults (empty regions, zero scales, outputs without height), and their
// results against ffmpeg and ImageMagick on a testsrc2 frame.
#include "fixtures.h"
#include "platform/filters/resample.h"
#include "project/projectsettings.h"

#include <QPainter>
#include <functional>
#include <utility>
#include <vector>

using namespace vfxtest;

namespace {

std::unique_ptr<VideoEffect> Make(const wchar_t* name) {
    auto e = CreateVideoEffect(name, 0, 10);
    EXPECT_NE(e, nullptr) << "no effect";
    return e;
}

// The number of pixels of a picture whose alpha is not 0.
int Covered(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) != 0;
    return n;
}

// The largest byte difference inside a rectangle of two pictures.
[[maybe_unused]] int MaxDifferenceIn(const QImage& a, const QImage& b, const QRect& r) {
    return MaxDifference(a.copy(r), b.copy(r));
}

} // namespace

TEST(GeometryEffects, ParametersAsStored) {
    struct Row {
        const wchar_t* effect;
        const wchar_t* names; // in file order, "|" between
        const wchar_t* group; // of the first parameter
        int component;        // of the first parameter
    };
    for (const Row& r :
         {Row{L"Crop/Pan/Zoom", L"Left|Top|Right|Bottom|Mode", L"Area", 2},
          Row{L"Bounds", L"Left|Top|Right|Bottom", L"Area", 2},
          Row{L"Position", L"X|Y", L"Center", 1}, Row{L"Size", L"Width|Height", L"", 0},
          Row{L"Rotate/Scale", L"Rotation|Scale|X|Y", L"", 0},
          Row{L"Aspect Ratio Correction", L"Ratio|Border|Resolution", L"", 0},
          Row{L"Viewport", L"Center X|Center Y|Width|Height|Layer", L"Area", 3}}) {
        auto e = Make(r.effect);
        std::wstring names;
        for (int i = 0; i < e->ParameterCount(); ++i)
            names += (i ? L"|" : L"") + e->GetParameter(i)->Name();
        EXPECT_EQ(names, r.names);
        auto* first = dynamic_cast<ParameterVariable*>(e->GetParameter(0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Group(), r.group);
        EXPECT_EQ(first->Component(), r.component);
    }
    // Values beyond the ranges are held at them; list texts are stored as they are.
    auto rotate = Make(L"Rotate/Scale");
    Set(*rotate, L"Scale", 500);
    EXPECT_EQ(rotate->FindParameter(L"Scale")->ValueAt(0), 100);
    Set(*rotate, L"Scale", -1);
    EXPECT_EQ(rotate->FindParameter(L"Scale")->ValueAt(0), 0.001);
    auto crop = Make(L"Crop/Pan/Zoom");
    auto* mode = dynamic_cast<Param::ParameterList*>(crop->FindParameter(L"Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Item(1), L"Proportional");
    EXPECT_EQ(mode->Item(2), L"Centered");
}

TEST(GeometryEffects, DefaultsLeaveAnOpaquePictureUnchanged) {
    const QImage picture = Pattern(32, 18);
    for (const wchar_t* name : {L"Crop/Pan/Zoom", L"Bounds", L"Position", L"Size", L"Rotate/Scale",
                                L"Aspect Ratio Correction", L"Viewport"}) {
        auto e = Make(name);
        EXPECT_EQ(MaxDifference(RenderOnce(*e, picture), picture), 0) << name;
    }
    auto crop = Make(L"Crop/Pan/Zoom");
    for (double mode : {1, 2}) {
        Set(*crop, L"Mode", mode);
        EXPECT_EQ(MaxDifference(RenderOnce(*crop, picture), picture), 0) << mode;
    }
}

TEST(GeometryEffects, CropModes) {
    const QImage picture = Pattern(40, 20);
    auto crop = Make(L"Crop/Pan/Zoom");
    // A tall narrow region (columns 10..20, all rows) fitted proportionally: bars left and
    // right, the region's 10 x 20 pixels drawn at their own size in the middle.
    Set(*crop, L"Left", -0.25);
    Set(*crop, L"Right", 0);
    Set(*crop, L"Mode", 1);
    QImage out = RenderOnce(*crop, picture);
    EXPECT_EQ(qAlpha(out.pixel(5, 10)), 0);
    EXPECT_EQ(qAlpha(out.pixel(34, 10)), 0);
    EXPECT_EQ(MaxDifference(out.copy(15, 0, 10, 20), picture.copy(10, 0, 10, 20)), 0);
    // "Centered" shows it unscaled in the middle; a region of the frame's aspect fitted
    // proportionally equals "Stretched".
    Set(*crop, L"Mode", 2);
    out = RenderOnce(*crop, picture);
    EXPECT_EQ(Covered(out), 10 * 20);
    EXPECT_EQ(MaxDifference(out.copy(15, 0, 10, 20), picture.copy(10, 0, 10, 20)), 0);
    Set(*crop, L"Left", -0.25);
    Set(*crop, L"Right", 0.25);
    Set(*crop, L"Top", 0.25);
    Set(*crop, L"Bottom", -0.25);
    Set(*crop, L"Mode", 1);
    const QImage proportional = RenderOnce(*crop, picture);
    Set(*crop, L"Mode", 0);
    EXPECT_EQ(MaxDifference(RenderOnce(*crop, picture), proportional), 0);
    // Left beyond Right: a region 2 pixels wide from Left, stretched over the frame.
    Set(*crop, L"Left", 0.25);
    Set(*crop, L"Right", -0.25);
    out = RenderOnce(*crop, picture);
    EXPECT_EQ(Covered(out), 40 * 20);
    EXPECT_NEAR(qRed(out.pixel(2, 10)), qRed(picture.pixel(30, 10)), 4);
    // Equal top and bottom: no height, so "Proportional" draws nothing (no division by 0)
    // and "Stretched" draws nothing either.
    Set(*crop, L"Top", 0.1);
    Set(*crop, L"Bottom", 0.1);
    Set(*crop, L"Left", -0.5);
    Set(*crop, L"Right", 0.5);
    for (double mode : {0, 1, 2, 3}) {
        Set(*crop, L"Mode", mode);
        EXPECT_EQ(Covered(RenderOnce(*crop, picture)), 0) << mode;
    }
}

TEST(GeometryEffects, BoundsPositionAndSize) {
    const QImage picture = Pattern(40, 20);
    auto bounds = Make(L"Bounds");
    Set(*bounds, L"Left", -1.5);
    Set(*bounds, L"Right", -0.5);
    EXPECT_EQ(Covered(RenderOnce(*bounds, picture)), 0);
    Set(*bounds, L"Left", -0.5);
    Set(*bounds, L"Right", 0);
    EXPECT_EQ(Covered(RenderOnce(*bounds, picture)), 20 * 20);

    auto position = Make(L"Position");
    for (double x : {1.0, -1.0}) {
        Set(*position, L"X", x);
        EXPECT_EQ(Covered(RenderOnce(*position, picture)), 0) << x;
    }
    // "Y" 0.5: the lower half of the picture in the upper half of the frame, pixel for pixel.
    Set(*position, L"X", 0);
    Set(*position, L"Y", 0.5);
    QImage out = RenderOnce(*position, picture);
    EXPECT_EQ(MaxDifference(out.copy(0, 0, 40, 10), picture.copy(0, 10, 40, 10)), 0);
    EXPECT_EQ(Covered(out.copy(0, 10, 40, 10)), 0);
    // A quarter width right: whole pixels, copied exactly.
    Set(*position, L"X", 0.25);
    Set(*position, L"Y", 0);
    out = RenderOnce(*position, picture);
    EXPECT_EQ(MaxDifference(out.copy(10, 0, 30, 20), picture.copy(0, 0, 30, 20)), 0);

    auto size = Make(L"Size");
    Set(*size, L"Width", 0.5);
    Set(*size, L"Height", 0.5);
    out = RenderOnce(*size, picture);
    EXPECT_EQ(Covered(out), 20 * 10);
    EXPECT_EQ(qAlpha(out.pixel(10, 5)), 255);
    EXPECT_EQ(qAlpha(out.pixel(9, 5)), 0);
    // Twice the size: the middle half magnified, every pixel covered.
    Set(*size, L"Width", 2);
    Set(*size, L"Height", 2);
    out = RenderOnce(*size, picture);
    EXPECT_EQ(Covered(out), 40 * 20);
    EXPECT_NEAR(qRed(out.pixel(20, 10)), qRed(picture.pixel(20, 10)), 7);
}

TEST(GeometryEffects, RotateScale) {
    const QImage picture = Pattern(32, 18);
    auto rotate = Make(L"Rotate/Scale");
    // 180 degrees: upside down and mirrored, within the same frame.
    Set(*rotate, L"Rotation", 180);
    EXPECT_EQ(MaxDifference(RenderOnce(*rotate, picture), picture.mirrored(true, true)), 0);
    // 90 degrees on a wide frame: a strip as wide as the frame is high, bars beside it.
    Set(*rotate, L"Rotation", 90);
    QImage out = RenderOnce(*rotate, picture);
    EXPECT_EQ(Covered(out), 18 * 18);
    EXPECT_EQ(qAlpha(out.pixel(6, 9)), 0);
    EXPECT_EQ(qAlpha(out.pixel(7, 9)), 255);
    EXPECT_EQ(qAlpha(out.pixel(25, 9)), 0);
    // Clockwise: the picture's top left corner region ends at the right.
    QTransform turn;
    turn.rotate(90);
    const QImage turned = picture.transformed(turn);
    EXPECT_EQ(MaxDifference(out.copy(7, 0, 18, 18), turned.copy(0, 7, 18, 18)), 0);
    // Half size about the centre: the whole picture in the middle (16 x 4.5 pixels from row
    // 4.5: ten rows partly covered).
    Set(*rotate, L"Rotation", 0);
    Set(*rotate, L"Scale", 0.5);
    out = RenderOnce(*rotate, picture);
    EXPECT_EQ(Covered(out), 16 * 10);
    EXPECT_EQ(Covered(out.copy(8, 5, 16, 8)), 16 * 8);
    // Scale 1 with the point a quarter width right: a pan by a quarter width to the left.
    Set(*rotate, L"Scale", 1);
    Set(*rotate, L"X", 0.25);
    out = RenderOnce(*rotate, picture);
    EXPECT_EQ(MaxDifference(out.copy(0, 0, 24, 18), picture.copy(8, 0, 24, 18)), 0);
    // Scale 2 there: that point goes to the centre, magnified.
    Set(*rotate, L"Scale", 2);
    out = RenderOnce(*rotate, picture);
    EXPECT_EQ(Covered(out), 32 * 18);
    EXPECT_NEAR(qRed(out.pixel(16, 9)), qRed(picture.pixel(24, 9)), 7);
    // The smallest scale draws a speck or nothing, never fails.
    Set(*rotate, L"Scale", 0);
    EXPECT_LE(Covered(RenderOnce(*rotate, picture)), 1);
}

TEST(GeometryEffects, AspectRatioCorrection) {
    auto arc = Make(L"Aspect Ratio Correction");
    QImage output = Solid(1920, 1080, 0);
    auto run = [&](const QImage& picture, QImage* back) {
        QImage top = picture;
        Layers layers(&top, back);
        arc->Render(layers, 0);
        return layers.TopLayer()->copy();
    };
    // 4:3 into 16:9: pillarboxed, 1440 x 1080 at x = 240.
    QImage out = run(Solid(640, 480, 0xFF336699u), &output);
    ASSERT_EQ(out.size(), QSize(1920, 1080));
    EXPECT_EQ(out.pixel(239, 540), 0u);
    EXPECT_EQ(out.pixel(240, 540), 0xFF336699u);
    EXPECT_EQ(out.pixel(1679, 540), 0xFF336699u);
    EXPECT_EQ(out.pixel(1680, 540), 0u);
    Set(*arc, L"Border", 1);
    EXPECT_EQ(run(Solid(640, 480, 0xFF336699u), &output).pixel(100, 540), 0xFF000000u);
    Set(*arc, L"Border", 0);
    // 16:9 at "Ratio" 2: full width, half the height.
    Set(*arc, L"Ratio", 2);
    out = run(Solid(320, 180, 0xFF336699u), &output);
    EXPECT_EQ(out.pixel(960, 269), 0u);
    EXPECT_EQ(out.pixel(960, 270), 0xFF336699u);
    EXPECT_EQ(out.pixel(960, 809), 0xFF336699u);
    EXPECT_EQ(out.pixel(960, 810), 0u);
    // "Original": the larger side becomes the width, 640 / 1.7777778f truncates to 359.
    Set(*arc, L"Ratio", 1);
    Set(*arc, L"Resolution", 1);
    EXPECT_EQ(run(Solid(640, 480, 0xFF336699u), &output).size(), QSize(640, 359));
    out = run(Solid(480, 640, 0xFF336699u), &output);
    EXPECT_EQ(out.size(), QSize(640, 359));
    // 269.25 wide from x = 185.375: 270 pixels touched, 268 wholly.
    EXPECT_EQ(Covered(out.copy(0, 180, 640, 1)), 270);
    EXPECT_EQ(out.pixel(186, 180), 0xFF336699u);
    // An output without pixels (no height): the working picture is left empty, nothing
    // fails, in both resolutions.
    QImage flat(1920, 0, QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(run(Solid(640, 480, 0xFF336699u), &flat).isNull());
    Set(*arc, L"Resolution", 0);
    EXPECT_TRUE(run(Solid(640, 480, 0xFF336699u), &flat).isNull());
}

// The demonstration replaces every point "Ratio" had, also one away from time 0.
TEST(GeometryEffects, AspectDemoReplacesEveryRatioPoint) {
    auto arc = Make(L"Aspect Ratio Correction");
    Param::Parameter* ratio = arc->FindParameter(L"Ratio");
    ratio->SetVarying(true);
    ratio->SetPoint(0.2, 3, 0, 0);
    ratio->SetPoint(0.7, 2, 0, 0);
    ratio->DeletePoint(&ratio->Points().front()); // only 0.2 and 0.7 remain
    EXPECT_TRUE(arc->SetDemo());
    std::vector<std::pair<double, double>> points;
    for (const auto& p : ratio->Points())
        points.emplace_back(p.time, p.value);
    EXPECT_EQ(points,
              (std::vector<std::pair<double, double>>{{0, 1.5}, {0.4, 1.5}, {0.5, 1}, {1, 1}}));
    EXPECT_TRUE(ratio->Varying());
    EXPECT_DOUBLE_EQ(ratio->ValueAt(0.45), 1.25);
}

TEST(GeometryEffects, ViewportNarrowsTheLaterEffects) {
    const QImage picture = Solid(40, 20, 0xFF204060u);
    auto chainWith = [&](std::initializer_list<std::pair<const wchar_t*, double>> settings,
                         QImage* back = nullptr) {
        VideoEffectsInterface chain;
        auto viewport = Make(L"Viewport");
        for (auto [name, value] : settings)
            Set(*viewport, name, value);
        chain.Append(std::move(viewport));
        chain.Append(Make(L"Silhouette")); // this colour becomes opaque black
        QImage top = picture.copy();
        QImage empty = Solid(40, 20, 0);
        Layers layers(&top, back ? back : &empty);
        chain.RenderEffects(layers, 0);
        QImage out = Solid(40, 20, 0);
        layers.DrawOnto(out, 1.0f);
        return out;
    };
    // Defaults: the whole frame.
    QImage out = chainWith({});
    EXPECT_EQ(out.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(out.pixel(39, 19), 0xFF000000u);
    // The right half only.
    out = chainWith({{L"Center X", 0.25}, {L"Width", 0.5}});
    EXPECT_EQ(out.pixel(19, 10), 0xFF204060u);
    EXPECT_EQ(out.pixel(20, 10), 0xFF000000u);
    // The upper half, filled from the Back Layer (white, which stays white).
    QImage back = Solid(40, 20, 0xFFFFFFFFu);
    out = chainWith({{L"Center Y", 0.25}, {L"Height", 0.5}, {L"Layer", 1}}, &back);
    EXPECT_EQ(out.pixel(20, 9), 0xFFFFFFFFu);
    EXPECT_EQ(out.pixel(20, 10), 0xFF204060u);
    // A hundredth of the frame: a cut-out of rounded whole pixels.
    {
        auto viewport = Make(L"Viewport");
        Set(*viewport, L"Width", 0.01);
        Set(*viewport, L"Height", 0.01);
        QImage big = Solid(400, 200, 0xFF000000u);
        Layers layers(&big, &big);
        viewport->Render(layers, 0);
        EXPECT_EQ(layers.TopLayer()->size(), QSize(4, 2));
    }
}

TEST(GeometryEffects, AspectCorrectionForNewSections) {
    const bool was = Project().aspectCorrection;
    VideoEffectsInterface list;
    Project().aspectCorrection = false;
    EXPECT_EQ(AppendAspectCorrection(list, 0, 12.5), nullptr);
    EXPECT_EQ(list.Count(), 0);
    Project().aspectCorrection = true;
    VideoEffect* e = AppendAspectCorrection(list, 0, 12.5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name(), L"Aspect Ratio Correction");
    EXPECT_EQ(e->Start(), 0);
    EXPECT_EQ(e->Finish(), 12.5);
    EXPECT_EQ(e->AnchorStart, Fx::EdgeFromStart);
    EXPECT_EQ(e->AnchorFinish, Fx::EdgeFromEnd);
    Project().aspectCorrection = was;
}

// ---- Against real programs ----

class GeometryReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
        path_ = TestFrame(dir_, 320, 240);
        frame_ = Load(path_);
        ASSERT_FALSE(frame_.isNull());
    }
    QImage Ffmpeg(const std::string& filter, const std::string& name) {
        const std::string out = dir_.File(name + ".png");
        Tool({"ffmpeg", "-v", "error", "-y", "-i", path_, "-vf", filter, out});
        return Load(out);
    }
    TempDir dir_;
    std::string path_;
    QImage frame_;
};

TEST_F(GeometryReference, PositionEqualsOverlay) {
    auto position = Make(L"Position");
    Set(*position, L"X", 0.1);   // 32 pixels right
    Set(*position, L"Y", -0.25); // 60 pixels down
    const QImage ours = RenderOnce(*position, frame_);
    const QImage ref = Ffmpeg("format=rgba[fg];color=c=black@0:s=320x240,format=rgba[bg];"
                              "[bg][fg]overlay=32:60:format=rgb:shortest=1",
                              "overlay");
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_EQ(MaxDifference(ours, ref), 0);
}

TEST_F(GeometryReference, RotateMatchesTranspose) {
    auto rotate = Make(L"Rotate/Scale");
    Set(*rotate, L"Rotation", 90);
    const QImage ours = RenderOnce(*rotate, frame_);
    const QImage ref = Ffmpeg("transpose=clock", "transpose"); // 240 x 320
    ASSERT_EQ(ref.size(), QSize(240, 320));
    // Our frame keeps 320 x 240: its middle strip x 40..280 is the turned picture's rows
    // 40..280.
    EXPECT_LE(MaxDifference(ours.copy(42, 2, 236, 236), ref.copy(2, 42, 236, 236)), 1);
}

TEST_F(GeometryReference, SizeHalfMatchesBilinearScale) {
    auto size = Make(L"Size");
    Set(*size, L"Width", 0.5);
    Set(*size, L"Height", 0.5);
    const QImage ours = RenderOnce(*size, frame_);
    const QImage ref = Ffmpeg("scale=160:120:flags=bilinear", "scale");
    ASSERT_EQ(ref.size(), QSize(160, 120));
    // Interior pixels: away from the picture's sharp lines the two filters agree closely.
    int bad = 0;
    const QImage a = ours.copy(80, 60, 160, 120);
    for (int y = 2; y < 118; ++y)
        for (int x = 2; x < 158; ++x)
            for (int shift : {0, 8, 16})
                bad += std::abs(int((a.pixel(x, y) >> shift) & 0xFF) -
                                int((ref.pixel(x, y) >> shift) & 0xFF)) > 3;
    EXPECT_LT(bad, 116 * 156 * 3 / 10) << "channels off by more than 3";
}

TEST_F(GeometryReference, CropMatchesImageMagick) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    auto crop = Make(L"Crop/Pan/Zoom");
    // Columns 80..240, rows 60..180 stretched to the whole frame (twice the size).
    Set(*crop, L"Left", -0.25);
    Set(*crop, L"Right", 0.25);
    Set(*crop, L"Top", 0.25);
    Set(*crop, L"Bottom", -0.25);
    const QImage ours = RenderOnce(*crop, frame_);
    const std::string out = dir_.File("crop.png");
    Convert(Words({path_}, "-crop 160x120+80+60 +repage -filter Triangle -resize 320x240!"), out);
    const QImage ref = Load(out);
    ASSERT_EQ(ref.size(), ours.size());
    int bad = 0;
    for (int y = 4; y < 236; ++y)
        for (int x = 4; x < 316; ++x)
            for (int shift : {0, 8, 16})
                bad += std::abs(int((ours.pixel(x, y) >> shift) & 0xFF) -
                                int((ref.pixel(x, y) >> shift) & 0xFF)) > 3;
    EXPECT_LT(bad, 232 * 312 * 3 / 100);
}

// What the chain answers about pictures it only moves and sizes, on a 40 x 20 frame: the
// rectangle the picture lands in (where the rendered chain covers the frame, too), nothing once
// an effect does more or a step pushes part of the picture out before a later one, and whether
// that rectangle holds over 0 .. 10 s.
TEST(GeometryEffects, ChainPlacementOfEffectsThatOnlyMoveAndSize) {
    struct Case {
        const char* what;
        std::function<void(VideoEffectsInterface&)> build;
        bool places;
        QRectF rect; // at 1 s
        bool only, fixed;
    };
    const auto add = [](VideoEffectsInterface& list, const wchar_t* name,
                        std::vector<std::pair<const wchar_t*, double>> values, double start = 0,
                        double finish = 10) {
        VideoEffect* e =
            static_cast<VideoEffect*>(list.Append(CreateVideoEffect(name, start, finish)));
        for (const auto& [parameter, value] : values)
            Set(*e, parameter, value);
        return e;
    };
    const auto half = [&](VideoEffectsInterface& list) {
        add(list, L"Size", {{L"Width", 0.5}, {L"Height", 0.5}});
    };
    const Case cases[] = {
        {"no effects", [](VideoEffectsInterface&) {}, true, {0, 0, 40, 20}, true, true},
        {"half size", half, true, {10, 5, 20, 10}, true, true},
        {"half size, then a quarter right",
         [&](VideoEffectsInterface& l) {
             half(l);
             add(l, L"Position", {{L"X", 0.25}});
         },
         true,
         {20, 5, 20, 10},
         true,
         true},
        {"bounds",
         [&](VideoEffectsInterface& l) {
             add(l, L"Bounds", {{L"Left", -0.5}, {L"Right", 0}});
         },
         true,
         {0, 0, 20, 20},
         true,
         true},
        {"half out, then half size",
         [&](VideoEffectsInterface& l) {
             add(l, L"Position", {{L"X", 0.5}});
             half(l);
         },
         false,
         {},
         true,
         true},
        {"half out, last",
         [&](VideoEffectsInterface& l) {
             add(l, L"Position", {{L"X", 0.5}});
         },
         true,
         {20, 0, 40, 20},
         true,
         true},
        {"a colour effect too",
         [&](VideoEffectsInterface& l) {
             half(l);
             add(l, L"Colour Levels", {{L"Red", 0}});
         },
         false,
         {},
         false,
         true},
        {"a colour effect switched off",
         [&](VideoEffectsInterface& l) {
             half(l);
             add(l, L"Colour Levels", {{L"Red", 0}})->Enabled = false;
         },
         true,
         {10, 5, 20, 10},
         true,
         true},
        {"a colour effect outside the span",
         [&](VideoEffectsInterface& l) {
             half(l);
             add(l, L"Colour Levels", {{L"Red", 0}}, 11, 12);
         },
         true,
         {10, 5, 20, 10},
         true,
         true},
        {"half size from 2 s",
         [&](VideoEffectsInterface& l) {
             add(l, L"Size", {{L"Width", 0.5}, {L"Height", 0.5}}, 2, 10);
         },
         true,
         {0, 0, 40, 20},
         true,
         false},
        {"growing",
         [&](VideoEffectsInterface& l) {
             VideoEffect* size = add(l, L"Size", {{L"Height", 0.5}});
             Param::Parameter* width = size->FindParameter(L"Width");
             width->SetVarying(true);
             width->SetPoint(0, 0.25, 0, 0);
             width->SetPoint(2, 0.75, 0, 0);
         },
         true,
         {10, 5, 20, 10},
         true,
         false},
    };
    for (const Case& c : cases) {
        VideoEffectsInterface list;
        c.build(list);
        QRectF placed;
        ASSERT_EQ(list.Placement(1.0, 40, 20, placed), c.places) << c.what;
        bool fixed = false;
        EXPECT_EQ(list.OnlyPlaces(0, 10, fixed), c.only) << c.what;
        if (c.only) {
            EXPECT_EQ(fixed, c.fixed) << c.what;
        }
        if (!c.places) continue;
        EXPECT_EQ(placed, c.rect) << c.what;
        // The rendered chain covers that rectangle (inside the frame) and nothing else.
        QImage top = Solid(40, 20, 0xFF336699u), back = Solid(40, 20, 0);
        Layers layers(&top, &back);
        list.RenderEffects(layers, 1.0);
        QImage out = Solid(40, 20, 0);
        layers.DrawOnto(out, 1.0f);
        const QRect inside = c.rect.toRect() & QRect(0, 0, 40, 20);
        EXPECT_EQ(Covered(out), inside.width() * inside.height()) << c.what;
        EXPECT_EQ(Covered(out.copy(inside)), inside.width() * inside.height()) << c.what;
    }
}
