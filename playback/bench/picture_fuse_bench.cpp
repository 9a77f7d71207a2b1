// Fusing pictures: two tracks of 60 s 1080p H.264 video, the upper one with a 1080p still laid
// over its first half, fused by `projtool fuse` to MP4, beside ffmpeg composing the same
// (scale and overlay filters) with the same encoder settings (H.264 at 2 Mbit/s, 640 x 360,
// 30 fps) in the same run. Prints both times and their ratio.
//
//   picture_fuse_bench PROJTOOL [SECONDS]
#include "stored_settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

double Time(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Run(command) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: picture_fuse_bench PROJTOOL [SECONDS]\n");
        return 2;
    }
    const std::string projtool = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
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
    std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ClipmereProject Version=\"1.12\"><Tracks>\n"
                              "<Track Name=\"Below\"><Sections><Section Name=\"B\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << len << ".0000000\" Type=\"Video\"><FileName>" << b
                           << "</FileName></Section></Sections></Track>\n"
                              "<Track Name=\"Above\"><Sections><Section Name=\"A\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << len << ".0000000\" Type=\"Video\"><FileName>" << a
                           << "</FileName></Section></Sections></Track>\n"
                              "<Track Name=\"Still\"><Sections><Section Name=\"S\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << half << "\" Type=\"Image\"><FileName>" << still
                           << "</FileName></Section></Sections></Track>\n"
                           << "</Tracks></ClipmereProject>\n";

    const double ours = Time(StoreBenchVideoSettings(dir) + "'" + projtool + "' fuse '" + project +
                             "' '" + dir + "/ours.mp4'");
    // The same composition: both clips at the output size, the upper over the lower, the
    // still over both for the first half; H.264 at 2 Mbit/s, 30 fps, AAC-free.
    const double reference =
        Time("ffmpeg -nostdin -y -i '" + b + "' -i '" + a + "' -loop 1 -t " +
             std::to_string(seconds / 2) + " -i '" + still +
             "' -filter_complex '[0:v]scale=640:360[b];[1:v]scale=640:360[a];[2:v]scale=640:360[s];"
             "[b][a]overlay[ba];[ba][s]overlay=eof_action=pass,fps=30[v]' -map '[v]' -c:v libx264 "
             "-profile:v main -b:v 2M -pix_fmt yuv420p '" +
             dir + "/ffmpeg.mp4'");
    std::printf("fuse %d s: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", seconds, ours, reference,
                ours / reference);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
