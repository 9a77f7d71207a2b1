// Memory of a project of many tracks during a fuse: 1,000 tracks with one short section each,
// and 10,000 tracks of which only the first 1,000 have a section inside the fused range. Each
// case runs in its own child process, which prints its resident peak (VmHWM) after the fuse and
// the share of each track that reads. Goals: under 1 GB resident, under 2 MB per reading track.
//
//   playback_memory_bench [TRACKS READING]   (no arguments: both cases)
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "playback/engine_setup.h"
#include "playback/fuse.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv) {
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
