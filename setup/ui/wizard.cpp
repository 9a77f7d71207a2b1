/*
 * Shows the installer as a three-page Qt wizard and carries the messages, questions and progress
 * of the install to the screen. The pages write the user's choices straight into one shared
 * InstallInfo, which DoInstall then reads. The folder page tests the system on entry and sends the
 * user back if it doesn't fit; the last page runs the install while it is being validated, so a
 * failed install keeps the wizard open. Progress updates dispatch events in the middle of that
 * run, so a flag on the wizard blocks a second start or a close. RunWizard ties these together and
 * starts the installed program after success.
 */
#include "setup/ui/wizard.h"

#include "platform/ui/baseform.h"
#include "platform/ui/emblem.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <unistd.h>

namespace Setup {

namespace {

// Reads the bytes as UTF-8, as S below writes them, so a path survives the way from InstallInfo to
// a text box and back.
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
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new icon isn't handled.
    return QMessageBox::NoIcon;
}

// The label is made without a parent; the page's layout gives it one when it is added, and the
// page then deletes it.
QLabel* Paragraph(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

QIcon EmblemIcon() {
    QIcon icon;
    // Several sizes go into one icon so that the desktop can pick a fitting one and needn't scale
    // a single picture.
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(ProgramEmblem(size));
    return icon;
}

// The intro page's picture: the emblem large on a blue ground, as tall as the page.
QPixmap Picture() {
    QPixmap pm(164, 314);
    pm.fill(QColor(22, 70, 150));
    QPainter p(&pm);
    // Centred across: (164 - 128) / 2 leaves 18 pixels on each side.
    p.drawPixmap((pm.width() - 128) / 2, 40, ProgramEmblem(128));
    // The painter has to let go of the pixmap before it is returned; the painter's own destructor
    // would run only after the return value is made.
    p.end();
    return pm;
}

// Dialog "Installation Progress": the current file with its bar, and the whole archive. Each
// change dispatches the pending events, so the windows stay alive during the extraction.
class ProgressForm : public ProgressWindow {
public:
    // The dialog is a plain member, so the window disappears when the form is destroyed. The
    // labels and bars belong to the dialog through its layouts and need no delete.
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
        // One step more than the highest percentage: 99 fills 99 of 101 steps, and the bar is full
        // only once SetArchivePercent narrows the range.
        archiveBar_->setRange(0, 101);
        wholeLayout->addWidget(archiveBar_);
        // Plain bars: no percentage written over them.
        for (QProgressBar* bar : {fileBar_, archiveBar_})
            bar->setTextVisible(false);
        layout->addWidget(current);
        layout->addWidget(whole);
        dialog_.setModal(false);
        dialog_.show();
        // The caller goes on working without returning to the event loop, so without this the
        // window wouldn't be drawn before the first progress report.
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
        // The bar reaches its end only when the range shrinks to 0..100.
        if (percent >= 100) archiveBar_->setRange(0, 100);
        archiveBar_->setValue(percent);
        Pump();
    }

private:
    // Dispatches all waiting events, the wizard's clicks and keys included, so code of the wizard
    // can run inside any progress call. MenuPage::validatePage and InstallWizard::reject are
    // written with that in mind.
    static void Pump() { QCoreApplication::processEvents(); }
    QDialog dialog_;
    QLabel* file_;
    QProgressBar* fileBar_;
    QProgressBar* archiveBar_;
};

class IntroPage : public QWizardPage {
public:
    explicit IntroPage(InstallInfo& info) : info_(info) {
        setTitle("Install");
        auto* layout = new QVBoxLayout(this);
        const QString name = Q(info.ProgramName(true));
        // The classic style shows the picture beside this page only.
        setPixmap(QWizard::WatermarkPixmap, Picture());
        auto* icon = new QLabel;
        icon->setPixmap(ProgramEmblem(32));
        icon->setAccessibleName(Q(cProgramName));
        layout->addWidget(icon);
        layout->addWidget(
            Paragraph(QString("This program will install %1 on your system.").arg(name)));
        layout->addWidget(Paragraph(cDescription));
        layout->addStretch();
        layout->addWidget(Paragraph("To continue installation, choose Next.  To exit without "
                                    "installing, choose Cancel."));
    }
    // Without a compatible system only Cancel is left.
    bool isComplete() const override { return info_.compatible; }

private:
    // A reference to the object all pages share, which must outlive the wizard. FolderPage writes
    // the compatible field that isComplete reads here.
    InstallInfo& info_;
};

class FolderPage : public QWizardPage {
public:
    FolderPage(InstallInfo& info, InstallHost& host) : info_(info), host_(host) {
        setTitle("Destination Folder");
        const QString name = Q(info.ProgramName(false));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Paragraph(QString("Please specify where to install %1.").arg(name)));
        layout->addWidget(Paragraph(QString("If you want to install %1 in a different directory, "
                                            "choose the Browse button.")
                                        .arg(name)));
        layout->addWidget(Paragraph(QString("To change the name of the %1 folder, edit the "
                                            "Program folder below.")
                                        .arg(name)));
        // Each box is named by its label, as a screen reader reads it.
        auto* folderLabel = new QLabel("Program folder");
        layout->addWidget(folderLabel);
        // The text is set before textChanged is connected, so the starting name is shown without
        // being checked or stored again.
        folder = new QLineEdit(Q(info.programFolderName));
        folder->setMaxLength(70);
        folderLabel->setBuddy(folder);
        folder->setAccessibleName(folderLabel->text());
        layout->addWidget(folder);
        auto* destinationLabel = new QLabel("Destination directory");
        layout->addWidget(destinationLabel);
        destination = new QLineEdit;
        destination->setReadOnly(true);
        destinationLabel->setBuddy(destination);
        destination->setAccessibleName(destinationLabel->text());
        layout->addWidget(destination);
        auto* browse = new QPushButton("Browse...");
        layout->addWidget(browse, 0, Qt::AlignRight);
        Refresh();
        // Typed or put in by a screen reader (which changes the text without the typing's
        // signal), the name is checked and taken alike; the name put back is not.
        QObject::connect(folder, &QLineEdit::textChanged, this, [this](const QString& text) {
            // The setText below sends textChanged again, from inside this handler. Without the
            // flag the restored name would be checked and stored like a typed one.
            if (puttingBack_) return;
            if (!IsAcceptableFolderName(S(text))) {
                // Put the stored name back with the caret one before where it was.
                const int caret = std::max(0, selectionStart_ - 1);
                // The caret is worked out before the text is put back, since setText moves the
                // cursor and the signal for that overwrites selectionStart_. A refused change at
                // place 4 leaves the caret at 3; at place 0 it stays at 0.
                puttingBack_ = true;
                folder->setText(Q(info_.programFolderName));
                folder->setCursorPosition(caret);
                puttingBack_ = false;
                QApplication::beep();
                return;
            }
            // Reached only by an accepted name, so the next refused edit falls back to this one.
            info_.programFolderName = S(text);
            Refresh();
        });
        // textChanged comes before the caret moves, so these hold the place before the edit.
        QObject::connect(folder, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
            // Typing over a selection takes effect at its start, wherever the cursor is. With
            // characters 2 to 5 selected the place is 2, whether the selection was dragged
            // forwards or backwards.
            selectionStart_ = folder->hasSelectedText() ? folder->selectionStart() : now;
        });
        QObject::connect(folder, &QLineEdit::selectionChanged, this, [this] {
            // When a selection is cleared nothing is stored here, so the place last noted isn't
            // lost.
            if (folder->hasSelectedText()) selectionStart_ = folder->selectionStart();
        });
        QObject::connect(browse, &QPushButton::clicked, this, [this] {
            const QString chosen = QFileDialog::getExistingDirectory(
                this, "Please choose destination folder", Q(info_.parentFolder));
            // An empty answer means the dialog was cancelled, and the old folder stays. It also
            // guarantees that back() below has a character to look at.
            if (chosen.isEmpty()) return;
            info_.parentFolder = S(chosen);
            // The parent folder is kept with a slash at its end. The root folder already has one
            // and doesn't get a second.
            if (info_.parentFolder.back() != '/') info_.parentFolder += '/';
            Refresh();
        });
    }
    // Runs each time Next leads to this page, so the system is tested again on every attempt, and
    // CompatibilityCheck can tell the user the reason through the host.
    void initializePage() override {
        info_.compatible = CompatibilityCheck(host_);
        if (!info_.compatible) {
            wizard()->back();
            // The intro page's answer to isComplete has just changed, but the wizard asks again
            // only on this signal. Without it Next would stay enabled.
            emit wizard()->page(InstallWizard::IntroPageId)->completeChanged();
        }
    }
    // Public so that InstallWizard can keep pointers to the boxes. The page owns them.
    QLineEdit* folder;
    QLineEdit* destination;

