// The effect bar offscreen: every tile's sample renders for every effect and transition the
// factory makes, the tabs and tiles follow the effect lists, still frames made on the workers
// match the ones the tile draws itself, the mode buttons, and the tiles' mouse.
#include "effects/bar/effectbarframe.h"
#include "effects/bar/effecticon.h"
#include "effects/bar/samplepictures.h"
#include "platform/ui/msgbox.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"
#include "videofx/ui/videoeffectslistform.h"
#include "videofx/videoeffect.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVariantAnimation>

#include <algorithm>
#include <set>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "effectbar_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// More than one colour among the picture's pixels.
bool Varied(const QImage& image) {
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

// Waits for the bar's still frames (the workers post them to the event loop).
bool WaitForIcons(TEffectBarFrame& bar, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (bar.PendingIcons() > 0 && clock.elapsed() < ms)
        QTest::qWait(5);
    return bar.PendingIcons() == 0;
}

// The leaves of the video list's tree in tree order (sub-groups inline).
void Leaves(const QTreeWidgetItem* item, std::vector<QString>& out) {
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->childCount())
            Leaves(item->child(i), out);
        else
            out.push_back(item->child(i)->text(0));
    }
}

} // namespace

TEST(EffectSample, EveryEffectOfTheFactoryRendersOnEverySamplePair) {
    EnsureApp();
    const char* pairs[][2] = {{"Shapes1", "Shapes2"}, {"Shapes3", "Shapes4"}, {"Photo1", "Photo2"}};
    int made = 0;
    std::vector<std::wstring> missing;
    for (const std::wstring& name : VideoEffectNames()) {
        std::unique_ptr<VideoEffect> effect = CreateVideoEffect(name, 0.0, 1.0);
        if (!effect) {
            missing.push_back(name);
            continue;
        }
        ++made;
        effect->SetDemo();
        for (const auto& pair : pairs) {
            const QImage& front = SamplePicture(QString::fromLatin1(pair[0]));
            const QImage& back = SamplePicture(QString::fromLatin1(pair[1]));
            effect->Reset(kSampleSide, kSampleSide);
            // The still frame shows the effect on the picture; the ends of the hover sweep may
            // be plain (a noise sweep ends in black) but are pictures of the tile's size.
            for (double t : {TEffectIcon::kStillTime, 0.0, 1.0}) {
                const QImage picture = RenderEffectSample(*effect, front, &back, t);
                ASSERT_EQ(picture.size(), QSize(kSampleSide, kSampleSide));
                if (t == TEffectIcon::kStillTime) {
                    EXPECT_TRUE(Varied(picture))
                        << QString::fromStdWString(name).toStdString() << " on " << pair[0];
                }
            }
        }
    }
    EXPECT_GE(made, 50);
    for (const std::wstring& name : missing)
        std::printf("not made by the factory yet: %ls\n", name.c_str());
}

TEST(EffectSample, SamplePicturesAreVariedAndDistinct) {
    EnsureApp();
    std::set<qint64> keys;
    for (const char* n :
         {"Shapes1", "Shapes2", "Shapes3", "Shapes4", "Photo1", "Photo2", "Audio"}) {
        const QImage& p = SamplePicture(QString::fromLatin1(n));
        EXPECT_EQ(p.size(), QSize(64, 64)) << n;
        EXPECT_EQ(p.format(), QImage::Format_ARGB32_Premultiplied) << n;
        EXPECT_TRUE(Varied(p)) << n;
        keys.insert(p.cacheKey());
    }
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_TRUE(SamplePicture(QStringLiteral("Nothing")).isNull());
}

class EffectBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        bar = std::make_unique<TEffectBarFrame>(nullptr);
        bar->resize(902, TEffectBarFrame::kHeight);
    }
    void TearDown() override { bar.reset(); }
    std::unique_ptr<TEffectBarFrame> bar;
};

