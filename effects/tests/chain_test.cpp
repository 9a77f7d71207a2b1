// The audio effect stage, chains and the window of the built-in effects.
#include "effects/audio/volume.h"
#include "fixtures.h"
#include "project/audiosection.h"

#include <gtest/gtest.h>

using namespace fxtest;

namespace {

// A plain stage that passes its input on.
class PassStage : public AudioEffect {
public:
    // The window of 0 to 1 s plays no part, since Read is overridden to hand the call straight to
    // the input.
    explicit PassStage(std::wstring name) : AudioEffect(std::move(name), 0, 1) {}
    int Read(float* buffer, int frames) override { return input_->Read(buffer, frames); }
};

std::unique_ptr<BXVolumeEffect> Volume(double start, double finish, double percent) {
    auto v = std::make_unique<BXVolumeEffect>(L"Volume", start, finish);
    SetConstant(*v->GetParameter(0), percent);
    return v;
}
} // namespace

TEST(Chain, EmptyListGivesTheFirstStage) {
    MemoryInput in(Ramp(10, 2), 2, 100);
    AudioEffectsInterface list;
    // With no effects the chain's last stage is the input itself, so a caller can read from the
    // result without a special case.
    EXPECT_EQ(list.BuildChain(&in, 0), &in);
    EXPECT_EQ(list.ChainInput(), &in);
}

// BuildChain links each effect to the one before it and returns the last. The disabled effect
// keeps its place in the chain, so its neighbours are linked to it as usual. Rate, channel count
// and length, asked of the last stage, must be those of the input three links away.
TEST(Chain, BindsEveryEffectInOrderDisabledOnesIncludedAndReleases) {
    MemoryInput in(Ramp(10, 3), 3, 8000);
    AudioEffectsInterface list;
    auto* a = static_cast<AudioEffect*>(list.Append(std::make_unique<PassStage>(L"a")));
    auto* b = static_cast<AudioEffect*>(list.Append(std::make_unique<PassStage>(L"b")));
    auto* c = static_cast<AudioEffect*>(list.Append(std::make_unique<PassStage>(L"c")));
    b->Enabled = false;
    EXPECT_EQ(list.BuildChain(&in, 0), c);
    EXPECT_EQ(a->Input(), &in);
    EXPECT_EQ(b->Input(), a);
    EXPECT_EQ(c->Input(), b);
    EXPECT_DOUBLE_EQ(c->Rate(), 8000);
    EXPECT_EQ(c->Channels(), 3);
    EXPECT_EQ(c->Property(), 7);
    EXPECT_EQ(c->Length(), 10);
    // Releasing clears the links, so no effect keeps a pointer to an input that may be gone later.
    list.ReleaseEffects();
    EXPECT_EQ(a->Input(), nullptr);
    EXPECT_EQ(b->Input(), nullptr);
    EXPECT_EQ(c->Input(), nullptr);
}

// ---- The window ----

struct WindowCase {
    const char* what;
    double start, finish, position;
    bool enabled;
    int64_t before, inside; // frames passed before and processed inside the window
};

