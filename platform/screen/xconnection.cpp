/*
 * Opens, sets up and closes X connections under one mutex, which it also lends out through
 * HoldConnections(). The mutex is not recursive, so setUp, or a thread already holding it, must
 * not call back in here.
 */
#include "platform/screen/xconnection.h"

#include <X11/Xlib.h>

namespace Desktop {

namespace {

std::mutex& ConnectionsLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

_XDisplay* OpenConnection(const std::function<void(_XDisplay*)>& setUp) {
    const std::lock_guard hold(ConnectionsLock());
    Display* d = XOpenDisplay(nullptr);
    if (d && setUp) setUp(d);
    return d;
}

void CloseConnection(_XDisplay* display) {
    if (!display) return;
    const std::lock_guard hold(ConnectionsLock());
    XCloseDisplay(display);
}

std::unique_lock<std::mutex> HoldConnections() {
    return std::unique_lock(ConnectionsLock());
}

} // namespace Desktop
