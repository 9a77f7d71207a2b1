// The audio recorder's Record and Stop presses on the window thread, for each file type the
// window offers that this machine can write (WAV, and MP3 with the encoder library beside the
// editor), quiet and beside LOAD busy processes: for each press the time the click took on the
// window thread (wall), the window thread's own processor time in it and its time waiting for a
// processor (schedstat), and how long until the file is finished after the Stop. Beside each
// pair of presses, under the same load, the reference: a click on a plain button of a plain
// window in the same process. The input is the loopback of the default sink (a PulseAudio
// server must answer). A plain program:
// audio_record_bench [RUNS [LOAD [BINARY_DIR]]]; BINARY_DIR is the build folder (for the MP3
// encoder library; without it MP3 is left out).
#include "audiofile/formats/mpeg.h"
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "audiofile/settings.h"
#include "benchsupport/schedstat.h"
#include "platform/base/text.h"
#include "playback/ui/audio_recorder_form.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RunFor(double seconds) {
    const double until = Now() + seconds;
    while (Now() < until) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Press {
    double wall = 0, cpu = 0, queued = 0;
};

template <class Click> Press Timed(Click click) {
    const ThreadTimes t0 = CallingThreadTimes();
    const double c0 = ThreadCpu(), w0 = Now();
    click();
    Press p;
    p.wall = Now() - w0;
    p.cpu = ThreadCpu() - c0;
    p.queued = CallingThreadTimes().queued - t0.queued;
    return p;
}

std::vector<pid_t> StartLoad(int n) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void StopLoad(std::vector<pid_t>& pids) {
    for (pid_t p : pids)
        kill(p, SIGKILL);
    for (pid_t p : pids)
        waitpid(p, nullptr, 0);
    pids.clear();
}

struct Row {
    std::vector<double> recordWall, recordCpu, recordQueued, stopWall, stopCpu, finish, refWall;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int load = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string bin = argc > 3 ? argv[3] : "";
    const fs::path dir =
        fs::temp_directory_path() / ("audio_record_bench." + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    QApplication app(argc, argv);
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    std::vector<std::wstring> types = {L".WAV"};
    if (!bin.empty()) {
        SetLameLibraryPath(Text::FromUtf8(bin + "/shell/liblame_enc.so"));
        if (FindLameLibrary()) types.push_back(L".MP3");
    }
    QWidget plain;
    auto* button = new QPushButton(QStringLiteral("Press"), &plain);
    QObject::connect(button, &QPushButton::clicked, [] {});
    plain.show();

    std::printf("%d runs a type; load %d busy processes then none\n", runs, load);
    std::printf("%-5s %-5s | %-27s | %-18s | %-8s | %-14s\n", "load", "type",
                "Record: wall med/max, cpu med", "Stop: wall med/max", "finish", "plain click");
    for (const int busy : {0, load}) {
        for (const std::wstring& type : types) {
            BXRegistry reg(L"Audio Recorder");
            reg.WriteString(L"Folder", (dir / "Take").wstring());
            reg.WriteBool(L"AutoName", false);
            reg.WriteString(L"Type", type);
            Row row;
            int failed = 0;
            {
                TAudioRecorderForm form(nullptr);
                for (int i = 0; i < form.Input->count(); ++i)
                    if (form.Input->itemText(i).startsWith(QStringLiteral("LOOPBACK ")))
                        form.Input->setCurrentIndex(i);
                form.show();
                RunFor(1.0);
                for (int run = 0; run < runs; ++run) {
                    for (const auto& e : fs::directory_iterator(dir))
                        if (e.path().filename().string().starts_with("Take")) fs::remove(e.path());
                    std::vector<pid_t> pids = StartLoad(busy);
                    RunFor(0.3);
                    const Press rec =
                        Timed([&] { QTest::mouseClick(form.Record, Qt::LeftButton); });
                    if (!form.IsRecording()) {
                        ++failed;
                        StopLoad(pids);
                        continue;
                    }
                    RunFor(0.5);
                    const Press stop =
                        Timed([&] { QTest::mouseClick(form.Record, Qt::LeftButton); });
                    const double stopped = Now();
                    while (form.IsRecording() && Now() < stopped + 20)
                        RunFor(0.005);
                    const double finished = Now() - stopped;
                    const Press ref = Timed([&] { QTest::mouseClick(button, Qt::LeftButton); });
                    StopLoad(pids);
                    row.recordWall.push_back(rec.wall);
                    row.recordCpu.push_back(rec.cpu);
                    row.recordQueued.push_back(rec.queued);
                    row.stopWall.push_back(stop.wall);
                    row.stopCpu.push_back(stop.cpu);
                    row.finish.push_back(finished);
                    row.refWall.push_back(ref.wall);
                    RunFor(0.2);
                }
                form.hide();
            }
            std::printf("%-5d %-5ls | %6.1f / %6.1f ms, %5.2f ms | %6.1f / %6.1f ms | %6.0f ms | "
                        "%5.1f / %5.1f ms%s\n",
                        busy, type.c_str(), Median(row.recordWall) * 1e3, Max(row.recordWall) * 1e3,
                        Median(row.recordCpu) * 1e3, Median(row.stopWall) * 1e3,
                        Max(row.stopWall) * 1e3, Median(row.finish) * 1e3,
                        Median(row.refWall) * 1e3, Max(row.refWall) * 1e3,
                        failed ? (" (" + std::to_string(failed) + " did not start)").c_str() : "");
            std::printf(
                "      (Record: waiting for a processor med %.1f ms; Stop cpu med %.2f ms)\n",
                Median(row.recordQueued) * 1e3, Median(row.stopCpu) * 1e3);
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
