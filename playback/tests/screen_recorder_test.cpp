// The screen recorder end to end under a private Xvfb: a square window that moves between
// frames is recorded with the loopback of a private sound sink that paplay feeds, and the MP4
// is checked with ffprobe and ffmpeg. Also the composition's fitting and click rings, and the
// dialog's refusals. Skips without Xvfb, ffmpeg or a sound server.
#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/screen/screen.h"
#include "platform/screen/xconnection.h"
#include "platform/sound/pulse.h"
#include "platform/tests/private_x.h"
#include "platform/tests/pulse_sink.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/msgbox.h"
#include "playback/engine_setup.h"
#include "playback/pulse_device.h"
#include "playback/screen_composer.h"
#include "playback/screen_recording.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/host.h"
#include "recorder_fixtures.h"
#include "testsupport/buttonstate.h"
#include "testsupport/controlstate.h"
#include "testsupport/qt_pool_count.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

using recordertest::Boxes;
using recordertest::EnsureApp;
using recordertest::SoundServerUp;

namespace {

// The first channel of a file's sound as 32-bit floats at 44100 Hz (ffmpeg decodes).
std::vector<float> DecodeSound(const fs::path& file, const fs::path& raw) {
    std::vector<std::string> args = testsupport::Words(
        {"ffmpeg", "-v", "error", "-y", "-i", file.string()}, "-vn -ac 1 -ar 44100 -f f32le");
    args.push_back(raw.string());
    if (testsupport::Tool(args) != 0) return {};
    std::ifstream f(raw, std::ios::binary);
    std::vector<float> v;
    float x;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

// The length of a file's first stream of a kind ("v", "a") in seconds (below).
double StreamSeconds(const fs::path& file, const char* kind);

// The length of a file's first video stream in seconds, as ffprobe reads it.
double VideoSeconds(const fs::path& file) {
    return StreamSeconds(file, "v");
}

double Rms(const std::vector<float>& v, size_t from, size_t count) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < std::min(v.size(), from + count); ++i, ++n)
        sum += double(v[i]) * double(v[i]);
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The decoded frames of a file as 24-bit RGB at the given size.
std::vector<unsigned char> DecodeFrames(const fs::path& file, const fs::path& raw) {
    std::vector<std::string> args =
        testsupport::Words({"ffmpeg", "-v", "error", "-y", "-i", file.string()},
                           "-fps_mode passthrough -f rawvideo -pix_fmt rgb24");
    args.push_back(raw.string());
    if (testsupport::Tool(args) != 0) return {};
    std::ifstream f(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

class ScreenRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
        EnsureApp(platform_);
        SetEngineServices(&host_);
        dir_ = temp_.Path();
        fs::create_directories(dir_ / "config");
        config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        BXRegistry reg(L"Screen Recorder");
        reg.WriteString(L"Folder", (dir_ / "Cap").wstring());
        reg.WriteBool(L"AutoName", false);
        reg.WriteBool(L"AddToProject", false);
        reg.WriteBool(L"PIP", false);
        reg.WriteBool(L"Magnify", false);
        reg.WriteString(L"Resolution", L"360p (640 x 360)");
    }
    void TearDown() override {
        if (dir_.empty()) return;
        SetEngineServices(nullptr);
        config_.reset();
    }
    EngineHost host_;
    testsupport::TempDir temp_{"cmscrrec"};
    fs::path dir_; // set once the test runs
    std::optional<testsupport::ScopedEnv> config_;
    const char* platform_ = nullptr;
};

// On real windows of the private X server (when this test creates the application).
class ScreenRecorderOnX : public ScreenRecorderTest {
protected:
    void SetUp() override {
        platform_ = "xcb";
        ScreenRecorderTest::SetUp();
        if (!IsSkipped() && QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the application runs on "
                         << QGuiApplication::platformName().toStdString();
    }
};

// Runs the events until the dialog's recording is prepared.
void WaitUntilReady(const TScreenRecorderForm& form) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!form.RecordingReady() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the events until a stopped recording's file is finished (in the background).
void WaitUntilFinished(const TScreenRecorderForm& form) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form.IsFinishing() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
}

// Starts a recording as the record hot key does and runs the events until it has ended.
void RecordUntilStopped(TScreenRecorderForm& form) {
    WaitUntilReady(form);
    form.RecordClick(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form.IsRecording() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    WaitUntilFinished(form);
}

// A tone of 440 Hz at half scale, 44100 Hz stereo, `seconds` long, made by sox.
bool MakeTone(const fs::path& tone, int seconds) {
    return testsupport::Tool(testsupport::Words(
               {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string()},
               "synth " + std::to_string(seconds) + " sine 440 vol 0.5")) == 0;
}

// Chooses the private sink's loopback as the dialog's sound input; false when it lists none.
bool ChooseLoopbackOf(TScreenRecorderForm& form, const soundtest::PrivateSink& sink) {
    const QString id = QString::fromStdString(sink.name);
    for (int i = 1; i < form.AudioInput->count(); ++i)
        if (form.AudioInput->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
            form.AudioInput->itemText(i).contains(id))
            form.AudioInput->setCurrentIndex(i);
    return form.AudioInput->currentIndex() > 0;
}

// Red, green and blue, and grey.
constexpr unsigned long kPatchColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};

// Shows four square patches of kPatchColours, `size` pixels wide, in a row 40 pixels down from
// `left`, `step` pixels apart, and moves the pointer far from them; the caller destroys them.
std::vector<Window> ShowPatches(Display* d, int left, int step, int size) {
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 1000, 600);
    std::vector<Window> patches;
    for (int i = 0; i < 4; ++i) {
        patches.push_back(XCreateSimpleWindow(d, DefaultRootWindow(d), left + step * i, 40,
                                              unsigned(size), unsigned(size), 0, 0,
                                              kPatchColours[i]));
        XMapWindow(d, patches.back());
    }
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return patches;
}

// Compose settings without the inset and the lens.
ComposeSettings PlainCompose() {
    ComposeSettings s;
    s.pip = false;
    s.magnify = false;
    return s;
}

// Whether a pixel is the click ring's red.
bool RingRed(QRgb p) {
    return qRed(p) > 180 && qGreen(p) < 100 && qBlue(p) < 100;
}

// Whether the ring crosses the row `y` at `x`, a pixel either side allowed.
bool RingAt(const QImage& image, int x, int y) {
    return RingRed(image.pixel(x - 1, y)) || RingRed(image.pixel(x, y)) ||
           RingRed(image.pixel(x + 1, y));
}

} // namespace

TEST(ScreenComposer, FitsTheGrabAndKeepsTheClickRingWhereTheButtonWentDown) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 100, 100);
    XSync(d, False);
    ScreenComposer composer;
    ComposeSettings s = PlainCompose();
    // 4:3 into 16:9: black bars left and right, the grab scaled to the full height.
    composer.SetCaptureRect({0, 0, 640, 480});
    QImage out(640, 360, QImage::Format_ARGB32_Premultiplied);
    out.fill(0xFFFFFFFFu);
    ASSERT_TRUE(composer.Compose(out, s, 0, 1000));
    EXPECT_EQ(out.pixel(10, 180), 0xFF000000u);
    EXPECT_EQ(out.pixel(630, 180), 0xFF000000u);
    // A small grab is centred 1:1 on black.
    composer.SetCaptureRect({0, 0, 100, 50});
    out.fill(0xFFFFFFFFu);
    ASSERT_TRUE(composer.Compose(out, s, 0, 1000));
    EXPECT_EQ(out.pixel(269, 154), 0xFF000000u);

    // A press starts a ring at the pointer; it stays there when the pointer moves.
    composer.SetCaptureRect({0, 0, 640, 480});
    s.clickAnimation = true;
    s.clickSize = 200;
    s.clickColour = 0xFFFF0000;
    ASSERT_TRUE(composer.Compose(out, s, 1, 10000));
    EXPECT_TRUE(composer.RingRunning());
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 500, 400);
    XSync(d, False);
    QImage big(640, 480, QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(composer.Compose(big, s, 1, 10300)); // 0.3 s: diameter 100 around (100, 100)
    EXPECT_TRUE(RingAt(big, 150, 100));
    EXPECT_FALSE(RingRed(big.pixel(550, 400)));
    // A release starts none; after 0.6 s the ring is gone.
    ASSERT_TRUE(composer.Compose(big, s, 0, 10400));
    ASSERT_TRUE(composer.Compose(big, s, 0, 10700));
    EXPECT_FALSE(composer.RingRunning());
    // Left up, middle down... the mask falling from 4 to 1 starts none.
    ASSERT_TRUE(composer.Compose(big, s, 4, 20000));
    ASSERT_TRUE(composer.Compose(big, s, 4, 20700));
    EXPECT_FALSE(composer.RingRunning());
    ASSERT_TRUE(composer.Compose(big, s, 1, 20710));
    EXPECT_FALSE(composer.RingRunning());
    Desktop::CloseConnection(d);
}

// Over a grey screen grabbed 1:1: the lens at magnification 1 is the grey tinted by its colour's
// alpha and nothing outside its circle; the inset's outline darkens to half the two pixels
// outside each of its edges and none of its own.
TEST(ScreenComposer, TheLensTintsItsDiscAndTheInsetsOutlineHalvesTwoPixelsAround) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const Window grey =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 600, 400, 0, 0, 0x808080);
    XMapWindow(d, grey);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 300, 200);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ScreenComposer composer;
    ComposeSettings s;
    s.magnification = 1;
    s.pipBounds = QRect(50, 300, 100, 50);
    composer.SetCaptureRect({0, 0, 600, 400});
    QImage out(600, 400, QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(composer.Compose(out, s, 0, 1000));
    // 0x4087CEEB over 0x808080: each channel 64/255 of the way to sky blue.
    const auto tinted = [](int sky) { return (sky * 64 + 128 * (255 - 64)) / 255.0; };
    const QRgb lens = out.pixel(260, 200);
    EXPECT_NEAR(qRed(lens), tinted(0x87), 1.5);
    EXPECT_NEAR(qGreen(lens), tinted(0xCE), 1.5);
    EXPECT_NEAR(qBlue(lens), tinted(0xEB), 1.5);
    EXPECT_EQ(out.pixel(300 - 80, 200), 0xFF808080u);      // outside the circle
    EXPECT_EQ(out.pixel(300 - 72, 200 - 72), 0xFF808080u); // the square's corner
    // The outline: x 48, 49 and 150, 151; y 298, 299 and 350, 351 at half grey, the inset's
    // own edge and the third pixel out untouched.
    struct Probe {
        int x, y;
        QRgb want;
    } probes[] = {{48, 320, 0xFF404040u},  {49, 320, 0xFF404040u},  {50, 320, 0xFF808080u},
                  {47, 320, 0xFF808080u},  {150, 320, 0xFF404040u}, {151, 320, 0xFF404040u},
                  {149, 320, 0xFF808080u}, {152, 320, 0xFF808080u}, {90, 298, 0xFF404040u},
                  {90, 299, 0xFF404040u},  {90, 300, 0xFF808080u},  {90, 297, 0xFF808080u},
                  {90, 350, 0xFF404040u},  {90, 351, 0xFF404040u},  {90, 349, 0xFF808080u},
                  {90, 352, 0xFF808080u},  {48, 298, 0xFF404040u},  {151, 351, 0xFF404040u}};
    for (const Probe& p : probes)
        EXPECT_EQ(out.pixel(p.x, p.y), p.want) << p.x << ", " << p.y;
    XDestroyWindow(d, grey);
    Desktop::CloseConnection(d);
}

// The buttons are watched while the animation is on or a ring still grows: a press then starts a
// new ring even once the animation is off; with neither, the mask is not taken, so a button held
// when the animation is turned on starts a ring.
TEST(ScreenComposer, ButtonsAreWatchedWhileTheAnimationIsOnOrARingGrows) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    ScreenComposer composer;
    ComposeSettings s = PlainCompose();
    composer.SetCaptureRect({0, 0, 320, 180});
    QImage out(320, 180, QImage::Format_ARGB32_Premultiplied);
    s.clickAnimation = true;
    ASSERT_TRUE(composer.Compose(out, s, 1, 10000));
    ASSERT_TRUE(composer.RingRunning());
    s.clickAnimation = false;
    ASSERT_TRUE(composer.Compose(out, s, 3, 10400)); // the right button too, the ring still grows
    ASSERT_TRUE(composer.Compose(out, s, 3, 10700)); // the first ring would have ended here
    EXPECT_TRUE(composer.RingRunning()) << "the press started a new ring";
    ASSERT_TRUE(composer.Compose(out, s, 3, 11100));
    EXPECT_FALSE(composer.RingRunning());
    // Off and no ring: releases and presses go unseen.
    ASSERT_TRUE(composer.Compose(out, s, 0, 12000));
    ASSERT_TRUE(composer.Compose(out, s, 1, 12100));
    EXPECT_FALSE(composer.RingRunning());
    // Turned on with the left button held: the last mask seen had both buttons (3), so none.
    s.clickAnimation = true;
    ASSERT_TRUE(composer.Compose(out, s, 1, 12200));
    EXPECT_FALSE(composer.RingRunning());
    // Off again after a full release seen while on; a button held when it is turned on again
    // is a press.
    ASSERT_TRUE(composer.Compose(out, s, 0, 12300));
    s.clickAnimation = false;
    ASSERT_TRUE(composer.Compose(out, s, 1, 12400));
    s.clickAnimation = true;
    ASSERT_TRUE(composer.Compose(out, s, 1, 12500));
    EXPECT_TRUE(composer.RingRunning());
}

// The composers paint beside the window's thread (the preview's and a recording's): none of
// their blends goes to Qt's pool, whose threads the window's own paints would then wait for.
// Every overlay at its largest, into outputs smaller and larger than the grab, with bars
// beside and above it.
TEST(ScreenComposer, NoBlendOfAFrameGoesToQtsPool) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    ComposeSettings s;
    s.magnifySize = 400;
    s.magnification = 3;
    s.clickAnimation = true;
    s.clickSize = 400;
    for (const QSize size : {QSize(320, 180), QSize(1280, 720), QSize(640, 640)}) {
        ScreenComposer composer;
        composer.SetCaptureRect({0, 0, 640, 480});
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        s.pipBounds = QRect(QPoint(20, 20), size / 2);
        const QPoint press(300, 200);
        testsupport::qtPoolStarts = 0;
        ASSERT_TRUE(composer.Compose(out, s, 1, 1000, &press));
        ASSERT_TRUE(composer.Compose(out, s, 1, 1300));
        EXPECT_EQ(testsupport::qtPoolStarts, 0) << size.width() << " x " << size.height();
    }
}

