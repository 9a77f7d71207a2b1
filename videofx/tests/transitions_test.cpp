// The transitions: their parameters and the filter properties they push, the two ends of the
// progress, windows of no length, the random patterns, Turn Page across its depth ramp, the
// fade, wipe, slide and circle against ffmpeg's xfade, and projects with transitions fused by
// projtool.
#include "fixtures.h"
#include "platform/filters/transition.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/tests/host_fixture.h"
#include "project/track.h"
#include "project/undo.h"
#include "project_fixture.h"
#include "testsupport/support.h"
#include "videofx/transitions.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace vfxtest;

namespace {

template <class F> F* FilterOf(VideoEffect& e) {
    return dynamic_cast<F*>(static_cast<FMVideoEffectBase&>(e).Filter());
}

// The filter after Update at `time` on a record whose Top Layer is w x h.
template <class F> F* Updated(VideoEffect& e, double time, int w = 640, int h = 360) {
    QImage top = Solid(w, h, 0), back = Solid(w, h, 0);
    Layers layers(&top, &back);
    e.Update(time, layers);
    return FilterOf<F>(e);
}

std::vector<std::pair<double, double>> PointsOf(Param::Parameter* p) {
    std::vector<std::pair<double, double>> v;
    for (const auto& point : p->Points())
        v.emplace_back(point.time, point.value);
    return v;
}

// Two opaque pictures that differ everywhere: smooth ramps and a fine pattern.
QImage Outgoing(int w, int h) {
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y, qRgb(x * 200 / w + 20, y * 200 / h + 20, ((x ^ y) & 31) + 10));
    return p;
}
QImage Incoming(int w, int h) {
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y, qRgb(((x + 2 * y) & 63) + 150, 240 - y * 200 / h, 230 - x * 180 / w));
    return p;
}

// Renders the effect at `time` with `picture` as the section's picture over `back`, and returns
// the Top Layer as the chain leaves it.
QImage Blend(VideoEffect& e, const QImage& picture, const QImage& back, double time) {
    QImage top = picture.copy(), under = back.copy();
    Layers layers(&top, &under);
    e.Render(layers, time);
    return layers.TopLayer()->copy();
}

bool IsTurnPage(const std::wstring& name) {
    return name == L"Turn Page Transition";
}

std::vector<std::wstring> TransitionNames() {
    std::vector<std::wstring> v;
    for (const auto& name : VideoEffectNames())
        if (name.find(L"Transition") != std::wstring::npos || name.rfind(L"Fade", 0) == 0)
            v.push_back(name);
    return v;
}

} // namespace

