// The thumbnail pool over fake readers whose pictures say which source time they show: the
// layouts of each detail level, failed frames, changed and equal requests, strips below a
// pixel, requests and removals that never wait for a decode, more sections than scanners, and
// a stress run; then a storyboard of a real clip made by ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "audiofile/video.h"
#include "backends/thumbnails.h"
#include "fixtures.h"
#include "project/section.h"

namespace {

using namespace std::chrono_literals;
constexpr Ticks OneSecond = 10'000'000;

// The picture of source time t: its tenths of a second in the low bits, opaque.
uint32_t Code(double seconds) {
    return 0xFF000000u | (0x100u + static_cast<uint32_t>(std::lround(seconds * 10)));
}

// Readers of a 40 x 30 video of 20 s; frames at times in `failing` do not decode; `gate`
// holds every decode until opened.
struct Fakes {
    std::atomic<int> opens{0};
    std::atomic<int> decodes{0};
    std::set<long> failing; // tenths of a second
    std::atomic<int> delayMs{0};
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    std::atomic<int> waitingAtGate{0};

    void Close() {
        std::lock_guard hold(gateLock);
        gateOpen = false;
    }
    void Open() {
        {
            std::lock_guard hold(gateLock);
            gateOpen = true;
        }
        gateChanged.notify_all();
    }
    void Pass() {
        std::unique_lock hold(gateLock);
        ++waitingAtGate;
        gateChanged.wait(hold, [&] { return gateOpen; });
        --waitingAtGate;
    }
};

class FakeFormat : public Bvid::Format {
public:
    int Width() const override { return 40; }
    int Height() const override { return 30; }
    double FrameRate() const override { return 25; }
    Bvid::Format* Clone() const override { return nullptr; }
};

class FakeReader : public Bvid::VideoFile {
public:
    explicit FakeReader(Fakes& f) : f_(f) {}
    const wchar_t* Name() const override { return L"Fake"; }
    int Open(const wchar_t*, int) override { return 0; }
    int Seek(double s) override {
        if (s < 0 || s > 20) return Berr::SeekError;
        time_ = s;
        return 0;
    }
    int ReadFrame(Bvid::Frame* frame) override {
        f_.Pass();
        if (const int ms = f_.delayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++f_.decodes;
        if (f_.failing.count(std::lround(time_ * 10))) return Berr::ReadError;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                frame->pixels[y * (frame->stride / 4) + x] = Code(time_);
        return 0;
    }
    int Close() override { return 0; }
    double Duration() const override { return 20; }
    Bvid::Format* Format() override { return &format_; }

private:
    Fakes& f_;
    FakeFormat format_;
    double time_ = 0;
};

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = std::make_unique<VideoScannerPool>([this](const std::wstring& path, int&) {
            ++fakes.opens;
            return path.empty() ? nullptr : new FakeReader(fakes);
        });
    }
    void TearDown() override { pool.reset(); }

    static ThumbnailSource Source() { return {L"clip.mp4", 0, 40, 30, 5 * OneSecond}; }
    static ThumbnailParams Storyboard(float origin = -30, Ticks first = OneSecond) {
        ThumbnailParams p;
        p.OriginX = origin;
        p.Spacing = 100;
        p.StripWidth = 1000;
        p.StripHeight = 30;
        p.FirstTime = first;
        p.Step = OneSecond;
        p.Detail = 7;
        return p;
    }
    std::vector<uint32_t> Strip(const Section& s, int w = 1000, int h = 30) {
        std::vector<uint32_t> pixels(size_t(w) * h, 0);
        drawn = pool->DrawThumbnails(s, pixels.data(), w, h, w * 4);
        return pixels;
    }

    Fakes fakes;
    std::unique_ptr<VideoScannerPool> pool;
    bool drawn = false;
};

} // namespace

