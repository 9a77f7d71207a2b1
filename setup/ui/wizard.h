#pragma once
// The installer's windows: the three-page wizard, the progress window of the extraction and
// the message boxes of the install steps.
#include "setup/installer/install.h"

#include <QWizard>

class QCheckBox;
class QLineEdit;

namespace Setup {

// Message boxes owned by the wizard (or by nobody in a silent install) and the progress
// window "Installation Progress".
class QtInstallHost : public InstallHost {
public:
    QWidget* owner = nullptr;
    void Message(const std::string& text, const std::string& title, Icon icon) override;
    bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override;
    std::unique_ptr<ProgressWindow> OpenProgress() override;
};

// Pages "Install", "Destination Folder" and "Desktop Shortcut and Menu Options". Finish runs
// the install and keeps the wizard open when it fails.
class InstallWizard : public QWizard {
public:
    enum { IntroPageId, FolderPageId, MenuPageId };
    InstallWizard(InstallInfo& info, InstallHost& host);

    [[nodiscard]] QLineEdit* FolderEdit() const { return folder_; }
    [[nodiscard]] QLineEdit* DestinationEdit() const { return destination_; }
    [[nodiscard]] QCheckBox* StartMenuBox() const { return menu_; }
    [[nodiscard]] QCheckBox* DesktopBox() const { return desktop_; }
    [[nodiscard]] QCheckBox* AllUsersBox() const { return allUsers_; }
    // While Finish installs, the wizard stays as it is: Cancel, Escape and the close box do
    // nothing and the buttons are disabled.
    [[nodiscard]] bool Installing() const { return installing_; }
    void SetInstalling(bool on) { installing_ = on; }
    void reject() override;

protected:
    // The sheet's frame is centred on the screen's work area.
    void showEvent(QShowEvent* event) override;

private:
    bool installing_ = false;
    QLineEdit* folder_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QCheckBox* menu_ = nullptr;
    QCheckBox* desktop_ = nullptr;
    QCheckBox* allUsers_ = nullptr;
};

// Runs the wizard; after a successful install tells the user and starts the editor once with
// "-install" in the program folder. Returns the process exit code (always 0).
int RunWizard(InstallInfo& info, QtInstallHost& host);

} // namespace Setup