TEST(ScreenComposer, AFrameComposedInItsGrabIsTheOneComposedIntoTheOutput) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    // Colour under the pointer, the lens and the inset, so that each shows.
    const ::Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int i = 0; i < 8; ++i) {
        XSetForeground(d, gc, 0x203040ul * unsigned(i + 1) ^ 0xC08010ul);
        XFillRectangle(d, root, gc, 40 * i + 60, 20 * i + 60, 90, 70);
    }
    XFreeGC(d, gc);
    XWarpPointer(d, 0, root, 0, 0, 0, 0, 200, 150);
    XSync(d, False);
    ComposeSettings s;
    s.pipBounds = QRect(400, 300, 160, 120);
    s.clickAnimation = true;
    s.clickColour = 0xFFFF0000;
    const QPoint press(210, 140);
    struct Case {
        int width, height; // the output; the grab is 640 x 480
        bool inPlace;      // composed in the grab itself
    };
    for (const Case c : {Case{640, 480, true}, Case{320, 240, false}}) {
        // Each composer has a ring of its own, started by the same press at the same time.
        ScreenComposer copying, framing;
        copying.SetCaptureRect({0, 0, 640, 480});
        framing.SetCaptureRect({0, 0, 640, 480});
        QImage copied(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
        QImage output(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(copying.Compose(copied, s, 0, 5000, &press));
        ASSERT_TRUE(copying.Compose(copied, s, 0, 5200));
        (void)framing.ComposeFrame(output, s, 0, 5000, &press);
        const QImage& framed = framing.ComposeFrame(output, s, 0, 5200);
        EXPECT_EQ(&framed != &output, c.inPlace) << c.width;
        ASSERT_EQ(framed.size(), copied.size());
        int differ = 0;
        for (int y = 0; y < copied.height(); ++y)
            for (int x = 0; x < copied.width(); ++x)
                differ += framed.pixel(x, y) != copied.pixel(x, y);
        EXPECT_EQ(differ, 0) << c.width;
        // The ring, the lens's tint and the inset's frame are in it.
        int reds = 0;
        for (int x = 0; x < copied.width(); ++x)
            reds += RingRed(copied.pixel(x, copied.height() * 140 / 480));
        EXPECT_GT(reds, 0) << c.width;
    }
    Desktop::CloseConnection(d);
}

TEST(ScreenComposer, APressComposedAfterANewerFrameStillStartsTheSharedRing) {
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb";
    ScreenComposer older, newer;
    const auto ring = std::make_shared<ClickRing>();
    older.ShareRing(ring);
    newer.ShareRing(ring);
    older.SetCaptureRect({0, 0, 640, 480});
    newer.SetCaptureRect({0, 0, 640, 480});
    ComposeSettings s = PlainCompose();
    s.clickAnimation = true;
    s.clickSize = 200;
    s.clickColour = 0xFFFF0000;
    QImage out(640, 480, QImage::Format_ARGB32_Premultiplied);
    // The frame after the press is composed first; the press's own frame comes after it.
    ASSERT_TRUE(newer.Compose(out, s, 0, 5033));
    const QPoint press(100, 100);
    ASSERT_TRUE(older.Compose(out, s, 0, 5000, &press));
    EXPECT_TRUE(older.RingRunning());
    ASSERT_TRUE(newer.Compose(out, s, 0, 5300)); // 0.3 s: diameter 100 around (100, 100)
    EXPECT_TRUE(RingAt(out, 150, 100));
    // A button mask seen late starts none.
    ASSERT_TRUE(newer.Compose(out, s, 0, 6000));
    EXPECT_FALSE(newer.RingRunning());
    ASSERT_TRUE(older.Compose(out, s, 1, 5900));
    EXPECT_FALSE(older.RingRunning());
}

TEST(ScreenComposer, CopyBitmapRectKeepsPixelsAlignedWhenClipped) {
    QImage src(10, 10, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            src.setPixel(x, y, 0xFF000000u | uint32_t(y * 16 + x));
    QImage dst(4, 4, QImage::Format_ARGB32_Premultiplied);
    dst.fill(0u);
    // Source rectangle starting off the left and top edges.
    CopyBitmapRect(src, QRect(-2, -1, 4, 4), dst, QRect(0, 0, 4, 4));
    EXPECT_EQ(dst.pixel(0, 0), 0u);
    EXPECT_EQ(dst.pixel(2, 1), src.pixel(0, 0));
    EXPECT_EQ(dst.pixel(3, 3), src.pixel(1, 2));
    // Magnification 1 leaves the lens picture as it was.
    QImage lens = src.copy();
    SmoothMagnify(lens, 1.0);
    EXPECT_EQ(lens, src);
    SmoothMagnify(lens, 2.0);
    EXPECT_NE(lens, src);
    EXPECT_EQ(lens.pixel(0, 0), src.pixel(0, 0)); // outside the lens
}

TEST_F(ScreenRecorderTest, RecordsAMovingSquareWithLoopbackSoundIntoAnMp4) {
    if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
    if (!testsupport::HaveTool("ffprobe") || !testsupport::HaveTool("ffmpeg") ||
        !testsupport::HaveTool("paplay") || !testsupport::HaveTool("sox"))
        GTEST_SKIP() << "ffmpeg, paplay or sox missing";
    soundtest::PrivateSink sink;
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(MakeTone(tone, 5));
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 600, 20);
    const Window square =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 200, 40, 40, 0, 0, 0xFFFFFF);
    XMapWindow(d, square);
    XSync(d, False);

    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    int loopback = -1;
    const QString id = QString::fromStdString(sink.name);
    for (int i = 1; i < form.AudioInput->count(); ++i)
        if (form.AudioInput->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
            form.AudioInput->itemText(i).contains(id))
            loopback = i;
    ASSERT_GT(loopback, 0);
    form.AudioInput->setCurrentIndex(loopback);
    ASSERT_TRUE(boxes.texts.empty());

    // The square moves 4 px every 20 ms from the first written frame on, while the recording
    // grabs on its own clock.
    std::vector<int> places{40};
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        if (!form.IsRecording() || form.FramesWritten() == 0 || places.back() >= 560) return;
        places.push_back(places.back() + 4);
        XMoveWindow(d, square, places.back(), 200);
        XSync(d, False);
    });
    mover.start(20);
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    form.StopAfterSeconds = 3.0;
    RecordUntilStopped(form); // until the frame at 3 s
    mover.stop();
    ASSERT_TRUE(boxes.texts.empty()) << QString::fromStdWString(boxes.texts[0]).toStdString();
    const fs::path file = dir_ / "Cap.mp4";
    ASSERT_TRUE(fs::exists(file));
    const int frames = form.FramesWritten();
    EXPECT_GT(frames, 20);

    const std::string probe = testsupport::ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                                       "stream=codec_name,width,height,duration",
                                                       "-of", "csv=p=0", file.string()},
                                                      nullptr, false);
    double videoSeconds = 0, audioSeconds = 0;
    bool h264 = false, aac = false;
    for (size_t start = 0; start < probe.size();) {
        const size_t end = probe.find('\n', start);
        const std::string line = probe.substr(start, end - start);
        start = end == std::string::npos ? probe.size() : end + 1;
        if (line.starts_with("h264,")) {
            h264 = true;
            EXPECT_NE(line.find(",640,360,"), std::string::npos) << line;
            videoSeconds = std::atof(line.substr(line.rfind(',') + 1).c_str());
        } else if (line.starts_with("aac,")) {
            aac = true;
            audioSeconds = std::atof(line.substr(line.rfind(',') + 1).c_str());
        }
    }
    EXPECT_TRUE(h264) << probe;
    EXPECT_TRUE(aac) << probe;
    EXPECT_NEAR(videoSeconds, 3.0, 0.2) << probe;
    // The sound ends with the last frame (within the coder's block of 23 ms): a file whose sound
    // stops short of its picture reads as damaged.
    EXPECT_NEAR(audioSeconds, videoSeconds, 0.05) << probe;

    // The square in each decoded frame: capture x maps to 80 + 0.75 x in the 4:3-in-16:9 fit.
    const std::string raw = (dir_ / "frames.gray").string();
    std::vector<std::string> decode =
        testsupport::Words({"ffmpeg", "-v", "error", "-i", file.string()},
                           "-fps_mode passthrough -f rawvideo -pix_fmt gray");
    decode.push_back(raw);
    ASSERT_EQ(testsupport::Tool(decode, "/dev/null", "/dev/null"), 0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(f)), {});
    const size_t frameBytes = 640 * 360;
    const int decoded = int(pixels.size() / frameBytes);
    EXPECT_EQ(decoded, frames);
    // Every frame shows the square at a place it took, and the places only move on: no frame
    // comes out of order, torn or from a picture reused too early.
    int lastPlace = -1, off = 0, backwards = 0;
    std::set<int> shown;
    for (int k = 0; k < decoded; ++k) {
        const unsigned char* row = &pixels[size_t(k) * frameBytes + size_t(165) * 640];
        int left = -1;
        for (int px = 0; px < 640; ++px)
            if (row[px] > 128) {
                left = px;
                break;
            }
        // The nearest place (places are 3 output pixels apart; the coding may move an edge by
        // a pixel).
        int place = 0;
        for (size_t i = 1; i < places.size(); ++i)
            if (std::abs(left - (80 + 0.75 * places[i])) <
                std::abs(left - (80 + 0.75 * places[size_t(place)])))
                place = int(i);
        if (std::abs(left - (80 + 0.75 * places[size_t(place)])) > 2) {
            ++off;
            continue;
        }
        if (place < lastPlace - 1) ++backwards;
        lastPlace = std::max(lastPlace, place);
        shown.insert(place);
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(shown.size(), 10u) << "of " << places.size() << " places";
    Desktop::CloseConnection(d);
}

namespace {

// A writer that takes `ms` over every picture and keeps the times it is given, and counts the
// sound's frames.
class SlowWriter final : public Bvid::VideoFile {
public:
    class Fmt final : public StreamFormat {
    public:
        Bvid::Format* Clone() const override { return new Fmt(*this); }
        const wchar_t* Name() const override { return L"Slow"; }
        int SetChannelMask(int mask) override {
            mask_ = mask;
            return 0;
        }
        int ChannelMask() const override { return mask_; }
        int Channels() const override { return std::popcount(unsigned(mask_)); }
        int SetAudioRate(int rate) override {
            rate_ = rate;
            return 0;
        }
        int AudioRate() const override { return rate_; }
        // Sound and pictures side by side: the sound is never held up by a slow picture.
        int Flags() const override { return Bvid::kConcurrentWrites; }

    private:
        int mask_ = 0;
        int rate_ = 0;
    };
    SlowWriter(std::shared_ptr<std::vector<double>> times, int ms,
               std::shared_ptr<std::atomic<int64_t>> sound)
        : times_(std::move(times)), ms_(ms), sound_(std::move(sound)) {}
    const wchar_t* Name() const override { return L"Slow"; }
    int Open(const wchar_t*, int) override { return Berr::NotSupported; }
    int ReadFrame(Bvid::Frame*) override { return Berr::NotSupported; }
    int Seek(double) override { return Berr::NotSupported; }
    int Close() override { return 0; }
    double Duration() const override { return 0; }
    Bvid::Format* Format() override { return &format_; }
    int Create(const wchar_t* path, const Bvid::Format*) override {
        path_ = path;
        return 0;
    }
    int WriteAudio(const float* /*buffer*/, int frames) override {
        sound_->fetch_add(frames);
        return 0;
    }
    int WriteFrame(const Bvid::Frame* frame, double seconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        times_->push_back(seconds);
        if (sampled_)
            for (const QPoint& at : sampled_->first)
                sampled_->second.push_back(
                    frame->pixels[size_t(at.y()) * size_t(frame->stride / 4) + size_t(at.x())]);
        return 0;
    }
    // The pixels at these places of every picture, in turn.
    using Samples = std::pair<std::vector<QPoint>, std::vector<uint32_t>>;
    void Sample(std::shared_ptr<Samples> sampled) { sampled_ = std::move(sampled); }
    int CloseWrite() override {
        std::ofstream(Text::ToUtf8(path_)) << "video";
        return 0;
    }

private:
    std::shared_ptr<std::vector<double>> times_;
    int ms_;
    std::shared_ptr<std::atomic<int64_t>> sound_;
    std::wstring path_;
    Fmt format_;
    std::shared_ptr<Samples> sampled_;
};

class SlowWriterHost final : public EngineHost {
public:
    explicit SlowWriterHost(int ms) : ms_(ms) {}
    // Each writer's times go into a list of their own (the newest is `times`): a finished
    // recording's list is read while the next one writes.
    Bvid::VideoFile* CreateVideoWriter(const std::wstring&) override {
        if (!times->empty()) times = runs.emplace_back(std::make_shared<std::vector<double>>());
        sound = std::make_shared<std::atomic<int64_t>>(0);
        auto* writer = new SlowWriter(times, ms_, sound);
        if (samples) writer->Sample(samples);
        return writer;
    }
    std::shared_ptr<std::vector<double>> times = std::make_shared<std::vector<double>>();
    std::vector<std::shared_ptr<std::vector<double>>> runs{times};
    std::shared_ptr<SlowWriter::Samples> samples;
    // The sound frames the newest writer was given.
    std::shared_ptr<std::atomic<int64_t>> sound = std::make_shared<std::atomic<int64_t>>(0);

private:
    int ms_;
};

// A small recording without overlays that ends after `seconds`.
ScreenRecordingSettings SmallRecording(const fs::path& file, double seconds) {
    ScreenRecordingSettings settings;
    settings.path = file.wstring();
    settings.width = 320;
    settings.height = 180;
    settings.area = {0, 0, 320, 180};
    settings.compose.pip = false;
    settings.compose.magnify = false;
    settings.stopAfterSeconds = seconds;
    return settings;
}

// Prepares the recording as the dialog does when it opens and waits until it is ready.
void PrepareUntilReady(ScreenRecording& recording, const ScreenRecordingSettings& settings) {
    recording.Prepare(settings.width, settings.height, settings.area, settings.compose);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!recording.Ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Prepares the recording, waits until it is ready and starts it.
ScreenRecording::Outcome StartPrepared(ScreenRecording& recording,
                                       const ScreenRecordingSettings& settings) {
    PrepareUntilReady(recording, settings);
    return recording.Start(settings);
}

bool RunToItsEnd(const bool& ended) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return ended;
}

// The slots of the written frames' times, which must each be a whole slot.
std::set<int> SlotsOf(const std::vector<double>& times) {
    std::set<int> filled;
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i] * 30, std::round(times[i] * 30), 1e-9) << i;
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]) << i;
        }
        filled.insert(int(std::lround(times[i] * 30)));
    }
    return filled;
}

// A recording whose clock thread wakes late once at each of the given slots, by the given time.
class LateClockRecording final : public ScreenRecording {
public:
    using ScreenRecording::ScreenRecording;
    std::map<int64_t, std::chrono::milliseconds> late;

protected:
    void AwaitSlot(int64_t slot, Clock::time_point due) override {
        ScreenRecording::AwaitSlot(slot, due);
        if (const auto it = late.find(slot); it != late.end()) {
            std::this_thread::sleep_until(due + it->second);
            late.erase(it);
        }
    }
};

} // namespace

TEST_F(ScreenRecorderTest, AClockThatWakesLateStillFillsTheSlotsItCanAndCountsTheRest) {
    SlowWriterHost writer(0);
    SetEngineServices(&writer);
    bool ended = false;
    LateClockRecording recording([](double) {}, [&ended] { ended = true; });
    // Over three slots late at slot 10: its slots can all still be made. Seven and a half
    // slots late at 20: the oldest ones are too old by then.
    recording.late = {{10, std::chrono::milliseconds(110)}, {20, std::chrono::milliseconds(250)}};
    ASSERT_EQ(StartPrepared(recording, SmallRecording(dir_ / "late.mp4", 1.0)),
              ScreenRecording::Outcome::Recorded);
    ASSERT_TRUE(RunToItsEnd(ended));
    ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    SetEngineServices(&host_);
    const std::set<int> filled = SlotsOf(*writer.times);
    const int written = recording.FramesWritten(), dropped = recording.FramesDropped();
    ASSERT_EQ(int(writer.times->size()), written);
    ASSERT_FALSE(filled.empty());
    EXPECT_EQ(*filled.begin(), 0);
    EXPECT_EQ(*filled.rbegin(), 30);
    // Each of the 31 slots is written or counted as dropped, none both: the count is the
    // slots the file lacks.
    EXPECT_EQ(written + dropped, 31);
    for (int slot = 10; slot <= 13; ++slot)
        EXPECT_TRUE(filled.count(slot)) << "slot " << slot << " was lost to the late wake-up";
    for (int slot = 20; slot <= 22; ++slot)
        EXPECT_FALSE(filled.count(slot)) << "slot " << slot << " was filled far too late";
    // After the gap the clock keeps every slot again.
    const int resumed = *filled.upper_bound(22);
    for (int slot = resumed; slot <= 30; ++slot)
        EXPECT_TRUE(filled.count(slot)) << slot;
}

