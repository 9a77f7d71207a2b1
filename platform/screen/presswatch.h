#pragma once
// Pointer presses seen between two looks: a thread with its own display connection polls the
// pointer's buttons every few milliseconds and keeps each button that went down, so a click
// that is over before the next frame is composed still counts. Polling catches presses that
// last longer than the poll interval (a human click lasts tens of milliseconds).
//
// Take() is called by one thread (the recorder's grab thread), Held() by any; the poller is
// private.
#include <atomic>
#include <thread>

namespace Desktop {

class PressWatch {
public:
    // Starts polling; without a display nothing is ever seen.
    PressWatch();
    // Stops the poller and waits for it.
    ~PressWatch();
    PressWatch(const PressWatch&) = delete;
    PressWatch& operator=(const PressWatch&) = delete;

    // The buttons (left 1, right 2, middle 4) that went down since the previous call.
    [[nodiscard]] int Take() noexcept { return pressed_.exchange(0, std::memory_order_relaxed); }
    // The buttons down at the last poll.
    [[nodiscard]] int Held() const noexcept { return held_.load(std::memory_order_relaxed); }
    [[nodiscard]] bool Watching() const noexcept { return watching_; }

private:
    void Poll(void* display);

    // Relaxed: a set of bits handed over whole; nothing else is published through them.
    std::atomic<int> pressed_{0};
    std::atomic<int> held_{0};
    std::atomic<bool> stop_{false};
    bool watching_ = false;
    std::thread poller_;
};

} // namespace Desktop
