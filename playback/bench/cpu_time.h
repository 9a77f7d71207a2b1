#pragma once
// CPU time for benchmarks on a shared machine: ours as this process's CPU time (every thread),
// a reference program's as its own (start-up included), so that other work on the machine
// does not change the ratio. Used with UseManualTime and SetIterationTime; and, for the programs
// that time whole commands, ours and the reference run alternately in pairs (AlternatePairs).
#include "platform/base/text.h"
#include "platform/core/spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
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

struct Times {
    double wall = 0, cpu = 0;
};

// Runs a shell command, its output discarded, to its end: its wall time and the CPU time (user
// + system) of it and everything it started. A command that fails ends the benchmark.
inline Times TimeCommand(const std::string& command) {
    const double cpu0 = ChildrenSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = ChildrenSeconds() - cpu0;
    return t;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel gives them.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " / " + five + " / " + fifteen;
}

// The processors this process may run on (as `taskset -c` lists them) and how many the
// machine has: the commands inherit them.
inline std::string AllowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
}

struct PairMedians {
    Times ours, reference;
};

// Times our command and the reference's alternately, `pairs` times, each pair starting with the
// other side than the last, so that a change of load hits both alike; prints the load, each
// run and the medians with their ratios (CPU first: on a shared machine it is the figure that
// counts), and returns the medians.
inline PairMedians AlternatePairs(const std::string& ours, const std::string& reference,
                                  int pairs) {
    std::printf("load at the start (1 / 5 / 15 min): %s; cores allowed: %s\n",
                LoadAverage().c_str(), AllowedCores().c_str());
    std::vector<double> oursWall, oursCpu, refWall, refCpu;
    for (int i = 0; i < pairs; ++i) {
        Times o, r;
        if (i % 2 == 0) {
            o = TimeCommand(ours);
            r = TimeCommand(reference);
        } else {
            r = TimeCommand(reference);
            o = TimeCommand(ours);
        }
        oursWall.push_back(o.wall);
        oursCpu.push_back(o.cpu);
        refWall.push_back(r.wall);
        refCpu.push_back(r.cpu);
        std::printf("run %d: ours %.2f s CPU %.2f s wall, ffmpeg %.2f s CPU %.2f s wall\n", i + 1,
                    o.cpu, o.wall, r.cpu, r.wall);
        std::fflush(stdout);
    }
    PairMedians m;
    m.ours = {Median(oursWall), Median(oursCpu)};
    m.reference = {Median(refWall), Median(refCpu)};
    std::printf("medians of %d alternating pairs (load at the end: %s):\n", pairs,
                LoadAverage().c_str());
    std::printf("  CPU:  ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", m.ours.cpu, m.reference.cpu,
                m.ours.cpu / m.reference.cpu);
    std::printf("  wall: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", m.ours.wall, m.reference.wall,
                m.ours.wall / m.reference.wall);
    std::fflush(stdout);
    return m;
}

} // namespace BenchCpu
