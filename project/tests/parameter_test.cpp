/*
 * Tests parameters as graphs of timed points: editing and finding points, evaluating between them,
 * moving them with a changed range, and writing them to XML and back. Further tests cover the
 * limits and texts of each kind, the handles editors attach to points, and evaluation on other
 * threads during edits; the last one paints the handles' shapes. Points stay sorted by time and
 * evaluation goes through a cache, so a test that writes a point's value directly calls
 * InvalidateCache before it evaluates. The default anchor and curve are shared by all parameters,
 * so a test that changes them has to put them back.
 */
#include "project/parameter.h"
#include "project/projectsettings.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

namespace {

const char* const Waves[] = {"Sine", "Square"};

// The returned node belongs to the document, which must outlive it. Each call appends another
// element, so tests that save twice use a second document.
pugi::xml_node Save(const Param::Parameter& p, pugi::xml_document& doc, double start = 0,
                    double end = 0) {
    pugi::xml_node node = doc.append_child("Parameter");
    p.SaveXML(node, start, end);
    return node;
}

// Gives the times in stored order, so comparing the result checks the sorting as well as the
// times.
std::vector<double> Times(const Param::Parameter& p) {
    std::vector<double> out;
    for (const auto& v : p.Points())
        out.push_back(v.time);
    return out;
}

TEST(Parameter, AddPointReusesNearbyPointsAndKeepsOrder) {
    Param::Parameter p(L"p", true);
    Param::Value* two = p.AddPoint(2.0);
    EXPECT_FALSE(p.Varying());
    // Only 0.000004 s from the first point, under the 0.00001 s tolerance: the same point comes
    // back, moved to the new time.
    EXPECT_EQ(p.AddPoint(2.000004), two);
    EXPECT_DOUBLE_EQ(two->time, 2.000004);
    // Now 0.000016 s from the moved point at 2.000004, so a second point is made.
    Param::Value* other = p.AddPoint(2.00002);
    EXPECT_NE(other, two);
    p.AddPoint(1.0);
    EXPECT_TRUE(p.Varying());
    EXPECT_EQ(Times(p), (std::vector<double>{1.0, 2.000004, 2.00002}));
    // FindPoint picks the nearest within 0.00001 s.
    EXPECT_EQ(p.FindPoint(2.000016), other);
    // 2.000016 is 0.000004 s from the later point and 0.000012 s from the earlier one, so only the
    // later is in reach. The pointers must still hold after the point at 1.0 was inserted before
    // them.
    EXPECT_EQ(p.FindPoint(2.000005), two);
    EXPECT_EQ(p.FindPoint(1.5), nullptr);
}

TEST(Parameter, NewPointsTakeTheDefaultAnchorAndCurve) {
    Param::DefaultAnchor = 2;
    Param::DefaultCurve = 0;
    Param::Parameter p(L"p", true);
    Param::Value* v = p.AddPoint(1);
    EXPECT_EQ(v->anchor, 2);
    EXPECT_EQ(v->curve, 0);
    // These are shared by all parameters and would carry over into later tests. The checks above
    // are EXPECT rather than ASSERT, which would return before this line on a failure.
    Param::DefaultAnchor = 1;
    Param::DefaultCurve = 1;
}

TEST(Parameter, FixedParametersHoldOnePoint) {
    Param::Parameter p(L"p", false);
    Param::Value* first = p.AddPoint(0);
    // A parameter that cannot vary hands back its existing point for any time instead of adding
    // one.
    EXPECT_EQ(p.AddPoint(5), first);
    EXPECT_EQ(p.Points().size(), 1u);
    EXPECT_EQ(p.FindPoint(123), first); // not varying: the only point
}

TEST(Parameter, DeleteAndLimits) {
    Param::Parameter p(L"p", true);
    Param::Value* a = p.AddPoint(1);
    p.DeletePoint(a);
    EXPECT_EQ(p.Points().size(), 1u); // never the last point
    Param::Value* b = p.AddPoint(2);
    Param::Value* c = p.AddPoint(3);
    // Start values that no limit here can equal, so an output left alone can be told from one that
    // was set.
    double min = -7, max = -7;
    EXPECT_TRUE(p.PointTimeLimits(a, min, max));
    EXPECT_EQ(min, -7); // no previous point
    // Each limit stays one tolerance away from the neighbour, so a dragged point can neither pass
    // it nor come near enough to be taken for it.
    EXPECT_DOUBLE_EQ(max, 2 - 0.00001);
    // The last point has no next one: the result is false, while the lower limit is still set from
    // the point at 2 s.
    EXPECT_FALSE(p.PointTimeLimits(c, min, max));
    EXPECT_DOUBLE_EQ(min, 2.00001);
    // A value that is not among the parameter's points: deleting it must change nothing.
    Param::Value foreign;
    p.DeletePoint(&foreign);
    EXPECT_EQ(p.Points().size(), 3u);
    p.DeletePoint(b);
    EXPECT_EQ(Times(p), (std::vector<double>{1, 3}));
}

TEST(Parameter, SetVaryingOffKeepsTheFirstPoint) {
    Param::Parameter p(L"p", true);
    // The arguments are time, value, curve and anchor, as the checks below show: curve 1, anchor
    // 3.
    p.SetPoint(1, 10, 1, 3);
    p.SetPoint(2, 20, 0, 0);
    p.SetPoint(3, 30, 0, 0);
    p.Points().front().text = L"first";
    p.SetVarying(false);
    ASSERT_EQ(p.Points().size(), 1u);
    const auto& only = p.Points().front();
    EXPECT_EQ(only.time, 1);
    EXPECT_EQ(only.value, 10);
    EXPECT_EQ(only.curve, 1);
    EXPECT_EQ(only.anchor, 3);
    EXPECT_EQ(only.text, L"first");
    // With a single point left, its value holds at every time; the old graph would have given 25
    // here.
    EXPECT_EQ(p.ValueAt(2.5), 10);
}

TEST(Parameter, RescaleByAnchor) {
    // The old range runs from a to b and the new one from c to d; the other four are the times
    // expected afterwards.
    struct Case {
        double a, b, c, d;
        double start, finish, scaled, none;
    };
    // Points at 1 s (start), 9 s (finish), 5 s (scaled), 4 s (none).
    const Case cases[] = {
        {0, 10, 2, 12, 3, 11, 7, 4},
        {0, 10, 0, 20, 1, 19, 10, 4},
        {5, 5, 0, 20, 1 - 5, 9 + 15, 5, 4}, // empty old range: scaled stays
        {0, 10, 0, 10, 1, 9, 5, 4},         // equal ranges: nothing
    };
    // A start point moves with the range's start and a finish point with its end, while a scaled
    // point keeps its fraction. From 0..10 to 2..12, 1 becomes 3, 9 becomes 11, and 5, halfway,
    // becomes 7; the point without an anchor stays at 4.
    for (const auto& c : cases) {
        Param::Parameter p(L"p", true);
        p.SetPoint(1, 0, 0, Param::AnchorStart);
        p.SetPoint(9, 0, 0, Param::AnchorFinish);
        p.SetPoint(5, 0, 0, Param::AnchorScaled);
        p.SetPoint(4, 0, 0, Param::AnchorNone);
        p.Rescale(c.a, c.b, c.c, c.d);
        double start = 0, finish = 0, scaled = 0, none = 0;
        double previous = -1e300;
        // The points are told apart by anchor and not by position, since the shifts differ and the
        // list is sorted again.
        for (const auto& v : p.Points()) {
            EXPECT_GE(v.time, previous); // sorted again
            previous = v.time;
            (v.anchor == 1   ? start
             : v.anchor == 2 ? finish
             : v.anchor == 3 ? scaled
                             : none) = v.time;
        }
        EXPECT_DOUBLE_EQ(start, c.start);
        EXPECT_DOUBLE_EQ(finish, c.finish);
        EXPECT_DOUBLE_EQ(scaled, c.scaled);
        EXPECT_DOUBLE_EQ(none, c.none);
    }
}

TEST(Parameter, SaveXmlWritesRelativeTimes) {
    Param::Parameter p(L"Volume", true);
    p.SetPoint(0, 0, 0, Param::AnchorStart);
    p.SetPoint(2.5, 50, 0, Param::AnchorScaled);
    p.SetPoint(10, 100, 1, Param::AnchorFinish);
    pugi::xml_document doc;
    // Over 0 to 10 s a start point is written as its distance from the start, a finish point as
    // its distance from the end (10 - 10 = 0) and a scaled point as a fraction (2.5 / 10 = 0.25).
    // The written times are therefore not in ascending order.
    pugi::xml_node node = Save(p, doc, 0, 10);
    EXPECT_STREQ(node.attribute("Name").value(), "Volume");
    EXPECT_STREQ(node.attribute("Type").value(), "Variable");
    EXPECT_STREQ(node.attribute("Varying").value(), "Yes");
    std::vector<std::string> written;
    for (pugi::xml_node v : node.child("Values").children("Value"))
        written.push_back(std::string(v.attribute("Time").value()) + " " +
                          v.attribute("Anchor").value() + " " + v.attribute("Curve").value() + " " +
                          v.text().get());
    EXPECT_EQ(written, (std::vector<std::string>{"0.000000 1 0 0.000000", "0.250000 3 0 50.000000",
                                                 "0.000000 2 1 100.000000"}));
    // Read back into a longer range: the scaled point stays at a quarter.
    Param::Parameter q(L"Volume", true);
    // Loading reverses this for the new range: 0.25 of 20 s is 5 s, and 0 from the end is 20 s.
    q.LoadXML(node, 0, 20);
    EXPECT_EQ(Times(q), (std::vector<double>{0, 5, 20}));
    Param::Parameter r(L"Volume", true);
    r.LoadXML(node, 0, 10);
    EXPECT_EQ(Times(r), (std::vector<double>{0, 2.5, 10}));
    EXPECT_TRUE(r.Varying());
}

TEST(Parameter, SaveXmlEndZeroAndEmptyRange) {
    Param::Parameter p(L"p", true);
    p.SetPoint(2, 1, 0, Param::AnchorFinish);
    p.SetPoint(4, 1, 0, Param::AnchorFinish);
    pugi::xml_document doc;
    pugi::xml_node node = Save(p, doc, 0, 0); // end 0: the last point's time
    // The last point lies at 4 s, so the finish point at 2 s is written as 2 - 4 = -2.
    EXPECT_STREQ(node.child("Values").first_child().attribute("Time").value(), "-2.000000");
    Param::Parameter s(L"s", true);
    s.SetPoint(3, 1, 0, Param::AnchorScaled);
    pugi::xml_document doc2;
    // A range from 5 to 5 has no length to divide by, so the fraction is written as 0.
    pugi::xml_node scaled = Save(s, doc2, 5, 5);
    EXPECT_STREQ(scaled.child("Values").first_child().attribute("Time").value(), "0.000000");
}

TEST(Parameter, LoadXmlKeepsPointsWhenThereAreNone) {
    Param::Parameter p(L"p", true);
    p.SetPoint(1, 7, 0, 0);
    p.SetPoint(2, 8, 0, 0);
    // No Values element, an empty one, and one holding only a blank: none of them has a value to
    // load.
    for (const char* xml :
         {R"(<Parameter Varying="No"/>)", R"(<Parameter Varying="No"><Values/></Parameter>)",
          R"(<Parameter Varying="No"><Values> </Values></Parameter>)"}) {
        pugi::xml_document doc;
        doc.load_string(xml);
        p.LoadXML(doc.first_child(), 0, 10);
        EXPECT_EQ(Times(p), (std::vector<double>{1, 2})) << xml;
        // Halfway between 7 and 8, so the graph still varies: the element's Varying="No" was not
        // applied either.
        EXPECT_DOUBLE_EQ(p.ValueAt(1.5), 7.5);
    }
}

TEST(Parameter, LoadXmlOfABadValueRaisesAndKeepsThePoints) {
    Param::Parameter p(L"p", true);
    p.SetPoint(1, 7, 0, 0);
    pugi::xml_document doc;
    doc.load_string(R"(<Parameter Varying="Yes"><Values><Value Time="0">1</Value>)"
                    R"(<Value Time="1">nan</Value></Values></Parameter>)");
    // The first value is good and the second is not. The old points must survive, so nothing may
    // be replaced until every value has been converted.
    EXPECT_THROW(p.LoadXML(doc.first_child(), 0, 10), ConvertError);
    EXPECT_EQ(Times(p), (std::vector<double>{1}));
    EXPECT_EQ(p.ValueAt(5), 7);
}

TEST(Parameter, LoadXmlMissingAttributesReadAsZero) {
    Param::Parameter p(L"p", true);
    pugi::xml_document doc;
    doc.load_string(R"(<Parameter Varying="yes"><Values><Value>3.5</Value></Values></Parameter>)");
    p.LoadXML(doc.first_child(), 2, 10);
    ASSERT_EQ(p.Points().size(), 1u);
    // Anchor 0 means the time is taken as written, so the range's start of 2 s is not added.
    EXPECT_EQ(p.Points().front().time, 0);
    EXPECT_EQ(p.Points().front().anchor, 0);
    EXPECT_EQ(p.Points().front().curve, 0);
    EXPECT_EQ(p.ValueAt(100), 3.5);
    // The element says it varies, but a single point makes no graph.
    EXPECT_FALSE(p.Varying()); // one point appended
}

TEST(Parameter, CopyPointsNeverSharesHandles) {
    Param::Parameter a(L"a", true), b(L"b", true);
    a.SetPoint(1, 10, 0, 0);
    a.SetPoint(2, 20, 0, 0);
    // Making the handle links both ways: the handle knows the point, and the point's own pointer
    // leads back to the handle.
    Param::Point handle(&a.Points().front());
    EXPECT_EQ(a.Points().front().point, &handle);
    b.CopyPoints(&a);
    EXPECT_EQ(Times(b), Times(a));
    EXPECT_TRUE(b.Varying());
    // A copied link would leave two points claiming one handle, so copies start without any.
    for (const auto& v : b.Points())
        EXPECT_EQ(v.point, nullptr);
    EXPECT_DOUBLE_EQ(b.ValueAt(1.5), 15);
    // Copying from nothing or from itself changes nothing; clearing the list before reading the
    // source would lose the points in the second case.
    b.CopyPoints(nullptr);
    b.CopyPoints(&b);
    EXPECT_EQ(b.Points().size(), 2u);
}

// An editor's handle outlives the point it showed: whatever drops the point (a preset loaded over
// the graph, a copy, a delete, a graph made constant, the parameter itself) unlinks the handle,
// which then must not write into the freed point when it goes.
TEST(Parameter, HandlesLetGoOfThePointsDroppedUnderThem) {
    pugi::xml_document doc;
    doc.load_string(R"(<Parameter Varying="yes"><Values><Value Time="1">3</Value>)"
                    R"(<Value Time="2">4</Value></Values></Parameter>)");
    Param::Parameter other(L"o", true);
    other.SetPoint(5, 1, 0, 0);
    // Each entry drops the last of two points in its own way.
    const std::vector<std::pair<const char*, std::function<void(Param::Parameter&)>>> drops = {
        {"LoadXML", [&](Param::Parameter& p) { p.LoadXML(doc.first_child(), 0, 10); }},
        {"CopyPoints", [&](Param::Parameter& p) { p.CopyPoints(&other); }},
        {"SetPoints", [](Param::Parameter& p) { p.SetPoints({}, false); }},
        {"SetVarying", [](Param::Parameter& p) { p.SetVarying(false); }},
        {"DeletePoint", [](Param::Parameter& p) { p.DeletePoint(&p.Points().back()); }},
    };
    for (const auto& [what, drop] : drops) {
        SCOPED_TRACE(what);
        Param::Parameter p(L"p", true);
        p.SetPoint(1, 10, 0, 0);
        p.SetPoint(2, 20, 0, 0);
        // Attached to the last point because SetVarying(false) keeps the first, whose handle would
        // rightly stay linked.
        auto handle = std::make_unique<Param::Point>(&p.Points().back());
        drop(p);
        EXPECT_EQ(handle->GetValue(), nullptr);
        for (const auto& v : p.Points())
            EXPECT_EQ(v.point, nullptr);
    }
    auto p = std::make_unique<Param::Parameter>(L"p", true);
    p->SetPoint(1, 10, 0, 0);
    Param::Point handle(&p->Points().front());
    // The parameter goes before the handle here, the reverse of the order in the loop above.
    p.reset();
    EXPECT_EQ(handle.GetValue(), nullptr);
}

TEST(Parameter, CacheFollowsEveryChange) {
    Param::Parameter p(L"p", true);
    p.SetPoint(0, 0, 0, 0);
    p.SetPoint(10, 100, 0, 0);
    EXPECT_DOUBLE_EQ(p.ValueAt(5), 50);
    // The time matches an existing point, so its value is replaced: halfway between 0 and 200 is
    // 100.
    p.SetPoint(10, 200, 0, 0);
    EXPECT_DOUBLE_EQ(p.ValueAt(5), 100);
    p.Rescale(0, 10, 0, 20);
    EXPECT_DOUBLE_EQ(p.ValueAt(5), 100); // anchor 0 points stay
    // Writing to the point directly goes past the parameter, which cannot notice it; without
    // InvalidateCache the old graph could still be evaluated.
    p.Points().back().value = 0;
    p.InvalidateCache();
    EXPECT_DOUBLE_EQ(p.ValueAt(5), 0);
    Param::Parameter bare(L"bare", true);
    EXPECT_EQ(bare.ValueAt(3), 0); // no points at all
}

// ---- Kinds ----

TEST(ParameterKinds, NumberClampsOnReadAndEvaluation) {
    ParameterPercentVolume v(L"Volume", 100);
    EXPECT_EQ(v.GetText(Param::InfoUnit), L"%");
    EXPECT_EQ(v.GetNumber(Param::InfoMinimum), -200);
    EXPECT_EQ(v.GetNumber(Param::InfoDigits), 1);
    pugi::xml_document doc;
    doc.load_string(R"(<Parameter Varying="No"><Values><Value Time="0">250.000000</Value>)"
                    R"(</Values></Parameter>)");
    v.LoadXML(doc.first_child(), 0, 0);
    // The loaded 250 is cut to the maximum of 200 and stored that way.
    EXPECT_EQ(v.Points().front().value, 200);
    v.SetPoint(1, -900, 0, 0); // editors are not clamped on entry
    EXPECT_EQ(v.Points().back().value, -900);
    EXPECT_EQ(v.ValueAt(1), -200);
    // The line is evaluated first and clamped afterwards: (200 - 900) / 2 = -350 gives -200.
    // Clamping the points first would give 0.
    EXPECT_EQ(v.ValueAt(0.5), -200); // the line gives -350
}

TEST(ParameterKinds, FixedSettings) {
    struct Case {
        const char* what;
        std::unique_ptr<Param::Parameter> p;
        double min, max, step, digits;
        std::wstring unit, type;
        bool canVary;
    };
    // Filled by push_back because a case owns its parameter through a unique_ptr, and the entries
    // of an initializer list can only be copied.
    std::vector<Case> cases;
    cases.push_back({"percent volume", std::make_unique<ParameterPercentVolume>(L"v", 0), -200, 200,
                     1, 1, L"%", L"Variable", true});
    cases.push_back({"percent", std::make_unique<ParameterPercent>(L"p", 5, 0, 50, L"Area", 2), 0,
                     50, 1, 0, L"%", L"Variable", true});
    cases.push_back({"bpm", std::make_unique<ParameterBPM>(L"b", 120, 20, 300), 20, 300, 1, 2,
                     L"BPM", L"Variable", true});
    cases.push_back(
        {"hue", std::make_unique<ParameterHue>(L"h", 0.5), 0, 1, 0.001, 4, L"", L"Variable", true});
    cases.push_back({"colour", std::make_unique<ParameterColour>(L"c", 0xFF00FF00), 0, 4294967295.0,
                     1, 0, L"ARGB", L"Colour", false});
    cases.push_back({"variable", std::make_unique<ParameterVariable>(L"x", -1, 1, 0, 0.01, 2), -1,
                     1, 0.01, 2, L"", L"Variable", true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.p->GetNumber(Param::InfoMinimum), c.min);
        EXPECT_EQ(c.p->GetNumber(Param::InfoMaximum), c.max);
        EXPECT_EQ(c.p->GetNumber(Param::InfoStep), c.step);
        EXPECT_EQ(c.p->GetNumber(Param::InfoDigits), c.digits);
        EXPECT_EQ(c.p->GetText(Param::InfoUnit), c.unit);
        EXPECT_EQ(c.p->TypeName(), c.type);
        EXPECT_EQ(c.p->CanVary(), c.canVary);
        // Each kind starts with one point at time 0 that holds its default.
        EXPECT_EQ(c.p->Points().size(), 1u);
        EXPECT_EQ(c.p->Points().front().time, 0);
    }
    ParameterPercent grouped(L"p", 5, 0, 50, L"Area", 2);
    EXPECT_EQ(grouped.GetText(Param::InfoGroup), L"Area");
    EXPECT_EQ(grouped.GetNumber(Param::InfoComponent), 2);
}

TEST(ParameterKinds, TextRoundTrips) {
    struct Case {
        const char* what;
        std::unique_ptr<Param::Parameter> p;
        double value;
        std::wstring text;
        const char* written;
    };
    std::vector<Case> cases;
    cases.push_back({"number",
                     std::make_unique<Param::ParameterNumber>(L"n", L"dB", -80, 0, 0, 1, 1, true),
                     -80, L"", "-80.000000"});
    cases.push_back({"opaque colour above 2^31", std::make_unique<ParameterColour>(L"c", 0),
                     4278255360.0, L"", "#FF00FF00"});
    cases.push_back({"list rounds to the nearest item",
                     std::make_unique<Param::ParameterList>(L"l", Waves, 2, 0), 0.6, L"",
                     "Square"});
    cases.push_back({"text", std::make_unique<ParameterText>(L"t", L"x"), 0, L"Hello \u00fc <&>",
                     "Hello \xc3\xbc <&>"});
    cases.push_back({"hue", std::make_unique<ParameterHue>(L"h", 0), 0.125, L"", "0.125000"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Param::Value& v = c.p->Points().front();
        v.value = c.value;
        v.text = c.text;
        // The value and text were written directly into the point, so the cache has to be told.
        c.p->InvalidateCache();
        pugi::xml_document doc;
        pugi::xml_node node = Save(*c.p, doc);
        EXPECT_STREQ(node.child("Values").child("Value").text().get(), c.written);
        std::ostringstream xml;
        // The document goes through real text and is parsed again, so the escaping of <&> and the
        // UTF-8 letters are tested too.
        doc.save(xml);
        pugi::xml_document reread;
        ASSERT_TRUE(reread.load_string(xml.str().c_str()));
        // Cleared, so that the checks below can only pass on what LoadXML brings back.
        v.value = 0;
        v.text.clear();
        c.p->LoadXML(reread.first_child(), 0, 0);
        // Fetched anew, since loading replaces the points and the earlier reference may no longer
        // be valid.
        const Param::Value& back = c.p->Points().front();
        // A list saves the item's name, so 0.6 comes back as the index 1 and not as 0.6.
        if (std::string(c.what).rfind("list", 0) == 0)
            EXPECT_EQ(back.value, 1);
        else
            EXPECT_EQ(back.value, c.value);
        EXPECT_EQ(back.text, c.text);
    }
}

TEST(ParameterKinds, ListReadsUnknownTextsAsItemZero) {
    Param::ParameterList l(L"Modulator", Waves, 2, 1);
    EXPECT_EQ(l.TypeName(), L"List");
    EXPECT_FALSE(l.CanVary());
    EXPECT_EQ(l.Points().front().value, 1);
    EXPECT_EQ(l.GetNumber(Param::InfoItemCount), 2);
    EXPECT_EQ(l.GetText(Param::InfoItem + 1), L"Square");
    for (int beyond : {2, 0x1000, 0x5FFF}) // at or beyond count: item 0
        EXPECT_EQ(l.GetText(Param::InfoItem | beyond), L"Sine") << beyond;
    for (int other : {3, 0x4000, 0x4001}) // without the item bit: no text
        EXPECT_EQ(l.GetText(other), L"") << other;
    // A default outside the list takes the nearest item.
    const std::pair<double, double> defaults[] = {{-1.0, 0.0}, {7.0, 1.0}, {std::nan(""), 0.0}};
    for (const auto& [given, held] : defaults)
        EXPECT_EQ(Param::ParameterList(L"m", Waves, 2, given).ValueAt(0), held) << given;
    // The known text is loaded first, so the 0 for the unknown one is a real change from 1.
    for (const char* text : {"Square", "Triangle"}) {
        pugi::xml_document doc;
        pugi::xml_node node = doc.append_child("Parameter");
        node.append_child("Values").append_child("Value").text().set(text);
        l.LoadXML(node, 0, 0);
        EXPECT_EQ(l.ValueAt(0), std::string(text) == "Square" ? 1 : 0);
    }
}

TEST(ParameterKinds, ColourNamesReadAsTransparentBlack) {
    ParameterColour c(L"c", 0xFFFFFFFF);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Parameter");
    node.append_child("Values").append_child("Value").text().set("red");
    c.LoadXML(node, 0, 0);
    // A name is not understood and gives 0, replacing the opaque white the parameter started with.
    EXPECT_EQ(c.ColourAt(0), 0u);
    node.child("Values").child("Value").text().set("#80a0b0c0");
    c.LoadXML(node, 0, 0);
    EXPECT_EQ(c.ColourAt(0), 0x80A0B0C0u);
}

TEST(ParameterKinds, TextHoldsOnePointWhateverIsLoaded) {
    ParameterText t(L"Caption", L"default");
    EXPECT_EQ(t.TypeName(), L"Text");
    EXPECT_EQ(t.TextAt(-5), L"default");
    pugi::xml_document doc;
    doc.load_string(
        R"(<Parameter Varying="Yes"><Values><Value Time="0">one</Value>)"
        R"(<Value Time="1">two</Value><Value Time="2">three</Value></Values></Parameter>)");
    t.LoadXML(doc.first_child(), 0, 0);
    ASSERT_EQ(t.Points().size(), 1u);
    EXPECT_EQ(t.Points().front().time, 0);
    // Of several loaded values the last one's text is kept, moved to time 0 and valid at any time.
    EXPECT_EQ(t.TextAt(10), L"three");
    EXPECT_EQ(t.ValueAt(1), 0);
}

TEST(ParameterKinds, VariableWritesItsGroup) {
    ParameterVariable v(L"Center", L"X", 0, 1, 0.5, 0, 0.01, 2);
    pugi::xml_document doc;
    pugi::xml_node node = Save(v, doc);
    EXPECT_STREQ(node.attribute("Group").value(), "Center");
    ParameterVariable plain(L"X", 0, 1, 0.5, 0.01, 2);
    pugi::xml_document doc2;
    // Without a group the attribute is left out altogether, not written empty.
    EXPECT_FALSE(Save(plain, doc2).attribute("Group"));
}

// ---- Threads ----

// Reader threads evaluate while the UI thread adds, moves and deletes points. Every value
// must come from some consistent graph: the points hold 0..100 and lines never leave it.
TEST(ParameterThreads, EvaluationDuringEditsStaysConsistent) {
    // The limits are far wider than 0 to 100, so clamping cannot hide a value that left the graph.
    Param::ParameterNumber p(L"p", L"", -1000, 1000, 0, 1, 0, true);
    p.SetPoint(0, 0, 0, 0);
    p.SetPoint(100, 100, 1, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto reader = [&](double offset) {
        double t = offset;
        while (!stop.load(std::memory_order_relaxed)) {
            const double v = p.ValueAt(t);
            // Written as a negated range test so that NaN, which fails every comparison, counts as
            // bad too. The margin allows for rounding.
            if (!(v >= -1e-9 && v <= 100 + 1e-9)) bad.fetch_add(1);
            t += 0.37;
            // Readers run past the last point at 100 before wrapping, so evaluation beyond the end
            // is exercised as well.
            if (t > 110) t = offset;
        }
    };
    std::thread r1(reader, 0.0), r2(reader, 50.0);
    for (int i = 0; i < 3000; ++i) {
        // Editors change points through the locked operations only.
        const double t = 1 + (i % 97);
        // The times run from 1 to 97, so the end points at 0 and 100 are never touched, and the
        // remainder keeps the values within 0 to 100.
        p.SetPoint(t, (i * 37) % 101, i % 2, 0);
        Param::Value* v = p.AddPoint(t + 0.000001); // the reuse path
        if (i % 3 == 0) p.DeletePoint(v);
        // The points here all have anchor 0, which Rescale leaves in place, so the bounds still
        // hold.
        if (i % 500 == 0) p.Rescale(0, 100, 0, 100.5);
    }
    // Both threads must be joined before the count is read and the parameter goes. A check that
    // returned early above would destroy running threads and end the program.
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace

#include <QImage>
#include <QPainter>

namespace {

TEST(PointHandle, ShapesAndColoursByAnchor) {
    struct Case {
        int anchor;
        QPoint inside;
        QRgb fill;
    };
    // Centre at (20, 20); each shape's inside point lies well within it.
    const Case cases[] = {{0, {20, 20}, 0xFFFFFFFF},
                          {1, {20, 20}, 0xFF00FF00},
                          {2, {20, 20}, 0xFFFF0000},
                          {3, {20, 20}, 0xFFFFFF00}};
    for (const auto& c : cases) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        // Starts fully transparent, so any alpha found later was painted by the handle.
        image.fill(0);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&image);
            // Paint draws around the origin, so the origin is moved to the middle of the image.
            p.translate(20, 20);
            Param::Point::Paint(p, c.anchor, 1);
        }
        EXPECT_EQ(image.pixel(c.inside), c.fill) << c.anchor;
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
        // The curve ring lies outside the shape.
        EXPECT_GT(qAlpha(image.pixel(20, 20 - (c.anchor == 0 ? 6 : 7))), 0) << c.anchor;
    }
}

} // namespace
