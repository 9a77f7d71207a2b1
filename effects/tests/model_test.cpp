// The effect model, effect lists and their undo records.
#include "effects/audio/volume.h"
#include "effects/undo_effects.h"
#include "fixtures.h"
#include "project/host.h"
#include "project/projectsettings.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace fxtest;

namespace {

// An audio effect with the parameters a test gives it; counts the living ones.
class TestEffect : public AudioEffect {
public:
    // Each parameter runs from -1000 to 1000 and starts at 0, so a test can recognise an untouched
    // one by its value. Without a group the parameters are plain numbers; with one they are
    // grouped variables, which lets matching by both name and group be tested. The window is 0 to
    // 1.
    TestEffect(std::wstring name, std::vector<std::wstring> parameters = {},
               std::wstring group = {})
        : AudioEffect(std::move(name), 0, 1) {
        for (auto& p : parameters) {
            if (group.empty())
                AddParameter(
                    std::make_unique<Param::ParameterNumber>(p, L"", -1000, 1000, 0, 1, 2, true));
            else
                AddParameter(
                    std::make_unique<ParameterVariable>(group, p, -1000, 1000, 0, 0, 1, 2));
        }
        ++alive;
    }
    // Paired with the constructor's increment, this makes ownership visible: an effect held by an
    // undo record still counts, while one that leaks or is destroyed twice makes the number wrong.
    ~TestEffect() override { --alive; }
    // Reports the end of the data at once; the tests here use effects as model objects and pull no
    // sound through them.
    int Read(float*, int) override { return 0; }
    static inline int alive = 0;
};

// Parses an element from text.
pugi::xml_node Parse(pugi::xml_document& doc, const char* text) {
    // The returned node is only a handle into doc, so the caller must keep the document alive for
    // as long as it uses the node.
    EXPECT_TRUE(doc.load_string(text));
    return doc.first_child();
}

// pugixml gives an empty text for a missing attribute, so the result alone cannot tell a missing
// attribute from an empty one.
std::string Attr(pugi::xml_node n, const char* a) {
    return n.attribute(a).value();
}

// The undo and redo stacks and the installed host are shared by all tests in the process, so the
// fixture clears and installs them around each test.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallTestHost(&host);
        ClearUndo();
        ClearRedo();
        // Reset after the stacks are cleared: dropping a leftover record can destroy test effects,
        // and their destructors would take a freshly reset count below zero.
        TestEffect::alive = 0;
    }
    // The lists local to the test body are already destroyed here, and undo records work on those
    // lists, so leftover records must go before another test could apply one. The host is a member
    // of this fixture, so its pointer is withdrawn before the fixture dies.
    void TearDown() override {
        ClearUndo();
        ClearRedo();
        InstallTestHost(nullptr);
    }
    TestHost host;
};

} // namespace

// ---- One effect ----

TEST_F(ModelTest, EnabledReadsOnOrYesInAnyCaseAndMissingAsOff) {
    // The first case has no attribute and must come out as off although a new effect starts
    // enabled, so loading has to overwrite the flag even when nothing is there to read. A "1" is
    // not accepted as on.
    const struct {
        const char* xml;
        bool enabled;
    } cases[] = {
        {R"(<Effect Name="Volume"/>)", false}, {R"(<Effect Enabled="on"/>)", true},
        {R"(<Effect Enabled="ON"/>)", true},   {R"(<Effect Enabled="yes"/>)", true},
        {R"(<Effect Enabled="No"/>)", false},  {R"(<Effect Enabled="1"/>)", false},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        BXVolumeEffect e(L"Volume", 0, 1);
        e.LoadXML(Parse(doc, c.xml), 0, 10);
        EXPECT_EQ(e.Enabled, c.enabled) << c.xml;
    }
}

