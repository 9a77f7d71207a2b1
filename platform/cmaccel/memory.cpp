#include "platform/cmaccel/memory.h"

#include <cstring>
#include <fftw3.h>
#include <new>

namespace Cmaccel {

void FreeAligned::operator()(float* p) const noexcept {
    if (p) fftwf_free(p);
}

FloatArray AllocFloats(std::size_t n) {
    if (n == 0) return {};
    if (n > static_cast<std::size_t>(-1) / sizeof(float)) throw std::bad_alloc();
    auto* p = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, n * sizeof(float));
    return FloatArray(p);
}

} // namespace Cmaccel
