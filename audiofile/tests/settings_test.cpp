/*
 * Checks the BXRegistry settings store by writing values, letting the writing object close,
 * dropping what is held in memory and reading the values back through a new object. The
 * parameterized tests run once on a portable XML file and once on a store below a private
 * XDG_CONFIG_HOME, and expect the same results from both unless a check names a difference. The
 * second fixture reads the portable file itself, for its encoding, branches, repair and refusal.
 * The variable and the portable file must be in place before ResetForTesting, since the choice of
 * store then stands until the next reset.
 */
#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so callers that
// need content must check.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private config home and, for the portable store, a settings file standing where the one
// beside the program would be.
class SettingsTest : public ::testing::TestWithParam<bool> {
protected:
    // The existence of the portable file picks the store, so it is created, empty, before the
    // reset. The path is handed over in both modes; in registry mode nothing stands there.
    void SetUp() override {
        config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        portableFile_ = dir_ / "clipmere.xml";
        if (Portable()) std::ofstream(portableFile_) << "";
        BXRegistry::ResetForTesting(Text::FromUtf8(portableFile_.string()));
    }
    // Resets the store while XDG_CONFIG_HOME still names the private folder, and only then
    // restores the variable.
    void TearDown() override {
        BXRegistry::ResetForTesting(L"");
        config_.reset();
    }
    bool Portable() const { return GetParam(); }
    // The file the current store writes.
    fs::path StoreFile() const {
        return Portable() ? portableFile_ : dir_ / "config/Clipmere/Registry.xml";
    }
    // Forgets everything held in memory, as a new run of the program would.
    void Restart() { BXRegistry::ResetForTesting(Text::FromUtf8(portableFile_.string())); }

    // Must stay ahead of dir_: members are initialized in order of declaration, and dir_ is taken
    // from temp_.
    testsupport::TempDir temp_{"cmset"};
    fs::path dir_ = temp_.Path();
    fs::path portableFile_;
    std::optional<testsupport::ScopedEnv> config_;
};

} // namespace

// The Restart between writing and reading means a value can only come back by way of the file.
// Floats are compared for exact equality, so a store that rounded 0.1 to a few digits would fail.
TEST_P(SettingsTest, EveryKindRoundTripsThroughTheFile) {
    const unsigned char blob[] = {0, 1, 0x7F, 0x80, 0xFF};
    {
        BXRegistry reg(L"Options");
        EXPECT_EQ(reg.IsPortable(), Portable());
        reg.WriteString(L"Text", L"Caf\u00e9 <&> \U0001F3B5");
        reg.WriteString(L"Empty", L"");
        reg.WriteInteger(L"Int", INT_MIN);
        reg.WriteInteger(L"Positive", 123456789);
        reg.WriteFloat(L"Float", 0.1);
        reg.WriteFloat(L"Tiny", -4.9e-324);
        reg.WriteBool(L"On", true);
        reg.WriteBool(L"Off", false);
        reg.WritePoint(L"Point", {-5, 7});
        reg.WriteRect(L"Rect", {10, 20, 30, 40});
        reg.WriteColor(L"Colour", 0x80FF0010u);
        reg.WriteBinary(L"Blob", blob, sizeof blob);
    }
    Restart();
    BXRegistry reg(L"Options");
    EXPECT_EQ(reg.ReadString(L"Text", L"d"), L"Caf\u00e9 <&> \U0001F3B5");
    // A stored empty text is a value of its own and does not turn into the default.
    EXPECT_EQ(reg.ReadString(L"Empty", L"d"), L"");
    EXPECT_EQ(reg.ReadInteger(L"Int", 0), INT_MIN);
    EXPECT_EQ(reg.ReadInteger(L"Positive", 0), 123456789);
    EXPECT_EQ(reg.ReadFloat(L"Float", 0), 0.1);
    EXPECT_EQ(reg.ReadFloat(L"Tiny", 0), -4.9e-324);
    EXPECT_TRUE(reg.ReadBool(L"On", false));
    EXPECT_FALSE(reg.ReadBool(L"Off", true));
    EXPECT_EQ(reg.ReadPoint(L"Point", {}), (BXPoint{-5, 7}));
    EXPECT_EQ(reg.ReadRect(L"Rect", {}), (BXRect{10, 20, 30, 40}));
    EXPECT_EQ(reg.ReadColor(L"Colour", 0), 0x80FF0010u);
    // With a null buffer and size 0 the call returns the stored length, so a caller can size its
    // buffer first.
    EXPECT_EQ(reg.ReadBinary(L"Blob", nullptr, 0), 5);
    // Zeroed, so that back[3] shows whether a fourth byte, 0x80 in the blob, was copied.
    unsigned char back[8] = {};
    EXPECT_EQ(reg.ReadBinary(L"Blob", back, 3), 3); // no more than the buffer holds
    EXPECT_EQ(back[2], 0x7F);
    EXPECT_EQ(back[3], 0);
    // The stored texts of the text kinds are the same in both stores.
    EXPECT_EQ(reg.ReadString(L"Point", L""), L"(-5, 7)");
    EXPECT_EQ(reg.ReadString(L"Rect", L""), L"(10, 20)-(30, 40)");
    EXPECT_EQ(reg.ReadString(L"Colour", L""), L"80FF0010");
    EXPECT_EQ(reg.ReadString(L"On", L""), L"1");
    EXPECT_EQ(reg.ReadString(L"Int", L""), L"-2147483648");
}

