// The fuse settings dialogs over the real writers: what they list and preselect, their checks,
// the settings they keep, and files fused with what they chose, read back by sox and ffprobe.
#include "audiofile/plugin/bap.h"
#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "playback/fuse.h"
#include "playback/video_settings.h"
#include "project/audiosection.h"
#include "project/host.h"
#include "project/model.h"
#include "project/track.h"
#include "shell/dialogs/audiosettingsform.h"
#include "shell/dialogs/videosettingsform.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shelltest.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a program printed on its standard output, without the trailing line break.
std::string Output(const std::vector<std::string>& args) {
    std::string out = testsupport::ToolOutput(args, nullptr, false);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct ReleaseAudio {
    void operator()(Bap::AudioFile* f) const { f->Release(); }
};
struct ReleaseVideo {
    void operator()(Bvid::VideoFile* f) const { f->Release(); }
};
struct ReleaseFormat {
    void operator()(Bap::Format* f) const { f->Release(); }
    void operator()(Bvid::Format* f) const { f->Release(); }
};

class FuseDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        boxes = std::make_unique<BoxRecorder>(MsgResult::Yes);
        GetMainForm();
        boxes->boxes.clear();
    }
    void TearDown() override {
        FreeMainForm();
        boxes.reset();
    }
    // A one-second stereo tone as the project.
    void ToneProject() {
        const fs::path wav = dir / "tone.wav";
        ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                     wav.string(), "synth", "1", "sine", "440"}),
                  0);
        TrackList().front()->InsertSection(new AudioSection(wav.wstring(), L""), 0);
    }
    std::unique_ptr<BoxRecorder> boxes;
    testsupport::TempDir temp_{"cm_fusedlg"};
    fs::path dir = temp_.Path();
};

} // namespace

TEST_F(FuseDialogTest, AudioFirstUseListsTheDvdStereoEncodings) {
    std::unique_ptr<Bap::AudioFile, ReleaseAudio> writer(CreateAudioFuseWriter(L"x.wav"));
    ASSERT_TRUE(writer);
    TAudioSettingsForm form(MainForm, *writer);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Audio Settings"));
    EXPECT_EQ(form.HelpKey(), QStringLiteral("FuseToAudioFile.html"));
    EXPECT_EQ(form.Preset->currentText(), QStringLiteral("DVD Quality Stereo 48000 Hz"));
    EXPECT_EQ(form.Rate->currentText(), QStringLiteral("48000 Hz"));
    EXPECT_EQ(form.Channels->currentText(), QStringLiteral("Stereo"));
    EXPECT_EQ(form.Bitrate->currentText(), QStringLiteral("192 kbps"));
    for (int i = 0; i < form.Attributes->count(); ++i) {
        form.Attributes->setCurrentRow(i);
        const Bap::Format* f = form.GetSelectedAttributes();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Channels(), 2);
        EXPECT_TRUE((f->Flags() & 0x4) || f->Rate() == 48000);
        EXPECT_TRUE(f->BitsPerSecond() / 1000 == 192 || f->BitsPerSecond() == 48);
    }
    // A hand-chosen filter switches to "Custom..." and keeps the filters.
    form.Channels->setCurrentIndex(1);
    EXPECT_EQ(form.Preset->currentIndex(), 0);
    EXPECT_EQ(form.Rate->currentText(), QStringLiteral("48000 Hz"));
    // "Custom..." resets all three.
    form.Preset->setCurrentIndex(1);
    form.Preset->setCurrentIndex(0);
    EXPECT_EQ(form.Rate->currentIndex(), 0);
    EXPECT_EQ(form.Channels->currentIndex(), 0);
    EXPECT_EQ(form.Bitrate->currentIndex(), 0);
    EXPECT_GT(form.Attributes->count(), 0);
}

