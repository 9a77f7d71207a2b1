/*
 * Keeps the records that tie an installation to the user's system: the uninstall entry in the
 * settings store and the desktop entry files. Writing and reading the uninstall entry use the same
 * value names, and deleting it first reads it back to find the menu file that belongs to it. Key
 * deletion works on backslash-separated paths and climbs upwards as long as it leaves empty
 * parents. The desktop helpers escape texts for entry files and replace files without following
 * links. The folder helpers return an empty string where the location is unknown, which callers
 * must test.
 */
#include "setup/installer/entry.h"

#include "platform/base/numtext.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Setup {

namespace {

std::wstring W(const std::string& text) {
    return Text::FromUtf8(text);
}
std::string U(const std::wstring& text) {
    return Text::ToUtf8(text);
}

// A path without a separator has the empty string as parent, which opens the root of the store.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string LastOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsEmptyKey(const std::string& path) {
    Registry::Key key;
    // A key that cannot be opened counts as not empty, so the climb in DeleteRegistryKey stops
    // there.
    if (!key.Open(W(path), false)) return false;
    return key.ValueNames().empty() && key.SubKeyNames().empty();
}

// A menu entry file the uninstall entry names: only a *.desktop file directly inside one of
// the applications folders.
bool IsOwnMenuEntry(const std::string& path) {
    // Nine characters are ".desktop" and at least one more in front of it.
    if (path.size() < 9 || path.compare(path.size() - 8, 8, ".desktop") != 0) return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // The slash is kept, so the comparison is exact and a file in a subfolder is refused. An empty
    // applications folder can never match.
    const std::string folder = path.substr(0, slash + 1);
    return folder == ApplicationsFolder(false) || folder == ApplicationsFolder(true);
}

} // namespace

bool WriteUninstallEntry(const std::string& displayName, const UninstallValues& v) {
    Registry::Key key;
    if (!key.Open(W(UninstallSection + displayName), true)) return false;
    key.WriteString(L"DisplayName", W(v.displayName));
    key.WriteString(L"DisplayVersion", W(v.displayVersion));
    key.WriteString(L"UninstallString", W(v.uninstallString));
    key.WriteString(L"HelpLink", W(v.helpLink));
    key.WriteString(L"Publisher", W(v.publisher));
    key.WriteString(L"DisplayIcon", W(v.displayIcon));
    // The store holds signed integers. 3000000000 is kept as -1294967296, and the cast in
    // ReadUninstallEntry turns it back.
    key.WriteInteger(L"EstimatedSize", static_cast<int32_t>(v.estimatedSize));
    if (!v.desktopEntry.empty()) key.WriteString(L"DesktopEntry", W(v.desktopEntry));
    return key.Close();
}

// Only a missing key gives nullopt. Missing values read as empty texts or 0.
std::optional<UninstallValues> ReadUninstallEntry(const std::string& displayName) {
    Registry::Key key;
    if (!key.Open(W(UninstallSection + displayName), false)) return std::nullopt;
    UninstallValues v;
    auto text = [&](const wchar_t* name) { return U(key.ReadString(name).value_or(L"")); };
    v.displayName = text(L"DisplayName");
    v.displayVersion = text(L"DisplayVersion");
    v.uninstallString = text(L"UninstallString");
    v.helpLink = text(L"HelpLink");
    v.publisher = text(L"Publisher");
    v.displayIcon = text(L"DisplayIcon");
    v.estimatedSize = static_cast<uint32_t>(key.ReadInteger(L"EstimatedSize").value_or(0));
    v.desktopEntry = text(L"DesktopEntry");
    return v;
}

bool DeleteUninstallEntry(const std::string& displayName) {
    // The values are read first, since the path of the menu file is lost once the key is gone.
    const auto values = ReadUninstallEntry(displayName);
    if (!values) return false;
    if (IsOwnMenuEntry(values->desktopEntry)) (void)::unlink(values->desktopEntry.c_str());
    return DeleteRegistryKey(UninstallSection + displayName) == KeyResult::Deleted;
}

KeyResult DeleteRegistryKey(const std::string& path) {
    const std::string last = LastOf(path);
    if (last.empty() || !Registry::KeyExists(W(path))) return KeyResult::NotFound;
    {
        // The block closes this key before the parents are examined.
        Registry::Key parent;
        if (!parent.Open(W(ParentOf(path)), false) || !parent.DeleteSubKey(W(last)) ||
            !parent.Close())
            return KeyResult::Failed;
    }
    // Parents that only existed to hold the key go with it.
    for (std::string up = ParentOf(path); !up.empty() && IsEmptyKey(up); up = ParentOf(up)) {
        Registry::Key parent;
        // Clearing the parents is a courtesy: a failure ends the climb but does not change the
        // result, which depends on the requested key alone.
        if (!parent.Open(W(ParentOf(up)), false) || !parent.DeleteSubKey(W(LastOf(up)))) break;
        parent.Close();
    }
    return Registry::KeyExists(W(path)) ? KeyResult::Failed : KeyResult::Deleted;
}

void DropEmptyStore() {
    {
        // The root key is released at the end of this block, before the file is removed.
        Registry::Key root;
        if (!root.Open(L"", false) || !root.ValueNames().empty() || !root.SubKeyNames().empty())
            return;
    }
    const std::string store = U(Registry::StorePath());
    // lstat does not follow links, so only a regular file is removed and a link in its place
    // stays.
    struct stat st {};
    if (!store.empty() && ::lstat(store.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::unlink(store.c_str());
}

// Builds the argument in two layers. "a$b" is first quoted with a backslash before the dollar
// sign, then DesktopString doubles that backslash. "50%" needs no quotes and becomes "50%%". The
// result must not go through DesktopString again.
std::string DesktopExecArg(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument needs the quotes too, or it would vanish from the command line.
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    if (quote) out += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    // The entry file's own string escapes apply on top of the Exec quoting.
    return DesktopString(out);
}

std::string DesktopString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool WriteFresh(const std::string& path, const std::string& contents, unsigned mode) {
    // With the old name gone, O_EXCL makes the open fail if anything reappears there in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    // The file is private until its contents are complete. fchmod then sets the wanted mode
    // exactly, whatever the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // An interrupted write is repeated, and a short one continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == contents.size() && ::fchmod(fd, mode) == 0;
    // close stands first so that it runs after a failed write as well. A partly written file is
    // left in place.
    return ::close(fd) == 0 && ok;
}

std::string ApplicationsFolder(bool allUsers) {
    // Callers get an empty string when the user's data folder is unknown, never a relative path.
    if (allUsers) return "/usr/local/share/applications/";
    const std::string data = U(Platform::DataHome());
    return data.empty() ? std::string() : data + "applications/";
}

std::string DesktopFolder() {
    const std::string home = U(Platform::HomeFolder());
    const std::string desktop = U(Platform::UserFolder("XDG_DESKTOP_DIR"));
    // Without an entry of its own the desktop is ~/Desktop, as xdg-user-dir answers.
    if (desktop.empty() || desktop == home) return home.empty() ? std::string() : home + "Desktop/";
    return desktop;
}

std::string SettingsParentFolder() {
    return U(Platform::ConfigHome());
}

std::string StateParentFolder() {
    return U(Platform::StateHome());
}

} // namespace Setup
