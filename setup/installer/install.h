#pragma once
// The install steps of cmsetup, without any window: the free-space probe, the check and
// extraction of the appended archive, the uninstall entry, the menu and desktop entries and
// the install log that cmremove works from. Messages and the progress window go through
// InstallHost, which the wizard implements with Qt and the tests with a script of answers.
#include "setup/installer/details.h"
#include "setup/installer/zip.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Setup {

inline constexpr const char* Title = "System Compatibility";
inline constexpr const char* cProgramName = "Clipmere";
inline constexpr const char* cInstallLaunchProgram = "clipmere";
inline constexpr const char* cInstallLaunchParameters = "-install";
inline constexpr const char* cUnstallCommand = "cmremove";
inline constexpr const char* cUnstallLog = "unstall.log";
inline constexpr const char* cHelpLink = "https://www.brevix.example/clipmere";
inline constexpr const char* cDescription =
    "Clipmere is a multitrack audio and video editor.  Use it to combine many audio and video "
    "files into a single file and add special effects.";
inline constexpr const char* Publisher = "Brevix Inc.";
inline constexpr const char* ProgName = "%ProgName%";
inline constexpr const char* ProgDir = "%ProgDir%";
inline constexpr const char* SettingsDir = "%SettingsDir%";
inline constexpr const char* StateDir = "%StateDir%";
inline constexpr const char* InstallErrorTitle = "Install Error";
// Prefix of the install log's lines that keep a message of a silent install; the
// uninstaller passes over them.
inline constexpr const char* cMessageLine = "sxMessage=";

struct ShortcutEntry {
    const char* target; // relative to the program folder; null ends the list
    const char* name;
    const char* arguments;
};
// Entry 0 goes on the desktop, entries 1 onward into the menu group.
extern const ShortcutEntry cShortcutList[];
// Paths added to the log after installation; a trailing '/' marks a folder.
extern const char* const cUninstallList[];
// Keys of the settings store added to the log; "\CU\" is the user's store.
extern const char* const cUninstallListReg[];

// The message texts of the XFile and XZip codes (string ids 11050 + code and 11000 + code).
[[nodiscard]] std::string FileErrorText(int code);
[[nodiscard]] std::string ZipErrorText(int code);

// The modeless progress window of an extraction.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void ShowFile(const std::string& path) = 0;
    virtual void SetFilePercent(int percent) = 0;
    virtual void SetArchivePercent(int percent) = 0;
};

class InstallHost {
public:
    enum class Icon { Information, Warning, Question };
    virtual ~InstallHost() = default;
    virtual void Message(const std::string& text, const std::string& title, Icon icon) = 0;
    virtual bool AskYesNo(const std::string& text, const std::string& title, Icon icon) = 0;
    // The progress window for one extraction; null for none.
    virtual std::unique_ptr<ProgressWindow> OpenProgress() { return nullptr; }
};

// The installer's state for one run.
struct InstallInfo {
    std::string parentFolder;                     // destination parent folder, ends with '/'
    std::string programFolderName = cProgramName; // may hold '/' for nested folders
    std::string modulePath;                       // the installer's own file
    bool addStartMenu = true;
    bool addDesktop = true;
    bool allUsers = false;
    bool succeeded = false;
    bool compatible = true;
    Details details{};
    File log;

    // parent folder + program folder name, ending with '/'.
    [[nodiscard]] std::string MakeFullPath() const;
    // "sxFile=" (0), "sxFolder=" (1), "sxRegistry=" (2) or `kind` itself as prefix; nothing
    // while no log is open.
    void Log(int kind, const std::string& text);
    void Log(const std::string& prefix, const std::string& text);
    [[nodiscard]] std::string Version() const { return DetailsVersion(details); }
    // "Clipmere v<version>", or "Clipmere".
    [[nodiscard]] std::string ProgramName(bool withVersion) const;
};

// A silent install ("-s", "-q"): no window of any kind and nobody to answer. Each message
// goes to standard error as one line starting with "cmsetup: ", and into the install log
// while one is open; every question is answered No, which ends the install as failed.
class SilentInstallHost : public InstallHost {
public:
    explicit SilentInstallHost(InstallInfo& info, std::FILE* out = stderr)
        : info_(info), out_(out) {}
    void Message(const std::string& text, const std::string& title, Icon icon) override;
    bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override;

private:
    void Say(const std::string& line);
    InstallInfo& info_;
    std::FILE* out_;
};

// The archive being extracted, with its progress window.
class WinZipArchive : public ZipArchive {
public:
    WinZipArchive(const std::string& container, int64_t end,
                  std::unique_ptr<ProgressWindow> window);

protected:
    void ProgressFile(int percent) override;
    void ProgressArchive(int percent) override;
    void CreateFile(const std::string& path) override;

private:
    std::unique_ptr<ProgressWindow> window_;
};

// Logs "sxFile=" for every file it creates.
class InstallArchive : public WinZipArchive {
public:
    InstallArchive(InstallInfo& info, const std::string& container, int64_t end,
                   std::unique_ptr<ProgressWindow> window);

protected:
    void CreateFile(const std::string& path) override;

private:
    InstallInfo& info_;
};

// The install itself; true on success. The archive is checked whole before anything is
// made; a failure after that leaves the files extracted and logged so far, and the log, for the
// uninstaller.
bool DoInstall(InstallInfo& info, InstallHost& host);
// Writes the uninstall entry and its "Remove" menu entry.
bool EnableAddRemove(InstallInfo& info, const std::string& programPath, const std::string& logPath);
void InstallShortcuts(InstallInfo& info, const std::string& programPath);
bool CreateShortcut(InstallInfo& info, const std::string& folder, const std::string& programPath,
                    int index);
void ExtendLog(InstallInfo& info, const std::string& programPath);
// The name after "sxUnstallName=" in an existing log's first line, when it has one of at
// least 8 characters.
[[nodiscard]] std::optional<std::string> GetCurrentLogVersion(const std::string& logPath);
[[nodiscard]] bool TestInstalled(const InstallInfo& info, const std::string& logPath);
void RemoveOldEntry(const std::string& logPath);
[[nodiscard]] bool CompatibilityCheck(InstallHost& host);
// Free-space probe of the folder the program goes into (or the nearest folder that exists on
// the way to it): 0 when `needed` bytes fit, XFile::Open when no file can be created there,
// XFile::Write when too little space is free. The probe file gets a name of its own.
[[nodiscard]] int ProbeFreeSpace(const std::string& parent, uint64_t needed);
// ~/.local/opt/ for a user, /opt/ for root.
[[nodiscard]] std::string GetProgramFilesDir();
// Replaces every `find` in `source`; nothing when the result would exceed `limit` characters.
[[nodiscard]] std::optional<std::string> Replace(const std::string& source, const std::string& find,
                                                 const std::string& replacement, size_t limit);
// True when "-s" or "-q" occurs anywhere in the command line.
[[nodiscard]] bool IsSilentCommandLine(const std::vector<std::string>& arguments);
// The program folder name as typed: none of < > : " | * ? \ nor a control character, and no
// '/' at its start or right after another '/'.
[[nodiscard]] bool IsAcceptableFolderName(const std::string& name);
// An install path the log and the uninstall command line can carry unchanged: absolute, no
// control character, no double quote, no ".", ".." or empty part.
[[nodiscard]] bool IsAcceptableInstallPath(const std::string& path);

// One line of text: line breaks and tabs become single blanks.
[[nodiscard]] std::string OneLine(const std::string& text);

} // namespace Setup
