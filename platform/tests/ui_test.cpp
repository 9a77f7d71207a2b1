// The dialog base, offscreen.
#include "platform/ui/baseform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

} // namespace

TEST(BaseForm, ButtonsGiveTheirModalResults) {
    EnsureApp();
    for (const char* button : {"OK", "Cancel"}) {
        TBaseForm form(nullptr);
        QTimer::singleShot(0, [&form, button] {
            form.findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        EXPECT_EQ(form.exec(),
                  std::string(button) == "OK" ? TBaseForm::kResultOk : TBaseForm::kResultCancel);
    }
}

TEST(BaseForm, ButtonsReadOkCancelHelpAtTheRightEdgeEachWithFivePixelsOnItsRight) {
    EnsureApp();
    TBaseForm form(nullptr);
    form.SetClientSize(303, 37);
    form.show();
    int right = form.width();
    for (const char* name : {"Help", "Cancel", "OK"}) {
        const auto* b = form.findChild<QPushButton*>(QString::fromLatin1(name));
        const QRect r(b->mapTo(&form, QPoint(0, 0)), b->size());
        EXPECT_EQ(r.size(), QSize(80, 25)) << name;
        EXPECT_EQ(right - (r.right() + 1), 5) << name;
        EXPECT_EQ(form.height() - (r.bottom() + 1), 5) << name;
        right = r.left();
    }
}

TEST(BaseForm, HelpPageLiesInTheHelpFolderBesideTheProgram) {
    EnsureApp();
    TBaseForm form(nullptr);
    form.SetHelpKey("OptionsPlayback.html");
    EXPECT_EQ(form.HelpPagePath(),
              QCoreApplication::applicationDirPath() + "/Help/OptionsPlayback.html");
}

TEST(BaseForm, ShownCentredOnItsOwnerAndBelowItsTop) {
    EnsureApp();
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    owner.show();
    {
        TBaseForm form(&owner);
        form.resize(200, 100);
        form.show();
        EXPECT_NEAR(form.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2);
        EXPECT_NEAR(form.frameGeometry().center().y(), owner.frameGeometry().center().y(), 2);
    }
    {
        // Taller than its owner: the top stays 15 pixels below the owner's top.
        TBaseForm form(&owner);
        form.resize(200, 900);
        form.show();
        EXPECT_EQ(form.frameGeometry().top(), owner.frameGeometry().top() + 15);
    }
}