TEST_F(ModelTest, EdgesReadWithDefaultsAnchorsAndNonFiniteAsMissing) {
    // Each case is loaded on a section from 2 to 10. Kind 1 counts from the section's start, so
    // Start 1 becomes 2 + 1 = 3; kind 2 counts from its end, so -2 becomes 10 - 2 = 8 and 0
    // becomes 10. Other kinds are taken as they stand, and the anchor numbers are kept as read
    // even when unknown.
    const struct {
        const char* xml;
        double start, finish;
        int anchorStart, anchorFinish;
    } cases[] = {
        // No Finish: 1.0; no anchors: both absolute (not the constructor's 1 and 2).
        {R"(<E Start="2.5"/>)", 2.5, 1.0, 0, 0},
        {R"(<E Start="-2.000000" Finish="-2.000000" AnchorStart="2" AnchorFinish="2"/>)", 8.0, 8.0,
         2, 2},
        {R"(<E Start="1" Finish="0" AnchorStart="1" AnchorFinish="2"/>)", 3.0, 10.0, 1, 2},
        // Kind 3 and unknown kinds are absolute.
        {R"(<E Start="1.5" Finish="4" AnchorStart="3" AnchorFinish="9"/>)", 1.5, 4.0, 3, 9},
        // Not numbers, infinities and overflowing texts read as missing.
        {R"(<E Start="abc" Finish="nan"/>)", 0.0, 1.0, 0, 0},
        {R"(<E Start="inf" Finish="1e400"/>)", 0.0, 1.0, 0, 0},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        BXVolumeEffect e(L"Volume", 0, 1);
        // The first case ends with a start of 2.5 and a finish of 1.0: loading does not reorder or
        // correct edges that cross.
        e.LoadXML(Parse(doc, c.xml), 2.0, 10.0);
        EXPECT_DOUBLE_EQ(e.Start(), c.start) << c.xml;
        EXPECT_DOUBLE_EQ(e.Finish(), c.finish) << c.xml;
        EXPECT_EQ(e.AnchorStart, c.anchorStart) << c.xml;
        EXPECT_EQ(e.AnchorFinish, c.anchorFinish) << c.xml;
    }
}

TEST_F(ModelTest, SaveWritesAttributesInOrderAndAnchoredEdges) {
    pugi::xml_document in;
    BXVolumeEffect e(L"Volume", 0, 1);
    // The finish is anchored to the section's end, so -2 on a section of 0 to 10 is held as 8 and
    // must be turned back into -2 on saving. The start has kind 3 and passes through unchanged.
    e.LoadXML(Parse(in, R"(<Effect Enabled="Yes" Start="1.5" Finish="-2.000000" AnchorStart="3"
                            AnchorFinish="2" PresetName="Loud"/>)"),
              0, 10);
    EXPECT_DOUBLE_EQ(e.Finish(), 8.0);
    pugi::xml_document out;
    pugi::xml_node n = out.append_child("Effect");
    e.SaveXML(n, 0, 10);
    std::vector<std::string> names;
    for (pugi::xml_attribute a : n.attributes())
        names.push_back(a.name());
    // The comparison covers order as well as presence, so adding, dropping or moving a saved
    // attribute fails here.
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Enabled", "Start", "Finish", "AnchorStart",
                                               "AnchorFinish", "PresetName"}));
    EXPECT_EQ(Attr(n, "Name"), "Volume");
    EXPECT_EQ(Attr(n, "Enabled"), "Yes");
    EXPECT_EQ(Attr(n, "Start"), "1.500000");
    EXPECT_EQ(Attr(n, "Finish"), "-2.000000");
    EXPECT_EQ(Attr(n, "AnchorStart"), "3");
    EXPECT_EQ(Attr(n, "PresetName"), "Loud");
    EXPECT_TRUE(n.child("Parameters").child("Parameter"));
    // No setting was ever made on this effect, and the element is left out rather than written
    // empty, unlike "Parameters".
    EXPECT_FALSE(n.child("Settings"));
}

TEST_F(ModelTest, EffectWithoutParametersAndSettingsWritesEmptyParameters) {
    TestEffect e(L"Bare");
    e.PresetName.clear();
    pugi::xml_document out;
    pugi::xml_node n = out.append_child("Effect");
    e.SaveXML(n, 0, 10);
    ASSERT_TRUE(n.child("Parameters"));
    EXPECT_FALSE(n.child("Parameters").first_child());
    EXPECT_FALSE(n.child("Settings"));
    EXPECT_EQ(Attr(n, "PresetName"), ""); // written also when empty
    // The text comparison above would also pass for a missing attribute; only this check proves
    // that it was written.
    EXPECT_TRUE(n.attribute("PresetName"));
}