TEST_F(ScreenRecorderTest, AnEncoderThatFallsBehindDropsFramesButKeepsTheClock) {
    SlowWriterHost slow(100);
    SetEngineServices(&slow);
    bool ended = false;
    ScreenRecording recording([](double) {}, [&ended] { ended = true; });
    ASSERT_EQ(StartPrepared(recording, SmallRecording(dir_ / "slow.mp4", 1.5)),
              ScreenRecording::Outcome::Recorded);
    // The user-interface thread is busy for most of the recording: the frames go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(RunToItsEnd(ended));
    ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    SetEngineServices(&host_);
    const std::vector<double>& times = *slow.times;
    const int written = recording.FramesWritten(), dropped = recording.FramesDropped();
    ASSERT_EQ(int(times.size()), written);
    ASSERT_GT(written, 3);
    // A tenth of a second a picture cannot keep 30 a second: once the waiting pictures are
    // used up, slots go without a frame...
    EXPECT_LE(written, 18 + ScreenRecording::kPlanePictures);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, 46) << "every slot is written or counted, none both";
    // ...but every frame keeps its slot's time, so the file runs as long as the recording.
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_EQ(SlotsOf(times).size(), times.size());
    EXPECT_GE(times.back(), 1.3);
    EXPECT_TRUE(fs::exists(dir_ / "slow.mp4"));
}

// The frames wait as 4:2:0 planes from the press on, before the writer is made: a writer that
// takes whole 32-bit pictures gets them back with the screen's colours (one of odd size too).
TEST_F(ScreenRecorderTest, AWriterOfWholePicturesGetsTheScreensColours) {
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const std::vector<Window> patches = ShowPatches(d, 20, 70, 60);
    for (const QSize size : {QSize(320, 180), QSize(321, 181)}) {
        SCOPED_TRACE(size.width());
        SlowWriterHost writer(0);
        writer.samples = std::make_shared<SlowWriter::Samples>();
        for (int i = 0; i < 4; ++i)
            writer.samples->first.emplace_back(50 + 70 * i, 70);
        SetEngineServices(&writer);
        ScreenRecording recording([](double) {}, [] {});
        ScreenRecordingSettings settings = SmallRecording(dir_ / "whole.mp4", 0);
        settings.width = size.width();
        settings.height = size.height();
        settings.area = {0, 0, size.width(), size.height()};
        ASSERT_EQ(StartPrepared(recording, settings), ScreenRecording::Outcome::Recorded);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
        SetEngineServices(&host_);
        const std::vector<uint32_t>& pixels = writer.samples->second;
        ASSERT_GE(pixels.size(), 4u * 3);
        for (size_t k = 0; k < pixels.size(); ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int((pixels[k] >> (16 - 8 * c)) & 0xFF),
                            int((kPatchColours[k % 4] >> (16 - 8 * c)) & 0xFF), 6)
                    << "frame " << k / 4 << " patch " << k % 4 << " channel " << c;
    }
    for (const Window w : patches)
        XDestroyWindow(d, w);
    Desktop::CloseConnection(d);
}

namespace {

// A recording whose composer about to grab slot `held` waits there until released.
class HeldGrabRecording final : public ScreenRecording {
public:
    using ScreenRecording::ScreenRecording;
    int64_t held = -1;
    std::atomic<bool> reached{false}, release{false};

protected:
    void BeforeGrab(int64_t slot) override {
        if (slot != held) return;
        reached = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

} // namespace

namespace {

// Composers slower than the clock: every grab after the first waits `ms` first, so that at 30
// slots a second the four of them fall behind and the slots before the Stop go without frames.
class SlowComposerRecording final : public ScreenRecording {
public:
    using ScreenRecording::ScreenRecording;
    int ms = 0;

protected:
    void BeforeGrab(int64_t slot) override {
        if (slot > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// The length of a file's first sound stream in seconds, as ffprobe reads it.
double SoundSeconds(const fs::path& file) {
    return StreamSeconds(file, "a");
}

// The loopback input of a private sink, from the inputs listed.
DeviceIO* LoopbackOf(const DeviceList& inputs, const soundtest::PrivateSink& sink) {
    for (const auto& d : inputs)
        if (d->Name().starts_with(L"LOOPBACK ") &&
            d->Name().find(Text::FromUtf8(sink.name)) != std::wstring::npos)
            return d.get();
    return nullptr;
}

} // namespace

// A Stop the window got to 150 ms after its press: the picture and the sound end within a frame
// of each other, and with composers that cannot keep up, at the Stop's slot, in every file type
// (the sound encoder's priming delays neither).
TEST_F(ScreenRecorderTest, SlowComposersAndALateStopEndPictureAndSoundTogetherAtTheStop) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const bool sound = SoundServerUp();
    std::optional<soundtest::PrivateSink> sink;
    DeviceList inputs;
    DeviceIO* input = nullptr;
    if (sound) {
        sink.emplace();
        ListAudioDevices(inputs, 0, DeviceIO::kWasapi);
        input = LoopbackOf(inputs, *sink);
        ASSERT_NE(input, nullptr) << "the private sink's loopback";
    }
    // Composers too slow for the clock, and idle ones (the clock hands out the slots after the
    // press before it sees the Stop).
    for (const std::string type : {"mp4", "wmv", "webm"})
        for (const int ms : {200, 0}) {
            SCOPED_TRACE(type + " " + std::to_string(ms));
            const fs::path file = dir_ / ("slow" + std::to_string(ms) + "." + type);
            SlowComposerRecording recording([](double) {}, [] {});
            recording.ms = ms;
            ScreenRecordingSettings settings = SmallRecording(file, 0);
            settings.input = input;
            PrepareUntilReady(recording, settings);
            settings.pressed = std::chrono::steady_clock::now();
            ASSERT_EQ(recording.Start(settings), ScreenRecording::Outcome::Recorded);
            std::this_thread::sleep_for(std::chrono::milliseconds(1150));
            const auto stopped = std::chrono::steady_clock::now() - std::chrono::milliseconds(150);
            recording.Stop(stopped);
            ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
            if (ms > 0) {
                EXPECT_GT(recording.FramesDropped(), 0) << "the composers fell behind";
            }
            const double between =
                std::chrono::duration<double>(stopped - settings.pressed).count();
            const double picture = VideoSeconds(file);
            // The picture starts at the press, at 0: the sound encoder's priming does not delay it
            // (WebM's muxer still shifts it by Vorbis's 2-3 ms).
            EXPECT_NEAR(
                std::atof(testsupport::ToolOutput({"ffprobe", "-v", "error", "-select_streams",
                                                   "v:0", "-show_entries", "stream=start_time",
                                                   "-of", "csv=p=0", file.string()},
                                                  nullptr, false)
                              .c_str()),
                0.0, 0.005);
            // Idle composers may have made and written frames after the press before the Stop came;
            // they stay, and the sound lasts as long.
            if (ms > 0) {
                EXPECT_NEAR(picture, between, 1.0 / 30 + 0.005) << "the picture ends at the Stop";
            }
            if (input) {
                EXPECT_NEAR(SoundSeconds(file), picture, 0.002) << "the sound ends with it";
            }
        }
}

// A composer that would grab after the Stop press (on a busy machine it gets its turn late)
// grabs nothing: a window that shows only after the press is in no frame, and the file ends
// with what was on the screen before it.
TEST_F(ScreenRecorderTest, NothingGrabbedAfterTheStopPressIsWritten) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 1000, 600);
    XSync(d, False);
    HeldGrabRecording recording([](double) {}, [] {});
    recording.held = 8;
    ScreenRecordingSettings settings = SmallRecording(dir_ / "stop.mp4", 0);
    settings.videoBitRate = 1000000;
    PrepareUntilReady(recording, settings);
    const auto pressed = std::chrono::steady_clock::now();
    settings.pressed = pressed;
    ASSERT_EQ(recording.Start(settings), ScreenRecording::Outcome::Recorded);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recording.reached && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(recording.reached);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double between =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    recording.Stop();
    // The grabs the other composers asked the X server for before the press are served first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Window after =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 180, 0, 0, 0xFFFFFF);
    XMapWindow(d, after);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recording.release = true;
    ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    XDestroyWindow(d, after);
    Desktop::CloseConnection(d);
    // The held slot and those after it (whose grabs wait for its grab, the grabs being made in
    // the order of the slots) go without pictures of their own: the one before them stays.
    // The picture before the press stays until it: the file lasts from press to press.
    EXPECT_NEAR(VideoSeconds(dir_ / "stop.mp4"), between, 0.05);
    const std::vector<unsigned char> rgb = DecodeFrames(dir_ / "stop.mp4", dir_ / "stop.rgb");
    const size_t frameBytes = size_t(320) * 180 * 3;
    ASSERT_GE(rgb.size(), frameBytes);
    for (size_t k = 0; k < rgb.size() / frameBytes; ++k)
        EXPECT_LT(rgb[k * frameBytes + (size_t(90) * 320 + 160) * 3], 100)
            << "frame " << k << " shows the window mapped after the Stop press";
}

namespace {

// A clock drawn on the screen: the milliseconds since it started, in Gray code, as 16 squares
// of 20 pixels in the top left corner of the root window, drawn anew every 2 ms on a connection
// of its own until it goes.
class ScreenClock {
public:
    static constexpr int kBits = 16, kSquare = 20;
    ScreenClock() : start_(std::chrono::steady_clock::now()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScreenClock() {
        quit_ = true;
        thread_.join();
    }
    // Milliseconds between the clock's start and `at`.
    [[nodiscard]] double Ms(std::chrono::steady_clock::time_point at) const {
        return std::chrono::duration<double, std::milli>(at - start_).count();
    }
    // The clock in a decoded 24-bit picture of the screen at 1:1, `width` pixels wide.
    static unsigned Read(const unsigned char* rgb, int width) {
        unsigned gray = 0;
        for (int i = 0; i < kBits; ++i)
            gray =
                gray << 1 |
                unsigned(
                    rgb[(size_t(kSquare / 2) * size_t(width) + size_t(i * kSquare + kSquare / 2)) *
                        3] > 128);
        unsigned value = 0;
        for (; gray; gray >>= 1)
            value ^= gray;
        return value;
    }

private:
    void Run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const Window root = DefaultRootWindow(d);
        GC white = XCreateGC(d, root, 0, nullptr), black = XCreateGC(d, root, 0, nullptr);
        XSetForeground(d, white, 0xFFFFFF);
        XSetForeground(d, black, 0x000000);
        while (!quit_) {
            const auto ms = unsigned(std::lround(Ms(std::chrono::steady_clock::now())));
            const unsigned gray = (ms ^ (ms >> 1)) & 0xFFFFu;
            for (int i = 0; i < kBits; ++i)
                XFillRectangle(d, root, (gray >> (kBits - 1 - i)) & 1 ? white : black, i * kSquare,
                               0, kSquare, kSquare);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XFreeGC(d, white);
        XFreeGC(d, black);
        XCloseDisplay(d);
    }
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// The time of each frame of a file's first video stream, in presentation order, as ffprobe
// reads them.
std::vector<double> FrameTimes(const fs::path& file) {
    const std::string out = testsupport::ToolOutput({"ffprobe", "-v", "error", "-select_streams",
                                                     "v:0", "-show_entries", "frame=pts_time",
                                                     "-of", "csv=p=0", file.string()},
                                                    nullptr, false);
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    return times;
}

// What the frames of a 320 x 180 recording of the screen clock show: each frame's slot time and
// the clock in it, both in milliseconds after the clock's start.
struct ClockFrame {
    double slotMs = 0, shownMs = 0;
};
std::vector<ClockFrame> ReadClockFrames(const fs::path& file, const fs::path& raw, double pressMs) {
    const std::vector<unsigned char> rgb = DecodeFrames(file, raw);
    const std::vector<double> times = FrameTimes(file);
    const size_t frameBytes = size_t(320) * 180 * 3;
    std::vector<ClockFrame> frames;
    const double start = times.empty() ? 0 : times[0];
    for (size_t k = 0; k < std::min(times.size(), rgb.size() / frameBytes); ++k) {
        // The clock counts milliseconds modulo 2^16: the value nearest the slot's time.
        const double slot = pressMs + (times[k] - start) * 1000.0;
        double shown = ScreenClock::Read(&rgb[k * frameBytes], 320);
        shown += std::round((slot - shown) / 65536.0) * 65536.0;
        frames.push_back({slot, shown});
    }
    return frames;
}

// A recording whose composers wait before the grabs of the given slots (all after the first
// when `every` is set), as a composer does that the scheduler runs late.
class LateGrabRecording final : public ScreenRecording {
public:
    using ScreenRecording::ScreenRecording;
    std::set<int64_t> lateSlots;
    bool every = false;
    std::chrono::milliseconds wait{0};

protected:
    void BeforeGrab(int64_t slot) override {
        if ((every && slot > 0) || lateSlots.count(slot)) std::this_thread::sleep_for(wait);
    }
};

// Records the screen clock for `seconds` with `recording` and reads its frames back.
// (`ended` is set by the recording's Ended call.)
std::vector<ClockFrame> RecordClock(LateGrabRecording& recording, const bool& ended,
                                    const fs::path& file, double seconds) {
    ScreenClock clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ScreenRecordingSettings settings = SmallRecording(file, seconds);
    PrepareUntilReady(recording, settings);
    settings.pressed = std::chrono::steady_clock::now();
    const double pressMs = clock.Ms(settings.pressed);
    if (recording.Start(settings) != ScreenRecording::Outcome::Recorded) return {};
    if (!RunToItsEnd(ended)) return {};
    if (recording.Finish() != ScreenRecording::Outcome::Recorded) return {};
    fs::path raw = file;
    raw.replace_extension(".rgb");
    return ReadClockFrames(file, raw, pressMs);
}

} // namespace

// Composers the scheduler runs late, one at a time: the slots after a late one are grabbed after
// it, so that no frame shows an earlier time than the frame before it. (Whether a frame shows
// the screen before its slot's time is not asked: on a busy machine the clock's own drawing
// falls behind.)
TEST_F(ScreenRecorderTest, FramesShowTheScreenInTimeOrderWhenAComposerRunsLate) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    bool ended = false;
    LateGrabRecording recording([](double) {}, [&ended] { ended = true; });
    recording.lateSlots = {3, 7, 12, 18, 25, 31};
    recording.wait = std::chrono::milliseconds(70);
    const std::vector<ClockFrame> frames = RecordClock(recording, ended, dir_ / "order.mp4", 1.5);
    ASSERT_GE(frames.size(), 20u);
    int backwards = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (k > 0 && frames[k].shownMs < frames[k - 1].shownMs) {
            ++backwards;
            ADD_FAILURE() << "frame " << k << " shows " << frames[k].shownMs << " ms after "
                          << frames[k - 1].shownMs << " ms";
        }
    }
    EXPECT_EQ(backwards, 0);
}

// Every composer gets its turn later than a slot may wait (as on a machine whose cores are all
// busy): the slots are still grabbed, in order, so the pictures follow the screen up to the end
// instead of the first one staying.
TEST_F(ScreenRecorderTest, ComposersThatAreAllLateStillShowTheScreenChangingUpToTheEnd) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    bool ended = false;
    LateGrabRecording recording([](double) {}, [&ended] { ended = true; });
    recording.every = true;
    recording.wait = std::chrono::milliseconds(180);
    const double seconds = 2.0;
    const std::vector<ClockFrame> frames =
        RecordClock(recording, ended, dir_ / "late.mp4", seconds);
    ASSERT_GE(frames.size(), 2u);
    double held = 0, from = frames[0].slotMs;
    for (size_t k = 1; k < frames.size(); ++k) {
        EXPECT_GE(frames[k].shownMs, frames[k - 1].shownMs) << "frame " << k;
        if (frames[k].shownMs != frames[k - 1].shownMs) {
            held = std::max(held, frames[k].slotMs - from);
            from = frames[k].slotMs;
        }
    }
    held = std::max(held, frames[0].slotMs + seconds * 1000.0 - from);
    // A grab every 180 ms on each of four composers: a picture stays well under half a second.
    EXPECT_LT(held, 600.0) << "the longest a picture stays, in ms";
    EXPECT_GT(frames.back().shownMs, frames[0].slotMs + seconds * 1000.0 - 600.0)
        << "the last frame shows the screen near the end";
}

// The window may get to a Stop press late (a busy machine): the file ends at the press, not when
// the window got to it; what was grabbed after the press and still waits is not written. A press
// from before the recording's own start (one that waited for the previous file) cancels it.
TEST_F(ScreenRecorderTest, AStopPressReadLateEndsTheFileAtThePressOrCancelsALaterStart) {
    SlowWriterHost slow(250); // the frames after the press still wait when it is read
    SetEngineServices(&slow);
    std::optional<soundtest::PrivateSink> sink;
    DeviceList inputs;
    DeviceIO* input = nullptr;
    if (SoundServerUp()) {
        sink.emplace();
        ListAudioDevices(inputs, 0, DeviceIO::kWasapi);
        input = LoopbackOf(inputs, *sink);
        ASSERT_NE(input, nullptr) << "the private sink's loopback";
    }
    ScreenRecording recording([](double) {}, [] {});
    ScreenRecordingSettings settings = SmallRecording(dir_ / "late.mp4", 0);
    settings.input = input;
    PrepareUntilReady(recording, settings);
    settings.pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(recording.Start(settings), ScreenRecording::Outcome::Recorded);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    recording.Stop(settings.pressed + std::chrono::milliseconds(400));
    EXPECT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    const std::vector<double> times = *slow.times;
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0.0);
    // Slot 12 holds the press: the last picture lasts to it, nothing after it is written.
    EXPECT_NEAR(times.back(), 0.4, 1e-9);
    EXPECT_EQ(SlotsOf(times).size(), times.size());
    EXPECT_TRUE(fs::exists(dir_ / "late.mp4"));
    if (input) {
        // The sound lasts exactly as long as the pictures: what came in while the frames after
        // the press waited for the writer is not written.
        int rate = 0, channels = 0, bits = 0;
        input->GetFormat(rate, channels, bits);
        ASSERT_GT(rate, 0);
        EXPECT_EQ(slow.sound->load(), std::llround((times.back() + 1.0 / 30) * rate));
    }

