// Dragging effects from the effect bar onto sections, in-process and offscreen: the window the
// effect gets (with the section's speed), the transitions' ranges and the crossing section
// above, what a drop the factory cannot serve does, the fused frame against ffmpeg's negate,
// the undo steps, and the "Effect Toolbar" command.
#include "audiofile/settings.h"
#include "effects/audioeffect.h"
#include "effects/bar/effectbarframe.h"
#include "effects/bar/effecticon.h"
#include "platform/base/text.h"
#include "playback/fuse.h"
#include "playback/render.h"
#include "project/projectfile.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/startup.h"
#include "shell/timeline/drageffect.h"
#include "shell/timeline/timeline.h"
#include "shelltest.h"
#include "testsupport/support.h"
#include "videofx/ui/videoeffectslistform.h"
#include "videofx/videoeffect.h"
#include "windowtest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>

namespace {

// A transition the factory may not make yet: only its name matters to the drag's range.
class NamedTransition : public VideoEffect {
public:
    NamedTransition() : VideoEffect(L"Fade Transition", 0, 1) {}
    void Render(Layers&, double) override {}
};

class EffectDragTest : public WindowTest {
protected:
    void SetUp() override {
        StartWindowTest();
        if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("sox"))
            GTEST_SKIP() << "ffmpeg and sox are needed";
        picture_ = folder_.File("p.png");
        const std::string wav = folder_.File("a.wav");
        ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=320x180", "-frames:v", "1", "-pix_fmt", "rgb24",
                                     picture_}),
                  0);
        ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav,
                                     "synth", "4", "sine", "440"}),
                  0);
        const std::string project = folder_.File("d.Clipmere");
        // Row 0: a picture section crossing the end of row 1's; row 1: the picture; row 2: sound.
        testsupport::WriteProject(project,
                                  {{"Top", {{"Over", "Image", picture_, 3.5, 0, 2}}},
                                   {"Pictures", {{"P", "Image", picture_, 1, 0, 4}}},
                                   {"Sound", {{"A", "Audio", wav, 1, 0, 4}}}},
                                  8);
        ASSERT_NO_FATAL_FAILURE(OpenInWindow(project, {1200, 800}));
        bar_ = dynamic_cast<TEffectBarFrame*>(form_->EffectBarFrame);
        ASSERT_TRUE(bar_);
        bar_->Fill();
    }
    static Section* Sec(int track) { return TrackList()[size_t(track)]->Sections()[0]; }
    static Fx::EffectList& List(int track) {
        return *dynamic_cast<Fx::EffectList*>(Sec(track)->Effects());
    }
    // A screen point at a time on a row, in the row's lower or upper half.
    static QPointF At(int row, double seconds, bool upper = false) {
        const QRectF r =
            SectionScreenRect(row, SecondsToTicks(seconds), SecondsToTicks(seconds), true);
        return {r.left(), upper ? r.top() + r.height() * 0.25 : r.top() + r.height() * 0.75};
    }
    TEffectIcon* Tile(const QString& name) const {
        for (TEffectIcon* icon : bar_->AllIcons())
            if (icon->EffectName() == name) return icon;
        return nullptr;
    }
    // Presses on a tile and moves: the drag the tile starts.
    static DragEffect* Grab(TEffectIcon& icon) {
        QTest::mousePress(icon.Effect, Qt::LeftButton, {}, QPoint(40, 30));
        QMouseEvent move(QEvent::MouseMove, QPointF(41, 30),
                         icon.Effect->mapToGlobal(QPointF(41, 30)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(icon.Effect, &move);
        return dynamic_cast<DragEffect*>(PeekActiveDrag());
    }
    // Moves the drag there and releases the left button (on the drag's window, which holds
    // the pointer).
    static void DropAt(DragEffect& drag, QPointF screen) {
        drag.Form()->MoveTo(screen);
        QTest::mouseRelease(drag.Form(), Qt::LeftButton, {},
                            drag.Form()->mapFromGlobal(screen.toPoint()));
    }

    TEffectBarFrame* bar_ = nullptr;
    testsupport::TempDir folder_{"effectdrag"};
    std::string picture_;
};

} // namespace

