// "Add Video Effect": the tree, the choices that follow the selection, double clicks, the
// effect it creates and the window the choices give.
#include "fixtures.h"
#include "videofx/ui/videoeffectslistform.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace vfxtest;

namespace {

// Creates the one QApplication the widgets need, or adopts the existing one, so each test can call
// this first. argc and argv are static because QApplication keeps referring to them for as long as
// it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "videofx_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// Recurses to any depth, since groups can nest. An item without children counts as 1, so an empty
// group would be counted as an effect too.
int CountLeaves(QTreeWidgetItem* item) {
    if (item->childCount() == 0) return 1;
    int n = 0;
    for (int i = 0; i < item->childCount(); ++i)
        n += CountLeaves(item->child(i));
    return n;
}

} // namespace

// The form is one shared instance, as the second call below checks. The collapsed groups, the
// disabled button and the initial choices therefore hold only if no earlier test has selected or
// expanded anything.
TEST(VideoEffectsListForm, TreeAndCaptions) {
    App();
    TVideoEffectsListForm* form = GetVideoEffectsListForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form, GetVideoEffectsListForm());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Add Video Effect"));
    EXPECT_EQ(form->OkButton()->text(), QStringLiteral("Add"));
    EXPECT_EQ(form->HelpKey(), QStringLiteral("EffectListVideo.html"));
    QTreeWidget* list = form->findChild<QTreeWidget*>(QStringLiteral("List"));
    ASSERT_EQ(list, form->List);
    // Fatal on a mismatch, because the loop below dereferences topLevelItem(i) for indices 0 to 5
    // and Qt returns null past the end.
    ASSERT_EQ(list->topLevelItemCount(), 6);
    const QStringList groups = {"Size, Position, and Orientation",
                                "Colour, Brightness, and Transparency",
                                "Effects",
                                "Editing",
                                "Transitions",
                                "Overlays"};
    int leaves = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), groups[i]);
        EXPECT_FALSE(list->topLevelItem(i)->isExpanded());
        leaves += CountLeaves(list->topLevelItem(i));
    }
    EXPECT_EQ(leaves, 69); // "Toon" twice; the fade shortcuts are not offered
    // Every item names an effect of the factory.
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        // Groups are skipped: only the childless items have to be factory names.
        if ((*it)->childCount() > 0) continue;
        const std::wstring name = (*it)->text(0).toStdWString();
        EXPECT_NE(std::find(VideoEffectNames().begin(), VideoEffectNames().end(), name),
                  VideoEffectNames().end())
            << (*it)->text(0).toStdString();
    }
    // "Transitions" offers every transition the factory makes ("Bright Transition" too); the
    // fade shortcuts are the factory's only names missing from the tree.
    const QTreeWidgetItem* transitions = list->topLevelItem(4);
    QStringList offered;
    for (int i = 0; i < transitions->childCount(); ++i)
        offered << transitions->child(i)->text(0);
    EXPECT_EQ(offered.size(), 14);
    EXPECT_EQ(offered.indexOf(QStringLiteral("Bright Transition")), 3);
    for (const auto& name : VideoEffectNames()) {
        const QString text = QString::fromStdWString(name);
        if (name.find(L" Transition") != std::wstring::npos) {
            EXPECT_TRUE(offered.contains(text)) << text.toStdString();
        }
        const bool shortcut = name == L"Fade In" || name == L"Fade Out" || name == L"Fade";
        // Both sides are bools and must differ. For an ordinary name !shortcut is true, so
        // isEmpty() has to be false (found in the tree); for "Fade" !shortcut is false, so the
        // search has to come back empty.
        EXPECT_NE(list->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).isEmpty(), !shortcut)
            << text.toStdString();
    }
    EXPECT_FALSE(form->OkButton()->isEnabled()); // nothing selected yet
    EXPECT_EQ(form->Duration->currentText(), QStringLiteral("Full"));
    EXPECT_EQ(form->Placement->currentText(), QStringLiteral("Beginning"));
    // The choices in two cells of 139 x 25 side by side, under their captions as written.
    form->show();
    // The sizes and positions below are read only once the window is exposed, when the layout has
    // been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_EQ(form->GridLayout->height(), 51);
    for (QComboBox* box : {form->Placement, form->Duration})
        EXPECT_EQ(box->size(), QSize(139, 25)) << box->objectName().toStdString();
    // The offset equals the width of a box, so the two cells touch without a gap.
    EXPECT_EQ(form->Duration->x() - form->Placement->x(), 139);
    EXPECT_EQ(form->Placement->y(), 25);
    QStringList captions;
    for (QLabel* l : form->GridLayout->findChildren<QLabel*>())
        if (l->isVisibleTo(form)) captions << l->text();
    EXPECT_EQ(captions, (QStringList{"Placement:", "Duration (s):"}));
    form->hide();
}

