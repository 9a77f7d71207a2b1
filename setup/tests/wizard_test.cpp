// The installer's wizard on the offscreen platform: typing in the program folder name, the
// destination shown, the options, and Finish running the install.
#include "setup/tests/testutil.h"
#include "setup/ui/wizard.h"
#include "testsupport/controlstate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace SetupTest;
using namespace Setup;

namespace {

// The application lives until the process ends: destroying it among the static objects at
// exit would tear down the input devices the key clicks made after the platform is gone.
void App() {
    static int argc = 1;
    static char name[] = "setup_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

class CountingHost : public InstallHost {
public:
    std::vector<std::string> shown;
    void Message(const std::string& text, const std::string& title, Icon) override {
        shown.push_back(title + ": " + text);
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon) override {
        shown.push_back(title + "? " + text);
        return false;
    }
};

} // namespace

TEST(InstallWizard, FolderNameIsCheckedWhileTyping) {
    App();
    TempDir dir;
    InstallInfo info;
    info.parentFolder = Slash(dir, "opt");
    CountingHost host;
    InstallWizard wizard(info, host);
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), "Finish Installation");
    EXPECT_EQ(wizard.currentPage()->title(), "Install");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), InstallWizard::FolderPageId);
    QLineEdit* folder = wizard.FolderEdit();
    EXPECT_EQ(folder->text(), "Clipmere");
    EXPECT_EQ(wizard.DestinationEdit()->text().toStdString(), Slash(dir, "opt/Clipmere"));
    // A screen reader names both boxes by their labels.
    EXPECT_EQ(folder->accessibleName(), "Program folder");
    EXPECT_EQ(wizard.DestinationEdit()->accessibleName(), "Destination directory");

    folder->setFocus();
    folder->end(false);
    QTest::keyClicks(folder, "/Sub");
    EXPECT_EQ(info.programFolderName, "Clipmere/Sub");
    EXPECT_EQ(wizard.DestinationEdit()->text().toStdString(), Slash(dir, "opt/Clipmere/Sub"));

    // Two slashes in a row, a slash at the start and the refused characters put the stored
    // name back.
    QTest::keyClicks(folder, "/");
    QTest::keyClicks(folder, "/");
    EXPECT_EQ(folder->text(), "Clipmere/Sub/");
    EXPECT_EQ(folder->cursorPosition(), 12); // one before where the refused slash went
    for (const char* typed : {":", "*", "?", "\"", "|", "<", ">", "\\"}) {
        QTest::keyClicks(folder, typed);
        EXPECT_EQ(folder->text(), "Clipmere/Sub/") << typed;
        EXPECT_EQ(info.programFolderName, "Clipmere/Sub/");
    }
    folder->home(false);
    QTest::keyClicks(folder, "/");
    EXPECT_EQ(folder->text(), "Clipmere/Sub/");
    EXPECT_EQ(folder->cursorPosition(), 0);
    EXPECT_TRUE(host.shown.empty());
}

// A screen reader puts the whole name in at once, without the typing's signal: the name is
// taken and shown in the destination, and a refused one is put back, as when typed.
TEST(InstallWizard, FolderNameFromAScreenReaderIsTakenAndCheckedAsTyped) {
    App();
    TempDir dir;
    InstallInfo info;
    info.parentFolder = Slash(dir, "opt");
    CountingHost host;
    InstallWizard wizard(info, host);
    wizard.show();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), InstallWizard::FolderPageId);
    EXPECT_EQ(testsupport::UserOnlyControls(&wizard), QStringList{});
    QLineEdit* folder = wizard.FolderEdit();
    ASSERT_TRUE(testsupport::ReaderSetText(folder, "Tools/Clipmere"));
    EXPECT_EQ(info.programFolderName, "Tools/Clipmere");
    EXPECT_EQ(wizard.DestinationEdit()->text().toStdString(), Slash(dir, "opt/Tools/Clipmere"));
    for (const char* refused : {"/Tools", "Tools//Clipmere", "Tools:Clipmere", "a|b"}) {
        ASSERT_TRUE(testsupport::ReaderSetText(folder, refused));
        EXPECT_EQ(folder->text(), "Tools/Clipmere") << refused;
        EXPECT_EQ(info.programFolderName, "Tools/Clipmere") << refused;
    }
    EXPECT_EQ(wizard.DestinationEdit()->text().toStdString(), Slash(dir, "opt/Tools/Clipmere"));
    // Typing after the reader's change goes on from the name it left.
    folder->setFocus();
    folder->end(false);
    QTest::keyClicks(folder, "2");
    EXPECT_EQ(info.programFolderName, "Tools/Clipmere2");
    EXPECT_TRUE(host.shown.empty());
}