    settings.path = (dir_ / "cancelled.mp4").wstring();
    settings.pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(recording.Start(settings), ScreenRecording::Outcome::Recorded);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recording.Stop(settings.pressed - std::chrono::milliseconds(50));
    EXPECT_EQ(recording.Finish(), ScreenRecording::Outcome::Cancelled);
    SetEngineServices(&host_);
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.mp4"));
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find("cancelled"), std::string::npos)
            << entry.path() << " was left behind";
}

// An encoder that falls behind gets the slots spread evenly: one at least every stride slots
// (1 + queued / kThinStep), counted from the last one grabbed, however the queue changes between
// them and after slots that went without a frame.
TEST(ScreenRecordingThinning, PicturesStayEvenWhileTheQueueChanges) {
    const struct {
        const char* name;
        int (*queued)(int64_t slot);
        int64_t longestGap;
    } cases[] = {
        {"steady", [](int64_t) { return 30; }, 3},
        {"stride 3 and 4 in turn", [](int64_t s) { return s % 2 ? 36 : 35; }, 4},
        {"rising to a full queue", [](int64_t s) { return int(s / 5); }, 5},
        {"short", [](int64_t s) { return int(s % 5); }, 1},
    };
    for (const auto& c : cases) {
        ScreenRecording::Thinning thin;
        int64_t last = 0;
        thin.Took(0);
        for (int64_t slot = 1; slot < 300; ++slot) {
            const int queued = c.queued(slot);
            if (!thin.Wanted(slot, queued)) continue;
            // Asked again before it is handed out (no composer was free): still wanted.
            EXPECT_TRUE(thin.Wanted(slot, queued)) << c.name;
            thin.Took(slot);
            const int64_t stride = 1 + queued / ScreenRecording::kThinStep;
            EXPECT_LE(slot - last, c.longestGap) << c.name << " slot " << slot;
            EXPECT_GE(slot - last, stride) << c.name << " slot " << slot;
            last = slot;
        }
        EXPECT_GE(last, 300 - c.longestGap) << c.name;
    }
    // After slots that went without a frame (the clock was late), the next one is grabbed.
    ScreenRecording::Thinning thin;
    thin.Took(10);
    EXPECT_TRUE(thin.Wanted(40, 59));
}

// The Stop press returns the window at once: the frames still queued are written and the file
// finished in the background, and the dialog says so. A press meanwhile says it waits and
// starts its recording once the file is complete.
TEST_F(ScreenRecorderTest, StopAnswersAtOnceAndAPressWhileTheFileIsFinishedWaitsForIt) {
    SlowWriterHost slow(60); // a picture takes two slots: frames queue up
    SetEngineServices(&slow);
    Boxes boxes(MsgResult::Yes); // the second recording replaces the first file
    TScreenRecorderForm form(nullptr);
    const auto runFor = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
    };
    WaitUntilReady(form);
    form.RecordClick(false);
    ASSERT_TRUE(form.IsRecording());
    runFor(600);
    QTest::mouseClick(form.Record, Qt::LeftButton); // Stop
    EXPECT_FALSE(form.IsRecording());
    ASSERT_TRUE(form.IsFinishing()) << "frames wait for the writer after the press";
    EXPECT_FALSE(form.Elapsed->isHidden());
    EXPECT_EQ(form.Elapsed->text(), QStringLiteral("Finishing..."));
    EXPECT_FALSE(form.Record->isChecked());
    EXPECT_TRUE(form.OkButton()->isEnabled());
    EXPECT_FALSE(fs::exists(dir_ / "Cap.mp4")) << "the file takes its name once complete";

    QTest::mouseClick(form.Record, Qt::LeftButton); // Record again
    EXPECT_FALSE(form.IsRecording());
    EXPECT_TRUE(form.Record->isChecked());
    EXPECT_EQ(form.Elapsed->text(), QStringLiteral("Finishing..."));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!form.IsRecording() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(form.IsRecording()) << "the press starts its recording once the file is complete";
    // The first recording's frames were all written after its Stop press: its times ran to it.
    ASSERT_EQ(slow.runs.size(), 2u);
    const std::vector<double>& times = *slow.runs[0];
    ASSERT_GT(times.size(), 1u);
    EXPECT_GT(times.back(), 0.45) << times.size() << " frames";
    runFor(300);
    form.RecordClick(false);
    WaitUntilFinished(form);
    SetEngineServices(&host_);
    EXPECT_TRUE(fs::exists(dir_ / "Cap.mp4"));
    ASSERT_EQ(boxes.texts.size(), 1u) << "only the question whether to replace the first file";
    EXPECT_NE(boxes.texts[0].find(L"already exists"), std::wstring::npos);
}

namespace {

// What the process holds: its threads and resident memory (MB).
struct Holdings {
    int threads = 0;
    double residentMb = 0;
    std::string names; // the threads' names, as the system lists them
};

Holdings Held() {
    Holdings h;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) h.threads = std::atoi(line.c_str() + 8);
        if (line.starts_with("VmRSS:")) h.residentMb = std::atof(line.c_str() + 6) / 1024.0;
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        h.names += "[" + name + "]";
    }
    return h;
}

} // namespace

// Opened with 2160p stored, the dialog paints first: until its first paint the 3840 x 2160
// preview holds no memory of its own (only what the scroll box shows is ever drawn, after the
// paint), and the preview then shows the screen where the scroll box shows it.
TEST_F(ScreenRecorderOnX, OpeningAt2160pHoldsNoPicturesBeforeTheFirstPaint) {
    BXRegistry(L"Screen Recorder").WriteString(L"Resolution", L"2160p (3840 x 2160, UHD)");
    const auto opening = [](TScreenRecorderForm& form) {
        // The resident size when the preview first paints, before its pixels are drawn.
        double atPaint = 0;
        struct PaintWatch : QObject {
            double* at = nullptr;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && *at == 0) *at = Held().residentMb;
                return false;
            }
        } paints;
        paints.at = &atPaint;
        form.findChild<QWidget*>(QStringLiteral("Image"))->installEventFilter(&paints);
        form.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return atPaint != 0; }, 30000));
        return atPaint;
    };
    {
        // One opening first: what the toolkit and the libraries make once a process is not ours.
        TScreenRecorderForm first(nullptr);
        opening(first);
        WaitUntilReady(first);
    }
    QApplication::processEvents();
    const double before = Held().residentMb;
    TScreenRecorderForm form(nullptr);
    const double grown = opening(form) - before;
    // A whole picture of the output's size is 33 MB.
    EXPECT_LT(grown, 12.0) << "MB resident before the first paint";
    // The preview then shows the screen: a white window where the scroll box shows the middle of
    // the 1920 x 1080 screen, centred in the output.
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const Window patch =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 1100, 600, 200, 200, 0, 0, 0xFFFFFF);
    XMapWindow(d, patch);
    XSync(d, False);
    form.ScrollBox->ensureVisible(960 + 1200, 540 + 700, 10, 10);
    const auto patchShown = [&form] {
        form.ComposeFrameAndWait();
        auto* image = form.findChild<QWidget*>(QStringLiteral("Image"));
        const QImage shown = image->grab(QRect(960 + 1200, 540 + 700, 1, 1)).toImage();
        return qGray(shown.pixel(0, 0)) > 200;
    };
    EXPECT_TRUE(QTest::qWaitFor(patchShown, 30000)) << "the preview shows the screen";
    XDestroyWindow(d, patch);
    Desktop::CloseConnection(d);
}

TEST_F(ScreenRecorderTest, RecordingsOneAfterAnotherLeaveNothingBehindAndKeepTheColours) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const std::vector<Window> patches = ShowPatches(d, 40, 160, 120);

    ScreenRecordingSettings settings;
    settings.width = 1280; // larger pictures make anything left behind plain
    settings.height = 720;
    settings.videoBitRate = 8000000;
    settings.area = {0, 0, 1280, 720};
    settings.compose.pip = false;
    settings.compose.magnify = false;
#if defined(__SANITIZE_THREAD__)
    settings.stopAfterSeconds = 1.5; // the sanitizer's composing takes several times as long
#else
    settings.stopAfterSeconds = 0.5;
#endif
    std::vector<Holdings> after;
    // A thread made and ended first: a runtime that starts a helper thread of its own with the
    // process's first thread (the thread sanitizer does) has it before the count.
    std::thread([] {}).join();
    const Holdings before = Held();
    bool ended = false;
    auto recording = std::make_unique<ScreenRecording>([](double) {}, [&ended] { ended = true; });
    for (int run = 0; run < 3; ++run) {
        ended = false;
        settings.path = (dir_ / ("run" + std::to_string(run) + ".mp4")).wstring();
        ASSERT_EQ(StartPrepared(*recording, settings), ScreenRecording::Outcome::Recorded);
        // The dialog's preview asks for pictures all along, as its timer does.
        QImage preview;
        int previews = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (recording->TakePicture(preview)) {
                ++previews;
                ASSERT_EQ(preview.size(), QSize(1280, 720));
                EXPECT_EQ(preview.pixel(100, 100) & 0xFFFFFFu, 0xFF0000u) << "the red patch";
            }
        }
        ASSERT_TRUE(ended);
        EXPECT_GT(previews, 2);
        ASSERT_EQ(recording->Finish(), ScreenRecording::Outcome::Recorded);
        ASSERT_GT(recording->FramesWritten(), 1);
        after.push_back(Held());
    }
    // The prepared pictures: planes for two seconds and five composed pictures, about 108 MB.
    EXPECT_LT(recording->PreparedBytes(), size_t(120) << 20);
    recording.reset();
    const Holdings gone = Held();
    for (const Window w : patches)
        XDestroyWindow(d, w);
    Desktop::CloseConnection(d);
    // Each recording ends its threads and hands back the encoder's memory, and the next one
    // reuses the prepared pictures (pictures kept by the allocator added 60 to 100 MB a
    // recording): what the process holds stays level from one recording to the next, and when
    // the recorder goes the pictures go too, but for the libraries loaded by the first and a
    // little of the allocator's own.
    // Under a sanitizer the resident size says nothing of ours: freed blocks wait in the address
    // sanitizer's quarantine, and the thread sanitizer's shadow grows with what is touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool measured = false;
#else
    const bool measured = true;
#endif
    for (size_t run = 1; run < after.size(); ++run) {
        EXPECT_EQ(after[run].threads, after[0].threads) << run << ": " << after[run].names;
        if (measured) {
            EXPECT_LT(after[run].residentMb, after[run - 1].residentMb + 32) << run;
        }
    }
    EXPECT_EQ(gone.threads, before.threads) << before.names << " before, " << gone.names;
    if (measured) {
        EXPECT_LT(gone.residentMb, before.residentMb + 64);
    }

    // The colours of the last file as ffmpeg decodes them, in the middle of each patch.
    const std::vector<unsigned char> rgb = DecodeFrames(dir_ / "run2.mp4", dir_ / "run2.rgb");
    const size_t frameBytes = size_t(1280) * 720 * 3;
    ASSERT_GE(rgb.size(), frameBytes);
    const unsigned char* frame = &rgb[rgb.size() / frameBytes / 2 * frameBytes];
    for (int i = 0; i < 4; ++i) {
        const unsigned char* px = frame + (size_t(100) * 1280 + size_t(100 + 160 * i)) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], int((kPatchColours[i] >> (16 - 8 * c)) & 0xFF), 6)
                << "patch " << i << " channel " << c;
    }
}

TEST_F(ScreenRecorderTest, ARecordingStoppedAtOnceStillHoldsItsFirstFrame) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    ScreenRecording recording([](double) {}, [] {});
    ScreenRecordingSettings settings;
    settings.path = (dir_ / "at once.mp4").wstring();
    settings.width = 320;
    settings.height = 180;
    settings.videoBitRate = 1000000;
    settings.area = {0, 0, 320, 180};
    settings.pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(recording.Start(settings), ScreenRecording::Outcome::Recorded);
    // Unprepared: stopped before its pictures are made (while the writer started, slots came).
    const double stopped =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - settings.pressed).count();
    recording.Stop();
    ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    // The first picture, kept to the slot of the Stop press.
    const int due = int(std::floor(stopped * 30)) + 1;
    EXPECT_GE(recording.FramesWritten(), 1);
    EXPECT_NEAR(recording.FramesWritten(), due, 1);
    const std::string frames = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames,width,height", "-of", "csv=p=0", (dir_ / "at once.mp4").string()},
        nullptr, false);
    EXPECT_EQ(frames.substr(0, frames.find_last_not_of("\r\n") + 1),
              "320,180," + std::to_string(recording.FramesWritten()));
}

namespace {

// What ffprobe reads of a file's first stream of a kind ("v" or "a"): its entries, comma
// separated.
std::string Probed(const fs::path& file, const char* kind, const char* entries) {
    std::string out = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", std::string(kind) + ":0",
         "-show_entries", std::string("stream=") + entries, "-of", "csv=p=0", file.string()},
        nullptr, false);
    return out.substr(0, out.find_last_not_of("\r\n ,") + 1);
}

// The length of a file's first stream of a kind in seconds: its duration, or where the container
// keeps none per stream (Matroska), the stream's DURATION tag.
double StreamSeconds(const fs::path& file, const char* kind) {
    const double seconds = std::atof(Probed(file, kind, "duration").c_str());
    if (seconds > 0) return seconds;
    const std::string tag = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0", "-show_entries",
         "stream_tags=DURATION", "-of", "csv=p=0", file.string()},
        nullptr, false);
    int h = 0, m = 0;
    double sec = 0;
    return std::sscanf(tag.c_str(), "%d:%d:%lf", &h, &m, &sec) == 3 ? h * 3600.0 + m * 60.0 + sec
                                                                    : 0.0;
}

} // namespace

