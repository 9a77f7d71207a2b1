/*
 * Asks the X server for the desktop's size, monitors, windows and pointer, and copies a rectangle
 * of the root window into a QImage. The free functions share one connection opened on first use,
 * while each capture, and a WindowList told to, opens its own. Connections are made through
 * OpenCounted, which lists them for the error handler; a request that may fail is checked by
 * comparing ErrorsOf before and after it. WindowList gives rectangles in root coordinates, the
 * same coordinates NewScreenCapture takes, and Capture refills one picture per call. The last part
 * turns the server's event stamps into steady_clock times.
 */
#include "platform/screen/screen.h"

#include "platform/base/text.h"
#include "platform/screen/xconnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Desktop {

namespace {

// Errors on our connections (a window that vanished between listing and asking, a grab that
// left the screen) are counted per connection, never fatal: Xlib's default handler would end
// the process. The handler is the process's; it knows our connections from this list, kept
// under its lock because grabs run on threads of their own.
struct Counted {
    Display* display;
    // Only ever grows, so a caller compares two readings instead of resetting it.
    int errors;
};
std::mutex countedLock;
std::vector<Counted> counted;
XErrorHandler previousHandler = nullptr;

// Xlib calls this from whichever later call happens to read the error, not from the request that
// caused it. It takes countedLock, so no Xlib call may be made while that lock is held: the thread
// would wait for itself. The lock is released before the previous handler runs.
int OnError(Display* display, XErrorEvent* event) {
    {
        const std::lock_guard hold(countedLock);
        for (Counted& c : counted)
            if (c.display == display) {
                ++c.errors;
                return 0;
            }
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

// A new connection to $DISPLAY whose errors are counted (from before `setUp` runs on it, under
// the connections' lock); null without one.
Display* OpenCounted(const std::function<void(Display*)>& setUp = {}) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    return OpenConnection([&](Display* d) {
        static std::once_flag handlerSet;
        // Once only: a second XSetErrorHandler would return OnError itself as the previous
        // handler, and an error on a connection not in the list would then recurse without end.
        std::call_once(handlerSet, [] { previousHandler = XSetErrorHandler(OnError); });
        {
            const std::lock_guard hold(countedLock);
            counted.push_back({d, 0});
        }
        if (setUp) setUp(d);
    });
}

// The entry goes before the connection does. In the other order a new connection could be given
// the same address in between, and its entry would be erased with the old one.
void CloseCounted(Display* d) {
    {
        const std::lock_guard hold(countedLock);
        std::erase_if(counted, [d](const Counted& c) { return c.display == d; });
    }
    CloseConnection(d);
}

// Counts only errors that have already been read from the connection, so XSync comes first where
// the answer must cover a request just sent.
int ErrorsOf(Display* d) {
    const std::lock_guard hold(countedLock);
    for (const Counted& c : counted)
        if (c.display == d) return c.errors;
    return 0;
}

// The UI thread's connection, opened on first use and kept.
Display* TheDisplay() {
    // The result of the first call is kept even when it is null: a process that finds no display
    // then does not try again here.
    static Display* const display = OpenCounted();
    return display;
}

// One round trip (the window's attributes would take two).
Rect RootRect(Display* d) {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &width, &height, &border, &depth))
        return {};
    // Right and bottom lie one past the last pixel: a root of 1920 by 1080 gives 0, 0, 1920, 1080.
    return {x, y, x + int(width), y + int(height)};
}

Atom AtomOf(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// A window property of 32-bit items (returned as longs by Xlib); empty when missing.
std::vector<unsigned long> CardinalProperty(Display* d, ::Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 65536 items are read. A property of another type
    // comes back as Success with a count of 0 and so also gives an empty list.
    if (XGetWindowProperty(d, w, property, 0, 65536, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME when that is missing or empty. The
// length of 1024 is in 4-byte units, so up to 4096 bytes are read. An empty result makes
// WindowList::Refresh leave the window out.
std::wstring Title(Display* d, ::Window w) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::wstring title;
    if (XGetWindowProperty(d, w, AtomOf(d, "_NET_WM_NAME"), 0, 1024, False,
                           AtomOf(d, "UTF8_STRING"), &actualType, &format, &count, &after,
                           &data) == Success &&
        data && format == 8 && count > 0)
        title = Text::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), count));
    if (data) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            // WM_NAME is Latin-1.
            for (const char* p = name; *p; ++p)
                title += wchar_t(static_cast<unsigned char>(*p));
            XFree(name);
        }
    }
    if (title.size() > 69) title.resize(69);
    return title;
}

