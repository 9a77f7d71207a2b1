// Runs every benchmark, then prints how each one compares with its reference: the speed of
// ours divided by the speed of the reference (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Pairs "ours" and "reference" runs by the names the benchmarks register: a run named
// "Group/Variant" with a variant listed below is compared with every other run of the group.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            // With --benchmark_repetitions the median stands for the runs; without, the run.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            const std::string& name = r.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            if (!median && medians_.count(name)) continue;
            seconds_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
            if (median) medians_.insert(name);
        }
    }
    void PrintRatios() const {
        std::printf("\nSpeed of ours relative to each reference (above 1: ours is faster)\n");
        for (const auto& [group, variants] : seconds_) {
            for (const auto& [ours, ourTime] : variants) {
                if (ours.rfind("Clipmere", 0) != 0) continue;
                for (const auto& [ref, refTime] : variants) {
                    if (ref.rfind("Clipmere", 0) == 0) continue;
                    std::printf("  %-28s %-22s vs %-22s %6.3f\n", group.c_str(), ours.c_str(),
                                ref.c_str(), refTime / ourTime);
                }
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> seconds_;
    std::set<std::string> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
