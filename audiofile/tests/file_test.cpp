#include "audiofile/file.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

// A private folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "clipmere-file-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::wstring Wide(const std::string& name) const {
        return Text::FromUtf8((fs::path(path_) / name).string());
    }
    std::string Narrow(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

int ThrownCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const Berr::Exception& e) {
        return e.Code();
    }
    return 0;
}

} // namespace

TEST(File, CreateWriteSeekReadRoundTrip) {
    TempFolder dir;
    const std::wstring path = dir.Wide("a.bin");
    File f;
    ASSERT_TRUE(f.Create(path.c_str(), File::ModeRead | File::ModeWrite));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Seek(6, File::Begin), 6);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 16), 5); // short only at the end
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.Seek(-5, File::End), 6);
    EXPECT_EQ(f.Seek(1, File::Current), 7);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.Close()); // closing a closed file reports false
}

TEST(File, CreateReplacesAnExistingFile) {
    TempFolder dir;
    WriteBytes(dir.Narrow("x"), "old contents");
    File f;
    ASSERT_TRUE(f.Create(dir.Wide("x").c_str(), File::ModeWrite));
    EXPECT_EQ(f.Size(), 0);
}

TEST(File, SizeOfClosedFileAndPositionKept) {
    TempFolder dir;
    WriteBytes(dir.Narrow("s"), "0123456789");
    File f;
    EXPECT_EQ(f.Size(), -1);
    ASSERT_TRUE(f.Open(dir.Wide("s").c_str(), File::ModeRead | File::ShareRead));
    EXPECT_EQ(f.Seek(3, File::Begin), 3);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(f.Seek(0, File::Current), 3);
}

TEST(File, AppendModePositionsAtTheEnd) {
    TempFolder dir;
    WriteBytes(dir.Narrow("e"), "abc");
    File f;
    ASSERT_TRUE(f.Open(dir.Wide("e").c_str(), 0x11));
    EXPECT_EQ(f.Seek(0, File::Current), 3);
    ASSERT_TRUE(f.Open(dir.Wide("e").c_str(), 0x1));
    EXPECT_EQ(f.Seek(0, File::Current), 0);
}

TEST(File, ModeZeroOpensNothing) {
    TempFolder dir;
    WriteBytes(dir.Narrow("z"), "abc");
    File f;
    EXPECT_FALSE(f.Open(dir.Wide("z").c_str(), 0));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Create(dir.Wide("z2").c_str(), 0));
    EXPECT_FALSE(fs::exists(dir.Narrow("z2")));
}

TEST(File, SetSizeBeyondFourGigabytes) {
    TempFolder dir;
    File f;
    ASSERT_TRUE(f.Create(dir.Wide("big").c_str(), File::ModeRead | File::ModeWrite));
    const int64_t big = 5'000'000'000LL; // sparse
    ASSERT_TRUE(f.SetSize(big));
    EXPECT_EQ(f.Size(), big);
    EXPECT_EQ(f.Seek(0, File::Current), big);
    EXPECT_EQ(f.Write("x", 1), 1);
    EXPECT_EQ(f.Seek(-1, File::End), big);
    ASSERT_TRUE(f.SetSize(4));
    EXPECT_EQ(f.Size(), 4);
}

