/*
 * Checks the settings store behind Registry::Key by comparing what the key calls return with the
 * XML file on disk. The fixture points XDG_CONFIG_HOME at a fresh temporary folder, so each test
 * can parse, replace or damage the file without touching real settings. Changes go to the file
 * when a key closes, and a later Open picks up a file that was replaced meanwhile; most tests are
 * therefore built from rounds of open, write, close and open again. They cover value types, name
 * matching, damaged files, failed saves and several threads sharing one store.
 */
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "testsupport/support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that NUL bytes and line ends compare exactly. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Elements nested `depth` deep, left open.
std::string Nest(int depth) {
    std::string nest;
    for (int i = 0; i < depth; ++i)
        nest += "<x>";
    return nest;
}

// Each test gets its own config home, so the store starts empty.
class RegistryTest : public ::testing::Test {
protected:
    // Sets the variable before a test opens its first key, because the store's path follows from
    // it. Neither the file nor its folder is made here, so a test that plants a file first has to
    // create the parent folder.
    void SetUp() override {
        config_.emplace("XDG_CONFIG_HOME", dir_.string());
        file_ = dir_ / "Clipmere/Registry.xml";
    }
    void TearDown() override { config_.reset(); }
    // Replaces the file as another process would; the next Open reads it again.
    void ReplaceFile(const std::string& text) {
        // The text goes to a neighbouring file and is then renamed over the store, so the store is
        // swapped in one step and gets a new inode. The stream is a temporary, closed at the end
        // of its statement, so everything is written before the rename.
        const fs::path temp = file_.string() + ".other";
        std::ofstream(temp, std::ios::binary) << text;
        fs::rename(temp, file_);
    }
    // The order matters: dir_ is initialised from temp_, so temp_ has to be declared first.
    testsupport::TempDir temp_{"cmreg"};
    fs::path dir_ = temp_.Path();
    fs::path file_;
    std::optional<testsupport::ScopedEnv> config_;
};

} // namespace

TEST_F(RegistryTest, TypedValuesPersistInTheFileUnderTheKeyPath) {
    EXPECT_EQ(Registry::StorePath(), Text::FromUtf8(file_.string()));
    {
        Registry::Key key;
        ASSERT_TRUE(key.Open(L"Software\\Brevix\\Clipmere\\Options", true));
        key.WriteString(L"Title", L"Caf\u00e9 <&> \"x\" \U0001F3B5");
        // A value of a single space is easily lost, since XML parsers such as pugixml drop text
        // that is only whitespace unless told otherwise.
        key.WriteString(L"Blank", L" ");
        // The smallest 32-bit integer, written as a subtraction because 2147483648 does not fit an
        // int before the minus sign is applied.
        key.WriteInteger(L"Count", -2147483647 - 1);
        // The leading zero byte shows that the length comes from the size argument, not from a
        // terminator. In the file each byte becomes two upper-case hex digits, giving 00FF10AB.
        const unsigned char bytes[] = {0x00, 0xFF, 0x10, 0xAB};
        key.WriteBinary(L"Blob", bytes, sizeof bytes);
        EXPECT_FALSE(fs::exists(file_)); // written when the key closes
        ASSERT_TRUE(key.Close());
    }
    ASSERT_TRUE(fs::exists(file_));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file_.c_str()));
    // Each part of the backslash path is a Key element nested in the one before it.
    auto options = doc.select_node("/Registry/Key[@Name='Software']/Key[@Name='Brevix']"
                                   "/Key[@Name='Clipmere']/Key[@Name='Options']")
                       .node();
    ASSERT_TRUE(options);
    EXPECT_STREQ(options.find_child_by_attribute("Value", "Name", "Count").text().get(),
                 "-2147483648");
    EXPECT_STREQ(options.find_child_by_attribute("Value", "Name", "Blob").text().get(), "00FF10AB");

    // Read back after the file was read again from disk.
    ReplaceFile(ReadAll(file_));
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"Software\\Brevix\\Clipmere\\Options", false));
    EXPECT_EQ(key.ReadString(L"Title"), L"Caf\u00e9 <&> \"x\" \U0001F3B5");
    EXPECT_EQ(key.ReadString(L"Blank"), L" ");
    EXPECT_EQ(key.ReadInteger(L"Count"), -2147483647 - 1);
    EXPECT_EQ(key.ReadBinary(L"Blob"), (std::vector<uint8_t>{0x00, 0xFF, 0x10, 0xAB}));
    EXPECT_EQ(key.Type(L"Blob"), Registry::ValueType::Binary);
    EXPECT_EQ(key.Type(L"Nothing"), Registry::ValueType::None);
}