TEST_F(FuseDialogTest, AudioOkWithNothingSelectableStaysOpen) {
    ToneProject();
    // The first writer with a filter choice that none of its encodings meets (Wave offers a
    // free-rate encoding for every channel count; the compressed writers have fixed lists).
    for (const wchar_t* name : {L"x.wav", L"x.mp3", L"x.m4a", L"x.flac"}) {
        std::unique_ptr<Bap::AudioFile, ReleaseAudio> writer(CreateAudioFuseWriter(name));
        if (!writer) continue;
        TAudioSettingsForm form(MainForm, *writer);
        bool found = false;
        for (int b = 1; b < form.Bitrate->count() && !found; ++b)
            for (int c = 1; c < form.Channels->count() && !found; ++c)
                for (int r = 1; r < form.Rate->count() && !found; ++r) {
                    form.Bitrate->setCurrentIndex(b);
                    form.Channels->setCurrentIndex(c);
                    form.Rate->setCurrentIndex(r);
                    found = form.Attributes->count() == 0;
                }
        if (!found) continue;
        EXPECT_FALSE(form.Unsupported->isHidden());
        form.done(TBaseForm::kResultOk);
        EXPECT_NE(form.result(), TBaseForm::kResultOk);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text,
                  L"There are no matching or compatible attributes.  Please select a different "
                  L"preset or rate, channel, and bitrate options so that you can select an item "
                  L"from the audio attributes list.")
            << name;
        return;
    }
    GTEST_SKIP() << "every filter choice of every writer lists an encoding";
}

TEST_F(FuseDialogTest, AudioFusesWithEveryOfferedEncodingAndRemembersTheChoice) {
    ToneProject();
    for (const wchar_t* ext : {L"x.wav", L"x.aiff"}) {
        std::unique_ptr<Bap::AudioFile, ReleaseAudio> probe(CreateAudioFuseWriter(ext));
        if (!probe) continue; // a module that is not present here
        int count = 0;
        {
            TAudioSettingsForm form(MainForm, *probe);
            form.Preset->setCurrentIndex(0);
            count = std::min(form.Attributes->count(), 4);
        }
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<Bap::AudioFile, ReleaseAudio> writer(CreateAudioFuseWriter(ext));
            TAudioSettingsForm form(MainForm, *writer);
            form.Preset->setCurrentIndex(0);
            form.Attributes->setCurrentRow(i);
            const QString text = form.Attributes->currentItem()->text();
            SCOPED_TRACE(text.toStdString());
            ASSERT_TRUE(form.FormCloseQuery());
            std::unique_ptr<Bap::Format, ReleaseFormat> chosen(form.CreateChosenFormat());
            ASSERT_TRUE(chosen);
            const fs::path target = dir / (std::to_string(i) + fs::path(ext).extension().string());
            if (!FuseToAudio(*writer, *chosen, target.wstring(), 0, std::nullopt, false)) {
                ADD_FAILURE() << "fuse failed";
                continue;
            }
            const std::string info = Output({"sox", "--i", "-r", target.string()}) + " " +
                                     Output({"sox", "--i", "-c", target.string()});
            auto probe =
                testsupport::Words({"ffprobe"}, "-v error -select_streams a:0 -show_entries "
                                                "stream=sample_rate,channels -of csv=p=0");
            probe.push_back(target.string());
            const std::string probed = Output(probe);
            const std::string want =
                std::to_string(chosen->Rate()) + "," + std::to_string(chosen->Channels());
            EXPECT_EQ(probed, want) << "sox: " << info;
            // OK stored the choice for the family: a new dialog selects it again.
            std::unique_ptr<Bap::AudioFile, ReleaseAudio> again(CreateAudioFuseWriter(ext));
            TAudioSettingsForm next(MainForm, *again);
            ASSERT_TRUE(next.Attributes->currentItem());
            EXPECT_EQ(next.Attributes->currentItem()->text(), text);
        }
    }
}

