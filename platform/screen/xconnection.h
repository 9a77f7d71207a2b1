#pragma once
// Our own Xlib connections, opened, used and closed on any thread.
//
// The extension libraries keep their record of each connection in process-wide lists. Some of
// those lists are made at their first use and freed with their last connection, with no lock
// around either step (the generic event extension's in libXext, XInput's in libXi), and every
// lookup first reads the list's last-used record without a lock. So a connection closed on
// one thread while another thread opens one, closes one or calls an extension on one can
// leave that thread reading a freed record or a list that is no longer there (seen: a close
// reading the generic event list at address 0 while the screen recorder's composers closed
// their grabs side by side).
//
// Every connection of ours is opened, set up with its first extension queries and closed
// under one process-wide lock, and every extension call on an open connection holds it too.
// Core requests that touch no extension (XQueryPointer, XGetImage, properties) need not.
// Connections made for tests or tools that run beside ours go through here as well.
//
// The process's Xlib error handler is one for every connection, Qt's included. Only the screen
// library sets it, once, at its first connection and under the same lock. Nothing else swaps it
// (the hot keys check their grabs' answers on their own requests): a swap and back on another
// thread could put back the handler it had replaced, dropping ours, and an error on one of our
// connections would then reach the handler before it, which may end the process.
#include <functional>
#include <mutex>

struct _XDisplay;

namespace Desktop {

// XOpenDisplay(nullptr) under the lock, then `setUp` on the new connection before the lock is
// let go (where its first extension queries belong). Null without a display.
[[nodiscard]] _XDisplay* OpenConnection(const std::function<void(_XDisplay*)>& setUp = {});
// XCloseDisplay under the lock; null is ignored.
void CloseConnection(_XDisplay* display);
// The lock, for extension calls on an open connection. Never held while waiting for
// something other than the X server.
[[nodiscard]] std::unique_lock<std::mutex> HoldConnections();

} // namespace Desktop