TEST_F(PoolTest, DetailNoneLowAndHighLayouts) {
    Section none(L"none", 20 * OneSecond), low(L"low", 20 * OneSecond),
        lowFrom(L"lowFrom", 20 * OneSecond), high(L"high", 20 * OneSecond);
    ThumbnailParams p;
    p.StripWidth = 200;
    p.StripHeight = 30;
    p.Detail = 0;
    pool->Request(none, Source(), p);
    p.Detail = 3;
    pool->Request(low, Source(), p);
    p.From = 2 * OneSecond;
    pool->Request(lowFrom, Source(), p);
    pool->Request(high, Source(), Storyboard());
    ASSERT_TRUE(pool->WaitUntilDone(5000));

    EXPECT_TRUE(pool->State(none).done);
    EXPECT_EQ(pool->State(none).stripWidth, 0);
    Strip(none);
    EXPECT_FALSE(drawn);

    // One picture at x = 0, 40 px wide at 30 px height: 0.1 s in when From is 0, else From.
    auto s = Strip(low, 200);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(s[5 * 200 + 1], Code(0.1));
    EXPECT_EQ(s[5 * 200 + 39], Code(0.1));
    EXPECT_EQ(s[5 * 200 + 41], 0xFF000000u);
    s = Strip(lowFrom, 200);
    EXPECT_EQ(s[5 * 200 + 1], Code(2.0));
    EXPECT_TRUE(low.TakeScanMark());

    // Storyboard at x = -30, 70, ... 970: eleven pictures, the first clipped on the left.
    s = Strip(high);
    for (int k = 0; k <= 10; ++k) {
        const int x = std::max(0, -30 + 100 * k + 1);
        EXPECT_EQ(s[10 * 1000 + x], Code(1.0 + k)) << k;
    }
    EXPECT_EQ(s[10 * 1000 + 10 + 1], 0xFF000000u); // the gap after the clipped first picture
    EXPECT_EQ(fakes.decodes.load(), 2 + 11);
}

TEST_F(PoolTest, FailedFramesAreDarkRedAndOnlyChangedRequestsRescan) {
    Section s(L"s", 20 * OneSecond);
    fakes.failing = {30};
    pool->Request(s, Source(), Storyboard(0));
    ASSERT_TRUE(pool->WaitUntilDone(5000));
    auto strip = Strip(s);
    EXPECT_EQ(strip[5 * 1000 + 201], 0xFF600000u); // 3 s
    EXPECT_EQ(strip[5 * 1000 + 301], Code(4.0));   // scanning went on
    const int decodes = fakes.decodes.load();
    EXPECT_EQ(decodes, 10);
    // Repainting without a change only wakes the pool.
    pool->Request(s, Source(), Storyboard(0));
    ASSERT_TRUE(pool->WaitUntilDone(5000));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fakes.decodes.load(), decodes);
    // Scrolling changes the layout: refilled and drawn again.
    pool->Request(s, Source(), Storyboard(0, 2 * OneSecond));
    ASSERT_TRUE(pool->WaitUntilDone(5000));
    strip = Strip(s);
    EXPECT_EQ(strip[5 * 1000 + 1], Code(2.0));
    EXPECT_EQ(fakes.decodes.load(), decodes + 10);
}

TEST_F(PoolTest, StripsBelowAPixelAndUnopenableFilesEndDoneWithoutDrawing) {
    Section thin(L"thin", OneSecond), flat(L"flat", OneSecond), none(L"none", OneSecond);
    ThumbnailParams p = Storyboard();
    p.StripWidth = 0.5f;
    pool->Request(thin, Source(), p);
    p = Storyboard();
    p.StripHeight = 0.9f;
    pool->Request(flat, Source(), p);
    ThumbnailSource noFile = Source();
    noFile.path.clear();
    pool->Request(none, noFile, Storyboard());
    ASSERT_TRUE(pool->WaitUntilDone(5000));
    EXPECT_EQ(pool->State(thin).stripWidth, 0);
    EXPECT_EQ(pool->State(flat).stripWidth, 0);
    EXPECT_EQ(fakes.opens.load(), 1); // only the file that has a strip
    // The unopenable file leaves its strip black.
    const auto s = Strip(none);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(s[5 * 1000 + 500], 0xFF000000u);
}

