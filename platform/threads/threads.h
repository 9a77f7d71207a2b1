#pragma once
// Threads and synchronisation objects for the whole program: events, a terminable thread
// base, critical sections, the multi-read exclusive-write synchronizer, the process-wide
// GlobalLock and the small scoped guards (CSLock, CoInit).
//
// Everything here is built on the C++ standard library. Unless an operation says otherwise it
// may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <thread>

namespace Threads {

// Wait without a time limit.
inline constexpr int kInfinite = -1;

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

enum class EventReset {
    Auto,   // a successful wait clears the event again; one Set wakes one waiter
    Manual, // the event stays set until Reset; one Set wakes every waiter
};

// A signal one thread sets and others wait for. Set, Reset and Wait may be called from any
// thread at any time, concurrently.
class Event {
public:
    explicit Event(EventReset reset, bool initiallySet = false) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set() noexcept;
    void Reset() noexcept;
    // Waits until the event is set or `timeoutMs` milliseconds have passed (kInfinite: no
    // limit; 0: just looks). True when the event was set; an auto-reset event is then clear.
    bool Wait(int timeoutMs = kInfinite) noexcept;
    // Whether the event is set right now (an auto-reset event is not cleared by asking).
    [[nodiscard]] bool IsSet() const noexcept;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const EventReset reset_;
    bool set_;
};

class AutoResetEvent : public Event {
public:
    explicit AutoResetEvent(bool initiallySet = false) noexcept
        : Event(EventReset::Auto, initiallySet) {}
};

class ManualResetEvent : public Event {
public:
    explicit ManualResetEvent(bool initiallySet = false) noexcept
        : Event(EventReset::Manual, initiallySet) {}
};

// ---------------------------------------------------------------------------------------------
// Terminable thread base
// ---------------------------------------------------------------------------------------------

// Scheduling priority, applied as a nice value to the thread. Best effort: raising a priority
// needs privileges most users lack, and then the thread simply runs at normal priority.
enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest };

// Base of the program's worker threads. A subclass implements Execute and polls Terminated()
// in its loop; Terminate only asks, it never interrupts. Execute must not let an exception
// escape, but if one does it ends the thread and its code is kept in ExitCode (unknown
// exceptions give 23): worker threads never throw across threads.
//
// The owning thread (the one that constructs the object) calls Start, WaitFor, Stop and the
// destructor. Terminate, Terminated, Finished, ExitCode and SetPriority may be called from
// any thread, including the worker itself.
//
// A subclass whose Execute touches its own members must call Stop() in its own destructor:
// the base destructor also stops the thread, but by then the subclass part is gone.
class Thread {
public:
    Thread() noexcept;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts Execute on a new thread. A thread object runs once; later calls do nothing.
    // Throws Berr::Exception(OutOfMemory) when the system cannot make a thread.
    void Start();
    // Asks the thread to end: sets the terminate flag, then calls OnTerminate on the
    // calling thread so that a subclass can wake a thread that sleeps on an event.
    void Terminate();
    // Blocks until Execute has returned. Returns at once when the thread never started.
    // Never call it from the worker itself.
    void WaitFor();
    // Terminate, then WaitFor.
    void Stop();

    [[nodiscard]] bool Terminated() const noexcept {
        // Acquire pairs with the release in Terminate so that whatever the terminating
        // thread wrote before asking is visible to the worker that sees the flag.
        return terminated_.load(std::memory_order_acquire);
    }
    // True once Execute has returned (or ended with an exception).
    [[nodiscard]] bool Finished() const noexcept {
        // Acquire pairs with the release store at the end of the body: a caller that sees
        // Finished also sees everything Execute wrote, ExitCode included.
        return finished_.load(std::memory_order_acquire);
    }
    // True once Start has made the thread (relaxed: it only tells whether Start ran).
    [[nodiscard]] bool Started() const noexcept { return started_.load(std::memory_order_relaxed); }
    // 0, or the code of the exception that ended Execute.
    [[nodiscard]] int ExitCode() const noexcept {
        return exitCode_.load(std::memory_order_acquire);
    }

    // Sets the priority now when the thread runs, else when it starts.
    void SetPriority(ThreadPriority priority) noexcept;
    // Before Start: the size of the thread's stack in bytes (0, the default, is the system's).
    // Threads that run by the thousand (one per track) keep their stacks small.
    void SetStackSize(size_t bytes) noexcept { stackSize_ = bytes; }
    [[nodiscard]] ThreadPriority Priority() const noexcept {
        return priority_.load(std::memory_order_relaxed);
    }

protected:
    virtual void Execute() = 0;
    // Called by Terminate on the terminating thread; the default does nothing.
    virtual void OnTerminate() {}

private:
    void Body() noexcept;
    void ApplyPriority() noexcept;
    static void* Trampoline(void* self) noexcept;

    pthread_t thread_{};
    bool joinable_ = false; // owning thread only
    size_t stackSize_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> exitCode_{0};
    std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
    // The worker's kernel thread id once it runs (0 before), so that SetPriority from another
    // thread can reach it. Guarded by priorityMutex_ together with the applied priority.
    std::mutex priorityMutex_;
    int64_t tid_ = 0;
};

