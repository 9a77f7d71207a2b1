// The audio manager: plug-in loading through real dlopen'ed test plug-ins, probe order from the
// settings, format hints and writers by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "audiofile/settings.h"
#include "platform/core/paths.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using fixtures::W;

fs::path TestPlugins() {
    return CLIPMERE_TESTPLUG_DIR;
}

// A plug-in folder of chosen test plug-ins, a private portable settings file holding the probe
// order, and a tone file that both tone plug-ins recognise.
class ManagerTest : public ::testing::Test {
protected:
    // Every test starts with an empty plug-in folder and an empty probe order, so a test that
    // needs plug-ins or an order must set them up itself before it opens files.
    void SetUp() override {
        folder_ = dir_ / "File";
        fs::create_directory(folder_);
        Settings({});
        WriteTone(dir_ / "a.tone", 3);
    }
    // TearDown runs before the fixture's members are destroyed, so the registry lets go of
    // settings.xml while dir_ still exists.
    void TearDown() override { BXRegistry::ResetForTesting(L""); }

    // The ASSERT leaves only this helper, so a missing plug-in is reported here and the calling
    // test still goes on. copy_file throws when the target exists, so a plug-in can be added only
    // once per test.
    void AddPlugin(const std::string& file) {
        ASSERT_TRUE(fs::exists(TestPlugins() / file)) << (TestPlugins() / file);
        fs::copy_file(TestPlugins() / file, folder_ / file);
    }
    // Values of the "FilePluginPrecedence" branch, in order.
    void Settings(const std::vector<std::pair<std::string, std::string>>& values) {
        // Names and values go into the XML unescaped, so they must not hold characters such as <
        // or &. The elements keep the order of the vector, which is the probe order under test.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClipmereRegistry>"
                          "<Branch Name=\"FilePluginPrecedence\">";
        for (const auto& [name, value] : values)
            xml += "<Value Name=\"" + name + "\">" + value + "</Value>";
        xml += "</Branch></ClipmereRegistry>";
        fixtures::WriteAll(dir_ / "settings.xml", std::vector<uint8_t>(xml.begin(), xml.end()));
        // The registry is pointed at the file only after it is fully written. Tests call Settings
        // before Make, so that the new manager works with this order.
        BXRegistry::ResetForTesting(W(dir_ / "settings.xml"));
    }
    static void WriteTone(const fs::path& p, uint32_t frames) {
        std::vector<uint8_t> bytes = {'T', 'O', 'N', 'E', 0x40, 0x1F, 0, 0, 1, 0, 0, 0};
        // The frame count is stored low byte first: 3 becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(frames >> (8 * i)));
        // Four zero bytes per frame follow the 16-byte header, so 3 frames make a file of 28
        // bytes. The data is all zero, so the 0.25 expected from tone_a cannot be a stored sample;
        // it tells which plug-in did the reading.
        bytes.resize(bytes.size() + 4 * frames);
        fixtures::WriteAll(p, bytes);
    }
    // The new manager becomes AudioManager::Instance(), through which the free functions such as
    // OpenAudioFile work. The caller must therefore keep the returned pointer alive while it opens
    // files, even where it never uses the pointer itself.
    std::unique_ptr<AudioManager> Make() {
        return std::make_unique<AudioManager>(GetBuiltInAudioInterface(), W(folder_));
    }
    // Asking for the module list makes the manager load its plug-ins if it has not done so yet, so
    // calling this changes what PluginsLoaded returns afterwards.
    static std::vector<std::wstring> Names(const AudioManager& m) {
        std::vector<std::wstring> names;
        for (int i = 0; i < m.ModuleCount(); ++i)
            names.push_back(m.ModuleAt(i).Name());
        return names;
    }
    // Opens by probing; the module that took the file and the first sample it read.
    std::pair<std::wstring, float> OpenedBy(const fs::path& p) {
        Bbase::Owned<Bap::AudioFile> file(OpenAudioFile(W(p).c_str(), false));
        float sample = 0;
        // EXPECT is used because ASSERT needs a function that returns void. If the read fails,
        // sample stays 0 and the caller's comparison fails as well.
        EXPECT_EQ(file->Read(&sample, 1), 1);
        return {file->ModuleName(), sample};
    }
    // Turns a thrown Berr::Exception into its code and gives 0 when nothing is thrown. Exceptions
    // of other types pass through and fail the test.
    static int ErrorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const Berr::Exception& e) {
            return e.Code();
        }
        return 0;
    }

    TempDir dir_;
    // Make hands this path to the manager, so a test can point it elsewhere first, as the
    // missing-folder test does.
    fs::path folder_;
};

