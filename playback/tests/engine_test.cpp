// The playback engine: the video road (compositor, fit modes, fading and muted picture
// sections, a video fuse through a writer that records what it gets, and a failing one),
// edits of the project while readers play, real-time playback into an ALSA file plug-in
// against the offline render, single frames, and projtool end to end.
#include "backends/ffmpeg_video.h"
#include "backends/media_video.h"
#include "platform/threads/threads.h"
#include "playback/compositors.h"
#include "playback/fuse.h"
#include "playback/modelaccess.h"
#include "playback/playback_settings.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/edits/hold.h"
#include "project/edits/sections.h"
#include "project/edits/tracks.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "videofx/videoeffect.h"

#include "engine_fixtures.h"
#include "project/channelmap.h"
#include "sound_fixtures.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

class VideoEngineTest : public EngineTest {};

// A video writer that keeps what it is given; it can be told to refuse pictures.
class RecordingWriter : public Bvid::VideoFile {
public:
    class Fmt : public StreamFormat {
    public:
        int SetChannelMask(int mask) override {
            mask_ = mask;
            return 0;
        }
        int SetAudioRate(int rate) override {
            rate_ = rate;
            return 0;
        }
        int Channels() const override { return CountBits(static_cast<uint32_t>(mask_)); }
        int AudioRate() const override { return rate_; }
        int mask_ = 0, rate_ = 0;
    };
    const wchar_t* Name() const override { return L"Recording"; }
    // With `concurrent` the format says sound and pictures may come on two threads at once.
    class ConcurrentFmt : public Fmt {
    public:
        int Flags() const override { return Bvid::kConcurrentWrites; }
    };
    int Open(const wchar_t*, int) override { return Berr::NotSupported; }
    int ReadFrame(Bvid::Frame*) override { return Berr::NotSupported; }
    int Seek(double) override { return Berr::NotSupported; }
    int Close() override { return 0; }
    double Duration() const override { return 0; }
    Bvid::Format* Format() override {
        if (concurrent) return &concurrentFormat;
        return &format;
    }
    int Create(const wchar_t* path, const Bvid::Format* f) override {
        created = path;
        width = f->Width();
        height = f->Height();
        return 0;
    }
    int WriteAudio(const float*, int frames) override {
        const Inside inside(*this);
        if (failAudioAt >= 0 && audioFrames >= failAudioAt) return Berr::WriteError;
        audioFrames += frames;
        ++calls;
        return 0;
    }
    int WriteFrame(const Bvid::Frame* frame, double) override {
        const Inside inside(*this);
        if (failFrameAt >= 0 && frames >= failFrameAt) return Berr::WriteError;
        centre.push_back(frame->pixels[(height / 2) * (frame->stride / 4) + width / 2]);
        corner.push_back(frame->pixels[0]);
        ++frames;
        ++calls;
        return 0;
    }
    int CloseWrite() override {
        // Leaves a file behind as a real writer would.
        std::ofstream(Text::ToUtf8(created)) << "video";
        return 0;
    }
    Fmt format;
    ConcurrentFmt concurrentFormat;
    bool concurrent = false;
    std::wstring created;
    int width = 0, height = 0, frames = 0, failFrameAt = -1;
    int64_t audioFrames = 0, failAudioAt = -1;
    std::vector<uint32_t> centre, corner;
    std::atomic<int> calls{0};
    // Calls in progress now, and the most seen at once.
    std::atomic<int> busy{0}, mostBusy{0};

private:
    struct Inside {
        explicit Inside(RecordingWriter& w) : writer(w) {
            const int now = ++writer.busy;
            int most = writer.mostBusy.load();
            while (now > most && !writer.mostBusy.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ~Inside() { --writer.busy; }
        RecordingWriter& writer;
    };
};

// A progress window that presses Cancel at its n-th report.
class CancellingProgress : public FuseProgress {
public:
    explicit CancellingProgress(int at) : at_(at) {}
    void SetTotal(double t) override { total = t; }
    bool SetProgress(double value) override {
        EXPECT_GE(value, last);
        EXPECT_LE(value, total);
        last = value;
        return ++reports >= at_;
    }
    double total = 0, last = 0;
    int reports = 0;

private:
    int at_;
};

TEST(FrameStep, TruncatesTheRoundedStep) {
    EXPECT_EQ(VideoCompositor::FrameStep(30), 333333);
    EXPECT_EQ(VideoCompositor::FrameStep(24), 416667);
    EXPECT_EQ(VideoCompositor::FrameStep(0), 333333);
}

// Frame k lies at origin + k / rate to the tick, never a sum of rounded steps: frame 300 at
// 30 fps is at 10 s exactly (not 100 ticks early, inside a section that ends at 10 s).
TEST(FrameStep, FramesLieOnOneGridFromTheOrigin) {
    const Ticks origin = SecondsToTicks(3.3);
    EXPECT_EQ(VideoCompositor::FrameTime(origin, 300, 30), origin + 10 * TicksPerSecond);
    EXPECT_EQ(VideoCompositor::FrameTime(origin, 1, 30), origin + 333333);
    EXPECT_EQ(VideoCompositor::FrameTime(origin, 2, 30), origin + 666667);
    EXPECT_EQ(VideoCompositor::FrameTime(0, 1799, 30000.0 / 1001), 600'266'333);
    EXPECT_EQ(VideoCompositor::FrameTime(0, 25, 0), VideoCompositor::FrameTime(0, 25, 30));
}

TEST_F(VideoEngineTest, TracksLayerInOrderWithFadeAndMute) {
    Track& bottom = AddTrack();
    Track& top = AddTrack();
    bottom.InsertSection(std::make_unique<StillSection>(0xFFFF0000u, 64, 36, SecondsToTicks(2)), 0);
    auto* upper = new StillSection(0xFF0000FFu, 32, 18, SecondsToTicks(1));
    top.InsertSection(std::unique_ptr<Section>(upper), SecondsToTicks(0.5));

    RenderStream stream(64, 36, 10.0, 0, 0, RenderStream::Stretch, 0, 0, false, nullptr, false);
    std::vector<uint32_t> topLeft, bottomRight;
    for (int i = 0; i < 25; ++i) {
        const QImage* p = stream.NextFrame();
        ASSERT_NE(p, nullptr);
        topLeft.push_back(p->pixel(2, 2));
        bottomRight.push_back(p->pixel(60, 30));
    }
    EXPECT_FALSE(stream.IsVideoFailed());
    EXPECT_EQ(topLeft[0], 0xFFFF0000u);     // only the bottom track at 0 s
    EXPECT_EQ(topLeft[6], 0xFF0000FFu);     // the upper picture over it at 0.6 s
    EXPECT_EQ(bottomRight[6], 0xFF0000FFu); // the smaller upper picture is scaled to the output
    EXPECT_EQ(topLeft[16], 0xFFFF0000u);    // the upper section has ended
    EXPECT_EQ(topLeft[22], 0xFF000000u);    // both ended: black
    EXPECT_EQ(stream.GetVideoTime(), 25 * VideoCompositor::FrameStep(10));
    {
        // At 30 fps the clock after 300 pictures is 10 s to the tick.
        RenderStream thirty(64, 36, 30.0, 0, 0, RenderStream::Stretch, 0, 0, false, nullptr, false);
        for (int i = 0; i < 300; ++i)
            ASSERT_NE(thirty.NextFrame(), nullptr);
        EXPECT_EQ(thirty.GetVideoTime(), 10 * TicksPerSecond);
    }

    // A fade of 50 % blends the upper picture half over the lower one; muted it shows nothing.
    upper->Fade().SetPoint(0.0, 50.0, 1, 1);
    {
        // The stream (and its readers) ends before the section is edited below.
        RenderStream half(64, 36, 10.0, 0, 0, 0, SecondsToTicks(0.6), 0, false, nullptr, false);
        const QImage* p = half.NextFrame();
        ASSERT_NE(p, nullptr);
        const QColor c = QColor::fromRgba(p->pixel(2, 2));
        EXPECT_NEAR(c.red(), 128, 2);
        EXPECT_NEAR(c.blue(), 128, 2);
    }
    // The first stream's readers are still registered: the change is an edit, inside the hold.
    Edits::MuteSection(*upper);
    RenderStream muted(64, 36, 10.0, 0, 0, 0, SecondsToTicks(0.6), 0, false, nullptr, false);
    const QImage* p = muted.NextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pixel(2, 2), 0xFFFF0000u);
}

// With selected only, a section not selected is invisible: the picture below it shows.
TEST_F(VideoEngineTest, SelectedOnlyShowsTheSelectedPicturesAlone) {
    Track& bottom = AddTrack();
    Track& top = AddTrack();
    auto* lower = new StillSection(0xFFFF0000u, 64, 36, SecondsToTicks(2));
    bottom.InsertSection(std::unique_ptr<Section>(lower), 0);
    top.InsertSection(std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(2)), 0);
    Edits::SelectOnlySection(*lower);
    for (const bool selectedOnly : {false, true}) {
        RenderStream stream(64, 36, 10.0, 0, 0, RenderStream::Stretch, SecondsToTicks(0.5), 0,
                            selectedOnly, nullptr, false);
        const QImage* p = stream.NextFrame();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pixel(32, 18), selectedOnly ? 0xFFFF0000u : 0xFF0000FFu);
    }
}

