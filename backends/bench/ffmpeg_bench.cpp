/*
 * Compares how many 1080p H.264 frames a second the video reader delivers with what the ffmpeg
 * tool decodes from the same clip. Both benchmarks use one movie, encoded at the first request and
 * before either timing loop starts, and each reports an fps counter. The reporter copies those
 * counters into two globals as results come in, and main prints their ratio after the last run.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "backends/ffmpeg_video.h"
#include "backends/pixmap.h"
#include "backends/tests/fixtures.h"

namespace {

// Has to match the rate and duration Movie() encodes (25 x 4), because the tool decodes the whole
// clip and is credited with this many frames.
constexpr int kFrames = 100; // 4 s at 25 fps

fixtures::TempDir& Folder() {
    static fixtures::TempDir dir;
    return dir;
}

std::string Movie() {
    static std::string path = [] {
        std::string p = (Folder() / "hd.mp4").string();
        fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=4", "-c:v",
                          "libx264", "-preset", "veryfast", "-bf", "3", "-g", "50", "-pix_fmt",
                          "yuv420p", p});
        return p;
    }();
    return path;
}

// Stays 0 for a benchmark that did not run, for example one filtered out on the command line; main
// then prints no ratio.
double ourFps = 0;
double toolFps = 0;

// Every frame in order, each by a seek to its time and a read, as the playback readers do.
void ReaderFramesPerSecond(benchmark::State& state) {
    const std::wstring path = fixtures::W(Movie());
    CMap map(1920, 1080);
    for (auto _ : state) {
        Bbase::Owned<libavVideo::File> video(libavVideo::File::Create());
        if (!video || video->Open(path.c_str(), 0) != 0) {
            state.SkipWithError("cannot open the movie");
            return;
        }
        for (int n = 0; n < kFrames; ++n) {
            // The middle of the frame's display time, so that rounding cannot pick a neighbour:
            // frame 1 lasts from 0.04 to 0.08 s and is sought at 0.06.
            video->Seek((n + 0.5) / 25.0);
            video->ReadFrame(&map);
        }
        benchmark::DoNotOptimize(map.pixels[0]);
    }
    state.counters["fps"] =
        benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void ToolFramesPerSecond(benchmark::State& state) {
    const std::string path = Movie();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fixtures::Ffmpeg({"-i", path, "-pix_fmt", "bgra", "-f", "null", "-"});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["fps"] =
        benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("fps");
            if (it == run.counters.end()) continue;
            if (run.benchmark_name().find("Reader") != std::string::npos) ourFps = it->second;
            if (run.benchmark_name().find("Tool") != std::string::npos) toolFps = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// Wall-clock time here and steady_clock time below, so that both rates are measured alike.
BENCHMARK(ReaderFramesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ToolFramesPerSecond)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (ourFps > 0 && toolFps > 0)
        std::printf("\n1080p H.264 to BGRA: reader %.1f fps, ffmpeg %.1f fps, ratio %.2f\n", ourFps,
                    toolFps, ourFps / toolFps);
    benchmark::Shutdown();
    return 0;
}
