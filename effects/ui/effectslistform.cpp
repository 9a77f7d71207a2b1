/*
 * Shows a tree of effects described by an EffectListKind, which supplies the texts, the groups and
 * the callbacks that propose settings and create the effect. Each change of the current item runs
 * Change, which enables the Add button and presets the placement and duration. After the dialog is
 * accepted, ChosenWindow turns those two choices into times and CreateSelected makes the effect.
 * An item without children is taken as an effect throughout, so a group needs at least one entry.
 */
#include "effects/ui/effectslistform.h"

#include "effects/effect.h"
#include "platform/ui/widgetkit.h"
#include "project/projectsettings.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Calls itself for nested entries, so groups may go to any depth.
void AddEntries(QTreeWidgetItem* parent, const std::vector<EffectListEntry>& entries) {
    for (const EffectListEntry& entry : entries) {
        auto* item = new QTreeWidgetItem(parent, QStringList{entry.text});
        item->setData(0, Qt::AccessibleTextRole, entry.text);
        AddEntries(item, entry.entries);
    }
}

} // namespace

// Takes whichever main window Qt lists first, hidden ones included, and gives null when there is
// none.
QWidget* FirstMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

// The argument is moved into kind_, so the body must read kind_ and no longer the parameter.
TEffectsListForm::TEffectsListForm(QWidget* owner, EffectListKind kind)
    : TBaseForm(owner), kind_(std::move(kind)) {
    setObjectName(QString::fromLatin1(kind_.objectName));
    setWindowTitle(kind_.title);
    SetHelpKey(kind_.helpKey);
    OkButton()->setText(QStringLiteral("Add"));
    resize(kind_.size);

    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(5, 5, 5, 0);
    List = Named(new QTreeWidget(Body()), "List", kind_.listName);
    List->setHeaderHidden(true);
    List->setExpandsOnDoubleClick(false); // DoubleClick decides
    for (const EffectListEntry& group : kind_.groups) {
        auto* top = new QTreeWidgetItem(List, QStringList{group.text});
        top->setData(0, Qt::AccessibleTextRole, group.text);
        AddEntries(top, group.entries);
        top->setExpanded(kind_.expandGroups);
    }
    layout->addWidget(List, 1);

    GridLayout = Named(new QWidget(Body()), "GridLayout");
    GridLayout->setFixedHeight(51);
    auto* grid = new QGridLayout(GridLayout);
    // Two columns of cells 139 wide and 25 high, side by side with no gap.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    Placement = MakeComboBox(GridLayout, "Placement",
                             {QStringLiteral("Beginning"), QStringLiteral("Ending")});
    Duration = MakeComboBox(GridLayout, "Duration",
                            {QStringLiteral("Full"), QStringLiteral("0.25"), QStringLiteral("0.50"),
                             QStringLiteral("0.75"), QStringLiteral("1.0"), QStringLiteral("1.5"),
                             QStringLiteral("2.0"), QStringLiteral("3.0"), QStringLiteral("5.0"),
                             QStringLiteral("7.5"), QStringLiteral("10.0")});
    QWidget* cells[] = {MakeLabel(GridLayout, nullptr, QStringLiteral("Placement:"), Placement),
                        MakeLabel(GridLayout, nullptr, QStringLiteral("Duration (s):"), Duration),
                        Placement, Duration};
    // Fills the grid row by row: cells 0 and 1 are the captions, 2 and 3 the boxes beneath them.
    for (int i = 0; i < 4; ++i) {
        cells[i]->setFixedHeight(25);
        grid->addWidget(cells[i], i / 2, i % 2);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The empty third row takes the spare height; the two rows of 25 use 50 of the 51 px.
    grid->setRowStretch(2, 1);
    // The boxes exist even when hidden, and Change still presets them, so ChosenWindow works for
    // kinds that show no choices.
    GridLayout->setVisible(kind_.showChoices);
    layout->addWidget(GridLayout);

    connect(List, &QTreeWidget::currentItemChanged, this, [this] { Change(); });
    connect(List, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { DoubleClick(item); });
    // Enter on an effect adds it, as a double click does.
    connect(List, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (item && item->childCount() == 0) done(kResultOk);
    });
    // Sets the first state of the Add button. It has to come after both boxes are made, since
    // Change writes to them.
    Change();
}

// Gives null for no item, a group or a kind without a create callback. The selected state is
// tested as well because in Qt an item can be current without being selected. The item's text is
// the name passed on, so it must be one the callback knows.
std::unique_ptr<Fx::Effect> TEffectsListForm::CreateSelected(double start, double finish) const {
    const QTreeWidgetItem* item = List->currentItem();
    if (!item || !item->isSelected() || item->childCount() > 0 || !kind_.create) return nullptr;
    return kind_.create(item->text(0).toStdWString(), start, finish);
}

// The duration is cut to the length available, and the placement decides which end it is measured
// from. For 10 to 14 with 1.5 at the ending, the window is 12.5 to 14; with 5.0 it is the full 10
// to 14. Index 0 is Full and has no number to parse.
void TEffectsListForm::ChosenWindow(double from, double to, double& start, double& finish) const {
    const double length = to - from;
    double d = length;
    if (Duration->currentIndex() != 0)
        d = std::min(TextToFloatDef(Duration->currentText().toStdWString(), 0), length);
    if (Placement->currentIndex() == 0) {
        start = from;
        finish = from + d;
    } else {
        finish = to;
        start = to - d;
    }
}

// Matches the exact text at any level and takes the first hit, which may be a group. Its parents
// are expanded so that it can be seen, and making it current runs Change. If nothing matches, the
// selection stays as it was.
bool TEffectsListForm::Select(const QString& text) {
    const auto found = List->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    for (QTreeWidgetItem* p = found.front()->parent(); p; p = p->parent())
        p->setExpanded(true);
    List->setCurrentItem(found.front());
    return true;
}

void TEffectsListForm::Change() {
    const QTreeWidgetItem* item = List->currentItem();
    // Without a selection there is nothing to add.
    if (!item || item->childCount() > 0) {
        OkButton()->setEnabled(false);
        return;
    }
    OkButton()->setEnabled(true);
    int placement = 0;
    QString duration = QStringLiteral("Full");
    const QTreeWidgetItem* parent = item->parent();
    // The callback gets the text of the direct parent and may replace either default; without one,
    // Beginning and Full stand.
    if (kind_.propose) kind_.propose(parent ? parent->text(0) : QString(), placement, duration);
    // findText gives -1 for a text that is not in the box, which becomes index 0: a proposal of
    // "0.5" does not match "0.50" and selects Full.
    Duration->setCurrentIndex(std::max(0, Duration->findText(duration)));
    Placement->setCurrentIndex(placement);
}

// A null item stands for the current one, so the method can also be called without a click on an
// item.
void TEffectsListForm::DoubleClick(QTreeWidgetItem* item) {
    if (!item) item = List->currentItem();
    if (!item) return;
    if (item->childCount() > 0) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    done(kResultOk);
}
