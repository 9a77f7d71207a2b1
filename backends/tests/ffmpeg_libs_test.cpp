/*
 * Checks how the libav libraries are found and bound at run time, against the real ones installed
 * on the system. Temporary folders holding links to only the first few libraries play the part of
 * incomplete installations, which shows what the sound set and the video set each need. A
 * LibavBinding is local to its test, while the folder setting is shared by the whole process and
 * carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backends/ffmpeg_libs.h"
#include "backends/tests/fixtures.h"

namespace {

using fixtures::TempDir;
namespace fs = std::filesystem;

// The folder where the system keeps the libraries (the one libavutil is found in).
fs::path SystemLibraryFolder() {
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
        if (fs::exists(fs::path(folder) / "libavutil.so.57")) return folder;
    // An empty path means that none of the four folders has the library.
    return {};
}

// A folder holding links to the first `count` libraries of the load order.
void LinkLibraries(const fs::path& folder, size_t count) {
    const fs::path system = SystemLibraryFolder();
    // The count decides what is missing: 2 leaves out libavcodec, 4 only the scaler. A link whose
    // name already exists makes create_symlink throw, so the folder must start without them.
    for (size_t i = 0; i < count; ++i) {
        const std::string name = Text::ToUtf8(LibavSonames[i]);
        fs::create_symlink(system / name, folder / name);
    }
}

TEST(LibavFolder, KeepsAtMost299Characters) {
    const std::wstring before = LibavFolder();
    // Too long a name is cut, not refused: 350 characters go in, 299 come back.
    SetLibavFolder(std::wstring(350, L'x'));
    EXPECT_EQ(LibavFolder(), std::wstring(299, L'x'));
    SetLibavFolder(L"/opt/ffmpeg");
    EXPECT_EQ(LibavFolder(), L"/opt/ffmpeg");
    // Puts back the shared setting for the tests that follow.
    SetLibavFolder(before);
}

TEST(LibavBinding, SystemLibrariesBindBothSets) {
    LibavBinding audio;
    ASSERT_TRUE(audio.Bind(LibavSet::Audio, L"")) << Text::ToUtf8(audio.Error());
    EXPECT_NE(audio.Api().avcodec_send_packet, nullptr);
    EXPECT_EQ(audio.Api().sws_scale, nullptr); // the audio set needs no scaler
    LibavBinding video;
    ASSERT_TRUE(video.Bind(LibavSet::Video, L"")) << Text::ToUtf8(video.Error());
    EXPECT_NE(video.Api().sws_scale, nullptr);
    EXPECT_NE(video.Api().avcodec_send_frame, nullptr);
}

TEST(LibavBinding, AFolderWithoutTheScalerServesSoundOnly) {
    ASSERT_FALSE(SystemLibraryFolder().empty());
    TempDir dir;
    LinkLibraries(dir.Path(), 4);
    LibavBinding audio;
    EXPECT_TRUE(audio.Bind(LibavSet::Audio, fixtures::W(dir.Path())))
        << Text::ToUtf8(audio.Error());
    EXPECT_EQ(audio.Folder(), fixtures::W(dir.Path()));
    LibavBinding video;
    EXPECT_FALSE(video.Bind(LibavSet::Video, fixtures::W(dir.Path())));
    EXPECT_EQ(video.Api().avformat_open_input, nullptr); // nothing half-bound stays
}

TEST(LibavBinding, MissingOrRelativeFoldersFail) {
    LibavBinding binding;
    EXPECT_FALSE(binding.Bind(LibavSet::Audio, L"/nonexistent/ffmpeg"));
    EXPECT_FALSE(binding.Error().empty());
    EXPECT_FALSE(binding.Bind(LibavSet::Audio, L"relative/folder"));
    TempDir dir;
    LinkLibraries(dir.Path(), 2); // no libavcodec
    EXPECT_FALSE(binding.Bind(LibavSet::Audio, fixtures::W(dir.Path())));
}

TEST(LibavLoaders, FallBackToTheSystemAndStayFixed) {
    // A folder that holds nothing: the system's libraries serve.
    SetLibavFolder(L"/nonexistent/ffmpeg");
    EXPECT_TRUE(LoadLibavAudio());
    EXPECT_TRUE(LoadLibavVideo());
    // Changing the folder after a load must leave the loaders succeeding and both function tables
    // filled.
    SetLibavFolder(L"");
    EXPECT_TRUE(LoadLibavAudio());
    EXPECT_NE(LibavAudio().av_read_frame, nullptr);
    EXPECT_NE(LibavVideo().sws_getContext, nullptr);
}

} // namespace
