// The "Add Audio Effect" and "Preset Name" dialogs, offscreen.
#include "effects/audioeffect.h"
#include "effects/ui/audioeffectslistform.h"
#include "effects/ui/presetnameform.h"
#include "project/tests/host_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Qt needs a QApplication before the first widget is made, so every test here calls this first.
// argc and argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "effects_tests";
    static char* argv[] = {name, nullptr};
    // Kept until the process ends: dialogs made on first use live as long.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

using ErrorHost = TestHost;

// Searches below the top level too, since the effects are children of the group. Gives null when
// nothing matches and the first item when several do.
QTreeWidgetItem* Item(QTreeWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

} // namespace

TEST(AddAudioEffect, ListsTheEffectsUnderOneExpandedGroup) {
    App();
    TAudioEffectsListForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Add Audio Effect"));
    EXPECT_EQ(form.OkButton()->text(), QStringLiteral("Add"));
    EXPECT_EQ(form.HelpKey(), QStringLiteral("EffectListAudio.html"));
    ASSERT_EQ(form.List->topLevelItemCount(), 1);
    QTreeWidgetItem* group = form.List->topLevelItem(0);
    EXPECT_EQ(group->text(0), QStringLiteral("Effects"));
    EXPECT_TRUE(group->isExpanded());
    QStringList names;
    for (int i = 0; i < group->childCount(); ++i)
        names << group->child(i)->text(0);
    EXPECT_EQ(names, (QStringList{"Compressor/Expander", "Equalizer", "Flanger", "Mechanize",
                                  "Noise Reduction", "Pan", "Pitch", "Volume"}));
    // Guards against a list entry that the factory doesn't know, which could be selected but not
    // created.
    for (const QString& n : names) // every item names an effect the factory makes
        EXPECT_TRUE(CreateAudioEffect(n.toStdWString(), 0, 1)) << n.toStdString();
    // The form is never shown here, so isVisible would be false in any case; isVisibleTo tells
    // whether the widget would appear along with the form.
    EXPECT_FALSE(form.GridLayout->isVisibleTo(&form));
    EXPECT_EQ(form.Placement->currentText(), QStringLiteral("Beginning"));
    EXPECT_EQ(form.Duration->count(), 11);
    EXPECT_FALSE(form.OkButton()->isEnabled()); // nothing selected yet
}

TEST(AddAudioEffect, SelectionEnablesAddAndResetsTheChoices) {
    App();
    TAudioEffectsListForm form(nullptr);
    // Both choices are moved off their first entries before an item is selected, so that the reset
    // checked below can be seen.
    form.Duration->setCurrentIndex(4);
    form.Placement->setCurrentIndex(1);
    form.List->setCurrentItem(Item(form.List, "Pan"));
    EXPECT_TRUE(form.OkButton()->isEnabled());
    EXPECT_EQ(form.Duration->currentText(), QStringLiteral("Full"));
    EXPECT_EQ(form.Placement->currentIndex(), 0);
    auto effect = form.CreateSelectedEffect(1, 4);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->Name(), L"Pan");
    EXPECT_DOUBLE_EQ(effect->Start(), 1);
    EXPECT_DOUBLE_EQ(effect->Finish(), 4);

    // The group heading can be selected but is no effect: Add is disabled again and no effect is
    // created.
    form.List->setCurrentItem(form.List->topLevelItem(0));
    EXPECT_FALSE(form.OkButton()->isEnabled());
    EXPECT_FALSE(form.CreateSelectedEffect(0, 1));
}

TEST(AddAudioEffect, WindowFromPlacementAndDuration) {
    App();
    TAudioEffectsListForm form(nullptr);
    // All cases use the range from 2 to 6, which is 4 s long. Two seconds at the end give 6 - 2 =
    // 4 as the start, while ten seconds at the end would start at -4 and are held at 2.
    const struct {
        int placement, duration;
        double start, finish;
    } cases[] = {
        {0, 0, 2, 6},  // Full
        {0, 4, 2, 3},  // 1.0 s at the beginning
        {1, 6, 4, 6},  // 2.0 s at the end
        {1, 10, 2, 6}, // 10.0 s capped at the length
    };
    for (const auto& c : cases) {
        form.Placement->setCurrentIndex(c.placement);
        form.Duration->setCurrentIndex(c.duration);
        double s = 0, f = 0;
        form.ChosenWindow(2, 6, s, f);
        EXPECT_DOUBLE_EQ(s, c.start) << c.duration;
        EXPECT_DOUBLE_EQ(f, c.finish) << c.duration;
    }
}

TEST(AddAudioEffect, DoubleClickTogglesTheGroupAndAddsAnEffect) {
    App();
    TAudioEffectsListForm form(nullptr);
    QTreeWidgetItem* group = form.List->topLevelItem(0);
    form.DoubleClick(group);
    EXPECT_FALSE(group->isExpanded());
    EXPECT_EQ(form.result(), 0); // still open
    form.DoubleClick(group);
    EXPECT_TRUE(group->isExpanded());
    form.DoubleClick(nullptr); // no selection: nothing
    EXPECT_EQ(form.result(), 0);
    QTreeWidgetItem* volume = Item(form.List, "Volume");
    form.List->setCurrentItem(volume);
    // On an effect a double click does the work of the Add button and closes the form with the OK
    // result.
    form.DoubleClick(volume);
    EXPECT_EQ(form.result(), TBaseForm::kResultOk);
}

// Both calls must return the same form, so choices left in it can still be there at the next use.
TEST(AddAudioEffect, OneDialogForTheRun) {
    App();
    TAudioEffectsListForm* a = GetAudioEffectsListForm();
    ASSERT_TRUE(a);
    EXPECT_EQ(GetAudioEffectsListForm(), a);
}

TEST(PresetName, EmptyNameStaysOpenAndEnterMeansOk) {
    App();
    ErrorHost host;
    // Puts the test host in place for this scope, so the form's error messages are collected in
    // host.errors. It has to come before the forms are used.
    TestHostScope installed(host);
    {
        TPresetNameForm form(nullptr);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Preset Name"));
        EXPECT_EQ(form.LabelName->text(), QStringLiteral("Save As:"));
        EXPECT_FALSE(form.HelpButton()->isVisibleTo(&form));
        EXPECT_EQ(form.Name->maxVisibleItems(), 15);
        form.show();
        // The name is still empty, so OK only reports the error and the form stays open.
        form.OkButton()->click();
        EXPECT_EQ(host.errors, (std::vector<std::wstring>{L"Please enter a name."}));
        EXPECT_TRUE(form.isVisible());
        form.CancelButton()->click(); // Cancel always closes
        EXPECT_EQ(form.result(), TBaseForm::kResultCancel);
    }
    {
        TPresetNameForm form(nullptr);
        form.Name->addItems({"Loud", "Quiet"});
        form.show();
        form.Name->lineEdit()->setText("New");
        // Return in the line edit has to accept the form just as a click on OK would.
        QTest::keyClick(form.Name->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(form.result(), TBaseForm::kResultOk);
        EXPECT_EQ(form.Name->currentText(), QStringLiteral("New"));
        // An editable QComboBox by default inserts the typed text into its list on Return, so the
        // count must be checked as well as the text.
        EXPECT_EQ(form.Name->count(), 2); // Enter added nothing to the list
    }
    // Still the single error from the first form: neither Cancel nor the accepted name reported
    // another.
    EXPECT_EQ(host.errors.size(), 1u);
}
