// Fusing a project to MP4 beside ffmpeg making the same file: a 1080p H.264 clip on one track
// for the first five sixths of the range (the rest is empty, so black), a stereo 44.1 kHz tone
// on another for all of it; both sides shrink the pictures to 640 x 360 (or 1280 x 720 when
// HEIGHT is 720; ffmpeg with its area scaler) and write H.264 Main at 2 Mbit/s with a key frame
// every second at 30 fps and AAC at 128 kbit/s. The two commands run alternately, PAIRS times, and
// the program prints the load, each run's wall and CPU time (user + system of the child and its
// threads) and the medians' ratios. Both files are checked with ffprobe (picture and sound frames).
//
//   mp4_fuse_bench [PROJTOOL [SECONDS [PAIRS [HEIGHT]]]]
// Without PROJTOOL (or with an option as the first argument, as scripts/bench.sh passes) it
// takes the projtool of its own build tree.
#include "cpu_time.h"
#include "stored_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using BenchCpu::TimeCommand;

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// "video frames / sound frames" as ffprobe counts them.
std::string Frames(const std::string& file) {
    const std::string probe = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                              "-of csv=p=0 '" +
                              file + "' | tr '\\n' ' '";
    return Capture(probe);
}

} // namespace

int main(int argc, char** argv) {
    const bool named = argc > 1 && argv[1][0] != '-';
    const std::string projtool =
        named ? std::string(argv[1])
              : (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                 "../../tools/projtool")
                    .lexically_normal()
                    .string();
    if (!std::filesystem::exists(projtool)) {
        std::fprintf(stderr, "usage: mp4_fuse_bench [PROJTOOL [SECONDS [PAIRS [HEIGHT]]]]\n");
        return 2;
    }
    const int seconds = std::max(6, named && argc > 2 ? std::atoi(argv[2]) : 60);
    const int pairs = std::max(1, named && argc > 3 ? std::atoi(argv[3]) : 5);
    const bool hd = named && argc > 4 && std::atoi(argv[4]) == 720;
    const std::string size = hd ? "1280:720" : "640:360";
    const std::string resolution = hd ? "720p (1280 x 720, 16:9)" : "360p (640 x 360, 16:9)";
    const int pictured = seconds * 5 / 6;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("clipmere-mp4bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string clip = dir + "/clip.mp4", tone = dir + "/tone.wav";
    const std::string len = std::to_string(seconds), shown = std::to_string(pictured);
    std::printf("making %s s of 1080p video and stereo sound...\n", len.c_str());
    TimeCommand("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + len +
                " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + clip + "'");
    TimeCommand("ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" +
                len + "' -af 'pan=stereo|c0=c0|c1=0.5*c0' -c:a pcm_s16le '" + tone + "'");

    const std::string project = dir + "/bench.Clipmere";
    std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ClipmereProject Version=\"1.12\"><Tracks>\n"
                              "<Track Name=\"Picture\"><Sections><Section Name=\"V\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << shown << ".0000000\" Type=\"Video\"><FileName>" << clip
                           << "</FileName></Section></Sections></Track>\n"
                              "<Track Name=\"Sound\"><Sections><Section Name=\"A\" Start=\"0\" "
                              "From=\"0\" To=\""
                           << len << ".0000000\" Type=\"Audio\"><FileName>" << tone
                           << "</FileName></Section></Sections></Track>\n"
                           << "</Tracks></ClipmereProject>\n";

    const std::string ours = StoreBenchVideoSettings(dir, resolution) + "'" + projtool +
                             "' fuse '" + project + "' '" + dir + "/ours.mp4'";
    // The same content: the clip, then black to the end; the tone throughout.
    const std::string reference =
        "ffmpeg -nostdin -y -i '" + clip + "' -i '" + tone +
        "' -filter_complex '[0:v]scale=" + size + ":flags=area,trim=0:" + shown +
        ",tpad=stop_mode=add:stop_duration=" + std::to_string(seconds - pictured) +
        ":color=black,fps=30[v]' -map '[v]' -map 1:a -c:v libx264 -profile:v main -b:v 2M -g 30 "
        "-pix_fmt yuv420p -c:a aac -b:a 128k '" +
        dir + "/ffmpeg.mp4'";

    std::printf("fuse %d s of 1080p to %s MP4:\n", seconds, hd ? "1280 x 720" : "640 x 360");
    BenchCpu::AlternatePairs(ours, reference, pairs);
    std::printf("frames (video, sound): ours %s, ffmpeg %s\n", Frames(dir + "/ours.mp4").c_str(),
                Frames(dir + "/ffmpeg.mp4").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
