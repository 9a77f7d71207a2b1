// Every writer's formats set to the common rates and channel counts, through the audio manager
// as the editor and audiotool use it (built-in formats, the media writers, the plug-ins): where
// the format takes the rate and the channel count, the file written is at that rate with those
// channels and of the source's length, as ffprobe reads it (another reader for the types
// ffprobe does not know, see kShipped), an MP3 of a constant bit rate at the bit rate the
// format says; where it does not, the setting's call fails. A written file that its reader
// cannot read fails the test. Every writer the program ships must be there (a plug-in that does
// not load fails the test). A run checks, for each writer, its first and last formats and the
// last one that takes another rate (the one the audio recorder falls back on), each at 44100
// and 48000 Hz and one of the other rates in turn; CLIPMERE_SWEEP=all (the test labelled
// "sweep") checks every format at every setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// How the files of a type are read back.
enum class ReadBack {
    Ffprobe,
    // ffprobe has no demuxer for the type; sox reads it.
    Sox,
    // The type's header line is read and its values counted here.
    NumericalText,
    // Our reader only: a container of this library's own, which no other program reads.
    OurReader,
    // Headerless: nothing in the file says its rate, channels or encoding, so no reader can
    // tell them; our reader of the type is given the format written, and the length it reads
    // (the size of the data at that format) must be the source's.
    OurReaderGivenTheFormat,
};

// Every writer the program ships, by module and type name, and how its files are read back.
// A writer missing from the manager's list (a plug-in that did not load, the media libraries
// not found) or one this table does not name fails the test.
struct Shipped {
    const wchar_t* module;
    const wchar_t* name;
    ReadBack readBack;
};
const Shipped kShipped[] = {
    {L"Brevix*", L"Wave", ReadBack::Ffprobe},
    {L"Brevix*", L"MPEG Audio", ReadBack::Ffprobe},
    {L"Brevix*", L"Extended Audio", ReadBack::OurReader},
    {L"Brevix*", L"Apple", ReadBack::Ffprobe},
    {L"Brevix*", L"Apple-C", ReadBack::Ffprobe},
    {L"Brevix*", L"Amiga", ReadBack::Ffprobe},
    {L"Brevix*", L"Sun", ReadBack::Ffprobe},
    {L"Brevix*", L"Sound Blaster", ReadBack::Ffprobe},
    {L"Brevix*", L"Raw", ReadBack::OurReaderGivenTheFormat},
    {L"Brevix*", L"MIDI Instrument Sample", ReadBack::Ffprobe},
    {L"Brevix*", L"Sample Vision", ReadBack::Sox},
    {L"Brevix*", L"Dialogic", ReadBack::OurReaderGivenTheFormat},
    {L"Brevix*", L"Matlab", ReadBack::Sox},
    {L"Brevix*", L"Numerical Text", ReadBack::NumericalText},
    {L"Brevix*", L"Media Foundation", ReadBack::Ffprobe},
    {L"losslessplug", L"FLAC: Lossless Codec", ReadBack::Ffprobe},
    {L"vorbisplug", L"Ogg", ReadBack::Ffprobe},
};

// Formats that a type's reader does not read, read back another way, each with its reason:
// by type name and the text the listed format's description starts with.
struct OtherReader {
    const wchar_t* name;
    const char* format;
    ReadBack readBack;
};
const OtherReader kOtherReaders[] = {
    // sox reads MAT-files through libsndfile, which has no reader for unsigned 16-bit data (a
    // data type of the MAT-file layout: "File contains data in an unimplemented format").
    {L"Matlab", "PCM unsigned 16 bit", ReadBack::OurReader},
};

// The rate, channels and duration read back, by ffprobe's names ("sample_rate", "channels",
// "duration", and "bit_rate" from ffprobe); empty when the file cannot be read.
using Found = std::map<std::string, std::string>;