TEST_F(EffectBarTest, FillsOnFirstPaintWithTheListsGroupsInOrder) {
    // Hidden, nothing is painted and nothing made.
    QApplication::processEvents();
    EXPECT_FALSE(bar->Filled());
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QTest::qWait(20);
    ASSERT_TRUE(bar->Filled());
    ASSERT_TRUE(WaitForIcons(*bar));

    QTreeWidget* tree = GetVideoEffectsListForm()->List;
    ASSERT_EQ(bar->EffectBar->count(), tree->topLevelItemCount() + 1);
    std::vector<QString> expected;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        EXPECT_EQ(bar->EffectBar->tabText(i), tree->topLevelItem(i)->text(0));
        Leaves(tree->topLevelItem(i), expected);
    }
    EXPECT_EQ(bar->EffectBar->tabText(bar->EffectBar->count() - 1),
              QStringLiteral("Audio Effects"));
    // The video tiles: one per leaf of the tree, in tree order ("Toon" twice).
    std::vector<QString> names;
    for (TEffectIcon* icon : bar->VideoIcons())
        names.push_back(icon->EffectName());
    EXPECT_EQ(names, expected);
    // The "Effects" tab holds the blurs inline between "Bands" and "Emboss", left to right.
    auto* effects = static_cast<QScrollArea*>(bar->EffectBar->widget(2));
    std::vector<std::pair<int, QString>> row;
    for (QObject* o : effects->widget()->children())
        if (auto* icon = dynamic_cast<TEffectIcon*>(o))
            row.emplace_back(icon->x(), icon->EffectName());
    std::sort(row.begin(), row.end());
    ASSERT_GE(row.size(), 7u);
    const QString start[] = {"Bands",         "Box Blur",    "Directional Blur",
                             "Gaussian Blur", "Radial Blur", "Stacked Blur",
                             "Emboss"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(row[i].second, start[i]);
        EXPECT_EQ(row[i].first, int(i) * TEffectIcon::kWidth);
    }
    // The audio tab: the audio list's effects, each showing the audio picture.
    auto* audio = static_cast<QScrollArea*>(bar->EffectBar->widget(bar->EffectBar->count() - 1));
    std::vector<std::pair<int, QString>> audioRow;
    for (QObject* o : audio->widget()->children())
        if (auto* icon = dynamic_cast<TEffectIcon*>(o)) {
            audioRow.emplace_back(icon->x(), icon->EffectName());
            EXPECT_FALSE(icon->IsVideo());
            EXPECT_EQ(icon->Result(), SamplePicture(QStringLiteral("Audio")));
        }
    std::sort(audioRow.begin(), audioRow.end());
    const QString audioNames[] = {"Compressor/Expander", "Equalizer", "Flanger", "Mechanize",
                                  "Noise Reduction",     "Pan",       "Pitch",   "Volume"};
    ASSERT_EQ(audioRow.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(audioRow[i].second, audioNames[i]);
}

TEST_F(EffectBarTest, EveryTileRendersAndWorkerStillsMatchTheTilesOwnFrame) {
    bar->Fill();
    ASSERT_TRUE(WaitForIcons(*bar));
    int withEffect = 0;
    for (TEffectIcon* icon : bar->AllIcons()) {
        EXPECT_EQ(icon->Result().size(), QSize(64, 64)) << icon->EffectName().toStdString();
        EXPECT_TRUE(Varied(icon->Result())) << icon->EffectName().toStdString();
    }
    for (TEffectIcon* icon : bar->VideoIcons()) {
        if (!icon->IconEffect()) continue;
        ++withEffect;
        // The tile's own instance at the still time gives the picture the worker made (random
        // effects aside: each frame draws new numbers).
        const QImage fromWorker = icon->Result();
        icon->SetTag(TEffectIcon::kStillTime);
        icon->Animate();
        const QImage first = icon->Result();
        icon->Animate();
        if (icon->Result() != first) continue;
        EXPECT_EQ(first, fromWorker) << icon->EffectName().toStdString();
    }
    EXPECT_GT(withEffect, 50);
}

TEST_F(EffectBarTest, ModeButtonsChangeTheSamplesOfVideoTilesOnly) {
    bar->Fill();
    ASSERT_TRUE(WaitForIcons(*bar));
    EXPECT_TRUE(bar->EffectA->isChecked());
    TEffectIcon* tile = bar->VideoIcons().front();
    const QImage a = tile->Result();
    QTest::mouseClick(bar->EffectB, Qt::LeftButton);
    EXPECT_EQ(bar->Mode(), 1);
    ASSERT_TRUE(WaitForIcons(*bar));
    for (TEffectIcon* icon : bar->VideoIcons()) {
        EXPECT_EQ(icon->SampleFront(), &SamplePicture(QStringLiteral("Shapes3")));
        EXPECT_EQ(icon->SampleBack(), &SamplePicture(QStringLiteral("Shapes4")));
    }
    EXPECT_NE(tile->Result(), a);
    for (TEffectIcon* icon : bar->AllIcons()) {
        if (!icon->IsVideo()) {
            EXPECT_EQ(icon->Result(), SamplePicture(QStringLiteral("Audio")));
        }
    }
    // Back to the first pair: from the cache, at once.
    QTest::mouseClick(bar->EffectA, Qt::LeftButton);
    EXPECT_EQ(bar->PendingIcons(), 0);
    EXPECT_EQ(tile->Result(), a);
    // Pressing the pressed button keeps it pressed.
    QTest::mouseClick(bar->EffectA, Qt::LeftButton);
    EXPECT_TRUE(bar->EffectA->isChecked());
}

