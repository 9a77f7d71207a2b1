// audiotool end to end: its answers and errors, every Wave encoding of the built-in module
// converted and decoded back, and the real Vorbis and FLAC plug-ins found beside it. Files come
// from sox and are checked with sox, ffprobe and flac where those are installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audiofile/formats/wave.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

using namespace audiotooltest;

std::vector<float> Floats(const std::string& path) {
    std::string bytes = ReadText(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

std::vector<float> Decode(const std::string& in, const std::string& out) {
    Result r = Tool({"decode", in, out});
    EXPECT_EQ(r.status, 0) << r.err;
    return Floats(out);
}

// A test signal from sox: a different sine on every channel at half scale, as 32-bit PCM.
void MakeSource(const std::string& path, int rate, int channels, double seconds = 0.2) {
    std::vector<std::string> args = {"sox",
                                     "-n",
                                     "-r",
                                     std::to_string(rate),
                                     "-c",
                                     std::to_string(channels),
                                     "-e",
                                     "signed-integer",
                                     "-b",
                                     "32",
                                     path,
                                     "synth",
                                     std::to_string(seconds)};
    for (int c = 0; c < channels; ++c) {
        args.push_back("sine");
        args.push_back(std::to_string(300 + 110 * c));
    }
    args.insert(args.end(), {"vol", "0.5"});
    ASSERT_EQ(Exec(args).status, 0);
}

// Exactly one line on standard error and a failing status.
void ExpectOneLineError(const Result& r, const std::string& text) {
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

class AudiotoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox missing";
        // The tool reads the probe order from the settings store: keep it to this test.
        config_.emplace("XDG_CONFIG_HOME", std::string(dir_ / "config"));
    }
    TempDir dir_;
    std::optional<testsupport::ScopedEnv> config_;
};

TEST_F(AudiotoolTest, InfoAndDecodeAgreeWithSox) {
    std::string wav = dir_ / "s16.wav";
    ASSERT_EQ(Exec({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", wav, "synth", "0.5", "sine",
                    "440", "sine", "660", "vol", "0.5"})
                  .status,
              0);
    auto info = Info(wav);
    EXPECT_EQ(info["module"], "Brevix*");
    EXPECT_EQ(info["format"], "Wave");
    EXPECT_EQ(info["rate"], "22050");
    EXPECT_EQ(info["channels"], "2");
    EXPECT_EQ(info["frames"], "11025");
    EXPECT_EQ(info.size(), 6u);

    std::vector<float> ours = Decode(wav, dir_ / "ours.f32");
    ASSERT_EQ(Exec({"sox", wav, "-t", "f32", "-e", "floating-point", dir_ / "sox.f32"}).status, 0);
    std::vector<float> theirs = Floats(dir_ / "sox.f32");
    ASSERT_EQ(ours.size(), 2u * 11025u);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours, theirs);
}

TEST_F(AudiotoolTest, ErrorsAreOneLineAndNonZero) {
    std::string wav = dir_ / "a.wav";
    MakeSource(wav, 8000, 1);
    std::ofstream(dir_ / "text.wav") << "not audio at all, just some words";

    ExpectOneLineError(Tool({}), "usage");
    ExpectOneLineError(Tool({"info"}), "usage");
    ExpectOneLineError(Tool({"play", wav}), "usage");
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.wav", "--speed", "2"}), "usage");
    ExpectOneLineError(Tool({"info", dir_ / "missing.wav"}), "does not exist");
    ExpectOneLineError(Tool({"info", dir_ / "text.wav"}), "No module can read");
    // A file a module recognises but cannot decode is refused with that module's reason.
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i)
            b += char(v >> (8 * i));
        return b;
    };
    auto be = [](uint32_t v, int n) {
        std::string b;
        for (int i = n - 1; i >= 0; --i)
            b += char(v >> (8 * i));
        return b;
    };
    const std::string fmt =
        le(0x1234, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    const std::string wave =
        "WAVEfmt " + le(16, 4) + fmt + "data" + le(400, 4) + std::string(400, '\0');
    std::ofstream(dir_ / "tag.wav", std::ios::binary)
        << "RIFF" + le(uint32_t(wave.size()), 4) + wave;
    const std::string comm = be(1, 2) + be(100, 4) + be(16, 2) +
                             std::string("\x40\x0B\xFA\0\0\0\0\0\0\0", 10) + "XYZW" +
                             std::string(2, '\0');
    const std::string aifc = "AIFCFVER" + be(4, 4) + be(0xA2805140, 4) + "COMM" +
                             be(uint32_t(comm.size()), 4) + comm + "SSND" + be(208, 4) +
                             std::string(208, '\0');
    std::ofstream(dir_ / "comp.aifc", std::ios::binary)
        << "FORM" + be(uint32_t(aifc.size()), 4) + aifc;
    ExpectOneLineError(Tool({"info", dir_ / "tag.wav"}), "Wave format tag 0x1234 is not supported");
    ExpectOneLineError(Tool({"info", dir_ / "comp.aifc"}),
                       "AIFF-C compression \"XYZW\" is not supported");
    ExpectOneLineError(Tool({"decode", wav, dir_ / "no/such/folder/x.f32"}), "cannot create");
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.xyz"}), "no module writes '.xyz'");
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.wav", "--module", "nope"}),
                       "no module named 'nope'");
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.wav", "--format", "Opus"}),
                       "no format matching 'Opus'");
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.wav", "--format", "GSM 6.10 11025 Hz"}),
                       "does not allow 8000 Hz");
    ExpectOneLineError(Tool({"convert", wav, wav}), "same file");
    ExpectOneLineError(Tool({"formats", "nope"}), "no module named 'nope'");
    // A read-only module has no writer for its extension.
    ExpectOneLineError(Tool({"convert", wav, dir_ / "b.tmp"}), "no module writes '.tmp'");
    EXPECT_FALSE(fs::exists(dir_ / "b.wav"));
    EXPECT_FALSE(fs::exists(dir_ / "b.xyz"));
}

