#include "platform/threads/pool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace Threads {
namespace {

// At most this many workers: the machines this runs on share their cores with decoding and
// with the readers of every track.
constexpr unsigned kMaxWorkers = 7;

thread_local bool insideTask = false;

// The cores this process may run on (a process held to some of the machine's cores gains
// nothing from more threads than those), at least 1.
unsigned UsableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// One ForRows call: chunks are claimed through `next`.
struct Batch {
    const std::function<void(int, int)>* body = nullptr;
    int rows = 0;
    int chunk = 1;
    int chunks = 0;
    std::atomic<int> next{0};
    int wanted = 0;               // workers that may still join; guarded by the pool's lock
    int holders = 0;              // workers inside Work(); guarded by the pool's lock
    std::condition_variable left; // a worker left with no other inside
    std::mutex errorLock;
    std::exception_ptr error;

    // Runs chunks until none is left to claim.
    void Work() {
        for (;;) {
            const int c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) break;
            const int first = c * chunk, last = std::min(rows, first + chunk);
            try {
                (*body)(first, last);
            } catch (...) {
                std::lock_guard lock(errorLock);
                if (!error) error = std::current_exception();
            }
        }
    }
};

class Pool {
public:
    Pool() {
        const unsigned hw = UsableCores();
        const unsigned workers = std::min(kMaxWorkers, hw - 1);
        // A worker the system will not make is done without: the callers take part in their
        // own work, so fewer workers (even none) only make the calls slower.
        try {
            threads_.reserve(workers);
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Loop(); });
        } catch (...) {
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    [[nodiscard]] int Workers() const noexcept { return static_cast<int>(threads_.size()); }

    // Runs the batch on the calling thread and up to `helpers` workers.
    void Run(Batch& batch, int helpers) {
        {
            std::lock_guard lock(lock_);
            batch.wanted = helpers;
            queue_.push_back(&batch);
        }
        // One wake for each helper wanted: the other workers sleep on.
        for (int i = 0; i < helpers; ++i)
            wake_.notify_one();
        insideTask = true;
        batch.Work();
        insideTask = false;
        std::unique_lock lock(lock_);
        // Every chunk is claimed: a worker that has not joined yet is not waited for (the batch
        // leaves the queue, so it never will); the ones inside finish their chunks. After that
        // nothing touches the batch.
        auto it = std::find(queue_.begin(), queue_.end(), &batch);
        if (it != queue_.end()) queue_.erase(it);
        batch.left.wait(lock, [&] { return batch.holders == 0; });
    }

private:
    void Loop() {
        insideTask = true;
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Batch* batch = queue_.front();
            // The last helper a batch wants, or one that finds every chunk claimed, takes it
            // off the queue.
            if (--batch->wanted <= 0 ||
                batch->next.load(std::memory_order_relaxed) >= batch->chunks)
                queue_.pop_front();
            if (batch->next.load(std::memory_order_relaxed) >= batch->chunks) continue;
            ++batch->holders;
            lock.unlock();
            batch->Work();
            lock.lock();
            // The rows this worker wrote are visible to the caller through the lock.
            if (--batch->holders == 0) batch->left.notify_one();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Batch*> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

} // namespace

int Concurrency() noexcept {
    return ThePool().Workers() + 1;
}

int ThreadsFor(int rows, long long rowCost) noexcept {
    if (rows < 2 || rowCost <= 0 || insideTask) return 1;
    const long long work =
        rowCost > LLONG_MAX / rows ? LLONG_MAX : static_cast<long long>(rows) * rowCost;
    const long long threads = work / kThreadGrain;
    return static_cast<int>(std::clamp<long long>(threads, 1, std::min(rows, Concurrency())));
}

void ForRows(int rows, long long rowCost, const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    const int threads = ThreadsFor(rows, rowCost);
    if (threads <= 1) {
        body(0, rows);
        return;
    }
    Batch batch;
    batch.body = &body;
    batch.rows = rows;
    // A few chunks per thread balance uneven rows without much claiming.
    const int wanted = std::min(rows, threads * 4);
    batch.chunk = (rows + wanted - 1) / wanted;
    batch.chunks = (rows + batch.chunk - 1) / batch.chunk;
    ThePool().Run(batch, std::min(threads, batch.chunks) - 1);
    if (batch.error) std::rethrow_exception(batch.error);
}

} // namespace Threads