// Sleeps the calling thread.
void SleepMs(int milliseconds) noexcept;
// Milliseconds from a fixed point in the past, steadily increasing (never follows the wall
// clock); wraps only after 292 million years.
[[nodiscard]] int64_t TickCountMs() noexcept;

// ---------------------------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------------------------

// A critical section: a mutex the owning thread may enter again (each Enter paired with a
// Leave). Also a standard Lockable, for std::lock_guard and std::unique_lock.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // The lock knows its owner, so that writers can check they hold it (HeldHere). Every build
    // keeps it, whatever it checks: the class is the same in every object of a program.
    void Enter() {
        mutex_.lock();
        Entered();
    }
    [[nodiscard]] bool TryEnter() {
        if (!mutex_.try_lock()) return false;
        Entered();
        return true;
    }
    // Only the thread that entered may leave.
    void Leave() {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Whether the calling thread has entered.
    [[nodiscard]] bool HeldHere() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
    void Entered() {
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // touched by the owner only
};

// Many readers or one writer. Not re-entrant: a thread that holds it must not take it again
// (a reader must not ask to write). Any thread; each End by the thread that began.
class MultiReadExclusiveWrite {
public:
    MultiReadExclusiveWrite() = default;
    MultiReadExclusiveWrite(const MultiReadExclusiveWrite&) = delete;
    MultiReadExclusiveWrite& operator=(const MultiReadExclusiveWrite&) = delete;

    void BeginRead() { mutex_.lock_shared(); }
    void EndRead() { mutex_.unlock_shared(); }
    void BeginWrite() { mutex_.lock(); }
    void EndWrite() { mutex_.unlock(); }

    // Scoped forms.
    class ReadLock {
    public:
        explicit ReadLock(MultiReadExclusiveWrite& s) : s_(s) { s_.BeginRead(); }
        ~ReadLock() { s_.EndRead(); }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        MultiReadExclusiveWrite& s_;
    };
    class WriteLock {
    public:
        explicit WriteLock(MultiReadExclusiveWrite& s) : s_(s) { s_.BeginWrite(); }
        ~WriteLock() { s_.EndWrite(); }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        MultiReadExclusiveWrite& s_;
    };

private:
    std::shared_mutex mutex_;
};

} // namespace Threads

// Scoped guard: enters a critical section on construction and leaves it on destruction.
// Lives on one thread.
class CSLock {
public:
    explicit CSLock(Threads::CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CSLock() { section_.Leave(); }
    CSLock(const CSLock&) = delete;
    CSLock& operator=(const CSLock&) = delete;

private:
    Threads::CriticalSection& section_;
};

// The guard that thread bodies hold for their lifetime where a component model would need
// per-thread initialisation. Nothing here needs it; it stays so that every thread body reads
// the same.
class CoInit {
public:
    CoInit() noexcept {}
    ~CoInit() {}
    CoInit(const CoInit&) = delete;
    CoInit& operator=(const CoInit&) = delete;
};

// The one process-wide lock that serialises the user interface against the playback, reader
// and renderer threads. It is recursive for its owning thread (each Enter paired with a Leave).
//
// The UI thread holds it whenever it runs and leaves it only around waits; worker threads
// enter it to touch pictures the UI also touches. A thread that is about to wait for another
// thread (or for the event loop to block) leaves it completely with LeaveAll and takes it back
// to the same depth with Restore; LeaveScope does both for the span of a scope. Never wait for
// a worker thread while holding it: the worker may be waiting for the lock.
//
// The shell's event loop does the same around its own blocking: LeaveAll when it is about to
// block, Restore when it wakes.
//
// All operations act on the calling thread's own hold and may be called from any thread.
// Lock order: GlobalLock comes before every other lock of the program.
class GlobalLock {
public:
    static void Enter();
    [[nodiscard]] static bool TryEnter();
    // Only a thread that holds the lock may leave it.
    static void Leave();
    // How many times the calling thread has entered without leaving (0: it does not hold it).
    [[nodiscard]] static int Depth() noexcept;
    [[nodiscard]] static bool HeldByCurrentThread() noexcept { return Depth() > 0; }

    // Leaves the lock as often as the calling thread holds it and returns that depth (0 when
    // it held nothing). Restore(depth) enters it again as often.
    [[nodiscard]] static int LeaveAll();
    static void Restore(int depth);

    // Holds the lock for a scope (a worker thread drawing a shared picture).
    class Guard {
    public:
        Guard() { GlobalLock::Enter(); }
        ~Guard() { GlobalLock::Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    // Leaves the lock completely for a scope (the UI thread waiting for a worker) and takes
    // it back to the same depth at the end. Harmless on a thread that does not hold it.
    class LeaveScope {
    public:
        LeaveScope() : depth_(GlobalLock::LeaveAll()) {}
        ~LeaveScope() { GlobalLock::Restore(depth_); }
        LeaveScope(const LeaveScope&) = delete;
        LeaveScope& operator=(const LeaveScope&) = delete;

    private:
        int depth_;
    };
};
