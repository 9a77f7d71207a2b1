// Memory of a project of many tracks during a fuse: 1,000 tracks with one short section each,
// and 10,000 tracks of which only the first 1,000 have a section inside the fused range. Each
// case runs in its own child process, which prints its resident peak (VmHWM) after the fuse and
// the share of each track that reads. Goals: under 1 GB resident, under 2 MB per reading track.
//
//   playback_memory_bench [TRACKS READING]   (no arguments: both cases)
//
// The cost of rate conversion in a fuse, `playback_memory_bench rates [--base OTHER]`: a 120 s
// 5.1 section at 48 kHz fused at 44.1 kHz (wall and CPU time beside sox converting the same file
// with `rate -v`), 400 tracks of one 48 kHz stereo section each, and one track of 500 short
// 48 kHz sections (then the same at 1.25 times the speed), all fused at 44.1 kHz: wall and CPU
// time, the most threads the process had at once and its resident peak. With --base, the same cases
// run first in OTHER (this program built from another commit), so both lines stand one above the
// other. Last, the converter alone on blocks of 2, 6 and 8 channels, on the calling thread and in
// groups side by side.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "playback/engine_setup.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/track.h"
#include "streams/resampler.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Resident kilobytes of this process: now ("VmRSS") or at its peak ("VmHWM").
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

