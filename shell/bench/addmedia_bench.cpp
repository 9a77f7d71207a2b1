// The window's longest wait while long files are added through each road that adds media, on a
// busy machine: for the runs LOAD busy processes spin on every core at the normal priority. Each
// file goes in through the roads a user takes: a finished recording handed over by a recorder
// (through the program's host, as "Add to project after recording" does), a drop of the file on
// the tracks, Add File with the file chosen in its dialog, and a project holding the file opened;
// then its sections copied and pasted (Select All, Copy, Paste); and, for comparison, the add made
// whole on the window thread (the files opened there) as every road made it before. A timer of
// the window due every 10 ms tells the longest time it waited, from the ask until the file is on
// the track (its sections placed as one undo step, which is then undone), and the longest in the
// seconds after, while the new sections are drawn and their peaks and pictures come in. Each
// run's longest wait is split by the window thread's own schedstat: the time it ran, the time it
// was ready but waited for a processor, and the time it slept (a lock, a wait for a worker).
// With -where, each wait over 50 ms is sampled: the window thread's stack every 20 ms while it
// waits, printed (file and line) for the longest wait of each road.
// With -events, the window thread's processor time is counted per event and receiver (its own
// time, without the events it sent on meanwhile; in all and the longest one), with the area
// each widget painted, and the
// processor time of the editor's other threads beside it; printed for each road, most first.
// Beside each run, the reference: a minimal Qt window (minimal_window -ticks, next to this
// program) with the same 10 ms timer beside the same load for as long as the run took; each
// road prints the longest waits over its runs (min / median / max), ours beside the reference's
// and the ratio of the medians. Each run's longest wait also tells how much processor time the
// editor's other threads took during it, and each road lists the editor's threads by nice value
// (sampled every 50 ms: how many, and their processor time).
// Besides the roads of each file: a project holding every FILE opened; play of that project
// started and stopped (Play All, then Stop); play stopped and New or Open (the project chosen in
// its dialog) pressed at once after Stop; and, where the program runs on an X display
// (QT_QPA_PLATFORM set to xcb), the screen recorder: its dialog opened from the Record menu,
// Record pressed, Stop pressed 2 s later, the file added to the project, the dialog closed.
// Run it on two cores (taskset -c 0,1) for the editor's threads on two cores beside the load.
// With -apart the busy processes run in a session of their own (see Load).
// Each road also counts the blends the window thread handed to Qt's pool (Qt's raster engine
// splits a blend of 96 spans or more among the pool's threads and waits for them), by caller.
// Usage: addmedia_bench [-load N] [-runs N] [-after SECONDS] [-where] [-events] [-apart]
//        [-road NAME] FILE...
#include "audiofile/settings.h"
#include "benchsupport/schedstat.h"
#include "benchsupport/stall_sampler.h"
#include "platform/base/text.h"
#include "platform/ui/baseform.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/host.h"
#include "project/projectfile.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/startup.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Busy processes while it lives, each a shell spinning at the normal priority. They are
// spawned, not forked from this program: a forked copy shares every page of the editor until
// one side writes it, and each page the window thread then writes (its pictures, its heap) is
// copied in a fault of its own, work no busy program beside a real editor causes. Apart: all of
// them in a session of their own (as a build started in another terminal), which the kernel's
// grouping by session schedules as one group beside the editor's; otherwise they share the
// editor's session and group.
bool loadApart = false;
class Load {
public:
    explicit Load(int processes) {
        if (processes <= 0) return;
        if (loadApart) {
            // One shell leads the session and starts the spinners as its children.
            const std::string script = "i=0; while [ $i -lt " + std::to_string(processes) +
                                       " ]; do (while :; do :; done) & i=$((i+1)); done; wait";
            posix_spawnattr_t attr;
            ::posix_spawnattr_init(&attr);
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
            maker_ = Spawn(script, &attr);
            ::posix_spawnattr_destroy(&attr);
            return;
        }
        for (int i = 0; i < processes; ++i)
            if (const pid_t p = Spawn("while :; do :; done", nullptr); p > 0) busy_.push_back(p);
    }
    ~Load() {
        if (maker_ > 0) {
            ::kill(-maker_, SIGKILL); // the maker leads the group of its busy processes
            ::waitpid(maker_, nullptr, 0);
        }
        for (const pid_t p : busy_)
            ::kill(p, SIGKILL);
        for (const pid_t p : busy_)
            ::waitpid(p, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    static pid_t Spawn(const std::string& script, const posix_spawnattr_t* attr) {
        char sh[] = "/bin/sh", c[] = "-c";
        std::string text = script;
        char* argv[] = {sh, c, text.data(), nullptr};
        pid_t pid = 0;
        return ::posix_spawn(&pid, sh, nullptr, attr, argv, environ) == 0 ? pid : 0;
    }
    std::vector<pid_t> busy_;
    pid_t maker_ = 0;
};

StallSampler* sampler = nullptr;

// Blends the window thread handed to Qt's pool: the raster engine splits a blend of 96 spans or
// more among the global pool's threads and waits for them. Counted where the window thread starts
// them, by the first caller outside Qt.
std::atomic<int> poolStarts{0};
std::mutex poolMutex;
// By (first caller in this program, a frame in Qt): how many, and the stack of the first. Only
// raw addresses are kept while the window runs; they are named when printed, after the runs (naming
// one runs addr2line, which would keep the window thread waiting for seconds).
std::map<std::pair<void*, void*>, std::pair<int, std::vector<void*>>> poolCalls;
pthread_t windowThread;
void PrintPoolStarts() {
    std::lock_guard<std::mutex> hold(poolMutex);
    std::printf("    blends handed to Qt's pool by the window thread: %d\n",
                poolStarts.exchange(0));
    // Qt's own paints (called from the event loop) are told by the frame in Qt that made the
    // blend, with its stack; the others by the first caller in this program.
    static std::map<void*, bool> fromLoop;
    std::map<void*, int> poolCallers;
    std::map<void*, std::vector<void*>> poolStacks;
    for (const auto& [key, entry] : poolCalls) {
        auto [caller, inQt] = key;
        if (caller && !fromLoop.count(caller))
            fromLoop[caller] = StallSampler::Where(caller).find("main ") == 0;
        if (!caller || fromLoop[caller]) {
            caller = inQt;
            if (!poolStacks.count(caller)) poolStacks[caller] = entry.second;
        }
        poolCallers[caller] += entry.first;
    }
    poolCalls.clear();
    for (const auto& [pc, n] : poolCallers) {
        std::printf("      %4d  %s\n", n, StallSampler::Where(pc).c_str());
        for (void* frame : poolStacks[pc])
            std::printf("              %s\n", StallSampler::Where(frame).c_str());
    }
}

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// An application that counts the window thread's processor time per event and receiver.
class CountingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool counting = false;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!counting || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Named before it is sent: a deferred delete ends the receiver.
        std::string key = EventName(event->type());
        key += " ";
        key += receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty()) key += " " + receiver->objectName().toStdString();
        const QEvent::Type type = event->type();
        double pixels = 0;
        if (type == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += double(r.width()) * r.height();
        const double start = ThreadSeconds();
        inner_.push_back(0);
        const bool done = QApplication::notify(receiver, event);
        const double whole = ThreadSeconds() - start;
        const double own = whole - inner_.back();
        inner_.pop_back();
        if (!inner_.empty()) inner_.back() += whole;
        Count& c = counts_[key];
        ++c.n;
        c.seconds += own;
        c.longest = std::max(c.longest, own);
        c.pixels += pixels;
        return done;
    }
    void Begin() {
        counts_.clear();
        windowStart_ = ThreadSeconds();
        processStart_ = ProcessSeconds();
        counting = true;
    }
    void End(int runs) {
        counting = false;
        const double window = ThreadSeconds() - windowStart_;
        const double all = ProcessSeconds() - processStart_;
        std::printf("    processor time over %d runs: window thread %.3f s, the other threads "
                    "%.3f s\n",
                    runs, window, all - window);
        std::vector<std::pair<std::string, Count>> order(counts_.begin(), counts_.end());
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
        for (size_t k = 0; k < order.size() && k < 14; ++k)
            std::printf("      %8.3f s %6d x (longest %6.4f s) %9.2f Mpixel  %s\n",
                        order[k].second.seconds, order[k].second.n, order[k].second.longest,
                        order[k].second.pixels * 1e-6, order[k].first.c_str());
        std::fflush(stdout);
    }

private:
    struct Count {
        int n = 0;
        double seconds = 0, pixels = 0, longest = 0;
    };
    static std::string EventName(QEvent::Type type) {
        switch (type) {
        case QEvent::Paint:
            return "Paint";
        case QEvent::Timer:
            return "Timer";
        case QEvent::UpdateRequest:
            return "UpdateRequest";
        case QEvent::LayoutRequest:
            return "LayoutRequest";
        case QEvent::MetaCall:
            return "MetaCall";
        case QEvent::Resize:
            return "Resize";
        case QEvent::Move:
            return "Move";
        case QEvent::Polish:
            return "Polish";
        case QEvent::StyleChange:
            return "StyleChange";
        default:
            return "event " + std::to_string(int(type));
        }
    }
    std::vector<double> inner_;
    std::map<std::string, Count> counts_;
    double windowStart_ = 0, processStart_ = 0;
};

