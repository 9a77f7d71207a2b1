#include "setup/uninstaller/remove.h"

#include "setup/installer/entry.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Setup {

namespace {

constexpr size_t MaxPath = 4095;
constexpr size_t MaxKeyLine = 519;
constexpr size_t MaxNameLine = 99;
constexpr std::string_view NameLine = "sxUnstallName=";
constexpr std::string_view FileLine = "sxFile=";
constexpr std::string_view FolderLine = "sxFolder=";
constexpr std::string_view KeyLine = "sxRegistry=";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// An absolute path of plain parts: no control character, no empty, "." or ".." part. Folders
// end with '/', files do not.
bool IsPlainPath(const std::string& path, bool folder) {
    if (path.size() < 2 || path.front() != '/' || path.size() > MaxPath) return false;
    if ((path.back() == '/') != folder) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    const std::string body = path.substr(1, folder ? path.size() - 2 : std::string::npos);
    size_t from = 0;
    while (from <= body.size()) {
        size_t slash = body.find('/', from);
        if (slash == std::string::npos) slash = body.size();
        const std::string_view part(body.data() + from, slash - from);
        if (part.empty() || part == "." || part == "..") return false;
        from = slash + 1;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return ::lstat(p.c_str(), &st) == 0;
}

// Removes `path`, which lies below `root`, walking the folders in between without following
// any link. True when it is gone.
bool RemoveBelow(const std::string& root, const std::string& path, bool folder) {
    std::string rest = path.substr(root.size());
    if (folder) rest.pop_back();
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return !Exists(path);
    size_t from = 0;
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', from)) {
        const std::string part = rest.substr(from, slash - from);
        const int next =
            ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (next < 0) return errno == ENOENT;
        dir = next;
        from = slash + 1;
    }
    const std::string last = rest.substr(from);
    const bool removed =
        ::unlinkat(dir, last.c_str(), folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
    ::close(dir);
    return removed;
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

// One pass over the lines with `prefix`.
template <class Remove>
int Pass(ReadLine& log, std::string_view prefix, size_t limit, Remove remove) {
    log.Rewind();
    int failed = 0;
    std::string line;
    while (log.Get(line)) {
        if (line.size() > limit || !StartsWithNoCase(line, prefix)) continue;
        if (!remove(line.substr(prefix.size()))) ++failed;
    }
    return failed;
}

} // namespace

bool SplitCmdLine(std::string_view commandLine, std::string& name,
                  std::optional<std::string>& log) {
    const size_t open = commandLine.find('"');
    if (open == std::string_view::npos) return false;
    const size_t close = commandLine.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    name = std::string(commandLine.substr(open + 1, close - open - 1));
    log.reset();
    const size_t logOpen = commandLine.find('"', close + 1);
    if (logOpen == std::string_view::npos) return true;
    const size_t logClose = commandLine.find('"', logOpen + 1);
    log = std::string(commandLine.substr(logOpen + 1, logClose == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : logClose - logOpen - 1));
    return true;
}

bool ReadLine::Get(std::string& line) {
    if (position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    line = std::string(text_.substr(position_, end - position_));
    position_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !line.empty();
}

RemovalScope::RemovalScope(const std::string& logPath) {
    if (IsPlainPath(logPath, false)) program_ = FolderOf(logPath);
    const std::string config = SettingsParentFolder();
    if (!config.empty()) settings_ = config + "Clipmere/";
    const std::string stateParent = StateParentFolder();
    if (!stateParent.empty()) state_ = stateParent + "Clipmere/";
    for (const std::string& root : {program_, settings_, ApplicationsFolder(false),
                                    ApplicationsFolder(true), DesktopFolder()})
        if (IsPlainPath(root, true) && root != "/") roots_.push_back(root);
}

std::string RemovalScope::RootOf(const std::string& path, bool folder) const {
    if (!IsPlainPath(path, folder)) return {};
    std::string best;
    for (const std::string& root : roots_)
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
            root.size() > best.size())
            best = root;
    // The program folder, the settings folder and the state folder are ours to remove as well
    // (a folder goes only when it is empty: the state folder keeps an auto-save copy).
    if (best.empty() && folder && (path == program_ || path == settings_ || path == state_))
        return FolderOf(path.substr(0, path.size() - 1));
    return best;
}

int DeleteFiles(ReadLine& log, const RemovalScope& scope) {
    return Pass(log, FileLine, FileLine.size() + MaxPath, [&](const std::string& path) {
        const std::string root = scope.RootOf(path, false);
        if (root.empty()) return true; // not ours: left alone
        return RemoveBelow(root, path, false) || !Exists(path);
    });
}

int DeleteFolders(ReadLine& log, const RemovalScope& scope) {
    return Pass(log, FolderLine, FolderLine.size() + MaxPath, [&](const std::string& path) {
        const std::string root = scope.RootOf(path, true);
        if (root.empty()) return true;
        return RemoveBelow(root, path, true) || !Exists(path);
    });
}

int DeleteKeys(ReadLine& log) {
    return Pass(log, KeyLine, MaxKeyLine, [](const std::string& key) {
        if (key.size() < 4 || key[0] != '\\' || key[3] != '\\') return true;
        const std::string root = key.substr(0, 4);
        if (root != "\\LM\\" && root != "\\CU\\" && root != "\\CR\\") return true;
        if (key.find("Brevix") == std::string::npos && key.find("Clipmere") == std::string::npos)
            return true;
        // Only the user's store exists here; machine-wide and class keys have no place.
        if (root != "\\CU\\") return true;
        return DeleteRegistryKey(key.substr(4)) != KeyResult::Failed;
    });
}

bool RunUninstall(const std::string& name, const std::optional<std::string>& logPath,
                  RemoveHost& host) {
    using Icon = RemoveHost::Icon;
    const std::string title = "Remove " + name;
    if (!host.AskYesNo(title + " now and all related presets and settings?", title, Icon::Question))
        return false;

    const std::string mismatch = "Cannot find the program.  A different version of the software "
                                 "may have been installed.\n\nThis item will be removed from the "
                                 "list.";
    const std::string fileError = "A file error occurred while trying to remove the program.";
    bool matched = false;
    std::string text;
    if (!logPath || logPath->empty()) {
        host.Message(mismatch, title, Icon::Information);
    } else {
        // Only a regular file is a log: a folder, a pipe or a device would block the open or
        // never end. It is read whole at the length it has.
        struct stat st {};
        std::ifstream in;
        if (::stat(logPath->c_str(), &st) == 0 && S_ISREG(st.st_mode))
            in.open(*logPath, std::ios::binary);
        if (!in) {
            host.Message(fileError, title, Icon::Warning);
            return false;
        }
        try {
            text.resize(static_cast<size_t>(st.st_size));
        } catch (const std::exception&) { // std::bad_alloc, or std::length_error
            host.Message("Insufficient memory to remove the program.", title, Icon::Warning);
            return false;
        }
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) {
            host.Message(fileError, title, Icon::Warning);
            return false;
        }
        text.resize(static_cast<size_t>(in.gcount())); // a log that shrank meanwhile
        ReadLine lines(text);
        std::string first;
        // The name line is read cut to its first 99 bytes: a longer name then names another
        // program, and the entry is dropped from the list as for any other version.
        if (lines.Get(first) && first.size() > MaxNameLine) first.resize(MaxNameLine);
        if (first.empty() || !StartsWithNoCase(first, NameLine)) {
            host.Message(fileError, title, Icon::Warning);
            return false;
        }
        if (::strcasecmp(first.c_str() + NameLine.size(), name.c_str()) != 0)
            host.Message(mismatch, title, Icon::Information);
        else
            matched = true;
    }

    bool whole = true;
    if (matched) {
        const RemovalScope scope(*logPath);
        ReadLine log(text);
        if (DeleteFiles(log, scope) > 0) {
            host.Message("Not all files could be removed.", title, Icon::Information);
            whole = false;
        }
        // The settings store is a file in the settings folder, so its keys go before the
        // folders, and the store's file with them when nothing is left in it.
        if (DeleteKeys(log) > 0) {
            host.Message("Not all registry items could be removed.", title, Icon::Information);
            whole = false;
        }
        DeleteUninstallEntry(name);
        DropEmptyStore();
        if (DeleteFolders(log, scope) > 0) {
            host.Message("Not all folders could be removed.", title, Icon::Information);
            whole = false;
        }
    } else {
        DeleteUninstallEntry(name);
        DropEmptyStore();
    }
    host.Message("Program is now removed.", name, Icon::Information);
    return whole;
}

} // namespace Setup
