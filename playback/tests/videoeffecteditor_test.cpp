// The video effect editor on real picture sections: an edit made through its controls and
// closed with OK is fused as the filter gives it (and as ffmpeg's own filter, within its
// rounding), Cancel leaves the project text as it was; the handles store the fractions of the
// points the user picks; the background follows the section's speed; the colour scan stays
// inside the picture; the preview play runs on wall-clock time.
#include "audiofile/video.h"
#include "editor_fixtures.h"
#include "engine_fixtures.h"
#include "platform/filters/area.h"
#include "platform/filters/blur.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "playback/fuse.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "playback/ui/videoeffecteditor.h"
#include "playback/videopreview.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "testsupport/controlstate.h"
#include "testsupport/support.h"
#include "videofx/layers.h"
#include "videofx/ui/previewrenderer.h"
#include "videofx/ui/selectionhandles.h"
#include "videofx/ui/videoeffectform.h"
#include "videofx/ui/videoeffectslistform.h"
#include "videofx/videoeffect.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace enginetest;

namespace {

QImage LoadPremultiplied(const std::string& path) {
    return QImage(QString::fromStdString(path))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int MaxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

TVideoEffectForm* OpenEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TVideoEffectForm*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// Adds an effect through the "Add Video Effect" dialog with a placement and a duration text.
void AddThroughDialog(TVideoEffectForm& f, const QString& name, int placement = 0,
                      const QString& duration = QStringLiteral("Full")) {
    QTimer::singleShot(0, [name, placement, duration] {
        TVideoEffectsListForm* add = GetVideoEffectsListForm();
        ASSERT_TRUE(add->Select(name));
        add->Placement->setCurrentIndex(placement);
        add->Duration->setCurrentIndex(add->Duration->findText(duration));
        add->done(TBaseForm::kResultOk);
    });
    f.Add();
}

// While the editor runs: adds "Gaussian Blur", types 3 into its Blur box and closes the editor
// with `close`.
void ScriptBlur(std::function<void(TVideoEffectForm&)> close) {
    QTimer::singleShot(0, [close] {
        TVideoEffectForm* f = OpenEditor();
        ASSERT_TRUE(f);
        AddThroughDialog(*f, QStringLiteral("Gaussian Blur"));
        ASSERT_EQ(f->EffectList.size(), 1u);
        Param::Parameter* blur = f->CurrentEffect->FindParameter(L"Blur");
        ASSERT_TRUE(blur);
        auto* box = dynamic_cast<TFloatSpinBox*>(f->Rows[blur].ValueEditor);
        ASSERT_TRUE(box);
        box->setValue(3);
        close(*f);
    });
}

// A still picture section of one colour that carries a video effect list.
class FxStill : public StillSection {
public:
    FxStill(uint32_t argb, int width, int height, Ticks length)
        : StillSection(argb, width, height, length) {}
    Fx::EffectsInterface* Effects() noexcept override { return &effects; }
    VideoEffectsInterface effects;
};

class VideoEditorTest : public EditorTest {
protected:
    void InstallEditor() override {
        host_.videoEffectList = [] { return std::make_unique<VideoEffectsInterface>(); };
        host_.videoEffectEditor = [](const VideoEffectsInterface& l) {
            return OpenVideoEffectEditor(l, nullptr);
        };
    }
    // A picture made by ffmpeg's test source.
    std::string Picture(int w, int h) {
        const std::string path = Path("picture.png");
        testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h),
                           "-frames:v", "1", path});
        EXPECT_TRUE(std::filesystem::exists(path));
        return path;
    }
    ImageSection* AddImage(Track& track, const std::string& path) {
        auto section = std::make_unique<ImageSection>(W(path));
        ImageSection* s = section.get();
        track.InsertSection(std::move(section), 0);
        return s;
    }
    template <class S> S* Insert(Track& track, std::unique_ptr<S> section, Ticks start) {
        S* s = section.get();
        track.InsertSection(std::move(section), start);
        return s;
    }
    // An editor over a section's effects, shown (so its controls have their sizes).
    std::unique_ptr<TVideoEffectForm> Editor(Section& section) {
        auto* list = dynamic_cast<VideoEffectsInterface*>(section.Effects());
        EXPECT_TRUE(list);
        auto form = std::make_unique<TVideoEffectForm>(nullptr, *list,
                                                       std::make_unique<PlaybackVideoPreview>());
        form->LoadEffects(*list);
        form->show();
        QApplication::processEvents();
        return form;
    }
    // Appends an effect of the factory over the section's whole range and selects it.
    static VideoEffect* Append(TVideoEffectForm& f, const wchar_t* name) {
        auto e = CreateVideoEffect(name, f.TimeBar->Minimum(), f.TimeBar->Maximum());
        VideoEffect* v = e.get();
        if (f.EffectList.empty()) f.EffectsBox->clear();
        f.EffectList.push_back(std::move(e));
        f.AppendEffectToList(v);
        return v;
    }
    static void SelectRow(TVideoEffectForm& f, const wchar_t* parameter) {
        Param::Parameter* p = f.CurrentEffect->FindParameter(parameter);
        ASSERT_TRUE(p);
        f.Settings->setCurrentItem(f.Rows[p].Item);
    }
};

} // namespace

