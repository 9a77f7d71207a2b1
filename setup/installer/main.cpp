// cmsetup: installs Clipmere from the archive appended to this executable. A three-page
// wizard, or with "-s" or "-q" anywhere on the command line a silent install with the default
// settings (exit code 0 after success, 1 after failure).
#include "setup/installer/install.h"

#include "platform/base/text.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWizard>

namespace {

using namespace Setup;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

QMessageBox::Icon ToQt(InstallHost::Icon icon) {
    switch (icon) {
    case InstallHost::Icon::Information:
        return QMessageBox::Information;
    case InstallHost::Icon::Warning:
        return QMessageBox::Warning;
    case InstallHost::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Dialog "Installation Progress": the current file with its bar, and the whole archive.
class ProgressForm : public ProgressWindow {
public:
    explicit ProgressForm(QWidget* owner) : dialog_(owner) {
        dialog_.setWindowTitle("Installation Progress");
        auto* layout = new QVBoxLayout(&dialog_);
        auto* current = new QGroupBox("Current file");
        auto* currentLayout = new QVBoxLayout(current);
        file_ = new QLabel;
        file_->setMinimumWidth(420);
        fileBar_ = new QProgressBar;
        fileBar_->setRange(0, 100);
        currentLayout->addWidget(file_);
        currentLayout->addWidget(fileBar_);
        auto* whole = new QGroupBox("Installation");
        auto* wholeLayout = new QVBoxLayout(whole);
        archiveBar_ = new QProgressBar;
        archiveBar_->setRange(0, 101);
        wholeLayout->addWidget(archiveBar_);
        layout->addWidget(current);
        layout->addWidget(whole);
        dialog_.setModal(false);
        dialog_.show();
        Pump();
    }
    void ShowFile(const std::string& path) override {
        file_->setText(Q(path));
        Pump();
    }
    void SetFilePercent(int percent) override {
        fileBar_->setValue(percent);
        Pump();
    }
    void SetArchivePercent(int percent) override {
        if (percent >= 100) archiveBar_->setRange(0, 100);
        archiveBar_->setValue(percent);
        Pump();
    }

private:
    static void Pump() { QCoreApplication::processEvents(); }
    QDialog dialog_;
    QLabel* file_;
    QProgressBar* fileBar_;
    QProgressBar* archiveBar_;
};

class QtInstallHost : public InstallHost {
public:
    QWidget* owner = nullptr;
    void Message(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), Q(title), Q(text), QMessageBox::Ok, owner);
        box.exec();
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), Q(title), Q(text), QMessageBox::Yes | QMessageBox::No, owner);
        return box.exec() == QMessageBox::Yes;
    }
    std::unique_ptr<ProgressWindow> OpenProgress() override {
        return std::make_unique<ProgressForm>(owner);
    }
};

QLabel* Text(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

class IntroPage : public QWizardPage {
public:
    explicit IntroPage(InstallInfo& info) : info_(info) {
        setTitle("Install");
        auto* layout = new QVBoxLayout(this);
        const QString name = Q(info.ProgramName(true));
        layout->addWidget(Text(QString("This program will install %1 on your system.").arg(name)));
        layout->addWidget(Text(cDescription));
        layout->addStretch();
        layout->addWidget(Text("To continue installation, choose Next.  To exit without "
                               "installing, choose Cancel."));
    }
    // Without a compatible system only Cancel is left.
    bool isComplete() const override { return info_.compatible; }

private:
    InstallInfo& info_;
};

class FolderPage : public QWizardPage {
public:
    FolderPage(InstallInfo& info, InstallHost& host) : info_(info), host_(host) {
        setTitle("Destination Folder");
        const QString name = Q(info.ProgramName(false));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Text(QString("Please specify where to install %1.").arg(name)));
        layout->addWidget(Text(QString("If you want to install %1 in a different directory, "
                                       "choose the Browse button.")
                                   .arg(name)));
        layout->addWidget(Text(QString("To change the name of the %1 folder, edit the Program "
                                       "folder below.")
                                   .arg(name)));
        layout->addWidget(new QLabel("Program folder"));
        folder_ = new QLineEdit(Q(info.programFolderName));
        folder_->setMaxLength(70);
        layout->addWidget(folder_);
        layout->addWidget(new QLabel("Destination directory"));
        destination_ = new QLineEdit;
        destination_->setReadOnly(true);
        layout->addWidget(destination_);
        auto* browse = new QPushButton("Browse...");
        layout->addWidget(browse, 0, Qt::AlignRight);
        Refresh();
        QObject::connect(folder_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (!IsAcceptableFolderName(S(text))) {
                // Put the stored name back and the caret one before where it was.
                const int caret = std::max(0, lastCaret_ - 1);
                folder_->setText(Q(info_.programFolderName));
                folder_->setCursorPosition(caret);
                QApplication::beep();
                return;
            }
            info_.programFolderName = S(text);
            Refresh();
        });
        QObject::connect(folder_, &QLineEdit::cursorPositionChanged, this,
                         [this](int, int now) { lastCaret_ = now; });
        QObject::connect(browse, &QPushButton::clicked, this, [this] {
            const QString chosen = QFileDialog::getExistingDirectory(
                this, "Please choose destination folder", Q(info_.parentFolder));
            if (chosen.isEmpty()) return;
            info_.parentFolder = S(chosen);
            if (info_.parentFolder.back() != '/') info_.parentFolder += '/';
            Refresh();
        });
    }
    void initializePage() override {
        info_.compatible = CompatibilityCheck(host_);
        if (!info_.compatible) wizard()->back();
    }

