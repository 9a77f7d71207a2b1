#include "platform/screen/presswatch.h"

#include "platform/screen/xconnection.h"

#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

namespace Desktop {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(4);
// How long the event reader sleeps at most before it looks at the stop flag.
constexpr int kWakeMs = 20;

// The X button number as a mask bit (left 1, right 2, middle 4; wheel and others 0).
int ButtonBit(int button) {
    switch (button) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 2:
        return 4;
    default:
        return 0;
    }
}

int Pointer(Display* d, int& x, int& y) {
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask)) return 0;
    return ((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) |
           ((mask & Button2Mask) ? 4 : 0);
}

// The XInput opcode when the server speaks XInput 2.2 or later and the raw button events are
// selected on the root window; 0 otherwise.
int SelectRawButtons(Display* d) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return 0;
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return 0;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    if (XISelectEvents(d, DefaultRootWindow(d), &mask, 1) != Success) return 0;
    XSync(d, False);
    return opcode;
}

} // namespace

PressWatch::PressWatch() {
    // A connection of its own: Xlib connections are not shared between threads here.
    int opcode = 0;
    Display* d = OpenConnection([&](Display* opened) { opcode = SelectRawButtons(opened); });
    if (!d) return;
    watching_ = true;
    events_ = opcode != 0;
    if (events_)
        watcher_ = std::thread([this, d, opcode] { Listen(d, opcode); });
    else
        watcher_ = std::thread([this, d] { Poll(d); });
}

PressWatch::~PressWatch() {
    stop_.store(true, std::memory_order_relaxed);
    if (watcher_.joinable()) watcher_.join();
}

Presses PressWatch::Take() noexcept {
    const std::lock_guard hold(lock_);
    const Presses taken = pressed_;
    pressed_.buttons = 0;
    return taken;
}

void PressWatch::Pressed(int buttons, int x, int y) {
    const std::lock_guard hold(lock_);
    // The ring of a frame goes where the first press since the last look went down.
    if (!pressed_.buttons) {
        pressed_.x = x;
        pressed_.y = y;
    }
    pressed_.buttons |= buttons;
}

void PressWatch::Poll(void* display) {
    auto* d = static_cast<Display*>(display);
    int x = 0, y = 0;
    int last = Pointer(d, x, y);
    held_.store(last, std::memory_order_relaxed);
    while (!stop_.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(kInterval);
        const int now = Pointer(d, x, y);
        if (const int down = now & ~last) Pressed(down, x, y);
        held_.store(now, std::memory_order_relaxed);
        last = now;
    }
    CloseConnection(d);
}

void PressWatch::Listen(void* display, int opcode) {
    auto* d = static_cast<Display*>(display);
    int x = 0, y = 0;
    held_.store(Pointer(d, x, y), std::memory_order_relaxed);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Reading events turns XInput's into cookies through its record of the connection: under
    // the connections' lock.
    const auto pending = [d] {
        const auto hold = HoldConnections();
        return XPending(d);
    };
    while (!stop_.load(std::memory_order_relaxed)) {
        if (!pending()) {
            fd.revents = 0;
            if (::poll(&fd, 1, kWakeMs) <= 0) continue;
            if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) break; // the server went away
        }
        const auto hold = HoldConnections();
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            XGenericEventCookie* cookie = &e.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode ||
                !XGetEventData(d, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                const int bit = ButtonBit(static_cast<XIRawEvent*>(cookie->data)->detail);
                if (bit && cookie->evtype == XI_RawButtonPress) {
                    // The raw event carries no position: the pointer where it is now, a
                    // moment after the press.
                    Pointer(d, x, y);
                    Pressed(bit, x, y);
                    held_.fetch_or(bit, std::memory_order_relaxed);
                } else if (bit) {
                    held_.fetch_and(~bit, std::memory_order_relaxed);
                }
            }
            XFreeEventData(d, cookie);
        }
    }
    CloseConnection(d);
}

} // namespace Desktop
