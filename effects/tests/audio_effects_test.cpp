// The sample-domain effects: Volume, Pan, Compressor/Expander, Mechanize, Flanger.
#include "effects/audio/compressor.h"
#include "effects/audio/equalizer.h"
#include "effects/audio/flanger.h"
#include "effects/audio/mechanize.h"
#include "effects/audio/noisereduction.h"
#include "effects/audio/pan.h"
#include "effects/audio/pitch.h"
#include "effects/audio/volume.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <list>
#include <thread>

using namespace fxtest;

namespace {

// Runs one effect over samples from time 0 and returns what it delivers.
std::vector<float> RunEffect(AudioEffect& effect, const std::vector<float>& samples, int channels,
                             double rate, int chunk = 333) {
    // The input lives only for this call while the effect keeps a pointer to it, so an effect must
    // be bound again before anything reads it after the return. The default chunk of 333 frames
    // makes reads end at uneven places in the stream.
    MemoryInput in(samples, channels, rate);
    effect.Bind(&in, 0);
    return ReadAll(effect, chunk);
}

// The value fills every channel, so the result holds frames times channels samples.
std::vector<float> Constant(int64_t frames, int channels, float value) {
    return std::vector<float>(static_cast<size_t>(frames * channels), value);
}

} // namespace

// At 200 % the sine's peak of 0.9 becomes 1.8, beyond full scale, and has to come out unclipped.
// The samples are floats, so nothing in the format forces a limit.
TEST(Volume, ScalesWithoutClippingAndFollowsItsGraphPerFrame) {
    const auto in = Sine(1000, 2, 1000, 50, 0.9);
    for (double percent : {100.0, 0.0, 200.0}) {
        BXVolumeEffect v(L"Volume", 0, 10);
        SetConstant(*v.GetParameter(0), percent);
        const auto out = RunEffect(v, in, 2, 1000);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], in[i] * static_cast<float>(percent / 100)) << percent;
    }
    // A ramp from 0 % at 0 s to 200 % at 1 s: frame i gets i / 500.
    BXVolumeEffect v(L"Volume", 0, 10);
    v.GetParameter(0)->SetPoint(0, 0, 0, 0);
    v.GetParameter(0)->SetPoint(1, 200, 0, 0);
    // Blocks of 64 frames show that the graph is evaluated for each frame. Frame 97 lies at 0.097
    // s, where the ramp stands at 19.4 %, a gain of 0.194; one value per block, taken at frame 64,
    // would give 0.128.
    const auto out = RunEffect(v, Constant(1000, 1, 1.0f), 1, 1000, 64);
    for (int i = 0; i < 1000; i += 97)
        EXPECT_NEAR(out[i], i / 500.0, 1e-5) << i;
}

// Panning moves a share of one channel into the other channel of its pair, so the pair's sum is
// kept. At balance -0.5 half of the right 0.6 moves left: 0.2 + 0.3 = 0.5, and 0.3 stays. With six
// channels the pairs are 0/1 and 4/5, so full right gives 1 + 2 = 3 and 5 + 6 = 11 while channels
// 2 and 3 keep their values. Eight channels add the pair 6/7. A mono frame has no pair and passes
// unchanged.
TEST(Pan, MovesBalanceWithinThePannedPairsOnly) {
    struct Case {
        const char* what;
        int channels;
        double balance;
        std::vector<float> frame, expected;
    };
    const Case cases[] = {
        {"centre", 2, 0, {0.2f, 0.6f}, {0.2f, 0.6f}},
        {"full left", 2, -1, {0.2f, 0.6f}, {0.8f, 0.0f}},
        {"full right", 2, 1, {0.2f, 0.6f}, {0.0f, 0.8f}},
        {"half left", 2, -0.5, {0.2f, 0.6f}, {0.5f, 0.3f}},
        {"mono", 1, -1, {0.5f}, {0.5f}},
        {"three channels pan the first pair", 3, -1, {0.1f, 0.2f, 0.3f}, {0.3f, 0.0f, 0.3f}},
        {"six channels leave 2 and 3", 6, 1, {1, 2, 3, 4, 5, 6}, {0, 3, 3, 4, 0, 11}},
        {"eight channels", 8, -1, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 0, 3, 4, 11, 0, 15, 0}},
    };
    for (const auto& c : cases) {
        BXPanEffect pan(L"Pan", 0, 10);
        SetConstant(pan, L"Balance", c.balance);
        std::vector<float> in;
        for (int i = 0; i < 10; ++i)
            in.insert(in.end(), c.frame.begin(), c.frame.end());
        const auto out = RunEffect(pan, in, c.channels, 100);
        ASSERT_EQ(out.size(), in.size()) << c.what;
        // Every input frame is the same, so looking at the last of the ten is enough for a
        // constant balance.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(out[9 * c.channels + ch], c.expected[ch], 1e-6) << c.what << " ch " << ch;
    }
}

