// The audio effect editor offscreen: its controls, the effect list, the time and window
// controls, the parameter graph with its points, the point clipboard, the graph generator and
// the presets panel.
#include "effects/audio/volume.h"
#include "effects/audioeffect.h"
#include "effects/graphselection.h"
#include "effects/ui/audioeffectform.h"
#include "effects/ui/audioeffectslistform.h"
#include "effects/ui/effectsettinglistform.h"
#include "effects/ui/graphgeneratorform.h"
#include "effects/ui/graphpointeditform.h"
#include "fixtures.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "project/section.h"
#include "project/ticks.h"
#include "project/track.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

void EnsureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "effects_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // kept for the process: dialogs made on first use live on
}

// An audio effect whose settings are only the fixed choices it is given (none: no settings).
class ChoiceEffect : public AudioEffect {
public:
    ChoiceEffect(std::wstring name, int choices) : AudioEffect(std::move(name), 0, 5) {
        static const char* const kItems[] = {"One", "Two"};
        for (int i = 0; i < choices; ++i)
            AddParameter(std::make_unique<Param::ParameterList>(L"Choice " + std::to_wstring(i),
                                                                kItems, 2, 0.0));
    }
    int Read(float*, int) override { return 0; }
};

// An effect whose four settings form an area, after one setting without a group.
class AreaEffect : public AudioEffect {
public:
    AreaEffect() : AudioEffect(L"Areas", 0, 5) {
        AddParameter(std::make_unique<Param::ParameterNumber>(L"Level", Param::UnitNone, 0, 1, 0,
                                                              0.1, 1, true));
        for (const wchar_t* edge : {L"Left", L"Top", L"Right", L"Bottom"})
            AddParameter(std::make_unique<ParameterVariable>(L"Area", edge, -1, 1, 0, 2, 0.01, 3));
    }
    int Read(float*, int) override { return 0; }
};

// A section that carries an audio effect list, without a file behind it.
class ListSection : public Section, public AudioEffectsInterface {
public:
    ListSection(double fromSeconds, double toSeconds, double mediaSeconds = -1)
        : Section(L"Test", SecondsToTicks(mediaSeconds >= 0 ? mediaSeconds : toSeconds + 10)) {
        SetRange(SecondsToTicks(fromSeconds), SecondsToTicks(toSeconds));
    }
    Fx::EffectsInterface* Effects() noexcept override { return this; }
};

std::unique_ptr<BXVolumeEffect> Volume(double start, double finish) {
    return std::make_unique<BXVolumeEffect>(L"Volume", start, finish);
}

// Records every message box and answers with `answer`.
struct Boxes {
    explicit Boxes(int a = MsgResult::Yes) : answer(a) {
        previous = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            texts.push_back(r.text);
            return answer;
        });
    }
    ~Boxes() { SetMessageBoxHook(previous); }
    int answer;
    std::vector<std::wstring> texts;
    MessageBoxHook previous;
};

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        host_.presetsPath = presets_.wstring();
        InstallTestHost(&host_);
        section_ = std::make_unique<ListSection>(1.0, 11.0);
    }
    void TearDown() override {
        form_.reset();
        section_.reset();
        InstallTestHost(nullptr);
    }
    // The editor over the section's list, shown at its design size.
    TAudioEffectForm& Open(AudioPreviewFactory previews = {}) {
        form_ = std::make_unique<TAudioEffectForm>(nullptr, *section_, std::move(previews));
        form_->LoadEffects(*section_);
        form_->show();
        QApplication::processEvents();
        return *form_;
    }
    // Appends an effect as the add command does after its dialog.
    Fx::Effect* Add(TAudioEffectForm& f, std::unique_ptr<Fx::Effect> e) {
        f.EffectList.push_back(std::move(e));
        f.AppendEffectToList(f.EffectList.back().get());
        return f.EffectList.back().get();
    }
    static QPoint GraphPoint(TEffectForm& f, double t, double value) {
        return QPoint(static_cast<int>(std::lround(f.GraphTimeToX(t))),
                      static_cast<int>(std::lround(f.ValueToY(*f.CurrentParameter, value))));
    }
    static std::vector<std::pair<double, double>> Points(const Param::Parameter& p) {
        std::vector<std::pair<double, double>> v;
        for (const auto& pt : p.Points())
            v.emplace_back(pt.time, pt.value);
        return v;
    }

    TestHost host_;
    testsupport::TempDir temp_{"cm-editor"};
    std::filesystem::path presets_ = temp_ / "presets.xml";
    std::unique_ptr<ListSection> section_;
    std::unique_ptr<TAudioEffectForm> form_;
};

// A player that only records what the editor asks of it.
struct PreviewLog {
    int starts = 0, stops = 0;
    bool busy = false;
    double time = 0;
    size_t chain = 0; // effects in the last chain started
};
class RecordingPreview final : public AudioPreview {
public:
    explicit RecordingPreview(std::shared_ptr<PreviewLog> log) : log_(std::move(log)) {}
    void Start(Section&, const std::vector<AudioEffect*>& effects, double time) override {
        ++log_->starts;
        log_->busy = true;
        log_->time = time;
        log_->chain = effects.size();
    }
    void Stop() override {
        ++log_->stops;
        log_->busy = false;
    }
    [[nodiscard]] bool Busy() const noexcept override { return log_->busy; }
    int TakeStatus() noexcept override { return 0; }
    [[nodiscard]] double Position() const noexcept override { return log_->time; }
    int GetPeaks(float* out) const noexcept override {
        std::fill(out, out + 8, 0.0f);
        return 2;
    }

private:
    std::shared_ptr<PreviewLog> log_;
};

template <class T> T* Child(QWidget& form, const char* name) {
    return form.findChild<T*>(QString::fromLatin1(name));
}

QStringList Items(QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i)
        l << box->itemText(i);
    return l;
}

QStringList Texts(QMenu* menu) {
    QStringList l;
    for (QAction* a : menu->actions())
        l << a->text();
    return l;
}

} // namespace

TEST_F(EditorTest, ControlsCaptionsAndEmptyState) {
    TAudioEffectForm& f = Open();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Audio Effects"));
    EXPECT_EQ(f.width(), 673);
    EXPECT_EQ(Child<QWidget>(f, "LPoint")->height(), 25);
    EXPECT_EQ(Child<QWidget>(f, "MetersBox")->width(), 35);
    EXPECT_EQ(f.HelpKey(), QStringLiteral("EffectEditorAudio.html"));
    EXPECT_EQ(f.Caption(), L"Audio Effects");
    // Parts by name, with their captions.
    const std::pair<const char*, const char*> labels[] = {{"LabelStart", ":Start"},
                                                          {"TimeLabel", "Time:"},
                                                          {"LabelFinish", "Finish:"},
                                                          {"LPS", "Point settings: "}};
    for (auto [name, text] : labels) {
        QLabel* l = Child<QLabel>(f, name);
        ASSERT_TRUE(l) << name;
        EXPECT_EQ(l->text(), QString::fromUtf8(text)) << name;
    }
    for (const char* name : {"EffectsBox",
                             "Settings",
                             "Start",
                             "Time",
                             "Finish",
                             "TimeBar",
                             "TimeRange",
                             "Graph",
                             "PointTime",
                             "PresetsList",
                             "ButtonAdd",
                             "ButtonUp",
                             "ButtonDown",
                             "ButtonRemove",
                             "ButtonPreview",
                             "ButtonPreviewBack",
                             "ButtonPreviewForward",
                             "PointNext",
                             "PointAnchor",
                             "ButtonAddPreset",
                             "ButtonRemovePreset",
                             "Grid",
                             "Meters",
                             "Splitter"}) {
        QWidget* w = Child<QWidget>(f, name);
        ASSERT_TRUE(w) << name;
        if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<QSplitter*>(w) &&
            !qobject_cast<QCheckBox*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
        }
    }
    EXPECT_EQ(f.Grid->text(), QStringLiteral("Grid overlay"));
    EXPECT_EQ(Items(f.StartAnchor), (QStringList{"None", "From", "To"}));
    EXPECT_EQ(Items(f.PointAnchor), (QStringList{"None", "Start", "Finish", "Scaled"}));
    EXPECT_EQ(Texts(f.MenuRange), (QStringList{"Copy Range", "Paste Range", "Full Range",
                                               "First Second", "Last Second"}));
    EXPECT_EQ(
        Texts(f.MenuPoint),
        (QStringList{"Delete Point", "Copy All Points At This Time", "Cut All Points At This Time",
                     "Paste All Points At This Time", "Create All Points At This Time"}));
    EXPECT_EQ(Texts(f.MenuEffectsBox), (QStringList{"Copy", "Delete"}));
    EXPECT_EQ(f.ActionAdd->toolTip(), QStringLiteral("Adds an effect"));
    EXPECT_EQ(f.ActionRemove->toolTip(), QStringLiteral("Removes the selected effect"));
    EXPECT_EQ(f.ActionUp->toolTip(), QStringLiteral("Moves the selected effect up in the list"));
    EXPECT_EQ(f.ActionDown->toolTip(),
              QStringLiteral("Moves the selected effect down in the list"));
    EXPECT_EQ(f.ActionFunction->text(), QStringLiteral("f(x)..."));
    EXPECT_EQ(f.ActionPresetAdd->toolTip(), QStringLiteral("Adds a new preset"));
    EXPECT_EQ(f.ActionPresetRemove->toolTip(), QStringLiteral("Removes the selected preset"));
    // Nothing to edit yet: the panels are off, only Add works.
    EXPECT_TRUE(f.ActionAdd->isEnabled());
    for (QAction* a : {f.ActionRemove, f.ActionUp, f.ActionDown, f.ActionFunction})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(f.GraphBorder->isEnabled());
    EXPECT_FALSE(f.TimeRange->isEnabled());
    EXPECT_FALSE(f.TimeArea->isEnabled());
    EXPECT_DOUBLE_EQ(f.TimeBar->Minimum(), 1.0);
    EXPECT_DOUBLE_EQ(f.TimeBar->Maximum(), 11.0);
}

