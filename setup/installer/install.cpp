/*
 * Installs the program from an archive appended to the installer's own executable. DoInstall
 * probes the destination, verifies the archive, creates the folder and log, extracts, registers
 * the uninstaller and writes the shortcuts. The log ties these steps together: its first line
 * names the installed version, and later lines list files, folders and keys for removal. A later
 * install reads that first line to recognise the same version or to delete the previous uninstall
 * entry. Failures inside the main sequence travel as exceptions and become messages through the
 * host, which in a silent install answers every question with no.
 */
#include "setup/installer/install.h"

#include "setup/installer/entry.h"

#include "platform/base/text.h"
#include "platform/core/paths.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Setup {

// Row 0 is the desktop launcher. The rows from 1 up to the null row go into the menu group, so a
// new menu entry belongs before the null row.
const ShortcutEntry cShortcutList[] = {
    {"clipmere", "Clipmere", nullptr},
    {"clipmere", "Clipmere", nullptr},
    {"Help/Clipmere.html", "Clipmere Help", nullptr},
    {nullptr, nullptr, nullptr},
};

// ExtendLog fills in the placeholders and logs the rows. A trailing slash marks a folder, so it
// must not be dropped.
const char* const cUninstallList[] = {
    "%ProgDir%File/",
    "%ProgDir%Effect/",
    "%ProgDir%Help/",
    "%SettingsDir%Clipmere/ClipmerePresets.xml",
    "%SettingsDir%Clipmere/",
    // The editor's own state (its auto-save copies): removed when nothing is left in it.
    "%StateDir%Clipmere/",
    nullptr,
};

// The editor keeps its settings under this key of the user's store.
const char* const cUninstallListReg[] = {
    "\\CU\\Software\\Brevix\\Clipmere",
    nullptr,
};