// Each writer with the small, odd and tiny sizes a recording may be given, without sound, with
// the dialog's bit rate and with the writer's own: the file holds every frame written at the
// size (made even where the codec needs it), and its sound lasts as long as its picture. What a
// file type cannot hold (a size, the input's rate or channels) is refused before anything
// starts, with its reason, and leaves no file; the same recording then records.
TEST_F(ScreenRecorderTest, EveryWriterRecordsEverySizeWithAndWithoutSoundOrRefusesAtTheStart) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const bool sound = SoundServerUp();
    std::optional<soundtest::PrivateSink> stereo, fast, wide;
    DeviceList inputs;
    DeviceIO *stereoIn = nullptr, *fastIn = nullptr, *wideIn = nullptr;
    if (sound) {
        stereo.emplace(44100, 2);
        fast.emplace(96000, 2);
        wide.emplace(48000, 6);
        ListAudioDevices(inputs, 0, DeviceIO::kWasapi);
        stereoIn = LoopbackOf(inputs, *stereo);
        fastIn = LoopbackOf(inputs, *fast);
        wideIn = LoopbackOf(inputs, *wide);
        ASSERT_TRUE(stereoIn && fastIn && wideIn) << "the private sinks' loopbacks";
    }
    auto settingsFor = [&](const std::string& name, int width, int height, DeviceIO* input,
                           int kbps) {
        ScreenRecordingSettings settings = SmallRecording(dir_ / name, 0.3);
        settings.width = width;
        settings.height = height;
        settings.videoBitRate = 1000000;
        settings.input = input;
        settings.audioBitRate = kbps * 1000;
        return settings;
    };
    auto files = [&] {
        int n = 0;
        for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir_))
            ++n;
        return n;
    };
    const int before = files();
    struct Sound {
        DeviceIO* input;
        int kbps; // 0: the writer's own
        int channels;
    };
    std::vector<Sound> sounds{{nullptr, 0, 0}};
    if (sound) sounds.insert(sounds.end(), {{stereoIn, 128, 2}, {stereoIn, 0, 2}});
    for (const std::string type : {"mp4", "wmv", "webm"})
        for (const QSize size : {QSize(320, 180), QSize(16, 16), QSize(17, 15)})
            for (const Sound& s : sounds) {
                const std::string name = type + "-" + std::to_string(size.width()) + "x" +
                                         std::to_string(size.height()) + "-" +
                                         std::to_string(s.channels) + "ch-" +
                                         std::to_string(s.kbps) + "." + type;
                SCOPED_TRACE(name);
                bool ended = false;
                ScreenRecording recording([](double) {}, [&ended] { ended = true; });
                ASSERT_EQ(StartPrepared(recording, settingsFor(name, size.width(), size.height(),
                                                               s.input, s.kbps)),
                          ScreenRecording::Outcome::Recorded)
                    << Text::ToUtf8(recording.Refusal());
                ASSERT_TRUE(RunToItsEnd(ended));
                ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
                const fs::path file = dir_ / name;
                // 4:2:0 in MP4 and WMV takes even sides; VP8 keeps odd ones.
                const int width = type == "webm" ? size.width() : size.width() & ~1;
                const int height = type == "webm" ? size.height() : size.height() & ~1;
                EXPECT_EQ(Probed(file, "v", "width,height,nb_read_frames"),
                          std::to_string(width) + "," + std::to_string(height) + "," +
                              std::to_string(recording.FramesWritten()));
                const double picture = StreamSeconds(file, "v");
                EXPECT_GE(picture, 0.3 - 1e-6);
                EXPECT_LE(picture, 0.3 + 3.0 / 30);
                if (s.input) {
                    EXPECT_EQ(Probed(file, "a", "channels"), std::to_string(s.channels));
                    EXPECT_NEAR(StreamSeconds(file, "a"), picture, 0.05)
                        << "the sound lasts as long";
                } else {
                    EXPECT_EQ(Probed(file, "a", "channels"), "") << "no sound stream";
                }
            }
    EXPECT_EQ(files(), before + 3 * 3 * int(sounds.size())) << "one file each, no partial file";

    // Refused before anything starts, with the reason.
    struct Refused {
        const char* type;
        int width, height;
        DeviceIO* input;
        int kbps;
        const wchar_t* reason;
    };
    std::vector<Refused> refused{{"mp4", 1, 180, nullptr, 0, L"2 pixels"},
                                 {"webm", 320, 1, nullptr, 0, L"2 pixels"},
                                 {"wmv", 0, 0, nullptr, 0, L"2 pixels"}};
    if (sound)
        refused.insert(refused.end(), {{"mp4", 320, 180, fastIn, 128, L"96000 Hz"},
                                       {"wmv", 320, 180, fastIn, 128, L"96000 Hz"},
                                       {"webm", 320, 180, fastIn, 128, L"96000 Hz"},
                                       {"mp4", 320, 180, wideIn, 128, L"6 channels"},
                                       {"wmv", 320, 180, wideIn, 128, L"6 channels"}});
    for (const Refused& r : refused) {
        const std::string name = std::string("refused.") + r.type;
        SCOPED_TRACE(name + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
                     std::to_string(r.kbps));
        bool ended = false;
        ScreenRecording recording([](double) {}, [&ended] { ended = true; });
        ScreenRecordingSettings settings = settingsFor(name, r.width, r.height, r.input, r.kbps);
        EXPECT_EQ(recording.Start(settings), ScreenRecording::Outcome::NotSupported);
        EXPECT_NE(recording.Refusal().find(r.reason), std::wstring::npos)
            << Text::ToUtf8(recording.Refusal());
        EXPECT_FALSE(recording.Active());
        EXPECT_EQ(files(), before + 3 * 3 * int(sounds.size())) << "nothing left behind";
        if (!r.input || r.input != fastIn) continue;
        // The same recording with an input the type holds records.
        settings.input = stereoIn;
        ASSERT_EQ(StartPrepared(recording, settings), ScreenRecording::Outcome::Recorded);
        ASSERT_TRUE(RunToItsEnd(ended));
        ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
        EXPECT_EQ(Probed(dir_ / name, "a", "sample_rate,channels"), "44100,2");
        fs::remove(dir_ / name);
    }
    // Six channels in WebM, which Vorbis holds.
    if (sound) {
        bool ended = false;
        ScreenRecording recording([](double) {}, [&ended] { ended = true; });
        ASSERT_EQ(StartPrepared(recording, settingsFor("wide.webm", 320, 180, wideIn, 128)),
                  ScreenRecording::Outcome::Recorded);
        ASSERT_TRUE(RunToItsEnd(ended));
        ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
        EXPECT_EQ(Probed(dir_ / "wide.webm", "a", "sample_rate,channels"), "48000,6");
    }
}

TEST_F(ScreenRecorderTest, AClickWithNoDelayDrawsItsRingWhereItWentDown) {
    if (!testsupport::HaveTool("xdotool") || !testsupport::HaveTool("ffmpeg"))
        GTEST_SKIP() << "xdotool or ffmpeg missing";
    // The screen is black (Xvfb -br): the only red is the ring. The pointer is moved on a
    // connection kept open (this server puts it back when the client that moved it leaves).
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const auto moveTo = [d](int x, int y) {
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
    };
    moveTo(80, 60);
    ScreenRecording recording([](double) {}, [] {});
    ScreenRecordingSettings settings = SmallRecording(dir_ / "click.mp4", 0);
    settings.videoBitRate = 2000000;
    settings.compose.clickAnimation = true;
    settings.compose.clickSize = 60;
    settings.compose.clickColour = 0xFFFF0000;
    ASSERT_EQ(StartPrepared(recording, settings), ScreenRecording::Outcome::Recorded);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Down and up with no delay between, then the pointer moves away before the ring has grown.
    ASSERT_EQ(testsupport::Tool({"xdotool", "mousedown", "1", "mouseup", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    moveTo(250, 140);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    recording.Stop();
    ASSERT_EQ(recording.Finish(), ScreenRecording::Outcome::Recorded);
    Desktop::CloseConnection(d);

    const std::string raw = (dir_ / "click.rgb").string();
    std::vector<std::string> decode =
        testsupport::Words({"ffmpeg", "-v", "error", "-i", (dir_ / "click.mp4").string()},
                           "-fps_mode passthrough -f rawvideo -pix_fmt rgb24");
    decode.push_back(raw);
    ASSERT_EQ(testsupport::Tool(decode, "/dev/null", "/dev/null"), 0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(f)), {});
    const size_t frameBytes = 320 * 180 * 3;
    const int decoded = int(pixels.size() / frameBytes);
    ASSERT_GT(decoded, 20);
    // Red pixels within 40 pixels of a place.
    const auto reds = [&](int k, int cx, int cy) {
        int n = 0;
        for (int y = std::max(0, cy - 40); y < std::min(180, cy + 40); ++y)
            for (int x = std::max(0, cx - 40); x < std::min(320, cx + 40); ++x) {
                const unsigned char* p =
                    &pixels[size_t(k) * frameBytes + (size_t(y) * 320 + x) * 3];
                n += p[0] > 150 && p[1] < 90 && p[2] < 90;
            }
        return n;
    };
    EXPECT_EQ(reds(0, 80, 60), 0) << "no ring before the press";
    int most = 0, away = 0;
    for (int k = 0; k < decoded; ++k) {
        most = std::max(most, reds(k, 80, 60));
        away = std::max(away, reds(k, 250, 140));
    }
    EXPECT_GT(most, 40) << "the ring grows where the button went down";
    EXPECT_EQ(away, 0) << "and not where the pointer went after";
}

// The capture targets are listed while the dialog goes on: a window that appears is offered
// within the list's next refresh, choosing it by keyboard in "Capture area" captures just that
// window, and the preview shows it; a window that goes leaves the list.
TEST_F(ScreenRecorderOnX, AWindowChosenByKeyboardIsWhatThePreviewShows) {
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const ::Window root = DefaultRootWindow(d);
    const ::Window target =
        XCreateSimpleWindow(d, root, 200, 120, 320, 240, 0, 0, 0x20C040ul); // green
    XStoreName(d, target, "cmtarget window");
    XMapRaised(d, target);
    XSync(d, False);

    TScreenRecorderForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto runUntil = [](auto&& done) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !done() && std::chrono::steady_clock::now() < until;)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    const auto listed = [&form] {
        for (int i = 0; i < form.Windows->count(); ++i)
            if (form.Windows->itemText(i).startsWith(QStringLiteral("cmtarget window ("))) return i;
        return -1;
    };
    ASSERT_TRUE(runUntil([&] { return listed() >= 0; })) << "the window is offered";
    EXPECT_EQ(form.Windows->itemText(0), QStringLiteral("All Displays"));
    EXPECT_EQ(form.Windows->itemText(form.Windows->count() - 1), QStringLiteral("< Custom >"));

    // Typed into the box as a user picks an item by its first letters.
    form.Windows->setFocus();
    QTest::keyClicks(form.Windows, QStringLiteral("cmt"));
    ASSERT_EQ(form.Windows->currentIndex(), listed());
    EXPECT_EQ(form.AreaLeft->value(), 200);
    EXPECT_EQ(form.AreaTop->value(), 120);
    EXPECT_EQ(form.AreaWidth->value(), 320);
    EXPECT_EQ(form.AreaHeight->value(), 240);
    // Chosen otherwise than by the list or the keys (a screen reader, the program), the target
    // sets the area the same; an area set by a screen reader's value makes it the custom one,
    // and the window chosen again takes its own area back.
    EXPECT_EQ(testsupport::UserOnlyControls(&form), QStringList{});
    EXPECT_EQ(testsupport::ClickOnlyButtons(&form), QStringList{});
    // A screen reader's toggle (no click) turns the magnifier and its settings, and the inset,
    // on and off as a key does.
    for (const testsupport::Press how :
         {testsupport::Press::ScreenReader, testsupport::Press::Space}) {
        SCOPED_TRACE(testsupport::PressName(how));
        const bool magnify = form.Magnify->isChecked(), inset = form.PIP->isChecked();
        ASSERT_TRUE(testsupport::PressButton(form.Magnify, how));
        ASSERT_TRUE(testsupport::PressButton(form.PIP, how));
        EXPECT_EQ(form.Magnify->isChecked(), !magnify);
        EXPECT_EQ(form.MagnifySize->isEnabled(), !magnify);
        EXPECT_EQ(form.PIP->isChecked(), !inset);
    }
    // The base file name shows its path: no tip of its own; a screen reader says how to change it.
    EXPECT_EQ(testsupport::TipsOutsideTheRule(&form), QStringList{});
    EXPECT_EQ(form.Folder->toolTip(), QString());
    EXPECT_FALSE(form.Folder->accessibleDescription().isEmpty());
    const Desktop::Rect all = Desktop::VirtualScreen();
    const QRect everything(all.left, all.top, all.Width(), all.Height());
    form.Windows->setCurrentIndex(0);
    EXPECT_EQ(QRect(form.AreaLeft->value(), form.AreaTop->value(), form.AreaWidth->value(),
                    form.AreaHeight->value()),
              everything);
    ASSERT_TRUE(testsupport::ReaderSetValue(form.AreaLeft, 210));
    EXPECT_EQ(form.Windows->currentIndex(), form.Windows->count() - 1);
    EXPECT_EQ(form.AreaLeft->value(), 210);
    EXPECT_EQ(form.AreaLeftTrack->value(), 210);
    form.Windows->setCurrentIndex(listed());
    EXPECT_EQ(QRect(form.AreaLeft->value(), form.AreaTop->value(), form.AreaWidth->value(),
                    form.AreaHeight->value()),
              QRect(200, 120, 320, 240));
    // Brought over the dialog, the window is what the preview shows: its middle is the
    // window's green.
    XRaiseWindow(d, target);
    XSync(d, False);
    const auto middleIsGreen = [&form] {
        form.ComposeFrameAndWait();
        const QImage& p = form.Picture();
        const QRgb c = p.pixel(p.width() / 2, p.height() / 2);
        return qGreen(c) > 0xB0 && qRed(c) < 0x40 && qBlue(c) < 0x60;
    };
    EXPECT_TRUE(runUntil(middleIsGreen)) << "the preview shows the chosen window";

    XDestroyWindow(d, target);
    XSync(d, False);
    EXPECT_TRUE(runUntil([&] { return listed() < 0; })) << "a window that went leaves the list";
    Desktop::CloseConnection(d);
}

// While the mouse is over the inset's place (the selection over the preview) or over the
// preview itself, the inset shows black; elsewhere it shows the screen around the pointer.
TEST_F(ScreenRecorderOnX, InsetIsBlackWhileTheMouseIsOverItsPlaceOrThePreview) {
    TScreenRecorderForm form(nullptr);
    form.show();
    form.PIP->setChecked(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The controls by their names (their classes are the dialog's own).
    auto* place = form.findChild<QWidget*>(QStringLiteral("PIPSize"));
    auto* preview = form.findChild<QWidget*>(QStringLiteral("Image"));
    ASSERT_TRUE(place && preview);
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const auto insetIsBlack = [&](QPoint at) {
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, at.x(), at.y());
        XSync(d, False);
        QApplication::processEvents();
        form.ComposeFrameAndWait();
        const QRect r = place->geometry();
        const QImage& picture = form.Picture();
        int dark = 0, all = 0;
        for (int y = r.top() + 2; y < r.bottom() - 2; y += 3)
            for (int x = r.left() + 2; x < r.right() - 2; x += 3, ++all)
                dark += picture.pixel(x, y) == 0xFF000000u;
        return dark == all;
    };
    EXPECT_TRUE(insetIsBlack(place->mapToGlobal(place->rect().center())))
        << "over the inset's place";
    const QRect image(preview->mapToGlobal(QPoint(0, 0)), preview->size());
    EXPECT_TRUE(insetIsBlack(QPoint(image.left() + 5, image.top() + 5))) << "over the preview";
    EXPECT_FALSE(insetIsBlack(form.mapToGlobal(QPoint(form.width() - 5, form.height() - 5))))
        << "elsewhere the inset shows the dialog around the pointer";
    Desktop::CloseConnection(d);
}

TEST_F(ScreenRecorderTest, RecordButtonWithHideCheckedOnlyExplainsTheHotKey) {
    BXRegistry(L"Screen Recorder").WriteBool(L"Hide", true);
    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    form.RecordClick(true);
    EXPECT_FALSE(form.IsRecording());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"The \"Hide Clipmere when recording\" setting is checked.  Use the "
                              L"hot key to start and stop recording.");
    EXPECT_FALSE(fs::exists(dir_ / "Cap.mp4"));
}

// With "No audio" only the two labels grey; the quality box and the volume bar keep their state.
TEST_F(ScreenRecorderTest, NoAudioGreysOnlyTheQualityAndVolumeLabels) {
    TScreenRecorderForm form(nullptr);
    form.AudioInput->setCurrentIndex(0);
    EXPECT_FALSE(form.LQ->isEnabled());
    EXPECT_FALSE(form.LVolume->isEnabled());
    EXPECT_TRUE(form.AudioQuality->isEnabled());
    EXPECT_TRUE(form.Volume->isEnabled());
    if (form.AudioInput->count() > 1) {
        form.AudioInput->setCurrentIndex(1);
        EXPECT_TRUE(form.LQ->isEnabled());
        EXPECT_TRUE(form.LVolume->isEnabled());
        form.AudioInput->setCurrentIndex(0);
        EXPECT_FALSE(form.LQ->isEnabled());
        EXPECT_TRUE(form.AudioQuality->isEnabled());
    }
}

TEST_F(ScreenRecorderTest, HotKeysToggleTheOverlaysAndStartAndStopRecording) {
    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    form.PIP->setChecked(false);
    form.HotKey('P');
    EXPECT_TRUE(form.PIP->isChecked());
    form.HotKey('M');
    EXPECT_TRUE(form.Magnify->isChecked());
    // The record key starts a recording from the event loop; a second press stops it. (A press
    // before the dialog has made what a recording needs waits for it, and a second press then
    // cancels: that road has a test of its own.)
    WaitUntilReady(form);
    QTimer::singleShot(500, &form, [&form] { form.HotKey('R'); });
    form.HotKey('R');
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!form.IsRecording() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents();
    while (form.IsRecording() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents();
    EXPECT_FALSE(form.IsRecording());
    WaitUntilFinished(form);
    EXPECT_GT(form.FramesWritten(), 0);
    EXPECT_TRUE(fs::exists(dir_ / "Cap.mp4"));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ScreenRecorderTest, ALoopbackInputNeitherDelaysThePictureNorEndsBeforeIt) {
    if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("paplay") ||
        !testsupport::HaveTool("sox"))
        GTEST_SKIP() << "ffmpeg, paplay or sox missing";
    soundtest::PrivateSink sink;
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(MakeTone(tone, 6));
    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    ASSERT_TRUE(ChooseLoopbackOf(form, sink));
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    // The tone plays before the recording starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    form.StopAfterSeconds = 2.0;
    RecordUntilStopped(form);
    ASSERT_TRUE(boxes.texts.empty()) << QString::fromStdWString(boxes.texts[0]).toStdString();
    // The picture and the sound start at the press (the input runs from the moment it was
    // chosen: a sound server hands over a new stream's first block only a second or more after
    // it starts). The sound ends with the last frame.
    const std::vector<float> sound = DecodeSound(dir_ / "Cap.mp4", dir_ / "sound.f32");
    EXPECT_NEAR(double(sound.size()) / 44100.0, VideoSeconds(dir_ / "Cap.mp4"), 0.03);
    // A sine at half scale has an RMS of 0.35 (more once ffmpeg mixes both channels into one).
    EXPECT_GT(Rms(sound, 882, 44100 / 5 - 882), 0.25) << "the tone from the press on";
    EXPECT_GT(Rms(sound, 44100 * 3 / 2, 22050), 0.25);
}

// A marker shown at the press and removed 0.1 s later, Stop pressed 0.1 s after that: the file
// begins with the marker and ends without it, as long as the time between the presses, its
// sound (when an input is chosen) as long as its picture. At 1080p, whose pictures take the
// most making. Under the thread sanitizer, which makes composing a 1080p picture several times
// slower, the marker shows for 0.5 s and Stop comes 0.5 s after: a frame is then grabbed
// between the two as it is in 0.1 s without it.
TEST_F(ScreenRecorderTest, AMarkerShownOnlyAtThePressIsInTheFile) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kStep = 500; // ms
#else
    constexpr int kStep = 100;
#endif
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg missing";
    BXRegistry(L"Screen Recorder").WriteString(L"Resolution", L"1080p (1920 x 1080 HD)");
    const bool sound = SoundServerUp();
    std::optional<soundtest::PrivateSink> sink;
    if (sound) sink.emplace();
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 600, 400);
    for (const bool withSound : {false, true}) {
        if (withSound && !sound) continue;
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        Boxes boxes;
        TScreenRecorderForm form(nullptr);
        if (withSound) {
            const QString id = QString::fromStdString(sink->name);
            for (int i = 1; i < form.AudioInput->count(); ++i)
                if (form.AudioInput->itemText(i).startsWith(QStringLiteral("LOOPBACK ")) &&
                    form.AudioInput->itemText(i).contains(id))
                    form.AudioInput->setCurrentIndex(i);
            ASSERT_GT(form.AudioInput->currentIndex(), 0);
        }
        WaitUntilReady(form);
        const Window marker =
            XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 100, 100, 0, 0, 0xFFFFFF);
        XMapWindow(d, marker);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto runFor = [](int ms) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::AllEvents, 2);
        };
        fs::remove(dir_ / "Cap.mp4");
        const auto pressed = std::chrono::steady_clock::now();
        QTest::mouseClick(form.Record, Qt::LeftButton);
        ASSERT_TRUE(form.IsRecording());
        runFor(kStep);
        XDestroyWindow(d, marker);
        XSync(d, False);
        runFor(kStep);
        // A machine too busy to compose a frame in that time (a sanitizer's build beside other
        // work) has written none since the marker went: the Stop waits, as a user would, until
        // the preview shows the screen without it.
        const auto markerShown = [&form] {
            const QImage& picture = form.Picture();
            return picture.width() >= 1920 && picture.height() >= 1080 &&
                   qGray(picture.pixel(640 + 150, 300 + 150)) > 200;
        };
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             markerShown() && std::chrono::steady_clock::now() < until;)
            runFor(20);
        ASSERT_FALSE(markerShown()) << "no frame was composed after the marker went";
        const double between =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        QTest::mouseClick(form.Record, Qt::LeftButton); // Stop
        ASSERT_FALSE(form.IsRecording());
        WaitUntilFinished(form);
        ASSERT_TRUE(boxes.texts.empty()) << QString::fromStdWString(boxes.texts[0]).toStdString();

        const fs::path file = dir_ / "Cap.mp4";
        const std::vector<unsigned char> rgb = DecodeFrames(file, dir_ / "marker.rgb");
        const size_t frameBytes = size_t(1920) * 1080 * 3;
        const size_t frames = rgb.size() / frameBytes;
        ASSERT_GE(frames, 2u);
        // The marker's middle: the 640 x 480 screen is placed 1:1 in the middle of the frame.
        const auto bright = [&](size_t k) {
            return rgb[k * frameBytes + (size_t(300 + 150) * 1920 + 640 + 150) * 3] > 200;
        };
        EXPECT_TRUE(bright(0)) << "the first frame shows the screen at the press";
        EXPECT_FALSE(bright(frames - 1)) << "the last frame shows the screen before Stop";
        const double seconds = VideoSeconds(file);
        EXPECT_NEAR(seconds, between, 0.1);
        if (withSound) {
            const std::vector<float> decoded = DecodeSound(file, dir_ / "marker.f32");
            EXPECT_NEAR(double(decoded.size()) / 44100.0, seconds, 0.03);
        }
    }
    Desktop::CloseConnection(d);
}

