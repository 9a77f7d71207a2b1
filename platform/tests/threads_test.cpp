#include "platform/base/berr.h"
#include "platform/threads/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace Threads;

TEST(Event, AutoResetReleasesOneWaitThenClears) {
    AutoResetEvent e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    AutoResetEvent initially(true);
    EXPECT_TRUE(initially.Wait(0));
}

TEST(Event, AutoResetSetWakesExactlyOneOfTwoWaiters) {
    AutoResetEvent e;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (e.Wait(20'000)) ++woken;
    };
    std::thread a(waiter), b(waiter);
    SleepMs(50);
    e.Set();
    // The woken one may take a while to run on a busy machine; the other must stay asleep.
    for (int i = 0; i < 1000 && woken.load() == 0; ++i)
        SleepMs(5);
    SleepMs(200);
    EXPECT_EQ(woken.load(), 1);
    e.Set(); // releases the other
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet) {
    ManualResetEvent e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.Wait()) ++woken;
        });
    SleepMs(20);
    e.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitTimesOutWhenNeverSet) {
    ManualResetEvent e;
    const int64_t start = TickCountMs();
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(TickCountMs() - start, 29);
}

namespace {

// A worker in the usual shape: sleeps on a wake event, which Terminate sets.
class Counter : public Thread {
public:
    ~Counter() override { Stop(); }
    AutoResetEvent wake;
    std::atomic<int> rounds{0};
    std::atomic<int> nice{-100};

protected:
    void Execute() override {
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        while (!Terminated()) {
            wake.Wait();
            ++rounds;
        }
    }
    void OnTerminate() override { wake.Set(); }
};

class Thrower : public Thread {
public:
    explicit Thrower(bool berr) : berr_(berr) {}
    ~Thrower() override { Stop(); }

protected:
    void Execute() override {
        if (berr_) throw Berr::Exception(Berr::ReadError);
        throw 42;
    }

private:
    bool berr_;
};

} // namespace

TEST(Thread, TerminateWakesTheWorkerAndWaitForJoins) {
    Counter c;
    EXPECT_FALSE(c.Started());
    c.SetPriority(ThreadPriority::Lower);
    c.Start();
    c.wake.Set();
    // A lower-priority worker on a loaded machine may take a while to get its first turn.
    for (int i = 0; i < 1000 && c.rounds.load() < 1; ++i)
        SleepMs(5);
    EXPECT_FALSE(c.Finished());
    c.Stop();
    EXPECT_TRUE(c.Finished());
    EXPECT_TRUE(c.Terminated());
    EXPECT_GE(c.rounds.load(), 1);
    EXPECT_EQ(c.ExitCode(), 0);
    // A lower priority is always allowed, so the nice value must have been applied.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    EXPECT_EQ(c.nice.load(), std::min(19, base + 5));
}

TEST(Thread, ExceptionsEndTheThreadWithTheirCode) {
    Thrower berr(true), other(false);
    berr.Start();
    other.Start();
    berr.WaitFor();
    other.WaitFor();
    EXPECT_EQ(berr.ExitCode(), Berr::ReadError);
    EXPECT_EQ(other.ExitCode(), Berr::Unknown);
    EXPECT_TRUE(berr.Finished());
}

TEST(Thread, WaitForWithoutStartReturnsAndDestructorStops) {
    {
        Counter never;
        never.WaitFor();
        EXPECT_FALSE(never.Finished());
    }
    {
        Counter running;
        running.Start(); // destructor terminates and joins
    }
    SUCCEED();
}