namespace {

constexpr size_t MaxPath = 4095;
// Starts the first log line. DoInstall writes it and GetCurrentLogVersion looks for it, so
// changing it hides earlier installs.
constexpr const char* NameLine = "sxUnstallName=";

std::string U(const std::wstring& text) {
    return Text::ToUtf8(text);
}

// An empty path becomes "/", the root folder.
std::string Slash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Free-space probe: 0 when the folder can take the install, 1 when no file can be created
// where the program goes, 4 when too little space is free. The probe works on the nearest
// folder that exists on the way to `parent`; its file has a name of its own (mkstemp).
int Probe(const std::string& parent, uint64_t needed) {
    std::string folder = Slash(parent);
    // Each round drops the last part: "/home/u/new/x/" becomes "/home/u/new/" and then "/home/u/".
    // The loop ends at "/" at the latest.
    while (folder.size() > 1 && !IsFolder(folder)) {
        folder.pop_back();
        folder.erase(folder.rfind('/') + 1);
    }
    // mkstemp overwrites the six X characters in place, so it needs the string's own buffer.
    std::string probe = folder + "SPCXXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return XFile::Open;
    ::close(fd);
    ::unlink(probe.c_str());
    struct statvfs vfs {};
    // Unknown free space is reported like too little, so the user is asked instead of refused.
    if (::statvfs(folder.c_str(), &vfs) != 0) return XFile::Write;
    // Counts the blocks open to ordinary users. The widening comes before the multiplication, so
    // large drives do not overflow.
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return free < needed ? XFile::Write : 0;
}

// Empties an existing log, so whatever is needed from the old one must be read before. A link
// under the log's name makes the open fail.
void OpenLog(File& log, const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw XFile(XFile::Create);
    log.Adopt(fd, "w");
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool MakeInstallFolders(const std::string& folder) {
    return OSMakeDirectories(folder, false);
}

// A failed install leaves what it extracted and logged so far: the log is completed on disk,
// so the uninstaller can take the files away again.
void EndFailedInstall(InstallInfo& info) {
    try {
        info.log.Close();
    } catch (const XFile&) {
        // What reached the log stays there.
    }
}

} // namespace

// One line of text: line breaks and tabs become single blanks.
std::string OneLine(const std::string& text) {
    // A run of breaks gives one blank and a leading one gives none: "a.\n\nb" becomes "a. b".
    // Ordinary double blanks are kept.
    std::string line;
    for (char c : text) {
        const bool space = c == '\n' || c == '\r' || c == '\t';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

std::string FileErrorText(int code) {
    switch (code) {
    case 0:
        return "Operation successful";
    case XFile::Open:
        return "Cannot open file.";
    case XFile::Create:
        return "Cannot create file.  Make sure any related programs are not still running and "
               "you are running this installation as Administrator.";
    case XFile::Read:
        return "Cannot read file.  Download may be incomplete.";
    case XFile::Write:
        return "Cannot write to file.  Make sure enough free space is available on the drive.";
    case XFile::Seek:
        return "Cannot seek within file.";
    case XFile::Close:
        return "An error occurred when closing the file.  Check to make sure there is enough "
               "free space available.";
    default:
        // An unknown code gives an empty text, so a new error code needs a case here to be
        // readable.
        return {};
    }
}

std::string ZipErrorText(int code) {
    switch (code) {
    case 0:
        return "Operation successful";
    case XZip::NoEnd:
        return "Cannot locate Zip End-of-Central directory.  The download is incomplete or "
               "truncated.  Please download the file again.";
    case XZip::NoCentral:
        return "Cannot locate Zip Central directory.  Please download the file again.";
    case XZip::Missing:
        return "File is missing in Zip data.";
    case XZip::Corrupt:
        return "Zip file contains corrupted data or is incomplete.  Please download the file "
               "again.";
    case XZip::Method:
        return "Zip contains a file that was not compressed using Deflate method.";
    case XZip::Folder:
        return "Destination folder cannot be created.  Please specify a different folder.";
    case XZip::Zlib:
        return "An error occurred in the zLib decompression library.";
    default:
        return {};
    }
}

int ProbeFreeSpace(const std::string& parent, uint64_t needed) {
    return Probe(parent, needed);
}

// ---- InstallInfo --------------------------------------------------------------------------

std::string InstallInfo::MakeFullPath() const {
    // The result ends with "/", and callers append file names to it directly. "/opt" and "App"
    // give "/opt/App/".
    return Slash(Slash(parentFolder) + programFolderName);
}

void InstallInfo::Log(int kind, const std::string& text) {
    static const char* const prefixes[] = {"sxFile=", "sxFolder=", "sxRegistry="};
    // 0 is a file, 1 a folder and 2 a registry key. Other kinds are written without a prefix.
    Log(kind >= 0 && kind <= 2 ? prefixes[kind] : "", text);
}

void InstallInfo::Log(const std::string& prefix, const std::string& text) {
    // Calls before the log is opened do nothing, so messages from the early checks and shortcuts
    // made without a full install need no test of their own.
    if (!log.IsOpen()) return;
    log.Puts(prefix + text + "\n");
}

std::string InstallInfo::ProgramName(bool withVersion) const {
    // The form with the version identifies an installation: it names the uninstall entry, opens
    // the log and is compared by TestInstalled. All three must keep using it.
    return withVersion ? std::string(cProgramName) + " v" + Version() : cProgramName;
}

// ---- Archives -----------------------------------------------------------------------------

WinZipArchive::WinZipArchive(const std::string& container, int64_t end,
                             std::unique_ptr<ProgressWindow> window)
    : ZipArchive(container, end), window_(std::move(window)) {}

void WinZipArchive::ProgressFile(int percent) {
    // Without a window the archive works on and shows no progress.
    if (window_) window_->SetFilePercent(percent);
}
void WinZipArchive::ProgressArchive(int percent) {
    if (window_) window_->SetArchivePercent(percent);
}
void WinZipArchive::CreateFile(const std::string& path) {
    if (window_) window_->ShowFile(path);
}

InstallArchive::InstallArchive(InstallInfo& info, const std::string& container, int64_t end,
                               std::unique_ptr<ProgressWindow> window)
    : WinZipArchive(container, end, std::move(window)), info_(info) {}

void InstallArchive::CreateFile(const std::string& path) {
    // The base call updates the window. The log line that follows is what lists the extracted
    // files for the uninstaller, even when the install fails later.
    WinZipArchive::CreateFile(path);
    info_.Log(0, path);
}

// ---- Silent install -----------------------------------------------------------------------

void SilentInstallHost::Message(const std::string& text, const std::string& title, Icon) {
    Say(title + ": " + text);
}

bool SilentInstallHost::AskYesNo(const std::string& text, const std::string& title, Icon) {
    // The fixed answer is part of the line, so the output shows how the question was settled. An
    // install short of space therefore stops.
    Say(title + ": " + text + " No");
    return false;
}

// Prints first and logs second. A failing log is swallowed because DoInstall reports errors from
// its catch blocks, where another exception would escape it.
void SilentInstallHost::Say(const std::string& text) {
    const std::string line = OneLine(text);
    std::fprintf(out_, "cmsetup: %s\n", line.c_str());
    std::fflush(out_);
    try {
        info_.Log(cMessageLine, line);
    } catch (const XFile&) {
        // Standard error has it.
    }
}

// ---- The install --------------------------------------------------------------------------

bool DoInstall(InstallInfo& info, InstallHost& host) {
    using Icon = InstallHost::Icon;
    const std::string program = info.MakeFullPath();
    const std::string logPath = program + cUnstallLog;
    // Comes before the probes, which create a file on disk.
    if (!IsAcceptableInstallPath(program)) {
        host.Message(ZipErrorText(XZip::Folder), InstallErrorTitle, Icon::Warning);
        return false;
    }
    const std::string noSpace = "There is not enough free space available to install the "
                                "program.  Continue installation anyway?";

    // The parent folder, and the program folder itself when it exists already.
    const uint32_t estimated = info.details.estimatedSize;
    int probe = ProbeFreeSpace(info.parentFolder, estimated);
    // An existing program folder may have other permissions or lie on another drive than its
    // parent, so it is probed as well.
    if (probe == 0 && IsFolder(program)) probe = ProbeFreeSpace(program, estimated);
    if (probe == XFile::Open) {
        // Only the same version counts as installed. The log is not open on this path, so the
        // shortcuts are written but not recorded.
        if (TestInstalled(info, logPath)) {
            if (!host.AskYesNo("The program is installed already and can be reinstalled only by "
                               "an administrator.\n\nInstall user presets, settings, and "
                               "shortcuts only?",
                               InstallErrorTitle, Icon::Warning))
                return false;
            InstallShortcuts(info, program);
            return true;
        }
        host.Message("Access to the destination folder is not permitted.  This program must be "
                     "installed by a user with administrator privileges or installed in a "
                     "different \"user writeable\" folder (not Program Files).",
                     InstallErrorTitle, Icon::Warning);
        return false;
    }
    // True when space was short and the user chose to go on. It also prevents the same question
    // after the archive has been read.
    const bool spaceAccepted = probe != 0;
    if (spaceAccepted && !host.AskYesNo(noSpace, InstallErrorTitle, Icon::Warning)) return false;

    try {
        // Widened to 64 bits before they are added: an offset of 3000000000 and a length of
        // 2000000000 end at 5000000000, beyond 32 bits.
        const int64_t offset = info.details.archiveOffset;
        const int64_t length = info.details.archiveLength;
        auto archive = std::make_unique<InstallArchive>(info, info.modulePath, offset + length,
                                                        host.OpenProgress());
        // The checksum covers exactly the appended bytes. A mismatch takes the same path as a
        // corrupt archive.
        if (Crc32().Make(info.modulePath, offset, length) != info.details.crc32)
            throw XZip(XZip::Corrupt);
        // The whole archive is read before anything is made, so a damaged or hostile one is
        // refused with the program folder untouched.
        archive->Reserve(cUnstallLog);
        // Throws nothing away: the declared size it returns is used below to check the estimate,
        // which was only a number in the details block.
        const ZipArchive::Summary summary = archive->Check();
        // Sizes beyond the estimate: the free space is asked about again, for what the
        // entries declare.
        if (!spaceAccepted && summary.declaredSize > estimated &&
            ProbeFreeSpace(program, summary.declaredSize) != 0 &&
            !host.AskYesNo(noSpace, InstallErrorTitle, Icon::Warning))
            return false;

        // The log lies inside this folder, so the folder has to exist before OpenLog.
        if (!MakeInstallFolders(program)) throw XZip(XZip::Folder);
        // Must come before OpenLog, which empties the file that still names the previous version.
        RemoveOldEntry(logPath);
        OpenLog(info.log, logPath);
        // Has to be the first line, the only one GetCurrentLogVersion reads.
        info.Log(NameLine, info.ProgramName(true));
        // The log lists itself, so it is among the files to remove.
        info.Log(0, logPath);

        archive->Extract(program);

        // Failing to register is not fatal: the files are in place, so the user is told and the
        // install goes on.
        if (!EnableAddRemove(info, program, logPath))
            host.Message("Unable to find uninstall program.  Program will have to be "
                         "uninstalled manually.",
                         info.ProgramName(true), Icon::Warning);
        InstallShortcuts(info, program);
        ExtendLog(info, program);
        // The program folder is logged last, after everything that was put into it.
        info.Log(1, program);
        // Closed inside the try block, so an error reported by the close makes the install fail
        // instead of passing unnoticed.
        info.log.Close();
        return true;
    } catch (const XFile& e) {
        host.Message(FileErrorText(e.Code()), InstallErrorTitle, Icon::Warning);
    } catch (const XZip& e) {
        host.Message(ZipErrorText(e.Code()), InstallErrorTitle, Icon::Warning);
    } catch (const std::bad_alloc&) {
        host.Message("Insufficient memory to install files.", InstallErrorTitle, Icon::Warning);
    } catch (const std::exception& e) {
        // Nothing of ours throws anything else; should a library do so, the install still
        // ends with a message.
        host.Message(e.what(), InstallErrorTitle, Icon::Warning);
    }
    // Closed only after the message, so that a silent host can still add its line to the log.
    EndFailedInstall(info);
    return false;
}

// The result tells only whether the uninstall entry was stored. A missing menu entry does not
// count as a failure.
bool EnableAddRemove(InstallInfo& info, const std::string& programPath,
                     const std::string& logPath) {
    const std::string name = info.ProgramName(true);
    const std::string remover = programPath + cUnstallCommand;
    UninstallValues values;
    values.displayName = name;
    values.displayVersion = info.Version();
    // Each of the three parts is quoted, since paths and the name may contain blanks.
    // IsAcceptableInstallPath refuses quotation marks in the path for the same reason.
    values.uninstallString = Quoted(remover) + " " + Quoted(name) + " " + Quoted(logPath);
    values.helpLink = cHelpLink;
    values.publisher = Publisher;
    values.displayIcon = remover;
    values.estimatedSize = info.details.estimatedSize;

    // The menu entry through which the user starts the uninstaller.
    const std::string folder = ApplicationsFolder(info.allUsers);
    if (!folder.empty() && MakeInstallFolders(folder)) {
        const std::string entry = folder + "clipmere-remove.desktop";
        // The Exec arguments come fully escaped from DesktopExecArg, so only the name and the
        // comment pass through DesktopString.
        const std::string text =
            "[Desktop Entry]\nType=Application\nName=Remove " + DesktopString(cProgramName) +
            "\nComment=" + DesktopString("Remove " + name) + "\nExec=" + DesktopExecArg(remover) +
            " " + DesktopExecArg(name) + " " + DesktopExecArg(logPath) +
            "\nTerminal=false\nCategories=Settings;\n";
        // Recorded only when the file exists. It is not logged here: DeleteUninstallEntry removes
        // it through this value, and accepts it only directly inside an applications folder.
        if (WriteFresh(entry, text, 0644)) values.desktopEntry = entry;
    }
    return WriteUninstallEntry(name, values);
}

void InstallShortcuts(InstallInfo& info, const std::string& programPath) {
    if (info.addDesktop) {
        const std::string desktop = DesktopFolder();
        // A desktop folder that does not exist is not created, and the launcher is left out.
        if (!desktop.empty() && IsFolder(desktop)) CreateShortcut(info, desktop, programPath, 0);
    }
    if (info.addStartMenu) {
        const std::string applications = ApplicationsFolder(info.allUsers);
        if (applications.empty()) return;
        const std::string group = Slash(applications + info.programFolderName);
        if (!MakeInstallFolders(group)) return;
        info.Log(1, group);
        // The call does the work and its result ends the loop: false comes from the null row, but
        // also from an entry that could not be written.
        for (int i = 1; CreateShortcut(info, group, programPath, i); ++i) {
        }
    }
}

bool CreateShortcut(InstallInfo& info, const std::string& folder, const std::string& programPath,
                    int index) {
    const ShortcutEntry& entry = cShortcutList[index];
    if (!entry.target) return false;
    const std::string target = programPath + entry.target;
    // Only the last part is searched for a dot, because a folder such as ".local" in the path
    // would make every program a document. "clipmere" is run, "Clipmere.html" goes to xdg-open.
    const std::string leaf = target.substr(target.rfind('/') + 1);
    // Programs are run; documents open in the desktop's program for them.
    const bool document = leaf.find('.') != std::string::npos;
    std::string exec = document ? "xdg-open " + DesktopExecArg(target) : DesktopExecArg(target);
    // Added as they stand, so arguments in the table must already be quoted for an Exec line.
    if (entry.arguments) exec += std::string(" ") + entry.arguments;
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=" + DesktopString(entry.name) +
        "\nComment=" + DesktopString(entry.name) + "\nExec=" + exec +
        "\nPath=" + DesktopString(programPath) + "\nTerminal=false\nCategories=" +
        (document ? "AudioVideo;Documentation;" : "AudioVideo;AudioVideoEditing;") + "\n";
    const std::string path = folder + entry.name + ".desktop";
    // Launchers on the desktop must be executable to be trusted.
    const bool saved = WriteFresh(path, text, index == 0 ? 0755 : 0644);
    // Logged even when writing failed, so a partly written file is listed for removal too.
    info.Log(0, path);
    return saved;
}

// Adds what extraction does not log: folders, settings, state and the registry key. With
// "/opt/App/" as program path, the help row becomes "/opt/App/Help/".
void ExtendLog(InstallInfo& info, const std::string& programPath) {
    const std::string settings = SettingsParentFolder();
    const std::string state = StateParentFolder();
    for (int i = 0; cUninstallList[i]; ++i) {
        auto path = Replace(cUninstallList[i], ProgDir, programPath, MaxPath);
        if (path && !settings.empty()) path = Replace(*path, SettingsDir, settings, MaxPath);
        if (path && !state.empty()) path = Replace(*path, StateDir, state, MaxPath);
        // A row is skipped when it grew too long or when its folder is unknown and the placeholder
        // remains. Logged as it is, it would name a path that does not exist.
        if (!path || path->find(SettingsDir) != std::string::npos ||
            path->find(StateDir) != std::string::npos)
            continue;
        info.Log(path->back() == '/' ? 1 : 0, *path);
    }
    for (int i = 0; cUninstallListReg[i]; ++i)
        info.Log(2, cUninstallListReg[i]);
}

std::optional<std::string> GetCurrentLogVersion(const std::string& logPath) {
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f) return std::nullopt;
    // Room for 200 characters and the NUL. A longer first line is cut there.
    char line[201] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const size_t prefix = std::char_traits<char>::length(NameLine);
    // Letter case is ignored in the prefix but kept in the name. Any other first line means that
    // this is no log of ours.
    if (!read || ::strncasecmp(line, NameLine, prefix) != 0) return std::nullopt;
    std::string name = line + prefix;
    // Line ends of both kinds are removed, or the comparison in TestInstalled would fail.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    if (name.size() < 8) return std::nullopt;
    return name;
}

bool TestInstalled(const InstallInfo& info, const std::string& logPath) {
    const auto name = GetCurrentLogVersion(logPath);
    // The version is part of the comparison, so another version does not count as installed.
    return name && *name == info.ProgramName(true);
}

void RemoveOldEntry(const std::string& logPath) {
    // The name comes from the old log, not from this installer, so the entry of a different
    // version is found as well.
    if (const auto name = GetCurrentLogVersion(logPath)) DeleteUninstallEntry(*name);
}

bool CompatibilityCheck(InstallHost& /*host*/) {
    // Every system this build runs on is supported; there is nothing to ask.
    return true;
}

std::string GetProgramFilesDir() {
    // Root installs for the whole machine, others under their home folder. Without a home the
    // current folder serves, and "/" is the last resort.
    if (::geteuid() == 0) return "/opt/";
    const std::string home = U(Platform::HomeFolder());
    if (!home.empty()) return home + ".local/opt/";
    char here[4096];
    return ::getcwd(here, sizeof here) ? Slash(here) : "/";
}

std::optional<std::string> Replace(const std::string& source, const std::string& find,
                                   const std::string& replacement, size_t limit) {
    // An empty search text is found everywhere without moving on, so it must return here. An
    // unchanged source also skips the limit.
    if (find.empty() || source.find(find) == std::string::npos) return source;
    std::string out;
    size_t from = 0;
    // The search goes on in the source, never in the inserted text, so a replacement may contain
    // the search text: "xAyA" with "A" to "AA" gives "xAAyAA".
    for (size_t at = source.find(find); at != std::string::npos; at = source.find(find, from)) {
        out += source.substr(from, at - from) + replacement;
        from = at + find.size();
    }
    out += source.substr(from);
    // The limit applies to the finished text. Too long a result is refused, since a shortened path
    // would name something else.
    if (out.size() > limit) return std::nullopt;
    return out;
}

bool IsSilentCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments)
        line += a + " ";
    return line.find("-s") != std::string::npos || line.find("-q") != std::string::npos;
}

bool IsAcceptableFolderName(const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F ||
            std::string_view("<>:\"|*?\\").find(c) != std::string_view::npos)
            return false;
        // Slashes may separate parts but not lead or follow each other: "a/b" passes, "/a" and
        // "a//b" do not. An empty name passes.
        if (c == '/' && (i == 0 || name[i - 1] == '/')) return false;
    }
    return true;
}

bool IsAcceptableInstallPath(const std::string& path) {
    // Only absolute paths pass. The checks for dot parts need a slash on both sides, so the
    // trailing one from MakeFullPath matters: "/opt/../" is refused.
    if (path.empty() || path.front() != '/' || path.size() > MaxPath) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '"') return false;
    // Plain parts only, so that the uninstaller can tell what lies inside the folder.
    return path.find("/./") == std::string::npos && path.find("/../") == std::string::npos &&
           path.find("//") == std::string::npos;
}

} // namespace Setup