TEST_F(ModelTest, ParametersMatchByNameAndGroupAndTheLastElementWins) {
    TestEffect e(L"T", {L"X", L"Y"}, L"Position");
    pugi::xml_document doc;
    // The first element has the right name but another group and is passed over. The next two both
    // match, so X becomes 7 and then 9. Z belongs to no parameter and is ignored without
    // disturbing the others.
    e.LoadXML(Parse(doc, R"(<Effect><Parameters>
        <Parameter Name="X" Group="Other"><Values><Value Time="0">5</Value></Values></Parameter>
        <Parameter Name="X" Group="Position"><Values><Value Time="0">7</Value></Values></Parameter>
        <Parameter Name="X" Group="Position"><Values><Value Time="0">9</Value></Values></Parameter>
        <Parameter Name="Z" Group="Position"><Values><Value Time="0">3</Value></Values></Parameter>
        </Parameters></Effect>)"),
              0, 10);
    EXPECT_DOUBLE_EQ(e.GetParameter(0)->ValueAt(0), 9);
    EXPECT_DOUBLE_EQ(e.GetParameter(1)->ValueAt(0), 0); // no element: constructor value
}

TEST_F(ModelTest, SaveAndLoadKeepGraphPointsRelativeToTheWindow) {
    // The constructor anchors the start to the section's start and the finish to its end. On a
    // section of 0 to 10 the window 2 to 6 is therefore saved as 2 and 6 - 10 = -4.
    BXVolumeEffect e(L"Volume", 2, 6);
    Param::Parameter& v = *e.GetParameter(0);
    v.SetPoint(2, 50, 0, Param::AnchorStart);
    v.SetPoint(6, 150, 0, Param::AnchorFinish);
    e.SetSetting(L"Aspect", L"1.5");
    pugi::xml_document out;
    pugi::xml_node n = out.append_child("Effect");
    e.SaveXML(n, 0, 10);
    EXPECT_EQ(std::string(n.child("Settings").child_value()), "Aspect=1.5\r\n");

    // Loaded on a longer section, the anchored window and its points move along.
    BXVolumeEffect back(L"Volume", 0, 1);
    // With the section's end at 20 the finish becomes 20 - 4 = 16. The point anchored to the
    // finish lay exactly on it, so its value of 150 is now found at 16, while the point at the
    // start stays at 2.
    back.LoadXML(n, 0, 20);
    EXPECT_DOUBLE_EQ(back.Start(), 2);
    EXPECT_DOUBLE_EQ(back.Finish(), 16);
    EXPECT_DOUBLE_EQ(back.GetParameter(0)->ValueAt(2), 50);
    EXPECT_DOUBLE_EQ(back.GetParameter(0)->ValueAt(16), 150);
    EXPECT_EQ(back.GetSetting(L"Aspect"), L"1.5");
}

TEST_F(ModelTest, CloneCopiesPointsOnlyBetweenEqualParameterCounts) {
    BXVolumeEffect a(L"Volume", 1, 3);
    a.Enabled = false;
    a.AnchorStart = 0;
    a.PresetName = L"P";
    a.SetSetting(L"k", L"v");
    a.GetParameter(0)->SetPoint(1, 40, 0, 1);
    a.GetParameter(0)->SetPoint(3, 60, 0, 1);

    // The clone is made through the factory for the effect's name and then filled, so it is an
    // independent object that the caller owns.
    auto clone = a.Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->Name(), L"Volume");
    EXPECT_EQ(clone->Group(), L"Audio");
    EXPECT_DOUBLE_EQ(clone->GetParameter(0)->ValueAt(3), 60);
    EXPECT_FALSE(clone->Enabled);

    // This target has two parameters and the source only one. Window, anchors, enabled flag,
    // preset name and settings are still copied, but no points are, and the target keeps its own
    // name.
    TestEffect other(L"T", {L"A", L"B"});
    a.CopyTo(other);
    EXPECT_DOUBLE_EQ(other.Start(), 1);
    EXPECT_DOUBLE_EQ(other.Finish(), 3);
    EXPECT_EQ(other.AnchorStart, 0);
    EXPECT_FALSE(other.Enabled);
    EXPECT_EQ(other.PresetName, L"P");
    EXPECT_EQ(other.GetSetting(L"k"), L"v");
    EXPECT_EQ(other.Name(), L"T");
    // The source has 60 at this time; the 0 is the constructor's value, showing that even the
    // first parameter was left alone.
    EXPECT_DOUBLE_EQ(other.GetParameter(0)->ValueAt(3), 0);

    TestEffect unknown(L"Unknown");
    EXPECT_FALSE(unknown.Clone()); // no factory makes it
}

