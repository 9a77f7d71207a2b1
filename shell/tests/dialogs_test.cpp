// The editor's own dialogs and overlays, offscreen: "Configure Clipmere", the about box, the
// confirm and coordinate callouts, the playback cursor and the snapshot dialog late on the
// timeline.
#include "audiofile/settings.h"
#include "backends/ffmpeg_libs.h"
#include "backends/videoopener.h"
#include "platform/base/text.h"
#include "project/timeline.h"
#include "shell/dialogs/aboutform.h"
#include "shell/dialogs/configform.h"
#include "shell/dialogs/snapshotform.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/style.h"
#include "shelltest.h"
#include "testsupport/projectxml.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cfenv>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        recorder_ = std::make_unique<BoxRecorder>(MsgResult::Ok);
        GetMainForm();
        recorder_->boxes.clear();
    }
    void TearDown() override {
        FreeMainForm();
        recorder_.reset();
    }
    std::unique_ptr<BoxRecorder> recorder_;
};

} // namespace

TEST_F(DialogTest, ConfigFormDesignAndFill) {
    LoadStartupOptions(); // a first run: software rendering on
    TConfigForm form(MainForm);
    FillConfigForm(form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Configure Clipmere"));
    EXPECT_EQ(form.HelpKey(), QStringLiteral("OptionsConfigure.html"));
    EXPECT_EQ(form.size(), QSize(476, 198));
    EXPECT_TRUE(form.DirectXSoftware->isChecked());
    EXPECT_FALSE(form.IgnoreMathErrors->isChecked());
    EXPECT_EQ(form.Scheme->currentText(), QStringLiteral("Default"));
    EXPECT_EQ(form.DirectXSoftware->text(), QStringLiteral("DirectX software emulation mode"));
    EXPECT_TRUE(recorder_->boxes.empty()); // filling warns about nothing
    form.show();
    QApplication::processEvents();
    ExpectNoOverlaps(form);
    // Top to bottom: software box, QuickTime box, math box.
    EXPECT_LT(form.DirectXSoftware->y(), form.QTDecoder->y());
    EXPECT_LT(form.QTDecoder->y(), form.IgnoreMathErrors->y());
    EXPECT_LT(form.Scheme->y(), form.LibavFolder->y());
    EXPECT_LT(form.LibavFolder->y(), form.AudioEditor->y());
    // It opens on the first check box, and Tab goes down the window as it reads.
    EXPECT_EQ(form.focusWidget(), form.DirectXSoftware);
    const QWidget* order[] = {form.DirectXSoftware, form.QTDecoder,   form.IgnoreMathErrors,
                              form.Scheme,          form.LibavFolder, form.FFBrowse,
                              form.AudioEditor,     form.AEBrowse};
    for (size_t i = 1; i < std::size(order); ++i) {
        const QWidget* next = order[i - 1]->nextInFocusChain();
        while (next && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << i;
    }
}

TEST_F(DialogTest, ConfigFormChecksPathsOnOk) {
    TConfigForm form(MainForm);
    FillConfigForm(form);
    struct Case {
        QString folder, editor;
        std::vector<std::wstring> messages;
    } cases[] = {
        {QStringLiteral("   "), QString(), {}},
        {QStringLiteral("/nonexistent/ffmpeg"),
         QString(),
         {L"FFmpeg/Libav modules cannot be found in the given folder."}},
        {QString(),
         QStringLiteral("/nonexistent/editor"),
         {L"Audio editor program cannot be found."}},
        {QStringLiteral("/tmp"),
         QStringLiteral("/tmp"),
         {L"FFmpeg/Libav modules cannot be found in the given folder.",
          L"Audio editor program cannot be found."}},
        {QString(), QStringLiteral("/bin/sh"), {}},
    };
    for (const Case& c : cases) {
        recorder_->boxes.clear();
        form.LibavFolder->setText(c.folder);
        form.AudioEditor->setText(c.editor);
        EXPECT_EQ(form.FormCloseQuery(), c.messages.empty());
        ASSERT_EQ(recorder_->boxes.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ(recorder_->boxes[i].text, c.messages[i]);
    }
}

TEST_F(DialogTest, ConfigFormWarnsAndAsksForARestart) {
    SoftwareDirectX = true;
    TConfigForm form(MainForm);
    FillConfigForm(form);
    form.DirectXSoftware->setChecked(false);
    // The warning waits until the change has returned (a screen reader's toggle is answered
    // at once), and then comes once.
    EXPECT_TRUE(recorder_->boxes.empty());
    QApplication::processEvents();
    ASSERT_EQ(recorder_->boxes.size(), 1u);
    EXPECT_EQ(recorder_->boxes[0].kind, MsgKind::Warning);
    EXPECT_EQ(recorder_->boxes[0].text.substr(0, 45),
              L"Warning!  Many video drivers are too unstable");
    form.Scheme->setCurrentText(QStringLiteral("Dark"));
    form.IgnoreMathErrors->setChecked(true);
    form.AudioEditor->setText(QStringLiteral("/bin/sh"));
    EXPECT_TRUE(ApplyConfigForm(form)); // the software switch needs a restart
    BXRegistry options(Opt::Branch);
    EXPECT_FALSE(options.ReadBool(Opt::DirectXSoftware, true));
    EXPECT_TRUE(SoftwareDirectX); // the running canvas stays
    EXPECT_TRUE(options.ReadBool(Opt::FPUXIgnore, false));
    EXPECT_EQ(options.ReadString(Opt::Style, L""), L"Dark");
    EXPECT_EQ(MainForm->StyleName(), QStringLiteral("Dark"));
    EXPECT_EQ(options.ReadString(Opt::AudioEditor, L""), L"/bin/sh");

    // The scheme alone applies at once and needs no restart.
    TConfigForm again(MainForm);
    FillConfigForm(again);
    again.Scheme->setCurrentText(QStringLiteral("Default"));
    EXPECT_FALSE(ApplyConfigForm(again));
    EXPECT_TRUE(IsDefaultStyle());
}

// Each option of "Configure Clipmere" changed and OK'd: what applies at once is seen in this
// run (the QuickTime order by the next video open, the masking of math errors, the scheme, the
// audio editor the command starts); the canvas and the FFmpeg folder are stored and a restart
// is asked for, as the dialog says.
TEST_F(DialogTest, EachConfigOptionTakesEffectWithoutARestart) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    testsupport::TempDir dir("cm_config");
    const std::string movie = (dir.Path() / "clip.mp4").string();
    ASSERT_EQ(
        testsupport::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt", "yuv420p", movie}),
        0);
    auto openedBy = [&movie] {
        int kind = 0;
        Bvid::VideoFile* f = OpenVideoFile(Text::FromUtf8(movie), kind);
        if (f) f->Release();
        return kind;
    };
    LoadStartupOptions();
    SoftwareDirectX = true;
    // A folder the dialog accepts as holding the FFmpeg modules.
    const std::string folder = dir.Path().string();
    std::ofstream(dir.Path() / fs::path(LibavSonames[3]));
    struct Case {
        const char* option;
        std::function<void(TConfigForm&)> change;
        std::function<void()> effect;
        bool restart;
    } cases[] = {
        {"QuickTime first on", [](TConfigForm& f) { f.QTDecoder->setChecked(true); },
         [&] { EXPECT_EQ(openedBy(), 3); }, false},
        {"QuickTime first off", [](TConfigForm& f) { f.QTDecoder->setChecked(false); },
         [&] { EXPECT_NE(openedBy(), 3); }, false},
        {"math errors",
         [](TConfigForm& f) {
             // A library that unmasked them: the tick masks them again at once.
             feenableexcept(FE_INVALID | FE_DIVBYZERO);
             f.IgnoreMathErrors->setChecked(true);
         },
         [] { EXPECT_EQ(fegetexcept() & (FE_INVALID | FE_DIVBYZERO), 0); }, false},
        {"scheme", [](TConfigForm& f) { f.Scheme->setCurrentText(QStringLiteral("Dark")); },
         [] { EXPECT_EQ(MainForm->StyleName(), QStringLiteral("Dark")); }, false},
        {"audio editor", [](TConfigForm& f) { f.AudioEditor->setText(QStringLiteral("/bin/sh")); },
         [] {
             // Open In Editor reads the stored program when it starts it.
             EXPECT_EQ(BXRegistry(Opt::Branch).ReadString(Opt::AudioEditor, L""), L"/bin/sh");
         },
         false},
        {"software canvas", [](TConfigForm& f) { f.DirectXSoftware->setChecked(false); },
         [] { EXPECT_FALSE(BXRegistry(Opt::Branch).ReadBool(Opt::DirectXSoftware, true)); }, true},
        {"FFmpeg folder",
         [folder](TConfigForm& f) { f.LibavFolder->setText(QString::fromStdString(folder)); },
         [folder] { EXPECT_EQ(LibavFolder(), Text::FromUtf8(folder)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        recorder_->boxes.clear();
        // The dialog as the menu runs it: changed, then OK pressed.
        QTimer::singleShot(0, [&c] {
            TConfigForm* form = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<TConfigForm*>(w); f && f->isVisible()) form = f;
            ASSERT_TRUE(form) << "the dialog did not open";
            c.change(*form);
            // The software box's warning, said from the event loop, is answered first.
            QApplication::processEvents();
            form->OkButton()->click();
        });
        ShowConfigDialog(MainForm);
        std::feclearexcept(FE_ALL_EXCEPT);
        fedisableexcept(FE_INVALID | FE_DIVBYZERO);
        c.effect();
        const bool askedRestart = std::any_of(
            recorder_->boxes.begin(), recorder_->boxes.end(), [](const MessageBoxRecord& b) {
                return b.text == L"Please restart Clipmere to apply changes.";
            });
        EXPECT_EQ(askedRestart, c.restart);
    }
    SetLibavFolder(std::wstring());
}

// The snapshot dialog on a project whose last section lies at 700 h, past what milliseconds in
// an int count: the marker's instant shows and is taken exactly, and so are hundredths stepped,
// times typed and the project end; the preview is the picture of the section there.
TEST_F(DialogTest, SnapshotSevenHundredHoursInTakesThatInstant) {
    if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is needed";
    testsupport::TempDir dir("cm_snap700");
    const std::string red = (dir.Path() / "red.png").string();
    const std::string green = (dir.Path() / "green.png").string();
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "64x36", "xc:#ff0000", red}), 0);
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "64x36", "xc:#00ff00", green}), 0);
    constexpr double late = 700.0 * 3600;
    const std::string project = (dir.Path() / "late.Clipmere").string();
    testsupport::WriteProject(
        project, {{"One", {{"R", "Image", red, 0, 0, 10}, {"G", "Image", green, late, 0, 10}}}},
        20);
    ASSERT_TRUE(MainForm->OpenProject(Text::FromUtf8(project)));
    const double end = late + 10;

    struct Case {
        const char* what;
        double marker; // where the marker is when the dialog opens
        std::function<void(TSnapshotSettingsForm&)> act;
        double seconds;   // the instant taken
        const char* text; // the time field afterwards
        bool warned;
    } cases[] = {
        {"marker", late + 5, [](TSnapshotSettingsForm&) {}, late + 5, "700:00:05.000", false},
        {"hundredth", late + 5, [](TSnapshotSettingsForm& f) { f.Plus->click(); }, late + 5.01,
         "700:00:05.010", false},
        {"one second back", late + 5, [](TSnapshotSettingsForm& f) { f.Minus1->click(); }, late + 4,
         "700:00:04.000", false},
        {"typed", 0,
         [](TSnapshotSettingsForm& f) {
             f.Time->selectAll();
             QTest::keyClicks(f.Time, QStringLiteral("700:00:07.250"));
         },
         late + 7.25, "700:00:07.250", false},
        {"typed past the end", late,
         [](TSnapshotSettingsForm& f) {
             f.Time->selectAll();
             QTest::keyClicks(f.Time, QStringLiteral("768:00:00.000"));
         },
         end, "700:00:10.000", true},
        {"+1 at the end", end, [](TSnapshotSettingsForm& f) { f.Plus1->click(); }, end,
         "700:00:10.000", false},
        {"start", 1, [](TSnapshotSettingsForm&) {}, 1, "00:00:01.000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_->boxes.clear();
        SetCursorRange(SecondsToTicks(c.marker), SecondsToTicks(c.marker));
        TSnapshotSettingsForm form(MainForm);
        form.Resolution->setCurrentIndex(1); // 320 x 240
        form.show();
        c.act(form);
        form.OkButton()->click();
        EXPECT_EQ(form.Time->text().toStdString(), c.text);
        EXPECT_EQ(std::llround(form.BarSeconds() * 1000), std::llround(c.seconds * 1000));
        EXPECT_EQ(!recorder_->boxes.empty(), c.warned);
        if (c.warned) continue; // the dialog stays open on the end
        const QImage& shot = form.Preview();
        ASSERT_FALSE(shot.isNull());
        const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
        if (c.seconds >= late && c.seconds < end) {
            EXPECT_GT(qGreen(middle), 200);
            EXPECT_LT(qRed(middle), 60);
        } else if (c.seconds < 10) {
            EXPECT_GT(qRed(middle), 200);
            EXPECT_LT(qGreen(middle), 60);
        }
    }
}

