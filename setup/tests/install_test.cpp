// The install steps and the removal that undoes them, run in this process against a private
// home, XDG folders and settings store, and the real packaged installer and uninstaller run
// as child processes. Menu entries are checked with desktop-file-validate.
#include "setup/installer/entry.h"
#include "setup/installer/install.h"
#include "setup/tests/testutil.h"
#include "setup/uninstaller/remove.h"

#include "platform/registry/registry.h"
#include "testsupport/support.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace SetupTest;
using namespace Setup;

namespace {

// A private home with its XDG folders for one test; the previous environment comes back after.
class PrivateHome : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values have to be taken before the setenv calls below replace them.
        for (const char* name : Vars)
            saved_.push_back(std::make_unique<testsupport::ScopedEnv>(name));
        home = dir.Path() / "home";
        // Only the home and its Desktop exist beforehand. The three XDG folders are merely named,
        // so a test starts with no settings, data or state on disk.
        fs::create_directories(home / "Desktop");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
    }
    void TearDown() override {
        // Popped one by one from the back, because a vector's destructor does not promise an order
        // for its elements.
        while (!saved_.empty())
            saved_.pop_back();
    }

    // Every regular file and link below the temporary folder, relative to it.
    std::vector<std::string> FilesLeft() const {
        // is_directory follows links, so a link to a folder would pass as a folder without the
        // is_symlink test. The iterator itself does not descend into links. Plain folders are not
        // reported, even empty ones, which is why tests check those separately.
        std::vector<std::string> left;
        for (auto& e : fs::recursive_directory_iterator(dir.Path()))
            if (!e.is_directory() || e.is_symlink())
                left.push_back(fs::relative(e.path(), dir.Path()).string());
        std::sort(left.begin(), left.end());
        return left;
    }

    static constexpr const char* Vars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "XDG_STATE_HOME"};
    TempDir dir;
    fs::path home;

private:
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> saved_; // put back in reverse
};

// Answers the questions from a script and keeps every text shown.
class ScriptedHost : public InstallHost, public RemoveHost {
public:
    // Messages are kept as "title: text" and questions as "title? text", in the order shown, so
    // one comparison covers the kind, the order and the number of dialogs.
    std::vector<std::string> shown;
    // Given to all questions alike; a test that declines sets it before the run.
    bool answer = true;
    void Message(const std::string& text, const std::string& title, InstallHost::Icon) override {
        shown.push_back(title + ": " + text);
    }
    bool AskYesNo(const std::string& text, const std::string& title, InstallHost::Icon) override {
        shown.push_back(title + "? " + text);
        return answer;
    }
    // The two host interfaces have Icon types of their own, which makes these separate overloads.
    // Both pairs feed the same list.
    void Message(const std::string& text, const std::string& title, RemoveHost::Icon) override {
        shown.push_back(title + ": " + text);
    }
    bool AskYesNo(const std::string& text, const std::string& title, RemoveHost::Icon) override {
        shown.push_back(title + "? " + text);
        return answer;
    }
};

// An empty line in the middle is kept, while a final line break adds none: "a\n\nb\n" gives "a",
// "" and "b". A carriage return would stay at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Searches for the marker by its full array size and copies the bytes behind it; the copy avoids
// reading a struct from an unaligned address. Without a marker the result is all zero, and with
// one the image must hold a complete block after it.
Details DetailsIn(const std::string& image) {
    const size_t at = image.find(std::string(DetailsMarker, sizeof DetailsMarker));
    Details d{};
    if (at != std::string::npos)
        std::memcpy(&d, image.data() + at + sizeof DetailsMarker, sizeof d);
    return d;
}

// A stand-in for the compiled installer: some program bytes around an empty Details block.
std::string BareInstaller() {
    // Only the version is filled in; the four numbers behind it are zero until cmpack writes them.
    // The filler on both sides consists of one repeated byte each, so the marker appears exactly
    // once and any change around the block is easy to detect.
    std::string block(DetailsMarker, sizeof DetailsMarker);
    std::string details(32, '\0');
    std::memcpy(details.data(), "1.56", 4);
    return std::string(5000, '\x7F') + block + details + std::string(3000, '\x90');
}

// Packs a small edition with cmpack and makes an InstallInfo that installs it below `parent`.
struct Edition {
    // Builds the input files, runs cmpack on them and then reads the result. The entry names given
    // here, and their order, are what the installation tests expect to find in the log.
    Edition(const fs::path& folder, const fs::path& parent) {
        WriteFile(folder / "bare", BareInstaller());
        // The script is made executable below, so that the mode can be followed through the
        // archive to the installed copy.
        WriteFile(folder / "files" / "clipmere", "#!/bin/sh\nexit 0\n");
        ::chmod((folder / "files" / "clipmere").c_str(), 0755);
        WriteFile(folder / "files" / "cmremove", SampleText(400, "remover"));
        WriteFile(folder / "files" / "plug.bxp", SampleText(200, "plug"));
        WriteFile(folder / "files" / "Clipmere.html", "<html><body>Help</body></html>\n");
        installer = folder / "cmsetup";
        const fs::path f = folder / "files";
        packed = testsupport::Tool({CMPACK_PATH, (folder / "bare").string(), installer.string(),
                                    "clipmere=" + (f / "clipmere").string(),
                                    "cmremove=" + (f / "cmremove").string(),
                                    "File/plug.bxp=" + (f / "plug.bxp").string(),
                                    "Help/Clipmere.html=" + (f / "Clipmere.html").string()});
        info.parentFolder = parent.string() + "/";
        info.modulePath = installer.string();
        // Read from the packed file, so it has to come after cmpack; the bare image still holds
        // zeros in these fields.
        info.details = DetailsIn(ReadFile(installer));
    }
    // Exit status of cmpack. A constructor cannot use the ASSERT macros, so a test has to check
    // this itself.
    int packed;
    fs::path installer;
    InstallInfo info;
};

int Validate(const fs::path& entry) {
    return testsupport::Tool({"desktop-file-validate", entry.string()});
}

} // namespace

