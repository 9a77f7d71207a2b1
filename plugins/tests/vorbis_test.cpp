// The Ogg Vorbis plug-in against files made and checked by oggenc, oggdec, vorbiscomment,
// ogginfo and ffprobe.
#include "plugins/tests/test_support.h"

#include <gtest/gtest.h>

#include "audiofile/plugin/losses.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace PluginTest;

namespace {

class VorbisPlugin : public PluginFixture {
protected:
    VorbisPlugin() : PluginFixture("vorbisplug.bxp") {}

    void MakeOgg(const std::string& name, int64_t frames, int channels, int rate,
                 const std::string& options = "-q 3") {
        WriteWave(dir / (name + ".wav"), ToIntegers(Signal(frames, channels, rate), 16), channels,
                  rate, 16);
        std::string out;
        auto args = Words({"oggenc", "-Q"}, options);
        args.insert(args.end(), {"-o", dir.File(name), dir.File(name + ".wav")});
        ASSERT_EQ(RunTool(args, &out), 0) << out;
    }

    // A list format of that rate and channel count at quality 0.4.
    static Bbase::Owned<Bap::Format> ListFormat(Bap::AudioFile& writer, int rate, int channels) {
        Bbase::Owned<Bap::FormatList> list(writer.NewFormatList());
        for (int i = 0; i < list->count; ++i) {
            Bap::Format* f = list->Item(i);
            if (f->Rate() == rate && f->Channels() == channels &&
                std::wstring(f->Description()).find(L"(0.4q)") != std::wstring::npos)
                return Bbase::Owned<Bap::Format>(f->Clone());
        }
        return nullptr;
    }