// The input has 500 frames, half a second. A window from 0.1 to 0.3 s read from 0 passes 100
// frames, halves 200 and passes the last 200; read from 0.2 s only 100 are left inside. A start of
// 0.1004 s is frame 100.4 and rounds to 100. A finish of 1e300 is bounded by the stream's end,
// which leaves 500 frames inside.
TEST(Window, FramesBeforeInsideAndAfterTheWindow) {
    const double rate = 1000;
    const WindowCase cases[] = {
        {"run before the start", 0.1, 0.3, 0.0, true, 100, 200},
        {"start rounds to the nearest frame", 0.1004, 0.3, 0.0, true, 100, 200},
        {"run inside the window", 0.1, 0.3, 0.2, true, 0, 100},
        {"run after the finish", 0.1, 0.3, 0.35, true, 0, 0},
        {"start equals finish", 0.2, 0.2, 0.0, true, 200, 0},
        {"disabled passes its window", 0.1, 0.3, 0.0, false, 100, 0},
        {"huge edges stay countable", 0.0, 1e300, 0.0, true, 0, 500},
        {"non-finite edges", std::nan(""), INFINITY, 0.0, true, 0, 0},
        {"negative start", -5, 0.05, 0.0, true, 0, 50},
    };
    for (const auto& c : cases) {
        const auto ramp = Ramp(500, 2);
        MemoryInput in(ramp, 2, rate);
        in.SeekFrame(static_cast<int64_t>(c.position * rate + 0.5));
        auto v = Volume(c.start, c.finish, 50);
        v->Enabled = c.enabled;
        v->Bind(&in, c.position);
        // Bind takes the position over, so a run from 0.2 s starts at frame 200 and delivers 300
        // frames. Blocks of 37 frames let the window's edges fall inside a block.
        const int64_t first = v->Position();
        EXPECT_EQ(v->FramesBeforeStart(), c.before) << c.what;
        const auto out = ReadAll(*v, 37);
        const int64_t n = static_cast<int64_t>(out.size()) / 2;
        ASSERT_EQ(n, 500 - first) << c.what;
        EXPECT_EQ(v->Position(), 500) << c.what;
        int64_t halved = 0, firstHalved = -1;
        for (int64_t i = 0; i < n; ++i) {
            const float x = ramp[(first + i) * 2];
            // A frame counts as processed when its first channel differs from the input, which
            // works because the gain is 50 % and the ramp's values are not zero.
            if (out[i * 2] != x) {
                ASSERT_FLOAT_EQ(out[i * 2], x * 0.5f) << c.what << " frame " << i;
                if (firstHalved < 0) firstHalved = i;
                ++halved;
            }
        }
        EXPECT_EQ(halved, c.inside) << c.what;
        if (c.inside > 0) {
            EXPECT_EQ(firstHalved, c.before) << c.what;
        }
    }
}

TEST(Window, ShortReadBeforeTheStartOwesTheRestInsteadOfProcessingEarly) {
    const auto ramp = Ramp(100, 1);
    MemoryInput in(ramp, 1, 100);
    // At 100 frames a second the window starts at frame 10, but the input gives at most 7 frames a
    // call. The first Read therefore ends inside the lead-in and 3 frames stay owed. The second
    // passes those 3 and then processes 7 more, so buf[2] is input frame 9 and buf[3] is the first
    // one silenced.
    in.maxRead = 7;
    auto v = Volume(0.1, 1.0, 0);
    v->Bind(&in, 0);
    std::vector<float> buf(64);
    EXPECT_EQ(v->Read(buf.data(), 16), 7); // the input had only 7 for now
    EXPECT_EQ(v->FramesBeforeStart(), 3);
    EXPECT_EQ(v->Read(buf.data(), 16), 10); // 3 before the start, 7 of the window
    EXPECT_FLOAT_EQ(buf[2], ramp[9]);
    EXPECT_FLOAT_EQ(buf[3], 0.0f);
}

TEST(Window, InputErrorsComeBackUnchanged) {
    MemoryInput in(Ramp(100, 2), 2, 100);
    // The window starts at frame 50, so the error arrives while frames are still passed through.
    // The code -3 must come back as it is and must not be counted as frames, so the position stays
    // at 10.
    in.failAfter = 1;
    auto v = Volume(0.5, 1.0, 50);
    v->Bind(&in, 0);
    std::vector<float> buf(200);
    EXPECT_EQ(v->Read(buf.data(), 10), 10);
    EXPECT_EQ(v->Read(buf.data(), 10), -3);
    EXPECT_EQ(v->Position(), 10);
}

TEST(Window, ChannelLayoutsBeyondEightPassThrough) {
    const auto ramp = Ramp(50, 9);
    MemoryInput in(ramp, 9, 100);
    // At 0 % a processed stream would be silent, so output equal to the ramp shows that nine
    // channels are left alone.
    auto v = Volume(0, 1, 0);
    v->Bind(&in, 0);
    EXPECT_EQ(ReadAll(*v), ramp);
}

TEST(Chain, AudioSectionsCarryAnAudioListOnceInstalled) {
    TestHost host;
    TestHostScope installed(host);
    // The factory is set before either section is made, so both get a list of the audio type.
    // Otherwise the cast below would give null.
    host.audioEffectList = [] { return std::make_unique<AudioEffectsInterface>(); };
    AudioSection section;
    auto* list = dynamic_cast<AudioEffectsInterface*>(section.Effects());
    ASSERT_TRUE(list);
    list->Append(CreateAudioEffect(L"Pan", 0, 1));
    AudioSection other;
    section.Effects()->CopyEffectsTo(*other.Effects());
    EXPECT_EQ(dynamic_cast<AudioEffectsInterface*>(other.Effects())->Count(), 1);
}