TEST(Pack, FillsTheDetailsBlockAndAppendsAnArchiveUnzipAccepts) {
    TempDir dir;
    Edition edition(dir.Path(), dir.Path() / "opt");
    ASSERT_EQ(edition.packed, 0);
    const std::string image = ReadFile(edition.installer);
    const Details d = edition.info.details;
    EXPECT_EQ(DetailsVersion(d), "1.56");
    // The archive starts right where the bare installer ends, and the next check shows that
    // nothing follows it.
    EXPECT_EQ(d.archiveOffset, BareInstaller().size());
    EXPECT_EQ(d.archiveOffset + d.archiveLength, image.size());
    // Recomputes the checksum from the file on disk, over the same stretch that the block names.
    EXPECT_EQ(d.crc32, Crc32().Make(edition.installer.string(), d.archiveOffset, d.archiveLength));
    // The literals are the lengths of the two short files: 17 bytes of shell script and 31 bytes
    // of help page. The sum counts unpacked sizes.
    EXPECT_EQ(d.estimatedSize,
              17u + SampleText(400, "remover").size() + SampleText(200, "plug").size() + 31u);
    // The program bytes around the block are untouched.
    const std::string bare = BareInstaller();
    // Compares the 5000 filler bytes, the 16-byte marker and the 16 version bytes. The next 16
    // bytes are the numbers cmpack fills in, so the second comparison resumes at 5000 + 48.
    EXPECT_TRUE(image.compare(0, 5000 + 16 + 16, bare, 0, 5000 + 16 + 16) == 0);
    EXPECT_TRUE(image.compare(5000 + 48, 3000, bare, 5000 + 48, 3000) == 0);
    // Cut at the archive's offset because the offsets inside it count from its own first byte.
    WriteFile(dir.Path() / "slice.zip", image.substr(d.archiveOffset));
    EXPECT_EQ(testsupport::Tool({"unzip", "-tq", (dir.Path() / "slice.zip").string()}), 0);

    // Without exactly one block there is nothing to fill.
    WriteFile(dir.Path() / "none", std::string(100, 'x'));
    // Two complete images in a row carry two markers, which cmpack must refuse just like none.
    WriteFile(dir.Path() / "two", BareInstaller() + BareInstaller());
    WriteFile(dir.Path() / "f", "x");
    for (const char* bare : {"none", "two"})
        EXPECT_NE(
            testsupport::Tool({CMPACK_PATH, (dir.Path() / bare).string(),
                               (dir.Path() / "out").string(), "f=" + (dir.Path() / "f").string()}),
            0);
    // Both refusals happen before cmpack opens its output, so neither run may leave the file.
    EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

TEST_F(PrivateHome, InstallWritesFilesEntriesAndLogAndRemovalTakesThemAllAway) {
    Edition edition(dir.Path() / "build", dir.Path() / "opt");
    ASSERT_EQ(edition.packed, 0);
    InstallInfo& info = edition.info;
    ScriptedHost host;
    ASSERT_TRUE(DoInstall(info, host));
    EXPECT_TRUE(host.shown.empty());

    const std::string P = (dir.Path() / "opt" / "Clipmere").string() + "/";
    const std::string apps = (dir.Path() / "data" / "applications").string() + "/";
    const std::string config = (dir.Path() / "config").string() + "/";
    const std::string state = (dir.Path() / "state").string() + "/";
    EXPECT_EQ(ReadFile(P + "File/plug.bxp"), SampleText(200, "plug"));
    EXPECT_TRUE((fs::status(P + "clipmere").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);

    // Compared line by line, order included. Packed files appear in packing order, and the program
    // folder comes last, after everything inside it. The presets file is logged although it does
    // not exist yet, so a later removal covers it. The remove entry in the menu has no line here;
    // it is recorded in the uninstall entry, checked further down.
    const std::vector<std::string> expected = {
        "sxUnstallName=Clipmere v1.56",
        "sxFile=" + P + "unstall.log",
        "sxFile=" + P + "clipmere",
        "sxFile=" + P + "cmremove",
        "sxFile=" + P + "File/plug.bxp",
        "sxFile=" + P + "Help/Clipmere.html",
        "sxFile=" + home.string() + "/Desktop/Clipmere.desktop",
        "sxFolder=" + apps + "Clipmere/",
        "sxFile=" + apps + "Clipmere/Clipmere.desktop",
        "sxFile=" + apps + "Clipmere/Clipmere Help.desktop",
        "sxFolder=" + P + "File/",
        "sxFolder=" + P + "Effect/",
        "sxFolder=" + P + "Help/",
        "sxFile=" + config + "Clipmere/ClipmerePresets.xml",
        "sxFolder=" + config + "Clipmere/",
        "sxFolder=" + state + "Clipmere/",
        "sxRegistry=\\CU\\Software\\Brevix\\Clipmere",
        "sxFolder=" + P,
    };
    EXPECT_EQ(Lines(ReadFile(P + "unstall.log")), expected);

    const auto entry = ReadUninstallEntry("Clipmere v1.56");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->displayVersion, "1.56");
    EXPECT_EQ(entry->publisher, "Brevix Inc.");
    // Three quoted parts: the uninstaller, the program's name and the log. The quotes keep the
    // blank in the name, and any in the paths, from splitting an argument.
    EXPECT_EQ(entry->uninstallString,
              "\"" + P + "cmremove\" \"Clipmere v1.56\" \"" + P + "unstall.log\"");
    EXPECT_EQ(entry->estimatedSize, info.details.estimatedSize);
    EXPECT_EQ(entry->desktopEntry, apps + "clipmere-remove.desktop");
    std::string name;
    std::optional<std::string> log;
    // The command line after the program's own quoted path.
    const std::string& command = entry->uninstallString;
    // The search starts at 1 to skip the opening quote and finds the one that closes the program's
    // path. What is passed on begins with a blank, followed by the quoted name and log.
    ASSERT_TRUE(SplitCmdLine(command.substr(command.find('"', 1) + 1), name, log));
    EXPECT_EQ(name, "Clipmere v1.56");
    EXPECT_EQ(log, P + "unstall.log");

    for (const std::string& file :
         {home.string() + "/Desktop/Clipmere.desktop", apps + "Clipmere/Clipmere.desktop",
          apps + "Clipmere/Clipmere Help.desktop", apps + "clipmere-remove.desktop"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Validate(file), 0);
    }
    EXPECT_NE(ReadFile(apps + "clipmere-remove.desktop").find("Name=Remove Clipmere\n"),
              std::string::npos);

    // The editor has written settings and presets meanwhile.
    {
        // The inner block ends the key's lifetime before the removal below deletes the key.
        Registry::Key options;
        ASSERT_TRUE(options.Open(L"Software\\Brevix\\Clipmere\\Options", true));
        options.WriteInteger(L"AutoSave", 1);
    }
    WriteFile(config + "Clipmere/ClipmerePresets.xml", "<Presets/>");
    // Its state folder, where an auto-save copy lived until the project was saved.
    fs::create_directories(state + "Clipmere");

    // A fresh host, so that its list holds the texts of the removal alone.
    ScriptedHost remover;
    // Name and log are those split from the stored command line, so this takes the same route as a
    // removal started from the registered entry.
    RunUninstall(name, log, remover);
    EXPECT_EQ(remover.shown,
              (std::vector<std::string>{"Remove Clipmere v1.56? Remove Clipmere v1.56 now and all "
                                        "related presets and settings?",
                                        "Clipmere v1.56: Program is now removed."}));
    // Only the build inputs may remain. As the settings store and the menu folders lie below the
    // same temporary folder, anything forgotten there would show up in this list.
    EXPECT_EQ(FilesLeft(),
              (std::vector<std::string>{"build/bare", "build/cmsetup", "build/files/Clipmere.html",
                                        "build/files/clipmere", "build/files/cmremove",
                                        "build/files/plug.bxp"}));
    // FilesLeft does not report folders, so those that should have gone are checked by name.
    EXPECT_FALSE(fs::exists(P));
    EXPECT_FALSE(fs::exists(apps + "Clipmere"));
    EXPECT_FALSE(fs::exists(config + "Clipmere"));
    EXPECT_FALSE(fs::exists(state + "Clipmere"));
}

TEST_F(PrivateHome, ReinstallReplacesTheOldEntryAndFollowsTheChosenOptions) {
    Edition edition(dir.Path() / "build", dir.Path() / "opt");
    InstallInfo& info = edition.info;
    // A slash in the name asks for a nested folder, so both levels have to be created.
    info.programFolderName = "Brevix/Clipmere";
    info.addDesktop = false;
    info.addStartMenu = false;
    const std::string P = info.MakeFullPath();
    // Stands for an earlier install in the same folder. The key in capitals and the carriage
    // return check that the old name is read regardless of case and line ending; that name is what
    // links this log to the entry written below.
    WriteFile(P + "unstall.log", "SXUNSTALLNAME=Clipmere v1.00\r\nsxFile=/nowhere\n");
    UninstallValues old;
    old.displayName = "Clipmere v1.00";
    ASSERT_TRUE(WriteUninstallEntry("Clipmere v1.00", old));

    ScriptedHost host;
    ASSERT_TRUE(DoInstall(info, host));
    // The old version's entry must go when the new one is written, or the program would be listed
    // twice.
    EXPECT_FALSE(ReadUninstallEntry("Clipmere v1.00"));
    EXPECT_TRUE(ReadUninstallEntry("Clipmere v1.56"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "opt" / "Brevix" / "Clipmere" / "File"));
    EXPECT_FALSE(fs::exists(home / "Desktop" / "Clipmere.desktop"));
    // Neither shortcut was wanted, so the nested menu folder must not be created either.
    EXPECT_FALSE(fs::exists(dir.Path() / "data" / "applications" / "Brevix"));
    EXPECT_TRUE(TestInstalled(info, P + "unstall.log"));
}

TEST_F(PrivateHome, FailedInstallsShowTheirMessages) {
    Edition edition(dir.Path() / "build", dir.Path() / "opt");
    // `spoil` changes one thing in an otherwise valid InstallInfo, and `message` is the single
    // text the user should then see.
    struct Case {
        const char* what;
        std::function<void(InstallInfo&)> spoil;
        std::string message;
    };
    const std::string corrupt = "Install Error: " + ZipErrorText(XZip::Corrupt);
    const std::string folder = "Install Error: " + ZipErrorText(XZip::Folder);
    const Case cases[] = {
        {"altered archive",
         [&](InstallInfo& info) {
             std::string image = ReadFile(info.modulePath);
             // Flips one bit in the first file's data: the local header takes 30 bytes and the
             // name "clipmere" 8, so offset 40 is the third data byte. The structure stays valid,
             // and only a checksum can notice.
             image[info.details.archiveOffset + 40] ^= 1;
             WriteFile(dir.Path() / "altered", image);
             info.modulePath = (dir.Path() / "altered").string();
         },
         corrupt},
        {"bare installer without archive",
         [&](InstallInfo& info) {
             // The details are replaced together with the path, because those of the packed
             // installer would point beyond the end of the bare one.
             info.modulePath = (dir.Path() / "build" / "bare").string();
             info.details = DetailsIn(BareInstaller());
         },
         "Install Error: " + ZipErrorText(XZip::NoEnd)},
        {"quote in the path", [](InstallInfo& info) { info.programFolderName = "Clip\"mere"; },
         folder},
        {"line break in the path", [](InstallInfo& info) { info.programFolderName = "Clip\nmere"; },
         folder},
        {"file in place of the folder",
         [&](InstallInfo& info) {
             // An ordinary file already has the name of the program folder, so the folder cannot
             // be created.
             WriteFile(dir.Path() / "blocked" / "Clipmere", "a file");
             info.parentFolder = (dir.Path() / "blocked").string() + "/";
         },
         folder},
        {"no place to write",
         [](InstallInfo& info) { info.parentFolder = "/proc/clipmere-setup-test/"; },
         "Install Error: Access to the destination folder is not permitted.  This program must "
         "be installed by a user with administrator privileges or installed in a different "
         "\"user writeable\" folder (not Program Files)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, so that one case's change cannot reach the next.
        InstallInfo info;
        info.parentFolder = edition.info.parentFolder;
        info.modulePath = edition.info.modulePath;
        info.details = edition.info.details;
        c.spoil(info);
        ScriptedHost host;
        EXPECT_FALSE(DoInstall(info, host));
        // Exactly one message: a failure must not be followed by further warnings or by a success
        // text.
        EXPECT_EQ(host.shown, std::vector<std::string>{c.message});
        EXPECT_FALSE(ReadUninstallEntry("Clipmere v1.56"));
    }
}

// A silent install's warning goes to standard error as one line and stays in the install log,
// where the uninstaller passes over it.
TEST_F(PrivateHome, SilentWarningsGoToStandardErrorAndTheLog) {
    Edition edition(dir.Path() / "build", dir.Path() / "opt");
    ASSERT_EQ(edition.packed, 0);
    // A file where the settings folder should be: the uninstall entry cannot be stored.
    WriteFile(dir.Path() / "blocked", "x");
    ::setenv("XDG_CONFIG_HOME", (dir.Path() / "blocked").c_str(), 1);
    // An unnamed temporary file takes the place of standard error, so the host's output can be
    // read back.
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(err);
    SilentInstallHost host(edition.info, err);
    // The install still counts as successful, since the files are in place and only the
    // registration failed.
    EXPECT_TRUE(DoInstall(edition.info, host));
    // A stream that was written to has to be repositioned before it is read, and reading should
    // start at its beginning.
    std::rewind(err);
    char said[512] = {};
    const size_t n = std::fread(said, 1, sizeof said - 1, err);
    std::fclose(err);
    const std::string warning = "Clipmere v1.56: Unable to find uninstall program.  Program "
                                "will have to be uninstalled manually.";
    EXPECT_EQ(std::string(said, n), "cmsetup: " + warning + "\n");
    const fs::path P = dir.Path() / "opt" / "Clipmere";
    const auto log = Lines(ReadFile(P / "unstall.log"));
    EXPECT_NE(std::find(log.begin(), log.end(), "sxMessage=" + warning), log.end());

    ::setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
    // The settings folder is usable again at this point, so the removal runs under normal
    // conditions.
    ScriptedHost remover;
    RunUninstall("Clipmere v1.56", (P / "unstall.log").string(), remover);
    EXPECT_EQ(remover.shown.back(), "Clipmere v1.56: Program is now removed.");
    // The question and the final text only: the sxMessage line in the log is neither shown again
    // nor reported as something left behind.
    EXPECT_EQ(remover.shown.size(), 2u);
    EXPECT_FALSE(fs::exists(P));
}

TEST_F(PrivateHome, ReadOnlyParentOffersShortcutsOnlyForTheSameVersion) {
    // Permission bits do not stop root, so the refusal this test needs would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    Edition edition(dir.Path() / "build", dir.Path() / "opt");
    InstallInfo& info = edition.info;
    const std::string P = info.MakeFullPath();
    fs::create_directories(P);
    const std::string access = "Install Error: Access to the destination folder is not permitted.  "
                               "This program must be installed by a user with administrator "
                               "privileges or installed in a different \"user writeable\" folder "
                               "(not Program Files).";
    for (const char* version : {"Clipmere v1.56", "Clipmere v1.55"}) {
        SCOPED_TRACE(version);
        // The previous round left the parent read-only; it is opened again while the log is
        // rewritten.
        fs::permissions(dir.Path() / "opt", fs::perms::owner_all);
        WriteFile(P + "unstall.log", std::string("sxUnstallName=") + version + "\n");
        // Only the parent loses its write bit. The program folder below keeps its own permissions.
        fs::permissions(dir.Path() / "opt", fs::perms::owner_read | fs::perms::owner_exec);
        ScriptedHost host;
        const bool same = std::string(version) == "Clipmere v1.56";
        // With the same version already in place the installer offers the personal part alone, and
        // the scripted Yes makes that a success. With another version nothing is offered and the
        // install fails.
        EXPECT_EQ(DoInstall(info, host), same);
        ASSERT_EQ(host.shown.size(), 1u);
        if (same) {
            EXPECT_NE(host.shown[0].find("Install user presets, settings, and shortcuts only?"),
                      std::string::npos);
            EXPECT_TRUE(fs::exists(home / "Desktop" / "Clipmere.desktop"));
        } else {
            EXPECT_EQ(host.shown[0], access);
        }
    }
    // Write access has to come back, or the temporary folder could not be emptied afterwards.
    fs::permissions(dir.Path() / "opt", fs::perms::owner_all);
}

TEST(FreeSpace, ProbesTheNearestExistingFolderWithAFileOfItsOwn) {
    TempDir dir;
    const std::string missing = (dir.Path() / "not" / "yet").string() + "/";
    // Two levels of the path do not exist, so the probe has to climb to the temporary folder. 0
    // means the space suffices.
    EXPECT_EQ(ProbeFreeSpace(missing, 1), 0);
    // No disk can hold this many bytes, so the probe reports the write failure. The line after it
    // cannot even create its file, which gives a different code.
    EXPECT_EQ(ProbeFreeSpace(missing, UINT64_MAX), XFile::Write);
    EXPECT_EQ(ProbeFreeSpace("/proc/clipmere-setup-test/", 1), XFile::Open);
    // Nothing is left of the probe, and the missing folders are not made by it.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(InstallTexts, SwitchesNamesPathsAndReplacement) {
    // The switch is looked for inside the arguments, so "a-sb" counts as well. Case matters, and a
    // leading slash is no substitute for the hyphen.
    const std::pair<std::vector<std::string>, bool> switches[] = {
        {{"-s"}, true},  {{"-q"}, true}, {{"-silent"}, true}, {{"x", "a-sb"}, true},
        {{"-S"}, false}, {{}, false},    {{"/s"}, false},
    };
    for (const auto& [args, silent] : switches)
        EXPECT_EQ(IsSilentCommandLine(args), silent);

    // A slash may separate two names but may not stand first or be doubled. The other refused
    // names hold a backslash, one of the characters : * ? < > | and the double quote, or a control
    // character.
    const std::pair<const char*, bool> names[] = {
        {"Clipmere", true},   {"Brevix/Clipmere", true},
        {"/Clipmere", false}, {"a//b", false},
        {"a\\b", false},      {"a:b", false},
        {"a*b", false},       {"a?b", false},
        {"a<b>", false},      {"a|b", false},
        {"a\"b", false},      {"tab\tname", false},
    };
    for (const auto& [name, ok] : names)
        EXPECT_EQ(IsAcceptableFolderName(name), ok) << name;

    // An install path has to be absolute; a ".." part or a control character disqualifies it.
    EXPECT_TRUE(IsAcceptableInstallPath("/home/u/.local/opt/Clipmere/"));
    EXPECT_FALSE(IsAcceptableInstallPath("relative/Clipmere/"));
    EXPECT_FALSE(IsAcceptableInstallPath("/home/u/../x/"));
    EXPECT_FALSE(IsAcceptableInstallPath("/home/u/x\r/"));

    EXPECT_EQ(Replace("%ProgDir%File/", "%ProgDir%", "/opt/C/", 100), "/opt/C/File/");
    EXPECT_EQ(Replace("a%X%b%X%", "%X%", "-", 100), "a-b-");
    // The limit of 2 does not matter here, because nothing is replaced. On the next line the
    // result would have 7 characters where 3 are allowed, and there is no result at all.
    EXPECT_EQ(Replace("plain", "%X%", "-", 2), "plain");
    EXPECT_FALSE(Replace("%X%", "%X%", "toolong", 3));

    TempDir dir;
    // Key case and a carriage return are tolerated. The name "Clip" is not taken for the
    // program's, and a log that starts with another key has no version.
    const std::pair<std::string, std::optional<std::string>> logs[] = {
        {"sxUnstallName=Clipmere v1.56\nsxFile=x\n", "Clipmere v1.56"},
        {"SXUNSTALLNAME=Clipmere v2\r\n", "Clipmere v2"},
        {"sxUnstallName=Clip\n", std::nullopt},
        {"sxFile=/x\n", std::nullopt},
    };
    for (const auto& [text, name] : logs) {
        WriteFile(dir.Path() / "unstall.log", text);
        EXPECT_EQ(GetCurrentLogVersion((dir.Path() / "unstall.log").string()), name) << text;
    }
    EXPECT_FALSE(GetCurrentLogVersion((dir.Path() / "none.log").string()));
}

TEST(DesktopEntries, ExecArgumentsAreQuotedAndEscaped) {
    EXPECT_EQ(DesktopExecArg("/opt/Clipmere/cmremove"), "/opt/Clipmere/cmremove");
    EXPECT_EQ(DesktopExecArg("Clipmere v1.56"), "\"Clipmere v1.56\"");
    // A percent sign introduces a field code in an Exec line, so a literal one is doubled.
    EXPECT_EQ(DesktopExecArg("/a/100%/b"), "/a/100%%/b");
    // Two layers of escaping: inside quotes the dollar sign and the backquote need a backslash,
    // and that backslash is doubled again because the whole value is itself an escaped string.
    EXPECT_EQ(DesktopExecArg("/a $HOME/`x`"), "\"/a \\\\$HOME/\\\\`x\\\\`\"");
    // An empty argument needs its quotes, or it would vanish from the command line.
    EXPECT_EQ(DesktopExecArg(""), "\"\"");
    TempDir dir;
    const std::string entry = (dir.Path() / "odd.desktop").string();
    // Combines blank, dollar sign, percent sign, backslash and apostrophe in one entry, so that
    // the outside validator judges the escaping as well as the literals above.
    ASSERT_TRUE(WriteFresh(entry,
                           "[Desktop Entry]\nType=Application\nName=Odd\nExec=" +
                               DesktopExecArg("/tmp/a b/$x/100%/c\\d") + " " +
                               DesktopExecArg("it's") + "\n",
                           0644));
    EXPECT_EQ(Validate(entry), 0);
}

// ---- Removal ---------------------------------------------------------------------------------

TEST(Uninstall, SplitsItsCommandLine) {
    struct Case {
        const char* line;
        bool ok;
        std::string name;
        std::optional<std::string> log;
    };
    // The name must be a complete quoted word; without its closing quote the line is refused. The
    // log is treated more leniently: it may be absent, and one without a closing quote runs to the
    // end of the line. Anything after the log is ignored.
    const Case cases[] = {
        {"\"Clipmere v1.56\" \"/opt/C/unstall.log\"", true, "Clipmere v1.56", "/opt/C/unstall.log"},
        {"\"Clipmere v1.56\"", true, "Clipmere v1.56", std::nullopt},
        {"\"Clipmere\" \"/opt/C/unstall.log\" cl*ne", true, "Clipmere", "/opt/C/unstall.log"},
        {"\"Clipmere\" \"/open", true, "Clipmere", "/open"},
        {"Clipmere", false, "", std::nullopt},
        {"\"Clipmere", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string name;
        std::optional<std::string> log;
        EXPECT_EQ(SplitCmdLine(c.line, name, log), c.ok) << c.line;
        // After a refusal the two outputs are not compared.
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(log, c.log);
        }
    }
}

TEST_F(PrivateHome, RemovalStaysInsideItsFoldersAndNeverFollowsLinks) {
    const fs::path P = dir.Path() / "opt" / "Clipmere";
    const fs::path outside = dir.Path() / "outside";
    WriteFile(outside / "victim.txt", "keep");
    WriteFile(outside / "deep" / "victim.txt", "keep");
    WriteFile(P / "clipmere", "x");
    WriteFile(P / "cmremove", "x");
    // A link stands where the log expects the folder "File", so "File/victim.txt" leads outside
    // without any ".." in it.
    fs::create_directory_symlink(outside, P / "File");
    // This link is itself a logged item: it should be deleted, and the file it points to kept.
    fs::create_symlink(outside / "victim.txt", P / "link.txt");
    const std::string p = P.string() + "/";
    // After three ordinary files, with the key in varying case, the log tries to get out: through
    // the linked folder, with "..", by an absolute path, through a link to a file and with a name
    // of 5000 characters. The folder lines then name the link, a folder elsewhere and finally the
    // program folder.
    const std::string log = "sxUnstallName=Clipmere v1.56\n"
                            "sxFile=" +
                            p +
                            "unstall.log\n"
                            "SXFILE=" +
                            p +
                            "clipmere\n"
                            "sxfile=" +
                            p +
                            "cmremove\n"
                            "sxFile=" +
                            p +
                            "File/victim.txt\n"
                            "sxFile=" +
                            p +
                            "../../outside/victim.txt\n"
                            "sxFile=" +
                            outside.string() +
                            "/victim.txt\n"
                            "sxFile=" +
                            p +
                            "link.txt\n"
                            "sxFile=" +
                            p + std::string(5000, 'l') +
                            "\n"
                            "sxFolder=" +
                            p +
                            "File/\n"
                            "sxFolder=" +
                            outside.string() +
                            "/deep/\n"
                            "sxFolder=" +
                            p + "\n";
    WriteFile(P / "unstall.log", log);
    UninstallValues values;
    values.displayName = "Clipmere v1.56";
    ASSERT_TRUE(WriteUninstallEntry("Clipmere v1.56", values));

    ScriptedHost host;
    // The name differs in case from both the log and the registered entry and must still match
    // them. The dialogs show it as it was passed in.
    RunUninstall("clipmere V1.56", (P / "unstall.log").string(), host);
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
    EXPECT_EQ(ReadFile(outside / "deep" / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(P / "clipmere"));
    EXPECT_FALSE(fs::exists(P / "link.txt"));
    // The file behind the link in place of a folder is not reached and counts as left; the
    // link cannot be removed as a folder, so the folders stay.
    EXPECT_TRUE(fs::is_symlink(P / "File"));
    // Files and folders that could not be removed are reported in one message each, however many
    // there are, and the closing text still follows.
    EXPECT_EQ(host.shown,
              (std::vector<std::string>{"Remove clipmere V1.56? Remove clipmere V1.56 now and all "
                                        "related presets and settings?",
                                        "Remove clipmere V1.56: Not all files could be removed.",
                                        "Remove clipmere V1.56: Not all folders could be removed.",
                                        "clipmere V1.56: Program is now removed."}));
    // The entry goes even though some items stayed, so the program is no longer listed.
    EXPECT_FALSE(ReadUninstallEntry("Clipmere v1.56"));
}

TEST_F(PrivateHome, RemovalOfKeysKeepsToTheMakersNames) {
    {
        Registry::Key key;
        ASSERT_TRUE(key.Open(L"Software\\Brevix\\Clipmere\\Options", true));
        key.WriteString(L"A", L"1");
        ASSERT_TRUE(key.Open(L"Software\\Other\\Thing", true));
        key.WriteString(L"B", L"2");
        // Keep shares the maker's branch with the program's key, so its survival shows that the
        // root named in a log line is respected.
        ASSERT_TRUE(key.Open(L"Software\\Brevix\\Keep", true));
        key.WriteString(L"C", L"3");
    }
    const fs::path P = dir.Path() / "opt" / "Clipmere";
    // Only the third line may take effect. The others name a foreign maker, an unknown root, a
    // different root and a key that does not exist; all of them are passed over without a message.
    WriteFile(P / "unstall.log", "sxUnstallName=Clipmere v1.56\n"
                                 "sxRegistry=\\CU\\Software\\Other\\Thing\n"
                                 "sxRegistry=\\XX\\Software\\Brevix\\Keep\n"
                                 "SXREGISTRY=\\CU\\Software\\Brevix\\Clipmere\n"
                                 "sxRegistry=\\LM\\Software\\Brevix\\Keep\n"
                                 "sxRegistry=\\CU\\Software\\Brevix\\Missing\n");
    ScriptedHost host;
    RunUninstall("Clipmere v1.56", (P / "unstall.log").string(), host);
    EXPECT_FALSE(Registry::KeyExists(L"Software\\Brevix\\Clipmere"));
    EXPECT_TRUE(Registry::KeyExists(L"Software\\Other\\Thing"));
    EXPECT_TRUE(Registry::KeyExists(L"Software\\Brevix\\Keep"));
    EXPECT_EQ(host.shown.size(), 2u); // the question and the final message
}

TEST_F(PrivateHome, RemovalEdgeCasesOfTheLogAndTheCommandLine) {
    const fs::path P = dir.Path() / "opt" / "Clipmere";
    const std::string p = P.string() + "/";
    const std::string title = "Remove Clipmere v1.56";
    const std::string question =
        title + "? " + title + " now and all related presets and settings?";
    // Shown when the log does not belong to the installed version, or when no log was named. The
    // list entry is dropped while the files stay.
    const std::string mismatch = title + ": Cannot find the program.  A different version of the "
                                         "software may have been installed.\n\nThis item will be "
                                         "removed from the list.";
    const std::string removed = "Clipmere v1.56: Program is now removed.";
    // Shown when the log cannot be read as one. Unlike after a mismatch, the entry is kept, so the
    // removal can be tried again.
    const std::string fileError =
        title + ": A file error occurred while trying to remove the program.";
    struct Case {
        const char* what;
        std::optional<std::string> log; // the log's text; nothing: no log file
        // False means the uninstaller is started without a log path, which differs from a path to
        // a file that does not exist.
        bool passLog;
        bool answer;
        std::vector<std::string> shown;
        bool entryStays;
        bool clipmereStays;
    };
    const std::string full = "sxUnstallName=Clipmere v1.56\nsxFile=" + p + "unstall.log\n" +
                             "sxFile=" + p + "clipmere\n";
    // An empty line ends the log, so the program file named after it stays although the removal
    // reports success. The overlong name line has 28 + 80 = 108 bytes and, cut at 99, no longer
    // matches.
    const Case cases[] = {
        {"declined", full, true, false, {question}, true, true},
        {"no log path", full, false, true, {question, mismatch, removed}, false, true},
        {"empty third line",
         "sxUnstallName=Clipmere v1.56\nsxFile=" + p + "unstall.log\n\nsxFile=" + p + "clipmere\n",
         true,
         true,
         {question, removed},
         false,
         true},
        {"other version",
         "sxUnstallName=Clipmere v1.00\nsxFile=" + p + "clipmere\n",
         true,
         true,
         {question, mismatch, removed},
         false,
         true},
        {"name line beyond 99 bytes",
         "sxUnstallName=Clipmere v1.56" + std::string(80, ' ') + "\nsxFile=" + p + "clipmere\n",
         true,
         true,
         {question, mismatch, removed},
         false,
         true},
        {"not a log", "sxFile=" + p + "clipmere\n", true, true, {question, fileError}, true, true},
        {"no log file", std::nullopt, true, true, {question, fileError}, true, true},
        {"whole log", full, true, true, {question, removed}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, including a log that this case may not want.
        fs::remove_all(P);
        WriteFile(P / "clipmere", "program");
        if (c.log) WriteFile(P / "unstall.log", *c.log);
        UninstallValues values;
        values.displayName = "Clipmere v1.56";
        ASSERT_TRUE(WriteUninstallEntry("Clipmere v1.56", values));
        ScriptedHost host;
        host.answer = c.answer;
        RunUninstall("Clipmere v1.56",
                     c.passLog ? std::optional<std::string>(p + "unstall.log") : std::nullopt,
                     host);
        EXPECT_EQ(host.shown, c.shown);
        // Whether the entry and the program file remain is checked independently of the texts, as
        // the cases combine them differently.
        EXPECT_EQ(ReadUninstallEntry("Clipmere v1.56").has_value(), c.entryStays);
        EXPECT_EQ(fs::exists(P / "clipmere"), c.clipmereStays);
        // Some cases keep the entry, so it is deleted here before the next one writes its own.
        DeleteUninstallEntry("Clipmere v1.56");
    }
}

// A log path that names no regular file (a folder, a pipe nobody writes to) is a file error at
// once, never a wait or an endless read; a log too large for memory is said so. Either way
// nothing is removed and the uninstall entry stays.
TEST_F(PrivateHome, RemovalRefusesALogItCannotReadWhole) {
    const fs::path P = dir.Path() / "opt" / "Clipmere";
    const std::string title = "Remove Clipmere v1.56";
    const std::string question =
        title + "? " + title + " now and all related presets and settings?";
    const std::string fileError =
        title + ": A file error occurred while trying to remove the program.";
    const std::string noMemory = title + ": Insufficient memory to remove the program.";
    const fs::path log = P / "unstall.log";
    struct Case {
        const char* what;
        // Puts the unreadable thing at the log's path. Each case begins with an empty program
        // folder, so nothing is in its way.
        void (*make)(const fs::path&);
        bool memoryLimited;
        std::string said;
    };
    // Opening a pipe for reading normally blocks until someone writes to it, so a plain open would
    // hang here. The folder and the pipe give the ordinary file error, the oversized log its own
    // text.
    const Case cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directories(at); }, false, fileError},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false,
         fileError},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers reserve more address space than any limit leaves them.
        {"larger than memory allows",
         [](const fs::path& at) {
             WriteFile(at, "sxUnstallName=Clipmere v1.56\n");
             // 8 GiB: the valid first line is followed by zeros, so only the size can be the
             // reason for the refusal.
             fs::resize_file(at, uintmax_t(8) << 30); // sparse: no disk is used
         },
         true, noMemory},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(P);
        WriteFile(P / "clipmere", "program");
        c.make(log);
        UninstallValues values;
        values.displayName = "Clipmere v1.56";
        ASSERT_TRUE(WriteUninstallEntry("Clipmere v1.56", values));
        ScriptedHost host;
        rlimit old{};
        // Read in all cases, because the limit is set back unconditionally after the run.
        ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
        if (c.memoryLimited) {
            // Room for the test as it stands and a little more, far less than the log.
            std::ifstream status("/proc/self/status");
            std::string word;
            uintmax_t kb = 0;
            // Reads word by word up to the "VmSize:" label and takes the number behind it, the
            // present address space in kB.
            while (status >> word)
                if (word == "VmSize:" && status >> kb) break;
            ASSERT_GT(kb, 0u);
            rlimit lower = old;
            // The shift turns kB into bytes, and 1 GiB is added: enough for the process to go on,
            // far too little for 8 GiB. Only the soft limit changes, so it can be raised again
            // without privileges.
            lower.rlim_cur = static_cast<rlim_t>((kb << 10) + (uintmax_t(1) << 30));
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &lower), 0);
        }
        RunUninstall("Clipmere v1.56", log.string(), host);
        // Lifted right after the run, before the comparisons below need memory of their own.
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
        EXPECT_EQ(host.shown, (std::vector<std::string>{question, c.said}));
        EXPECT_TRUE(ReadUninstallEntry("Clipmere v1.56").has_value());
        EXPECT_TRUE(fs::exists(P / "clipmere"));
        DeleteUninstallEntry("Clipmere v1.56");
    }
}