TEST_P(SettingsTest, MissingValuesGiveTheDefaults) {
    BXRegistry reg(L"Nothing Here");
    EXPECT_EQ(reg.ReadString(L"x", L"def"), L"def");
    EXPECT_EQ(reg.ReadInteger(L"x", -9), -9);
    EXPECT_EQ(reg.ReadFloat(L"x", 2.5), 2.5);
    EXPECT_TRUE(reg.ReadBool(L"x", true));
    EXPECT_EQ(reg.ReadPoint(L"x", {3, 4}), (BXPoint{3, 4}));
    EXPECT_EQ(reg.ReadRect(L"x", {1, 2, 3, 4}), (BXRect{1, 2, 3, 4}));
    EXPECT_EQ(reg.ReadColor(L"x", 0xFF00FF00u), 0xFF00FF00u);
    EXPECT_EQ(reg.ReadBinary(L"x", nullptr, 0), 0);
    // Nothing is stored under this key, and the caller's own entry must survive: GetValueNames
    // does not clear the list.
    std::vector<std::wstring> names{L"kept"};
    reg.GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::wstring>{L"kept"});
}

TEST_P(SettingsTest, StoredTextsConvertOrFallBack) {
    BXRegistry reg(L"Texts");
    // Equal results mean the text decided; differing results mean the default came through, which
    // here only the empty text does. The word "maybe" is not a yes, so it reads as false even with
    // default true.
    struct BoolCase {
        const wchar_t* text;
        bool withFalse; // result with default false
        bool withTrue;  // result with default true
    } bools[] = {
        {L"yes", true, true},  {L"YES", true, true},     {L"yEs", true, true}, {L"1", true, true},
        {L"-3", true, true},   {L"42", true, true},      {L"0", false, false}, {L"", false, true},
        {L"no", false, false}, {L"maybe", false, false},
    };
    for (const auto& c : bools) {
        reg.WriteString(L"B", c.text);
        EXPECT_EQ(reg.ReadBool(L"B", false), c.withFalse) << c.text;
        EXPECT_EQ(reg.ReadBool(L"B", true), c.withTrue) << c.text;
    }
    struct ShapeCase {
        const wchar_t* text;
        bool point;
        bool rect;
    } shapes[] = {
        {L"(10, 20)-(30, 40)", true, true}, // a rectangle's text starts with a point
        {L"(10,20)-(30,40)", true, true},   // blanks are optional
        {L"( 1,  2)", true, false},
        {L"(1 , 2)", false, false}, // as the C scanner: no blank before the comma
        {L"(1, 2)", true, false},   // a point read as a rectangle: default
        {L"(1, x)", false, false},
        {L"1, 2", false, false},
        {L"(99999999999, 1)", false, false}, // does not fit
        {L"", false, false},
    };
    for (const auto& c : shapes) {
        reg.WriteString(L"S", c.text);
        // The default is a shape that no row spells, so a result unlike it proves a conversion:
        // "(1, 2)" gives {1, 2} as a point but leaves the rectangle at its default.
        EXPECT_EQ(reg.ReadPoint(L"S", {-1, -1}) != (BXPoint{-1, -1}), c.point) << c.text;
        EXPECT_EQ(reg.ReadRect(L"S", {-1, -1, -1, -1}) != (BXRect{-1, -1, -1, -1}), c.rect)
            << c.text;
    }
    reg.WriteString(L"S", L"(10, 20)-(30, 40)");
    EXPECT_EQ(reg.ReadRect(L"S", {}), (BXRect{10, 20, 30, 40}));
    reg.WriteColor(L"C", 0x0012ABCDu);
    EXPECT_EQ(reg.ReadString(L"C", L""), L"0012ABCD"); // eight upper-case digits
    reg.WriteString(L"C", L"ff");
    EXPECT_EQ(reg.ReadColor(L"C", 1), 0xFFu);
    reg.WriteString(L"C", L"zz");
    EXPECT_EQ(reg.ReadColor(L"C", 1), 1u);
    // The whole text must be an integer that fits: "1.5" is not read as 1.
    for (const wchar_t* bad : {L"twelve", L"1.5", L"99999999999", L""}) {
        reg.WriteString(L"I", bad);
        EXPECT_EQ(reg.ReadInteger(L"I", -7), -7) << bad;
    }
    // Fewer than eight stored bytes and non-finite values give the default; the portable
    // file reads the first eight bytes of a longer value, the registry only an 8-byte value.
    reg.WriteBinary(L"F", "\x01\x02\x03", 3);
    EXPECT_EQ(reg.ReadFloat(L"F", 9.0), 9.0);
    // Taken lowest byte first, the first eight bytes are 0x3FF0000000000000, which is 1.0, and
    // 0x55 is the surplus ninth. The length is passed because the literal starts with zero bytes.
    reg.WriteBinary(L"F", "\0\0\0\0\0\0\xF0\x3F\x55", 9);
    EXPECT_EQ(reg.ReadFloat(L"F", 9.0), Portable() ? 1.0 : 9.0);
    const double inf = std::numeric_limits<double>::infinity();
    reg.WriteFloat(L"F", inf);
    EXPECT_EQ(reg.ReadFloat(L"F", 9.0), 9.0);
}

