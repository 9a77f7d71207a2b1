// Speed of the waveform scan and of the project file, each beside a reference in the same run:
// scanning a one-hour stereo file against `sox FILE -n stat` reading the same file, and saving
// and loading a project of 10,000 sections against pugixml alone on the same document.
// Build with -DCLIPMERE_BENCHMARKS=ON and run project_bench. CLIPMERE_BENCH_MINUTES shortens
// the scanned file (default 60).
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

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
        TrackList().push_back(new Track());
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

} // namespace
