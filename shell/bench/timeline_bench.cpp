// Timeline painting speed: a project of 100 tracks of 200 audio sections each (peaks present)
// in the main window at 1920 x 1080, offscreen. Prints the milliseconds of a full repaint of
// the track view, of a horizontal scroll by 100 px (view change, relayout and repaint), and of
// one move event of a section drag; each next to the time of filling the same image once with
// QPainter, and the ratio.
#include "platform/ui/msgbox.h"
#include "project/audiosection.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/startup.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/timeline.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// An audio section whose peaks are already there (a sine-like envelope), without a file.
class PeakedSection : public AudioSection {
public:
    explicit PeakedSection(Ticks length) {
        rate_ = 44100;
        channels_ = 2;
        SetMediaLength(length);
        SetRange(0, length);
        const int64_t blocks = length / 100'000 + 2;
        peaks_ = std::make_unique<PeakEntry[]>(size_t(blocks * channels_));
        for (int64_t b = 0; b < blocks; ++b)
            for (int c = 0; c < channels_; ++c) {
                const float v = float(0.2 + 0.7 * std::fabs(std::sin(double(b) * 0.05 + c)));
                peaks_[size_t(b * channels_ + c)] = PeakEntry{-v, v};
            }
        peakCount_ = blocks * channels_;
        scannedBlocks_.store(int(blocks), std::memory_order_release);
    }
};

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class F> double TimeIt(int runs, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        f(i);
    return Ms(std::chrono::steady_clock::now() - t0) / runs;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / "clipmere_timeline_bench";
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    QApplication app(argc, argv);
    SetMessageBoxHook([](const MessageBoxRecord&) { return MsgResult::No; });
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->resize(1920, 1080);
    QApplication::processEvents();

    // 100 tracks of 200 sections of 2 s, 0.5 s apart.
    const Ticks second = 10'000'000;
    for (int t = 0; t < 100; ++t) {
        auto track = std::make_unique<Track>();
        for (int s = 0; s < 200; ++s)
            track->InsertSection(new PeakedSection(2 * second), Ticks(s) * 25 * second / 10);
        form->InsertTrack(std::move(track), -1);
    }
    form->LayoutTrackRows();
    SetViewRange(0, 60 * second);
    form->UpdateStatus();
    QApplication::processEvents();
    form->UpdateStatus();

    QWidget* view = form->TrackView;
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    const double fill = TimeIt(50, [&](int) {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(40, 44, 52));
    });
    const double full = TimeIt(20, [&](int) { view->render(&image); });
    const double scroll = TimeIt(20, [&](int i) {
        const ViewRange& v = GetViewRange();
        const Ticks step = WidthToDuration(100.0f) * (i % 2 ? -1 : 1);
        SetViewRange(v.start + step + second, v.end + step + second);
        form->UpdateStatus();
        view->render(&image);
    });
    // A section drag in that project: the move event's work (follow, repaint of the ghosts).
    Track* first = TrackList()[3];
    SelectOnly(first->Sections()[2]);
    const QRectF r =
        SectionScreenRect(3, first->Sections()[2]->Start(), first->Sections()[2]->End(), true);
    auto* drag = new DragSections(r.center());
    const double move = TimeIt(20, [&](int i) {
        drag->Form()->MoveTo(r.center() + QPointF(3 * (i + 1), 0));
        QImage popup(drag->Form()->size(), QImage::Format_ARGB32_Premultiplied);
        drag->Form()->render(&popup);
    });
    drag->Form()->Cancel();
    (void)GetActiveDrag();

    std::printf("fill once with QPainter:   %8.3f ms\n", fill);
    std::printf("full timeline repaint:     %8.3f ms  (ratio %.1f)\n", full, full / fill);
    std::printf("scroll by 100 px:          %8.3f ms  (ratio %.1f)\n", scroll, scroll / fill);
    std::printf("section drag move event:   %8.3f ms  (ratio %.1f)\n", move, move / fill);
    FreeMainForm();
    return 0;
}
