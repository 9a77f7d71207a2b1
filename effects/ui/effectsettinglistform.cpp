/*
 * Collects the settings that can vary from the effects of all sections into a tree, and turns the
 * user's pick into the shared graph selection. The constructor hands each section's effect list to
 * AddEffectSettingItems, which fills the audio or video root and reports the item matching the
 * stored selection. IsSetting decides both when OK is enabled and when a double click accepts.
 * SelectEffectSetting runs the dialog and reads the names back from the item texts and their place
 * in the tree, so the texts and the nesting are data and not just display.
 */
#include "effects/ui/effectsettinglistform.h"

#include "effects/audioeffect.h"
#include "effects/graphselection.h"
#include "project/section.h"
#include "project/track.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TEffectSettingListForm::TEffectSettingListForm(QWidget* owner) : TBaseForm(owner) {
    setWindowTitle(QStringLiteral("Effect Setting List"));
    SetHelpKey(QStringLiteral("EffectSettingList.html"));
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(5, 5, 5, 0);
    List = new QTreeWidget(Body());
    List->setObjectName(QStringLiteral("List"));
    List->setAccessibleName(QStringLiteral("Effect settings"));
    List->setHeaderHidden(true);
    // The tree's own toggle is off because ListDblClick expands and collapses; with both active, a
    // double click would undo itself.
    List->setExpandsOnDoubleClick(false);
    layout->addWidget(List);
    Audio = new QTreeWidgetItem(List, {QStringLiteral("Audio Effects")});
    Video = new QTreeWidgetItem(List, {QStringLiteral("Video Effects")});
    // The kind is kept on the root and copied to each item below it, so SelectEffectSetting can
    // read it from the chosen item without looking for its root.
    Audio->setData(0, Qt::UserRole, int(SettingAudio));
    Video->setData(0, Qt::UserRole, int(SettingVideo));
    SetClientSize(369, 562);

    QTreeWidgetItem* select = nullptr;
    for (Track* track : TrackList())
        for (Section* section : track->Sections()) {
            const Fx::EffectsInterface* list = section->ConstEffects();
            if (!list) continue;
            // A list that is not an audio list is put under the video root.
            QTreeWidgetItem* root =
                dynamic_cast<const AudioEffectsInterface*>(list) ? Audio : Video;
            if (QTreeWidgetItem* found = AddEffectSettingItems(root, *list)) select = found;
        }
    Audio->setExpanded(true);
    Video->setExpanded(true);
    connect(List, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem*, QTreeWidgetItem*) { ListChange(); });
    connect(List, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ListDblClick(item); });
    if (select) List->setCurrentItem(select);
    // Called directly because no signal comes when there is nothing to preselect, and OK must then
    // start disabled.
    ListChange();
}

// A list that is not an Fx::EffectList adds nothing and gives null. The root must already carry
// its kind, which is read here for the new items.
QTreeWidgetItem* TEffectSettingListForm::AddEffectSettingItems(QTreeWidgetItem* root,
                                                               const Fx::EffectsInterface& list) {
    auto* effects = dynamic_cast<const Fx::EffectList*>(&list);
    if (!effects) return nullptr;
    const Fx::GraphSelection& stored = Fx::CurrentGraphSelection();
    const int tag = root->data(0, Qt::UserRole).toInt();
    QTreeWidgetItem* found = nullptr;
    for (const auto& e : effects->Effects()) {
        const QString name = QString::fromStdWString(e->Name());
        bool known = false;
        // The comparison covers this root only, so an audio and a video effect of the same name
        // are both listed.
        for (int i = 0; i < root->childCount(); ++i)
            known |= root->child(i)->text(0) == name;
        // Each name once per root (from the first section that has it); an effect without
        // settings is left out, one with fixed settings only is listed with nothing below it.
        if (known || e->Parameters().empty()) continue;
        auto* effectItem = new QTreeWidgetItem(root, {name});
        effectItem->setData(0, Qt::UserRole, tag);
        effectItem->setExpanded(true);
        // A group item is made whenever the group name differs from the last one seen, so settings
        // of one group must follow each other to share an item: A, B, A gives two items named A. A
        // setting without a group goes straight under the effect and does not end the current
        // group.
        std::wstring current;
        QTreeWidgetItem* groupItem = nullptr;
        for (const auto& p : e->Parameters()) {
            if (!p->CanVary()) continue;
            const std::wstring group = p->GetText(Param::InfoGroup);
            if (!group.empty() && group != current) {
                current = group;
                groupItem = new QTreeWidgetItem(effectItem, {QString::fromStdWString(group)});
                groupItem->setData(0, Qt::UserRole, tag); // starts collapsed
            }
            auto* setting = new QTreeWidgetItem(group.empty() ? effectItem : groupItem,
                                                {QString::fromStdWString(p->Name())});
            setting->setData(0, Qt::UserRole, tag);
            QFont bold = setting->font(0);
            bold.setBold(true);
            setting->setFont(0, bold);
            // All three names must agree, since two groups of one effect may hold settings of the
            // same name.
            if (e->Name() == stored.effectName && p->Name() == stored.settingName &&
                group == stored.group)
                found = setting;
        }
    }
    return found;
}

// A leaf two levels or more below a root: an effect listed without settings is no setting.
bool TEffectSettingListForm::IsSetting(const QTreeWidgetItem* item) {
    // A root has no parent and an effect's parent has none, so both fail; a setting passes
    // directly under its effect or inside a group.
    return item && item->childCount() == 0 && item->parent() != nullptr &&
           item->parent()->parent() != nullptr;
}

void TEffectSettingListForm::ListChange() {
    OkButton()->setEnabled(IsSetting(List->currentItem()));
}

void TEffectSettingListForm::ListDblClick(QTreeWidgetItem* item) {
    if (!item) return;
    if (IsSetting(item)) {
        done(kResultOk);
        return;
    }
    item->setExpanded(!item->isExpanded());
}

EffectSettingKind SelectEffectSetting(QWidget* owner, const std::wstring& actionText,
                                      std::wstring& menuText) {
    TEffectSettingListForm form(owner);
    if (form.exec() != TBaseForm::kResultOk) return SettingNone;
    QTreeWidgetItem* item = form.List->currentItem();
    if (!TEffectSettingListForm::IsSetting(item)) return SettingNone;
    Fx::GraphSelection choice;
    choice.settingName = item->text(0).toStdWString();
    QTreeWidgetItem* parent = item->parent();
    // A parent directly below a root is the effect itself, and the group stays empty. Otherwise
    // the parent is the group and the effect is one level higher.
    if (parent->parent() == form.Audio || parent->parent() == form.Video) {
        choice.effectName = parent->text(0).toStdWString();
    } else {
        choice.group = parent->text(0).toStdWString();
        choice.effectName = parent->parent()->text(0).toStdWString();
    }
    // Assigns through the returned reference, so the next opening of the dialog finds this choice
    // and preselects it.
    Fx::CurrentGraphSelection() = choice;
    // For the action text Graph, a setting Radius in group Edge of effect Blur gives "Graph (Blur:
    // Edge: Radius)", and without a group "Graph (Blur: Radius)".
    menuText = actionText + L" (" + choice.effectName;
    if (!choice.group.empty()) menuText += L": " + choice.group;
    menuText += L": " + choice.settingName + L")";
    return static_cast<EffectSettingKind>(item->data(0, Qt::UserRole).toInt());
}
