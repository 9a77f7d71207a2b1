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
// time, without the events it sent on meanwhile), with the area each widget painted, and the
// processor time of the editor's other threads beside it; printed for each road, most first.
// Usage: addmedia_bench [-load N] [-runs N] [-after SECONDS] [-where] [-events] [-road NAME]
//        FILE...
#include "platform/base/text.h"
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
#include <QThread>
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
#include <dlfcn.h>
#include <execinfo.h>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Busy processes while it lives.
class Load {
public:
    explicit Load(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t p = ::fork();
            if (p == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (p > 0) busy_.push_back(p);
        }
    }
    ~Load() {
        for (const pid_t p : busy_)
            ::kill(p, SIGKILL);
        for (const pid_t p : busy_)
            ::waitpid(p, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> busy_;
};

// Samples the window thread's stack while it does not answer: a watcher thread signals it every
// 20 ms once its last tick is over 50 ms old; the handler keeps the return addresses.
class StallSampler {
public:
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
    void Clear() {
        used_.store(0);
        wait_.store(0);
    }
    // Prints the stacks sampled during the longest wait, most frequent first.
    void PrintLongest() {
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
            // From the innermost call out to the bench's own loop.
            for (void* pc : order[k].second) {
                const std::string where = Where(pc);
                if (where.find("Measure") != std::string::npos || where.find("main ") == 0) break;
                std::printf("        %s\n", where.c_str());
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
                    // The function's name without its namespace noise and parameters.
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

StallSampler* sampler = nullptr;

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
            std::printf("      %8.3f s %6d x %9.2f Mpixel  %s\n", order[k].second.seconds,
                        order[k].second.n, order[k].second.pixels * 1e-6, order[k].first.c_str());
        std::fflush(stdout);
    }

private:
    struct Count {
        int n = 0;
        double seconds = 0, pixels = 0;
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

size_t SectionCount() {
    size_t n = 0;
    for (const Track* t : TrackList())
        n += t->Sections().size();
    return n;
}

// The window thread's time on a processor and waiting for one (run queue), from its schedstat;
// the rest of a wait it slept (a lock, a condition, a read).
struct ThreadTimes {
    double running = 0, queued = 0;
};
ThreadTimes WindowThreadTimes() {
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

struct Figures {
    double longestWait = 0, waitAfter = 0, placedAfter = 0;
    // The longest wait of the run, split: on a processor, waiting for one, asleep.
    double longest = 0, running = 0, queued = 0;
    size_t added = 0;
};

// Asks (from the event loop) and runs the loop until the sections are placed and nothing is
// left to open, timing the gaps between the ticks of a 10 ms timer; then `after` seconds more,
// while the window draws what was added.
Figures Measure(const std::function<void()>& ask, double after) {
    const size_t before = SectionCount();
    Figures f;
    auto last = Clock::now();
    const auto start = last;
    double* longest = &f.longestWait;
    ThreadTimes lastTimes = WindowThreadTimes();
    // Splits a gap between ticks that is the run's longest so far.
    const auto split = [&](double gap) {
        const ThreadTimes now = WindowThreadTimes();
        if (gap > f.longest) {
            f.longest = gap;
            f.running = now.running - lastTimes.running;
            f.queued = now.queued - lastTimes.queued;
        }
        lastTimes = now;
    };
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        *longest = std::max(*longest, gap);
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
    while ((!asked || SectionCount() == before || MediaAddsPending()) && Clock::now() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const auto placed = Clock::now();
    f.placedAfter = std::chrono::duration<double>(placed - start).count();
    // The last gap, up to the placing.
    f.longestWait = std::max(f.longestWait, std::chrono::duration<double>(placed - last).count());
    split(std::chrono::duration<double>(placed - last).count());
    longest = &f.waitAfter;
    const auto end = placed + std::chrono::duration<double>(after);
    while (Clock::now() < end)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    f.waitAfter = std::max(f.waitAfter, std::chrono::duration<double>(Clock::now() - last).count());
    ticks.stop();
    if (sampler) sampler->Tick();
    f.added = SectionCount() - before;
    return f;
}

} // namespace

int main(int argc, char** argv) {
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
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: addmedia_bench [-load N] [-runs N] [-after SECONDS] "
                             "[-where] [-events] [-road NAME] FILE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CountingApp app(argc, argv);
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->FirstIdlePending = false;
    form->resize(1280, 720);
    form->show();
    QApplication::processEvents();
    std::printf("adding files on a machine with %d busy processes on %u cores, %d runs each; the "
                "window's longest wait (s) until placed / in the %.0f s after / placed after "
                "(s), worst of the runs\n",
                load, std::thread::hardware_concurrency(), runs, after);
    std::unique_ptr<StallSampler> stalls;
    if (where) {
        stalls = std::make_unique<StallSampler>();
        sampler = stalls.get();
    }
    for (const std::string& name : files) {
        const std::wstring file = Text::FromUtf8(name);
        std::printf("%s\n", name.c_str());
        struct Road {
            const char* name;
            std::function<void()> ask;
        };
        // A project holding the file alone, for the road that opens it.
        const std::wstring project = file + L".bench.clipmere";
        AddMediaFiles(file, -1);
        const bool written = WriteProject(project, false);
        form->New(false);
        QApplication::processEvents();
        const std::vector<Road> roads = {
            {"on the window thread (as before)", [file] { AddMediaFiles(file, -1); }},
            {"recording handed over", [file] { UserInterface().AddMediaFiles({file}); }},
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
             }},
            {"Add File",
             [file, form] {
                 SetFileDialogHookForTesting(
                     [file](const QString&, const QString&, const QString&) {
                         return QStringList{QString::fromStdWString(file)};
                     });
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionTrackAddFile"))->trigger();
             }},
            {"project opened", [project, form] { form->OpenProject(project); }},
            // The file's sections (added first, outside the figures) copied and pasted.
            {"sections copied and pasted", [form] {
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionSelectAll"))->trigger();
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionCopy"))->trigger();
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionPaste"))->trigger();
             }}};
        for (const Road& road : roads) {
            if (!only.empty() && std::string(road.name).find(only) == std::string::npos) continue;
            const bool opens = std::string(road.name) == "project opened";
            if (opens && !written) continue;
            const bool copies = std::string(road.name) == "sections copied and pasted";
            if (copies) {
                AddMediaFiles(file, -1);
                QApplication::processEvents();
                if (SectionCount() == 0) continue;
            }
            Figures worst;
            if (events) app.Begin();
            for (int run = 0; run < runs; ++run) {
                Figures f;
                {
                    Load busy(load);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    f = Measure(road.ask, after);
                }
                if (f.added == 0) std::printf("    (nothing was added)\n");
                worst.longestWait = std::max(worst.longestWait, f.longestWait);
                worst.waitAfter = std::max(worst.waitAfter, f.waitAfter);
                worst.placedAfter = std::max(worst.placedAfter, f.placedAfter);
                std::printf(
                    "    run %d: %.3f / %.3f / %.3f; its longest wait %.3f s: on a processor "
                    "%.3f, waiting for one %.3f, asleep %.3f\n",
                    run + 1, f.longestWait, f.waitAfter, f.placedAfter, f.longest, f.running,
                    f.queued, f.longest - f.running - f.queued);
                if (where) sampler->PrintLongest();
                if (opens)
                    form->New(false);
                else
                    PerformUndo();
                form->UpdateStatus();
                QApplication::processEvents();
            }
            if (copies) PerformUndo(); // the add the copies were made of
            std::printf("  %-34s %6.3f / %6.3f / %6.3f\n", road.name, worst.longestWait,
                        worst.waitAfter, worst.placedAfter);
            if (events) app.End(runs);
            std::fflush(stdout);
        }
        std::remove(Text::ToUtf8(project).c_str());
    }
    SetFileDialogHookForTesting(nullptr);
    FreeMainForm();
    return 0;
}