// The editor's threads by nice value while a road runs: every 50 ms each thread's nice value and
// processor time is read from /proc; a thread counts under the nice value it last had.
class ThreadWatch {
public:
    ThreadWatch() {
        watcher_ = std::thread([this] {
            watcherTid_ = ::gettid();
            while (!stop_.load()) {
                Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Sample();
        });
    }
    ~ThreadWatch() {
        stop_.store(true);
        watcher_.join();
    }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;
    void Print() {
        std::lock_guard lock(mutex_);
        struct Group {
            int threads = 0;
            double seconds = 0;
        };
        std::map<std::string, Group> groups;
        for (const auto& [tid, t] : threads_) {
            if (tid == ::getpid()) continue; // the window thread, shown apart
            Group& g = groups["nice " + std::to_string(t.nice) + " " + t.name];
            ++g.threads;
            g.seconds += t.last - t.first;
        }
        std::printf("    the editor's threads: the window thread nice %d, %.3f s;",
                    threads_.count(::getpid()) ? threads_[::getpid()].nice : 0,
                    threads_.count(::getpid())
                        ? threads_[::getpid()].last - threads_[::getpid()].first
                        : 0.0);
        for (const auto& [key, g] : groups)
            std::printf(" %s: %d threads, %.3f s;", key.c_str(), g.threads, g.seconds);
        std::printf("\n");
    }

private:
    struct Thread {
        std::string name;
        int nice = 0;
        double first = 0, last = 0;
    };
    void Sample() {
        DIR* dir = ::opendir("/proc/self/task");
        if (!dir) return;
        const double tick = double(::sysconf(_SC_CLK_TCK));
        std::lock_guard lock(mutex_);
        while (const dirent* e = ::readdir(dir)) {
            const int tid = std::atoi(e->d_name);
            if (tid <= 0 || tid == watcherTid_) continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
            FILE* f = std::fopen(path, "r");
            if (!f) continue;
            char line[1024] = {};
            const size_t n = std::fread(line, 1, sizeof line - 1, f);
            std::fclose(f);
            line[n] = 0;
            const char* open = std::strchr(line, '(');
            const char* close = std::strrchr(line, ')');
            if (!open || !close) continue;
            // After the name: state (field 3) ... utime 14, stime 15, priority 18, nice 19.
            std::vector<long long> fields;
            for (const char* q = close + 2; *q;) {
                char* end = nullptr;
                if (*q == ' ') {
                    ++q;
                    continue;
                }
                const long long v = std::strtoll(q, &end, 10);
                fields.push_back(end == q ? 0 : v);
                q = end == q ? q + 1 : end;
                while (*q && *q != ' ')
                    ++q;
            }
            if (fields.size() < 17) continue;
            const double cpu = double(fields[11] + fields[12]) / tick;
            auto [it, fresh] = threads_.try_emplace(tid);
            Thread& t = it->second;
            if (fresh) {
                t.name = std::string(open + 1, close);
                t.first = primed_ ? 0 : cpu; // a thread born meanwhile counts whole
            }
            t.nice = int(fields[16]);
            t.last = cpu;
        }
        ::closedir(dir);
        primed_ = true;
    }
    int watcherTid_ = 0; // the watcher's own
    bool primed_ = false;
    std::mutex mutex_;
    std::map<int, Thread> threads_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// The reference: a minimal Qt window with the same 10 ms timer, started next to this program
// beside the load the caller keeps, for `seconds`. Its longest wait, running, queued; -1 when it
// could not be run.
struct Reference {
    double longest = -1, running = 0, queued = 0;
};
Reference RunReference(double seconds) {
    Reference r;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "minimal_window").string();
    char command[4096];
    std::snprintf(command, sizeof command, "'%s' -ticks %.3f 2>/dev/null", program.c_str(),
                  seconds);
    if (FILE* p = ::popen(command, "r")) {
        if (std::fscanf(p, "%lf %lf %lf", &r.longest, &r.running, &r.queued) != 3) r.longest = -1;
        ::pclose(p);
    }
    return r;
}

// The processors this program may run on (taskset).
double Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

size_t SectionCount() {
    size_t n = 0;
    for (const Track* t : TrackList())
        n += t->Sections().size();
    return n;
}

// The window thread's times: CallingThreadTimes on the window thread.
ThreadTimes WindowThreadTimes() {
    return CallingThreadTimes();
}

// A road's own part, measured besides the whole: the longest gap between ticks since the road
// set it to 0 (negative: not measuring).
double partLongest = -1;

struct Figures {
    double longestWait = 0, waitAfter = 0, placedAfter = 0;
    // The longest wait of the run, split: on a processor, waiting for one, asleep.
    double longest = 0, running = 0, queued = 0;
    // The processor time the editor's other threads took during that wait.
    double others = 0;
    size_t added = 0;
};

// Asks (from the event loop) and runs the loop until the sections are placed and nothing is
// left to open, timing the gaps between the ticks of a 10 ms timer; then `after` seconds more,
// while the window draws what was added.
// `done` (asked on the event loop after the ask) tells that the road's work is over; without
// it, the road is over once sections were added and nothing is left to open.
Figures Measure(const std::function<void()>& ask, double after,
                const std::function<bool()>& done = nullptr) {
    const size_t before = SectionCount();
    Figures f;
    auto last = Clock::now();
    const auto start = last;
    double* longest = &f.longestWait;
    ThreadTimes lastTimes = WindowThreadTimes();
    double lastProcess = ProcessSeconds(), lastWindow = ThreadSeconds();
    // Splits a gap between ticks that is the run's longest so far.
    const auto split = [&](double gap) {
        const ThreadTimes now = WindowThreadTimes();
        const double process = ProcessSeconds(), window = ThreadSeconds();
        if (gap > f.longest) {
            f.longest = gap;
            f.running = now.running - lastTimes.running;
            f.queued = now.queued - lastTimes.queued;
            f.others = (process - lastProcess) - (window - lastWindow);
        }
        lastTimes = now;
        lastProcess = process;
        lastWindow = window;
    };
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        *longest = std::max(*longest, gap);
        if (partLongest >= 0) partLongest = std::max(partLongest, gap);
        split(gap);
        last = now;
        if (sampler) sampler->Tick();
    });
    if (sampler) {
        sampler->Clear();
        sampler->Tick();
    }
    ticks.start();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        ask();
        asked = true;
    });
    const auto until = start + std::chrono::seconds(120);
    const auto over = [&] {
        return asked && (done ? done() : SectionCount() != before && !MediaAddsPending());
    };
    while (!over() && Clock::now() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto placed = Clock::now();
    f.placedAfter = std::chrono::duration<double>(placed - start).count();
    // The last gap, up to the placing.
    f.longestWait = std::max(f.longestWait, std::chrono::duration<double>(placed - last).count());
    split(std::chrono::duration<double>(placed - last).count());
    longest = &f.waitAfter;
    const auto end = placed + std::chrono::duration<double>(after);
    while (Clock::now() < end)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    f.waitAfter = std::max(f.waitAfter, std::chrono::duration<double>(Clock::now() - last).count());
    ticks.stop();
    if (sampler) sampler->Pause();
    f.added = SectionCount() - before;
    return f;
}

} // namespace