TEST_F(ManagerTest, LoadsGoodPluginsAndSkipsBadOnes) {
    // The upper-case extension of tone_b.BXP must be accepted like the lower-case one. The last
    // four names are real libraries that must not show up in the module list.
    for (const char* file :
         {"tone_a.bxp", "tone_b.BXP", "old.bxp", "new.bxp", "none.bxp", "noexport.bxp"})
        AddPlugin(file);
    fixtures::WriteAll(folder_ / "junk.bxp", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    // The name fits a plug-in but it is a directory, so it must be passed over without a line on
    // stderr.
    fs::create_directory(folder_ / "folder.bxp");
    // This copy and the next are good plug-ins under unsuitable names, so only the name can keep
    // them out: one has another extension, the other is nothing but the extension.
    fs::copy_file(TestPlugins() / "tone_a.bxp", folder_ / "other.so");
    fs::copy_file(TestPlugins() / "tone_a.bxp", folder_ / ".bxp");

    // The capture has to span both Make and Names, because the libraries are loaded when the
    // module list is first asked for, not when the manager is built.
    testing::internal::CaptureStderr();
    auto m = Make();
    EXPECT_EQ(Names(*m), (std::vector<std::wstring>{L"Brevix*", L"tone_a", L"tone_b"}));
    // Only the file the loader refused leaves a line (its system error as eight hex digits);
    // libraries that load but give no usable module are skipped silently.
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_TRUE(std::regex_search(lines, std::regex("^Plug-in library .*/File/junk\\.bxp not "
                                                    "loaded: [0-9A-F]{8} .*\n$")))
        << lines;
    EXPECT_FALSE(m->ModuleAt(0).IsPlugin());
    EXPECT_TRUE(m->ModuleAt(1).IsPlugin());
    EXPECT_EQ(m->ModuleAt(2).Path(), W(folder_ / "tone_b.BXP"));
    // 3.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(m->ModuleAt(2).Record()->version, 3.5f);
    EXPECT_EQ(AudioManager::Instance(), m.get());
}

TEST(PluginModule, AcceptsOnlyMajorVersionThree) {
    auto accepts = [](float version) {
        // No entries together with a null table is a valid record, so in the checks below only the
        // version decides.
        Bap::Interface record{version, 0, nullptr, OpenByName, nullptr};
        return AudioModule::Acceptable(record);
    };
    EXPECT_TRUE(accepts(3.0f));
    EXPECT_TRUE(accepts(3.5f));
    EXPECT_TRUE(accepts(3.99f));
    EXPECT_FALSE(accepts(2.99f));
    EXPECT_FALSE(accepts(4.0f));
    // The sign counts: a check of the magnitude alone would let -3 through. NaN compares false
    // with everything, so a check written only as rejections by range would accept it.
    EXPECT_FALSE(accepts(-3.0f));
    EXPECT_FALSE(accepts(std::nanf("")));
    Bap::Interface noOpen{3.0f, 0, nullptr, nullptr, nullptr};
    EXPECT_FALSE(AudioModule::Acceptable(noOpen));
    // The record claims two entries but has no table for them, which must be refused before
    // anything walks the table.
    Bap::Interface noEntries{3.0f, 2, nullptr, OpenByName, nullptr};
    EXPECT_FALSE(AudioModule::Acceptable(noEntries));
}

TEST_F(ManagerTest, MissingFolderGivesOnlyTheBuiltInModule) {
    // This folder is never created, so the manager has to treat a missing folder like an empty one
    // instead of failing.
    folder_ = dir_ / "absent";
    auto m = Make();
    EXPECT_EQ(Names(*m), std::vector<std::wstring>{L"Brevix*"});
    EXPECT_EQ(AudioManager::DefaultPluginFolder(), Platform::ProgramFolder() + L"File/");
}

TEST_F(ManagerTest, ProbesInModuleOrderByDefault) {
    AddPlugin("tone_a.bxp");
    AddPlugin("tone_b.BXP");
    auto m = Make();
    ASSERT_EQ(m->PrecedenceList().size(), 3u);
    // The built-in module does not read tones, so the probe moves on to the plug-ins and tone_a,
    // ahead of tone_b in module order, takes the file.
    EXPECT_EQ(OpenedBy(dir_ / "a.tone"), (std::pair<std::wstring, float>{L"tone_a", 0.25f}));
}

namespace {
// Whether the library at `path` is mapped into this process.
bool Mapped(const fs::path& path) {
    std::ifstream maps("/proc/self/maps");
    // The maps file lists resolved paths, so a temporary folder behind a symbolic link would not
    // match without canonical. It throws for a missing file, so the plug-in must be copied before
    // this is called.
    const std::string name = fs::canonical(path).string();
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// One second of 8 kHz mono 16-bit silence, which the built-in module reads.
void WriteWave(const fs::path& p) {
    std::vector<uint8_t> b = {'R', 'I', 'F',  'F',  0xA4, 0x3E, 0,    0,    'W',  'A', 'V',
                              'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                              1,   0,   0x40, 0x1F, 0,    0,    0x80, 0x3E, 0,    0,   2,
                              0,   16,  0,    'd',  'a',  't',  'a',  0x80, 0x3E, 0,   0};
    // 8000 frames of 2 bytes are 16000 bytes. The header above holds sizes that depend on this
    // number, so they must change together.
    b.resize(b.size() + 16000);
    fixtures::WriteAll(p, b);
}
} // namespace

// Plug-ins are loaded when something first needs them, and then exactly as at start: a file
// the built-in module reads while it is first in probe order needs none; a file it does not
// read, a module list, or a probe order that may ask a plug-in first loads them.
TEST_F(ManagerTest, LoadsPluginsOnlyWhenSomethingNeedsThem) {
    AddPlugin("tone_a.bxp");
    WriteWave(dir_ / "a.wav");
    const fs::path plugin = folder_ / "tone_a.bxp";
    struct Case {
        std::vector<std::pair<std::string, std::string>> order;
        bool loadedByWave;
    };
    const Case cases[] = {
        {{}, false},
        {{{"tone_a", "0"}}, false}, // switched off: never asked before Brevix*
        {{{"Brevix*", "1"}, {"tone_a", "1"}}, false},
        {{{"elsewhere", "1"}}, false}, // names no file here
        {{{"tone_a", "1"}}, true},     // asked first
        {{{"tone_a", "1"}, {"Brevix*", "1"}}, true},
    };
    for (const Case& c : cases) {
        // The empty order is tested first because front() on an empty vector is undefined.
        SCOPED_TRACE(c.order.empty() ? "default order" : c.order.front().first);
        Settings(c.order);
        // Each round gets a new manager, and the old one must have unmapped its plug-in when it
        // went: otherwise the Mapped check below would fail in the next round. The writer is
        // declared after m, so it is destroyed first.
        auto m = Make();
        EXPECT_FALSE(m->PluginsLoaded());
        // Finding the built-in module and making a writer from it must both work without loading
        // any plug-in, whatever the stored order says.
        EXPECT_EQ(m->FindModule(L"Brevix*"), 0);
        Bbase::Owned<Bap::AudioFile> writer(m->Create(L"Brevix*", L"Wave"));
        EXPECT_NE(writer.get(), nullptr);
        EXPECT_FALSE(m->PluginsLoaded());
        EXPECT_FALSE(Mapped(plugin));

        EXPECT_EQ(OpenedBy(dir_ / "a.wav").first, L"Brevix*");
        EXPECT_EQ(m->PluginsLoaded(), c.loadedByWave);
        EXPECT_EQ(Mapped(plugin), c.loadedByWave);
        // With tone_a switched off no module would read the tone and OpenedBy would throw, so that
        // case is left out. In the "elsewhere" case tone_a is not listed, yet it is still probed.
        if (c.order.empty() || c.order.front().second == "1") {
            // Brevix* does not read tones: the probe goes on to the plug-in.
            EXPECT_EQ(OpenedBy(dir_ / "a.tone"),
                      (std::pair<std::wstring, float>{L"tone_a", 0.25f}));
            EXPECT_TRUE(Mapped(plugin));
        }
        // The list shows loaded modules, not probe order: tone_a appears second even where it is
        // asked first or switched off.
        EXPECT_EQ(Names(*m), (std::vector<std::wstring>{L"Brevix*", L"tone_a"}));
        EXPECT_TRUE(m->PluginsLoaded());
    }
}

TEST_F(ManagerTest, StoredOrderMovesAndSwitchesOffModules) {
    AddPlugin("tone_a.bxp");
    AddPlugin("tone_b.BXP");
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::wstring module; // empty: no module opens it
    };
    // Modules that are not listed stay on and come after the listed ones, so {"tone_b", "1"} moves
    // tone_b ahead of tone_a. An unknown name is ignored, "yes" works like "1" and "No" like "0".
    // With tone_a off, tone_b gets its turn; with both off, nobody reads the file.
    const Case cases[] = {
        {{{"tone_b", "1"}}, L"tone_b"},
        {{{"nothing", "1"}, {"tone_b", "yes"}, {"tone_a", "1"}}, L"tone_b"},
        {{{"tone_a", "0"}}, L"tone_b"},
        {{{"tone_a", "0"}, {"tone_b", "No"}}, L""},
        {{{"Brevix*", "0"}}, L"tone_a"},
    };
    for (const Case& c : cases) {
        Settings(c.values);
        auto m = Make();
        if (c.module.empty()) {
            EXPECT_EQ(ErrorOf([&] { OpenAudioFile(W(dir_ / "a.tone").c_str(), false); }),
                      Berr::NoReader);
        } else {
            EXPECT_EQ(OpenedBy(dir_ / "a.tone").first, c.module);
        }
    }
}

TEST_F(ManagerTest, SwitchedOffBuiltInModuleStillOpensThroughHints) {
    if (!fixtures::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    // 0.1 seconds at 8000 Hz give the 800 frames expected below.
    ASSERT_EQ(fixtures::Tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                              (dir_ / "t.wav").string(), "synth", "0.1", "sine", "440"}),
              0);
    Settings({{"Brevix*", "0"}});
    auto m = Make();
    std::wstring path = W(dir_ / "t.wav");
    EXPECT_EQ(ErrorOf([&] { OpenAudioFile(path.c_str(), false); }), Berr::NoReader);
    // A hint names its module directly, so the stored order is not consulted and the same file
    // opens that probing has just refused.
    Bbase::Owned<Bap::AudioFile> file(
        OpenAudioFileWithHint(path.c_str(), L"Wave <Brevix*>", false));
    ASSERT_TRUE(file);
    EXPECT_STREQ(file->ModuleName(), L"Brevix*");
    EXPECT_EQ(file->Length(), 800);
    EXPECT_EQ(MakeFormatHint(*file), L"Wave <Brevix*>");
}