TEST_F(FuseDialogTest, VideoFirstUseAndPresetFallbacks) {
    std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(L"x.mp4"));
    ASSERT_TRUE(writer);
    TVideoSettingsForm form(MainForm, *writer);
    EXPECT_TRUE(form.windowTitle().startsWith(QStringLiteral("Video Settings - ")));
    EXPECT_EQ(form.HelpKey(), QStringLiteral("FuseToVideoFile.html"));
    EXPECT_EQ(form.Preset->currentText(), QStringLiteral("YouTube 720p, Stereo"));
    form.show();
    QApplication::processEvents();
    ExpectNoOverlaps(form);
    form.hide();
    int w = 0, h = 0;
    form.GetResolution(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(form.VideoBitrate->value(), 5000);
    EXPECT_DOUBLE_EQ(form.FrameRate->value(), 30);
    EXPECT_EQ(form.Channels->currentText(), QStringLiteral("Stereo"));
    EXPECT_EQ(form.SamplingRate->currentText(), QStringLiteral("48000 Hz"));
    // 384 kbps when the writer takes it; otherwise the last offered rate, flashed red.
    if (form.AudioBitrate->findText(QStringLiteral("384 kbps")) >= 0) {
        EXPECT_EQ(form.AudioBitrate->currentText(), QStringLiteral("384 kbps"));
    } else {
        EXPECT_EQ(form.AudioBitrate->currentIndex(), form.AudioBitrate->count() - 1);
        EXPECT_EQ(TVideoSettingsForm::FlashColour(form.AudioBitrate), 0xFFFF0000u);
    }
    // Mono and stereo offer rates up to 48000 Hz and bit rates up to 384 kbps.
    for (int i = 0; i < form.SamplingRate->count(); ++i)
        EXPECT_LE(form.SamplingRate->itemData(i).toInt(), 48000);
    for (int i = 0; i < form.AudioBitrate->count(); ++i)
        EXPECT_LE(form.AudioBitrate->itemData(i).toInt(), 384);
    // Changing the frame rate switches to "Custom..."; a preset does not.
    form.FrameRate->setValue(25);
    EXPECT_EQ(form.Preset->currentIndex(), 0);
    form.Preset->setCurrentIndex(12); // "HD 1080p, 7.1, 96 kHz"
    EXPECT_EQ(form.Preset->currentIndex(), 12);
    EXPECT_EQ(TVideoSettingsForm::FlashColour(form.AudioBitrate), 0xFFFF0000u);
    EXPECT_EQ(form.AudioBitrate->currentIndex(), form.AudioBitrate->count() - 1);
    EXPECT_EQ(TVideoSettingsForm::FlashColour(form.Resolution), 0xFF00FF00u);
    // Aspect warning: 1000 x 562 matches 16:9, 1000 x 560 does not.
    form.Resolution->setCurrentIndex(0);
    form.W->setValue(1000);
    form.H->setValue(562);
    EXPECT_TRUE(form.ResolutionWarning->isHidden());
    form.H->setValue(560);
    EXPECT_FALSE(form.ResolutionWarning->isHidden());
    form.Resolution->setCurrentIndex(2);
    EXPECT_FALSE(form.ResolutionWarning->isHidden());
}

