// The video opener: the order the readers are tried in from every start and with the movie
// reader preferred, fall-backs past readers whose libraries are missing or that cannot open the
// file, the caller's kind left alone when nothing opens; and a real file made by ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiofile/video.h"
#include "backends/videoopener.h"
#include "fixtures.h"

namespace {

class FakeReader : public Bvid::VideoFile {
public:
    FakeReader(int kind, bool opens, std::vector<int>& released)
        : kind_(kind), opens_(opens), released_(released) {}
    void Release() noexcept override {
        released_.push_back(kind_);
        delete this;
    }
    const wchar_t* Name() const override { return L"Fake"; }
    int Open(const wchar_t*, int) override { return opens_ ? 0 : Berr::NoReader; }
    int ReadFrame(Bvid::Frame*) override { return 0; }
    int Seek(double) override { return 0; }
    int Close() override { return 0; }
    double Duration() const override { return 1; }
    Bvid::Format* Format() override { return nullptr; }
    int kind_;

private:
    bool opens_;
    std::vector<int>& released_;
};

// Per kind: 'm' libraries missing (null), 'f' opens nothing, 'o' opens the file.
struct Opening {
    std::string readers; // kinds 1, 2, 3
    std::vector<int> made, released;
    VideoReaderFactory Factory() {
        return [this](int kind) -> Bvid::VideoFile* {
            made.push_back(kind);
            const char c = readers[kind - 1];
            if (c == 'm') return nullptr;
            return new FakeReader(kind, c == 'o', released);
        };
    }
};

} // namespace

TEST(VideoOpener, OrderFromEveryStartAndFallBacks) {
    struct Case {
        int kind;
        bool qtFirst;
        const char* readers;
        std::vector<int> tried;
        int opened; // 0: none
    } cases[] = {
        {0, false, "ooo", {1}, 1},
        {0, false, "fof", {1, 2}, 2},    // only FFmpeg opens: the section's kind becomes 2
        {2, false, "ffo", {2, 1, 3}, 3}, // from 2: FFmpeg, media services, movie reader
        {0, true, "ffo", {3}, 3},        // the movie reader first
        {0, true, "ofm", {3, 1}, 1},     // then media services, then FFmpeg
        {0, true, "fof", {3, 1, 2}, 2},  //
        {3, false, "mof", {3, 1, 2}, 2}, // a stored kind wins over the option
        {1, true, "fmo", {1, 2, 3}, 3},  // FFmpeg libraries missing: skipped silently
        {0, false, "fff", {1, 2, 3}, 0}, // nothing opens
        {2, false, "mmm", {2, 1, 3}, 0}, // nothing installed
    };
    for (const Case& c : cases) {
        Opening o{c.readers, {}, {}};
        int kind = c.kind;
        Bvid::VideoFile* reader = OpenVideoFile(L"/clips/a.mp4", kind, o.Factory(), c.qtFirst);
        const std::string what = std::to_string(c.kind) + (c.qtFirst ? " qt " : " ") + c.readers;
        EXPECT_EQ(o.made, c.tried) << what;
        if (c.opened == 0) {
            EXPECT_EQ(reader, nullptr) << what;
            EXPECT_EQ(kind, c.kind) << what; // the caller's kind stays
        } else {
            ASSERT_NE(reader, nullptr) << what;
            EXPECT_EQ(static_cast<FakeReader*>(reader)->kind_, c.opened) << what;
            EXPECT_EQ(kind, c.opened) << what;
            reader->Release();
        }
        // Every reader made is released except the one handed out (released just above).
        size_t made = 0;
        for (int k : o.made)
            if (c.readers[k - 1] != 'm') ++made;
        EXPECT_EQ(o.released.size(), made) << what;
    }
    // A throwing reader counts as one that failed.
    int kind = 0;
    std::vector<int> released;
    Bvid::VideoFile* reader = OpenVideoFile(
        L"x", kind,
        [&](int k) -> Bvid::VideoFile* {
            if (k == 1) throw Berr::Exception(Berr::OutOfMemory);
            return new FakeReader(k, true, released);
        },
        false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(kind, 2);
    reader->Release();
}

TEST(VideoOpener, RealFileOpensAndAMissingOneLeavesTheKind) {
    fixtures::TempDir dir;
    const auto clip = dir / "clip.mp4";
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()}),
              0);
    int kind = 0;
    Bbase::Owned<Bvid::VideoFile> reader(OpenVideoFile(fixtures::W(clip), kind));
    ASSERT_TRUE(reader);
    EXPECT_EQ(kind, QuickTimeFirst().load() ? 3 : 1);
    EXPECT_EQ(reader->Format()->Width(), 160);
    EXPECT_NEAR(reader->Format()->FrameRate(), 25.0, 0.01);
    int missing = 2;
    EXPECT_EQ(OpenVideoFile(fixtures::W(dir / "none.mp4"), missing), nullptr);
    EXPECT_EQ(missing, 2);
}
