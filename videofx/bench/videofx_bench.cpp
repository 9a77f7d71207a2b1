// Each built video effect on 1920 x 1080 frames, ours in process and ffmpeg's nearest filter as
// a program over the same frames, in one run. Prints ms per frame and the ratio ours / ffmpeg
// (below 1: ours is faster).
//
// Like is compared with like:
// - Both sides run 160 frames (16 frames of ffmpeg's testsrc2, ten times over unless told), so
//   that starting ffmpeg and setting its filter up are a small part of its figure.
// - ffmpeg reads the frames in the pixel format its filter takes (its own choice from packed
//   BGRA, e.g. planar GBRA or YUVA 4:4:4, made once beforehand), so no conversion is counted as
//   the filter's work; ours works on the packed premultiplied BGRA it is given.
// - ffmpeg's figure is the whole process: wall time and the processor time of the process and
//   all its threads (user + system, from the kernel's child accounting), reading the frames
//   from their file included; nothing is subtracted. Ours likewise reads each frame from the
//   raw file (the same bytes, from the same page cache) and runs the effect's Render on it:
//   wall time and this process's processor time over all threads (the filter pool's workers
//   included).
// - ffmpeg's filters may use their slice threads, ours the filter pool: the cpu columns compare
//   the work done whatever the threads; the real columns depend on the cores given.
// - The two sides run alternately, five rounds each; the figures are the medians.
// - Reading the frames costs each side differently (ffmpeg's demuxer and frame pool take several
//   ms per 1080p frame, our pread about one), so each side also runs a pass-through of the
//   same frames in the same rounds (ours reads each frame and renders nothing; ffmpeg runs the
//   `null` filter over the same input). Two ratios are printed: the whole processes' processor
//   time ("cpu r."), and the filters' own processor time ("filter r."): per round, each
//   side's cpu less its pass-through's; the medians of those over the rounds, ours over
//   ffmpeg's.
// - ffmpeg's setting up is in its figures: a process that passes 16 frames through costs about
//   0.8 s of cpu (in both of its runs, so out of "filter r."), and `eq` adds about 0.3 s
//   before its first frame (in "filter r."): 2 ms a frame over 160 frames against 1 to 1.5 ms
//   a frame of work once running. Taking it out by a second, short run per round was tried
//   and dropped: the short runs' own swing (a tenth of a second) is as large as the filter's
//   work. --loops 50 brings the light filters' setting up down to a few tenths of a ms a frame.
//   Ours sets up nothing per frame; its effect is made and sized before the rounds.
// - How steady that is: the runs are mostly the kernel's work (copies from the page cache,
//   faults on fresh frame buffers: ffmpeg takes about 73 page faults a frame), which moves by
//   a ms a frame or more between runs on a busy machine. Differences are taken within a round
//   (the load moves less between the runs of one round than between rounds) and the median
//   taken over five rounds; "spread" shows what is left. User time alone is no steadier: the
//   kernel splits a process's exact run time into user and system by sampling at its tick
//   (250 Hz on the test machines). The load average is printed before each row.
#include "platform/filters/pool.h"
#include "videofx/videoeffect.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 16, kRounds = 5;

// How many times each side runs through the 16 frames (--loops), and so its frames.
int kLoops = 10, kFrames = kDistinct * kLoops;

std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

double Ms(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// This process's processor time (all threads, user and system), in ms.
double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return Ms(u);
}

// The processor time of the finished children (and theirs), in ms.
double ChildCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return Ms(u);
}

