/*
 * Checks how a Parameter interpolates between its points, and how a single cubic segment is
 * fitted. A table of hand-computed values, a bound check and a comparison with scipy go through
 * SetPoint and ValueAt, while one test calls FitCubicSegment and EvalCubic directly. Each test
 * builds its own data, so their order does not matter. The scipy test writes a Python script, runs
 * it and skips itself when no numbers come back.
 */
#include "project/curve.h"
#include "project/parameter.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A graph of points (time, value, curve flag).
struct P {
    double t, v;
    int curve;
};

std::unique_ptr<Param::Parameter> Graph(std::initializer_list<P> points) {
    auto g = std::make_unique<Param::Parameter>(L"g", true);
    for (const P& p : points)
        g->SetPoint(p.t, p.v, p.curve, Param::AnchorNone);
    return g;
}

TEST(Curve, EvaluationCases) {
    struct Case {
        const char* what;
        std::vector<P> points;
        double t, expected;
    };
    // Smoothstep row: u = 2.5 / 10 = 0.25, and 3u² - 2u³ = 0.1875 - 0.03125 = 0.15625 of 100.
    // Negative time row: -1 is halfway from -3 to 1, so 10 + 0.5 * 40 = 30.
    const Case cases[] = {
        {"line middle", {{0, 0, 0}, {10, 100, 0}}, 5, 50},
        {"line before the first point", {{0, 0, 0}, {10, 100, 0}}, -3, 0},
        {"line after the last point", {{0, 0, 0}, {10, 100, 0}}, 12, 100},
        {"line at a point", {{0, 0, 0}, {10, 100, 0}}, 10, 100},
        {"curve points are flat at both ends", {{0, 0, 1}, {10, 100, 1}}, 5, 50},
        {"smoothstep shape", {{0, 0, 1}, {10, 100, 1}}, 2.5, 15.625},
        {"single point", {{3, 42, 1}}, -1e9, 42},
        {"single point later", {{3, 42, 1}}, 1e9, 42},
        {"local maximum is flat", {{0, 0, 0}, {5, 100, 1}, {10, 0, 0}}, 5, 100},
        // Line point then curve point: tangent 10/s at 0, 0 at 10 s.
        // a1 = 10, a2 = (30 - 20 - 0) / 10 = 1, a3 = (10 - 20) / 100 = -0.1.
        {"chord slope from a line point",
         {{0, 0, 0}, {10, 100, 1}},
         5,
         10 * 5 + 1 * 25 - 0.1 * 125},
        {"negative first point time", {{-3, 10, 0}, {1, 50, 0}}, -1, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = std::make_unique<Param::Parameter>(L"g", true);
        for (const P& p : c.points)
            g->SetPoint(p.t, p.v, p.curve, Param::AnchorNone);
        EXPECT_NEAR(g->ValueAt(c.t), c.expected, 1e-9);
    }
}

TEST(Curve, NoOvershootAroundAMaximum) {
    auto g = Graph({{0, 0, 0}, {5, 100, 1}, {10, 0, 0}});
    for (double t = 0; t <= 10; t += 0.01) {
        const double v = g->ValueAt(t);
        EXPECT_LE(v, 100 + 1e-9);
        EXPECT_GE(v, -1e-9);
    }
}

TEST(Curve, DegenerateSegmentIsLinear) {
    CubicCoefficients c;
    CubicPoints p{{-1, 0, 5e-8, 1}, {0, 2, 6, 7}};
    // The inner two points lie only 5e-8 apart, where a true slope would be 4 / 5e-8 = 8e7. The
    // fit instead takes the plain value difference, 6 - 2 = 4, as the linear term and drops the
    // higher ones, so 0.5 evaluates to 2 + 4 * 0.5 = 4.
    FitCubicSegment(c, p);
    EXPECT_EQ(c.a[0], 2);
    EXPECT_EQ(c.a[1], 4);
    EXPECT_EQ(c.a[2], 0);
    EXPECT_EQ(c.a[3], 0);
    EXPECT_EQ(EvalCubic(c, 0.5), 4);
}

// Runs a Python snippet and returns its output lines; empty when Python or scipy is missing.
std::vector<double> RunPython(const std::string& script) {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        // Starts as a failure, so only a 0 stored by the tool run counts as success.
        int status = -1;
        std::istringstream lines(testsupport::ToolOutput({python, "-c", script}, &status, false));
        std::vector<double> values;
        for (std::string line; std::getline(lines, line);)
            values.push_back(std::strtod(line.c_str(), nullptr));
        // A failed scipy import ends Python with a non-zero status, so the next interpreter gets
        // its turn.
        if (status == 0 && !values.empty()) return values;
    }
    return {};
}

// Interior segments of a graph of curve points use the PCHIP tangents (Fritsch-Carlson with
// Brodlie's weights), so they must agree with scipy's PchipInterpolator there. The end
// segments differ on purpose (flat ends instead of one-sided slopes).
TEST(Curve, InteriorSegmentsAgreeWithScipyPchip) {
    std::mt19937 random(11);
    // The smallest gap, 0.05, keeps the times strictly increasing, which PchipInterpolator
    // requires.
    std::uniform_real_distribution<double> gap(0.05, 3.0), value(-50, 50);
    std::vector<double> xs, ys, ts;
    double x = 0;
    for (int i = 0; i < 25; ++i) {
        xs.push_back(x);
        // Indices 3, 10, 17 and 24 repeat the previous value; index 0 draws a random one, so
        // back() never meets an empty vector.
        ys.push_back(i % 7 == 3 ? ys.back() : value(random)); // some flat segments too
        x += gap(random);
    }
    // With 25 points i runs from 1 to 22, which leaves out the first and last segments: 22 * 6 =
    // 132 sample times.
    for (size_t i = 1; i + 2 < xs.size(); ++i)
        for (double f : {0.0, 0.1, 0.37, 0.5, 0.81, 0.99})
            ts.push_back(xs[i] + f * (xs[i + 1] - xs[i]));

    std::ostringstream script;
    // 17 significant digits carry a double through text unchanged; repr does the same on the way
    // back.
    script.precision(17);
    script << "from scipy.interpolate import PchipInterpolator as P\nx=[";
    for (double v : xs)
        script << v << ",";
    script << "]\ny=[";
    for (double v : ys)
        script << v << ",";
    script << "]\nt=[";
    for (double v : ts)
        script << v << ",";
    script << "]\nfor v in P(x,y)(t): print(repr(float(v)))\n";
    const std::vector<double> expected = RunPython(script.str());
    if (expected.empty()) GTEST_SKIP() << "python3 with scipy is not installed";
    // Must stop the test on a mismatch, because the last loop indexes expected by the positions of
    // ts.
    ASSERT_EQ(expected.size(), ts.size());

    Param::Parameter g(L"g", true);
    for (size_t i = 0; i < xs.size(); ++i)
        g.SetPoint(xs[i], ys[i], 1, Param::AnchorNone);
    for (size_t i = 0; i < ts.size(); ++i)
        EXPECT_NEAR(g.ValueAt(ts[i]), expected[i], 1e-9) << ts[i];
}

} // namespace
