// Recording a 1920x1080 screen at 30 frames a second under a private Xvfb while a detailed
// block moves over a detailed background and the pointer moves, on a loaded machine: for each
// run the benchmark starts LOAD busy processes (at the normal priority: the point is a machine
// whose cores are all taken) and stops them after the run. Each run records SECONDS (300 slots
// at 10 s) with the screen recorder started and stopped as the record hot key does (grab,
// pointer, magnifier and inset composed, H.264 written through the MP4 writer with its
// live-capture settings) and prints the slots, the slots without a frame (the recorder's count,
// and the frames missing from the file as ffprobe counts them), their share and the load seen:
// the mean count of runnable threads on the machine during the run and the one-minute load
// average at its end.
// A clock on the screen is read in every frame of the file, so each run also says what a viewer
// sees: the held frames (slots of the file's 30 a second that show the picture before them
// again, a frame of the same clock or a slot without a frame), the longest time one picture
// stays, the latest picture against the time of its slot, the first frame against the press and
// the last against the Stop press; and how the window answers the Stop press: the time the press
// itself took, the longest wait of the window's events until the file is finished, and when it
// is finished.
// Then ffmpeg's x11grab records as long under the same load with the same encoder settings
// (libx264 Main, preset veryfast, 15 Mbit/s, a key frame a second); its repeated frames are its
// slots without a picture of their own. The X server and the program that draws the clock run
// on every core even when the benchmark is started on a few (taskset), so that the clock is
// drawn on time whatever load the recorder meets. A plain program:
// screen_record_bench [SECONDS [RUNS [LOAD [FFMPEG PRESET]]]]; with SCREEN_BENCH_FRAMES set in
// the environment it also prints each frame's time and the clock it shows.
// The record hot key is pressed on the X server (through XTest, on every core, from a thread of
// its own) at the start and SECONDS later, so the window gets to the presses as late as the load
// makes it; the press times are those of the presses. While the file is finished, Record and
// Stop are pressed again: that recording must leave no file. The window's answer is timed from
// the press to the end, its longest wait split by the window thread's schedstat (on a processor,
// waiting for one, asleep); beside each run, under the same load and for as long, the reference:
// a minimal Qt window with the same 10 ms timer (minimal_window -ticks, built with the shell's
// benchmarks), and at the end both windows' longest waits over the runs (min / median / max) and
// the ratio of the medians. With SCREEN_BENCH_WHERE set, the window thread's stack is sampled
// every 20 ms while it waits over 50 ms, and the stacks of each run's longest wait are printed.
#include "audiofile/settings.h"
#include "benchsupport/schedstat.h"
#include "benchsupport/stall_sampler.h"
#include "platform/screen/xconnection.h"
#include "platform/ui/hotkeys.h"
#include "playback/engine_setup.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/host.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cmath>
#include <csignal>
#include <dlfcn.h>

namespace fs = std::filesystem;

namespace {

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// What the process holds between runs: its threads, resident memory (MB) and open files
// (display connections among them). A recording that leaves something behind shows here.
struct Holdings {
    int threads = 0;
    double residentMb = 0;
    int files = 0;
};

Holdings Held() {
    Holdings h;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) h.threads = std::atoi(line.c_str() + 8);
        if (line.starts_with("VmRSS:")) h.residentMb = std::atof(line.c_str() + 6) / 1024.0;
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
         it.increment(ec))
        ++h.files;
    return h;
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// A w x h picture of the display's format whose pixel (x, y) is colour(x, y).
template <class Colour> XImage* Pattern(Display* d, int w, int h, Colour colour) {
    XImage* image = XCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, 0,
                                 static_cast<char*>(std::malloc(size_t(w) * h * 4)), unsigned(w),
                                 unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            XPutPixel(image, x, y, colour(x, y));
    return image;
}