TEST(Transitions, ParametersAndDefaults) {
    using V = std::vector<std::wstring>;
    const std::vector<std::pair<const wchar_t*, V>> table = {
        {L"Blinds Transition", {L"Progress", L"Blinds"}},
        {L"Blood Transition", {L"Progress", L"Random Seed"}},
        {L"Blur Transition", {L"Progress"}},
        {L"Bright Transition", {L"Progress"}},
        {L"Circle Transition", {L"Progress", L"X", L"Y", L"Size", L"Width"}},
        {L"Crumple Transition", {L"Progress", L"Random Seed"}},
        {L"Dissolve Transition", {L"Progress", L"Random Seed"}},
        {L"Fade Transition", {L"Progress"}},
        {L"Magnify Transition", {L"Progress", L"X", L"Y"}},
        {L"Turn Page Transition", {L"Depth", L"Corner", L"X", L"Y"}},
        {L"Slide Transition", {L"Progress", L"Horizontal", L"Vertical"}},
        {L"Water Transition", {L"Progress", L"Random Seed"}},
        {L"Wave Transition", {L"Progress"}},
        {L"Wipe Transition", {L"Progress", L"Angle", L"Width"}},
    };
    for (const auto& [name, parameters] : table) {
        auto e = CreateVideoEffect(name, 1, 3);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ParameterNames(*e), parameters) << Text::ToUtf8(name);
        EXPECT_TRUE(e->SetDemo()) << Text::ToUtf8(name);
        if (Param::Parameter* seed = e->FindParameter(L"Random Seed")) {
            EXPECT_FALSE(seed->Varying());
            EXPECT_EQ(seed->ValueAt(2), 0);
        }
        // The progress runs straight from 0 at the start to 100 at the finish, both points
        // anchored to the window, beside the point at 0 s every number starts with.
        if (IsTurnPage(name)) continue;
        Param::Parameter* progress = e->GetParameter(0);
        EXPECT_TRUE(progress->Varying());
        EXPECT_EQ(PointsOf(progress),
                  (std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {3, 100}}))
            << Text::ToUtf8(name);
        EXPECT_EQ(std::next(progress->Points().begin())->anchor, Param::AnchorStart);
        EXPECT_EQ(progress->Points().back().anchor, Param::AnchorFinish);
        EXPECT_DOUBLE_EQ(progress->ValueAt(2), 50);
    }
    // Slide and Wipe count in percent; the others in plain numbers.
    EXPECT_EQ(
        CreateVideoEffect(L"Wipe Transition", 0, 1)->GetParameter(0)->GetText(Param::InfoUnit),
        L"%");
    EXPECT_EQ(
        CreateVideoEffect(L"Fade Transition", 0, 1)->GetParameter(0)->GetText(Param::InfoUnit),
        L"");
    // A window starting at 0 takes over the first point: exactly two.
    EXPECT_EQ(PointsOf(CreateVideoEffect(L"Blur Transition", 0, 2)->GetParameter(0)),
              (std::vector<std::pair<double, double>>{{0, 0}, {2, 100}}));
    // The fade names shape the same progress three more ways.
    EXPECT_EQ(PointsOf(CreateVideoEffect(L"Fade In", 2, 4)->GetParameter(0)),
              (std::vector<std::pair<double, double>>{{0, 100}, {2, 100}, {4, 0}}));
    EXPECT_EQ(PointsOf(CreateVideoEffect(L"Fade Out", 0, 1)->GetParameter(0)),
              (std::vector<std::pair<double, double>>{{0, 0}, {1, 100}}));
    auto fade = CreateVideoEffect(L"Fade", 2, 4);
    EXPECT_FALSE(fade->GetParameter(0)->Varying());
    EXPECT_EQ(PointsOf(fade->GetParameter(0)), (std::vector<std::pair<double, double>>{{0, 50}}));
    // Turn Page pulls its corner along curves: down to the middle by a fifth, then across.
    auto page = CreateVideoEffect(L"Turn Page Transition", 10, 20);
    Param::Parameter* y = page->GetParameter(3);
    EXPECT_EQ(PointsOf(y), (std::vector<std::pair<double, double>>{
                               {0, 0.5}, {10, 0.5}, {11, 0.25}, {12, 0}, {20, 0.5}}));
    EXPECT_EQ(std::next(y->Points().begin(), 2)->anchor, Param::AnchorScaled);
    EXPECT_EQ(page->GetParameter(2)->GetNumber(Param::InfoMinimum), -2);
    EXPECT_EQ(page->GetParameter(2)->GetText(Param::InfoGroup), L"Pull to");
    EXPECT_DOUBLE_EQ(page->FindParameter(L"Depth")->ValueAt(15), 60);
    EXPECT_TRUE(page->SetDemo());
    EXPECT_DOUBLE_EQ(page->FindParameter(L"Depth")->ValueAt(0.05), 5);
}