TEST_F(ScreenRecorderTest, AFolderRemovedWhileRecordingEndsItWithAMessage) {
    const fs::path folder = dir_ / "gone";
    fs::create_directories(folder);
    BXRegistry(L"Screen Recorder").WriteString(L"Folder", (folder / "Cap").wstring());
    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    WaitUntilReady(form);
    form.RecordClick(false);
    ASSERT_TRUE(form.IsRecording());
    // The folder goes once the recording's file is in it (made beside the press, in the
    // background). A file made while the folder is emptied keeps it: the removal is tried again,
    // as a user would.
    const auto made = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::is_empty(folder) && std::chrono::steady_clock::now() < made)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(fs::is_empty(folder));
    for (int tries = 0; fs::exists(folder) && tries < 100; ++tries) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    ASSERT_FALSE(fs::exists(folder));
    // It ends by itself, without a Stop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (form.IsRecording() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(form.IsRecording());
    WaitUntilFinished(form);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Cannot write video to file: its folder no longer exists. Recording "
                              L"stopped.\n\n" +
                                  folder.wstring());
    EXPECT_FALSE(fs::exists(folder));
    // The dialog records again once the folder is back.
    fs::create_directories(folder);
    boxes.texts.clear();
    form.StopAfterSeconds = 0.5;
    RecordUntilStopped(form);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(fs::exists(folder / "Cap.mp4"));
}

// A press before the dialog has made what a recording needs says so and starts the recording
// once it is made; a second press meanwhile cancels it and records nothing.
TEST_F(ScreenRecorderTest, APressWhileTheRecordingIsPreparedStartsItOnceReady) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "started");
        fs::remove(dir_ / "Cap.mp4");
        Boxes boxes;
        TScreenRecorderForm form(nullptr);
        ASSERT_FALSE(form.RecordingReady()); // made once the dialog's events run
        form.RecordClick(false);
        EXPECT_FALSE(form.IsRecording());
        EXPECT_TRUE(form.Record->isChecked());
        EXPECT_EQ(form.Elapsed->text(), QStringLiteral("Preparing..."));
        if (cancel) {
            form.RecordClick(false);
            EXPECT_FALSE(form.Record->isChecked());
            // The status says that nothing was recorded, and keeps saying it.
            EXPECT_EQ(form.Elapsed->text(), QStringLiteral("Nothing was recorded."));
            EXPECT_FALSE(form.Elapsed->isHidden());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!form.IsRecording() && std::chrono::steady_clock::now() < until &&
               !(cancel && form.RecordingReady()))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // A tick after it is ready.
        for (int i = 0; i < 30 && !form.IsRecording(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(form.IsRecording(), !cancel);
        if (!cancel) {
            EXPECT_EQ(form.Elapsed->text().left(6), QStringLiteral("00:00:"));
            form.RecordClick(false);
            WaitUntilFinished(form);
        }
        EXPECT_EQ(fs::exists(dir_ / "Cap.mp4"), !cancel);
        EXPECT_TRUE(boxes.texts.empty());
        if (cancel) {
            EXPECT_EQ(form.Elapsed->text(), QStringLiteral("Nothing was recorded."));
            // The next press records, and its status is the recording's again.
            form.RecordClick(false);
            const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!form.IsRecording() && std::chrono::steady_clock::now() < again)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_TRUE(form.IsRecording());
            EXPECT_EQ(form.Elapsed->text().left(6), QStringLiteral("00:00:"));
            form.RecordClick(false);
            WaitUntilFinished(form);
            EXPECT_TRUE(fs::exists(dir_ / "Cap.mp4"));
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
}

TEST_F(ScreenRecorderTest, AShortClickBetweenTwoFramesDrawsItsRing) {
    if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("xdotool"))
        GTEST_SKIP() << "ffmpeg or xdotool missing";
    BXRegistry reg(L"Screen Recorder");
    reg.WriteBool(L"ClickAnimation", true);
    reg.WriteColor(L"ClickColour", 0xFFFF0000);
    reg.WriteFloat(L"ClickSize", 200);
    Boxes boxes;
    TScreenRecorderForm form(nullptr);
    ASSERT_TRUE(form.ClickAnimation->isChecked());
    ASSERT_TRUE(testsupport::Tool({"xdotool", "mousemove", "320", "240"}) == 0);
    // A 50 ms click (a quick human one) runs while the event loop waits for xdotool, so it
    // starts and ends between two frames: no frame ever sees the button down.
    bool clicked = false;
    WaitUntilReady(form);
    QTimer::singleShot(700, &form, [&] {
        clicked = testsupport::Tool(
                      testsupport::Words({"xdotool"}, "mousedown 1 sleep 0.05 mouseup 1")) == 0;
    });
    form.StopAfterSeconds = 1.6;
    RecordUntilStopped(form);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(boxes.texts.empty());
    const std::vector<unsigned char> rgb = DecodeFrames(dir_ / "Cap.mp4", dir_ / "frames.rgb");
    const size_t frameBytes = size_t(640) * 360 * 3;
    ASSERT_GT(rgb.size(), frameBytes * 10);
    int ringFrames = 0;
    for (size_t f = 0; f + frameBytes <= rgb.size(); f += frameBytes) {
        int red = 0;
        for (size_t p = f; p < f + frameBytes; p += 3)
            if (rgb[p] > 160 && rgb[p + 1] < 90 && rgb[p + 2] < 90) ++red;
        if (red > 40) ++ringFrames;
    }
    EXPECT_GE(ringFrames, 3) << "the ring grows for 0.6 s after the click";
}

// Keys grabbed together (the dialog's three): a key another program holds is refused and none
// of its lock variants stays ours; the others are grabbed in every variant, and let go of.
TEST_F(ScreenRecorderOnX, KeysGrabbedTogetherRefuseOnlyTheOneAnotherProgramHolds) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window root = DefaultRootWindow(other);
    const unsigned mods = ControlMask | Mod1Mask;
    auto keycode = [&](char c) {
        return XKeysymToKeycode(other, XStringToKeysym(std::string(1, c).c_str()));
    };
    static int errors = 0;
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
        ++errors;
        return 0;
    });
    // Whether the other program can grab the key with the lock variant (then lets go of it).
    auto otherCanGrab = [&](char c, unsigned lock) {
        errors = 0;
        XGrabKey(other, keycode(c), mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        const bool grabbed = errors == 0;
        if (grabbed) XUngrabKey(other, keycode(c), mods | lock, root);
        XSync(other, False);
        return grabbed;
    };
    XGrabKey(other, keycode('B'), mods, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    const std::vector<bool> grabbed = RegisterGlobalHotKeys(CtrlKey | AltKey, {'A', 'B', 'C'});
    EXPECT_EQ(grabbed, (std::vector<bool>{true, false, true}));
    for (const unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask)}) {
        EXPECT_FALSE(otherCanGrab('A', lock)) << lock;
        EXPECT_FALSE(otherCanGrab('C', lock)) << lock;
        // B's variant the other program does not hold is not ours either.
        if (lock) {
            EXPECT_TRUE(otherCanGrab('B', lock)) << lock;
        }
    }
    UnregisterGlobalHotKey(CtrlKey | AltKey, 'A');
    UnregisterGlobalHotKey(CtrlKey | AltKey, 'C');
    QApplication::processEvents();
    EXPECT_TRUE(otherCanGrab('A', 0));
    EXPECT_TRUE(otherCanGrab('C', Mod2Mask));
    XSetErrorHandler(before);
    XCloseDisplay(other);
}

// Hot keys grabbed and let go on the window thread, again and again, while capture connections
// are opened, used and closed on four other threads, the process's first among them: the error
// handler the capture connections put in place stays the process's. (A key grab that swapped the
// handler for its own and back could put back the one it had replaced, dropping theirs: their
// errors then reached the handler before it, which may end the process.)
TEST_F(ScreenRecorderOnX, KeysGrabbedBesideCaptureConnectionsLeaveTheirErrorHandlerInPlace) {
    // The handler before any capture connection (no other thread runs yet).
    const XErrorHandler before = XSetErrorHandler(nullptr);
    XSetErrorHandler(before);
    std::atomic<bool> go{false};
    std::atomic<int> ended{0}, captured{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 15; ++i)
                if (auto capture = Desktop::NewScreenCapture({0, 0, 64, 64});
                    capture && capture->Capture(true))
                    ++captured;
            ++ended;
        });
    int rounds = 0, refused = 0;
    while (ended.load() < 4) {
        if (RegisterGlobalHotKey(CtrlKey | AltKey, 'R'))
            UnregisterGlobalHotKey(CtrlKey | AltKey, 'R');
        else
            ++refused;
        // The capture threads start once the grabs run, so that their first open meets one.
        if (++rounds == 2) go = true;
    }
    for (std::thread& t : threads)
        t.join();
    const XErrorHandler now = XSetErrorHandler(nullptr);
    XSetErrorHandler(now);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(rounds, 4);
    EXPECT_EQ(captured.load(), 60);
    EXPECT_NE(now, before) << "the capture connections' handler was lost to a key grab";
}

