// Speed of the waveform scan and of the project file, each beside a reference in the same run:
// scanning a one-hour stereo file against `sox FILE -n stat` reading the same file, and saving
// and loading a project of 10,000 sections against pugixml alone on the same text. After the
// Google Benchmark table, a side-by-side table times ours and pugixml in alternating runs (CPU
// time of this process, median of nine) and prints the ratio.
// Build with -DCLIPMERE_BENCHMARKS=ON and run project_bench. CLIPMERE_BENCH_MINUTES shortens
// the scanned file (default 60); CLIPMERE_BENCH_PROJECT names a file to keep the saved project
// in (to compare the text of two builds).
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Files {
    std::unique_ptr<AudioManager> manager;
    std::string dir, hour, clip, project;

    Files() {
        manager = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        char pattern[] = "/tmp/clipmere-bench-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        dir = pattern;
        const char* minutes = std::getenv("CLIPMERE_BENCH_MINUTES");
        const int seconds = 60 * (minutes ? std::atoi(minutes) : 60);
        hour = dir + "/hour.wav";
        clip = dir + "/clip.wav";
        project = dir + "/big.Clipmere";
        std::system(("sox -n -r 44100 -c 2 -b 16 '" + hour + "' synth " + std::to_string(seconds) +
                     " sine 300 sine 500 vol 0.5")
                        .c_str());
        std::system(("sox -n -r 44100 -c 2 -b 16 '" + clip + "' synth 5 sine 300").c_str());
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void ScanPeaks(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        AudioSection section(Text::FromUtf8(f.hour), L"");
        section.StartScan();
        section.WaitForScan();
        benchmark::DoNotOptimize(section.ScannedBlocks());
    }
}
BENCHMARK(ScanPeaks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void SoxStat(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(("sox '" + f.hour + "' -n stat 2>/dev/null").c_str()));
}
BENCHMARK(SoxStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 10,000 sections on 20 tracks, all on the same short file.
void BuildProject() {
    Files& f = TheFiles();
    DeleteAllTracks();
    InitSelection();
    for (int t = 0; t < 20; ++t) {
        AppendTrack(new Track());
        TrackList().back()->row = t;
        for (int s = 0; s < 500; ++s) {
            auto section = std::make_unique<AudioSection>(Text::FromUtf8(f.clip), L"");
            section->SetRange(1000 * s, 20'000'000 + s);
            Track* track = TrackList().back();
            track->InsertSection(std::move(section), Ticks{s} * 30'000'000);
        }
    }
}

void SaveProject(benchmark::State& state) {
    BuildProject();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectToText().size());
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(SaveProject)->Unit(benchmark::kMillisecond);

// pugixml serialising the same document with nothing of the model.
void SavePugixmlAlone(benchmark::State& state) {
    BuildProject();
    pugi::xml_document doc;
    const std::string text = ProjectToText();
    doc.load_string(text.c_str());
    for (auto _ : state) {
        std::ostringstream out;
        doc.save(out, "  ");
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(SavePugixmlAlone)->Unit(benchmark::kMillisecond);

void LoadProject(benchmark::State& state) {
    BuildProject();
    Files& f = TheFiles();
    WriteProject(Text::FromUtf8(f.project));
    DeleteAllTracks();
    for (auto _ : state) {
        ProjectState loaded;
        benchmark::DoNotOptimize(ReadProject(Text::FromUtf8(f.project), loaded));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(LoadProject)->Unit(benchmark::kMillisecond);

void LoadPugixmlAlone(benchmark::State& state) {
    BuildProject();
    Files& f = TheFiles();
    WriteProject(Text::FromUtf8(f.project));
    DeleteAllTracks();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(f.project.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(LoadPugixmlAlone)->Unit(benchmark::kMillisecond);

// ---- Side by side ----

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    double ms = 0;
    double faults = 0;
};

// Runs `ours` and `reference` alternately, nine times each; medians of CPU time and faults.
template <class Ours, class Reference>
std::pair<Timing, Timing> SideBySide(Ours ours, Reference reference) {
    std::vector<double> a, b, fa, fb;
    for (int i = 0; i < 9; ++i) {
        long f0 = MinorFaults();
        double t0 = CpuMs();
        ours();
        a.push_back(CpuMs() - t0);
        fa.push_back(static_cast<double>(MinorFaults() - f0));
        f0 = MinorFaults();
        t0 = CpuMs();
        reference();
        b.push_back(CpuMs() - t0);
        fb.push_back(static_cast<double>(MinorFaults() - f0));
    }
    return {{Median(a), Median(fa)}, {Median(b), Median(fb)}};
}

void PrintRow(const char* what, const std::pair<Timing, Timing>& t) {
    std::printf("%-22s %9.1f %11.1f %7.1f %12.0f %14.0f\n", what, t.first.ms, t.second.ms,
                t.first.ms / t.second.ms, t.first.faults, t.second.faults);
}

void ProjectSideBySide() {
    Files& f = TheFiles();
    BuildProject();
    const std::wstring path = Text::FromUtf8(f.project);
    const std::string text = ProjectToText();
    if (const char* keep = std::getenv("CLIPMERE_BENCH_PROJECT")) {
        std::FILE* out = std::fopen(keep, "wb");
        if (out) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    std::printf("\nProject of 10,000 sections on one file (%.1f MB of text): CPU ms, median of 9 "
                "alternating runs\n",
                static_cast<double>(text.size()) / 1e6);
    std::printf("%-22s %9s %11s %7s %12s %14s\n", "", "ours", "pugixml", "ratio", "ours faults",
                "pugixml faults");

    // pugixml writes the same document into a string (grown as it goes, as ours is) and into a
    // file that it then flushes to disk (ours is written through a temporary file and synced).
    pugi::xml_document parsed;
    parsed.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
    struct StringWriter : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    };
    PrintRow("save (text)", SideBySide([] { benchmark::DoNotOptimize(ProjectToText().size()); },
                                       [&] {
                                           StringWriter out;
                                           out.out.reserve(text.size());
                                           parsed.save(out, "  ");
                                           benchmark::DoNotOptimize(out.out.size());
                                       }));
    const std::string pugiPath = f.dir + "/pugixml.xml";
    PrintRow("save (file, synced)",
             SideBySide([&] { benchmark::DoNotOptimize(WriteProject(path)); },
                        [&] {
                            std::FILE* out = std::fopen(pugiPath.c_str(), "wb");
                            if (!out) return;
                            pugi::xml_writer_file writer(out);
                            parsed.save(writer, "  ");
                            std::fflush(out);
                            ::fsync(fileno(out));
                            std::fclose(out);
                        }));
    DeleteAllTracks();
    PrintRow("load (file)",
             SideBySide(
                 [&] {
                     ProjectState loaded;
                     benchmark::DoNotOptimize(ReadProject(path, loaded));
                 },
                 [&] {
                     pugi::xml_document doc;
                     benchmark::DoNotOptimize(doc.load_file(
                         f.project.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single));
                 }));
    // What was loaded saves to the same text.
    {
        ProjectState loaded;
        ReadProject(path, loaded);
        for (auto& track : loaded.tracks) {
            track->row = static_cast<int>(TrackList().size()); // as the window's layout does
            AppendTrack(track.release());
        }
        const std::string again = ProjectToText();
        std::printf("save after load: %s\n", again == text ? "the same text" : "A DIFFERENT TEXT");
        if (const char* keep = std::getenv("CLIPMERE_BENCH_PROJECT")) {
            std::FILE* out = std::fopen((std::string(keep) + ".again").c_str(), "wb");
            if (out) {
                std::fwrite(again.data(), 1, again.size(), out);
                std::fclose(out);
            }
        }
        DeleteAllTracks();
    }
    std::printf("(ours loads with one probe of its one media file; the goals are 30 ms to save "
                "and 60 ms to load)\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    ProjectSideBySide();
    benchmark::Shutdown();
    return 0;
}
