// Every writer's formats set to the common rates and channel counts, through the audio manager
// as the editor and audiotool use it (built-in formats, the media writers, the plug-ins): where
// the format takes the rate and the channel count, the file written is at that rate with those
// channels and of the source's length, as ffprobe reads it (our reader for the types ffprobe
// does not know), an MP3 of a constant bit rate at the bit rate the format says; where it does
// not, the setting's call fails. A run checks, for each writer,
// its first and last formats and the last one that takes another rate (the one the audio
// recorder falls back on) at a sample of the settings; CLIPMERE_SWEEP=all (the test labelled
// "sweep") checks every format at every setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audiofile/manager.h"
#include "audiofile/plugin/bap.h"
#include "backends/media_register.h"
#include "platform/base/text.h"
#include "testsupport/support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

using FilePtr = Bbase::Owned<Bap::AudioFile>;
using FormatPtr = Bbase::Owned<Bap::Format>;

bool WholeSweep() {
    const char* s = std::getenv("CLIPMERE_SWEEP");
    return s && std::string(s) == "all";
}

// CLIPMERE_SWEEP_TYPES (a comma list of extensions, "mp3,wav") keeps the writers of those types
// only; CLIPMERE_SWEEP_SHARD=i/n checks every n-th format from the i-th (0-based) only, so that a
// whole sweep can run in parts side by side.
bool TypeWanted(const std::wstring& extension) {
    const char* s = std::getenv("CLIPMERE_SWEEP_TYPES");
    if (!s || !*s) return true;
    const std::string list = "," + std::string(s) + ",";
    return list.find("," + Text::ToUtf8(extension) + ",") != std::string::npos;
}

bool InShard(int serial) {
    const char* s = std::getenv("CLIPMERE_SWEEP_SHARD");
    int i = 0, n = 1;
    if (!s || std::sscanf(s, "%d/%d", &i, &n) != 2 || n < 1) return true;
    return serial % n == i;
}

// ffprobe's sample rate, channels and duration of the first audio stream; empty when it cannot
// read the file.
std::map<std::string, std::string> Probe(const TempDir& dir, const std::string& file) {
    const std::string out = dir.File("probe.txt");
    std::map<std::string, std::string> m;
    if (testsupport::Tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=sample_rate,channels,bit_rate:format=duration", "-of",
                           "default=nw=1", file},
                          out) != 0)
        return m;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

// Our reader's rate, channels and seconds, for types ffprobe does not read; empty unless the
// entry that wrote the file reads it (a headerless type states nothing: another reader may
// guess).
std::map<std::string, std::string> OurRead(const std::string& file, const std::wstring& entry) {
    FilePtr f;
    try {
        f.reset(OpenAudioFile(Text::FromUtf8(file).c_str(), true));
    } catch (...) {
        return {}; // a headerless type: nothing says what it holds
    }
    if (!f || !f->Name() || entry != f->Name()) return {};
    FormatPtr format(f->NewFormat());
    if (!format || format->Rate() <= 0) return {};
    return {{"sample_rate", std::to_string(format->Rate())},
            {"channels", std::to_string(format->Channels())},
            {"duration", std::to_string(double(f->Length()) / format->Rate())}};
}

struct Entry {
    std::wstring module, name, extension;
};

std::vector<Entry> WritingEntries(AudioManager& manager) {
    std::vector<Entry> entries;
    for (int m = 0; m < manager.ModuleCount(); ++m) {
        const AudioModule& module = manager.ModuleAt(m);
        const Bap::Interface* record = module.Record();
        for (int i = 0; i < record->count; ++i) {
            const Bap::InterfaceEntry& e = record->entries[i];
            if (!(e.flags & Bap::CanWrite)) continue;
            std::wstring ext = e.extensions ? e.extensions : L"";
            ext = ext.substr(0, ext.find(L','));
            entries.push_back({module.Name(), e.name, ext});
        }
    }
    return entries;
}

