#pragma once
// Pointer presses seen between two looks, with where the pointer was when each went down, so
// that a click that is over before the next frame is composed still counts, however short.
// A thread with its own display connection reads the X server's raw button events (XInput 2,
// selected on the root window: every client's presses, without a grab), so a press of any
// length is seen. Where the server has no XInput 2 the thread polls the pointer's buttons
// every few milliseconds instead, which catches presses longer than the poll interval (a
// human click lasts tens of milliseconds).
//
// Take() is called by one thread (the recorder's grab thread), Held() by any; the watcher is
// private.
#include <atomic>
#include <mutex>
#include <thread>

namespace Desktop {

// The buttons that went down since the previous look (left 1, right 2, middle 4; 0: none) and
// the pointer in desktop coordinates when the first of them went down.
struct Presses {
    int buttons = 0;
    int x = 0, y = 0;
};

class PressWatch {
public:
    // Starts watching; without a display nothing is ever seen.
    PressWatch();
    // Stops the watcher and waits for it.
    ~PressWatch();
    PressWatch(const PressWatch&) = delete;
    PressWatch& operator=(const PressWatch&) = delete;

    // The presses since the previous call.
    [[nodiscard]] Presses Take() noexcept;
    // The buttons down now, as far as the watcher has seen.
    [[nodiscard]] int Held() const noexcept { return held_.load(std::memory_order_relaxed); }
    [[nodiscard]] bool Watching() const noexcept { return watching_; }
    // True when the presses come from the server's events, false when they are polled.
    [[nodiscard]] bool FromEvents() const noexcept { return events_; }

private:
    void Poll(void* display);
    void Listen(void* display, int opcode);
    void Pressed(int buttons, int x, int y);

    std::mutex lock_;
    Presses pressed_; // under lock_
    // Relaxed: a set of bits handed over whole; nothing else is published through them.
    std::atomic<int> held_{0};
    std::atomic<bool> stop_{false};
    bool watching_ = false;
    bool events_ = false;
    std::thread watcher_;
};

} // namespace Desktop