TEST_F(DialogTest, AboutBoxShowsTheVersionAndClosesWithEscOrEnter) {
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        TAboutForm3D box(MainForm);
        EXPECT_EQ(box.Name->text(), QStringLiteral("Clipmere v1.56"));
        EXPECT_EQ(box.size(), QSize(445, 315));
        QTimer::singleShot(50, [&box, key] { QTest::keyClick(&box, Qt::Key(key)); });
        box.exec();
        EXPECT_FALSE(box.isVisible());
    }
    EXPECT_EQ(TAboutForm3D::LoopColour(0.0), QColor(Qt::blue));
    EXPECT_EQ(TAboutForm3D::LoopColour(2.0), QColor(Qt::red));
    EXPECT_EQ(TAboutForm3D::LoopColour(3.0), QColor(Qt::yellow));
    EXPECT_EQ(TAboutForm3D::LoopColour(8.0), QColor(Qt::yellow)); // a 5 s loop

    // The letters are drawn, and turn.
    TAboutForm3D box(MainForm);
    auto render = [&box](double seconds) {
        QImage img(445, 220, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        box.PaintScene(p, seconds, img.rect());
        return img;
    };
    const QImage a = render(3.0), b = render(4.0);
    int lit = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            lit += qGray(a.pixel(x, y)) > 40;
    EXPECT_GT(lit, 2000);
    EXPECT_NE(a, b);
    // Facing the viewer (10 s: a whole turn, both faded in), "M" is 170 wide and 170 high tilted
    // back by 30 degrees (170 x cos 30 = 147), a few pixels more for its depth; "C" inside it.
    const QImage facing = render(10.0);
    QRect lit10;
    for (int y = 0; y < facing.height(); ++y)
        for (int x = 0; x < facing.width(); ++x)
            if (qGray(facing.pixel(x, y)) > 40) lit10 |= QRect(x, y, 1, 1);
    EXPECT_NEAR(lit10.width(), 170, 3);
    EXPECT_GE(lit10.height(), 147);
    EXPECT_LE(lit10.height(), 155);
}