TEST_F(RegistryTest, ConversionsBetweenTypes) {
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"A", true));
    key.WriteString(L"Digits", L"12");
    key.WriteString(L"Word", L"twelve");
    // Larger than 2147483647, so reading it as an integer has to give nothing instead of a cut-off
    // number.
    key.WriteString(L"Huge", L"99999999999");
    key.WriteInteger(L"Number", 7);
    key.WriteBinary(L"Bytes", "\x01", 1);
    EXPECT_EQ(key.ReadInteger(L"Digits"), 12);
    EXPECT_EQ(key.ReadInteger(L"Word"), std::nullopt);
    EXPECT_EQ(key.ReadInteger(L"Huge"), std::nullopt);
    EXPECT_EQ(key.ReadString(L"Number"), L"7");
    EXPECT_EQ(key.ReadString(L"Bytes"), std::nullopt);
    EXPECT_EQ(key.ReadInteger(L"Bytes"), std::nullopt);
    EXPECT_EQ(key.ReadBinary(L"Digits"), std::nullopt);
    // Rewriting with another type replaces the value in place.
    key.WriteInteger(L"Word", 3);
    EXPECT_EQ(key.Type(L"Word"), Registry::ValueType::Integer);
    // Word stays second although it was written again last and changed its type.
    EXPECT_EQ(key.ValueNames(),
              (std::vector<std::wstring>{L"Digits", L"Word", L"Huge", L"Number", L"Bytes"}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpellingAndOrder) {
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"Software\\Brevix\\Clipmere\\Playback", true));
    key.WriteInteger(L"Zeta", 1);
    key.WriteInteger(L"Alpha", 2);
    key.WriteInteger(L"Mid", 3);
    // Matches Alpha without regard to case, so 20 replaces 2 under the old spelling and no fourth
    // value appears.
    key.WriteInteger(L"ALPHA", 20);
    EXPECT_EQ(key.ValueNames(), (std::vector<std::wstring>{L"Zeta", L"Alpha", L"Mid"}));
    EXPECT_EQ(key.ReadInteger(L"alpha"), 20);
    key.Close();
    ASSERT_TRUE(key.Open(L"software\\BREVIX\\clipmere\\playback", false));
    // Path gives back the spelling used in Open, while SubKeyNames below gives the stored one.
    EXPECT_EQ(key.Path(), L"software\\BREVIX\\clipmere\\playback");
    EXPECT_EQ(key.ReadInteger(L"zeta"), 1);
    key.Close();
    ASSERT_TRUE(key.Open(L"Software\\Brevix", false));
    EXPECT_EQ(key.SubKeyNames(), std::vector<std::wstring>{L"Clipmere"});
}

TEST_F(RegistryTest, MissingKeysOpenOnlyWhenCreatedAndCanBeDeleted) {
    Registry::Key key;
    EXPECT_FALSE(key.Open(L"Software\\Nowhere", false));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_FALSE(Registry::KeyExists(L"Software\\Nowhere"));
    key.WriteString(L"Lost", L"x");                            // not open: nothing happens
    ASSERT_TRUE(key.Open(L"\\Software\\\\Somewhere\\", true)); // empty parts skipped
    key.WriteString(L"Kept", L"x");
    // The new key is visible to other calls while it is still open, before anything is closed.
    EXPECT_TRUE(Registry::KeyExists(L"Software\\Somewhere"));
    EXPECT_TRUE(key.DeleteValue(L"kept"));
    EXPECT_FALSE(key.DeleteValue(L"Kept"));
    key.Close();
    ASSERT_TRUE(key.Open(L"Software", false));
    EXPECT_TRUE(key.DeleteSubKey(L"somewhere"));
    EXPECT_FALSE(Registry::KeyExists(L"Software\\Somewhere"));
    EXPECT_TRUE(Registry::KeyExists(L""));
}

// A damaged store keeps what can be read, is set aside beside the new one, and says so once.
TEST_F(RegistryTest, DamagedFileKeepsWhatCanBeReadAndIsSetAside) {
    fs::create_directories(file_.parent_path());
    // This half leaves the Key element open and the next one closes it, so damage can be placed
    // between the two values. The next one ends in the six characters of the closing Key tag;
    // cutting them off leaves both values whole but Key and Registry unclosed.
    const std::string a = "<Key Name=\"Software\"><Value Name=\"A\" Type=\"Integer\">1</Value>";
    const std::string b = "<Value Name=\"B\" Type=\"String\">two</Value></Key>";
    const struct {
        const char* what;
        std::string bytes;
        bool keepsA, keepsB;
    } cases[] = {
        {"truncated", "<Registry>" + a + b.substr(0, b.size() - 6), true, true},
        {"a NUL byte", "<Registry>" + a + std::string(1, '\0') + b + "</Registry>", true, false},
        {"another root", "<?xml version=\"1.0\"?><Settings>" + a + b + "</Settings>", true, true},
        {"garbage", "not xml at all", false, false},
        // Whatever lies beside the root is dropped without a stack frame a level.
        {"a deep nest after the root", "<Registry>" + a + b + "</Registry>" + Nest(1'000'000), true,
         true},
    };
    std::vector<std::wstring> notices;
    Registry::SetNoticeHandler([&](const std::wstring& m) { notices.push_back(m); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's store and set-aside copy, so that exactly one set-aside file
        // can be expected below.
        for (const auto& e : fs::directory_iterator(file_.parent_path()))
            fs::remove(e.path());
        notices.clear();
        ReplaceFile(c.bytes);
        Registry::Key key;
        // Opened with create because the garbage case yields no Software key at all.
        ASSERT_TRUE(key.Open(L"Software", true));
        EXPECT_EQ(key.ReadInteger(L"A").has_value(), c.keepsA);
        EXPECT_EQ(key.ReadString(L"B").has_value(), c.keepsB);
        if (c.keepsB) {
            EXPECT_EQ(key.ReadString(L"B"), L"two");
        }
        // A real change is needed here, since closing an unchanged key writes nothing.
        key.WriteInteger(L"Fresh", 1);
        ASSERT_TRUE(key.Close());
        ASSERT_TRUE(key.Open(L"Software", false)); // no second notice
        key.Close();
        ASSERT_EQ(notices.size(), 1u);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(file_.c_str()));
        EXPECT_TRUE(doc.child("Registry").child("Key"));
        // The damaged file lies beside the new one, unchanged, and the notice names it.
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(file_.parent_path()))
            if (e.path() != file_) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the rest of the name is left open.
        EXPECT_EQ(aside[0].filename().string().rfind("Registry.xml.unreadable-", 0), 0u);
        EXPECT_EQ(ReadAll(aside[0]), c.bytes);
        EXPECT_NE(notices[0].find(Text::FromUtf8(aside[0].string())), std::wstring::npos);
    }
    // Detaches the handler, which refers to the local notices, before that vector is destroyed.
    Registry::SetNoticeHandler({});
}

