/*
 * Exercises the rate conversion from three sides: as a stage reading from a source, as a converter
 * fed block by block, and through the pushing wrapper. An in-memory source stands at the head of
 * each chain, and small helpers build a stage and read it to its end, giving a reference that the
 * other routes must reproduce. Comparisons between our own routes are exact or within float
 * rounding, while filter quality is judged by error limits in decibels, partly against the
 * external sox tool. In both styles the order matters: a source before the first read, and a
 * block's output collected before the next block goes in.
 */
#include "streams/resampler.h"

#include "platform/base/berr.h"
#include "platform/threads/pool.h"
#include "testsupport/support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Head of a chain serving interleaved frames from memory, at most `maxRead` frames a read.
class Samples : public Bfx::Transform {
public:
    // The inherited channel count and rate are set here because Read divides by the channel count
    // and Seek multiplies by the rate. The default limit of 1 << 30 frames in effect leaves reads
    // uncapped; a small limit makes the source return short reads well before its end.
    Samples(std::vector<float> frames, int channels, int rate, int maxRead = 1 << 30)
        : frames_(std::move(frames)), maxRead_(maxRead) {
        channels_ = channels;
        rate_ = rate;
    }
    int Read(float* buffer, int n) override {
        // Checked before anything is copied, so a failing read leaves both the position and the
        // caller's buffer alone.
        if (fail_) return -Berr::ReadError;
        // The vector counts floats, not frames: 200 floats in 2 channels are 100 frames. Floats
        // left over after the last whole frame are not served.
        const int total = static_cast<int>(frames_.size()) / channels_;
        // At the end total - pos_ is 0, so the read returns 0, which is how the stage learns that
        // the input is over.
        n = std::min({n, total - pos_, maxRead_});
        std::copy_n(frames_.begin() + static_cast<long>(pos_) * channels_, n * channels_, buffer);
        pos_ += n;
        return n;
    }
    void Rewind() override { pos_ = 0; }
    bool Seek(double seconds) override {
        pos_ = static_cast<int>(seconds * rate_);
        return true;
    }
    void ReleaseChain() override { Release(); }
    // Public so that a test can make the source fail after the stage has accepted it.
    bool fail_ = false;

private:
    std::vector<float> frames_;
    int maxRead_;
    int pos_ = 0;
};

std::vector<float> Sines(int frames, int rate, std::initializer_list<double> hz, double gain) {
    std::vector<float> v(frames);
    for (int i = 0; i < frames; ++i) {
        double s = 0;
        for (double f : hz)
            s += std::sin(2 * kPi * f * i / rate + f * 1e-3);
        v[i] = static_cast<float>(gain * s);
    }
    return v;
}

// Reads the stage to its end in blocks of `block` frames.
std::vector<float> Drain(Bfx::Transform& stage, int block = 4096) {
    // The buffer takes its width from the stage, which has 0 channels until a source is set, so
    // the source must be in place before this is called.
    std::vector<float> out, buf(static_cast<size_t>(block) * stage.Channels());
    for (;;) {
        const int got = stage.Read(buf.data(), block);
        // A negative result is reported as a test failure here, and the next line then leaves the
        // loop, so an error cannot make it spin.
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(got) * stage.Channels());
    }
    return out;
}

std::vector<float> Convert(const std::vector<float>& in, int channels, int from, int to,
                           int chunk = 4096) {
    // The stage is given a pointer to this local source, so it is drained before the function
    // returns; being declared later, the stage is also destroyed first.
    Samples source(in, channels, from);
    auto stage = TransformPolyphaseResample::CreateForRates(from, to, chunk);
    EXPECT_TRUE(stage->SetSource(&source));
    return Drain(*stage);
}

// Amplitude ratio in decibels. The floor of 1e-30 turns a perfect zero into -600 dB instead of
// minus infinity.
double Db(double v) {
    return 20 * std::log10(std::max(v, 1e-30));
}

using testsupport::TempDir;

// Bare samples in the machine's byte order with no header, so whoever reads the file must be told
// its format.
void WriteFloats(const std::filesystem::path& p, const std::vector<float>& v) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<long>(v.size() * sizeof(float)));
}

