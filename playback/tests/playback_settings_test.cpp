// The playback settings record, the choice of the playback device and the settings dialog
// (offscreen), over the private ALSA configuration of the sound fixtures.
#include "audiofile/settings.h"
#include "playback/playback_settings.h"
#include "playback/ui/playback_options_form.h"
#include "project/projectsettings.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace soundtest;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "playback_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

class PlaybackSettingsTest : public AlsaFixture {
protected:
    void SetUp() override {
        AlsaFixture::SetUp();
        EnsureApp();
        Playback() = PlaybackSettings{};
        // Empty the branch: every test starts as a first run.
        Playback() = PlaybackSettings{};
        SavePlaybackSettings();
    }
    void TearDown() override {
        Playback() = PlaybackSettings{};
        SavePlaybackSettings();
        SelectAudioApi(2);
        AlsaFixture::TearDown();
    }
};

// Presses a button of the modal dialog once it runs.
void PressLater(const char* button) {
    QTimer::singleShot(0, [button] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        auto* b = modal->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        b->click();
    });
}

// Saves the settings in use and loads them back over the defaults: they read as `expected`.
void ExpectSavedAndLoaded(const PlaybackSettings& expected) {
    SavePlaybackSettings();
    Playback() = PlaybackSettings{};
    LoadPlaybackSettings();
    const PlaybackSettings& s = Playback();
    EXPECT_EQ(s.frameRate, expected.frameRate);
    EXPECT_EQ(s.resolutionHeight, expected.resolutionHeight);
    EXPECT_EQ(s.screenMode, expected.screenMode);
    EXPECT_EQ(s.imageHeight, expected.imageHeight);
    EXPECT_EQ(s.lazy, expected.lazy);
    EXPECT_EQ(s.audioDevice, expected.audioDevice);
}

} // namespace

TEST_F(PlaybackSettingsTest, DefaultsSaveAndLoad) {
    const PlaybackSettings d;
    EXPECT_EQ(d.frameRate, 30);
    EXPECT_EQ(d.resolutionHeight, 270);
    EXPECT_EQ(d.screenMode, 0);
    EXPECT_EQ(d.imageHeight, 1080);
    EXPECT_TRUE(d.lazy);
    EXPECT_TRUE(d.audioDevice.empty());

    Playback() = PlaybackSettings{25, 720, 2, 0, false, L"Speakers [035E]"};
    ExpectSavedAndLoaded({25, 720, 2, 0, false, L"Speakers [035E]"});
    {
        BXRegistry reg(L"Playback");
        EXPECT_EQ(reg.ReadString(L"Lazy", L"?"), L"0");
    }

    Playback().screenMode = 1;
    Playback().frameRate = 50;
    SavePlaybackScreenMode(); // only the screen mode is written
    Playback() = PlaybackSettings{};
    LoadPlaybackSettings();
    EXPECT_EQ(Playback().screenMode, 1);
    EXPECT_EQ(Playback().frameRate, 25);
}

TEST_F(PlaybackSettingsTest, StoredRateOrHeightOfZeroOrLessIsRefused) {
    struct Case {
        int rate, height;
    } cases[] = {{0, 0}, {-30, -270}, {0, 540}, {24, -1}};
    for (const auto& c : cases) {
        {
            BXRegistry reg(L"Playback");
            reg.WriteInteger(L"Frame rate", c.rate);
            reg.WriteInteger(L"Resolution height", c.height);
        }
        Playback() = PlaybackSettings{};
        LoadPlaybackSettings();
        EXPECT_EQ(Playback().frameRate, c.rate > 0 ? c.rate : 30) << c.rate;
        EXPECT_EQ(Playback().resolutionHeight, c.height > 0 ? c.height : 270) << c.height;
    }
}

TEST_F(PlaybackSettingsTest, OpenPlaybackDeviceFallsBackToTheFirst) {
    SelectAudioApi(7);
    Playback().audioDevice = L"Speakers [035E]";
    auto d = OpenPlaybackDevice();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Name(), L"Speakers [035E]");
    EXPECT_EQ(d->Kind(), 2);
    EXPECT_EQ(GetAudioApi(), 2);
    EXPECT_FALSE(d->IsRunning());

    Playback().audioDevice = L"Unplugged [1234]";
    d = OpenPlaybackDevice();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Name(), L"Test sink [02E5]");
    EXPECT_EQ(Playback().audioDevice, L"Unplugged [1234]"); // kept until another is chosen

    Playback().audioDevice = L"speakers [035e]"; // names compare exactly
    d = OpenPlaybackDevice();
    EXPECT_EQ(d->Name(), L"Test sink [02E5]");
    ASSERT_TRUE(d->Open(0, 500, 44100, 2, 32));

    // None stored: the default output, named as listed, each time (listed once, then kept), and
    // a stored name is still looked up afterwards.
    Playback().audioDevice.clear();
    for (int i = 0; i < 2; ++i) {
        d = OpenPlaybackDevice();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Name(), L"Test sink [02E5]");
        EXPECT_FALSE(d->IsRunning());
    }
    ASSERT_TRUE(d->Open(0, 500, 44100, 2, 32));
    Playback().audioDevice = L"Speakers [035E]";
    EXPECT_EQ(OpenPlaybackDevice()->Name(), L"Speakers [035E]");
}