    int WriteOgg(const std::string& name, const std::vector<float>& samples, int channels, int rate,
                 Bap::Metadata* metadata = nullptr) {
        auto writer = Lib().Writer();
        writer->Init(metadata, nullptr);
        auto format = ListFormat(*writer, rate, channels);
        if (!format) return -1;
        return WriteThrough(*writer, dir / name, format.get(), samples, channels, 5000);
    }
};

struct ReadCase {
    int channels, rate;
    const char* options;
};

class VorbisReads : public VorbisPlugin, public ::testing::WithParamInterface<ReadCase> {};

// What we decode matches oggdec's 16-bit output to within one step, frame for frame.
TEST_P(VorbisReads, FilesOfOggencLikeOggdec) {
    const ReadCase c = GetParam();
    const int64_t frames = c.rate / 4;
    MakeOgg("a.ogg", frames, c.channels, c.rate, c.options);
    ASSERT_EQ(
        RunTool({"oggdec", "-Q", "-R", "-b", "16", "-o", dir.File("a.raw"), dir.File("a.ogg")}), 0);
    auto reference = ReadRawSamples(dir / "a.raw", 16);
    if (c.channels == 6) {
        // oggdec's raw output keeps the stream's order (FL C FR RL RR LFE); we give the Wave
        // order (FL FR C LFE RL RR).
        constexpr int stream[6] = {0, 2, 1, 5, 3, 4};
        const auto raw = reference;
        for (size_t i = 0; i < raw.size(); ++i)
            reference[i] = raw[i - i % 6 + size_t(stream[i % 6])];
    }

    auto file = OpenReader("a.ogg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Length(), frames);
    Bbase::Owned<Bap::Format> format(file->NewFormat());
    EXPECT_EQ(format->Channels(), c.channels);
    EXPECT_EQ(format->Rate(), c.rate);
    EXPECT_GT(format->BitsPerSecond(), 0);
    EXPECT_EQ(format->Flags() & 0x18, 0x18);
    // The description names the channel count.
    const std::wstring description = format->Description();
    const std::wstring channels = c.channels == 1 ? L", mono"
                                  : c.channels == 2
                                      ? L", stereo"
                                      : L", " + std::to_wstring(c.channels) + L" channel";
    EXPECT_EQ(description.substr(description.size() - channels.size()), channels);
    const auto read = ReadAll(*file, c.channels, 999);
    ASSERT_EQ(read.size(), reference.size());
    for (size_t i = 0; i < read.size(); ++i) {
        const long ours = std::lround(std::clamp(read[i] * 32768.0f, -32768.0f, 32767.0f));
        ASSERT_NEAR(ours, reference[i], 1) << "sample " << i;
    }
    float buffer[16];
    EXPECT_EQ(file->Read(buffer, 1), 0); // past the end
    EXPECT_EQ(file->CloseRead(), 0);
    EXPECT_EQ(file->Seek(0), 19);
    EXPECT_EQ(file->Read(buffer, 1), -19);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VorbisReads,
                         ::testing::Values(ReadCase{1, 44100, "-q -1"}, ReadCase{2, 44100, "-q 5"},
                                           ReadCase{6, 48000, "-q 3"}, ReadCase{2, 32000, "-q 10"},
                                           ReadCase{1, 8000, "-q 0"}));

// oggenc takes a Wave file's channels in the Wave order and stores them in the Vorbis order;
// reading gives them back in the Wave order, each channel carrying its own tone.
TEST_F(VorbisPlugin, MultichannelFilesKeepTheWaveChannelOrder) {
    for (int channels = 3; channels <= 8; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int64_t frames = 12000;
        const auto input = Signal(frames, channels, 48000);
        MakeOgg("m.ogg", frames, channels, 48000, "-q 6");
        auto file = OpenReader("m.ogg");
        ASSERT_NE(file, nullptr);
        const auto read = ReadAll(*file, channels);
        ASSERT_EQ(read.size(), input.size());
        for (int c = 0; c < channels; ++c) {
            // The input channel this output channel follows most closely.
            int best = -1;
            double bestDot = 0;
            for (int k = 0; k < channels; ++k) {
                double dot = 0;
                for (int64_t i = 0; i < frames; ++i)
                    dot += double(read[size_t(i * channels + c)]) *
                           double(input[size_t(i * channels + k)]);
                if (best < 0 || dot > bestDot) {
                    best = k;
                    bestDot = dot;
                }
            }
            EXPECT_EQ(best, c) << "output channel " << c;
        }
    }
}

TEST_F(VorbisPlugin, SeeksToTheSameSamplesAsAStraightRead) {
    MakeOgg("a.ogg", 30000, 2, 44100);
    auto file = OpenReader("a.ogg");
    ASSERT_NE(file, nullptr);
    const auto all = ReadAll(*file, 2);
    std::vector<float> buffer(400);
    for (int64_t target : {17001, 0, 29900, 4096}) {
        ASSERT_EQ(file->Seek(target), 0);
        const int got = file->Read(buffer.data(), 200);
        ASSERT_EQ(got, std::min<int64_t>(200, 30000 - target));
        for (int i = 0; i < got * 2; ++i)
            ASSERT_NEAR(buffer[size_t(i)], all[size_t(target * 2 + i)], 1e-4);
    }
    EXPECT_EQ(file->Seek(30001), 5);
}

// Whole pages lost at either end of a stream (zeroed, so that their checksums fail): the sound
// after a lost first page of sound keeps its time (the lost stretch silent, and said), and a
// stream whose closing page is lost says that its file is cut off where its data ends.
TEST_F(VorbisPlugin, LostFirstAndLastPagesKeepTheTimeAndAreSaid) {
    MakeOgg("a.ogg", 6 * 44100, 2, 44100);
    auto whole = OpenReader("a.ogg");
    ASSERT_NE(whole, nullptr);
    const std::vector<float> valid = ReadAll(*whole, 2);
    const std::vector<unsigned char> bytes = ReadBytes(dir / "a.ogg");
    // The pages: (offset, granule position); the header pages carry 0.
    std::vector<std::pair<size_t, int64_t>> pages;
    for (size_t at = 0; at + 27 <= bytes.size(); ++at)
        if (bytes[at] == 'O' && bytes[at + 1] == 'g' && bytes[at + 2] == 'g' &&
            bytes[at + 3] == 'S') {
            int64_t granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = granule << 8 | bytes[at + 6 + size_t(i)];
            pages.emplace_back(at, granule);
        }
    size_t first = 0;
    while (first < pages.size() && pages[first].second == 0)
        ++first;
    ASSERT_LT(first + 2, pages.size());
    auto losses = [](Bap::AudioFile& file) {
        std::vector<Bap::ReadLoss> out(16);
        out.resize(size_t(dynamic_cast<Bap::LossReport&>(file).TakeLosses(out.data(), 16)));
        return out;
    };

    // The first page of sound lost: the second page's sound keeps its place.
    std::vector<unsigned char> damaged = bytes;
    std::fill_n(damaged.begin() + long(pages[first].first) + 40, 200, 0);
    WriteBytes(dir / "first.ogg", damaged);
    auto file = OpenReader("first.ogg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Length(), int64_t(valid.size() / 2));
    const std::vector<float> read = ReadAll(*file, 2);
    ASSERT_EQ(read.size(), valid.size());
    const std::vector<Bap::ReadLoss> said = losses(*file);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].kind, Bap::ReadLoss::Gap);
    EXPECT_EQ(said[0].frame, 0);
    // The lost page's frames: up to the end of the lost page, give or take the block the
    // decoder needs to start again.
    EXPECT_NEAR(double(said[0].frames), double(pages[first].second), 2048);
    for (int64_t i = 0; i < said[0].frames * 2; ++i)
        ASSERT_EQ(read[size_t(i)], 0.0f) << i;
    for (size_t i = size_t(said[0].frames + 4096) * 2; i < read.size(); ++i)
        ASSERT_NEAR(read[i], valid[i], 1e-4) << "frame " << i / 2;
    // Seeks inside the lost stretch and after it land as in the whole file.
    std::vector<float> buffer(400);
    ASSERT_EQ(file->Seek(100), 0);
    ASSERT_EQ(file->Read(buffer.data(), 200), 200);
    EXPECT_EQ(*std::max_element(buffer.begin(), buffer.end()), 0.0f);
    const int64_t later = said[0].frames + 20000;
    ASSERT_EQ(file->Seek(later), 0);
    ASSERT_EQ(file->Read(buffer.data(), 200), 200);
    for (size_t i = 0; i < 400; ++i)
        ASSERT_NEAR(buffer[i], valid[size_t(later) * 2 + i], 1e-4) << i;

    // The closing page lost: the data ends at the page before, said as a cut-off file.
    damaged = bytes;
    std::fill_n(damaged.begin() + long(pages.back().first) + 40, 200, 0);
    WriteBytes(dir / "last.ogg", damaged);
    file = OpenReader("last.ogg");
    ASSERT_NE(file, nullptr);
    const std::vector<float> cut = ReadAll(*file, 2);
    EXPECT_EQ(int64_t(cut.size() / 2), pages[pages.size() - 2].second);
    const std::vector<Bap::ReadLoss> end = losses(*file);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].kind, Bap::ReadLoss::CutEnd);
    EXPECT_EQ(end[0].frame, int64_t(cut.size() / 2));
    for (size_t i = 0; i < cut.size(); ++i)
        ASSERT_NEAR(cut[i], valid[i], 1e-4) << "frame " << i / 2;

    // The whole file says nothing.
    EXPECT_TRUE(losses(*whole).empty());
}