// A missing or empty file gives an empty vector, and trailing bytes short of a whole float are
// dropped by the integer division.
std::vector<float> ReadFloats(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> v(bytes.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// Hands the signal to sox through files in the temporary directory and reads the result back. An
// empty vector stands for a run that did not work, which the caller turns into a skipped test.
std::vector<float> SoxRate(const TempDir& dir, const std::vector<float>& in, int from, int to) {
    WriteFloats(dir / "in.f32", in);
    // Headerless files say nothing about themselves, so this description is given twice, before
    // the input name and before the output name. The input needs its sample rate as well.
    const std::vector<std::string> raw = {"-t", "raw", "-e", "floating-point",
                                          "-b", "32",  "-c", "1"};
    std::vector<std::string> args = {"sox"};
    args.insert(args.end(), raw.begin(), raw.end());
    args.insert(args.end(), {"-r", std::to_string(from), (dir / "in.f32").string()});
    args.insert(args.end(), raw.begin(), raw.end());
    args.insert(args.end(), {(dir / "out.f32").string(), "rate", "-v", "-L", std::to_string(to)});
    if (testsupport::Tool(args) != 0) return {};
    return ReadFloats(dir / "out.f32");
}

} // namespace

// The number of phases is the output rate after reducing the ratio: 48000 / 44100 divides by 300
// to 160 / 147, and the reverse needs 147. 44101 and 44100 share no factor, so that pair would
// need 44101 phases, over the limit of 2000.
TEST(PolyphaseResample, ConverterChoiceFollowsTheReducedRatio) {
    struct Case {
        int from, to;
        double factor; // > 0: made by factor
        int chunk;
        bool fixed;
        int chunkAfter;
    } cases[] = {
        {44100, 48000, 0, 100, true, 576},   // 160 phases, chunk raised to 3 x 192
        {48000, 44100, 0, 8192, true, 8192}, // 147 phases
        {44100, 44101, 0, 100, false, 384},  // 44101 phases: arbitrary, 3 x 128
        {0, 0, 1.5, 100, false, 384},
    };
    for (const auto& c : cases) {
        // The case made by factor has no input rate of its own, but the source still needs one,
        // hence the 44100.
        Samples source(std::vector<float>(200, 0.0f), 2, c.from ? c.from : 44100);
        auto stage = c.factor > 0
                         ? TransformPolyphaseResample::CreateForFactor(c.factor, c.chunk)
                         : TransformPolyphaseResample::CreateForRates(c.from, c.to, c.chunk);
        EXPECT_EQ(stage->Channels(), 0); // nothing until a source is set
        ASSERT_TRUE(stage->SetSource(&source));
        const PolyphaseChannels* conv = stage->Converter();
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->Channels(), 2);
        EXPECT_EQ(conv->UsesFixedRatio(), c.fixed) << c.from << "->" << c.to;
        EXPECT_EQ(conv->Chunk(), c.chunkAfter) << c.from << "->" << c.to;
    }
}

// The rate is truncated after adding 0.5, so a product such as 44100 x (48000 / 44100) still gives
// 48000 if floating point lands slightly below it.
TEST(PolyphaseResample, RateFollowsTheSourceAndTheFactor) {
    Samples source(std::vector<float>(10), 1, 44100);
    auto half = TransformPolyphaseResample::CreateForFactor(0.5, 1024);
    half->SetSource(&source);
    EXPECT_EQ(half->Rate(), 22050);
    auto up = TransformPolyphaseResample::CreateForRates(44100, 48000, 1024);
    up->SetSource(&source);
    EXPECT_EQ(up->Rate(), 48000);
}

