// The clipboard effects: Copy, Cut, Paste and Swap in chains on small pictures, Copy then
// Paste against ImageMagick's crop and composite, and a copy of the Original in a fused project.
#include "fixtures.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project_fixture.h"
#include "videofx/clipboard.h"

using namespace vfxtest;

namespace {

std::unique_ptr<Fx::Effect>
Make(const wchar_t* name, std::initializer_list<std::pair<const wchar_t*, double>> settings) {
    auto e = CreateVideoEffect(name, 0, 10);
    EXPECT_NE(e, nullptr);
    for (auto [n, v] : settings)
        Set(*e, n, v);
    return e;
}

// Runs a chain over a copy of `picture` (Back Layer `back`); the composed output and the
// Clipboard's size at the end.
struct Result {
    QImage out;
    QSize clipboard;
};
Result Chain(std::vector<std::unique_ptr<Fx::Effect>> effects, const QImage& picture,
             const QImage* back = nullptr) {
    VideoEffectsInterface chain;
    for (auto& e : effects)
        chain.Append(std::move(e));
    QImage top = picture.copy();
    QImage under = back ? back->copy() : Solid(picture.width(), picture.height(), 0);
    Layers layers(&top, &under);
    chain.RenderEffects(layers, 0);
    Result r;
    r.clipboard = layers.Clipboard() ? layers.Clipboard()->size() : QSize(-1, -1);
    r.out = under;
    layers.DrawOnto(r.out, 1.0f);
    return r;
}

template <class... T> std::vector<std::unique_ptr<Fx::Effect>> List(T... e) {
    std::vector<std::unique_ptr<Fx::Effect>> v;
    (v.push_back(std::move(e)), ...);
    return v;
}

} // namespace

TEST(ClipboardEffects, CopyCutPasteSwap) {
    const QImage picture = Pattern(40, 20);
    // Defaults: the whole frame over itself.
    Result r = Chain(List(Make(L"Copy", {}), Make(L"Paste", {})), picture);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
    EXPECT_EQ(r.clipboard, QSize(40, 20));
    // Left beyond Right: 2 pixels wide; equal edges: nothing to paste.
    EXPECT_EQ(Chain(List(Make(L"Copy", {{L"Left", 0.25}, {L"Right", -0.25}})), picture).clipboard,
              QSize(2, 20));
    EXPECT_EQ(Chain(List(Make(L"Copy", {{L"Top", -0.25}, {L"Bottom", 0.25}})), picture).clipboard,
              QSize(40, 2));
    r = Chain(List(Make(L"Copy", {{L"Left", 0.1}, {L"Right", 0.1}}), Make(L"Invert Alpha", {}),
                   Make(L"Paste", {})),
              picture);
    EXPECT_EQ(r.clipboard, QSize(0, 0)); // a picture of no pixels
    // Swap with that picture draws nothing over the Top Layer and takes the Top Layer.
    r = Chain(List(Make(L"Copy", {{L"Left", 0.1}, {L"Right", 0.1}}), Make(L"Swap", {})), picture);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
    EXPECT_EQ(r.clipboard, QSize(40, 20));
    // Cut leaves a hole the Back Layer shows through; Paste puts the piece back elsewhere.
    const QImage back = Solid(40, 20, 0xFF00FF00u);
    r = Chain(List(Make(L"Cut", {{L"Right", 0}}), Make(L"Paste", {{L"Left", 0}, {L"Right", 0.5}})),
              picture, &back);
    EXPECT_EQ(r.out.pixel(5, 5), 0xFF00FF00u);
    EXPECT_EQ(MaxDifference(r.out.copy(20, 0, 20, 20), picture.copy(0, 0, 20, 20)), 0);
    // Opacity 0 pastes nothing; the piece is stretched to the area.
    r = Chain(List(Make(L"Copy", {{L"Right", 0}}), Make(L"Paste", {{L"Opacity", 0}})), picture);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
    // Copy from the Original after an effect changed the Top Layer.
    r = Chain(
        List(Make(L"Position", {{L"X", 1}}), Make(L"Copy", {{L"Layer", 2}}), Make(L"Paste", {})),
        picture);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
    // Paste or Swap before any Copy: no clipboard; Swap then leaves the Top Layer empty.
    r = Chain(List(Make(L"Paste", {})), picture);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
    r = Chain(List(Make(L"Swap", {})), picture);
    EXPECT_EQ(r.out.pixel(3, 3), 0u);
    EXPECT_EQ(r.clipboard, QSize(40, 20));
    // Two Swaps after a Copy of the Back Layer restore the Top Layer.
    r = Chain(List(Make(L"Copy", {{L"Layer", 1}}), Make(L"Swap", {})), picture, &back);
    EXPECT_EQ(r.out.pixel(3, 3), 0xFF00FF00u);
    r = Chain(List(Make(L"Copy", {{L"Layer", 1}}), Make(L"Swap", {}), Make(L"Swap", {})), picture,
              &back);
    EXPECT_EQ(MaxDifference(r.out, picture), 0);
}