// A still picture that carries a video effect chain.
class StillWithEffects : public StillSection {
public:
    using StillSection::StillSection;
    Fx::EffectsInterface* Effects() noexcept override { return &effects; }
    VideoEffectsInterface effects;
};

TEST_F(VideoEngineTest, AJumpDropsThePicturesTimeEffectsHold) {
    Track& t = AddTrack();
    auto* still = new StillWithEffects(0xFF800000u, 64, 36, SecondsToTicks(2));
    t.InsertSection(std::unique_ptr<Section>(still), 0);
    // Red rises from 0 % at 0 s to 200 % at 2 s (0x40 at 0.5 s, 0xC0 at 1.5 s); a Freeze Frame
    // after it holds what it sees.
    auto levels = CreateVideoEffect(L"Colour Levels", 0, 2);
    Param::Parameter* red = levels->FindParameter(L"Red");
    red->SetVarying(true);
    red->SetPoint(0, 0, 0, 0);
    red->SetPoint(2, 200, 0, 0);
    still->effects.Append(std::move(levels));
    still->effects.Append(CreateVideoEffect(L"Freeze Frame", 0, 2));

    RenderStream stream(64, 36, 10.0, 0, 0, RenderStream::Stretch, 0, 0, false, nullptr, true);
    stream.SetTime(SecondsToTicks(0.5));
    const QImage* p = stream.NextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(qRed(p->pixel(5, 5)), 0x40, 1);
    p = stream.NextFrame(); // 0.6 s: still the frame held at 0.5 s
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(qRed(p->pixel(5, 5)), 0x40, 1);
    // After the jump the effect holds a frame of the new time (the first picture after a
    // jump may still be the one read ahead before it).
    stream.SetTime(SecondsToTicks(1.5));
    ASSERT_NE(stream.NextFrame(), nullptr);
    p = stream.NextFrame();
    ASSERT_NE(p, nullptr);
    const int held = qRed(p->pixel(5, 5));
    EXPECT_GE(held, 0xC0 - 1); // 1.5 s or 1.6 s
    EXPECT_LE(held, 0xCD);
    p = stream.NextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qRed(p->pixel(5, 5)), held);
}

// A run's picture mixer ends all its readers before it frees the first, and the window may
// close the project meanwhile (New or Open after Stop): a reader that has stopped hearing of
// edits holds nothing of the model, so freeing the project leaves it nothing to touch.
TEST_F(VideoEngineTest, AnEndedReaderLetsGoOfItsSectionBeforeEditsMayFreeIt) {
    class CountingEffects : public VideoEffectsInterface {
    public:
        void ReleaseEffects() override {
            ++released;
            VideoEffectsInterface::ReleaseEffects();
        }
        int released = 0;
    };
    class Counted : public StillSection {
    public:
        using StillSection::StillSection;
        Fx::EffectsInterface* Effects() noexcept override { return &effects; }
        CountingEffects effects;
    };
    Track& t = AddTrack();
    auto* still = new Counted(0xFF0000FFu, 64, 36, SecondsToTicks(2));
    t.InsertSection(std::unique_ptr<Section>(still), 0);
    // A run whose own mixer takes no track (it stops at the first), for the reader's settings.
    RenderStream stream(64, 36, 10.0, 0, 0, RenderStream::Stretch, 0, 0, false, &t, false);
    auto reader = std::make_unique<VideoReaderThread>(&stream, &t);
    ASSERT_TRUE(reader->Seek(0));
    QImage picture(64, 36, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xFF000000u);
    bool painted = false;
    ASSERT_TRUE(reader->Draw(picture, &painted));
    ASSERT_TRUE(painted);
    EXPECT_EQ(picture.pixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(still->effects.released, 0);

    reader->Terminate();
    reader->Dispose();
    EXPECT_EQ(still->effects.released, 1) << "the ended reader still holds its section";
    {
        Edits::Hold hold;
        DeleteAllTracks(); // frees the section
    }
    reader.reset(); // the sanitizer builds see any touch of the freed section
}

TEST_F(VideoEngineTest, LetterboxAndCropPlaceThePicture) {
    Track& t = AddTrack();
    // A picture section's frame is scaled to the composed picture.
    t.InsertSection(std::make_unique<StillSection>(0xFF00FF00u, 1000, 600, SecondsToTicks(1)), 0);
    // 16:9 into 640 x 480: letterbox composes 640 x 360 at (0, 60).
    RenderStream box(640, 480, 30, 0, 0, RenderStream::Letterbox, 0, 0, false, nullptr, false);
    EXPECT_EQ(box.width, 640);
    EXPECT_EQ(box.height, 360);
    EXPECT_EQ(box.DestRect().top, 60);
    EXPECT_EQ(box.DestRect().bottom, 420);
    const QImage* p = box.NextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), QSize(640, 480));
    EXPECT_EQ(p->pixel(320, 30), 0xFF000000u);
    EXPECT_EQ(p->pixel(320, 240), 0xFF00FF00u);
    EXPECT_EQ(p->pixel(320, 450), 0xFF000000u);
    EXPECT_EQ(p->pixel(639, 419), 0xFF00FF00u);
    // Crop composes at the covering size (853 x 480) and shows its middle: no black bars.
    RenderStream crop(640, 480, 30, 0, 0, RenderStream::Crop, 0, 0, false, nullptr, false);
    EXPECT_EQ(crop.height, 480);
    EXPECT_GE(crop.width, 853);
    EXPECT_EQ(crop.SourceRect().right - crop.SourceRect().left, 640);
    p = crop.NextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(p->pixel(638, 478), 0xFF00FF00u);
    // The same aspect as the project: no fitting at all.
    RenderStream same(1280, 720, 30, 0, 0, RenderStream::Crop, 0, 0, false, nullptr, false);
    EXPECT_EQ(same.FitMode(), RenderStream::Stretch);
}