TEST(PolyphaseResample, TailComesOutOnceAfterTheSourceEnds) {
    const int frames = 1000;
    const auto in = Sines(frames, 44100, {440}, 0.5);
    Samples source(in, 1, 44100);
    auto stage = TransformPolyphaseResample::CreateForRates(44100, 48000, 4096);
    ASSERT_TRUE(stage->SetSource(&source));
    // One refill takes the whole source; all but the last half filter of it comes out.
    std::vector<float> out(2000);
    // The filter needs 192 input samples ahead of an output, so about (1000 - 192) x 160 / 147, or
    // 879, frames exist before the flush. Asking for 800 therefore stays short of the end of the
    // source.
    const int first = stage->Read(out.data(), 800);
    ASSERT_EQ(first, 800);
    // Frames delivered plus frames converted but still waiting in the converter: everything
    // produced before the tail is flushed.
    const int held = first + stage->Converter()->Pending();
    // Output k sits at input position k x 147 / 160 and exists while that is below 1000. The last
    // is k = 1088 at 999.6, so there are 1089 frames, which is 1088.4 rounded up.
    const int expected = static_cast<int>(std::ceil(frames * 48000.0 / 44100));
    EXPECT_LT(held, expected);
    // The next read empties that and reaches the end of the source: the tail (the filter run
    // over half its length of silence) arrives, and after it nothing.
    const int second = stage->Read(out.data() + first, 2000 - first);
    EXPECT_EQ(first + second, expected);
    // Asked twice because a tail flushed again, or a stream that restarted after its end, could
    // show up on a later read.
    EXPECT_EQ(stage->Read(out.data(), 100), 0);
    EXPECT_EQ(stage->Read(out.data(), 100), 0);
    // The tail carries the end of the signal: the last outputs before the edge follow the sine.
    const int k = expected - 60;
    // k is 1029, at input position 945.4, so the filter reaches beyond the last input sample into
    // silence. The 0.44 is the phase Sines gives 440 Hz, and the tolerance leaves room for the
    // effect of the signal's abrupt end.
    EXPECT_NEAR(out[k], 0.5 * std::sin(2 * kPi * 440 * (k * 44100.0 / 48000) / 44100 + 0.44), 2e-3);

    // Rewind starts the stream again from silent history.
    stage->Rewind();
    std::vector<float> again(2000);
    int n = 0;
    // Reads of 100 frames instead of the earlier 800 and 1200, so the exact comparison below also
    // covers a different split. The buffer of 2000 leaves room for a full request after the 1089
    // expected frames.
    for (int got; (got = stage->Read(again.data() + n, 100)) > 0;)
        n += got;
    EXPECT_EQ(n, expected);
    for (int i = 0; i < expected; ++i)
        ASSERT_EQ(again[i], out[i]) << i;
}

TEST(PolyphaseResample, OutputDoesNotDependOnReadSizes) {
    const auto in = Sines(30000, 48000, {1000, 7000}, 0.3);
    const auto whole = Convert(in, 1, 48000, 44100);
    // Source reads of 333 frames and a chunk of 1000 make the stage's refills fall elsewhere than
    // in the reference, which uses uncapped reads and a chunk of 4096.
    Samples source(in, 1, 48000, 333);
    auto stage = TransformPolyphaseResample::CreateForRates(48000, 44100, 1000);
    ASSERT_TRUE(stage->SetSource(&source));
    std::vector<float> pieces, buf(777);
    // The request varies between 1 and 777 frames, never more than the buffer holds. It starts 1,
    // 2, 4, 8, because each size is one more than the total read so far, until that total passes
    // 776 and wraps.
    for (int got; (got = stage->Read(buf.data(), 1 + static_cast<int>(pieces.size()) % 777)) > 0;)
        pieces.insert(pieces.end(), buf.begin(), buf.begin() + got);
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(pieces[i], whole[i]) << i;
}