TEST_F(EffectDragTest, InvertColourOnThePictureFusesAsNegateAndUndoesInTwoSteps) {
    TEffectIcon* invert = Tile(QStringLiteral("Invert Colour"));
    ASSERT_TRUE(invert);
    SelectAlone(Sec(2));
    const std::string before = ProjectToText();
    DragEffect* drag = Grab(*invert);
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->Form()->parentWidget(), form_);
    // Over the sound section the picture effect finds no target.
    drag->Form()->MoveTo(At(2, 2));
    EXPECT_FALSE(drag->HitTest(At(2, 2)));
    DropAt(*drag, At(1, 2.5));
    Settle();

    Fx::EffectList& list = List(1);
    ASSERT_EQ(list.Count(), 1);
    const Fx::Effect& e = *list.At(0);
    EXPECT_EQ(e.Name(), L"Invert Colour");
    EXPECT_DOUBLE_EQ(e.Start(), 0);
    EXPECT_DOUBLE_EQ(e.Finish(), 4);
    EXPECT_EQ(e.AnchorStart, Fx::EdgeFromStart);
    EXPECT_EQ(e.AnchorFinish, Fx::EdgeFromEnd);
    EXPECT_TRUE(IsSelected(Sec(1)));
    EXPECT_FALSE(IsSelected(Sec(2)));
    ASSERT_TRUE(TopUndo());
    EXPECT_EQ(TopUndo()->name, L"Add Invert Colour");

    // The fused frame is ffmpeg's negate of the picture, exactly.
    const QImage ours = RenderSnapshot(SecondsToTicks(2), 320, 180, RenderStream::Stretch)
                            .convertToFormat(QImage::Format_RGB32);
    const std::string negated = folder_.File("n.png");
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-i", picture_, "-vf", "negate",
                                 "-pix_fmt", "rgb24", negated}),
              0);
    const QImage theirs =
        QImage(QString::fromStdString(negated)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours, theirs);

    // One undo takes the effect off, the next gives the selection back.
    PerformUndo();
    EXPECT_EQ(List(1).Count(), 0);
    EXPECT_TRUE(IsSelected(Sec(1)));
    PerformUndo();
    EXPECT_TRUE(IsSelected(Sec(2)));
    EXPECT_FALSE(IsSelected(Sec(1)));
    EXPECT_EQ(ProjectToText(), before);
    PerformRedo();
    PerformRedo();
    ASSERT_EQ(List(1).Count(), 1);
    EXPECT_EQ(List(1).At(0)->Name(), L"Invert Colour");
}

TEST_F(EffectDragTest, WindowFollowsThePlaybackMappingOfTheSectionsSpeed) {
    // Played twice as fast, the section shows source 0..4 s in 2 s of the timeline; a whole
    // section effect must cover all of that source, as playback maps it.
    {
        Edits::Hold hold;
        Sec(1)->SetSpeed(2.0);
    }
    Settle();
    ASSERT_EQ(Sec(1)->End(), SecondsToTicks(3));
    EXPECT_DOUBLE_EQ(SourceSecondsAt(*Sec(1), SecondsToTicks(2)), 2.0);
    DragEffect* drag = Grab(*Tile(QStringLiteral("Monochrome")));
    ASSERT_TRUE(drag);
    DropAt(*drag, At(1, 1.5));
    ASSERT_EQ(List(1).Count(), 1);
    EXPECT_DOUBLE_EQ(List(1).At(0)->Start(), 0);
    EXPECT_DOUBLE_EQ(List(1).At(0)->Finish(), 4);
}

TEST_F(EffectDragTest, DropsThatAddNothing) {
    SelectAlone(Sec(2));
    const std::string before = ProjectToText();
    const Undo* top = TopUndo();
    // A name the factory cannot make: nothing added, no undo step, selection kept.
    TEffectIcon unknown(nullptr);
    unknown.SetEffectName(QStringLiteral("No Such Effect"));
    unknown.SetVideo(true);
    DragEffect* drag = Grab(unknown);
    ASSERT_TRUE(drag);
    EXPECT_TRUE(drag->HitTest(At(1, 2)));
    DropAt(*drag, At(1, 2));
    EXPECT_EQ(List(1).Count(), 0);
    EXPECT_EQ(TopUndo(), top);
    EXPECT_TRUE(IsSelected(Sec(2)));
    // Empty timeline space and a section of the wrong kind.
    drag = Grab(*Tile(QStringLiteral("Invert Colour")));
    DropAt(*drag, At(1, 7));
    drag = Grab(*Tile(QStringLiteral("Invert Colour")));
    DropAt(*drag, At(2, 2));
    // An audio tile over a picture section.
    drag = Grab(*Tile(QStringLiteral("Equalizer")));
    drag->Form()->MoveTo(At(1, 2));
    EXPECT_FALSE(drag->HitTest(At(1, 2)));
    DropAt(*drag, At(1, 2));
    EXPECT_EQ(ProjectToText(), before);
    EXPECT_EQ(TopUndo(), top);
    // Over its own kind it lands: the audio effect covers the sound section.
    drag = Grab(*Tile(QStringLiteral("Equalizer")));
    DropAt(*drag, At(2, 3));
    ASSERT_EQ(List(2).Count(), 1);
    EXPECT_EQ(List(2).At(0)->Name(), L"Equalizer");
    EXPECT_DOUBLE_EQ(List(2).At(0)->Finish(), 4);
}

