// The same conversion through our resampling stage, libsoxr (HQ and VHQ) and libsamplerate, in
// mono and stereo. Each iteration converts one second of input; items are input frames, so the
// rate column reads as frames per second. Times are CPU time of this process (every thread), so
// that other work on a shared machine does not change the ratios.
//
// The Quality rows run a swept sine (20 Hz to 24 kHz at 48 kHz, 8 s, amplitude 0.5) through
// ours, libsoxr and `sox rate -v` to 44.1 kHz and report, as counters:
//   ripple_dB  the spread (max - min) of the output's level from 20 Hz to 20 kHz,
//   stop_dB    the loudest output while the sweep is above the output's Nyquist frequency
//              (22.1 to 23.9 kHz), relative to the input: everything there is an alias,
//   delay      the output samples by which the converter delays the signal (compensated).
#include "cpu_time.h"
#include "platform/cmaccel/resample.h"
#include "streams/resampler.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <samplerate.h>
#include <soxr.h>
#include <string>
#include <vector>

namespace {

std::vector<float> Noise(size_t n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& s : v)
        s = d(gen);
    return v;
}

// A head stage that serves the same interleaved frames over and over.
class Loop : public Bfx::Transform {
public:
    Loop(std::vector<float> samples, int channels, int rate) : samples_(std::move(samples)) {
        channels_ = channels;
        rate_ = rate;
    }
    int Read(float* buffer, int n) override {
        // In whole copies: the reference converters read their input straight from memory.
        size_t count = static_cast<size_t>(n) * channels_;
        while (count > 0) {
            const size_t take = std::min(count, samples_.size() - pos_);
            std::copy_n(samples_.begin() + static_cast<long>(pos_), take, buffer);
            buffer += take;
            count -= take;
            pos_ = (pos_ + take) % samples_.size();
        }
        return n;
    }

private:
    std::vector<float> samples_;
    size_t pos_ = 0;
};

// Serves a buffer once, then ends.
class Once : public Bfx::Transform {
public:
    Once(const std::vector<float>& samples, int rate) : samples_(samples) {
        channels_ = 1;
        rate_ = rate;
    }
    int Read(float* buffer, int n) override {
        n = static_cast<int>(std::min<size_t>(n, samples_.size() - pos_));
        std::copy_n(samples_.begin() + static_cast<long>(pos_), n, buffer);
        pos_ += n;
        return n;
    }

private:
    const std::vector<float>& samples_;
    size_t pos_ = 0;
};

// `kernels`: the resampling kernels to use (the CPU's best below them).
void Ours(benchmark::State& state, int from, int to, int channels,
          Cmaccel::ResampleKernels kernels = Cmaccel::ResampleKernels::Avx512) {
    const Cmaccel::ResampleKernels used = Cmaccel::UseResampleKernels(kernels);
    Loop source(Noise(static_cast<size_t>(from) * channels), channels, from);
    auto stage = TransformPolyphaseResample::CreateForRates(from, to, 8192);
    if (!stage->SetSource(&source)) {
        state.SkipWithError("stage failed");
        return;
    }
    std::vector<float> out(static_cast<size_t>(to) * channels);
    for (auto _ : state) {
        const double cpu = BenchCpu::ProcessSeconds();
        benchmark::DoNotOptimize(stage->Read(out.data(), to));
        benchmark::ClobberMemory();
        state.SetIterationTime(BenchCpu::ProcessSeconds() - cpu);
    }
    state.SetItemsProcessed(state.iterations() * from);
    state.counters["kernels"] = static_cast<double>(used); // 0 plain, 1 AVX2, 2 AVX-512
    Cmaccel::UseResampleKernels(Cmaccel::ResampleKernels::Avx512);
}

void Soxr(benchmark::State& state, int from, int to, int channels, unsigned long quality) {
    const auto in = Noise(static_cast<size_t>(from) * channels);
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_t soxr = soxr_create(from, to, channels, &error, nullptr, &q, nullptr);
    if (error) {
        state.SkipWithError(error);
        return;
    }
    std::vector<float> out(static_cast<size_t>(to + 1024) * channels);
    for (auto _ : state) {
        const double cpu = BenchCpu::ProcessSeconds();
        size_t done = 0, produced = 0;
        soxr_process(soxr, in.data(), from, &done, out.data(), to + 1024, &produced);
        benchmark::DoNotOptimize(produced);
        state.SetIterationTime(BenchCpu::ProcessSeconds() - cpu);
    }
    soxr_delete(soxr);
    state.SetItemsProcessed(state.iterations() * from);
}

