#pragma once
// Small desktop services the whole program shares: clipboard text, installed font families,
// the virtual screen, window names and order, help and web pages, opening and playing files
// with the desktop's programs, the program's version text and system-wide hot keys.
// Settings and special folders live in platform/core/paths.h, CoInit in platform/threads.
//
// UI thread only (they need the application object).
#include <QRect>
#include <QStringList>
#include <functional>
#include <string>

class QWidget;

// Clipboard text. Failures are silent: nothing copied, an empty text read. An empty text
// leaves the clipboard empty.
void SetClipboardText(const std::wstring& text);
[[nodiscard]] std::wstring GetClipboardText();

// Installed font families, sorted, each once, without vertical faces (names beginning "@").
[[nodiscard]] QStringList GetFontFamilies();

// Left, top, right, bottom of the rectangle spanning every screen.
[[nodiscard]] QRect GetVirtualScreenRect();
struct ScreenEdges {
    int left, top, right, bottom;
};
[[nodiscard]] ScreenEdges GetVirtualScreenEdges();

// Title + " (%04X)" with the low 16 bits of the window id, to tell equal titles apart.
[[nodiscard]] std::wstring FormatWindowName(const std::wstring& title, unsigned long long window);

// Places `form` directly below `other` in the stacking order without moving or activating it.
void PlaceBehind(QWidget* form, QWidget* other);
[[nodiscard]] bool IsFormEnabled(const QWidget* form);

// The folder "Help/" beside the program.
[[nodiscard]] std::wstring HelpFolder();
// The program that opens the help start page; empty: the desktop's own choice (xdg-open).
[[nodiscard]] std::wstring FindBrowser();
// Opens a page or web address in the browser; an empty text does nothing. False when nothing
// could be started to show it (no opener program installed); the caller says so.
bool OpenWebPage(const std::wstring& pageOrAddress);
// Opens HelpFolder() + name; false as OpenWebPage.
bool ShowHelpPage(const std::wstring& name);
// Every road to the help (a dialog's Help button, the Help menu and its key) comes here: opens
// the page as ShowHelpPage, and where nothing could be started to show it, says so in a warning
// that names the help folder, given once the event loop turns (the press returns first).
void OpenHelp(const std::wstring& name);
// The warning OpenHelp gives.
[[nodiscard]] std::wstring HelpCannotBeShownText();
// Starts `program` with `parameter` as its one argument (none when empty); true when it
// started.
bool ShellOpen(const std::wstring& program, const std::wstring& parameter);
// (Playing a fused file with the desktop's player is PlayMediaFile of the playback engine.)

// "major.minor" of the build, the minor with two digits ("1.05"); empty when unknown.
[[nodiscard]] std::wstring VersionText();
[[nodiscard]] std::wstring VersionTextOf(int major, int minor);

// Opening pages and files goes through this one function (tests replace it to see what would
// be opened). The default starts xdg-open with an argument vector.
using OpenerFunction =
    std::function<void(const std::wstring& program, const std::wstring& argument)>;
OpenerFunction SetOpener(OpenerFunction opener);

// Whether the display's keyboard focus is on `window` (a top-level window of ours), as the X
// server sees it; false elsewhere and off X11.
bool HasDisplayFocus(const QWidget* window);
