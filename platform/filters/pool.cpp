#include "platform/filters/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace Filters {
namespace {

// Below this much work per call the threads cost more than they save.
constexpr long long kMinParallelCost = 64 * 1024;
// At most this many workers: the machines this runs on share their cores with decoding.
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

// One ForRows call: chunks are claimed through `next`, counted done through `done`.
struct Batch {
    const std::function<void(int, int)>* body = nullptr;
    int rows = 0;
    int chunk = 1;
    int chunks = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    int holders = 0; // workers inside Work(); guarded by the pool's lock
    std::mutex errorLock;
    std::exception_ptr error;

    // Runs chunks until none is left; true when this call finished the batch's last chunk.
    bool Work() {
        bool finishedLast = false;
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
            // acq_rel: the rows a chunk wrote are visible to whoever sees the count complete.
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) finishedLast = true;
        }
        return finishedLast;
    }
};

class Pool {
public:
    Pool() {
        const unsigned hw = UsableCores();
        const unsigned workers = std::min(kMaxWorkers, hw - 1);
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Loop(); });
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

    void Run(Batch& batch) {
        {
            std::lock_guard lock(lock_);
            queue_.push_back(&batch);
        }
        wake_.notify_all();
        insideTask = true;
        batch.Work();
        insideTask = false;
        std::unique_lock lock(lock_);
        // Workers may still be inside the batch after its last chunk: wait until every chunk
        // is counted and no worker holds it, and take it off the queue, so that nothing
        // touches it after this returns.
        finished_.wait(lock, [&] {
            return batch.holders == 0 && batch.done.load(std::memory_order_acquire) == batch.chunks;
        });
        auto it = std::find(queue_.begin(), queue_.end(), &batch);
        if (it != queue_.end()) queue_.erase(it);
    }

private:
    void Loop() {
        insideTask = true;
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Batch* batch = queue_.front();
            if (batch->next.load(std::memory_order_relaxed) >= batch->chunks) {
                // Every chunk is claimed: this batch needs no more hands.
                queue_.pop_front();
                continue;
            }
            ++batch->holders;
            lock.unlock();
            batch->Work();
            lock.lock();
            --batch->holders;
            finished_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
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

void ForRows(int rows, long long rowCost, const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    const int threads = insideTask ? 1 : Concurrency();
    if (threads <= 1 || rows < 2 || static_cast<long long>(rows) * rowCost < kMinParallelCost) {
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
    ThePool().Run(batch);
    if (batch.error) std::rethrow_exception(batch.error);
}

} // namespace Filters
