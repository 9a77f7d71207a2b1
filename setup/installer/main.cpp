// cmsetup: installs Clipmere from the archive appended to this executable. A three-page
// wizard, or with "-s" or "-q" anywhere on the command line a silent install with the default
// settings (exit code 0 after success, 1 after failure).
#include "setup/installer/wizard.h"

#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace Setup;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication app(argc, argv);
    InstallInfo info;
    QtInstallHost host;
    try {
        info.parentFolder = GetProgramFilesDir();
        info.modulePath = Text::ToUtf8(Platform::ProgramPath());
    } catch (const Platform::Error& e) {
        host.Message(Text::ToUtf8(e.Message()), InstallErrorTitle, InstallHost::Icon::Warning);
        return 1;
    }
    info.details = CurrentDetails();
    if (IsSilentCommandLine(arguments)) return DoInstall(info, host) ? 0 : 1;
    return RunWizard(info, host);
}