TEST(File, DescriptorIsCloseOnExec) {
    TempFolder dir;
    File f;
    ASSERT_TRUE(f.Create(dir.Wide("c").c_str(), File::ModeWrite));
    EXPECT_NE(fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(f.Open(dir.Wide("c").c_str(), File::ModeRead));
    EXPECT_NE(fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(File, NonThrowingFailuresReturnFalseOrMinusOne) {
    TempFolder dir;
    File f;
    EXPECT_FALSE(f.Open(dir.Wide("missing").c_str(), File::ModeRead));
    EXPECT_FALSE(f.Open(dir.Wide("").c_str(), File::ModeRead)); // a folder is not a file
    EXPECT_FALSE(f.Create(dir.Wide("no/such/folder").c_str(), File::ModeWrite));
    char c;
    EXPECT_EQ(f.Read(&c, 1), -1);
    EXPECT_EQ(f.Write(&c, 1), -1);
    EXPECT_EQ(f.Seek(0, File::Begin), -1);
    WriteBytes(dir.Narrow("r"), "abc");
    ASSERT_TRUE(f.Open(dir.Wide("r").c_str(), File::ModeRead));
    EXPECT_EQ(f.Seek(-10, File::Begin), -1);
    EXPECT_EQ(f.Write("x", 1), -1); // opened for reading only
}

TEST(File, ThrowingFileThrowsTheMatchingCode) {
    TempFolder dir;
    const std::wstring missing = dir.Wide("missing");
    EXPECT_EQ(ThrownCode([&] { File f(missing.c_str(), File::ModeRead); }), Berr::NotFound);

    File f;
    f.SetThrowing(true);
    const std::wstring bad = dir.Wide("no/such/folder");
    EXPECT_EQ(ThrownCode([&] { f.Create(bad.c_str(), File::ModeWrite); }), Berr::CreateFailed);
    WriteBytes(dir.Narrow("r"), "abc");
    const std::wstring r = dir.Wide("r");
    File g(r.c_str(), File::ModeRead | File::ShareRead);
    EXPECT_TRUE(g.Throwing());
    EXPECT_EQ(ThrownCode([&] { g.Seek(-1, File::Begin); }), Berr::SeekError);
    EXPECT_EQ(ThrownCode([&] { g.Write("x", 1); }), Berr::WriteError);
    g.Close();
    char c;
    EXPECT_EQ(ThrownCode([&] { g.Read(&c, 1); }), Berr::ReadError);
}

TEST(File, WideNamesReachTheSystemAsUtf8) {
    TempFolder dir;
    const std::wstring path = dir.Wide("") + L"/M\u00fcsik \u266b.wav";
    File f;
    ASSERT_TRUE(f.Create(path.c_str(), File::ModeWrite));
    f.Close();
    EXPECT_TRUE(fs::exists(dir.Narrow("M\xC3\xBCsik \xE2\x99\xAB.wav")));
    EXPECT_TRUE(FileExists(path.c_str()));
}

TEST(Paths, BackslashNamesFromFilesResolve) {
    TempFolder dir;
    fs::create_directory(dir.Narrow("sub"));
    WriteBytes(dir.Narrow("sub/take.wav"), "RIFF");
    std::wstring stored = dir.Wide("sub") + L"\\take.wav";
    EXPECT_TRUE(FileExists(stored.c_str()));
    File f;
    EXPECT_TRUE(f.Open(stored.c_str(), File::ModeRead));
    // Creating through a backslash name lands in the folder it names.
    std::wstring created = dir.Wide("sub") + L"\\new.wav";
    EXPECT_TRUE(f.Create(created.c_str(), File::ModeWrite));
    EXPECT_TRUE(fs::exists(dir.Narrow("sub/new.wav")));
    EXPECT_EQ(NormalisePath(L"a\\b/c\\d"), L"a/b/c/d");
}

TEST(Paths, ExistingNameWithBackslashWins) {
    TempFolder dir;
    WriteBytes(dir.Narrow("odd\\name"), "x"); // a legal Linux file name
    EXPECT_TRUE(FileExists((dir.Wide("odd\\name")).c_str()));
    File f;
    EXPECT_TRUE(f.Open(dir.Wide("odd\\name").c_str(), File::ModeRead));
}

TEST(Paths, PathExistsTellsFilesFromFolders) {
    TempFolder dir;
    WriteBytes(dir.Narrow("f"), "x");
    fs::create_directory(dir.Narrow("d"));
    struct Case {
        std::string name;
        bool folder, expected;
    } cases[] = {
        {"f", false, true},  {"f", true, false},        {"d", true, true},
        {"d", false, false}, {"nothing", false, false}, {"nothing", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathExists(dir.Wide(c.name).c_str(), c.folder), c.expected) << c.name;
    EXPECT_FALSE(PathExists(nullptr, false));
    EXPECT_FALSE(PathExists(L"", true));
    EXPECT_TRUE(FileExists(ustring(dir.Wide("f"))));
}

TEST(Paths, ShortPathNameGivesTheLongFormCut) {
    wchar_t buffer[8];
    EXPECT_FALSE(ShortPathName(L"/tmp/some/long/name", buffer, 8));
    EXPECT_STREQ(buffer, L"/tmp/so");
    std::wstring longPath(1500, L'a');
    std::wstring out(2000, L'x');
    ShortPathName(longPath.c_str(), out.data(), out.size());
    EXPECT_EQ(std::wcslen(out.c_str()), 999u); // size cut to 1000
}
