/*
 * Wraps the desktop services the program's windows share: clipboard text, font names, screen
 * bounds, window stacking, and opening pages or programs. Help requests run from OpenHelp through
 * ShowHelpPage and OpenWebPage to Open, which either calls the installed opener or starts
 * something through Platform. That opener is the one piece of state kept here, and ShellOpen
 * consults it too.
 */
#include "platform/ui/desktop.h"

#include "clipmere_version.h"
#include "platform/core/paths.h"
#include "platform/core/spawn.h"
#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

void SetClipboardText(const std::wstring& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    if (text.empty())
        clipboard->clear();
    else
        clipboard->setText(QString::fromStdWString(text));
}

std::wstring GetClipboardText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdWString() : std::wstring();
}

QStringList GetFontFamilies() {
    QStringList families = QFontDatabase::families();
    // Names starting with "@" are the variants for vertical writing that Windows lists beside the
    // normal font.
    families.erase(std::remove_if(families.begin(), families.end(),
                                  [](const QString& f) { return f.startsWith(QLatin1Char('@')); }),
                   families.end());
    families.sort(Qt::CaseInsensitive);
    families.removeDuplicates();
    return families;
}

QRect GetVirtualScreenRect() {
    QRect all;
    // Uniting with the initial null rectangle yields the other one, so the first screen sets the
    // bounds; with no screens the result stays null.
    for (const QScreen* s : QGuiApplication::screens())
        all = all.united(s->geometry());
    return all;
}

ScreenEdges GetVirtualScreenEdges() {
    const QRect r = GetVirtualScreenRect();
    // The right and bottom edges are exclusive. QRect::right() would give 1919 for a screen 1920
    // wide at 0, where this gives 1920.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::wstring FormatWindowName(const std::wstring& title, unsigned long long window) {
    wchar_t tail[16];
    // Only the low 16 bits are shown, padded to four digits: 0x12A04F becomes " (A04F)" and 0x1F
    // becomes " (001F)". That is seven characters, so the buffer suffices.
    std::swprintf(tail, 16, L" (%04X)", unsigned(window & 0xFFFF));
    return title + tail;
}

void PlaceBehind(QWidget* form, QWidget* other) {
    if (!form || !other) return;
    // stackUnder works between siblings only, hence the parent check.
    if (form->parentWidget() == other->parentWidget()) form->stackUnder(other);
}

bool IsFormEnabled(const QWidget* form) {
    return form && form->isEnabled();
}

std::wstring HelpFolder() {
    return Platform::ProgramFolder() + L"Help/";
}

std::wstring FindBrowser() {
    // xdg-open finds the desktop's program for both local pages and web addresses.
    return {};
}

namespace {

OpenerFunction& Opener() {
    static OpenerFunction opener;
    return opener;
}

bool Open(const std::wstring& program, const std::wstring& argument) {
    if (Opener()) {
        // An installed opener replaces the launch, and the call counts as a success whatever it
        // did.
        Opener()(program, argument);
        return true;
    }
    // An empty program, as FindBrowser gives, leaves the choice of program to OpenDocument.
    if (program.empty()) return Platform::OpenDocument(argument);
    return Platform::LaunchProgram(program, argument.empty() ? std::vector<std::wstring>{}
                                                             : std::vector<std::wstring>{argument});
}

} // namespace

// Returns the previous opener so that a caller can put it back; an empty one restores real
// launching.
OpenerFunction SetOpener(OpenerFunction opener) {
    OpenerFunction old = std::move(Opener());
    Opener() = std::move(opener);
    return old;
}

bool OpenWebPage(const std::wstring& pageOrAddress) {
    if (pageOrAddress.empty()) return false;
    // The page travels as one argument, never through a shell, so blanks and quotes in it need
    // no quoting.
    return Open(FindBrowser(), pageOrAddress);
}

bool ShowHelpPage(const std::wstring& name) {
    return OpenWebPage(HelpFolder() + name);
}

std::wstring HelpCannotBeShownText() {
    return L"The help cannot be shown: no program to open web pages was found (xdg-open).\n"
           L"The help pages are in " +
           HelpFolder();
}

void OpenHelp(const std::wstring& name) {
    if (ShowHelpPage(name)) return;
    // Queued, so the warning appears from the event loop after the caller has returned.
    QTimer::singleShot(0, qApp, [] { ShowWarning(HelpCannotBeShownText()); });
}

bool ShellOpen(const std::wstring& program, const std::wstring& parameter) {
    if (Opener()) {
        Opener()(program, parameter);
        return true;
    }
    // Unlike in Open, an empty program does not fall back to OpenDocument here.
    return Platform::LaunchProgram(program, parameter.empty()
                                                ? std::vector<std::wstring>{}
                                                : std::vector<std::wstring>{parameter});
}

std::wstring VersionTextOf(int major, int minor) {
    wchar_t text[32];
    // The minor number takes at least two digits: 1 and 5 give "1.05".
    std::swprintf(text, 32, L"%d.%02d", major, minor);
    return text;
}

std::wstring VersionText() {
    return VersionTextOf(CLIPMERE_VERSION_MAJOR, CLIPMERE_VERSION_MINOR);
}
