#pragma once
// Vector arithmetic on float arrays: the small loops the FFT tools and the sample stages run
// per block. Every function is a plain loop the compiler vectorises; none allocates. Complex
// arrays are interleaved (re, im) pairs, as the real FFT's packed spectrum.

namespace Cmaccel {

void Set(float value, float* dst, int n) noexcept;
[[nodiscard]] float Sum(const float* src, int n) noexcept;            // accumulated in double
void Mul(const float* a, const float* b, float* dst, int n) noexcept; // dst = a * b
void MulInPlace(const float* src, float* srcDst, int n) noexcept;     // srcDst *= src
void MulInPlace(float value, float* srcDst, int n) noexcept;          // srcDst *= value
void SubInPlace(const float* src, float* srcDst, int n) noexcept;     // srcDst -= src
// Values below `level` become `level`.
void ThresholdLT(float* srcDst, int n, float level) noexcept;
// Dot product of two arrays, the inner loop of the polyphase filters.
[[nodiscard]] float Dot(const float* a, const float* b, int n) noexcept;

// n complex values (interleaved) -> magnitude and phase (radians, -pi..pi).
void CartToPolar(const float* complex, float* magnitude, float* phase, int n) noexcept;
// Magnitude and phase -> n interleaved complex values.
void PolarToCart(const float* magnitude, const float* phase, float* complex, int n) noexcept;

} // namespace Cmaccel