TEST_F(VideoEditorTest, OkFusesTheBlurAsTheFilterGivesItAndCancelLeavesTheProject) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string png = Picture(320, 180);
    ImageSection* section = AddImage(AddTrack(), png);

    // Cancel first, answering that the changes are not to be kept.
    ExpectCancelLeavesTheProject<TVideoEffectForm>(ScriptBlur, *section, Path("before.Clipmere"),
                                                   Path("after.Clipmere"));

    ScriptBlur([](TVideoEffectForm& f) {
        // The preview shows the edit before it is kept.
        f.RenderPreview();
        EXPECT_FALSE(f.PreviewPicture.isNull());
        f.done(TBaseForm::kResultOk);
    });
    section->EditEffects();
    auto* list = dynamic_cast<VideoEffectsInterface*>(section->Effects());
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->At(0)->Name(), L"Gaussian Blur");
    EXPECT_TRUE(CanUndo());

    const QImage fused = RenderSnapshot(SecondsToTicks(1.0), 320, 180, 0);
    ASSERT_EQ(fused.size(), QSize(320, 180));
    // Our filter at Blur 3 (sigma 6) on the picture, drawn over the black of an empty frame.
    QImage expected(320, 180, QImage::Format_ARGB32_Premultiplied);
    expected.fill(0xFF000000u);
    QImage blurred = LoadPremultiplied(png);
    Filters::GaussianBlur(blurred, 6.0);
    DrawPicture(expected, QRectF(expected.rect()), blurred, QRectF(blurred.rect()), 1, false);
    EXPECT_EQ(MaxDifference(fused.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected),
              0);
    EXPECT_GT(MaxDifference(expected, LoadPremultiplied(png)), 20); // it did blur
    // ffmpeg's recursive Gaussian of the same sigma, inside the edges: within 2 levels.
    const std::string theirs = Path("gblur.png");
    testsupport::Tool(
        {"ffmpeg", "-v", "error", "-y", "-i", png, "-vf", "gblur=sigma=6:steps=6", theirs});
    const QImage ref = LoadPremultiplied(theirs);
    ASSERT_FALSE(ref.isNull());
    EXPECT_LE(MaxDifference(fused.copy(24, 24, 272, 132).convertToFormat(ref.format()),
                            ref.copy(24, 24, 272, 132)),
              2);
}

TEST_F(VideoEditorTest, CancelButtonEscAndCloseBoxAllAskBeforeDroppingTheEdit) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string png = Picture(160, 90);
    ExpectCloseRoadsAsk<TVideoEffectForm, VideoEffectsInterface>(
        ScriptBlur, *AddImage(AddTrack(), png), Path("before.Clipmere"), Path("after.Clipmere"),
        L"Gaussian Blur");
}

TEST_F(VideoEditorTest, AddPlacesTheWindowAndAnchorsByPlacementAndDuration) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF808080u, 64, 36, SecondsToTicks(1.5)), 0);
    auto f = Editor(*section);
    struct Row {
        int placement;
        const char* duration;
        double start, finish;
        int anchorStart, anchorFinish;
    } rows[] = {{0, "Full", 0, 1.5, 1, 2},
                {1, "Full", 0, 1.5, 1, 2},
                {0, "2.0", 0, 1.5, 1, 1},
                {1, "1.0", 0.5, 1.5, 2, 2}};
    for (const Row& r : rows) {
        AddThroughDialog(*f, QStringLiteral("Invert Colour"), r.placement,
                         QString::fromLatin1(r.duration));
        ASSERT_TRUE(f->CurrentEffect) << r.duration;
        EXPECT_NEAR(f->CurrentEffect->Start(), r.start, 1e-9) << r.duration;
        EXPECT_NEAR(f->CurrentEffect->Finish(), r.finish, 1e-9) << r.duration;
        EXPECT_EQ(f->CurrentEffect->AnchorStart, r.anchorStart) << r.duration;
        EXPECT_EQ(f->CurrentEffect->AnchorFinish, r.anchorFinish) << r.duration;
    }
    EXPECT_TRUE(f->Changed);
}

// Drags the position handle with the mouse from where it is to `at` (preview coordinates).
static void DragHandle(TVideoEffectForm& f, QPoint at) {
    TSelectionPoint* handle = f.PreviewPoint;
    const QPoint grip = handle->mapFrom(f.Preview, handle->Position().toPoint());
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, handle->mapFrom(f.Preview, at));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(f.Preview, at));
}

// The presets panel is 296 px with its list 236 where the column beside "Settings:" has the
// room, and gives up only what is missing where it has not: both its buttons lie whole inside
// the 350 px column.
TEST_F(VideoEditorTest, ThePresetsPanelFitsTheSettingsColumn) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    EXPECT_EQ(f->LDetails->width(), 350);
    EXPECT_LE(f->Presets->width(), 296);
    EXPECT_EQ(f->Presets->width() - f->PresetsList->width(), 60);
    for (QWidget* button : {static_cast<QWidget*>(f->ButtonAddPreset),
                            static_cast<QWidget*>(f->ButtonRemovePreset)}) {
        const QRect r(button->mapTo(f->LDetails, QPoint(0, 0)), button->size());
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), f->LDetails->width() - 1);
    }
    // Nothing is left over: the panel is the designed one, or it ends at the column's edge and
    // starts one spacing after the "Settings:" caption.
    const QRect panel(f->Presets->mapTo(f->LDetails, QPoint(0, 0)), f->Presets->size());
    if (f->Presets->width() < 296) {
        EXPECT_EQ(panel.right(), f->LDetails->width() - 1);
        QWidget* row = f->Presets->parentWidget();
        QLabel* caption = nullptr;
        for (QLabel* l : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->text() == QStringLiteral("Settings:")) caption = l;
        ASSERT_TRUE(caption);
        EXPECT_EQ(f->Presets->x() - (caption->x() + caption->width()), row->layout()->spacing());
    }
}

