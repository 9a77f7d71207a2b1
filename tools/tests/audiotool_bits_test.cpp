// Sample sizes and damage, checked against tools nobody here wrote: every lossless source kind
// (made by sox, ffmpeg and flac at test time) converted without --format into every lossless
// type keeps every bit as ffmpeg (or sox) decodes both files, or audiotool names on standard
// error what it chose; names whose writer writes something else are refused; and a FLAC file
// with a damaged frame never decodes shorter with success, neither in audiotool nor in a fuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

using namespace audiotooltest;

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// A Wave file (extensible) of noise whose samples use `valid` bits of a `container`-bit slot,
// the form the flac tool takes for 20- and 12-bit sound.
void WriteValidBitsWave(const std::string& path, int container, int valid, int frames) {
    const int channels = 2, rate = 44100, align = channels * container / 8;
    std::string data;
    uint32_t seed = 12345;
    for (int i = 0; i < frames * channels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int64_t v = int64_t(int32_t(seed) >> (32 - valid)) << (container - valid);
        Put(data, uint64_t(v), container / 8);
    }
    std::string fmt;
    Put(fmt, 0xFFFE, 2);
    Put(fmt, channels, 2);
    Put(fmt, rate, 4);
    Put(fmt, uint64_t(rate) * align, 4);
    Put(fmt, align, 2);
    Put(fmt, container, 2);
    Put(fmt, 22, 2);
    Put(fmt, valid, 2);
    Put(fmt, 3, 4);
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    std::string body = "WAVEfmt ";
    Put(body, fmt.size(), 4);
    body += fmt + "data";
    Put(body, data.size(), 4);
    body += data;
    std::string file = "RIFF";
    Put(file, body.size(), 4);
    WriteBytes(path, file + body);
}

// A MIDI sample dump read here, after the published layout (a 21-byte dump header whose byte
// 6 is the sample width, then 127-byte packets of 120 data bytes; each sample is sent as
// groups of 7 bits, most significant first, offset binary), as 32-bit integers. ffmpeg's
// reader of this type refuses files other programs read, so the test reads them itself.
std::string SampleDumpAsInt32(const std::string& file) {
    const std::string bytes = ReadText(file);
    if (bytes.size() < 21) return {};
    const int bits = uint8_t(bytes[6]), width = (bits + 6) / 7;
    const int64_t length = int64_t(uint8_t(bytes[10])) | int64_t(uint8_t(bytes[11])) << 7 |
                           int64_t(uint8_t(bytes[12])) << 14;
    std::string data;
    for (size_t packet = 21; packet + 127 <= bytes.size(); packet += 127)
        data += bytes.substr(packet + 5, 120 / width * width);
    std::string out;
    for (int64_t i = 0; i < length && size_t(i + 1) * width <= data.size(); ++i) {
        uint64_t word = 0;
        for (int g = 0; g < width; ++g)
            word = word << 7 | (uint8_t(data[size_t(i) * width + g]) & 0x7F);
        const int64_t value = int64_t(word >> (width * 7 - bits)) - (int64_t(1) << (bits - 1));
        Put(out, uint64_t(value << (32 - bits)) & 0xFFFFFFFF, 4);
    }
    return out;
}

// A decode by a tool nobody here wrote, as 32-bit integers (or 64-bit floats for float
// sources), so that any lost low bit shows: ffmpeg, or sox for the types ffmpeg has no
// demuxer for.
std::string Reference(const std::string& file, bool floats, const std::string& scratch) {
    const std::string ext = fs::path(file).extension().string();
    if (ext == ".sds" && !floats) return SampleDumpAsInt32(file);
    Result r;
    if (ext == ".smp")
        r = Exec({"sox", file, "-t", floats ? "f64" : "s32", scratch});
    else
        r = Exec({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:a", "-f",
                  floats ? "f64le" : "s32le", scratch});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return ReadText(scratch);
}

class AudiotoolBits : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "ffmpeg", "flac"})
            if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }

    std::string Noise(const std::string& name, int channels, int bits,
                      const std::string& encoding = "signed-integer") {
        const std::string path = dir_ / name;
        EXPECT_EQ(Exec({"sox", "-R", "-n", "-r", "44100", "-c", std::to_string(channels), "-b",
                        std::to_string(bits), "-e", encoding, path, "synth", "0.05", "whitenoise",
                        "vol", "0.9"})
                      .status,
                  0)
            << name;
        return path;
    }

    TempDir dir_;
};