// ---- Compressor/Expander ----

TEST(Compressor, ParametersInTheirOrder) {
    BXCompressor c(L"Compressor/Expander", 0, 1);
    std::vector<std::wstring> names;
    for (const auto& p : c.Parameters())
        names.push_back(p->Name());
    // The whole list is compared, so adding, renaming or moving a parameter fails here too.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Threshold", L"Ratio", L"Attack", L"Release",
                                                L"Gain", L"Source Volume"}));
    EXPECT_FALSE(c.FindParameter(L"Attack")->CanVary());
}

// In dB the settled gain is (ratio - 1) times the distance of the level from the threshold. For
// the -3 dB square, 12 dB above the threshold of -15 dB, a ratio of 0.5 gives -6 dB, hence -9 dB
// out. Ratio 1 makes the factor zero, and ratio 2 pushes a level below the threshold further down
// by its own distance.
TEST(Compressor, StaticCurveAndGainBehaviour) {
    const double rate = 8000;
    const float a = static_cast<float>(std::pow(10.0, -3.0 / 20)); // -3 dBFS
    // A constant-magnitude square: the level detector sees a steady peak.
    std::vector<float> square(8000);
    // The sign flips every 20 samples while the magnitude stays the same, so any frame of the
    // settled part can be compared by its absolute value. Frame 6000 is 0.75 s into the one-second
    // run.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? a : -a;
    {
        BXCompressor c(L"Compressor/Expander", 0, 10);
        const auto out = RunEffect(c, square, 1, rate);
        ASSERT_EQ(out.size(), square.size());
        // Nothing delays the signal: the first frame out is the first frame in, under the gain
        // of the first detector step.
        EXPECT_NEAR(out[0] / square[0], 1.0, 0.01);
        // Threshold -15 dB, ratio 0.5: -3 dB comes out at -9 dB (the last 0.1 s of the run
        // is excluded: there the detector looks ahead into the silence after the end).
        EXPECT_NEAR(Db(std::fabs(out[6000])), -9.0, 0.05);
    }
    {
        BXCompressor c(L"Compressor/Expander", 0, 10);
        SetConstant(c, L"Ratio", 1);
        const auto out = RunEffect(c, square, 1, rate);
        EXPECT_NEAR(std::fabs(out[6000]), a, 1e-5); // ratio 1 relaxes to gain 1
    }
    {
        // Attack 0: the gain reaches its target in one frame.
        BXCompressor c(L"Compressor/Expander", 0, 10);
        SetConstant(c, L"Attack", 0);
        MemoryInput in(Constant(100, 1, 1.0f), 1, rate);
        c.Bind(&in, 0);
        std::vector<float> buf(100);
        // Only one frame is read, because the level goes on rising with the next ones. With T
        // about 0.178 the expected gain is (0.5 / 0.178)^-0.5, about 0.596.
        ASSERT_EQ(c.Read(buf.data(), 1), 1);
        // level = 0.5 after one frame of 1.0; target (0.5 / T)^(0.5 - 1).
        const double T = std::pow(10.0, -15.0 / 20);
        EXPECT_NEAR(c.Gain(), std::pow(0.5 / T, -0.5), 1e-9);
    }
    {
        // An expander (ratio 2) lowers a quiet signal below the threshold.
        BXCompressor c(L"Compressor/Expander", 0, 10);
        SetConstant(c, L"Ratio", 2);
        std::vector<float> quiet(square);
        for (float& x : quiet)
            x *= 0.01f; // -43 dBFS, 28 dB under the threshold: expanded to -71 dB
        const auto out = RunEffect(c, quiet, 1, rate);
        EXPECT_NEAR(Db(std::fabs(out[6000])), -71.0, 0.1);
    }
}

// The values are checked only for being finite; the size shows that no frame was lost or added.
// The 20000 frames are asked for in blocks of 4096, which do not divide them evenly, so the stream
// ends inside a block.
TEST(Compressor, EightChannelsWithTheLongestAttackStayInsideTheBuffer) {
    const double rate = 8000;
    BXCompressor c(L"Compressor/Expander", 0, 10);
    SetConstant(c, L"Attack", 1.0);
    const auto in = Sine(20000, 8, rate, 100, 0.5);
    const auto out = RunEffect(c, in, 8, rate, 4096);
    ASSERT_EQ(out.size(), in.size());
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
}