TEST(PolyphaseResample, SixChannelsAt192kHzWithALargeChunk) {
    // 50000 frames x 6 channels is more than the stage's default input block holds.
    const int frames = 120000, channels = 6;
    // One signal at six gains, from 1/6 to 6/6, so swapped or mixed channels show as a wrong
    // level.
    std::vector<float> mono = Sines(frames, 192000, {1000}, 0.5);
    std::vector<float> in(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            in[static_cast<size_t>(i) * channels + c] = mono[i] * (c + 1) / 6.0f;
    Samples source(in, channels, 192000);
    auto stage = TransformPolyphaseResample::CreateForRates(192000, 176400, 50000);
    ASSERT_TRUE(stage->SetSource(&source));
    const auto out = Drain(*stage, 20000);
    // The reference is scaled after conversion while the channels were scaled before it. The two
    // round differently, which is why the comparison below allows 1e-6 instead of demanding
    // equality.
    const auto ref = Convert(mono, 1, 192000, 176400, 50000);
    ASSERT_EQ(out.size(), ref.size() * channels);
    for (size_t i = 0; i < ref.size(); i += 7)
        for (int c = 0; c < channels; ++c)
            ASSERT_NEAR(out[i * channels + c], ref[i] * (c + 1) / 6.0f, 1e-6) << i << " " << c;
}

TEST(PolyphaseResample, EachChannelGivesWhatItGivesAloneHoweverTheChannelsAreGrouped) {
    // Six different channels, by rates (each group its own working memory over one filter
    // bank) and by a speed factor (one table every group reads), converted on the calling
    // thread, in groups side by side on the pool, and one channel a group: each channel comes
    // out exactly as it does converted on its own, so no group reads or writes another's
    // channel, and the grouping never shows in the result.
    const int frames = 30000, channels = 6;
    std::vector<std::vector<float>> alone;
    std::vector<float> in(static_cast<size_t>(frames) * channels);
    for (int c = 0; c < channels; ++c) {
        // Tones 1700 Hz apart, from 300 to 8800 Hz, and rising gains make every channel distinct,
        // so data leaking from one channel into another cannot pass unnoticed.
        alone.push_back(Sines(frames, 48000, {300.0 + 1700 * c}, 0.1 * (c + 1)));
        for (int i = 0; i < frames; ++i)
            in[static_cast<size_t>(i) * channels + c] = alone.back()[i];
    }
    struct Kind {
        int rate;
        double factor;
    };
    // A rate of 0 selects conversion by factor. In the first kind the factor is the ratio of the
    // two rates, as Init expects alongside an input rate.
    for (const Kind kind : {Kind{48000, 44100.0 / 48000}, Kind{0, 0.8731}}) {
        std::vector<std::vector<float>> ref;
        for (int c = 0; c < channels; ++c) {
            Samples one(alone[static_cast<size_t>(c)], 1, 48000, 5000);
            auto single = kind.rate
                              ? TransformPolyphaseResample::CreateForRates(48000, 44100, 12000)
                              : TransformPolyphaseResample::CreateForFactor(kind.factor, 12000);
            ASSERT_TRUE(single->SetSource(&one));
            ref.push_back(Drain(*single, 3000));
        }
        // Six channels divide evenly by each of these counts; 1 keeps the work on the calling
        // thread and 6 leaves one channel to a group.
        for (int groups : {1, 2, 3, 6}) {
            PolyphaseChannels conv;
            ASSERT_TRUE(conv.Init(kind.rate, kind.factor, channels, 12000));
            std::vector<float> out, buf;
            int pos = 0;
            for (;;) {
                // Room shrinks by the history the converter retains, so it has to be asked for
                // before every block. Once the input is used up take becomes 0, which tells
                // Process to flush the tail.
                const int take = std::min({5000, conv.Room(), frames - pos});
                const int made =
                    conv.Process(in.data() + static_cast<size_t>(pos) * channels, take, groups);
                ASSERT_GE(made, 0);
                if (take > 0) {
                    EXPECT_EQ(conv.LastGroups(), groups);
                }
                pos += take;
                // The first call with 0 frames may still return the tail, so the loop ends only
                // when a call with no input also produces nothing.
                if (made == 0 && take == 0) break;
                buf.resize(static_cast<size_t>(made) * channels);
                // Must come before the next Process, which discards output not yet collected.
                conv.Collect(made, buf.data());
                out.insert(out.end(), buf.begin(), buf.end());
            }
            for (int c = 0; c < channels; ++c) {
                const auto& r = ref[static_cast<size_t>(c)];
                ASSERT_EQ(out.size(), r.size() * channels) << groups;
                for (size_t i = 0; i < r.size(); ++i) {
                    ASSERT_EQ(out[i * channels + static_cast<size_t>(c)], r[i])
                        << kind.rate << " groups " << groups << " channel " << c << " at " << i;
                }
            }
        }
    }
}

namespace {
// Threads of this process now ("Threads" of /proc/self/status).
long ProcessThreads() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    // Reached where the status file or its line is missing; the -1 then fails the caller's check
    // for a positive count, so the limits are not tested against a meaningless number.
    return -1;
}
} // namespace

