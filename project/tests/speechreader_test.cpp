// The speech reader stage: positions in samples at 44100 Hz, the end of the speech, and the
// sample block it keeps while its section speaks again; speech sections hand it out as their
// source, resampled only when the output rate asks for it.
#include "project/speechreader.h"
#include "project/speechsection.h"
#include "project/tests/host_fixture.h"
#include "project/ticks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::shared_ptr<const SpeechSamples> Ramp(size_t n) {
    auto block = std::make_shared<SpeechSamples>();
    block->pcm.resize(n);
    for (size_t i = 0; i < n; ++i)
        block->pcm[i] = static_cast<int16_t>(i % 30000);
    return block;
}

// Speaks one second of a constant per text length; one voice.
class OneVoice : public MemorySpeechEngine {
public:
    const std::vector<std::wstring>& VoiceNames() const override { return names_; }
    const std::wstring& VoiceName() const override { return names_[0]; }
    bool SetVoice(const std::wstring&, double, double, double) override { return true; }
    bool SpeakToMemory(const std::wstring& text) override {
        auto block = std::make_shared<SpeechSamples>();
        block->pcm.assign(44100, static_cast<int16_t>(text.size()));
        samples_ = block;
        return true;
    }

private:
    std::vector<std::wstring> names_{L"One"};
};

} // namespace

TEST(SpeechReader, ReadsSeeksAndEnds) {
    SpeechReader reader(Ramp(100000), 100000, 2.25);
    EXPECT_EQ(reader.Channels(), 1);
    EXPECT_EQ(reader.Rate(), 44100);
    EXPECT_EQ(reader.Length(), 2.25L);
    EXPECT_EQ(reader.Start(), 0.0L);
    ASSERT_TRUE(reader.Seek(1.5));
    EXPECT_EQ(reader.Position(), 66150.0L / 44100);
    float buffer[64];
    ASSERT_EQ(reader.Read(buffer, 64), 64);
    EXPECT_EQ(buffer[0], static_cast<float>(66150 % 30000) * (1.0f / 32768.0f));
    EXPECT_EQ(reader.Position(), (66150.0L + 64) / 44100);
    ASSERT_TRUE(reader.Seek(100000 / 44100.0 - 10 / 44100.0));
    EXPECT_EQ(reader.Read(buffer, 64), 10);
    EXPECT_EQ(reader.Read(buffer, 64), 0);
    reader.Rewind();
    EXPECT_EQ(reader.Position(), 0.0L);
    ASSERT_EQ(reader.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_TRUE(reader.Seek(-3.0));
    EXPECT_EQ(reader.Position(), 0.0L);

    // A range shorter than the speech cuts it; a longer one follows it with silence.
    SpeechReader cut(Ramp(100000), 70000, 2.25);
    ASSERT_TRUE(cut.Seek(69990 / 44100.0));
    EXPECT_EQ(cut.Read(buffer, 64), 10);
    EXPECT_EQ(cut.Read(buffer, 64), 0);
    SpeechReader padded(Ramp(100000), 100100, 2.25);
    ASSERT_TRUE(padded.Seek(99990 / 44100.0));
    ASSERT_EQ(padded.Read(buffer, 64), 64);
    EXPECT_EQ(buffer[9], static_cast<float>(99999 % 30000) * (1.0f / 32768.0f));
    EXPECT_TRUE(std::all_of(buffer + 10, buffer + 64, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(padded.Read(buffer, 64), 46);
    EXPECT_EQ(padded.Read(buffer, 64), 0);
}

TEST(SpeechReader, SectionsHandOutReadersThatKeepTheirSamples) {
    TestHost host;
    TestHostScope installed(host);
    host.speechEngine =
        ([]() -> std::unique_ptr<SpeechEngine> { return std::make_unique<OneVoice>(); });
    {
        SpeechSection section;
        section.SetText(L"seven!!");
        section.SetMediaLength(TicksPerSecond);
        section.SetRange(0, TicksPerSecond);
        Bfx::ChainPtr direct(section.CreateAudioSource(0, 44100));
        ASSERT_TRUE(direct);
        EXPECT_NE(dynamic_cast<SpeechReader*>(direct.get()), nullptr);
        Bfx::ChainPtr resampled(section.CreateAudioSource(0, 48000));
        ASSERT_TRUE(resampled);
        EXPECT_EQ(dynamic_cast<SpeechReader*>(resampled.get()), nullptr);

        // Speaking again while the reader plays: it goes on reading the first words.
        section.SetText(L"three");
        std::vector<float> buffer(44100);
        ASSERT_EQ(direct->Read(buffer.data(), 44100), 44100);
        for (float v : buffer)
            ASSERT_EQ(v, 7 * (1.0f / 32768.0f));
        Bfx::ChainPtr fresh(section.CreateAudioSource(0, 44100));
        ASSERT_EQ(fresh->Read(buffer.data(), 10), 10);
        EXPECT_EQ(buffer[0], 5 * (1.0f / 32768.0f));
    }
}
