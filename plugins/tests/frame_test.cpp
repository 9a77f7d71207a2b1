// The export, the record and the open callback of both plug-ins, and where they take their
// codec libraries from.
#include "plugins/tests/test_support.h"

#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

using namespace PluginTest;

namespace {

struct RecordCase {
    const char* file;
    const wchar_t* name;
    int flags;
    const wchar_t* extensions;
};

class PluginRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PluginRecord, OffersOneEntryOfVersionThree) {
    const RecordCase& c = GetParam();
    Plugin plugin(c.file);
    const Bap::Interface* record = plugin.Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(int(record->version), 3);
    ASSERT_EQ(record->count, 1);
    EXPECT_STREQ(record->entries[0].name, c.name);
    EXPECT_EQ(record->entries[0].flags, c.flags);
    EXPECT_STREQ(record->entries[0].extensions, c.extensions);
    ASSERT_NE(record->open, nullptr);

    // A writer made by name answers with the entry's own name text and flags.
    auto writer = plugin.Writer();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Name(), record->entries[0].name);
    EXPECT_EQ(writer->Flags(), c.flags);
    EXPECT_EQ(writer->Metadata(), nullptr);
    EXPECT_EQ(writer->Host(), nullptr);
    EXPECT_EQ(writer->Reserved11(), 18);
    EXPECT_EQ(writer->Reserved21(), 18);
    // The formats it offers belong to the same family, by the address of the name.
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count, 0);
    EXPECT_EQ(list->Item(0)->Name(), record->entries[0].name);
    EXPECT_EQ(list->Item(-1), nullptr);
    EXPECT_EQ(list->Item(list->count), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Both, PluginRecord,
                         ::testing::Values(RecordCase{"vorbisplug.bxp", L"Ogg", 0xAC0, L"ogg"},
                                           RecordCase{"losslessplug.bxp", L"FLAC: Lossless Codec",
                                                      0xEC0, L"flac"}));

TEST(PluginFrame, OpenCallbackTellsPathsFromFormatNames) {
    TempDir dir;
    // A Vorbis file to prove that real paths in every spelling reach the probe.
    const auto wav = dir / "in.wav";
    WriteWave(wav, ToIntegers(Signal(4410, 1, 44100), 16), 1, 44100, 16);
    ASSERT_EQ(RunTool({"oggenc", "-Q", "-o", dir.File("a.ogg"), wav.string()}), 0);
    const std::wstring ogg = (dir / "a.ogg").wstring();

    Plugin vorbis("vorbisplug.bxp");
    ASSERT_NE(vorbis.Record(), nullptr);
    auto open = vorbis.Record()->open;
    auto expectObject = [&](const wchar_t* text, bool object) {
        Bbase::Owned<Bap::AudioFile> file(open(text));
        EXPECT_EQ(file != nullptr, object) << (text ? Text::ToUtf8(text) : std::string("(null)"));
    };
    expectObject(nullptr, false);
    expectObject(L"Ogg", true);
    expectObject(L"ogg", false);                 // names compare with case
    expectObject(L"a.ogg", false);               // a bare file name is neither path nor name
    expectObject(ogg.c_str(), true);             // absolute path
    expectObject(L"/does/not/exist.ogg", false); // missing file: null, no exception
    expectObject(L"C:\\Music\\a.ogg", false);    // drive path, probed, missing here
    expectObject(L"\\\\server\\share\\a.ogg", false);
    expectObject(wav.wstring().c_str(), false); // exists, but not Ogg

    // A relative path starting with a dot is a path too.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    expectObject(L"./a.ogg", true);
    std::filesystem::current_path(cwd);
}

// Paths of every loaded object whose file name starts with `prefix`.
std::vector<std::string> LoadedLibraries(const char* prefix) {
    struct Search {
        const char* prefix;
        std::vector<std::string> found;
    } search{prefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name) return 0;
            const std::string path = info->dlpi_name;
            const std::string base = path.substr(path.rfind('/') + 1);
            if (base.rfind(s->prefix, 0) == 0) s->found.push_back(path);
            return 0;
        },
        &search);
    return search.found;
}

// Where the system keeps a library, asked of the linker cache so that nothing gets loaded here.
std::string SystemLibrary(const char* soname) {
    std::string listing;
    RunTool({"/sbin/ldconfig", "-p"}, &listing);
    const std::string key = std::string("\t") + soname + " (";
    size_t at = listing.find(key);
    while (at != std::string::npos) {
        const size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        if (line.find("x86-64") != std::string::npos || line.find("64") != std::string::npos) {
            const size_t arrow = line.find("=> ");
            if (arrow != std::string::npos) return line.substr(arrow + 3);
        }
        at = listing.find(key, at + 1);
    }
    return {};
}

// Run in a child process, so that the copies loaded there do not mix with the system's.
TEST(PluginFrameDeathTest, CodecLibraryBesideThePluginWins) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    for (const char* so : {"libogg.so.0", "libvorbis.so.0", "libvorbisenc.so.2",
                           "libvorbisfile.so.3", "libFLAC.so.12"}) {
        const std::string source = SystemLibrary(so);
        ASSERT_FALSE(source.empty()) << so;
        std::filesystem::copy_file(source, dir / so);
    }
    std::filesystem::copy_file(PluginDir() + "/vorbisplug.bxp", dir / "vorbisplug.bxp");
    std::filesystem::copy_file(PluginDir() + "/losslessplug.bxp", dir / "losslessplug.bxp");
    const std::string folder = dir.Path().string() + "/";

    auto child = [&] {
        Plugin vorbis(folder + "vorbisplug.bxp");
        Plugin flac(folder + "losslessplug.bxp");
        bool ok = vorbis.Record() && flac.Record();
        // libFLAC comes on first use: a writer by name makes the plug-in load it.
        ok = ok && flac.Writer() != nullptr;
        for (const char* prefix : {"libvorbisfile", "libvorbisenc", "libFLAC"}) {
            const auto paths = LoadedLibraries(prefix);
            ok = ok && paths.size() == 1 && paths[0].rfind(folder, 0) == 0;
        }
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(PluginFrameDeathTest, WorkingFolderIsNeverSearched) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    // Broken look-alikes in the working folder must not be picked up.
    for (const char* so : {"libFLAC.so.12", "libvorbisfile.so.3", "libogg.so.0"})
        WriteBytes(dir / so, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const std::string cwd = dir.Path().string();
    auto child = [&] {
        if (chdir(cwd.c_str()) != 0) std::exit(2);
        Plugin vorbis("vorbisplug.bxp");
        Plugin flac("losslessplug.bxp");
        std::exit(vorbis.Record() && flac.Writer() ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
