// The built-in module's format table, its record and its open callback.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "audiofile/registry.h"

namespace {

namespace fs = std::filesystem;
using fixtures::HaveTool;
using fixtures::TempDir;
using fixtures::Tool;
using fixtures::W;

// One probe call as the recorder saw it. The texts are copied into strings of its own, so they can
// be checked after the open that lent the pointers has returned.
struct ProbeCall {
    std::wstring entry;
    std::wstring path;
    int count;
    std::wstring extension;
};
// Shared by both recorders and the tests, since the probe passed to AttachBuiltInFormat is a plain
// function with no state of its own. AskedFor empties it before each open, so it describes the
// last open.
std::vector<ProbeCall> calls;

// The template argument fixes the entry's name at compile time: Recorder<0> and Recorder<1> are
// two functions of one signature, and the log tells which of them was asked.
template <int Entry>
bool Recorder(const wchar_t* path, const uint8_t*, int count, const wchar_t* extension) {
    static const wchar_t* names[] = {L"libav", L"Media Foundation"};
    calls.push_back({names[Entry], path, count, extension});
    // Refusing keeps the search going, so one open shows which entries are asked and in what
    // order. A probe that accepted would hide the entries after it.
    return false;
}

Bap::AudioFile* NoFile() {
    return nullptr;
}

// Gives two entries of formats not in this build a recording probe for one test.
class RecordingProbes : public ::testing::Test {
protected:
    // Copies the table before changing it, because attaching replaces the probe and create
    // callbacks of the named entries. Both recorders come with an empty extension list and flags
    // 0, so when a test expects only one of them to be asked, the difference can't come from the
    // values given here.
    void SetUp() override {
        calls.clear();
        for (const AudioRegister& e : RegisterBuiltInFormats())
            saved_.emplace_back(e);
        ASSERT_TRUE(AttachBuiltInFormat({L"libav", L"", 0, Recorder<0>, NoFile}));
        ASSERT_TRUE(AttachBuiltInFormat({L"Media Foundation", L"", 0, Recorder<1>, NoFile}));
    }
    // Puts back each saved entry, changed or not. The table outlives the fixture, so recorders
    // left in it would reach later tests.
    void TearDown() override {
        for (const AudioRegister& e : saved_)
            AttachBuiltInFormat({e.name, e.extensions, e.flags, e.probe, e.create});
    }
    // Opens the text and returns the names of the entries whose probe ran, in call order. No file
    // may result, as both recorders refuse. The log is left filled, so a test can look at the
    // count and extension of the same open afterwards.
    std::vector<std::wstring> AskedFor(const std::wstring& text) {
        calls.clear();
        Bbase::Owned<Bap::AudioFile> file(OpenByName(text.c_str()));
        EXPECT_FALSE(file);
        std::vector<std::wstring> entries;
        for (const auto& c : calls)
            entries.push_back(c.entry);
        return entries;
    }
    TempDir dir_;
    std::vector<AudioRegister> saved_;
};

// Pins the table by position. Several extensions stand in more than one row, such as mp3 under
// both MPEG Audio and Media Foundation, so moving a row can change which entry is asked first.
TEST(BuiltInRecord, HoldsTheEighteenEntriesInProbeOrder) {
    struct Row {
        const wchar_t* name;
        const wchar_t* extensions;
        int flags;
    };
    const Row rows[] = {
        {L"Wave", L"wav", 0x6C0},
        {L"MPEG Audio", L"mp3", 0xAC1},
        {L"Extended Audio", L"xac", 0x6C0},
        {L"Apple", L"aiff, aif", 0x6C0},
        {L"Apple-C", L"aifc, afc", 0x6C0},
        {L"Amiga", L"iff", 0x2C0},
        {L"Sun", L"au", 0xC0},
        {L"Sound Blaster", L"voc", 0xC0},
        {L"Raw", L"snd, raw", 0x1C1},
        {L"MIDI Instrument Sample", L"sds", 0xC0},
        {L"Sample Vision", L"smp", 0xC0},
        {L"Dialogic", L"vox", 0x1C0},
        {L"Matlab", L"mat", 0xC0},
        {L"Numerical Text", L"txt", 0xC0},
        {L"Brevix Tmp File", L"tmp", 0x40},
        {L"Media Foundation",
         L"m4a, avi, mp2, mp3, mp4, mpg, mpa, ac3, aac, wmv, asf, amr, 3gp, 3ga", 0x8AC0},
        {L"libav", L"mpg, mpa, mp1, mp2, vob, mob, m2t, amr, swf, flv, webm", 0x40},
        {L"DirectShow", L"avi, mp2, mpg, mpa, mp4, ac3, aac, wmv, asf", 0x40},
    };
    const Bap::Interface* record = GetBuiltInAudioInterface();
    ASSERT_NE(record, nullptr);
    // A second call has to give the same address: the record is one shared object, not built anew
    // for each caller.
    EXPECT_EQ(record, GetBuiltInAudioInterface());
    EXPECT_EQ(record->version, 3.0f);
    // Stops the test on a wrong count, since the loop below indexes entries up to 17.
    ASSERT_EQ(record->count, 18);
    EXPECT_EQ(record->open, &OpenByName);
    EXPECT_NE(record->configure, nullptr);
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(record->entries[i].name, rows[i].name);
        EXPECT_STREQ(record->entries[i].extensions, rows[i].extensions);
        EXPECT_EQ(record->entries[i].flags, rows[i].flags);
    }
}

