#include "platform/threads/threads.h"

#include "platform/base/berr.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace Threads {

// ---------------------------------------------------------------------------------------------
// Event

Event::Event(EventReset reset, bool initiallySet) noexcept : reset_(reset), set_(initiallySet) {}

void Event::Set() noexcept {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    if (reset_ == EventReset::Auto)
        changed_.notify_one();
    else
        changed_.notify_all();
}

void Event::Reset() noexcept {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::Wait(int timeoutMs) noexcept {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        changed_.wait(lock, [this] { return set_; });
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return set_; })) {
        return false;
    }
    if (reset_ == EventReset::Auto) set_ = false;
    return true;
}

bool Event::IsSet() const noexcept {
    std::lock_guard lock(mutex_);
    return set_;
}

// ---------------------------------------------------------------------------------------------
// Thread

namespace {

// Steps from the process's own nice value, so that a program started with "nice" keeps the
// same relations between its threads.
int NiceStep(ThreadPriority p) {
    switch (p) {
    case ThreadPriority::Idle:
        return 19;
    case ThreadPriority::Lowest:
        return 10;
    case ThreadPriority::Lower:
        return 5;
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::Higher:
        return -5;
    case ThreadPriority::Highest:
        return -10;
    }
    return 0;
}

} // namespace

Thread::Thread() noexcept = default;

Thread::~Thread() {
    // Last resort; a subclass should have stopped the thread in its own destructor.
    Stop();
    if (joinable_) pthread_detach(thread_); // destroyed by its own worker
}

void Thread::Start() {
    if (started_.exchange(true, std::memory_order_relaxed)) return;
    pthread_attr_t attr;
    int result = pthread_attr_init(&attr);
    if (result == 0) {
        if (stackSize_ > 0) {
            // Rounded up to whole pages and to the system's least, so any request works.
            const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
            size_t bytes = std::max<size_t>(stackSize_, PTHREAD_STACK_MIN);
            bytes = (bytes + size_t(page) - 1) / size_t(page) * size_t(page);
            (void)pthread_attr_setstacksize(&attr, bytes);
        }
        result = pthread_create(&thread_, &attr, &Thread::Trampoline, this);
        pthread_attr_destroy(&attr);
    }
    if (result != 0) {
        finished_.store(true, std::memory_order_release);
        throw Berr::Exception(Berr::OutOfMemory);
    }
    joinable_ = true;
}

void* Thread::Trampoline(void* self) noexcept {
    static_cast<Thread*>(self)->Body();
    return nullptr;
}

void Thread::Terminate() {
    // Release pairs with the acquire in Terminated.
    terminated_.store(true, std::memory_order_release);
    OnTerminate();
}

void Thread::WaitFor() {
    if (!joinable_ || pthread_equal(thread_, pthread_self())) return;
    pthread_join(thread_, nullptr);
    joinable_ = false;
}

void Thread::Stop() {
    Terminate();
    WaitFor();
}

void Thread::SetPriority(ThreadPriority priority) noexcept {
    priority_.store(priority, std::memory_order_relaxed);
    ApplyPriority();
}

void Thread::ApplyPriority() noexcept {
    std::lock_guard lock(priorityMutex_);
    if (tid_ == 0 || Finished()) return;
    // Per-thread nice value on Linux; failure (no right to raise it) is ignored on purpose.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) return;
    int nice = base + NiceStep(priority_.load(std::memory_order_relaxed));
    nice = nice < -20 ? -20 : (nice > 19 ? 19 : nice);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), nice);
}

void Thread::Body() noexcept {
    {
        std::lock_guard lock(priorityMutex_);
        tid_ = static_cast<int64_t>(syscall(SYS_gettid));
    }
    if (priority_.load(std::memory_order_relaxed) != ThreadPriority::Normal) ApplyPriority();
    int code = 0;
    try {
        Execute();
    } catch (const Berr::Exception& e) {
        code = e.Code();
    } catch (...) {
        code = Berr::Unknown;
    }
    exitCode_.store(code, std::memory_order_release);
    {
        std::lock_guard lock(priorityMutex_);
        tid_ = 0;
    }
    // Release pairs with the acquire in Finished.
    finished_.store(true, std::memory_order_release);
}

void SleepMs(int milliseconds) noexcept {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    else
        std::this_thread::yield();
}

int64_t TickCountMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace Threads

// ---------------------------------------------------------------------------------------------
// GlobalLock

namespace {

std::recursive_mutex& GlobalMutex() {
    // Never destroyed: threads may still leave it while static objects are torn down.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// The calling thread's hold count; only that thread reads or writes it.
thread_local int globalDepth = 0;

} // namespace

void GlobalLock::Enter() {
    GlobalMutex().lock();
    ++globalDepth;
}

bool GlobalLock::TryEnter() {
    if (!GlobalMutex().try_lock()) return false;
    ++globalDepth;
    return true;
}

void GlobalLock::Leave() {
    if (globalDepth <= 0) return; // not held by this thread: leaving would be undefined
    --globalDepth;
    GlobalMutex().unlock();
}

int GlobalLock::Depth() noexcept {
    return globalDepth;
}

int GlobalLock::LeaveAll() {
    const int depth = globalDepth;
    for (int i = 0; i < depth; ++i)
        Leave();
    return depth;
}

void GlobalLock::Restore(int depth) {
    for (int i = 0; i < depth; ++i)
        Enter();
}