TEST_F(ManagerTest, HintsChooseTheModuleOrFallBackToProbing) {
    AddPlugin("tone_a.bxp");
    AddPlugin("tone_b.BXP");
    auto m = Make();
    std::wstring tone = W(dir_ / "a.tone");
    auto via = [&](const std::wstring& hint) {
        Bbase::Owned<Bap::AudioFile> file(OpenAudioFileWithHint(tone.c_str(), hint, false));
        return std::wstring(file->ModuleName());
    };
    EXPECT_EQ(via(L"Test Tone <tone_b>"), L"tone_b");
    EXPECT_EQ(via(L"Test Tone <tone_a>"), L"tone_a");
    // Each of these hints fails to name a known format in a known module. Most of them mention
    // tone_b or nothing, so getting tone_a shows that the hint was dropped and normal probing
    // chose the module.
    for (const wchar_t* fallback : {L"", L"Test Tone", L"Test Tone<tone_b>", L"Test Tone <nope>",
                                    L"Nope <tone_b>", L"<tone_b>"})
        EXPECT_EQ(via(fallback), L"tone_a") << fallback;
    // A known format that refuses the file gives its own code; probing is not tried.
    fixtures::WriteAll(dir_ / "text.txt", {'h', 'e', 'l', 'l', 'o'});
    std::wstring text = W(dir_ / "text.txt");
    // Probing would have ended in NoReader for this text, so Damaged can only come from the format
    // named by the hint.
    EXPECT_EQ(ErrorOf([&] { OpenAudioFileWithHint(text.c_str(), L"Test Tone <tone_b>", false); }),
              Berr::Damaged);
}

