// cmaccel's real FFT beside the same FFTW plan called directly: the wrapper's overhead.
#include "platform/cmaccel/fft.h"
#include "platform/cmaccel/memory.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <string>

namespace {

// Repeatable test signal in [-0.5, 0.5): i = 1 gives 919 / 1000 - 0.5 = 0.419. 7919 shares no
// factor with 1000, so the values repeat after 1000 samples.
void Fill(float* data, int n) {
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
}

void Ours(benchmark::State& state, int order, Cmaccel::RealFft::Scaling scaling) {
    const int n = 1 << order;
    Cmaccel::RealFft fft(order, scaling);
    // The transform is in place: n reals become n/2 + 1 complex bins, so n = 256 needs 258 floats.
    auto data = Cmaccel::AllocFloats(n + 2);
    Fill(data.get(), n);
    for (auto _ : state) {
        fft.Forward(data.get());
        fft.Inverse(data.get());
        benchmark::ClobberMemory();
    }
    // A forward and inverse pair counts its n samples once, as in Fftw, so the rates compare.
    state.SetItemsProcessed(state.iterations() * n);
}

void Fftw(benchmark::State& state, int order) {
    const int n = 1 << order;
    auto data = Cmaccel::AllocFloats(n + 2);
    auto* c = reinterpret_cast<fftwf_complex*>(data.get());
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, data.get(), c, FFTW_ESTIMATE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, c, data.get(), FFTW_ESTIMATE);
    // Filled after planning, because planner flags other than FFTW_ESTIMATE overwrite the arrays.
    Fill(data.get(), n);
    for (auto _ : state) {
        fftwf_execute(fwd);
        fftwf_execute(inv);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    state.SetItemsProcessed(state.iterations() * n);
}

// RatioReporter splits names at the slash: both "Clipmere" variants of RealFft_256 are compared
// with its fftw_direct.
void Register() {
    for (int order : {8, 11, 14}) {
        const std::string group = "RealFft_" + std::to_string(1 << order);
        benchmark::RegisterBenchmark((group + "/Clipmere").c_str(), Ours, order,
                                     Cmaccel::RealFft::Scaling::None)
            ->UseRealTime();
        benchmark::RegisterBenchmark((group + "/Clipmere_scaled").c_str(), Ours, order,
                                     Cmaccel::RealFft::Scaling::DivForwardByN)
            ->UseRealTime();
        benchmark::RegisterBenchmark((group + "/fftw_direct").c_str(), Fftw, order)->UseRealTime();
    }
}

// Initialising this constant registers the runs before main starts them.
[[maybe_unused]] const int registered = (Register(), 0);

} // namespace