// A still pattern with detail over the whole root window, so the encoder has work to do.
void PaintPattern(Display* d) {
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    XImage* image = Pattern(d, w, h, [](int x, int y) {
        return (unsigned long)((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    });
    XPutImage(d, DefaultRootWindow(d), DefaultGC(d, 0), image, 0, 0, 0, 0, unsigned(w),
              unsigned(h));
    XDestroyImage(image);
    XSync(d, False);
}

// A clock on the screen: the monotonic clock in hundredths of a second (modulo 2^16), in Gray
// code, as a row of 16 squares of 40 x 40 pixels at the top left, white for a one.
constexpr int kClockBits = 16, kClockSquare = 40;

int64_t MonotonicCs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           10;
}

void DrawClock(Display* d, GC white, GC black) {
    const unsigned value = unsigned(MonotonicCs() & 0xFFFF);
    const unsigned gray = value ^ (value >> 1);
    for (int i = 0; i < kClockBits; ++i)
        XFillRectangle(d, DefaultRootWindow(d), (gray >> (kClockBits - 1 - i)) & 1 ? white : black,
                       i * kClockSquare, 0, kClockSquare, kClockSquare);
}

// The clock's time in a decoded 8-bit grey picture of the screen at 1:1, in hundredths of a
// second.
unsigned ReadClock(const unsigned char* grey, int width) {
    unsigned gray = 0;
    for (int i = 0; i < kClockBits; ++i)
        gray = gray << 1 | unsigned(grey[size_t(kClockSquare / 2) * size_t(width) +
                                         size_t(i * kClockSquare + kClockSquare / 2)] > 128);
    unsigned value = 0;
    for (; gray; gray >>= 1)
        value ^= gray;
    return value;
}

// The seconds between a time of the clock and a hundredth of the monotonic clock (the clock
// wraps after 655 s; the difference is taken within half of that).
double ClockDifference(unsigned shown, int64_t at) {
    int diff = int(shown) - int(at & 0xFFFF);
    if (diff > 0x8000) diff -= 0x10000;
    if (diff < -0x8000) diff += 0x10000;
    return diff / 100.0;
}

double Seconds(const fs::path& file) {
    return std::atof(Output("ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=duration -of csv=p=0 '" +
                            file.string() + "'")
                         .c_str());
}

// What a viewer sees of a file, from the clock in every frame and the frames' times.
struct Seen {
    int frames = 0;
    double first = 0;       // the clock in the first frame, seconds after the press
    double last = 0;        // the clock in the last frame, seconds after the Stop press
    int heldSlots = 0;      // slots of the 30 a second that show the picture before them again
    double longestHold = 0; // the longest time one picture stays (to the next one that differs)
    double latest = 0;      // the most a frame's clock lies after its slot's time
    double holdAt = 0;      // the longest held picture's time in the file
    int holdFrames = 0;     // and its frames in the file (1: slots without a frame followed it)
    int backwards = 0;      // frames whose clock is earlier than the frame's before them
    double earliest = 0;    // the most a frame's clock lies before its slot's time
};

// The clock in every frame of a 1920 x 1080 file (the top rows, decoded by ffmpeg) and the
// frames' times (ffprobe), against the press at `pressCs` and the Stop press at `stopCs`.
bool ReadFrames(const fs::path& file, const fs::path& dir, int64_t pressCs, int64_t stopCs,
                Seen& seen) {
    const fs::path raw = dir / "clock.gray";
    const std::string decode = "ffmpeg -v error -y -i '" + file.string() +
                               "' -fps_mode passthrough -vf crop=640:40:0:0 -f rawvideo "
                               "-pix_fmt gray '" +
                               raw.string() + "'";
    if (std::system(decode.c_str()) != 0) return false;
    std::ifstream f(raw, std::ios::binary);
    const std::vector<unsigned char> grey((std::istreambuf_iterator<char>(f)), {});
    const size_t frame = size_t(640) * 40;
    std::vector<double> times;
    {
        std::istringstream lines(Output("ffprobe -v error -select_streams v:0 -show_entries "
                                        "frame=best_effort_timestamp_time -of csv=p=0 '" +
                                        file.string() + "'"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) times.push_back(std::atof(line.c_str()));
    }
    const size_t count = std::min(grey.size() / frame, times.size());
    if (count == 0) return false;
    seen.frames = int(count);
    std::vector<double> clock(count);
    for (size_t k = 0; k < count; ++k)
        clock[k] = ClockDifference(ReadClock(grey.data() + k * frame, 640), pressCs);
    seen.first = clock[0];
    seen.last = clock[count - 1] - double(stopCs - pressCs) / 100.0;
    const double end = Seconds(file);
    if (std::getenv("SCREEN_BENCH_FRAMES"))
        for (size_t k = 0; k < count; ++k)
            std::printf("          frame %3zu at %.3f s shows %.3f s\n", k, times[k], clock[k]);
    size_t runStart = 0;
    for (size_t k = 0; k < count; ++k) {
        // A slot's picture is late by what its clock lies after the slot's time.
        seen.latest = std::max(seen.latest, clock[k] - times[k]);
        seen.earliest = std::max(seen.earliest, times[k] - clock[k]);
        if (k > 0 && clock[k] < clock[k - 1]) ++seen.backwards;
        const double next = k + 1 < count ? times[k + 1] : std::max(end, times[k] + 1.0 / 30);
        // Slots without a frame of their own after this one.
        seen.heldSlots += std::max(0, int(std::lround((next - times[k]) * 30.0)) - 1);
        if (k > runStart && clock[k] == clock[k - 1]) ++seen.heldSlots; // the same picture again
        if (k + 1 == count || clock[k + 1] != clock[k]) {
            if (next - times[runStart] > seen.longestHold) {
                seen.longestHold = next - times[runStart];
                seen.holdAt = times[runStart];
                seen.holdFrames = int(k + 1 - runStart);
            }
            runStart = k + 1;
        }
    }
    return true;
}

// Moves a 480 x 270 block of another pattern over the screen and the pointer along with it,
// 60 times a second, and shows the clock, on a connection of its own until the process is
// killed. It runs in a process of its own, so neither recorder's CPU time counts it.
[[noreturn]] void MoveThings() {
    Display* d = Desktop::OpenConnection();
    if (!d) ::_exit(1);
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    const int bw = 480, bh = 270;
    XImage* block = Pattern(d, bw, bh, [](int x, int y) {
        return (unsigned long)((x * y) & 0xFF) << 16 | ((x * 5) & 0xFF) << 8 | ((y * 9) & 0xFF);
    });
    XGCValues values{};
    values.foreground = 0xFFFFFF;
    GC white = XCreateGC(d, DefaultRootWindow(d), GCForeground, &values);
    values.foreground = 0;
    GC black = XCreateGC(d, DefaultRootWindow(d), GCForeground, &values);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0;; ++step) {
        // The clock 250 times a second, the block and pointer every fourth time.
        if (step % 4) {
            DrawClock(d, white, black);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::microseconds(4000));
            continue;
        }
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int x = int((w - bw) * (0.5 + 0.5 * std::sin(t * 1.3)));
        const int y = int((h - bh) * (0.5 + 0.5 * std::sin(t * 0.9 + 1)));
        XPutImage(d, DefaultRootWindow(d), DefaultGC(d, 0), block, 0, 0, x, y, unsigned(bw),
                  unsigned(bh));
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x + bw / 2, y + bh / 2);
        DrawClock(d, white, black);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::microseconds(4000));
    }
}