TEST_F(VideoEngineTest, VideoFuseWritesSoundAndPicturesInStep) {
    const std::string in = Sox("in.wav", "-r 48000 -c 2 -b 16", "synth 2 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(2)), 0);
    RecordingWriter writer;
    writer.format.SetSize(64, 36);
    writer.format.SetFrameRate(25);
    writer.format.SetChannelMask(3);
    writer.format.SetAudioRate(48000);
    const std::string out = Path("out.webm");
    ASSERT_TRUE(FuseToVideo(writer, writer.format, W(out), 0, std::nullopt, false, 0));
    EXPECT_EQ(writer.audioFrames, 96000);
    EXPECT_EQ(writer.frames, 50);
    EXPECT_EQ(writer.centre.front(), 0xFF0000FFu);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_NE(Text::ToUtf8(writer.created), out); // written under a temporary name

    // Without sound the pictures are still paced by blocks of 1280 frames.
    RecordingWriter silent;
    silent.format.SetSize(64, 36);
    silent.format.SetFrameRate(25);
    ASSERT_TRUE(
        FuseToVideo(silent, silent.format, W(Path("silent.webm")), 0, SecondsToTicks(1), false, 0));
    EXPECT_EQ(silent.audioFrames, 0);
    EXPECT_EQ(silent.frames, 25);
}

TEST_F(VideoEngineTest, FailedPictureFailsTheFuseAndKeepsTheTarget) {
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(2)), 0);
    const std::string out = Path("keep.webm");
    { std::ofstream(out) << "old"; }
    RecordingWriter writer;
    writer.format.SetSize(64, 36);
    writer.format.SetFrameRate(25);
    writer.failFrameAt = 10;
    host_.errors.clear();
    EXPECT_FALSE(FuseToVideo(writer, writer.format, W(out), 0, std::nullopt, false, 0));
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], L"File could not be saved.  Unable to encode video.");
    EXPECT_EQ(FileText(out), "old");
    EXPECT_FALSE(fs::exists(Text::ToUtf8(writer.created)));
}

TEST_F(VideoEngineTest, VideoFuseGatesWritersThatTakeOneCallAtATime) {
    const std::string in = Sox("gate.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(2)), 0);
    for (const bool concurrent : {false, true}) {
        RecordingWriter writer;
        writer.concurrent = concurrent;
        for (RecordingWriter::Fmt* f :
             {&writer.format, static_cast<RecordingWriter::Fmt*>(&writer.concurrentFormat)}) {
            f->SetSize(64, 36);
            f->SetFrameRate(25);
            f->SetChannelMask(3);
            f->SetAudioRate(44100);
        }
        ASSERT_TRUE(FuseToVideo(writer, *writer.Format(),
                                W(Path(concurrent ? "both.webm" : "gated.webm")), 0, std::nullopt,
                                false, 0));
        EXPECT_EQ(writer.audioFrames, 88200) << concurrent;
        EXPECT_EQ(writer.frames, 50) << concurrent;
        for (uint32_t c : writer.centre)
            ASSERT_EQ(c, 0xFF0000FFu);
        // Sound and pictures are written on two threads; without the flag never at once.
        if (!concurrent) {
            EXPECT_EQ(writer.mostBusy.load(), 1);
        }
    }
}

TEST_F(VideoEngineTest, EmptyStretchesAreBlackBetweenAndAfterPictures) {
    // Red 0-0.4 s, nothing, green 0.8-1.2 s, nothing to 1.6 s; 10 pictures a second, with and
    // without black bars: every picture after a drawn one is black again, and a picture
    // after black ones is drawn over black.
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFFFF0000u, 64, 36, SecondsToTicks(0.4)), 0);
    v.InsertSection(std::make_unique<StillSection>(0xFF00FF00u, 64, 36, SecondsToTicks(0.4)),
                    SecondsToTicks(0.8));
    struct Case {
        int width, height, fit;
    } cases[] = {{64, 36, RenderStream::Stretch}, {64, 48, RenderStream::Letterbox}};
    for (const Case& c : cases) {
        RecordingWriter writer;
        writer.concurrent = true;
        writer.concurrentFormat.SetSize(c.width, c.height);
        writer.concurrentFormat.SetFrameRate(10);
        ASSERT_TRUE(FuseToVideo(writer, writer.concurrentFormat, W(Path("gaps.webm")), 0,
                                SecondsToTicks(1.6), false, c.fit));
        ASSERT_EQ(writer.frames, 16) << c.height;
        for (int i = 0; i < 16; ++i) {
            const uint32_t want = i < 4                ? 0xFFFF0000u
                                  : (i >= 8 && i < 12) ? 0xFF00FF00u
                                                       : 0xFF000000u;
            EXPECT_EQ(writer.centre[size_t(i)], want) << c.height << " picture " << i;
            EXPECT_EQ(writer.corner[size_t(i)],
                      c.fit == RenderStream::Letterbox ? 0xFF000000u : want)
                << c.height << " picture " << i;
        }
    }
}

TEST_F(VideoEngineTest, VideoFuseFailuresAndCancelStopEveryStage) {
    const std::string in = Sox("stages.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 440");
    Track& t = AddTrack();
    AddAudio(t, in, 0);
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFF0000FFu, 64, 36, SecondsToTicks(3)), 0);
    const std::string out = Path("stages.webm");
    { std::ofstream(out) << "old"; }
    struct Case {
        const char* name;
        int failAudioAt, failFrameAt, cancelAt;
        const wchar_t* error; // null: cancelled, no message
    } cases[] = {
        {"sound", 44100, -1, -1, L"File could not be saved.  Unable to encode audio."},
        {"pictures", -1, 30, -1, L"File could not be saved.  Unable to encode video."},
        // Progress reports only changes, and a fast fuse may change it only a few times: the
        // first report is the one moment every run is sure to reach before the end.
        {"cancel", -1, -1, 1, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool concurrent : {false, true}) {
            RecordingWriter writer;
            writer.concurrent = concurrent;
            auto& f = concurrent ? writer.concurrentFormat : writer.format;
            f.SetSize(64, 36);
            f.SetFrameRate(25);
            f.SetChannelMask(3);
            f.SetAudioRate(44100);
            writer.failAudioAt = c.failAudioAt;
            writer.failFrameAt = c.failFrameAt;
            CancellingProgress progress(c.cancelAt >= 0 ? c.cancelAt : 1 << 30);
            host_.errors.clear();
            EXPECT_FALSE(FuseToVideo(writer, f, W(out), 0, std::nullopt, false, 0, &progress))
                << c.name;
            // Every stage has ended: nothing more reaches the writer.
            const int calls = writer.calls.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(writer.calls.load(), calls) << c.name;
            EXPECT_LT(writer.audioFrames, 3 * 44100) << c.name;
            if (c.error) {
                ASSERT_EQ(host_.errors.size(), 1u) << c.name;
                EXPECT_EQ(host_.errors[0], c.error) << c.name;
            } else {
                EXPECT_TRUE(host_.errors.empty()) << c.name;
                EXPECT_EQ(progress.reports, 1);
            }
            EXPECT_EQ(FileText(out), "old") << c.name;
            EXPECT_FALSE(fs::exists(Text::ToUtf8(writer.created))) << c.name;
        }
    }
}