TEST(CriticalSection, OwnerReentersOthersWait) {
    CriticalSection cs;
    cs.Enter();
    {
        CSLock again(cs); // recursive on the owner
        bool otherGot = true;
        std::thread([&] { otherGot = cs.TryEnter(); }).join();
        EXPECT_FALSE(otherGot);
    }
    cs.Leave();
    bool otherGot = false;
    std::thread([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(MultiReadExclusiveWrite, ReadersShareWritersExclude) {
    MultiReadExclusiveWrite sync;
    std::atomic<int> readersInside{0};
    std::atomic<int> most{0};
    ManualResetEvent go;
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            MultiReadExclusiveWrite::ReadLock lock(sync);
            const int now = ++readersInside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            go.Wait(2000);
            --readersInside;
        });
    // All three hold the read side at once.
    for (int i = 0; i < 200 && most.load() < 3; ++i)
        SleepMs(5);
    EXPECT_EQ(most.load(), 3);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        MultiReadExclusiveWrite::WriteLock lock(sync);
        EXPECT_EQ(readersInside.load(), 0);
        wrote = true;
    });
    SleepMs(20);
    EXPECT_FALSE(wrote.load());
    go.Set();
    for (auto& r : readers)
        r.join();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(GlobalLock, LeaveAllLetsAnotherThreadInAndRestoreKeepsTheDepth) {
    ASSERT_EQ(GlobalLock::Depth(), 0);
    GlobalLock::Enter();
    GlobalLock::Enter();
    EXPECT_EQ(GlobalLock::Depth(), 2);
    auto otherCanEnter = [] {
        bool got = false;
        std::thread([&] {
            got = GlobalLock::TryEnter();
            if (got) GlobalLock::Leave();
            EXPECT_EQ(GlobalLock::Depth(), 0); // the depth is per thread
        }).join();
        return got;
    };
    EXPECT_FALSE(otherCanEnter());
    const int depth = GlobalLock::LeaveAll();
    EXPECT_EQ(depth, 2);
    EXPECT_FALSE(GlobalLock::HeldByCurrentThread());
    EXPECT_TRUE(otherCanEnter());
    GlobalLock::Restore(depth);
    EXPECT_EQ(GlobalLock::Depth(), 2);
    {
        GlobalLock::LeaveScope wait;
        EXPECT_EQ(GlobalLock::Depth(), 0);
        EXPECT_TRUE(otherCanEnter());
    }
    EXPECT_EQ(GlobalLock::Depth(), 2);
    GlobalLock::Leave();
    GlobalLock::Leave();
    GlobalLock::Leave(); // one too many: ignored
    EXPECT_EQ(GlobalLock::Depth(), 0);
    EXPECT_EQ(GlobalLock::LeaveAll(), 0);
}

TEST(GlobalLock, WorkerPaintsOnlyWhileTheUiThreadWaits) {
    // The UI thread holds the lock; a worker that needs it gets in during a LeaveScope wait.
    GlobalLock::Guard ui;
    std::atomic<bool> painted{false};
    std::thread worker([&] {
        GlobalLock::Guard g;
        painted = true;
    });
    SleepMs(30);
    EXPECT_FALSE(painted.load());
    {
        GlobalLock::LeaveScope wait;
        worker.join();
    }
    EXPECT_TRUE(painted.load());
}

// A thread made with a small stack runs on a stack of that size (rounded to pages). The thread
// sanitizer's runtime raises a stack below its own least (its thread-local storage and 128 KiB)
// to that least: under it the small request gets at least what it asked, and one above that
// least exactly what it asked.
TEST(Thread, StackSizeIsTheOneAsked) {
    class Probe : public Threads::Thread {
    public:
        ~Probe() override { Stop(); }
        size_t size = 0;

    protected:
        void Execute() override {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
        }
    };
#if defined(__SANITIZE_THREAD__)
    constexpr bool kSmallStacksRaised = true;
#else
    constexpr bool kSmallStacksRaised = false;
#endif
    // Both below a quarter of the default 8 MiB, so that glibc never hands out a cached stack
    // of an earlier default thread instead.
    for (const size_t asked : {size_t(512) * 1024, size_t(1536) * 1024}) {
        Probe p;
        p.SetStackSize(asked);
        p.Start();
        p.WaitFor();
        if (kSmallStacksRaised && asked < size_t(1024) * 1024)
            EXPECT_GE(p.size, asked);
        else
            EXPECT_EQ(p.size, asked);
    }
}
