#pragma once
// A bank of table-lookup oscillators summed into one block: the inner loop of pitch shifting.
// Oscillator j writes, for k = 0 .. n - 1,
//   out[k] += amplitude_j(k) x table[round(phase_j(k)) mod size]
// with phase_j(k + 1) = phase_j(k) + increment_j(k), and amplitude and increment moving by
// their steps every sample. Phases and ramps run in float inside [0, size) and restart from
// their exact values (the ramps' closed form in double) every 64 samples, so a phase stays
// within a tenth of a table step. The AVX2/FMA version, which evaluates the table's cosine
// instead of looking it up, is picked once, on the first call, where the CPU has it; both give
// the double-precision lookups' sum within 2e-4 of the bank's largest possible sum.

namespace Cmaccel {

struct OscillatorBank {
    const float* table = nullptr; // `size` values
    int size = 0;                 // a power of two
    // Per oscillator (count of each); phase, increment and amplitude are left at their values
    // after the block (the phase in [0, size)).
    float* phase = nullptr;
    float* increment = nullptr;
    const float* incrementStep = nullptr;
    float* amplitude = nullptr;
    const float* amplitudeStep = nullptr;
    int count = 0;
};

// Adds n samples of every oscillator of the bank to out.
void AddOscillators(const OscillatorBank& bank, float* out, int n) noexcept;

// The plain version, for tests that compare the two.
void AddOscillatorsPlain(const OscillatorBank& bank, float* out, int n) noexcept;

} // namespace Cmaccel