void Samplerate(benchmark::State& state, int from, int to, int channels, int converter) {
    const auto in = Noise(static_cast<size_t>(from) * channels);
    int error = 0;
    SRC_STATE* src = src_new(converter, channels, &error);
    if (!src) {
        state.SkipWithError(src_strerror(error));
        return;
    }
    std::vector<float> out(static_cast<size_t>(to + 1024) * channels);
    for (auto _ : state) {
        const double cpu = BenchCpu::ProcessSeconds();
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = from;
        d.data_out = out.data();
        d.output_frames = to + 1024;
        d.src_ratio = static_cast<double>(to) / from;
        src_process(src, &d);
        benchmark::DoNotOptimize(d.output_frames_gen);
        state.SetIterationTime(BenchCpu::ProcessSeconds() - cpu);
    }
    src_delete(src);
    state.SetItemsProcessed(state.iterations() * from);
}

// ---------------------------------------------------------------------------------------------
// Swept sine
// ---------------------------------------------------------------------------------------------

constexpr int kSweepFrom = 48000, kSweepTo = 44100;
constexpr double kSweepSeconds = 8, kSweepF0 = 20, kSweepF1 = 24000, kSweepLevel = 0.5;

// The sweep's phase (radians) and frequency at time t (seconds).
double SweepPhase(double t) {
    return 2 * std::numbers::pi *
           (kSweepF0 * t + (kSweepF1 - kSweepF0) * t * t / (2 * kSweepSeconds));
}
double SweepHz(double t) {
    return kSweepF0 + (kSweepF1 - kSweepF0) * t / kSweepSeconds;
}

std::vector<float> SweepInput() {
    std::vector<float> v(static_cast<size_t>(kSweepSeconds * kSweepFrom));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(kSweepLevel * std::sin(SweepPhase(double(i) / kSweepFrom)));
    return v;
}

struct SweepFigures {
    double ripple = 0, stop = 0;
    int delay = 0;
};

