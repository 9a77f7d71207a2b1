// The time effects: "Freeze Frame" on ffmpeg's counting test video, "Motion Blur" on a moving
// square against the recursive blend computed by a small Python program, "Strobe" through its
// beat, fades and jumps, and the held picture dropped by Reset and ReleaseResources.
#include "fixtures.h"
#include "videofx/timeeffects.h"

#include <fstream>

using namespace vfxtest;

namespace {

constexpr int kW = 64, kH = 48;

// `count` raw BGRA frames of kW x kH made by ffmpeg from a lavfi source and its filters.
std::vector<QImage> Frames(const TempDir& dir, const std::string& source, int count) {
    const std::string raw = dir.File("frames.bgra");
    Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
          std::to_string(count), "-pix_fmt", "bgra", "-f", "rawvideo", raw});
    std::vector<QImage> frames;
    std::ifstream in(raw, std::ios::binary);
    for (int i = 0; i < count; ++i) {
        QImage f(kW, kH, QImage::Format_ARGB32_Premultiplied);
        in.read(reinterpret_cast<char*>(f.bits()), f.sizeInBytes());
        if (!in) break;
        frames.push_back(std::move(f));
    }
    return frames;
}

// Runs a chain as the video reader does: ResetEffects, then one record per frame at the given
// times; the composed outputs (over a transparent Back Layer).
std::vector<QImage> Play(VideoEffectsInterface& chain, const std::vector<QImage>& frames,
                         const std::vector<double>& times) {
    chain.ResetEffects(frames.front().width(), frames.front().height());
    std::vector<QImage> out;
    for (size_t i = 0; i < times.size(); ++i) {
        QImage top = frames[i % frames.size()].copy();
        QImage back = Solid(top.width(), top.height(), 0);
        Layers layers(&top, &back);
        chain.RenderEffects(layers, times[i]);
        layers.DrawOnto(back, 1.0f);
        out.push_back(back);
    }
    return out;
}

std::unique_ptr<Fx::Effect> Make(const wchar_t* name, double start, double finish) {
    auto e = CreateVideoEffect(name, start, finish);
    EXPECT_NE(e, nullptr);
    return e;
}

} // namespace

TEST(TimeEffects, FreezeFrameHoldsTheFirstFrameOfItsWindow) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    // testsrc draws a frame counter, so every frame differs.
    const auto frames = Frames(dir, "testsrc=size=64x48:rate=10", 10);
    ASSERT_EQ(frames.size(), 10u);
    ASSERT_GT(MaxDifference(frames[3], frames[4]), 0);
    std::vector<double> times;
    for (int i = 0; i < 10; ++i)
        times.push_back(i / 10.0);
    VideoEffectsInterface chain;
    chain.Append(Make(L"Freeze Frame", 0.3, 0.7));
    auto out = Play(chain, frames, times);
    for (int i = 0; i < 10; ++i) {
        const int shown = i >= 3 && i <= 7 ? 3 : i;
        EXPECT_EQ(MaxDifference(out[i], frames[shown]), 0) << "frame " << i;
    }
    // A new run holds anew: one starting inside the window holds its own first frame.
    std::vector<QImage> later(frames.begin() + 5, frames.end());
    out = Play(chain, later, {0.5, 0.6, 0.7});
    EXPECT_EQ(MaxDifference(out[2], frames[5]), 0);

    // It holds the Top Layer as the earlier effects left it.
    VideoEffectsInterface flipped;
    flipped.Append(Make(L"Flip", 0, 10));
    flipped.Append(Make(L"Freeze Frame", 0, 10));
    out = Play(flipped, frames, {0, 0.1, 0.2});
    auto flip = CreateVideoEffect(L"Flip", 0, 10);
    const QImage mirrored = RenderOnce(*flip, frames[0]);
    ASSERT_GT(MaxDifference(mirrored, frames[0]), 0);
    EXPECT_EQ(MaxDifference(out[2], mirrored), 0);

    // Reset and ReleaseResources drop the held frame; a clone holds nothing.
    auto freeze = Make(L"Freeze Frame", 0, 10);
    auto* f = static_cast<FreezeEffect*>(freeze.get());
    RenderOnce(*f, frames[0]);
    ASSERT_NE(f->Held(), nullptr);
    EXPECT_EQ(static_cast<FreezeEffect*>(f->Clone().get())->Held(), nullptr);
    f->ReleaseResources();
    EXPECT_EQ(f->Held(), nullptr);
    RenderOnce(*f, frames[1]);
    EXPECT_EQ(MaxDifference(RenderOnce(*f, frames[2]), frames[1]), 0);
    f->Reset(kW, kH);
    EXPECT_EQ(f->Held(), nullptr);
    // A frame of another size is covered by the held one, stretched.
    RenderOnce(*f, Solid(kW, kH, 0xFF0000FFu));
    EXPECT_EQ(RenderOnce(*f, Solid(kW * 2, kH, 0xFFFF0000u)).pixel(100, 10), 0xFF0000FFu);
}