TEST(Transitions, FilterPropertiesFollowTheParameters) {
    using namespace Filters;
    auto blur = CreateVideoEffect(L"Blur Transition", 1, 3);
    EXPECT_FLOAT_EQ(Updated<BlurTransitionFilter>(*blur, 2)->Progress, 50);
    EXPECT_FLOAT_EQ(Updated<BlurTransitionFilter>(*blur, 1)->Progress, 0);
    EXPECT_FLOAT_EQ(Updated<BlurTransitionFilter>(*blur, 3)->Progress, 100);
    {
        QImage top = Solid(8, 8, 0), back = Solid(8, 8, 0);
        Layers layers(&top, &back);
        blur->Update(2, layers);
        EXPECT_EQ(FilterOf<BlurTransitionFilter>(*blur)->Target, &back);
    }

    auto circle = CreateVideoEffect(L"Circle Transition", 0, 1);
    EXPECT_EQ(Updated<CircleTransitionFilter>(*circle, 0)->Center, QPointF(320, 180));
    Set(*circle, L"X", 0.5);
    Set(*circle, L"Y", 0.5);
    EXPECT_EQ(Updated<CircleTransitionFilter>(*circle, 0)->Center, QPointF(640, 0));
    EXPECT_FLOAT_EQ(FilterOf<CircleTransitionFilter>(*circle)->CircleSize, 1);
    EXPECT_FLOAT_EQ(FilterOf<CircleTransitionFilter>(*circle)->FuzzyAmount, 0.1f);

    auto magnify = CreateVideoEffect(L"Magnify Transition", 0, 1);
    Set(*magnify, L"Y", -0.5);
    EXPECT_EQ(Updated<MagnifyTransitionFilter>(*magnify, 0)->Center, QPointF(320, 360));

    auto slide = CreateVideoEffect(L"Slide Transition", 0, 1);
    Set(*slide, L"Progress", 50);
    EXPECT_EQ(Updated<SlideTransitionFilter>(*slide, 0)->SlideAmount, QPointF(320, 0));
    EXPECT_FLOAT_EQ(FilterOf<SlideTransitionFilter>(*slide)->Progress, 100);
    Set(*slide, L"Progress", 100);
    Set(*slide, L"Horizontal", 2);
    Set(*slide, L"Vertical", 2);
    EXPECT_EQ(Updated<SlideTransitionFilter>(*slide, 0)->SlideAmount, QPointF(-640, 360));

    auto page = CreateVideoEffect(L"Turn Page Transition", 0, 1);
    EXPECT_EQ(Updated<SwipeTransitionFilter>(*page, 0)->MousePoint, QPointF(0, 0));
    EXPECT_EQ(Updated<SwipeTransitionFilter>(*page, 1)->MousePoint, QPointF(640 * 2.5, 0));
    EXPECT_EQ(FilterOf<SwipeTransitionFilter>(*page)->CornerPoint, QPointF(0, 0));
    EXPECT_FLOAT_EQ(FilterOf<SwipeTransitionFilter>(*page)->Deep, 60);
    Set(*page, L"Corner", 3);
    EXPECT_EQ(Updated<SwipeTransitionFilter>(*page, 0)->CornerPoint, QPointF(640, 360));

    // Wipe: the line runs from one corner to the opposite one, f D beyond at both ends.
    auto wipe = CreateVideoEffect(L"Wipe Transition", 0, 1);
    auto* line = Updated<LineTransitionFilter>(*wipe, 0);
    EXPECT_NEAR(line->Normal.x(), 1, 1e-12);
    EXPECT_NEAR(line->Normal.y(), 0, 1e-12);
    EXPECT_NEAR(line->Origin.x(), -64, 1e-9);
    EXPECT_NEAR(line->Origin.y(), 396, 1e-9);
    EXPECT_FLOAT_EQ(line->Progress, 0);
    line = Updated<LineTransitionFilter>(*wipe, 1);
    EXPECT_NEAR(line->Origin.x(), 704, 1e-9);
    EXPECT_NEAR(line->Origin.y(), -36, 1e-9);
    Set(*wipe, L"Angle", 180); // from (w, h) to (0, 0), like the angles just above
    Set(*wipe, L"Progress", 0);
    line = Updated<LineTransitionFilter>(*wipe, 0);
    EXPECT_NEAR(line->Origin.x(), 704, 1e-9);
    EXPECT_NEAR(line->Origin.y(), 396, 1e-9);
    EXPECT_NEAR(line->Normal.y(), -1, 1e-12);

    auto blinds = CreateVideoEffect(L"Blinds Transition", 0, 1);
    Set(*blinds, L"Blinds", 2.4);
    EXPECT_FLOAT_EQ(Updated<BlindTransitionFilter>(*blinds, 0)->NumberOfBlinds, 2.4f);

    auto water = CreateVideoEffect(L"Water Transition", 0, 10);
    Param::Parameter* seed = water->FindParameter(L"Random Seed");
    seed->SetVarying(true);
    seed->SetPoint(0, 0, 0, 0);
    seed->SetPoint(10, 1, 0, 0);
    EXPECT_FLOAT_EQ(Updated<WaterTransitionFilter>(*water, 5)->RandomSeed, 0.5f);
}