// ffprobe's sample rate, channels, bit rate and duration of the first audio stream.
Found Probe(const TempDir& dir, const std::string& file) {
    const std::string out = dir.File("probe.txt");
    Found m;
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

// sox's rate, channels and length ("Duration : 00:00:00.50 = 22050 samples").
Found SoxRead(const std::string& file) {
    int status = -1;
    const std::string info = testsupport::ToolOutput({"sox", "--i", file}, &status, false);
    if (status != 0) return {};
    Found m;
    std::istringstream in(info);
    long long frames = -1;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        const std::string value = line.substr(colon + 1);
        if (key == "Channels") m["channels"] = std::to_string(std::atoi(value.c_str()));
        if (key == "Sample Rate") m["sample_rate"] = std::to_string(std::atoi(value.c_str()));
        if (key == "Duration")
            if (const size_t eq = value.find(" = "); eq != std::string::npos)
                frames = std::atoll(value.c_str() + eq + 3);
    }
    const int rate = std::atoi(m["sample_rate"].c_str());
    if (rate <= 0 || frames < 0) return {};
    m["duration"] = std::to_string(double(frames) / rate);
    return m;
}

// The header line "[ASCII <rate>Hz, Channels: <n>, ...]" and the count of the values after it.
Found NumericalTextRead(const std::string& file) {
    std::ifstream in(file);
    std::string header;
    int rate = 0, channels = 0;
    if (!std::getline(in, header) ||
        std::sscanf(header.c_str(), "[ASCII %dHz, Channels: %d", &rate, &channels) != 2 ||
        rate <= 0 || channels <= 0)
        return {};
    long long values = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_of("0123456789") != std::string::npos) ++values;
    return {{"sample_rate", std::to_string(rate)},
            {"channels", std::to_string(channels)},
            {"duration", std::to_string(double(values) / channels / rate)}};
}

