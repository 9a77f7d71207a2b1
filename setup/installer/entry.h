#pragma once
// The uninstall entry and the other keys setup touches in our settings store, and the
// freedesktop entry files that stand for shortcuts. Shared by the installer and cmremove.
#include <cstdint>
#include <optional>
#include <string>

namespace Setup {

// Branch of the settings store that holds one uninstall entry per installed edition, named by
// its display name.
inline constexpr const char* UninstallSection = "Software\\Brevix\\Uninstall\\";

struct UninstallValues {
    std::string displayName;
    std::string displayVersion;
    std::string uninstallString; // "<cmremove>" "<display name>" "<install log>"
    std::string helpLink;
    std::string publisher;
    std::string displayIcon;
    uint32_t estimatedSize = 0;
    std::string desktopEntry; // the "Remove" menu entry that starts the uninstaller
};

bool WriteUninstallEntry(const std::string& displayName, const UninstallValues& values);
[[nodiscard]] std::optional<UninstallValues> ReadUninstallEntry(const std::string& displayName);
// Removes the entry and its "Remove" menu entry file. False when there was no entry.
bool DeleteUninstallEntry(const std::string& displayName);

enum class KeyResult { Deleted, NotFound, Failed };
// Deletes a key of the store with everything below it, then every parent key that is left
// with neither values nor sub-keys.
KeyResult DeleteRegistryKey(const std::string& path);
// Removes the store's file when the store holds nothing any more.
void DropEmptyStore();

// Freedesktop entry files.
// One argument of an Exec line: quoted when it needs it, '%' doubled.
[[nodiscard]] std::string DesktopExecArg(const std::string& argument);
// A string value of an entry file (backslash and line breaks escaped).
[[nodiscard]] std::string DesktopString(const std::string& text);
// Creates `path` afresh (an existing file or link of that name is removed first, never
// followed) with `mode`, and writes `contents`. False on any failure.
bool WriteFresh(const std::string& path, const std::string& contents, unsigned mode);
// The folder of menu entries: the user's ($XDG_DATA_HOME/applications/) or, for all users,
// /usr/local/share/applications/. Ends with '/'.
[[nodiscard]] std::string ApplicationsFolder(bool allUsers);
// The user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop/). Ends with '/'.
[[nodiscard]] std::string DesktopFolder();
// $XDG_CONFIG_HOME/ (the folder that holds the program's settings folder). Ends with '/'.
[[nodiscard]] std::string SettingsParentFolder();
// $XDG_STATE_HOME/ (the folder that holds the program's state folder). Ends with '/'.
[[nodiscard]] std::string StateParentFolder();

} // namespace Setup