// Away from sections the popup shows the tile faded to 0.4 under the mouse as it was grabbed,
// as the tile looks at that moment: a tile whose picture changes during the drag (its sample
// easing back to the still frame) is shown changed.
TEST_F(EffectDragTest, AwayFromSectionsTheFadedTileFollowsTheTilesPicture) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar_->PendingIcons() == 0; }, 20000));
    TEffectIcon* tile = Tile(QStringLiteral("Invert Colour"));
    ASSERT_TRUE(tile);
    DragEffect* drag = Grab(*tile);
    ASSERT_TRUE(drag);
    const QPointF away = At(1, 7);
    // The middle of the tile's picture (64 x 64 at (10, 6) in the tile), grabbed at (41, 30).
    const QPoint middle = (away - QPointF(drag->Form()->ScreenLeft(), drag->Form()->ScreenTop()) -
                           QPointF(41, 30) + QPointF(42, 38))
                              .toPoint();
    for (const QRgb colour : {0xFFFF0000u, 0xFF0000FFu}) {
        QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
        picture.fill(colour);
        tile->SetResult(picture);
        drag->Form()->MoveTo(away);
        EXPECT_FALSE(drag->Target);
        QImage canvas(drag->Form()->size(), QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            drag->Paint(painter, canvas.rect());
        }
        const QRgb shown = canvas.pixel(middle);
        EXPECT_NEAR(qAlpha(shown), 102, 3);
        EXPECT_NEAR(qRed(shown), qRed(colour), 3);
        EXPECT_NEAR(qBlue(shown), qBlue(colour), 3);
    }
    // The drag window is not shown here (the bar has no shown main window), so it takes no
    // release: the drag is ended, and the press let go on the bar.
    drag->End();
    QTest::mouseRelease(bar_, Qt::LeftButton);
}

TEST_F(EffectDragTest, TransitionRangesAtEitherEndAndOverACrossingSection) {
    TEffectIcon tile(nullptr);
    tile.SetEffectName(QStringLiteral("Fade Transition"));
    tile.SetEffect(std::make_unique<NamedTransition>());
    ASSERT_TRUE(tile.IsTransition());
    DragEffect drag(tile, QPointF(10, 10), At(1, 2));
    const double pixel =
        TicksToSeconds(TimeAtScreenX(float(At(1, 3).x()) + 1) - TimeAtScreenX(float(At(1, 3).x())));
    struct Case {
        double mouse;
        bool upper;
        bool atEnd;
        double start, end;
    };
    // Section P: 1 .. 5 s on row 1; "Over" on row 0: 3.5 .. 5.5 s.
    const Case cases[] = {
        // Second half, 0.1 s before the end: the last 0.25 s.
        {4.9, false, true, 4.75, 5.0},
        // First half, 1 s after the start: the first second.
        {2.0, false, false, 1.0, 2.0},
        // First half near the start: at least 0.25 s.
        {1.05, false, false, 1.0, 1.25},
        // Upper half at the end: the overlap with the section above.
        {4.9, true, true, 3.5, 5.0},
        // Upper half at the start: nothing above crosses the start, mouse to edge.
        {2.0, true, false, 1.0, 2.0},
    };
    for (const Case& c : cases) {
        drag.Compute(At(1, c.mouse, c.upper), nullptr);
        ASSERT_EQ(drag.Target, Sec(1)) << c.mouse;
        EXPECT_EQ(drag.AtEnd, c.atEnd) << c.mouse;
        EXPECT_NEAR(TicksToSeconds(drag.RangeStart), c.start, pixel)
            << c.mouse << (c.upper ? " upper" : "");
        EXPECT_NEAR(TicksToSeconds(drag.RangeEnd), c.end, pixel)
            << c.mouse << (c.upper ? " upper" : "");
    }
    // A section above that starts before the lower one and reaches past its end still
    // crosses it: the window then begins before the lower section does.
    {
        Edits::Hold hold;
        Sec(0)->SetRange(0, SecondsToTicks(5));
        Sec(0)->SetStart(SecondsToTicks(0.5));
    }
    Settle();
    drag.Compute(At(1, 4.9, true), nullptr);
    EXPECT_TRUE(drag.AtEnd);
    EXPECT_EQ(drag.RangeStart, SecondsToTicks(0.5));
    EXPECT_EQ(drag.RangeEnd, SecondsToTicks(5));
    EXPECT_LT(SourceSecondsAt(*Sec(1), drag.RangeStart), 0);
    drag.End();
}