// At progress 0 a transition shows the section's picture and at 100 the Back Layer; halfway it
// shows something of both. Full HD at every transition's defaults (the sanitizer build runs this
// too). Turn Page has no progress: it starts with its edge lines drawn on the picture.
TEST(Transitions, ProgressEndsShowThePictureAndTheBackLayer) {
    const int w = 1920, h = 1080;
    const QImage a = Outgoing(w, h), b = Incoming(w, h);
    for (const auto& name : TransitionNames()) {
        if (name == L"Fade" || name == L"Fade In") continue; // other shapes of the fade
        auto e = CreateVideoEffect(name, 0, 10);
        e->Reset(w, h);
        if (!IsTurnPage(name)) {
            EXPECT_LE(MaxDifference(Blend(*e, a, b, 0), a), 1) << Text::ToUtf8(name);
        }
        EXPECT_LE(MaxDifference(Blend(*e, a, b, 10), b), 1) << Text::ToUtf8(name);
        const QImage half = Blend(*e, a, b, 5);
        EXPECT_GT(MaxDifference(half, a), 30) << Text::ToUtf8(name);
        EXPECT_GT(MaxDifference(half, b), 30) << Text::ToUtf8(name);
    }
}

// A window of no length shows its end state, also when the points of a longer window have been
// squeezed onto one time by a change of the window.
TEST(Transitions, WindowsOfNoLengthShowTheEndState) {
    const QImage a = Outgoing(64, 36), b = Incoming(64, 36);
    for (const auto& name : TransitionNames()) {
        const QImage& end = name == L"Fade In" ? a : b;
        auto made = CreateVideoEffect(name, 2, 2);
        auto squeezed = CreateVideoEffect(name, 1, 3);
        squeezed->SetRange(2, 2);
        for (auto* e : {made.get(), squeezed.get()}) {
            const QImage out = Blend(*e, a, b, 2);
            if (name == L"Fade")
                EXPECT_LE(MaxDifference(out, Blend(*CreateVideoEffect(L"Fade", 0, 9), a, b, 5)), 0);
            else
                EXPECT_LE(MaxDifference(out, end), 1) << Text::ToUtf8(name);
        }
    }
}

// The random patterns depend on "Random Seed" alone: two effects with the same seed give the same
// picture, another seed another one.
TEST(Transitions, RandomPatternsFollowTheSeed) {
    const QImage a = Outgoing(320, 180), b = Incoming(320, 180);
    for (const wchar_t* name : {L"Blood Transition", L"Crumple Transition", L"Dissolve Transition",
                                L"Water Transition"}) {
        auto first = CreateVideoEffect(name, 0, 10), second = CreateVideoEffect(name, 0, 10);
        second->Reset(320, 180);
        const QImage one = Blend(*first, a, b, 4);
        EXPECT_EQ(one, Blend(*second, a, b, 4)) << Text::ToUtf8(name);
        EXPECT_EQ(one, Blend(*first, a, b, 4)) << Text::ToUtf8(name);
        Set(*second, L"Random Seed", 0.37);
        EXPECT_GT(MaxDifference(one, Blend(*second, a, b, 4)), 10) << Text::ToUtf8(name);
    }
    // Dissolve: each pixel is one picture or the other, in proportion to the progress.
    auto dissolve = CreateVideoEffect(L"Dissolve Transition", 0, 10);
    const QImage out = Blend(*dissolve, a, b, 3);
    int fromB = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const QRgb p = out.pixel(x, y);
            ASSERT_TRUE(p == a.pixel(x, y) || p == b.pixel(x, y));
            fromB += p == b.pixel(x, y) && p != a.pixel(x, y);
        }
    EXPECT_NEAR(fromB / (320.0 * 180.0), 0.3, 0.01);
}

// Dropping a Turn Page ramps its depth from 0 to 100: at every depth the page folds along the
// same line, so the parts (the Back Layer uncovered, the flap, the picture untouched) keep their
// places, and only the shading of the flap and the shadow on the Back Layer grow with the depth.
// At its start Turn Page leaves the page in place and shows only its two edge lines, black at
// half opacity and centred on the top and left edges: max(1, 0.75 % of the width) thick, so 2.4 px
// of a 4.8 px line lie inside a 640 px picture and half of a 1 px line inside a 100 px one.
TEST(Transitions, TurnPageEdgeLinesFollowThePictureWidth) {
    struct Case {
        int width;
        std::vector<int> rows; // grey level of the first rows (and columns) on white
    };
    for (const Case& c : {Case{640, {0x80, 0x80, 0xCD, 0xFF}}, Case{100, {0xBF, 0xFF}}}) {
        const int h = 360;
        auto page = CreateVideoEffect(L"Turn Page Transition", 0, 10);
        const QImage out =
            Blend(*page, Solid(c.width, h, 0xFFFFFFFFu), Solid(c.width, h, 0xFF0000C0u), 0);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_NEAR(qRed(out.pixel(c.width / 2, int(i))), c.rows[i], 2) << c.width << " " << i;
            EXPECT_NEAR(qRed(out.pixel(int(i), h / 2)), c.rows[i], 2) << c.width << " " << i;
        }
    }
}

