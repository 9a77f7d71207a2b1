/*
 * Exercises the Platform layer against the real file system and real child processes: program and
 * XDG paths, special folders, atomic file replacement and program launching. Each test runs in the
 * fixture's own temporary folder, points environment variables into it, calls the code and then
 * compares the returned wide strings, the folder contents and the file modes. The environment is
 * shared by the whole process, so the fixture saves the variables before a test and puts them back
 * afterwards. Folder results are expected to end with a slash.
 */
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/core/atomicfile.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/spawn.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces earlier content. The unnamed stream is closed at the end of the statement, so the bytes
// can be read back as soon as this returns.
void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::wstring W(const fs::path& p) {
    return Text::FromUtf8(p.string());
}

// A private temporary folder and a saved copy of the environment variables the tests change.
class CoreTest : public ::testing::Test {
protected:
    // Runs before the test body, so the values saved are those from before any setenv.
    void SetUp() override {
        for (const char* name : kVariables)
            saved_.push_back(std::make_unique<testsupport::ScopedEnv>(name));
    }
    void TearDown() override {
        // Popped one by one because the standard doesn't fix the order in which a vector destroys
        // its elements.
        while (!saved_.empty())
            saved_.pop_back();
        std::error_code ec;
        // Gives the owner full rights again while temp_ still exists, as members are destroyed
        // only after TearDown. The error_code form reports a failure without throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
    }
    // Names of the entries of a folder (to see that no temporary file is left behind).
    static std::vector<std::string> Entries(const fs::path& folder) {
        // directory_iterator promises no order, so the names are sorted to compare with a fixed
        // list. Names starting with a dot are included, which is what makes a leftover temporary
        // file show up.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A test that changes a variable not listed here would leak its value into later tests.
    static constexpr const char* kVariables[] = {
        "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR", "PATH"};
    testsupport::TempDir temp_{"cmcore"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path dir_ = temp_.Path();
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> saved_; // put back in reverse
};

} // namespace

TEST_F(CoreTest, ProgramPathIsTheRunningExecutable) {
    const std::wstring path = Platform::ProgramPath();
    EXPECT_EQ(path, W(fs::read_symlink("/proc/self/exe")));
    // Ties the test to the binary's name: renaming the test executable means changing this string.
    EXPECT_EQ(fs::path(Text::ToUtf8(path)).filename(), "platform_tests");
    const std::wstring folder = Platform::ProgramFolder();
    EXPECT_EQ(folder.back(), L'/');
    // The folder, slash included, must be an exact prefix of the program path.
    EXPECT_EQ(path.substr(0, folder.size()), folder);
}

TEST_F(CoreTest, XdgFoldersFollowTheVariablesAndIgnoreRelativeOnes) {
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    EXPECT_EQ(Platform::ConfigHome(), W(dir_ / "cfg") + L"/");
    // A relative value counts as unset, so the answer falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(Platform::ConfigHome(), W(dir_ / ".config") + L"/");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Platform::DataHome(), W(dir_ / ".local/share") + L"/");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Platform::StateHome(), W(dir_ / ".local/state") + L"/");
}

TEST_F(CoreTest, StateFolderIsCreatedPrivateEvenWhenItExistedOpen) {
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    fs::create_directories(dir_ / "state/Clipmere");
    // chmod sets exactly 0755 whatever the umask, so the folder really starts out open to others.
    chmod((dir_ / "state/Clipmere").c_str(), 0755);
    // This call also tightens the rights, so the stat below has to come after it.
    EXPECT_EQ(Platform::StateFolder(), W(dir_ / "state/Clipmere") + L"/");
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "state/Clipmere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // None of a, b and data exists yet, so the whole chain must be created.
    setenv("XDG_DATA_HOME", (dir_ / "a/b/data").c_str(), 1);
    EXPECT_EQ(Platform::DataFolder(), W(dir_ / "a/b/data/Clipmere") + L"/");
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/data/Clipmere"));
}

TEST_F(CoreTest, SettingsFolderIsMadeOnAFreshAccountOrReportsWhyNot) {
    setenv("XDG_CONFIG_HOME", (dir_ / "fresh/config").c_str(), 1);
    const std::wstring folder = GetSettingsFolder();
    EXPECT_EQ(folder, W(dir_ / "fresh/config/Clipmere") + L"/");
    EXPECT_TRUE(fs::is_directory(dir_ / "fresh/config/Clipmere"));

    // A regular file as a parent makes folder creation fail even for root, which removing
    // permissions would not.
    WriteAll(dir_ / "blocker", "a file where a folder should be");
    setenv("XDG_CONFIG_HOME", (dir_ / "blocker/config").c_str(), 1);
    try {
        (void)GetSettingsFolder();
        FAIL() << "no exception";
    } catch (const Platform::Error& e) {
        EXPECT_EQ(e.Message(), L"Cannot create program settings folder.");
        EXPECT_STREQ(e.what(), "Cannot create program settings folder.");
    }
}

TEST_F(CoreTest, SpecialFoldersEndWithASeparator) {
    setenv("TMPDIR", dir_.c_str(), 1); // no trailing separator
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Temp), W(dir_) + L"/");
    // A relative TMPDIR is passed over in favour of /tmp/.
    setenv("TMPDIR", "not/absolute", 1);
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Temp), L"/tmp/");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::ProgramFiles), L"/usr/bin/");
    try {
        (void)GetSpecialFolder(12345);
        FAIL() << "no exception";
    } catch (const Platform::Error& e) {
        EXPECT_EQ(e.Message(), L"Cannot get folder.");
    }
}