// Edits made while readers play: the readers let go of their sections and find them again, so
// deleted sections are never touched and moved ones play from their new place.
TEST_F(EngineTest, EditsDuringPlaybackAreSafeAndTakeEffect) {
    const std::string tone = Sox("tone.wav", "-r 44100 -c 2 -b 16", "synth 6 sine 500 vol 0.5");
    Track& t = AddTrack();
    AudioSection* first = AddAudio(t, tone, 0);
    Track& other = AddTrack();
    AddAudio(other, tone, 0);

    RenderStream stream(2, 44100, 0, 0, false, nullptr);
    std::vector<float> buffer(2 * 4410);
    auto level = [&] {
        EXPECT_EQ(stream.ReadAudio(buffer.data(), 4410), 4410);
        double sum = 0;
        for (float x : buffer)
            sum += double(x) * x;
        return std::sqrt(sum / buffer.size());
    };
    EXPECT_GT(level(), 0.6); // two tones of 0.5 peak in phase
    {
        ModelAccess::EditHold edit;
        t.RemoveSection(first);
        delete first; // the reader must never touch it again
    }
    // The readers were up to three blocks ahead, and the mixer holds up to three more.
    for (int i = 0; i < 8; ++i)
        level();
    EXPECT_NEAR(level(), 0.5 / std::sqrt(2.0), 0.02); // one tone left

    // Many edits from another thread while the mix is pulled: nothing crashes or stalls.
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        int n = 0;
        while (!stop.load()) {
            ModelAccess::EditHold edit;
            Section* s = other.Sections().front();
            s->SetStart((n++ % 2) ? 0 : 1000);
        }
    });
    for (int i = 0; i < 20; ++i)
        level();
    stop = true;
    editor.join();
}

// A section moved into a playing range from after it is heard from its new place: on a track
// with nothing else, with another section later in the range, and with one open at the time of
// the move. The run is the range 0-4 s; the section (1.5 s of tone) lies at 6 s and is moved at
// 0.3 s of the run.
TEST_F(EngineTest, ASectionMovedIntoThePlayingRangeFromAfterItIsHeard) {
    const std::string tone = Sox("moved.wav", "-r 44100 -c 2 -b 16", "synth 1.5 sine 500 vol 0.5");
    const std::string other = Sox("other.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 300 vol 0.5");
    struct Case {
        const char* name;
        double otherAt; // < 0: no other section
        double movedTo;
    } cases[] = {{"alone", -1, 0.5}, {"another later", 3.0, 0.5}, {"another before", 0.0, 1.0}};
    const double full = 0.5 / std::sqrt(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track& t = AddTrack();
        AudioSection* moved = AddAudio(t, tone, SecondsToTicks(6));
        if (c.otherAt >= 0) AddAudio(t, other, SecondsToTicks(c.otherAt));

        std::vector<double> level; // of each 0.1 s
        {
            RenderStream stream(2, 44100, 0, SecondsToTicks(4), false, nullptr);
            std::vector<float> buffer(2 * 4410);
            auto pull = [&](int tenths) {
                for (int i = 0; i < tenths; ++i) {
                    ASSERT_EQ(stream.ReadAudio(buffer.data(), 4410), 4410);
                    double sum = 0;
                    for (float x : buffer)
                        sum += double(x) * x;
                    level.push_back(std::sqrt(sum / buffer.size()));
                }
            };
            pull(3);
            {
                // As a move does it: out of the track and in again at its new place.
                ModelAccess::EditHold edit;
                t.RemoveSection(moved);
                t.InsertSection(moved, SecondsToTicks(c.movedTo));
            }
            ASSERT_EQ(moved->Start(), SecondsToTicks(c.movedTo));
            pull(37);
        }
        // The readers and the mixer are up to 0.7 s ahead of the move; from then on the moved
        // section sounds to its end, and the other section where it lies.
        const int from = int(std::lround(c.movedTo * 10)), to = from + 15;
        for (int i = 0; i < 40; ++i) {
            const bool otherThere = c.otherAt >= 0 && i >= c.otherAt * 10 && i < c.otherAt * 10 + 5;
            const bool movedThere = i >= std::max(from, 10) && i < to;
            if (movedThere || otherThere) {
                EXPECT_NEAR(level[size_t(i)], full, 0.02) << "at " << i / 10.0 << " s";
            } else if (i >= 10 && (i < from || i >= to)) {
                EXPECT_EQ(level[size_t(i)], 0.0) << "at " << i / 10.0 << " s";
            }
        }
        ClearUndo();
        DeleteAllTracks();
    }
}

// The levels of a run pulled 0.1 s at a time, with edits made between the pulls as the run
// plays: `edits` maps a tenth to the edit made before it is pulled.
std::vector<double> LevelsWithEdits(Ticks start, int tenths,
                                    const std::map<int, std::function<void()>>& edits) {
    std::vector<double> level;
    RenderStream stream(2, 44100, start, start + SecondsToTicks(tenths / 10.0), false, nullptr);
    std::vector<float> buffer(2 * 4410);
    for (int i = 0; i < tenths; ++i) {
        if (const auto e = edits.find(i); e != edits.end()) e->second();
        EXPECT_EQ(stream.ReadAudio(buffer.data(), 4410), 4410);
        double sum = 0;
        for (float x : buffer)
            sum += double(x) * x;
        level.push_back(std::sqrt(sum / buffer.size()));
    }
    return level;
}

// Every edit that puts sound into the rest of a playing range is heard from its new place,
// whether or not the track had a reader then: a section moved in from before the start (alone,
// and beside a section later in the range), moved onto a track whose last section has already
// played, dragged to a track that had nothing, added on a new track, and trimmed out into the
// range. The run is 2-6 s; each edit is made at `at` s of the run, and from 0.8 s after it (what
// the readers and the mixer had made before is the old sound) the run is loud where the tone
// lies and silent elsewhere.
TEST_F(EngineTest, SoundThatAnEditPutsIntoThePlayingRangeIsHeard) {
    const std::string tone = Sox("tone.wav", "-r 44100 -c 2 -b 16", "synth 4 sine 500 vol 0.5");
    const std::string other = Sox("other.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 300 vol 0.5");
    const double full = 0.5 / std::sqrt(2.0);
    const Ticks second = SecondsToTicks(1);
    struct Case {
        const char* name;
        double at;           // run time of the edit
        double from, to;     // run times of the tone after the edit
        double otherAt = -1; // project time of the other section on the tone's track
    };
    const Case cases[] = {
        {"from before the start, alone", 0.3, 1.0, 2.0},
        {"from before the start, beside one later", 0.3, 1.0, 2.0, 5.5},
        {"onto a track whose last section has played", 1.2, 2.0, 3.0, 2.0},
        {"to a track that had nothing", 0.3, 1.0, 2.0},
        {"on a new track", 0.3, 1.0, 2.0},
        {"trimmed out into the range", 0.3, 0.0, 2.0},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        Track& t = AddTrack();
        Track& empty = AddTrack();
        Edits::RenumberRows();
        // The tone: 1 s of it at 0 s, before the run.
        AudioSection* a = AddAudio(t, tone, 0);
        ASSERT_TRUE(Edits::TrimSectionTo(*a, 0, second));
        if (k.otherAt >= 0) AddAudio(t, other, SecondsToTicks(k.otherAt));
        const Ticks to = SecondsToTicks(2 + k.from);
        std::function<void()> edit;
        switch (c) {
        case 0:
        case 1:
        case 2:
            edit = [&] {
                Edits::SelectOnlySection(*a);
                ASSERT_TRUE(Edits::MoveSelection(to, 0));
            };
            break;
        case 3:
            edit = [&] {
                Edits::SelectOnlySection(*a);
                ASSERT_TRUE(Edits::MoveSelection(to, 1));
                ASSERT_EQ(a->OwningTrack(), &empty);
            };
            break;
        case 4:
            edit = [&] {
                Track* added = Edits::NewTrack(-1);
                ASSERT_NE(added, nullptr);
                ASSERT_TRUE(Edits::DeleteSection(*a));
                auto fresh = std::make_unique<AudioSection>(Text::FromUtf8(tone), L"");
                Section* s = Edits::AddSection(*added, std::move(fresh), to);
                ASSERT_NE(s, nullptr);
                ASSERT_TRUE(Edits::TrimSectionTo(*s, 0, second));
            };
            break;
        default:
            edit = [&] { ASSERT_TRUE(Edits::TrimSectionTo(*a, 0, 4 * second)); };
        }
        const int at = int(std::lround(k.at * 10));
        const std::vector<double> level = LevelsWithEdits(2 * second, 40, {{at, edit}});
        const int from = int(std::lround(k.from * 10)), end = int(std::lround(k.to * 10));
        const int otherFrom = int(std::lround((k.otherAt - 2) * 10));
        for (int i = at + 8; i < 40; ++i) {
            const bool loud =
                (i >= from && i < end) || (k.otherAt >= 0 && i >= otherFrom && i < otherFrom + 5);
            if (loud)
                EXPECT_NEAR(level[size_t(i)], full, 0.02) << "at " << i / 10.0 << " s";
            else
                EXPECT_EQ(level[size_t(i)], 0.0) << "at " << i / 10.0 << " s";
        }
        ClearUndo();
        DeleteAllTracks();
    }
}

