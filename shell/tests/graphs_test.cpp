// The section graph view commands, offscreen: Fade Graph and Setting Graph switching each other
// off, choosing the setting through the effect setting list, and the preset shapes applied to
// the selected sections' shown graphs as one undo step.
#include "effects/audioeffect.h"
#include "effects/effectlist.h"
#include "effects/graphselection.h"
#include "effects/ui/effectsettinglistform.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/mainform.h"
#include "shell/mainform_settings.h"
#include "shell/timeline/sectionframe.h"
#include "shelltest.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <tuple>

namespace fs = std::filesystem;

namespace {

class GraphsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        boxes = std::make_unique<BoxRecorder>(MsgResult::Ok);
        form = GetMainForm();
        form->FirstIdlePending = false;
        GraphMode = GraphView::None;
        Fx::CurrentGraphSelection() = {};
        // One folder for the whole program: the tone is made once and shared by every test.
        static testsupport::TempDir shared("cm_graphs");
        dir = shared.Path();
        const fs::path wav = dir / "g.wav";
        if (!fs::exists(wav)) {
            ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                         wav.string(), "synth", "8", "sine", "440"}),
                      0);
        }
        // a: source 1 s .. 6 s with a Volume effect; b: the whole file, no effects.
        a = new AudioSection(wav.wstring(), L"");
        TrackList().front()->InsertSection(a, 0);
        a->SetRange(SecondsToTicks(1), SecondsToTicks(6));
        dynamic_cast<Fx::EffectList*>(a->Effects())->Append(CreateAudioEffect(L"Volume", 1, 6));
        b = new AudioSection(wav.wstring(), L"");
        TrackList().front()->InsertSection(b, SecondsToTicks(10));
    }
    void TearDown() override {
        GraphMode = GraphView::None;
        Fx::CurrentGraphSelection() = {};
        FreeMainForm();
        boxes.reset();
    }
    QAction* Act(const char* name) { return form->Action(QString::fromLatin1(name)); }
    // Answers the effect setting list once it shows: picks `effect`/`setting`, or cancels when
    // `effect` is empty. Returns a flag that tells whether the list was shown.
    std::shared_ptr<bool> AnswerSettingList(QString effect, QString setting) {
        auto shown = std::make_shared<bool>(false);
        delete poll_; // an earlier answer that found no list
        auto* poll = new QTimer(form);
        poll_ = poll;
        QObject::connect(poll, &QTimer::timeout, form, [=] {
            auto* list = dynamic_cast<TEffectSettingListForm*>(QApplication::activeModalWidget());
            if (!list) return;
            poll->deleteLater();
            *shown = true;
            if (effect.isEmpty()) {
                list->reject();
                return;
            }
            for (QTreeWidgetItem* e :
                 list->List->findItems(effect, Qt::MatchExactly | Qt::MatchRecursive))
                for (int i = 0; i < e->childCount(); ++i)
                    if (e->child(i)->text(0) == setting) {
                        list->List->setCurrentItem(e->child(i));
                        list->ListDblClick(e->child(i));
                        return;
                    }
            list->reject();
        });
        poll->start(5);
        return shown;
    }
    // Triggers an action and lets the deferred handler (and any dialog) run.
    void Trigger(const char* name) {
        QApplication::setActiveWindow(form);
        form->UpdateCommandStates();
        ASSERT_TRUE(Act(name)->isEnabled()) << name;
        Act(name)->trigger();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    TCMMainForm* form = nullptr;
    QPointer<QTimer> poll_;
    std::unique_ptr<BoxRecorder> boxes;
    fs::path dir;
    AudioSection* a = nullptr;
    AudioSection* b = nullptr;
};

} // namespace

