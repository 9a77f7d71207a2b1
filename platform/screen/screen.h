#pragma once
// The desktop as the screen recorder needs it: a list of capture targets with their
// rectangles, and a fast, repeated grab of one rectangle of the screen (pointer included) into
// one reused picture. Over X11: monitors from XRandR, windows from the window manager's
// stacking list (without one, the root's mapped children), grabs through XShm and the pointer
// image from XFixes.
//
// The lists and PointerButtons share one connection to the display named by $DISPLAY, opened
// on first use, and run on the UI thread; a window list may instead ask on a connection of its
// own, on any one thread. Each ScreenCapture opens a connection of its own, so that a recording
// grabs on threads of its own while the dialog's preview grabs on another: one capture is used
// by one thread at a time, any thread.
#include <QImage>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace Desktop {

// Edges in virtual-screen pixels: left, top, right, bottom (right and bottom exclusive).
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] int Width() const noexcept { return right - left; }
    [[nodiscard]] int Height() const noexcept { return bottom - top; }
    [[nodiscard]] bool Empty() const noexcept { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};
[[nodiscard]] Rect Intersect(const Rect& a, const Rect& b) noexcept;

// True when an X11 display answers (false under Wayland without XWayland, or headless).
[[nodiscard]] bool Available();
// The rectangle spanning every monitor (the root window); empty without a display.
[[nodiscard]] Rect VirtualScreen();
// The monitors XRandR reports, in its order; the whole screen when it reports none.
[[nodiscard]] std::vector<Rect> Monitors();

// " (%04X)" of the window id folded to 16 bits ((id ^ id >> 16) & 0xFFFF): the low 16 bits
// alone repeat across the clients of one server, whose ids differ in the upper bits.
[[nodiscard]] std::wstring FormatWindowName(const std::wstring& title, unsigned long window);

class WindowList {
public:
    struct Window {
        std::wstring name;
        Rect rect;
    };

    // With `ownConnection` the list asks on a connection of its own (opened at the first
    // refresh, closed with the list), so that it can be made, refreshed and ended on a thread
    // other than the UI thread (one thread at a time); otherwise it asks on the UI thread's.
    explicit WindowList(bool displays, bool ownConnection = false);
    ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;

    // Rebuilds the list: "All Displays", with displays "Display 1" ..., "Foreground Window",
    // then every visible window with a title that shows on the screen, top-most first, named
    // by its title (at most 69 characters) and its folded id, with its visible part.
    void Refresh();
    // The entry at index when 0 < index < count; any other index gives "All Displays".
    [[nodiscard]] const Window& Item(int index) const;
    [[nodiscard]] int Count() const noexcept { return int(items_.size()); }
    [[nodiscard]] const std::vector<Window>& Items() const noexcept { return items_; }

private:
    std::vector<Window> items_;
    bool displays_;
    bool ownConnection_;
    _XDisplay* display_ = nullptr; // the list's own connection
};

// A grab of one fixed rectangle, repeated; the picture is reused for every frame. Its own
// display connection lives as long as it does.
class ScreenCapture {
public:
    virtual ~ScreenCapture();
    // Grabs the rectangle (parts off the screen stay black) and, when asked, draws the pointer
    // into it. Returns the picture (opaque ARGB32 premultiplied), or null when no grab is
    // possible (no display, no memory for the picture).
    virtual QImage* Capture(bool drawCursor) = 0;
    // The pointer's buttons now, as PointerButtons() below, asked on this capture's own
    // connection (0 without one).
    [[nodiscard]] virtual int PointerButtons() = 0;

    [[nodiscard]] const Rect& Area() const noexcept { return rect_; }
    // The pointer relative to the rectangle's top-left corner, after the last Capture (it may
    // lie outside the rectangle).
    [[nodiscard]] int CursorX() const noexcept { return cursorX_; }
    [[nodiscard]] int CursorY() const noexcept { return cursorY_; }

protected:
    explicit ScreenCapture(const Rect& rect);
    Rect rect_;
    int cursorX_ = 0, cursorY_ = 0;
    QImage picture_;
};

// A capture of the rectangle on the display.
[[nodiscard]] std::unique_ptr<ScreenCapture> NewScreenCapture(const Rect& rect);

// The state of the pointer buttons: left 1, right 2, middle 4.
[[nodiscard]] int PointerButtons();

// When an input event stamped by the X server happened, on the monotonic clock: a press is
// timed by its stamp, not by when the window got to it (on a busy machine that may be seconds
// later). The server's clock is compared with ours by a round trip at most every half minute
// (UI thread, on the lists' connection).
// Without a display, for a stamp of 0 or one that lies more than kLongestEventAge back (not of
// this server's clock), the answer is now.
[[nodiscard]] std::chrono::steady_clock::time_point EventTime(unsigned long serverMs);
constexpr std::chrono::milliseconds kLongestEventAge{10000};
// The mapping itself: the event at `eventMs` on a server clock that read `serverNowMs` at our
// `now` (both server times wrap at 2^32 ms).
[[nodiscard]] std::chrono::steady_clock::time_point
MapServerTime(uint32_t eventMs, uint32_t serverNowMs, std::chrono::steady_clock::time_point now);

} // namespace Desktop
