#pragma once
// Polyphase sample-rate converters: Kaiser-windowed sinc filters applied to one channel of
// float samples. Times are positions in input samples; the output at time t is
//   sum over k of in[floor(t) + k] h(k - frac(t)),   h(x) = fc sinc(fc x) Kaiser(x / span, alpha)
// with fc = roll-off x min(1, output rate / input rate), so the cutoff sits at roll-off x the
// lower Nyquist frequency. Each phase of the filter is scaled to unity gain at DC.
//
// The caller keeps the history: the output at time t reads in[floor(t) - half + 1] up to
// in[floor(t) + half], so a buffer that starts half samples of history before the first time
// and holds half samples beyond the last is enough. Converters are used by one thread at a time.
//
// The multi-channel forms convert several channels held in separate buffers (in[c], out[c]) at
// the same times: each filter tap is loaded once for every channel. The kernels use AVX-512, or
// AVX2 and FMA, where the CPU has them (chosen on the first conversion) and plain vector code
// elsewhere. The kernels differ by float rounding only; with one set of kernels an output does
// not depend on how many channels are converted with it or on how the stream is cut into runs.
#include "platform/cmaccel/memory.h"

#include <memory>

namespace Cmaccel {

enum class ResampleKernels { Plain = 0, Avx2 = 1, Avx512 = 2 };
// The kernels conversions use.
[[nodiscard]] ResampleKernels UsedResampleKernels() noexcept;
// Makes later conversions use `wanted`, or the best the CPU has below it, and returns that; for
// comparing the kernels. Not for use while another thread converts.
ResampleKernels UseResampleKernels(ResampleKernels wanted) noexcept;

// Exact rational ratio: one precomputed filter per output phase (output rate / gcd phases), the
// output times fall exactly on the phases, so nothing drifts however long the stream.
class PolyphaseFixed {
public:
    // length: taps per output (even, 2 .. 4096), centred on the output time. alpha: the Kaiser
    // window's beta. Null when an argument is out of range or the filter bank would need more
    // than 2^22 coefficients.
    static std::unique_ptr<PolyphaseFixed> Create(int inRate, int outRate, int length,
                                                  double rolloff, double alpha);

    [[nodiscard]] int Phases() const noexcept { return phases_; } // output rate / gcd
    [[nodiscard]] int Step() const noexcept { return step_; }     // input rate / gcd
    [[nodiscard]] int HalfLength() const noexcept { return half_; }

    // A converter of the same filter (the bank is shared, read only) with working memory of its
    // own, for another thread. Throws std::bad_alloc.
    [[nodiscard]] std::unique_ptr<PolyphaseFixed> Clone() const;

    // Writes the outputs at times *time, *time + in/out, ... below floor(*time) + len (at most
    // outCapacity of them), each multiplied by norm, and advances *time past them. Returns the
    // count. Nothing is produced when *time lies less than half - 1 samples into the buffer.
    int Convert(const float* in, int len, float* out, int outCapacity, float norm,
                double* time) const noexcept;
    // The same for `channels` buffers of the same length and times.
    int Convert(const float* const* in, int channels, int len, float* const* out, int outCapacity,
                float norm, double* time) const noexcept;

    ~PolyphaseFixed();
    PolyphaseFixed(const PolyphaseFixed&) = delete;
    PolyphaseFixed& operator=(const PolyphaseFixed&) = delete;

    struct Lanes; // working memory of the vector kernels

private:
    PolyphaseFixed();
    void MakeLanes();
    int phases_ = 1, step_ = 1, half_ = 1, length_ = 2, stride_ = 8;
    std::unique_ptr<Lanes> lanes_; // null when the ratio does not suit those kernels
    // phases_ rows of stride_ (length_ taps, then zeros), row p for time p / phases_; shared by
    // the clones, which only read it.
    std::shared_ptr<const float> bank_;
};

// Any factor (output rate / input rate): a table of `steps` filter phases per input sample,
// interpolated linearly between neighbouring phases. The filter spans window / min(factor, 1)
// input samples, so its length in output samples stays `window`.
class PolyphaseArbitrary {
public:
    // window > 0 (output samples), steps 1 .. 4096. Null when out of range.
    static std::unique_ptr<PolyphaseArbitrary> Create(double window, int steps, double rolloff,
                                                      double alpha);

    // Half the filter's span in input samples for `factor`: the history Convert needs.
    [[nodiscard]] int HalfLength(double factor) const noexcept;

    // Builds the table for `factor` (allocates). Convert calls it when the factor changes;
    // calling it ahead keeps Convert free of allocation. False for a factor that is not > 0.
    bool Prepare(double factor);

    // As PolyphaseFixed::Convert, output times stepping by 1 / factor. Throws std::bad_alloc
    // only when a new factor's table cannot be allocated. Conversions at the factor the table
    // was prepared for only read the converter, so several threads may run them at once.
    int Convert(const float* in, int len, float* out, int outCapacity, double factor, float norm,
                double* time);
    // The same for `channels` buffers of the same length and times.
    int Convert(const float* const* in, int channels, int len, float* const* out, int outCapacity,
                double factor, float norm, double* time);

private:
    PolyphaseArbitrary() = default;
    double window_ = 1, rolloff_ = 1, alpha_ = 1;
    int steps_ = 1;
    double factor_ = 0; // the factor the table was built for; 0 before any
    int half_ = 0, taps_ = 0;
    std::shared_ptr<const float> table_; // (steps_ + 1) x taps_, shared with other converters
};

} // namespace Cmaccel