TEST_F(AudiotoolTest, FormatsListsTheWaveEncodings) {
    Result r = Tool({"formats", "Brevix*"});
    ASSERT_EQ(r.status, 0) << r.err;
    WaveFormatList list;
    for (int i = 0; i < list.count; ++i)
        EXPECT_NE(r.out.find(Text::ToUtf8(list.Item(i)->Description()) + "\n"), std::string::npos)
            << Text::ToUtf8(list.Item(i)->Description());
}

// How far a decoded sample of an encoding may stray from its float source.
double Tolerance(const std::wstring& d) {
    auto has = [&](const wchar_t* t) { return d.find(t) != std::wstring::npos; };
    if (has(L"ADPCM") || has(L"GSM")) return -1; // lossy: judged by the error's power
    if (has(L"Law")) return 0.02;
    if (has(L"IEEE float")) return 1e-7;
    if (has(L" 8 bit")) return 1.0 / 64;
    if (has(L" 16 bit")) return 1.0 / 8192;
    return 1e-5; // 24 and 32 bit
}

// Every encoding the Wave writer offers, converted from a float file of that encoding's rate and
// channels, accepted by sox and ffprobe, and decoded back close to the source.
TEST_F(AudiotoolTest, EveryWaveEncodingRoundTrips) {
    const bool ffprobe = testsupport::HaveTool("ffprobe");
    WaveFormatList list;
    ASSERT_GT(list.count, 40);
    std::map<std::pair<int, int>, std::string> sources;
    std::map<std::pair<int, int>, std::vector<float>> decoded;
    std::set<int> probedTags;
    for (int i = 0; i < list.count; ++i) {
        const Bap::Format* f = list.Item(i);
        std::wstring description = f->Description();
        SCOPED_TRACE(Text::ToUtf8(description));
        // MP3 inside Wave is lossy with an encoder delay, so a sample comparison means nothing
        // here; the MPEG tests check it against mpg123.
        if (description.rfind(L"MPEG Layer-3", 0) == 0) continue;
#if defined(__SANITIZE_ADDRESS__)
        // Every run of the tool costs most of a second in the address sanitizer's unoptimized
        // build: there each encoding is converted at its ends only, mono, stereo and 7.1, and
        // 8000 and 44100 Hz (the smallest and the largest blocks).
        bool between = false;
        for (const wchar_t* layoutOrRate : {L"(3.1)", L"(5.1)", L"11025 Hz", L"22050 Hz"})
            between = between || description.find(layoutOrRate) != std::wstring::npos;
        if (between) continue;
#endif
        int rate = f->Rate() > 0 ? f->Rate() : 11025;
        int channels = f->Channels();
        auto key = std::make_pair(rate, channels);
        if (!sources.count(key)) {
            sources[key] =
                dir_ / ("src-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
            MakeSource(sources[key], rate, channels);
            decoded[key] = Decode(sources[key], dir_ / "a.f32");
        }
        const std::string& src = sources[key];
        std::string out = dir_ / ("out" + std::to_string(i) + ".wav");
        Result r = Tool({"convert", src, out, "--format", Text::ToUtf8(description)});
        ASSERT_EQ(r.status, 0) << r.err;

        // The file holds the chosen encoding; sox reads it, and ffprobe (slow to start) reads
        // the first file of each format tag.
        Wave written;
        ASSERT_EQ(written.Open(Text::FromUtf8(out).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> got(written.NewFormat());
        Bbase::Owned<Bap::Format> expected(f->Clone());
        if (expected->Rate() != rate) {
            ASSERT_EQ(expected->SetRate(rate), 0);
        }
        EXPECT_EQ(Text::ToUtf8(got->Description()), Text::ToUtf8(expected->Description()));
        EXPECT_EQ(got->Channels(), channels);
        written.CloseRead();
        EXPECT_EQ(Exec({"sox", out, "-n"}).status, 0);
        int tag = EffectiveTag(*static_cast<const WaveFormat*>(f)->Record().Get(),
                               static_cast<const WaveFormat*>(f)->Record().Bytes());
        if (ffprobe && probedTags.insert(tag).second) {
            EXPECT_EQ(Exec({"ffprobe", "-v", "error", out}).status, 0);
        }

        const std::vector<float>& a = decoded[key];
        std::vector<float> b = Decode(out, dir_ / "b.f32");
        ASSERT_GE(b.size(), a.size());
        ASSERT_LE(b.size(), a.size() + size_t(channels) * 2048); // block codecs pad the end
        double tolerance = Tolerance(description);
        double error = 0, power = 0, worst = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            double e = double(b[k]) - a[k];
            error += e * e;
            power += double(a[k]) * a[k];
            worst = std::max(worst, std::abs(e));
        }
        if (tolerance >= 0)
            EXPECT_LE(worst, tolerance);
        else
            EXPECT_GT(10 * std::log10(power / std::max(error, 1e-20)), 10.0) << "dB SNR";
    }
}

// Every writable built-in format with a header is chosen by its extension and probed back. The
// AIFF family shares one probe, so the first of its entries ("Apple") reads all three.
TEST_F(AudiotoolTest, BuiltInFormatsAreChosenByExtensionAndProbedBack) {
    std::string wav = dir_ / "src.wav";
    MakeSource(wav, 8000, 1);
    const Bap::Interface* record = GetBuiltInAudioInterface();
    int tried = 0;
    for (int i = 0; i < record->count; ++i) {
        const Bap::InterfaceEntry& e = record->entries[i];
        if (!(e.flags & Bap::CanWrite) || (e.flags & Bap::Headerless)) continue;
        std::string name = Text::ToUtf8(e.name);
        SCOPED_TRACE(name);
        Bbase::Owned<Bap::AudioFile> writer(OpenByName(e.name));
        if (!writer) continue; // a format whose code is not attached
        // The first mono format of the type's list.
        Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
        std::string format;
        for (int k = 0; list && k < list->count && format.empty(); ++k)
            if (list->Item(k)->Channels() == 1) format = Text::ToUtf8(list->Item(k)->Description());
        ASSERT_FALSE(format.empty());
        std::string ext = Text::ToUtf8(e.extensions);
        ext = ext.substr(0, ext.find(','));
        std::string out = dir_ / ("out" + std::to_string(i) + "." + ext);
        Result r = Tool({"convert", wav, out, "--format", format});
        ASSERT_EQ(r.status, 0) << r.err;
        auto info = Info(out);
        EXPECT_EQ(info["module"], "Brevix*");
        bool aiff = name == "Apple" || name == "Apple-C" || name == "Amiga";
        EXPECT_EQ(info["format"], aiff ? "Apple" : name);
        if (e.flags & Bap::Compressed) {
            // A lossy coder pads to whole frames of its own.
            const int frames = std::stoi(info["frames"]);
            EXPECT_GE(frames, 1600);
            EXPECT_LE(frames, 1600 + 4 * 1152);
        } else {
            EXPECT_EQ(info["frames"], "1600");
        }
        ++tried;
    }
    EXPECT_GE(tried, 10);
}

TEST_F(AudiotoolTest, FindsTheFlacAndVorbisPlugins) {
    std::string wav = dir_ / "src.wav";
    MakeSource(wav, 44100, 2, 0.5);

    Result formats = Tool({"formats", "losslessplug"});
    ASSERT_EQ(formats.status, 0) << formats.err;
    EXPECT_FALSE(formats.out.empty());

    std::string flac = dir_ / "out.flac";
    Result r = Tool({"convert", wav, flac});
    ASSERT_EQ(r.status, 0) << r.err;
    // Written by the plug-in; read back by whichever module comes first for FLAC, as in the
    // editor.
    auto info = Info(flac);
    EXPECT_EQ(info["frames"], "22050");
    if (testsupport::HaveTool("flac")) {
        EXPECT_EQ(Exec({"flac", "-t", "-s", flac}).status, 0);
    }
    std::vector<float> a = Decode(wav, dir_ / "a.f32");
    std::vector<float> b = Decode(flac, dir_ / "b.f32");
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(a[k], b[k], 1.0 / 16384) << k;

    if (Tool({"formats", "vorbisplug"}).status != 0) GTEST_SKIP() << "Vorbis libraries missing";
    std::string ogg = dir_ / "out.ogg";
    r = Tool({"convert", wav, ogg, "--module", "vorbisplug"});
    ASSERT_EQ(r.status, 0) << r.err;
    info = Info(ogg);
    EXPECT_EQ(info["rate"], "44100");
    EXPECT_EQ(info["channels"], "2");
    // And back to Wave through the built-in module, chosen by the extension.
    r = Tool({"convert", ogg, dir_ / "back.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Info(dir_ / "back.wav")["module"], "Brevix*");
}

// Integer PCM passes through every lossless module unchanged: 16- and 24-bit Wave to FLAC (the
// plug-in) to AIFF to Wave again, and our FLAC decodes with flac -d to the source's samples.
TEST_F(AudiotoolTest, LosslessChainsAreBitExact) {
    if (!testsupport::HaveTool("flac")) GTEST_SKIP() << "flac missing";
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string b = std::to_string(bits);
        std::string src = dir_ / ("src" + b + ".wav");
        ASSERT_EQ(Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", b, src, "synth", "0.3",
                        "whitenoise", "vol", "0.9"})
                      .status,
                  0);
        std::string flac = dir_ / ("a" + b + ".flac"), aiff = dir_ / ("a" + b + ".aiff"),
                    back = dir_ / ("back" + b + ".wav");
        Result r = Tool({"convert", src, flac, "--module", "losslessplug", "--format", b + " bit"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = Tool({"convert", flac, aiff, "--format", "PCM signed " + b + " bit, stereo"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = Tool({"convert", aiff, back, "--format", "PCM signed " + b + " bit, stereo"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto raw = [&](const std::string& in, const std::string& name) {
            std::string out = dir_ / name;
            EXPECT_EQ(Exec({"sox", in, "-t", "raw", out}).status, 0);
            return ReadText(out);
        };
        const std::string pcm = raw(src, "src.raw");
        EXPECT_EQ(pcm.size(), size_t(13230) * 2 * size_t(bits / 8));
        EXPECT_TRUE(raw(back, "back.raw") == pcm);
        std::string flacRaw = dir_ / "flac.raw";
        ASSERT_EQ(Exec({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                        "--sign=signed", "-o", flacRaw, flac})
                      .status,
                  0);
        EXPECT_TRUE(ReadText(flacRaw) == pcm);
    }
}

// A conversion that fails leaves an existing output as it was and no new file; a partial file
// a killed run left beside the output goes at the next write into that folder.
TEST_F(AudiotoolTest, FailedConversionsLeaveNothingAndStalePartialFilesGo) {
    std::string wav = dir_ / "src.wav";
    MakeSource(wav, 8000, 1);
    std::string out = dir_ / "out.wav";
    { std::ofstream(out) << "the old output"; }
    // Broken samples: a FLAC stream cut inside its first frame opens but cannot be read.
    if (testsupport::HaveTool("flac")) {
        std::string flac = dir_ / "bad.flac";
        ASSERT_EQ(Exec({"flac", "-s", "-f", wav, "-o", flac}).status, 0);
        std::string bytes = ReadText(flac);
        for (size_t i = bytes.size() / 2; i < bytes.size(); ++i)
            bytes[i] = char(0x5A);
        std::ofstream(flac, std::ios::binary) << bytes;
        Result r = Tool({"convert", flac, out});
        if (r.status != 0) {
            EXPECT_EQ(ReadText(out), "the old output");
        }
    }
    // A writer that refuses the format: no file, and the old output stays.
    Result r = Tool({"convert", wav, out, "--format", "no such format"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(ReadText(out), "the old output");
    std::string stale = dir_ / ".out.partial-999999999-0.wav";
    { std::ofstream(stale) << "left by a killed run"; }
    r = Tool({"convert", wav, dir_ / "new.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(stale));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / ""))
        names.insert(e.path().filename().string());
    // Nor did any of the runs write settings: the config home stays uncreated.
    EXPECT_EQ(names, (std::set<std::string>{"src.wav", "out.wav", "new.wav", "bad.flac"}))
        << names.size();
}

// Names in any script convert in the C locale as in a UTF-8 one.
TEST_F(AudiotoolTest, NamesInAnyScriptInEveryLocale) {
    std::string wav = dir_ / "pr\xc3\xbc"
                             "fung.wav";
    MakeSource(wav, 8000, 1);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        testsupport::ScopedEnv localeAll("LC_ALL", locale);
        std::string out = dir_ / "\xe6\xb5\x8b\xe8\xaf\x95\xf0\x9f\x8e\xb5.aiff";
        Result r = Tool({"convert", wav, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Info(out)["frames"], "1600");
    }
}

} // namespace
