// Timeline painting speed. First a project of 100 tracks of 200 audio sections each (peaks
// present) in the main window at 1920 x 1080, shown on the offscreen platform: the median
// milliseconds of a full repaint of the track view (frames as they are, and every frame drawn
// again), of a horizontal scroll by 100 px (view change, relayout and the window's repaint of
// what changed; and the same followed by a full repaint), and of one move event of a section
// drag. Then a project of 600 sections (12 tracks of 50) with the edit marker in view and the
// play line moving as it does while playing (one 25 ms step of the frame timer before each
// event): a wheel zoom at the pointer (in and out in turn), a scroll by 100 px, and a step of
// the time scroll bar, each up to the window's repaint; and the same with 20,000 sections on 4
// tracks, where a view change must cost what the sections in sight cost, not all of them. Every
// figure stands next to the time of filling the same image once with QPainter, and the ratio. The
// longest event is printed too: the goal is every zoom and scroll under 16 ms, so a machine's load
// shows in the wall times (the thread CPU column holds on a busy machine).
#include "platform/ui/msgbox.h"
#include "project/audiosection.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/bench/benchwindow.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/startup.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/timeline.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Medians of `runs` calls of f(run): wall milliseconds, and the processor time of this thread
// (on a loaded machine the wall time also counts waiting for a processor).
struct Timing {
    double wall = 0, cpu = 0;
    double longest = 0; // the longest wall time of one run
};

template <class F> Timing TimeIt(int runs, F&& f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuMs();
        f(i);
        cpu.push_back(ThreadCpuMs() - c0);
        wall.push_back(Ms(std::chrono::steady_clock::now() - t0));
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2], wall.back()};
}

void Print(const char* what, Timing t, Timing fill) {
    std::printf("%-36s %8.3f ms wall (ratio %6.1f)  %8.3f ms thread CPU  %8.3f ms longest\n", what,
                t.wall, t.wall / fill.wall, t.cpu, t.longest);
}

// `tracks` tracks of `perTrack` sections of 2 s, 0.5 s apart, in the window.
void FillProject(TCMMainForm* form, int tracks, int perTrack) {
    const Ticks second = 10'000'000;
    for (int t = 0; t < tracks; ++t) {
        auto track = std::make_unique<Track>();
        for (int s = 0; s < perTrack; ++s) {
            auto* section = new PeakedSection(2 * second);
            section->SetName(L"Section " + std::to_wstring(t * perTrack + s));
            track->InsertSection(section, Ticks(s) * 25 * second / 10);
        }
        form->InsertTrack(std::move(track), -1);
    }
    form->LayoutTrackRows();
    SetViewRange(0, 60 * second);
    form->UpdateStatus();
    QApplication::processEvents();
    form->UpdateStatus();
    QApplication::processEvents();
}

// Wheel zoom and scrolls of `tracks` x `perTrack` sections with the edit marker in view and the
// play line moving, each event up to the window's repaint.
void PlayingViewChanges(TCMMainForm* form, Timing fill, int tracks, int perTrack) {
    form->New(false);
    QApplication::processEvents();
    FillProject(form, tracks, perTrack);
    const Ticks second = 10'000'000;
    SetCursorRange(20 * second, 20 * second);
    form->UpdateStatus();
    QApplication::processEvents();
    QWidget* viewport = form->TrackBox->viewport();
    Ticks play = 5 * second;
    // One step of the frame timer: the play line moves by 25 ms, as while playing.
    auto playStep = [&] {
        play += 250'000;
        const ViewRange& v = GetViewRange();
        if (play > v.end) play = v.start;
        form->ElapsedPosition = play;
        form->PlacePlaybackCursor(play);
    };
    const QPointF at(viewport->width() * 0.6, 40);
    // The zoom's view change (relayout of the rows in sight) and its repaint, apart.
    std::vector<double> zoomChange;
    const Timing zoom = TimeIt(40, [&](int i) {
        playStep();
        const int delta = i % 2 == 0 ? 120 : -120;
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const double c0 = ThreadCpuMs();
        QApplication::sendEvent(viewport, &wheel);
        zoomChange.push_back(ThreadCpuMs() - c0);
        QApplication::processEvents();
    });
    std::sort(zoomChange.begin(), zoomChange.end());
    SetViewRange(0, 60 * second);
    form->UpdateStatus();
    QApplication::processEvents();
    const Timing scroll = TimeIt(40, [&](int i) {
        playStep();
        const ViewRange& v = GetViewRange();
        const Ticks step = (v.end - v.start) * 100 / Ticks(v.right - v.left);
        const Ticks shift = i % 20 < 10 ? step : -step;
        SetViewRange(v.start + shift, v.end + shift);
        form->UpdateStatus();
        QApplication::processEvents();
    });
    QScrollBar* bar = form->Time;
    const Timing barStep = TimeIt(40, [&](int i) {
        playStep();
        const int step = i % 20 < 10 ? bar->singleStep() : -bar->singleStep();
        bar->setValue(bar->value() + step);
        QApplication::processEvents();
    });
    const Timing playOnly = TimeIt(40, [&](int) {
        playStep();
        QApplication::processEvents();
    });
    // What the window shows after the moves (the pixels it kept and moved) against the same
    // window painted afresh: a moved pixel left stale shows here.
    const QImage shown =
        form->screen()->grabWindow(form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int differing = -1;
    if (shown.size() == fresh.size()) {
        differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != fresh.pixel(x, y)) ++differing;
    }
    std::printf("\n%d sections on %d tracks, edit marker in view, play line moving; medians of 40 "
                "runs\n",
                tracks * perTrack, tracks);
    std::printf("pixels of the window differing from a fresh paint after the moves: %d\n",
                differing);
    Print("play line step alone:", playOnly, fill);
    Print("wheel zoom at the pointer:", zoom, fill);
    std::printf("  of which the view change (thread CPU): %8.3f ms\n",
                zoomChange[zoomChange.size() / 2]);
    Print("scroll by 100 px:", scroll, fill);
    Print("time scroll bar step:", barStep, fill);
}

