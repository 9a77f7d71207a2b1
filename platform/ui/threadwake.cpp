#include "platform/ui/threadwake.h"

#include <QAbstractEventDispatcher>

UiThreadWake::~UiThreadWake() {
    Remove();
}

void UiThreadWake::Install(QAbstractEventDispatcher* dispatcher, std::function<void()> run) {
    Remove();
    if (!dispatcher) return;
    run_ = std::move(run);
    posted_.store(false);
    // A post that lands after the loop's last look at the flag wakes the loop, which then
    // reports waking and, in its next pass, blocking again: one of the two sees the flag.
    block_ =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { Take(); });
    awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { Take(); });
    dispatcher_.store(dispatcher, std::memory_order_release);
}

void UiThreadWake::Remove() {
    dispatcher_.store(nullptr, std::memory_order_release);
    QObject::disconnect(block_);
    QObject::disconnect(awake_);
    run_ = nullptr;
}

void UiThreadWake::Post() noexcept {
    // The release orders what the poster wrote before it with what the call reads after Take.
    if (posted_.exchange(true, std::memory_order_acq_rel)) return;
    if (QAbstractEventDispatcher* dispatcher = dispatcher_.load(std::memory_order_acquire))
        dispatcher->wakeUp();
}

void UiThreadWake::Take() {
    if (!posted_.load(std::memory_order_relaxed)) return;
    if (!posted_.exchange(false, std::memory_order_acq_rel)) return;
    QAbstractEventDispatcher* dispatcher = dispatcher_.load(std::memory_order_relaxed);
    if (!dispatcher || !run_) return;
    // From the event loop, as a call made and freed on this thread: the signal comes while
    // the loop is about to block, where a modal box or the lock's holders must not run.
    QMetaObject::invokeMethod(
        dispatcher, [run = run_] { run(); }, Qt::QueuedConnection);
}
