#pragma once
// Real FFT of 2^order points over FFTW (single precision), in place, in the packed complex
// layout: a frame of N real values in, N / 2 + 1 complex values (re, im interleaved, so N + 2
// floats) out, and back.
//
// Plans are made once per size and direction under a process-wide lock (FFTW's planner is not
// re-entrant) and shared by every RealFft of that size; executing a plan on new arrays is
// thread-safe, so many RealFft objects may run at once on different threads. One RealFft is
// used by one thread at a time.
#include <memory>

namespace Cmaccel {

class RealFft {
public:
    enum class Scaling {
        None,         // neither direction scaled: inverse(forward(x)) = N x
        DivForwardByN // forward results divided by N: inverse(forward(x)) = x
    };

    // order 1..24. Throws std::bad_alloc when FFTW cannot plan the size or cannot be loaded.
    RealFft(int order, Scaling scaling);

    [[nodiscard]] int Order() const noexcept { return order_; }
    [[nodiscard]] int Size() const noexcept { return n_; }

    // data: N + 2 floats. Arrays from AllocFloats run on the fastest plan; others work too.
    void Forward(float* data) const noexcept;
    void Inverse(float* data) const noexcept;

private:
    int order_;
    int n_;
    Scaling scaling_;
    void* forward_ = nullptr; // shared fftwf_plan, aligned arrays
    void* inverse_ = nullptr;
    void* forwardUnaligned_ = nullptr; // made on first use with an unaligned array
    void* inverseUnaligned_ = nullptr;
};

} // namespace Cmaccel