// The window ends at 1.0 s, frame 1000 of 3000, which lies inside the fourth block of 256 (frames
// 768 to 1023). The ramp gives neighbouring frames different values, so a frame dropped or
// repeated where the window ends would show as a mismatch from there on.
TEST(Compressor, LookAheadFramesAreHandedOutAfterTheWindowAndTheStreamKeepsItsLength) {
    const double rate = 1000;
    const auto in = Ramp(3000, 2);
    BXCompressor c(L"Compressor/Expander", 0, 1.0);
    SetConstant(c, L"Ratio", 1); // gain 1 throughout: output = input
    const auto out = RunEffect(c, in, 2, rate, 256);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i]) << "sample " << i;

    // A window reaching past the stream's end: the output ends with the input.
    BXCompressor d(L"Compressor/Expander", 0, 100.0);
    // The window runs to 100 s but the input ends after 3 s. The ratio keeps its default here, so
    // only the length can be compared with the input.
    EXPECT_EQ(RunEffect(d, in, 2, rate).size(), in.size());
}

// ---- Mechanize ----

TEST(Mechanize, SquareAlternatesHalfPeriodsAndEveryShapeHasThePeriod) {
    // At 1 Hz and 1000 frames a second a half period is 500 frames: the output is 0 for frames 0
    // to 499, 1 for 500 to 999, and so on. The input is constant 1, so what comes out is the
    // modulator itself.
    const double rate = 1000;
    BXMechanizeEffect m(L"Mechanize", 0, 10);
    SetConstant(m, L"Frequency", 1);
    SetConstant(m, L"Modulator", 1);
    const auto out = RunEffect(m, Constant(2000, 1, 1.0f), 1, rate);
    ASSERT_EQ(out.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_FLOAT_EQ(out[i], (i / 500) % 2 ? 1.0f : 0.0f) << i;

    for (int shape : {0, 1, 2}) {
        BXMechanizeEffect s(L"Mechanize", 0, 10);
        SetConstant(s, L"Frequency", 4);
        SetConstant(s, L"Modulator", shape);
        const auto o = RunEffect(s, Constant(1000, 1, 1.0f), 1, rate);
        // At 4 Hz the period is 250 frames, so each frame must equal the one 250 later. The step
        // of 7 samples many phases of the period without testing every frame.
        for (int i = 0; i + 250 < 1000; i += 7)
            ASSERT_NEAR(o[i], o[i + 250], 1e-6) << "shape " << shape << " frame " << i;
        const auto [lo, hi] = std::minmax_element(o.begin(), o.end());
        EXPECT_NEAR(*hi, 1.0, 0.01) << shape;
        // Shape 2 swings between -1 and 1 and so inverts the signal for part of its period; the
        // other two stay between 0 and 1.
        EXPECT_NEAR(*lo, shape == 2 ? -1.0 : 0.0, 0.01) << shape;
    }
}

// The editor changes a graph while a preview reads it: every look at the point list happens
// under the parameter's lock (the ThreadSanitizer build reports any that does not).
TEST(Mechanize, ReadsItsGraphsWhileTheEditorChangesThem) {
    const double rate = 8000;
    BXMechanizeEffect m(L"Mechanize", 0, 1000);
    Param::Parameter& frequency = *m.FindParameter(L"Frequency");
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int round = 0; !stop.load(); ++round) {
            // The list switches between one and three points, so its size changes as well as its
            // values. With three points the frequency is 100, 150 and 200 at 0, 1 and 2 s.
            std::list<Param::Value> points(round % 2 ? 3 : 1);
            double t = 0;
            for (auto& v : points) {
                v.time = t;
                v.value = 100 + 50 * t;
                t += 1;
            }
            frequency.SetPoints(std::move(points), true);
        }
    });
    MemoryInput in(Constant(8000, 1, 1.0f), 1, rate);
    m.Bind(&in, 0);
    std::vector<float> buf(64);
    int64_t total = 0;
    // Read returns the number of frames delivered and ends the loop with 0 at the end of the
    // input. The edits may change the sound but not the total of 8000 frames.
    for (int r; (r = m.Read(buf.data(), 64)) > 0;) {
        total += r;
        for (int i = 0; i < r; ++i)
            ASSERT_TRUE(std::isfinite(buf[i]));
    }
    // The editor thread uses `stop` and `frequency` by reference, so it has to finish before these
    // locals and the effect are destroyed.
    stop = true;
    editor.join();
    EXPECT_EQ(total, 8000);
}

// ---- Flanger ----

