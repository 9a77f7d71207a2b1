// Each built video effect on 1920 x 1080 frames, ours in process and ffmpeg's nearest filter as
// a program over the same frames, in one run. Prints ms per frame and the ratio ours / ffmpeg
// (below 1: ours is faster).
#include "platform/filters/pool.h"
#include "videofx/videoeffect.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 16, kRounds = 3;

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

// This process's processor time (all threads, user and system), in ms.
double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Times {
    double wall = 1e30, cpu = 1e30; // ms per frame, the best round
};

// ffmpeg's real and processor time for a command line ending in "-f null -", in ms per frame,
// the best of kRounds runs.
Times BenchMs(const std::string& command) {
    Times best;
    for (int i = 0; i < kRounds; ++i) {
        const std::string out = Run("ffmpeg -hide_banner -nostats -benchmark " + command + " 2>&1");
        const size_t at = out.find("rtime="), user = out.find("utime="), sys = out.find("stime=");
        if (at == std::string::npos || user == std::string::npos || sys == std::string::npos)
            return {-1, -1};
        best.wall = std::min(best.wall, std::atof(out.c_str() + at + 6) * 1000.0 / kFrames);
        best.cpu = std::min(best.cpu,
                            (std::atof(out.c_str() + user + 6) + std::atof(out.c_str() + sys + 6)) *
                                1000.0 / kFrames);
    }
    return best;
}

// The frames in either form ffmpeg's filters take: packed BGRA (ours) and planar GBRA.
struct Inputs {
    std::string packed, planar;
    // ffmpeg's options that read the frames in one form.
    [[nodiscard]] std::string Input(bool isPlanar) const {
        return std::string("-f rawvideo -pix_fmt ") + (isPlanar ? "gbrap" : "bgra") + " -s " +
               std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i '" +
               (isPlanar ? planar : packed) + "' ";
    }
};

// True when ffmpeg would convert packed BGRA before the filter (it takes planar pictures only):
// such a filter is given the planar frames, so that no conversion is counted as its work.
bool WantsPlanar(const Inputs& in, const std::string& filter) {
    const std::string log = Run("ffmpeg -hide_banner -v debug " + in.Input(false) +
                                "-frames:v 1 -vf '" + filter + "' -f null - 2>&1");
    return log.find("auto_scale") != std::string::npos;
}

// ffmpeg's times for the filter over the frames in the form it takes, minus a run of the "null"
// filter over the same frames (reading them).
Times FfmpegMs(const Inputs& in, const std::string& filter, const Times baseline[2]) {
    const bool planar = WantsPlanar(in, filter);
    const Times t = BenchMs(in.Input(planar) + "-vf '" + filter + "' -f null -");
    if (t.wall < 0) return t;
    return {std::max(0.01, t.wall - baseline[planar].wall),
            std::max(0.01, t.cpu - baseline[planar].cpu)};
}

// The same for xfade between two inputs (the planar frames twice, the form xfade works on), every
// frame inside the transition.
Times XfadeMs(const Inputs& in, const std::string& transition, const Times baseline[2]) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.4f", kFrames / 30.0);
    const Times t = BenchMs(in.Input(true) + in.Input(true) +
                            "-filter_complex '[0:v][1:v]xfade=transition=" + transition +
                            ":duration=" + duration + ":offset=0' -f null -");
    if (t.wall < 0) return t;
    return {std::max(0.01, t.wall - 2 * baseline[1].wall),
            std::max(0.01, t.cpu - 2 * baseline[1].cpu)};
}

struct Case {
    const wchar_t* effect;
    std::vector<std::pair<const wchar_t*, double>> settings;
    const char* label;
    const char* ffmpeg; // null: no counterpart
};

} // namespace

