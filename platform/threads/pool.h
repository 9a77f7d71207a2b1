#pragma once
// One small pool of worker threads shared by the whole program (the picture filters split a
// picture's rows over it, the resampler the channels of a block), so that work is spread over
// the cores without starting threads per call, and the number of threads does not grow with
// the number of pictures or streams at work. Any thread may call ForRows, several at once (the
// reader threads of many tracks, the UI thread's preview); each call takes part in its own work
// and returns when all of its rows are done, so a call never waits for a free worker, and a
// pool that could make no worker at all still runs every call, on the caller's thread. A call
// made from inside a pool task runs its rows inline, so nested use cannot deadlock.
//
// A call takes as many threads as its work pays for, and wakes only the workers it takes: a
// worker woken for light work costs more (its wake-up, and the data's cache lines moving to its
// core) than it saves, while heavy work gains from every core.
#include <functional>

namespace Threads {

// The unit of a row's cost: about what a light vector kernel spends on one byte it reads or
// writes, so that 25 units are roughly a nanosecond of one core's work.
//
// The work each thread of a call gets at least before another one is woken (about half a
// millisecond): a call below twice this runs inline on the calling thread.
constexpr long long kThreadGrain = 12'500'000;

// Calls body(first, last) over consecutive row ranges that together cover 0 .. rows - 1
// (last exclusive), on rows x rowCost / kThreadGrain threads (at least 1, at most
// Concurrency() and the rows). `rowCost` is one row's work in the units above. The body must not
// throw; an exception it raises anyway is passed on to the caller after every range has finished.
void ForRows(int rows, long long rowCost, const std::function<void(int first, int last)>& body);

// The number of threads a ForRows call of this size takes on this thread (1: the rows run
// inline on the calling thread).
[[nodiscard]] int ThreadsFor(int rows, long long rowCost) noexcept;

// The most threads that work on one call (the pool's workers plus the caller).
[[nodiscard]] int Concurrency() noexcept;

} // namespace Threads