TEST_F(CoreTest, UserFoldersComeFromTheUserDirsFile) {
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    // No file yet: the home folder, as xdg-user-dir answers.
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Music), W(dir_) + L"/");
    fs::create_directories(dir_ / "cfg");
    // Covers three kinds of entry: $HOME is expanded, the UTF-8 bytes C3 A9 become the single
    // character U+00E9, and a relative path is ignored in favour of the home folder. Music was
    // already asked for above, so its new answer also shows that the first one isn't kept.
    WriteAll(dir_ / "cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                          "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                          "XDG_VIDEOS_DIR=\"/srv/Vid\xC3\xA9os\"\n"
                                          "XDG_DOCUMENTS_DIR=\"relative\"\n");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Music), W(dir_ / "Musik") + L"/");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Videos), L"/srv/Vid\u00e9os/");
    EXPECT_EQ(Platform::UserFolder("XDG_DOCUMENTS_DIR"), W(dir_) + L"/");
    EXPECT_FALSE(fs::exists(dir_ / "Musik")); // asked, never created
}

TEST_F(CoreTest, AtomicFileReplacesTheTargetOnlyOnCommit) {
    const fs::path target = dir_ / "settings.xml";
    WriteAll(target, "old");
    chmod(target.c_str(), 0600);
    {
        Platform::AtomicFile file(W(target));
        file.Write("new ");
        file.Write(std::string(100000, 'x'));
        EXPECT_EQ(ReadAll(target), "old"); // untouched until the end
        EXPECT_TRUE(fs::exists(Text::ToUtf8(file.TempPath())));
        file.Commit();
    }
    EXPECT_EQ(ReadAll(target), "new " + std::string(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the replaced file's rights are kept
    // The temporary file lived in this folder or elsewhere, but after Commit only the target may
    // remain here.
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"settings.xml"});
}