TEST_F(ModelTest, SetRangeReanchorsPointsUnlessTheRangeIsTheSame) {
    BXVolumeEffect e(L"Volume", 2, 6);
    Param::Parameter& v = *e.GetParameter(0);
    v.SetPoint(3, 10, 0, Param::AnchorStart);
    v.SetPoint(5, 20, 0, Param::AnchorFinish);
    // The reference is kept across both calls below, so the points have to be changed in place.
    // Replacing the container's elements would leave it dangling.
    const Param::Value& mine = *std::next(v.Points().begin()); // after the default point at 0
    e.SetRange(2, 6);
    EXPECT_DOUBLE_EQ(mine.time, 3);
    // The first point lies 1 after the old start and moves to 4 + 1 = 5; the last lies 1 before
    // the old finish and moves to 10 - 1 = 9.
    e.SetRange(4, 10);
    EXPECT_DOUBLE_EQ(mine.time, 5);
    EXPECT_DOUBLE_EQ(v.Points().back().time, 9);
    EXPECT_DOUBLE_EQ(e.Start(), 4);
    EXPECT_DOUBLE_EQ(e.Finish(), 10);
}

TEST_F(ModelTest, SettingsLinesReplaceAppendAndRemove) {
    TestEffect e(L"T");
    EXPECT_EQ(e.GetSetting(L"a"), L"");
    e.SetSetting(L"a", L"1");
    // Only the first "=" separates key and value, so the value may hold further ones.
    e.SetSetting(L"b", L"x=y");
    // Setting a known key again replaces its line where it stands, so "a" stays ahead of "b"; an
    // empty value takes the line out altogether.
    e.SetSetting(L"a", L"2");
    EXPECT_EQ(e.SettingsText(), L"a=2\r\nb=x=y\r\n");
    EXPECT_EQ(e.GetSetting(L"b"), L"x=y");
    e.SetSetting(L"a", L"");
    EXPECT_EQ(e.SettingsText(), L"b=x=y\r\n");
    // Both line ends are accepted, an empty line stays as an entry of its own, and the last line
    // counts without a line end.
    e.SetSettingsText(L"c=1\nd=2\r\n\r\ne=3");
    EXPECT_EQ(e.Settings(), (std::vector<std::wstring>{L"c=1", L"d=2", L"", L"e=3"}));
    EXPECT_EQ(e.GetSetting(L"e"), L"3");
    // Keys are found whatever their letter case; a line without "=" is no key.
    e.SetSettingsText(L"Area.AspectRatio=1.500000\r\nnote\r\n");
    EXPECT_EQ(e.GetSetting(L"area.aspectratio"), L"1.500000");
    EXPECT_EQ(e.GetSetting(L"note"), L"");
    // The old line is found regardless of case but is rewritten whole, so the key takes the new
    // spelling. The "note" line has no "=", so setting that key adds a line instead of changing
    // the existing one.
    e.SetSetting(L"AREA.ASPECTRATIO", L"2.000000");
    e.SetSetting(L"note", L"x");
    EXPECT_EQ(e.SettingsText(), L"AREA.ASPECTRATIO=2.000000\r\nnote\r\nnote=x\r\n");
    e.SetSetting(L"Area.AspectRatio", L"");
    EXPECT_EQ(e.SettingsText(), L"note\r\nnote=x\r\n");
}

// ---- The list ----

TEST_F(ModelTest, LoadSkipsUnknownNamesTakesEffectNameAndAppends) {
    AudioEffectsInterface list;
    list.Append(CreateAudioEffect(L"Pan", 0, 10));
    pugi::xml_document doc;
    // Two of these elements become effects behind the Pan already in the list: Volume, and
    // Flanger, whose empty Name makes the loader fall back to EffectName. No effect is made for
    // "Swirl", and skipping it does not stop the loading.
    pugi::xml_node section = Parse(doc, R"(<Section><Effects>
        <Effect Name="Volume" Enabled="Yes"/>
        <Effect Name="Swirl" Enabled="Yes"/>
        <Effect Name="" EffectName="Flanger" Enabled="Yes"/>
        <Anything Name="volume"/>
        </Effects></Section>)");
    list.LoadEffects(section, 0, 10);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0)->Name(), L"Pan");
    EXPECT_EQ(list.At(1)->Name(), L"Volume");
    EXPECT_EQ(list.At(2)->Name(), L"Flanger");

    // No "Effects" element: nothing changes.
    pugi::xml_document none;
    list.LoadEffects(Parse(none, "<Section/>"), 0, 10);
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(ModelTest, EmptyListSavesAnEmptyEffectsElementAndLoadsEmpty) {
    AudioEffectsInterface list;
    pugi::xml_document doc;
    pugi::xml_node section = doc.append_child("Section");
    // The element is written even for an empty list, and reading it back adds nothing.
    list.SaveEffects(section, 0, 10);
    ASSERT_TRUE(section.child("Effects"));
    EXPECT_FALSE(section.child("Effects").first_child());
    AudioEffectsInterface back;
    back.LoadEffects(section, 0, 10);
    EXPECT_EQ(back.Count(), 0);
}

