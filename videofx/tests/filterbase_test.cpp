// The filter family: composition by style, offsets, ShiftBitmap, the shared parameter
// templates and the colour convention.
#include "fixtures.h"
#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "videofx/filtereffect.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vfxtest;

namespace {

// Filters that paint their whole picture one colour, with a chosen style and offset, and
// count the calls the base makes.
struct Counters {
    int offsets = 0, rects = 0, processed = 0;
};
Counters counters;

template <unsigned Style> class Painter : public Filters::FilterEffect {
public:
    unsigned EffectStyle() const noexcept override { return Style; }
    QPointF GetOffset() const noexcept override {
        ++counters.offsets;
        return offset;
    }
    QRectF GetRect(const QRectF& r) const noexcept override {
        ++counters.rects;
        return r;
    }
    void ProcessEffect(QImage& picture) override {
        ++counters.processed;
        // A half-transparent red stripe in the left half.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width() / 2; ++x)
                picture.setPixel(x, y, 0x80800000u);
    }
    QPointF offset;
    QPointF Center;
    float BlurAmount = 0;
    uint32_t GlowColor = 0;
    float Opacity = 0, Softness = 0;
};

template <unsigned Style> class Plain : public FMVideoEffect<Painter<Style>> {
public:
    Plain() : FMVideoEffect<Painter<Style>>(L"Plain", 0, 1) {}
    Painter<Style>* Typed() { return this->typedFilter_; }
};

} // namespace

TEST(FilterBase, StylesDecideTheComposition) {
    const QImage blue = Solid(8, 4, 0xFF0000FFu);
    // In place: the stripe replaces the left half; no copy, no offset asked.
    {
        counters = {};
        Plain<Filters::DisablePaint> e;
        QImage top = blue.copy(), back = Solid(8, 4, 0u);
        Layers layers(&top, &back);
        e.Render(layers, 0);
        EXPECT_EQ(layers.TopLayer(), &top);
        EXPECT_EQ(top.pixel(0, 0), 0x80800000u);
        EXPECT_EQ(top.pixel(7, 0), 0xFF0000FFu);
        EXPECT_EQ(counters.offsets + counters.rects, 0);
        EXPECT_EQ(counters.processed, 1);
    }
    // No style: the output lies behind the unprocessed copy (an opaque picture hides it).
    {
        counters = {};
        Plain<0> e;
        QImage top = blue.copy(), back = Solid(8, 4, 0u);
        Layers layers(&top, &back);
        e.Render(layers, 0);
        EXPECT_EQ(top.pixel(0, 0), 0xFF0000FFu);
        EXPECT_EQ(counters.offsets, 1);
        EXPECT_EQ(counters.rects, 1);
    }
    // AfterPaint: the output lies over the unprocessed picture, moved by the offset
    // (3.7 -> 3 pixels to the right).
    {
        Plain<Filters::AfterPaint> e;
        e.Typed()->offset = QPointF(3.7, 0);
        QImage top = blue.copy(), back = Solid(8, 4, 0u);
        Layers layers(&top, &back);
        e.Render(layers, 0);
        EXPECT_EQ(layers.TopLayer(), &top);
        EXPECT_EQ(top.pixel(0, 0), 0xFF80007Fu); // the stripe over blue
        EXPECT_EQ(top.pixel(7, 0), 0xFF0000FFu);
    }
}

TEST(FilterBase, ShiftBitmap) {
    QImage p(4, 3, QImage::Format_ARGB32_Premultiplied);
    auto fill = [&] {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                p.setPixel(x, y, 0xFF000000u | (y << 8) | x);
    };
    fill();
    ShiftBitmap(p, -2, 1);
    EXPECT_EQ(p.pixel(0, 1), 0xFF000002u);
    EXPECT_EQ(p.pixel(1, 2), 0xFF000103u);
    EXPECT_EQ(p.pixel(2, 1), 0u);
    EXPECT_EQ(p.pixel(3, 2), 0u);
    EXPECT_EQ(p.pixel(0, 0), 0u);
    fill();
    ShiftBitmap(p, 1, -1);
    EXPECT_EQ(p.pixel(1, 0), 0xFF000100u);
    EXPECT_EQ(p.pixel(0, 0), 0u);
    EXPECT_EQ(p.pixel(1, 2), 0u);
    for (auto [dx, dy] : {std::pair{4, 0}, std::pair{0, -3}}) {
        fill();
        ShiftBitmap(p, dx, dy);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(p.pixel(x, y), 0u);
    }
}