TEST_P(SettingsTest, ValueNamesKeepTheirStoredOrder) {
    {
        BXRegistry reg(L"Order");
        reg.WriteInteger(L"b", 1);
        reg.WriteInteger(L"a", 2);
        reg.WriteInteger(L"c", 3);
        reg.WriteInteger(L"a", 4); // rewriting keeps the place
    }
    Restart();
    BXRegistry reg(L"Order");
    std::vector<std::wstring> names;
    reg.GetValueNames(names);
    // Sorting would give a, b, c, and moving a rewritten value to the end would give b, c, a; this
    // list rules out both.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"b", L"a", L"c"}));
}

// The constructor takes a base and a branch below it. OpenKey then works from the base, not from
// the current branch: it goes from BXP\File\Brevix* to BXP and on to BXP\Other.
TEST_P(SettingsTest, BaseAndBranchNestAndOpenKeyMoves) {
    {
        BXRegistry reg(L"BXP", L"File\\Brevix*");
        EXPECT_EQ(reg.CurrentPath(), Portable()
                                         ? L"BXP\\File\\Brevix*"
                                         : L"Software\\Brevix\\Clipmere\\BXP\\File\\Brevix*");
        reg.WriteInteger(L"Deep", 1);
        reg.OpenKey(L"");
        EXPECT_EQ(reg.CurrentPath(), Portable() ? L"BXP" : L"Software\\Brevix\\Clipmere\\BXP");
        reg.WriteInteger(L"Base", 2);
        reg.OpenKey(L"Other");
        reg.WriteInteger(L"Base", 3);
    }
    Restart();
    // A path given as the only argument does not become the base. OpenKey(L"BXP") therefore starts
    // again at the top and finds 2, not a branch below BXP\File\Brevix*.
    BXRegistry reg(L"BXP\\File\\Brevix*");
    EXPECT_EQ(reg.ReadInteger(L"Deep", 0), 1);
    reg.OpenKey(L"BXP");
    EXPECT_EQ(reg.ReadInteger(L"Base", 0), 2);
    reg.OpenKey(L"BXP\\Other");
    EXPECT_EQ(reg.ReadInteger(L"Base", 0), 3);
}

