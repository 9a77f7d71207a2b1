// Decoding and encoding Wave files from the page cache: our Wave module against libsndfile on
// the same files in the same run. After the Google Benchmark table it prints, for each case,
// our time over libsndfile's (below 1.0: we are faster).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/formats/wave.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;

// Twenty seconds at 44100 frames per second, 882000 frames. Each frame holds kChannels floats, so
// the whole signal is 1764000 floats.
constexpr int kFrames = 44100 * 20;
constexpr int kChannels = 2;
// Frames per Read or Write call, the same for both libraries. The encoders need 216 calls: 215
// full blocks cover 880640 frames and the last one carries 1360.
constexpr int kBlock = 4096;

// One sample format described twice: sfFormat for libsndfile, tag and bits for finding our
// matching format in WaveOf.
struct Case {
    const char* name;
    int sfFormat;
    int tag, bits;
};
// The benchmarks pick a row by index through DenseRange(0, 2), so adding or removing a row means
// changing those ranges too. Tag 1 is PCM and 3 is IEEE float in a Wave header.
const Case kCases[] = {{"pcm16", SF_FORMAT_PCM_16, 1, 16},
                       {"pcm24", SF_FORMAT_PCM_24, 1, 24},
                       {"float", SF_FORMAT_FLOAT, 3, 32}};