TEST(TimeEffects, MotionBlurEqualsTheRecursiveBlend) {
    if (!HaveTool("ffmpeg") || !HaveTool("python3")) GTEST_SKIP() << "ffmpeg or python3 missing";
    TempDir dir;
    const int n = 12;
    const auto frames = Frames(
        dir, "color=c=black:s=64x48:r=10[b];color=c=white:s=14x14:r=10[w];[b][w]overlay=x=3*n:y=12",
        n);
    ASSERT_EQ(frames.size(), size_t(n));
    // The reference: t(0) = frame(0), t(k) = a t(k - 1) + (1 - a) frame(k), unrounded; each
    // output is t(k) rounded.
    const std::string script = dir.File("blend.py");
    std::ofstream(script) << "import sys\n"
                             "a = float(sys.argv[1]); n = int(sys.argv[2]); size = 64 * 48 * 4\n"
                             "data = open(sys.argv[3], 'rb').read()\n"
                             "prev = None; out = bytearray()\n"
                             "for k in range(n):\n"
                             "    f = data[k * size:(k + 1) * size]\n"
                             "    cur = [float(c) for c in f] if prev is None else [\n"
                             "        a * p + (1 - a) * c for p, c in zip(prev, f)]\n"
                             "    out += bytes(int(v + 0.5) for v in cur); prev = cur\n"
                             "open(sys.argv[4], 'wb').write(out)\n";
    const std::string expected = dir.File("expected.bgra");
    Tool({"python3", script, "0.5", std::to_string(n), dir.File("frames.bgra"), expected});
    std::ifstream in(expected, std::ios::binary);
    auto blur = Make(L"Motion Blur", 0, 10);
    Set(*blur, L"Opacity", 0.5);
    VideoEffectsInterface chain;
    chain.Append(std::move(blur));
    std::vector<double> times;
    for (int i = 0; i < n; ++i)
        times.push_back(i * 0.1);
    const auto out = Play(chain, frames, times);
    for (int k = 0; k < n; ++k) {
        QImage want(kW, kH, QImage::Format_ARGB32_Premultiplied);
        in.read(reinterpret_cast<char*>(want.bits()), want.sizeInBytes());
        ASSERT_TRUE(in) << "no reference frame " << k;
        EXPECT_LE(MaxDifference(out[k], want), 1) << "frame " << k;
    }
    // The trail is there: the square's old place is grey, not black.
    EXPECT_GT(qRed(out[5].pixel(3 * 4 + 1, 20)), 0);

    // Opacity 0 passes every frame unchanged.
    auto none = Make(L"Motion Blur", 0, 10);
    Set(*none, L"Opacity", 0);
    VideoEffectsInterface plain;
    plain.Append(std::move(none));
    const auto same = Play(plain, frames, times);
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(MaxDifference(same[k], frames[k]), 0);
    // The maximum is 0.995: 1 cannot be reached, so a picture always fades.
    auto top = Make(L"Motion Blur", 0, 10);
    Set(*top, L"Opacity", 1);
    EXPECT_EQ(top->FindParameter(L"Opacity")->ValueAt(0), 0.995);
}