TEST_F(EditorTest, ListCommandsKeepTheListAndTheChainInStep) {
    for (const wchar_t* n : {L"Volume", L"Pan", L"Flanger"})
        section_->Append(CreateAudioEffect(n, 1, 11));
    TAudioEffectForm& f = Open();
    ASSERT_EQ(f.EffectsBox->count(), 3);
    EXPECT_EQ(f.EffectsBox->currentRow(), 2); // the last appended is selected
    auto names = [&f] {
        std::vector<std::wstring> n;
        for (const auto& e : f.EffectList)
            n.push_back(e->Name());
        QStringList items;
        for (int i = 0; i < f.EffectsBox->count(); ++i)
            EXPECT_EQ(f.EffectsBox->item(i)->text().toStdWString(), n[size_t(i)]);
        return n;
    };
    // The clones are edited, never the section's effects.
    EXPECT_NE(f.EffectList[0].get(), section_->At(0));

    f.EffectsBox->setCurrentRow(1);
    f.Up();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Pan", L"Volume", L"Flanger"}));
    EXPECT_EQ(f.EffectsBox->currentRow(), 0);
    EXPECT_EQ(f.CurrentEffect, f.EffectList[0].get());
    EXPECT_TRUE(f.Changed);
    f.Up(); // at the top: nothing
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Pan", L"Volume", L"Flanger"}));
    f.Down();
    f.Down();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Volume", L"Flanger", L"Pan"}));
    EXPECT_EQ(f.EffectsBox->currentRow(), 2);
    EXPECT_FALSE(f.ActionDown->isEnabled());

    // A drag inside the list reorders the chain too.
    f.Changed = false;
    ASSERT_TRUE(f.EffectsBox->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Flanger", L"Pan", L"Volume"}));
    EXPECT_TRUE(f.Changed);

    // Removing the first selects the new first; copying does not count as a change.
    f.EffectsBox->setCurrentRow(0);
    f.Remove();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Pan", L"Volume"}));
    EXPECT_EQ(f.EffectsBox->currentRow(), 0);
    f.Changed = false;
    f.Copy();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Pan", L"Volume", L"Pan"}));
    EXPECT_FALSE(f.Changed);
    while (!f.EffectList.empty())
        f.Remove();
    EXPECT_FALSE(f.GraphBorder->isEnabled());
    EXPECT_DOUBLE_EQ(f.RangeX(), 0);
    EXPECT_DOUBLE_EQ(f.RangeWidth(), f.TimeRange->width());

    // The check box is the effect's Enabled flag.
    Fx::Effect* e = Add(f, Volume(1, 11));
    f.Changed = false;
    f.EffectsBox->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(e->Enabled);
    EXPECT_TRUE(f.Changed);
}

TEST_F(EditorTest, CancelAfterAChangeAsksAndEachAnswerDoesWhatItSays) {
    section_->Append(Volume(1, 11));
    struct Case {
        int answer;
        bool stays;
        int result;
    };
    for (Case c : {Case{MsgResult::Yes, false, 1}, Case{MsgResult::No, false, 2},
                   Case{MsgResult::Cancel, true, 0}}) {
        TAudioEffectForm& f = Open();
        Boxes boxes(c.answer);
        f.reject(); // unchanged: closes without a question
        EXPECT_TRUE(boxes.texts.empty());
        f.show();
        f.setResult(0);
        f.Remove();
        f.reject();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], L"Effects have been changed.\nSave changes?");
        EXPECT_EQ(f.isVisible(), c.stays) << c.answer;
        if (!c.stays) {
            EXPECT_EQ(f.result(), c.result) << c.answer;
        }
    }
}

TEST_F(EditorTest, ValueEditingSetsConstantOrVaryingValues) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentEffect->GetParameter(0);
    ASSERT_EQ(f.CurrentParameter, volume);
    auto* box = dynamic_cast<TFloatSpinBox*>(f.Rows[volume].ValueEditor);
    ASSERT_TRUE(box);
    EXPECT_EQ(f.Rows[volume].Label->text(), QStringLiteral("Volume (%):"));
    // Typing into the box of a constant setting changes its only point; the buddy follows.
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    box->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "50");
    EXPECT_DOUBLE_EQ(volume->ValueAt(5), 50);
    EXPECT_DOUBLE_EQ(f.Rows[volume].Buddy->Value(), 50);
    EXPECT_TRUE(f.Changed);
    EXPECT_EQ(volume->Points().size(), 1u);
    // A screen reader's text, put in whole, counts as the typed one: a number, and a number
    // still being written ("40.").
    for (const auto& [text, want] : {std::pair{"62.5", 62.5}, std::pair{"40.", 40.0}}) {
        ASSERT_TRUE(testsupport::ReaderSetText(box, QString::fromLatin1(text)));
        EXPECT_DOUBLE_EQ(volume->ValueAt(5), want) << text;
        EXPECT_DOUBLE_EQ(f.Rows[volume].Buddy->Value(), want) << text;
    }
    EXPECT_EQ(volume->Points().size(), 1u);
    // Varying: a value typed at an editing time makes a point there.
    f.Rows[volume].VarButton->click();
    EXPECT_TRUE(volume->Varying());
    EXPECT_TRUE(f.ActionFunction->isEnabled());
    f.TimeBar->SetValue(6);
    box->setValue(80);
    EXPECT_EQ(volume->Points().size(), 2u);
    EXPECT_DOUBLE_EQ(volume->ValueAt(6), 80);
    // Back to constant asks first; No keeps the points.
    {
        Boxes no(MsgResult::No);
        f.Rows[volume].VarButton->click();
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], L"Delete all points for the \"Volume\" setting?");
        EXPECT_TRUE(volume->Varying());
        EXPECT_TRUE(f.Rows[volume].VarButton->isChecked());
    }
    Boxes yes;
    f.Rows[volume].VarButton->click();
    EXPECT_FALSE(volume->Varying());
    EXPECT_EQ(volume->Points().size(), 1u);
    // The value line of a constant setting shows the vertical resize cursor.
    QTest::mouseMove(f.Graph, GraphPoint(f, 7, volume->Points().front().value));
    EXPECT_EQ(f.Graph->cursor().shape(), Qt::SizeVerCursor);
    // A press on the graph of a constant setting moves the editing time there and no more:
    // the pointer moved with the button held leaves it.
    const QPoint at = GraphPoint(f, 3, 300), away = GraphPoint(f, 8, 300);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_NEAR(f.EditingTime(), 3, 0.05);
    QMouseEvent move(QEvent::MouseMove, away, f.Graph->mapToGlobal(away), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Graph, &move);
    QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, away);
    EXPECT_NEAR(f.EditingTime(), 3, 0.05);
    EXPECT_EQ(volume->Points().size(), 1u);
}

TEST_F(EditorTest, GraphClicksMakePointsThatDragDeleteAndKeepTheirNeighbours) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentParameter;
    f.SetVarying(true);
    ASSERT_EQ(volume->Points().size(), 1u); // the default point at the window's start
    // Three clicks make three points with the values under the mouse.
    for (auto [t, v] : {std::pair{3.0, 50.0}, {5.0, 150.0}, {9.0, 100.0}}) {
        const QPoint p = GraphPoint(f, t, v);
        QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
    }
    ASSERT_EQ(volume->Points().size(), 4u);
    EXPECT_EQ(f.PointHandles.size(), 4u);
    const auto before = Points(*volume);
    const double tolT = (f.CurrentEffect->Finish() - f.CurrentEffect->Start()) / f.Graph->width();
    const double tolV = 400.0 / f.Graph->height();
    EXPECT_NEAR(before[2].first, 5.0, tolT);
    EXPECT_NEAR(before[2].second, 150.0, tolV);
    EXPECT_TRUE(f.Changed);
    // The click selected the last point and moved the editing time to it.
    ASSERT_TRUE(f.SelectedPoint);
    EXPECT_DOUBLE_EQ(f.EditingTime(), f.SelectedPoint->GetValue()->time);
    // A point's handle shows the cross cursor under the pointer; the graph between them not.
    QTest::mouseMove(f.Graph, GraphPoint(f, before[2].first, before[2].second));
    EXPECT_EQ(f.Graph->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(f.Graph, GraphPoint(f, 7, 20));
    EXPECT_EQ(f.Graph->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(
        f.Graph, QPoint(int(std::lround(f.GraphTimeToX(f.EditingTime()))), f.Graph->height() / 3));
    EXPECT_EQ(f.Graph->cursor().shape(), Qt::SizeHorCursor); // over the graph cursor

    // Drag the middle one right past its neighbour: it stops 0.00001 s before it.
    const QPoint mid = GraphPoint(f, before[2].first, before[2].second);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, mid);
    QTest::mouseMove(f.Graph, GraphPoint(f, 10.5, 20));
    QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, GraphPoint(f, 10.5, 20));
    auto after = Points(*volume);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_NEAR(after[2].first, before[3].first - 0.00001, 1e-9);
    EXPECT_NEAR(after[2].second, 20.0, tolV);
    // Shift keeps the value (time only); Ctrl keeps the time (value only).
    const QPoint now = GraphPoint(f, after[2].first, after[2].second);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, now);
    QTest::mouseMove(f.Graph, GraphPoint(f, 7, 180));
    f.GraphMouseMove(Qt::ControlModifier, GraphPoint(f, 4, 120));
    EXPECT_NEAR(volume->Points().begin().operator->()[0].time, before[0].first, 1e-12);
    f.GraphMouseUp();
    after = Points(*volume);
    EXPECT_NEAR(after[2].first, 7.0, tolT);
    EXPECT_NEAR(after[2].second, 120.0, tolV);

    // Far outside the graph (more than 60 px) the dragged point goes.
    const QPoint p3 = GraphPoint(f, after[3].first, after[3].second);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, p3);
    f.GraphMouseMove(Qt::NoModifier, QPointF(p3.x(), f.Graph->height() + 61));
    f.GraphMouseUp();
    EXPECT_EQ(volume->Points().size(), 3u);
    // Delete removes the selected point; the last point stays with a message.
    f.PointNextClick();
    ASSERT_TRUE(f.SelectedPoint);
    f.PointDelete();
    f.PointNextClick();
    f.PointDelete();
    EXPECT_EQ(volume->Points().size(), 1u);
    Boxes boxes;
    f.PointNextClick();
    f.PointDelete();
    EXPECT_EQ(volume->Points().size(), 1u);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Cannot delete last point.");
    // The last point cannot be dragged away either.
    const QPoint last =
        GraphPoint(f, volume->Points().front().time, volume->Points().front().value);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, last);
    f.GraphMouseMove(Qt::NoModifier, QPointF(-500, -500));
    f.GraphMouseUp();
    EXPECT_EQ(volume->Points().size(), 1u);
}