// Created on the first call and the same for the whole run. The process id keeps two runs at the
// same time out of each other's files; main removes the folder at the end.
fs::path Folder() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("clipmere-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Built once, on the first call, and shared by reference. The peak of 0.7 stays below full scale,
// so no format has to clip.
const std::vector<float>& Signal() {
    static std::vector<float> s = [] {
        std::vector<float> v(size_t(kFrames) * kChannels);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float(0.7 * std::sin(0.001 * double(i)));
        return v;
    }();
    return s;
}

std::wstring W(const fs::path& p) {
    return Text::FromUtf8(p.string());
}

// The source file of a case, written once by libsndfile and then kept in the page cache.
fs::path Source(const Case& c) {
    // The case name is the file name, so names in kCases must be distinct or two cases would share
    // one source file.
    fs::path p = Folder() / (std::string(c.name) + ".wav");
    if (fs::exists(p)) return p;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | c.sfFormat;
    SNDFILE* f = sf_open(p.string().c_str(), SFM_WRITE, &info);
    sf_writef_float(f, Signal().data(), kFrames);
    sf_close(f);
    return p;
}

// Returns the frames decoded, or -1 if the file does not open. Source runs inside the timed work,
// but once the file exists it costs only a path lookup.
int64_t DecodeOurs(const Case& c) {
    Wave w;
    if (w.Open(W(Source(c)).c_str(), 0) != 0) return -1;
    std::vector<float> buf(size_t(kBlock) * kChannels);
    int64_t total = 0;
    // Read returns frames, not samples; zero or less ends the loop.
    for (int n; (n = w.Read(buf.data(), kBlock)) > 0;)
        total += n;
    w.CloseRead();
    return total;
}

int64_t DecodeSndfile(const Case& c) {
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(Source(c).string().c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> buf(size_t(kBlock) * kChannels);
    int64_t total = 0;
    for (sf_count_t n; (n = sf_readf_float(f, buf.data(), kBlock)) > 0;)
        total += n;
    sf_close(f);
    return total;
}

// Finds our format for a case by scanning the list for the same tag, bit depth and channel count.
// Gives null when no entry matches.
Bbase::Owned<Bap::Format> WaveOf(const Case& c) {
    WaveFormatList list;
    for (int i = 0; i < list.count; ++i) {
        auto* f = static_cast<WaveFormat*>(list.Item(i));
        // The tag is compared through EffectiveTag, which also gets the record's size, rather than
        // by reading a field directly.
        const auto& r = *f->Record().Get();
        if (EffectiveTag(r, f->Record().Bytes()) == c.tag && r.wBitsPerSample == c.bits &&
            r.nChannels == kChannels) {
            // The list is local to this function, so the caller gets a clone of its own. The rate
            // is not part of the match and is set on the clone afterwards.
            Bbase::Owned<Bap::Format> out(f->Clone());
            out->SetRate(44100);
            return out;
        }
    }
    return nullptr;
}

void EncodeOurs(const Case& c) {
    auto format = WaveOf(c);
    Wave w;
    w.Create(W(Folder() / "ours-out.wav").c_str(), format.get());
    const auto& s = Signal();
    // The offset counts frames, so it is multiplied by the channels to reach the interleaved
    // float. The min shortens the last block so that reading stops at the end of the signal.
    for (int at = 0; at < kFrames; at += kBlock)
        w.Write(s.data() + size_t(at) * kChannels, std::min(kBlock, kFrames - at));
    w.CloseWrite();
}

void EncodeSndfile(const Case& c) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | c.sfFormat;
    // A different output name from EncodeOurs, so neither encoder touches the other's file.
    SNDFILE* f = sf_open((Folder() / "sf-out.wav").string().c_str(), SFM_WRITE, &info);
    const auto& s = Signal();
    for (int at = 0; at < kFrames; at += kBlock)
        sf_writef_float(f, s.data() + size_t(at) * kChannels, std::min(kBlock, kFrames - at));
    sf_close(f);
}

// All four benchmarks follow this pattern: the argument selects the case, the label shows its
// name, and items are frames, so the reported rate is frames per second.
void BM_DecodeOurs(benchmark::State& st) {
    const Case& c = kCases[st.range(0)];
    for (auto _ : st)
        benchmark::DoNotOptimize(DecodeOurs(c));
    st.SetLabel(c.name);
    st.SetItemsProcessed(st.iterations() * kFrames);
}
void BM_DecodeSndfile(benchmark::State& st) {
    const Case& c = kCases[st.range(0)];
    for (auto _ : st)
        benchmark::DoNotOptimize(DecodeSndfile(c));
    st.SetLabel(c.name);
    st.SetItemsProcessed(st.iterations() * kFrames);
}
void BM_EncodeOurs(benchmark::State& st) {
    const Case& c = kCases[st.range(0)];
    for (auto _ : st)
        EncodeOurs(c);
    st.SetLabel(c.name);
    st.SetItemsProcessed(st.iterations() * kFrames);
}
void BM_EncodeSndfile(benchmark::State& st) {
    const Case& c = kCases[st.range(0)];
    for (auto _ : st)
        EncodeSndfile(c);
    st.SetLabel(c.name);
    st.SetItemsProcessed(st.iterations() * kFrames);
}
BENCHMARK(BM_DecodeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSndfile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSndfile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Best of a few runs, in milliseconds.
template <class F> double Best(F f) {
    // Starts above any real time so that the first run replaces it. Taking the minimum drops
    // one-off costs, such as writing the source file or building the signal on a first call.
    double best = 1e30;
    for (int i = 0; i < 7; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Takes the benchmark's own flags out of argv before the run. The ratio table below is
    // measured separately with Best, whatever benchmarks were selected.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-8s %-7s %10s %12s %7s\n", "case", "work", "ours ms", "sndfile ms", "ratio");
    // Only decoding can set this, and only beyond five percent: 10.4 ms against 10.0 passes, 10.6
    // does not. Encoding is printed but not judged.
    bool slower = false;
    for (const Case& c : kCases) {
        double od = Best([&] { DecodeOurs(c); }), sd = Best([&] { DecodeSndfile(c); });
        double oe = Best([&] { EncodeOurs(c); }), se = Best([&] { EncodeSndfile(c); });
        std::printf("%-8s %-7s %10.2f %12.2f %7.2f\n", c.name, "decode", od, sd, od / sd);
        std::printf("%-8s %-7s %10.2f %12.2f %7.2f\n", c.name, "encode", oe, se, oe / se);
        // Both read the same bytes from the page cache; a few percent is measurement noise.
        slower = slower || od > sd * 1.05;
    }
    std::printf(slower ? "\nDecoding is slower than libsndfile in at least one case.\n"
                       : "\nDecoding is not slower than libsndfile.\n");
    // With an error code, a failed removal does not throw and the results stand. The exit status
    // is 0 even when decoding was slower.
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    benchmark::Shutdown();
    return 0;
}