// The preview is 672 x 400 and keeps its height when the dialog grows (the graph takes the
// rest); an area's header row holds its controls and the Var button 3 px apart.
TEST_F(VideoEditorTest, ThePreviewKeepsItsSizeAndTheAreaHeaderIsEvenlySpaced) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    EXPECT_EQ(f->PreviewBorder->size(), QSize(672, 400));
    const int graph = f->GraphBorder->height();
    f->resize(f->width() + 100, f->height() + 120);
    QTest::qWait(20);
    EXPECT_EQ(f->PreviewBorder->size(), QSize(772, 400));
    EXPECT_EQ(f->GraphBorder->height(), graph + 120);
    Append(*f, L"Crop/Pan/Zoom");
    auto* box = f->Settings->findChild<QComboBox*>(QStringLiteral("Proportional"));
    ASSERT_TRUE(box);
    QWidget* row = box->parentWidget();
    f->Settings->scrollToItem(f->Settings->currentItem());
    QTest::qWait(20);
    std::vector<QWidget*> controls;
    for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && !qobject_cast<QLabel*>(w)) controls.push_back(w);
    std::sort(controls.begin(), controls.end(),
              [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    ASSERT_EQ(controls.size(), 4u); // the choice, Copy, Paste, Var
    EXPECT_EQ(controls[0], box);
    for (size_t i = 1; i < controls.size(); ++i)
        EXPECT_EQ(controls[i]->x() - (controls[i - 1]->x() + controls[i - 1]->width()), 3) << i;
    EXPECT_EQ(row->width() - (controls.back()->x() + controls.back()->width()), 8);
}

// The position handle dragged to a place stores the place as fractions of the picture; a press
// on the picture beside the handle (no colour is selected) changes nothing.
TEST_F(VideoEditorTest, DraggingThePositionHandleSetsThePositionAsFractionsOfThePicture) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* magnify = Append(*f, L"Magnify");
    Param::Parameter* x = magnify->FindParameter(L"X");
    Param::Parameter* y = magnify->FindParameter(L"Y");
    ASSERT_TRUE(x && y);
    SelectRow(*f, L"X");
    ASSERT_EQ(f->OverlayKind, 1);
    ASSERT_TRUE(f->PreviewPoint->isVisible());
    const double PW = f->Preview->width(), PH = f->Preview->height();
    ASSERT_GT(PW, 100);
    ASSERT_GT(PH, 50);
    // The handle sits where the settings are (the centre by default).
    EXPECT_NEAR(f->PreviewPoint->Position().x(), PW / 2, 1e-9);
    EXPECT_NEAR(f->PreviewPoint->Position().y(), PH / 2, 1e-9);
    // A press and a drag on the picture away from the handle: no point, the handle stays.
    const size_t points = x->Points().size();
    QTest::mousePress(f->Preview, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(f->Preview, QPoint(20, 20));
    QTest::mouseRelease(f->Preview, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(x->Points().size(), points);
    EXPECT_DOUBLE_EQ(x->ValueAt(1), 0);
    EXPECT_DOUBLE_EQ(y->ValueAt(1), 0);
    EXPECT_NEAR(f->PreviewPoint->Position().x(), PW / 2, 1e-9);
    EXPECT_FALSE(f->Changed);
    for (QPoint at : {QPoint(1, 1), QPoint(int(PW * 3 / 4), int(PH / 4)),
                      QPoint(int(PW) - 1, int(PH) - 1), QPoint(int(PW / 2), int(PH / 2))}) {
        DragHandle(*f, at);
        EXPECT_NEAR(x->ValueAt(1), at.x() / PW - 0.5, 1e-9) << at.x();
        EXPECT_NEAR(y->ValueAt(1), 0.5 - at.y() / PH, 1e-9) << at.y();
    }
    // The keyboard moves it a pixel at a time.
    f->PreviewPoint->setFocus();
    QTest::keyClick(f->PreviewPoint, Qt::Key_Right);
    QTest::keyClick(f->PreviewPoint, Qt::Key_Up);
    EXPECT_NEAR(x->ValueAt(1), (int(PW / 2) + 1) / PW - 0.5, 1e-9);
    EXPECT_NEAR(y->ValueAt(1), 0.5 - (int(PH / 2) - 1) / PH, 1e-9);
    EXPECT_TRUE(f->Changed);
    // Another group (no handles) hides the point.
    SelectRow(*f, L"Magnification");
    EXPECT_EQ(f->OverlayKind, 0);
    EXPECT_FALSE(f->PreviewPoint->isVisible());
}

TEST_F(VideoEditorTest, AnAreaPastedPartlyOffThePreviewIsClampedAndItsRatioLocks) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* crop = Append(*f, L"Crop/Pan/Zoom");
    SelectRow(*f, L"Left");
    ASSERT_EQ(f->OverlayKind, 2);
    ASSERT_TRUE(f->PreviewRectangle->isVisible());
    const double PW = f->Preview->width(), PH = f->Preview->height();
    // No setting under the ratio key: the row says "Proportional", the handle is free.
    auto* box = f->Settings->findChild<QComboBox*>(QStringLiteral("Proportional"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), QStringLiteral("Proportional"));
    EXPECT_FALSE(f->PreviewRectangle->Proportional);
    EXPECT_FALSE(f->ActionAreaPaste->isEnabled());

    f->PreviewRectangle->SetRect(QRectF(-20, 10, 100, 50));
    f->AreaCopy();
    EXPECT_TRUE(f->ActionAreaPaste->isEnabled());
    f->AreaPaste();
    EXPECT_EQ(f->PreviewRectangle->Rect(), QRectF(0, 10, 80, 50));
    const auto value = [&](const wchar_t* n) { return crop->FindParameter(n)->ValueAt(1); };
    EXPECT_NEAR(value(L"Left"), -0.5, 1e-9);
    EXPECT_NEAR(value(L"Top"), 0.5 - 10 / PH, 1e-9);
    EXPECT_NEAR(value(L"Right"), 80 / PW - 0.5, 1e-9);
    EXPECT_NEAR(value(L"Bottom"), 0.5 - 60 / PH, 1e-9);

    // "Proportional" stores the ratio of the centred fractions and locks the handle; an edit
    // of Left then moves Bottom to keep it.
    box->setCurrentIndex(0);
    EXPECT_EQ(crop->GetSetting(L"Area.AspectRatio"), L"0.000000");
    box->setCurrentIndex(1);
    const double ratio = (80 / PW) / (50 / PH);
    EXPECT_NEAR(std::stod(crop->GetSetting(L"Area.AspectRatio")), ratio, 1e-6);
    EXPECT_TRUE(f->PreviewRectangle->Proportional);
    SelectRow(*f, L"Left");
    auto* left = dynamic_cast<TFloatSpinBox*>(f->Rows[crop->FindParameter(L"Left")].ValueEditor);
    ASSERT_TRUE(left);
    left->setValue(-0.4);
    const double stored = std::stod(crop->GetSetting(L"Area.AspectRatio"));
    EXPECT_NEAR(value(L"Bottom"), value(L"Top") - (value(L"Right") + 0.4) / stored, 1e-9);
    // A setting without handles: nothing to paste into.
    SelectRow(*f, L"Mode");
    EXPECT_EQ(f->OverlayKind, 0);
    EXPECT_FALSE(f->ActionAreaPaste->isEnabled());
}

// An area with no stored ratio reads "Proportional" but is free; choosing "Proportional" from
// the list, the item already shown, stores the ratio and locks the handle. On an area whose Top
// equals its Bottom the ratio stored is 0, and the handle stays free.
TEST_F(VideoEditorTest, ChoosingTheShownProportionalItemLocksTheArea) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* crop = Append(*f, L"Crop/Pan/Zoom");
    SelectRow(*f, L"Left");
    auto* box = f->Settings->findChild<QComboBox*>(QStringLiteral("Proportional"));
    ASSERT_TRUE(box);
    const auto choose = [&](int index) { // as the user does: open the list, pick the item
        box->showPopup();
        QApplication::processEvents();
        box->view()->setCurrentIndex(box->model()->index(index, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        QApplication::processEvents();
    };
    ASSERT_EQ(box->currentIndex(), 1);
    ASSERT_TRUE(crop->GetSetting(L"Area.AspectRatio").empty());
    f->Changed = false;
    choose(1);
    EXPECT_FALSE(crop->GetSetting(L"Area.AspectRatio").empty());
    EXPECT_GT(std::stod(crop->GetSetting(L"Area.AspectRatio")), 0);
    EXPECT_TRUE(f->PreviewRectangle->Proportional);
    EXPECT_TRUE(f->Changed);

    // Top at Bottom: no ratio to keep.
    Param::Parameter* top = crop->FindParameter(L"Top");
    Param::Parameter* bottom = crop->FindParameter(L"Bottom");
    f->SetParameterValue(bottom->ValueAt(f->EditingTime()), top, 0);
    choose(1);
    EXPECT_EQ(crop->GetSetting(L"Area.AspectRatio"), L"0.000000");
    EXPECT_FALSE(f->PreviewRectangle->Proportional);
}

// PSNR over the colour channels of two pictures of one size, in dB.
double Psnr(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

TEST_F(VideoEditorTest, APreviewFarSmallerThanThePictureIsItsAreaAverage) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const std::string png = Picture(1920, 1080);
    ImageSection* section = AddImage(AddTrack(), png);
    auto f = Editor(*section);
    Append(*f, L"Invert Colour");
    ASSERT_TRUE(f->RenderPreview());
    const QImage ours = f->PreviewPicture.convertToFormat(QImage::Format_RGB32);
    ASSERT_LE(ours.width() * 2, 1920) << "the preview is far smaller than the picture";
    // ffmpeg's area average of the inverted picture at the preview's size.
    const std::string theirs = Path("area.png");
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-i", png, "-vf",
                                 "negate,scale=" + std::to_string(ours.width()) + ":" +
                                     std::to_string(ours.height()) + ":flags=area",
                                 theirs}),
              0);
    const QImage ref = QImage(QString::fromStdString(theirs)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ref.size(), ours.size());
    // Within about a level of the area average over the whole picture in one step (what a
    // smaller drawing gives everywhere else) and of ffmpeg's: above 45 dB (about 51 here, the
    // one-step average about 66 against ffmpeg's).
    QImage inverted = LoadPremultiplied(png);
    inverted.invertPixels();
    const QImage direct =
        Filters::ScaledArea(inverted, QRectF(inverted.rect()), ours.width(), ours.height())
            .convertToFormat(QImage::Format_RGB32);
    const double againstDirect = Psnr(ours, direct), againstFfmpeg = Psnr(ours, ref);
    EXPECT_GT(againstDirect, 45.0);
    EXPECT_GT(againstFfmpeg, 45.0) << "one-step area " << Psnr(direct, ref) << " dB";
}