TEST_F(EditorTest, PointClipboardCopiesAllSettingsAndPastesIntoTheSameEffectOnly) {
    section_->Append(CreateAudioEffect(L"Flanger", 1, 11));
    section_->Append(CreateAudioEffect(L"Flanger", 1, 11));
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    f.EffectsBox->setCurrentRow(0);
    Fx::Effect* a = f.CurrentEffect;
    for (const auto& p : a->Parameters())
        if (p->CanVary()) p->SetVarying(true);
    f.TimeBar->SetValue(4);
    f.PointCreateAll();
    f.TimeBar->SetValue(4);
    f.PointCopyAll();
    EXPECT_TRUE(f.PointCopyExists());
    f.EffectsBox->setCurrentRow(2); // Volume: another name
    EXPECT_FALSE(f.PointCopyExists());
    EXPECT_FALSE(f.ActionPointAllPaste->isEnabled());
    f.EffectsBox->setCurrentRow(1);
    Fx::Effect* b = f.CurrentEffect;
    EXPECT_TRUE(f.PointCopyExists());
    for (const auto& p : b->Parameters())
        if (p->CanVary()) p->SetVarying(true);
    f.TimeBar->SetValue(8);
    f.PointPasteAll();
    for (int i = 0; i < a->ParameterCount(); ++i) {
        Param::Parameter* pa = a->GetParameter(i);
        Param::Parameter* pb = b->GetParameter(i);
        if (!pb->Varying()) continue;
        ASSERT_TRUE(pb->FindPoint(8)) << i;
        EXPECT_DOUBLE_EQ(pb->FindPoint(8)->value, pa->ValueAt(4)) << i;
    }
}

TEST_F(EditorTest, WindowControlsClampAndPasteRangeMovesBothEdges) {
    section_->Append(Volume(0, 20)); // beyond the section on both sides
    TAudioEffectForm& f = Open();
    Fx::Effect* e = f.CurrentEffect;
    EXPECT_DOUBLE_EQ(e->Start(), 1);
    EXPECT_DOUBLE_EQ(e->Finish(), 11);
    // A start typed above the finish is pulled back to it.
    f.Finish->setValue(4);
    f.Start->setValue(6);
    EXPECT_DOUBLE_EQ(e->Start(), 4);
    EXPECT_DOUBLE_EQ(f.Start->value(), 4);
    EXPECT_DOUBLE_EQ(f.EditingTime(), 4); // the editing time follows the start
    // A window later than the current one is pasted whole.
    f.RangeClip[0] = 7;
    f.RangeClip[1] = 9;
    f.RangePaste();
    EXPECT_DOUBLE_EQ(e->Start(), 7);
    EXPECT_DOUBLE_EQ(e->Finish(), 9);
    f.RangeClip[0] = 2;
    f.RangeClip[1] = 3;
    f.RangePaste();
    EXPECT_DOUBLE_EQ(e->Start(), 2);
    EXPECT_DOUBLE_EQ(e->Finish(), 3);
    f.RangeSet(2); // last second
    EXPECT_DOUBLE_EQ(e->Start(), 10);
    EXPECT_DOUBLE_EQ(e->Finish(), 11);
    f.RangeSet(0);
    EXPECT_DOUBLE_EQ(e->Start(), 1);
    EXPECT_DOUBLE_EQ(e->Finish(), 11);
    // Anchors mark the dialog changed and leave the window.
    f.Changed = false;
    f.StartAnchor->setCurrentIndex(2);
    EXPECT_EQ(e->AnchorStart, 2);
    EXPECT_TRUE(f.Changed);
    // The range bar maps the section's range onto its width; the left handle drags the start.
    const double w = f.TimeRange->width();
    EXPECT_NEAR(f.RangeTimeToX(6), w / 2, 1e-9);
    EXPECT_NEAR(f.RangeXToTime(w / 2), 6, 1e-6);
    // Over the window's edge handles the cursor is the horizontal-resize one, over its body
    // the arrow.
    const struct {
        int x;
        Qt::CursorShape shape;
    } hovers[] = {{2, Qt::SizeHorCursor},
                  {static_cast<int>(w / 2), Qt::ArrowCursor},
                  {static_cast<int>(w) - 3, Qt::SizeHorCursor}};
    for (const auto& h : hovers) {
        QTest::mouseMove(f.TimeRange, QPoint(h.x, 10));
        EXPECT_EQ(f.TimeRange->cursor().shape(), h.shape) << h.x;
    }
    QTest::mousePress(f.TimeRange, Qt::LeftButton, Qt::NoModifier, QPoint(2, 10));
    QTest::mouseMove(f.TimeRange, QPoint(static_cast<int>(w / 2), 10));
    QTest::mouseRelease(f.TimeRange, Qt::LeftButton, Qt::NoModifier,
                        QPoint(static_cast<int>(w / 2), 10));
    // The drag's time as the Start box holds it (three decimals), which the start then takes.
    EXPECT_NEAR(e->Start(), f.RangeXToTime(static_cast<int>(w / 2)), 0.0005);
    EXPECT_DOUBLE_EQ(e->Start(), f.Start->value());
    EXPECT_DOUBLE_EQ(e->Finish(), 11);
    // The time box shows hours even below one hour.
    f.Time->setValue(65.25 > f.Time->maximum() ? 5.25 : 65.25);
    EXPECT_EQ(f.FileTime->text(), QStringLiteral("00:00:05.250"));
}

// The time beside the Time box is the section's first time when the editor opens, also past
// 99.99 s (the box's range is set before the time bar hands it its value).
TEST_F(EditorTest, TheTimeBesideTheTimeBoxIsTheSectionsStart) {
    const struct {
        double from;
        const char* shown;
    } cases[] = {{1.0, "00:00:01.000"}, {150.0, "00:02:30.000"}, {7200.25, "02:00:00.250"}};
    for (const auto& c : cases) {
        form_.reset();
        section_ = std::make_unique<ListSection>(c.from, c.from + 10);
        section_->Append(Volume(c.from, c.from + 10));
        TAudioEffectForm& f = Open();
        EXPECT_DOUBLE_EQ(f.Time->value(), c.from) << c.from;
        EXPECT_DOUBLE_EQ(f.TimeBar->Value(), c.from) << c.from;
        EXPECT_EQ(f.FileTime->text().toStdString(), c.shown);
        // Typing a time later in the section moves the text with it.
        f.Time->setValue(c.from + 5);
        EXPECT_DOUBLE_EQ(f.TimeBar->Value(), c.from + 5) << c.from;
    }
}

TEST_F(EditorTest, DegenerateRangesMapToZeroAndFlatSettingsToTheMiddle) {
    section_ = std::make_unique<ListSection>(2.0, 2.0);
    section_->Append(Volume(2, 2));
    TAudioEffectForm& f = Open();
    EXPECT_DOUBLE_EQ(f.RangeTimeToX(2), 0);
    EXPECT_DOUBLE_EQ(f.GraphTimeToX(2), 0);
    EXPECT_DOUBLE_EQ(f.GraphXToTime(10), 0);
    Param::ParameterNumber flat(L"Flat", L"", 5, 5, 5, 1, 0, true);
    EXPECT_DOUBLE_EQ(f.ValueToY(flat, 5), f.Graph->height() / 2.0);
    f.Graph->repaint(); // paints without dividing by zero
}

// The grid overlay lies over the curves: the middle row stays visible where the selected
// setting's thick curve runs along it.
TEST_F(EditorTest, GridOverlayLiesOverTheCurves) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentParameter;
    f.SetVarying(true);
    const double mid =
        (volume->GetNumber(Param::InfoMinimum) + volume->GetNumber(Param::InfoMaximum)) / 2;
    volume->Points().front().value = mid;
    volume->InvalidateCache();
    const QPoint at(f.Graph->width() / 4, int(std::lround(f.ValueToY(*volume, mid))));
    auto pixel = [&] {
        return f.Graph->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(at);
    };
    EXPECT_EQ(pixel(), 0xFF5F9EA0u); // the curve alone
    f.Grid->setChecked(true);
    const QRgb both = pixel();
    EXPECT_GT(qRed(both), 0x5F + 0x20); // lightened by the grid's middle row
}