private:
    void Refresh() { destination->setText(Q(info_.MakeFullPath())); }
    InstallInfo& info_;
    InstallHost& host_;
    // Where the next edit will take effect: the start of the selection, or the caret if nothing is
    // selected. The textChanged handler uses it to place the caret after a refusal.
    int selectionStart_ = 0;
    bool puttingBack_ = false;
};

class MenuPage : public QWizardPage {
public:
    MenuPage(InstallInfo& info, InstallHost& host) : info_(info), host_(host) {
        setTitle("Desktop Shortcut and Menu Options");
        const QString name = Q(info.ProgramName(false));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Paragraph(QString("These options add a %1 group to the \"Start\" menu "
                                            "and a shortcut on the desktop.")
                                        .arg(name)));
        menu = new QCheckBox(QString("Add %1 to the \"Start\" menu").arg(name));
        menu->setChecked(info.addStartMenu);
        desktop = new QCheckBox(QString("Create a shortcut to %1 on the desktop").arg(name));
        desktop->setChecked(info.addDesktop);
        all = new QCheckBox("Add menu and shortcut for all users");
        all->setChecked(false);
        // Menu entries for all users go to a system folder that only root may write.
        all->setEnabled(::geteuid() == 0);
        layout->addWidget(menu);
        layout->addWidget(desktop);
        layout->addWidget(all);
        layout->addStretch();
        layout->addWidget(Paragraph(QString("Choosing the Finish button installs files to the "
                                            "destination folder and starts %1 to complete "
                                            "installation.")
                                        .arg(name)));
        // Connected after the boxes got their starting state, so only later changes are written to
        // info_.
        QObject::connect(menu, &QCheckBox::toggled, this,
                         [this](bool on) { info_.addStartMenu = on; });
        QObject::connect(desktop, &QCheckBox::toggled, this,
                         [this](bool on) { info_.addDesktop = on; });
        QObject::connect(all, &QCheckBox::toggled, this, [this](bool on) { info_.allUsers = on; });
    }
    bool validatePage() override {
        // The progress window dispatches the wizard's events while the files are extracted: a
        // second Finish, Back, Cancel, Escape or the close box must not start another install
        // over this one nor close the wizard under it.
        auto* sheet = static_cast<InstallWizard*>(wizard());
        // True when this call comes from an event dispatched inside the DoInstall below. False
        // refuses the inner Finish and leaves the running install alone.
        if (sheet->Installing()) return false;
        const QWizard::WizardButton buttons[] = {QWizard::BackButton, QWizard::FinishButton,
                                                 QWizard::CancelButton};
        // Set before DoInstall can dispatch an event. The disabled buttons stop clicks, while
        // Escape and the close box are held off only by this flag, in InstallWizard::reject.
        sheet->SetInstalling(true);
        for (QWizard::WizardButton b : buttons)
            sheet->button(b)->setEnabled(false);
        info_.succeeded = DoInstall(info_, host_);
        for (QWizard::WizardButton b : buttons)
            sheet->button(b)->setEnabled(true);
        sheet->SetInstalling(false);
        // True lets the wizard finish; false keeps this page open with its buttons enabled again,
        // so the user can go back, change the folder and try once more.
        return info_.succeeded;
    }
    QCheckBox* menu;
    QCheckBox* desktop;
    QCheckBox* all;