TEST_F(VideoEditorTest, TheBackgroundFollowsTheSectionsSpeed) {
    // Above: red until 12 s, blue after. Below: a transparent section starting at 10 s, from
    // 2 s of its source, at double speed. Source time 5 s plays at 10 + (5 - 2) / 2 = 11.5 s
    // (red); From + (T - Start) without the speed would put it at 13 s (blue).
    Track& above = AddTrack();
    Insert(above, std::make_unique<StillSection>(0xFFFF0000u, 64, 36, SecondsToTicks(12)), 0);
    Insert(above, std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(8)),
           SecondsToTicks(12));
    auto own = std::make_unique<FxStill>(0x00000000u, 64, 36, SecondsToTicks(20));
    own->SetRange(SecondsToTicks(2), SecondsToTicks(20));
    own->SetSpeed(2);
    FxStill* section = Insert(AddTrack(), std::move(own), SecondsToTicks(10));
    EXPECT_EQ(TimelineInstantOf(*section, 5), SecondsToTicks(11.5));
    EXPECT_EQ(TimelineInstantOf(*section, 2), SecondsToTicks(10));
    // The readers' mapping taken back: From + (T - Start) x Speed.
    EXPECT_NEAR(2 + TicksToSeconds(TimelineInstantOf(*section, 7.25) - SecondsToTicks(10)) * 2,
                7.25, 1e-6);

    auto f = Editor(*section);
    ASSERT_TRUE(f->Compose->isChecked());
    f->TimeBar->SetValue(5);
    ASSERT_TRUE(f->RenderPreview());
    const QImage& p = f->PreviewPicture;
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(p.pixel(p.width() / 2, p.height() / 2), 0xFFFF0000u);
    f->TimeBar->SetValue(7); // 10 + 5 / 2 = 12.5 s: blue
    ASSERT_TRUE(f->RenderPreview());
    EXPECT_EQ(f->PreviewPicture.pixel(p.width() / 2, p.height() / 2), 0xFF0000FFu);
    // Switched off, the background is transparent again.
    f->Compose->setChecked(false);
    ASSERT_TRUE(f->RenderPreview());
    EXPECT_EQ(qAlpha(f->PreviewPicture.pixel(p.width() / 2, p.height() / 2)), 0);
}

