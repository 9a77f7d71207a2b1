#include "shell/eventlock.h"

#include "platform/threads/threads.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

namespace {
QMetaObject::Connection blockConnection, wakeConnection;
// Only the UI thread touches these (the dispatcher's signals come on its own thread; other
// threads' events reach notify with uiThread false and look at nothing else).
int savedDepth = 0;
bool released = false;
thread_local bool uiThread = false;

void TakeBack() {
    if (!released) return;
    released = false;
    GlobalLock::Restore(savedDepth);
}
} // namespace

void InstallEventLoopLock(QAbstractEventDispatcher* dispatcher) {
    RemoveEventLoopLock();
    if (!dispatcher) return;
    uiThread = true;
    // A nested loop (a modal dialog) blocks and wakes in pairs of its own; the flag keeps each
    // wake from restoring more than its block left.
    blockConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
        if (released) return;
        savedDepth = GlobalLock::LeaveAll();
        released = true;
    });
    wakeConnection =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { TakeBack(); });
}

void RemoveEventLoopLock() {
    QObject::disconnect(blockConnection);
    QObject::disconnect(wakeConnection);
    TakeBack();
    uiThread = false;
}

bool EventLoopLockReleased() noexcept {
    return released;
}

bool EventLockApplication::notify(QObject* receiver, QEvent* event) {
    if (uiThread) TakeBack();
    return QApplication::notify(receiver, event);
}
