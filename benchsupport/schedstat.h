// The calling thread's time on a processor and waiting for one (its run queue), from its
// schedstat; the rest of a wait it slept (a lock, a condition, a read).
#pragma once

#include <cstdio>

struct ThreadTimes {
    double running = 0, queued = 0;
};

inline ThreadTimes CallingThreadTimes() {
    ThreadTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0, queue = 0;
        if (std::fscanf(f, "%llu %llu", &run, &queue) == 2) {
            t.running = double(run) * 1e-9;
            t.queued = double(queue) * 1e-9;
        }
        std::fclose(f);
    }
    return t;
}