TEST(SplitFormatName, SplitsAtTheLastAngleBracket) {
    struct Case {
        const wchar_t* hint;
        const wchar_t* format;
        const wchar_t* module;
    };
    // The character before the last bracket is dropped as the separating space, whatever it is:
    // "Wave<Brevix*>" gives "Wav". Without a bracket both parts are empty, so a bare "Wave" names
    // no format.
    const Case cases[] = {
        {L"Wave <Brevix*>", L"Wave", L"Brevix*"},
        {L"MPEG Audio <Brevix*>", L"MPEG Audio", L"Brevix*"},
        {L"Wave", L"", L""},
        {L"Wave<Brevix*>", L"Wav", L"Brevix*"},
        {L"<Brevix*>", L"", L"Brevix*"},
        {L"a <b> <c>", L"a <b>", L"c"},
        {L"Wave <", L"Wave", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        // Both start as "x" so that an output the function leaves untouched shows up where an
        // empty string is expected.
        std::wstring module = L"x", format = L"x";
        SplitFormatName(c.hint, module, format);
        EXPECT_EQ(format, c.format) << c.hint;
        EXPECT_EQ(module, c.module) << c.hint;
    }
}

TEST_F(ManagerTest, OpeningErrorsCarryTheirCodes) {
    auto m = Make();
    fixtures::WriteAll(dir_ / "text.txt", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(ErrorOf([&] { OpenAudioFile(W(dir_ / "text.txt").c_str(), false); }), Berr::NoReader);
    // A missing file must be told apart from one that exists but that no module reads.
    EXPECT_EQ(ErrorOf([&] { OpenAudioFile(W(dir_ / "missing.wav").c_str(), false); }),
              Berr::NotFound);
    EXPECT_EQ(ErrorOf([&] { OpenAudioFileWithHint(W(dir_ / "missing.wav").c_str(), L"", false); }),
              Berr::NotFound);
    // The tone file is not one of the built-in formats.
    EXPECT_EQ(ErrorOf([&] { OpenAudioFile(W(dir_ / "a.tone").c_str(), false); }), Berr::NoReader);
}

TEST_F(ManagerTest, WritersAreMadeByModuleAndFormatName) {
    AddPlugin("tone_b.BXP");
    auto m = Make();
    // The format must belong to the named module: each of these three pairs has one half that does
    // not fit, and the answer is null, not an exception.
    EXPECT_EQ(m->Create(L"tone_b", L"Wave"), nullptr);
    EXPECT_EQ(m->Create(L"nope", L"Test Tone"), nullptr);
    EXPECT_EQ(m->Create(L"Brevix*", L"Test Tone"), nullptr);
    // Module names are matched by case, unlike the extension of the plug-in file.
    EXPECT_EQ(m->FindModule(L"Tone_b"), -1);
    Bbase::Owned<Bap::AudioFile> writer(m->Create(L"tone_b", L"Test Tone"));
    ASSERT_TRUE(writer);
    EXPECT_STREQ(writer->ModuleName(), L"tone_b");
    Bbase::Owned<Bap::Format> format(writer->NewFormat());
    ASSERT_EQ(format->SetChannels(2), 0);
    std::wstring out = W(dir_ / "w.tone");
    ASSERT_EQ(writer->Create(out.c_str(), format.get()), 0);
    // Write counts frames, not samples: four floats in two channels are 2 frames, the length read
    // back below.
    const float frames[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_EQ(writer->Write(frames, 2), 0);
    ASSERT_EQ(writer->CloseWrite(), 0);
    writer.reset();

    Bbase::Owned<Bap::AudioFile> reader(OpenAudioFile(out.c_str(), false));
    EXPECT_EQ(reader->Length(), 2);
    Bbase::Owned<Bap::Format> read(reader->NewFormat());
    EXPECT_EQ(read->Channels(), 2);
}

TEST_F(ManagerTest, GlobalManagerEndsWithIt) {
    {
        // The inner scope destroys the manager, after which Instance() must be null. Opening then
        // gives NotOpen although the tone file is there.
        auto m = Make();
        EXPECT_EQ(AudioManager::Instance(), m.get());
    }
    EXPECT_EQ(AudioManager::Instance(), nullptr);
    EXPECT_EQ(ErrorOf([&] { OpenAudioFile(W(dir_ / "a.tone").c_str(), false); }), Berr::NotOpen);
}

} // namespace