// The track view of the 600 sections in a few views (frames with and without their buttons,
// cut at the view's edges, selected, muted, in a translucent colour, titles whole and
// shortened), one under the other in one
// picture: what the frames draw, to compare between two builds pixel for pixel.
void SavePictures(TCMMainForm* form, const char* path) {
    FillProject(form, 12, 50);
    const Ticks second = 10'000'000;
    // The section `s` of the filled track `t` (a new project may have an empty track first).
    auto section = [](size_t t, size_t s) {
        return TrackList()[TrackList().size() - 12 + t]->Sections()[s];
    };
    SelectOnly(section(0, 1));
    AddToSelection(section(1, 2));
    section(0, 3)->SetMute(true);
    section(1, 1)->SetColour(0x8020A0F0);
    section(2, 0)->SetColour(0xFFE0C020);
    // Titles elided at some widths and not at others.
    section(3, 0)->SetName(L"A long title, longer than its frame at most zooms");
    section(3, 1)->SetName(L"Wim");
    section(3, 2)->SetName(L"Section 152 (copy)");
    const std::pair<double, double> views[] = {{0, 60}, {0, 15}, {1, 4.5}, {3.3, 9.1},
                                               {0, 22}, {0, 11}, {0, 9.3}, {5.2, 13.4}};
    std::vector<QImage> shots;
    for (const auto& [start, end] : views) {
        SetViewRange(Ticks(start * double(second)), Ticks(end * double(second)));
        form->UpdateStatus();
        QApplication::processEvents();
        shots.push_back(form->TrackView->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
    QImage all(shots[0].width(), shots[0].height() * int(shots.size()), QImage::Format_RGB32);
    QPainter p(&all);
    for (size_t i = 0; i < shots.size(); ++i)
        p.drawImage(0, int(i) * shots[0].height(), shots[i]);
    p.end();
    std::printf("%s: %s\n", path,
                all.save(QString::fromLocal8Bit(path)) ? "written" : "not written");
}

} // namespace

int main(int argc, char** argv) {
    PrepareBenchHome("clipmere_timeline_bench");
    QApplication app(argc, argv);
    TCMMainForm* form = ShowBenchWindow({1920, 1080});
    // "playing" runs the tables of view changes alone; "pictures FILE" saves what the frames
    // draw.
    const bool playingOnly = argc > 1 && std::string(argv[1]) == "playing";
    if (argc > 2 && std::string(argv[1]) == "pictures") {
        SavePictures(form, argv[2]);
        FreeMainForm();
        return 0;
    }

    QWidget* view = form->TrackView;
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    const Timing fill = TimeIt(50, [&](int) {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(40, 44, 52));
    });
    if (playingOnly) {
        PlayingViewChanges(form, fill, 12, 50);
        PlayingViewChanges(form, fill, 4, 5000);
        FreeMainForm();
        return 0;
    }

    // 100 tracks of 200 sections of 2 s, 0.5 s apart.
    const Ticks second = 10'000'000;
    FillProject(form, 100, 200);

    const Timing full = TimeIt(20, [&](int) { view->render(&image); });
    const Timing redraw = TimeIt(20, [&](int) {
        RepaintTracks();
        view->render(&image);
    });
    // Scrolls right by exactly 100 px at a time; the window repaints what changed.
    auto scrollBy100 = [&] {
        const ViewRange& v = GetViewRange();
        const Ticks step = (v.end - v.start) * 100 / Ticks(v.right - v.left);
        SetViewRange(v.start + step, v.end + step);
        form->UpdateStatus();
    };
    const Timing scroll = TimeIt(20, [&](int) {
        scrollBy100();
        QApplication::processEvents();
    });
    const Timing scrollRender = TimeIt(20, [&](int) {
        scrollBy100();
        view->render(&image);
    });
    SetViewRange(0, 60 * second);
    form->UpdateStatus();
    QApplication::processEvents();

    // A section drag in that project: the move event's work (follow, repaint of the ghosts).
    Track* first = TrackList()[3];
    SelectOnly(first->Sections()[2]);
    const QRectF r =
        SectionScreenRect(3, first->Sections()[2]->Start(), first->Sections()[2]->End(), true);
    auto* drag = new DragSections(r.center());
    const Timing move = TimeIt(20, [&](int i) {
        drag->Form()->MoveTo(r.center() + QPointF(3 * (i + 1), 0));
        QImage popup(drag->Form()->size(), QImage::Format_ARGB32_Premultiplied);
        drag->Form()->render(&popup);
    });
    drag->Form()->Cancel();
    (void)GetActiveDrag();

    std::printf("medians of 20 runs (fill: 50); ratio to the fill's wall time\n");
    Print("fill once with QPainter:", fill, fill);
    Print("full timeline repaint:", full, fill);
    Print("full repaint, every frame redrawn:", redraw, fill);
    Print("scroll by 100 px (window repaint):", scroll, fill);
    Print("scroll by 100 px + full repaint:", scrollRender, fill);
    Print("section drag move event:", move, fill);
    PlayingViewChanges(form, fill, 12, 50);
    PlayingViewChanges(form, fill, 4, 5000);
    FreeMainForm();
    return 0;
}