// The mode buttons by keyboard: Tab reaches the pressed one, the arrows press the next or the
// previous (round the three) and change the samples; a screen reader meets three buttons named
// after their pictures that it can press, the pressed one checked.
TEST_F(EffectBarTest, ModeButtonsAreAChoiceOfTheKeyboard) {
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    bar->activateWindow();
    QApplication::setActiveWindow(bar.get());
    ASSERT_TRUE(WaitForIcons(*bar));
    QAbstractButton* modes[] = {bar->EffectA, bar->EffectB, bar->EffectC};
    const char* names[] = {"Shapes sample pictures", "Pattern sample pictures",
                           "Photo sample pictures"};
    auto reached = [&] {
        std::vector<QWidget*> order;
        bar->EffectBarClose->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget());
        }
        return order;
    };
    for (int pressed = 0; pressed < 3; ++pressed) {
        SCOPED_TRACE(pressed);
        QTest::mouseClick(modes[pressed], Qt::LeftButton);
        const auto order = reached();
        // Only the pressed one is a stop of Tab.
        EXPECT_EQ(order.front(), modes[pressed]);
        for (int other = 0; other < 3; ++other) {
            if (other != pressed) {
                EXPECT_EQ(std::count(order.begin(), order.end(), modes[other]), 0) << other;
            }
        }
    }
    struct Step {
        Qt::Key key;
        int mode;
    };
    const char* fronts[] = {"Shapes1", "Shapes3", "Photo1"};
    QTest::mouseClick(bar->EffectA, Qt::LeftButton);
    const Step steps[] = {{Qt::Key_Down, 1},  {Qt::Key_Down, 2}, {Qt::Key_Down, 0},
                          {Qt::Key_Up, 2},    {Qt::Key_Left, 1}, {Qt::Key_Right, 2},
                          {Qt::Key_Right, 0}, {Qt::Key_Up, 2}};
    for (const Step& step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(bar->Mode(), step.mode);
        EXPECT_EQ(QApplication::focusWidget(), modes[step.mode]);
        EXPECT_EQ(bar->VideoIcons().front()->SampleFront(),
                  &SamplePicture(QString::fromLatin1(fronts[step.mode])));
        ASSERT_TRUE(WaitForIcons(*bar));
    }
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(modes[i]);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_FALSE(a->actionInterface()->actionNames().isEmpty());
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromLatin1(names[i]));
        EXPECT_EQ(bool(a->state().checked), i == bar->Mode()) << i;
    }
    // Space presses the focused one as a click does.
    bar->EffectB->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(bar->EffectB, Qt::Key_Space);
    EXPECT_EQ(bar->Mode(), 1);
    ASSERT_TRUE(WaitForIcons(*bar));
    // A screen reader's toggle (no click) changes the pictures as a click does.
    EXPECT_EQ(testsupport::ClickOnlyButtons(bar.get()), QStringList{});
    EXPECT_EQ(testsupport::UserOnlyControls(bar.get()), QStringList{});
    for (int mode : {2, 0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(testsupport::PressButton(modes[mode], testsupport::Press::ScreenReader));
        EXPECT_EQ(bar->Mode(), mode);
        EXPECT_EQ(bar->VideoIcons().front()->SampleFront(),
                  &SamplePicture(QString::fromLatin1(fronts[mode])));
        ASSERT_TRUE(WaitForIcons(*bar));
    }
}