// videofx_bench [--ours] [text]: with a text, only the rows whose label contains it; with
// --ours, ours only (ffmpeg is not run: for profiling).
int main(int argc, char** argv) {
    // "Text" needs the application's fonts; no window is shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const bool oursOnly = argc > 1 && std::strcmp(argv[1], "--ours") == 0;
    const std::string only = argc > 1 + oursOnly ? argv[1 + oursOnly] : "";
    const std::string raw = (std::filesystem::temp_directory_path() / "cm-vfx-bench.bgra").string();
    if (!std::filesystem::exists(raw))
        Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
            std::to_string(kFrames) + " -pix_fmt bgra -f rawvideo '" + raw + "'");
    std::vector<QImage> frames;
    {
        std::ifstream in(raw, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            QImage f(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
            in.read(reinterpret_cast<char*>(f.bits()), f.sizeInBytes());
            if (!in) {
                std::fprintf(stderr, "cannot read the frames made by ffmpeg\n");
                return 1;
            }
            frames.push_back(std::move(f));
        }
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
        {L"Magnify", {}, "Magnify", "lenscorrection=k1=-0.2:k2=-0.05"},
        {L"Pinch", {}, "Pinch", "lenscorrection=k1=0.2:k2=0.05"},
        {L"Ripple", {}, "Ripple", "lenscorrection=k1=0.1:k2=0.1"},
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
    Inputs inputs{raw, (std::filesystem::temp_directory_path() / "cm-vfx-bench.gbrap").string()};
    if (!std::filesystem::exists(inputs.planar))
        Run("ffmpeg -v error -y " + inputs.Input(false) + "-pix_fmt gbrap -f rawvideo '" +
            inputs.planar + "'");
    Times baseline[2];
    if (!oursOnly)
        for (int planar = 0; planar < 2; ++planar)
            baseline[planar] = BenchMs(inputs.Input(planar != 0) + "-vf null -f null -");
    if (!oursOnly)
        std::printf(
            "threads in the filter pool: %d; ffmpeg reads the frames in the form its filter "
            "takes (packed BGRA, or planar GBRA where it would convert them: marked *) and its "
            "times are minus a run of its null filter over them (%.2f / %.2f ms/frame real, "
            "%.2f / %.2f processor)\n",
            Filters::Concurrency(), baseline[0].wall, baseline[1].wall, baseline[0].cpu,
            baseline[1].cpu);
    std::printf("real: wall-clock ms per frame; cpu: processor ms per frame over all threads "
                "(steadier on a busy machine)\n\n");
    std::printf("%-28s %8s %8s  %-18s %8s %8s %7s %7s\n", "effect", "real", "cpu", "ffmpeg", "real",
                "cpu", "ratio", "cpu r.");
    QImage back(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    back.fill(0xFFFFFFFFu);
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.label).find(only) == std::string::npos) continue;
        auto effect = CreateVideoEffect(c.effect, 0, 1000);
        if (!effect) continue;
        for (const auto& [name, value] : c.settings) {
            Param::Parameter* p = effect->FindParameter(name);
            p->SetVarying(false); // the transitions' graphs become one value
            p->Points().front().value = value;
            p->InvalidateCache();
        }
        effect->Reset(kWidth, kHeight);
        Times best;
        QImage top(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        for (int round = 0; round < kRounds; ++round) {
            double wall = 0, cpu = 0;
            for (const QImage& f : frames) {
                std::memcpy(top.bits(), f.constBits(), static_cast<size_t>(f.sizeInBytes()));
                Layers layers(&top, &back);
                const double c0 = CpuMs();
                const auto t0 = std::chrono::steady_clock::now();
                effect->Render(layers, 1);
                wall +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                cpu += CpuMs() - c0;
            }
            best.wall = std::min(best.wall, wall / kFrames);
            best.cpu = std::min(best.cpu, cpu / kFrames);
        }
        if (!c.ffmpeg || oursOnly) {
            std::printf("%-28s %8.2f %8.2f  %-18s %8s %8s %7s %7s\n", c.label, best.wall, best.cpu,
                        "-", "-", "-", "-", "-");
            continue;
        }
        std::string name = c.ffmpeg;
        const bool xfade = name.rfind("xfade:", 0) == 0;
        name = xfade ? "xfade " + name.substr(6) : name.substr(0, name.find('='));
        if (xfade || WantsPlanar(inputs, c.ffmpeg)) name += "*";
        const Times ff =
            xfade ? XfadeMs(inputs, c.ffmpeg + 6, baseline) : FfmpegMs(inputs, c.ffmpeg, baseline);
        std::printf("%-28s %8.2f %8.2f  %-18s %8.2f %8.2f %7.2f %7.2f\n", c.label, best.wall,
                    best.cpu, name.c_str(), ff.wall, ff.cpu, best.wall / ff.wall,
                    best.cpu / ff.cpu);
    }
    return 0;
}