TEST_F(GraphsTest, FadeAndSettingGraphsTakeTurnsAndTheSettingIsChosenOnce) {
    QAction* fade = Act("ActionEffectFadeGraph");
    QAction* setting = Act("ActionEffectParameterGraph");
    form->UpdateCommandStates();
    EXPECT_FALSE(Act("ActionEffectPresetGraphs")->isEnabled());

    Trigger("ActionEffectFadeGraph");
    EXPECT_TRUE(fade->isChecked());
    EXPECT_EQ(GraphMode, GraphView::Fade);
    EXPECT_EQ(GraphParameterOf(*a), &a->Fade());
    SelectionList().assign({b});
    form->UpdateCommandStates();
    EXPECT_TRUE(Act("ActionEffectPresetGraphs")->isEnabled());

    // The first Setting Graph asks which setting; cancelling leaves no graph and no check.
    auto shown = AnswerSettingList({}, {});
    Trigger("ActionEffectParameterGraph");
    EXPECT_TRUE(*shown);
    EXPECT_FALSE(fade->isChecked());
    EXPECT_FALSE(setting->isChecked());
    EXPECT_EQ(GraphMode, GraphView::None);

    shown = AnswerSettingList(QStringLiteral("Volume"), QStringLiteral("Volume"));
    Trigger("ActionEffectParameterGraph");
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(setting->isChecked());
    EXPECT_EQ(GraphMode, GraphView::AudioSetting);
    EXPECT_EQ(setting->text(), QStringLiteral("Setting Graph... (Volume: Volume)"));
    Fx::EffectList& effects = *dynamic_cast<Fx::EffectList*>(a->Effects());
    EXPECT_EQ(GraphParameterOf(*a), effects.FindParameter(L"Volume", L"", L"Volume"));
    EXPECT_EQ(GraphParameterOf(*b), nullptr); // no such effect: nothing shown

    // Fade Graph turns the setting graph off; Setting Graph again needs no second choice.
    Trigger("ActionEffectFadeGraph");
    EXPECT_FALSE(setting->isChecked());
    EXPECT_EQ(GraphMode, GraphView::Fade);
    shown = AnswerSettingList({}, {});
    Trigger("ActionEffectParameterGraph");
    EXPECT_FALSE(*shown);
    EXPECT_FALSE(fade->isChecked());
    EXPECT_EQ(GraphMode, GraphView::AudioSetting);
    Trigger("ActionEffectParameterGraph");
    EXPECT_EQ(GraphMode, GraphView::None);
    SelectionList().assign({b});
    form->UpdateCommandStates();
    EXPECT_FALSE(Act("ActionEffectPresetGraphs")->isEnabled());

    // Select Graph Setting: Cancel with the fade graph on keeps it; a choice shows the setting.
    Trigger("ActionEffectFadeGraph");
    shown = AnswerSettingList({}, {});
    Trigger("ActionEffectParameter");
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(fade->isChecked());
    EXPECT_EQ(GraphMode, GraphView::Fade);
    shown = AnswerSettingList(QStringLiteral("Volume"), QStringLiteral("Volume"));
    Trigger("ActionEffectParameter");
    EXPECT_TRUE(*shown);
    EXPECT_FALSE(fade->isChecked());
    EXPECT_TRUE(setting->isChecked());
    EXPECT_EQ(GraphMode, GraphView::AudioSetting);
}

