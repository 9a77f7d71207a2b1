// cmremove: removes an installed Clipmere. Started through its menu entry with the display
// name and the install log path as arguments:  cmremove "<display name>" "<install log>".
//
// The running program's own file may be removed while it runs, so it works from the program
// folder directly. A third argument, the marker of a restarted copy, is accepted and changes
// nothing. With "-s" or "-q" as an argument of its own (anywhere on the command line) the
// removal is unattended, as the installer's silent install: no window and no display, the
// question answered Yes, every message one line on standard error, and exit code 0 after a
// whole removal, 1 otherwise. Without the switch and without a display it says so and exits 1.
#include "setup/installer/install.h"
#include "setup/uninstaller/remove.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class QtRemoveHost : public Setup::RemoveHost {
public:
    void Message(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

private:
    static QMessageBox::Icon ToQt(Icon icon) {
        switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Question:
            return QMessageBox::Question;
        }
        return QMessageBox::NoIcon;
    }
};

// Unattended: each message one line on standard error; the question is answered Yes.
class SilentRemoveHost : public Setup::RemoveHost {
public:
    void Message(const std::string& text, const std::string& title, Icon) override {
        Say(title + ": " + text);
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon) override {
        Say(title + ": " + text + " Yes");
        return true;
    }

private:
    static void Say(const std::string& text) {
        std::fprintf(stderr, "cmremove: %s\n", Setup::OneLine(text).c_str());
        std::fflush(stderr);
    }
};

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// A display the message boxes can open on, or a Qt platform chosen explicitly.
bool HasDisplay() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-s" || a == "-q")
            silent = true;
        else
            words.push_back(a);
    }
    if (words.empty()) return 0;
    const std::string name = words[0];
    std::optional<std::string> log;
    if (words.size() > 1) log = words[1];
    if (silent) {
        SilentRemoveHost host;
        return Setup::RunUninstall(name, log, host) ? 0 : 1;
    }
    if (!HasDisplay()) {
        SilentRemoveHost host;
        host.Message("There is no display to show the uninstaller on.  Run \"cmremove -s\" with "
                     "the same arguments to remove without one.",
                     "Remove " + name, Setup::RemoveHost::Icon::Warning);
        return 1;
    }
    QApplication app(argc, argv);
    QtRemoveHost host;
    Setup::RunUninstall(name, log, host);
    return 0;
}
