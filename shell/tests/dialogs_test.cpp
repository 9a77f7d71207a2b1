// The editor's own dialogs and overlays, offscreen: "Configure Clipmere", the about box, the
// confirm and coordinate callouts and the playback cursor.
#include "audiofile/settings.h"
#include "shell/dialogs/aboutform.h"
#include "shell/dialogs/configform.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shelltest.h"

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
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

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
