#include "platform/cmaccel/memory.h"

#include <cstring>
#include <new>

namespace Cmaccel {
namespace {

// Enough for every vector width the loops and the FFT library use (a 512-bit register, a cache
// line); the FFT library plans for its fastest code on arrays aligned to 16 or 32 bytes.
constexpr std::align_val_t kAlignment{64};

} // namespace

void FreeAligned::operator()(float* p) const noexcept {
    ::operator delete[](p, kAlignment);
}

FloatArray AllocFloats(std::size_t n) {
    if (n == 0) return {};
    if (n > static_cast<std::size_t>(-1) / sizeof(float)) throw std::bad_alloc();
    auto* p = static_cast<float*>(::operator new[](n * sizeof(float), kAlignment));
    std::memset(p, 0, n * sizeof(float));
    return FloatArray(p);
}

} // namespace Cmaccel