TEST(PolyphaseResample, ManyStreamsAtOnceStartNoThreadsOfTheirOwn) {
    // Hundreds of converting streams alive and read at once, as the sections of many tracks
    // are during a fuse: the threads are the shared pool's, however many streams there are.
    // A heavy block (eight channels, a long filter) takes the pool's workers side by side.
    const int streams = 120;
    // Held by pointer so that each source keeps its address while the vector grows, since the
    // stages refer to them. Declared before the stages, the sources also outlive them.
    std::vector<std::unique_ptr<Samples>> sources;
    std::vector<std::unique_ptr<TransformPolyphaseResample>> stages;
    std::vector<float> buf(8 * 4096);
    // Taken before any stream exists. The pool may or may not be running already, so the later
    // checks allow for its workers on top of this count instead of expecting an exact number.
    const long before = ProcessThreads();
    ASSERT_GT(before, 0);
    // 40 of the streams have eight channels and 80 have two, and conversion by factor alternates
    // with conversion by rates. At factor 0.3 the 60000 input frames give about 18000, enough for
    // two full reads of 4096.
    for (int i = 0; i < streams; ++i) {
        const int channels = i % 3 == 0 ? 8 : 2;
        sources.push_back(std::make_unique<Samples>(
            std::vector<float>(static_cast<size_t>(channels) * 60000, 0.25f), channels, 48000));
        stages.push_back(i % 2 ? TransformPolyphaseResample::CreateForRates(48000, 44100, 11025)
                               : TransformPolyphaseResample::CreateForFactor(0.3, 8000));
        ASSERT_TRUE(stages.back()->SetSource(sources.back().get()));
        ASSERT_EQ(stages.back()->Read(buf.data(), 4096), 4096);
    }
    EXPECT_LE(ProcessThreads(), before + Threads::Concurrency());
    // Every stream goes on delivering the steady level it was given.
    for (auto& stage : stages) {
        ASSERT_EQ(stage->Read(buf.data(), 4096), 4096);
        // First channel of the last frame read, far past the start, where the silent history would
        // still pull the level down.
        EXPECT_NEAR(buf[4095 * stage->Channels()], 0.25f, 1e-3);
    }
    EXPECT_LE(ProcessThreads(), before + Threads::Concurrency());
}

TEST(PolyphaseResample, NewSourceWithOtherChannelCountRebuildsTheConverter) {
    Samples stereo(std::vector<float>(2000, 0.1f), 2, 44100);
    Samples six(std::vector<float>(6000, 0.2f), 6, 44100);
    auto stage = TransformPolyphaseResample::CreateForRates(44100, 48000, 2048);
    ASSERT_TRUE(stage->SetSource(&stereo));
    EXPECT_EQ(stage->Converter()->Channels(), 2);
    ASSERT_TRUE(stage->SetSource(&six));
    EXPECT_EQ(stage->Channels(), 6);
    EXPECT_EQ(stage->Converter()->Channels(), 6);
    const auto out = Drain(*stage);
    ASSERT_EQ(out.size() % 6, 0u);
    // 1000 input frames give 1089 output frames, or 6534 floats, so this looks at float 3267:
    // channel 3 of frame 544, well away from both ends of the signal.
    EXPECT_NEAR(out[out.size() / 2], 0.2f, 1e-4); // steady level passes unchanged
}

TEST(PolyphaseResample, FailuresReachTheReader) {
    Samples source(std::vector<float>(100), 1, 44100);
    auto stage = TransformPolyphaseResample::CreateForRates(44100, 48000, 1024);
    ASSERT_TRUE(stage->SetSource(&source));
    // Set after the source was accepted, so the error arises in the refill and must travel through
    // Read unchanged.
    source.fail_ = true;
    std::vector<float> buf(100);
    EXPECT_EQ(stage->Read(buf.data(), 100), -Berr::ReadError);

    // Creating the stage succeeds even with an unusable factor, because the converter is built
    // when a source is set. That is where the failure appears, and a later Read returns an error
    // instead of converting.
    auto bad = TransformPolyphaseResample::CreateForFactor(0.0, 1024);
    Samples other(std::vector<float>(100), 1, 44100);
    EXPECT_FALSE(bad->SetSource(&other));
    EXPECT_EQ(bad->Read(buf.data(), 100), -Berr::Unknown);

    // The pushing form builds its converter in the constructor, so a bad factor surfaces there as
    // an exception.
    EXPECT_THROW(Resampler(0, -1.0, 2, 1024), Berr::Error);
}

TEST(Resampler, PushedBlocksGiveTheStagesOutput) {
    const auto mono = Sines(20000, 44100, {500, 3000}, 0.4);
    std::vector<float> stereo(mono.size() * 2);
    // The right channel is the left one negated, so exchanged channels would show as a flipped
    // sign.
    for (size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = mono[i];
        stereo[2 * i + 1] = -mono[i];
    }
    Resampler r(44100, 48000.0 / 44100, 2, 4096);
    std::vector<float> out, buf(2 * 8192);
    for (size_t pos = 0; pos < mono.size(); pos += 1000) {
        r.Feed(stereo.data() + 2 * pos,
               static_cast<int>(std::min<size_t>(1000, mono.size() - pos)));
        // Wait comes between Feed and Collect because it tells how many frames the block produced,
        // and Collect copies the frames of the last Wait.
        const int got = r.Wait();
        ASSERT_GE(got, 0);
        r.Collect(buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * got);
    }
    r.Feed(nullptr, 0); // the end: flush the tail
    const int tail = r.Wait();
    r.Collect(buf.data());
    out.insert(out.end(), buf.begin(), buf.begin() + 2 * tail);

    const auto ref = Convert(mono, 1, 44100, 48000);
    ASSERT_EQ(out.size(), 2 * ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_FLOAT_EQ(out[2 * i], ref[i]) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], -ref[i]) << i;
    }
}