TEST_F(CoreTest, AtomicFileAbandonedOrFailedLeavesTheOldFileAndNoLitter) {
    const fs::path target = dir_ / "project.Clipmere";
    WriteAll(target, "complete old project");
    {
        Platform::AtomicFile file(W(target));
        file.Write("half of a new proj");
        // Destroyed without Commit, as when writing throws halfway.
    }
    EXPECT_EQ(ReadAll(target), "complete old project");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"project.Clipmere"});

    // Missing parent folders are not created; the error is returned as a code.
    EXPECT_EQ(Platform::WriteFileAtomically(W(dir_ / "missing/folder/x"), "data"),
              Berr::CreateFailed);
    // A folder in the way of the rename: the write fails and the folder stays.
    fs::create_directory(dir_ / "taken");
    // The content makes it visible if the folder were emptied or replaced.
    WriteAll(dir_ / "taken/inside", "keep");
    EXPECT_EQ(Platform::WriteFileAtomically(W(dir_ / "taken"), "data"), Berr::RenameFailed);
    EXPECT_EQ(ReadAll(dir_ / "taken/inside"), "keep");
    // Neither failed write may leave a temporary file, nor the first one a "missing" folder.
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"project.Clipmere", "taken"}));
}

TEST_F(CoreTest, AtomicFileIsPrivateOrAsTheTargetFromTheStartAndStaleOnesGoAtTheNextSave) {
    struct Case {
        const char* name;
        int existing; // the target's rights, or -1 for a new file
        unsigned whileWriting, after;
    } cases[] = {
        {"private.Clipmere", 0600, 0600, 0600},
        {"shared.Clipmere", 0644, 0644, 0644},
        {"new.Clipmere", -1, 0600, 0666u & ~0022u},
    };
    // The umask belongs to the process and decides a new file's final rights, so it is fixed here:
    // 0666 without 0022 gives 0644. It is put back after the loop.
    const mode_t oldMask = umask(022);
    for (const Case& c : cases) {
        const fs::path target = dir_ / c.name;
        if (c.existing >= 0) {
            WriteAll(target, "old");
            chmod(target.c_str(), mode_t(c.existing));
        }
        Platform::AtomicFile file(W(target));
        struct stat st {};
        // Checked before the first Write, so the data is never in a file with wider rights than
        // expected.
        ASSERT_EQ(stat(Text::ToUtf8(file.TempPath()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.whileWriting) << c.name;
        file.Write("data");
        file.Commit();
        // For the new file the mode has now moved from 0600 to 0644; the two existing targets keep
        // theirs.
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after) << c.name;
    }
    umask(oldMask);

    // A save killed half-way leaves its temporary file (nobody holds it); one being written
    // by another writer is held. The next save of that file removes only the first, and
    // leaves other programs' files, even those of the very same shape, and the leftovers of
    // other targets (their own next save removes those).
    auto aged = [&](const char* name) {
        const fs::path path = dir_ / name;
        WriteAll(path, "someone's data");
        // An hour back, so the file looks like a leftover and not like a save in progress.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
        return path;
    };
    // The shape matched is a dot, the target's name, a dot, eight lower-case hex digits and .tmp.
    // The names below each miss it for this target: no digits, another target, a longer name, an
    // extra leading letter, upper-case digits.
    const fs::path stale = aged(".private.Clipmere.0badf00d.tmp");
    const fs::path others[] = {aged(".notes.tmp"), aged(".notes.txt.0badf00d.tmp"),
                               aged(".private.Clipmere.bak.0badf00d.tmp"),
                               aged(".xprivate.Clipmere.0badf00d.tmp"),
                               aged(".private.Clipmere.0BADF00D.tmp")};
    const fs::path otherTarget = aged(".new.Clipmere.0badf00d.tmp");
    {
        // A second writer on the same target, left uncommitted while another save goes through.
        Platform::AtomicFile busy(W(dir_ / "private.Clipmere"));
        const fs::path busyTemp = Text::ToUtf8(busy.TempPath());
        // Backdated too, so that its survival doesn't rest on a brand-new time stamp.
        fs::last_write_time(busyTemp, fs::last_write_time(busyTemp) - std::chrono::minutes(1));
        ASSERT_EQ(Platform::WriteFileAtomically(W(dir_ / "private.Clipmere"), "saved"), 0);
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(busyTemp));
        for (const fs::path& other : others)
            EXPECT_TRUE(fs::exists(other)) << other;
        EXPECT_TRUE(fs::exists(otherTarget));
    }
    // busy was destroyed without Commit, so it must not have disturbed the content saved
    // meanwhile.
    EXPECT_EQ(ReadAll(dir_ / "private.Clipmere"), "saved");
    ASSERT_EQ(Platform::WriteFileAtomically(W(dir_ / "new.Clipmere"), "saved too"), 0);
    EXPECT_FALSE(fs::exists(otherTarget));
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
}