TEST(FilterBase, TemplatesPushTheirParameters) {
    using F = Painter<Filters::DisablePaint>;
    struct Centre : CenterEffect<F> {
        Centre() : CenterEffect<F>(L"C", 0, 1) {}
        F* Typed() { return typedFilter_; }
    } centre;
    QImage top = Solid(200, 100, 0u), back = Solid(200, 100, 0u);
    Layers layers(&top, &back);
    centre.Update(0, layers);
    EXPECT_EQ(centre.Typed()->Center, QPointF(100, 50));
    Set(centre, L"X", 0.5);
    Set(centre, L"Y", 0.5);
    centre.Update(0, layers);
    EXPECT_EQ(centre.Typed()->Center, QPointF(200, 0));
    // The filters' point is single precision: 200 x 0.623 = 124.6 is held as 124.59999847.
    Set(centre, L"X", 0.123);
    centre.Update(0, layers);
    EXPECT_EQ(centre.Typed()->Center.x(), static_cast<double>(124.6f));
    EXPECT_EQ(centre.FindParameter(L"X")->GetText(Param::InfoGroup), L"Center");
    EXPECT_EQ(centre.FindParameter(L"Y")->GetNumber(Param::InfoComponent), 1);

    struct Blur : BlurAmountEffect<F> {
        Blur() : BlurAmountEffect<F>(L"B", 0, 1) {}
        F* Typed() { return typedFilter_; }
    } blur;
    EXPECT_TRUE(blur.SetDemo());
    blur.Update(0.5, layers);
    EXPECT_FLOAT_EQ(blur.Typed()->BlurAmount, 5.5f);

    struct Glow : GlowEffect<F> {
        Glow() : GlowEffect<F>(L"G", 0, 1) {}
        F* Typed() { return typedFilter_; }
    } glow;
    glow.Update(0, layers);
    EXPECT_EQ(glow.Typed()->GlowColor, 0xFFFFE000u);
    EXPECT_FLOAT_EQ(glow.Typed()->Opacity, 0.6f);
    EXPECT_TRUE(glow.SetDemo());
    glow.Update(0.5, layers);
    EXPECT_EQ(glow.Typed()->GlowColor, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(glow.Typed()->Opacity, 1.0f);
    EXPECT_FLOAT_EQ(glow.Typed()->Softness, 0.4f);

    EXPECT_EQ(ColourWord(4294967295.0), 0xFFFFFFFFu);
    EXPECT_EQ(ColourWord(4278190080.4), 0xFF000000u);
}

TEST(Filters, MonochromeAndRowsOverThePool) {
    // A picture large enough for the pool: every row gets the same grey.
    QImage p = Solid(1000, 500, 0xFFFF0000u);
    Filters::MonochromeFilter mono;
    mono.ProcessEffect(p);
    EXPECT_EQ(p.pixel(0, 0), 0xFF363636u); // 0.2126 x 255 = 54.2
    EXPECT_EQ(p.pixel(999, 499), 0xFF363636u);
    EXPECT_GE(Filters::Concurrency(), 1);
    // Other formats and empty pictures are left alone.
    QImage rgb(4, 4, QImage::Format_RGB32);
    rgb.fill(0xFFFF0000u);
    Filters::Monochrome(rgb);
    EXPECT_EQ(rgb.pixel(0, 0), 0xFFFF0000u);
    QImage empty;
    Filters::FlipHorizontal(empty);
}

// The pool's threads follow a call's work: below two grains a call stays on its own thread, a
// heavy one takes every thread there is, and never more threads than rows.
TEST(FilterPool, ThreadsFollowTheWork) {
    const int all = Filters::Concurrency();
    const long long grain = Filters::kThreadGrain;
    struct Case {
        int rows;
        long long rowCost;
        int threads;
    };
    const Case table[] = {{1080, 0, 1},
                          {1, grain * 100, 1},
                          {1000, grain / 1000, 1},
                          {1000, grain / 500 - 1, 1},
                          {1000, grain / 500, std::min(2, all)},
                          {1000, grain * 3 / 1000, std::min(3, all)},
                          {2, grain * 100, std::min(2, all)},
                          {1080, grain, all},
                          {1 << 30, 1LL << 40, all}}; // no overflow
    for (const Case& c : table)
        EXPECT_EQ(Filters::ThreadsFor(c.rows, c.rowCost), c.threads)
            << c.rows << " rows of " << c.rowCost;

    // A call too small for a second thread runs inline, in one range.
    std::vector<std::pair<int, int>> ranges;
    std::thread::id where;
    Filters::ForRows(1000, grain / 1000, [&](int first, int last) {
        ranges.emplace_back(first, last);
        where = std::this_thread::get_id();
    });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 1000}}));
    EXPECT_EQ(where, std::this_thread::get_id());
}

