// Fusing eight stereo tracks of 60 s to a 16-bit Wave file, beside sox mixing the same files
// (`sox -m`) in the same run. The counter "realtime" is seconds of project per second of work.
//
// Fuse48kTo44k: one 60 s stereo 16-bit track at 48 kHz fused to a 16-bit Wave file at 44.1 kHz,
// beside `sox -D IN -r 44100 OUT rate -v` (no dither: the fuse adds none either). Both are
// timed as CPU time (ours: this process, every thread; sox: its process, start-up included).
// Ours reports how far its file lies from sox's in 16-bit steps (max_lsb, rms_lsb), away from
// the first and last 0.1 s. With CLIPMERE_BENCH_KEEP set to a folder, both files are kept there
// for comparing builds.
#include "cpu_time.h"

#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 8;
constexpr double kSeconds = 60;

// The audio manager and project settings every fixture shares; made before any fixture, so it
// outlives them.
AudioManager& Manager() {
    static const std::unique_ptr<AudioManager> manager = [] {
        auto m = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
        ResetProjectSettings();
        return m;
    }();
    return *manager;
}

struct Project8 {
    Project8() {
        Manager();
        char pattern[] = "/tmp/clipmere-fusebench-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        for (int i = 0; i < kTracks; ++i) {
            const std::string f = dir + "/t" + std::to_string(i) + ".wav";
            const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + f + "' synth 60 sine " +
                                    std::to_string(200 + 100 * i) + " vol 0.1 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) continue;
            files.push_back(f);
        }
    }
    // Makes the project these files, one track each.
    void Install() const {
        DeleteAllTracks();
        for (const auto& f : files) {
            auto* t = new Track();
            AppendTrack(t);
            t->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(f), L""), 0);
        }
    }
    ~Project8() {
        DeleteAllTracks();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::vector<std::string> files;
};

Project8& Fixture() {
    static Project8 p;
    return p;
}

void FuseEightTracks_Clipmere(benchmark::State& state) {
    Project8& p = Fixture();
    p.Install();
    const std::wstring out = Text::FromUtf8(p.dir + "/fused.wav");
    for (auto _ : state) {
        Bbase::Owned<Bap::AudioFile> writer(Manager().Create(L"Brevix*", L"Wave"));
        Bbase::Owned<Bap::Format> format(writer->NewFormat());
        format->SetChannels(2);
        format->SetRate(44100);
        if (!FuseToAudio(*writer, *format, out, 0, std::nullopt, false))
            state.SkipWithError("fuse failed");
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

// One 60 s stereo track at 48 kHz (left a tone sweep, right pink noise, both below 16 kHz so
// that the two converters' different transition bands do not show in the comparison) in a
// 44.1 kHz fuse.
struct Project48k {
    Project48k() {
        Manager();
        char pattern[] = "/tmp/clipmere-fuse48-XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        source = dir + "/in48k.wav";
        // -R: the same noise and dither on every run, so that runs and builds compare.
        const std::string cmd =
            "sox -R -n -r 48000 -c 2 -b 16 '" + source +
            "' synth 60 sine 100-16000 pinknoise vol 0.3 sinc -16000 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) source.clear();
    }
    ~Project48k() {
        DeleteAllTracks();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Install() const {
        DeleteAllTracks();
        if (source.empty()) return;
        auto* t = new Track();
        AppendTrack(t);
        t->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(source), L""), 0);
    }
    std::string dir, source;
};

Project48k& Fixture48k() {
    static Project48k p;
    return p;
}

std::vector<short> ReadPcm16(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> v(static_cast<size_t>(info.frames) * info.channels);
    v.resize(static_cast<size_t>(sf_read_short(f, v.data(), static_cast<sf_count_t>(v.size()))));
    sf_close(f);
    return v;
}

void KeepCopy(const std::string& path, const char* name) {
    const char* keep = std::getenv("CLIPMERE_BENCH_KEEP");
    if (!keep || !*keep) return;
    std::error_code ec;
    std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
}

void Fuse48kTo44k_Clipmere(benchmark::State& state) {
    Project48k& p = Fixture48k();
    if (p.source.empty()) {
        state.SkipWithError("sox could not make the source");
        return;
    }
    p.Install();
    const std::string path = p.dir + "/fused.wav";
    for (auto _ : state) {
        const double cpu = BenchCpu::ProcessSeconds();
        Bbase::Owned<Bap::AudioFile> writer(Manager().Create(L"Brevix*", L"Wave"));
        Bbase::Owned<Bap::Format> format(writer->NewFormat());
        format->SetChannels(2);
        format->SetRate(44100);
        if (!FuseToAudio(*writer, *format, Text::FromUtf8(path), 0, std::nullopt, false))
            state.SkipWithError("fuse failed");
        state.SetIterationTime(BenchCpu::ProcessSeconds() - cpu);
    }
    DeleteAllTracks();
    // Distance from sox's conversion of the same file.
    const std::string ref = p.dir + "/sox.wav";
    if (BenchCpu::RunProgram("sox", {"-D", p.source, "-r", "44100", ref, "rate", "-v"}) < 0) return;
    const auto ours = ReadPcm16(path), theirs = ReadPcm16(ref);
    KeepCopy(path, "fused.wav");
    KeepCopy(ref, "sox.wav");
    const size_t edge = 2 * 4410, n = std::min(ours.size(), theirs.size());
    double worst = 0, sum = 0;
    size_t count = 0;
    for (size_t i = edge; i + edge < n; ++i, ++count) {
        const double d = static_cast<double>(ours[i]) - theirs[i];
        worst = std::max(worst, std::fabs(d));
        sum += d * d;
    }
    state.counters["max_lsb"] = worst;
    state.counters["rms_lsb"] = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    state.counters["frames"] = static_cast<double>(ours.size() / 2);
    state.counters["sox_frames"] = static_cast<double>(theirs.size() / 2);
}

void Fuse48kTo44k_SoxRate(benchmark::State& state) {
    Project48k& p = Fixture48k();
    const std::string out = p.dir + "/sox.wav";
    for (auto _ : state) {
        const double cpu =
            BenchCpu::RunProgram("sox", {"-D", p.source, "-r", "44100", out, "rate", "-v"});
        if (cpu < 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}

} // namespace

BENCHMARK(Fuse48kTo44k_Clipmere)
    ->Name("Fuse48kTo44k/Clipmere")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(Fuse48kTo44k_SoxRate)
    ->Name("Fuse48kTo44k/sox_rate_v")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(FuseEightTracks_Clipmere)
    ->Name("FuseEightTracks/Clipmere")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FuseEightTracks_SoxMix)
    ->Name("FuseEightTracks/SoxMix")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