TEST_P(SettingsTest, NumbersDoNotFollowTheLocale) {
    auto writeAll = [&] {
        BXRegistry reg(L"Locale");
        reg.WriteInteger(L"Int", -1234567);
        reg.WriteFloat(L"Float", 1234.5);
        reg.WriteRect(L"Rect", {-1000, 2000, 30000, -400000});
        reg.WritePoint(L"Point", {1234567, -7654321});
        reg.WriteColor(L"Colour", 0xDEADBEEFu);
    };
    writeAll();
    const std::string inC = ReadAll(StoreFile());
    ASSERT_FALSE(inC.empty());

    // Copied into a string because the next setlocale call may overwrite the storage the returned
    // pointer refers to.
    const std::string oldC = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so the test can leave here with nothing to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    const std::locale oldGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
    // The first run's file has to go, or the second run would only rewrite values already there.
    // In portable mode an empty file must be back before the last Restart, or the registry store
    // would be chosen.
    fs::remove(StoreFile());
    Restart();
    if (Portable()) std::ofstream(portableFile_) << "";
    Restart();
    writeAll();
    const std::string inGerman = ReadAll(StoreFile());
    BXRegistry reg(L"Locale");
    // Read while the German locale is active and kept in locals, because the checks run after it
    // is restored.
    const int readInt = reg.ReadInteger(L"Int", 0);
    const double readFloat = reg.ReadFloat(L"Float", 0);
    const std::wstring rectText = reg.ReadString(L"Rect", L"");
    reg.Close();
    std::locale::global(oldGlobal);
    // Comes last because std::locale::global also sets the C locale when its locale has a name.
    std::setlocale(LC_ALL, oldC.c_str());

    EXPECT_EQ(inGerman, inC);
    EXPECT_EQ(readInt, -1234567);
    EXPECT_EQ(readFloat, 1234.5);
    EXPECT_EQ(rectText, L"(-1000, 2000)-(30000, -400000)");
}

INSTANTIATE_TEST_SUITE_P(BothStores, SettingsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Registry"; });

// ---------------------------------------------------------------------------------------------
// The portable file's own layout.

class PortableSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / "clipmere.xml";
        config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    }
    void TearDown() override {
        BXRegistry::ResetForTesting(L"");
        config_.reset();
    }
    // The temporary stream is destroyed at the end of its statement, so the content is written
    // before the reset.
    void Start(const std::string& content) {
        std::ofstream(file_, std::ios::binary) << content;
        BXRegistry::ResetForTesting(Text::FromUtf8(file_.string()));
    }
    // The caller owns doc because the returned node is only a handle into it. parse_declaration is
    // added since parse_default drops the XML declaration, whose encoding one test reads. Without
    // the root element the node is empty.
    pugi::xml_node Load(pugi::xml_document& doc) {
        const auto result =
            doc.load_file(file_.c_str(), pugi::parse_default | pugi::parse_declaration);
        EXPECT_TRUE(result) << result.description();
        return doc.child("ClipmereRegistry");
    }
    testsupport::TempDir temp_{"cmport"};
    fs::path dir_ = temp_.Path();
    fs::path file_;
    std::optional<testsupport::ScopedEnv> config_;
};

TEST_F(PortableSettingsTest, ANewDocumentIsUtf16WithNestedBranches) {
    Start(""); // exists, so the process is portable, but holds no document
    {
        BXRegistry reg(L"Audio Recorder\\Input");
        ASSERT_TRUE(reg.IsPortable());
        reg.WriteFloat(L"One", 1.0);
        reg.WriteInteger(L"Rate", 44100);
        EXPECT_TRUE(ReadAll(file_).empty()); // saved when the store closes
    }
    const std::string bytes = ReadAll(file_);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE"); // UTF-16 little-endian with its mark
    pugi::xml_document doc;
    pugi::xml_node root = Load(doc);
    ASSERT_TRUE(root);
    EXPECT_STREQ(doc.first_child().attribute("encoding").value(), "UTF-16");
    pugi::xml_node outer = root.find_child_by_attribute("Branch", "Name", "Audio Recorder");
    ASSERT_TRUE(outer);
    pugi::xml_node inner = outer.find_child_by_attribute("Branch", "Name", "Input");
    ASSERT_TRUE(inner);
    // 1.0 has the bits 0x3FF0000000000000, so its hex text is six 00 pairs followed by F0 and 3F.
    EXPECT_STREQ(inner.find_child_by_attribute("Value", "Name", "One").text().get(),
                 "000000000000F03F"); // lowest byte first
    EXPECT_STREQ(inner.find_child_by_attribute("Value", "Name", "Rate").text().get(), "44100");
}