// One road measured: `runs` runs, each beside a fresh load of `load` busy processes, with the
// reference run beside the same load after it for as long as the run took. `before` readies a
// run (outside the figures), `undo` takes back what it did.
struct RoadRun {
    const char* name;
    std::function<void()> ask;
    std::function<bool()> done; // null: sections added and nothing left to open
    std::function<void()> before, undo;
};
void Run(const RoadRun& road, CountingApp& app, int load, int runs, double after, bool where,
         bool events) {
    Figures worst;
    std::vector<double> ours, reference;
    if (events) app.Begin();
    ThreadWatch threads;
    for (int run = 0; run < runs; ++run) {
        if (road.before) road.before();
        Figures f;
        Reference r;
        {
            Load busy(load);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            f = Measure(road.ask, after, road.done);
            r = RunReference(f.placedAfter + after);
        }
        if (f.added == 0 && !road.done) std::printf("    (nothing was added)\n");
        worst.longestWait = std::max(worst.longestWait, f.longestWait);
        worst.waitAfter = std::max(worst.waitAfter, f.waitAfter);
        worst.placedAfter = std::max(worst.placedAfter, f.placedAfter);
        ours.push_back(std::max(f.longestWait, f.waitAfter));
        if (r.longest >= 0) reference.push_back(r.longest);
        std::printf("    run %d: %.3f / %.3f / %.3f; its longest wait %.3f s: on a processor "
                    "%.3f, waiting for one %.3f, asleep %.3f; the editor's other threads ran "
                    "%.3f s meanwhile, %.0f %% of the processor time the window thread did "
                    "not have\n",
                    run + 1, f.longestWait, f.waitAfter, f.placedAfter, f.longest, f.running,
                    f.queued, f.longest - f.running - f.queued, f.others,
                    100.0 * f.others / std::max(1e-9, Cores() * f.longest - f.running));
        if (r.longest >= 0)
            std::printf("      reference over %.1f s: longest wait %.3f s: on a processor %.3f, "
                        "waiting for one %.3f, asleep %.3f\n",
                        f.placedAfter + after, r.longest, r.running, r.queued,
                        r.longest - r.running - r.queued);
        if (where) sampler->PrintLongest();
        if (road.undo) road.undo();
        GetMainForm()->UpdateStatus();
        QApplication::processEvents();
    }
    std::printf("  %-34s %6.3f / %6.3f / %6.3f\n", road.name, worst.longestWait, worst.waitAfter,
                worst.placedAfter);
    const Spread a = SpreadOf(ours), b = SpreadOf(reference);
    std::printf("    longest wait over the runs (min / median / max): ours %.3f / %.3f / %.3f, "
                "reference %.3f / %.3f / %.3f, ratio of the medians %.2f\n",
                a.min, a.median, a.max, b.min, b.median, b.max,
                b.median > 0 ? a.median / b.median : 0.0);
    threads.Print();
    PrintPoolStarts();
    if (events) app.End(runs);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    windowThread = ::pthread_self();
    int load = 0, runs = 3;
    double after = 3;
    bool where = false, events = false;
    std::string only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-load") && i + 1 < argc)
            load = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-after") && i + 1 < argc)
            after = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "-road") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "-where"))
            where = true;
        else if (!std::strcmp(argv[i], "-events"))
            events = true;
        else if (!std::strcmp(argv[i], "-apart"))
            loadApart = true;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: addmedia_bench [-load N] [-runs N] [-after SECONDS] "
                             "[-where] [-events] [-apart] [-road NAME] FILE...\n");
        return 2;
    }
    // Offscreen unless the caller chose a platform (xcb, for the screen recorder's road).
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    CountingApp app(argc, argv);
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->FirstIdlePending = false;
    form->resize(1280, 720);
    form->show();
    QApplication::processEvents();
    std::printf("adding files on a machine with %d busy processes (%s) on %u cores, %d runs "
                "each; the window's longest wait (s) until placed / in the %.0f s after / placed "
                "after (s), worst of the runs\n",
                load, loadApart ? "in a session of their own" : "in the editor's session",
                std::thread::hardware_concurrency(), runs, after);
    std::unique_ptr<StallSampler> stalls;
    if (where) {
        stalls = std::make_unique<StallSampler>();
        sampler = stalls.get();
    }
    const auto wanted = [&only](const char* road) {
        return only.empty() || std::string(road).find(only) != std::string::npos;
    };
    const auto undo = [] { PerformUndo(); };
    const auto renew = [form] { form->New(false); };
    for (const std::string& name : files) {
        const std::wstring file = Text::FromUtf8(name);
        std::printf("%s\n", name.c_str());
        // A project holding the file alone, for the road that opens it.
        const std::wstring project = file + L".bench.clipmere";
        AddMediaFiles(file, -1);
        const bool written = WriteProject(project, false);
        form->New(false);
        QApplication::processEvents();
        std::vector<RoadRun> roads = {
            {"on the window thread (as before)", [file] { AddMediaFiles(file, -1); }, nullptr,
             nullptr, undo},
            {"recording handed over", [file] { UserInterface().AddMediaFiles({file}); }, nullptr,
             nullptr, undo},
            {"dropped on the tracks",
             [file, form] {
                 QMimeData mime;
                 mime.setUrls({QUrl::fromLocalFile(QString::fromStdWString(file))});
                 // Qt takes a drop only where a drag entered first.
                 const QPoint at(20, 20);
                 QDragEnterEvent enter(at, Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(form->TrackView, &enter);
                 QDropEvent drop(QPointF(at), Qt::LinkAction, &mime, Qt::LeftButton,
                                 Qt::NoModifier);
                 QApplication::sendEvent(form->TrackView, &drop);
             },
             nullptr, nullptr, undo},
            {"Add File",
             [file, form] {
                 SetFileDialogHookForTesting(
                     [file](const QString&, const QString&, const QString&) {
                         return QStringList{QString::fromStdWString(file)};
                     });
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionTrackAddFile"))->trigger();
             },
             nullptr, nullptr, undo}};
        if (written)
            roads.push_back({"project opened", [project, form] { form->OpenProject(project); },
                             nullptr, nullptr, renew});
        // The file's sections (added first, outside the figures) copied and pasted.
        roads.push_back({"sections copied and pasted",
                         [form] {
                             form->UpdateCommandStates();
                             form->Action(QStringLiteral("ActionSelectAll"))->trigger();
                             form->UpdateCommandStates();
                             form->Action(QStringLiteral("ActionCopy"))->trigger();
                             form->UpdateCommandStates();
                             form->Action(QStringLiteral("ActionPaste"))->trigger();
                         },
                         nullptr,
                         [file] {
                             AddMediaFiles(file, -1);
                             QApplication::processEvents();
                         },
                         [form] {
                             PerformUndo();
                             form->New(false);
                         }});
        for (const RoadRun& road : roads)
            if (wanted(road.name)) Run(road, app, load, runs, after, where, events);
        std::remove(Text::ToUtf8(project).c_str());
    }

    // Every file in one project: opened, then played and stopped.
    const std::wstring together = Text::FromUtf8(files.front()) + L".all.bench.clipmere";
    for (const std::string& name : files)
        AddMediaFiles(Text::FromUtf8(name), -1);
    const bool writtenTogether = WriteProject(together, false);
    form->New(false);
    QApplication::processEvents();
    std::printf("all %zu files in one project\n", files.size());
    if (writtenTogether && wanted("project of every file opened"))
        Run({"project of every file opened", [together, form] { form->OpenProject(together); },
             nullptr, nullptr, renew},
            app, load, runs, after, where, events);
    // Play All, and Stop pressed 1.5 s later: over once play has stopped.
    bool stopped = false;
    if (writtenTogether && wanted("played and stopped"))
        Run({"played and stopped",
             [form, &stopped] {
                 stopped = false;
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionPlayAll"))->trigger();
                 QTimer::singleShot(1500, form, [form, &stopped] {
                     form->UpdateCommandStates();
                     form->Action(QStringLiteral("ActionStop"))->trigger();
                     stopped = true;
                 });
             },
             [form, &stopped] { return stopped && !form->PlayRender && form->EndingPlays.empty(); },
             [together, form] {
                 form->OpenProject(together);
                 QApplication::processEvents();
             },
             renew},
            app, load, runs, after, where, events);
    // Play All, Stop pressed 1.5 s later and New or Open (the project chosen in its dialog)
    // pressed at once: over once the new project is there.
    struct Then {
        const char* road;
        const char* action;
    };
    for (const Then then : {Then{"played, stopped, then New", "ActionNew"},
                            Then{"played, stopped, then opened", "ActionOpen"}}) {
        if (!writtenTogether || !wanted(then.road)) continue;
        bool replaced = false;
        Run({then.road,
             [form, &replaced, then, together] {
                 replaced = false;
                 SetFileDialogHookForTesting(
                     [together](const QString&, const QString&, const QString&) {
                         return QStringList{QString::fromStdWString(together)};
                     });
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionPlayAll"))->trigger();
                 QTimer::singleShot(1500, form, [form, &replaced, then] {
                     form->UpdateCommandStates();
                     form->Action(QStringLiteral("ActionStop"))->trigger();
                     form->UpdateCommandStates();
                     form->Action(QString::fromLatin1(then.action))->trigger();
                     // After the command's own step from the event loop.
                     QTimer::singleShot(0, form, [&replaced] { replaced = true; });
                 });
             },
             [form, &replaced] { return replaced && !form->PlayRender; },
             [together, form] {
                 form->OpenProject(together);
                 QApplication::processEvents();
             },
             renew},
            app, load, runs, after, where, events);
    }
    std::remove(Text::ToUtf8(together).c_str());

    // The screen recorder, where there is a screen to record.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen" && wanted("screen recorded and added")) {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("addmedia_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        {
            BXRegistry reg(L"Screen Recorder");
            reg.WriteString(L"Folder", (folder / "Cap").wstring());
            reg.WriteBool(L"AutoName", true);
            reg.WriteBool(L"AddToProject", true);
            reg.WriteBool(L"Hide", false);
            reg.WriteString(L"Resolution", L"360p (640 x 360)");
        }
        // The dialog driven from its own event loop: Record once it is ready, Stop 2 s later,
        // closed once the file is on the track.
        Run({"screen recorded and added",
             [form] {
                 const size_t before = SectionCount();
                 QTimer driver;
                 int stage = 0;
                 auto stageAt = Clock::now();
                 TScreenRecorderForm* dialog = nullptr;
                 QObject::connect(&driver, &QTimer::timeout, [&] {
                     if (!dialog)
                         for (QWidget* w : QApplication::topLevelWidgets())
                             if (auto* d = dynamic_cast<TScreenRecorderForm*>(w);
                                 d && d->isVisible())
                                 dialog = d;
                     const double since =
                         std::chrono::duration<double>(Clock::now() - stageAt).count();
                     if (since > 60) { // something hangs: end the dialog
                         std::printf("    (the recorder did not finish: stage %d)\n", stage);
                         if (dialog && dialog->IsRecording()) dialog->RecordClick(false);
                         if (dialog) dialog->done(0);
                         driver.stop();
                         return;
                     }
                     if (!dialog) return;
                     if (stage == 0 && dialog->RecordingReady()) {
                         // From here on the dialog is open and drawn: its part of the road.
                         partLongest = 0;
                         dialog->Record->click();
                         stage = 1;
                         stageAt = Clock::now();
                     } else if (stage == 1 && dialog->IsRecording() && since > 2.0) {
                         dialog->Record->click();
                         stage = 2;
                     } else if (stage == 2 && !dialog->IsFinishing() && SectionCount() != before) {
                         dialog->OkButton()->click();
                         stage = 3;
                         driver.stop();
                         std::printf("      from the Record press to Close: longest wait %.3f s\n",
                                     partLongest);
                         partLongest = -1;
                     }
                 });
                 driver.start(50);
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionRecordScreen"))->trigger();
                 // The menu item opens the dialog from the event loop; this waits for it to end.
                 while (stage < 3 && driver.isActive())
                     QApplication::processEvents(QEventLoop::WaitForMoreEvents);
             },
             nullptr, nullptr, undo},
            app, load, runs, after, where, events);
        std::filesystem::remove_all(folder);
    }
    SetFileDialogHookForTesting(nullptr);
    FreeMainForm();
    return 0;
}

