#include "platform/screen/presswatch.h"

#include <chrono>

#include <X11/Xlib.h>

namespace Desktop {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(4);

int Buttons(Display* d) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    return ((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) |
           ((mask & Button2Mask) ? 4 : 0);
}

} // namespace

PressWatch::PressWatch() {
    // A connection of its own: Xlib connections are not shared between threads here.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    watching_ = true;
    poller_ = std::thread([this, d] { Poll(d); });
}

PressWatch::~PressWatch() {
    stop_.store(true, std::memory_order_relaxed);
    if (poller_.joinable()) poller_.join();
}

void PressWatch::Poll(void* display) {
    auto* d = static_cast<Display*>(display);
    int last = Buttons(d);
    held_.store(last, std::memory_order_relaxed);
    while (!stop_.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(kInterval);
        const int now = Buttons(d);
        if (const int down = now & ~last) pressed_.fetch_or(down, std::memory_order_relaxed);
        held_.store(now, std::memory_order_relaxed);
        last = now;
    }
    XCloseDisplay(d);
}

} // namespace Desktop
