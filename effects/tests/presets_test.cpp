// The presets file: the four preset operations, the first-run merge.
#include "effects/audio/volume.h"
#include "effects/presets.h"
#include "fixtures.h"
#include "project/host.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace fxtest;

namespace {

// Binary mode on both sides keeps line ends as they are, which the byte-for-byte comparison of
// files depends on.
std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the test goes on. Former content is replaced.
    std::ofstream(p, std::ios::binary) << text;
}

// The test host, answering No unless told otherwise.
class RecordingHost : public TestHost {
public:
    // 7 is the No button's result and 6 the Yes button's, as in a Windows message box.
    RecordingHost() { answer = 7; }
};

class Presets : public ::testing::Test {
protected:
    void SetUp() override { InstallTestHost(&host); }
    void TearDown() override { InstallTestHost(nullptr); }

    // The node points into the caller's document, which must outlive it.
    pugi::xml_node Load(pugi::xml_document& doc) {
        EXPECT_TRUE(doc.load_file(scope.File().c_str()));
        return doc.child("ClipmerePresets");
    }
    // The names of the "Preset" elements under an effect, in file order.
    std::vector<std::string> PresetsOf(const char* group, const char* effect) {
        pugi::xml_document doc;
        std::vector<std::string> names;
        pugi::xml_node root = Load(doc);
        // Reads the file itself and not an effect's list of names, so duplicates, file order and
        // presets without a name all show up.
        for (pugi::xml_node e : root.child(group).children())
            if (std::string(e.attribute("Name").value()) == effect)
                for (pugi::xml_node p : e.children())
                    names.push_back(p.attribute("Name").value());
        return names;
    }

    // The host must be declared before the scope, whose constructor writes the path of the
    // temporary file into it. Each test gets a new fixture and with it an empty directory without
    // a presets file.
    RecordingHost host;
    PresetsFileScope scope{host};
};

} // namespace

TEST_F(Presets, NamesWithoutAFileAreEmptyAndCreateNothing) {
    BXVolumeEffect v(L"Volume", 0, 10);
    // Asking for names must not create the file as a side effect, which the next check confirms.
    EXPECT_TRUE(v.PresetNames().empty());
    EXPECT_FALSE(std::filesystem::exists(scope.File()));
    v.LoadPreset(L"Missing", 0, 10); // changes nothing, fails silently
    EXPECT_TRUE(v.Enabled);
}

TEST_F(Presets, SaveCreatesTheFileAndReplacesInPlace) {
    BXVolumeEffect v(L"Volume", 0, 10);
    v.SavePreset(L"Loud", 0, 10);
    pugi::xml_document doc;
    pugi::xml_node root = Load(doc);
    EXPECT_STREQ(root.attribute("Version").value(), "1");
    pugi::xml_node preset = root.child("AudioPresets").child("Presets").child("Preset");
    EXPECT_STREQ(root.child("AudioPresets").child("Presets").attribute("Name").value(), "Volume");
    std::vector<std::string> attributes;
    for (pugi::xml_attribute a : preset.attributes())
        attributes.push_back(a.name());
    // An effect saved in a list has its own name in Name. In a preset that attribute holds the
    // preset's name, and the effect's name moves to EffectName at the end.
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"Name", "Enabled", "Start", "Finish", "AnchorStart",
                                        "AnchorFinish", "PresetName", "EffectName"}));
    EXPECT_STREQ(preset.attribute("Name").value(), "Loud");
    EXPECT_STREQ(preset.attribute("EffectName").value(), "Volume");
    // The outside check of well-formedness runs only where the tool is installed; without it the
    // test still passes.
    if (testsupport::HaveTool("xmllint")) {
        EXPECT_EQ(testsupport::Tool({"xmllint", "--noout", scope.File().string()}), 0);
    }

    v.SavePreset(L"Quiet", 0, 10);
    // The changed value tells the second "Loud" from the first, so loading it below proves that
    // the content was replaced and not merely the position kept.
    SetConstant(*v.GetParameter(0), 150);
    v.SavePreset(L"Loud", 0, 10); // replaced where it stands
    EXPECT_EQ(PresetsOf("AudioPresets", "Volume"), (std::vector<std::string>{"Loud", "Quiet"}));
    BXVolumeEffect w(L"Volume", 0, 10);
    w.LoadPreset(L"Loud", 0, 10);
    EXPECT_DOUBLE_EQ(w.GetParameter(0)->ValueAt(5), 150);
    EXPECT_EQ(w.PresetNames(), (std::vector<std::wstring>{L"Loud", L"Quiet"}));
}

