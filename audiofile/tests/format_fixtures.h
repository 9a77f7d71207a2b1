#pragma once
// Helpers shared by the tests of the small built-in formats (Sun, Creative Voice, Dialogic,
// sample dump, Sample Vision): decoding a file with sox into floats, writing a whole signal
// through a format object, and draining a file every mutation must survive.
#include <gtest/gtest.h>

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