TEST_F(VideoEditorTest, EffectWindowsWidenByHalfAFramePeriodInThePreview) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF204060u, 64, 36, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* invert = Append(*f, L"Invert Colour");
    invert->SetWindow(0, 1);
    const double period = 1 / f->PreviewFrameRate();
    struct Row {
        double t;
        bool inverted;
    } rows[] = {{1 + 0.4 * period, true}, {1 + 0.6 * period, false}, {0.5, true}};
    for (const Row& r : rows) {
        f->TimeBar->SetValue(r.t);
        ASSERT_TRUE(f->RenderPreview()) << r.t;
        const QRgb c = f->PreviewPicture.pixel(5, 5);
        EXPECT_EQ(qRed(c), r.inverted ? 0xFF - 0x20 : 0x20) << r.t;
        EXPECT_EQ(qBlue(c), r.inverted ? 0xFF - 0x60 : 0x60) << r.t;
    }
    // "Original" shows the picture without the effects; nothing is recomputed needlessly.
    f->Original->setChecked(true);
    f->TimeBar->SetValue(0.5);
    ASSERT_TRUE(f->RenderPreview());
    EXPECT_EQ(qRed(f->PreviewPicture.pixel(5, 5)), 0x20);
    EXPECT_FALSE(f->RenderPreview());
}

TEST_F(VideoEditorTest, ColourScanReadsInsideThePictureAndSkipsTransparency) {
    double low = 0, high = 0;
    HueMiddles(0.4, 0.8, low, high);
    EXPECT_NEAR(low, 0.6, 1e-12);
    EXPECT_NEAR(high, 0.1, 1e-12);
    HueMiddles(0.1, 0.9, low, high);
    EXPECT_NEAR(high, 1.0, 1e-12); // exactly 1 is not reduced

    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    Append(*f, L"Text");
    SelectRow(*f, L"Colour");
    ASSERT_EQ(f->CurrentParameter->TypeName(), L"Colour");
    // A picture of another size than the control: 4 x 2, transparent at the left top.
    f->PreviewPicture = QImage(4, 2, QImage::Format_ARGB32_Premultiplied);
    f->PreviewPicture.fill(0xFF808080u);
    f->PreviewPicture.setPixel(0, 0, 0u);
    f->PreviewPicture.setPixel(3, 1, 0xFFFF0000u);
    f->PreviewDirty = false;
    f->LastFrameTime = f->EditingTime();
    const double PW = f->Preview->width(), PH = f->Preview->height();
    QTest::mousePress(f->Preview, Qt::LeftButton, {}, QPoint(1, 1)); // transparent: ignored
    EXPECT_TRUE(f->Scanning);
    EXPECT_EQ(f->ScanMax[2], 0);
    f->ScanAt(QPointF(PW / 2, PH / 4)); // grey: no hue
    EXPECT_EQ(f->ScanMax[2], 0x80);
    EXPECT_EQ(f->HueMax, 0);
    EXPECT_EQ(f->CSHMax->property("argb").toUInt(), 0xFF000000u);
    f->ScanAt(QPointF(PW * 3, PH * 5)); // far outside: the last pixel, red
    EXPECT_EQ(f->ScanMax[2], 0xFF);
    EXPECT_EQ(f->ScanMin[2], 0x80);
    EXPECT_EQ(f->ScanMin[1], 0);
    EXPECT_EQ(f->CSMax->property("argb").toUInt(), 0xFFFF8080u);
    QTest::mouseRelease(f->Preview, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(f->Scanning);
    // Taking a colour of the panel stores it at the editing time.
    f->CSClick(f->CSMin);
    EXPECT_EQ(static_cast<uint32_t>(f->CurrentParameter->ValueAt(0)), 0xFF800000u);
    // The panel's place, and its close button in its top right corner.
    EXPECT_EQ(f->ColourScan->geometry(), QRect(8, 8, 170, 115));
    EXPECT_EQ(f->CSClose->geometry().topLeft(), QPoint(150, 0));
    QTest::mouseClick(f->CSClose, Qt::LeftButton);
    EXPECT_FALSE(f->ColourScan->isVisible());
}

TEST_F(VideoEditorTest, PlayAdvancesByWallClockTime) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 64, 36, SecondsToTicks(10)), 0);
    auto f = Editor(*section);
    f->PreviewClick();
    ASSERT_TRUE(f->TimerPreview->isActive());
    EXPECT_EQ(f->ButtonPreview->accessibleName(), QStringLiteral("Stop preview"));
    f->RenderPreview(); // the painting starts the clock
    ASSERT_GE(f->PlayClock, 0);
    // Waiting uses no processor time: only a wall clock sees it pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f->PreviewTick();
    EXPECT_GE(f->EditingTime(), 0.29);
    EXPECT_LT(f->EditingTime(), 5);
    f->PreviewClick();
    EXPECT_FALSE(f->TimerPreview->isActive());
    EXPECT_EQ(f->ButtonPreview->accessibleName(), QStringLiteral("Preview"));
}