TEST_F(EditorTest, PresetsSaveLoadAndRemoveAndEditsClearTheName) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    EXPECT_EQ(f.PresetsList->itemText(0), QStringLiteral(" Custom settings..."));
    Param::Parameter* volume = f.CurrentParameter;
    auto* box = dynamic_cast<TFloatSpinBox*>(f.Rows[volume].ValueEditor);
    box->setValue(30);
    // Save as "Quiet" through the name dialog.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<TBaseForm*>(w);
                d && d->isVisible() && d->windowTitle() == "Preset Name") {
                d->findChild<QComboBox*>("Name")->setCurrentText("Quiet");
                d->done(TBaseForm::kResultOk);
            }
    });
    f.PresetAdd();
    EXPECT_EQ(f.PresetsList->currentText(), QStringLiteral("Quiet"));
    EXPECT_EQ(f.CurrentEffect->PresetName, L"Quiet");
    // An edit selects " Custom settings..." again.
    box->setValue(90);
    EXPECT_EQ(f.PresetsList->currentIndex(), 0);
    EXPECT_TRUE(f.CurrentEffect->PresetName.empty());
    // Loading puts the saved value back and marks the dialog changed.
    f.Changed = false;
    f.PresetsList->setCurrentIndex(f.PresetsList->findText("Quiet"));
    EXPECT_DOUBLE_EQ(f.CurrentEffect->GetParameter(0)->ValueAt(5), 30);
    EXPECT_TRUE(f.Changed);
    EXPECT_EQ(f.CurrentEffect->PresetName, L"Quiet");
    // Removing asks and leaves the values alone.
    Boxes yes;
    f.PresetRemove();
    ASSERT_EQ(yes.texts.size(), 1u);
    EXPECT_EQ(yes.texts[0], L"Remove preset \"Quiet\"?");
    EXPECT_EQ(f.PresetsList->findText("Quiet"), -1);
    EXPECT_EQ(f.PresetsList->currentIndex(), 0);
    EXPECT_DOUBLE_EQ(f.CurrentEffect->GetParameter(0)->ValueAt(5), 30);
}

TEST(GraphGenerator, ShapesAndFailures) {
    struct Case {
        int kind;
        double a, f, t;
        bool ok;
        double y;
    };
    const Case cases[] = {
        {0, 1, 0.1, 0, true, 0.5},   {0, 1, 0.1, 2.5, true, 1.0},
        {0, 1, 0.1, 7.5, true, 0.0}, {1, 1, 0.1, 0, true, 1.0},
        {2, 1, 1, 0, true, 1.0},     {3, 1, 1, 0, false, 0},
        {3, 1, 1, -1, false, 0},     {3, 1, 1, std::exp(1.0), true, 1.0},
        {4, 0.5, 1, 1, true, 1.0},   {5, 0.25, 9, 9, true, 0.25},
        {2, 1, 1e6, 1e6, false, 0},
    };
    for (const Case& c : cases) {
        double y = -1;
        EXPECT_EQ(TGraphGeneratorForm::Shape(c.kind, c.a, c.f, c.t, y), c.ok) << c.kind;
        if (c.ok) {
            EXPECT_NEAR(y, c.y, 1e-12) << c.kind << " at " << c.t;
        }
    }
}

TEST_F(EditorTest, GeneratorFillsTheSpanWithSamplesOfTheShape) {
    section_ = std::make_unique<ListSection>(0.0, 10.0);
    section_->Append(Volume(0, 10));
    TAudioEffectForm& f = Open();
    f.SetVarying(true);
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = dynamic_cast<TGraphGeneratorForm*>(w); g && g->isVisible()) {
                g->Spacing2->setChecked(true);
                g->From->setValue(0);
                g->To->setValue(10);
                g->Points->setValue(1000);
                g->F1->setCurrentIndex(0);
                g->A1->setValue(1);
                g->Freq1->setValue(0.1);
                g->Op->setCurrentIndex(0);
                g->Time->setValue(0);
                EXPECT_NEAR(g->Interval->value(), 0.01, 1e-9);
                // 401 x 186, and every control whole inside it at no less than its least size.
                EXPECT_EQ(g->size(), QSize(401, 186));
                for (QWidget* c : g->findChildren<QWidget*>()) {
                    if (!c->isVisible() || c->isWindow() ||
                        c->objectName().startsWith(QStringLiteral("qt_")))
                        continue; // Qt's own parts inside the controls
                    const QRect r(c->mapTo(g, QPoint(0, 0)), c->size());
                    EXPECT_TRUE(g->rect().contains(r)) << c->objectName().toStdString();
                    EXPECT_GE(c->height(), c->minimumSizeHint().height())
                        << c->objectName().toStdString();
                }
                g->done(TBaseForm::kResultOk);
            }
    });
    f.Function();
    const Param::Parameter& p = *f.CurrentParameter;
    EXPECT_EQ(p.Points().size(), 1001u);
    EXPECT_NEAR(p.Points().front().value, 100, 1e-6); // the middle of -200..200? no: 0..200
    EXPECT_NEAR(f.CurrentEffect->GetParameter(0)->ValueAt(2.5), 200, 1e-6);
    EXPECT_NEAR(f.CurrentEffect->GetParameter(0)->ValueAt(7.5), 0, 1e-6);
    EXPECT_TRUE(f.Changed);
    EXPECT_DOUBLE_EQ(f.EditingTime(), 10);
}

// A span may reach the end of the media, past the section's own end: the section plays 0.5 to
// 2.0 s of a 4 s file.
TEST_F(EditorTest, GeneratorSpanReachesTheMediaEnd) {
    section_ = std::make_unique<ListSection>(0.5, 2.0, 4.0);
    section_->Append(Volume(0.5, 2.0));
    TAudioEffectForm& f = Open();
    f.SetVarying(true);
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = dynamic_cast<TGraphGeneratorForm*>(w); g && g->isVisible()) {
                seen = true;
                EXPECT_DOUBLE_EQ(g->From->maximum(), 4.0);
                EXPECT_DOUBLE_EQ(g->To->maximum(), 4.0);
                EXPECT_DOUBLE_EQ(g->From->value(), 0.5);
                EXPECT_DOUBLE_EQ(g->To->value(), 2.0);
                g->To->setValue(4.0);
                EXPECT_DOUBLE_EQ(g->To->value(), 4.0);
                g->To->setValue(4.5); // beyond the media: held at its end
                EXPECT_DOUBLE_EQ(g->To->value(), 4.0);
                g->Spacing2->setChecked(true);
                g->Points->setValue(7);
                g->done(TBaseForm::kResultOk);
            }
    });
    QTest::mouseClick(f.ButtonFunction, Qt::LeftButton);
    ASSERT_TRUE(seen);
    const auto points = Points(*f.CurrentParameter);
    // The effect's own point at 0 stays; eight samples from 0.5 to 4.0 in steps of 0.5.
    ASSERT_EQ(points.size(), 9u);
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_NEAR(points[i].first, 0.5 * double(i), 1e-9) << i;
}

// The list and settings keep 296 px and the graph takes every resize; until the first effect is
// shown a white veil pulses over the graph; a pressed Var button glows green inside, with the
// caption in the button's own colour.
TEST_F(EditorTest, TheGraphTakesTheResizeAndTheVeilGoesWithTheFirstEffect) {
    TAudioEffectForm& f = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_EQ(f.LDetails->height(), 296);
    const int graph = f.GraphBorder->height();
    f.resize(f.width(), f.height() + 269);
    QTest::qWait(20);
    EXPECT_EQ(f.LDetails->height(), 296);
    EXPECT_EQ(f.GraphBorder->height(), graph + 269);
    // The veil lies over the whole graph and pulses.
    EXPECT_TRUE(f.Hilight->isVisible());
    EXPECT_EQ(f.Hilight->geometry(), f.Graph->rect());
    const auto middle = [&f] {
        return QColor(f.Graph->grab().toImage().pixel(f.Graph->width() / 3, f.Graph->height() / 4));
    };
    int lightest = 0, darkest = 255;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1100) {
        const int v = middle().green();
        lightest = std::max(lightest, v);
        darkest = std::min(darkest, v);
        QTest::qWait(50);
    }
    // White at 0.5 to 0.8 over the graph's black.
    EXPECT_GE(darkest, 120);
    EXPECT_LE(lightest, 210);
    EXPECT_GT(lightest - darkest, 15);
    Add(f, Volume(1, 11));
    EXPECT_FALSE(f.Hilight->isVisible());
    EXPECT_LT(middle().green(), 120);
    // The Var button: pressed, a green glow along its inside edge, none in its middle.
    QPushButton* var = qobject_cast<QPushButton*>(f.Rows[f.CurrentParameter].VarButton);
    ASSERT_TRUE(var);
    const auto green = [var](int x, int y) {
        const QColor c = var->grab().toImage().pixelColor(x, y);
        return c.green() - std::max(c.red(), c.blue());
    };
    EXPECT_LT(green(1, var->height() / 2), 30);
    QTest::mouseClick(var, Qt::LeftButton);
    ASSERT_TRUE(var->isChecked());
    EXPECT_GT(green(0, var->height() / 2), 150);
    EXPECT_LT(green(var->width() / 2, var->height() / 2), 30);
    EXPECT_EQ(var->palette().color(QPalette::ButtonText), f.palette().color(QPalette::ButtonText));
}