TEST(ClipboardEffects, CopyPasteMatchesImageMagick) {
    if (!HaveTool("ffmpeg") || !HaveTool("convert")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    const std::string path = TestFrame(dir, 320, 240);
    const QImage frame = Load(path);
    ASSERT_FALSE(frame.isNull());
    // Columns 0..80, rows 0..60 onto columns 160..240, rows 120..180 (same size).
    Result r = Chain(
        List(Make(L"Copy", {{L"Right", -0.25}, {L"Bottom", 0.25}}),
             Make(L"Paste", {{L"Left", 0}, {L"Right", 0.25}, {L"Top", 0}, {L"Bottom", -0.25}})),
        frame);
    const std::string out = dir.File("paste.png");
    Convert(Words({path}, "( +clone -crop 80x60+0+0 +repage ) -geometry +160+120 -composite"), out);
    const QImage ref = Load(out);
    ASSERT_EQ(ref.size(), r.out.size());
    EXPECT_LE(MaxDifference(r.out, ref), 1);
}

namespace {

class FusedClipboard : public VideoProjectTest {
protected:
    // A track holding the picture from 0 s; its effect list.
    static VideoEffectsInterface& AddPicture(const std::string& path) {
        Track& track = AddTrack();
        auto section = std::make_unique<ImageSection>(Text::FromUtf8(path));
        auto* list = dynamic_cast<VideoEffectsInterface*>(section->Effects());
        track.InsertSection(std::move(section), 0);
        return *list;
    }
    // The project written to `name` and fused at 0.5 s into a picture.
    QImage Fuse(const std::string& name) {
        const std::string project = dir.File(name + ".Clipmere");
        EXPECT_TRUE(WriteProject(Text::FromUtf8(project)));
        const std::string out = dir.File(name + ".png"), log = dir.File("projtool.log");
        EXPECT_EQ(
            testsupport::Tool({CLIPMERE_PROJTOOL, "fuse", project, out, "--from", "0.5"}, log), 0)
            << ReadText(log);
        return Load(out);
    }
};

} // namespace

// The Original is the section's unprocessed frame: effects that change the working picture in
// place (a filter, a Cut) before a Copy of the Original leave what it copies untouched, so
// pasting it over the whole frame gives the frame as it came from the file.
TEST_F(FusedClipboard, CopyOfTheOriginalIsTheUnprocessedFrame) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const std::string path = dir.File("frame.png");
    ASSERT_EQ(testsupport::Tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x90:rate=1", "-frames:v", "1", path}),
              0);
    AddPicture(path);
    const QImage plain = Fuse("plain");
    ASSERT_FALSE(plain.isNull());

    Clean();
    VideoEffectsInterface& list = AddPicture(path);
    list.Append(Make(L"Invert Colour", {}));
    list.Append(Make(L"Cut", {{L"Right", 0}}));
    const QImage changed = Fuse("changed");
    ASSERT_EQ(changed.size(), plain.size());
    EXPECT_GT(MaxDifference(changed, plain), 100);
    list.Append(Make(L"Copy", {{L"Layer", 2}}));
    list.Append(Make(L"Paste", {}));
    EXPECT_EQ(MaxDifference(Fuse("copied"), plain), 0);
}