// What our reader of the entry `e` finds: opened by probing (the entry that wrote the file must
// be the one that reads it), or with `given`, the format of a headerless type, by the writer's
// own entry.
Found OurRead(AudioManager& manager, const std::string& file, const std::wstring& module,
              const std::wstring& entry, const Bap::Format* given) {
    FilePtr f;
    try {
        if (given) {
            f.reset(manager.Create(module, entry));
            if (!f || f->Open(Text::FromUtf8(file).c_str(), intptr_t(given)) != 0) return {};
        } else {
            f.reset(OpenAudioFile(Text::FromUtf8(file).c_str(), true));
        }
    } catch (...) {
        return {};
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
    ReadBack readBack = ReadBack::Ffprobe;
};

// The writers the manager lists; every one must be one that kShipped names, and every one
// kShipped names must be there.
std::vector<Entry> WritingEntries(AudioManager& manager) {
    std::vector<Entry> entries;
    std::set<std::wstring> found;
    for (int m = 0; m < manager.ModuleCount(); ++m) {
        const AudioModule& module = manager.ModuleAt(m);
        const Bap::Interface* record = module.Record();
        for (int i = 0; i < record->count; ++i) {
            const Bap::InterfaceEntry& e = record->entries[i];
            if (!(e.flags & Bap::CanWrite)) continue;
            std::wstring ext = e.extensions ? e.extensions : L"";
            ext = ext.substr(0, ext.find(L','));
            const Shipped* shipped = nullptr;
            for (const Shipped& s : kShipped)
                if (module.Name() == s.module && std::wstring(e.name) == s.name) shipped = &s;
            EXPECT_NE(shipped, nullptr) << "a writer the test does not know: "
                                        << Text::ToUtf8(module.Name() + L" / " + e.name);
            if (!shipped) continue;
            found.insert(module.Name() + L" / " + e.name);
            entries.push_back({module.Name(), e.name, ext, shipped->readBack});
        }
    }
    for (const Shipped& s : kShipped)
        EXPECT_TRUE(found.contains(std::wstring(s.module) + L" / " + s.name))
            << "the writer " << Text::ToUtf8(std::wstring(s.module) + L" / " + s.name)
            << " is missing";
    return entries;
}

TEST(AudiotoolSetFormat, WrittenFileIsWhatTheFormatSays) {
    if (!testsupport::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    AudioManager manager;
    RegisterAudioBackends();
    const bool all = WholeSweep();
    const std::vector<int> allRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    // A run's formats take 44100 and 48000 Hz, and one of these in turn.
    const std::vector<int> otherRates = {11025, 22050, 96000};
    const double seconds = 0.5;
    TempDir dir;
    int refused = 0, unread = 0;
    std::map<ReadBack, int> written;
    const auto total = [&written] {
        int sum = 0;
        for (const auto& [how, count] : written)
            sum += count;
        return sum;
    };
    const std::vector<Entry> entries = WritingEntries(manager);
    int serial = 0, turn = 0;
    for (const Entry& e : entries) {
        if (!TypeWanted(e.extension)) continue;
        const std::string type = Text::ToUtf8(e.module + L" / " + e.name);
        SCOPED_TRACE(type);
        const int writtenBefore = total(), refusedBefore = refused, unreadBefore = unread;
        FilePtr lister(manager.Create(e.module, e.name));
        EXPECT_TRUE(lister) << "no writer";
        if (!lister) continue;
        Bbase::Owned<Bap::FormatList> list(lister->NewFormatList());
        EXPECT_TRUE(list && list->count > 0) << "no formats";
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
        for (const int index : picked) {
            if (!InShard(serial++)) continue;
            const Bap::Format* listed = list->Item(index);
            const std::string description = Text::ToUtf8(listed->Description());
            ReadBack readBack = e.readBack;
            for (const OtherReader& o : kOtherReaders)
                if (e.name == o.name && description.starts_with(o.format)) readBack = o.readBack;
            const std::vector<int> rates =
                all ? allRates
                    : std::vector<int>{44100, 48000,
                                       otherRates[size_t(turn++) % otherRates.size()]};
            for (const int rate : rates)
                for (const int channels : {1, 2, 6}) {
                    const std::string setting = description + " at " + std::to_string(rate) +
                                                " Hz, " + std::to_string(channels) + " channels";
                    SCOPED_TRACE(setting);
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
                    Found p;
                    switch (readBack) {
                    case ReadBack::Ffprobe:
                        p = Probe(dir, out);
                        break;
                    case ReadBack::Sox:
                        p = SoxRead(out);
                        break;
                    case ReadBack::NumericalText:
                        p = NumericalTextRead(out);
                        break;
                    case ReadBack::OurReader:
                        p = OurRead(manager, out, e.module, e.name, nullptr);
                        break;
                    case ReadBack::OurReaderGivenTheFormat:
                        p = OurRead(manager, out, e.module, e.name, format.get());
                        break;
                    }
                    if (p.empty()) {
                        ++unread;
                        ADD_FAILURE() << "the " << type << " file written in " << setting
                                      << " cannot be read back";
                        continue;
                    }
                    ++written[readBack];
                    // A rate a type stores as a period (MIDI sample dumps, in nanoseconds)
                    // may come back a few parts in a million off.
                    EXPECT_NEAR(std::atof(p["sample_rate"].c_str()), rate, rate * 1e-4)
                        << description;
                    EXPECT_EQ(p["channels"], std::to_string(channels)) << description;
                    // Coders add a little delay and padding (an MP3 in a WAV, which keeps no
                    // count of them, lasts up to three of its 576-sample frames longer: 0.22 s
                    // at 8000 Hz); a file of another rate or channel count than its samples is
                    // several times longer or shorter.
                    EXPECT_NEAR(std::atof(p["duration"].c_str()), seconds,
                                std::max(0.15, 3 * 576.0 / rate))
                        << description;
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
        // What each writer wrote, as it goes (a whole sweep takes a while).
        std::printf("%s: written %d, refused %d, unreadable %d\n", type.c_str(),
                    total() - writtenBefore, refused - refusedBefore, unread - unreadBefore);
        std::fflush(stdout);
    }
    std::printf("written %d (ffprobe %d, sox %d, numerical text %d, our reader %d, our reader "
                "given the format %d), refused %d, unreadable %d\n",
                total(), written[ReadBack::Ffprobe], written[ReadBack::Sox],
                written[ReadBack::NumericalText], written[ReadBack::OurReader],
                written[ReadBack::OurReaderGivenTheFormat], refused, unread);
    if (std::getenv("CLIPMERE_SWEEP_TYPES") || std::getenv("CLIPMERE_SWEEP_SHARD")) return;
    EXPECT_GT(total(), 100);
}

} // namespace