TEST_F(VorbisPlugin, ChainedStreams) {
    // Each link has a serial number of its own, as a valid chain has (oggenc draws one at
    // random; links that share one are tested below).
    MakeOgg("a.ogg", 4000, 1, 44100, "-q 3 -s 1");
    MakeOgg("b.ogg", 3000, 1, 44100, "-q 3 -s 2");
    MakeOgg("c.ogg", 3000, 1, 22050, "-q 3 -s 3");
    ASSERT_EQ(testsupport::Tool({"cat", dir.File("a.ogg"), dir.File("b.ogg")}, dir.File("ab.ogg")),
              0);
    ASSERT_EQ(testsupport::Tool({"cat", dir.File("a.ogg"), dir.File("c.ogg")}, dir.File("ac.ogg")),
              0);
    auto same = OpenReader("ab.ogg");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->Length(), 7000);
    EXPECT_EQ(ReadAll(*same, 1).size(), 7000u);

    // Another rate in the second stream: code 10, and the probe offers no reader.
    EXPECT_EQ(Lib().Open((dir / "ac.ogg").wstring()), nullptr);
    auto file = Lib().Writer();
    EXPECT_EQ(file->Open((dir / "ac.ogg").wstring().c_str(), 0), 10);
    EXPECT_EQ(file->CloseRead(), 0); // the file stayed open
}