TEST(Transitions, TurnPageAcrossItsDepthRamp) {
    const int w = 400, h = 240;
    const QImage red = Solid(w, h, 0xFFC00000u), blue = Solid(w, h, 0xFF0000C0u);
    auto regions = [&](double depth, int& shadowed) {
        auto page = CreateVideoEffect(L"Turn Page Transition", 0, 10);
        Set(*page, L"Depth", depth);
        const QImage out = Blend(*page, red, blue, 3);
        // 0: the Back Layer, 1: the flap (reddish, lighter), 2: the page (red; its edge lines
        // darker).
        std::vector<int> kind(static_cast<size_t>(w * h));
        shadowed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = out.pixel(x, y);
                EXPECT_EQ(qAlpha(p), 255);
                int k;
                if (qRed(p) == 0 && qGreen(p) == 0) {
                    k = 0;
                    shadowed += qBlue(p) < 0xC0;
                } else if (qGreen(p) > 0) {
                    k = 1;
                } else {
                    k = 2;
                }
                kind[static_cast<size_t>(y * w + x)] = k;
            }
        return kind;
    };
    int noShadow = 0, someShadow = 0, deepShadow = 0;
    const auto flat = regions(0, noShadow);
    EXPECT_EQ(noShadow, 0);
    EXPECT_EQ(regions(10, someShadow), flat);
    EXPECT_EQ(regions(100, deepShadow), flat);
    EXPECT_GT(someShadow, 0);
    EXPECT_GT(deepShadow, someShadow);
    std::set<int> seen(flat.begin(), flat.end());
    EXPECT_EQ(seen.size(), 3u); // all three parts show at this point of the turn
    // The page's edge lines: max(1, 0.0075 w) thick, centred on the edges, half dark.
    auto page = CreateVideoEffect(L"Turn Page Transition", 0, 10);
    const QImage start = Blend(*page, Solid(640, 360, 0xFFFFFFFFu), blue, 0);
    EXPECT_NEAR(qRed(start.pixel(320, 0)), 128, 2);
    EXPECT_NEAR(qRed(start.pixel(320, 1)), 128, 2);
    EXPECT_EQ(qRed(start.pixel(320, 3)), 255);
    EXPECT_NEAR(qRed(start.pixel(0, 200)), 128, 2);
}

namespace {

// ffmpeg's xfade between two pictures over 1 s at 4 frames per second, one run for all the
// transitions: the frames 1, 2 and 3 of each (our progress 25, 50 and 75) as pictures,
// keyed by "name:frame"; null pictures without ffmpeg.
std::map<std::string, QImage> Xfade(const testsupport::TempDir& dir, const std::string& first,
                                    const std::string& second,
                                    const std::vector<std::string>& transitions) {
    const std::string n = std::to_string(transitions.size());
    std::string graph = "[0]split=" + n;
    for (size_t i = 0; i < transitions.size(); ++i)
        graph += "[a" + std::to_string(i) + "]";
    graph += ";[1]split=" + n;
    for (size_t i = 0; i < transitions.size(); ++i)
        graph += "[b" + std::to_string(i) + "]";
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-nostdin", "-y",   "-loop",          "1", "-framerate",
        "4",      "-t", "1",     "-i",       first,  "-loop",          "1", "-framerate",
        "4",      "-t", "1",     "-i",       second, "-filter_complex"};
    std::vector<std::string> outputs;
    for (size_t i = 0; i < transitions.size(); ++i) {
        const std::string k = std::to_string(i);
        graph += ";[a" + k + "][b" + k + "]xfade=transition=" + transitions[i] +
                 ":duration=1:offset=0,select=between(n\\,1\\,3)[o" + k + "]";
        for (const std::string& a : {std::string("-map"), "[o" + k + "]", std::string("-vsync"),
                                     std::string("0"), dir.File(transitions[i] + "%d.png")})
            outputs.push_back(a);
    }
    args.push_back(graph);
    args.insert(args.end(), outputs.begin(), outputs.end());
    EXPECT_EQ(testsupport::Tool(args, dir.File("xfade.log")), 0);
    std::map<std::string, QImage> frames;
    for (const std::string& t : transitions)
        for (int i = 1; i <= 3; ++i)
            frames[t + ":" + std::to_string(25 * i)] =
                Load(dir.File(t + std::to_string(i) + ".png"));
    return frames;
}