TEST_F(Presets, NamesAreSortedCasedAndKeptInStepBySaveAndDelete) {
    WriteText(scope.File(), R"(<?xml version="1.0"?>
<ClipmerePresets Version="1"><AudioPresets><Presets Name="Volume">
  <Preset Name="b"/><Preset Name="B"/><Preset Name="a"/><Preset Name="b"/><Preset/>
</Presets></AudioPresets></ClipmerePresets>)");
    BXVolumeEffect v(L"Volume", 0, 10);
    // The names come out sorted by character code, capitals before small letters, with the two "b"
    // merged into one. The element without a Name counts as an empty name and sorts first.
    EXPECT_EQ(v.PresetNames(), (std::vector<std::wstring>{L"", L"B", L"a", L"b"}));
    v.DeletePreset(L"b"); // the first element of that name only
    EXPECT_EQ(PresetsOf("AudioPresets", "Volume"), (std::vector<std::string>{"B", "a", "b", ""}));
    // The second "b" is still in the file, yet the name is gone here: the effect updates its own
    // list on save and delete and does not read the file again.
    EXPECT_EQ(v.PresetNames(), (std::vector<std::wstring>{L"", L"B", L"a"}));
    v.SavePreset(L"c", 0, 10);
    EXPECT_EQ(v.PresetNames(), (std::vector<std::wstring>{L"", L"B", L"a", L"c"}));
}

TEST_F(Presets, AnchoredWindowFollowsTheSectionItIsAppliedTo) {
    BXVolumeEffect v(L"Volume", 8, 10);
    // Now both edges hang on the section's end, so the window 8 to 10 is stored as -2 and 0. On
    // the section 5 to 30 that gives 30 - 2 = 28 and 30.
    v.AnchorStart = 2;
    v.SavePreset(L"Last two seconds", 0, 10);
    pugi::xml_document doc;
    pugi::xml_node preset = Load(doc).child("AudioPresets").child("Presets").child("Preset");
    EXPECT_STREQ(preset.attribute("Start").value(), "-2.000000");
    BXVolumeEffect w(L"Volume", 5, 30);
    w.LoadPreset(L"Last two seconds", 5, 30);
    EXPECT_DOUBLE_EQ(w.Start(), 28);
    EXPECT_DOUBLE_EQ(w.Finish(), 30);
    // Applying a preset does not enter its name in the effect.
    EXPECT_EQ(w.PresetName, L"");
}

TEST_F(Presets, UnreadableFilesReadAsEmptyAndAreReplacedOnSave) {
    // One text is not XML at all; the other is well formed but has a foreign root element. Both
    // count as having no presets, and saving starts a new file instead of adding to the old
    // content.
    for (const char* text : {"not xml at all <", "<?xml version=\"1.0\"?><Other/>"}) {
        WriteText(scope.File(), text);
        BXVolumeEffect v(L"Volume", 0, 10);
        EXPECT_TRUE(v.PresetNames().empty()) << text;
        v.SavePreset(L"P", 0, 10);
        EXPECT_EQ(PresetsOf("AudioPresets", "Volume"), (std::vector<std::string>{"P"})) << text;
    }
}

// ---- Merging ----

namespace {

// "Half" has exactly one point and "Double" has no parameters; the merge tests count on that. The
// Swirl preset belongs to no audio effect, so it shows that merging works on elements and does not
// need to create the effects.
const char* const kShipped = R"(<?xml version="1.0"?>
<ClipmerePresets Version="1">
  <AudioPresets>
    <Presets Name="Volume">
      <Preset Name="Half" EffectName="Volume"><Parameters><Parameter Name="Volume"><Values><Value Time="0">50</Value></Values></Parameter></Parameters></Preset>
      <Preset Name="Double" EffectName="Volume"/>
    </Presets>
  </AudioPresets>
  <VideoPresets>
    <Presets Name="Swirl"><Preset Name="Gentle" EffectName="Swirl"/></Presets>
  </VideoPresets>
</ClipmerePresets>
)";

} // namespace