// Links joined from files that share a serial number do not make a valid chain (a decoder takes
// them for one stream, and the first link's frames for the last's); each link is read whole all
// the same, in order, and seeks land in the right link. Links of another rate are refused as in
// a valid chain.
TEST_F(VorbisPlugin, ChainedStreamsSharingASerialNumber) {
    // Each link's own sound (the second backwards, so that no link reads like another).
    auto make = [&](const std::string& name, int64_t frames, int rate, const std::string& serial,
                    bool backwards) {
        std::vector<float> sound = Signal(frames, 2, rate);
        if (backwards) std::reverse(sound.begin(), sound.end());
        WriteWave(dir / (name + ".wav"), ToIntegers(sound, 16), 2, rate, 16);
        ASSERT_EQ(RunTool({"oggenc", "-Q", "-q", "3", "-s", serial, "-o", dir.File(name),
                           dir.File(name + ".wav")}),
                  0);
    };
    make("a7.ogg", 40000, 44100, "7", false);
    make("b7.ogg", 30000, 44100, "7", true);
    make("b8.ogg", 30000, 44100, "8", true);
    make("c7.ogg", 30000, 22050, "7", true);
    std::map<std::string, std::vector<float>> alone;
    for (const char* link : {"a7.ogg", "b7.ogg", "b8.ogg"}) {
        auto file = OpenReader(link);
        ASSERT_NE(file, nullptr) << link;
        alone[link] = ReadAll(*file, 2);
    }
    struct Case {
        const char* name;
        std::vector<const char*> links;
    };
    for (const Case& c :
         {Case{"shared", {"a7.ogg", "b7.ogg"}}, Case{"again", {"a7.ogg", "b8.ogg", "a7.ogg"}},
          Case{"thrice", {"a7.ogg", "b7.ogg", "a7.ogg"}}}) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> joined;
        std::vector<float> expected;
        std::vector<int64_t> starts;
        for (const char* link : c.links) {
            const auto bytes = ReadBytes(dir / link);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
            starts.push_back(int64_t(expected.size() / 2));
            expected.insert(expected.end(), alone[link].begin(), alone[link].end());
        }
        WriteBytes(dir / "chain.ogg", joined);
        auto file = OpenReader("chain.ogg");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Length(), int64_t(expected.size() / 2));
        const std::vector<float> read = ReadAll(*file, 2);
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i)
            ASSERT_NEAR(read[i], expected[i], 1e-6) << "frame " << i / 2;
        // Into the second link, and back to the first.
        for (const int64_t at : {starts[1] + 1234, starts[1] - 100, int64_t(17)}) {
            ASSERT_EQ(file->Seek(at), 0) << at;
            std::vector<float> buffer(2 * 500);
            ASSERT_EQ(file->Read(buffer.data(), 500), 500) << at;
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_NEAR(buffer[i], expected[size_t(at) * 2 + i], 1e-6) << at << " " << i;
        }
    }

    // The same serial number and another rate: code 10, as with a valid chain.
    std::vector<unsigned char> changing = ReadBytes(dir / "a7.ogg");
    const auto slower = ReadBytes(dir / "c7.ogg");
    changing.insert(changing.end(), slower.begin(), slower.end());
    WriteBytes(dir / "changing.ogg", changing);
    EXPECT_EQ(Lib().Open((dir / "changing.ogg").wstring()), nullptr);
    auto file = Lib().Writer();
    EXPECT_EQ(file->Open((dir / "changing.ogg").wstring().c_str(), 0), 10);
    EXPECT_EQ(file->CloseRead(), 0);
}