TEST_F(VideoEditorTest, ColoursTextsAndHuesHaveTheirOwnEditors) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 64, 36, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* text = Append(*f, L"Text");
    Param::Parameter* colour = text->FindParameter(L"Colour");
    auto* combo = dynamic_cast<ColourCombo*>(f->Rows[colour].ValueEditor);
    ASSERT_TRUE(combo);
    const int red = combo->findText(QStringLiteral("Red"));
    ASSERT_GE(red, 0);
    combo->setCurrentIndex(red);
    emit combo->activated(red);
    EXPECT_EQ(f->CurrentParameter, colour);
    EXPECT_EQ(static_cast<uint32_t>(colour->ValueAt(0)), combo->Colour());
    EXPECT_EQ(combo->Colour() & 0x00FFFFFFu, 0xFF0000u);

    Param::Parameter* words = text->FindParameter(L"Text");
    auto* edit = dynamic_cast<QLineEdit*>(f->Rows[words].ValueEditor);
    ASSERT_TRUE(edit);
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Hello"));
    EXPECT_EQ(words->TextAt(0), L"Hello");
    EXPECT_EQ(words->TextAt(3), L"Hello");
    EXPECT_TRUE(f->PreviewDirty);
    // A screen reader's text is the setting's as the typed one is.
    ASSERT_TRUE(testsupport::ReaderSetText(edit, QStringLiteral("Goodbye")));
    EXPECT_EQ(words->TextAt(0), L"Goodbye");
    EXPECT_EQ(testsupport::UserOnlyControls(f.get()), QStringList{});

    VideoEffect* filter = Append(*f, L"Colour Filter");
    Param::Parameter* hue = filter->FindParameter(L"Hue");
    auto* bar = dynamic_cast<THueTrackBar*>(f->Rows[hue].Buddy);
    ASSERT_TRUE(bar);
    bar->SetValue(0.25);
    EXPECT_NEAR(hue->ValueAt(0), 0.25, 1e-9);
}

// The background renderer is moved about as the editing time moves: the picture after a jump
// is the one at the new time, never the next frame fetched ahead of the old one.
TEST_F(VideoEditorTest, AnOfflineRendererShowsTheNewTimeRightAfterAJump) {
    Track& track = AddTrack();
    Insert(track, std::make_unique<StillSection>(0xFFFF0000u, 32, 18, SecondsToTicks(2)), 0);
    Insert(track, std::make_unique<StillSection>(0xFF0000FFu, 32, 18, SecondsToTicks(2)),
           SecondsToTicks(2));
    RenderStream stream(32, 18, 30, 0, 0, RenderStream::Stretch, 0, -1, false, nullptr, true);
    for (int i = 0; i < 40; ++i) {
        const bool blue = i % 2 == 1;
        stream.SetTime(SecondsToTicks(blue ? 3.0 + i * 0.001 : 1.0 + i * 0.001));
        const QImage* frame = stream.NextFrame();
        ASSERT_TRUE(frame) << i;
        ASSERT_EQ(frame->pixel(16, 9), blue ? 0xFF0000FFu : 0xFFFF0000u) << i;
    }
}

// Nothing over the picture shows a tip: not the handles, not the colour scan's swatches.
TEST_F(VideoEditorTest, NothingOverThePictureShowsATip) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    QStringList tipped;
    for (QWidget* w : f->Preview->findChildren<QWidget*>())
        if (!w->toolTip().isEmpty()) tipped << w->objectName() + ": " + w->toolTip();
    EXPECT_EQ(tipped, QStringList{});
    EXPECT_FALSE(f->PreviewPoint->accessibleDescription().isEmpty());
}