TEST(PolyphaseResample, MatchesSoxVeryHighQualityLinearPhase) {
    TempDir dir;
    struct Case {
        int from, to;
    } cases[] = {{48000, 44100}, {44100, 48000}};
    for (const auto& c : cases) {
        // One second of signal. The highest tone, 15000 Hz, lies well below half of either rate,
        // so both filters should pass all five tones and differ little.
        const auto in = Sines(c.from, c.from, {100, 1000, 4567, 9000, 15000}, 0.15);
        const auto sox = SoxRate(dir, in, c.from, c.to);
        // Without a sox result there is nothing to compare with, so the whole test ends here as
        // skipped, not failed.
        if (sox.empty()) GTEST_SKIP() << "sox is not available";
        const auto ours = Convert(in, 1, c.from, c.to);
        ASSERT_NEAR(static_cast<double>(ours.size()), static_cast<double>(sox.size()), 2.0);
        // Compare away from the ends, where both filters see the signal's start and stop.
        const int from = 1000, to = static_cast<int>(std::min(ours.size(), sox.size())) - 1000;
        double diff = 0;
        for (int i = from; i < to; ++i)
            diff += (ours[i] - sox[i]) * (ours[i] - sox[i]);
        // Measured against full scale 1.0, not against the signal: the RMS difference must stay
        // below about 3.2e-4.
        EXPECT_LT(Db(std::sqrt(diff / (to - from))), -70) << c.from << "->" << c.to;
        // Cross-correlation peaks at lag 0: no delay between the two.
        int best = 99;
        double bestValue = -1e30;
        // Shifting by up to 5 samples stays inside the sox data, because 1000 samples were left
        // off at both ends.
        for (int lag = -5; lag <= 5; ++lag) {
            double s = 0;
            for (int i = from; i < to; ++i)
                s += ours[i] * sox[i + lag];
            if (s > bestValue) {
                bestValue = s;
                best = lag;
            }
        }
        EXPECT_EQ(best, 0) << c.from << "->" << c.to;
    }
}

TEST(PolyphaseResample, SweepToNyquistLeavesAliasesBelowMinus80dB) {
    // A linear sweep from 20 Hz to 24 kHz at 48 kHz, resampled to 44.1 kHz: while the sweep is
    // above 22.2 kHz everything that comes out is an alias.
    const int rate = 48000, frames = 2 * rate;
    const double f0 = 20, f1 = 24000, seconds = static_cast<double>(frames) / rate;
    std::vector<float> in(frames);
    // The phase is the integral of a frequency rising linearly from f0 to f1, hence the division
    // by 2 x seconds; without the 2 the sweep would end near 48 kHz.
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        in[i] = static_cast<float>(
            0.9 * std::sin(2 * kPi * (f0 * t + (f1 - f0) * t * t / (2 * seconds))));
    }
    const auto out = Convert(in, 1, 48000, 44100);
    // The sweep passes 22200 Hz at 22180 / 23980 x 2, about 1.85 s. That is 150 Hz above half the
    // output rate, leaving the filter a little room to fall off.
    const double tAbove = (22200 - f0) / (f1 - f0) * seconds;
    double peak = 0, passPeak = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const double t = k / 44100.0;
        // The last 10 ms are left out because the sweep stops abruptly, and the broad click this
        // causes is not an alias.
        if (t > tAbove && t < seconds - 0.01)
            peak = std::max(peak, std::fabs(static_cast<double>(out[k])));
        // Between 0.1 and 0.8 s the sweep runs from about 1.2 to 9.6 kHz, well inside the pass
        // band.
        if (t > 0.1 && t < 0.8)
            passPeak = std::max(passPeak, std::fabs(static_cast<double>(out[k])));
    }
    EXPECT_NEAR(passPeak, 0.9, 0.01); // the pass band is untouched
    // Relative to the sweep's amplitude of 0.9, so the largest alias sample must stay below 9e-5.
    EXPECT_LT(Db(peak / 0.9), -80);
}