TEST_F(PoolTest, RequestAndRemoveNeverWaitForADecode) {
    auto section = std::make_unique<Section>(L"s", 20 * OneSecond);
    fakes.Close();
    pool->Request(*section, Source(), Storyboard());
    while (fakes.waitingAtGate.load() == 0)
        std::this_thread::sleep_for(1ms);
    // A decode is stuck: a changed layout and a removal both return at once.
    auto t0 = std::chrono::steady_clock::now();
    pool->Request(*section, Source(), Storyboard(0));
    pool->Remove(*section);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
    EXPECT_EQ(pool->JobCount(), 0u);
    section.reset(); // the stale scan must not touch it (AddressSanitizer watches)
    fakes.Open();
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (fakes.decodes.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    // Each stale scan stops after the frame it was decoding: the stuck one, and the scan of the
    // changed layout if a scanner picked it up before the removal (a race the test cannot fix).
    EXPECT_GE(fakes.decodes.load(), 1);
    EXPECT_LE(fakes.decodes.load(), 2);
}

TEST_F(PoolTest, MoreSectionsThanScannersWaitTheirTurn) {
    std::vector<std::unique_ptr<Section>> sections;
    fakes.Close();
    for (int i = 0; i < 10; ++i) {
        sections.push_back(std::make_unique<Section>(L"s", 20 * OneSecond));
        ThumbnailParams p = Storyboard();
        p.Detail = 3;
        pool->Request(*sections.back(), Source(), p);
    }
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (fakes.waitingAtGate.load() < 8 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fakes.waitingAtGate.load(), VideoScannerPool::ScannerCount);
    EXPECT_EQ(fakes.opens.load(), VideoScannerPool::ScannerCount);
    fakes.Open();
    ASSERT_TRUE(pool->WaitUntilDone(5000));
    EXPECT_EQ(fakes.decodes.load(), 10);
    for (auto& s : sections)
        pool->Remove(*s);
}

// 50 sections asked for changing layouts 200 times a second while the scanners decode, some
// removed and added again, then the pool is shut down. Run under the sanitizers: no deadlock,
// no leak, no race.
TEST_F(PoolTest, StressOfChangingRequestsThenShutdown) {
    fakes.delayMs = 1;
    std::vector<std::unique_ptr<Section>> sections;
    for (int i = 0; i < 50; ++i)
        sections.push_back(std::make_unique<Section>(L"s", 20 * OneSecond));
    std::mt19937 random(27);
    std::vector<uint32_t> buffer(1000 * 30);
    // 200 requests paced at 5 ms: a second of painting at full speed.
    for (int n = 0; n < 200; ++n) {
        const int i = int(random() % 50);
        ThumbnailParams p = Storyboard(-float(random() % 100), OneSecond * (random() % 5));
        p.Detail = random() % 4 == 0 ? 3 : 7;
        p.StripWidth = float(random() % 1000);
        if (random() % 25 == 0) {
            pool->Remove(*sections[i]);
            sections[i] = std::make_unique<Section>(L"s", 20 * OneSecond);
        }
        pool->Request(*sections[i], Source(), p);
        pool->DrawThumbnails(*sections[i], buffer.data(), 1000, 30, 4000);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(fakes.decodes.load(), 0);
    // Shutting down with scans running stops every thread.
    pool.reset();
    sections.clear();
}

TEST(PoolOnRealFiles, StoryboardOfAClipMadeByFfmpeg) {
    fixtures::TempDir dir;
    const auto clip = dir / "clip.mp4";
    // Red for a second, then blue.
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "color=red:size=160x120:rate=25:duration=1",
                                "-f", "lavfi", "-i", "color=blue:size=160x120:rate=25:duration=1",
                                "-filter_complex", "concat=n=2:v=1", "-c:v", "libx264", "-g", "10",
                                "-pix_fmt", "yuv420p", clip.string()}),
              0);
    VideoScannerPool pool;
    Section section(L"clip", 2 * OneSecond);
    ThumbnailParams p;
    p.Spacing = 50;
    p.StripWidth = 100;
    p.StripHeight = 30;
    p.FirstTime = OneSecond / 2;
    p.Step = OneSecond;
    p.Detail = 7;
    pool.Request(section, {fixtures::W(clip), 0, 160, 120, 2 * OneSecond}, p);
    // Seconds at most; a sanitizer build on a busy machine takes longer.
    ASSERT_TRUE(pool.WaitUntilDone(60000));
    std::vector<uint32_t> strip(100 * 30);
    ASSERT_TRUE(pool.DrawThumbnails(section, strip.data(), 100, 30, 400));
    const uint32_t first = strip[15 * 100 + 20], second = strip[15 * 100 + 70];
    EXPECT_GT((first >> 16) & 0xFF, 200u) << std::hex << first; // red at 0.5 s
    EXPECT_LT(first & 0xFF, 60u) << std::hex << first;
    EXPECT_GT(second & 0xFF, 200u) << std::hex << second; // blue at 1.5 s
    EXPECT_LT((second >> 16) & 0xFF, 60u) << std::hex << second;
    pool.Remove(section);
}

