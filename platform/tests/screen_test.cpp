// The screen layer against a private Xvfb: grabs equal what ImageMagick's import reads from
// the same still screen, the pointer that xdotool places is drawn with its hot spot there, and
// the window list names the windows that exist, and presses that xdotool makes with no delay
// are seen where they went down. Skips when Xvfb is missing.
#include "platform/screen/presswatch.h"
#include "platform/screen/screen.h"
#include "platform/screen/xconnection.h"
#include "platform/tests/private_x.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace fs = std::filesystem;

using xtest::PrivateX;

namespace {

// Paints a still pattern over the whole root window.
void PaintPattern(Display* d) {
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    XImage* image = XCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, 0,
                                 static_cast<char*>(std::malloc(size_t(w) * h * 4)), unsigned(w),
                                 unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            XPutPixel(image, x, y,
                      (unsigned long)((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 |
                          ((x ^ y) & 0xFF));
    XPutImage(d, DefaultRootWindow(d), DefaultGC(d, 0), image, 0, 0, 0, 0, unsigned(w),
              unsigned(h));
    XDestroyImage(image);
    XSync(d, False);
}

// A mapped top-level window titled `title` at (x, y) of w x h.
Window MakeWindow(Display* d, const char* title, int x, int y, int w, int h) {
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, 0,
                                     0x336699);
    XStoreName(d, win, title);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
}

} // namespace

TEST(ScreenCapture, GrabEqualsImportOfTheSameStillScreen) {
    REQUIRE_X();
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    PaintPattern(d);
    ASSERT_TRUE(Desktop::Available());
    const Desktop::Rect all = Desktop::VirtualScreen();
    EXPECT_EQ(all, (Desktop::Rect{0, 0, 640, 480}));
    auto capture = Desktop::NewScreenCapture(all);
    const QImage* grab = capture->Capture(false);
    ASSERT_NE(grab, nullptr);
    ASSERT_EQ(grab->size(), QSize(640, 480));

    const fs::path raw = PrivateX::Get().dir / "root.rgb";
    ASSERT_EQ(
        testsupport::Tool({"import", "-window", "root", "-depth", "8", "rgb:" + raw.string()}), 0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(rgb.size(), size_t(640 * 480 * 3));
    int differing = 0;
    for (int y = 0; y < 480; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(grab->constScanLine(y));
        for (int x = 0; x < 640; ++x) {
            const unsigned char* p = &rgb[(size_t(y) * 640 + x) * 3];
            const uint32_t want = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            differing += row[x] != want;
        }
    }
    EXPECT_EQ(differing, 0);

    // A rectangle partly off the screen: the visible part at its place, the rest black.
    auto edge = Desktop::NewScreenCapture({600, 470, 660, 490});
    const QImage* part = edge->Capture(false);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->pixel(0, 0), grab->pixel(600, 470));
    EXPECT_EQ(part->pixel(39, 9), grab->pixel(639, 479));
    EXPECT_EQ(part->pixel(40, 0), 0xFF000000u);
    EXPECT_EQ(part->pixel(0, 10), 0xFF000000u);
    Desktop::CloseConnection(d);
}

TEST(ScreenCapture, PointerIsDrawnWithItsHotSpotWhereXdotoolPutIt) {
    REQUIRE_X();
    if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "no xdotool";
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    PaintPattern(d);
    ASSERT_EQ(testsupport::Tool({"xdotool", "mousemove", "123", "45"}), 0);
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    ASSERT_NE(cursor, nullptr);
    auto capture = Desktop::NewScreenCapture({100, 20, 300, 220});
    const QImage plain = capture->Capture(false)->copy();
    const QImage* drawn = capture->Capture(true);
    EXPECT_EQ(capture->CursorX(), 23);
    EXPECT_EQ(capture->CursorY(), 25);
    // Every opaque pixel of the pointer image lands at hot spot + offset; nothing else changes.
    int changed = 0, outside = 0;
    const int left = 23 - cursor->xhot, top = 25 - cursor->yhot;
    for (int y = 0; y < drawn->height(); ++y)
        for (int x = 0; x < drawn->width(); ++x) {
            if (drawn->pixel(x, y) == plain.pixel(x, y)) continue;
            ++changed;
            const int cx = x - left, cy = y - top;
            if (cx < 0 || cy < 0 || cx >= cursor->width || cy >= cursor->height ||
                (cursor->pixels[size_t(cy) * cursor->width + size_t(cx)] >> 24) == 0)
                ++outside;
        }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
    // A fully opaque pointer pixel replaces the screen's.
    for (int cy = 0; cy < cursor->height; ++cy)
        for (int cx = 0; cx < cursor->width; ++cx) {
            const auto s = uint32_t(cursor->pixels[size_t(cy) * cursor->width + size_t(cx)]);
            if ((s >> 24) == 0xFF) {
                EXPECT_EQ(drawn->pixel(left + cx, top + cy), s);
                cy = cursor->height;
                break;
            }
        }
    // Outside the rectangle the position is still reported.
    ASSERT_EQ(testsupport::Tool({"xdotool", "mousemove", "5", "6"}), 0);
    capture->Capture(true);
    EXPECT_EQ(capture->CursorX(), -95);
    EXPECT_EQ(capture->CursorY(), -14);
    XFree(cursor);
    Desktop::CloseConnection(d);
}

// Waits up to 5 s (a busy machine) for the watcher to report a press.
Desktop::Presses NextPresses(Desktop::PressWatch& watch) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Desktop::Presses taken;
    while (!(taken = watch.Take()).buttons && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return taken;
}

// Waits up to 5 s for the watcher to see every button up.
void WaitAllUp(Desktop::PressWatch& watch) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (watch.Held() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(PressWatch, SeesClicksWithNoDelayFromTheServersEventsWhereTheyWentDown) {
    REQUIRE_X();
    if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "no xdotool";
    // The pointer is moved on a connection kept open: this server puts it back when the client
    // that moved it leaves.
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const auto moveTo = [d](int x, int y) {
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
    };
    moveTo(200, 150);
    Desktop::PressWatch watch;
    ASSERT_TRUE(watch.Watching());
    ASSERT_TRUE(watch.FromEvents()) << "Xvfb speaks XInput 2";
    EXPECT_EQ(watch.Take().buttons, 0);
    // Down and up in one request stream, far shorter than any poll interval.
    ASSERT_EQ(testsupport::Tool({"xdotool", "mousedown", "1", "mouseup", "1"}), 0);
    Desktop::Presses p = NextPresses(watch);
    EXPECT_EQ(p.buttons, 1);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 150);
    WaitAllUp(watch);
    EXPECT_EQ(watch.Held(), 0);
    EXPECT_EQ(watch.Take().buttons, 0) << "a press is taken once";
    // Right and middle map to 2 and 4; the wheel's buttons are no presses.
    moveTo(20, 30);
    ASSERT_EQ(testsupport::Tool({"xdotool", "click", "4", "click", "3", "click", "2"}), 0);
    p = NextPresses(watch);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         p.buttons != 6 && std::chrono::steady_clock::now() < until;)
        p.buttons |= NextPresses(watch).buttons;
    WaitAllUp(watch);
    p.buttons |= watch.Take().buttons;
    EXPECT_EQ(p.buttons, 6);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 30);
    // A button held down is held until it goes up.
    ASSERT_EQ(testsupport::Tool({"xdotool", "mousedown", "1"}), 0);
    EXPECT_EQ(NextPresses(watch).buttons, 1);
    EXPECT_EQ(watch.Held(), 1);
    ASSERT_EQ(testsupport::Tool({"xdotool", "mouseup", "1"}), 0);
    WaitAllUp(watch);
    EXPECT_EQ(watch.Held(), 0);
    EXPECT_EQ(watch.Take().buttons, 0);
    Desktop::CloseConnection(d);
}