TEST_F(DialogTest, ConfirmCalloutCallsBackOnceAndNeverTakesTheFocus) {
    MainForm->show();
    int calls = 0;
    TConfirmForm* f = ShowConfirm(300, 200, [&](TConfirmForm*) { ++calls; });
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->pos(), QPoint(300 - TConfirmForm::kCalloutOffset, 200));
    EXPECT_EQ(f->Confirm->focusPolicy(), Qt::NoFocus);
    f->Confirm->click();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(f->isVisible());
    ShowConfirm(300, 200, [&](TConfirmForm*) { calls += 10; });
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(MainForm, &esc);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(calls, 1);
    // A press elsewhere closes it as Cancel does; a press on it does not.
    ShowConfirm(300, 200, [&](TConfirmForm*) { calls += 100; });
    ASSERT_TRUE(f->isVisible());
    QTest::mousePress(f->CalloutPanel, Qt::LeftButton, {}, QPoint(5, 40));
    EXPECT_TRUE(f->isVisible());
    QTest::mousePress(MainForm->TrackBox, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(MainForm->TrackBox, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(calls, 1);
}

TEST_F(DialogTest, CoordinateCalloutPlacesItsTipAtThePoint) {
    ShowCoordinate(500, 300);
    TPopupCoordinateForm* f = CoordinateForm();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width(), 142);
    EXPECT_EQ(f->x(), 429);
    EXPECT_TRUE(f->PanelShown());
    f->Value->setText(QStringLiteral("0.50"));
    HideCoordinate();
    EXPECT_FALSE(f->PanelShown());
    EXPECT_TRUE(f->isVisible()); // lives all run, hidden by its panel
}

TEST_F(DialogTest, PlaybackCursorHandsKeysAndPressesToTheMainWindow) {
    TPlaybackCursorForm* cursor = MainForm->PlaybackCursorForm;
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->width(), 7);
    EXPECT_EQ(cursor->focusPolicy(), Qt::NoFocus);
    QPoint pressed(-1, -1);
    cursor->onCursorMouseDown = [&](QPoint p) { pressed = p; };
    cursor->PlaceAt(200, 0, 300);
    QTest::mouseClick(cursor, Qt::LeftButton, {}, QPoint(3, 10));
    EXPECT_EQ(pressed, QPoint(200, 10));
    EXPECT_TRUE(MainForm->ImageOverlayForm->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(MainForm->ImageOverlayForm->Buffer.format(), QImage::Format_ARGB32_Premultiplied);
}