// The pressed mode button glows lime inside, the others do not; the caption's size is 13 px.
TEST_F(EffectBarTest, PressedModeButtonGlowsLimeAndTheCaptionIsThirteenPixels) {
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    EXPECT_EQ(bar->Label->font().pixelSize(), 13);
    const auto greenAtEdge = [](QAbstractButton* b) {
        const QImage g = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor c = g.pixelColor(0, g.height() / 2);
        return c.green() - std::max(c.red(), c.blue());
    };
    const auto greenInMiddle = [](QAbstractButton* b) {
        const QImage g = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor c = g.pixelColor(g.width() / 2, g.height() - 8);
        return c.green() - std::max(c.red(), c.blue());
    };
    EXPECT_GT(greenAtEdge(bar->EffectA), 150);
    EXPECT_LT(greenInMiddle(bar->EffectA), 40); // soft: it fades towards the middle
    EXPECT_LT(greenAtEdge(bar->EffectB), 20);
    QTest::mouseClick(bar->EffectB, Qt::LeftButton);
    EXPECT_GT(greenAtEdge(bar->EffectB), 150);
    EXPECT_LT(greenAtEdge(bar->EffectA), 20);
}

TEST_F(EffectBarTest, CloseButtonOnlyHidesTheBar) {
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QTest::mouseClick(bar->EffectBarClose, Qt::LeftButton);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(bar->Filled());
}

// The tip never covers a tile: at every width, on every tab, it is hidden or lies right of the
// shown tiles, inside the bar and below the tabs; where the room is wide enough it shows.
TEST_F(EffectBarTest, TheTipNeverCoversATile) {
    auto* tip = new QLabel(QStringLiteral("Drag-and-drop effects to add them to sections.\n"
                                          "Use 'Effect' toolbar button to adjust settings."));
    tip->setContentsMargins(6, 3, 6, 3);
    bar->SetTip(tip);
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QTest::qWait(20);
    ASSERT_TRUE(bar->Filled());
    int shown = 0;
    for (int tab = 0; tab < bar->EffectBar->count(); ++tab) {
        bar->EffectBar->setCurrentIndex(tab);
        for (int width : {500, 700, 902, 1100, 1400, 1900}) {
            bar->resize(width, TEffectBarFrame::kHeight);
            QTest::qWait(10);
            if (!tip->isVisible()) continue;
            ++shown;
            const QRect at = tip->geometry();
            EXPECT_TRUE(bar->rect().contains(at)) << tab << " " << width;
            EXPECT_GT(at.top(), bar->EffectBar->tabBar()->geometry().bottom())
                << tab << " " << width;
            for (QWidget* child : bar->EffectBar->currentWidget()->findChildren<QWidget*>()) {
                auto* icon = dynamic_cast<TEffectIcon*>(child);
                if (!icon) continue;
                const QRect tile(icon->mapTo(bar.get(), QPoint(0, 0)), icon->size());
                EXPECT_FALSE(tile.intersects(at))
                    << icon->accessibleName().toStdString() << " under the tip at " << width;
            }
        }
    }
    // The audio tab's few tiles leave room at the widest sizes.
    EXPECT_GT(shown, 0);
}

// ---- Tiles ----

