// The adapters that carry a sample stream through an effect chain.
#include "effects/audio/volume.h"
#include "effects/tests/fixtures.h"
#include "playback/chain.h"
#include "playback/readers.h"
#include "project/channelmap.h"

#include <gtest/gtest.h>

using namespace fxtest;

namespace {

// A Bfx stream over memory for the adapters.
class MemoryTransform : public Bfx::Transform {
public:
    MemoryTransform(std::vector<float> s, int channels, int rate) : samples_(std::move(s)) {
        channels_ = channels;
        rate_ = rate;
        property_ = 42;
    }
    int Read(float* buffer, int frames) override {
        const int k = std::min<int>(frames, static_cast<int>(samples_.size() / channels_ - pos_));
        std::copy_n(samples_.begin() + pos_ * channels_, k * channels_, buffer);
        pos_ += k;
        return k;
    }
    long double Length() override {
        return static_cast<long double>(samples_.size() / channels_) / rate_;
    }

private:
    std::vector<float> samples_;
    size_t pos_ = 0;
};

} // namespace

TEST(Chain, AdaptersCarryAStreamThroughAChain) {
    MemoryTransform source(Ramp(300, 2), 2, 100);
    TransformInput head(&source);
    AudioEffectsInterface list;
    auto volume = std::make_unique<BXVolumeEffect>(L"Volume", 1, 2);
    SetConstant(*volume->GetParameter(0), 50);
    list.Append(std::move(volume));
    ChainOutput out(list.BuildChain(&head, 0));
    EXPECT_EQ(out.Channels(), 2);
    EXPECT_EQ(out.Rate(), 100);
    EXPECT_EQ(out.Property(), 42);
    EXPECT_EQ(head.Length(), 300);
    std::vector<float> buf(600);
    ASSERT_EQ(out.Read(buf.data(), 300), 300);
    const auto ramp = Ramp(300, 2);
    EXPECT_FLOAT_EQ(buf[99 * 2], ramp[99 * 2]);
    EXPECT_FLOAT_EQ(buf[100 * 2], ramp[100 * 2] * 0.5f);
    EXPECT_FLOAT_EQ(buf[199 * 2 + 1], ramp[199 * 2 + 1] * 0.5f);
    EXPECT_FLOAT_EQ(buf[200 * 2], ramp[200 * 2]);
}

// The crossbar reads its source's frames at their full width: a source wider than the eight
// output channels still routes its higher channels, and no frame runs into the next.
TEST(Chain, CrossbarRoutesEveryChannelOfAWideSource) {
    const int wide = 12, frames = 50;
    std::vector<float> samples(static_cast<size_t>(frames) * wide);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < wide; ++c)
            samples[static_cast<size_t>(i) * wide + c] = static_cast<float>(i * 100 + c);
    MemoryTransform source(samples, wide, 100);
    ChannelMap map;
    map.Connect(11, 0);
    map.Connect(9, 1);
    map.Connect(0, 1);
    CrossbarXform crossbar(&source, 2, &map);
    EXPECT_EQ(crossbar.Channels(), 2);
    EXPECT_EQ(crossbar.Property(), 0x3); // the channel mask of its two outputs
    std::vector<float> out(static_cast<size_t>(frames) * 2, -1.0f);
    ASSERT_EQ(crossbar.Read(out.data(), frames), frames);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i) * 2], static_cast<float>(i * 100 + 11)) << i;
        EXPECT_EQ(out[static_cast<size_t>(i) * 2 + 1], static_cast<float>(2 * i * 100 + 9)) << i;
    }
}
