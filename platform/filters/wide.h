#pragma once
// Which kernels the picture filters run: the wide ones (AVX2, eight floats or 32 bytes per
// instruction) where the processor has them, otherwise the plain loops. The choice is made once,
// on first use, from what the processor reports. Both give the same pictures; tests and
// benchmarks may turn the wide kernels off to compare the two.
//
// FILTERS_X86 where the wide kernels may be built, and FILTERS_AVX2 marks a function built for
// them: AVX2 only, not FMA, so that float steps round as the plain loops' do.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FILTERS_X86 1
#define FILTERS_AVX2 __attribute__((target("avx2")))
#endif

namespace Filters {

// True when the wide kernels run: the processor has AVX2 and they are not turned off.
[[nodiscard]] bool WideKernels() noexcept;

// Allows (the default) or forbids the wide kernels for the calls that start after it.
void AllowWideKernels(bool allowed) noexcept;

} // namespace Filters
