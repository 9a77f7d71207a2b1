#pragma once
// Which kernels the picture filters run: the wide ones (AVX2, eight floats or 32 bytes per
// instruction) where the processor has them, otherwise the plain loops. The choice is made once,
// on first use, from what the processor reports. Both give the same pictures; tests and
// benchmarks may turn the wide kernels off to compare the two.
//
// Some wide kernels also have a widest form (AVX-512 with its byte and word instructions, 64
// bytes per instruction), run where the processor has those; it gives the same pictures again.
//
// FILTERS_X86 where the wide kernels may be built, and FILTERS_AVX2 marks a function built for
// them: AVX2 only, not FMA, so that float steps round as the plain loops' do. FILTERS_AVX512
// marks a widest one. Its instructions include FMA, so the compiler may fuse a multiply and an
// add there: a widest kernel takes no such float steps, and does not inline a wide kernel that
// does (mark that one noinline).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FILTERS_X86 1
#define FILTERS_AVX2 __attribute__((target("avx2")))
#define FILTERS_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#endif

namespace Filters {

// True when the wide kernels run: the processor has AVX2 and they are not turned off.
[[nodiscard]] bool WideKernels() noexcept;

// Allows (the default) or forbids the wide kernels for the calls that start after it.
void AllowWideKernels(bool allowed) noexcept;

// True when the widest forms run: the wide kernels run, the processor has AVX-512 F and BW, and
// they are not turned off.
[[nodiscard]] bool WidestKernels() noexcept;

// Allows (the default) or forbids the widest forms (the wide kernels then run their AVX2 form)
// for the calls that start after it.
void AllowWidestKernels(bool allowed) noexcept;

} // namespace Filters
