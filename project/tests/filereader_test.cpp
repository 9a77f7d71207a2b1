// The audio section's stream head: the file reader stage against sox's own decoding, and the
// sources audio sections hand out through the installed maker (bare reader or speed
// resampler).
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/filereader.h"
#include "project/host.h"
#include "streams/resampler.h"
#include "testsupport/sox.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using testsupport::SoxSamples;

class FileReaderTest : public ::testing::Test {
protected:
    // Each test gets a fresh manager. The tests never pass it to a reader or section; it just
    // exists around them.
    void SetUp() override {
        manager_ = std::make_unique<AudioManager>(GetBuiltInAudioInterface(), std::wstring());
    }
    // Runs after the test body's locals are gone, so readers and sections are destroyed before the
    // manager.
    void TearDown() override { manager_.reset(); }
    std::string Sox(const std::string& name, const std::string& format, const std::string& fx) {
        const std::string path = testsupport::SoxFile(dir_, name, format, fx);
        // A non-fatal check: the path is returned even when sox produced no file, and the test
        // goes on to fail where it uses it.
        EXPECT_TRUE(std::filesystem::exists(path));
        return path;
    }
    static int64_t ReadAll(Bfx::Transform& t, std::vector<float>* out = nullptr) {
        // Read counts frames, the buffer counts floats: 4096 stereo frames need 8192 floats. The
        // same factor applies when appending n frames below.
        std::vector<float> buffer(4096 * t.Channels());
        int64_t total = 0;
        for (;;) {
            const int n = t.Read(buffer.data(), 4096);
            // Both the end of the stream (0) and a negative result stop the loop; the total is in
            // frames.
            if (n <= 0) break;
            if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + n * t.Channels());
            total += n;
        }
        return total;
    }

    testsupport::TempDir temp_{"clipmere-reader"};
    // Initialised from temp_, so it must stay declared after it.
    std::string dir_ = temp_.Path().string();

private:
    std::unique_ptr<AudioManager> manager_;
};

} // namespace

TEST_F(FileReaderTest, DeliversSoxsSamplesAndSeeks) {
    const std::string path =
        Sox("f.wav", "-r 32000 -c 2 -e floating-point -b 32", "synth 0.7 sine 300 noise sine 9");
    const std::vector<float> want = SoxSamples(path);
    FileReader reader(Text::FromUtf8(path), L"", 0.25);
    EXPECT_EQ(reader.Rate(), 32000);
    EXPECT_EQ(reader.Channels(), 2);
    // Length reports the 0.25 passed to the constructor, not the file's 0.7 s. It does not cut
    // reading short: all 0.7 * 32000 = 22400 frames still arrive below.
    EXPECT_EQ(static_cast<double>(reader.Length()), 0.25);
    EXPECT_EQ(static_cast<double>(reader.Start()), 0.0);
    std::vector<float> got;
    EXPECT_EQ(ReadAll(reader, &got), 22400);
    // Exact equality is possible because the file holds 32-bit floats and nothing is resampled.
    EXPECT_EQ(got, want);
    EXPECT_DOUBLE_EQ(static_cast<double>(reader.Position()), 0.7);
    ASSERT_TRUE(reader.Seek(0.5));
    // Position restarts at 0 after a seek instead of reporting the target. The next frame is still
    // 0.5 * 32000 = 16000, at index 32000 of the interleaved samples.
    EXPECT_EQ(static_cast<double>(reader.Position()), 0.0);
    float frame[2];
    ASSERT_EQ(reader.Read(frame, 1), 1);
    EXPECT_EQ(frame[0], want[16000 * 2]);
    EXPECT_EQ(frame[1], want[16000 * 2 + 1]);
    // The frame is trunc(rate x seconds + 0.5): 1.5 frames -> 2, and a time a little before
    // the start (-1.2 frames) -> frame 0.
    for (const auto& [frames, want_frame] : {std::pair{1.5, 2}, std::pair{-1.2, 0}}) {
        SCOPED_TRACE(frames);
        // For -1.2 frames the sum is -0.7, which truncation turns into 0, where rounding down
        // would give -1.
        ASSERT_TRUE(reader.Seek(frames / 32000));
        ASSERT_EQ(reader.Read(frame, 1), 1);
        EXPECT_EQ(frame[0], want[size_t(want_frame) * 2]);
    }
    EXPECT_THROW(FileReader(Text::FromUtf8(dir_ + "/missing.wav"), L"", 1), Berr::Exception);
}

TEST_F(FileReaderTest, SectionsHandOutReaderOrSpeedResampler) {
    const std::string path = Sox("s.wav", "-r 48000 -c 2 -b 16", "synth 1 sine 1000");
    AudioSection section(Text::FromUtf8(path), L"");
    struct Case {
        double speed;
        int output;
        bool resampled;
        int64_t frames;
    };
    // Speed multiplies the file's rate. At speed 2 the 48000 Hz file counts as 96000 Hz: an output
    // of 96000 matches and gets the bare reader with all 48000 frames, while an output of 48000
    // needs resampling to half, 24000.
    for (Case c : {Case{1.0, 48000, false, 48000}, Case{1.0, 44100, true, 44100},
                   Case{2.0, 96000, false, 48000}, Case{2.0, 48000, true, 24000}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.output);
        section.SetSpeed(c.speed);
        Bfx::ChainPtr source(section.CreateAudioSource(0, c.output));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(dynamic_cast<TransformPolyphaseResample*>(source.get()) != nullptr, c.resampled);
        EXPECT_EQ(dynamic_cast<FileReader*>(source.get()) != nullptr, !c.resampled);
        EXPECT_EQ(source->Channels(), 2);
        std::vector<float> samples;
        const int64_t n = ReadAll(*source, &samples);
        // One percent, 480 frames in 48000, leaves room for the resampler's gain or loss at the
        // ends.
        EXPECT_NEAR(static_cast<double>(n), static_cast<double>(c.frames), c.frames * 0.01);
        // The tone keeps its level through the resampler (RMS of a sine at -0 dB: 0.707).
        double sum = 0;
        // Only the middle half is measured, which keeps the resampler's start and end out of the
        // level.
        const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
        for (size_t i = from; i < to; ++i)
            sum += samples[i] * samples[i];
        EXPECT_NEAR(std::sqrt(sum / static_cast<double>(to - from)), M_SQRT1_2, 0.01);
    }
    // A file that vanished: no source, the caller plays silence.
    std::filesystem::remove(path);
    // The section reports the missing file as null, whereas constructing a FileReader directly
    // throws.
    EXPECT_EQ(section.CreateAudioSource(0, 44100), nullptr);
}