TEST(WindowList, ListsDisplaysForegroundAndTitledWindowsWithFoldedIds) {
    REQUIRE_X();
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    const Window a = MakeWindow(d, "Twin", 10, 10, 100, 80);
    const Window b = MakeWindow(d, "Twin", 600, 400, 100, 100); // partly off the screen
    MakeWindow(d, "", 50, 50, 20, 20);                          // untitled: not listed
    const Window hidden = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 5, 5, 0, 0, 0);
    XStoreName(d, hidden, "Hidden");
    XSync(d, False);

    Desktop::WindowList list(true);
    ASSERT_GE(list.Count(), 4);
    EXPECT_EQ(list.Item(0).name, L"All Displays");
    EXPECT_EQ(list.Item(1).name, L"Display 1");
    int i = 1;
    while (i < list.Count() && list.Item(i).name.starts_with(L"Display "))
        ++i;
    EXPECT_EQ(list.Item(i).name, L"Foreground Window");
    std::vector<std::wstring> names;
    std::vector<Desktop::Rect> rects;
    for (++i; i < list.Count(); ++i) {
        names.push_back(list.Item(i).name);
        rects.push_back(list.Item(i).rect);
    }
    const std::wstring nameA = Desktop::FormatWindowName(L"Twin", a);
    const std::wstring nameB = Desktop::FormatWindowName(L"Twin", b);
    EXPECT_NE(nameA, nameB);
    ASSERT_EQ(names.size(), 2u);
    // Top-most first: b was mapped last.
    EXPECT_EQ(names[0], nameB);
    EXPECT_EQ(rects[0], (Desktop::Rect{600, 400, 640, 480}));
    EXPECT_EQ(names[1], nameA);
    EXPECT_EQ(rects[1], (Desktop::Rect{10, 10, 110, 90}));
    // Any index outside the windows gives the whole screen.
    EXPECT_EQ(list.Item(list.Count()).name, L"All Displays");
    EXPECT_EQ(list.Item(-1).name, L"All Displays");
    Desktop::CloseConnection(d);
}

