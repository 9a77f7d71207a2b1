#pragma once
// Which kernels the picture filters run: the wide ones (AVX2, eight floats or 32 bytes per
// instruction) where the processor has them, otherwise the plain loops. The choice is made once,
// on first use, from what the processor reports. Both give the same pictures; tests and
// benchmarks may turn the wide kernels off to compare the two.
namespace Filters {

// True when the wide kernels run: the processor has AVX2 and they are not turned off.
[[nodiscard]] bool WideKernels() noexcept;

// Allows (the default) or forbids the wide kernels for the calls that start after it.
void AllowWideKernels(bool allowed) noexcept;

} // namespace Filters
