#pragma once
// Keeps GlobalLock with the UI thread while it runs: the lock is left completely when Qt's
// event loop is about to block and taken back to the same depth before anything runs again.
// Worker threads that need the lock run while the user interface waits for input.
//
// Qt's event loops report waking (QAbstractEventDispatcher::awake) only after they have
// delivered the events that ended the wait (the GLib loop after its whole iteration, the plain
// Unix loop at its next pass), so the signal alone would let those handlers, paints among
// them, run without the lock. The application object below takes the lock back before the
// first event after a wait reaches its receiver; the signal stays for waits that end without
// an event.
//
// UI thread only. Install once after the application object exists.
#include <QApplication>

class QAbstractEventDispatcher;

void InstallEventLoopLock(QAbstractEventDispatcher* dispatcher);
void RemoveEventLoopLock();
// True while the UI thread sits in a blocked event loop without the lock (tests).
[[nodiscard]] bool EventLoopLockReleased() noexcept;

// The application object of every program (and test) that shows the main window.
class EventLockApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