struct Kind {
    std::string name;              // the file made
    bool floats;                   // IEEE float samples
    int bits;                      // the size the source holds
    std::string from;              // the sox source it is made from
    std::vector<std::string> make; // the making tool's arguments before the output
};

// Every source kind through every lossless writer, without --format: the file keeps every bit
// of the source (a reference decode of both is the same, byte for byte), or standard error
// names what was written instead. Where the type stores the source's size the bits must stay
// and nothing be said.
TEST_F(AudiotoolBits, LosslessSourcesKeepTheirBitsOrTheToolSaysWhatItWrote) {
    const std::string s24 = Noise("src-24.wav", 2, 24), s16 = Noise("src-16.wav", 2, 16),
                      s8 = Noise("src-u8.wav", 2, 8, "unsigned-integer"),
                      s32 = Noise("src-32.wav", 2, 32), f32 = Noise("src-f32.wav", 2, 32, "float"),
                      f64 = Noise("src-f64.wav", 2, 64, "float"), m16 = Noise("src-m16.wav", 1, 16),
                      m24 = Noise("src-m24.wav", 1, 24), q24 = Noise("src-q24.wav", 4, 24);
    const std::string v20 = dir_ / "v20.wav", v12 = dir_ / "v12.wav";
    WriteValidBitsWave(v20, 24, 20, 2205);
    WriteValidBitsWave(v12, 16, 12, 2205);
    const std::vector<std::string> ff = {"ffmpeg", "-v", "error", "-y", "-i"};
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::vector<Kind> kinds = {
        {"rf64.wav", false, 24, s24, with(ff, {s24, "-c:a", "pcm_s24le", "-rf64", "always"})},
        // (FFmpeg reads big-endian RIFF of 16 bits only.)
        {"rifx.wav", false, 16, s16, {"sox", s16, "-B"}},
        {"n24.w64", false, 24, s24, {"sox", s24}},
        {"n24.caf", false, 24, s24, with(ff, {s24, "-c:a", "pcm_s24be"})},
        {"alac.m4a", false, 24, s24, with(ff, {s24, "-c:a", "alac"})},
        // FFmpeg's WavPack encoder stores 24-bit sound in 32-bit samples.
        {"n32.wv", false, 32, s24, with(ff, {s24, "-c:a", "wavpack"})},
        {"n16.wv", false, 16, s16, with(ff, {s16, "-c:a", "wavpack"})},
        {"n24.tta", false, 24, s24, with(ff, {s24, "-c:a", "tta"})},
        {"float.au", true, 32, f32, {"sox", f32}},
        {"float.sf", true, 32, f32, {"sox", f32}},
        {"n24.au", false, 24, s24, {"sox", s24}},
        {"n32.au", false, 32, s32, {"sox", s32}},
        {"quad24.aiff", false, 24, q24, {"sox", q24}},
        {"s20.flac", false, 20, v20, {"flac", "-s", "-f", v20, "-o"}},
        {"s12.flac", false, 12, v12, {"flac", "-s", "-f", v12, "-o"}},
        {"mono16.wav", false, 16, m16, {"cp", m16}},
        {"mono24.wav", false, 24, m24, {"cp", m24}},
        {"u8.wav", false, 8, s8, {"cp", s8}},
        {"s32.wav", false, 32, s32, {"cp", s32}},
        {"f64.wav", true, 64, f64, {"cp", f64}},
    };
    // What each type stores, largest integer first; float where it has it.
    const std::map<std::string, std::vector<int>> sizes = {
        {"wav", {32, 24, 16, 8}},  {"aiff", {32, 24, 16, 8}},
        {"aifc", {32, 24, 16, 8}}, {"flac", {24, 16, 8}},
        {"au", {16, 8}},           {"voc", {16, 8}},
        {"sds", {24, 20, 16, 12}}, {"smp", {16}},
    };
    const std::map<std::string, bool> storesFloat = {
        {"wav", true}, {"aiff", false}, {"aifc", true}};
    auto run = [&](const Kind& k) {
        SCOPED_TRACE(k.name);
        const std::string src = dir_ / k.name;
        std::vector<std::string> make = k.make;
        make.push_back(src);
        Result made = Exec(make);
        EXPECT_EQ(made.status, 0) << made.err;
        // Every conversion first; then one ffmpeg run decodes the source and the outputs it
        // reads (a run of ffmpeg costs more than a conversion).
        std::map<std::string, Result> converted;
        std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-y", "-i", src};
        std::vector<std::string> maps = {"-map", "0:a", "-f", k.floats ? "f64le" : "s32le",
                                         dir_ / ("ref-" + k.name)};
        int inputs = 1;
        for (const auto& [ext, holds] : sizes) {
            const std::string out = dir_ / ("out-" + k.name + "." + ext);
            Result r = Tool({"convert", src, out});
            if (r.status != 0) {
                // Only what the type cannot hold at all (channels) is refused.
                EXPECT_NE(r.err.find("channels"), std::string::npos) << ext << ": " << r.err;
                EXPECT_FALSE(fs::exists(out)) << ext;
                continue;
            }
            converted[ext] = r;
            if (ext == "sds" || ext == "smp") continue;
            decode.insert(decode.end(), {"-i", out});
            maps.insert(maps.end(), {"-map", std::to_string(inputs++) + ":a", "-f",
                                     k.floats ? "f64le" : "s32le", out + ".ref"});
        }
        decode.insert(decode.end(), maps.begin(), maps.end());
        Result decoded = Exec(decode);
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        const std::string want = ReadText(dir_ / ("ref-" + k.name));
        EXPECT_FALSE(want.empty());
        for (const auto& [ext, r] : converted) {
            SCOPED_TRACE(ext);
            const std::string out = dir_ / ("out-" + k.name + "." + ext);
            const std::string got = ext == "sds" || ext == "smp"
                                        ? Reference(out, k.floats, out + ".ref")
                                        : ReadText(out + ".ref");
            const bool same = got == want;
            const std::vector<int>& holds = sizes.at(ext);
            const bool exact = k.floats ? storesFloat.count(ext) && storesFloat.at(ext)
                                        : std::count(holds.begin(), holds.end(), k.bits) > 0;
            const bool carried = k.floats ? k.bits == 32 : k.bits <= 24;
            if (exact && carried) {
                EXPECT_TRUE(same);
                EXPECT_TRUE(r.err.empty()) << r.err;
            } else if (!same) {
                // What was written instead is named, and why.
                EXPECT_TRUE(r.err.find("writing '") != std::string::npos ||
                            r.err.find("rounded") != std::string::npos)
                    << r.err;
            }
            if (!carried) {
                EXPECT_NE(r.err.find("holds " + std::to_string(k.bits) + "-bit"), std::string::npos)
                    << r.err;
            }
        }
    };
    std::vector<std::future<void>> runs;
    for (const Kind& k : kinds)
        runs.push_back(std::async(std::launch::async, run, std::cref(k)));
    for (auto& r : runs)
        r.get();
}