// The graph maps heights to values without limits, but a point dragged past the graph's top or
// bottom stays at the setting's limit; the graph draws no marks of its own around the selected
// point or for the focus.
TEST_F(EditorTest, ADraggedPointStopsAtTheRangeAndTheGraphAddsNoMarks) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentParameter;
    const double mn = volume->GetNumber(Param::InfoMinimum);
    const double mx = volume->GetNumber(Param::InfoMaximum);
    const double h = f.Graph->height();
    EXPECT_DOUBLE_EQ(f.YToValue(*volume, -h / 4), mn + (mx - mn) * 1.25);
    EXPECT_DOUBLE_EQ(f.YToValue(*volume, h * 1.5), mn - (mx - mn) * 0.5);
    f.SetVarying(true);
    const QPoint at = GraphPoint(f, 6, (mn + mx) / 2);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, at);
    f.GraphMouseMove(Qt::NoModifier, QPointF(at.x(), -30));
    ASSERT_TRUE(f.SelectedPoint);
    EXPECT_DOUBLE_EQ(f.SelectedPoint->GetValue()->value, mx);
    EXPECT_DOUBLE_EQ(f.SelectedPoint->Position.y(), 0);
    f.GraphMouseMove(Qt::NoModifier, QPointF(at.x(), h + 30));
    EXPECT_DOUBLE_EQ(f.SelectedPoint->GetValue()->value, mn);
    f.GraphMouseUp();
    EXPECT_EQ(volume->Points().size(), 2u);
    // With the focus in the graph and a point selected, the graph looks as it does without.
    f.Graph->setFocus();
    const QImage focused = f.Graph->grab().toImage();
    f.Settings->setFocus();
    EXPECT_EQ(f.Graph->grab().toImage(), focused);
    const QPointF p = f.SelectedPoint->Position;
    const QImage ring = f.Graph->grab().toImage();
    // Eight pixels from the selected point's centre (a ring's radius): the graph's own paint.
    f.SelectPoint(nullptr);
    EXPECT_EQ(ring.pixel(int(p.x()) + 9, int(p.y()) - 1),
              f.Graph->grab().toImage().pixel(int(p.x()) + 9, int(p.y()) - 1));
}

// The graph takes keys, so Tab into it shows a dotted line inside its outline; a press with the
// mouse, or Tab on to the next control, takes it away.
TEST_F(EditorTest, TabIntoTheGraphShowsItHoldsTheKeys) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    f.SetVarying(true);
    f.activateWindow();
    QWidget* before = f.Graph->previousInFocusChain();
    while (before != f.Graph && (!(before->focusPolicy() & Qt::TabFocus) ||
                                 !before->isVisibleTo(&f) || !before->isEnabled()))
        before = before->previousInFocusChain();
    ASSERT_NE(before, f.Graph);
    before->setFocus();
    const QImage plain = f.Graph->grab().toImage();
    // Inside the outline, a quarter along the top and down the left: the graph's black there.
    const QPoint top(f.Graph->width() / 4, 2), left(2, f.Graph->height() / 4);
    // (A dotted line lights one pixel in three: three pixels each way from `p`.)
    auto marked = [](const QImage& i, QPoint p) {
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                if (qGray(i.pixel(p + QPoint(dx, dy))) > 40) return true;
        return false;
    };
    ASSERT_FALSE(marked(plain, top));
    ASSERT_FALSE(marked(plain, left));
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(f.Graph->hasFocus());
    const QImage tabbed = f.Graph->grab().toImage();
    EXPECT_TRUE(marked(tabbed, top));
    EXPECT_TRUE(marked(tabbed, left));
    // The mark lies inside the outline and leaves the curve area's middle as it was.
    EXPECT_EQ(tabbed.pixel(0, f.Graph->height() / 2), plain.pixel(0, f.Graph->height() / 2));
    // N still selects the next point with the mark shown, and Delete reaches the graph.
    QTest::keyClick(f.Graph, Qt::Key_N);
    EXPECT_TRUE(f.SelectedPoint);
    // A press on the graph (the middle button only moves the editing time) ends the mark.
    const QPoint away(f.Graph->width() * 3 / 4, f.Graph->height() / 4);
    QTest::mousePress(f.Graph, Qt::MiddleButton, Qt::NoModifier, away);
    QTest::mouseRelease(f.Graph, Qt::MiddleButton, Qt::NoModifier, away);
    EXPECT_TRUE(f.Graph->hasFocus());
    EXPECT_FALSE(marked(f.Graph->grab().toImage(), top));
    EXPECT_FALSE(marked(f.Graph->grab().toImage(), left));
    // Tab in again, then on: the mark goes with the focus.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(marked(f.Graph->grab().toImage(), top));
    QTest::keyClick(f.Graph, Qt::Key_Tab);
    EXPECT_FALSE(f.Graph->hasFocus());
    EXPECT_FALSE(marked(f.Graph->grab().toImage(), top));
}

// The point bar, the defaults panel and the preview buttons show no tips of their own (their
// names are read by screen readers); the buttons bound to the editor's commands keep the
// commands' hints.
TEST_F(EditorTest, PointAndPreviewButtonsShowNoTips) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    for (QWidget* w :
         {static_cast<QWidget*>(f.PointNext), static_cast<QWidget*>(f.PointLine),
          static_cast<QWidget*>(f.PointCurve), static_cast<QWidget*>(f.PointDefaultLine),
          static_cast<QWidget*>(f.PointDefaultCurve), static_cast<QWidget*>(f.ButtonPreviewBack),
          static_cast<QWidget*>(f.ButtonPreview), static_cast<QWidget*>(f.ButtonPreviewForward)}) {
        EXPECT_EQ(w->toolTip(), QString()) << w->objectName().toStdString();
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(f.ButtonAddPreset->toolTip(), QStringLiteral("Adds a new preset"));
}

// Tips: the editor's commands keep their hints; a control that shows its own text (the Var
// button, the point bar, the settings' editors) shows none.
const QStringList kEditorHints = testsupport::EffectEditorHints();

TEST_F(EditorTest, OnlyTheCommandsHintsShowAsTips) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentEffect->GetParameter(0);
    ASSERT_TRUE(f.Rows[volume].VarButton);
    f.Rows[volume].VarButton->click();
    EXPECT_EQ(f.Rows[volume].VarButton->toolTip(), QString());
    EXPECT_EQ(testsupport::TipsOutsideTheRule(&f, kEditorHints), QStringList{});
    EXPECT_EQ(f.ButtonAdd->toolTip(), QStringLiteral("Adds an effect"));
}

// The window is resized by its frame: its bottom-right corner is plain window, no grip drawn.
TEST_F(EditorTest, TheCornerShowsNoGrip) {
    TAudioEffectForm& f = Open();
    const QImage shot = f.grab().toImage();
    const QRgb plain = f.palette().color(QPalette::Window).rgb();
    for (int y = shot.height() - 4; y < shot.height(); ++y)
        for (int x = shot.width() - 14; x < shot.width(); ++x)
            ASSERT_EQ(shot.pixel(x, y) | 0xFF000000u, plain | 0xFF000000u) << x << ", " << y;
}

// Up and Down step the generator's boxes by one, the Points box by ten; the interval follows
// the count the box shows.
TEST_F(EditorTest, GeneratorBoxesStepByOneAndPointsByTen) {
    section_ = std::make_unique<ListSection>(0.0, 10.0);
    section_->Append(Volume(0, 10));
    TAudioEffectForm& f = Open();
    f.SetVarying(true);
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = dynamic_cast<TGraphGeneratorForm*>(w); g && g->isVisible()) {
                seen = true;
                g->Spacing2->setChecked(true);
                g->Points->setValue(1000);
                QTest::keyClick(g->Points, Qt::Key_Up);
                EXPECT_EQ(g->Points->value(), 1010);
                EXPECT_EQ(g->Points->text(), QStringLiteral("1010"));
                EXPECT_NEAR(g->Interval->value(), 10.0 / 1010, 1e-4);
                QTest::keyClick(g->Points, Qt::Key_Down);
                QTest::keyClick(g->Points, Qt::Key_Down);
                EXPECT_EQ(g->Points->value(), 990);
                const struct {
                    TFloatSpinBox* box;
                    double from, up;
                } steps[] = {{g->A1, 1, 2}, {g->Freq1, 0.1, 1.1}, {g->Time, 0, 1}, {g->To, 5, 6}};
                for (const auto& s : steps) {
                    s.box->setValue(s.from);
                    QTest::keyClick(s.box, Qt::Key_Up);
                    EXPECT_NEAR(s.box->value(), s.up, 1e-9) << s.box->objectName().toStdString();
                    QTest::keyClick(s.box, Qt::Key_Down);
                    EXPECT_NEAR(s.box->value(), s.from, 1e-9) << s.box->objectName().toStdString();
                }
                g->done(TBaseForm::kResultCancel);
            }
    });
    QTest::mouseClick(f.ButtonFunction, Qt::LeftButton);
    EXPECT_TRUE(seen);
}

