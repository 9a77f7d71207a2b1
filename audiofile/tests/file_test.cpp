/*
 * Exercises File and the path helpers on real files, each test in a temporary folder of its own. A
 * File reports failure by returning false or -1 unless it is set to throw, in which case the same
 * failures arrive as Berr exceptions, and both ways are covered. The path tests pin down how names
 * containing backslashes are matched to files on Linux, and how missing, null and empty names are
 * answered.
 */
#include "audiofile/file.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/base/text.h"
#include "testsupport/support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

std::wstring Wide(const std::string& path) {
    return Text::FromUtf8(path);
}

// The stream is a temporary that is destroyed at the end of the statement, so the bytes are
// flushed and the file closed before a test opens it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns 0 when nothing was thrown, so a comparison with an error code also fails if the call
// succeeds. Exceptions of other types pass through to the test framework.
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
    TempDir dir;
    const std::wstring path = Wide(dir.File("a.bin"));
    File f;
    ASSERT_TRUE(f.Create(path.c_str(), File::ModeRead | File::ModeWrite));
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Seek(6, File::Begin), 6);
    // Zeroed so that the five bytes read below are followed by a terminator for the string
    // comparison.
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 16), 5); // short only at the end
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, 4), 0);
    // The file is 11 bytes long, so five back from the end is 6, and one further on is 7.
    EXPECT_EQ(f.Seek(-5, File::End), 6);
    EXPECT_EQ(f.Seek(1, File::Current), 7);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.Close()); // closing a closed file reports false
}

TEST(File, CreateReplacesAnExistingFile) {
    TempDir dir;
    WriteBytes(dir.File("x"), "old contents");
    File f;
    ASSERT_TRUE(f.Create(Wide(dir.File("x")).c_str(), File::ModeWrite));
    EXPECT_EQ(f.Size(), 0);
}

TEST(File, SizeOfClosedFileAndPositionKept) {
    TempDir dir;
    WriteBytes(dir.File("s"), "0123456789");
    File f;
    // A closed file gives -1 because 0 is the size of an empty file.
    EXPECT_EQ(f.Size(), -1);
    ASSERT_TRUE(f.Open(Wide(dir.File("s")).c_str(), File::ModeRead | File::ShareRead));
    EXPECT_EQ(f.Seek(3, File::Begin), 3);
    EXPECT_EQ(f.Size(), 10);
    // Seeking by 0 from the current position only reports it; asking for the size must not have
    // moved it from 3.
    EXPECT_EQ(f.Seek(0, File::Current), 3);
}

TEST(File, AppendModePositionsAtTheEnd) {
    TempDir dir;
    WriteBytes(dir.File("e"), "abc");
    File f;
    // The two modes differ only in 0x10, which makes the file start at its end, 3, instead of at
    // 0. The second Open replaces the first without a Close between them.
    ASSERT_TRUE(f.Open(Wide(dir.File("e")).c_str(), 0x11));
    EXPECT_EQ(f.Seek(0, File::Current), 3);
    ASSERT_TRUE(f.Open(Wide(dir.File("e")).c_str(), 0x1));
    EXPECT_EQ(f.Seek(0, File::Current), 0);
}

TEST(File, ModeZeroOpensNothing) {
    TempDir dir;
    WriteBytes(dir.File("z"), "abc");
    File f;
    EXPECT_FALSE(f.Open(Wide(dir.File("z")).c_str(), 0));
    EXPECT_FALSE(f.IsOpen());
    // A refused Create must not leave an empty file behind, which the check on the folder
    // confirms.
    EXPECT_FALSE(f.Create(Wide(dir.File("z2")).c_str(), 0));
    EXPECT_FALSE(fs::exists(dir.File("z2")));
}

TEST(File, SetSizeBeyondFourGigabytes) {
    TempDir dir;
    File f;
    ASSERT_TRUE(f.Create(Wide(dir.File("big")).c_str(), File::ModeRead | File::ModeWrite));
    // Above 2^32, so a size or offset cut to 32 bits would show up as 705,032,704.
    const int64_t big = 5'000'000'000LL; // sparse
    ASSERT_TRUE(f.SetSize(big));
    EXPECT_EQ(f.Size(), big);
    // SetSize also moves the position to the new end, so the next write extends the file by one
    // byte and that byte sits at offset big.
    EXPECT_EQ(f.Seek(0, File::Current), big);
    EXPECT_EQ(f.Write("x", 1), 1);
    EXPECT_EQ(f.Seek(-1, File::End), big);
    ASSERT_TRUE(f.SetSize(4));
    EXPECT_EQ(f.Size(), 4);
}