TEST_F(Presets, MergeWithoutAUserFileCopiesTheShippedContent) {
    const auto shipped = scope.Dir() / "shipped.xml";
    WriteText(shipped, kShipped);
    Fx::MergeEffectPresetsFrom(shipped.wstring());
    // Without a user file there is no old version to ask about.
    EXPECT_TRUE(host.questions.empty());
    pugi::xml_document doc;
    EXPECT_STREQ(Load(doc).attribute("Version").value(), "1");
    EXPECT_EQ(PresetsOf("AudioPresets", "Volume"), (std::vector<std::string>{"Half", "Double"}));
    EXPECT_EQ(PresetsOf("VideoPresets", "Swirl"), (std::vector<std::string>{"Gentle"}));
    if (testsupport::HaveTool("xmllint")) {
        EXPECT_EQ(testsupport::Tool({"xmllint", "--noout", scope.File().string()}), 0);
    }
}

TEST_F(Presets, OldVersionsAskAndYesCopiesTheShippedFileByteForByte) {
    const auto shipped = scope.Dir() / "shipped.xml";
    WriteText(shipped, kShipped);
    // The shipped file has version 1. A lower, missing or empty version counts as old and leads to
    // the question; an equal or higher one does not.
    const struct {
        const char* version; // null: no attribute
        bool asks;
    } cases[] = {{"0", true}, {nullptr, true}, {"", true}, {"1", false}, {"2", false}};
    for (const auto& c : cases) {
        // The host collects its messages, so they are cleared for each case to count only the ones
        // from this merge.
        host.questions.clear();
        host.informations.clear();
        host.answer = 7;
        const std::string attr = c.version ? std::string(" Version=\"") + c.version + "\"" : "";
        WriteText(scope.File(), "<ClipmerePresets" + attr + "><AudioPresets/></ClipmerePresets>");
        Fx::MergeEffectPresetsFrom(shipped.wstring());
        EXPECT_EQ(host.questions.size(), c.asks ? 1u : 0u) << (c.version ? c.version : "none");
        // This has to stop the test on failure, since front() below may not be called on an empty
        // list. The information follows the answer No, after which the presets are merged instead
        // of copied.
        ASSERT_EQ(host.informations.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(host.informations.front(), L"Updated presets will be merged with old "
                                                 L"presets.  Duplicate or incompatible presets "
                                                 L"will need to be removed manually.");
        }
    }
    WriteText(scope.File(), "<ClipmerePresets Version=\"0\"/>");
    host.answer = 6;
    Fx::MergeEffectPresetsFrom(shipped.wstring());
    // The answer Yes copies the file as it is; writing it through the XML library could change its
    // layout and break this comparison.
    EXPECT_EQ(ReadText(scope.File()), kShipped);
    // The last case above cleared the questions and added none, so this one comes from the Yes
    // run. The two spaces are part of the text.
    EXPECT_NE(host.questions.back().find(L"clean  installation"), std::wstring::npos);
}