struct Times {
    double wall = 0, cpu = 0; // ms per frame
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The one-minute load average of the machine.
double Load() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

Times Median(const std::vector<Times>& runs) {
    std::vector<double> wall, cpu;
    for (const Times& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {Median(wall), Median(cpu)};
}

// One whole ffmpeg process over a command line ending in "-f null -" that runs `frames` frames:
// its wall time and processor time, in ms per frame; negative when it failed.
Times FfmpegRun(const std::string& command, int frames) {
    const double c0 = ChildCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out =
        Run("ffmpeg -hide_banner -nostdin -v error " + command + " 2>&1; echo \"exit=$?\"");
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ChildCpuMs() - c0;
    if (out.find("exit=0") == std::string::npos) {
        std::fprintf(stderr, "ffmpeg failed: %s\n%s", command.c_str(), out.c_str());
        return {-1, -1};
    }
    return {wall / frames, cpu / frames};
}

// The 16 frames as raw files in each pixel format ffmpeg's filters take, made on first use
// from the packed BGRA ones (ours).
class Inputs {
public:
    explicit Inputs(std::string bgra) : bgra_(std::move(bgra)) {}

    // ffmpeg's options that read the frames, in `format`, `loops` times over at 30 frames/s.
    std::string Input(const std::string& format, int loops) {
        return "-stream_loop " + std::to_string(loops - 1) +
               " -f rawvideo -framerate 30 -pix_fmt " + format + " -s " + std::to_string(kWidth) +
               "x" + std::to_string(kHeight) + " -i '" + File(format) + "' ";
    }

    // The pixel format ffmpeg gives `filter` (a -vf chain, or a -filter_complex graph of
    // `inputs` inputs) when it reads packed BGRA: bgra itself unless it would convert.
    std::string NativeFormat(const std::string& filter, int inputs) {
        std::string command = "ffmpeg -hide_banner -nostdin -v debug ";
        for (int i = 0; i < inputs; ++i)
            command += "-f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) + "x" +
                       std::to_string(kHeight) + " -i '" + bgra_ + "' ";
        command +=
            (inputs > 1 ? "-filter_complex '" : "-vf '") + filter + "' -frames:v 1 -f null - 2>&1";
        const std::string log = Run(command);
        for (size_t at = log.find("auto_scale"); at != std::string::npos;
             at = log.find("auto_scale", at + 1)) {
            const size_t eol = log.find('\n', at);
            const std::string line = log.substr(at, eol - at);
            const size_t arrow = line.find("-> ");
            if (arrow == std::string::npos) continue;
            const size_t fmt = line.find("fmt:", arrow);
            if (fmt == std::string::npos) continue;
            return line.substr(fmt + 4, line.find(' ', fmt) - fmt - 4);
        }
        return "bgra";
    }

private:
    std::string File(const std::string& format) {
        if (format == "bgra") return bgra_;
        auto it = files_.find(format);
        if (it != files_.end()) return it->second;
        const std::string file =
            (std::filesystem::temp_directory_path() / ("cm-vfx-bench." + format)).string();
        if (!std::filesystem::exists(file))
            Run("ffmpeg -v error -y -nostdin -f rawvideo -pix_fmt bgra -s " +
                std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i '" + bgra_ +
                "' -pix_fmt " + format + " -f rawvideo '" + file + "'");
        return files_[format] = file;
    }

    std::string bgra_;
    std::map<std::string, std::string> files_;
};

// The ffmpeg command of a row: the filter over the frames in its native format, or for
// "xfade:" rows xfade between the frames and themselves, every frame inside the transition.
// `format` is set to the format read.
// The frames are read `loops` times over.
std::string FfmpegCommand(Inputs& in, const std::string& filter, std::string& format, int loops) {
    if (filter.rfind("xfade:", 0) == 0) {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.4f", (kDistinct * loops + 1) / 30.0);
        const std::string graph = "[0:v][1:v]xfade=transition=" + filter.substr(6) +
                                  ":duration=" + duration + ":offset=0";
        format = in.NativeFormat(graph, 2);
        return in.Input(format, loops) + in.Input(format, loops) + "-filter_complex '" + graph +
               "' -f null -";
    }
    format = in.NativeFormat(filter, 1);
    return in.Input(format, loops) + "-vf '" + filter + "' -f null -";
}

// The pass-through of a row's command: the same input(s), the `null` filter.
std::string PassThroughCommand(Inputs& in, const std::string& filter, const std::string& format,
                               int loops) {
    if (filter.rfind("xfade:", 0) == 0)
        return in.Input(format, loops) + in.Input(format, loops) +
               "-filter_complex '[1:v]nullsink;[0:v]null' -f null -";
    return in.Input(format, loops) + "-vf null -f null -";
}

struct Case {
    const wchar_t* effect;
    std::vector<std::pair<const wchar_t*, double>> settings;
    const char* label;
    const char* ffmpeg; // null: no counterpart
};

} // namespace

// videofx_bench [--ours] [--loops n] [text...]: with texts, only the rows whose label contains
// one of them (or, for a text starting with '=', is the rest of it); with --ours, ours only (ffmpeg
// is not run: for profiling); --loops n runs each side through the 16 frames n times (10 unless
// told: more gives the light filters steadier figures on a busy machine).
int main(int argc, char** argv) {
    // "Text" needs the application's fonts; no window is shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    bool oursOnly = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ours") == 0) {
            oursOnly = true;
        } else if (std::strcmp(argv[i], "--loops") == 0 && i + 1 < argc) {
            kLoops = std::clamp(std::atoi(argv[++i]), 2, 1000);
            kFrames = kDistinct * kLoops;
        } else {
            only.emplace_back(argv[i]);
        }
    }
    const std::string raw = (std::filesystem::temp_directory_path() / "cm-vfx-bench.bgra").string();
    if (!std::filesystem::exists(raw))
        Run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
            std::to_string(kDistinct) + " -pix_fmt bgra -f rawvideo '" + raw + "'");
    const int rawFile = ::open(raw.c_str(), O_RDONLY);
    if (rawFile < 0 || std::filesystem::file_size(raw) <
                           static_cast<uintmax_t>(kWidth) * kHeight * 4 * kDistinct) {
        std::fprintf(stderr, "cannot read the frames made by ffmpeg\n");
        return 1;
    }
    const std::vector<Case> cases = {
        {L"Flip", {{L"Direction", 0}}, "Flip vertically", "vflip"},
        {L"Flip", {{L"Direction", 1}}, "Flip horizontally", "hflip"},
        {L"Colour Levels",
         {{L"Red", 80}, {L"Blue", 120}},
         "Colour Levels",
         "colorlevels=romax=0.8"},
        {L"Colour Filter",
         {{L"Hue From", 0.3}, {L"Hue To", 0.3}},
         "Colour Filter, monochrome",
         "colorchannelmixer=rr=.3:rg=.59:rb=.11:gr=.3:gg=.59:gb=.11:br=.3:bg=.59:bb=.11"},
        {L"Colour Filter",
         {{L"Process", 2}, {L"Hue From", 0.3}, {L"Hue To", 0.3}, {L"Saturation", 1.5}},
         "Colour Filter, saturation",
         "eq=saturation=1.5"},
        {L"Colour Filter", {}, "Colour Filter, red range", "colorchannelmixer=rr=.3:rg=.59:rb=.11"},
        {L"Tint", {}, "Tint", "colorchannelmixer=rr=.87:gg=.87:bb=.87:ga=.125"},
        {L"Opacity", {{L"Opacity", 50}}, "Opacity", "colorchannelmixer=rr=.5:gg=.5:bb=.5:aa=.5"},
        {L"Math", {{L"Operation", 2}}, "Math, multiply", "lut=r=val*0.9:g=val*0.9:b=val*0.9"},
        {L"Noise", {}, "Noise", "noise=alls=50:allf=u"},
        {L"Thermal", {}, "Thermal", "lut=r=val:g=255-val:b=val/2"},
        {L"Silhouette", {}, "Silhouette", "lut=r=if(lt(val\\,100)\\,0\\,255)"},
        {L"Invert Alpha", {}, "Invert Alpha", "lut=a=negval"},
        {L"Snow",
         {{L"Density", 0.5}, {L"Speed", 0.5}, {L"Size", 0.5}},
         "Snow (1000 flakes)",
         nullptr},
        // Geometry: one bilinear resampling each.
        {L"Position",
         {{L"X", 0.1}},
         "Position, 192 px right",
         "pad=2112:1080:192:0,crop=1920:1080:0:0"},
        {L"Size",
         {{L"Width", 0.5}, {L"Height", 0.5}},
         "Size 50 %",
         "scale=960:540:flags=bilinear,pad=1920:1080:480:270"},
        {L"Rotate/Scale", {{L"Rotation", 30}}, "Rotate/Scale 30 degrees", "rotate=PI/6:bilinear=1"},
        {L"Crop/Pan/Zoom",
         {{L"Left", -0.25}, {L"Top", 0.25}, {L"Right", 0.25}, {L"Bottom", -0.25}},
         "Crop/Pan/Zoom, middle x2",
         "crop=960:540,scale=1920:1080:flags=bilinear"},
        {L"Crop/Pan/Zoom",
         {{L"Left", -0.3333}, {L"Top", 0.3333}, {L"Right", 0.3333}, {L"Bottom", -0.3333}},
         "Crop/Pan/Zoom, middle x1.5",
         "crop=1280:720,scale=1920:1080:flags=bilinear"},
        {L"Bounds",
         {{L"Left", -0.25}, {L"Top", 0.25}, {L"Right", 0.25}, {L"Bottom", -0.25}},
         "Bounds, middle",
         "scale=960:540:flags=bilinear,pad=1920:1080:480:270"},
        // Shapes and text, drawn antialiased.
        {L"Rectangle",
         {{L"Left", -0.3}, {L"Top", 0.3}, {L"Right", 0.3}, {L"Bottom", -0.3}},
         "Rectangle with border",
         "drawbox=x=384:y=216:w=1152:h=648:color=gray@0.5:t=fill,"
         "drawbox=x=379:y=211:w=1162:h=658:color=navy@0.5:t=10"},
        {L"Ellipse",
         {{L"Left", -0.3}, {L"Top", 0.3}, {L"Right", 0.3}, {L"Bottom", -0.3}},
         "Ellipse with border",
         nullptr},
        {L"Text",
         {},
         "Text, 108 px",
         "drawtext=fontfile=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf:"
         "text=Text:fontsize=108:fontcolor=white:x=(w-tw)/2:y=(h-th)/2"},
        // Time effects: the held picture blended each frame.
        {L"Freeze Frame", {}, "Freeze Frame", nullptr},
        {L"Motion Blur", {}, "Motion Blur 0.8", "tmix=frames=2:weights=0.2 0.8"},
        {L"Strobe", {{L"On", 50}}, "Strobe, On 50 %", nullptr},
        // Blur and sharpen: Blur 3 is a box radius of 6, a Gaussian sigma of 6 pixels.
        {L"Box Blur", {}, "Box Blur, radius 6", "boxblur=6:1"},
        {L"Gaussian Blur", {{L"Blur", 3}}, "Gaussian Blur, sigma 6", "gblur=sigma=6"},
        // gblur's default is one round of its recursive filter; ours runs six, as gblur does with
        // steps=6 (the same formula).
        {L"Gaussian Blur", {{L"Blur", 3}}, "Gaussian Blur, sigma 6 (6)", "gblur=sigma=6:steps=6"},
        {L"Gaussian Blur", {{L"Blur", 10}}, "Gaussian Blur, sigma 20", "gblur=sigma=20"},
        {L"Stacked Blur", {}, "Stacked Blur, sigma 9", "gblur=sigma=9"},
        {L"Directional Blur",
         {{L"Angle", 30}},
         "Directional Blur, 12 px",
         "dblur=angle=30:radius=6"},
        // ffmpeg has no zoom blur: its nearest is the streak blur along one direction, with the
        // streak's mean length here (about 33 px).
        {L"Radial Blur", {}, "Radial Blur", "dblur=angle=45:radius=16"},
        {L"Sharpen", {}, "Sharpen", "unsharp=5:5:1:5:5:1"},
        // Colour and stylize.
        {L"Brightness/Contrast",
         {{L"Brightness", 0.1}, {L"Contrast", 1.5}},
         "Brightness/Contrast",
         "eq=brightness=0.1:contrast=1.5"},
        {L"Hue", {{L"Hue", 0.4}}, "Hue, 72 degrees", "hue=h=72"},
        // hue and eq turn or scale the two chroma planes of YUV (a 2 x 2 matrix on each pixel's
        // chroma); ours work on each pixel's HSV or HSL. ffmpeg's nearest work of that kind is
        // huesaturation, on RGB.
        {L"Hue", {{L"Hue", 0.4}}, "Hue, 72 degrees (RGB)", "huesaturation=hue=72"},
        {L"Colour Filter",
         {{L"Process", 2}, {L"Hue From", 0.3}, {L"Hue To", 0.3}, {L"Saturation", 1.5}},
         "Colour Filter, saturation (RGB)",
         "huesaturation=saturation=0.5"},
        {L"Invert Colour", {}, "Invert Colour", "negate"},
        {L"Monochrome", {}, "Monochrome", "hue=s=0"},
        {L"Mask", {}, "Mask", nullptr},
        {L"Transparent Colour", {}, "Transparent Colour", "colorkey=black:0.05"},
        {L"Emboss", {}, "Emboss", "edgedetect=mode=colormix"},
        {L"Pencil", {}, "Pencil", "edgedetect=mode=wires"},
        {L"Sketch", {}, "Sketch", nullptr},
        {L"Toon", {}, "Toon", nullptr},
        {L"Bands", {}, "Bands", nullptr},
        // Distortion, perspective, shadow and glow.
        // lenscorrection takes the nearest pixel unless told otherwise (its map made once); ours
        // are bilinear samples, so each row is also timed beside its bilinear form.
        {L"Magnify", {}, "Magnify", "lenscorrection=k1=-0.2:k2=-0.05"},
        {L"Magnify", {}, "Magnify (ffmpeg bilinear)", "lenscorrection=k1=-0.2:k2=-0.05:i=bilinear"},
        {L"Pinch", {}, "Pinch", "lenscorrection=k1=0.2:k2=0.05"},
        {L"Pinch", {}, "Pinch (ffmpeg bilinear)", "lenscorrection=k1=0.2:k2=0.05:i=bilinear"},
        {L"Ripple", {}, "Ripple", "lenscorrection=k1=0.1:k2=0.1"},
        {L"Ripple", {}, "Ripple (ffmpeg bilinear)", "lenscorrection=k1=0.1:k2=0.1:i=bilinear"},
        {L"Swirl", {}, "Swirl", "lenscorrection=k1=0.5:k2=0.5"},
        {L"Pixelate", {}, "Pixelate, 100 blocks", "pixelize=w=19:h=19"},
        {L"Perspective",
         {{L"X", -0.4}},
         "Perspective",
         "perspective=x0=192:y0=0:x1=1920:y1=0:x2=0:y2=1080:x3=1920:y3=1080:sense=destination"},
        {L"Shadow", {}, "Shadow", nullptr},
        {L"Glow", {}, "Glow", nullptr},
        {L"Inner Glow", {}, "Inner Glow", nullptr},
        // Transitions halfway, over a white Back Layer; "xfade:" rows run ffmpeg's xfade between
        // the frames and themselves (the same work per pixel).
        {L"Fade Transition", {{L"Progress", 50}}, "Fade Transition", "xfade:fade"},
        {L"Blur Transition", {{L"Progress", 50}}, "Blur Transition", "xfade:hblur"},
        {L"Bright Transition", {{L"Progress", 50}}, "Bright Transition", "xfade:fadewhite"},
        {L"Dissolve Transition", {{L"Progress", 50}}, "Dissolve Transition", "xfade:dissolve"},
        {L"Blood Transition", {{L"Progress", 50}}, "Blood Transition", nullptr},
        {L"Crumple Transition", {{L"Progress", 50}}, "Crumple Transition", nullptr},
        {L"Water Transition", {{L"Progress", 50}}, "Water Transition", nullptr},
        {L"Wave Transition", {{L"Progress", 50}}, "Wave Transition", nullptr},
        {L"Blinds Transition", {{L"Progress", 50}}, "Blinds Transition", "xfade:hlslice"},
        {L"Circle Transition", {{L"Progress", 50}}, "Circle Transition", "xfade:circleopen"},
        {L"Magnify Transition", {{L"Progress", 50}}, "Magnify Transition", "xfade:zoomin"},
        {L"Slide Transition", {{L"Progress", 50}}, "Slide Transition", "xfade:slideleft"},
        {L"Wipe Transition", {{L"Progress", 50}}, "Wipe Transition", "xfade:wipeleft"},
        {L"Turn Page Transition", {{L"X", 0.3}, {L"Y", 0.1}}, "Turn Page Transition", nullptr},
    };
    Inputs inputs(raw);
    std::printf("%d frames of %dx%d each side, each read from a raw file; threads in the filter "
                "pool: %d. ffmpeg: the whole process, reading the frames in the pixel format its "
                "filter takes (shown); nothing subtracted. Medians of %d alternating rounds.\n",
                kFrames, kWidth, kHeight, Filters::Concurrency(), kRounds);
    std::printf("real: wall-clock ms per frame; cpu: processor ms per frame over all threads "
                "(steadier on a busy machine)\n\n");
    std::printf("pass: the cpu of each side's pass-through (ours / ffmpeg)\n");
    std::printf("filter ms: the median over the rounds of the cpu less the pass-through's in the "
                "same round, ours / ffmpeg's; spread: the least and most of ffmpeg's; "
                "filter r.: their ratio; load: the load average before the row\n\n");
    std::printf("%-32s %8s %8s  %-24s %8s %8s %7s %7s %13s %13s %11s %9s %6s\n", "effect", "real",
                "cpu", "ffmpeg (input)", "real", "cpu", "ratio", "cpu r.", "pass", "filter ms",
                "spread", "filter r.", "load");
    QImage back(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    back.fill(0xFFFFFFFFu);
    for (const Case& c : cases) {
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& text) {
                return text[0] == '=' ? text.compare(1, std::string::npos, c.label) == 0
                                      : std::string(c.label).find(text) != std::string::npos;
            }))
            continue;
        auto effect = CreateVideoEffect(c.effect, 0, 1000);
        if (!effect) continue;
        for (const auto& [name, value] : c.settings) {
            Param::Parameter* p = effect->FindParameter(name);
            p->SetVarying(false); // the transitions' graphs become one value
            p->Points().front().value = value;
            p->InvalidateCache();
        }
        effect->Reset(kWidth, kHeight);
        QImage top(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const auto ours = [&](bool render) {
            double wall = 0, cpu = 0;
            const auto size = static_cast<size_t>(top.sizeInBytes());
            for (int i = 0; i < kFrames; ++i) {
                const double c0 = CpuMs();
                const auto t0 = std::chrono::steady_clock::now();
                if (::pread(rawFile, top.bits(), size,
                            static_cast<off_t>(size) * (i % kDistinct)) !=
                    static_cast<ssize_t>(size)) {
                    std::fprintf(stderr, "cannot read the frames made by ffmpeg\n");
                    std::exit(1);
                }
                if (render) {
                    Layers layers(&top, &back);
                    effect->Render(layers, 1);
                }
                wall +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                cpu += CpuMs() - c0;
            }
            return Times{wall / kFrames, cpu / kFrames};
        };
        const bool withFfmpeg = c.ffmpeg && !oursOnly;
        std::string format, command, passCommand;
        if (withFfmpeg) {
            command = FfmpegCommand(inputs, c.ffmpeg, format, kLoops);
            passCommand = PassThroughCommand(inputs, c.ffmpeg, format, kLoops);
        }
        std::vector<Times> oursRuns, oursPassRuns, theirRuns, theirPassRuns;
        std::vector<double> oursFilter, theirFilter; // per round: cpu less the pass-through
        bool failed = false;
        const double load = Load();
        for (int round = 0; round < kRounds; ++round) {
            oursRuns.push_back(ours(true));
            if (!withFfmpeg || failed) continue;
            oursPassRuns.push_back(ours(false));
            theirRuns.push_back(FfmpegRun(command, kFrames));
            theirPassRuns.push_back(FfmpegRun(passCommand, kFrames));
            failed = theirRuns.back().wall < 0 || theirPassRuns.back().wall < 0;
            oursFilter.push_back(oursRuns.back().cpu - oursPassRuns.back().cpu);
            theirFilter.push_back(theirRuns.back().cpu - theirPassRuns.back().cpu);
        }
        const Times mine = Median(oursRuns);
        if (!withFfmpeg || failed) {
            std::printf("%-32s %8.2f %8.2f  %-24s %8s %8s %7s %7s %13s %13s %11s %9s %6.1f\n",
                        c.label, mine.wall, mine.cpu, failed ? "(ffmpeg failed)" : "-", "-", "-",
                        "-", "-", "-", "-", "-", "-", load);
            continue;
        }
        const Times theirs = Median(theirRuns);
        const Times minePass = Median(oursPassRuns), theirPass = Median(theirPassRuns);
        const double mineFilter = Median(oursFilter), theirsFilter = Median(theirFilter);
        const double filterRatio = std::max(mineFilter, 0.0) / std::max(theirsFilter, 1e-3);
        char pass[32], filter[32], spread[32];
        std::snprintf(pass, sizeof pass, "%.2f/%.2f", minePass.cpu, theirPass.cpu);
        std::snprintf(filter, sizeof filter, "%.2f/%.2f", mineFilter, theirsFilter);
        std::snprintf(spread, sizeof spread, "%.2f-%.2f",
                      *std::min_element(theirFilter.begin(), theirFilter.end()),
                      *std::max_element(theirFilter.begin(), theirFilter.end()));
        std::string name = c.ffmpeg;
        name = name.rfind("xfade:", 0) == 0 ? "xfade " + name.substr(6)
                                            : name.substr(0, name.find_first_of("=,"));
        name += " (" + format + ")";
        std::printf("%-32s %8.2f %8.2f  %-24s %8.2f %8.2f %7.2f %7.2f %13s %13s %11s %9.2f %6.1f\n",
                    c.label, mine.wall, mine.cpu, name.c_str(), theirs.wall, theirs.cpu,
                    mine.wall / theirs.wall, mine.cpu / theirs.cpu, pass, filter, spread,
                    filterRatio, load);
        std::fflush(stdout);
    }
    return 0;
}