// Tips: only the editor's commands keep their hints; "Original", "Compose background", the Var
// buttons and an area's Copy and Paste show their own texts and no tip. Copy and Paste, pressed,
// run their commands and follow their enabled state.
TEST_F(VideoEditorTest, OnlyTheCommandsHintsShowAsTips) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    Append(*f, L"Crop/Pan/Zoom");
    SelectRow(*f, L"Left");
    const QStringList hints = testsupport::EffectEditorHints();
    EXPECT_EQ(testsupport::TipsOutsideTheRule(f.get(), hints), QStringList{});
    QToolButton *copy = nullptr, *paste = nullptr;
    for (auto* b : f->Settings->findChildren<QToolButton*>()) {
        if (b->text() == QStringLiteral("Copy")) copy = b;
        if (b->text() == QStringLiteral("Paste")) paste = b;
    }
    ASSERT_TRUE(copy && paste);
    for (QWidget* w : {static_cast<QWidget*>(f->Original), static_cast<QWidget*>(f->Compose),
                       static_cast<QWidget*>(copy), static_cast<QWidget*>(paste)})
        EXPECT_EQ(w->toolTip(), QString()) << w->accessibleName().toStdString();
    EXPECT_FALSE(paste->isEnabled());
    f->PreviewRectangle->SetRect(QRectF(-20, 10, 100, 50));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(paste->isEnabled());
    f->PreviewRectangle->SetRect(QRectF(5, 5, 20, 20));
    QTest::mouseClick(paste, Qt::LeftButton);
    EXPECT_EQ(f->PreviewRectangle->Rect(), QRectF(0, 10, 80, 50));
    EXPECT_EQ(paste->toolTip(), QString());
}

// A list setting's box is as wide as its longest item ("Process": "Monochrome" was cut to
// "Monochrom" at 100 px), within the value column.
TEST_F(VideoEditorTest, ListSettingsShowTheirLongestItemWhole) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    int lists = 0;
    for (const wchar_t* effect : {L"Colour Filter", L"Crop/Pan/Zoom"}) {
        Append(*f, effect);
        for (auto& [parameter, row] : f->Rows) {
            auto* box = qobject_cast<QComboBox*>(row.ValueEditor);
            if (!box || dynamic_cast<ColourCombo*>(box)) continue;
            ++lists;
            SCOPED_TRACE(box->accessibleName().toStdString());
            EXPECT_GE(box->width(), std::min(box->sizeHint().width(), f->ValueColumnWidth));
            EXPECT_LE(box->width(), f->ValueColumnWidth);
        }
    }
    EXPECT_GT(lists, 0);
}

TEST_F(VideoEditorTest, AViewportShowsItsAreaAsAHandleAndADottedRedFrame) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 160, 90, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    VideoEffect* viewport = Append(*f, L"Viewport");
    SelectRow(*f, L"Center X");
    ASSERT_EQ(f->OverlayKind, 3);
    // Values stored as the settings' editors store them: the handle follows.
    f->SetParameterValue(0.5, viewport->FindParameter(L"Width"), 0);
    f->SetParameterValue(0.5, viewport->FindParameter(L"Height"), 0);
    const double PW = f->Preview->width(), PH = f->Preview->height();
    const QRectF r = f->PreviewRectangle->Rect();
    EXPECT_NEAR(r.width(), PW / 2, 1e-9);
    EXPECT_NEAR(r.height(), PH / 2, 1e-9);
    EXPECT_NEAR(r.center().x(), PW / 2, 1e-9);
    EXPECT_NEAR(r.center().y(), PH / 2, 1e-9);

    const auto redOnTheFrame = [&] {
        f->InvalidatePreview();
        EXPECT_TRUE(f->RenderPreview());
        const QImage& p = f->PreviewPicture;
        int red = 0;
        const int y = p.height() / 4 - 1; // the frame's top edge, grown by a pixel
        for (int x = p.width() / 4; x < p.width() * 3 / 4; ++x)
            red += p.pixel(x, y) == 0xFFFF0000u || p.pixel(x, y - 1) == 0xFFFF0000u;
        return red;
    };
    EXPECT_GT(redOnTheFrame(), 10); // dotted: many red pixels, not all
    f->Original->setChecked(true);
    EXPECT_EQ(redOnTheFrame(), 0);

    // A second viewport cuts the lower half of the first cut-out, and the first cut-out fills
    // the picture: the frame is the second's rectangle over the whole picture.
    f->Original->setChecked(false);
    VideoEffect* inner = Append(*f, L"Viewport");
    f->SetParameterValue(-0.25, inner->FindParameter(L"Center Y"), 0);
    f->SetParameterValue(0.5, inner->FindParameter(L"Width"), 0);
    f->SetParameterValue(0.5, inner->FindParameter(L"Height"), 0);
    f->InvalidatePreview();
    ASSERT_TRUE(f->RenderPreview());
    const QImage& p = f->PreviewPicture;
    int top = 0, above = 0;
    for (int x = p.width() / 4; x < p.width() * 3 / 4; ++x) {
        const int y = p.height() / 2 - 1; // the top edge grown by a pixel
        top += p.pixel(x, y) == 0xFFFF0000u || p.pixel(x, y - 1) == 0xFFFF0000u;
        above += p.pixel(x, p.height() / 4 - 1) == 0xFFFF0000u;
    }
    EXPECT_GT(top, 10);
    EXPECT_EQ(above, 0);
}