TEST(File, DescriptorIsCloseOnExec) {
    TempDir dir;
    File f;
    ASSERT_TRUE(f.Create(Wide(dir.File("c")).c_str(), File::ModeWrite));
    // Without this flag a program started by the process would inherit the open descriptor. Create
    // and Open are checked separately.
    EXPECT_NE(fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(f.Open(Wide(dir.File("c")).c_str(), File::ModeRead));
    EXPECT_NE(fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(File, NonThrowingFailuresReturnFalseOrMinusOne) {
    TempDir dir;
    File f;
    EXPECT_FALSE(f.Open(Wide(dir.File("missing")).c_str(), File::ModeRead));
    // Linux lets a folder be opened for reading, so File has to turn it down itself.
    EXPECT_FALSE(f.Open(Wide(dir.File("")).c_str(), File::ModeRead)); // a folder is not a file
    EXPECT_FALSE(f.Create(Wide(dir.File("no/such/folder")).c_str(), File::ModeWrite));
    char c;
    // All the opens above failed, so these calls work on a closed file.
    EXPECT_EQ(f.Read(&c, 1), -1);
    EXPECT_EQ(f.Write(&c, 1), -1);
    EXPECT_EQ(f.Seek(0, File::Begin), -1);
    WriteBytes(dir.File("r"), "abc");
    ASSERT_TRUE(f.Open(Wide(dir.File("r")).c_str(), File::ModeRead));
    EXPECT_EQ(f.Seek(-10, File::Begin), -1);
    EXPECT_EQ(f.Write("x", 1), -1); // opened for reading only
}

TEST(File, ThrowingFileThrowsTheMatchingCode) {
    TempDir dir;
    const std::wstring missing = Wide(dir.File("missing"));
    // The constructor that takes a path throws without being asked, whereas a File made without
    // one needs SetThrowing first.
    EXPECT_EQ(ThrownCode([&] { File f(missing.c_str(), File::ModeRead); }), Berr::NotFound);

    File f;
    f.SetThrowing(true);
    const std::wstring bad = Wide(dir.File("no/such/folder"));
    EXPECT_EQ(ThrownCode([&] { f.Create(bad.c_str(), File::ModeWrite); }), Berr::CreateFailed);
    WriteBytes(dir.File("r"), "abc");
    const std::wstring r = Wide(dir.File("r"));
    File g(r.c_str(), File::ModeRead | File::ShareRead);
    EXPECT_TRUE(g.Throwing());
    EXPECT_EQ(ThrownCode([&] { g.Seek(-1, File::Begin); }), Berr::SeekError);
    EXPECT_EQ(ThrownCode([&] { g.Write("x", 1); }), Berr::WriteError);
    // Closing does not switch throwing off: the read below still raises its code rather than
    // returning -1.
    g.Close();
    char c;
    EXPECT_EQ(ThrownCode([&] { g.Read(&c, 1); }), Berr::ReadError);
}

TEST(File, WideNamesReachTheSystemAsUtf8) {
    TempDir dir;
    const std::wstring path = Wide(dir.File("")) + L"/M\u00fcsik \u266b.wav";
    File f;
    ASSERT_TRUE(f.Create(path.c_str(), File::ModeWrite));
    f.Close();
    // The expected name is spelled in bytes: U+00FC is C3 BC and U+266B is E2 99 AB in UTF-8.
    EXPECT_TRUE(fs::exists(dir.File("M\xC3\xBCsik \xE2\x99\xAB.wav")));
    EXPECT_TRUE(FileExists(path.c_str()));
}

TEST(Paths, BackslashNamesFromFilesResolve) {
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    WriteBytes(dir.File("sub/take.wav"), "RIFF");
    std::wstring stored = Wide(dir.File("sub")) + L"\\take.wav";
    EXPECT_TRUE(FileExists(stored.c_str()));
    File f;
    EXPECT_TRUE(f.Open(stored.c_str(), File::ModeRead));
    // Creating through a backslash name lands in the folder it names.
    std::wstring created = Wide(dir.File("sub")) + L"\\new.wav";
    // A backslash is an ordinary character in a Linux file name, so without conversion this would
    // create a file called sub\new.wav beside the folder.
    EXPECT_TRUE(f.Create(created.c_str(), File::ModeWrite));
    EXPECT_TRUE(fs::exists(dir.File("sub/new.wav")));
    EXPECT_EQ(NormalisePath(L"a\\b/c\\d"), L"a/b/c/d");
}

TEST(Paths, ExistingNameWithBackslashWins) {
    TempDir dir;
    WriteBytes(dir.File("odd\\name"), "x"); // a legal Linux file name
    // The name is tried as it stands before backslashes are converted; conversion alone would look
    // for a file called name in a folder called odd, which does not exist.
    EXPECT_TRUE(FileExists((Wide(dir.File("odd\\name"))).c_str()));
    File f;
    EXPECT_TRUE(f.Open(Wide(dir.File("odd\\name")).c_str(), File::ModeRead));
}

TEST(Paths, PathExistsTellsFilesFromFolders) {
    TempDir dir;
    WriteBytes(dir.File("f"), "x");
    fs::create_directory(dir.File("d"));
    // The folder flag says which kind is wanted: an entry of the other kind counts as absent, and
    // a missing name is false either way.
    struct Case {
        std::string name;
        bool folder, expected;
    } cases[] = {
        {"f", false, true},  {"f", true, false},        {"d", true, true},
        {"d", false, false}, {"nothing", false, false}, {"nothing", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathExists(Wide(dir.File(c.name)).c_str(), c.folder), c.expected) << c.name;
    EXPECT_FALSE(PathExists(nullptr, false));
    EXPECT_FALSE(PathExists(L"", true));
    EXPECT_TRUE(FileExists(ustring(Wide(dir.File("f")))));
}

TEST(Paths, ShortPathNameGivesTheLongFormCut) {
    wchar_t buffer[8];
    // The size includes the terminator, so 8 leaves room for seven characters. The result is false
    // even though the buffer is filled.
    EXPECT_FALSE(ShortPathName(L"/tmp/some/long/name", buffer, 8));
    EXPECT_STREQ(buffer, L"/tmp/so");
    std::wstring longPath(1500, L'a');
    // The buffer could hold the whole 1500-character path, so the shorter result comes from the
    // limit of 1000, terminator included, and not from lack of room.
    std::wstring out(2000, L'x');
    ShortPathName(longPath.c_str(), out.data(), out.size());
    EXPECT_EQ(std::wcslen(out.c_str()), 999u); // size cut to 1000
}