TEST(AudiotoolSetFormat, WrittenFileIsWhatTheFormatSays) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    AudioManager manager;
    RegisterAudioBackends();
    const bool all = WholeSweep();
    const std::vector<int> rates =
        all ? std::vector<int>{8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}
            : std::vector<int>{11025, 22050, 96000};
    const double seconds = 0.5;
    TempDir dir;
    int written = 0, refused = 0, unread = 0;
    const std::vector<Entry> entries = WritingEntries(manager);
    ASSERT_GE(entries.size(), 15u);
    int serial = 0;
    for (const Entry& e : entries) {
        if (!TypeWanted(e.extension)) continue;
        SCOPED_TRACE(Text::ToUtf8(e.module + L" / " + e.name));
        FilePtr lister(manager.Create(e.module, e.name));
        if (!lister) continue; // an entry whose code is not part of this build
        Bbase::Owned<Bap::FormatList> list(lister->NewFormatList());
        if (!list || list->count == 0) continue;
        std::set<int> picked;
        for (int i = 0; i < list->count; ++i)
            picked.insert(i);
        if (!all) {
            picked = {0, list->count - 1};
            for (int i = list->count - 1; i >= 0; --i) {
                FormatPtr trial(list->Item(i)->Clone());
                if (trial && trial->SetRate(trial->Rate() == 44100 ? 22050 : 44100) == 0) {
                    picked.insert(i);
                    break;
                }
            }
        }
        const std::string out = dir.File("out." + Text::ToUtf8(e.extension));
        // ffprobe guesses other types from their content (a float sample run may pass for
        // AMR): those are read by our reader.
        static const std::set<std::string> kFfprobeTypes = {
            "wav", "mp3", "aiff", "aifc", "iff", "au", "voc", "sds", "flac", "ogg", "m4a"};
        const bool ffprobeReads = kFfprobeTypes.contains(Text::ToUtf8(e.extension));
        for (const int index : picked) {
            if (!InShard(serial++)) continue;
            const Bap::Format* listed = list->Item(index);
            const std::string description = Text::ToUtf8(listed->Description());
            for (const int rate : rates)
                for (const int channels : {1, 2, 6}) {
                    SCOPED_TRACE(description + " at " + std::to_string(rate) + " Hz, " +
                                 std::to_string(channels) + " channels");
                    FormatPtr format(listed->Clone());
                    ASSERT_TRUE(format);
                    if ((format->Channels() != channels && format->SetChannels(channels) != 0) ||
                        (format->Rate() != rate && format->SetRate(rate) != 0)) {
                        ++refused;
                        continue;
                    }
                    fs::remove(out);
                    FilePtr writer(manager.Create(e.module, e.name));
                    ASSERT_TRUE(writer);
                    // A writer may still refuse the whole format (said by its code, no file).
                    if (writer->Create(Text::FromUtf8(out).c_str(), format.get()) != 0) {
                        EXPECT_FALSE(fs::exists(out));
                        ++refused;
                        continue;
                    }
                    const int frames = int(seconds * rate);
                    std::vector<float> tone(size_t(frames) * size_t(channels));
                    for (int i = 0; i < frames; ++i)
                        for (int c = 0; c < channels; ++c)
                            tone[size_t(i) * size_t(channels) + size_t(c)] =
                                float(0.4 * std::sin(2 * M_PI * 300.0 * (c + 1) * i / rate));
                    EXPECT_EQ(writer->Write(tone.data(), frames), 0);
                    EXPECT_EQ(writer->CloseWrite(), 0);
                    writer.reset();
                    auto p = ffprobeReads ? Probe(dir, out) : OurRead(out, e.name);
                    if (p.empty()) {
                        ++unread;
                        continue;
                    }
                    ++written;
                    // A rate a type stores as a period (MIDI sample dumps, in nanoseconds)
                    // may come back a few parts in a million off.
                    EXPECT_NEAR(std::atof(p["sample_rate"].c_str()), rate, rate * 1e-4)
                        << description;
                    EXPECT_EQ(p["channels"], std::to_string(channels)) << description;
                    // Coders add a little delay and padding; a file of another rate or channel
                    // count than its samples is several times longer or shorter.
                    const double duration = std::atof(p["duration"].c_str());
                    if (duration > 0) {
                        EXPECT_NEAR(duration, seconds, 0.15) << description;
                    }
                    // An MP3 of a constant bit rate is at the rate its format says.
                    const std::string said = Text::ToUtf8(format->Description());
                    const size_t kbps = said.find(" kbps");
                    if (e.extension == L"mp3" && kbps != std::string::npos &&
                        said.find("VBR") == std::string::npos && !p["bit_rate"].empty()) {
                        const size_t from = said.rfind(' ', kbps - 1) + 1;
                        EXPECT_EQ(std::atoi(p["bit_rate"].c_str()) / 1000,
                                  std::atoi(said.substr(from, kbps - from).c_str()))
                            << said;
                    }
                }
        }
    }
    std::printf("written %d, refused %d, unreadable %d\n", written, refused, unread);
    if (std::getenv("CLIPMERE_SWEEP_TYPES") || std::getenv("CLIPMERE_SWEEP_SHARD")) return;
    EXPECT_GT(written, 100);
}

} // namespace
