// The same conversion through our resampling stage, libsoxr (HQ and VHQ) and libsamplerate.
// Each iteration converts one second of mono input; items are input samples, so the rate
// column reads as samples per second per channel.
#include "streams/resampler.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <samplerate.h>
#include <soxr.h>
#include <string>
#include <vector>

namespace {

std::vector<float> Noise(int n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& s : v)
        s = d(gen);
    return v;
}

// A head stage that serves the same second of audio over and over.
class Loop : public Bfx::Transform {
public:
    Loop(std::vector<float> samples, int rate) : samples_(std::move(samples)) {
        channels_ = 1;
        rate_ = rate;
    }
    int Read(float* buffer, int n) override {
        for (int i = 0; i < n; ++i) {
            buffer[i] = samples_[pos_];
            if (++pos_ == samples_.size()) pos_ = 0;
        }
        return n;
    }

private:
    std::vector<float> samples_;
    size_t pos_ = 0;
};

void Ours(benchmark::State& state, int from, int to) {
    Loop source(Noise(from), from);
    auto stage = TransformPolyphaseResample::CreateForRates(from, to, 8192);
    if (!stage->SetSource(&source)) {
        state.SkipWithError("stage failed");
        return;
    }
    std::vector<float> out(to);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage->Read(out.data(), to));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * from);
}

void Soxr(benchmark::State& state, int from, int to, unsigned long quality) {
    const auto in = Noise(from);
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_t soxr = soxr_create(from, to, 1, &error, nullptr, &q, nullptr);
    if (error) {
        state.SkipWithError(error);
        return;
    }
    std::vector<float> out(to + 1024);
    for (auto _ : state) {
        size_t done = 0, produced = 0;
        soxr_process(soxr, in.data(), in.size(), &done, out.data(), out.size(), &produced);
        benchmark::DoNotOptimize(produced);
    }
    soxr_delete(soxr);
    state.SetItemsProcessed(state.iterations() * from);
}

void Samplerate(benchmark::State& state, int from, int to, int converter) {
    const auto in = Noise(from);
    int error = 0;
    SRC_STATE* src = src_new(converter, 1, &error);
    if (!src) {
        state.SkipWithError(src_strerror(error));
        return;
    }
    std::vector<float> out(to + 1024);
    for (auto _ : state) {
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = static_cast<long>(in.size());
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        d.src_ratio = static_cast<double>(to) / from;
        src_process(src, &d);
        benchmark::DoNotOptimize(d.output_frames_gen);
    }
    src_delete(src);
    state.SetItemsProcessed(state.iterations() * from);
}

void Register() {
    const struct { int from, to; } pairs[] = {{44100, 48000}, {48000, 44100}};
    for (const auto& p : pairs) {
        const std::string group =
            "Resample_" + std::to_string(p.from) + "_to_" + std::to_string(p.to);
        const int from = p.from, to = p.to;
        auto add = [&](const char* variant, auto fn) {
            benchmark::RegisterBenchmark((group + "/" + variant).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("Clipmere", [=](benchmark::State& s) { Ours(s, from, to); });
        add("soxr_HQ", [=](benchmark::State& s) { Soxr(s, from, to, SOXR_HQ); });
        add("soxr_VHQ", [=](benchmark::State& s) { Soxr(s, from, to, SOXR_VHQ); });
        add("libsamplerate_best",
            [=](benchmark::State& s) { Samplerate(s, from, to, SRC_SINC_BEST_QUALITY); });
        add("libsamplerate_medium",
            [=](benchmark::State& s) { Samplerate(s, from, to, SRC_SINC_MEDIUM_QUALITY); });
    }
}

[[maybe_unused]] const int registered = (Register(), 0);

} // namespace