TEST(TimeEffects, MotionBlurAtItsHighestOpacityFadesToExactlyTheNewPicture) {
    // A cut between two still pictures: the trail of the old one falls away to nothing, in
    // either direction, and the output then stays the new picture. At 0.995 the exact blend is
    // within half a level after 1,244 frames.
    struct Cut {
        uint32_t from, to;
    };
    for (const Cut cut : {Cut{0xFFFFFFFFu, 0xFF000000u}, Cut{0xFF000000u, 0xFFFFFFFFu},
                          Cut{0xFF204080u, 0xFFF0C010u}}) {
        auto blur = Make(L"Motion Blur", 0, 1000);
        Set(*blur, L"Opacity", 0.995);
        auto* effect = static_cast<VideoEffect*>(blur.get());
        effect->Reset(8, 8);
        RenderOnce(*effect, Solid(8, 8, cut.from), 0);
        const QImage target = Solid(8, 8, cut.to);
        int exactFrom = -1;
        QImage out;
        for (int n = 1; n <= 1600; ++n) {
            out = RenderOnce(*effect, target, n / 30.0);
            const int difference = MaxDifference(out, target);
            if (difference == 0 && exactFrom < 0) exactFrom = n;
            if (difference != 0) exactFrom = -1;
        }
        EXPECT_GT(exactFrom, 1000) << std::hex << cut.from; // a real trail, not a cut
        EXPECT_LE(exactFrom, 1400) << std::hex << cut.from;
        EXPECT_EQ(MaxDifference(out, target), 0) << std::hex << cut.from;
        // Dropped: the next frame passes unchanged; one of another size is covered by the
        // trail stretched to it.
        effect->ReleaseResources();
        const QImage old = Solid(8, 8, cut.from);
        EXPECT_EQ(MaxDifference(RenderOnce(*effect, old, 0), old), 0);
        EXPECT_LE(
            MaxDifference(RenderOnce(*effect, Solid(16, 8, cut.to), 0), Solid(16, 8, cut.from)), 2);
    }
}

TEST(TimeEffects, StrobeFollowsTheBeat) {
    // Frames of distinct opaque colours so that each output tells which capture it shows.
    std::vector<QImage> frames;
    for (int i = 0; i < 40; ++i)
        frames.push_back(Solid(8, 8, 0xFF000000u | uint32_t(i + 1)));
    std::vector<double> times;
    for (int i = 0; i < 40; ++i)
        times.push_back(i / 40.0); // 40 frames a second
    // Defaults: 240 BPM, On 20 %: a capture every 0.25 s shown for 0.05 s.
    VideoEffectsInterface chain;
    chain.Append(Make(L"Strobe", 0, 10));
    auto out = Play(chain, frames, times);
    for (int i = 0; i < 40; ++i) {
        const int phase = i % 10; // 10 frames a period
        if (phase == 2) continue; // 0.05 s after the capture: the end of the flash, to rounding
        const uint32_t want = phase < 2 ? 0xFF000000u | uint32_t(i - phase + 1) : 0u;
        EXPECT_EQ(out[i].pixel(3, 3), want) << "frame " << i;
    }
    // On 100 % shows each capture for the whole period.
    auto always = Make(L"Strobe", 0, 10);
    Set(*always, L"On", 100);
    VideoEffectsInterface full;
    full.Append(std::move(always));
    out = Play(full, frames, times);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(out[i].pixel(3, 3), 0xFF000000u | uint32_t(i - i % 10 + 1)) << "frame " << i;

    // Fades, on an opaque white capture (so the alpha is the opacity): 60 BPM, On 100 %.
    struct Case {
        double fadeIn, fadeOut, t;
        int alpha;
    };
    for (const Case& c : {Case{100, 100, 0.25, 64}, Case{100, 100, 0.5, 128},
                          Case{100, 100, 0.75, 64}, Case{100, 100, 0.1, 26}, Case{0, 25, 0.5, 255},
                          Case{0, 25, 0.8, 204}, Case{0, 25, 0.95, 51}, Case{0, 25, 0.7, 255}}) {
        auto strobe = Make(L"Strobe", 0, 10);
        Set(*strobe, L"Pulse Rate", 60);
        Set(*strobe, L"On", 100);
        Set(*strobe, L"Fade In", c.fadeIn);
        Set(*strobe, L"Fade Out", c.fadeOut);
        auto* s = static_cast<VideoEffect*>(strobe.get());
        s->Reset(8, 8);
        RenderOnce(*s, Solid(8, 8, 0xFFFFFFFFu), 0); // the capture
        const QImage shown = RenderOnce(*s, Solid(8, 8, 0xFF000000u), c.t);
        EXPECT_NEAR(qAlpha(shown.pixel(1, 1)), c.alpha, 1)
            << c.fadeIn << " " << c.fadeOut << " at " << c.t;
    }

    // A jump backwards captures at once; a reset forgets the last capture.
    auto strobe = Make(L"Strobe", 0, 100);
    auto* s = static_cast<VideoEffect*>(strobe.get());
    s->Reset(8, 8);
    RenderOnce(*s, frames[0], 5.0);
    EXPECT_EQ(RenderOnce(*s, frames[1], 5.01).pixel(0, 0), frames[0].pixel(0, 0));
    EXPECT_EQ(RenderOnce(*s, frames[2], 4.0).pixel(0, 0), frames[2].pixel(0, 0));
    EXPECT_EQ(RenderOnce(*s, frames[3], 4.1).pixel(0, 0), 0u); // off until 4.25
    s->Reset(8, 8);
    EXPECT_EQ(RenderOnce(*s, frames[4], 4.1).pixel(0, 0), frames[4].pixel(0, 0));
}