// A still picture of an ffmpeg test source, w x h, as a PNG file in the folder.
std::string SourcePicture(const testsupport::TempDir& dir, const std::string& source, int w,
                          int h) {
    const std::string path = dir.File(source + ".png");
    EXPECT_EQ(testsupport::Tool(
                  {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   source + "=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1",
                   "-frames:v", "1", path}),
              0);
    return path;
}

// How many pixels differ by more than `tolerance` in any channel.
int Differing(const QImage& x, const QImage& y, int tolerance) {
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            n += std::abs(qRed(p) - qRed(q)) > tolerance ||
                 std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                 std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    return n;
}

} // namespace

// Where the geometry is the same, the transitions give ffmpeg's xfade pictures: the fade at its
// midpoint, the wipe (angle 270, no soft edge) and the slide to the left at the quarter points,
// the circle with a full soft edge at its midpoint. xfade's wipe puts its edge one column further
// on (pixel x shows the second picture for x > w p, we from the pixel centre on), so the column
// the edge crosses may differ.
TEST(Transitions, MatchFfmpegXfadeWhereTheGeometryAgrees) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    testsupport::TempDir dir;
    const int h = 180;
    const std::string first = SourcePicture(dir, "testsrc2", 320, h),
                      second = SourcePicture(dir, "smptehdbars", 320, h);
    const QImage a = Load(first), b = Load(second);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    struct Case {
        const wchar_t* effect;
        std::vector<std::pair<const wchar_t*, double>> settings;
        const char* xfade;
        std::vector<int> frames; // of 25, 50, 75
        int tolerance;
        int columns; // the columns that may differ
    };
    // The circle: xfade measures from pixel corners and truncates, we from pixel centres and
    // round: up to 3 apart on the soft edge.
    const std::vector<Case> cases = {
        {L"Fade Transition", {}, "fade", {50}, 2, 0},
        {L"Wipe Transition", {{L"Angle", 270}, {L"Width", 0}}, "wipeleft", {25, 50, 75}, 2, 1},
        {L"Slide Transition", {}, "slideleft", {25, 50, 75}, 2, 0},
        {L"Circle Transition", {{L"Width", 1}}, "circleopen", {50}, 3, 0},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.emplace_back(c.xfade);
    const auto theirs = Xfade(dir, first, second, names);
    for (const Case& c : cases) {
        auto e = CreateVideoEffect(c.effect, 0, 100);
        for (const auto& [name, value] : c.settings)
            Set(*e, name, value);
        for (int frame : c.frames) {
            const QImage ours = Blend(*e, a, b, frame).convertToFormat(QImage::Format_RGB32);
            const QImage& their = theirs.at(std::string(c.xfade) + ":" + std::to_string(frame));
            ASSERT_EQ(their.size(), ours.size()) << c.xfade;
            EXPECT_LE(Differing(ours, their, c.tolerance), c.columns * h)
                << c.xfade << " " << frame;
        }
    }
}

namespace {

// Projects of picture sections on tracks, written and fused by projtool.
class FusedTransitions : public VideoProjectTest {
protected:
    // A track holding the picture from 0 s for the project's image duration; its effect list.
    static VideoEffectsInterface& AddPicture(const std::string& path) {
        Track& track = AddTrack();
        auto section = std::make_unique<ImageSection>(Text::FromUtf8(path));
        auto* list = dynamic_cast<VideoEffectsInterface*>(section->Effects());
        track.InsertSection(std::move(section), 0);
        return *list;
    }
    // The project written to `name` and fused at `seconds` into a picture.
    QImage Fuse(const std::string& name, double seconds) {
        const std::string project = dir.File(name + ".Clipmere");
        if (!std::filesystem::exists(project)) {
            EXPECT_TRUE(WriteProject(Text::FromUtf8(project)));
        }
        const std::string out = dir.File(name + std::to_string(++fused) + ".png");
        const std::string log = dir.File("projtool.log");
        EXPECT_EQ(
            testsupport::Tool(
                {CLIPMERE_PROJTOOL, "fuse", project, out, "--from", std::to_string(seconds)}, log),
            0)
            << ReadText(log);
        return Load(out);
    }
    int fused = 0;
};

} // namespace

