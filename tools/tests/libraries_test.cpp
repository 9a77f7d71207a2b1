// Which codec and FFT libraries the tools load: none for reading, converting or fusing Wave
// files, and each one only when a GSM 6.10 stream, an MPEG audio stream or a spectral effect
// first needs it. The dynamic loader's own record of a child run (LD_DEBUG=files) says what it
// loaded, linked or opened at run time alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

const std::set<std::string> kWatched = {"libfftw3f.so.3", "libgsm.so.1", "libmp3lame.so.0",
                                        "libmpg123.so.0"};

// Runs a program and returns which of the watched libraries the loader brought in, by soname.
std::set<std::string> LoadedBy(const std::vector<std::string>& args, const TempDir& dir,
                               int& status) {
    const std::string prefix = dir.File("loader");
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().starts_with("loader.")) fs::remove(e.path());
    {
        testsupport::ScopedEnv debug("LD_DEBUG", "files");
        testsupport::ScopedEnv output("LD_DEBUG_OUTPUT",
                                      prefix); // one file per process: loader.PID
        status = testsupport::Tool(args, "/dev/null", dir.File("errors"));
    }

    std::set<std::string> loaded;
    const std::regex file(R"(file=(\S+))");
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        if (!e.path().filename().string().starts_with("loader.")) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, file)) continue;
            const std::string name = fs::path(m[1].str()).filename().string();
            if (kWatched.contains(name)) loaded.insert(name);
        }
    }
    return loaded;
}

double Rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// What `audiotool decode` wrote: interleaved 32-bit floats.
std::vector<float> Floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v(fs::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    return v;
}

// A project of one second of `source`, with `effects` (an "Effects" element's content).
void WriteProject(const std::string& path, const std::string& source, const std::string& effects) {
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"One\">"
                           "<Sections><Section Name=\"Tone\" Start=\"0.0\" From=\"0.0\" "
                           "To=\"1.0\" Type=\"Audio\"><FileName>"
                        << source << "</FileName><Effects>" << effects
                        << "</Effects></Section></Sections></Track></Tracks></ClipmereProject>\n";
}

} // namespace

TEST(ToolLibraries, CodecAndFftLibrariesLoadOnlyWhereUsed) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir("clipmere-libraries");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
    const std::string stereo = dir.File("stereo.wav"), mono = dir.File("mono.wav");
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth",
                                 "1", "sine", "440", "sine", "660", "vol", "0.5"}),
              0);
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", mono, "synth",
                                 "1", "sine", "300", "vol", "0.5"}),
              0);
    WriteProject(dir.File("plain.Clipmere"), stereo, "");
    WriteProject(dir.File("equalized.Clipmere"), stereo,
                 "<Effect Name=\"Equalizer\" Enabled=\"Yes\" Start=\"0\" Finish=\"0\" "
                 "AnchorStart=\"1\" AnchorFinish=\"2\"><Parameters><Parameter Name=\"1000Hz\" "
                 "Varying=\"No\"><Values><Value Time=\"0\">6</Value></Values></Parameter>"
                 "</Parameters></Effect>");

    const std::string audiotool = AUDIOTOOL_PATH, projtool = PROJTOOL_PATH;
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> loads;
    };
    // In order: later cases read what earlier ones wrote.
    const Case cases[] = {
        {{audiotool, "info", stereo}, {}},
        {{audiotool, "convert", stereo, dir.File("copy.wav")}, {}},
        {{projtool, "fuse", dir.File("plain.Clipmere"), dir.File("plain.wav")}, {}},
        {{audiotool, "convert", mono, dir.File("gsm.wav"), "--module", "Brevix*", "--format",
          "GSM 6.10 8000"},
         {"libgsm.so.1"}},
        {{audiotool, "decode", dir.File("gsm.wav"), dir.File("gsm.f32")}, {"libgsm.so.1"}},
        {{audiotool, "convert", stereo, dir.File("tone.mp3")}, {"libmp3lame.so.0"}},
        {{audiotool, "decode", dir.File("tone.mp3"), dir.File("mp3.f32")}, {"libmpg123.so.0"}},
        {{projtool, "fuse", dir.File("equalized.Clipmere"), dir.File("equalized.wav")},
         {"libfftw3f.so.3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + fs::path(c.args[2]).filename().string());
        int status = -1;
        EXPECT_EQ(LoadedBy(c.args, dir, status), c.loads);
        EXPECT_EQ(status, 0) << std::ifstream(dir.File("errors")).rdbuf();
    }
    // What the codecs and the effect made is the tone (half scale: 0.35 RMS), not silence.
    const auto gsm = Floats(dir.File("gsm.f32")), mp3 = Floats(dir.File("mp3.f32"));
    EXPECT_GE(gsm.size(), 8000u);
    EXPECT_NEAR(Rms(gsm), 0.35, 0.05);
    EXPECT_GE(mp3.size(), 88200u);
    EXPECT_NEAR(Rms(mp3), 0.35, 0.05);
    EXPECT_NEAR(Rms(testsupport::ReadWave(dir.File("equalized.wav")).samples), 0.35, 0.1);
}