TEST_F(EffectDragTest, TransitionDropRampsItsFirstParameterTowardsTheSectionEdge) {
    // The drop ramps the first parameter across the range, when the factory makes the
    // transition: two points, so the parameter varies ("Depth" is Turn Page's first).
    if (!CreateVideoEffect(L"Fade Transition", 0, 1)) GTEST_SKIP() << "no transitions yet";
    // Every transition of the "Add Video Effect" list.
    std::vector<std::wstring> transitions;
    QTreeWidget* tree = GetVideoEffectsListForm()->List;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == QStringLiteral("Transitions"))
            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
                transitions.push_back(tree->topLevelItem(i)->child(j)->text(0).toStdWString());
    ASSERT_GE(transitions.size(), 10u);
    ASSERT_NE(std::find(transitions.begin(), transitions.end(), L"Turn Page Transition"),
              transitions.end());
    for (const std::wstring& name : transitions) {
        SCOPED_TRACE(Text::ToUtf8(name));
        TEffectIcon tile(nullptr);
        tile.SetEffectName(QString::fromStdWString(name));
        tile.SetEffect(CreateVideoEffect(name, 0, 1));
        ASSERT_TRUE(tile.IsTransition());
        for (const bool atEnd : {true, false}) {
            auto* d = new DragEffect(tile, QPointF(10, 10), At(1, 2));
            DropAt(*d, At(1, atEnd ? 4.9 : 2.0));
            Fx::Effect* e = List(1).At(List(1).Count() - 1);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->Name(), name);
            EXPECT_EQ(e->AnchorStart, atEnd ? Fx::EdgeFromEnd : Fx::EdgeFromStart);
            EXPECT_EQ(e->AnchorFinish, atEnd ? Fx::EdgeFromEnd : Fx::EdgeFromStart);
            Param::Parameter* p = e->GetParameter(0);
            ASSERT_TRUE(p);
            EXPECT_TRUE(p->Varying());
            EXPECT_GE(p->Points().size(), 2u); // a factory point elsewhere stays
            EXPECT_DOUBLE_EQ(p->ValueAt(e->Start()), atEnd ? 0 : 100);
            EXPECT_DOUBLE_EQ(p->ValueAt(e->Finish()), atEnd ? 100 : 0);
            EXPECT_DOUBLE_EQ(p->ValueAt((e->Start() + e->Finish()) / 2), 50);
            EXPECT_EQ(p->FindPoint(e->Start())->anchor, Param::AnchorScaled);
            EXPECT_EQ(p->FindPoint(e->Finish())->anchor, Param::AnchorScaled);
        }
    }
}

TEST_F(EffectDragTest, EffectToolbarCommandShowsAndHidesTheBar) {
    QAction* action = form_->Action(QStringLiteral("ActionEffectBar"));
    ASSERT_TRUE(action->isChecked());
    ASSERT_TRUE(form_->EffectBarVisible());
    action->trigger();
    EXPECT_FALSE(form_->EffectBarVisible());
    EXPECT_FALSE(action->isChecked());
    action->trigger();
    EXPECT_TRUE(form_->EffectBarVisible());
    EXPECT_TRUE(action->isChecked());
    // The bar's own close button hides it; the command's check follows.
    QTest::mouseClick(bar_->EffectBarClose, Qt::LeftButton);
    EXPECT_FALSE(form_->EffectBarVisible());
    EXPECT_FALSE(action->isChecked());
    action->trigger();
    EXPECT_TRUE(form_->EffectBarVisible());
    // The state is kept as "MenuEffectBar" when the window goes.
    action->trigger();
    FreeMainForm();
    BXRegistry options(Opt::Branch);
    EXPECT_FALSE(options.ReadBool(Opt::MenuEffectBar, true));
    form_ = GetMainForm();
    EXPECT_FALSE(form_->EffectBarVisible());
    EXPECT_FALSE(form_->Action(QStringLiteral("ActionEffectBar"))->isChecked());
}
