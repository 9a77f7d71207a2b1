/*
 * Finds per-user folders from the environment, with the password database and fixed defaults
 * behind it, and creates the program's own subfolders. The inner helpers work in UTF-8, the form
 * the system calls take, and the public functions convert to wide strings at the edge. An empty
 * string means that no folder is known; it travels up unchanged until a function that must deliver
 * a folder turns it into an Error. Nothing is cached, so each call reads the environment again.
 */
#include "platform/core/paths.h"

#include "platform/base/text.h"
#include "platform/core/error.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeUtf8() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return WithSlash(home);
    // getpwuid_r: the plain form is not thread-safe.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A user without an entry gives return code 0 with a null result, so both are checked. The
    // strings of pw point into buffer; WithSlash copies the folder before buffer goes.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return WithSlash(result->pw_dir);
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgHome(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return WithSlash(value);
    const std::string home = HomeUtf8();
    if (home.empty()) return {};
    // home already ends with '/', so a fallback must not start with one, and it brings its own
    // trailing '/'.
    return home + fallback;
}

std::string ConfigHomeUtf8() {
    return XdgHome("XDG_CONFIG_HOME", ".config/");
}

std::wstring OwnFolder(const std::string& base, unsigned mode) {
    // Without this check an empty base would give the relative path "Clipmere/", made in the
    // working folder.
    if (base.empty()) throw Error(L"Cannot get folder.");
    const std::wstring folder = Text::FromUtf8(base + "Clipmere/");
    if (!MakeFolders(folder, mode)) throw Error(L"Cannot create folder " + folder);
    return folder;
}

} // namespace

std::wstring ProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw Error(L"Cannot find the program's own file.");
        // readlink cuts a long path silently and adds no terminator. A completely full buffer may
        // therefore hold a cut path, so it is doubled (4096, then 8192) and read again.
        if (static_cast<size_t>(n) < buffer.size())
            return Text::FromUtf8(std::string_view(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring ProgramFolder() {
    const std::wstring path = ProgramPath();
    return path.substr(0, path.rfind(L'/') + 1);
}

std::wstring HomeFolder() {
    return Text::FromUtf8(HomeUtf8());
}
std::wstring ConfigHome() {
    return Text::FromUtf8(ConfigHomeUtf8());
}
std::wstring DataHome() {
    return Text::FromUtf8(XdgHome("XDG_DATA_HOME", ".local/share/"));
}
std::wstring StateHome() {
    return Text::FromUtf8(XdgHome("XDG_STATE_HOME", ".local/state/"));
}

std::wstring ConfigFolder() {
    return OwnFolder(ConfigHomeUtf8(), 0700);
}
std::wstring DataFolder() {
    return OwnFolder(XdgHome("XDG_DATA_HOME", ".local/share/"), 0755);
}

std::wstring StateFolder() {
    const std::wstring folder = OwnFolder(XdgHome("XDG_STATE_HOME", ".local/state/"), 0700);
    // The auto-save copy of a project lives here: keep it private even when an older run or
    // another tool made the folder with wider rights.
    const std::string utf8 = Text::ToUtf8(folder);
    struct stat st {};
    // MakeFolders leaves the mode of an existing folder alone, so it is corrected here: 0755 &
    // 0077 is 0055, not zero, and leads to chmod. A folder of another user is left as it is.
    if (stat(utf8.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 0077) != 0)
        chmod(utf8.c_str(), 0700);
    return folder;
}

std::wstring TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/' && IsFolder(tmp)) return Text::FromUtf8(WithSlash(tmp));
    return L"/tmp/";
}

std::wstring UserFolder(const char* key) {
    const std::string home = HomeUtf8();
    const std::string config = ConfigHomeUtf8();
    std::ifstream file(config + "user-dirs.dirs");
    const std::string prefix = std::string(key) + "=";
    std::string line;
    // With no config home the file name above is relative to the working folder; the test of
    // config keeps such a file from being read.
    while (!config.empty() && std::getline(file, line)) {
        // Lines read: XDG_MUSIC_DIR="$HOME/Music" (the format the user-dirs tools write).
        size_t start = line.find_first_not_of(" \t");
        // The prefix includes '=', so a key that merely begins like this one does not match.
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size test comes first because a lone quote is both front and back. A malformed line
        // is skipped, and a later line with the same key can still answer.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string path;
        // Drops the six characters of "$HOME/", as home ends with '/': "$HOME/Music" with home
        // "/home/u/" gives "/home/u/Music".
        if (value.rfind("$HOME/", 0) == 0 && !home.empty())
            path = home + value.substr(6);
        else if (value == "$HOME" && !home.empty())
            path = home;
        else if (!value.empty() && value.front() == '/')
            path = value;
        else
            continue;
        return Text::FromUtf8(WithSlash(path));
    }
    return Text::FromUtf8(home);
}

bool MakeFolders(const std::wstring& folder, unsigned mode) {
    const std::string path = Text::ToUtf8(folder);
    if (path.empty()) return false;
    // Make each missing part from the root down.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        // Stops at each '/' and at the end: "/a/b/" tries "/a", then "/a/b"; the last round,
        // "/a/b/", is skipped below as it ends with '/'.
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (part.empty() || part.back() == '/') continue;
        // EEXIST also covers a plain file of that name; the next mkdir beneath it or the final
        // IsFolder then fails. Other errors are forgiven when the folder is there anyway.
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            if (!IsFolder(part)) return false;
        }
    }
    return IsFolder(path);
}

} // namespace Platform

// Gives the same folder as ConfigFolder, but with its own message texts.
std::wstring GetSettingsFolder() {
    const std::wstring home = Platform::ConfigHome();
    if (home.empty()) throw Platform::Error(L"Cannot get program settings folder.");
    const std::wstring folder = home + L"Clipmere/";
    if (!Platform::MakeFolders(folder, 0700))
        throw Platform::Error(L"Cannot create program settings folder.");
    return folder;
}

std::wstring GetSpecialFolder(int code) {
    std::wstring folder;
    switch (code) {
    case SpecialFolder::Temp:
        folder = Platform::TempFolder();
        break;
    case SpecialFolder::Music:
        folder = Platform::UserFolder("XDG_MUSIC_DIR");
        break;
    case SpecialFolder::Videos:
        folder = Platform::UserFolder("XDG_VIDEOS_DIR");
        break;
    case SpecialFolder::AppData:
        folder = Platform::ConfigHome();
        break;
    case SpecialFolder::ProgramFiles:
        folder = L"/usr/bin/";
        break;
    default:
        break;
    }
    // Reached with an empty folder both for an unknown code and when no home is known.
    if (folder.empty()) throw Platform::Error(L"Cannot get folder.");
    if (folder.back() != L'/') folder += L'/';
    return folder;
}
