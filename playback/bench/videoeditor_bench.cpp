// The video effect editor's preview on a 1080p picture section with three effects
// (Brightness/Contrast, Gaussian Blur, Invert Colour). Three figures:
//  - stepping: preview pictures a second while the time moves frame by frame and each picture
//    is waited for (what the renderer can make);
//  - play: the preview play as the user runs it (the Preview button, the event loop turning),
//    counting the pictures shown a second and the longest stall of the user-interface thread,
//    once with the pictures made on the renderer's thread (as the editor does) and once with the
//    paint waiting for each picture (as when the preview rendered on the user-interface thread);
//  - ffmpeg running the same three filters on the same picture, scaled to the preview's size
//    (eq, gblur, negate, scale), and the ratio. The picture is decoded once and repeated by
//    ffmpeg's loop filter, as ours decodes it once, so that no picture decoding counts as
//    ffmpeg's filtering.
// With "video" the section is a 10 s 1080p H.264 clip of the same test source instead of the
// picture, and ffmpeg decodes the clip as it filters.
// A plain program, run offscreen:
//   QT_QPA_PLATFORM=offscreen videoeditor_bench [FRAMES] [PLAY_SECONDS] [video]
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "platform/ui/floatcontrols.h"
#include "playback/engine_setup.h"
#include "playback/videopreview.h"
#include "project/host.h"
#include "project/picturesection.h"
#include "project/projectsettings.h"
#include "project/track.h"
#include "videofx/ui/videoeffectform.h"
#include "videofx/videoeffect.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Gives picture sections their video effect lists.
class BenchHost : public ModelHost {
public:
    std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList() override {
        return std::make_unique<VideoEffectsInterface>();
    }
};

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Set(Fx::Effect& e, const wchar_t* name, double value) {
    if (Param::Parameter* p = e.FindParameter(name)) {
        CSLock lock(p->Lock());
        if (!p->Points().empty()) p->Points().front().value = value;
        p->InvalidateCache();
    }
}

struct PlayFigures {
    double rate = 0;    // pictures shown a second
    double stallMs = 0; // the longest gap between two turns of the event loop
};

// Runs the preview play from the start for `seconds` (or to its end) with the event loop
// turning, as the Preview button does.
PlayFigures Play(TVideoEffectForm& form, double seconds, bool wait) {
    form.WaitForPictures = wait;
    form.TimeBar->SetValue(form.TimeBar->Minimum());
    form.RenderPreview();
    QApplication::processEvents();
    const int before = form.Renders;
    double last = Seconds(), worst = 0;
    QTimer ping;
    ping.setInterval(2);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const double now = Seconds();
        worst = std::max(worst, now - last);
        last = now;
    });
    ping.start();
    const double start = Seconds();
    last = start;
    form.PreviewClick();
    while (Seconds() - start < seconds && form.TimerPreview->isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double elapsed = Seconds() - start;
    if (form.TimerPreview->isActive()) form.PreviewClick();
    ping.stop();
    form.WaitForPictures = false;
    QApplication::processEvents();
    return {(form.Renders - before) / elapsed, worst * 1000};
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const double playSeconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 4.0;
    char pattern[] = "/tmp/clipmere-vfxbench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string png = dir + "/picture.png";
    const bool video = argc > 3 && std::string(argv[3]) == "video";
    const std::string clip = dir + "/clip.mp4";
    if (std::system(
            ("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 '" + png + "'")
                .c_str()) != 0 ||
        (video && std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                               "-t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                               clip + "'")
                                  .c_str()) != 0)) {
        std::fprintf(stderr, "ffmpeg could not make the picture\n");
        return 1;
    }
    BenchHost host;
    SetModelHost(&host);
    EngineHost engine; // video sections open their files through its picture services
    if (video) SetEngineServices(&engine);
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    ResetProjectSettings();
    auto* track = new Track();
    AppendTrack(track);
    std::unique_ptr<Section> section;
    if (video)
        section = std::make_unique<VideoSection>(Text::FromUtf8(clip));
    else
        section = std::make_unique<ImageSection>(Text::FromUtf8(png));
    Section* picture = section.get();
    track->InsertSection(std::move(section), 0);
    auto* list = dynamic_cast<VideoEffectsInterface*>(picture->Effects());
    if (!list) return 1;

    double made = 0, seconds = 0;
    int width = 0, height = 0;
    PlayFigures threaded, waiting;
    {
        TVideoEffectForm form(nullptr, *list, std::make_unique<PlaybackVideoPreview>());
        form.resize(1032, 718);
        form.show();
        QApplication::processEvents();
        const double from = form.TimeBar->Minimum(), to = form.TimeBar->Maximum();
        for (const wchar_t* name : {L"Brightness/Contrast", L"Gaussian Blur", L"Invert Colour"}) {
            auto e = CreateVideoEffect(name, from, to);
            if (std::wstring(name) == L"Brightness/Contrast") {
                Set(*e, L"Brightness", 0.1);
                Set(*e, L"Contrast", 1.2);
            }
            if (std::wstring(name) == L"Gaussian Blur") Set(*e, L"Blur", 1);
            if (form.EffectList.empty()) form.EffectsBox->clear();
            form.EffectList.push_back(std::move(e));
            form.AppendEffectToList(form.EffectList.back().get());
        }
        form.RenderPreview();
        width = form.PreviewPicture.width();
        height = form.PreviewPicture.height();
        const double step = 1.0 / 30;
        const double start = Seconds();
        for (int i = 1; i <= frames; ++i) {
            form.TimeBar->SetValue(from + i * step);
            if (form.RenderPreview()) ++made;
        }
        seconds = Seconds() - start;
        threaded = Play(form, playSeconds, false);
        waiting = Play(form, playSeconds, true);
    }
    const double ours = made / seconds;

    const std::string filters =
        std::string(video ? "" : "loop=loop=-1:size=1,") +
        "eq=brightness=0.1:contrast=1.2,gblur=sigma=2:steps=6,negate,scale=" +
        std::to_string(width) + ":" + std::to_string(height);
    const double t0 = Seconds();
    const int rc =
        std::system(("ffmpeg -v error -nostdin " +
                     (video ? "-i '" + clip + "'" : "-framerate 30 -i '" + png + "'") +
                     " -frames:v " + std::to_string(frames) + " -vf '" + filters + "' -f null -")
                        .c_str());
    const double theirs = rc == 0 ? frames / (Seconds() - t0) : 0;

    std::printf("preview %dx%d from a 1920x1080 %s, 3 effects, %d frames\n", width, height,
                video ? "H.264 clip" : "picture", frames);
    std::printf("  stepping: %.1f preview pictures per second (%.1f ms each)\n", ours,
                1000 / std::max(ours, 1e-9));
    std::printf("  play, pictures made on the renderer's thread: %.1f pictures per second, "
                "longest stall of the user-interface thread %.1f ms\n",
                threaded.rate, threaded.stallMs);
    std::printf("  play, the paint waiting for each picture:     %.1f pictures per second, "
                "longest stall of the user-interface thread %.1f ms\n",
                waiting.rate, waiting.stallMs);
    std::printf("  ffmpeg: %.1f frames per second (%seq, gblur, negate, scale)\n", theirs,
                video ? "decoding, " : "");
    if (theirs > 0) std::printf("  ratio ours / ffmpeg: %.2f\n", ours / theirs);
    std::printf("  target 25 per second in play: %s\n", threaded.rate >= 25 ? "met" : "NOT met");
    DeleteAllTracks();
    SetModelHost(nullptr);
    SetEngineServices(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
