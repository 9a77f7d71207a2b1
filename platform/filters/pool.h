#pragma once
// The picture filters split a picture's rows over the program's shared pool of worker threads
// (platform/threads/pool.h), so that a filter uses the cores without starting threads per call.
//
// Row costs in the pool's units, for pictures: a light per-pixel kernel working in place costs
// 4 a pixel; one that takes each pixel through a colour model about 16; kernels that do more
// (box and Gaussian passes, bilinear samples through a map, float channels one by one) give
// what they measure in those units, from a few dozen to a few hundred a pixel.
#include "platform/threads/pool.h"

namespace Filters {

using Threads::Concurrency;
using Threads::ForRows;
using Threads::kThreadGrain;
using Threads::ThreadsFor;

} // namespace Filters