// Levels of the output in windows of 10 ms: the sine and cosine of the sweep's own phase fitted
// by least squares, so the level is exact whatever the frequency. The delay is the lag (within
// +-400 output samples) that correlates best with the ideal sweep in the pass band.
SweepFigures Measure(const std::vector<float>& out) {
    const double rate = kSweepTo;
    const int n = static_cast<int>(std::min<size_t>(out.size(), kSweepSeconds * rate));
    auto correlation = [&](int lag) {
        double s = 0;
        for (int k = std::max(0, lag); k < n && k - lag < n; ++k) {
            const double t = (k - lag) / rate;
            if (SweepHz(t) > 15000) break;
            s += out[k] * std::sin(SweepPhase(t));
        }
        return s;
    };
    SweepFigures f;
    double best = -1e300;
    for (int lag = -400; lag <= 400; ++lag)
        if (const double c = correlation(lag); c > best) {
            best = c;
            f.delay = lag;
        }
    const int window = 441;
    double lo = 1e300, hi = -1e300, stop = 0;
    for (int k0 = f.delay + window; k0 + window < n; k0 += window) {
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, peak = 0;
        for (int k = k0; k < k0 + window; ++k) {
            const double ph = SweepPhase((k - f.delay) / rate);
            const double s = std::sin(ph), c = std::cos(ph), y = out[k];
            ss += s * s;
            sc += s * c;
            cc += c * c;
            ys += y * s;
            yc += y * c;
            peak = std::max(peak, std::fabs(y));
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        const double level = 20 * std::log10(std::max(std::hypot(a, b), 1e-30) / kSweepLevel);
        const double hz = SweepHz((k0 + window / 2 - f.delay) / rate);
        if (hz >= 20 && hz <= 20000) {
            lo = std::min(lo, level);
            hi = std::max(hi, level);
        }
        if (hz >= 22100 && hz <= 23900) stop = std::max(stop, peak);
    }
    f.ripple = hi - lo;
    f.stop = 20 * std::log10(std::max(stop, 1e-10) / kSweepLevel); // -194 dB: nothing
    return f;
}

std::vector<float> SweepOurs(const std::vector<float>& in) {
    Once source(in, kSweepFrom);
    auto stage = TransformPolyphaseResample::CreateForRates(kSweepFrom, kSweepTo, 8192);
    std::vector<float> out, buf(4096);
    if (!stage->SetSource(&source)) return out;
    for (int got; (got = stage->Read(buf.data(), 4096)) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    return out;
}

std::vector<float> SweepSoxr(const std::vector<float>& in, unsigned long quality) {
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    std::vector<float> out(in.size());
    size_t produced = 0;
    soxr_oneshot(kSweepFrom, kSweepTo, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                 &produced, nullptr, &q, nullptr);
    out.resize(produced);
    return out;
}

std::vector<float> SweepSox(const std::vector<float>& in) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string src = (dir / "cm-sweep-in.f32").string();
    const std::string dst = (dir / "cm-sweep-out.f32").string();
    std::ofstream(src, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()),
               static_cast<std::streamsize>(in.size() * sizeof(float)));
    std::vector<float> out;
    if (BenchCpu::RunProgram("sox",
                             {"-q", "-r", std::to_string(kSweepFrom), "-c", "1", "-t", "f32", src,
                              "-t", "f32", dst, "rate", "-v", std::to_string(kSweepTo)}) >= 0) {
        std::ifstream f(dst, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        out.resize(bytes.size() / sizeof(float));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    }
    std::filesystem::remove(src);
    std::filesystem::remove(dst);
    return out;
}

template <class Make> void Quality(benchmark::State& state, Make make) {
    const auto in = SweepInput();
    std::vector<float> out;
    for (auto _ : state) {
        out = make(in);
        state.SetIterationTime(1e-3); // the time of this row means nothing
    }
    if (out.empty()) {
        state.SkipWithError("no output");
        return;
    }
    const SweepFigures f = Measure(out);
    state.counters["ripple_dB"] = f.ripple;
    state.counters["stop_dB"] = f.stop;
    state.counters["delay"] = f.delay;
}

void Register() {
    const struct { int from, to; } pairs[] = {{44100, 48000}, {48000, 44100}};
    for (const auto& p : pairs)
        for (int channels : {1, 2}) {
            const std::string group = "Resample_" + std::to_string(p.from) + "_to_" +
                                      std::to_string(p.to) + (channels == 1 ? "_mono" : "_stereo");
            const int from = p.from, to = p.to;
            auto add = [&](const char* variant, auto fn) {
                benchmark::RegisterBenchmark((group + "/" + variant).c_str(), fn)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            };
            add("Clipmere", [=](benchmark::State& s) { Ours(s, from, to, channels); });
            add("Clipmere_AVX2", [=](benchmark::State& s) {
                Ours(s, from, to, channels, Cmaccel::ResampleKernels::Avx2);
            });
            add("soxr_HQ", [=](benchmark::State& s) { Soxr(s, from, to, channels, SOXR_HQ); });
            add("soxr_VHQ", [=](benchmark::State& s) { Soxr(s, from, to, channels, SOXR_VHQ); });
            add("libsamplerate_best", [=](benchmark::State& s) {
                Samplerate(s, from, to, channels, SRC_SINC_BEST_QUALITY);
            });
            add("libsamplerate_medium", [=](benchmark::State& s) {
                Samplerate(s, from, to, channels, SRC_SINC_MEDIUM_QUALITY);
            });
        }
    // No slash in these names: they are not speed comparisons.
    auto quality = [](const char* name, auto make) {
        benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { Quality(s, make); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    quality("Quality_48000_to_44100_Clipmere", SweepOurs);
    quality("Quality_48000_to_44100_soxr_HQ",
            [](const std::vector<float>& in) { return SweepSoxr(in, SOXR_HQ); });
    quality("Quality_48000_to_44100_soxr_VHQ",
            [](const std::vector<float>& in) { return SweepSoxr(in, SOXR_VHQ); });
    quality("Quality_48000_to_44100_sox_rate_v", SweepSox);
}

[[maybe_unused]] const int registered = (Register(), 0);

} // namespace
