#pragma once
// Aligned float arrays for the acceleration primitives. FFT plans are made for arrays with this
// alignment, and the vector loops run fastest on it, so every buffer that reaches a primitive
// should come from here.
#include <cstddef>
#include <memory>

namespace Cmaccel {

struct FreeAligned {
    void operator()(float* p) const noexcept;
};
using FloatArray = std::unique_ptr<float[], FreeAligned>;

// n floats, zero-filled and aligned for SIMD and FFTW. n = 0 gives an empty (null) array.
// Throws std::bad_alloc when the memory cannot be had.
FloatArray AllocFloats(std::size_t n);

} // namespace Cmaccel