TEST(BuiltInRecord, ObjectsAnswerTheirEntryNameAndFlags) {
    for (const AudioRegister& e : RegisterBuiltInFormats()) {
        // An entry without a create callback can't be made by name; DirectShow, checked in the
        // next test, is such a case.
        if (!e.create) continue;
        SCOPED_TRACE(e.name);
        Bbase::Owned<Bap::AudioFile> file(OpenByName(e.name));
        ASSERT_TRUE(file);
        EXPECT_STREQ(file->Name(), e.name);
        // The AIFF object answers the same flags for its three entries.
        EXPECT_EQ(file->Flags(), std::wstring(e.name) == L"Amiga" ? 0x6C0 : e.flags);
    }
}

// Case and trailing blanks count, and an empty or null name gives a null result.
TEST(OpenByName, FormatNamesAreExact) {
    Bbase::Owned<Bap::AudioFile> wave(OpenByName(L"Wave"));
    ASSERT_TRUE(wave);
    EXPECT_STREQ(wave->Name(), L"Wave");
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByName(L"wave")));
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByName(L"Wave ")));
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByName(L"")));
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByName(nullptr)));
    // A format of the table whose code is not attached makes nothing.
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByName(L"DirectShow")));
}

TEST_F(RecordingProbes, TellsPathsFromFormatNames) {
    std::string file = (dir_ / "x.au").string();
    // The file has to exist, because a path that can't be read reaches no probe.
    fixtures::WriteAll(dir_ / "x.au", std::vector<uint8_t>(10, 1));
    // Paths and addresses are probed; a bare file name is a format name.
    const std::vector<std::wstring> both = {L"Media Foundation", L"libav"};
    EXPECT_EQ(AskedFor(W(file)), both);
    // Without a folder part the text is looked up as a format name. No format is called "x.au", so
    // nothing is made and nothing is probed.
    EXPECT_EQ(AskedFor(L"x.au"), std::vector<std::wstring>{});
    EXPECT_EQ(AskedFor(L"C:\\x.au"), std::vector<std::wstring>{}); // a path; no such file
    EXPECT_EQ(AskedFor(L"\\\\server\\x.au"), std::vector<std::wstring>{});
}

TEST_F(RecordingProbes, PassesCountAndLowerCaseExtension) {
    fixtures::WriteAll(dir_ / "ten.WaV", std::vector<uint8_t>(10, 7));
    fixtures::WriteAll(dir_ / "empty.au", {});
    // The dot is in the folder's name and the file has none, so the expected empty extension shows
    // that only the last part of the path is searched.
    fs::create_directory(dir_ / "dir.x");
    fixtures::WriteAll(dir_ / "dir.x" / "noext", std::vector<uint8_t>(300, 1));
    std::string longExt = "a." + std::string(49, 'e'); // extension of 50 characters with its dot
    fixtures::WriteAll(dir_ / longExt, std::vector<uint8_t>(4, 1));
    // With its dot this extension has 49 characters and is passed on whole. One character more, as
    // in longExt, gives an empty extension, not a shortened one.
    std::string shortExt = "b." + std::string(48, 'e');
    fixtures::WriteAll(dir_ / shortExt, std::vector<uint8_t>(4, 1));

    struct Case {
        std::string name;
        int count;
        std::wstring extension;
    };
    // The count is the number of leading bytes handed to the probe: the whole file while it is
    // small, 256 for the file of 300 bytes. An empty file is still offered, with count 0.
    const Case cases[] = {
        {"ten.WaV", 10, L".wav"},
        {"empty.au", 0, L".au"},
        {"dir.x/noext", 256, L""},
        {longExt, 4, L""},
        {shortExt, 4, L"." + std::wstring(48, L'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file is offered to every entry with a probe, in table order.
        EXPECT_EQ(AskedFor(W(dir_ / c.name)),
                  (std::vector<std::wstring>{L"Media Foundation", L"libav"}));
        // Guards the access to calls[1], the call made to libav.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].count, c.count);
        EXPECT_EQ(calls[1].extension, c.extension);
    }
}

TEST_F(RecordingProbes, AddressesAskOnlyEntriesThatTakeThem) {
    // Nothing is read from an address before probing, hence count 0, while the extension is still
    // taken from its end.
    EXPECT_EQ(AskedFor(L"http://host/a.mp3"), (std::vector<std::wstring>{L"Media Foundation"}));
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].extension, L".mp3");
    // The part before "://" need not be a known scheme; its length decides. Two and six letters
    // are taken as an address, one and seven are not.
    EXPECT_EQ(AskedFor(L"mm://host/a"), (std::vector<std::wstring>{L"Media Foundation"}));
    EXPECT_EQ(AskedFor(L"abcdef://host/a"), (std::vector<std::wstring>{L"Media Foundation"}));
    EXPECT_EQ(AskedFor(L"a://host/a"), std::vector<std::wstring>{});
    EXPECT_EQ(AskedFor(L"abcdefg://host/a"), std::vector<std::wstring>{});
}

