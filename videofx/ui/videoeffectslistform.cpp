#include "videofx/ui/videoeffectslistform.h"

#include "project/projectsettings.h"
#include "videofx/videoeffect.h"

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
#include <initializer_list>

namespace {

struct Group {
    const char* text;
    std::initializer_list<const char*> items;
};

// The tree: group texts and their effects, in the order shown. "Blur" is a sub-group of
// "Effects" (built separately), and "Toon" stands in two groups. Every transition the factory
// makes is offered, "Bright Transition" included; the fade shortcuts ("Fade In", "Fade Out",
// "Fade") are not.
const Group kGroups[] = {
    {"Size, Position, and Orientation",
     {"Aspect Ratio Correction", "Bounds", "Crop/Pan/Zoom", "Flip", "Position", "Perspective",
      "Rotate/Scale", "Size", "Viewport"}},
    {"Colour, Brightness, and Transparency",
     {"Brightness/Contrast", "Colour Levels", "Colour Filter", "Hue", "Invert Alpha",
      "Invert Colour", "Mask", "Monochrome", "Opacity", "Silhouette", "Thermal", "Tint", "Toon",
      "Transparent Colour"}},
    {"Effects", {"Bands",      "",        "Emboss",   "Freeze Frame", "Glow",
                 "Inner Glow", "Magnify", "Math",     "Motion Blur",  "Noise",
                 "Pencil",     "Pinch",   "Pixelate", "Ripple",       "Shadow",
                 "Sharpen",    "Sketch",  "Strobe",   "Swirl",        "Toon"}},
    {"Editing", {"Copy", "Cut", "Paste", "Swap"}},
    {"Transitions",
     {"Blinds Transition", "Blood Transition", "Blur Transition", "Bright Transition",
      "Circle Transition", "Crumple Transition", "Dissolve Transition", "Fade Transition",
      "Magnify Transition", "Turn Page Transition", "Slide Transition", "Water Transition",
      "Wave Transition", "Wipe Transition"}},
    {"Overlays", {"Ellipse", "Rectangle", "Snow", "Text"}},
};
// The sub-group that stands where the group above lists "".
const Group kBlur = {
    "Blur", {"Box Blur", "Directional Blur", "Gaussian Blur", "Radial Blur", "Stacked Blur"}};

QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const char* text) {
    auto* item = new QTreeWidgetItem(parent, QStringList{QString::fromUtf8(text)});
    item->setData(0, Qt::AccessibleTextRole, QString::fromUtf8(text));
    return item;
}

} // namespace

TVideoEffectsListForm::TVideoEffectsListForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("VideoEffectsListForm"));
    setWindowTitle(QStringLiteral("Add Video Effect"));
    SetHelpKey(QStringLiteral("EffectListVideo.html"));
    OkButton()->setText(QStringLiteral("Add"));
    resize(288, 541);

    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(5, 5, 5, 0);
    List = new QTreeWidget(Body());
    List->setObjectName(QStringLiteral("List"));
    List->setAccessibleName(QStringLiteral("Video effects"));
    List->setHeaderHidden(true);
    List->setExpandsOnDoubleClick(false); // DoubleClick decides
    for (const Group& group : kGroups) {
        auto* top = new QTreeWidgetItem(List, QStringList{QString::fromUtf8(group.text)});
        for (const char* text : group.items) {
            if (*text != '\0') {
                AddItem(top, text);
                continue;
            }
            QTreeWidgetItem* blur = AddItem(top, kBlur.text);
            for (const char* effect : kBlur.items)
                AddItem(blur, effect);
        }
    }
    layout->addWidget(List, 1);

    GridLayout = new QWidget(Body());
    GridLayout->setObjectName(QStringLiteral("GridLayout"));
    GridLayout->setFixedHeight(51);
    auto* grid = new QGridLayout(GridLayout);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(1);
    Placement = new QComboBox(GridLayout);
    Placement->setObjectName(QStringLiteral("Placement"));
    Placement->addItems({QStringLiteral("Beginning"), QStringLiteral("Ending")});
    Duration = new QComboBox(GridLayout);
    Duration->setObjectName(QStringLiteral("Duration"));
    Duration->addItems({QStringLiteral("Full"), QStringLiteral("0.25"), QStringLiteral("0.50"),
                        QStringLiteral("0.75"), QStringLiteral("1.0"), QStringLiteral("1.5"),
                        QStringLiteral("2.0"), QStringLiteral("3.0"), QStringLiteral("5.0"),
                        QStringLiteral("7.5"), QStringLiteral("10.0")});
    auto* placementLabel = new QLabel(QStringLiteral("Placement:"), GridLayout);
    auto* durationLabel = new QLabel(QStringLiteral("Duration (s):"), GridLayout);
    placementLabel->setBuddy(Placement);
    durationLabel->setBuddy(Duration);
    Placement->setAccessibleName(QStringLiteral("Placement"));
    Duration->setAccessibleName(QStringLiteral("Duration (s)"));
    grid->addWidget(placementLabel, 0, 0);
    grid->addWidget(durationLabel, 0, 1);
    grid->addWidget(Placement, 1, 0);
    grid->addWidget(Duration, 1, 1);
    layout->addWidget(GridLayout);

    connect(List, &QTreeWidget::currentItemChanged, this, [this] { Change(); });
    connect(List, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { DoubleClick(item); });
    // Enter on an effect adds it, as a double click does.
    connect(List, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (item && item->childCount() == 0) done(kResultOk);
    });
    Change();
}

std::unique_ptr<VideoEffect> TVideoEffectsListForm::CreateSelectedEffect(double start,
                                                                         double finish) const {
    const QTreeWidgetItem* item = List->currentItem();
    if (!item || !item->isSelected()) return nullptr;
    return CreateVideoEffect(item->text(0).toStdWString(), start, finish);
}

void TVideoEffectsListForm::ChosenWindow(double from, double to, double& start,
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

bool TVideoEffectsListForm::Select(const QString& text) {
    const auto found = List->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    for (QTreeWidgetItem* p = found.front()->parent(); p; p = p->parent())
        p->setExpanded(true);
    List->setCurrentItem(found.front());
    return true;
}

void TVideoEffectsListForm::Change() {
    const QTreeWidgetItem* item = List->currentItem();
    // Without a selection there is nothing to add.
    if (!item || item->childCount() > 0) {
        OkButton()->setEnabled(false);
        return;
    }
    OkButton()->setEnabled(true);
    const QTreeWidgetItem* parent = item->parent();
    if (parent && parent->text(0) == QStringLiteral("Transitions")) {
        Duration->setCurrentIndex(Duration->findText(QStringLiteral("1.0")));
        Placement->setCurrentIndex(1);
    } else {
        Duration->setCurrentIndex(0);
        Placement->setCurrentIndex(0);
    }
}

void TVideoEffectsListForm::DoubleClick(QTreeWidgetItem* item) {
    if (!item) item = List->currentItem();
    if (!item) return;
    if (item->childCount() > 0) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    done(kResultOk);
}

TVideoEffectsListForm* GetVideoEffectsListForm() {
    static QPointer<TVideoEffectsListForm> form;
    if (!form) {
        QWidget* owner = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w)) {
                owner = w;
                break;
            }
        form = new TVideoEffectsListForm(owner);
        form->winId(); // its window exists from the start
        if (!owner) {
            // Nothing owns it: it goes when the application does.
            qAddPostRoutine([] { delete form.data(); });
        }
    }
    return form.data();
}
