// Each built-in audio effect over 20 s of noise, ours in process, sox as a program reading the
// same frames from a raw float file and discarding its output. Items are frames, so the rate
// column reads as frames per second. The time of both is CPU time (ours: this process's; sox:
// its process's, start included), so that other work on a shared machine does not change the
// ratio.
#include "effects/audioeffect.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/core/spawn.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 20;
constexpr int kBlock = 4096;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + 1e-6 * static_cast<double>(v.tv_usec);
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::vector<float> Noise(size_t n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (auto& s : v)
        s = d(gen);
    return v;
}

// A head stage that serves the same frames over and over.
class Loop : public AudioEffect {
public:
    Loop(int channels) : AudioEffect(L"", 0, 0), channels_(channels) {
        samples_ = Noise(static_cast<size_t>(kRate) * channels);
    }
    double Rate() override { return kRate; }
    int Channels() override { return channels_; }
    int Property() override { return -1; }
    int64_t Length() override { return INT64_MAX; }
    int Read(float* buffer, int frames) override {
        const size_t n = static_cast<size_t>(frames) * channels_;
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = samples_[pos_];
            if (++pos_ == samples_.size()) pos_ = 0;
        }
        return frames;
    }

private:
    int channels_;
    std::vector<float> samples_;
    size_t pos_ = 0;
};

void Ours(benchmark::State& state, const std::wstring& name, int channels) {
    Loop head(channels);
    auto effect = CreateAudioEffect(name, 0, 1e6);
    if (!effect) {
        state.SkipWithError("no such effect");
        return;
    }
    if (name == L"Pan") effect->FindParameter(L"Balance")->Points().front().value = -0.5;
    effect->Bind(&head, 0);
    std::vector<float> buffer(static_cast<size_t>(kBlock) * channels);
    const int64_t frames = static_cast<int64_t>(kRate) * kSeconds;
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        for (int64_t done = 0; done < frames; done += kBlock)
            benchmark::DoNotOptimize(effect->Read(buffer.data(), kBlock));
        benchmark::ClobberMemory();
        state.SetIterationTime(ProcessCpuSeconds() - cpu);
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

// The input of the sox runs, written once per channel count.
std::string InputFile(int channels) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("cmfx-bench-" + std::to_string(channels) + ".f32"))
                                 .string();
    if (!std::filesystem::exists(path)) {
        const auto noise = Noise(static_cast<size_t>(kRate) * kSeconds * channels);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(noise.data()),
                   static_cast<std::streamsize>(noise.size() * sizeof(float)));
    }
    return path;
}

void Sox(benchmark::State& state, std::vector<std::string> effect, int channels) {
    const std::string in = InputFile(channels);
    std::vector<std::wstring> args = {
        L"-q", L"-r",  std::to_wstring(kRate), L"-c", std::to_wstring(channels),
        L"-t", L"f32", Text::FromUtf8(in),     L"-n"};
    for (const auto& e : effect)
        args.push_back(Text::FromUtf8(e));
    for (auto _ : state) {
        const double cpu = ChildrenCpuSeconds();
        const auto pid = Platform::SpawnProgram(L"sox", args);
        if (!pid || Platform::WaitProgram(*pid) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(ChildrenCpuSeconds() - cpu);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRate) * kSeconds);
}

std::vector<std::string> PanRemix(int channels) {
    // Balance -0.5 on the first pair: left = L + 0.5 R, right = 0.5 R; the rest unchanged.
    std::vector<std::string> r = {"remix", "-m", "1,2v0.5", "2v0.5"};
    for (int c = 3; c <= channels; ++c)
        r.push_back(std::to_string(c));
    return r;
}

const bool registered = [] {
    struct Entry {
        const wchar_t* name;
        const char* group;
        std::vector<std::string> sox; // empty: no sox equivalent
    };
    const std::vector<Entry> entries = {
        {L"Volume", "Volume", {"vol", "0.5"}},
        {L"Pan", "Pan", {}},
        {L"Compressor/Expander",
         "Compressor",
         {"compand", "0.1,0.1", "-15,-15,0,-7.5", "0", "-90", "0.1"}},
        {L"Mechanize", "Mechanize", {}},
        {L"Flanger", "Flanger", {"flanger", "5", "5", "0", "80", "0.2"}},
        // Ten peaking bands at our bands' centres, an octave wide each.
        {L"Equalizer",
         "Equalizer",
         {"equalizer", "32",   "1o", "3", "equalizer", "63",    "1o", "3",
          "equalizer", "125",  "1o", "3", "equalizer", "250",   "1o", "3",
          "equalizer", "500",  "1o", "3", "equalizer", "1000",  "1o", "3",
          "equalizer", "2000", "1o", "3", "equalizer", "4000",  "1o", "3",
          "equalizer", "8000", "1o", "3", "equalizer", "16000", "1o", "3"}},
        {L"Pitch", "Pitch", {"pitch", "700"}},
        {L"Noise Reduction", "NoiseReduction", {}},
    };
    for (int channels : {2, 8}) {
        const std::string suffix = "_" + std::to_string(channels) + "ch";
        for (const auto& e : entries) {
            const std::string group = e.group + suffix;
            benchmark::RegisterBenchmark((group + "/Clipmere").c_str(), Ours, std::wstring(e.name),
                                         channels)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
            std::vector<std::string> sox = e.sox;
            if (std::wstring(e.name) == L"Pan") sox = PanRemix(channels);
            // sox's flanger takes at most 4 channels.
            if (sox.empty() || (sox.front() == "flanger" && channels > 4)) continue;
            benchmark::RegisterBenchmark((group + "/sox").c_str(), Sox, sox, channels)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(3);
        }
    }
    return true;
}();

} // namespace