// A thumbnail takes whole pixels of the picture, one for each of its own: a picture of
// one-pixel red and blue columns (stored losslessly) shown at half its size gives red and blue
// pixels only, none mixed between them.
TEST(PoolOnRealFiles, ThumbnailsTakeThePicturesOwnPixels) {
    fixtures::TempDir dir;
    const auto clip = dir / "stripes.mkv";
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "color=red:size=160x120:rate=25:duration=1",
                                "-vf", "geq=r='255*eq(mod(X,2),0)':g=0:b='255*eq(mod(X,2),1)'",
                                "-c:v", "ffv1", "-pix_fmt", "bgr0", clip.string()}),
              0);
    VideoScannerPool pool;
    Section section(L"stripes", OneSecond);
    ThumbnailParams p;
    p.StripWidth = 80;
    p.StripHeight = 60;
    p.Detail = 3;
    pool.Request(section, {fixtures::W(clip), 0, 160, 120, OneSecond}, p);
    ASSERT_TRUE(pool.WaitUntilDone(60000));
    std::vector<uint32_t> strip(80 * 60);
    ASSERT_TRUE(pool.DrawThumbnails(section, strip.data(), 80, 60, 320));
    int mixed = 0;
    for (const uint32_t pixel : strip)
        mixed += (pixel & 0xFFFFFF) != 0xFF0000 && (pixel & 0xFFFFFF) != 0x0000FF;
    EXPECT_EQ(mixed, 0) << std::hex << strip[30 * 80 + 40];
    pool.Remove(section);
}

// How long the visible strip of a long video takes at storyboard detail (a measurement, not a
// check): set CLIPMERE_LONG_VIDEO to a file, e.g. two hours made by ffmpeg with a key frame
// every 10 s. Thumbnails 60 px apart over a 1600 px strip, one every 2 minutes of source.
TEST(PoolOnRealFiles, LongVideoStoryboardTime) {
    const char* file = std::getenv("CLIPMERE_LONG_VIDEO");
    if (!file) GTEST_SKIP() << "CLIPMERE_LONG_VIDEO not set";
    VideoScannerPool pool;
    Section section(L"long", 7200 * OneSecond);
    ThumbnailParams p;
    p.Spacing = 60;
    p.StripWidth = 1600;
    p.StripHeight = 34;
    p.FirstTime = 0;
    p.Step = 120 * OneSecond;
    p.Detail = 7;
    const auto t0 = std::chrono::steady_clock::now();
    const int kind =
        std::getenv("CLIPMERE_LONG_KIND") ? std::atoi(std::getenv("CLIPMERE_LONG_KIND")) : 0;
    pool.Request(section, {Text::FromUtf8(file), kind, 320, 180, 7200 * OneSecond}, p);
    ASSERT_TRUE(pool.WaitUntilDone(60000));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("storyboard of %lld thumbnails: %.2f s\n",
                static_cast<long long>(pool.FramesDecoded()), s);
    pool.Remove(section);
}