// The bounds of this program's code, from the linker.
extern "C" char __executable_start;
extern "C" char etext;

// Qt's pool start as Qt's raster engine calls it (through its import), counted, then on to Qt.
void QThreadPool::start(std::function<void()> functionToRun, int priority) {
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const auto next =
        reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi"));
    if (::pthread_equal(::pthread_self(), windowThread)) {
        poolStarts.fetch_add(1);
        void* frames[24];
        const int n = ::backtrace(frames, 24);
        // The first caller in this program (not a library); Qt's own paints (called from the
        // event loop) by the function that made the blend. Told by the program's own code
        // addresses: dladdr searches a library's whole symbol table for each frame, milliseconds
        // of the window thread's time for every blend, which the events counted would carry.
        const auto text = [](void* pc) {
            const auto* p = static_cast<const char*>(pc);
            return p >= &__executable_start && p < &etext;
        };
        void* caller = nullptr;
        for (int i = 1; i < n && !caller; ++i)
            if (text(frames[i])) caller = frames[i];
        std::lock_guard<std::mutex> hold(poolMutex);
        auto& entry = poolCalls[{caller, frames[std::min(n - 1, 5)]}];
        if (entry.first++ == 0) entry.second.assign(frames + 1, frames + n);
    }
    next(this, std::move(functionToRun), priority);
}