// The window's outer rectangle on the screen, frame included; false when it is not viewable.
bool OuterRect(Display* d, ::Window w, Rect& rect) {
    XWindowAttributes a;
    // A window can vanish after it was listed; the call then returns 0 and the error is merely
    // counted.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which may be the window manager's
    // frame, so the window's own corner is translated to root coordinates instead.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
    rect = {x, y, x + a.width, y + a.height};
    const auto extents = CardinalProperty(d, w, AtomOf(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
    // The items come in the order left, right, top, bottom. A client area of 100, 130, 900, 730
    // with extents 4, 4, 30, 4 becomes 96, 100, 904, 734.
    if (extents.size() == 4) {
        rect.left -= int(extents[0]);
        rect.right += int(extents[1]);
        rect.top -= int(extents[2]);
        rect.bottom += int(extents[3]);
    }
    return true;
}

// The top-level windows, top-most first: the window manager's stacking list, else the root's
// children.
std::vector<::Window> TopLevelWindows(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    auto list = CardinalProperty(d, root, AtomOf(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    std::vector<::Window> out(list.begin(), list.end());
    // The root's children may include unmapped and untitled windows; Refresh drops those through
    // OuterRect and Title.
    if (out.empty()) {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &count) && children) {
            out.assign(children, children + count);
            XFree(children);
        }
    }
    std::reverse(out.begin(), out.end()); // both lists run bottom to top
    return out;
}

::Window ForegroundWindow(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    const auto active = CardinalProperty(d, root, AtomOf(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active.empty() && active[0]) return ::Window(active[0]);
    // Without a window manager: the top-level window that holds the keyboard focus.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // The focus may sit on a nested child, so the loop climbs until the parent is the root. No
    // focus, PointerRoot and the root itself all end in 0. XQueryTree allocates the list of
    // children at each step, which is why it is freed though unused.
    while (focus && focus != PointerRoot && focus != root) {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, focus, &r, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return focus;
        focus = parent;
    }
    return 0;
}

// The pointer's buttons: left 1, right 2, middle 4.
int ButtonsOf(Display* d) {
    ::Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &r, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    return ((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) |
           ((mask & Button2Mask) ? 4 : 0);
}

} // namespace

Rect Intersect(const Rect& a, const Rect& b) noexcept {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet would leave the edges crossed: 0 to 100 with 200 to 300 gives
    // left 200 and right 100. They are returned as a default Rect instead.
    if (r.Empty()) return {};
    return r;
}

bool Available() {
    return TheDisplay() != nullptr;
}

Rect VirtualScreen() {
    Display* d = TheDisplay();
    return d ? RootRect(d) : Rect{};
}

namespace {

// The monitors as the server on `d` lists them; the whole screen when it lists none.
std::vector<Rect> MonitorsOf(Display* d) {
    std::vector<Rect> out;
    if (!d) return out;
    int event = 0, error = 0;
    {
        const auto hold = HoldConnections();
        if (XRRQueryExtension(d, &event, &error)) {
            int count = 0;
            // True asks for active monitors only.
            XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
            for (int i = 0; monitors && i < count; ++i)
                out.push_back({monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                               monitors[i].y + monitors[i].height});
            if (monitors) XRRFreeMonitors(monitors);
        }
    }
    if (out.empty()) out.push_back(RootRect(d));
    return out;
}

} // namespace

std::vector<Rect> Monitors() {
    return MonitorsOf(TheDisplay());
}

// Folds the window's number into four hex digits by xor of its two low 16-bit halves: 0x03A00007
// gives 03A0 xor 0007, so the name ends in " (03A7)". Two windows can share a tail, so it is a
// label and not a key. It adds 7 characters to a title that Title cuts to 69.
std::wstring FormatWindowName(const std::wstring& title, unsigned long window) {
    wchar_t tail[16];
    std::swprintf(tail, 16, L" (%04X)", unsigned((window ^ (window >> 16)) & 0xFFFF));
    return title + tail;
}

// ---- WindowList ----

WindowList::WindowList(bool displays, bool ownConnection)
    : displays_(displays), ownConnection_(ownConnection) {
    // Fills the list before anyone can call Item, which relies on at least one entry.
    Refresh();
}

WindowList::~WindowList() {
    if (display_) CloseCounted(display_);
}

// Rebuilds the list in a fixed order: everything, the monitors if asked for, the foreground
// window, then the titled windows from the top down. Window indexes can shift from one call to the
// next, and references got from Item end here.
void WindowList::Refresh() {
    items_.clear();
    // A failed open leaves display_ null, so the next Refresh tries again.
    if (ownConnection_ && !display_) display_ = OpenCounted();
    Display* d = ownConnection_ ? display_ : TheDisplay();
    const Rect all = d ? RootRect(d) : Rect{};
    items_.push_back({L"All Displays", all});
    // The entry for all displays is already in the list, so the size is 1 at the first monitor and
    // the numbering starts at "Display 1".
    if (displays_)
        for (const Rect& m : MonitorsOf(d))
            items_.push_back({L"Display " + std::to_wstring(items_.size()), m});
    // Stands for the whole desktop when there is no foreground window or it is not viewable. Its
    // rectangle is not clipped to the screen as those below are; ScreenCaptureX11 does its own
    // clipping.
    Rect foreground = all;
    if (d) {
        Rect r;
        if (const ::Window w = ForegroundWindow(d); w && OuterRect(d, w, r)) foreground = r;
    }
    items_.push_back({L"Foreground Window", foreground});
    if (!d) return;
    for (const ::Window w : TopLevelWindows(d)) {
        Rect r;
        if (!OuterRect(d, w, r)) continue;
        const Rect visible = Intersect(r, all);
        if (visible.Empty()) continue;
        const std::wstring title = Title(d, w);
        if (title.empty()) continue;
        items_.push_back({FormatWindowName(title, w), visible});
    }
}

// Index 0, a negative index and one past the end all give the first entry.
const WindowList::Window& WindowList::Item(int index) const {
    return index > 0 && index < Count() ? items_[size_t(index)] : items_.front();
}

// ---- ScreenCapture ----

ScreenCapture::ScreenCapture(const Rect& rect) : rect_(rect) {
    // An empty rectangle, or an image that could not be allocated, leaves picture_ null, and
    // Capture then answers with null.
    if (!rect.Empty()) {
        picture_ = QImage(rect.Width(), rect.Height(), QImage::Format_ARGB32_Premultiplied);
        if (!picture_.isNull()) picture_.fill(0xFF000000u);
    }
}

ScreenCapture::~ScreenCapture() = default;

namespace {

// Grabs through a memory segment shared with the server when that could be set up, else through
// XGetImage. The grabbed area is fixed at construction and does not follow a later change of
// screen size. The picture Capture returns belongs to this object and is overwritten by the next
// call.
class ScreenCaptureX11 final : public ScreenCapture {
public:
    explicit ScreenCaptureX11(const Rect& rect) : ScreenCapture(rect) {
        if (picture_.isNull()) return;
        display_ = OpenCounted([&](Display* d) {
            // Set here already, because MakeSharedImage uses the member before OpenCounted has
            // returned.
            display_ = d;
            grab_ = Intersect(rect, RootRect(d));
            if (grab_.Empty()) return;
            int event = 0, error = 0;
            fixes_ = XFixesQueryExtension(d, &event, &error);
            if (XShmQueryExtension(d)) MakeSharedImage();
        });
    }

    ~ScreenCaptureX11() override {
        // The server lets go of the segment first, and XSync waits until it has; only then is the
        // memory unmapped, and the connection closes last.
        if (shared_) {
            const auto hold = HoldConnections();
            XShmDetach(display_, &segment_);
            XSync(display_, False);
        }
        if (image_) XDestroyImage(image_); // frees the XImage record; data is the segment's
        if (segment_.shmaddr && segment_.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(segment_.shmaddr);
        if (display_) CloseCounted(display_);
    }

    QImage* Capture(bool drawCursor) override {
        if (!display_ || picture_.isNull()) return nullptr;
        const ::Window root = DefaultRootWindow(display_);
        if (!grab_.Empty()) {
            XImage* image = nullptr;
            const int before = ErrorsOf(display_);
            if (shared_) {
                {
                    const auto hold = HoldConnections();
                    if (XShmGetImage(display_, root, image_, grab_.left, grab_.top, AllPlanes))
                        image = image_;
                    // Brings in any error of the grab before the counts are compared.
                    XSync(display_, False);
                }
                // After a failed grab the picture keeps the pixels it had and is still returned.
                if (ErrorsOf(display_) != before) image = nullptr;
            } else {
                image = XGetImage(display_, root, grab_.left, grab_.top, unsigned(grab_.Width()),
                                  unsigned(grab_.Height()), AllPlanes, ZPixmap);
            }
            // CopyIn reads each pixel as one 32-bit word, so an image of another pixel size is not
            // copied.
            if (image && image->bits_per_pixel == 32) CopyIn(*image);
            // XGetImage makes a new image per call, which is freed here; image_ is reused until
            // the destructor.
            if (image && image != image_) XDestroyImage(image);
        }
        // After the copy, which would otherwise paint over the cursor. The position is updated
        // even when the cursor is not drawn.
        PlaceCursor(drawCursor);
        return &picture_;
    }

    int PointerButtons() override { return display_ ? ButtonsOf(display_) : 0; }

private:
    // Each failure on the way leaves shared_ false and image_ null, and Capture then uses
    // XGetImage.
    void MakeSharedImage() {
        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        const int depth = DefaultDepth(display_, DefaultScreen(display_));
        image_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &segment_,
                                 unsigned(grab_.Width()), unsigned(grab_.Height()));
        if (!image_) return;
        // Sized by bytes_per_line, which includes any padding at the end of a row.
        segment_.shmid = shmget(
            IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(image_->height), IPC_CREAT | 0600);
        if (segment_.shmid < 0) return Drop();
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
            segment_.shmaddr = nullptr;
            image_->data = nullptr;
            // Nothing is attached at this point, so this frees the segment at once.
            shmctl(segment_.shmid, IPC_RMID, nullptr);
            return Drop();
        }
        // The server writes the pixels into the segment, so it needs more than read access.
        segment_.readOnly = False;
        const int before = ErrorsOf(display_);
        const bool attached = XShmAttach(display_, &segment_);
        // XShmAttach only queues the request. The sync makes a refusal show in the error count
        // compared below, and has the server attached before the segment is marked for removal.
        XSync(display_, False);
        // Marked for removal at once: the segment goes when the last user detaches, also when
        // the program ends abruptly.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached || ErrorsOf(display_) != before) {
            shmdt(segment_.shmaddr);
            segment_.shmaddr = nullptr;
            image_->data = nullptr;
            return Drop();
        }
        shared_ = true;
    }

    void Drop() {
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            // Keeps the destructor from destroying the image a second time.
            image_ = nullptr;
        }
    }

    // The grabbed part into the picture at its place, every pixel opaque.
    void CopyIn(const XImage& image) {
        // Parts off the screen stay black, whatever was drawn over them last time.
        if (!(grab_ == rect_)) picture_.fill(0xFF000000u);
        // Where the grabbed part starts inside the picture: with rect_.left at -100 and grab_.left
        // at 0, dx is 100 and the first 100 columns stay black.
        const int dx = grab_.left - rect_.left, dy = grab_.top - rect_.top;
        const int w = std::min(image.width, grab_.Width());
        const int h = std::min(image.height, grab_.Height());
        for (int y = 0; y < h; ++y) {
            const auto* src =
                reinterpret_cast<const uint32_t*>(image.data + size_t(y) * image.bytes_per_line);
            auto* dst = reinterpret_cast<uint32_t*>(picture_.scanLine(dy + y)) + dx;
            for (int x = 0; x < w; ++x)
                dst[x] = src[x] | 0xFF000000u;
        }
    }

    // XFixes gives both shape and position. Without it, or when it returns no image, only the
    // position is found and nothing is drawn.
    void PlaceCursor(bool draw) {
        if (fixes_) {
            XFixesCursorImage* cursor = nullptr;
            {
                const auto hold = HoldConnections();
                cursor = XFixesGetCursorImage(display_);
            }
            if (cursor) {
                cursorX_ = cursor->x - rect_.left;
                cursorY_ = cursor->y - rect_.top;
                if (draw) DrawCursor(*cursor);
                XFree(cursor);
                return;
            }
        }
        ::Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (XQueryPointer(display_, DefaultRootWindow(display_), &r, &child, &rx, &ry, &wx, &wy,
                          &mask)) {
            cursorX_ = rx - rect_.left;
            cursorY_ = ry - rect_.top;
        }
    }

    // The pointer image (premultiplied ARGB in longs) blended over the picture with its hot
    // spot at the pointer; only the pixels inside the picture are touched.
    void DrawCursor(const XFixesCursorImage& cursor) {
        // From the hot spot to the image's corner: a pointer at 10 with a hot spot of 4 starts at
        // 6. The corner can be negative, hence the checks per row and pixel.
        const int left = cursorX_ - cursor.xhot, top = cursorY_ - cursor.yhot;
        for (int y = 0; y < cursor.height; ++y) {
            const int py = top + y;
            if (py < 0 || py >= picture_.height()) continue;
            auto* row = reinterpret_cast<uint32_t*>(picture_.scanLine(py));
            for (int x = 0; x < cursor.width; ++x) {
                const int px = left + x;
                if (px < 0 || px >= picture_.width()) continue;
                const auto s = uint32_t(cursor.pixels[size_t(y) * cursor.width + size_t(x)]);
                const uint32_t a = s >> 24;
                if (a == 0) continue;
                const uint32_t d = row[px];
                const uint32_t k = 255 - a;
                // The cursor's channel is already multiplied by its alpha, so only the picture's
                // is scaled, and adding 127 rounds to nearest. With alpha 128, a cursor channel of
                // 64 over 200 gives 64 + (200 * 127 + 127) / 255 = 164. The cap at 255 keeps a
                // channel from spilling into its neighbour.
                auto channel = [&](int shift) {
                    const uint32_t v =
                        ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * k + 127) / 255;
                    return std::min<uint32_t>(v, 255) << shift;
                };
                row[px] = 0xFF000000u | channel(16) | channel(8) | channel(0);
            }
        }
    }

    Display* display_ = nullptr;
    // The part of rect_ that lies on the screen, in root coordinates; empty when none does.
    Rect grab_;
    bool fixes_ = false;
    // True only once the server has attached the segment; it selects the way of grabbing and tells
    // the destructor to detach.
    bool shared_ = false;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
};

} // namespace

