// cmsetup: installs Clipmere from the archive appended to this executable. A three-page
// wizard, or with "-s" or "-q" anywhere on the command line a silent install with the default
// settings (exit code 0 after success, 1 after failure).
//
// The silent install makes no window and needs no display: it starts no Qt application at
// all, every message is one line on standard error, and no question waits for an answer.
#include "setup/ui/wizard.h"

#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"

#include <QApplication>
#include <cstdlib>

namespace {

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// A display the wizard can open on, or a Qt platform chosen explicitly.
bool HasDisplay() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

// The installer's own place and the default destination. False after a message.
bool Prepare(Setup::InstallInfo& info, Setup::InstallHost& host) {
    try {
        info.parentFolder = Setup::GetProgramFilesDir();
        info.modulePath = Text::ToUtf8(Platform::ProgramPath());
    } catch (const Platform::Error& e) {
        host.Message(Text::ToUtf8(e.Message()), Setup::InstallErrorTitle,
                     Setup::InstallHost::Icon::Warning);
        return false;
    }
    info.details = Setup::CurrentDetails();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace Setup;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    InstallInfo info;
    if (IsSilentCommandLine(arguments)) {
        SilentInstallHost host(info);
        return Prepare(info, host) && DoInstall(info, host) ? 0 : 1;
    }
    if (!HasDisplay()) {
        SilentInstallHost host(info);
        host.Message("There is no display to show the installer on.  Run \"cmsetup -s\" to "
                     "install without one.",
                     InstallErrorTitle, InstallHost::Icon::Warning);
        return 1;
    }
    QApplication app(argc, argv);
    QtInstallHost host;
    if (!Prepare(info, host)) return 1;
    return RunWizard(info, host);
}