private:
    void Refresh() { destination_->setText(Q(info_.MakeFullPath())); }
    InstallInfo& info_;
    InstallHost& host_;
    QLineEdit* folder_;
    QLineEdit* destination_;
    int lastCaret_ = 0;
};

class MenuPage : public QWizardPage {
public:
    MenuPage(InstallInfo& info, InstallHost& host) : info_(info), host_(host) {
        setTitle("Desktop Shortcut and Menu Options");
        const QString name = Q(info.ProgramName(false));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Text(QString("These options add a %1 group to the \"Start\" menu and a "
                                       "shortcut on the desktop.")
                                   .arg(name)));
        auto* menu = new QCheckBox(QString("Add %1 to the \"Start\" menu").arg(name));
        menu->setChecked(info.addStartMenu);
        auto* desktop = new QCheckBox(QString("Create a shortcut to %1 on the desktop").arg(name));
        desktop->setChecked(info.addDesktop);
        auto* all = new QCheckBox("Add menu and shortcut for all users");
        all->setChecked(false);
        // Menu entries for all users go to a system folder that only root may write.
        all->setEnabled(::geteuid() == 0);
        layout->addWidget(menu);
        layout->addWidget(desktop);
        layout->addWidget(all);
        layout->addStretch();
        layout->addWidget(Text(QString("Choosing the Finish button installs files to the "
                                       "destination folder and starts %1 to complete "
                                       "installation.")
                                   .arg(name)));
        QObject::connect(menu, &QCheckBox::toggled, this,
                         [this](bool on) { info_.addStartMenu = on; });
        QObject::connect(desktop, &QCheckBox::toggled, this,
                         [this](bool on) { info_.addDesktop = on; });
        QObject::connect(all, &QCheckBox::toggled, this, [this](bool on) { info_.allUsers = on; });
    }
    bool validatePage() override {
        info_.succeeded = DoInstall(info_, host_);
        return info_.succeeded;
    }

private:
    InstallInfo& info_;
    InstallHost& host_;
};

int RunWizard(InstallInfo& info, QtInstallHost& host) {
    QWizard wizard;
    wizard.setWindowTitle("Finish Installation");
    wizard.setWizardStyle(QWizard::ClassicStyle);
    wizard.setOption(QWizard::NoBackButtonOnStartPage);
    wizard.addPage(new IntroPage(info));
    wizard.addPage(new FolderPage(info, host));
    wizard.addPage(new MenuPage(info, host));
    host.owner = &wizard;
    wizard.show();
    if (QScreen* screen = wizard.screen())
        wizard.move(screen->availableGeometry().center() - wizard.rect().center());
    wizard.exec();
    host.owner = nullptr;
    if (info.succeeded) {
        QMessageBox::information(nullptr, "Installation Complete",
                                 "The software is now installed.");
        const std::string program = info.MakeFullPath();
        const QString editor = Q(program + cInstallLaunchProgram);
        if (QFileInfo(editor).isExecutable())
            QProcess::startDetached(editor, {cInstallLaunchParameters}, Q(program));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication app(argc, argv);
    InstallInfo info;
    QtInstallHost host;
    try {
        info.parentFolder = GetProgramFilesDir();
        info.modulePath = ::Text::ToUtf8(Platform::ProgramPath());
    } catch (const Platform::Error& e) {
        host.Message(::Text::ToUtf8(e.Message()), InstallErrorTitle, InstallHost::Icon::Warning);
        return 1;
    }
    info.details = CurrentDetails();
    if (IsSilentCommandLine(arguments)) return DoInstall(info, host) ? 0 : 1;
    return RunWizard(info, host);
}