TEST(VideoEffectsListForm, ChoicesFollowTheSelection) {
    App();
    TVideoEffectsListForm* form = GetVideoEffectsListForm();
    ASSERT_TRUE(form->Select(QStringLiteral("Wipe Transition")));
    EXPECT_TRUE(form->OkButton()->isEnabled());
    EXPECT_EQ(form->Duration->currentText(), QStringLiteral("1.0"));
    EXPECT_EQ(form->Placement->currentText(), QStringLiteral("Ending"));
    double start, finish;
    // Placed at the ending with 1.0 s in the range 2 to 10, the window starts at 10 - 1 = 9 and
    // runs to 10.
    form->ChosenWindow(2, 10, start, finish);
    EXPECT_DOUBLE_EQ(start, 9);
    EXPECT_DOUBLE_EQ(finish, 10);
    ASSERT_TRUE(form->Select(QStringLiteral("Swirl")));
    EXPECT_EQ(form->Duration->currentText(), QStringLiteral("Full"));
    EXPECT_EQ(form->Placement->currentText(), QStringLiteral("Beginning"));
    ASSERT_TRUE(form->Select(QStringLiteral("Transitions")));
    EXPECT_FALSE(form->OkButton()->isEnabled());
    EXPECT_EQ(form->CreateSelectedEffect(0, 1), nullptr); // a group makes nothing
    ASSERT_TRUE(form->Select(QStringLiteral("Blur")));
    EXPECT_FALSE(form->OkButton()->isEnabled());
    // Changes the duration by hand, so that the next selection has something to overwrite: picking
    // "Box Blur" must bring back "Full".
    form->Duration->setCurrentIndex(4);
    ASSERT_TRUE(form->Select(QStringLiteral("Box Blur")));
    EXPECT_TRUE(form->OkButton()->isEnabled());
    EXPECT_EQ(form->Duration->currentText(), QStringLiteral("Full"));
    // start still holds 9 from the earlier call, so a result of 2 shows that "Full" writes the
    // whole range afresh.
    form->ChosenWindow(2, 10, start, finish);
    EXPECT_DOUBLE_EQ(start, 2);
    EXPECT_DOUBLE_EQ(finish, 10);
    ASSERT_TRUE(form->Select(QStringLiteral("Tint")));
    auto tint = form->CreateSelectedEffect(1, 3);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->Name(), L"Tint");
    EXPECT_EQ(tint->Finish(), 3);
}

TEST(VideoEffectsListForm, DoubleClicksToggleGroupsAndAddEffects) {
    App();
    TVideoEffectsListForm* form = GetVideoEffectsListForm();
    QTreeWidgetItem* transitions =
        form->List->findItems(QStringLiteral("Transitions"), Qt::MatchExactly).front();
    // The shared form may arrive with the group open or closed, so the state is compared with this
    // value; two double clicks bring it back.
    const bool open = transitions->isExpanded();
    form->DoubleClick(transitions);
    EXPECT_NE(transitions->isExpanded(), open);
    form->DoubleClick(transitions);
    EXPECT_EQ(transitions->isExpanded(), open);
    ASSERT_TRUE(form->Select(QStringLiteral("Fade Transition")));
    // exec() blocks, so the double click is queued beforehand and runs inside the dialog's own
    // event loop. On an effect it has to close the form with the OK result; otherwise exec() would
    // not return.
    QTimer::singleShot(0, form, [form] { form->DoubleClick(form->List->currentItem()); });
    EXPECT_EQ(form->exec(), TBaseForm::kResultOk);
    // Shown again, it keeps the selection.
    QTimer::singleShot(0, form, [form] {
        EXPECT_EQ(form->List->currentItem()->text(0), QStringLiteral("Fade Transition"));
        // Ends the second exec(), which would otherwise wait for a user.
        form->CancelButton()->click();
    });
    EXPECT_EQ(form->exec(), TBaseForm::kResultCancel);
}