TEST_F(VorbisPlugin, OpenErrors) {
    auto file = Lib().Writer();
    EXPECT_EQ(file->Open(nullptr, 0), 2);
    EXPECT_EQ(file->Open((dir / "missing.ogg").wstring().c_str(), 0), 2);
    WriteBytes(dir / "text.ogg", std::vector<unsigned char>(5000, 'x'));
    EXPECT_EQ(file->Open((dir / "text.ogg").wstring().c_str(), 0), 15);
    // An Ogg stream of another codec.
    MakeOgg("a.ogg", 1000, 1, 44100);
    auto bytes = ReadBytes(dir / "a.ogg");
    bytes.resize(200); // the first page and a piece of the next
    WriteBytes(dir / "cut.ogg", bytes);
    EXPECT_NE(file->Open((dir / "cut.ogg").wstring().c_str(), 0), 0);
}

TEST_F(VorbisPlugin, FormatsAndTheirRules) {
    auto writer = Lib().Writer();
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    ASSERT_GT(list->count, 100);
    ASSERT_LE(list->count, 168);
    EXPECT_EQ(list->Item(0)->Rate(), 48000);
    EXPECT_EQ(list->Item(0)->Channels(), 2);
    int preferred = 0;
    for (int i = 0; i < list->count; ++i) {
        Bap::Format* f = list->Item(i);
        EXPECT_GT(f->BitsPerSecond(), 0);
        EXPECT_EQ(f->Flags() & 0x18, 0x18);
        if (f->Flags() & 1) {
            ++preferred;
            EXPECT_EQ(f->Rate(), 44100);
            EXPECT_NE(std::wstring(f->Description()).find(L"(0.4q)"), std::wstring::npos);
        }
    }
    EXPECT_EQ(preferred, 2);

    auto format = ListFormat(*writer, 44100, 2);
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->Description(), L"Vorbis, 44100Hz, 128kbps (0.4q), stereo");
    EXPECT_STREQ(format->Extension(), L"ogg");
    EXPECT_EQ(format->SetRate(96000), 18);
    EXPECT_EQ(format->SetRate(11025), 0);
    EXPECT_EQ(format->SetChannels(3), 18);
    EXPECT_EQ(format->SetChannels(1), 0);
    EXPECT_EQ(format->SetBitsPerSecond(100), 18);
    EXPECT_EQ(format->SetBitsPerSecond(512001), 18);
    EXPECT_EQ(format->SetBitsPerSecond(101), 0);
    EXPECT_STREQ(format->Description(), L"Vorbis, 11025Hz, 0kbps, mono");
    EXPECT_EQ(format->SetBitsPerSecond(64000), 0);
    Bbase::Owned<Bap::Format> copy(format->Clone());
    EXPECT_TRUE(copy->Equals(format.get()));
    EXPECT_EQ(copy->SetRate(8000), 0);
    EXPECT_FALSE(copy->Equals(format.get()));
}

// A format of some other module that happens to be called "Ogg" too.
class ForeignOgg final : public Bap::Format {
public:
    int SetChannels(int) override { return 0; }
    int SetRate(int) override { return 0; }
    int Channels() const override { return 2; }
    int Rate() const override { return 44100; }
    int BitsPerSecond() const override { return 128000; }
    bool Equals(const Bap::Format*) const override { return false; }
    Bap::Format* Clone() const override { return new ForeignOgg(); }
    const wchar_t* Name() const override { return L"Ogg"; }
    const wchar_t* Description() const override { return L""; }
    const wchar_t* Extension() const override { return L"ogg"; }
};

