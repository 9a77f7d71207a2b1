// Fusing pictures: two tracks of 60 s 1080p H.264 video, the upper one shrunk to half size in the
// middle of the lower (a picture in picture, the Size effect at 0.5), and a 1080p still laid over
// both for the first half, fused by `projtool fuse` to MP4, beside ffmpeg composing the same
// (scale and overlay filters) with the same encoder settings (H.264 at 2 Mbit/s, 640 x 360,
// 30 fps) in the same run. ffmpeg reads and scales the still once and lays it over the first
// half. The two commands run alternately, PAIRS times; the program prints each run's CPU time
// (user + system of the whole process and its threads) and wall time, and the medians' ratios.
//
//   picture_fuse_bench PROJTOOL [SECONDS [PAIRS]]
#include "stored_settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

struct Times {
    double wall = 0, cpu = 0;
};

double ChildCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
}

Times Time(const std::string& command) {
    const double cpu0 = ChildCpu();
    const auto t0 = std::chrono::steady_clock::now();
    if (Run(command) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = ChildCpu() - cpu0;
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: picture_fuse_bench PROJTOOL [SECONDS [PAIRS]]\n");
        return 2;
    }
    const std::string projtool = argv[1];
    const int seconds = std::max(2, argc > 2 ? std::atoi(argv[2]) : 60);
    const int pairs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("clipmere-picbench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string a = dir + "/a.mp4", b = dir + "/b.mp4", still = dir + "/still.png";
    const std::string len = std::to_string(seconds);
    std::printf("making %s s of two 1080p clips...\n", len.c_str());
    Time("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + len +
         " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + a + "'");
    Time("ffmpeg -nostdin -y -f lavfi -i mandelbrot=size=1920x1080:rate=25 -t " + len +
         " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + b + "'");
    Time("ffmpeg -nostdin -y -f lavfi -i color=red@0.5:size=1920x1080,format=rgba -frames:v 1 '" +
         still + "'");

    const std::string project = dir + "/bench.Clipmere";
    const std::string half = std::to_string(seconds / 2) + ".0000000";
    // The Size effect over the whole section: width and height 0.5, centred.
    auto value = [](const char* name) {
        return std::string("<Parameter Name=\"") + name +
               "\" Type=\"Variable\" Varying=\"No\"><Values><Value Time=\"0.000000\" "
               "Anchor=\"3\" Curve=\"0\">0.500000</Value></Values></Parameter>";
    };
    const std::string halfSize =
        "<Effects><Effect Name=\"Size\" Enabled=\"Yes\" Start=\"0.000000\" "
        "Finish=\"0.000000\" AnchorStart=\"1\" AnchorFinish=\"2\" PresetName=\"\"><Parameters>" +
        value("Width") + value("Height") + "</Parameters></Effect></Effects>";
    std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ClipmereProject Version=\"1.12\"><Tracks>\n"
                              "<Track Name=\"Below\"><Sections><Section Name=\"B\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << len << ".0000000\" Type=\"Video\"><FileName>" << b
                           << "</FileName></Section></Sections></Track>\n"
                              "<Track Name=\"Above\"><Sections><Section Name=\"A\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << len << ".0000000\" Type=\"Video\"><FileName>" << a << "</FileName>"
                           << halfSize
                           << "</Section></Sections></Track>\n"
                              "<Track Name=\"Still\"><Sections><Section Name=\"S\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << half << "\" Type=\"Image\"><FileName>" << still
                           << "</FileName></Section></Sections></Track>\n"
                           << "</Tracks></ClipmereProject>\n";

    const std::string ours = StoreBenchVideoSettings(dir) + "'" + projtool + "' fuse '" + project +
                             "' '" + dir + "/ours.mp4'";
    // The same composition: the lower clip at the output size, the upper at half of it in the
    // middle, the still (read and scaled once) over both for the first half; H.264 at 2 Mbit/s,
    // 30 fps.
    const std::string reference =
        "ffmpeg -nostdin -y -i '" + b + "' -i '" + a + "' -i '" + still +
        "' -filter_complex '[0:v]scale=640:360[b];[1:v]scale=320:180[a];[2:v]scale=640:360[s];"
        "[b][a]overlay=160:90[ba];[ba][s]overlay=enable=lt(t\\," +
        std::to_string(seconds / 2) +
        "),fps=30[v]' -map '[v]' -c:v libx264 -profile:v main -b:v 2M -g 30 -pix_fmt yuv420p '" +
        dir + "/ffmpeg.mp4'";
    std::vector<double> oursWall, oursCpu, refWall, refCpu;
    for (int i = 0; i < pairs; ++i) {
        // Alternate which side goes first, so a change of load hits both alike.
        Times o, r;
        if (i % 2 == 0) {
            o = Time(ours);
            r = Time(reference);
        } else {
            r = Time(reference);
            o = Time(ours);
        }
        oursWall.push_back(o.wall);
        oursCpu.push_back(o.cpu);
        refWall.push_back(r.wall);
        refCpu.push_back(r.cpu);
        std::printf("run %d: ours %.2f s CPU %.2f s wall, ffmpeg %.2f s CPU %.2f s wall\n", i + 1,
                    o.cpu, o.wall, r.cpu, r.wall);
        std::fflush(stdout);
    }
    const double oc = Median(oursCpu), rc = Median(refCpu);
    const double ow = Median(oursWall), rw = Median(refWall);
    std::printf("fuse %d s, medians of %d alternating pairs:\n", seconds, pairs);
    std::printf("  CPU:  ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", oc, rc, oc / rc);
    std::printf("  wall: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", ow, rw, ow / rw);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