TEST_F(ScreenRecorderOnX, HiddenRecordingByTheHotKeyBringsTheDialogBackWithItsSettings) {
    if (!testsupport::HaveTool("xdotool") || !testsupport::HaveTool("ffprobe"))
        GTEST_SKIP() << "xdotool or ffprobe missing";
    BXRegistry(L"Screen Recorder").WriteBool(L"Hide", true);
    Boxes boxes;
    TScreenRecorderForm* form = nullptr;
    std::vector<std::string> steps;
    bool hiddenWhileRecording = false, backAfterRecording = false;
    int sizeAfter = 0;
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The user's road, step by step from the event loop of the modal dialog.
    QTimer driver;
    int stage = 0;
    double stageAt = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!form) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<TScreenRecorderForm*>(w); f && f->isVisible()) form = f;
            if (!form) return;
            stageAt = seconds();
        }
        if (seconds() > 40) { // something hangs: end the dialog so the test reports
            steps.push_back("timeout at stage " + std::to_string(stage));
            driver.stop();
            if (form->IsRecording()) form->RecordClick(false);
            form->done(0);
            return;
        }
        switch (stage) {
        case 0: // a choice of the user's, typed into its box
            form->ClickSize->setFocus();
            form->ClickSize->selectAll();
            QTest::keyClicks(form->ClickSize, QStringLiteral("77"));
            steps.push_back("typed " + std::to_string(form->ClickSize->value()));
            testsupport::Tool({"xdotool", "key", "ctrl+alt+r"});
            stage = 1;
            stageAt = seconds();
            break;
        case 1: // recording, and nothing of the program shows (for a second and a dozen frames:
                // a loaded machine starts the recording late)
            if (form->IsRecording() && !form->isVisible() && seconds() - stageAt > 1.0 &&
                form->FramesWritten() > 12) {
                hiddenWhileRecording = true;
                testsupport::Tool({"xdotool", "key", "ctrl+alt+r"});
                stage = 2;
                stageAt = seconds();
            }
            break;
        case 2: // the dialog is back, modal, with the user's choices
            if (!form->IsRecording() && form->isVisible() && form->isModal()) {
                backAfterRecording = QApplication::activeModalWidget() == form;
                sizeAfter = form->ClickSize->value();
                QTest::mouseClick(form->OkButton(), Qt::LeftButton);
                stage = 3;
            }
            break;
        default:
            break;
        }
    });
    driver.start(50);
    ShowScreenRecorder(nullptr);
    driver.stop();
    EXPECT_EQ(stage, 3) << (steps.empty() ? std::string() : steps.back());
    EXPECT_TRUE(hiddenWhileRecording);
    EXPECT_TRUE(backAfterRecording);
    EXPECT_EQ(sizeAfter, 77);
    EXPECT_TRUE(boxes.texts.empty());
    // Closed with Close after the recording: the settings are written.
    BXRegistry reg(L"Screen Recorder");
    EXPECT_EQ(reg.ReadFloat(L"ClickSize", 0), 77.0);
    EXPECT_TRUE(reg.ReadBool(L"Hide", false));
    const fs::path file = dir_ / "Cap.mp4";
    ASSERT_TRUE(fs::exists(file));
    const std::string frames = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", file.string()},
        nullptr, false);
    EXPECT_GT(std::atoi(frames.c_str()), 10) << frames;
}

// A tone that plays before the press is in the file from the press on, and it ends in the file
// when it ended on the sink, so the sound keeps the picture's time (whose frames carry their time
// from the press). A sound server hands over a new input stream's first block only a second or
// more after it starts, so an input opened at the press would begin the file with silence. By
// the Record button and by the record hot key, on real windows.
TEST_F(ScreenRecorderOnX, ASoundPlayingAtThePressIsInTheFileFromThePressOn) {
    if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
    for (const char* tool : {"ffmpeg", "ffprobe", "paplay", "sox", "xdotool"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(MakeTone(tone, 20));
    const auto runFor = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
    };
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "by the hot key" : "by the Record button");
        // The tone plays on the sink from before the dialog opens.
        testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
        ASSERT_TRUE(player.Started());
        Boxes boxes;
        TScreenRecorderForm form(nullptr);
        form.show();
        ASSERT_TRUE(ChooseLoopbackOf(form, sink));
        WaitUntilReady(form);
        fs::remove(dir_ / "Cap.mp4");
        runFor(1000);
        const auto press = [&] {
            if (byKey)
                testsupport::Tool({"xdotool", "key", "ctrl+alt+r"});
            else
                QTest::mouseClick(form.Record, Qt::LeftButton);
        };
        // The recording's press lies between the start of the click (or of xdotool) and the
        // moment the dialog shows it recording (a busy machine delays both the key and the
        // dialog's events).
        const auto earliest = std::chrono::steady_clock::now();
        press();
        for (int i = 0; i < 500 && !form.IsRecording(); ++i)
            runFor(2);
        ASSERT_TRUE(form.IsRecording());
        const auto latest = std::chrono::steady_clock::now();
        runFor(1000);
        // The tone ends a second after the press, when paplay is told to end (Stop then waits
        // for it).
        const auto stoppedAt = std::chrono::steady_clock::now();
        const double stoppedLate = std::chrono::duration<double>(stoppedAt - earliest).count();
        const double stoppedEarly = std::chrono::duration<double>(stoppedAt - latest).count();
        player.Stop();
        runFor(800);
        press(); // Stop
        for (int i = 0; i < 500 && form.IsRecording(); ++i)
            runFor(2);
        ASSERT_FALSE(form.IsRecording());
        WaitUntilFinished(form);
        ASSERT_TRUE(boxes.texts.empty()) << QString::fromStdWString(boxes.texts[0]).toStdString();

        const fs::path file = dir_ / "Cap.mp4";
        const std::vector<float> sound = DecodeSound(file, dir_ / "tone.f32");
        EXPECT_NEAR(double(sound.size()) / 44100.0, VideoSeconds(file), 0.04);
        // A sine at half scale has an RMS of 0.35: the tone from the file's first 20 ms on.
        EXPECT_GT(Rms(sound, 882, 44100 / 5 - 882), 0.3) << "the first 0.2 s hold the tone";
        EXPECT_GT(Rms(sound, 0, 4410), 0.25) << "the first 0.1 s hold the tone";
        // Where the tone ends in the file: the first 10 ms after 0.3 s that are quiet.
        double ended = -1;
        for (size_t at = 44100 * 3 / 10; at + 441 <= sound.size(); at += 441)
            if (Rms(sound, at, 441) < 0.05) {
                ended = double(at) / 44100.0;
                break;
            }
        EXPECT_GT(ended, stoppedEarly - 0.1) << "the sound keeps the picture's time";
        EXPECT_LT(ended, stoppedLate + 0.1) << "the sound keeps the picture's time";
    }
}

namespace {

// The user's presses on the dialog's real window: the Record button clicked and the record hot
// key typed on the X server (xdotool), the Close button clicked. The window gets to them when
// its event loop runs, as a busy window does.
class Presses {
public:
    explicit Presses(TScreenRecorderForm& form) : form_(form) {}
    enum Kind { Button, HotKey, Close };
    void Press(Kind kind) {
        if (kind == HotKey) {
            EXPECT_EQ(testsupport::Tool({"xdotool", "key", "ctrl+alt+r"}), 0);
            return;
        }
        QWidget* target = kind == Button ? static_cast<QWidget*>(form_.Record)
                                         : static_cast<QWidget*>(form_.OkButton());
        const QPoint at = target->mapToGlobal(target->rect().center());
        EXPECT_EQ(testsupport::Tool({"xdotool", "mousemove", std::to_string(at.x()),
                                     std::to_string(at.y()), "click", "1"}),
                  0);
    }
    // Runs the window's events for `ms` (0: those waiting now).
    static void RunFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        while (std::chrono::steady_clock::now() < until);
    }

private:
    TScreenRecorderForm& form_;
};

// Shows the dialog with its Record and Close buttons on the private server's small screen.
void ShowOnScreen(TScreenRecorderForm& form) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    form.setGeometry(screen.adjusted(0, 0, -20, -20));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Presses::RunFor(200);
    for (QWidget* w : {static_cast<QWidget*>(form.Record), static_cast<QWidget*>(form.OkButton())})
        ASSERT_TRUE(screen.contains(w->mapToGlobal(w->rect().center())))
            << w->objectName().toStdString() << " off the screen";
}

// The recordings in `folder`: complete files, and partial ones left behind.
struct Made {
    int files = 0, partial = 0;
};
Made MadeIn(const fs::path& folder) {
    Made made;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Cap") && entry.path().extension() == ".mp4")
            ++made.files;
        else if (name.find("Cap") != std::string::npos)
            ++made.partial;
    }
    return made;
}

// Waits until no recording runs, none is finished and none waits to start (or 30 s).
void WaitUntilIdle(const TScreenRecorderForm& form) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((form.IsRecording() || form.IsFinishing() || form.Record->isChecked()) &&
           std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    Presses::RunFor(300);
}

} // namespace

// Record and then Stop pressed while the previous recording's file is finished ("Finishing..."),
// at once, 0.3 s, 1 s and 1.6 s apart and after the waiting start was taken, by the Record button
// and by the record hot key on real windows, with the window busy between the presses as a
// loaded machine keeps it: a Stop that comes before the waiting recording starts leaves no second
// file, one after it ends that recording; no partial file is left and nothing records once the
// presses are done.
TEST_F(ScreenRecorderOnX, RecordThenStopWhileAFileIsFinishedLeavesNoRecordingRunning) {
    for (const char* tool : {"xdotool"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    SlowWriterHost slow(120); // the frames queue up: the file takes seconds to finish
    SetEngineServices(&slow);
    BXRegistry(L"Screen Recorder").WriteBool(L"AutoName", true);
    Boxes boxes(MsgResult::Yes);
    const struct {
        int apartMs; // from Record to Stop (-1: Stop once the waiting start was taken)
        bool busy;   // the window runs no events between the two presses
        Presses::Kind record, stop;
    } cases[] = {
        {0, true, Presses::Button, Presses::Button},
        {300, false, Presses::Button, Presses::Button},
        {1000, false, Presses::Button, Presses::HotKey},
        {1600, true, Presses::HotKey, Presses::Button},
        {1600, false, Presses::HotKey, Presses::HotKey},
        {-1, false, Presses::Button, Presses::Button},
        {-1, false, Presses::HotKey, Presses::HotKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("apart " + std::to_string(c.apartMs) + " ms, " +
                     (c.busy ? "busy" : "answering") + ", record by " +
                     (c.record == Presses::Button ? "button" : "hot key") + ", stop by " +
                     (c.stop == Presses::Button ? "button" : "hot key"));
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().starts_with("Cap")) fs::remove(entry.path());
        TScreenRecorderForm form(nullptr);
        ASSERT_NO_FATAL_FAILURE(ShowOnScreen(form));
        Presses presses(form);
        WaitUntilReady(form);
        presses.Press(Presses::Button); // the first recording
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!form.IsRecording() && std::chrono::steady_clock::now() < until)
            Presses::RunFor(5);
        ASSERT_TRUE(form.IsRecording());
        Presses::RunFor(1500);
        presses.Press(Presses::Button); // its Stop
        Presses::RunFor(0);
        ASSERT_TRUE(form.IsFinishing()) << "the frames wait for the writer";
        Presses::RunFor(100);
        presses.Press(c.record);
        bool startedBeforeStop = false;
        if (c.apartMs < 0) {
            const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!form.IsRecording() && std::chrono::steady_clock::now() < started)
                Presses::RunFor(5);
            ASSERT_TRUE(form.IsRecording()) << "the waiting start is taken";
            startedBeforeStop = true;
            Presses::RunFor(500);
        } else if (c.busy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.apartMs));
        } else {
            Presses::RunFor(c.apartMs);
            startedBeforeStop = form.IsRecording();
        }
        presses.Press(c.stop);
        Presses::RunFor(0);
        EXPECT_FALSE(form.IsRecording()) << "the Stop ends what it met";
        WaitUntilIdle(form);
        Presses::RunFor(1500); // nothing waiting starts later
        EXPECT_FALSE(form.IsRecording());
        EXPECT_FALSE(form.IsFinishing());
        EXPECT_FALSE(form.Record->isChecked());
        EXPECT_TRUE(form.Elapsed->isHidden()) << form.Elapsed->text().toStdString();
        const Made made = MadeIn(dir_);
        EXPECT_EQ(made.files, startedBeforeStop ? 2 : 1);
        EXPECT_EQ(made.partial, 0);
    }
    SetEngineServices(&host_);
}

// A seeded random run of Record button, record hot key and Close presses at random spacings
// through the dialog as the program opens it (modal, freed when it closes), the window now
// answering, now busy: once the presses are done and a last Stop pressed where the dialog shows a
// recording running or waiting, nothing records or waits to, no partial file is left, and no more
// files are made than Record and Stop presses pair up.
TEST_F(ScreenRecorderOnX, RandomPressesNeverLeaveARecordingRunning) {
    if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    SlowWriterHost slow(90);
    SetEngineServices(&slow);
    BXRegistry(L"Screen Recorder").WriteBool(L"AutoName", true);
    Boxes boxes(MsgResult::Yes); // "Stop recording?" at Close: yes
    // CLIPMERE_RECORDER_SEEDS=N runs seeds 1 to N (a longer search).
    const char* wanted = std::getenv("CLIPMERE_RECORDER_SEEDS");
    const unsigned seeds = wanted ? unsigned(std::max(1, std::atoi(wanted))) : 4u;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().starts_with("Cap")) fs::remove(entry.path());
        TScreenRecorderForm* form = nullptr;
        std::optional<Presses> presses;
        int toggles = 0, step = 0;
        std::string road;
        bool over = false, strayAtEnd = false, watching = false;
        auto next = std::chrono::steady_clock::now();
        const auto deadline = next + std::chrono::seconds(90);
        // The user's road, from the modal dialog's own event loop.
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (!presses) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* f = dynamic_cast<TScreenRecorderForm*>(w); f && f->isVisible())
                        form = f;
                if (!form || !form->RecordingReady()) return;
                const QRect screen = QGuiApplication::primaryScreen()->geometry();
                form->setGeometry(screen.adjusted(0, 0, -20, -20));
                presses.emplace(*form);
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now < next || over) return;
            if (now > deadline) { // something hangs: end the dialog so the test reports
                over = true;
                road += "timeout; ";
                form->done(0);
                return;
            }
            if (step < 14) {
                ++step;
                const int roll = int(random() % 20);
                const Presses::Kind kind = roll < 11   ? Presses::Button
                                           : roll < 19 ? Presses::HotKey
                                                       : Presses::Close;
                presses->Press(kind);
                toggles += kind == Presses::Close ? 0 : 1;
                const int apart = int(random() % 1800);
                const bool busy = random() % 3 == 0;
                road += std::string(kind == Presses::Button   ? "button"
                                    : kind == Presses::HotKey ? "key"
                                                              : "close") +
                        (busy ? " busy " : " ") + std::to_string(apart) + " ms; ";
                if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(apart));
                next =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(busy ? 0 : apart);
                return;
            }
            // Stop where the dialog shows a recording running or waiting, once it has taken
            // every press; then, once nothing is finished and nothing started for 2 s, Close.
            if (step == 14) { // the presses still queued are taken
                step = 15;
                next = now + std::chrono::milliseconds(500);
            } else if (form->Record->isChecked() && !watching && step < 18) {
                ++step;
                presses->Press(Presses::Button);
                ++toggles;
                road += "last stop; ";
                next = now + std::chrono::milliseconds(500);
            } else if (!form->IsRecording() && !form->IsFinishing() && !form->Record->isChecked()) {
                if (!watching) {
                    watching = true;
                    next = now + std::chrono::seconds(2);
                } else {
                    over = true;
                    presses->Press(Presses::Close);
                }
            } else if (watching) {
                strayAtEnd = true; // a recording started after the last Stop
                over = true;
                form->done(0);
            }
        });
        driver.start(20);
        ShowScreenRecorder(nullptr);
        driver.stop();
        EXPECT_EQ(road.find("timeout"), std::string::npos) << road;
        EXPECT_FALSE(strayAtEnd) << road;
        const Made made = MadeIn(dir_);
        EXPECT_LE(made.files, (toggles + 1) / 2) << road;
        EXPECT_EQ(made.partial, 0) << road;
    }
    SetEngineServices(&host_);
}

