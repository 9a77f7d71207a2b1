// Dialog opening speed, offscreen: for every settings dialog of the editor, the milliseconds from
// the start of its constructor to its first painted frame (first open of the run, then the
// median of further opens), next to a plain QDialog with four labelled fields and three buttons
// built and shown the same way, and the ratio. The goal is under 100 ms for every dialog; the
// slowest is printed last. Run: dialogs_bench (sox makes the audio section's file when present).
#include "audiofile/plugin/bap.h"
#include "audiofile/video.h"
#include "effects/ui/effectsettinglistform.h"
#include "platform/ui/msgbox.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/overlaysection.h"
#include "project/speechsection.h"
#include "project/track.h"
#include "shell/bench/benchwindow.h"
#include "shell/dialogs/audiosettingsform.h"
#include "shell/dialogs/collectform.h"
#include "shell/dialogs/configform.h"
#include "shell/dialogs/gridform.h"
#include "shell/dialogs/moveform.h"
#include "shell/dialogs/overlayform.h"
#include "shell/dialogs/projectoptionsform.h"
#include "shell/dialogs/sectionoptionsform.h"
#include "shell/dialogs/snapshotform.h"
#include "shell/dialogs/trackoptionsform.h"
#include "shell/dialogs/videosettingsform.h"
#include "shell/mainform.h"
#include "shell/startup.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the paint events a window gets.
class PaintWatch : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The processor time of this thread, in milliseconds: the machine's load does not count.
double ThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Times {
    double wall = 0;
    double cpu = 0;
};

// Milliseconds from calling `make` to the first paint of the window it returns.
Times OpenOnce(const std::function<QWidget*()>& make) {
    const double c0 = ThreadMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<QWidget> w(make());
    PaintWatch watch;
    w->installEventFilter(&watch);
    w->show();
    for (int i = 0; i < 1000 && watch.paints == 0; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    Times t;
    t.wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = ThreadMs() - c0;
    w->removeEventFilter(&watch);
    w->hide();
    return t;
}

struct Result {
    std::string name;
    Times first;
    Times median;
};

Result Measure(const std::string& name, const std::function<QWidget*()>& make) {
    Result r;
    r.name = name;
    r.first = OpenOnce(make);
    std::vector<double> wall, cpu;
    for (int i = 0; i < 7; ++i) {
        const Times t = OpenOnce(make);
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    r.median = {wall[wall.size() / 2], cpu[cpu.size() / 2]};
    return r;
}

QWidget* PlainDialog(QWidget* owner) {
    auto* d = new QDialog(owner);
    auto* form = new QFormLayout(d);
    for (const char* label : {"Title:", "Location:", "From:", "To:"})
        form->addRow(QString::fromLatin1(label), new QLineEdit(d));
    form->addRow(new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, d));
    return d;
}

template <class T> struct Released {
    void operator()(T* p) const {
        if (p) p->Release();
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path home = PrepareBenchHome("clipmere_dialogs_bench");
    QApplication app(argc, argv);
    TCMMainForm* form = ShowBenchWindow({1280, 800});

    // Sections for the section dialogs.
    const std::filesystem::path wav = home / "bench.wav";
    if (!std::filesystem::exists(wav)) {
        const std::string sox =
            "sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 3 sine 440 2>/dev/null";
        if (std::system(sox.c_str()) != 0) std::fprintf(stderr, "sox failed: no audio section\n");
    }
    Track* track = TrackList().front();
    AudioSection* audio = nullptr;
    if (std::filesystem::exists(wav)) {
        audio = new AudioSection(wav.wstring(), L"");
        track->InsertSection(audio, 0);
    }
    auto* speech = new SpeechSection();
    track->InsertSection(speech, 50'000'000);
    auto* overlay = new OverlaySection(L"Overlay", 50'000'000, 960, 540);
    track->InsertSection(overlay, 200'000'000);
    std::unique_ptr<Bap::AudioFile, Released<Bap::AudioFile>> audioWriter(
        CreateAudioFuseWriter(L"bench.wav"));
    std::unique_ptr<Bvid::VideoFile, Released<Bvid::VideoFile>> videoWriter(
        CreateVideoWriter(L"bench.mp4"));

    // Qt's own first-use work (fonts, style) is done once before anything is timed.
    OpenOnce([form] { return PlainDialog(form); });
    std::vector<Result> results;
    const Result plain = Measure("plain QDialog (reference)", [form] { return PlainDialog(form); });
    const auto add = [&](const char* name, std::function<QWidget*()> make) {
        results.push_back(Measure(name, make));
    };
    add("Project Options", [form] { return new TProjectOptionsForm(form); });
    add("Grid Settings", [form] { return new TGridForm(form); });
    add("Move", [form] { return new TMoveForm(form); });
    add("Move Marker", [form] { return new TMoveMarkerForm(form); });
    add("Space Equally", [form] { return new TSpaceEquallyForm(form); });
    add("Overlay Settings", [form, overlay] { return new TOverlayOptionsForm(overlay, form); });
    add("Track Settings", [form] { return new TTrackOptionsForm(form, nullptr); });
    add("Collect All Files In Project", [form] { return new TCollectForm(form); });
    if (audioWriter)
        add("Audio Settings",
            [form, &audioWriter] { return new TAudioSettingsForm(form, *audioWriter); });
    if (videoWriter)
        add("Video Settings",
            [form, &videoWriter] { return new TVideoSettingsForm(form, *videoWriter); });
    add("Snapshot Settings", [form] { return new TSnapshotSettingsForm(form); });
    if (audio) {
        add("Video Section Settings",
            [form, audio] { return new TVideoSectionOptionsForm(*audio, form); });
        add("Audio Section Settings",
            [form, audio] { return new TAudioSectionOptionsForm(*audio, form); });
    }
    add("Speech Section Settings",
        [form, speech] { return new TSpeechSectionOptionsForm(*speech, form); });
    add("Effect Setting List", [form] { return new TEffectSettingListForm(form); });
    add("Configure Clipmere", [form] { return new TConfigForm(form); });

    // Wall time is what the user waits; processor time shows the dialog's own work when the
    // machine is busy with other things. The ratio compares processor medians.
    std::printf("%-30s %18s %18s %7s\n", "", "first open", "median open", "");
    std::printf("%-30s %9s %8s %9s %8s %7s\n", "dialog", "wall ms", "cpu ms", "wall ms", "cpu ms",
                "ratio");
    const auto row = [&](const Result& r, const char* note) {
        std::printf("%-30s %9.2f %8.2f %9.2f %8.2f %7.1f%s\n", r.name.c_str(), r.first.wall,
                    r.first.cpu, r.median.wall, r.median.cpu, r.median.cpu / plain.median.cpu,
                    note);
    };
    row(plain, "");
    const Result* slowest = nullptr;
    for (const Result& r : results) {
        row(r, r.first.wall >= 100 ? "  over 100 ms" : "");
        if (!slowest || r.first.wall > slowest->first.wall) slowest = &r;
    }
    if (slowest)
        std::printf("slowest first open: %s, %.2f ms wall, %.2f ms cpu (goal under 100 ms: %s)\n",
                    slowest->name.c_str(), slowest->first.wall, slowest->first.cpu,
                    slowest->first.wall < 100 ? "met" : "NOT met");
    FreeMainForm();
    return 0;
}
