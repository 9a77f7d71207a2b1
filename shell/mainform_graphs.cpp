// The section graph view of the main window: showing the fade graph or a chosen effect setting
// in every section frame, choosing that setting, and the preset shapes of the Preset Graphs
// menu applied to the selected sections' shown graphs.
#include "effects/graphselection.h"
#include "effects/ui/effectsettinglistform.h"
#include "project/edits/points.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/ticks.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/mainform.h"
#include "shell/mainform_settings.h"
#include "shell/timeline/sectionframe.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {

// The graph of the chosen setting (audio or video); none while none has been chosen.
GraphView settingGraphMode = GraphView::None;

const QString kSettingGraphCaption = QStringLiteral("Setting Graph...");

QAction* FadeGraphAction(TCMMainForm& form) {
    return form.Action(QStringLiteral("ActionEffectFadeGraph"));
}
QAction* SettingGraphAction(TCMMainForm& form) {
    return form.Action(QStringLiteral("ActionEffectParameterGraph"));
}

// The effect setting list; on OK the chosen setting becomes the one the frames show and the
// Setting Graph item names it. Returns the chosen graph, none on Cancel.
GraphView ChooseSetting(TCMMainForm& form) {
    std::wstring menuText;
    const EffectSettingKind kind =
        SelectEffectSetting(&form, kSettingGraphCaption.toStdWString(), menuText);
    if (kind != SettingAudio && kind != SettingVideo) return GraphView::None;
    settingGraphMode = kind == SettingAudio ? GraphView::AudioSetting : GraphView::VideoSetting;
    GraphMode = settingGraphMode;
    SettingGraphAction(form)->setText(QString::fromStdWString(menuText));
    return settingGraphMode;
}

} // namespace

void RepaintAllSections() {
    for (Track* track : TrackList())
        for (Section* section : track->Sections())
            section->SetDirty(true);
    ChangeFlags |= ChangeRepaintTracks;
}

void EffectFadeGraph(TCMMainForm& form) {
    SettingGraphAction(form)->setChecked(false);
    GraphMode = FadeGraphAction(form)->isChecked() ? GraphView::Fade : GraphView::None;
    RepaintAllSections();
}

void EffectParameterGraph(TCMMainForm& form) {
    FadeGraphAction(form)->setChecked(false);
    QAction* setting = SettingGraphAction(form);
    if (setting->isChecked() && Fx::CurrentGraphSelection().settingName.empty())
        ChooseSetting(form);
    // Cancelling the first choice leaves nothing to show: the item must not claim a graph.
    if (Fx::CurrentGraphSelection().settingName.empty()) setting->setChecked(false);
    GraphMode = setting->isChecked() ? settingGraphMode : GraphView::None;
    RepaintAllSections();
}

void EffectSelectSetting(TCMMainForm& form) {
    ChooseSetting(form);
    if (GraphMode != GraphView::AudioSetting && GraphMode != GraphView::VideoSetting) return;
    FadeGraphAction(form)->setChecked(false);
    SettingGraphAction(form)->setChecked(true);
    RepaintAllSections();
}

bool GraphPreset(int item) {
    if (item < 0 || item > 12) return false;
    std::vector<std::pair<Section*, Param::Parameter*>> shaped;
    for (Section* section : SelectionList())
        if (Param::Parameter* p = GraphParameterOf(*section)) shaped.emplace_back(section, p);
    // Nothing shows a graph: no change, and no empty step in the undo list.
    if (shaped.empty()) return false;

    return Edits::ApplyGraphPreset(shaped, item);
}

void InstallGraphCommands(TCMMainForm& form) {
    form.SetHandler(QStringLiteral("ActionEffectFadeGraph"), [&form] { EffectFadeGraph(form); });
    // The setting list is a modal dialog: it opens from the event loop.
    form.SetHandler(QStringLiteral("ActionEffectParameterGraph"), [&form] {
        QTimer::singleShot(0, &form, [&form] { EffectParameterGraph(form); });
    });
    form.SetHandler(QStringLiteral("ActionEffectParameter"), [&form] {
        QTimer::singleShot(0, &form, [&form] { EffectSelectSetting(form); });
    });
    if (QMenu* presets = form.Menu(QStringLiteral("MenuPresetGraphs")))
        QObject::connect(presets, &QMenu::triggered, &form,
                         [](QAction* a) { GraphPreset(a->data().toInt()); });
}
