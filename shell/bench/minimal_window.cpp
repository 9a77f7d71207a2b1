// The reference side of the start-up benchmark: the least a Qt Widgets program does to show a
// titled window. With -ticks SECONDS it is the reference of the add benchmark instead: a timer
// of the window due every 10 ms for that long (from 0.5 s after its event loop starts, so that
// a process just started is not what is timed), then the longest time the window waited printed
// as "longest running queued" (seconds; the window thread's time on a processor and waiting for
// one during that wait, from its schedstat), and it ends.
#include "benchsupport/schedstat.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {} // namespace

int main(int argc, char** argv) {
    double ticks = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-ticks")) ticks = std::atof(argv[i + 1]);
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setGeometry(150, 150, 1000, 600);
    window.show();
    if (ticks <= 0) return QApplication::exec();
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    ThreadTimes lastTimes = CallingThreadTimes();
    double longest = 0;
    ThreadTimes split;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        const ThreadTimes t = CallingThreadTimes();
        if (gap > longest) {
            longest = gap;
            split = {t.running - lastTimes.running, t.queued - lastTimes.queued};
        }
        lastTimes = t;
        last = now;
    });
    QTimer::singleShot(500, &app, [&] {
        last = Clock::now();
        lastTimes = CallingThreadTimes();
        timer.start();
        QTimer::singleShot(int(ticks * 1000), &app, &QApplication::quit);
    });
    QApplication::exec();
    std::printf("%.6f %.6f %.6f\n", longest, split.running, split.queued);
    return 0;
}