TEST_F(ModelTest, SaveAndLoadRoundTripEveryBuiltInEffect) {
    AudioEffectsInterface list;
    for (const auto& name : AudioEffectNames()) {
        auto* e = list.Append(CreateAudioEffect(name, 1, 4));
        ASSERT_TRUE(e) << std::string(name.begin(), name.end());
        // The parameter's own maximum is in range for any effect, so clamping on load cannot alter
        // it, and the extra point gives the saved text a graph to carry.
        e->GetParameter(0)->SetPoint(2, e->GetParameter(0)->GetNumber(Param::InfoMaximum), 1, 1);
    }
    // The first load clamps the Flanger's "Depth Frequency" default of 0 into its range, so
    // the texts must agree from the first reload on.
    const auto saveOf = [](const AudioEffectsInterface& l) {
        // Compares effects by their saved text, which covers the attributes, parameters, points
        // and settings without a comparison for each.
        pugi::xml_document doc;
        l.SaveEffects(doc.append_child("Section"), 0, 5);
        std::ostringstream out;
        doc.save(out);
        return out.str();
    };
    const auto reload = [](const std::string& text, AudioEffectsInterface& into) {
        pugi::xml_document doc;
        // A failed assertion leaves only this lambda, not the test; the count check after the
        // first reload catches a list that stayed empty.
        ASSERT_TRUE(doc.load_string(text.c_str()));
        into.LoadEffects(doc.child("Section"), 0, 5);
    };
    AudioEffectsInterface once, twice;
    reload(saveOf(list), once);
    ASSERT_EQ(once.Count(), list.Count());
    reload(saveOf(once), twice);
    EXPECT_EQ(saveOf(once), saveOf(twice));
    // Two equal texts could both have lost the graph, so this makes sure that the added point was
    // really saved as varying.
    EXPECT_NE(saveOf(once).find(R"(Name="Pitch" Type="Variable" Varying="Yes")"),
              std::string::npos);
}

TEST_F(ModelTest, RescaleFollowsAnchorsAndEqualRangesTouchNothing) {
    AudioEffectsInterface list;
    Fx::Effect* a =
        list.Append(std::make_unique<TestEffect>(L"A", std::vector<std::wstring>{L"p"}));
    a->SetWindow(1.0, 10.0); // kind-1 start, kind-2 finish
    Param::Parameter& p = *a->GetParameter(0);
    p.SetPoint(1.5, 1, 0, Param::AnchorStart);
    Fx::Effect* b = list.Append(std::make_unique<TestEffect>(L"B"));
    b->SetWindow(4.0, 6.0);
    b->AnchorStart = b->AnchorFinish = 0;

    // The arguments are the old section's range followed by the new one.
    list.RescaleEffects(0, 10, 0, 10);
    EXPECT_DOUBLE_EQ(p.Points().back().time, 1.5);
    // Only the section's start moves, from 0 to 2. The start of the first effect follows it from 1
    // to 3 and carries its point from 1.5 to 3.5; its finish hangs on the section's end, which
    // stays at 10. The second effect is absolute on both sides and keeps 4 to 6.
    list.RescaleEffects(0, 10, 2, 10);
    EXPECT_DOUBLE_EQ(a->Start(), 3.0);
    EXPECT_DOUBLE_EQ(a->Finish(), 10.0);
    EXPECT_DOUBLE_EQ(p.Points().back().time, 3.5);
    EXPECT_DOUBLE_EQ(b->Start(), 4.0);
    EXPECT_DOUBLE_EQ(b->Finish(), 6.0);
}

