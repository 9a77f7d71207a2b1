#pragma once
// Float to integer sample converters with clipping, and the dither for 8-bit output.
// Values are scaled by 2^(bits-1) and rounded to nearest, ties to even, then held within the
// type (-1.0 gives -128, -32768 ...; +1.0 gives 127, 32767 ...), the convention under which
// an integer sample decoded as v / 2^(bits-1) encodes back to itself. NaN becomes 0.
#include <cstddef>
#include <cstdint>

// Unsigned 8-bit output is the caller's business: these are signed values.
void FloatToInt8(const float* source, int8_t* destination, size_t count, bool dither);
void FloatToInt16(const float* source, int16_t* destination, size_t count);
// Three bytes per sample, lowest first.
void FloatToInt24(const float* source, uint8_t* destination, size_t count);
void FloatToInt32(const float* source, int32_t* destination, size_t count);

// Triangular noise within +-1/128: the sum of two draws of one process-wide Park-Miller
// generator. Safe to call from any thread.
double DitherNoise() noexcept;