// A missing file and a folder both end the open before any entry is asked.
TEST_F(RecordingProbes, UnreadablePathsAskNoProbe) {
    EXPECT_EQ(AskedFor(W(dir_ / "missing.au")), std::vector<std::wstring>{});
    EXPECT_EQ(AskedFor(W(dir_.Path())), std::vector<std::wstring>{}); // a folder
}

TEST(OpenByContent, RecognisesWaveAndTemporaryFiles) {
    TempDir dir;
    if (!fixtures::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    ASSERT_EQ(fixtures::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                              (dir / "tone.wav").string(), "synth", "0.1", "sine", "440"}),
              0);
    Bbase::Owned<Bap::AudioFile> wave(OpenByContent(W(dir / "tone.wav").c_str()));
    ASSERT_TRUE(wave);
    EXPECT_STREQ(wave->Name(), L"Wave");

    std::vector<uint8_t> tmp = {'B', 'X', 'T', 'M', 0x40, 0x1F, 0, 0, 1, 0, 0, 0};
    // Lengthens the 12 bytes to 76, the added 64 being zero.
    tmp.resize(12 + 4 * 16);
    fixtures::WriteAll(dir / "a.tmp", tmp);
    Bbase::Owned<Bap::AudioFile> temp(OpenByContent(W(dir / "a.tmp").c_str()));
    ASSERT_TRUE(temp);
    EXPECT_STREQ(temp->Name(), L"Brevix Tmp File");
    // The same bytes without the ".tmp" extension are not taken; a text file is nothing.
    fixtures::WriteAll(dir / "a.bin", tmp);
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByContent(W(dir / "a.bin").c_str())));
    // The opposite case: the extension fits but the content doesn't, so ".wav" alone is not
    // enough.
    fixtures::WriteAll(dir / "t.wav", std::vector<uint8_t>(100, 'x'));
    EXPECT_FALSE(Bbase::Owned<Bap::AudioFile>(OpenByContent(W(dir / "t.wav").c_str())));
}

// Attaching fills in an entry the table already has. A name not found there, or a null one, is
// refused and adds no row.
TEST(AttachBuiltInFormat, UnknownNamesAreRefused) {
    EXPECT_FALSE(AttachBuiltInFormat({L"Nothing", L"", 0, nullptr, nullptr}));
    EXPECT_FALSE(AttachBuiltInFormat({nullptr, L"", 0, nullptr, nullptr}));
}

} // namespace

// The formats whose NewFormat describes the file read last keep describing it after CloseRead,
// and never describe a file whose open failed. Files made by sox.
TEST(ReadFormat, OutlivesCloseReadButNotAFailedOpen) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    for (const auto& [name, ext] : {std::pair{L"Sun", "au"},
                                    {L"Sound Blaster", "voc"},
                                    {L"Wave", "wav"},
                                    {L"Apple", "aiff"}}) {
        SCOPED_TRACE(ext);
        const fs::path good = dir / (std::string("good.") + ext);
        const fs::path bad = dir / (std::string("bad.") + ext);
        ASSERT_EQ(Tool({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", "-e", "signed",
                        good.string(), "synth", "0.1", "sine", "440"}),
                  0);
        { std::ofstream(bad, std::ios::binary) << "not a sound file at all, only text"; }
        // One object goes through all the steps below, so anything it wrongly keeps from the good
        // file would show after the bad one.
        Bbase::Owned<Bap::AudioFile> file(OpenByName(name));
        ASSERT_TRUE(file);
        // Taken before any open, as the state to return to. Comparing with it spares the test from
        // knowing each format's defaults.
        Bbase::Owned<Bap::Format> fresh(file->NewFormat());
        ASSERT_EQ(file->Open(W(good).c_str(), 0), 0);
        ASSERT_EQ(file->CloseRead(), 0);
        Bbase::Owned<Bap::Format> read(file->NewFormat());
        EXPECT_EQ(read->Rate(), 22050);
        EXPECT_EQ(read->Channels(), 2);
        // The failed open must also drop what the good file left behind, so the format made next
        // equals the fresh one and no longer says 22050 Hz.
        EXPECT_NE(file->Open(W(bad).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> failed(file->NewFormat());
        EXPECT_EQ(failed->Rate(), fresh->Rate());
        EXPECT_EQ(failed->Channels(), fresh->Channels());
        EXPECT_STREQ(failed->Description(), fresh->Description());
    }
}
