#pragma once
// Media files made by the ffmpeg command-line tool, with the tool's own decodings as
// references: sound as 32-bit float samples, video as the decoder's YUV planes (made 32-bit BGRA
// by the exact formulas here). They are made once
// into the build folder (CLIPMERE_BINARY_DIR) and shared by the test processes, each file
// written under a private name and renamed into place; without a build folder, into a private
// temporary one.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backends/tests/fixtures.h"

namespace fixtures {

// Two seconds and a half of two tones on two channels.
inline const char* const kTones = "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=%d:d=2.5";

// Six seconds of a tone with noise bursts and silences, mono, at `rate` (an lavfi source).
inline std::string MonoBursts(int rate) {
    return "aevalsrc=0.3*sin(2*PI*200*t)*gt(sin(2*PI*0.7*t)\\,-0.5)+0.3*(2*random(0)-1)*gt(sin("
           "2*PI*t)\\,0.6):s=" +
           std::to_string(rate) + ":d=6";
}

inline std::string Tones(int rate, int samplesPerFrame = 0) {
    char text[200];
    std::snprintf(text, sizeof text, kTones, rate);
    std::string s = text;
    if (samplesPerFrame > 0) s += ":n=" + std::to_string(samplesPerFrame);
    return s;
}

inline std::string Pattern(int fps) {
    return "testsrc2=size=160x120:rate=" + std::to_string(fps) + ":duration=2";
}

// ffprobe's view of a file's streams, in stream order: one map of its "key=value" lines each
// (codec, profile, pixel format, frame rate, frames counted, sample rate, channels, size).
// Empty when ffprobe fails.
inline std::vector<std::map<std::string, std::string>> ProbeStreams(const fs::path& path) {
    const fs::path out = path.string() + ".probe";
    std::vector<std::map<std::string, std::string>> streams;
    if (Tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
              "stream=codec_name,profile,pix_fmt,r_frame_rate,nb_read_frames,sample_rate,"
              "channels,width,height",
              "-of", "default=nw=0", path.string()},
             out.string(), "/dev/null") != 0)
        return streams;
    std::istringstream text(ReadText(out));
    std::string line;
    while (std::getline(text, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !streams.empty())
            streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

inline constexpr int kPictureWidth = 160, kPictureHeight = 120;

// 8-bit 4:2:0 pictures (planes Y, U, V one after another, chroma of half size) to BGRA with
// alpha 255: BT.601 studio range (Y 16..235, chroma 16..240), computed in doubles and rounded
// to nearest, each chroma sample colouring its block.
inline std::vector<uint8_t> Bt601ToBgra(const std::vector<uint8_t>& yuv, int width, int height) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t frameBytes = size_t(width) * height + 2 * size_t(cw) * ch;
    const size_t frames = yuv.size() / frameBytes;
    std::vector<uint8_t> out(frames * size_t(width) * height * 4);
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    auto level = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::floor(v + 0.5)); };
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* y = yuv.data() + f * frameBytes;
        const uint8_t* u = y + size_t(width) * height;
        const uint8_t* v = u + size_t(cw) * ch;
        uint8_t* o = out.data() + f * size_t(width) * height * 4;
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                const double luma = (y[row * width + col] - 16) * 255.0 / 219;
                auto chroma = [&](const uint8_t* plane) {
                    return double(plane[(row / 2) * cw + col / 2]);
                };
                const double pb = (chroma(u) - 128) * 255.0 / 224;
                const double pr = (chroma(v) - 128) * 255.0 / 224;
                const double r = luma + 2 * (1 - kr) * pr;
                const double b = luma + 2 * (1 - kb) * pb;
                const double g = (luma - kr * r - kb * b) / kg;
                uint8_t* px = o + (size_t(row) * width + col) * 4;
                px[0] = level(b);
                px[1] = level(g);
                px[2] = level(r);
                px[3] = 255;
            }
    }
    return out;
}

// Whether two pictures' bytes differ by at most one level each (an exactly rounded conversion
// may round a tie either way).
inline bool SamePicture(const void* a, const void* b, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(a);
    const auto* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < bytes; ++i)
        if (std::abs(int(p[i]) - int(q[i])) > 1) return false;
    return true;
}