namespace {

// Runs the packaged programs as child processes of an ordinary user with an environment of
// their own and no display. As root the installer would choose /opt, so it drops to nobody;
// the build folder may be closed to other users, so programs run from copies in an open
// folder.
class Children {
public:
    Children() {
        // The child may run as a different user, who must be able to reach the programs in this
        // folder.
        Open(bin_.Path());
        if (::geteuid() == 0) {
            // Without setpriv root cannot be dropped, and the tests skip themselves by asking
            // Usable. For an ordinary user the prefix stays empty and the commands run as they
            // are.
            usable_ = testsupport::HaveTool("setpriv");
            as_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        }
    }
    [[nodiscard]] bool Usable() const { return usable_; }
    // A copy of `bytes` that the child's user may run.
    [[nodiscard]] fs::path Program(const std::string& name, const std::string& bytes) const {
        // The installer tests use one name for many images, so a later copy takes the place of an
        // earlier one.
        const fs::path to = bin_.Path() / name;
        WriteFile(to, bytes);
        fs::permissions(to, static_cast<fs::perms>(0755));
        return to;
    }
    // The arguments that run `program` for a user whose home is `home`, with `extra` settings
    // (blank-separated NAME=value words) after the usual ones, then `args`.
    [[nodiscard]] std::vector<std::string> Run(const fs::path& home, const fs::path& program,
                                               const std::string& extra = {},
                                               const std::vector<std::string>& args = {}) const {
        // Builds the command from the outside in: first the change of user, then "env -i", which
        // clears the environment and with it any display variable, and then the few settings the
        // child gets.
        std::vector<std::string> command = testsupport::Words({}, as_);
        command.insert(command.end(), {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                       "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                       "XDG_DATA_HOME=" + (home / ".local/share").string()});
        // Placed after the usual settings because env lets the last assignment win; this is how a
        // case replaces HOME.
        command = testsupport::Words(command, extra);
        command.push_back(program.string());
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    // The same, stopped after 30 seconds.
    [[nodiscard]] std::vector<std::string>
    RunTimed(const fs::path& home, const fs::path& program, const std::string& extra = {},
             const std::vector<std::string>& args = {}) const {
        // timeout ends with status 124 when the time is up, which sets a hang apart from the
        // installer's own failure status 1.
        std::vector<std::string> command = {"timeout", "30"};
        const std::vector<std::string> run = Run(home, program, extra, args);
        command.insert(command.end(), run.begin(), run.end());
        return command;
    }
    // A folder the child's user may write in.
    static void Open(const fs::path& folder) { fs::permissions(folder, fs::perms::all); }

private:
    TempDir bin_;
    std::string as_;
    bool usable_ = true;
};

// The compiled installer with `archive` appended and its Details block filled, as the
// packaging step does it.
std::string Package(std::string bare, const std::string& archive, uint32_t estimated) {
    // The bare image must contain the marker, as the position found here is used unchecked for
    // writing the block back.
    const size_t at = bare.find(std::string(DetailsMarker, sizeof DetailsMarker));
    // Starts from the block already in the image, so the version survives and only the four
    // numbers are replaced.
    Details d = DetailsIn(bare);
    d.crc32 = Crc32().Update(0, archive.data(), archive.size());
    d.estimatedSize = estimated;
    // Taken before the archive is appended, when the size of the image still equals the archive's
    // offset.
    d.archiveOffset = static_cast<uint32_t>(bare.size());
    d.archiveLength = static_cast<uint32_t>(archive.size());
    std::memcpy(bare.data() + at + sizeof DetailsMarker, &d, sizeof d);
    return bare + archive;
}

// Every path below `root` with its type and permission bits.
// The files (not folders) under `root`, sorted.
std::vector<std::string> FilesIn(const fs::path& root) {
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// lstat describes a link itself rather than its target. The mode is printed in octal with its type
// bits, so an open folder "home" reads "home 40777". Contents are not compared.
std::vector<std::string> Snapshot(const fs::path& root) {
    std::vector<std::string> all;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::ostringstream line;
        line << fs::relative(e.path(), root).string() << " " << std::oct << st.st_mode;
        all.push_back(line.str());
    }
    std::sort(all.begin(), all.end());
    return all;
}

} // namespace

// The packaged installer run silently with no display, on a good archive and on the damaged
// and hostile ones a download or a packager can hand it. Every run ends within 30 s; a failed
// one says why in one line on standard error. One refused before extracting leaves the home as
// it found it; one that fails while extracting leaves what it extracted and logged, which the
// uninstaller then takes away.
TEST(PackagedInstaller, SilentInstallNeverWaitsAndAFailedOneLeavesOnlyWhatItLogged) {
    Children children;
    if (!children.Usable()) GTEST_SKIP() << "setpriv is needed to drop root";
    const fs::path removeDriver = children.Program("remove_driver", ReadFile(REMOVE_DRIVER_PATH));
    const std::string bare = ReadFile(CMSETUP_BARE_PATH);
    // Taken from the compiled installer, so the expected names follow the version it was built
    // with.
    const std::string name = "Clipmere v" + DetailsVersion(DetailsIn(bare));

    // Modes a careless packager left: set-id bits and writable by everybody.
    const std::string script = "#!/bin/sh\nexit 0\n";
    // A valid set of four files that the hostile cases add to. One mode carries both set-id bits
    // and write access for everybody, another is writable by everybody; the successful case checks
    // that neither survives.
    const auto addGood = [&](ZipBuilder& zip) {
        zip.Add("clipmere", script, {.unixMode = 0100755});
        zip.Add("cmremove", SampleText(400, "remover"), {.method = 8, .unixMode = 0106777});
        zip.Add("File/plug.bxp", SampleText(200, "plug"), {.method = 8, .unixMode = 0100666});
        zip.Add("Help/Clipmere.html", "<html></html>\n", {.unixMode = 0100644});
    };
    // The final 14 is the length of the short help page.
    const uint32_t goodSize = static_cast<uint32_t>(
        script.size() + SampleText(400, "remover").size() + SampleText(200, "plug").size() + 14);
    const auto archive = [&](const std::function<void(ZipBuilder&)>& add) {
        ZipBuilder zip;
        add(zip);
        return zip.Finish();
    };
    const std::string good = Package(bare, archive(addGood), goodSize);

    // A zip bomb: entries that declare 4 GiB each, more of them than the disk has room for.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(fs::temp_directory_path().c_str(), &vfs), 0);
    // Counts the blocks available to ordinary users, as the child is one.
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::string bomb = archive([&](ZipBuilder& zip) {
        // Two entries more than the quotient, so the declared total always exceeds the free space:
        // with 10 GiB free the quotient is 2 and four entries declare about 16 GiB. The real data
        // of each is an empty deflate stream of two bytes.
        for (uint64_t i = 0; i <= free / 0xFFFFFFFFu + 1; ++i)
            zip.Add(
                "bomb" + std::to_string(i), "",
                {.method = 8, .declaredSize = 0xFFFFFFFF, .packed = std::string("\x03\x00", 2)});
    });

    const std::string error = "cmsetup: Install Error: ";
    const std::string damaged = error + ZipErrorText(XZip::Corrupt);
    const std::string access =
        error + "Access to the destination folder is not permitted.  This program must be "
                "installed by a user with administrator privileges or installed in a different "
                "\"user writeable\" folder (not Program Files).";
    struct Case {
        const char* what;
        std::string installer;
        std::string line; // empty: the install succeeds
        std::function<void(const fs::path& home)> prepare = {};
        std::string env = {};
        // Decides which aftermath is checked: the strict one, where the folder tree is unchanged,
        // or the one where logged files remain.
        bool extracted = false; // failed while extracting: what it made so far stays, logged
    };
    std::string altered = good;
    altered[bare.size() + 40] ^= 1;
    // An archive made by zip whose first central header was damaged after packaging: the
    // installer's checksum check refuses it as damaged before the directory is read.
    std::string centralDamaged;
    {
        TempDir src;
        WriteFile(src.Path() / "clipmere", script);
        WriteFile(src.Path() / "cmremove", SampleText(400, "remover"));
        const std::string zipped = (src.Path() / "made.zip").string();
        EXPECT_EQ(testsupport::ToolWith({"zip", "-q", "-X", zipped, "clipmere", "cmremove"},
                                        {.folder = src.Path()}),
                  0);
        centralDamaged = Package(bare, ReadFile(zipped), goodSize);
        // The search starts behind the installer's own bytes, which may contain the same signature
        // as part of its zip code.
        const size_t first = centralDamaged.find(std::string("PK\x01\x02", 4), bare.size());
        EXPECT_NE(first, std::string::npos);
        if (first != std::string::npos) centralDamaged[first + 1] = 'X';
    }
    const Case cases[] = {
        {"good archive", good, ""},
        {"truncated download", good.substr(0, good.size() - 200),
         error + ZipErrorText(XZip::NoEnd)},
        {"altered after packaging", altered, damaged},
        {"central directory damaged after packaging", centralDamaged, damaged},
        {"entry with a bad CRC",
         Package(bare, archive([&](ZipBuilder& zip) {
                     addGood(zip);
                     // The checksum of the whole archive is computed over these bytes as they are,
                     // so it agrees. The wrong CRC comes to light only when this last entry is
                     // extracted, after the good files have been written.
                     zip.Add("Help/more.html", SampleText(50), {.method = 8, .corruptCrc = true});
                 }),
                 goodSize),
         damaged,
         {},
         {},
         true},
        {"zip bomb", Package(bare, bomb, goodSize),
         error + "There is not enough free space available to install the program.  Continue "
                 "installation anyway? No"},
        {"overlapping entries",
         Package(bare, archive([&](ZipBuilder& zip) {
                     addGood(zip);
                     // Gives data that is already in the archive further names, so a few bytes
                     // could be unpacked many times over.
                     zip.Alias("File/copy1.bxp", 2);
                     zip.Alias("File/copy2.bxp", 2);
                 }),
                 goodSize),
         damaged},
        {"traversal entry",
         Package(bare, archive([&](ZipBuilder& zip) {
                     addGood(zip);
                     // From the program folder this leads up to ".local" in the home, still below
                     // the test's folder, so the snapshot would reveal the file if it were
                     // written.
                     zip.Add("../../escape.sh", script, {.unixMode = 0100755});
                 }),
                 goodSize),
         damaged},
        {"entry named like the install log",
         Package(bare, archive([&](ZipBuilder& zip) {
                     // Extracted, this entry would replace the installer's own record of what to
                     // remove, so its name is reserved.
                     zip.Add("unstall.log", "sxUnstallName=" + name + "\n");
                     addGood(zip);
                 }),
                 goodSize),
         damaged},
        {"unwritable program folder", good, access,
         [](const fs::path& home) {
             // The folders above are opened to the child's user, so the closed program folder is
             // the only obstacle.
             fs::create_directories(home / ".local/opt/Clipmere");
             Children::Open(home / ".local");
             Children::Open(home / ".local/opt");
             fs::permissions(home / ".local/opt/Clipmere", static_cast<fs::perms>(0555));
         }},
        {"no place for the program folder", good, access, {}, "HOME=/proc/clipmere-setup-test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Children::Open(dir.Path());
        const fs::path home = dir.Path() / "home";
        fs::create_directories(home);
        Children::Open(home);
        WriteFile(dir.Path() / "outside.txt", "keep");
        // Runs before the snapshots, so what a case sets up counts as the state to be preserved.
        if (c.prepare) c.prepare(home);
        // The copy lies in the programs' own folder, outside the tree that the snapshots describe.
        const fs::path setup = children.Program("cmsetup", c.installer);
        const std::vector<std::string> before = Snapshot(dir.Path());
        const std::vector<std::string> beforeFiles = FilesIn(dir.Path());
        const fs::path said = dir.Path() / "said.txt";

        const int status = testsupport::Tool(children.RunTimed(home, setup, c.env, {"-s"}),
                                             "/dev/null", said.string());
        const std::string told = ReadFile(said);
        // The captured output lies inside the compared tree and has to go before the comparisons.
        fs::remove(said);
        if (c.line.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(told, "");
            const fs::path P = home / ".local/opt/Clipmere";
            EXPECT_EQ(ReadFile(P / "File/plug.bxp"), SampleText(200, "plug"));
            EXPECT_EQ(Lines(ReadFile(P / "unstall.log")).front(), "sxUnstallName=" + name);
            // 0644, or 0755 for programs: no set-id bit, nothing writable by others.
            const std::pair<const char*, unsigned> modes[] = {{"clipmere", 0755},
                                                              {"cmremove", 0755},
                                                              {"File/plug.bxp", 0644},
                                                              {"Help/Clipmere.html", 0644},
                                                              {"unstall.log", 0644}};
            for (const auto& [file, mode] : modes)
                EXPECT_EQ(static_cast<unsigned>(fs::status(P / file).permissions()), mode) << file;
            // The mask covers the set-id and sticky bits and write access for group and others.
            for (const char* folder : {"", "File", "Help"})
                EXPECT_EQ(static_cast<unsigned>(fs::status(P / folder).permissions()) & 07022, 0u)
                    << folder;
        } else {
            EXPECT_EQ(status, 1); // neither a hang (124) nor an abort for want of a display
            EXPECT_EQ(told, c.line + "\n");
            if (c.extracted) {
                // Every file the failed run left is in its log, and the uninstaller it
                // extracted takes them all away again (the folders, never logged, stay).
                const fs::path P = home / ".local/opt/Clipmere";
                const auto log = Lines(ReadFile(P / "unstall.log"));
                // front() below needs at least one line.
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log.front(), "sxUnstallName=" + name);
                std::vector<std::string> files;
                for (auto& e : fs::recursive_directory_iterator(P))
                    if (!e.is_directory()) files.push_back(e.path().string());
                EXPECT_GE(files.size(), 3u);
                for (const std::string& file : files)
                    EXPECT_NE(std::find(log.begin(), log.end(), "sxFile=" + file), log.end())
                        << file;
                EXPECT_TRUE(fs::exists(P / "Help/more.html")); // as far as it was written
                // Runs the removal as the same user as the install, because the files belong to
                // that user.
                EXPECT_EQ(testsupport::Tool(children.Run(home, removeDriver, {},
                                                         {name, (P / "unstall.log").string()}),
                                            said.string(), "/dev/null"),
                          0)
                    << ReadFile(said);
                fs::remove(said);
                // Compares files only, as the folders created by the failed run are expected to
                // remain.
                EXPECT_EQ(FilesIn(dir.Path()), beforeFiles);
            } else {
                // Stricter than the comparison above: a new folder or a changed permission would
                // show as well.
                EXPECT_EQ(Snapshot(dir.Path()), before);
            }
        }
    }

    // Without the switch and without a display the wizard cannot open: one line, no abort.
    TempDir dir;
    Children::Open(dir.Path());
    const fs::path said = dir.Path() / "said.txt";
    const std::vector<std::string> before = Snapshot(dir.Path());
    // No case folder is needed here, so the temporary folder itself serves as the home.
    EXPECT_EQ(testsupport::Tool(children.RunTimed(dir.Path(), children.Program("cmsetup", good)),
                                "/dev/null", said.string()),
              1);
    EXPECT_EQ(ReadFile(said), error + "There is no display to show the installer on.  Run "
                                      "\"cmsetup -s\" to install without one.\n");
    fs::remove(said);
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// The packaged installer run silently, then the removal, both as separate processes with
// their own home and no display.
TEST(PackagedInstaller, SilentInstallAndRemovalLeaveNothingBehind) {
    Children children;
    if (!children.Usable()) GTEST_SKIP() << "setpriv is needed to drop root";
    TempDir dir;
    Children::Open(dir.Path());
    const fs::path home = dir.Path() / "home";
    fs::create_directories(home / "Desktop");
    Children::Open(home);
    Children::Open(home / "Desktop");
    // The installer carries its archive inside itself, so a copy installs as well.
    const fs::path setup = children.Program("cmsetup", ReadFile(CMSETUP_PATH));
    const fs::path removeDriver = children.Program("remove_driver", ReadFile(REMOVE_DRIVER_PATH));
    // The child starts in the temporary folder, which its user may enter; the test's own working
    // folder may be closed to it.
    ASSERT_EQ(testsupport::ToolWith(children.Run(home, setup, {}, {"-s"}), {.folder = dir.Path()}),
              0);

    const fs::path P = home / ".local" / "opt" / "Clipmere";
    EXPECT_TRUE(fs::is_regular_file(P / "cmremove"));
    EXPECT_EQ(ReadFile(P / "ClipmerePresets.xml"),
              ReadFile(fs::path(CLIPMERE_TEST_SOURCE_DIR) / "effects/data/ClipmerePresets.xml"));
    EXPECT_TRUE(fs::is_regular_file(P / "File" / "losslessplug.bxp"));
    // Every help page of the program is installed (the package lists them one by one).
    for (const auto& page :
         fs::directory_iterator(fs::path(CLIPMERE_TEST_SOURCE_DIR) / "shell" / "help"))
        if (page.path().extension() == ".html") {
            EXPECT_TRUE(fs::is_regular_file(P / "Help" / page.path().filename()))
                << page.path().filename();
        }
    const std::vector<std::string> log = Lines(ReadFile(P / "unstall.log"));
    ASSERT_FALSE(log.empty());
    // The product version the build carries, shows and registers.
    EXPECT_EQ(DetailsVersion(DetailsIn(ReadFile(CMSETUP_PATH))), "1.56");
    EXPECT_EQ(log.front(), "sxUnstallName=Clipmere v1.56");
    const std::string registry = ReadFile(home / ".config/Clipmere/Registry.xml");
    EXPECT_NE(registry.find("Clipmere v1.56"), std::string::npos) << registry;
    EXPECT_EQ(registry.find("1.12"), std::string::npos) << registry;
    // The program folder is the last thing logged, so it comes after what lies inside it.
    EXPECT_EQ(log.back(), "sxFolder=" + P.string() + "/");
    const fs::path remove = home / ".local/share/applications/clipmere-remove.desktop";
    EXPECT_EQ(Validate(remove), 0);
    EXPECT_EQ(Validate(home / "Desktop" / "Clipmere.desktop"), 0);
    EXPECT_TRUE(fs::exists(home / ".config/Clipmere/Registry.xml"));

    // The uninstaller is given exactly the name that the log records.
    const std::string name = log.front().substr(std::strlen("sxUnstallName="));
    // The installed uninstaller without a display and without "-s": one line, status 1 (no
    // abort), nothing removed.
    const fs::path said = dir.Path() / "said.txt";
    EXPECT_EQ(testsupport::Tool(
                  children.RunTimed(home, P / "cmremove", {}, {name, (P / "unstall.log").string()}),
                  "/dev/null", said.string()),
              1);
    EXPECT_EQ(ReadFile(said), "cmremove: Remove " + name +
                                  ": There is no display to show the uninstaller on.  Run "
                                  "\"cmremove -s\" with the same arguments to remove without "
                                  "one.\n");
    // The refusal must come before anything is deleted, so the log and the uninstaller are still
    // there for the next run.
    EXPECT_TRUE(fs::is_regular_file(P / "unstall.log"));
    EXPECT_TRUE(fs::is_regular_file(P / "cmremove"));
    fs::remove(said);
    // Unattended, as the installer's "-s": the question answered Yes, each message one line on
    // standard error, status 0 after a whole removal.
    ASSERT_EQ(testsupport::Tool(children.RunTimed(home, P / "cmremove", {},
                                                  {name, (P / "unstall.log").string(), "-s"}),
                                "/dev/null", said.string()),
              0)
        << ReadFile(said);
    // The question appears together with the answer it was given, so unattended output shows what
    // was agreed to.
    EXPECT_EQ(ReadFile(said), "cmremove: Remove " + name + ": Remove " + name +
                                  " now and all related presets and settings? Yes\ncmremove: " +
                                  name + ": Program is now removed.\n");
    // The driver that answers in-process sees the same removal of a second install.
    ASSERT_EQ(testsupport::ToolWith(children.Run(home, setup, {}, {"-s"}), {.folder = dir.Path()}),
              0);
    // This second install goes into the home that was just cleaned, so leftovers of the first
    // removal would matter here. The driver's texts come on standard output.
    ASSERT_EQ(testsupport::Tool(
                  children.Run(home, removeDriver, {}, {name, (P / "unstall.log").string()}),
                  said.string(), "/dev/null"),
              0);
    // The question and the closing text; a third line would mean that something could not be
    // removed.
    EXPECT_EQ(Lines(ReadFile(said)).size(), 2u) << ReadFile(said);
    std::vector<std::string> left;
    // The captured output is the one file allowed to remain, as it is still lying in the folder
    // being searched.
    for (auto& e : fs::recursive_directory_iterator(dir.Path()))
        if (!e.is_directory() && e.path().filename() != "said.txt")
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    // The list above leaves out folders, so the three that the installation created are checked by
    // name.
    EXPECT_FALSE(fs::exists(P));
    EXPECT_FALSE(fs::exists(home / ".config" / "Clipmere"));
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/Clipmere"));
}
