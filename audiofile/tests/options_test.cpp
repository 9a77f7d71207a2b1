/*
 * Checks how the audio library's settings are loaded, saved and used by an encoder.
 * LibrarySettings() hands out one shared object, which the tests change directly, while Load and
 * Save move it to and from the registry branch that the fixture redirects into a temporary
 * directory. Because that object outlives a test, the fixture resets it on both sides.
 */
#include "audiofile/options.h"

#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstdlib>

#include "audiofile/settings.h"
#include "audiofile/tests/audio_fixtures.h"

using namespace fixtures;

namespace {

// A private config home, forgotten again afterwards.
class LibrarySettingsTest : public ::testing::Test {
protected:
    // The environment variable is replaced before the registry is reset, so whatever is looked up
    // from then on sees the temporary directory.
    void SetUp() override {
        config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        BXRegistry::ResetForTesting((dir_ / "none.xml").wstring());
        LibrarySettings() = AudioLibrarySettings{};
    }
    void TearDown() override {
        BXRegistry::ResetForTesting(L"");
        config_.reset();
        LibrarySettings() = AudioLibrarySettings{};
    }
    TempDir dir_;
    // Optional because it can only be built once dir_ exists, and because TearDown has to end it
    // at a chosen moment.
    std::optional<testsupport::ScopedEnv> config_;
};

} // namespace

TEST_F(LibrarySettingsTest, DefaultsApplyWithNothingStored) {
    // A value that differs from the default, so the 0 expected below proves that loading
    // overwrites old contents even when nothing is stored.
    LibrarySettings().dither = 5;
    LoadAudioLibrarySettings();
    const auto& s = LibrarySettings();
    EXPECT_TRUE(s.directShowDecoders);
    EXPECT_TRUE(s.mediaFoundationDecoders);
    EXPECT_TRUE(s.mfMetadataBug);
    EXPECT_EQ(SystemAvoidExtensions(),
              L".ogg .wma .wmv .tmp .flac .vox .mov .raw .snd .ulaw .opus");
    EXPECT_FALSE(s.mp3JointStereo);
    EXPECT_FALSE(s.mp3VeryHighQuality);
    EXPECT_EQ(s.dither, 0);
    EXPECT_FALSE(s.acmFlagEnd);
}

TEST_F(LibrarySettingsTest, SavedValuesLoadBackExceptTheMetadataSwitch) {
    auto& s = LibrarySettings();
    s.directShowDecoders = false;
    s.systemAvoid = L".xyz";
    s.dither = 1;
    s.acmFlagEnd = true;
    s.mfMetadataBug = false;
    ASSERT_TRUE(SaveAudioLibrarySettings());
    {
        BXRegistry reg(AudioLibraryBranch);
        EXPECT_EQ(reg.ReadString(L"ACMFlagEnd", L""), L"1");
        EXPECT_EQ(reg.ReadString(L"DirectShow Decoders", L""), L"0");
        // The fallback text comes back, which shows the value was not written at all, rather than
        // written as 0.
        EXPECT_EQ(reg.ReadString(L"MF Metadata Bug", L"absent"), L"absent");
    }
    // s refers to the shared object, so this wipes what was just saved and the values below can
    // only come from loading.
    s = AudioLibrarySettings{};
    LoadAudioLibrarySettings();
    EXPECT_FALSE(s.directShowDecoders);
    EXPECT_EQ(s.systemAvoid, L".xyz");
    EXPECT_EQ(s.dither, 1);
    EXPECT_TRUE(s.acmFlagEnd);
    // It was false when saved; true is the default, as this switch is not stored.
    EXPECT_TRUE(s.mfMetadataBug);
}

TEST_F(LibrarySettingsTest, DitherSwitchAddsNoiseToEightBitOutput) {
    std::vector<float> silence(4000, 0.0f);
    auto encode = [&] {
        std::vector<uint8_t> bytes;
        BasicEncoder<signed char> e(new MemoryWriter(bytes), 1);
        e.Encode(silence.data(), int(silence.size()));
        return bytes;
    };
    auto plain = encode();
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](uint8_t b) { return b == 0; }));
    LibrarySettings().dither = 1;
    auto dithered = encode();
    EXPECT_FALSE(std::all_of(dithered.begin(), dithered.end(), [](uint8_t b) { return b == 0; }));
    // The byte 0xFF is -1 as a signed sample, so dither may move silence by at most one step
    // either way.
    EXPECT_TRUE(std::all_of(dithered.begin(), dithered.end(),
                            [](uint8_t b) { return b == 0 || b == 1 || b == 0xFF; }));
}