class MediaFiles {
public:
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }

    // The path of a fixture by name, made on first use; empty when the tool failed.
    fs::path File(const std::string& name) {
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        fs::path path = Make(name);
        made_[name] = path;
        return path;
    }

    // ffmpeg's decoding of a fixture's first sound stream as interleaved floats.
    std::vector<float> Sound(const std::string& name) {
        fs::path ref = Shared() / (name + ".f32");
        if (!fs::exists(ref) &&
            !Made(ref, {"-i", File(name).string(), "-map", "0:a:0", "-f", "f32le"}))
            return {};
        std::vector<uint8_t> bytes = ReadAll(ref);
        std::vector<float> samples(bytes.size() / 4);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        return samples;
    }

    // The decoded pictures of a fixture's first video stream, every one as decoded (no frame
    // rate conversion), as BGRA: the decoder's own 4:2:0 planes (ffmpeg passes them through
    // untouched) made 32-bit here in double precision by the BT.601 studio-range formulas, each
    // chroma sample colouring its 2 x 2 block, rounded to nearest. Every video fixture is a
    // kPictureWidth x kPictureHeight picture of unmarked colour.
    // With `shown`, the pictures as the readers show them instead: ffmpeg's own bilinear
    // conversion of the decoded pictures to BGRA.
    std::vector<uint8_t> Pictures(const std::string& name, bool shown = false) {
        if (shown) {
            fs::path pixels = Shared() / (name + ".bgra");
            if (!fs::exists(pixels) &&
                !Made(pixels,
                      {"-i", File(name).string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                       "-vf", "scale=flags=bilinear", "-pix_fmt", "bgra", "-f", "rawvideo"}))
                return {};
            return ReadAll(pixels);
        }
        fs::path planes = Shared() / (name + ".yuv");
        if (!fs::exists(planes) &&
            !Made(planes, {"-i", File(name).string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                           "-pix_fmt", "yuv420p", "-f", "rawvideo"}))
            return {};
        return Bt601ToBgra(ReadAll(planes), kPictureWidth, kPictureHeight);
    }

    // A folder of this process for files the tests write themselves.
    const fs::path& Folder() const { return scratch_.Path(); }