// A preset flashes each box it sets: lime, red where the writer lacks the value, laid over the
// whole box (its text too) at 0.75 and gone within a second; no box moves or changes size.
TEST_F(FuseDialogTest, APresetFlashesItsBoxesUnderAColourThatFades) {
    std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(L"x.mp4"));
    ASSERT_TRUE(writer);
    TVideoSettingsForm form(MainForm, *writer);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(1100); // the flash of the first preset
    const std::vector<QWidget*> flashed{form.Resolution, form.FrameRate,    form.VideoBitrate,
                                        form.Channels,   form.SamplingRate, form.AudioBitrate};
    std::vector<QRect> places;
    for (QWidget* box : flashed)
        places.push_back(box->geometry());
    form.Preset->setCurrentIndex(12); // "HD 1080p, 7.1, 96 kHz": 1536 kbps is never offered
    std::vector<QImage> during;
    for (QWidget* box : flashed)
        during.push_back(box->grab().toImage());
    QTest::qWait(1100);
    for (size_t i = 0; i < flashed.size(); ++i) {
        QWidget* box = flashed[i];
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_EQ(box->geometry(), places[i]);
        const QRgb colour = TVideoSettingsForm::FlashColour(box);
        // Red where the writer lacks the preset's value (1536 kbps always; 7.1 and 96 kHz with
        // some writers), else lime.
        if (box == form.AudioBitrate)
            EXPECT_EQ(colour, 0xFFFF0000u);
        else if (box == form.Resolution || box == form.FrameRate || box == form.VideoBitrate)
            EXPECT_EQ(colour, 0xFF00FF00u);
        else
            EXPECT_TRUE(colour == 0xFF00FF00u || colour == 0xFFFF0000u);
        const QImage after = box->grab().toImage();
        ASSERT_EQ(after.size(), during[i].size());
        int worst = 0, dark = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                const QRgb plain = after.pixel(x, y), shown = during[i].pixel(x, y);
                dark += qGray(plain) < 100 ? 1 : 0; // the box's text, under the colour too
                const int c[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
                const int p[3] = {qRed(plain), qGreen(plain), qBlue(plain)};
                const int s[3] = {qRed(shown), qGreen(shown), qBlue(shown)};
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, static_cast<int>(std::lround(
                                                std::abs(s[k] - (0.75 * c[k] + 0.25 * p[k])))));
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(dark, 0);
    }
}

TEST_F(FuseDialogTest, VideoCustomWidthAsksAndSettingsAreKept) {
    ToneProject();
    std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(L"x.mp4"));
    ASSERT_TRUE(writer);
    {
        TVideoSettingsForm form(MainForm, *writer);
        form.Resolution->setCurrentIndex(0);
        form.W->setValue(1000);
        form.H->setValue(562);
        boxes->Answer(MsgResult::No);
        form.done(TBaseForm::kResultOk);
        EXPECT_NE(form.result(), TBaseForm::kResultOk);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_NE(boxes->boxes[0].text.find(L"not an exact multiple of 16"), std::wstring::npos);
        form.Channels->setCurrentIndex(0); // "None": rate choices keep their stored values
        EXPECT_FALSE(form.SamplingRate->isEnabled());
        EXPECT_FALSE(form.SamplingRateLabel->isEnabled());
        EXPECT_FALSE(form.AudioBitrate->isEnabled());
        EXPECT_FALSE(form.AudioBitrateLabel->isEnabled());
        boxes->Answer(MsgResult::Yes);
        form.done(TBaseForm::kResultOk);
        EXPECT_EQ(form.result(), TBaseForm::kResultOk);
        BXRegistry store(L"Video Settings", writer->Format()->Name());
        EXPECT_EQ(store.ReadString(L"Sampling rate", L"-"), L"48000 Hz");
        EXPECT_EQ(store.ReadString(L"Audio bitrate", L"-"),
                  form.AudioBitrate->currentText().toStdWString());
        form.Channels->setCurrentIndex(1);
        EXPECT_TRUE(form.SamplingRateLabel->isEnabled());
        EXPECT_TRUE(form.AudioBitrateLabel->isEnabled());
    }
    TVideoSettingsForm again(MainForm, *writer);
    EXPECT_EQ(again.Resolution->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(again.W->value(), 1000);
    EXPECT_EQ(again.Channels->currentText(), QStringLiteral("None"));
}