// Up leaves a preview playing; Remove during a preview stops it and leaves it stopped; Add
// during a preview starts it again with the new chain.
TEST_F(EditorTest, PreviewStopsForRemoveAndRestartsAfterAdd) {
    section_->Append(Volume(1, 11));
    section_->Append(CreateAudioEffect(L"Pan", 1, 11));
    auto log = std::make_shared<PreviewLog>();
    TAudioEffectForm& f = Open([log] { return std::make_unique<RecordingPreview>(log); });
    QTest::mouseClick(f.ButtonPreview, Qt::LeftButton);
    ASSERT_TRUE(log->busy);
    EXPECT_EQ(log->chain, 2u);
    EXPECT_EQ(f.ButtonPreview->accessibleName(), QStringLiteral("Stop preview"));
    // A new order is heard from the next start: the preview plays on.
    QTest::mouseClick(f.ButtonUp, Qt::LeftButton);
    EXPECT_EQ(f.EffectList[0]->Name(), L"Pan");
    EXPECT_TRUE(log->busy);
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(log->stops, 0);

    QTest::mouseClick(f.ButtonRemove, Qt::LeftButton);
    EXPECT_EQ(f.EffectList.size(), 1u);
    EXPECT_FALSE(log->busy);
    EXPECT_EQ(log->starts, 1);
    QTest::qWait(120); // a tick or two: the play image is back
    EXPECT_EQ(f.ButtonPreview->accessibleName(), QStringLiteral("Preview"));
    EXPECT_EQ(log->starts, 1);

    QTest::mouseClick(f.ButtonPreview, Qt::LeftButton);
    ASSERT_TRUE(log->busy);
    EXPECT_EQ(log->chain, 1u);
    // The "Add Audio Effect" dialog opens from the event loop: answered once it shows.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&answer] {
        TAudioEffectsListForm* add = GetAudioEffectsListForm();
        if (!add->isVisible()) return;
        answer.stop();
        const auto found = add->List->findItems("Volume", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty());
        add->List->setCurrentItem(found.front());
        add->done(TBaseForm::kResultOk);
    });
    answer.start(10);
    const int starts = log->starts;
    QTest::mouseClick(f.ButtonAdd, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.EffectList.size(), size_t(2), 5000);
    EXPECT_TRUE(log->busy);
    EXPECT_EQ(log->starts, starts + 1);
    EXPECT_EQ(log->chain, 2u);
    // Removing every effect during a preview: stopped each time, never restarted.
    while (!f.EffectList.empty())
        QTest::mouseClick(f.ButtonRemove, Qt::LeftButton);
    EXPECT_FALSE(log->busy);
    EXPECT_EQ(log->starts, starts + 1);
}

// The defaults panel for new points fades in while it slides up into place above its button.
TEST_F(EditorTest, PointDefaultsPanelSlidesUpAndFadesIn) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    QTest::mouseClick(f.PointDefaults, Qt::LeftButton);
    ASSERT_TRUE(f.LPointDefaults->isVisible());
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(f.LPointDefaults->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_EQ(f.PDO->duration(), 300);
    EXPECT_EQ(f.PDY->duration(), 300);
    EXPECT_EQ(f.PDO->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.PDY->state(), QAbstractAnimation::Running);
    EXPECT_LT(fade->opacity(), 0.5);
    const QPoint place = f.PDY->endValue().toPoint();
    EXPECT_GT(f.LPointDefaults->y(), place.y() + 20);
    // The slide starts at the button's top edge and rises the panel's height and 5 px.
    EXPECT_EQ(f.PDY->startValue().toPoint(),
              QPoint(place.x(), f.PointDefaults->mapTo(&f, QPoint(0, 0)).y()));
    EXPECT_EQ(f.PDY->startValue().toPoint().y() - place.y(), f.LPointDefaults->height() + 5);
    // In place: its right edge at the button's, 5 px above it; whole, painted directly.
    QTRY_COMPARE_WITH_TIMEOUT(f.PDY->state(), QAbstractAnimation::Stopped, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(f.PDO->state(), QAbstractAnimation::Stopped, 3000);
    const QPoint button = f.PointDefaults->mapTo(&f, QPoint(0, 0));
    EXPECT_EQ(f.LPointDefaults->pos(), place);
    EXPECT_EQ(f.LPointDefaults->geometry().right(), button.x() + f.PointDefaults->width() - 1);
    EXPECT_EQ(f.LPointDefaults->geometry().bottom(), button.y() - 5 - 1);
    EXPECT_FALSE(fade->isEnabled());
    // Its close button hides it and releases the toggle; opened again, it slides in again.
    QTest::mouseClick(f.PointDefaultClose, Qt::LeftButton);
    EXPECT_FALSE(f.LPointDefaults->isVisible());
    EXPECT_FALSE(f.PointDefaults->isChecked());
    QTest::mouseClick(f.PointDefaults, Qt::LeftButton);
    EXPECT_EQ(f.PDY->state(), QAbstractAnimation::Running);
    QTest::mouseClick(f.PointDefaults, Qt::LeftButton); // closed mid-way: gone, nothing runs
    EXPECT_FALSE(f.LPointDefaults->isVisible());
    EXPECT_EQ(f.PDY->state(), QAbstractAnimation::Stopped);
}

// ---- The effect setting list ----

TEST(EffectSettingList, EachEffectOnceWithItsVaryingSettingsAndTheMenuText) {
    EnsureApp();
    TestHost host;
    TestHostScope scope(host);
    auto* track = new Track();
    AppendTrack(track);
    auto a = std::make_unique<ListSection>(0, 5);
    auto b = std::make_unique<ListSection>(0, 5);
    a->Append(Volume(0, 5));
    a->Append(CreateAudioEffect(L"Flanger", 0, 5));
    b->Append(Volume(0, 5));
    // An effect with fixed settings only is listed bare; one without settings is not listed.
    b->Append(std::make_unique<ChoiceEffect>(L"Choices", 2));
    b->Append(std::make_unique<ChoiceEffect>(L"Nothing", 0));
    b->Append(std::make_unique<AreaEffect>());
    track->InsertSection(std::move(a), 0);
    track->InsertSection(std::move(b), SecondsToTicks(10));
    Fx::CurrentGraphSelection() = {L"Volume", L"Volume", L""};
    {
        TEffectSettingListForm form(nullptr);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Effect Setting List"));
        EXPECT_EQ(form.HelpKey(), QStringLiteral("EffectSettingList.html"));
        EXPECT_EQ(form.Audio->text(0), QStringLiteral("Audio Effects"));
        EXPECT_EQ(form.Video->text(0), QStringLiteral("Video Effects"));
        ASSERT_EQ(form.Audio->childCount(), 4); // "Volume" once, "Flanger", "Choices", "Areas"
        EXPECT_EQ(form.Audio->child(0)->text(0), QStringLiteral("Volume"));
        QTreeWidgetItem* flanger = form.Audio->child(1);
        QTreeWidgetItem* bare = form.Audio->child(2);
        EXPECT_EQ(bare->text(0), QStringLiteral("Choices"));
        EXPECT_EQ(bare->childCount(), 0);
        for (int i = 0; i < flanger->childCount(); ++i) // list settings are left out
            EXPECT_NE(flanger->child(i)->text(0), QStringLiteral("Frequency Modulator"));
        // Grouped settings hang under a collapsed group item below their expanded effect.
        QTreeWidgetItem* areas = form.Audio->child(3);
        EXPECT_TRUE(areas->isExpanded());
        ASSERT_EQ(areas->childCount(), 2);
        EXPECT_EQ(areas->child(0)->text(0), QStringLiteral("Level"));
        QTreeWidgetItem* area = areas->child(1);
        EXPECT_EQ(area->text(0), QStringLiteral("Area"));
        EXPECT_FALSE(area->isExpanded());
        EXPECT_FALSE(area->font(0).bold());
        ASSERT_EQ(area->childCount(), 4);
        EXPECT_EQ(area->child(3)->text(0), QStringLiteral("Bottom"));
        EXPECT_TRUE(area->child(3)->font(0).bold());
        // The stored choice is preselected, and OK only works on a setting.
        EXPECT_EQ(form.List->currentItem(), form.Audio->child(0)->child(0));
        EXPECT_TRUE(form.OkButton()->isEnabled());
        form.List->setCurrentItem(flanger);
        EXPECT_FALSE(form.OkButton()->isEnabled());
        form.List->setCurrentItem(bare); // a bare effect is no setting either
        EXPECT_FALSE(form.OkButton()->isEnabled());
        form.ListDblClick(bare);
        EXPECT_EQ(form.result(), 0);
        form.ListDblClick(flanger); // collapses, does not close
        EXPECT_FALSE(flanger->isExpanded());
        EXPECT_EQ(form.result(), 0);
    }
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TEffectSettingListForm*>(w); f && f->isVisible()) {
                QTreeWidgetItem* flanger = f->Audio->child(1);
                f->List->setCurrentItem(flanger->child(0));
                f->ListDblClick(flanger->child(0));
            }
    });
    std::wstring menu;
    EXPECT_EQ(SelectEffectSetting(nullptr, L"Setting Graph...", menu), SettingAudio);
    EXPECT_EQ(Fx::CurrentGraphSelection().effectName, L"Flanger");
    EXPECT_EQ(menu,
              L"Setting Graph... (Flanger: " + Fx::CurrentGraphSelection().settingName + L")");
    // A grouped setting: the group stands between effect and setting.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TEffectSettingListForm*>(w); f && f->isVisible()) {
                QTreeWidgetItem* top = f->Audio->child(3)->child(1)->child(1);
                f->List->setCurrentItem(top);
                f->ListDblClick(top);
            }
    });
    EXPECT_EQ(SelectEffectSetting(nullptr, L"Setting Graph...", menu), SettingAudio);
    EXPECT_EQ(menu, L"Setting Graph... (Areas: Area: Top)");
    EXPECT_EQ(Fx::CurrentGraphSelection().group, L"Area");
    DeleteAllTracks();
    Fx::CurrentGraphSelection() = {};
}