// Sound taken out of a playing range and put back is heard as the project holds it at each
// moment: a section moved in from before the start, out again (its track's reader ends) and in
// once more, by its undo records applied while the readers run; and a track deleted and
// brought back. Run 5-12 s of a 4 s tone, moved to 6 s (run 1-5 s).
TEST_F(EngineTest, SoundTakenOutOfThePlayingRangeAndPutBackIsHeardAgain) {
    const std::string tone = Sox("tone.wav", "-r 44100 -c 2 -b 16", "synth 4 sine 500 vol 0.5");
    const double full = 0.5 / std::sqrt(2.0);
    const auto loudAt = [&](const std::vector<double>& level, int from, int to) {
        for (int i = from; i < to; ++i)
            EXPECT_NEAR(level[size_t(i)], full, 0.02) << "at " << i / 10.0 << " s";
    };
    const auto quietAt = [&](const std::vector<double>& level, int from, int to) {
        for (int i = from; i < to; ++i)
            EXPECT_EQ(level[size_t(i)], 0.0) << "at " << i / 10.0 << " s";
    };
    {
        SCOPED_TRACE("move, undo, redo");
        Track& t = AddTrack();
        Edits::RenumberRows();
        AudioSection* a = AddAudio(t, tone, 0);
        const std::vector<double> level =
            LevelsWithEdits(SecondsToTicks(5), 70,
                            {{3,
                              [&] {
                                  Edits::SelectOnlySection(*a);
                                  ASSERT_TRUE(Edits::MoveSelection(SecondsToTicks(6), 0));
                              }},
                             {15, [] { PerformUndo(); }},
                             {30, [] { PerformRedo(); }}});
        EXPECT_EQ(a->Start(), SecondsToTicks(6));
        quietAt(level, 0, 3);
        loudAt(level, 11, 15);
        quietAt(level, 23, 30);
        loudAt(level, 38, 50);
        quietAt(level, 50, 70);
        ClearUndo();
        DeleteAllTracks();
    }
    {
        SCOPED_TRACE("track deleted and brought back");
        Track& t = AddTrack();
        AddTrack();
        AddAudio(t, tone, 0);
        Track* deleted = &t;
        const std::vector<double> level = LevelsWithEdits(
            0, 40,
            {{5, [&] { ASSERT_TRUE(Edits::DeleteTrack(deleted)); }}, {15, [] { PerformUndo(); }}});
        ASSERT_EQ(TrackList().size(), 2u);
        loudAt(level, 0, 5);
        quietAt(level, 13, 15);
        loudAt(level, 23, 40);
        ClearUndo();
        DeleteAllTracks();
    }
}

// The same for pictures: a still moved into the range from after it shows from its new place,
// on a track with nothing else and on one whose other picture is in the range.
TEST_F(VideoEngineTest, APictureMovedIntoTheRunningRangeFromAfterItShows) {
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "beside another picture" : "alone");
        Track& t = AddTrack();
        auto* moved = new StillSection(0xFF0000FFu, 32, 18, SecondsToTicks(1));
        t.InsertSection(std::unique_ptr<Section>(moved), SecondsToTicks(5));
        if (other)
            t.InsertSection(
                std::make_unique<StillSection>(0xFFFF0000u, 32, 18, SecondsToTicks(0.4)), 0);
        std::vector<uint32_t> centre;
        {
            RenderStream stream(32, 18, 10.0, 0, 0, RenderStream::Stretch, 0, SecondsToTicks(2),
                                false, nullptr, false);
            for (int i = 0; i < 20; ++i) {
                if (i == 3) {
                    ModelAccess::EditHold edit;
                    t.RemoveSection(moved);
                    t.InsertSection(moved, SecondsToTicks(0.6));
                }
                const QImage* p = stream.NextFrame();
                ASSERT_NE(p, nullptr);
                centre.push_back(p->pixel(16, 9));
            }
            EXPECT_FALSE(stream.IsVideoFailed());
        }
        EXPECT_EQ(centre[1], other ? 0xFFFF0000u : 0xFF000000u);
        EXPECT_EQ(centre[5], 0xFF000000u);
        for (int i = 6; i < 16; ++i)
            EXPECT_EQ(centre[size_t(i)], 0xFF0000FFu) << "frame " << i;
        EXPECT_EQ(centre[17], 0xFF000000u);
        ClearUndo();
        DeleteAllTracks();
    }
}

