#pragma once
// Runs a call on the UI thread at the request of any thread, without handing it any memory.
//
// A call posted from a worker (QMetaObject::invokeMethod with a function, a QTimer::singleShot)
// is an object the worker allocates and the UI thread frees, handed over through Qt's own
// locks, which a checker of the threads does not see: every such call reads as a race. Here
// the worker only sets an atomic flag and wakes the UI thread's event dispatcher; the UI
// thread takes the flag each time its event loop blocks or wakes, and queues the call there,
// made and freed on its own thread. Posts made before the flag is taken are one call.
#include <QMetaObject>

#include <atomic>
#include <functional>

class QAbstractEventDispatcher;

class UiThreadWake {
public:
    UiThreadWake() = default;
    UiThreadWake(const UiThreadWake&) = delete;
    UiThreadWake& operator=(const UiThreadWake&) = delete;
    ~UiThreadWake();

    // UI thread: from now on Post runs `run` on this thread (a post before Install is dropped).
    void Install(QAbstractEventDispatcher* dispatcher, std::function<void()> run);
    // UI thread: no further runs. Posts after it only set the flag.
    void Remove();
    // Any thread.
    void Post() noexcept;

private:
    void Take();

    std::function<void()> run_;
    std::atomic<bool> posted_{false};
    std::atomic<QAbstractEventDispatcher*> dispatcher_{nullptr};
    QMetaObject::Connection block_, awake_;
};