TEST_F(ModelTest, FindParameterLooksThroughSameNamedEffectsAndGroups) {
    AudioEffectsInterface list;
    list.Append(std::make_unique<TestEffect>(L"E", std::vector<std::wstring>{L"X"}));
    Fx::Effect* second =
        list.Append(std::make_unique<TestEffect>(L"E", std::vector<std::wstring>{L"Y"}, L"G"));
    // The first effect named "E" has no such parameter, so the search must go on to the next
    // effect of that name. Group and effect name have to match exactly, including case, unlike the
    // keys of settings.
    EXPECT_EQ(list.FindParameter(L"E", L"G", L"Y"), second->GetParameter(0));
    EXPECT_EQ(list.FindParameter(L"E", L"", L"Y"), nullptr);
    EXPECT_EQ(list.FindParameter(L"e", L"G", L"Y"), nullptr);
}

TEST_F(ModelTest, CopyClearAndReleaseEffects) {
    AudioEffectsInterface list, other;
    list.Append(CreateAudioEffect(L"Volume", 0, 1));
    list.Append(CreateAudioEffect(L"Pan", 0, 1));
    list.Append(std::make_unique<TestEffect>(L"NoFactory")); // cannot be cloned
    list.CopyEffectsTo(other);
    ASSERT_EQ(other.Count(), 2);
    EXPECT_NE(other.At(0), list.At(0));
    EXPECT_EQ(other.At(1)->Name(), L"Pan");
    // Two of the three effects can be cloned, giving 3 + 2 = 5. The copies must not be visited in
    // turn, or the list would grow without end.
    list.CopyEffectsTo(list); // into itself: each effect once more
    EXPECT_EQ(list.Count(), 5);
    list.ClearEffects();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(TestEffect::alive, 0);
}

// ---- Editing with undo ----

namespace {

// An editor that clones the list, lets the test change the clones and answers OK or Cancel.
class FakeEditor : public Fx::EffectEditor {
public:
    explicit FakeEditor(const AudioEffectsInterface& list) {
        // An effect that no factory makes would put a null pointer here, so lists given to this
        // editor should hold built-in effects only.
        for (const auto& e : list.Effects())
            working.push_back(e->Clone());
    }
    int Run() override {
        if (change) change(working);
        return result;
    }
    std::wstring Caption() const override { return L"Audio Effects"; }
    // Hands ownership of the clones to the caller and leaves this editor without any.
    std::vector<std::unique_ptr<Fx::Effect>> TakeEffects() override { return std::move(working); }

    std::vector<std::unique_ptr<Fx::Effect>> working;
    // EditEffects creates the editor itself through the host's function pointer, so a test has no
    // instance to set up and has to steer it through static members. They keep their values
    // between tests, so a test that sets them must also reset them.
    static inline int result = 1;
    static inline std::function<void(std::vector<std::unique_ptr<Fx::Effect>>&)> change;
};

std::unique_ptr<Fx::EffectEditor> MakeFakeEditor(const AudioEffectsInterface& list) {
    return std::make_unique<FakeEditor>(list);
}

// Collects addresses, so comparing two results checks that the very same objects stand in the same
// order, not just effects with equal contents.
std::vector<Fx::Effect*> Objects(const Fx::EffectList& list) {
    std::vector<Fx::Effect*> v;
    for (const auto& e : list.Effects())
        v.push_back(e.get());
    return v;
}

} // namespace

TEST_F(ModelTest, EditorOkRecordsOneStepThatRestoresTheFormerObjects) {
    host.audioEffectEditor = &MakeFakeEditor;
    AudioEffectsInterface list;
    list.Append(CreateAudioEffect(L"Volume", 0, 1));
    list.Append(CreateAudioEffect(L"Pan", 0, 1));
    const auto before = Objects(list);

    FakeEditor::result = 2; // Cancel changes nothing
    FakeEditor::change = nullptr;
    EXPECT_EQ(list.EditEffects(), 1);
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(Objects(list), before);

    FakeEditor::result = 1; // OK without changes records nothing and keeps the objects
    EXPECT_EQ(list.EditEffects(), 0);
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(Objects(list), before);

    // The effects themselves stay equal; a changed order alone must be enough to record a step.
    FakeEditor::change = [](auto& w) { std::swap(w[0], w[1]); };
    list.EditEffects();
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Audio Effects");
    const auto edited = Objects(list);
    EXPECT_EQ(list.At(0)->Name(), L"Pan");
    PerformUndo();
    EXPECT_EQ(list.At(0)->Name(), L"Volume");
    EXPECT_EQ(TopRedo()->name, L"Audio Effects");
    PerformRedo();
    // The addresses must match, so undo and redo have to pass the objects back and forth instead
    // of cloning them.
    EXPECT_EQ(Objects(list), edited);
    host.audioEffectEditor = nullptr;
    FakeEditor::change = nullptr;
    EXPECT_EQ(list.EditEffects(), 1); // no editor: as cancelled
}

