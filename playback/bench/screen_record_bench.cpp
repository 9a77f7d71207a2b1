// Recording a 1920x1080 screen at 30 frames a second for 10 s under a private Xvfb while a
// detailed block moves over a detailed background and the pointer moves: the screen recorder
// started as the record hot key does (grab, pointer, magnifier and inset composed, H.264
// written through the MP4 writer with its live-capture settings) beside ffmpeg's x11grab with
// the same encoder settings (libx264 Main, preset veryfast, 15 Mbit/s, a key frame a second),
// one after the other in one run. Prints the frames in each file (ffprobe counts them), the
// frames the recorder says it dropped, CPU seconds, and the ratios. A plain program:
// screen_record_bench [SECONDS] [FFMPEG PRESET].
#include "audiofile/settings.h"
#include "playback/engine_setup.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/host.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <csignal>

namespace fs = std::filesystem;

namespace {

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

// Moves a 480 x 270 block of another pattern over the screen and the pointer along with it,
// 60 times a second, on a connection of its own until the process is killed. It runs in a
// process of its own, so neither recorder's CPU time counts it.
[[noreturn]] void MoveThings() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) ::_exit(1);
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    const int bw = 480, bh = 270;
    XImage* block = Pattern(d, bw, bh, [](int x, int y) {
        return (unsigned long)((x * y) & 0xFF) << 16 | ((x * 5) & 0xFF) << 8 | ((y * 9) & 0xFF);
    });
    for (int step = 0;; ++step) {
        const double t = step / 60.0;
        const int x = int((w - bw) * (0.5 + 0.5 * std::sin(t * 1.3)));
        const int y = int((h - bh) * (0.5 + 0.5 * std::sin(t * 0.9 + 1)));
        XPutImage(d, DefaultRootWindow(d), DefaultGC(d, 0), block, 0, 0, x, y, unsigned(bw),
                  unsigned(bh));
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x + bw / 2, y + bh / 2);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
}

int FramesIn(const fs::path& file) {
    return std::atoi(Output("ffprobe -v error -count_frames -select_streams v:0 "
                            "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                            file.string() + "'")
                         .c_str());
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string preset = argc > 2 ? argv[2] : "veryfast";
    const fs::path dir = fs::temp_directory_path() / ("cmscreenbench-" + std::to_string(getpid()));
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The X server.
    const std::string start = "Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>'" +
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
    Display* d = XOpenDisplay(nullptr);
    PaintPattern(d);
    const pid_t mover = ::fork();
    if (mover == 0) MoveThings();

    QApplication app(argc, argv);
    EngineHost host;
    SetEngineServices(&host);
    {
        BXRegistry reg(L"Screen Recorder");
        reg.WriteString(L"Folder", (dir / "ours").wstring());
        reg.WriteBool(L"AutoName", false);
        reg.WriteBool(L"AddToProject", false);
        reg.WriteString(L"Resolution", L"1080p (1920 x 1080 HD)");
        reg.WriteInteger(L"Bitrate", 15000);
    }
    int ours = 0, oursSaid = 0, oursDropped = 0;
    double oursCpu = 0, oursWall = 0;
    {
        TScreenRecorderForm form(nullptr);
        form.StopAfterSeconds = seconds;
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        form.RecordClick(false);
        // The event loop sleeps between events, as the program's does.
        while (form.IsRecording())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents(); // the recording's end: the file is finished
        oursWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        oursCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        oursSaid = form.FramesWritten();
        oursDropped = form.FramesDropped();
        ours = FramesIn(fs::path(form.RecordingPath()));
    }
    SetEngineServices(nullptr);

    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string ffmpeg =
        "ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i " +
        display + " -t " + std::to_string(seconds) + " -c:v libx264 -profile:v main -preset " +
        preset + " -b:v 15M -g 30 -pix_fmt yuv420p -progress '" + (dir / "progress").string() +
        "' '" + (dir / "ffmpeg.mp4").string() + "'";
    const int status = std::system(ffmpeg.c_str());
    const double refWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double refCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    const int ref = FramesIn(dir / "ffmpeg.mp4");
    // ffmpeg keeps a constant rate by repeating a frame when the grab comes late: the last
    // "dup_frames" of its progress report says how many of its frames are repeats.
    int refDuplicates = 0;
    {
        std::ifstream progress(dir / "progress");
        for (std::string line; std::getline(progress, line);)
            if (line.starts_with("dup_frames=")) refDuplicates = std::atoi(line.c_str() + 11);
    }
    if (mover > 0) {
        kill(mover, SIGTERM);
        waitpid(mover, nullptr, 0);
    }
    const int due = int(seconds * 30 + 0.5);
    std::printf("screen recording, 1920x1080 at 30 fps for %.0f s (%d frames due)\n", seconds, due);
    std::printf("  ours:   %4d frames written, %4d dropped, %6.2f s CPU in %5.2f s (%.2f cores); "
                "the recorder counted %d written, %d slots dropped\n",
                ours, std::max(0, due - ours), oursCpu, oursWall, oursCpu / oursWall, oursSaid,
                oursDropped);
    std::printf(
        "  ffmpeg: %4d frames written, %4d dropped, %6.2f s CPU in %5.2f s (%.2f cores); %d of "
        "its frames repeat the one before%s\n",
        ref, std::max(0, due - ref), refCpu, refWall, refCpu / refWall, refDuplicates,
        status == 0 ? "" : " (ffmpeg failed)");
    std::printf("  frames ratio ours / ffmpeg (preset %s): %.2f; distinct frames: %.2f\n",
                preset.c_str(), ref > 0 ? double(ours) / ref : 0.0,
                ref - refDuplicates > 0 ? double(ours) / (ref - refDuplicates) : 0.0);
    // CPU per distinct frame: ours writes no repeats, ffmpeg's repeats cost it little.
    const double oursPerFrame = ours > 0 ? oursCpu / ours * 1000 : 0.0;
    const double refPerFrame = ref > refDuplicates ? refCpu / (ref - refDuplicates) * 1000 : 0.0;
    std::printf("  CPU ratio ours / ffmpeg: %.2f; per distinct frame %.1f ms / %.1f ms = %.2f\n",
                refCpu > 0 ? oursCpu / refCpu : 0.0, oursPerFrame, refPerFrame,
                refPerFrame > 0 ? oursPerFrame / refPerFrame : 0.0);

    XCloseDisplay(d);
    if (xvfb > 0) kill(xvfb, SIGTERM);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