TEST_F(EditorTest, RightClickOnAPointSelectsItForItsMenu) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentParameter;
    f.SetVarying(true);
    for (auto [t, v] : {std::pair{3.0, 50.0}, {5.0, 150.0}, {9.0, 100.0}}) {
        const QPoint p = GraphPoint(f, t, v);
        QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
    }
    ASSERT_EQ(volume->Points().size(), 4u);
    auto at = [&](int i) { return *std::next(volume->Points().begin(), i); };
    // The time elsewhere: no point is selected.
    f.TimeBar->SetValue(7.5);
    EXPECT_FALSE(f.SelectedPoint);
    // A right click on an unselected point selects it, keeps it while the menu is open, and
    // Delete Point in that menu deletes that point.
    const Param::Value second = at(2);
    QTest::mousePress(f.Graph, Qt::RightButton, Qt::NoModifier,
                      GraphPoint(f, second.time, second.value));
    ASSERT_TRUE(f.SelectedPoint);
    EXPECT_DOUBLE_EQ(f.SelectedPoint->GetValue()->time, second.time);
    EXPECT_DOUBLE_EQ(f.EditingTime(), second.time);
    EXPECT_TRUE(f.MenuPoint->isVisible());
    EXPECT_TRUE(f.ActionPointDelete->isEnabled());
    EXPECT_TRUE(f.ActionPointAllCopy->isEnabled());
    QTest::mouseRelease(f.Graph, Qt::RightButton, Qt::NoModifier,
                        GraphPoint(f, second.time, second.value));
    EXPECT_TRUE(f.SelectedPoint); // the release leaves it selected
    f.ActionPointDelete->trigger();
    f.MenuPoint->hide();
    ASSERT_EQ(volume->Points().size(), 3u);
    for (const auto& pt : volume->Points())
        EXPECT_NE(pt.time, second.time);
    // A right click on the selected point keeps it; the point clipboard copies at its time.
    const Param::Value last = at(2);
    const QPoint p = GraphPoint(f, last.time, last.value);
    QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
    PointHandle* selected = f.SelectedPoint;
    ASSERT_TRUE(selected);
    QTest::mousePress(f.Graph, Qt::RightButton, Qt::NoModifier, p);
    EXPECT_EQ(f.SelectedPoint, selected);
    f.ActionPointAllCopy->trigger();
    f.MenuPoint->hide();
    EXPECT_TRUE(f.PointCopyExists());
    // A right click off the points still moves the editing time (and deselects).
    QTest::mousePress(f.Graph, Qt::RightButton, Qt::NoModifier, GraphPoint(f, 4, 10));
    f.MenuPoint->hide();
    EXPECT_FALSE(f.SelectedPoint);
    EXPECT_NEAR(f.EditingTime(), 4, 0.05);
}

TEST_F(EditorTest, TypedWindowEdgesShowWhatTheEffectStores) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Fx::Effect* e = f.CurrentEffect;
    f.Finish->setValue(4);
    // A start typed above the finish: the effect and, once the typing ends, the box hold 4.
    f.Start->setFocus();
    f.Start->selectAll();
    QTest::keyClicks(f.Start, QStringLiteral("8.5"));
    QTest::keyClick(f.Start, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(e->Start(), 4);
    EXPECT_DOUBLE_EQ(f.Start->value(), 4);
    EXPECT_EQ(f.Start->text(), QStringLiteral("4.000"));
    // The editing time went to the start the effect holds, not to the typed one.
    EXPECT_DOUBLE_EQ(f.Time->value(), 4);
    EXPECT_DOUBLE_EQ(f.EditingTime(), 4);
    // Typed with the box already at the finish (the clamp changes no value).
    f.Start->selectAll();
    QTest::keyClicks(f.Start, QStringLiteral("9"));
    EXPECT_DOUBLE_EQ(e->Start(), 4);
    EXPECT_DOUBLE_EQ(f.Time->value(), 4);
    EXPECT_EQ(f.Start->text(), QStringLiteral("4.000"));
    QTest::keyClick(f.Start, Qt::Key_Tab);
    // A finish typed below the start likewise.
    f.Start->setValue(2);
    f.Finish->setFocus();
    f.Finish->selectAll();
    QTest::keyClicks(f.Finish, QStringLiteral("1.5"));
    QTest::keyClick(f.Finish, Qt::Key_Tab);
    EXPECT_DOUBLE_EQ(e->Finish(), 2);
    EXPECT_EQ(f.Finish->text(), QStringLiteral("2.000"));
    // A valid typed value stays as typed.
    f.Finish->setFocus();
    f.Finish->selectAll();
    QTest::keyClicks(f.Finish, QStringLiteral("9.25"));
    QTest::keyClick(f.Finish, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(e->Finish(), 9.25);
    EXPECT_EQ(f.Finish->text(), QStringLiteral("9.250"));
}

TEST_F(EditorTest, SettingRowsShowTheirCurvesLegendAndFollowTheListInTabOrder) {
    section_->Append(CreateAudioEffect(L"Flanger", 1, 11));
    TAudioEffectForm& f = Open();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // The numeric settings in order, each with its legend line, 2 px in its curve's colour, along
    // the bottom of its caption, on the caption's own background.
    std::vector<SettingRow*> numeric;
    for (int i = 0; i < f.CurrentEffect->ParameterCount(); ++i) {
        Param::Parameter* p = f.CurrentEffect->GetParameter(i);
        if (p->GetNumber(Param::InfoMinimum) < p->GetNumber(Param::InfoMaximum))
            numeric.push_back(&f.Rows[p]);
    }
    ASSERT_GE(numeric.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        QLabel* label = numeric[n]->Label;
        const QImage picture = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int x = picture.width() - 4;
        const int h = picture.height();
        for (int y = h - 2; y < h; ++y)
            EXPECT_EQ(picture.pixel(x, y), CurveColour(static_cast<int>(n))) << n << " " << y;
        for (int y = h - 4; y < h - 2; ++y) {
            EXPECT_NE(picture.pixel(x, y), CurveColour(static_cast<int>(n))) << n << " " << y;
            EXPECT_NE(picture.pixel(x, y), 0xFF000000u) << n << " " << y;
        }
    }
    // Tab from the settings list reaches the rows' editors in their order.
    QWidget* first = nullptr;
    for (int i = 0; i < f.CurrentEffect->ParameterCount() && !first; ++i) {
        SettingRow& row = f.Rows[f.CurrentEffect->GetParameter(i)];
        if (row.ValueEditor && row.ValueEditor->focusPolicy() != Qt::NoFocus)
            first = row.ValueEditor;
    }
    ASSERT_TRUE(first);
    f.Settings->setFocus();
    QTest::keyClick(f.Settings, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == first || (focus && first->isAncestorOf(focus)))
        << (focus ? focus->objectName().toStdString() : "none");
    // The window's anchor lists have labels a screen reader follows (their captions on screen
    // are the boxes beside them).
    for (QComboBox* box : {f.StartAnchor, f.FinishAnchor, f.PointAnchor}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(a);
        const auto labels = a->relations(QAccessible::Label);
        ASSERT_FALSE(labels.isEmpty()) << box->objectName().toStdString();
        EXPECT_FALSE(labels.front().first->text(QAccessible::Name).isEmpty());
    }
    // A screen reader finds every row's editor under the settings list.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.Settings);
    ASSERT_TRUE(list);
    std::function<bool(QAccessibleInterface*, QObject*)> holds = [&](QAccessibleInterface* a,
                                                                     QObject* o) {
        if (!a) return false;
        if (a->object() == o) return true;
        for (int i = 0; i < a->childCount(); ++i)
            if (holds(a->child(i), o)) return true;
        return false;
    };
    for (SettingRow* row : numeric) {
        EXPECT_TRUE(holds(list, row->ValueEditor)) << row->Label->text().toStdString();
        QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(row->ValueEditor);
        ASSERT_TRUE(editor);
        EXPECT_FALSE(editor->text(QAccessible::Name).isEmpty());
    }
}

TEST_F(EditorTest, ReanchoringAllPointsSavesEachPresetInTurn) {
    section_->Append(Volume(3, 6));
    TAudioEffectForm& f = Open();
    Fx::Effect* e = f.CurrentEffect;
    f.SetVarying(true);
    f.TimeBar->SetValue(5);
    f.PointCreateAll();
    e->SavePreset(L"First", 1, 11);
    e->SavePreset(L"Second", 1, 11);
    f.EffectsBoxChange(); // the list shows the saved presets
    f.PresetsList->setCurrentIndex(f.PresetsList->findText("First"));
    f.PointNextClick(); // a selected point enables the point bar
    {
        // The anchor kind to give every point, chosen without editing the selected point.
        const QSignalBlocker quiet(f.PointAnchor);
        f.PointAnchor->setCurrentIndex(3);
    }
    // The hidden button re-anchors every point, covers the section and saves the preset, then
    // moves on to the next preset.
    f.PointAll->click();
    EXPECT_EQ(f.PresetsList->currentText(), QStringLiteral("Second"));
    // The saved preset holds the new anchors and covers the section with anchored edges.
    f.PresetsList->setCurrentIndex(f.PresetsList->findText("First"));
    for (const auto& pt : e->GetParameter(0)->Points())
        EXPECT_EQ(pt.anchor, 3);
    EXPECT_DOUBLE_EQ(e->Start(), 1);
    EXPECT_DOUBLE_EQ(e->Finish(), 11);
    EXPECT_EQ(e->AnchorStart, 1);
    EXPECT_EQ(e->AnchorFinish, 2);
    // On the last preset it says it is done.
    f.PresetsList->setCurrentIndex(f.PresetsList->findText("Second"));
    f.PointNextClick();
    Boxes boxes;
    f.PointAll->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Done");
    // On " Custom settings..." it does nothing.
    f.PresetsList->setCurrentIndex(0);
    f.Start->setValue(2);
    f.PointNextClick();
    f.PointAll->click();
    EXPECT_DOUBLE_EQ(f.CurrentEffect->Start(), 2);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// Settings of one group sit under one shaded header whose Var button switches the whole group;
// a later setting without a group is back at the top level.
TEST_F(EditorTest, GroupHeaderHoldsItsSettingsAndSwitchesThemAllToVarying) {
    class Grouped final : public AudioEffect {
    public:
        Grouped() : AudioEffect(L"Grouped", 1, 11) {
            AddParameter(std::make_unique<ParameterVariable>(L"Level", 0, 1, 0.5, 0.01, 2));
            AddParameter(
                std::make_unique<ParameterVariable>(L"Spot", L"X", -0.5, 0.5, 0, 1, 0.01, 2));
            AddParameter(
                std::make_unique<ParameterVariable>(L"Spot", L"Y", -0.5, 0.5, 0, 1, 0.01, 2));
            AddParameter(std::make_unique<ParameterVariable>(L"Gain", 0, 2, 1, 0.01, 2));
        }
        int Read(float*, int) override { return 0; }
    };
    TAudioEffectForm& f = Open();
    Fx::Effect* e = Add(f, std::make_unique<Grouped>());
    ASSERT_EQ(f.Settings->topLevelItemCount(), 3); // Level, the "Spot" header, Gain
    QTreeWidgetItem* header = f.Settings->topLevelItem(1);
    ASSERT_EQ(header->childCount(), 2);
    EXPECT_EQ(f.Settings->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 3);
    QWidget* headerRow = f.Settings->itemWidget(header, 0);
    ASSERT_TRUE(headerRow);
    // The header and its rows are shaded black at 20 %; a row outside the group is not.
    for (QWidget* w : {headerRow, f.Settings->itemWidget(header->child(0), 0)})
        EXPECT_TRUE(w->styleSheet().contains(QStringLiteral("rgba(0,0,0,51)")));
    EXPECT_TRUE(f.Settings->itemWidget(f.Settings->topLevelItem(0), 0)->styleSheet().isEmpty());

    QPushButton* var = nullptr;
    for (auto* b : headerRow->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Var")) var = b;
    ASSERT_TRUE(var);
    QTest::mouseClick(var, Qt::LeftButton);
    EXPECT_TRUE(e->GetParameter(1)->Varying());
    EXPECT_TRUE(e->GetParameter(2)->Varying());
    EXPECT_FALSE(e->GetParameter(0)->Varying());
    EXPECT_FALSE(e->GetParameter(3)->Varying());
    EXPECT_TRUE(f.Changed);
    for (int i : {1, 2})
        EXPECT_TRUE(f.Rows[e->GetParameter(i)].VarButton->isChecked()) << i;
    // Back again: a constant group has no points to lose, so nothing is asked.
    Boxes boxes;
    QTest::mouseClick(var, Qt::LeftButton);
    EXPECT_FALSE(e->GetParameter(1)->Varying());
    EXPECT_FALSE(e->GetParameter(2)->Varying());
    EXPECT_TRUE(boxes.texts.empty());
}

// Saving under a name the effect already has asks first: No goes back to the name dialog with
// the same choices, Cancel keeps the stored preset, Yes overwrites it.
TEST_F(EditorTest, SavingUnderAnExistingPresetNameAsksBeforeOverwriting) {
    section_->Append(Volume(1, 11));
    TAudioEffectForm& f = Open();
    Param::Parameter* volume = f.CurrentParameter;
    auto* box = dynamic_cast<TFloatSpinBox*>(f.Rows[volume].ValueEditor);
    // Answers every name dialog that shows with "Loud", noting the choices it offered.
    int dialogs = 0;
    QStringList offered;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<TBaseForm*>(w);
                d && d->isVisible() && d->windowTitle() == "Preset Name") {
                auto* name = d->findChild<QComboBox*>("Name");
                offered = Items(name);
                ++dialogs;
                name->setCurrentText(" Loud ");
                d->done(TBaseForm::kResultOk);
            }
    });
    answer.start(5);
    box->setValue(40);
    f.PresetAdd(); // a new name: saved without a question
    ASSERT_EQ(dialogs, 1);
    EXPECT_EQ(f.CurrentEffect->PresetName, L"Loud");
    EXPECT_EQ(f.PresetsList->count(), 2);

    box->setValue(80);
    const struct {
        std::vector<int> answers; // to the overwrite questions, in turn
        int dialogs;              // name dialogs shown
        double stored;            // the value the preset "Loud" then holds
    } cases[] = {
        {{MsgResult::Cancel}, 1, 40},
        {{MsgResult::No, MsgResult::Cancel}, 2, 40},
        {{MsgResult::No, MsgResult::Yes}, 2, 80},
    };
    for (const auto& c : cases) {
        dialogs = 0;
        std::vector<std::wstring> questions;
        size_t next = 0;
        const MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRecord& r) {
            questions.push_back(r.text);
            return c.answers[std::min(next++, c.answers.size() - 1)];
        });
        f.PresetAdd();
        SetMessageBoxHook(previous);
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(offered, QStringList{"Loud"});
        ASSERT_EQ(questions.size(), c.answers.size());
        EXPECT_EQ(questions[0], L"Overwrite preset \"Loud\"?");
        EXPECT_EQ(f.PresetsList->count(), 2); // never listed twice
        // What the file holds: loaded into a fresh copy of the effect.
        auto fresh = Volume(1, 11);
        fresh->LoadPreset(L"Loud", 1, 11);
        EXPECT_DOUBLE_EQ(fresh->GetParameter(0)->ValueAt(5), c.stored) << c.answers.size();
    }
}