// Reading settings, even through keys opened with `create`, never writes the file.
TEST_F(RegistryTest, ReadingNeverRewritesTheFile) {
    {
        Registry::Key key;
        ASSERT_TRUE(key.Open(L"Software\\Brevix", true));
        EXPECT_FALSE(key.ReadInteger(L"Missing"));
        ASSERT_TRUE(key.Close());
    }
    EXPECT_FALSE(fs::exists(file_));
    fs::create_directories(file_.parent_path());
    const std::string text =
        "<Registry><Key Name=\"K\"><Value Name=\"V\" Type=\"Integer\">5</Value></Key></Registry>";
    ReplaceFile(text);
    struct stat before {};
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    {
        Registry::Key key;
        // Creates two empty levels below K, which must not count as a change worth saving.
        ASSERT_TRUE(key.Open(L"K\\New\\Deeper", true));
        key.Close();
        ASSERT_TRUE(key.Open(L"K", true));
        key.WriteInteger(L"V", 5); // the same value
        ASSERT_TRUE(key.Close());
    }
    struct stat after {};
    ASSERT_EQ(stat(file_.c_str(), &after), 0);
    // A save that renames a new file into place would change the inode even if the text came out
    // the same.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadAll(file_), text);
}

// A FIFO in place of the store is not waited on: the settings read as empty at once.
TEST_F(RegistryTest, AFifoInPlaceOfTheStoreReadsAsEmptyAtOnce) {
    fs::create_directories(file_.parent_path());
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so a
    // store that waited would hang the test.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    const auto began = std::chrono::steady_clock::now();
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"Software\\Brevix", true));
    EXPECT_TRUE(key.ValueNames().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(RegistryTest, ChangesByAnotherProcessAreSeenOnTheNextOpen) {
    {
        // There is no explicit Close. ReplaceFile needs the store's folder, which this test does
        // not make itself, so it relies on the key having saved when it went out of scope.
        Registry::Key key;
        ASSERT_TRUE(key.Open(L"K", true));
        key.WriteString(L"V", L"mine");
    }
    ReplaceFile("<Registry><Key Name=\"K\"><Value Name=\"V\" Type=\"String\">theirs</Value>"
                "</Key></Registry>");
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"K", false));
    EXPECT_EQ(key.ReadString(L"V"), L"theirs");
}

TEST_F(RegistryTest, SaveFailureIsReportedAndTheChangeKept) {
    // An ordinary file stands where the config folder should be. No folder can be made beneath it,
    // so the save fails even for root, which permission bits would not stop.
    std::ofstream(dir_ / "blocker") << "x";
    testsupport::ScopedEnv blocked("XDG_CONFIG_HOME", (dir_ / "blocker").string()); // no folder
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"K", true));
    key.WriteInteger(L"V", 5);
    EXPECT_FALSE(key.Close());
    // The failed save must not discard the value: this Open finds it although it reached no file.
    ASSERT_TRUE(key.Open(L"K", false));
    EXPECT_EQ(key.ReadInteger(L"V"), 5);
}

TEST_F(RegistryTest, KeysOnSeveralThreadsShareTheStore) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Registry::Key key;
            // Opening and closing in every round makes the four threads' saves and reloads
            // interleave. An update lost between them would leave fewer than ten values under a
            // key.
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(key.Open(L"T\\" + std::to_wstring(t), true));
                key.WriteInteger(L"I" + std::to_wstring(i), i);
                key.Close();
            }
        });
    for (auto& th : threads)
        th.join();
    Registry::Key key;
    ASSERT_TRUE(key.Open(L"T\\3", false));
    EXPECT_EQ(key.ValueNames().size(), 10u);
    EXPECT_EQ(key.ReadInteger(L"I9"), 9);
}