// Tracks changed while the pictures run show as the project now holds them: a new track's
// picture, a track deleted (black) and brought back by undo, and two tracks swapped (the one
// now below is drawn over the other). Frame i is at i / 10 s; the edit is made before frame 3.
TEST_F(VideoEngineTest, TracksChangedWhileRunningShowAsTheProjectHoldsThem) {
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, black = 0xFF000000u;
    const auto still = [](uint32_t argb) {
        return std::make_unique<StillSection>(argb, 32, 18, SecondsToTicks(2));
    };
    struct Case {
        const char* name;
        uint32_t before, after;
    };
    const Case cases[] = {{"a new track", red, blue},
                          {"a track deleted", blue, black},
                          {"a deleted track brought back", black, blue},
                          {"tracks swapped", blue, red}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        Track& first = AddTrack();
        Track& second = AddTrack();
        std::function<void()> edit;
        switch (c) {
        case 0:
            first.InsertSection(still(red), 0);
            edit = [&] {
                Track* added = Edits::NewTrack(-1);
                ASSERT_NE(added, nullptr);
                ASSERT_NE(Edits::AddSection(*added, still(blue), 0), nullptr);
            };
            break;
        case 1:
            second.InsertSection(still(blue), 0);
            edit = [&] { ASSERT_TRUE(Edits::DeleteTrack(&second)); };
            break;
        case 2:
            second.InsertSection(still(blue), 0);
            ASSERT_TRUE(Edits::DeleteTrack(&second));
            edit = [] { PerformUndo(); };
            break;
        default:
            first.InsertSection(still(red), 0);
            second.InsertSection(still(blue), 0);
            edit = [&] { ASSERT_TRUE(Edits::MoveTrackDown(&first)); };
        }
        std::vector<uint32_t> centre;
        {
            RenderStream stream(32, 18, 10.0, 0, 0, RenderStream::Stretch, 0, SecondsToTicks(1.5),
                                false, nullptr, false);
            for (int i = 0; i < 15; ++i) {
                if (i == 3) edit();
                const QImage* p = stream.NextFrame();
                ASSERT_NE(p, nullptr);
                centre.push_back(p->pixel(16, 9));
            }
            EXPECT_FALSE(stream.IsVideoFailed());
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(centre[size_t(i)], cases[c].before) << "frame " << i;
        for (int i = 5; i < 15; ++i)
            EXPECT_EQ(centre[size_t(i)], cases[c].after) << "frame " << i;
        ClearUndo();
        DeleteAllTracks();
    }
}

TEST_F(EngineTest, TrackThatEndsEarlyIsDroppedAndTheMixGoesOn) {
    const std::string a = Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 0.2 sine 500");
    Track& t = AddTrack();
    AddAudio(t, a, 0);
    AddTrack(); // empty: its reader ends at once
    RenderStream stream(2, 44100, 0, SecondsToTicks(5), false, nullptr);
    std::vector<float> buffer(2 * 20000);
    EXPECT_EQ(stream.ReadAudio(buffer.data(), 20000), 20000);
    EXPECT_EQ(stream.ReadAudio(buffer.data(), 20000), 20000);
    EXPECT_EQ(stream.ReadAudio(buffer.data(), 20000), 20000);
    for (float x : buffer)
        EXPECT_EQ(x, 0.0f);
}

// The end of real-time playback, pass by pass (written seconds, device position, wall clock):
// a device that plays to the end; one whose position stalls half-way (another player holding
// the sound server) ends 5 s later as stalled; one whose position goes back to 0 after all was
// written ends by what was written, after its buffer and the slack; a project shorter than the
// buffer ends by the same rule although the device never reports a position.
TEST(PlaybackEndTest, PlaybackEndsByWhatWasWrittenAndAgainstAStalledDevice) {
    struct Pass {
        double written, position, now;
        bool ended;
        double duration = 0; // above 0: the run's length changes to it before this pass
    };
    struct Case {
        const char* name;
        double duration;
        std::vector<Pass> passes;
        bool stalled;
    } cases[] = {
        {"plays",
         2.0,
         {{0.5, 0, 0, false},
          {1.5, 1.0, 1.0, false},
          {2.5, 1.99, 2.0, false},
          {3.0, 2.0, 2.01, true}},
         false},
        {"stalls",
         6.0,
         {{0.5, 0, 0, false},
          {3.0, 2.5, 2.5, false},
          {3.0, 2.5, 4.0, false},
          {3.0, 2.5, 7.4, false},
          {3.0, 2.5, 7.6, true}},
         true},
        {"resets",
         6.0,
         {{5.0, 4.5, 4.5, false},
          {6.5, 0.0, 5.0, false},
          {7.0, 0.2, 6.0, false},
          {7.5, 0.4, 7.4, false},
          {8.0, 0.5, 7.6, true}},
         false},
        {"short",
         0.3,
         {{0.5, 0, 0, false}, {0.5, 0, 1.0, false}, {0.5, 0, 2.4, false}, {0.5, 0, 2.6, true}},
         false},
        // An edit while playing to the project's end moves it: later after the whole old
        // length was written and the drain began, earlier than what was written.
        {"lengthened",
         2.0,
         {{2.5, 1.5, 1.5, false},
          {3.0, 1.99, 2.0, false, 4.0},
          {3.5, 2.0, 2.01, false},
          {5.0, 3.0, 4.8, false},
          {5.0, 4.0, 5.0, true}},
         false},
        {"shortened",
         6.0,
         {{2.0, 1.0, 1.0, false}, {2.5, 1.5, 1.5, false, 1.8}, {3.0, 1.8, 1.8, true}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackEnd end(c.duration, 0.5);
        for (size_t i = 0; i < c.passes.size(); ++i) {
            const Pass& p = c.passes[i];
            if (p.duration > 0) end.SetDuration(p.duration);
            EXPECT_EQ(end.Update(p.written, p.position, p.now), p.ended) << "pass " << i;
        }
        EXPECT_EQ(end.Stalled(), c.stalled);
    }
}

class PlaybackDeviceTest : public soundtest::AlsaFixture {};

TEST_F(PlaybackDeviceTest, PlaybackIntoAFileEqualsTheOfflineRender) {
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    ResetProjectSettings();
    const std::string a = (dir_ / "a.wav").string(), b = (dir_ / "b.wav").string();
    testsupport::Tool(testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a},
                                         "synth 0.6 sine 440 vol 0.4"));
    testsupport::Tool(testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", b},
                                         "synth 0.5 pinknoise vol 0.3"));
    auto* t1 = new Track();
    auto* t2 = new Track();
    AppendTrack(t1);
    AppendTrack(t2);
    t1->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(a), L""), 0);
    t2->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(b), L""), SecondsToTicks(0.2));
    const Ticks end = GetProjectEnd();
    const int frames = static_cast<int>(TicksToSeconds(end) * 44100);

    std::vector<float> offline(static_cast<size_t>(frames) * 2);
    {
        RenderStream stream(2, 44100, 0, 0, false, nullptr);
        ASSERT_EQ(stream.ReadAudio(offline.data(), frames), frames);
    }
    Playback().audioDevice.clear();
    {
        PlaybackRender render(nullptr, RectF32{}, 0, 0, false, nullptr);
        for (int i = 0; i < 400 && !render.IsFinished(); ++i)
            Threads::SleepMs(10);
        EXPECT_TRUE(render.IsFinished());
        EXPECT_TRUE(render.Started());
        render.Stop();
    }
    auto bytes = soundtest::ReadAll(out_);
    ASSERT_GE(bytes.size(), offline.size() * sizeof(float));
    const float* played = reinterpret_cast<const float*>(bytes.data());
    size_t differ = 0;
    for (size_t i = 0; i < offline.size(); ++i)
        differ += played[i] != offline[i];
    EXPECT_EQ(differ, 0u);

    // projtool plays the same project into the same device.
    const char* binary = std::getenv("CLIPMERE_BINARY_DIR");
    const std::string tool = std::string(binary ? binary : "") + "/tools/projtool";
    if (binary && fs::exists(tool)) {
        const std::string project = (dir_ / "p.Clipmere").string();
        ASSERT_TRUE(WriteProject(Text::FromUtf8(project)));
        fs::remove(out_);
        const std::string log = RunWithStatus({tool, "play", project});
        EXPECT_NE(log.find("status=0"), std::string::npos) << log;
        bytes = soundtest::ReadAll(out_);
        ASSERT_GE(bytes.size(), offline.size() * sizeof(float)) << log;
        played = reinterpret_cast<const float*>(bytes.data());
        differ = 0;
        for (size_t i = 0; i < offline.size(); ++i)
            differ += played[i] != offline[i];
        EXPECT_EQ(differ, 0u);
    }
    DeleteAllTracks();
}

// Stop (as a new Play All stops the run before it) while the audio thread still waits for the
// first picture: the audio player ends before the video player it waits on is freed, at any
// moment of the wait (the sanitizer builds see a read of a freed player).
TEST_F(PlaybackDeviceTest, StopInTheFirstPicturesWaitFreesNothingInUse) {
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    ResetProjectSettings();
    const std::string a = (dir_ / "wait.wav").string();
    testsupport::Tool(testsupport::Words({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a},
                                         "synth 2 sine 440 vol 0.2"));
    auto* sound = new Track();
    auto* pictures = new Track();
    AppendTrack(sound);
    AppendTrack(pictures);
    sound->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(a), L""), 0);
    pictures->InsertSection(
        std::make_unique<StillSection>(0xFF00FF00u, 640, 360, SecondsToTicks(2)), 0);
    Playback().audioDevice.clear();
    for (const int delay : {0, 1, 3, 10, 30, 0, 2}) {
        PlaybackRender render(nullptr, RectF32{}, 0, 0, false, nullptr);
        Threads::SleepMs(delay);
        render.Stop();
        EXPECT_FALSE(render.IsVideoRunning()) << delay;
    }
    DeleteAllTracks();
}