TEST_F(GraphsTest, PresetShapes) {
    using Point = std::tuple<double, double, int>; // time, value, anchor
    // The fade graph of a (source 1 .. 6 s, range 0 .. 100): 100, down to 20 at 1.5 s, 80
    // from 2 s on.
    const auto shapeFixture = [this] {
        Param::Parameter& f = a->Fade();
        std::list<Param::Value> points(4);
        const double times[] = {1, 1.5, 2, 6}, values[] = {100, 20, 80, 80};
        int i = 0;
        for (Param::Value& v : points) {
            v.time = times[i];
            v.value = values[i++];
            v.anchor = 0;
            v.curve = 0;
        }
        f.SetPoints(points, true);
    };
    shapeFixture();
    const double at125 = a->Fade().ValueAt(1.25), at15 = a->Fade().ValueAt(1.5);
    const std::vector<Point> head{{1, 100, 0}, {1.5, 20, 0}, {2, 80, 0}};
    const auto join = [](std::vector<Point> x, const std::vector<Point>& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    struct Row {
        int item;
        std::vector<Point> expected;
    };
    const Row rows[] = {
        {0, {{1, 100, 1}, {6, 100, 2}}},                          // Maximum
        {1, {{1, 50, 1}, {6, 50, 2}}},                            // Median
        {2, {{1, 0, 1}, {6, 0, 2}}},                              // Minimum
        {3, {{1, 0, 1}, {1.5, at15, 1}, {2, 80, 0}, {6, 80, 0}}}, // Fade In 0.5s
        {4, {{1, 0, 1}, {2, 80, 1}, {6, 80, 0}}},                 // Fade In 1.0s: keeps 80 at 2 s
        {5, {{1, 0, 1}, {3, 80, 1}, {6, 80, 0}}},                 // Fade In 2.0s
        {6, join(head, {{5.5, 80, 2}, {6, 0, 2}})},               // Fade Out 0.5s
        {7, join(head, {{5, 80, 2}, {6, 0, 2}})},                 // Fade Out 1.0s
        {8, join(head, {{4, 80, 2}, {6, 0, 2}})},                 // Fade Out 2.0s
        {9, {{1, 0, 1}, {1.25, at125, 1}, {1.5, 20, 0}, {2, 80, 0}, {5.75, 80, 2}, {6, 0, 2}}},
        {12, {{1, 0, 1}, {3, 80, 1}, {4, 80, 2}, {6, 0, 2}}}, // Fade In/Out 2.0s
    };
    Trigger("ActionEffectFadeGraph");
    SelectionList().assign({a});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        shapeFixture();
        ASSERT_TRUE(GraphPreset(r.item));
        std::vector<Point> got;
        for (const Param::Value& v : a->Fade().Points())
            got.emplace_back(v.time, v.value, v.anchor);
        ASSERT_EQ(got.size(), r.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(std::get<0>(got[i]), std::get<0>(r.expected[i]), 1e-9) << i;
            EXPECT_NEAR(std::get<1>(got[i]), std::get<1>(r.expected[i]), 1e-9) << i;
            EXPECT_EQ(std::get<2>(got[i]), std::get<2>(r.expected[i])) << i;
        }
    }
}

TEST_F(GraphsTest, PresetFromTheMenuIsOneUndoStepOverTheSectionsThatShowAGraph) {
    // The setting graph: a shows its Volume graph, b has none and is skipped.
    auto shown = AnswerSettingList(QStringLiteral("Volume"), QStringLiteral("Volume"));
    Trigger("ActionEffectParameterGraph");
    EXPECT_TRUE(*shown);
    ASSERT_EQ(GraphMode, GraphView::AudioSetting);
    ClearUndo();
    SetModified(false);
    SelectionList().assign({a, b});
    const std::string before = ProjectToText();
    QMenu* presets = form->Menu(QStringLiteral("MenuPresetGraphs"));
    ASSERT_NE(presets, nullptr);
    QAction* fadeInOut = presets->findChild<QAction*>(QStringLiteral("PresetGraph11"));
    ASSERT_NE(fadeInOut, nullptr);
    EXPECT_EQ(fadeInOut->text(), QStringLiteral("Fade In/Out 1.0s"));
    fadeInOut->trigger();
    Param::Parameter* volume = GraphParameterOf(*a);
    ASSERT_NE(volume, nullptr);
    // The effect's own point at source 0 lies before the section and stays.
    EXPECT_EQ(volume->Points().size(), 5u);
    EXPECT_DOUBLE_EQ(volume->ValueAt(1), 0);
    EXPECT_DOUBLE_EQ(volume->ValueAt(2), 100);
    EXPECT_DOUBLE_EQ(volume->ValueAt(5), 100);
    EXPECT_DOUBLE_EQ(volume->ValueAt(6), 0);
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(b->Fade().Points().size(), 1u);
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Graph Preset");
    const std::string after = ProjectToText();
    EXPECT_NE(after, before);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);
    EXPECT_FALSE(CanUndo());
    PerformRedo();
    EXPECT_EQ(ProjectToText(), after);

    // Only b selected: nothing shows a graph, nothing changes, no empty step is recorded.
    SelectionList().assign({b});
    const std::string unchanged = ProjectToText();
    fadeInOut->trigger();
    EXPECT_EQ(ProjectToText(), unchanged);
    EXPECT_EQ(TopUndo()->name, L"Graph Preset");
    PerformUndo();
    SelectionList().assign({a, b});
    EXPECT_EQ(ProjectToText(), before);
}
