// Speed of the plug-ins beside the reference tools on the same file at the same settings:
// decoding against flac -d and oggdec, encoding against flac and oggenc. Each tool run is a
// whole process (start-up included), so the files are long enough for that to matter little.
// Prints the ratio ours / tool for each pair after the usual benchmark table.
#include "plugins/tests/test_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

using namespace PluginTest;

namespace {

constexpr int Rate = 44100;
constexpr int Channels = 2;
constexpr int Seconds = 60;

struct Fixture {
    TempDir dir;
    std::vector<float> signal = Signal(int64_t{Rate} * Seconds, Channels, Rate);
    Plugin flac{"losslessplug.bxp"};
    Plugin vorbis{"vorbisplug.bxp"};
    Fixture() {
        WriteWave(dir / "in.wav", ToIntegers(signal, 16), Channels, Rate, 16);
        // Our "High" level: block size 4608, LPC order 8, partition order 3, mid-side.
        RunTool({"flac", "-s", "-f", "--blocksize=4608", "-l", "8", "-r", "3,3", "-m", "-o",
                 dir.File("in.flac"), dir.File("in.wav")});
        // Our writer: managed set-up at the nominal rate with management off, as oggenc -b.
        RunTool({"oggenc", "-Q", "-b", "128", "-o", dir.File("in.ogg"), dir.File("in.wav")});
    }
};

Fixture& Files() {
    static Fixture fixture;
    return fixture;
}

void Decode(benchmark::State& state, const Plugin& plugin, const char* file) {
    const std::wstring path = (Files().dir / file).wstring();
    std::vector<float> buffer(4096 * Channels);
    for (auto _ : state) {
        auto reader = plugin.Open(path);
        reader->Open(path.c_str(), 0);
        int64_t total = 0;
        int got;
        while ((got = reader->Read(buffer.data(), 4096)) > 0)
            total += got;
        benchmark::DoNotOptimize(total);
        reader->CloseRead();
    }
}

void Encode(benchmark::State& state, const Plugin& plugin, const std::wstring& formatText,
            const char* file) {
    const std::wstring path = (Files().dir / file).wstring();
    const auto& signal = Files().signal;
    for (auto _ : state) {
        auto writer = plugin.Writer();
        Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
        Bbase::Owned<Bap::Format> format;
        for (int i = 0; i < list->count && !format; ++i)
            if (std::wstring(list->Item(i)->Description()).find(formatText) != std::wstring::npos)
                format.reset(list->Item(i)->Clone());
        format->SetRate(Rate);
        writer->Create(path.c_str(), format.get());
        const int frames = int(signal.size() / Channels);
        for (int at = 0; at < frames; at += 4096)
            writer->Write(signal.data() + size_t(at) * Channels, std::min(4096, frames - at));
        writer->CloseWrite();
    }
}

void Tool(benchmark::State& state, const std::vector<std::string>& command) {
    for (auto _ : state)
        RunTool(command);
}

void FlacDecodeOurs(benchmark::State& s) {
    Decode(s, Files().flac, "in.flac");
}
void FlacDecodeTool(benchmark::State& s) {
    Tool(s, {"flac", "-d", "-s", "-f", "-o", "/dev/null", Files().dir.File("in.flac")});
}
void FlacEncodeOurs(benchmark::State& s) {
    Encode(s, Files().flac, L"High compression, 16 bit, stereo", "out.flac");
}
void FlacEncodeTool(benchmark::State& s) {
    Tool(s, {"flac", "-s", "-f", "--blocksize=4608", "-l", "8", "-r", "3,3", "-m", "-o",
             Files().dir.File("tool.flac"), Files().dir.File("in.wav")});
}
void VorbisDecodeOurs(benchmark::State& s) {
    Decode(s, Files().vorbis, "in.ogg");
}
void VorbisDecodeTool(benchmark::State& s) {
    Tool(s, {"oggdec", "-Q", "-o", "/dev/null", Files().dir.File("in.ogg")});
}
void VorbisEncodeOurs(benchmark::State& s) {
    Encode(s, Files().vorbis, L"44100Hz, 128kbps (0.4q), stereo", "out.ogg");
}
void VorbisEncodeTool(benchmark::State& s) {
    Tool(s, {"oggenc", "-Q", "-b", "128", "-o", Files().dir.File("tool.ogg"),
             Files().dir.File("in.wav")});
}

BENCHMARK(FlacDecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlacDecodeTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlacEncodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlacEncodeTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VorbisDecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VorbisDecodeTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VorbisEncodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VorbisEncodeTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Files(); // make the fixtures before timing anything
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / tool (below 1: the plug-in is faster; tools include process start-up)\n");
    for (const char* pair : {"FlacDecode", "FlacEncode", "VorbisDecode", "VorbisEncode"}) {
        const auto ours = reporter.times.find(std::string(pair) + "Ours");
        const auto tool = reporter.times.find(std::string(pair) + "Tool");
        if (ours != reporter.times.end() && tool != reporter.times.end() && tool->second > 0)
            std::printf("  %-13s %.2f\n", pair, ours->second / tool->second);
    }
    benchmark::Shutdown();
    return 0;
}
