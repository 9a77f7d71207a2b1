/*
 * Combines what the processor reports, asked once per process, with two switches that can change
 * at run time, to tell which form of a kernel should run.
 */
#include "platform/filters/wide.h"

#include <atomic>

namespace Filters {
namespace {

bool ProcessorHasAvx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool ProcessorHasAvx512() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

// Relaxed order is enough for these flags, as neither guards other data.
std::atomic<bool> allowedWide{true}, allowedWidest{true};

} // namespace

bool WideKernels() noexcept {
    static const bool has = ProcessorHasAvx2();
    return has && allowedWide.load(std::memory_order_relaxed);
}

void AllowWideKernels(bool allowed) noexcept {
    allowedWide.store(allowed, std::memory_order_relaxed);
}

bool WidestKernels() noexcept {
    static const bool has = ProcessorHasAvx512();
    // WideKernels takes part in the test, so forbidding the wide kernels turns the widest ones off
    // too, whatever allowedWidest holds.
    return has && WideKernels() && allowedWidest.load(std::memory_order_relaxed);
}

void AllowWidestKernels(bool allowed) noexcept {
    allowedWidest.store(allowed, std::memory_order_relaxed);
}

} // namespace Filters
