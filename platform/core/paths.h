#pragma once
// Where things live: the program's own file and folder, and the per-user folders of the XDG
// base directory and user directory conventions. Folder results always end with '/'.
//
// Every function may be called from any thread; they read the environment, so the program
// must not change the XDG variables or HOME while other threads run.
#include <string>

namespace Platform {

// The running program's file, from /proc/self/exe (never argv[0] or the working folder).
// Throws Platform::Error when the system cannot tell.
[[nodiscard]] std::wstring ProgramPath();
// The folder of ProgramPath(), ending with '/'.
[[nodiscard]] std::wstring ProgramFolder();

// The user's home folder ($HOME, else the password database), ending with '/'; empty when
// neither knows one.
[[nodiscard]] std::wstring HomeFolder();

// The XDG base folders, without the program's own subfolder: $XDG_CONFIG_HOME (default
// ~/.config/), $XDG_DATA_HOME (~/.local/share/), $XDG_STATE_HOME (~/.local/state/). A relative
// value in the variable is ignored, as the convention asks. Empty when there is no home.
[[nodiscard]] std::wstring ConfigHome();
[[nodiscard]] std::wstring DataHome();
[[nodiscard]] std::wstring StateHome();

// The program's own subfolders, "Clipmere/" inside each base folder, created with any missing
// parents when absent. The state folder (auto-save) is private: mode 0700. Throw
// Platform::Error when the folder cannot be known or made.
[[nodiscard]] std::wstring ConfigFolder();
[[nodiscard]] std::wstring DataFolder();
[[nodiscard]] std::wstring StateFolder();

// The temporary folder: $TMPDIR when it names an absolute folder, else /tmp/.
[[nodiscard]] std::wstring TempFolder();

// A folder of the XDG user directories file ($XDG_CONFIG_HOME/user-dirs.dirs), by its key
// ("XDG_MUSIC_DIR", "XDG_VIDEOS_DIR" ...). Only "$HOME/..." and absolute values are taken.
// When the file or the key is missing the answer is the home folder, as xdg-user-dir gives.
[[nodiscard]] std::wstring UserFolder(const char* key);

// Creates `folder` and its missing parents with `mode` for the new ones. True when it exists
// as a folder afterwards.
bool MakeFolders(const std::wstring& folder, unsigned mode = 0755);

} // namespace Platform

// Folder codes of GetSpecialFolder. Temp is the program's own code; the others keep the
// numbers of the desktop folder identifiers that settings and callers were written against.
namespace SpecialFolder {
inline constexpr int Music = 0x0d;
inline constexpr int Videos = 0x0e;
inline constexpr int Temp = 15;
inline constexpr int AppData = 0x1a;
inline constexpr int ProgramFiles = 0x26;
} // namespace SpecialFolder

// The per-user settings folder, $XDG_CONFIG_HOME/Clipmere/, created when missing. Throws
// Platform::Error with "Cannot get program settings folder." when there is no config home and
// "Cannot create program settings folder." when it cannot be made. Ends with '/'.
[[nodiscard]] std::wstring GetSettingsFolder();

// The folder of a SpecialFolder code, ending with '/' (also when $TMPDIR has no trailing
// separator), never created: Temp gives TempFolder(), Music and Videos the XDG user folders,
// AppData the config home, ProgramFiles the system's program folder /usr/bin/. Any other code
// throws Platform::Error("Cannot get folder.").
[[nodiscard]] std::wstring GetSpecialFolder(int code);
