#include "shell/eventlock.h"

#include "platform/threads/threads.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

namespace {
QMetaObject::Connection blockConnection, wakeConnection;
// Only the UI thread touches these (the dispatcher's signals come on its own thread).
int savedDepth = 0;
bool released = false;
} // namespace

void InstallEventLoopLock(QAbstractEventDispatcher* dispatcher) {
    RemoveEventLoopLock();
    if (!dispatcher) return;
    // A nested loop (a modal dialog) blocks and wakes in pairs of its own; the flag keeps each
    // wake from restoring more than its block left.
    blockConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
        if (released) return;
        savedDepth = GlobalLock::LeaveAll();
        released = true;
    });
    wakeConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] {
        if (!released) return;
        released = false;
        GlobalLock::Restore(savedDepth);
    });
}

void RemoveEventLoopLock() {
    QObject::disconnect(blockConnection);
    QObject::disconnect(wakeConnection);
    if (released) {
        released = false;
        GlobalLock::Restore(savedDepth);
    }
}

bool EventLoopLockReleased() noexcept {
    return released;
}
