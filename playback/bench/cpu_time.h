#pragma once
// CPU time for benchmarks on a shared machine: ours as this process's CPU time (every thread),
// a reference program's as its own (start-up included), so that other work on the machine
// does not change the ratio. Used with UseManualTime and SetIterationTime.
#include "platform/base/text.h"
#include "platform/core/spawn.h"

#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

namespace BenchCpu {

inline double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double ChildrenSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + 1e-6 * static_cast<double>(v.tv_usec);
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs a program to its end (no shell); the CPU seconds it took, or a negative value when it
// could not run or failed.
inline double RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const auto& a : args)
        wide.push_back(Text::FromUtf8(a));
    const double before = ChildrenSeconds();
    const auto pid = Platform::SpawnProgram(Text::FromUtf8(program), wide);
    if (!pid || Platform::WaitProgram(*pid) != 0) return -1.0;
    return ChildrenSeconds() - before;
}

} // namespace BenchCpu