// The title names each writer's format (the WebM writer's too, under which its settings are
// kept); OK on an empty range with a custom width shows the range's error and then asks about
// the width, and keeps the dialog open whatever the answer.
TEST_F(FuseDialogTest, VideoTitleNamesTheFormatAndOkChecksRangeThenWidth) {
    ToneProject();
    const std::pair<const wchar_t*, const char*> writers[] = {
        {L"x.mp4", "Video Settings - MP4 video"},
        {L"x.wmv", "Video Settings - WMV video"},
        {L"x.webm", "Video Settings - libavVideo"}};
    for (const auto& [name, title] : writers) {
        SCOPED_TRACE(title);
        std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(name));
        ASSERT_TRUE(writer);
        TVideoSettingsForm form(MainForm, *writer);
        EXPECT_EQ(form.windowTitle(), QString::fromLatin1(title));
        form.Range->setCurrentIndex(1); // "Selected sections", and none is selected
        form.Resolution->setCurrentIndex(0);
        form.W->setValue(1000);
        for (int answer : {MsgResult::Yes, MsgResult::No}) {
            boxes->boxes.clear();
            boxes->Answer(answer);
            form.done(TBaseForm::kResultOk);
            EXPECT_NE(form.result(), TBaseForm::kResultOk);
            ASSERT_EQ(boxes->boxes.size(), 2u);
            EXPECT_EQ(boxes->boxes[0].text,
                      L"No sections are selected.  Please select a different range.");
            EXPECT_NE(boxes->boxes[1].text.find(L"not an exact multiple of 16"),
                      std::wstring::npos);
        }
        // A width of a multiple of 16 is not asked about.
        boxes->boxes.clear();
        form.W->setValue(1024);
        form.done(TBaseForm::kResultOk);
        EXPECT_EQ(boxes->boxes.size(), 1u);
        // Nor is anything once the range holds something.
        boxes->boxes.clear();
        form.Range->setCurrentIndex(0);
        form.done(TBaseForm::kResultOk);
        EXPECT_EQ(form.result(), TBaseForm::kResultOk);
        EXPECT_TRUE(boxes->boxes.empty());
    }
}

TEST_F(FuseDialogTest, VideoMp4At720p25FpsTwoMegabits) {
    ToneProject();
    std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(L"x.mp4"));
    ASSERT_TRUE(writer);
    TVideoSettingsForm form(MainForm, *writer);
    form.Resolution->setCurrentIndex(5); // 720p
    form.FrameRate->setValue(25);
    form.VideoBitrate->setValue(2000);
    ASSERT_TRUE(form.FormCloseQuery());
    std::unique_ptr<Bvid::Format, ReleaseFormat> chosen(form.CreateChosenFormat());
    ASSERT_TRUE(chosen);
    // A few seconds so the bit rate settles.
    const fs::path wav = dir / "long.wav";
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
                                 "synth", "4", "sine", "300"}),
              0);
    TrackList().front()->InsertSection(new AudioSection(wav.wstring(), L""), -1);
    const fs::path target = dir / "out.mp4";
    ASSERT_TRUE(FuseToVideo(*writer, *chosen, target.wstring(), 0, std::nullopt, false,
                            form.AspectRatioCorrection->currentIndex()));
    auto probe = testsupport::Words({"ffprobe"}, "-v error -select_streams v:0 -show_entries "
                                                 "stream=width,height,r_frame_rate -of csv=p=0");
    probe.push_back(target.string());
    const std::string v = Output(probe);
    EXPECT_EQ(v, "1280,720,25/1");
}