int FramesIn(const fs::path& file) {
    return std::atoi(Output("ffprobe -v error -count_frames -select_streams v:0 "
                            "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                            file.string() + "'")
                         .c_str());
}

// Busy processes at the normal priority, each spinning on one core until it is stopped. They run
// in a session of their own, as a build started from another terminal does: where the kernel
// groups the scheduling by session (autogroup), the machine is shared between that session and
// the recorder's, as it is on a desktop; busy processes in the recorder's own session would
// each take as large a share of the session as the recorder's threads.
// They are forked by a small process made at the start, before the bench has drawn or recorded
// anything: a process forked later from the bench would share the bench's pages until it ends,
// and every page the recorder then writes would be copied first, a cost that grows with each
// run and that no recording made beside a build in another terminal pays.
class LoadMaker {
public:
    LoadMaker() {
        int ask[2], told[2];
        if (::pipe(ask) != 0 || ::pipe(told) != 0) return;
        maker_ = ::fork();
        if (maker_ == 0) {
            ::close(ask[1]);
            ::close(told[0]);
            ::setsid();
            std::vector<pid_t> busy;
            const auto stop = [&busy] {
                for (const pid_t p : busy)
                    kill(p, SIGKILL);
                for (const pid_t p : busy)
                    waitpid(p, nullptr, 0);
                busy.clear();
            };
            int count = 0;
            while (::read(ask[0], &count, sizeof count) == sizeof count) {
                stop();
                for (int i = 0; i < count; ++i) {
                    const pid_t p = ::fork();
                    if (p == 0) {
                        volatile double x = 1.0;
                        for (;;)
                            x = x * 1.0000001 + 1e-9;
                    }
                    if (p > 0) busy.push_back(p);
                }
                const char done = 1;
                if (::write(told[1], &done, 1) != 1) break;
            }
            stop();
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(told[1]);
        ask_ = ask[1];
        told_ = told[0];
    }
    ~LoadMaker() {
        if (ask_ >= 0) ::close(ask_);
        if (told_ >= 0) ::close(told_);
        if (maker_ > 0) waitpid(maker_, nullptr, 0);
    }
    LoadMaker(const LoadMaker&) = delete;
    LoadMaker& operator=(const LoadMaker&) = delete;

    // Runs `processes` busy processes from now on (0: none), the previous ones stopped.
    void Set(int processes) {
        if (ask_ < 0) return;
        char done = 0;
        if (::write(ask_, &processes, sizeof processes) == sizeof processes)
            (void)::read(told_, &done, 1);
    }

private:
    pid_t maker_ = -1;
    int ask_ = -1, told_ = -1;
};

LoadMaker* loadMaker = nullptr;

// The busy processes while it lives.
class Load {
public:
    explicit Load(int processes) : on_(processes > 0) {
        if (on_ && loadMaker) loadMaker->Set(processes);
    }
    ~Load() {
        if (on_ && loadMaker) loadMaker->Set(0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    bool on_;
};

// The machine's runnable threads ("procs_running" of /proc/stat), sampled every 100 ms on a
// thread of its own while it lives: their mean is the load a run saw.
class LoadSampler {
public:
    LoadSampler()
        : thread_([this] {
              while (!stop_.load()) {
                  std::ifstream stat("/proc/stat");
                  for (std::string word; stat >> word;)
                      if (word == "procs_running") {
                          int n = 0;
                          stat >> n;
                          sum_ += n;
                          ++samples_;
                          break;
                      }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~LoadSampler() { Stop(); }
    LoadSampler(const LoadSampler&) = delete;
    LoadSampler& operator=(const LoadSampler&) = delete;
    // The mean count of runnable threads so far (the sampler itself not counted).
    double Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return samples_ ? double(sum_) / samples_ - 1.0 : 0.0;
    }

private:
    std::atomic<bool> stop_{false};
    long sum_ = 0;
    int samples_ = 0;
    std::thread thread_;
};

// The reference: a minimal Qt window with the same 10 ms timer beside the load the caller keeps,
// for `seconds`. Its longest wait, running, queued; longest -1 when it could not be run.
struct Reference {
    double longest = -1, running = 0, queued = 0;
};
Reference RunReference(double seconds) {
    Reference r;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program =
        self.parent_path().parent_path().parent_path() / "shell" / "bench" / "minimal_window";
    char command[4096];
    std::snprintf(command, sizeof command, "'%s' -ticks %.3f 2>/dev/null", program.c_str(),
                  seconds);
    if (FILE* p = ::popen(command, "r")) {
        if (std::fscanf(p, "%lf %lf %lf", &r.longest, &r.running, &r.queued) != 3) r.longest = -1;
        ::pclose(p);
    }
    return r;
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

double LoadAverage() {
    std::ifstream f("/proc/loadavg");
    double one = 0;
    f >> one;
    return one;
}

} // namespace

int main(int argc, char** argv) {
    LoadMaker maker;
    loadMaker = &maker;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int load = argc > 3 ? std::max(0, std::atoi(argv[3])) : 40;
    const std::string preset = argc > 4 ? argv[4] : "veryfast";
    const fs::path dir = fs::temp_directory_path() / ("cmscreenbench-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // On the X server: the hot key's presses come as its events.
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The X server and the clock's program on every core, the recorder on the cores it was given.
    cpu_set_t given;
    CPU_ZERO(&given);
    sched_getaffinity(0, sizeof given, &given);
    {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int i = 0; i < int(std::thread::hardware_concurrency()) && i < CPU_SETSIZE; ++i)
            CPU_SET(i, &all);
        sched_setaffinity(0, sizeof all, &all);
    }
    // The X server; -noreset keeps it from starting over whenever its last client leaves.
    // SCREEN_BENCH_DISPLAY (":N") picks the display; otherwise the server picks a free one.
    const char* chosen = std::getenv("SCREEN_BENCH_DISPLAY");
    if (chosen) std::ofstream(dir / "display") << (chosen[0] == ':' ? chosen + 1 : chosen);
    const std::string start =
        chosen ? "Xvfb '" + std::string(chosen) +
                     "' -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 & echo $!"
               : "Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>'" +
                     (dir / "display").string() + "' >/dev/null 2>&1 & echo $!";
    const int xvfb = std::atoi(Output(start).c_str());
    std::string display;
    for (int i = 0; i < 100 && display.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream f(dir / "display");
        std::string n;
        if (f >> n) display = ":" + n;
    }
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + display.substr(1)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Display* d = Desktop::OpenConnection();
    PaintPattern(d);
    const pid_t mover = ::fork();
    if (mover == 0) MoveThings();
    sched_setaffinity(0, sizeof given, &given);

    QApplication app(argc, argv);
    InstallHotKeyHook();
    EngineHost host;
    SetEngineServices(&host);
    {
        BXRegistry reg(L"Screen Recorder");
        reg.WriteString(L"Folder", (dir / "ours").wstring());
        reg.WriteBool(L"AutoName", true); // the recording pressed while finishing, apart
        reg.WriteBool(L"AddToProject", false);
        reg.WriteString(L"Resolution", L"1080p (1920 x 1080 HD)");
        reg.WriteInteger(L"Bitrate", 15000);
    }
    const int due = int(seconds * 30 + 0.5);
    int autogroup = 0;
    {
        std::ifstream f("/proc/sys/kernel/sched_autogroup_enabled");
        f >> autogroup;
    }
    std::printf("screen recording, 1920x1080 at 30 fps for %.0f s (%d slots) beside %d busy "
                "processes in a session of their own, on %d of %d cores, scheduling grouped by "
                "session: %s\n",
                seconds, due, load, CPU_COUNT(&given), int(std::thread::hardware_concurrency()),
                autogroup ? "yes" : "no");
    const Holdings before = Held();
    std::printf("  before the runs: %d threads, %.0f MB resident, %d open files\n", before.threads,
                before.residentMb, before.files);
    std::printf("  run   slots  dropped  in file   %%dropped  frames  CPU s  ms/frame  "
                "faults/frame  cores   "
                "runnable  loadavg  | after: threads  MB  files\n");
    int worstDropped = 0;
    double worstShare = 0, oursCpuSum = 0;
    int oursFramesSum = 0, worstHeld = 0;
    double worstHold = 0, worstLast = -1e9, worstStop = 0;
    long faultsSum = 0;
    std::vector<double> oursWaits, referenceWaits;
    std::unique_ptr<StallSampler> stalls;
    if (std::getenv("SCREEN_BENCH_WHERE")) stalls = std::make_unique<StallSampler>();
    for (int run = 1; run <= runs; ++run) {
        int inFile = 0, said = 0, dropped = 0;
        double cpu = 0, wall = 0, runnable = 0, prepared = 0;
        int64_t pressCs = 0, stopCs = 0;
        double longestWait = 0, finishedAfter = 0;
        ThreadTimes waitSplit;
        Reference reference;
        std::chrono::steady_clock::time_point stopAt;
        int files = 0;
        bool whileFinishing = false;
        fs::path file;
        long faults = 0;
        {
            std::error_code gone;
            for (const auto& old : fs::directory_iterator(dir, gone)) // the previous run's files
                if (old.path().extension() == ".mp4") fs::remove(old.path(), gone);
            Load busy(load);
            LoadSampler sampler;
            TScreenRecorderForm form(nullptr);
            // Shown, as the program shows it before any press can reach it (its first showing is
            // not what a press waits for).
            form.show();
            // The dialog makes what a recording needs once it shows; the user presses after.
            const auto opened = std::chrono::steady_clock::now();
            while (!form.RecordingReady())
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            prepared =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
            const double cpu0 = CpuSeconds(RUSAGE_SELF);
            const long faults0 = MinorFaults();
            const auto t0 = std::chrono::steady_clock::now();
            // The presses, on every core: the start now, Stop SECONDS later, then Record and Stop
            // while the file is finished.
            std::atomic<bool> finishing{false}, pressesDone{false};
            bool pressedWhileFinishing = false;
            std::thread presser([&] {
                {
                    cpu_set_t all;
                    CPU_ZERO(&all);
                    for (int i = 0; i < int(std::thread::hardware_concurrency()) && i < CPU_SETSIZE;
                         ++i)
                        CPU_SET(i, &all);
                    sched_setaffinity(0, sizeof all, &all);
                }
                // Ctrl+Alt+R through XTest on a connection of this thread's: the press is made
                // when the server has it (the time read before the request is sent).
                Display* keys = Desktop::OpenConnection();
                using Fake = int (*)(Display*, unsigned, int, unsigned long);
                static void* const xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
                const auto fake =
                    xtst ? reinterpret_cast<Fake>(::dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
                const unsigned codes[] = {XKeysymToKeycode(keys, XK_Control_L),
                                          XKeysymToKeycode(keys, XK_Alt_L),
                                          XKeysymToKeycode(keys, XK_r)};
                const auto hotKey = [&] {
                    const int64_t at = MonotonicCs();
                    if (!fake) return at;
                    for (const unsigned code : codes)
                        fake(keys, code, True, 0);
                    XSync(keys, False);
                    for (int i = 2; i >= 0; --i)
                        fake(keys, codes[i], False, 0);
                    XSync(keys, False);
                    return at;
                };
                pressCs = hotKey();
                std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
                stopAt = std::chrono::steady_clock::now();
                stopCs = hotKey();
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!finishing.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (finishing.load()) {
                    hotKey();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    pressedWhileFinishing = finishing.load();
                    hotKey();
                }
                Desktop::CloseConnection(keys);
                pressesDone.store(true);
            });
            // A timer every 10 ms tells how soon the window answers, from the press to the end.
            std::chrono::steady_clock::time_point lastTick = t0;
            ThreadTimes lastTimes = CallingThreadTimes();
            if (stalls) {
                stalls->Clear();
                stalls->Tick();
            }
            QTimer answers;
            answers.setInterval(10);
            QObject::connect(&answers, &QTimer::timeout, [&] {
                const auto now = std::chrono::steady_clock::now();
                const double gap = std::chrono::duration<double>(now - lastTick).count();
                const ThreadTimes times = CallingThreadTimes();
                if (gap > longestWait) {
                    longestWait = gap;
                    waitSplit = {times.running - lastTimes.running,
                                 times.queued - lastTimes.queued};
                }
                lastTimes = times;
                lastTick = now;
                if (stalls) stalls->Tick();
                finishing.store(form.IsFinishing());
                if (file.empty() && form.IsRecording()) file = fs::path(form.RecordingPath());
            });
            answers.start();
            // The event loop sleeps between events, as the program's does; it ends once the
            // presses are made and nothing records or waits to, and the first file is complete.
            const auto until = t0 + std::chrono::duration<double>(seconds + 60);
            std::error_code ec;
            while ((!pressesDone.load() || form.IsRecording() || form.IsFinishing() ||
                    form.Elapsed->isVisible() || file.empty() || !fs::exists(file, ec)) &&
                   std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            presser.join();
            if (stalls) stalls->Pause();
            whileFinishing = pressedWhileFinishing;
            finishedAfter =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
            answers.stop();
            QApplication::processEvents();
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
            faults = MinorFaults() - faults0;
            faultsSum += faults;
            runnable = sampler.Stop();
            // The reference beside the same load, for as long as the run took.
            reference = RunReference(wall);
            said = form.FramesWritten();
            dropped = form.FramesDropped();
            inFile = FramesIn(file);
        }
        {
            std::error_code ec;
            for (const auto& made : fs::directory_iterator(dir, ec))
                files += made.path().extension() == ".mp4" ? 1 : 0;
        }
        // The screen's clock in every frame against the press, the slots and the Stop press, and
        // the file's length against the time between the presses.
        Seen seen;
        const bool clock = ReadFrames(file, dir, pressCs, stopCs, seen);
        const double length = Seconds(file);
        const double between = double(stopCs - pressCs) / 100.0;
        const double loadavg = LoadAverage();
        const Holdings after = Held();
        // The slots of the recording: the frames it wrote and the slots it said it dropped.
        const int slotCount = said + dropped;
        const double share = slotCount > 0 ? 100.0 * dropped / slotCount : 0.0;
        worstShare = std::max(worstShare, share);
        worstDropped = std::max(worstDropped, dropped);
        oursCpuSum += cpu;
        oursFramesSum += inFile;
        std::printf(
            "  %3d  %6d  %7d  %7d  %8.2f  %6d  %5.2f  %8.1f  %12.0f  %5.2f  %9.1f  %7.1f  |  %13d  "
            "%3.0f  %5d%s\n",
            run, slotCount, dropped, std::max(0, due - inFile), share, inFile, cpu,
            inFile > 0 ? cpu / inFile * 1000 : 0.0, inFile > 0 ? double(faults) / inFile : 0.0,
            cpu / wall, runnable, loadavg, after.threads, after.residentMb, after.files,
            inFile == said ? "" : "  (the file's frames differ from the count)");
        if (clock) {
            std::printf("        prepared in %.2f s before the press; first frame shows the screen "
                        "at %+.3f s from the press, the last at %+.3f s from the Stop press; "
                        "%.3f s long for %.3f s between the presses\n",
                        prepared, seen.first, seen.last, length, between);
            std::printf(
                "        held: %d of %d slots, longest picture %.3f s (at %.3f s, %d frames "
                "of it in the file), latest picture %.3f s after its slot, earliest %.3f s "
                "before it; %d frames show an earlier time than the frame before them\n",
                seen.heldSlots, int(std::lround(length * 30)), seen.longestHold, seen.holdAt,
                seen.holdFrames, seen.latest, seen.earliest, seen.backwards);
            worstHold = std::max(worstHold, seen.longestHold);
            worstHeld = std::max(worstHeld, seen.heldSlots);
            worstLast = std::max(worstLast, seen.last);
        } else {
            std::printf("        (the clock could not be read)\n");
        }
        std::printf("        the window waited at most %.3f s from the press to the end, all "
                    "done %.3f s after Stop; Record and Stop pressed while finishing: %s; "
                    "files: %d\n",
                    longestWait, finishedAfter, whileFinishing ? "yes" : "no (finished first)",
                    files);
        std::printf("        its longest wait: %.3f s running, %.3f s waiting for a processor, "
                    "%.3f s asleep; the minimal window's beside the same load for %.1f s: "
                    "%.3f s (%.3f running, %.3f waiting for a processor)\n",
                    waitSplit.running, waitSplit.queued,
                    std::max(0.0, longestWait - waitSplit.running - waitSplit.queued), wall,
                    reference.longest, reference.running, reference.queued);
        if (stalls) stalls->PrintLongest("QCoreApplication::processEvents");
        worstStop = std::max(worstStop, longestWait);
        oursWaits.push_back(longestWait);
        if (reference.longest >= 0) referenceWaits.push_back(reference.longest);
        std::fflush(stdout);
    }
    SetEngineServices(nullptr);
    std::printf("  ours, worst run: %d slots dropped (%.2f %%); %.1f ms CPU and %.0f page faults a "
                "frame\n",
                worstDropped, worstShare, oursFramesSum ? oursCpuSum / oursFramesSum * 1000 : 0.0,
                oursFramesSum ? double(faultsSum) / oursFramesSum : 0.0);
    std::printf("  ours, worst run: %d held slots, a picture held %.3f s, the last frame %+.3f s "
                "from the Stop press, the window waited %.3f s after Stop\n",
                worstHeld, worstHold, worstLast, worstStop);
    {
        const Spread ours = SpreadOf(oursWaits), minimal = SpreadOf(referenceWaits);
        std::printf("  the window's longest wait over the runs, min / median / max: ours %.3f / "
                    "%.3f / %.3f s, the minimal window's %.3f / %.3f / %.3f s; ratio of the "
                    "medians %.2f (goal: 0.2 s)\n",
                    ours.min, ours.median, ours.max, minimal.min, minimal.median, minimal.max,
                    minimal.median > 0 ? ours.median / minimal.median : 0.0);
    }

    // ffmpeg under the same load.
    int ref = 0, refDuplicates = 0, status = 0;
    double refCpu = 0, refWall = 0, refRunnable = 0;
    {
        Load busy(load);
        LoadSampler sampler;
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string ffmpeg =
            "ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i " +
            display + " -t " + std::to_string(seconds) + " -c:v libx264 -profile:v main -preset " +
            preset + " -b:v 15M -g 30 -pix_fmt yuv420p -progress '" + (dir / "progress").string() +
            "' '" + (dir / "ffmpeg.mp4").string() + "'";
        status = std::system(ffmpeg.c_str());
        refWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The busy processes are children too, but they are not waited for until the end of
        // this block: only ffmpeg's time counts.
        refCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
        refRunnable = sampler.Stop();
    }
    ref = FramesIn(dir / "ffmpeg.mp4");
    // ffmpeg keeps a constant rate by repeating a frame when the grab comes late: the last
    // "dup_frames" of its progress report says how many of its frames are repeats.
    {
        std::ifstream progress(dir / "progress");
        for (std::string line; std::getline(progress, line);)
            if (line.starts_with("dup_frames=")) refDuplicates = std::atoi(line.c_str() + 11);
    }
    if (mover > 0) {
        kill(mover, SIGTERM);
        waitpid(mover, nullptr, 0);
    }
    // Its repeats count the slots it filled with a copy, also those of frames it then dropped
    // again, so the sum is held to the slots.
    const int refMissing = std::min(due, std::max(0, due - ref) + refDuplicates);
    const double refShare = due > 0 ? 100.0 * refMissing / due : 0.0;
    std::printf("  ffmpeg (preset %s): %d frames, %d repeats, %d slots without a frame of their "
                "own (%.2f %%), %.2f s CPU in %.2f s (%.1f ms a distinct frame); runnable %.1f, "
                "loadavg %.1f%s\n",
                preset.c_str(), ref, refDuplicates, refMissing, refShare, refCpu, refWall,
                ref > refDuplicates ? refCpu / (ref - refDuplicates) * 1000 : 0.0, refRunnable,
                LoadAverage(), status == 0 ? "" : " (ffmpeg failed)");
    std::printf("  worst share dropped, ours / ffmpeg: %.2f %% / %.2f %%\n", worstShare, refShare);

    Desktop::CloseConnection(d);
    if (xvfb > 0) kill(xvfb, SIGTERM);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