TEST_F(VideoEditorTest, WithoutAPictureSourceTheSettingsAndHandlesStillWork) {
    class NoSource : public FxStill {
    public:
        using FxStill::FxStill;
        Bvid::VideoFile* OpenVideoSource(bool, double) override { return nullptr; }
    };
    NoSource* section =
        Insert(AddTrack(), std::make_unique<NoSource>(0xFF406080u, 64, 36, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    EXPECT_FALSE(f->RenderPreview());
    f->PreviewClick();
    EXPECT_FALSE(f->TimerPreview->isActive());
    EXPECT_EQ(f->PreviewFrameRate(), std::max(30.0, double(Playback().frameRate)));
    VideoEffect* magnify = Append(*f, L"Magnify");
    SelectRow(*f, L"X");
    EXPECT_TRUE(f->PreviewPoint->isVisible());
    DragHandle(*f, QPoint(10, 10));
    EXPECT_NEAR(magnify->FindParameter(L"X")->ValueAt(0), 10.0 / f->Preview->width() - 0.5, 1e-9);
}

TEST_F(VideoEditorTest, PicturesArriveFromTheRenderersThreadWhileTheListChanges) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF406080u, 64, 36, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    Append(*f, L"Invert Colour");
    f->EffectsBox->setCurrentRow(0);
    QApplication::processEvents();
    // A paint asks for the picture at the editing time and returns; the picture comes back
    // through the event loop.
    auto waitFor = [&f](int renders) {
        for (int i = 0; i < 400 && f->Renders <= renders; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return f->Renders > renders;
    };
    // Pictures asked for before the effect was added arrive first: let them.
    f->Renderer->WaitIdle();
    QApplication::processEvents();
    int before = f->Renders;
    f->TimeBar->SetValue(1);
    f->Preview->repaint();
    ASSERT_TRUE(waitFor(before));
    const QPoint middle(f->PreviewPicture.width() / 2, f->PreviewPicture.height() / 2);
    const QRgb shown = f->PreviewPicture.pixel(middle);
    EXPECT_NE(shown, 0xFF406080u); // inverted
    f->InvalidatePreview();
    ASSERT_TRUE(f->RenderPreview());
    EXPECT_EQ(f->PreviewPicture.pixel(middle), shown); // the same as waiting for it
    // The preview plays while effects are added, moved and removed through the list's
    // commands: each change waits for the renderer, and the pictures keep coming.
    f->PreviewClick();
    for (int i = 0; i < 12; ++i) {
        Append(*f, i % 2 ? L"Gaussian Blur" : L"Invert Colour");
        f->EffectsBox->setCurrentRow(f->EffectsBox->count() - 1);
        f->Up();
        QApplication::processEvents();
        if (i % 3 == 2) {
            f->EffectsBox->setCurrentRow(0);
            f->Remove();
        }
        QApplication::processEvents();
    }
    before = f->Renders;
    f->TimeBar->SetValue(2);
    ASSERT_TRUE(waitFor(before));
    if (f->TimerPreview->isActive()) f->PreviewClick();
    // OK hands the effects over only after the renderer let go of them.
    auto taken = f->TakeEffects();
    EXPECT_EQ(taken.size(), static_cast<size_t>(f->EffectsBox->count()));
}

// A point that lies outside the effect's window (a transition added at the end of a section keeps
// the first point of its Progress at the section's start) shows its own time when Next selects
// it, keeps it, and moves only up to its neighbour; points inside the window keep to the window.
TEST_F(VideoEditorTest, APointOutsideTheWindowShowsItsOwnTime) {
    FxStill* section =
        Insert(AddTrack(), std::make_unique<FxStill>(0xFF808080u, 64, 36, SecondsToTicks(4)), 0);
    auto f = Editor(*section);
    AddThroughDialog(*f, QStringLiteral("Wipe Transition"), 1, QStringLiteral("1.0"));
    ASSERT_TRUE(f->CurrentEffect);
    ASSERT_DOUBLE_EQ(f->CurrentEffect->Start(), 3);
    SelectRow(*f, L"Progress");
    const Param::Parameter* progress = f->CurrentEffect->FindParameter(L"Progress");
    ASSERT_TRUE(progress);
    const auto times = [progress] {
        std::vector<double> t;
        for (const Param::Value& v : progress->Points())
            t.push_back(v.time);
        return t;
    };
    ASSERT_EQ(times(), (std::vector<double>{0, 3, 4}));
    // Next walks 3, 4, then wraps to the point at 0.
    struct Row {
        double time, min, max;
    } rows[] = {{3, 3, 3.99999}, {4, 3.00001, 4}, {0, 0, 2.99999}};
    for (const Row& r : rows) {
        QTest::mouseClick(f->PointNext, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(f->PointTime->value(), r.time);
        EXPECT_DOUBLE_EQ(f->Time->value(), r.time);
        EXPECT_NEAR(f->PointTime->minimum(), r.min, 1e-9) << r.time;
        EXPECT_NEAR(f->PointTime->maximum(), r.max, 1e-9) << r.time;
    }
    EXPECT_EQ(f->PointTime->text(), QStringLiteral("0.00000"));
    EXPECT_EQ(times(), (std::vector<double>{0, 3, 4}));
    // Typed times move it inside its limits.
    const auto type = [&f](const char* text) {
        f->PointTime->selectAll();
        QTest::keyClicks(f->PointTime, QString::fromLatin1(text));
        QTest::keyClick(f->PointTime, Qt::Key_Return);
    };
    type("1.5");
    EXPECT_EQ(times(), (std::vector<double>{1.5, 3, 4}));
    type("2.5");
    EXPECT_EQ(times(), (std::vector<double>{2.5, 3, 4}));
    EXPECT_DOUBLE_EQ(f->Time->value(), 2.5);
    EXPECT_TRUE(f->Changed);
}
