#include "effects/ui/audioeffectslistform.h"

#include "effects/audioeffect.h"
#include "project/projectsettings.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

TAudioEffectsListForm::TAudioEffectsListForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("AudioEffectsListForm"));
    setWindowTitle(QStringLiteral("Add Audio Effect"));
    SetHelpKey(QStringLiteral("EffectListAudio.html"));
    OkButton()->setText(QStringLiteral("Add"));
    resize(288, 397);

    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    List = new QTreeWidget(Body());
    List->setObjectName(QStringLiteral("List"));
    List->setHeaderHidden(true);
    List->setExpandsOnDoubleClick(false); // DoubleClick decides
    auto* group = new QTreeWidgetItem(List, QStringList{QStringLiteral("Effects")});
    for (const auto& name : AudioEffectNames())
        new QTreeWidgetItem(group, QStringList{QString::fromStdWString(name)});
    group->setExpanded(true);
    layout->addWidget(List, 1);

    GridLayout = new QWidget(Body());
    GridLayout->setObjectName(QStringLiteral("GridLayout"));
    auto* grid = new QGridLayout(GridLayout);
    Placement = new QComboBox(GridLayout);
    Placement->setObjectName(QStringLiteral("Placement"));
    Placement->addItems({QStringLiteral("Beginning"), QStringLiteral("Ending")});
    Duration = new QComboBox(GridLayout);
    Duration->setObjectName(QStringLiteral("Duration"));
    Duration->addItems({QStringLiteral("Full"), QStringLiteral("0.25"), QStringLiteral("0.50"),
                        QStringLiteral("0.75"), QStringLiteral("1.0"), QStringLiteral("1.5"),
                        QStringLiteral("2.0"), QStringLiteral("3.0"), QStringLiteral("5.0"),
                        QStringLiteral("7.5"), QStringLiteral("10.0")});
    grid->addWidget(new QLabel(QStringLiteral("Placement:"), GridLayout), 0, 0);
    grid->addWidget(Placement, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Duration (s):"), GridLayout), 1, 0);
    grid->addWidget(Duration, 1, 1);
    GridLayout->setVisible(false);
    layout->addWidget(GridLayout);

    connect(List, &QTreeWidget::currentItemChanged, this, [this] { Change(); });
    connect(List, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { DoubleClick(item); });
    Change();
}

std::unique_ptr<AudioEffect> TAudioEffectsListForm::CreateSelectedEffect(double start,
                                                                         double finish) const {
    const QTreeWidgetItem* item = List->currentItem();
    if (!item) return nullptr;
    return CreateAudioEffect(item->text(0).toStdWString(), start, finish);
}

void TAudioEffectsListForm::ChosenWindow(double from, double to, double& start,
                                         double& finish) const {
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

void TAudioEffectsListForm::Change() {
    const QTreeWidgetItem* item = List->currentItem();
    // Without a selection there is nothing to add.
    if (!item || item->childCount() > 0) {
        OkButton()->setEnabled(false);
        return;
    }
    OkButton()->setEnabled(true);
    Duration->setCurrentIndex(0);
    Placement->setCurrentIndex(0);
}

void TAudioEffectsListForm::DoubleClick(QTreeWidgetItem* item) {
    if (!item) item = List->currentItem();
    if (!item) return;
    if (item->childCount() > 0) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    done(kResultOk);
}

TAudioEffectsListForm* GetAudioEffectsListForm() {
    static QPointer<TAudioEffectsListForm> form;
    if (!form) {
        QWidget* owner = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w)) {
                owner = w;
                break;
            }
        form = new TAudioEffectsListForm(owner);
        form->winId(); // its window exists from the start
        if (!owner) {
            // Nothing owns it: it goes when the application does.
            qAddPostRoutine([] { delete form.data(); });
        }
    }
    return form.data();
}
