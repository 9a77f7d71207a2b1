#pragma once
// Keeps GlobalLock with the UI thread while it runs: the lock is left completely when Qt's
// event loop is about to block and taken back to the same depth when the loop wakes, so worker
// threads that need the lock run while the user interface waits for input.
//
// UI thread only. Install once after the application object exists.
class QAbstractEventDispatcher;

void InstallEventLoopLock(QAbstractEventDispatcher* dispatcher);
void RemoveEventLoopLock();
// True while the UI thread sits in a blocked event loop without the lock (tests).
[[nodiscard]] bool EventLoopLockReleased() noexcept;