TEST_F(CoreTest, AtomicFileWritesThroughALinkAndKeepsIt) {
    fs::create_directory(dir_ / "real");
    WriteAll(dir_ / "real/settings.xml", "old");
    fs::create_symlink(dir_ / "real/settings.xml", dir_ / "link.xml");
    ASSERT_EQ(Platform::WriteFileAtomically(W(dir_ / "link.xml"), "new"), 0);
    // Renaming over the link's own name would have turned it into a regular file and left the real
    // one old.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.xml"));
    EXPECT_EQ(ReadAll(dir_ / "real/settings.xml"), "new");
}

TEST_F(CoreTest, SpawnPassesEveryArgumentAsItIs) {
    // Blanks, quotes and shell syntax must reach the program as one argument each.
    const std::string tricky = "a b; touch pwned 'q' \"d\" $(x) `y` *";
    // touch makes one file per argument, so the folder listing shows exactly how the arguments
    // arrived. The bare name also needs a search through PATH.
    const auto pid = Platform::SpawnProgram(L"touch", {W(dir_ / tricky), W(dir_ / "plain")});
    ASSERT_TRUE(pid.has_value());
    // The child runs alongside the test, so its files may be checked only after this wait.
    EXPECT_EQ(Platform::WaitProgram(*pid), 0);
    EXPECT_TRUE(fs::exists(dir_ / tricky));
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{tricky, "plain"}));

    const auto failing = Platform::SpawnProgram(L"/bin/false", {});
    ASSERT_TRUE(failing.has_value());
    // A program that starts and fails gives its exit status here, while one that can't be started
    // gives no pid at all, as the next two checks show.
    EXPECT_EQ(Platform::WaitProgram(*failing), 1);
    EXPECT_FALSE(Platform::SpawnProgram(L"/no/such/program", {}).has_value());
    EXPECT_FALSE(Platform::SpawnProgram(L"no-such-program-anywhere", {}).has_value());
}

TEST_F(CoreTest, OpenDocumentHandsTheTextToXdgOpenAlone) {
    // A stand-in xdg-open early in PATH records what it was given.
    fs::create_directory(dir_ / "bin");
    const fs::path log = dir_ / "args.txt";
    WriteAll(dir_ / "bin/xdg-open",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.string() +
                 "'\n");
    chmod((dir_ / "bin/xdg-open").c_str(), 0755);
    setenv("PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);

    ASSERT_TRUE(Platform::OpenDocument(L"/music/My Song; rm -rf ~.mp3"));
    // Passed on unchanged, this would look like an option; the log is expected to show ./--help
    // instead.
    ASSERT_TRUE(Platform::OpenDocument(L"--help"));
    EXPECT_FALSE(Platform::OpenDocument(L""));
    // Each argument is logged as one line, so the count tells how many have arrived; a log not yet
    // created counts as zero.
    auto lines = [&] {
        const std::string text = ReadAll(log);
        return std::count(text.begin(), text.end(), '\n');
    };
    // The scripts may still be running when OpenDocument returns, so the log is polled: 400 rounds
    // of 5 ms, about two seconds at most.
    for (int i = 0; i < 400 && lines() < 2; ++i)
        usleep(5000);
    const std::string got = ReadAll(log);
    // Searched for and not compared whole, since the two scripts may write in either order.
    EXPECT_NE(got.find("/music/My Song; rm -rf ~.mp3\n"), std::string::npos) << got;
    EXPECT_NE(got.find("./--help\n"), std::string::npos) << got;
}
