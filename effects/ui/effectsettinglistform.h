#pragma once
// "Effect Setting List": a tree of every effect used in the project (under "Audio Effects" and
// "Video Effects"), each effect once, with its varying settings grouped as the effect groups
// them, from which the user chooses the setting the timeline draws in every section.
// UI thread only.
#include "platform/ui/baseform.h"

#include <string>

class QTreeWidget;
class QTreeWidgetItem;
namespace Fx {
class EffectsInterface;
}

class TEffectSettingListForm : public TBaseForm {
public:
    // Builds the tree from all sections of all tracks; preselects the stored choice.
    explicit TEffectSettingListForm(QWidget* owner);

    // Adds the effects of one list below a root; returns the item of the stored choice, or
    // null. Effects whose name the root holds already, and effects without varying settings,
    // add nothing.
    QTreeWidgetItem* AddEffectSettingItems(QTreeWidgetItem* root, const Fx::EffectsInterface& list);
    // OK only while a setting is selected.
    void ListChange();
    // Expands or collapses a root, effect or group; closes with OK on a setting.
    void ListDblClick(QTreeWidgetItem* item);
    [[nodiscard]] static bool IsSetting(const QTreeWidgetItem* item);

    QTreeWidget* List;
    QTreeWidgetItem* Audio;
    QTreeWidgetItem* Video;
};

// The list a chosen setting belongs to; none when the user cancels.
enum EffectSettingKind : int { SettingNone = 0, SettingAudio = 2, SettingVideo = 3 };

// Runs the dialog; on OK stores the choice as the graph selection and returns its kind (an
// audio or a video effect setting) and in `menuText` the caption of the menu item:
// `actionText` + " (" + effect + [": " + group] + ": " + setting + ")". Returns SettingNone and
// changes nothing on Cancel.
EffectSettingKind SelectEffectSetting(QWidget* owner, const std::wstring& actionText,
                                      std::wstring& menuText);
