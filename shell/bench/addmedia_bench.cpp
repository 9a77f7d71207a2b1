// The window's longest wait while long files are added through each road that adds media, on a
// busy machine: for the runs LOAD busy processes spin on every core at the normal priority. Each
// file goes in through the roads a user takes: a finished recording handed over by a recorder
// (through the program's host, as "Add to project after recording" does), a drop of the file on
// the tracks, and Add File with the file chosen in its dialog; and, for comparison, the add made
// whole on the window thread (the files opened there) as every road made it before. A timer of
// the window due every 10 ms tells the longest time it waited, from the ask until the file is on
// the track (its sections placed as one undo step, which is then undone).
// Usage: addmedia_bench [-load N] [-runs N] FILE...
#include "platform/base/text.h"
#include "project/host.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/startup.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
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

size_t SectionCount() {
    size_t n = 0;
    for (const Track* t : TrackList())
        n += t->Sections().size();
    return n;
}

struct Figures {
    double longestWait = 0, placedAfter = 0;
    size_t added = 0;
};

// Asks (from the event loop) and runs the loop until the sections are placed and nothing is
// left to open, timing the gaps between the ticks of a 10 ms timer.
Figures Measure(const std::function<void()>& ask) {
    const size_t before = SectionCount();
    Figures f;
    auto last = Clock::now();
    const auto start = last;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        f.longestWait = std::max(f.longestWait, std::chrono::duration<double>(now - last).count());
        last = now;
    });
    ticks.start();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        ask();
        asked = true;
    });
    const auto until = start + std::chrono::seconds(120);
    while ((!asked || SectionCount() == before || MediaAddsPending()) && Clock::now() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    f.placedAfter = std::chrono::duration<double>(Clock::now() - start).count();
    // The last gap, up to the placing.
    f.longestWait =
        std::max(f.longestWait, std::chrono::duration<double>(Clock::now() - last).count());
    ticks.stop();
    f.added = SectionCount() - before;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int load = 0, runs = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-load") && i + 1 < argc)
            load = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: addmedia_bench [-load N] [-runs N] FILE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->FirstIdlePending = false;
    form->resize(1280, 720);
    form->show();
    QApplication::processEvents();
    std::printf("adding files on a machine with %d busy processes on %u cores, %d runs each; the "
                "window's longest wait (s) / placed after (s), worst of the runs\n",
                load, std::thread::hardware_concurrency(), runs);
    for (const std::string& name : files) {
        const std::wstring file = Text::FromUtf8(name);
        std::printf("%s\n", name.c_str());
        struct Road {
            const char* name;
            std::function<void()> ask;
        };
        const std::vector<Road> roads = {
            {"on the window thread (as before)", [file] { AddMediaFiles(file, -1); }},
            {"recording handed over", [file] { UserInterface().AddMediaFiles({file}); }},
            {"dropped on the tracks",
             [file, form] {
                 QMimeData mime;
                 mime.setUrls({QUrl::fromLocalFile(QString::fromStdWString(file))});
                 const QPointF at(20, 20);
                 QDropEvent drop(at, Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(form->TrackView, &drop);
             }},
            {"Add File", [file, form] {
                 SetFileDialogHookForTesting(
                     [file](const QString&, const QString&, const QString&) {
                         return QStringList{QString::fromStdWString(file)};
                     });
                 form->UpdateCommandStates();
                 form->Action(QStringLiteral("ActionTrackAddFile"))->trigger();
             }}};
        for (const Road& road : roads) {
            Figures worst;
            for (int run = 0; run < runs; ++run) {
                Figures f;
                {
                    Load busy(load);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    f = Measure(road.ask);
                }
                if (f.added == 0) std::printf("    (nothing was added)\n");
                worst.longestWait = std::max(worst.longestWait, f.longestWait);
                worst.placedAfter = std::max(worst.placedAfter, f.placedAfter);
                PerformUndo();
                form->UpdateStatus();
                QApplication::processEvents();
            }
            std::printf("  %-34s %6.3f / %6.3f\n", road.name, worst.longestWait, worst.placedAfter);
            std::fflush(stdout);
        }
    }
    SetFileDialogHookForTesting(nullptr);
    FreeMainForm();
    return 0;
}
