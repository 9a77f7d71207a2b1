// Speed of parameter evaluation: ValueAt is called per audio frame by fades and effects.
// Build with -DCLIPMERE_BENCHMARKS=ON and run project_bench.
#include "project/parameter.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<Param::ParameterNumber> MakeGraph(int points, int curve) {
    auto p = std::make_unique<Param::ParameterNumber>(L"p", L"", -1e9, 1e9, 0, 1, 0, true);
    for (int i = 0; i < points; ++i)
        p->SetPoint(i * 0.5, (i * 37) % 101, curve, 0);
    return p;
}

// Successive frames inside one segment: the cache answers.
void ValueAtCacheHit(benchmark::State& state) {
    auto p = MakeGraph(2, static_cast<int>(state.range(0)));
    double t = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->ValueAt(t));
        t += 1e-9;
        if (t > 0.4) t = 0.1;
    }
}
BENCHMARK(ValueAtCacheHit)->Arg(0)->Arg(1)->ArgName("curve");

// Playback across a 10,000-point graph: every call enters the next segment.
void ValueAtSegmentCrossing(benchmark::State& state) {
    auto p = MakeGraph(10000, static_cast<int>(state.range(0)));
    double t = 0.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->ValueAt(t));
        t += 0.5;
        if (t > 4999) t = 0.25;
    }
}
BENCHMARK(ValueAtSegmentCrossing)->Arg(0)->Arg(1)->ArgName("curve");

// Jumps to random places on a 10,000-point graph (seeks): the search walks the list.
void ValueAtRandomSeek(benchmark::State& state) {
    auto p = MakeGraph(10000, 1);
    uint64_t x = 88172645463325252ull;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        benchmark::DoNotOptimize(p->ValueAt(static_cast<double>(x % 10000000) / 2000.0));
    }
}
BENCHMARK(ValueAtRandomSeek);

// Two threads evaluating one parameter: in the same segment (both hit the shared cache) and
// in segments far apart (each refills the cache the other just filled).
std::unique_ptr<Param::ParameterNumber> shared;

void ValueAtTwoThreads(benchmark::State& state) {
    if (state.thread_index() == 0) shared = MakeGraph(100, 1);
    const bool apart = state.range(0) != 0;
    double t = (apart && state.thread_index() == 1) ? 40.1 : 10.1;
    const double start = t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared->ValueAt(t));
        t += 1e-9;
        if (t > start + 0.3) t = start;
    }
}
BENCHMARK(ValueAtTwoThreads)->Arg(0)->Arg(1)->ArgName("apart")->Threads(2)->UseRealTime();

} // namespace