// Two overlapping picture sections, the upper one fading into the lower one over 1 .. 3 s: the
// fused picture at 2 s is ffmpeg's xfade fade midway between the two. A dissolve's random pattern
// comes from its seed, so fusing the same project twice gives the same picture.
TEST_F(FusedTransitions, FadeMidpointMatchesXfadeAndDissolvesRepeat) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string under = SourcePicture(dir, "smptehdbars", 640, 360),
                      over = SourcePicture(dir, "testsrc2", 640, 360);
    AddPicture(under);
    VideoEffectsInterface& effects = AddPicture(over);
    effects.Append(effects.CreateEffect(L"Fade Transition", 1, 3));
    const QImage fade = Fuse("fade", 2);
    ASSERT_EQ(fade.size(), QSize(640, 360));
    const QImage theirs = Xfade(dir, over, under, {"fade"}).at("fade:50");
    ASSERT_EQ(theirs.size(), fade.size());
    EXPECT_EQ(Differing(fade.convertToFormat(QImage::Format_RGB32), theirs, 2), 0);

    effects.ClearEffects();
    auto dissolve = effects.CreateEffect(L"Dissolve Transition", 1, 3);
    Set(*dissolve, L"Random Seed", 0.3);
    effects.Append(std::move(dissolve));
    const QImage once = Fuse("dissolve", 1.8), again = Fuse("dissolve", 1.8);
    ASSERT_FALSE(once.isNull());
    EXPECT_EQ(once, again);
    EXPECT_GT(Differing(once, Load(over), 2), 10000); // about 40 % dissolved
    EXPECT_GT(Differing(once, Load(under), 2), 10000);
}

// Wipes fused by projtool, read at pixels whose colour the geometry alone decides: with the
// default Width 0.1 the edge stands at (Progress × 1.2 − 0.1) of the sweep. Angle 90 wipes from
// left to right, 180 from the bottom up; on the only track the picture is wiped to black.
TEST_F(FusedTransitions, WipedPixelsAtKnownTimes) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const auto solid = [&](const std::string& colour) {
        const std::string path = dir.File(colour + ".png");
        EXPECT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "color=c=" + colour + ":size=640x360:rate=1", "-frames:v", "1",
                                     path}),
                  0);
        return path;
    };
    const std::string blue = solid("blue"), red = solid("red");
    const auto colour = [](const QImage& picture, int x, int y) {
        const QRgb p = picture.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 40) return 'R';
        if (qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) > 200) return 'B';
        if (qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20 && qAlpha(p) == 255) return 'K';
        return '?';
    };
    VideoEffectsInterface& only = AddPicture(red);
    only.Append(only.CreateEffect(L"Wipe Transition", 1, 3));
    const QImage black = Fuse("alone", 2); // edge at x 320
    ASSERT_EQ(black.size(), QSize(640, 360));
    EXPECT_EQ(colour(black, 200, 180), 'K');
    EXPECT_EQ(colour(black, 450, 180), 'R');

    Clean();
    AddPicture(blue);
    VideoEffectsInterface& over = AddPicture(red);
    auto wipe = over.CreateEffect(L"Wipe Transition", 1, 3);
    Fx::Effect* effect = wipe.get();
    over.Append(std::move(wipe));
    const QImage quarter = Fuse("across", 1.5); // edge at x 128
    EXPECT_EQ(colour(quarter, 40, 180), 'B');
    EXPECT_EQ(colour(quarter, 260, 180), 'R');
    const QImage half = Fuse("across", 2);
    EXPECT_EQ(colour(half, 200, 100), 'B');
    EXPECT_EQ(colour(half, 450, 100), 'R');
    Set(*effect, L"Angle", 180);
    const QImage up = Fuse("up", 2); // edge at y 180, wiped from the bottom
    EXPECT_EQ(colour(up, 320, 300), 'B');
    EXPECT_EQ(colour(up, 320, 60), 'R');
}