// A fuse made without the dialog (the command-line tools) reads the stored "Video Settings" as
// the dialog shows them when it opens: its defaults, stored presets (also one the writer cannot
// follow), stored list items, a custom size, values out of range and texts no item has, for the
// MP4 and the WebM writer; a channel count no item has falls back to stereo, not to no sound.
TEST_F(FuseDialogTest, StoredVideoSettingsReadWithoutTheDialogAsTheDialogShowsThem) {
    using Values = std::vector<std::pair<const wchar_t*, std::wstring>>;
    const Values cases[] = {
        {},
        {{L"Preset", L"HD 1080p, 5.1"}},
        {{L"Preset", L"YouTube 360p, Stereo"}, {L"Sampling rate", L"22050 Hz"}},
        {{L"Preset", L"Custom..."},
         {L"Resolution", L"Custom"},
         {L"Width", L"320"},
         {L"Height", L"240"},
         {L"Frame rate", L"12.5"},
         {L"Video bitrate", L"777"},
         {L"Channels", L"None"},
         {L"Aspect ratio", L"Crop"}},
        {{L"Preset", L"no such preset"},
         {L"Resolution", L"no such size"},
         {L"Frame rate", L"200"},
         {L"Video bitrate", L"5"},
         {L"Channels", L"Mono"},
         {L"Sampling rate", L"32000 Hz"},
         {L"Audio bitrate", L"64 kbps"},
         {L"Aspect ratio", L"Letterbox"}},
        {{L"Preset", L"Custom..."}, {L"Channels", L"9.2"}},
    };
    for (const wchar_t* ext : {L"x.mp4", L"x.webm"}) {
        std::unique_ptr<Bvid::VideoFile, ReleaseVideo> writer(CreateVideoWriter(ext));
        ASSERT_TRUE(writer);
        int n = 0;
        for (const Values& stored : cases) {
            ResetSettingsStore();
            {
                BXRegistry store(L"Video Settings", writer->Format()->Name());
                for (const auto& [name, value] : stored)
                    if (std::wstring(name) == L"Frame rate" ||
                        std::wstring(name) == L"Video bitrate")
                        store.WriteFloat(name, std::stod(value));
                    else if (std::wstring(name) == L"Width" || std::wstring(name) == L"Height")
                        store.WriteInteger(name, std::stoi(value));
                    else
                        store.WriteString(name, value);
            }
            const VideoSettingsChoice read = ReadVideoSettings(*writer);
            TVideoSettingsForm form(MainForm, *writer);
            int w = 640, h = 360;
            form.GetResolution(w, h);
            const std::string what = Text::ToUtf8(ext) + " case " + std::to_string(n++);
            EXPECT_EQ(read.width, w) << what;
            EXPECT_EQ(read.height, h) << what;
            EXPECT_DOUBLE_EQ(read.frameRate, form.FrameRate->value()) << what;
            EXPECT_EQ(read.videoBitRate, form.VideoBitrate->value() * 1000) << what;
            EXPECT_EQ(read.channels, form.ChosenChannels()) << what;
            if (read.channels > 0) {
                EXPECT_EQ(read.audioRate, form.ChosenSamplingRate()) << what;
                EXPECT_EQ(read.audioBitRate, form.ChosenAudioKbps() * 1000) << what;
            }
            EXPECT_EQ(read.fit, form.AspectRatioCorrection->currentIndex()) << what;
            // A count no item has keeps the sound, in stereo.
            if (&stored == &cases[std::size(cases) - 1]) {
                EXPECT_EQ(read.channels, 2) << what;
            }
        }
    }
}

