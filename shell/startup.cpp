/*
 * Holds the program's arguments in one static list and answers lookups on it. SetCommandLine has
 * to come first, since an empty list reports no switch and no project. ChooseCanvas combines the
 * switches with the stored option, and ApplyCanvas hands the result to Qt.
 */
#include "shell/startup.h"

#include "platform/base/text.h"

#include <QCoreApplication>

#include <cwctype>
#include <sys/stat.h>

namespace {
std::vector<std::wstring>& Arguments() {
    static std::vector<std::wstring> arguments;
    return arguments;
}
} // namespace

void SetCommandLine(std::vector<std::wstring> arguments) {
    Arguments() = std::move(arguments);
}

const std::vector<std::wstring>& CommandLine() noexcept {
    return Arguments();
}

int FindSwitchIn(const std::vector<std::wstring>& arguments, const std::wstring& word) {
    // Starts past the program name, which leaves index 0 free to mean "not found".
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& a = arguments[i];
        if (a.empty() || a[0] != L'-' || a.size() != word.size() + 1) continue;
        bool same = true;
        // Only the argument is lowered, so the word must be passed in lower case: "-GPU" matches
        // "gpu".
        for (size_t k = 0; k < word.size() && same; ++k)
            same = wchar_t(std::towlower(wint_t(a[k + 1]))) == word[k];
        if (same) return int(i);
    }
    return 0;
}

int FindSwitch(const std::wstring& word) {
    return FindSwitchIn(Arguments(), word);
}

std::wstring ProjectArgument() {
    if (Arguments().size() < 2) return {};
    const std::wstring& a = Arguments()[1];
    // Just the first argument counts: a path that follows a switch is not picked up.
    if (a.empty() || a[0] == L'-') return {};
    struct stat info {};
    if (::stat(Text::ToUtf8(a).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return a;
}

CanvasChoice ChooseCanvas(bool softwareDirectX) {
    CanvasChoice c;
    c.softwareOpenGL = softwareDirectX || FindSwitch(L"d2d") != 0;
    // Software wins when both switches are given.
    c.desktopOpenGL = FindSwitch(L"gpu") != 0 && !c.softwareOpenGL;
    return c;
}

void ApplyCanvas(const CanvasChoice& choice) {
    // The timeline's callouts are see-through children of the main window: a native window
    // among their siblings must not make them native too, or an X server without compositing
    // fills them with whatever was below.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // Qt reads these two attributes while building the application object, so they must be set
    // before it exists.
    if (choice.softwareOpenGL) QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    if (choice.desktopOpenGL) QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
}