TEST(TimeEffects, ParametersAndDemonstrations) {
    struct Row {
        const wchar_t* effect;
        const wchar_t* parameter;
        double minimum, maximum, def;
        const wchar_t* unit;
    };
    for (const Row& r :
         {Row{L"Motion Blur", L"Opacity", 0, 0.995, 0.8, L""},
          Row{L"Strobe", L"Pulse Rate", 1, 2000, 240, L"BPM"},
          Row{L"Strobe", L"On", 1, 100, 20, L"%"}, Row{L"Strobe", L"Fade In", 0, 100, 0, L"%"},
          Row{L"Strobe", L"Fade Out", 0, 100, 0, L"%"}}) {
        auto e = Make(r.effect, 0, 1);
        Param::Parameter* p = e->FindParameter(r.parameter);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetNumber(Param::InfoMinimum), r.minimum);
        EXPECT_EQ(p->GetNumber(Param::InfoMaximum), r.maximum);
        EXPECT_EQ(p->ValueAt(0), r.def);
        EXPECT_EQ(p->GetText(Param::InfoUnit), r.unit);
    }
    EXPECT_EQ(Make(L"Freeze Frame", 0, 1)->ParameterCount(), 0);
    EXPECT_EQ(Make(L"Strobe", 0, 1)->GetParameter(1)->Name(), L"On");

    auto blur = Make(L"Motion Blur", 0, 1);
    EXPECT_TRUE(static_cast<VideoEffect*>(blur.get())->SetDemo());
    Param::Parameter* opacity = blur->FindParameter(L"Opacity");
    EXPECT_TRUE(opacity->Varying());
    EXPECT_NEAR(opacity->ValueAt(0.5), 0.9, 1e-9);
    EXPECT_NEAR(opacity->ValueAt(1), 0, 1e-9);
    auto strobe = Make(L"Strobe", 0, 1);
    EXPECT_TRUE(static_cast<VideoEffect*>(strobe.get())->SetDemo());
    EXPECT_EQ(strobe->FindParameter(L"Pulse Rate")->ValueAt(0.7), 500);
    EXPECT_EQ(strobe->FindParameter(L"On")->ValueAt(0), 50);
    EXPECT_EQ(strobe->FindParameter(L"Fade Out")->ValueAt(0), 25);
    EXPECT_FALSE(strobe->FindParameter(L"On")->Varying());
    EXPECT_FALSE(static_cast<VideoEffect*>(Make(L"Freeze Frame", 0, 1).get())->SetDemo());
    // The demonstration trail drifts: a second frame shows the first one shifted.
    auto demo = Make(L"Motion Blur", 0, 1);
    auto* d = static_cast<VideoEffect*>(demo.get());
    d->SetDemo();
    QImage first = Solid(16, 4, 0);
    for (int y = 0; y < 4; ++y)
        first.setPixel(8, y, 0xFFFFFFFFu);
    RenderOnce(*d, first, 0.5);
    const QImage second = RenderOnce(*d, Solid(16, 4, 0), 0.5);
    EXPECT_GT(qAlpha(second.pixel(4, 1)), 200);
    EXPECT_EQ(qAlpha(second.pixel(8, 1)), 0);
}