// The progress window: its title, the current file's group with the path and its bar, the
// whole install's group with its bar; the bars show no text of their own.
TEST(InstallWizard, TheProgressWindowShowsTheFileAndTwoPlainBars) {
    App();
    QWidget owner;
    owner.show();
    QtInstallHost host;
    host.owner = &owner;
    std::unique_ptr<ProgressWindow> progress = host.OpenProgress();
    ASSERT_TRUE(progress);
    progress->ShowFile("/opt/Clipmere/clipmere");
    progress->SetFilePercent(71);
    progress->SetArchivePercent(100);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Installation Progress"))
            window = w;
    ASSERT_TRUE(window);
    QStringList groups;
    for (auto* g : window->findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"Current file", "Installation"}));
    auto* file = window->findChild<QLabel*>();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->text(), QStringLiteral("/opt/Clipmere/clipmere"));
    const auto bars = window->findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0]->value(), 71);
    EXPECT_EQ(bars[1]->value(), bars[1]->maximum()); // the whole install shows full at 100
    for (QProgressBar* bar : bars)
        EXPECT_FALSE(bar->isTextVisible());
    progress.reset();
}

TEST(InstallWizard, FinishInstallsWithTheChosenOptionsAndStaysOpenOnFailure) {
    App();
    TempDir dir;
    InstallInfo info;
    info.parentFolder = Slash(dir, "opt");
    // An installer without an archive: Finish fails and the wizard stays on its last page.
    WriteFile(dir.Path() / "bare", "no archive here");
    info.modulePath = (dir.Path() / "bare").string();
    CountingHost host;
    InstallWizard wizard(info, host);
    wizard.show();
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), InstallWizard::MenuPageId);
    EXPECT_TRUE(wizard.StartMenuBox()->isChecked());
    EXPECT_TRUE(wizard.DesktopBox()->isChecked());
    EXPECT_FALSE(wizard.AllUsersBox()->isChecked());
    wizard.DesktopBox()->click();
    wizard.StartMenuBox()->click();
    EXPECT_FALSE(info.addDesktop);
    EXPECT_FALSE(info.addStartMenu);
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_FALSE(info.succeeded);
    EXPECT_EQ(wizard.currentId(), InstallWizard::MenuPageId);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], "Install Error: " + ZipErrorText(XZip::NoEnd));
}

TEST(InstallWizard, WithoutACompatibleSystemOnlyCancelIsLeft) {
    App();
    InstallInfo info;
    info.compatible = false;
    CountingHost host;
    InstallWizard wizard(info, host);
    wizard.show();
    EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(wizard.button(QWizard::CancelButton)->isEnabled());
}

// The progress window dispatches the wizard's events during the install: what the user does to
// the wizard meanwhile (Finish again, Cancel, Escape, the close box) neither starts a second
// install over the first nor closes the wizard under it. Here the installer has no archive, so
// the install fails after its progress window opened, with one message, and the wizard stays.
TEST(InstallWizard, FinishCancelAndEscapeDuringTheInstallDoNothing) {
    App();
    TempDir dir;
    InstallInfo info;
    info.parentFolder = Slash(dir, "opt");
    WriteFile(dir.Path() / "bare", "no archive here");
    info.modulePath = (dir.Path() / "bare").string();
    struct ImpatientHost : CountingHost {
        QWizard* wizard = nullptr;
        int opened = 0;
        std::vector<bool> enabled;
        std::unique_ptr<ProgressWindow> OpenProgress() override {
            if (++opened > 1) return nullptr;
            for (auto b : {QWizard::BackButton, QWizard::FinishButton, QWizard::CancelButton})
                enabled.push_back(wizard->button(b)->isEnabled());
            QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
            QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
            QTest::keyClick(wizard, Qt::Key_Escape);
            wizard->close();
            return nullptr;
        }
    } host;
    InstallWizard wizard(info, host);
    host.wizard = &wizard;
    wizard.show();
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), InstallWizard::MenuPageId);
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_EQ(host.opened, 1);
    EXPECT_EQ(host.enabled, std::vector<bool>(3, false));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], "Install Error: " + ZipErrorText(XZip::NoEnd));
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), InstallWizard::MenuPageId);
    EXPECT_FALSE(info.succeeded);
    // After the failed install the wizard answers again: Back, Finish and Cancel work.
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
    EXPECT_TRUE(wizard.button(QWizard::BackButton)->isEnabled());
    QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
}
