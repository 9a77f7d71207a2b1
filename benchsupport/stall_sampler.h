// Samples the window thread's stack while it does not answer: a watcher thread signals it every
// 20 ms once its last tick is over 50 ms old; the handler keeps the return addresses. The
// benches print the stacks of the longest wait (function, file and line, through addr2line).
// Make it on the window thread; Tick from that thread's timer.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class StallSampler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDepth = 48;
    static constexpr int kSlots = 4096;
    struct Sample {
        int wait = 0; // which wait it belongs to
        int depth = 0;
        std::array<void*, kDepth> frames{};
    };

    StallSampler() : window_(::pthread_self()) {
        self_ = this;
        void* warm[4];
        ::backtrace(warm, 4); // loads what backtrace needs outside the handler
        struct sigaction action {};
        action.sa_handler = [](int) {
            StallSampler* s = self_;
            const int slot = s->used_.fetch_add(1, std::memory_order_relaxed);
            if (slot >= kSlots) return;
            Sample& sample = s->samples_[size_t(slot)];
            sample.wait = s->wait_.load(std::memory_order_relaxed);
            sample.depth = ::backtrace(sample.frames.data(), kDepth);
        };
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGPROF, &action, nullptr);
        watcher_ = std::thread([this] { Watch(); });
    }
    ~StallSampler() {
        stop_.store(true);
        watcher_.join();
        ::signal(SIGPROF, SIG_IGN);
    }
    StallSampler(const StallSampler&) = delete;
    StallSampler& operator=(const StallSampler&) = delete;

    // The window thread answered.
    void Tick() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    // Nothing is sampled until the next tick: what the bench itself waits for between the
    // measured parts is no wait of the window.
    void Pause() { last_.store(0, std::memory_order_relaxed); }
    void Clear() {
        used_.store(0);
        wait_.store(0);
    }
    // Prints the stacks sampled during the longest wait, most frequent first, each from the
    // innermost call out to the first frame whose text holds `stopAt` (or the whole stack).
    void PrintLongest(const char* stopAt = "main ") {
        const int used = std::min(used_.load(), kSlots);
        std::map<int, int> perWait;
        for (int i = 0; i < used; ++i)
            ++perWait[samples_[size_t(i)].wait];
        int longest = -1, most = 0;
        for (const auto& [wait, n] : perWait)
            if (n > most) {
                longest = wait;
                most = n;
            }
        if (longest < 0) return;
        std::map<std::vector<void*>, int> stacks;
        for (int i = 0; i < used; ++i) {
            const Sample& s = samples_[size_t(i)];
            // The first two frames are the handler and the signal's return.
            if (s.wait == longest && s.depth > 2)
                ++stacks[std::vector<void*>(s.frames.begin() + 2, s.frames.begin() + s.depth)];
        }
        std::vector<std::pair<int, std::vector<void*>>> order;
        for (auto& [stack, n] : stacks)
            order.emplace_back(n, stack);
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        std::printf("      the longest wait: %d samples of 20 ms\n", most);
        for (size_t k = 0; k < order.size() && k < 6; ++k) {
            std::printf("      %d samples:\n", order[k].first);
            for (void* pc : order[k].second) {
                const std::string where = Where(pc);
                std::printf("        %s\n", where.c_str());
                if (where.find(stopAt) != std::string::npos) break;
            }
        }
        std::fflush(stdout);
    }

private:
    void Watch() {
        bool waiting = false;
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto last = Clock::time_point(Clock::duration(last_.load()));
            const bool late =
                last_.load() != 0 && Clock::now() - last > std::chrono::milliseconds(50);
            if (late && !waiting) wait_.fetch_add(1);
            waiting = late;
            if (late) ::pthread_kill(window_, SIGPROF);
        }
    }

public:
    // "function file:line" of a return address (the call before it), functions inlined there
    // after a '<', through addr2line.
    static std::string Where(void* pc) {
        Dl_info info{};
        if (!::dladdr(pc, &info) || !info.dli_fname) return "?";
        const auto offset =
            reinterpret_cast<uintptr_t>(pc) - reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
        char command[1024];
        std::snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%zx 2>/dev/null",
                      info.dli_fname, size_t(offset));
        std::string text;
        if (FILE* p = ::popen(command, "r")) {
            char line[4096];
            for (int n = 0; std::fgets(line, sizeof line, p); ++n) {
                std::string l(line);
                if (!l.empty() && l.back() == '\n') l.pop_back();
                if (n % 2 == 0) {
                    for (size_t at; (at = l.find("(anonymous namespace)::")) != std::string::npos;)
                        l.erase(at, 23);
                    l = l.substr(0, l.find('('));
                    if (!text.empty()) text += " < ";
                    text += l;
                } else {
                    const size_t slash = l.rfind('/');
                    text += " " + (slash == std::string::npos ? l : l.substr(slash + 1));
                }
            }
            ::pclose(p);
        }
        const std::string lib = std::strrchr(info.dli_fname, '/')
                                    ? std::strrchr(info.dli_fname, '/') + 1
                                    : info.dli_fname;
        if (text.empty() || text.rfind("??", 0) == 0)
            return std::string(info.dli_sname ? info.dli_sname : "?") + " in " + lib;
        if (text.find("??:") != std::string::npos) text += " in " + lib;
        return text;
    }

    static inline StallSampler* self_ = nullptr;
    pthread_t window_;
    std::array<Sample, kSlots> samples_{};
    std::atomic<int> used_{0};
    std::atomic<int> wait_{0};
    std::atomic<Clock::rep> last_{0};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};