int RunCase(int tracks, int reading) {
    char pattern[] = "/tmp/clipmere-membench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
    const std::string clip = dir + "/clip.wav";
    const std::string cmd =
        "sox -n -r 44100 -c 2 -b 16 '" + clip + "' synth 0.5 sine 440 vol 0.01 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    auto manager = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
    InitialiseEngine();
    ResetProjectSettings();
    for (int i = 0; i < tracks; ++i) {
        auto* t = new Track();
        AppendTrack(t);
        // The reading tracks hold their section inside the fused range 0 .. 2 s; the others
        // far after it.
        const Ticks start = i < reading ? SecondsToTicks((i % 3) * 0.5) : SecondsToTicks(3600);
        t->InsertSection(std::make_unique<AudioSection>(Text::FromUtf8(clip), L""), start);
    }
    const long before = StatusKb("VmRSS");
    Bbase::Owned<Bap::AudioFile> writer(manager->Create(L"Brevix*", L"Wave"));
    Bbase::Owned<Bap::Format> format(writer->NewFormat());
    format->SetChannels(2);
    format->SetRate(44100);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = FuseToAudio(*writer, *format, Text::FromUtf8(dir + "/fused.wav"), 0,
                                SecondsToTicks(2.0), false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = StatusKb("VmHWM");
    std::printf("%6d tracks, %5d reading: fuse %s in %.2f s, resident %.1f MB before, peak "
                "%.1f MB, %.2f MB per reading track\n",
                tracks, reading, ok ? "done" : "FAILED", seconds, before / 1024.0, peak / 1024.0,
                reading > 0 ? (peak - before) / 1024.0 / reading : 0.0);
    std::fflush(stdout);
    DeleteAllTracks();
    manager.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& v) { return v.tv_sec + 1e-6 * v.tv_usec; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Samples the process's thread count ("Threads" of /proc/self/status) every millisecond while
// it lives, and keeps the most seen.
class ThreadPeak {
public:
    ThreadPeak()
        : sampler_([this] {
              while (!stop_.load()) {
                  const long n = StatusKb("Threads");
                  if (n > peak_.load()) peak_.store(n);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ThreadPeak() { Stop(); }
    long Stop() {
        stop_.store(true);
        if (sampler_.joinable()) sampler_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread sampler_;
};

// One rate case in this process: "sixch", "tracks" or "sequence". Prints one line.
int RunRateCase(const std::string& name, const std::string& label) {
    char pattern[] = "/tmp/clipmere-ratebench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
    const std::string clip = dir + "/clip.wav";
    int channels = 2, tracks = 1, sections = 1;
    double clipSeconds = 1.0, fuseSeconds = 2.0;
    if (name == "sixch") {
        channels = 6;
        clipSeconds = fuseSeconds = 120.0;
    } else if (name == "tracks") {
        tracks = 400;
    } else if (name == "sequence" || name == "speeds") {
        sections = 500;
        clipSeconds = 0.1;
        fuseSeconds = sections * clipSeconds;
    } else {
        std::fprintf(stderr, "unknown case %s\n", name.c_str());
        return 2;
    }
    std::string cmd = "sox -R -n -r 48000 -c " + std::to_string(channels) + " -b 16 '" + clip +
                      "' synth " + std::to_string(clipSeconds) + " sine 440 sine 1000 vol 0.3";
    if (std::system((cmd + " 2>/dev/null").c_str()) != 0) return 1;
    auto manager = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
    InitialiseEngine();
    ResetProjectSettings();
    Project().channels = channels;
    for (int i = 0; i < tracks; ++i) {
        auto* t = new Track();
        AppendTrack(t);
        for (int k = 0; k < sections; ++k) {
            auto section = std::make_unique<AudioSection>(Text::FromUtf8(clip), L"");
            // At 1.25 times the speed a section takes 0.08 s: the sections still follow each
            // other.
            if (name == "speeds") section->SetSpeed(1.25);
            t->InsertSection(std::move(section),
                             SecondsToTicks(k * clipSeconds + (tracks > 1 ? (i % 4) * 0.25 : 0)));
        }
    }
    const long before = StatusKb("VmRSS");
    Bbase::Owned<Bap::AudioFile> writer(manager->Create(L"Brevix*", L"Wave"));
    Bbase::Owned<Bap::Format> format(writer->NewFormat());
    format->SetChannels(channels);
    format->SetRate(44100);
    const std::string out = dir + "/fused.wav";
    ThreadPeak threads;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok =
        FuseToAudio(*writer, *format, Text::FromUtf8(out), 0, SecondsToTicks(fuseSeconds), false);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const long peakThreads = threads.Stop();
    const long peak = StatusKb("VmHWM");
    std::printf("%-9s %-9s %s wall %6.3f s  cpu %6.3f s  threads %5ld  resident %7.1f MB (+%.1f)\n",
                name.c_str(), label.c_str(), ok ? "ok    " : "FAILED", wall, cpu, peakThreads,
                peak / 1024.0, (peak - before) / 1024.0);
    if (name == "sixch") {
        // The same conversion by sox, in a process of its own.
        const std::string ref = dir + "/sox.wav";
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto s0 = std::chrono::steady_clock::now();
        const int rc = std::system(
            ("sox -D '" + clip + "' -r 44100 '" + ref + "' rate -v 2>/dev/null").c_str());
        const double sw =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        std::printf("%-9s %-9s %s wall %6.3f s  cpu %6.3f s\n", name.c_str(), "sox -v",
                    rc == 0 ? "ok    " : "FAILED", sw, CpuSeconds(RUSAGE_CHILDREN) - c0);
    }
    std::fflush(stdout);
    DeleteAllTracks();
    manager.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}

// The converter alone: 200 blocks of 11025 frames of 48 kHz sound to 44.1 kHz (a section's
// refills), and at half speed (the arbitrary-factor filter, factor 2), for 2, 6 and 8 channels, the
// channels of each block in 1, 2, 3 or one group per channel (side by side on the shared pool), and
// as the converter chooses. Wall and CPU time.
int RunBlockCase(const std::string& label) {
    for (int channels : {2, 6, 8})
        for (int rate : {48000, 0}) {
            std::vector<float> block(static_cast<size_t>(11025) * channels);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)));
            for (int groups : {1, 2, 3, channels, 0}) {
                if (groups > channels) continue;
                PolyphaseChannels conv;
                if (!conv.Init(rate, rate ? 44100.0 / 48000 : 2.0, channels, 11025)) return 1;
                const double cpu0 = CpuSeconds(RUSAGE_SELF);
                const auto t0 = std::chrono::steady_clock::now();
                int used = 0;
                for (int k = 0; k < 200; ++k) {
                    if (conv.Process(block.data(), conv.Room(), groups) < 0) return 1;
                    used = std::max(used, conv.LastGroups());
                }
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                std::printf("blocks    %-9s %s %d ch, %s %d: wall %6.3f s  cpu %6.3f s\n",
                            label.c_str(), rate ? "44.1/48" : "speed .5", channels,
                            groups ? "groups" : "chosen", used, wall,
                            CpuSeconds(RUSAGE_SELF) - cpu0);
            }
        }
    std::fflush(stdout);
    return 0;
}

// Runs `program` with `args` in a child process and waits for it; its exit status.
int RunChild(const std::string& program, const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    int st = 0;
    if (child < 0 || ::waitpid(child, &st, 0) < 0 || !WIFEXITED(st)) return 1;
    return WEXITSTATUS(st);
}

int RunRates(const std::string& base) {
    int status = 0;
    for (const char* name : {"sixch", "tracks", "sequence"}) {
        if (!base.empty() && RunChild(base, {"rate-case", name, "base"}) != 0) status = 1;
        if (RunChild("/proc/self/exe", {"rate-case", name, "this"}) != 0) status = 1;
    }
    // Sections at another speed (the arbitrary-factor filter); older builds may not know it.
    if (RunChild("/proc/self/exe", {"rate-case", "speeds", "this"}) != 0) status = 1;
    if (RunChild("/proc/self/exe", {"rate-case", "blocks", "this"}) != 0) status = 1;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "rates") == 0)
        return RunRates(argc >= 4 && std::strcmp(argv[2], "--base") == 0 ? argv[3] : "");
    if (argc == 4 && std::strcmp(argv[1], "rate-case") == 0)
        return std::strcmp(argv[2], "blocks") == 0 ? RunBlockCase(argv[3])
                                                   : RunRateCase(argv[2], argv[3]);
    if (argc == 3) return RunCase(std::atoi(argv[1]), std::atoi(argv[2]));
    // Each case in a fresh process, so that one case's peak is not another's.
    int status = 0;
    for (auto [tracks, reading] : {std::pair{1000, 1000}, std::pair{10000, 1000}}) {
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string a = std::to_string(tracks), b = std::to_string(reading);
            ::execl("/proc/self/exe", argv[0], a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int st = 0;
        if (child < 0 || ::waitpid(child, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            status = 1;
    }
    return status;
}
