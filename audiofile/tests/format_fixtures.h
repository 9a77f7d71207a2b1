#pragma once
// Helpers shared by the tests of the built-in formats: decoding a file with sox into floats,
// writing a whole signal through a format object, the one-file-at-a-time rule of writers, and
// draining a file every mutation must survive.
#include <gtest/gtest.h>

#include "audiofile/registry.h"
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

// One file at a time: `writer` creates `first` with `format`, refuses a second Create while it
// writes (19) and closes (0). Wrap in ASSERT_NO_FATAL_FAILURE where a failed Create must stop
// the test.
inline void ExpectOneFileAtATime(Bap::AudioFile& writer, const std::wstring& first,
                                 const std::wstring& second, const Bap::Format* format) {
    ASSERT_EQ(writer.Create(first.c_str(), format), 0);
    EXPECT_EQ(writer.Create(second.c_str(), format), Berr::NotOpen);
    EXPECT_EQ(writer.CloseWrite(), 0);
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

// Opens `path` as the editor does (by probing), expecting the format `name`: the opened file
// goes to `file` and its format to `format`.
inline void OpenProbed(const fs::path& path, const wchar_t* name,
                       Bbase::Owned<Bap::AudioFile>& file, Bbase::Owned<Bap::Format>& format) {
    file.reset(OpenByName(W(path).c_str()));
    ASSERT_TRUE(file);
    EXPECT_STREQ(file->Name(), name);
    ASSERT_EQ(file->Open(W(path).c_str(), 0), 0);
    format.reset(file->NewFormat());
}

// A file to open and what opening it gives: the host answers every question with `answer` (0:
// no host); the result, the length and how many questions were asked (-1: not counted).
struct OpenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int answer;
    int code;
    int64_t length;
    int questions = -1;
};

// Opens each case's bytes, written to `path`, with a fresh `FileClass` and checks the result,
// the length and the questions. A file that opens is drained (`channels`) to its length, or
// with a `slack` above 0 to at most its length and more than `slack` frames short of it.
template <class FileClass>
void ExpectOpenCases(const fs::path& path, const std::vector<OpenCase>& cases, int channels,
                     int64_t slack = 0) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.bytes);
        TestHost host(c.answer);
        FileClass file;
        file.Init(nullptr, c.answer ? &host : nullptr);
        EXPECT_EQ(file.Open(W(path).c_str(), 0), c.code);
        EXPECT_EQ(file.Length(), c.length);
        if (c.questions >= 0) {
            EXPECT_EQ(int(host.asked.size()), c.questions);
        }
        if (c.code != 0) continue;
        const int64_t read = Drain(file, channels);
        if (slack > 0) {
            EXPECT_LE(read, c.length);
            EXPECT_GT(read, c.length - slack);
        } else {
            EXPECT_EQ(read, c.length);
        }
    }
}

} // namespace fixtures