// Several callers at once: each call covers its rows exactly once, on no more threads than its
// work takes; a call from inside a range runs inline.
TEST(FilterPool, CallersAtOnceCoverTheirRowsOnTheirThreads) {
    constexpr int kRows = 300, kCallers = 4;
    const long long rowCost = Filters::kThreadGrain * 2 / kRows + 1; // two threads' work
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> callers;
        std::atomic<int> failures{0};
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&] {
                std::vector<std::atomic<int>> hits(kRows);
                std::mutex lock;
                std::set<std::thread::id> threads;
                Filters::ForRows(kRows, rowCost, [&](int first, int last) {
                    {
                        std::lock_guard guard(lock);
                        threads.insert(std::this_thread::get_id());
                    }
                    int inner = 0;
                    Filters::ForRows(10, Filters::kThreadGrain,
                                     [&](int a, int b) { inner += b - a; });
                    if (inner != 10 || Filters::ThreadsFor(kRows, rowCost) != 1) ++failures;
                    // Long enough that every woken worker finds ranges left to take.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    for (int y = first; y < last; ++y)
                        ++hits[y];
                });
                for (const auto& h : hits)
                    if (h != 1) ++failures;
                if (static_cast<int>(threads.size()) > std::min(2, Filters::Concurrency()))
                    ++failures;
            });
        for (auto& t : callers)
            t.join();
        ASSERT_EQ(failures, 0) << "round " << round;
    }
}

// An exception from one range reaches the caller after every other range has run.
TEST(FilterPool, AnExceptionReachesTheCallerAfterTheOtherRows) {
    std::vector<std::atomic<int>> hits(1000);
    EXPECT_THROW(Filters::ForRows(1000, Filters::kThreadGrain,
                                  [&](int first, int last) {
                                      for (int y = first; y < last; ++y)
                                          ++hits[y];
                                      if (first == 0) throw std::runtime_error("row 0");
                                  }),
                 std::runtime_error);
    for (const auto& h : hits)
        EXPECT_EQ(h, 1);
}

// A call does not wait for workers it cannot have: with every worker held inside another call,
// a call that wants them all still finishes, on its own thread.
TEST(FilterPool, ACallFinishesWhileEveryWorkerIsBusy) {
    const int all = Filters::Concurrency();
    if (all < 2) GTEST_SKIP() << "no workers";
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    std::thread holder([&] {
        Filters::ForRows(all, Filters::kThreadGrain * 4, [&](int, int) {
            std::unique_lock guard(lock);
            ++inside;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        });
    });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside == all; }))
            << inside << " of " << all << " threads joined";
    }
    auto call = std::async(std::launch::async, [] {
        std::set<std::thread::id> threads;
        int rows = 0;
        Filters::ForRows(100, Filters::kThreadGrain, [&](int first, int last) {
            threads.insert(std::this_thread::get_id());
            rows += last - first;
        });
        return std::make_pair(rows, threads.size());
    });
    const bool finished = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    holder.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(call.get(), std::make_pair(100, size_t{1}));
}