// --format still wins over the source's size, and an 8-bit linear source into a Sun file is
// stored as 8-bit linear PCM, not companded.
TEST_F(AudiotoolBits, FormatWinsAndLinearEightBitsStayLinear) {
    const std::string s24 = Noise("n24.wav", 2, 24), u8 = Noise("u8.wav", 1, 8, "unsigned-integer");
    const std::string wav16 = dir_ / "to16.wav";
    Result r = Tool({"convert", s24, wav16, "--format", "16 bit"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result probe = Exec(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", wav16});
    EXPECT_EQ(probe.out.substr(0, 9), "pcm_s16le");
    const std::string au = dir_ / "u8.au";
    r = Tool({"convert", u8, au});
    ASSERT_EQ(r.status, 0) << r.err;
    probe = Exec(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", au});
    EXPECT_EQ(probe.out.substr(0, 7), "pcm_s8\n") << probe.out;
    EXPECT_EQ(Reference(au, false, dir_ / "a"), Reference(u8, false, dir_ / "b"));
}

// Names whose writer writes another type are refused with a message and nothing is written;
// the writer's own names work.
TEST_F(AudiotoolBits, NamesTheWriterDoesNotWriteAreRefused) {
    const std::string s16 = Noise("n16.wav", 2, 16);
    for (const std::string ext : {"avi", "ac3", "wmv", "asf", "aac", "mp2", "amr", "3gp"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir_ / ("x." + ext);
        Result r = Tool({"convert", s16, out});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("writes .m4a files, not ." + ext), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    for (const std::string ext : {"m4a", "mp4"}) {
        const std::string out = dir_ / ("x." + ext);
        Result r = Tool({"convert", s16, out});
        EXPECT_EQ(r.status, 0) << ext << ": " << r.err;
        Result probe = Exec({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                             "csv=p=0", out});
        EXPECT_EQ(probe.out.substr(0, 3), "aac") << ext;
    }
}

// The frame headers of a FLAC file: offsets of the frame sync codes, found by walking the
// metadata blocks and then checking each candidate with the flac tool's view of the frame
// count (the first and the middle one are enough here).
size_t FirstFrame(const std::string& bytes) {
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (uint8_t(bytes[at]) & 0x80) != 0;
        at += 4 + (size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 |
                   uint8_t(bytes[at + 3]));
    }
    return at;
}

// A FLAC file with a damaged frame in the middle (its header and start overwritten, so the
// frame is lost), and one with 16 bytes overwritten inside a frame (its checksum fails): `flac
// -t` finds both damaged, and neither decodes, converts or fuses shorter with success.
TEST_F(AudiotoolBits, DamagedFlacNeverReadsShorterWithSuccess) {
    const std::string tone = dir_ / "tone.wav", flac = dir_ / "tone.flac";
    ASSERT_EQ(Exec({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "10",
                    "sine", "440", "sine", "660", "vol", "0.5"})
                  .status,
              0);
    ASSERT_EQ(Exec({"flac", "-s", "-f", "-o", flac, tone}).status, 0);
    const std::string bytes = ReadText(flac);
    const size_t first = FirstFrame(bytes);
    ASSERT_EQ(uint8_t(bytes[first]), 0xFF);
    // The header of a frame in the middle: the fixed-block sync code 0xFFF8.
    size_t middle = bytes.find(std::string("\xFF\xF8", 2), first + (bytes.size() - first) / 2);
    ASSERT_NE(middle, std::string::npos);
    std::string lost = bytes, flipped = bytes;
    for (size_t i = 0; i < 64; ++i)
        lost[middle + i] = char(0x5A);
    for (size_t i = 0; i < 16; ++i)
        flipped[bytes.size() / 2 + i] = char(~uint8_t(flipped[bytes.size() / 2 + i]));
    // A stream whose header states a largest block (1024) below its frames' (4096): the
    // frames themselves are sound.
    std::string smallMax = bytes;
    ASSERT_EQ(smallMax.substr(0, 4), "fLaC");
    smallMax[10] = 0x04;
    smallMax[11] = 0x00;
    const std::string lostFile = dir_ / "lost.flac", flippedFile = dir_ / "flipped.flac",
                      smallMaxFile = dir_ / "small-max.flac";
    WriteBytes(lostFile, lost);
    WriteBytes(flippedFile, flipped);
    WriteBytes(smallMaxFile, smallMax);
    const size_t fullBytes = size_t(441000) * 2 * 4; // decoded floats of the whole file
    for (const std::string& file : {lostFile, flippedFile, smallMaxFile}) {
        SCOPED_TRACE(file);
        if (file != smallMaxFile) {
            EXPECT_NE(Exec({"flac", "-t", "-s", file}).status, 0); // the fixture is damaged
        }
        // Decode: fails, or gives the whole length.
        const std::string decoded = dir_ / "decoded.f32";
        Result r = Tool({"decode", file, decoded});
        if (r.status == 0) {
            EXPECT_EQ(fs::file_size(decoded), fullBytes);
        } else {
            EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
        }
        // Convert: fails without leaving a file, or keeps the whole length.
        const std::string wav = dir_ / "converted.wav";
        r = Tool({"convert", file, wav});
        if (r.status == 0) {
            EXPECT_EQ(Exec({"soxi", "-s", wav}).out, "441000\n");
        } else {
            EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(wav));
        }
        // A fused project holding it: fails, or fuses the whole length.
        const std::string project = dir_ / "damaged.Clipmere", fused = dir_ / "fused.wav";
        std::ofstream(project) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"One\">"
                                  "<Sections><Section Name=\"Tone\" Start=\"0.0\" From=\"0.0\" "
                                  "To=\"10.0\" Type=\"Audio\"><FileName>"
                               << file
                               << "</FileName><Effects></Effects></Section></Sections></Track>"
                                  "</Tracks></ClipmereProject>\n";
        fs::remove(fused);
        r = Exec({PROJTOOL_PATH, "fuse", project, fused, "--rate", "44100"});
        if (r.status == 0) {
            EXPECT_EQ(Exec({"soxi", "-s", fused}).out, "441000\n");
        } else {
            EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(fused));
        }
    }
    // The undamaged file reads whole, as ffmpeg decodes it.
    const std::string decoded = dir_ / "clean.f32";
    Result r = Tool({"decode", flac, decoded});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(decoded), fullBytes);
    EXPECT_EQ(Exec({"ffmpeg", "-v", "error", "-y", "-i", flac, "-f", "f32le", dir_ / "theirs.f32"})
                  .status,
              0);
    EXPECT_TRUE(ReadText(decoded) == ReadText(dir_ / "theirs.f32"));
}

} // namespace