TEST_F(PortableSettingsTest, NamesMatchExactlyAndReadingCreatesTheBranch) {
    Start("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipmereRegistry>"
          "<Branch Name=\"Options\"><Value Name=\"Width\">640</Value></Branch>"
          "</ClipmereRegistry>");
    {
        BXRegistry reg(L"Options");
        EXPECT_EQ(reg.ReadInteger(L"Width", 0), 640);
        EXPECT_EQ(reg.ReadInteger(L"width", 0), 0); // case matters here
        // A different branch from Options, so Width is missing at first and the 800 lands in a
        // branch of its own.
        reg.OpenKey(L"options");
        EXPECT_EQ(reg.ReadInteger(L"Width", 0), 0);
        reg.WriteInteger(L"Width", 800);
    }
    pugi::xml_document doc;
    pugi::xml_node root = Load(doc);
    // The file came as UTF-8 and stays UTF-8; the new branch follows the old one.
    EXPECT_EQ(ReadAll(file_).substr(0, 5), "<?xml");
    std::vector<std::string> branches;
    for (auto b : root.children("Branch"))
        branches.push_back(b.attribute("Name").value());
    EXPECT_EQ(branches, (std::vector<std::string>{"Options", "options"}));
    // child() returns the first match, so this is the old Options branch, untouched by the 800.
    EXPECT_STREQ(root.child("Branch").child("Value").text().get(), "640");
}

// A damaged file keeps what can be read; the file itself is set aside and the user told once.
TEST_F(PortableSettingsTest, AnUnparsableFileKeepsWhatCanBeReadAndIsSetAside) {
    const std::string damaged =
        "<ClipmereRegistry><Branch Name=\"Options\"><Value Name=\"Width\">640</Value>broken";
    Start(damaged);
    std::vector<std::wstring> notices;
    // The handler refers to the local notices, so it is taken out again below. A fatal check
    // between the two calls could return early and leave it with a dangling reference.
    Registry::SetNoticeHandler([&](const std::wstring& m) { notices.push_back(m); });
    {
        BXRegistry reg(L"Options");
        EXPECT_EQ(reg.ReadInteger(L"Width", 5), 640);
        EXPECT_EQ(reg.ReadInteger(L"Any", 5), 5);
    }
    {
        BXRegistry reg(L"Options");
        reg.WriteString(L"Any", L"new");
        EXPECT_TRUE(reg.Close());
    }
    Registry::SetNoticeHandler({});
    EXPECT_EQ(notices.size(), 1u);
    pugi::xml_document doc;
    pugi::xml_node root = Load(doc);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.child("Branch").child("Value").text().get(), "640");
    // Beside the rewritten file lies the damaged one, unchanged; no temporary file was left.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename());
    // Directory order is unspecified; once sorted, the plain name comes first because it is a
    // prefix of the other.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "clipmere.xml");
    EXPECT_EQ(names[1].rfind("clipmere.xml.unreadable-", 0), 0u);
    EXPECT_EQ(ReadAll(dir_ / names[1]), damaged);
}

// Unlike the damaged file, this one is valid XML of another kind: the constructor throws and the
// file keeps its content.
TEST_F(PortableSettingsTest, AWellFormedFileWithoutTheRootIsRefused) {
    Start("<?xml version=\"1.0\"?><SomethingElse/>");
    try {
        BXRegistry reg(L"Options");
        FAIL() << "no exception";
    } catch (const Platform::Error& e) {
        EXPECT_EQ(e.Message(), L"Invalid Brevix registry XML file.");
    }
    EXPECT_EQ(ReadAll(file_), "<?xml version=\"1.0\"?><SomethingElse/>");
}

TEST_F(PortableSettingsTest, TheChoiceIsMadeOnceAndNeedsAFileToExist) {
    BXRegistry::ResetForTesting(Text::FromUtf8(file_.string()));
    {
        BXRegistry reg(L"Options");
        EXPECT_FALSE(reg.IsPortable()); // no file: the registry
    }
    // Appears too late: without another reset the second object keeps the earlier choice.
    std::ofstream(file_) << "";
    BXRegistry reg(L"Options");
    EXPECT_FALSE(reg.IsPortable()); // decided for the rest of the run
}
