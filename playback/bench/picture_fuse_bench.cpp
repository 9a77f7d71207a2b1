// Fusing pictures: two tracks of 60 s 1080p H.264 video, the upper one shrunk to half size in the
// middle of the lower (a picture in picture, the Size effect at 0.5), and a 1080p still laid over
// both for the first half, fused by `projtool fuse` to MP4, beside ffmpeg composing the same
// (scale and overlay filters) with the same encoder settings (H.264 at 2 Mbit/s, 640 x 360,
// 30 fps) in the same run. ffmpeg reads and scales the still once and lays it over the first
// half. The two commands run alternately, PAIRS times; the program prints each run's CPU time
// (user + system of the whole process and its threads) and wall time, the load, and the medians'
// ratios.
//
//   picture_fuse_bench PROJTOOL [SECONDS [PAIRS]]
#include "cpu_time.h"
#include "stored_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using BenchCpu::TimeCommand;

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
    TimeCommand("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + len +
                " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + a + "'");
    TimeCommand("ffmpeg -nostdin -y -f lavfi -i mandelbrot=size=1920x1080:rate=25 -t " + len +
                " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + b + "'");
    TimeCommand(
        "ffmpeg -nostdin -y -f lavfi -i color=red@0.5:size=1920x1080,format=rgba -frames:v 1 '" +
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
    std::printf("fuse %d s:\n", seconds);
    BenchCpu::AlternatePairs(ours, reference, pairs);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