private:
    InstallInfo& info_;
    InstallHost& host_;
};

} // namespace

void QtInstallHost::Message(const std::string& text, const std::string& title, Icon icon) {
    // Until RunWizard sets owner, and again after it clears it, the box has no parent window, as
    // with messages shown before the wizard exists.
    QMessageBox box(ToQt(icon), Q(title), Q(text), QMessageBox::Ok, owner);
    box.exec();
}

bool QtInstallHost::AskYesNo(const std::string& text, const std::string& title, Icon icon) {
    QMessageBox box(ToQt(icon), Q(title), Q(text), QMessageBox::Yes | QMessageBox::No, owner);
    // Anything but Yes counts as no, including closing the box with Escape.
    return box.exec() == QMessageBox::Yes;
}

std::unique_ptr<ProgressWindow> QtInstallHost::OpenProgress() {
    // The caller owns the window and closes it by letting go of the pointer.
    return std::make_unique<ProgressForm>(owner);
}

InstallWizard::InstallWizard(InstallInfo& info, InstallHost& host) {
    setWindowTitle("Finish Installation");
    setWindowIcon(EmblemIcon());
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoCancelButton, false);
    auto* folderPage = new FolderPage(info, host);
    auto* menuPage = new MenuPage(info, host);
    setPage(IntroPageId, new IntroPage(info));
    setPage(FolderPageId, folderPage);
    setPage(MenuPageId, menuPage);
    // These pointers are borrowed. The wizard owns the pages since setPage and the pages own the
    // boxes, so they stay valid as long as the wizard does.
    folder_ = folderPage->folder;
    destination_ = folderPage->destination;
    menu_ = menuPage->menu;
    desktop_ = menuPage->desktop;
    allUsers_ = menuPage->all;
}