TEST_F(ModelTest, TrimUndoBringsBackWindowsAndPoints) {
    AudioEffectsInterface list;
    Fx::Effect* e = list.Append(CreateAudioEffect(L"Volume", 0, 10));
    e->GetParameter(0)->SetPoint(1, 30, 0, Param::AnchorStart);
    // The record is made before the change, because it holds the state that undo returns to.
    AddUndo(list.CreateUndoEffectsEdit(L"Effects", 1));
    list.RescaleEffects(0, 10, 2, 8);
    EXPECT_DOUBLE_EQ(list.At(0)->Start(), 2);
    PerformUndo();
    // From here the effect is fetched from the list again: undo may have put another object in its
    // place, so the earlier pointer must not be relied on.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_DOUBLE_EQ(list.At(0)->Start(), 0);
    EXPECT_DOUBLE_EQ(list.At(0)->Finish(), 10);
    EXPECT_DOUBLE_EQ(list.At(0)->GetParameter(0)->Points().back().time, 1);
    PerformRedo();
    EXPECT_DOUBLE_EQ(list.At(0)->Start(), 2);
}

TEST_F(ModelTest, DroppedEffectUndoRemovesAndRedoAppendsTheSameObject) {
    AudioEffectsInterface list;
    list.Append(std::make_unique<TestEffect>(L"First"));
    Fx::Effect* pan = list.Append(std::make_unique<TestEffect>(L"Pan"));
    // This record is made after the effect is appended, since it takes its name from the last
    // effect and removes that one on undo.
    AddUndo(UndoEffectAddLast::Create(list));
    EXPECT_EQ(TopUndo()->name, L"Add Pan");
    PerformUndo();
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(TopRedo()->name, L"Add Pan");
    EXPECT_EQ(TestEffect::alive, 2); // held by the redo record
    PerformRedo();
    EXPECT_EQ(list.At(1), pan);
    EXPECT_EQ(TopUndo()->name, L"Add Pan");
    // After redo the effect belongs to the list again, so discarding the history must not destroy
    // it.
    ClearUndo();
    ClearRedo();
    EXPECT_EQ(TestEffect::alive, 2); // the list still owns both
}

TEST_F(ModelTest, AppendManyUndoRedoAndOwnershipOnClearing) {
    AudioEffectsInterface list;
    list.Append(std::make_unique<TestEffect>(L"a"));
    list.Append(std::make_unique<TestEffect>(L"b"));
    // Unlike the record for a single effect, this one is made before anything is appended: undo
    // cuts the list back to the two effects it has now.
    AddUndo(UndoEffectAppendMany::Create(list));
    for (const wchar_t* n : {L"c", L"d", L"e"})
        list.Append(std::make_unique<TestEffect>(n));
    const auto all = Objects(list);
    EXPECT_EQ(TopUndo()->name, L"Append Effects");
    PerformUndo();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(TopRedo()->name, L"Append Effects");
    PerformRedo();
    EXPECT_EQ(Objects(list), all);
    EXPECT_EQ(TopUndo()->name, L"Append Effects");

    // Undo, then clear the history: the three removed effects die exactly once.
    PerformUndo();
    // Two effects are in the list and three are held by the redo record, so all five are alive
    // until the redo stack is cleared.
    EXPECT_EQ(TestEffect::alive, 5);
    ClearRedo();
    ClearUndo();
    EXPECT_EQ(TestEffect::alive, 2);
    list.ClearEffects();
    EXPECT_EQ(TestEffect::alive, 0);
}

TEST_F(ModelTest, UndoRecordsToleratePathologicalLists) {
    AudioEffectsInterface list;
    // Remove-last of an empty list holds nothing; append-many with fewer effects is a no-op.
    auto add = UndoEffectAddLast::Create(list);
    EXPECT_EQ(add->name, L"Add ");
    // Applying a record gives back its inverse. It is called directly here, without the undo
    // stacks, to check the bare records on a list with nothing to remove.
    auto inverse = add->Apply();
    EXPECT_EQ(list.Count(), 0);
    auto many = UndoEffectAppendMany::Create(list);
    auto truncate = many->Apply();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(truncate);
}