TEST(EffectTile, ClickShowsHowToUseItAndMoveStartsTheDrag) {
    EnsureApp();
    TEffectIcon icon(nullptr);
    icon.SetEffectName(QStringLiteral("Invert Colour"));
    icon.SetEffect(CreateVideoEffect(L"Invert Colour", 0, 1));
    icon.show();
    std::vector<std::wstring> messages;
    auto old = SetMessageBoxHook([&](const MessageBoxRecord& r) {
        messages.push_back(r.text);
        return MsgResult::Ok;
    });
    int drags = 0;
    QPointF grab;
    TEffectIcon::SetDragStarter([&](TEffectIcon& i, QPointF p) {
        EXPECT_EQ(&i, &icon);
        ++drags;
        grab = p;
    });
    // Press and release without moving: the message, no drag.
    QTest::mouseClick(icon.Effect, Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              L"Drag-and-drop this effect on the section in which you want to apply it.");
    EXPECT_EQ(drags, 0);
    // Press, then the first move starts the drag at the point inside the tile; no message.
    QTest::mousePress(icon.Effect, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(icon.Effect, QPoint(31, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(31, 30), icon.Effect->mapToGlobal(QPointF(31, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(icon.Effect, &move);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(grab, QPointF(31, 30));
    EXPECT_FALSE(icon.Pressed());
    QTest::mouseRelease(icon.Effect, Qt::LeftButton, {}, QPoint(31, 30));
    EXPECT_EQ(messages.size(), 1u);
    // A right press starts nothing.
    QTest::mousePress(icon.Effect, Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_FALSE(icon.Pressed());
    TEffectIcon::SetDragStarter(nullptr);
    SetMessageBoxHook(std::move(old));
}

// A tile names its effect under the picture and shows no tip over the moving picture; a picture
// of the tile (what a drag shows faded) is the bordered sample and the name, with nothing of the
// bar's grey around them.
TEST(EffectTile, ItsPictureHasNoBackgroundAndNoTipCoversIt) {
    EnsureApp();
    QWidget bar;
    QPalette grey = bar.palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    bar.setPalette(grey);
    bar.setAutoFillBackground(true);
    auto* icon = new TEffectIcon(&bar);
    icon->SetEffectName(QStringLiteral("Invert Colour"));
    icon->SetEffect(CreateVideoEffect(L"Invert Colour", 0, 1));
    icon->SetSampleImages(&SamplePicture(QStringLiteral("Shapes1")),
                          &SamplePicture(QStringLiteral("Shapes2")));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_TRUE(icon->toolTip().isEmpty());
    EXPECT_TRUE(icon->Effect->toolTip().isEmpty());
    const QImage tile = icon->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(tile.size(), QSize(TEffectIcon::kWidth, TEffectIcon::kHeight));
    // Left of the border, above it, and between the border and the name: nothing.
    for (const QPoint at : {QPoint(2, 40), QPoint(40, 1), QPoint(1, 1), QPoint(81, 60)})
        EXPECT_EQ(qAlpha(tile.pixel(at)), 0) << at.x() << "," << at.y();
    // The border's royal blue and the picture inside it are whole.
    EXPECT_EQ(QColor(tile.pixel(9, 40)).rgb() & 0xFFFFFF, 0x4169E1u);
    EXPECT_EQ(qAlpha(tile.pixel(42, 38)), 255);
}

TEST(EffectTile, HoverAnimatesAndLeavingEasesBackToTheStillFrame) {
    EnsureApp();
    TEffectIcon icon(nullptr);
    icon.SetEffect(CreateVideoEffect(L"Colour Levels", 0, 1));
    ASSERT_TRUE(icon.Animates());
    icon.SetSampleImages(&SamplePicture(QStringLiteral("Shapes1")),
                         &SamplePicture(QStringLiteral("Shapes2")));
    const QImage still = icon.Result();
    EXPECT_DOUBLE_EQ(icon.Tag(), TEffectIcon::kStillTime);
    icon.EffectMouseEnter();
    // The loop waits 0.6 s, then sweeps the window.
    QTest::qWait(300);
    EXPECT_DOUBLE_EQ(icon.Tag(), TEffectIcon::kStillTime);
    QTest::qWait(700);
    EXPECT_EQ(icon.Progress->state(), QAbstractAnimation::Running);
    EXPECT_NE(icon.Tag(), TEffectIcon::kStillTime);
    // Leaving halfway: the clock eases from where it was back to 0.33 in 0.5 s.
    icon.Progress->setCurrentTime(1000);
    const double left = icon.Tag();
    EXPECT_NEAR(left, 0.5, 0.01);
    icon.EffectMouseLeave();
    EXPECT_EQ(icon.Progress->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(icon.Still->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(icon.Still->startValue().toDouble(), left);
    QTest::qWait(700);
    EXPECT_DOUBLE_EQ(icon.Tag(), TEffectIcon::kStillTime);
    EXPECT_EQ(icon.Result(), still);
    // Coming back while it eases: the easing runs on to the still frame, where the sample rests
    // until the loop begins again 0.6 s after the mouse came in.
    icon.EffectMouseEnter();
    QTest::qWait(700);
    icon.Progress->setCurrentTime(1000);
    icon.EffectMouseLeave();
    ASSERT_EQ(icon.Still->state(), QAbstractAnimation::Running);
    QTest::qWait(50);
    icon.EffectMouseEnter();
    EXPECT_EQ(icon.Still->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return icon.Still->state() != QAbstractAnimation::Running; }, 2000));
    if (icon.Progress->state() != QAbstractAnimation::Running) { // a slow machine may be there
        EXPECT_DOUBLE_EQ(icon.Tag(), TEffectIcon::kStillTime);
        EXPECT_EQ(icon.Result(), still);
    }
    icon.EffectMouseLeave();

    // An effect that cannot demonstrate itself stays on its still frame.
    TEffectIcon plain(nullptr);
    plain.SetEffect(CreateVideoEffect(L"Invert Colour", 0, 1));
    if (!plain.Animates()) {
        plain.EffectMouseEnter();
        QTest::qWait(700);
        EXPECT_FALSE(plain.Animating());
    }
}