// Record clicked just after Close while the window is busy, both taken in one go: the dialog
// closes and nothing is recorded.
TEST_F(ScreenRecorderOnX, ARecordClickQueuedBehindCloseRecordsNothing) {
    if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    SlowWriterHost slow(30);
    SetEngineServices(&slow);
    Boxes boxes(MsgResult::Yes);
    bool pressed = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TScreenRecorderForm*>(w);
                form && form->isVisible() && form->RecordingReady() && !pressed) {
                pressed = true;
                const QRect screen = QGuiApplication::primaryScreen()->geometry();
                form->setGeometry(screen.adjusted(0, 0, -20, -20));
                Presses::RunFor(300);
                Presses presses(*form);
                presses.Press(Presses::Close);
                presses.Press(Presses::Button);
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // busy
            }
    });
    driver.start(20);
    ShowScreenRecorder(nullptr);
    driver.stop();
    EXPECT_TRUE(pressed);
    Presses::RunFor(500);
    EXPECT_TRUE(slow.times->empty()) << "a recording was started";
    EXPECT_EQ(MadeIn(dir_).files + MadeIn(dir_).partial, 0);
    SetEngineServices(&host_);
}

namespace {

// The engine's own writer, whose file is made and encoder opened `ms` late (as on a busy
// machine) or not at all (`fail`: as on a full disk), and that takes `frameMs` over every picture
// (an encoder that cannot keep up). `opening` is set while it opens.
class LateOpeningWriter final : public Bvid::VideoFile {
public:
    LateOpeningWriter(Bvid::VideoFile* inner, int ms, bool fail, int frameMs,
                      std::shared_ptr<std::atomic<bool>> opening)
        : inner_(inner), ms_(ms), fail_(fail), frameMs_(frameMs), opening_(std::move(opening)) {}
    const wchar_t* Name() const override { return inner_->Name(); }
    int Open(const wchar_t* path, int flags) override { return inner_->Open(path, flags); }
    int ReadFrame(Bvid::Frame* frame) override { return inner_->ReadFrame(frame); }
    int Seek(double seconds) override { return inner_->Seek(seconds); }
    int Close() override { return inner_->Close(); }
    int Create(const wchar_t* path, const Bvid::Format* format) override {
        opening_->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        const int created = fail_ ? int(Berr::WriteError) : inner_->Create(path, format);
        opening_->store(false);
        return created;
    }
    int WriteAudio(const float* buffer, int frames) override {
        return inner_->WriteAudio(buffer, frames);
    }
    int WriteFrame(const Bvid::Frame* frame, double seconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs_));
        return inner_->WriteFrame(frame, seconds);
    }
    int CloseWrite() override { return inner_->CloseWrite(); }
    bool HasAudio() const override { return inner_->HasAudio(); }
    double Duration() const override { return inner_->Duration(); }
    Bvid::Format* Format() override { return inner_->Format(); }
    bool TakesPlanes() const override { return inner_->TakesPlanes(); }
    int WritePlanes(const Bvid::Planes* planes, double seconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs_));
        return inner_->WritePlanes(planes, seconds);
    }

private:
    Bbase::Owned<Bvid::VideoFile> inner_;
    int ms_;
    bool fail_;
    int frameMs_;
    std::shared_ptr<std::atomic<bool>> opening_;
};

class LateOpeningHost final : public EngineHost {
public:
    LateOpeningHost(int ms, bool fail, int frameMs = 0) : ms_(ms), fail_(fail), frameMs_(frameMs) {}
    Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension) override {
        Bvid::VideoFile* inner = EngineHost::CreateVideoWriter(extension);
        return inner ? new LateOpeningWriter(inner, ms_, fail_, frameMs_, opening) : nullptr;
    }
    std::shared_ptr<std::atomic<bool>> opening = std::make_shared<std::atomic<bool>>(false);

private:
    int ms_;
    bool fail_;
    int frameMs_;
};

} // namespace

// Record pressed while the file and its encoder take long to open (or cannot be made), and then
// Stop, the hot key or Close pressed before they are open, on real windows: the press returns
// and the dialog shows the recording at once; a Stop or Close before the encoder is open still
// gives one whole file, from press to press; a file that cannot be made (a folder that is a
// file, a writer that fails to open) is said with the message of old, the dialog is ready again
// and nothing is left behind.
TEST_F(ScreenRecorderOnX, ARecordPressAnswersBeforeTheEncoderIsOpenAndKeepsItsFrames) {
    for (const char* tool : {"xdotool", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::wstring cannotCreate =
        L"An error occurred when creating the output file.  Make sure the base filename and "
        L"folder are set correctly or try selecting a different reolution, bitrate, audio device, "
        L"or no audio.";
    const struct {
        const char* name;
        int openMs;     // the writer's Create takes this long
        bool failOpen;  // and then fails
        bool badFolder; // the recording's folder is a file
        Presses::Kind record, stop;
        int apartMs; // from the Record press to the Stop (or Close)
    } cases[] = {
        {"stop by button", 1500, false, false, Presses::Button, Presses::Button, 300},
        {"stop by hot key", 1500, false, false, Presses::HotKey, Presses::HotKey, 300},
        {"close by Escape", 1500, false, false, Presses::Button, Presses::Close, 300},
        {"folder is a file", 0, false, true, Presses::Button, Presses::Button, -1},
        {"encoder fails to open", 400, true, false, Presses::HotKey, Presses::HotKey, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        fs::path base = folder / "Cap";
        if (c.badFolder) {
            std::ofstream(folder / "file") << "x";
            base = folder / "file" / "Cap";
        }
        BXRegistry(L"Screen Recorder").WriteString(L"Folder", base.wstring());
        LateOpeningHost late(c.openMs, c.failOpen);
        SetEngineServices(&late);
        Boxes boxes(MsgResult::Yes); // "Stop recording?" at Close: yes
        {
            TScreenRecorderForm form(nullptr);
            ASSERT_NO_FATAL_FAILURE(ShowOnScreen(form));
            Presses presses(form);
            WaitUntilReady(form);
            presses.Press(c.record);
            bool shownWhileOpening = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!form.IsRecording() && std::chrono::steady_clock::now() < until)
                Presses::RunFor(2);
            shownWhileOpening =
                form.IsRecording() && form.Record->isChecked() && late.opening->load();
            if (c.apartMs >= 0) {
                ASSERT_TRUE(shownWhileOpening) << "the press waited for the encoder";
                Presses::RunFor(c.apartMs);
                EXPECT_TRUE(late.opening->load()) << "the encoder opened before the Stop";
                // While recording the Close button is disabled: the dialog is closed by Escape.
                if (c.stop == Presses::Close)
                    EXPECT_EQ(testsupport::Tool({"xdotool", "key", "Escape"}), 0);
                else
                    presses.Press(c.stop);
            }
            WaitUntilIdle(form);
            Presses::RunFor(c.openMs);
            EXPECT_FALSE(form.IsRecording());
            EXPECT_FALSE(form.IsFinishing());
            EXPECT_FALSE(form.Record->isChecked());
            EXPECT_TRUE(form.OkButton()->isEnabled()) << "the dialog is ready again";
        }
        const Made made = MadeIn(folder);
        EXPECT_EQ(made.partial, 0);
        if (c.apartMs >= 0) {
            ASSERT_EQ(made.files, 1);
            EXPECT_TRUE(boxes.texts.empty() ||
                        (c.stop == Presses::Close && boxes.texts.size() == 1))
                << Text::ToUtf8(boxes.texts.back());
            const double seconds = VideoSeconds(folder / "Cap.mp4");
            EXPECT_GT(seconds, 0.2);
            EXPECT_LT(seconds, 1.0) << "from press to press, not to the encoder's opening";
        } else {
            EXPECT_EQ(made.files, 0);
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], cannotCreate);
        }
    }
    SetEngineServices(&host_);
}

namespace {

// Where a file's first stream of a kind ("v", "a") ends, in seconds: its last packet's time and
// length, as ffprobe reads them.
double StreamEnd(const fs::path& file, const char* kind) {
    const std::string out = testsupport::ToolOutput(
        {"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0", "-show_entries",
         "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()},
        nullptr, false);
    double end = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double at = 0, length = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &at, &length) == 2)
            end = std::max(end, at + length);
    }
    return end;
}

} // namespace

// A recording with sound stopped by each road a user takes, with a writer whose encoder opens
// late and one that cannot keep up (so the frames before the Stop wait or are dropped): the
// file's sound ends where its pictures end (within a frame), and the file lasts from the Record
// press to the Stop.
TEST_F(ScreenRecorderOnX, TheSoundEndsWithThePicturesOnEveryRoadToTheStop) {
    for (const char* tool : {"xdotool", "ffprobe", "paplay", "sox"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    if (!SoundServerUp()) GTEST_SKIP() << "no PulseAudio server answers";
    soundtest::PrivateSink sink;
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_TRUE(MakeTone(tone, 30));
    testsupport::Background player({"paplay", "--device=" + sink.name, tone.string()});
    ASSERT_TRUE(player.Started());
    Boxes boxes(MsgResult::Yes); // "Stop recording?" at Close: yes
    const struct {
        const char* name;
        int openMs, frameMs; // the writer's Create, and each picture, take this long
        Presses::Kind stop;
        int apartMs; // from the Record press to the Stop
    } cases[] = {
        {"stop by button", 0, 0, Presses::Button, 1200},
        {"stop by hot key", 0, 0, Presses::HotKey, 1200},
        {"close by Escape", 0, 0, Presses::Close, 1200},
        {"stop before the encoder is open", 1500, 0, Presses::Button, 700},
        {"hot key before the encoder is open", 1500, 0, Presses::HotKey, 700},
        {"pictures dropped at the end", 0, 150, Presses::Button, 1500},
        {"pictures dropped, hot key", 0, 150, Presses::HotKey, 1500},
        {"late encoder that falls behind", 600, 150, Presses::Button, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        BXRegistry(L"Screen Recorder").WriteString(L"Folder", (folder / "Cap").wstring());
        LateOpeningHost late(c.openMs, false, c.frameMs);
        SetEngineServices(&late);
        double shortest = 0, longest = 0; // from the Record press to the Stop press
        {
            TScreenRecorderForm form(nullptr);
            ASSERT_TRUE(ChooseLoopbackOf(form, sink));
            ASSERT_NO_FATAL_FAILURE(ShowOnScreen(form));
            Presses presses(form);
            WaitUntilReady(form);
            const auto beforeRecord = std::chrono::steady_clock::now();
            presses.Press(Presses::Button);
            const auto afterRecord = std::chrono::steady_clock::now();
            Presses::RunFor(c.apartMs);
            ASSERT_TRUE(form.IsRecording());
            const auto beforeStop = std::chrono::steady_clock::now();
            // While recording the Close button is disabled: the dialog is closed by Escape (and
            // the recording stopped when "Stop recording?" is answered).
            if (c.stop == Presses::Close)
                EXPECT_EQ(testsupport::Tool({"xdotool", "key", "Escape"}), 0);
            else
                presses.Press(c.stop);
            Presses::RunFor(0);
            const auto afterStop = std::chrono::steady_clock::now();
            shortest = std::chrono::duration<double>(beforeStop - afterRecord).count();
            longest = std::chrono::duration<double>(afterStop - beforeRecord).count();
            WaitUntilIdle(form);
            EXPECT_FALSE(form.IsRecording());
            EXPECT_FALSE(form.IsFinishing());
            if (c.frameMs > 0) {
                EXPECT_GT(form.FramesDropped(), 0) << "the encoder fell behind";
            }
        }
        const fs::path file = folder / "Cap.mp4";
        ASSERT_TRUE(fs::exists(file));
        EXPECT_TRUE(boxes.texts.empty() || c.stop == Presses::Close);
        boxes.texts.clear();
        const double picture = StreamEnd(file, "v"), sound = StreamEnd(file, "a");
        EXPECT_NEAR(sound, picture, 1.0 / 30) << "the sound ends where the pictures end";
        EXPECT_NEAR(SoundSeconds(file), VideoSeconds(file), 1.0 / 30);
        EXPECT_GE(picture, shortest - 1.0 / 30) << "from press to press";
        EXPECT_LE(picture, longest + 1.0 / 30) << "from press to press";
    }
    SetEngineServices(&host_);
}

namespace {

// Calls `first` once, at the end of the window's first paint (after its paint events).
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> first) : first_(std::move(first)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && first_) {
            auto call = std::move(first_);
            first_ = nullptr;
            QTimer::singleShot(0, watched, std::move(call));
        }
        return false;
    }

private:
    std::function<void()> first_;
};

} // namespace

// Record pressed on the real window at the dialog's first paint, before what a recording needs
// and the writers' libraries are ready: the dialog says it is preparing, the recording starts
// once they are, and the file runs from that start, its first frames there; the dialog closed at
// its first paint, at 2160p, goes at once, and the next opening gets ready.
TEST_F(ScreenRecorderOnX, APressOrACloseAtTheFirstPaintRecordsFromThePressOrClosesAtOnce) {
    for (const char* tool : {"xdotool", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    std::chrono::steady_clock::time_point pressed{};
    {
        TScreenRecorderForm form(nullptr);
        bool preparing = false;
        FirstPaint paint([&] {
            Presses presses(form);
            pressed = std::chrono::steady_clock::now();
            presses.Press(Presses::Button);
            Presses::RunFor(0);
            preparing = form.Elapsed->text() == QStringLiteral("Preparing...");
        });
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        form.setGeometry(screen.adjusted(0, 0, -20, -20));
        form.installEventFilter(&paint);
        form.show();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!form.IsRecording() && std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(form.IsRecording());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(preparing) << "the press came before the recording was ready";
        RecordProperty("PressToStartMs",
                       int(std::chrono::duration<double, std::milli>(started - pressed).count()));
        Presses::RunFor(1500);
        const double stopped =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        form.RecordClick(false);
        WaitUntilFinished(form);
        ASSERT_TRUE(fs::exists(dir_ / "Cap.mp4"));
        // The file runs from the start: as long as start to Stop, its first second full.
        EXPECT_NEAR(VideoSeconds(dir_ / "Cap.mp4"), stopped, 0.25);
        const std::vector<double> times = FrameTimes(dir_ / "Cap.mp4");
        ASSERT_FALSE(times.empty());
        EXPECT_LT(times.front(), 0.05);
        EXPECT_GE(std::count_if(times.begin(), times.end(), [](double t) { return t < 1.0; }), 20);
        form.OkButton()->click();
    }
    BXRegistry(L"Screen Recorder").WriteString(L"Resolution", L"2160p (3840 x 2160, UHD)");
    for (const bool closeAtPaint : {true, false}) {
        SCOPED_TRACE(closeAtPaint ? "closed at its first paint" : "the next opening");
        TScreenRecorderForm form(nullptr);
        bool closed = false;
        FirstPaint paint([&] {
            if (!closeAtPaint) return;
            EXPECT_FALSE(form.RecordingReady());
            Presses(form).Press(Presses::Close);
        });
        QObject::connect(&form, &QDialog::finished, [&closed] { closed = true; });
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        form.setGeometry(screen.adjusted(0, 0, -20, -20));
        form.installEventFilter(&paint);
        form.show();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((closeAtPaint ? !closed : !form.RecordingReady()) &&
               std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(closeAtPaint ? closed : form.RecordingReady());
        EXPECT_FALSE(form.isVisible() && closeAtPaint);
    }
}
