// Opening the screen recorder from a menu, on a loaded machine: for each output size stored
// (2160p and 1080p) and each run, the dialog's menu item is pressed through XTest (from a thread
// of its own, on a connection of its own) and the benchmark prints
//  - the paint delay: from the press (its release, which triggers the item) until the dialog's
//    first paint has ended;
//  - the editor's processor time from the press until the recording is prepared (what a Record
//    press needs is ready), and until a second later;
//  - the growth of the resident memory (VmRSS) from before the press until a second after the
//    recording is prepared;
//  - the Record press's answer: from the press of the dialog's Record button (through XTest)
//    until the window has handled it, and whether the recording was running then (not
//    "Preparing..."); the recording is stopped a second later, its file finished and the dialog
//    closed;
// beside the reference: a plain dialog (a label and a button) opened from the same menu in the
// same process under the same load (its paint delay, processor time and memory).
// LOAD busy processes spin at the normal priority in a session of their own for the whole run
// (forked before anything is drawn). Run under an X server with the editor's threads on the cores
// to measure, e.g. taskset -c 0,1 xvfb-run -a -s "-screen 0 1920x1080x24"
//   screen_recorder_open_bench [RUNS [LOAD]]
// (defaults: 3 runs, 20 busy processes).
#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "playback/engine_setup.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/host.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Busy processes in a session of their own, spinning until the benchmark ends.
std::vector<pid_t> StartLoad(int processes) {
    std::vector<pid_t> busy;
    for (int i = 0; i < processes; ++i) {
        const pid_t p = ::fork();
        if (p == 0) {
            ::setsid();
            // Ends with the benchmark, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (p > 0) busy.push_back(p);
    }
    return busy;
}

// Clicks through XTest on a connection of its own; the time is that of the release's flush.
class Clicker {
public:
    Clicker() {
        display_ = XOpenDisplay(nullptr);
        void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (xtst) {
            button_ = reinterpret_cast<Button>(::dlsym(xtst, "XTestFakeButtonEvent"));
            motion_ = reinterpret_cast<Motion>(::dlsym(xtst, "XTestFakeMotionEvent"));
        }
    }
    ~Clicker() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool Up() const { return display_ && button_ && motion_; }
    Clock::time_point Click(QPoint at) {
        motion_(display_, -1, at.x(), at.y(), 0);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        button_(display_, 1, True, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        button_(display_, 1, False, 0);
        XFlush(display_);
        return Clock::now();
    }

private:
    using Button = int (*)(Display*, unsigned, int, unsigned long);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    Display* display_ = nullptr;
    Button button_ = nullptr;
    Motion motion_ = nullptr;
};

// Runs `call` on the window thread and waits for it.
void OnWindow(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            call();
            done = true;
        },
        Qt::QueuedConnection);
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits (on the driver's thread) until `ready` answers true on the window thread.
bool WaitFor(const std::function<bool()>& ready, double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        bool yes = false;
        OnWindow([&] { yes = ready(); });
        if (yes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Notes the end of a dialog's first paint: the first paint event of a new top-level dialog, and
// the end of that round of painting (a zero timer queued behind it).
class PaintWatch : public QObject {
public:
    std::atomic<bool> painted{false};
    Clock::time_point paintedAt;
    double cpuAtPaint = 0;
    QDialog* dialog = nullptr;
    void Reset() {
        painted = false;
        dialog = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !dialog && !painted) {
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                if (auto* d = qobject_cast<QDialog*>(w->window())) {
                    dialog = d;
                    QTimer::singleShot(0, this, [this] {
                        paintedAt = Clock::now();
                        cpuAtPaint = CpuSeconds();
                        painted = true;
                    });
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Notes when the window has handled a release of the left button on a widget.
class ReleaseWatch : public QObject {
public:
    std::atomic<bool> handled{false};
    Clock::time_point handledAt;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && !handled)
            QTimer::singleShot(0, this, [this] {
                handledAt = Clock::now();
                handled = true;
            });
        return false;
    }
};

struct Opening {
    double paint = -1;       // seconds from the press to the end of the first paint
    double cpuToPaint = 0;   // processor seconds until then
    double cpuToReady = 0;   // until the recording is prepared (the reference: until painted)
    double cpuSettled = 0;   // until a second after that
    double ready = -1;       // seconds from the press until the recording is prepared
    double memoryMb = 0;     // resident growth until a second after it is prepared
    double pressAnswer = -1; // the Record press's answer, seconds
    bool recording = false;  // the press started the recording at once
    // The press and the end of the first paint on the steady clock (CLOCK_MONOTONIC), in
    // seconds: to pick a profiler's samples (perf record -k mono) of the opening.
    double pressedAt = 0, paintedAt = 0;
};

double Monotonic(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int load = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const std::vector<pid_t> busy = StartLoad(load);
    const fs::path dir = fs::temp_directory_path() / ("cmopenbench-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        EngineHost host;
        SetEngineServices(&host);
        {
            BXRegistry reg(L"Screen Recorder");
            reg.WriteString(L"Folder", (dir / "Cap").wstring());
            reg.WriteBool(L"AutoName", true);
            reg.WriteBool(L"AddToProject", false);
        }
        QMainWindow window;
        window.setGeometry(40, 40, 900, 600);
        QMenu menu(QStringLiteral("Record"), &window);
        QAction* screen = menu.addAction(QStringLiteral("Screen..."));
        QAction* plain = menu.addAction(QStringLiteral("Plain dialog..."));
        QObject::connect(screen, &QAction::triggered, &window, [&window] {
            QTimer::singleShot(0, &window, [&window] { ShowScreenRecorder(&window); });
        });
        QObject::connect(plain, &QAction::triggered, &window, [&window] {
            QTimer::singleShot(0, &window, [&window] {
                QDialog dialog(&window);
                dialog.setWindowTitle(QStringLiteral("Plain"));
                auto* layout = new QVBoxLayout(&dialog);
                layout->addWidget(new QLabel(QStringLiteral("A plain dialog"), &dialog));
                auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
                layout->addWidget(close);
                QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
                dialog.resize(300, 120);
                dialog.exec();
            });
        });
        window.show();
        PaintWatch paints;
        app.installEventFilter(&paints);

        std::thread driver([&] {
            Clicker clicker;
            if (!clicker.Up()) {
                std::fprintf(stderr, "no X server with XTest\n");
                result = 1;
                OnWindow([] { QApplication::quit(); });
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            // Opens the dialog of `item` from the menu; fills in what the opening cost.
            const auto open = [&](QAction* item, Opening& o) {
                QPoint at;
                OnWindow([&] { menu.popup(window.mapToGlobal(QPoint(20, 20))); });
                WaitFor([&] { return menu.isVisible(); }, 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                OnWindow([&] {
                    paints.Reset();
                    at = menu.mapToGlobal(menu.actionGeometry(item).center());
                });
                const double rssBefore = ResidentMb();
                const double cpuBefore = CpuSeconds();
                const Clock::time_point pressed = clicker.Click(at);
                WaitFor([&] { return paints.painted.load(); }, 60);
                o.paint = Seconds(pressed, paints.paintedAt);
                o.pressedAt = Monotonic(pressed);
                o.paintedAt = Monotonic(paints.paintedAt);
                o.cpuToPaint = paints.cpuAtPaint - cpuBefore;
                QDialog* dialog = paints.dialog;
                auto* form = dynamic_cast<TScreenRecorderForm*>(dialog);
                if (form) {
                    WaitFor([&] { return form->RecordingReady(); }, 60);
                    o.ready = Seconds(pressed, Clock::now());
                } else {
                    o.ready = o.paint;
                }
                o.cpuToReady = CpuSeconds() - cpuBefore;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                o.cpuSettled = CpuSeconds() - cpuBefore;
                o.memoryMb = ResidentMb() - rssBefore;
                return dialog;
            };
            const char* sizes[] = {"2160p (3840 x 2160, UHD)", "1080p (1920 x 1080 HD)"};
            std::vector<std::vector<Opening>> ours(2), plainRuns(2);
            for (int size = 0; size < 2; ++size) {
                OnWindow([&] {
                    BXRegistry reg(L"Screen Recorder");
                    reg.WriteString(L"Resolution", Text::FromUtf8(sizes[size]));
                });
                for (int run = 0; run < runs; ++run) {
                    Opening o;
                    QDialog* dialog = open(screen, o);
                    auto* form = dynamic_cast<TScreenRecorderForm*>(dialog);
                    if (form) {
                        // The Record press, through the X server.
                        ReleaseWatch releases;
                        releases.moveToThread(qApp->thread());
                        QPoint at;
                        OnWindow([&] {
                            form->Record->installEventFilter(&releases);
                            at = form->Record->mapToGlobal(form->Record->rect().center());
                        });
                        const Clock::time_point pressed = clicker.Click(at);
                        WaitFor([&] { return releases.handled.load(); }, 60);
                        o.pressAnswer = Seconds(pressed, releases.handledAt);
                        OnWindow([&] { o.recording = form->IsRecording(); });
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                        WaitFor([&] { return form->IsRecording(); }, 10);
                        clicker.Click(at);
                        WaitFor([&] { return !form->IsRecording() && !form->IsFinishing(); }, 60);
                        OnWindow([&] { form->Record->removeEventFilter(&releases); });
                    }
                    OnWindow([&] {
                        if (form)
                            form->OkButton()->click();
                        else
                            dialog->accept();
                    });
                    WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 30);
                    ours[size].push_back(o);
                    Opening p;
                    QDialog* reference = open(plain, p);
                    OnWindow([&] { reference->accept(); });
                    WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 30);
                    plainRuns[size].push_back(p);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
            }
            std::printf("Opening the screen recorder from its menu beside %d busy processes "
                        "(%d runs each)\n",
                        load, runs);
            std::printf("%-6s %-10s %9s %9s %9s %9s %9s %9s %9s\n", "size", "dialog", "paint s",
                        "cpu@paint", "ready s", "cpu@ready", "cpu+1s", "rss MB", "press s");
            for (int size = 0; size < 2; ++size) {
                for (int run = 0; run < runs; ++run) {
                    const Opening& o = ours[size][size_t(run)];
                    const Opening& p = plainRuns[size][size_t(run)];
                    std::printf("%-6.5s %-10s %9.3f %9.3f %9.3f %9.3f %9.3f %9.1f %9.3f%s\n",
                                sizes[size], "recorder", o.paint, o.cpuToPaint, o.ready,
                                o.cpuToReady, o.cpuSettled, o.memoryMb, o.pressAnswer,
                                o.recording ? "" : " (not recording at once)");
                    std::printf("%-6.5s %-10s %9.3f %9.3f %9s %9s %9.3f %9.1f\n", sizes[size],
                                "plain", p.paint, p.cpuToPaint, "", "", p.cpuSettled, p.memoryMb);
                }
            }
            // The medians, ours beside the plain dialog's.
            std::printf("medians of %d runs\n", runs);
            for (int size = 0; size < 2; ++size) {
                const auto median = [&](const std::vector<Opening>& all, auto field) {
                    std::vector<double> v;
                    for (const Opening& o : all)
                        v.push_back(field(o));
                    return Median(v);
                };
                const auto& o = ours[size];
                const auto& p = plainRuns[size];
                std::printf("%-6.5s %-10s %9.3f %9.3f %9.3f %9.3f %9.3f %9.1f %9.3f\n", sizes[size],
                            "recorder", median(o, [](const Opening& x) { return x.paint; }),
                            median(o, [](const Opening& x) { return x.cpuToPaint; }),
                            median(o, [](const Opening& x) { return x.ready; }),
                            median(o, [](const Opening& x) { return x.cpuToReady; }),
                            median(o, [](const Opening& x) { return x.cpuSettled; }),
                            median(o, [](const Opening& x) { return x.memoryMb; }),
                            median(o, [](const Opening& x) { return x.pressAnswer; }));
                std::printf("%-6.5s %-10s %9.3f %9.3f %9s %9s %9.3f %9.1f\n", sizes[size], "plain",
                            median(p, [](const Opening& x) { return x.paint; }),
                            median(p, [](const Opening& x) { return x.cpuToPaint; }), "", "",
                            median(p, [](const Opening& x) { return x.cpuSettled; }),
                            median(p, [](const Opening& x) { return x.memoryMb; }));
            }
            // For a profiler's record of the same run: each opening's press and paint.
            for (int size = 0; size < 2; ++size)
                for (int run = 0; run < runs; ++run) {
                    const Opening& o = ours[size][size_t(run)];
                    const Opening& p = plainRuns[size][size_t(run)];
                    std::fprintf(stderr, "timeline %-5.5s recorder %d %.6f %.6f tid %d\n",
                                 sizes[size], run, o.pressedAt, o.paintedAt, int(getpid()));
                    std::fprintf(stderr, "timeline %-5.5s plain %d %.6f %.6f tid %d\n", sizes[size],
                                 run, p.pressedAt, p.paintedAt, int(getpid()));
                }
            OnWindow([] { QApplication::quit(); });
        });
        app.exec();
        driver.join();
        SetEngineServices(nullptr);
    }
    for (const pid_t p : busy)
        ::kill(p, SIGKILL);
    for (const pid_t p : busy)
        ::waitpid(p, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}