private:
    MediaFiles() {
        const char* build = std::getenv("CLIPMERE_BINARY_DIR");
        shared_ =
            build && *build ? fs::path(build) / "testdata" / "backends" : scratch_.Path() / "media";
        std::error_code ec;
        fs::create_directories(shared_, ec);
    }

    const fs::path& Shared() const { return shared_; }

    // Runs ffmpeg with `args` and the output under a private name, then renames it to `path`.
    static bool Made(const fs::path& path, std::vector<std::string> args) {
        const std::string extension = path.extension().string();
        const fs::path temporary = path.string() + ".part" + std::to_string(getpid()) + extension;
        args.push_back(temporary.string());
        if (Ffmpeg(args) != 0) return false;
        std::error_code ec;
        fs::rename(temporary, path, ec);
        return !ec;
    }

    fs::path Make(const std::string& name) {
        const std::map<std::string, std::vector<std::string>> recipes = {
            {"tones.mp2", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "mp2", "-b:a", "192k"}},
            {"tones.ac3", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "ac3"}},
            {"tones.opus", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "libopus"}},
            {"tones.m4a", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "aac"}},
            // AC-3 in MP4: the edit list cuts the first packet, which starts before 0.
            {"tones-ac3.mp4", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "ac3"}},
            // E-AC-3 in AVI: the packets are stamped by their bytes, not their time.
            {"tones-eac3.avi", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "eac3"}},
            {"tones.wma", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "wmav2", "-b:a", "128k"}},
            {"tones.eac3", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "eac3"}},
            {"tones.aac", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "aac"}},
            {"tones-vorbis.mka", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "libvorbis"}},
            // A tone after half a second of silence, with a burst of noise at 1 s (10 ms) and
            // 1.8 s (50 ms): the encoder switches block sizes at each.
            {"bursts.ogg",
             {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2.5", "-f", "lavfi", "-i",
              "anoisesrc=seed=5:r=44100:d=2.5:amplitude=0.8", "-filter_complex",
              "[0]volume=0.3,volume=enable='lt(t,0.5)':volume=0[a];[1]volume=enable='not("
              "between(t,1,1.01)+between(t,1.8,1.85))':volume=0[b];[a][b]amix=inputs=2:"
              "normalize=0",
              "-ac", "2", "-c:a", "libvorbis", "-q:a", "3"}},
            // The same in AVI: packets that vary in length, which the demultiplexer stamps by
            // their bytes, and empty chunks the muxer writes to keep them at their time.
            {"bursts-vorbis.avi",
             {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2.5", "-f", "lavfi", "-i",
              "anoisesrc=seed=5:r=44100:d=2.5:amplitude=0.8", "-filter_complex",
              "[0]volume=0.3,volume=enable='lt(t,0.5)':volume=0[a];[1]volume=enable='not("
              "between(t,1,1.01)+between(t,1.8,1.85))':volume=0[b];[a][b]amix=inputs=2:"
              "normalize=0",
              "-ac", "2", "-c:a", "libvorbis", "-q:a", "3"}},
            // Packets of 32768 frames (128 KiB) each.
            {"tones-pcm.mkv", {"-f", "lavfi", "-i", Tones(44100, 32768), "-c:a", "pcm_s16le"}},
            {"tones-opus.webm", {"-f", "lavfi", "-i", Tones(48000), "-c:a", "libopus"}},
            {"h264.mp4",
             {"-f", "lavfi", "-i", Pattern(25), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
              "3", "-g", "12", "-pix_fmt", "yuv420p"}},
            // x264's usual output: B-frames in the stream, key frames 24 apart.
            {"h264-bframes.mp4",
             {"-f", "lavfi", "-i", Pattern(25), "-c:v", "libx264", "-preset", "medium", "-bf", "3",
              "-g", "24", "-threads", "1", "-pix_fmt", "yuv420p"}},
            {"vp8.webm",
             {"-f",         "lavfi", "-i",     Pattern(25), "-f",   "lavfi",     "-i",
              Tones(44100), "-c:v",  "libvpx", "-deadline", "good", "-cpu-used", "4",
              "-threads",   "1",     "-g",     "10",        "-c:a", "libvorbis", "-shortest"}},
            // Written as to a pipe (a browser's recorder writes so): no length in the header.
            {"vp8-live.webm",
             {"-f", "lavfi", "-i", Pattern(25), "-c:v", "libvpx", "-deadline", "good", "-cpu-used",
              "4", "-threads", "1", "-g", "10", "-live", "1"}},
            {"mpeg2.mpg",
             {"-f", "lavfi", "-i", Pattern(25), "-f", "lavfi", "-i", Tones(48000), "-c:v",
              "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "mp2", "-shortest", "-f", "mpeg"}},
            {"seg.ts", {"-f", "lavfi", "-i", Tones(44100), "-c:a", "mp2", "-f", "mpegts"}},
            // Mono MPEG-1 layer II at 32 kHz (384 kbps, the encoder's choice), with silences
            // and noise bursts: the transport stream first names the stream layer III.
            {"bursts-mono.m2t",
             {"-f", "lavfi", "-i", MonoBursts(32000), "-c:a", "mp2", "-f", "mpegts"}},
            {"bursts-mono.vob",
             {"-f", "lavfi", "-i", MonoBursts(32000), "-c:a", "mp2", "-f", "vob"}},
            // Vorbis in AVI of six seconds of tones, clicks every 0.37 s and noise bursts: its
            // blocks change size many times a second.
            {"clicks-vorbis.avi",
             {"-f", "lavfi", "-i",
              "aevalsrc=0.3*sin(2*PI*310*t)+0.5*(2*random(0)-1)*gt(sin(2*PI*1.3*t)\\,0.5)+if(lt("
              "mod(t\\,0.37)\\,0.003)\\,0.9\\,0)|0.2*sin(2*PI*470*t)+0.4*(2*random(1)-1)*gt("
              "sin(2*PI*0.9*t)\\,0.3):s=48000:d=6",
              "-c:a", "libvorbis"}},
        };
        auto it = recipes.find(name);
        if (it == recipes.end()) return {};
        fs::path path = Shared() / name;
        if (fs::exists(path)) return path;
        std::vector<std::string> args = it->second;
        // The container follows from the name's extension, also under the private name.
        if (!Made(path, args)) return {};
        return path;
    }

    TempDir scratch_;
    fs::path shared_;
    std::map<std::string, fs::path> made_;
};

} // namespace fixtures