void InstallWizard::reject() {
    // Cancel, Escape and the close box all come through here. During an install they do nothing,
    // as closing would take the wizard away from under DoInstall.
    if (!installing_) QWizard::reject();
}

void InstallWizard::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    PlaceByFrame(this, nullptr, [this](QSize frame) {
        const QScreen* shown = screen();
        // Without a screen to measure, the window stays where it is.
        if (!shown) return frameGeometry().topLeft();
        const QRect area = shown->availableGeometry();
        // Centres the outer frame in the part of the screen that panels leave free. With 1920
        // pixels free and a frame of 600, the window starts 660 to the right of area.left(), which
        // needn't be 0 on a second screen.
        return QPoint(area.left() + (area.width() - frame.width()) / 2,
                      area.top() + (area.height() - frame.height()) / 2);
    });
}

int RunWizard(InstallInfo& info, QtInstallHost& host) {
    {
        // The block ends the wizard's life before the closing message appears. The host's owner is
        // cleared inside it, so the host never points to a destroyed window.
        InstallWizard wizard(info, host);
        host.owner = &wizard;
        wizard.exec();
        host.owner = nullptr;
    }
    // Goes by the result DoInstall left in info, not by what exec returned. After a cancel there
    // is neither a message nor a launch.
    if (info.succeeded) {
        QMessageBox::information(nullptr, "Installation Complete",
                                 "The software is now installed.");
        const std::string program = info.MakeFullPath();
        // The two strings are joined with nothing between them, so the slash has to come from one
        // of them.
        const QString editor = Q(program + cInstallLaunchProgram);
        if (QFileInfo(editor).isExecutable())
            QProcess::startDetached(editor, {cInstallLaunchParameters}, Q(program));
    }
    // Returned after a cancel as well as after success, unlike the silent install, whose exit code
    // tells them apart.
    return 0;
}

} // namespace Setup