TEST_F(VorbisPlugin, CreateRefusesForeignFormatsAndLeavesNoFileBehind) {
    auto writer = Lib().Writer();
    const std::wstring path = (dir / "x.ogg").wstring();
    ForeignOgg foreign;
    EXPECT_EQ(writer->Create(path.c_str(), &foreign), 16);
    Plugin flac("losslessplug.bxp");
    auto flacWriter = flac.Writer();
    Bbase::Owned<Bap::FormatList> flacList(flacWriter->NewFormatList());
    EXPECT_EQ(writer->Create(path.c_str(), flacList->Item(0)), 16);
    Bbase::Owned<Bap::Format> unset(writer->NewFormat()); // no rate yet
    EXPECT_EQ(writer->Create(path.c_str(), unset.get()), 16);
    EXPECT_FALSE(std::filesystem::exists(path));

    auto format = ListFormat(*writer, 44100, 2);
    EXPECT_EQ(writer->Create((dir / "no/folder/x.ogg").wstring().c_str(), format.get()), 1);
    EXPECT_EQ(writer->Write(nullptr, 0), 19);
    EXPECT_EQ(writer->CloseWrite(), 19);
    // A bit rate the encoder cannot reach at this rate.
    Bbase::Owned<Bap::Format> odd(format->Clone());
    ASSERT_EQ(odd->SetBitsPerSecond(101), 0);
    EXPECT_EQ(writer->Create(path.c_str(), odd.get()), 12);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_EQ(writer->Create(path.c_str(), format.get()), 0);
    EXPECT_EQ(writer->Create((dir / "y.ogg").wstring().c_str(), format.get()), 19);
    EXPECT_EQ(writer->CloseWrite(), 0);
}

struct WriteCase {
    int channels, rate;
};