TEST_F(VideoEngineTest, SingleFramesFollowTheLatestRequest) {
    Track& v = AddTrack();
    v.InsertSection(std::make_unique<StillSection>(0xFF00FF00u, 64, 36, SecondsToTicks(1)), 0);
    struct Screen : VideoScreen {
        bool IsIntegrated() override { return false; }
        bool IsTransparent() override { return false; }
        void SetBounds(int, int, int, int) override {}
        void SetVisible(bool) override {}
        void BringToFront() override {}
        QImage& Picture() override { return picture; }
        QImage picture{480, 270, QImage::Format_ARGB32_Premultiplied};
    } screen;
    screen.picture.fill(0u);
    RenderFrame frame(&screen);
    // The UI thread holds the global lock while it asks for frames (released before the frame
    // is destroyed, which waits for its player).
    GlobalLock::Guard global;
    frame.SetTime(SecondsToTicks(0.5));
    frame.WaitFrame();
    EXPECT_GE(frame.FramesMade(), 1);
    EXPECT_EQ(screen.picture.pixel(10, 10), 0xFF00FF00u);
    frame.SetTime(SecondsToTicks(2)); // past the section: black
    frame.SetTime(-1);
    frame.SetTime(SecondsToTicks(2));
    frame.WaitFrame();
    EXPECT_EQ(screen.picture.pixel(10, 10), 0xFF000000u);
}

TEST_F(EngineTest, ProjtoolFusesAProjectAndRefusesAnEmptyRange) {
    const char* binary = std::getenv("CLIPMERE_BINARY_DIR");
    const std::string tool = std::string(binary ? binary : "") + "/tools/projtool";
    if (!binary || !fs::exists(tool)) GTEST_SKIP() << "projtool not built";
    const std::string in = Sox("in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 vol 0.5");
    Track& t = AddTrack();
    AddAudio(t, in, SecondsToTicks(0.5));
    const std::string project = Path("p.Clipmere");
    ASSERT_TRUE(WriteProject(W(project)));
    DeleteAllTracks();

    const std::string out = Path("fused.wav");
    const std::string log = RunWithStatus({tool, "fuse", project, out});
    EXPECT_NE(log.find("status=0"), std::string::npos) << log;
    EXPECT_NE(ToolText({"soxi", "-s", out}).find("66150"), std::string::npos);
    const auto s = Samples(out);
    ASSERT_EQ(s.size(), 2u * 66150);
    EXPECT_EQ(s[2 * 22049], 0.0f);

    // An empty range is refused, also 0..0 (which is not the whole project), for sound and
    // pictures, and leaves no file.
    const auto entries = [&] {
        return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    };
    const auto before = entries();
    for (const std::vector<std::string>& range :
         {std::vector<std::string>{"--from", "1", "--to", "1"}, {"--to", "0"}})
        for (const char* name : {"e.wav", "e.webm"}) {
            std::vector<std::string> args{tool, "fuse", project, Path(name)};
            args.insert(args.end(), range.begin(), range.end());
            const std::string empty = RunWithStatus(args);
            EXPECT_NE(empty.find("status=1"), std::string::npos) << empty;
            EXPECT_NE(empty.find("The range to fuse is empty."), std::string::npos) << empty;
            EXPECT_FALSE(fs::exists(Path(name))) << empty;
        }
    EXPECT_EQ(entries(), before) << "no temporary file is left";
    // A video file through the FFmpeg writer, which ffprobe accepts.
    if (testsupport::HaveTool("ffprobe")) {
        const std::string video = Path("fused.webm");
        const std::string vlog = RunWithStatus({tool, "fuse", project, video});
        if (vlog.find("Cannot create encoder") == std::string::npos) {
            EXPECT_NE(vlog.find("status=0"), std::string::npos) << vlog;
            const std::string probe = ToolText({"ffprobe", "-v", "error", "-show_entries",
                                                "stream=codec_type", "-of", "csv=p=0", video});
            EXPECT_NE(probe.find("video"), std::string::npos) << probe;
            EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
        }
    }
    const std::string bad = RunWithStatus({tool, "fuse", Path("none.Clipmere"), Path("x.wav")});
    EXPECT_NE(bad.find("status=1"), std::string::npos) << bad;
}

// A video file shown from its start by the FFmpeg reader, as a project's video sections are.
class FileVideoSection : public Section {
public:
    FileVideoSection(std::string path, Ticks length)
        : Section(L"Clip", length), path_(std::move(path)) {}
    Bvid::VideoFile* OpenVideoSource(bool, double) override {
        libavVideo::File* file = libavVideo::File::Create();
        if (file && file->Open(Text::FromUtf8(path_).c_str(), 0) != 0) {
            file->Release();
            return nullptr;
        }
        return file;
    }
    Fx::EffectsInterface* Effects() noexcept override { return &effects; }
    VideoEffectsInterface effects;

private:
    std::string path_;
};

// The pictures of a video as 24-bit RGB, decoded by ffmpeg (every picture once) through
// `filter` with its careful conversions.
std::vector<std::vector<uint8_t>> RgbPictures(const std::string& video, const std::string& filter,
                                              int width, int height) {
    const std::string bytes = testsupport::ToolOutput(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", video, "-fps_mode", "passthrough", "-vf",
         filter + (filter.empty() ? "" : ",") +
             "scale=flags=accurate_rnd+full_chroma_int+full_chroma_inp,format=rgb24",
         "-f", "rawvideo", "-"},
        nullptr, false);
    const size_t size = size_t(width) * size_t(height) * 3;
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        pictures.emplace_back(bytes.begin() + std::ptrdiff_t(at),
                              bytes.begin() + std::ptrdiff_t(at + size));
    return pictures;
}

// PSNR of `rows` rows of RGB pictures `width` wide: those of `a` from row `top` against those
// of `b` from row `bTop`, scaled by `gain`.
double RgbPsnr(const std::vector<uint8_t>& a, int top, const std::vector<uint8_t>& b, int bTop,
               double gain, int width, int rows) {
    double sum = 0;
    const size_t count = size_t(rows) * size_t(width) * 3;
    const size_t from = size_t(top) * size_t(width) * 3, bFrom = size_t(bTop) * size_t(width) * 3;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[from + i]) - double(b[bFrom + i]) * gain;
        sum += d * d;
    }
    const double mse = sum / double(count);
    return mse <= 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// An MP4 fuse of a lone video section hands its pictures to the encoder as the reader's own