// The result is not null even without a display; failure shows when Capture returns null.
std::unique_ptr<ScreenCapture> NewScreenCapture(const Rect& rect) {
    return std::make_unique<ScreenCaptureX11>(rect);
}

int PointerButtons() {
    Display* d = TheDisplay();
    return d ? ButtonsOf(d) : 0;
}

// The subtraction is done in 32 bits, so it survives the wrap of the server's clock: an event at
// 0xFFFFFF00 seen at 0x00000100 is 512 ms old. An event at 1000 with the server at 1250 gives now
// less 250 ms.
std::chrono::steady_clock::time_point MapServerTime(uint32_t eventMs, uint32_t serverNowMs,
                                                    std::chrono::steady_clock::time_point now) {
    // How long ago, within half the clock's wrap; a stamp ahead of the server's now (the two
    // clocks' readings a millisecond apart) is now.
    const auto ago = int32_t(serverNowMs - eventMs);
    // A stamp of 0 is X's CurrentTime, which names no moment.
    if (eventMs == 0 || ago < 0 || std::chrono::milliseconds(ago) > kLongestEventAge) return now;
    return now - std::chrono::milliseconds(ago);
}

namespace {

// The server's clock against ours: server time minus ours in milliseconds (wrapping), from the
// quickest of a few round trips (a property change on a window of our own answers with the
// server's time; it lies between our readings before and after).
struct ServerClock {
    bool known = false;
    // Added to OurMs it gives the server's time, modulo 2^32.
    uint32_t offset = 0;
    std::chrono::steady_clock::time_point measured{};
};

// Cut to 32 bits so that it wraps as the server's stamps do; only differences have a meaning.
uint32_t OurMs(std::chrono::steady_clock::time_point t) {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

bool MeasureServerClock(Display* d, ServerClock& clock) {
    // Made once and kept, so each call must pass the connection the window was created on;
    // EventTime passes the shared one.
    static ::Window window = 0;
    if (!window) {
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        window = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, CWEventMask, &a);
        if (!window) return false;
    }
    const Atom property = AtomOf(d, "_CLIPMERE_TIME");
    // Starts at the maximum so that a new measurement replaces the old offset even if its round
    // trips are slower.
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto before = std::chrono::steady_clock::now();
        // Appending nothing still raises a PropertyNotify, while the property does not grow.
        XChangeProperty(d, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event{};
        // Waits for this window's own event and leaves others in the queue.
        XWindowEvent(d, window, PropertyChangeMask, &event);
        const auto after = std::chrono::steady_clock::now();
        if (event.type != PropertyNotify || after - before >= best) continue;
        best = after - before;
        // The midpoint is off by at most half the round trip. With readings of 5000 and 5004 and a
        // server stamp of 90001, the middle is 5002 and the offset 84999.
        const auto middle = before + (after - before) / 2;
        clock.offset = uint32_t(event.xproperty.time) - OurMs(middle);
        clock.known = true;
        clock.measured = after;
    }
    return clock.known;
}

} // namespace

// The clock and the shared connection are used without a lock, so calls belong on the one thread
// that uses that connection.
std::chrono::steady_clock::time_point EventTime(unsigned long serverMs) {
    const auto now = std::chrono::steady_clock::now();
    static ServerClock clock;
    // Measured again once it is over 30 seconds old, because the two clocks can drift apart. If
    // measuring fails, the event counts as happening now.
    if (!clock.known || now - clock.measured > std::chrono::seconds(30)) {
        Display* d = TheDisplay();
        if (!d || !MeasureServerClock(d, clock)) return now;
    }
    return MapServerTime(uint32_t(serverMs), OurMs(now) + clock.offset, now);
}

} // namespace Desktop
