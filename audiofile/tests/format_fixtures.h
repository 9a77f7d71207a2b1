#pragma once
// Helpers shared by the tests of the small built-in formats (Sun, Creative Voice, Dialogic,
// sample dump, Sample Vision): decoding a file with sox into floats, writing a whole signal
// through a format object, and the bounded mutation loop every reader must survive.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "audiofile/tests/audio_fixtures.h"

namespace fixtures {

// The samples sox decodes from `path` (any type sox knows by extension or `type`), as floats.
inline std::vector<float> SoxFloats(const TempDir& dir, const fs::path& path,
                                    const std::string& type = "") {
    auto out = dir / (path.filename().string() + ".f32");
    std::vector<std::string> args = {"sox"};
    if (!type.empty()) args.insert(args.end(), {"-t", type});
    args.insert(args.end(), {path.string(), "-t", "raw", "-e", "float", "-b", "32", out.string()});
    if (Tool(args) != 0) return {};
    return ReadFloats(out);
}

// The samples ffmpeg decodes from `path`, as floats.
inline std::vector<float> FfmpegFloats(const TempDir& dir, const fs::path& path) {
    auto out = dir / (path.filename().string() + ".ff.f32");
    if (Tool({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-f", "f32le", "-c:a",
              "pcm_f32le", out.string()}) != 0)
        return {};
    return ReadFloats(out);
}

// A test signal: a sine per channel.
inline std::vector<float> Signal(int frames, int channels, double amplitude = 0.5) {
    std::vector<float> v(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * size_t(channels) + size_t(c)] =
                float(amplitude * std::sin(0.021 * (c + 1) * i + c));
    return v;
}

// Creates `path` with `format` and writes `samples` in pieces of `block` frames.
inline int WriteWhole(Bap::AudioFile& file, const fs::path& path, const Bap::Format* format,
                      const std::vector<float>& samples, int block = 1000) {
    int code = file.Create(W(path).c_str(), format);
    if (code != 0) return code;
    const int ch = format->Channels();
    for (size_t at = 0; at < samples.size(); at += size_t(block) * size_t(ch)) {
        int n = int(std::min<size_t>(size_t(block), (samples.size() - at) / size_t(ch)));
        code = file.Write(samples.data() + at, n);
        if (code != 0) return code;
    }
    return file.CloseWrite();
}

// Opens every prefix of `good` and `rounds` random mutations of it through `open` (which
// writes the bytes, opens, reads everything and seeks). The bytes of a run that fails an
// expectation are reported by the caller's assertions; here only the loop is bounded.
inline void MutationLoop(const std::vector<uint8_t>& good,
                         const std::function<void(const std::vector<uint8_t>&)>& open,
                         int rounds = 600, unsigned seed = 4242) {
    for (size_t n = 0; n < good.size(); n += 1 + n / 16)
        open(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
    // A longer campaign by hand: CLIPMERE_MUTATION_ROUNDS=20000 (with a sanitizer build).
    if (const char* more = std::getenv("CLIPMERE_MUTATION_ROUNDS")) rounds = std::atoi(more);
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        auto bytes = good;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Headers are where the damage matters: most edits land in the first 64 bytes.
            size_t span = rng() % 4 ? std::min<size_t>(bytes.size(), 64) : bytes.size();
            size_t at = rng() % span;
            switch (rng() % 4) {
            case 0:
                bytes[at] = uint8_t(rng());
                break;
            case 1:
                bytes[at] = 0xFF;
                break;
            case 2:
                bytes[at] = 0;
                break;
            default:
                bytes[at] ^= uint8_t(1u << (rng() % 8));
            }
        }
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        open(bytes);
    }
}

// Reads an opened file to its end (bounded) and seeks about; returns the frames read, or the
// negated code of a failing read.
inline int64_t Drain(Bap::AudioFile& file, int channels) {
    std::vector<float> buf(size_t(4096) * size_t(std::max(channels, 1)));
    int64_t total = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        int n = file.Read(buf.data(), 4096);
        if (n < 0) return n;
        if (n == 0) break;
        total += n;
    }
    file.Seek(3);
    file.Read(buf.data(), 10);
    file.Seek(file.Length() + 5);
    file.Read(buf.data(), 10);
    return total;
}

} // namespace fixtures