namespace {

// A writer whose sound takes only 44100 Hz and 128 kbps, and only in mono or stereo. The dialog
// tries the rates on a copy of its format last set to 7.1, so it offers none of them. Create
// keeps what it was given and refuses, so nothing is rendered.
class StereoOnlyWriter final : public Bvid::VideoFile {
public:
    class Fmt final : public Bvid::Format {
    public:
        int SetChannelMask(int mask) override {
            const int n = __builtin_popcount(static_cast<unsigned>(mask));
            if (n < 1 || n > 8) return Berr::NotSupported;
            mask_ = mask;
            channels_ = n;
            return 0;
        }
        int SetAudioRate(int rate) override {
            if (channels_ > 2 || rate != 44100) return Berr::NotSupported;
            rate_ = rate;
            return 0;
        }
        int SetAudioBitRate(int bits) override {
            if (channels_ > 2 || bits != 128'000) return Berr::NotSupported;
            bits_ = bits;
            return 0;
        }
        int SetSize(int w, int h) override {
            width_ = w;
            height_ = h;
            return 0;
        }
        int SetFrameRate(double fps) override {
            fps_ = fps;
            return 0;
        }
        int SetVideoBitRate(int) override { return 0; }
        int ChannelMask() const override { return mask_; }
        int Channels() const override { return channels_; }
        int AudioRate() const override { return rate_; }
        int AudioBitRate() const override { return bits_; }
        int Width() const override { return width_; }
        int Height() const override { return height_; }
        double FrameRate() const override { return fps_; }
        Bvid::Format* Clone() const override { return new Fmt(*this); }
        const wchar_t* Name() const override { return L"Stereo only"; }

    private:
        int mask_ = 3, channels_ = 2, rate_ = 0, bits_ = 0, width_ = 640, height_ = 360;
        double fps_ = 30;
    };
    struct Given {
        int channels = -1, rate = -1, bits = -1;
    };
    explicit StereoOnlyWriter(Given* given) : given_(given) {}
    const wchar_t* Name() const override { return L"Stereo only"; }
    int Open(const wchar_t*, int) override { return Berr::NotSupported; }
    int ReadFrame(Bvid::Frame*) override { return Berr::NotSupported; }
    int Seek(double) override { return Berr::NotSupported; }
    int Close() override { return 0; }
    double Duration() const override { return 0; }
    Bvid::Format* Format() override { return &format_; }
    int Create(const wchar_t*, const Bvid::Format* format) override {
        if (given_) *given_ = {format->Channels(), format->AudioRate(), format->AudioBitRate()};
        return Berr::NotSupported;
    }

private:
    Fmt format_;
    Given* given_;
};

// The engine's services with that writer for MP4, for as long as it lives.
class StereoOnlyServices final : public EngineServices {
public:
    StereoOnlyServices() : old_(&Services()) { SetEngineServices(this); }
    ~StereoOnlyServices() override { SetEngineServices(old_); }
    Bvid::VideoFile* CreateVideoWriter(const std::wstring& extension) override {
        return extension == L".MP4" ? new StereoOnlyWriter(&given) : nullptr;
    }
    StereoOnlyWriter::Given given;

private:
    EngineServices* old_;
};

} // namespace

// Fuse To Video File with a writer that takes none of the sampling rates and bit rates the
// dialog offers: its lists stay empty, and the sound is asked for at 44100 Hz and 128 kbps (the
// dialog's OK pressed, the file refused by the writer). Read without the dialog, the stored
// settings give the same.
TEST_F(FuseDialogTest, VideoSoundWithNoRateOfferedIsAskedAt44100HzAnd128Kbps) {
    ToneProject();
    StereoOnlyServices services;
    SetFileDialogHookForTesting([this](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString((dir / "out.mp4").string())};
    });
    int rates = -1, kbps = -1;
    QString channels;
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TVideoSettingsForm*>(w); form && form->isVisible()) {
                rates = form->SamplingRate->count();
                kbps = form->AudioBitrate->count();
                channels = form->Channels->currentText();
                QTest::mouseClick(form->OkButton(), Qt::LeftButton);
                return;
            }
    });
    press.start();
    EXPECT_FALSE(SaveAsVideo(*MainForm));
    press.stop();
    SetFileDialogHookForTesting(nullptr);
    EXPECT_EQ(channels, QStringLiteral("Stereo"));
    EXPECT_EQ(rates, 0);
    EXPECT_EQ(kbps, 0);
    EXPECT_EQ(services.given.channels, 2);
    EXPECT_EQ(services.given.rate, 44100);
    EXPECT_EQ(services.given.bits, 128'000);
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));

    StereoOnlyWriter writer(nullptr);
    const VideoSettingsChoice read = ReadVideoSettings(writer);
    EXPECT_EQ(read.channels, 2);
    EXPECT_EQ(read.audioRate, 44100);
    EXPECT_EQ(read.audioBitRate, 128'000);
}
