#pragma once
// One small pool of worker threads shared by every picture filter, so that a filter splits a
// picture's rows over the cores without starting threads per call. Any thread may call
// ForRows, several at once (the reader threads of two tracks, the UI thread's preview); each
// call takes part in its own work and returns when all of its rows are done. A call made from
// inside a pool task runs its rows inline, so nested use cannot deadlock.
#include <functional>

namespace Filters {

// Calls body(first, last) over consecutive row ranges that together cover 0 .. rows - 1
// (last exclusive), in parallel when the work is large enough. `rowCost` is the number of
// bytes or pixels one row touches, so that small pictures stay on the calling thread. The body
// must not throw; an exception it raises anyway is passed on to the caller after every range
// has finished.
void ForRows(int rows, long long rowCost, const std::function<void(int first, int last)>& body);

// The number of threads that work on one call (the pool's workers plus the caller).
[[nodiscard]] int Concurrency() noexcept;

} // namespace Filters