TEST_F(Presets, MergeKeepsUserPresetsGroupsAndReplacesSameNamedPresetsWhole) {
    const auto shipped = scope.Dir() / "shipped.xml";
    WriteText(shipped, kShipped);
    // The user's file lists its groups the other way round and has its own "Half" with two
    // points, a preset of its own and an effect of its own.
    WriteText(scope.File(), R"(<?xml version="1.0"?>
<ClipmerePresets Version="1">
  <VideoPresets>
    <Presets Name="Swirl"><Preset Name="Mine" EffectName="Swirl"/></Presets>
  </VideoPresets>
  <AudioPresets>
    <Presets Name="Volume">
      <Preset Name="Half" EffectName="Volume" Extra="user"><Parameters><Parameter Name="Volume"><Values><Value Time="0">10</Value><Value Time="1">20</Value></Values></Parameter></Parameters></Preset>
      <Preset Name="Custom" EffectName="Volume"/>
    </Presets>
    <Presets Name="Pan"><Preset Name="Left" EffectName="Pan"/></Presets>
  </AudioPresets>
</ClipmerePresets>
)");
    Fx::MergeEffectPresetsFrom(shipped.wstring());
    EXPECT_TRUE(host.questions.empty());
    // The user's "Half" is removed and the shipped one added at the end, so "Custom" moves to the
    // front. Saving a preset, in contrast, replaces it where it stands.
    EXPECT_EQ(PresetsOf("AudioPresets", "Volume"),
              (std::vector<std::string>{"Custom", "Half", "Double"}));
    EXPECT_EQ(PresetsOf("AudioPresets", "Pan"), (std::vector<std::string>{"Left"}));
    EXPECT_EQ(PresetsOf("VideoPresets", "Swirl"), (std::vector<std::string>{"Mine", "Gentle"}));

    pugi::xml_document doc;
    pugi::xml_node root = Load(doc);
    int groups = 0;
    for (pugi::xml_node g : root.children()) {
        (void)g;
        ++groups;
    }
    // Groups are matched by name and not by position; otherwise the user's reversed order would
    // have led to additional groups.
    EXPECT_EQ(groups, 2);
    // The shipped "Half" replaced the user's whole: one point, no user attribute.
    pugi::xml_node half =
        Fx::FindChildByName(Fx::FindChildByName(root.child("AudioPresets"), L"Volume"), L"Half");
    EXPECT_FALSE(half.attribute("Extra"));
    int values = 0;
    for (pugi::xml_node v :
         half.child("Parameters").child("Parameter").child("Values").children()) {
        (void)v;
        ++values;
    }
    // The user's version had two points; a merge of the contents instead of a whole replacement
    // would have left more than one.
    EXPECT_EQ(values, 1);
    BXVolumeEffect v(L"Volume", 0, 10);
    v.LoadPreset(L"Half", 0, 10);
    // A single point holds its value for all times, so 50 is also found at 3.
    EXPECT_DOUBLE_EQ(v.GetParameter(0)->ValueAt(3), 50);
}

TEST_F(Presets, MergeWithoutTheShippedCopyChangesNothing) {
    WriteText(scope.File(), "<ClipmerePresets Version=\"1\"><AudioPresets/></ClipmerePresets>");
    const std::string before = ReadText(scope.File());
    Fx::MergeEffectPresetsFrom((scope.Dir() / "missing.xml").wstring());
    EXPECT_EQ(ReadText(scope.File()), before);
}

TEST_F(Presets, ShippedAudioPresetsApplyAndMergeIntoAnEmptyUserFile) {
    const std::filesystem::path shipped = CLIPMERE_SHIPPED_PRESETS;
    ASSERT_TRUE(std::filesystem::exists(shipped));
    Fx::MergeEffectPresetsFrom(shipped.wstring());
    // These counts describe the shipped file, so adding or removing a preset there, or giving two
    // of one effect the same name, means changing them here.
    const struct {
        const wchar_t* effect;
        size_t count;
    } expected[] = {{L"Flanger", 12},
                    {L"Mechanize", 6},
                    {L"Equalizer", 6},
                    {L"Pitch", 3},
                    {L"Compressor/Expander", 6},
                    {L"Noise Reduction", 4},
                    {L"Volume", 6},
                    {L"Pan", 8}};
    for (const auto& e : expected) {
        auto effect = CreateAudioEffect(e.effect, 5, 30);
        ASSERT_TRUE(effect);
        const auto names = effect->PresetNames();
        EXPECT_EQ(names.size(), e.count) << std::string(e.effect, e.effect + wcslen(e.effect));
        for (const auto& name : names) {
            // Each preset gets a new effect, so values left by the previous one cannot hide
            // something a preset fails to set.
            auto applied = CreateAudioEffect(e.effect, 5, 30);
            applied->LoadPreset(name, 5, 30);
            EXPECT_TRUE(applied->Enabled);
            // Whatever its anchors, a shipped preset must give a window that lies within the
            // section 5 to 30 and is not empty.
            EXPECT_GE(applied->Start(), 5);
            EXPECT_LE(applied->Finish(), 30);
            EXPECT_LT(applied->Start(), applied->Finish());
        }
    }
    auto flanger = CreateAudioEffect(L"Flanger", 0, 1);
    const auto& names = flanger->PresetNames();
    EXPECT_NE(std::find(names.begin(), names.end(), L"Default"), names.end());
    // "Fade Out" covers the last two seconds of whatever section it is applied to.
    BXVolumeEffect v(L"Volume", 0, 1);
    v.LoadPreset(L"Fade Out", 5, 30);
    EXPECT_DOUBLE_EQ(v.Start(), 28);
    // 29 is midway between 28 and 30, so the fade must have reached half there.
    EXPECT_DOUBLE_EQ(v.GetParameter(0)->ValueAt(29), 50);
}
