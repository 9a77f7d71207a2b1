// Fusing eight stereo tracks of 60 s to a 16-bit Wave file, beside sox mixing the same files
// (`sox -m`) in the same run. The counter "realtime" is seconds of project per second of work.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 8;
constexpr double kSeconds = 60;

struct Project8 {
    Project8() {
        char pattern[] = "/tmp/clipmere-fusebench-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        manager = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        ResetProjectSettings();
        for (int i = 0; i < kTracks; ++i) {
            const std::string f = dir + "/t" + std::to_string(i) + ".wav";
            const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + f + "' synth 60 sine " +
                                    std::to_string(200 + 100 * i) + " vol 0.1 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) continue;
            files.push_back(f);
            auto* t = new Track();
            TrackList().push_back(t);
            t->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(f), L""), 0);
        }
    }
    ~Project8() {
        DeleteAllTracks();
        manager.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::vector<std::string> files;
    std::unique_ptr<AudioManager> manager;
};

Project8& Fixture() {
    static Project8 p;
    return p;
}

void FuseEightTracks_Clipmere(benchmark::State& state) {
    Project8& p = Fixture();
    const std::wstring out = Text::FromUtf8(p.dir + "/fused.wav");
    for (auto _ : state) {
        Bbase::Owned<Bap::AudioFile> writer(p.manager->Create(L"Brevix*", L"Wave"));
        Bbase::Owned<Bap::Format> format(writer->NewFormat());
        format->SetChannels(2);
        format->SetRate(44100);
        if (!FuseToAudio(*writer, *format, out, 0, 0, false)) state.SkipWithError("fuse failed");
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void FuseEightTracks_SoxMix(benchmark::State& state) {
    Project8& p = Fixture();
    std::string cmd = "sox -m";
    for (const auto& f : p.files)
        cmd += " -v 1 '" + f + "'";
    cmd += " -b 16 '" + p.dir + "/sox.wav' 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(FuseEightTracks_Clipmere)
    ->Name("FuseEightTracks/Clipmere")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FuseEightTracks_SoxMix)
    ->Name("FuseEightTracks/SoxMix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