TEST_F(PlaybackSettingsTest, DialogShowsTheFirstRunChoices) {
    TPlaybackOptionsForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), "Playback Settings");
    EXPECT_EQ(form.HelpKey(), "OptionsPlayback.html");
    EXPECT_EQ(form.VideoQuality->currentText(), "270p");
    EXPECT_EQ(form.XResolution->text(), "(480 x 270)");
    EXPECT_EQ(form.FrameRate->currentText(), "30");
    EXPECT_EQ(form.Screen->currentText(), "Integrated");
    EXPECT_EQ(form.ImageQuality->currentText(), "1080p");
    EXPECT_TRUE(form.LazyPreview->isChecked());
    ASSERT_GE(form.Device->count(), 3);
    EXPECT_EQ(form.Device->currentText(), "Test sink [02E5]");
    EXPECT_EQ(GetAudioApi(), 2);

    form.VideoQuality->setCurrentText("1080p");
    EXPECT_EQ(form.XResolution->text(), "(1920 x 1080)");
}

// A single-border dialog: its size is fixed, and every quality's picture size shows whole in it.
TEST_F(PlaybackSettingsTest, DialogKeepsItsSizeAndShowsEveryPictureSizeWhole) {
    Project().aspectRatio = 2.35; // the widest picture sizes
    TPlaybackOptionsForm form(nullptr);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const QSize size = form.size();
    for (int i = 0; i < form.VideoQuality->count(); ++i) {
        form.VideoQuality->setCurrentIndex(i);
        QCoreApplication::processEvents();
        EXPECT_EQ(form.size(), size) << i;
        EXPECT_GE(form.XResolution->width(),
                  form.XResolution->fontMetrics().horizontalAdvance(form.XResolution->text()))
            << form.XResolution->text().toStdString();
    }
    Project().aspectRatio = 16.0 / 9.0;
}

TEST_F(PlaybackSettingsTest, DialogSelectsStoredValues) {
    struct Case {
        int height;
        const char* quality;
        int image;
        const char* imageText;
    } cases[] = {
        {1080, "1080p", 0, "Full"}, {800, "360p", 540, "540p"}, {540, "540p", 777, "Full"}};
    for (const auto& c : cases) {
        Playback().resolutionHeight = c.height;
        Playback().imageHeight = c.image;
        Playback().screenMode = 1;
        Playback().audioDevice = L"Speakers [035E]";
        TPlaybackOptionsForm form(nullptr);
        EXPECT_EQ(form.VideoQuality->currentText(), c.quality) << c.height;
        EXPECT_EQ(form.ImageQuality->currentText(), c.imageText) << c.image;
        EXPECT_EQ(form.Screen->currentText(), "Window");
        EXPECT_EQ(form.Device->currentText(), "Speakers [035E]");
    }
}

TEST_F(PlaybackSettingsTest, OkStoresTheChoicesAndCancelNothing) {
    PressLater("Cancel");
    EXPECT_FALSE(ShowPlaybackOptions());
    EXPECT_EQ(Playback().frameRate, 30);

    // OK through the dialog: first a run that only confirms, which changes nothing: no device
    // was ever chosen (the first one plays), and none is stored.
    PressLater("OK");
    EXPECT_TRUE(ShowPlaybackOptions());
    EXPECT_EQ(Playback().audioDevice, L"");

    TPlaybackOptionsForm form(nullptr);
    form.VideoQuality->setCurrentText("720p");
    form.FrameRate->setCurrentText("60");
    form.Screen->setCurrentIndex(2);
    form.ImageQuality->setCurrentText("Full");
    form.LazyPreview->setChecked(false);
    form.Device->setCurrentText("Speakers [035E]");
    form.ApplyToSettings();
    ExpectSavedAndLoaded({60, 720, 2, 0, false, L"Speakers [035E]"});

    TPlaybackOptionsForm again(nullptr);
    EXPECT_EQ(again.ImageQuality->currentText(), "Full");
}

TEST_F(PlaybackSettingsTest, OkKeepsAFrameRateTheBoxCannotShow) {
    Playback().frameRate = 7;
    TPlaybackOptionsForm form(nullptr);
    EXPECT_EQ(form.FrameRate->currentIndex(), -1);
    form.ApplyToSettings();
    EXPECT_EQ(Playback().frameRate, 7);
}

// What the controls cannot show exactly survives an OK that changed nothing: a device that is
// not plugged in (the box shows the first one), a preview height and an image height no entry
// names. A control the user changed is taken.
TEST_F(PlaybackSettingsTest, AnUnchangedOkKeepsWhatTheControlsCannotShow) {
    Playback().audioDevice = L"Headset [7A01]";
    Playback().resolutionHeight = 800;
    Playback().imageHeight = 777;
    {
        TPlaybackOptionsForm form(nullptr);
        EXPECT_EQ(form.Device->currentText(), "Test sink [02E5]");
        EXPECT_EQ(form.VideoQuality->currentText(), "360p");
        EXPECT_EQ(form.ImageQuality->currentText(), "Full");
        form.ApplyToSettings();
    }
    EXPECT_EQ(Playback().audioDevice, L"Headset [7A01]");
    EXPECT_EQ(Playback().resolutionHeight, 800);
    EXPECT_EQ(Playback().imageHeight, 777);
    TPlaybackOptionsForm form(nullptr);
    form.ImageQuality->setCurrentText("540p");
    form.ApplyToSettings();
    EXPECT_EQ(Playback().imageHeight, 540);
    EXPECT_EQ(Playback().audioDevice, L"Headset [7A01]");
    EXPECT_EQ(Playback().resolutionHeight, 800);
}