// The point callout casts a soft black shadow 3 px towards the bottom right, on its own
// transparent window: below the panel's bottom edge lies shadow, not panel.
TEST(GraphPointEdit, CalloutCastsItsShadowBelowRight) {
    EnsureApp();
    TGraphPointEditForm form(nullptr);
    QImage picture(form.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    form.render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QColor below = QColor::fromRgba(picture.pixel(form.width() / 2 + 20, form.height() - 3));
    EXPECT_GT(below.alpha(), 60);
    EXPECT_LT(below.lightness(), 40);
    // The panel itself, and the clear corner beside the callout's tip.
    EXPECT_EQ(qAlpha(picture.pixel(form.width() / 2, form.height() / 2)), 255);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
}

// Over what the screen held beneath it (here a mid grey), the callout is opaque everywhere: its
// clear corners show the grey as it was, and its shadow darkens the grey by 0.6 at most, that
// much where it is deepest.
TEST(GraphPointEdit, CalloutShowsWhatLiesBeneathThroughItsClearPartsAndShadow) {
    EnsureApp();
    TGraphPointEditForm form(nullptr);
    QImage grey(form.size(), QImage::Format_ARGB32_Premultiplied);
    grey.fill(0xFF808080u);
    form.SetBackdrop(grey);
    QImage picture(form.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    form.render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(picture.pixel(0, 0), 0xFF808080u);
    EXPECT_EQ(picture.pixel(form.width() - 1, 0), 0xFF808080u);
    EXPECT_EQ(picture.pixel(form.width() / 2 - 8, 2), 0xFF808080u); // beside the tip
    int deepest = 255;
    for (int y = 0; y < form.height(); ++y)
        for (int x = 0; x < form.width(); ++x) {
            ASSERT_EQ(qAlpha(picture.pixel(x, y)), 255) << x << ", " << y;
            if (y > form.height() - 1 - TGraphPointEditForm::ShadowRoom - 1)
                deepest = std::min(deepest, qRed(picture.pixel(x, y)));
        }
    // 0x80 at 0.4 is 51.
    EXPECT_GE(deepest, 50);
    EXPECT_LE(deepest, 53);
}

// A setting's Var button, a point's shape and the new points' shape follow their buttons however
// they are pressed: the mouse, Space, or a screen reader's toggle (no click); set to show a
// chosen point, the shape buttons change nothing.
TEST_F(EditorTest, VaryAndShapeButtonsActHoweverPressed) {
    const int savedCurve = Param::DefaultCurve.load();
    for (testsupport::Press how : testsupport::AllPresses()) {
        SCOPED_TRACE(testsupport::PressName(how));
        section_ = std::make_unique<ListSection>(1.0, 11.0);
        section_->Append(Volume(1, 11));
        TAudioEffectForm& f = Open();
        EXPECT_EQ(testsupport::ClickOnlyButtons(&f), QStringList{});
        EXPECT_EQ(testsupport::UserOnlyControls(&f), QStringList{});
        Param::Parameter* volume = f.CurrentParameter;
        ASSERT_TRUE(volume);
        QAbstractButton* var = f.Rows[volume].VarButton;
        ASSERT_TRUE(var);
        ASSERT_TRUE(testsupport::PressButton(var, how));
        QApplication::processEvents();
        EXPECT_TRUE(volume->Varying());
        EXPECT_TRUE(var->isChecked());
        // A point made by a click, chosen: its shape buttons show it and record nothing.
        const QPoint p = GraphPoint(f, 5.0, 150.0);
        QTest::mousePress(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(f.Graph, Qt::LeftButton, Qt::NoModifier, p);
        ASSERT_TRUE(f.SelectedPoint);
        const Param::Value* point = f.SelectedPoint->GetValue();
        const int shape = point->curve;
        QAbstractButton* other = shape == 0 ? f.PointCurve : f.PointLine;
        ASSERT_TRUE(testsupport::PressButton(other, how));
        QApplication::processEvents();
        EXPECT_EQ(f.SelectedPoint->GetValue()->curve, 1 - shape);
        // The new points' shape, on the defaults panel.
        if (!f.PointDefaults->isChecked()) f.PointDefaults->click();
        QApplication::processEvents();
        QAbstractButton* defaults =
            Param::DefaultCurve.load() == 0 ? f.PointDefaultCurve : f.PointDefaultLine;
        const int wanted = defaults == f.PointDefaultCurve ? 1 : 0;
        ASSERT_TRUE(testsupport::PressButton(defaults, how));
        QApplication::processEvents();
        EXPECT_EQ(Param::DefaultCurve.load(), wanted);
        // Back to constant: the question, then the points go.
        Boxes yes;
        ASSERT_TRUE(testsupport::PressButton(var, how));
        QApplication::processEvents();
        EXPECT_FALSE(volume->Varying());
        EXPECT_FALSE(var->isChecked());
        form_.reset();
    }
    Param::DefaultCurve = savedCurve;
}