TEST(Flanger, FixedDelayReadsInterpolatedFramesBack) {
    // With the source silent and the effect at full volume, only the delayed signal is heard. The
    // delay is one frame plus the fixed delay times the rate: 0.0105 s gives 1 + 10.5 = 11.5
    // frames.
    const double rate = 1000;
    const auto in = Ramp(400, 1);
    struct Case {
        double fixed;
        double delay; // frames
    } cases[] = {{0.0, 1.0}, {0.01, 11.0}, {0.0105, 11.5}};
    for (const auto& c : cases) {
        BXFlangerEffect f(L"Flanger", 0, 10);
        SetConstant(f, L"Variable Delay", 0);
        SetConstant(f, L"Fixed Delay", c.fixed);
        SetConstant(f, L"Source Volume", 0);
        SetConstant(f, L"Effect Volume", 100);
        const auto out = RunEffect(f, in, 1, rate);
        // The ramp holds (i + 1) * 0.0001 at frame i, so a delayed frame shows directly how far
        // back it was read. At frame 20 a delay of 11.5 gives 0.00095, halfway between frames 8
        // and 9. Starting at 20 skips the frames for which the delay reaches back before the start
        // of the input.
        for (int i = 20; i < 400; ++i) {
            const double expected = (i + 1 - c.delay) * 0.0001;
            ASSERT_NEAR(out[i], expected, 1e-6) << c.fixed << " frame " << i;
        }
        EXPECT_FLOAT_EQ(out[0], 0.0f); // never the frame being written
    }
}

TEST(Flanger, TriangleBelowTheFixedDelayStaysAtLeastOneFrameBack) {
    const double rate = 8000;
    BXFlangerEffect f(L"Flanger", 0, 10);
    SetConstant(f, L"Fixed Delay", 0);
    SetConstant(f, L"Variable Delay", 0.2);
    SetConstant(f, L"Frequency Modulator", 1);
    SetConstant(f, L"Delay Frequency", 20);
    SetConstant(f, L"Feedback Volume", 50);
    const auto out = RunEffect(f, Sine(16000, 2, rate, 300, 0.5), 2, rate, 1024);
    // 16000 frames of two channels make 32000 samples.
    ASSERT_EQ(out.size(), 32000u);
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
    // This test does not set the parameter, so 0.001 is the value the effect itself gives it.
    EXPECT_DOUBLE_EQ(f.FindParameter(L"Depth Frequency")->ValueAt(0), 0.001);
}

TEST(AudioEffectFactory, NamesMatchExactlyAndCaseSensitively) {
    const struct {
        const wchar_t* name;
        // Tells whether the effect made is of the expected class. The lambdas capture nothing, so
        // they convert to plain function pointers.
        bool (*made)(AudioEffect*);
    } cases[] = {
        {L"Volume", [](AudioEffect* e) { return dynamic_cast<BXVolumeEffect*>(e) != nullptr; }},
        {L"Compressor/Expander",
         [](AudioEffect* e) { return dynamic_cast<BXCompressor*>(e) != nullptr; }},
        {L"Mechanize",
         [](AudioEffect* e) { return dynamic_cast<BXMechanizeEffect*>(e) != nullptr; }},
        {L"Flanger", [](AudioEffect* e) { return dynamic_cast<BXFlangerEffect*>(e) != nullptr; }},
        {L"Equalizer", [](AudioEffect* e) { return dynamic_cast<BXEqualizer*>(e) != nullptr; }},
        {L"Pan", [](AudioEffect* e) { return dynamic_cast<BXPanEffect*>(e) != nullptr; }},
        {L"Pitch", [](AudioEffect* e) { return dynamic_cast<BXPitch*>(e) != nullptr; }},
        {L"Noise Reduction",
         [](AudioEffect* e) { return dynamic_cast<BXNoiseReduction*>(e) != nullptr; }},
    };
    for (const auto& c : cases) {
        auto e = CreateAudioEffect(c.name, 1.5, 4);
        ASSERT_TRUE(e) << c.name;
        EXPECT_TRUE(c.made(e.get())) << c.name;
        EXPECT_EQ(e->Name(), c.name);
        EXPECT_DOUBLE_EQ(e->Start(), 1.5);
        EXPECT_DOUBLE_EQ(e->Finish(), 4);
    }
    // Near misses in case, length or a trailing space, and the empty name, must give null and not
    // the closest effect.
    for (const wchar_t* other : {L"volume", L"Compressor", L"Noise reduction", L"Pitch ", L""})
        EXPECT_FALSE(CreateAudioEffect(other, 0, 1)) << other;
}