class VorbisWrites : public VorbisPlugin, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(VorbisWrites, FilesThatOgginfoAndFfprobeAccept) {
    const WriteCase c = GetParam();
    const int64_t frames = c.rate / 2;
    const auto signal = Signal(frames, c.channels, c.rate);
    ASSERT_EQ(WriteOgg("w.ogg", signal, c.channels, c.rate), 0);
    std::string out;
    ASSERT_EQ(RunTool({"ogginfo", dir.File("w.ogg")}, &out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    ASSERT_EQ(
        RunTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", dir.File("w.ogg")},
                &out),
        0);
    EXPECT_EQ(out, "vorbis," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");

    // Read back: the same length, and the signal survives the lossy round trip.
    auto file = OpenReader("w.ogg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Length(), frames);
    const auto read = ReadAll(*file, c.channels);
    ASSERT_EQ(read.size(), signal.size());
    double error = 0, energy = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        error += (read[i] - signal[i]) * (read[i] - signal[i]);
        energy += signal[i] * signal[i];
    }
    EXPECT_LT(error / energy, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VorbisWrites,
                         ::testing::Values(WriteCase{2, 44100}, WriteCase{1, 8000},
                                           WriteCase{2, 48000}, WriteCase{1, 22050}));

// Base64 of bytes, for hand-made picture comments.
std::string Base64(const std::vector<unsigned char>& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[v & 63] : '=';
    }
    return out;
}

// A picture block; lengths may be given falsely to make hostile ones.
std::vector<unsigned char> PictureBlock(const std::string& mime, const std::string& description,
                                        const std::vector<unsigned char>& data, uint32_t mimeLength,
                                        uint32_t descriptionLength, uint32_t dataLength) {
    std::vector<unsigned char> b;
    auto word = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
    };
    word(3);
    word(mimeLength);
    b.insert(b.end(), mime.begin(), mime.end());
    word(descriptionLength);
    b.insert(b.end(), description.begin(), description.end());
    for (int i = 0; i < 4; ++i)
        word(0);
    word(dataLength);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST_F(VorbisPlugin, ReadsCommentsAndBoundsPictureComments) {
    MakeOgg("a.ogg", 4410, 1, 44100);
    const std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string good = Base64(PictureBlock("image/png", "front ♪", data, 9, 9, 8));
    const std::string hostile[] = {
        Base64(PictureBlock("image/png", "x", data, 0xFFFFFFF0, 1, 8)), // MIME length huge
        Base64(PictureBlock("image/png", "x", data, 9, 0x80000000, 8)), // description huge
        Base64(PictureBlock("image/png", "x", data, 9, 1, 9)),          // one byte short
        Base64(PictureBlock("image/png", "x", data, 9, 1, 0xFFFFFFFF)),
        Base64(std::vector<unsigned char>(31, 0)), // too short to hold a block
        "!!!!",
    };
    std::vector<std::string> command = {
        "vorbiscomment", "-w", "-t",        "title=Lower", "-t",
        "ALBUM=Ålbum",   "-t", "NOTAKEY=1", "-t",          "METADATA_BLOCK_PICTURE=" + good};
    for (const std::string& h : hostile)
        command.insert(command.end(), {"-t", "metadata_block_picture=" + h});
    command.push_back(dir.File("a.ogg"));
    ASSERT_EQ(RunTool(command), 0);

    TestMetadata read;
    auto file = OpenReader("a.ogg", &read);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Lower");
    EXPECT_STREQ(read.GetText(L"BXText_Album"), L"Ålbum");
    ASSERT_EQ(read.Pictures().count, 1);
    const Bap::MetadataPicture* p = read.Pictures().Picture(0);
    EXPECT_STREQ(p->mime, L"image/png");
    EXPECT_STREQ(p->description, L"front ♪");
    EXPECT_EQ(p->type, 3);
    EXPECT_EQ(std::vector<unsigned char>(p->data, p->data + p->length), data);
}

TEST_F(VorbisPlugin, WritesCommentsAndPicturesThatVorbiscommentLists) {
    TestMetadata tags;
    tags.SetText(L"BXText_Title", L"Títle ♪");
    tags.SetText(L"BXText_Tool", L"Clipmere");
    tags.SetText(L"BXText_Genre", L"");
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    tags.Pictures().Add({L"image/jpeg", L"cover", 3, int(data.size()), data.data()});
    tags.Pictures().Add({L"image/png", L"empty", 4, 0, nullptr}); // no data: left out
    ASSERT_EQ(WriteOgg("m.ogg", Signal(22050, 2, 44100), 2, 44100, &tags), 0);

    std::string out;
    ASSERT_EQ(RunTool({"vorbiscomment", "-l", dir.File("m.ogg")}, &out), 0);
    EXPECT_NE(out.find("TITLE=Títle ♪\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SOFTWARE=Clipmere\n"), std::string::npos);
    EXPECT_EQ(out.find("GENRE"), std::string::npos);
    EXPECT_NE(out.find("METADATA_BLOCK_PICTURE="), std::string::npos);
    ASSERT_EQ(RunTool({"ogginfo", dir.File("m.ogg")}, &out), 0) << out;

    TestMetadata read;
    auto file = OpenReader("m.ogg", &read);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Títle ♪");
    ASSERT_EQ(read.Pictures().count, 1);
    const Bap::MetadataPicture* p = read.Pictures().Picture(0);
    EXPECT_STREQ(p->mime, L"image/jpeg");
    EXPECT_STREQ(p->description, L"cover");
    EXPECT_EQ(std::vector<unsigned char>(p->data, p->data + p->length), data);
}

// A full disk is simulated with a file size limit in a child process.
TEST(VorbisPluginDeathTest, FailedWriteRemovesTheHalfWrittenFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::wstring path = (dir / "full.ogg").wstring();
    auto child = [&] {
        // The preferred encoding.
        WriteUntilTheDiskIsFull("vorbisplug.bxp", path, 20000, [](Bap::FormatList& list) {
            for (int i = 0; i < list.count; ++i)
                if (list.Item(i)->Flags() & 1) return list.Item(i)->Clone();
            return static_cast<Bap::Format*>(nullptr);
        });
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