TEST(WindowList, FoldedIdsTellApartWindowsOfDifferentClients) {
    // Two clients' windows with equal low 16 bits.
    EXPECT_NE(Desktop::FormatWindowName(L"T", 0x00A00001),
              Desktop::FormatWindowName(L"T", 0x00C00001));
    EXPECT_EQ(Desktop::FormatWindowName(L"Title", 0x1234), L"Title (1234)");
}

TEST(EventTime, MapsTheServersStampsOntoOurClock) {
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    const struct {
        uint32_t event, serverNow;
        milliseconds ago;
    } cases[] = {
        {5000, 5250, milliseconds(250)},               // a press a quarter second back
        {0xFFFFFF00u, 0x00000064u, milliseconds(356)}, // across the server clock's wrap
        {7000, 7000, milliseconds(0)},
        {7001, 7000, milliseconds(0)},  // a hair ahead (two readings of the clocks): now
        {0, 5000, milliseconds(0)},     // no stamp: now
        {1000, 20000, milliseconds(0)}, // not of this clock (19 s back): now
    };
    for (const auto& c : cases)
        EXPECT_EQ(now - Desktop::MapServerTime(c.event, c.serverNow, now), c.ago)
            << c.event << " at " << c.serverNow;
}

TEST(EventTime, AnEventOfTheServerIsTimedWhenItHappenedNotWhenItWasRead) {
    REQUIRE_X();
    Display* d = Desktop::OpenConnection();
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, CWEventMask, &a);
    const auto before = std::chrono::steady_clock::now();
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("t"), 1);
    XEvent event{};
    XWindowEvent(d, w, PropertyChangeMask, &event);
    const auto after = std::chrono::steady_clock::now();
    // Read 300 ms later, as a busy window thread would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto at = Desktop::EventTime(event.xproperty.time);
    // Within the server's millisecond of when it happened.
    EXPECT_GE(at, before - std::chrono::milliseconds(3));
    EXPECT_LE(at, after + std::chrono::milliseconds(3));
    XDestroyWindow(d, w);
    Desktop::CloseConnection(d);
}

// The recorder's composers each grab through a connection of their own and open and close them
// side by side, beside the press watcher's. The extension library's first query on a
// connection enters it in a process-wide list of the generic event extension that is made at
// its first use and freed with its last connection: these opens and closes at once on several
// threads once read that list after another thread freed it (a crash at address 0 in the
// close). Every grab is made and the process lives.
TEST(ScreenCapture, ConnectionsOpenedAndClosedSideBySideOnManyThreads) {
    REQUIRE_X();
    constexpr int kThreads = 4, kRounds = 25;
    std::atomic<int> grabbed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                std::unique_ptr<Desktop::PressWatch> watch;
                if (t == 0) watch = std::make_unique<Desktop::PressWatch>();
                auto capture = Desktop::NewScreenCapture({t * 16, 0, t * 16 + 64, 64});
                if (capture->Capture(true)) ++grabbed;
            }
        });
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(grabbed.load(), kThreads * kRounds);
}