// planes; whatever else is on the picture takes the composing road, and the two roads may take
// turns within one file. Every picture, decoded by ffmpeg, is compared with ffmpeg's careful
// lanczos shrink of the source picture shown at its time (dimmed by the section's fade), so a
// road that shows a wrong, stale, misplaced or discoloured picture, or a jump where the roads
// meet, fails.
TEST_F(VideoEngineTest, Mp4FuseOfLoneVideoMatchesACarefulShrinkOnEveryRoad) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string source = Path("source.mp4");
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=320x180:rate=10:duration=1.2", "-c:v", "libx264",
                                 "-qp", "0", "-pix_fmt", "yuv420p", source}),
              0);
    enum Layout { Alone, Gaps, FadeIn, ClearOverlay, Letterbox };
    // The least PSNR of any picture: the planes road (a lone section, and the black between
    // sections) keeps the reader's own 4:2:0 and scores higher than the composing road.
    struct Case {
        const char* name;
        Layout layout;
        int width, height;
        double least;
    };
    const Case cases[] = {
        {"alone", Alone, 162, 92, 40},
        {"clip, black, clip", Gaps, 160, 90, 40},
        {"fade in", FadeIn, 160, 90, 33},
        {"clear picture over part", ClearOverlay, 160, 90, 33},
        {"letterbox bars", Letterbox, 160, 120, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteAllTracks();
        Track& t = AddTrack();
        auto* clip = new FileVideoSection(source, SecondsToTicks(c.layout == Gaps ? 0.3 : 1.0));
        t.InsertSection(std::unique_ptr<Section>(clip), 0);
        if (c.layout == Gaps)
            t.InsertSection(std::make_unique<FileVideoSection>(source, SecondsToTicks(0.4)),
                            SecondsToTicks(0.6));
        if (c.layout == FadeIn) {
            clip->Fade().SetVarying(true);
            clip->Fade().SetPoint(0.0, 0.0, 0, 0);
            clip->Fade().SetPoint(0.5, 100.0, 0, 0);
        }
        if (c.layout == ClearOverlay)
            AddTrack().InsertSection(
                std::make_unique<StillSection>(0x00000000u, 16, 9, SecondsToTicks(0.3)),
                SecondsToTicks(0.3));
        std::unique_ptr<WindowsMedia, void (*)(WindowsMedia*)> writer(
            WindowsMedia::Create(), [](WindowsMedia* w) { w->Release(); });
        ASSERT_TRUE(writer);
        WindowsMediaFormat mp4;
        mp4.SetSize(c.width, c.height);
        mp4.SetFrameRate(10);
        mp4.SetVideoBitRate(8'000'000);
        const std::string out = Path("planes.mp4");
        ASSERT_TRUE(
            FuseToVideo(*writer, mp4, W(out), 0, SecondsToTicks(1.0), false,
                        c.layout == Letterbox ? RenderStream::Letterbox : RenderStream::Stretch));

        // The picture's rows in the output: a 16:9 picture letterboxed into 4:3 has bars.
        const int top = c.layout == Letterbox ? 15 : 0;
        const int rows = c.height - 2 * top;
        const auto ours = RgbPictures(out, "", c.width, c.height);
        const auto reference =
            RgbPictures(source,
                        "scale=" + std::to_string(c.width) + ":" + std::to_string(rows) +
                            ":flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp",
                        c.width, rows);
        ASSERT_EQ(ours.size(), 10u);
        ASSERT_GE(reference.size(), 10u);
        double worst = 100;
        std::string where;
        for (int k = 0; k < 10; ++k) {
            // The source picture shown at k / 10 s, and how strongly.
            int shown = k;
            double gain = 1;
            if (c.layout == Gaps) shown = k < 3 ? k : (k >= 6 ? k - 6 : -1);
            if (c.layout == FadeIn) gain = clip->Fade().ValueAt(k * 0.1) * 0.01;
            const auto& ref = reference[size_t(std::max(shown, 0))];
            // Without the picture's edge rows next to bars, which the encoder's chroma blurs.
            const int edge = top > 0 ? 2 : 0;
            const double score = RgbPsnr(ours[size_t(k)], top + edge, ref, edge,
                                         shown < 0 ? 0 : gain, c.width, rows - 2 * edge);
            if (score < worst) {
                worst = score;
                where = "picture " + std::to_string(k);
            }
            // The bars stay black but for the encoder's chroma blur at the picture's edge.
            if (top > 0) {
                EXPECT_GT(RgbPsnr(ours[size_t(k)], 0, ref, 0, 0, c.width, top - 2), 45)
                    << "bar above picture " << k;
                EXPECT_GT(RgbPsnr(ours[size_t(k)], top + rows + 2, ref, 0, 0, c.width, top - 2), 45)
                    << "bar below picture " << k;
            }
        }
        EXPECT_GT(worst, c.least) << where;
    }
}

// Pictures handed from the reader to the encoder as planes go by reference, and the reader
// reads again only into planes nobody else holds: a picture overwritten while queued would be
// written as a later one, and one read over a repeat would show twice. Every fused picture,
// decoded by ffmpeg, must be nearest to the source picture due at its time of all the source's
// pictures, through repeats (a slower source), skips (a faster one) and a gap between two
// sections of the same file, and with an encoder that keeps a reference to its input (WMV).
// The source has the fused size, so the planes are read 1:1.
TEST_F(VideoEngineTest, Mp4FuseShowsEverySourcePictureAtItsTimeOnce) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    constexpr int kWidth = 160, kHeight = 90;
    struct Case {
        const char* name;
        int sourceRate, fuseRate;
        bool gap; // 0.8 s of the clip, 0.4 s of black, the clip again from its start
        bool wmv;
    };
    const Case cases[] = {
        {"25 fps into 30 fps", 25, 30, false, false},
        {"30 fps into 30 fps", 30, 30, false, false},
        {"30 fps into 25 fps", 30, 25, false, false},
        {"clip, black, clip", 30, 30, true, false},
        {"WMV, 25 fps into 30 fps", 25, 30, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Path("numbered" + std::to_string(c.sourceRate) + ".mp4");
        if (!fs::exists(source)) {
            ASSERT_EQ(
                testsupport::Tool(
                    {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=160x90:rate=" + std::to_string(c.sourceRate) + ":duration=2",
                     "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", source}),
                0);
        }
        DeleteAllTracks();
        Track& t = AddTrack();
        t.InsertSection(
            std::make_unique<FileVideoSection>(source, SecondsToTicks(c.gap ? 0.8 : 2.0)), 0);
        if (c.gap)
            t.InsertSection(std::make_unique<FileVideoSection>(source, SecondsToTicks(0.8)),
                            SecondsToTicks(1.2));
        std::unique_ptr<WindowsMedia, void (*)(WindowsMedia*)> writer(
            c.wmv ? WMVFile::Create() : WindowsMedia::Create(),
            [](WindowsMedia* w) { w->Release(); });
        ASSERT_TRUE(writer);
        WindowsMediaFormat format(c.wmv ? WindowsMediaFormat::WmvName
                                        : WindowsMediaFormat::Mp4Name);
        format.SetSize(kWidth, kHeight);
        format.SetFrameRate(c.fuseRate);
        format.SetVideoBitRate(8'000'000);
        const std::string out = Path(c.wmv ? "numbered-fused.wmv" : "numbered-fused.mp4");
        ASSERT_TRUE(FuseToVideo(*writer, format, W(out), 0, SecondsToTicks(2.0), false,
                                RenderStream::Stretch));

        const auto ours = RgbPictures(out, "", kWidth, kHeight);
        const auto reference = RgbPictures(source, "", kWidth, kHeight);
        ASSERT_EQ(ours.size(), size_t(2 * c.fuseRate));
        ASSERT_EQ(reference.size(), size_t(2 * c.sourceRate));
        const std::vector<uint8_t> black(size_t(kWidth) * kHeight * 3, 0);
        for (int k = 0; k < int(ours.size()); ++k) {
            double time = double(k) / c.fuseRate;
            if (c.gap && time >= 0.8) time = time < 1.2 - 1e-9 ? -1 : time - 1.2;
            if (time < 0) {
                EXPECT_GT(RgbPsnr(ours[size_t(k)], 0, black, 0, 1, kWidth, kHeight), 40)
                    << "picture " << k << " is not black";
                continue;
            }
            const int due = int(std::floor(time * c.sourceRate + 1e-6));
            int nearest = -1;
            double best = 0;
            for (int j = 0; j < int(reference.size()); ++j) {
                const double score =
                    RgbPsnr(ours[size_t(k)], 0, reference[size_t(j)], 0, 1, kWidth, kHeight);
                if (score > best) {
                    best = score;
                    nearest = j;
                }
            }
            EXPECT_EQ(nearest, due) << "picture " << k;
            EXPECT_GT(best, 35) << "picture " << k;
        }
    }
}

} // namespace
