// Caption sections: defaults and label, clone, the project element both ways, the frame stream
// (scroll positions, transparency, stable frames) and the settings dialog's undo step.
#include "captions/captionsection.h"
#include "captions/captionxml.h"
#include "platform/base/text.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/tests/fakes.h"
#include "project/timeline.h"
#include "videofx/videoeffect.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr Ticks OneSecond = 10'000'000;

Span* AddText(Cap& cap, const std::wstring& text, float size = 0.1f) {
    Division* d = cap.Root()->children.empty()
                      ? cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f))
                      : cap.Root()->children.back().get();
    auto s = std::make_unique<Span>();
    s->text = text;
    s->size = size;
    return d->AddSpan(std::move(s));
}

struct Answers {
    int result = 1;
    bool modified = true;
    double seconds = 8;
    uint32_t colour = 0xFF00FF00;
    Cap cap{640, 360};
} answers;

class FakeCaptionDialog : public CaptionOptionsDialog {
public:
    int Run() override { return answers.result; }
    bool Modified() override { return answers.modified; }
    double DisplaySeconds() override { return answers.seconds; }
    uint32_t SectionColour() override { return answers.colour; }
    const Cap& GetCap() override { return answers.cap; }
};

std::unique_ptr<CaptionOptionsDialog> MakeDialog(CaptionSection&) {
    return std::make_unique<FakeCaptionDialog>();
}

// The frame a stream renders at `seconds`.
std::vector<uint32_t> FrameAt(Bvid::VideoFile& stream, double seconds) {
    const int w = stream.Format()->Width(), h = stream.Format()->Height();
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0x12345678);
    Bvid::Frame frame{w * 4, pixels.data()};
    EXPECT_EQ(stream.Seek(seconds), 0);
    EXPECT_EQ(stream.ReadFrame(&frame), 0);
    return pixels;
}

size_t Opaque(const std::vector<uint32_t>& pixels) {
    size_t n = 0;
    for (uint32_t p : pixels)
        n += (p >> 24) != 0;
    return n;
}

class CaptionSectionTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        InstallCaptionSections();
    }
};

} // namespace

TEST_F(CaptionSectionTest, NewSectionsAndTheirLabel) {
    Cap cap(640, 360);
    AddText(cap, L"Line one\nLine two");
    CaptionSection a(cap, 0);
    EXPECT_EQ(a.To(), 5 * OneSecond); // the project's image display time
    EXPECT_EQ(a.From(), 0);
    EXPECT_EQ(a.MediaLength(), CaptionMediaLength);
    EXPECT_EQ(a.Colour(), CaptionColour);
    EXPECT_EQ(a.Name(), L"Line one Line two");
    // Rows and runs join with one space, whatever their texts end or begin with; blanks typed
    // inside a run stay as typed, and none ends the name. Each row is a block of runs.
    const std::wstring x48(48, L'x'), x49(49, L'x');
    struct Case {
        std::vector<std::vector<std::wstring>> rows;
        std::wstring label;
    };
    const Case cases[] = {
        {{{L"Top row\n"}, {L"Bottom row "}}, L"Top row Bottom row"},
        {{{L"Two  blanks"}}, L"Two  blanks"},
        {{{L"a\n\nb"}}, L"a  b"},
        {{{L"x  ", L" y"}}, L"x y"},
        {{{L"x", L"", L"y"}}, L"x y"},
        {{{L" lead", L"mid  dle"}, {L"\n"}, {L"end"}}, L" lead mid  dle end"},
        // The limit skips later runs of the block; folding then shortens what was collected,
        // and the name still ends with "..." for the skipped text.
        {{{x49 + L"\n", L"more"}}, x49 + L" ..."},
        {{{x48 + L"  ", L"more"}}, x48 + L" ..."},
        {{{x49, L"more"}}, x49 + L" ..."},
        {{{x49 + L"\n", L"more"}, {L"next"}}, x49 + L" ..."},
        // Nothing but blanks skipped, or nothing skipped at all: no "...".
        {{{x49 + L"\n", L" \n"}}, x49},
        {{{x49 + L" "}}, x49},
        {{{L"  \n"}, {L" "}}, L""},                   // nothing but blanks
        {{{x48 + L"  "}, {L"more"}}, x48 + L" m..."}, // the next block still starts
    };
    for (const Case& c : cases) {
        Cap rows(640, 360);
        for (const auto& row : c.rows) {
            rows.Root()->AddChild(std::make_unique<Division>(&rows, 1.0f));
            for (const auto& run : row)
                AddText(rows, run);
        }
        EXPECT_EQ(CaptionSection(rows, 0).Name(), c.label) << c.label.size();
    }
    EXPECT_NE(a.Caption().Root(), cap.Root()); // a deep copy
    EXPECT_NE(a.Effects(), nullptr);

    Cap longer(640, 360);
    AddText(longer, std::wstring(60, L'x'));
    CaptionSection b(longer, 2 * OneSecond);
    EXPECT_EQ(b.To(), 2 * OneSecond);
    EXPECT_EQ(b.Name(), std::wstring(50, L'x') + L"...");

    auto copy = b.Clone();
    auto* c = dynamic_cast<CaptionSection*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->To(), 2 * OneSecond);
    EXPECT_EQ(c->Name(), b.Name());
    EXPECT_EQ(c->Caption().Root()->children[0]->spans[0]->text, std::wstring(60, L'x'));
}

TEST_F(CaptionSectionTest, ProjectElementBothWays) {
    Cap cap(1280, 720);
    cap.Scroll = ScrollUp;
    AddText(cap, L"Title")->style = FontBold;
    CaptionSection a(cap, 3 * OneSecond);
    a.SetName(L"stored name");
    a.SetColour(0xFF0000FF);
    pugi::xml_document doc;
    const pugi::xml_node e =
        WrittenElement(a, doc, {{"Type", "Caption"}, {"Width", "1280"}, {"Scroll", "3"}});
    EXPECT_TRUE(e.child("Effects"));
    EXPECT_TRUE(e.child("Div"));

    const auto c = ReadBackAs<CaptionSection>(e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->To(), 3 * OneSecond);
    EXPECT_EQ(c->Colour(), 0xFF0000FFu); // the stored colour is kept
    EXPECT_EQ(c->Name(), L"Title");      // the stored name is replaced by the label
    EXPECT_EQ(c->Caption().Scroll, ScrollUp);
    EXPECT_EQ(c->Caption().Root()->children[0]->spans[0]->style, FontBold);

    // A damaged tree: the reader reports the section as not created.
    pugi::xml_node bad = doc.append_child("Section");
    SetAttribute(bad, "Type", L"Caption");
    SetAttribute(bad, "Name", L"Bad");
    bad.append_child("Div").append_child("Div").parent().append_child("Span");
    EXPECT_EQ(CreateSectionFromXml(bad), nullptr);
    EXPECT_FALSE(host.errors.empty());
}

TEST_F(CaptionSectionTest, StreamFormatAndNoSource) {
    Cap none(0, 0);
    AddText(none, L"x");
    CaptionSection a(none, OneSecond);
    EXPECT_EQ(a.OpenVideoSource(false, 25.0), nullptr);

    Cap cap(320, 180);
    AddText(cap, L"Hello");
    CaptionSection b(cap, 2 * OneSecond);
    Bvid::VideoFile* stream = b.OpenVideoSource(false, 25.0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Format()->Width(), 320);
    EXPECT_EQ(stream->Format()->Height(), 180);
    EXPECT_DOUBLE_EQ(stream->Format()->FrameRate(), 25.0);
    EXPECT_DOUBLE_EQ(stream->Duration(), 2.0);
    EXPECT_FALSE(stream->HasAudio());
    EXPECT_EQ(stream->Open(L"x", 0), Berr::NotSupported);
    // Text is drawn, the rest stays transparent, and the same time gives the same pixels.
    const auto first = FrameAt(*stream, 0.5);
    EXPECT_GT(Opaque(first), 50u);
    EXPECT_LT(Opaque(first), first.size() / 4);
    EXPECT_EQ(first[first.size() - 1], 0u);
    EXPECT_EQ(FrameAt(*stream, 0.5), first);
    // A later change of the caption does not reach the open stream.
    b.EditCaption().Root()->children[0]->spans[0]->text = L"Something else entirely";
    b.CaptionChanged();
    EXPECT_EQ(FrameAt(*stream, 0.5), first);
    EXPECT_EQ(stream->Close(), 0);
    stream->Release();
}

// A caption that is only a coloured block (a root without runs or blocks) fills its picture.
TEST_F(CaptionSectionTest, AnEmptyColouredRootFillsThePicture) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Section Width='64' Height='36' Scroll='0'>"
                                "<Div Style='background-color:#FF0000FF;'/></Section>"));
    Cap cap(1, 1);
    ReadCaptionXml(doc.first_child(), cap);
    CaptionSection section(cap, OneSecond);
    Bvid::VideoFile* stream = section.OpenVideoSource(false, 25.0);
    ASSERT_NE(stream, nullptr);
    const auto pixels = FrameAt(*stream, 0.5);
    EXPECT_EQ(Opaque(pixels), pixels.size());
    EXPECT_EQ(pixels.front(), 0xFF0000FFu);
    EXPECT_EQ(pixels.back(), 0xFF0000FFu);
    stream->Release();
}

// Vertical alignment in the picture a stream renders (what playback and fusing show): a column
// shorter than its neighbour sits at the top, in the middle or at the bottom of the neighbour's
// height; a caption of one block starts at the picture's top whatever its alignment.
TEST_F(CaptionSectionTest, VerticalAlignmentInTheRenderedPicture) {
    // The first and the last row holding an opaque pixel between columns x0 and x1.
    struct Rows {
        int first = -1, last = -1;
    };
    auto rows = [](const std::vector<uint32_t>& pixels, int w, int x0, int x1) {
        Rows r;
        for (int y = 0; y < static_cast<int>(pixels.size()) / w; ++y)
            for (int x = x0; x < x1; ++x)
                if (pixels[static_cast<size_t>(y * w + x)] >> 24) {
                    if (r.first < 0) r.first = y;
                    r.last = y;
                    break;
                }
        return r;
    };
    auto run = [](const std::wstring& text) {
        auto s = std::make_unique<Span>();
        s->text = text;
        s->size = 0.1f;
        return s;
    };
    auto render = [](const Cap& cap) {
        CaptionSection section(cap, OneSecond);
        Bvid::VideoFile* stream = section.OpenVideoSource(false, 25.0);
        EXPECT_NE(stream, nullptr);
        if (!stream) return std::vector<uint32_t>{};
        auto pixels = FrameAt(*stream, 0.5);
        stream->Release();
        return pixels;
    };
    const int W = 200;
    std::map<int, Rows> right;
    Rows left;
    for (const int align : {AlignTop, AlignMiddle, AlignBottom}) {
        Cap cap(W, 200);
        Division* set = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
        Division* a = set->AddChild(std::make_unique<Division>(&cap, 0.5f));
        Division* b = set->AddChild(std::make_unique<Division>(&cap, 0.5f));
        a->AddSpan(run(L"X\nX\nX\nX"));
        b->AddSpan(run(L"X"));
        b->verticalAlign = align;
        const auto pixels = render(cap);
        left = rows(pixels, W, 0, W / 2);
        right[align] = rows(pixels, W, W / 2, W);
        ASSERT_GE(right[align].first, 0) << align;
    }
    const int glyph = right[AlignTop].last - right[AlignTop].first;
    EXPECT_GT(left.last - left.first, 3 * glyph);
    EXPECT_EQ(right[AlignTop].first, left.first);
    EXPECT_EQ(right[AlignBottom].last, left.last);
    EXPECT_NEAR(right[AlignMiddle].first + right[AlignMiddle].last, left.first + left.last, 2);
    // One block: laid out from the top for every alignment.
    for (const int align : {AlignTop, AlignMiddle, AlignBottom}) {
        Cap cap(W, 200);
        Division* only = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
        only->AddSpan(run(L"X"));
        only->verticalAlign = align;
        cap.Root()->verticalAlign = align;
        EXPECT_EQ(rows(render(cap), W, 0, W).first, right[AlignTop].first) << align;
    }
}

TEST_F(CaptionSectionTest, ScrollPositions) {
    for (int scroll : {ScrollLeft, ScrollRight, ScrollUp, ScrollDown}) {
        Cap cap(480, 270);
        cap.Scroll = scroll;
        AddText(cap, L"A line that runs well beyond the width of the picture, and more\nrow 2");
        auto snapshot = std::make_shared<Cap>(1, 1);
        snapshot->Assign(cap);
        StreamCaption stream(snapshot);
        ASSERT_EQ(stream.Setup(4.0, 30.0), 0);
        const CapRect start = stream.Viewport(0.0);
        const CapRect root = stream.Viewport(0.0), half = stream.Viewport(2.0),
                      end = stream.Viewport(4.0);
        (void)root;
        const float W = 480, H = 270;
        if (scroll == ScrollLeft || scroll == ScrollRight) {
            const CapRect mid = half;
            const float content = scroll == ScrollLeft ? end.left : start.left;
            EXPECT_GT(content, W); // no wrapping: wider than the picture
            EXPECT_FLOAT_EQ((scroll == ScrollLeft ? start : end).left, -W);
            EXPECT_NEAR(mid.left, (content + W) * 0.5f - W, 0.01);
            EXPECT_FLOAT_EQ(mid.right - mid.left, W);
            EXPECT_FLOAT_EQ(mid.top, 0);
        } else {
            // The text is shorter than the picture but still travels H + its height.
            const float content = scroll == ScrollUp ? end.top : start.top;
            EXPECT_GT(content, 0);
            EXPECT_LT(content, H);
            EXPECT_FLOAT_EQ((scroll == ScrollUp ? start : end).top, -H);
            EXPECT_NEAR(half.top, (content + H) * 0.5f - H, 0.01);
        }
    }
    // No length: the first position, never a division by zero.
    Cap cap(480, 270);
    cap.Scroll = ScrollLeft;
    AddText(cap, L"x");
    auto snapshot = std::make_shared<Cap>(1, 1);
    snapshot->Assign(cap);
    StreamCaption stream(snapshot);
    ASSERT_EQ(stream.Setup(0.0, 30.0), 0);
    EXPECT_FLOAT_EQ(stream.Viewport(1.0).left, -480);
    EXPECT_FLOAT_EQ(stream.Viewport(std::nan("")).left, -480);
}

TEST_F(CaptionSectionTest, SettingsDialogUndoesInOneStep) {
    host.captionOptions = MakeDialog;
    Track& track = AddTrack();
    Cap cap(640, 360);
    AddText(cap, L"before");
    auto owned = std::make_unique<CaptionSection>(cap, 2 * OneSecond);
    CaptionSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    ClearUndo();
    const Division* oldRoot = s->Caption().Root();

    answers.cap.Assign(Cap(1280, 720));
    answers.cap.Scroll = ScrollLeft;
    AddText(answers.cap, L"after");
    answers.seconds = 4;
    s->ShowOptions();
    EXPECT_EQ(s->To(), 4 * OneSecond);
    EXPECT_EQ(s->Name(), L"after");
    EXPECT_EQ(s->Colour(), 0xFF00FF00u);
    EXPECT_EQ(s->Caption().Width, 1280);
    EXPECT_EQ(s->Caption().Scroll, ScrollLeft);
    EXPECT_EQ(host.undoCaption, L"Caption Settings");

    PerformUndo();
    EXPECT_EQ(s->To(), 2 * OneSecond);
    EXPECT_EQ(s->Name(), L"before");
    EXPECT_EQ(s->Colour(), CaptionColour);
    EXPECT_EQ(s->Caption().Width, 640);
    EXPECT_EQ(s->Caption().Scroll, ScrollNone);
    EXPECT_EQ(s->Caption().Root(), oldRoot); // the very tree, given back
    EXPECT_FALSE(CanUndo());
    // A frame source opened now shows the restored caption.
    Bvid::VideoFile* stream = s->OpenVideoSource(false, 30);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Format()->Width(), 640);
    stream->Release();

    PerformRedo();
    EXPECT_EQ(s->Caption().Root()->children[0]->spans[0]->text, L"after");
    EXPECT_EQ(s->To(), 4 * OneSecond);

    // Nothing changed, or Cancel: no undo step.
    answers.modified = false;
    answers.cap.Assign(s->Caption());
    answers.seconds = 4;
    answers.colour = s->Colour();
    s->ShowOptions();
    answers.result = 2;
    answers.modified = true;
    s->ShowOptions();
    EXPECT_EQ(s->Caption().Root()->children[0]->spans[0]->text, L"after");
}

TEST_F(CaptionSectionTest, TimelinePaintShowsTheTextOnlyInHighDetail) {
    Track& track = AddTrack();
    Cap cap(200, 100);
    AddText(cap, L"WWWW", 0.3f);
    auto owned = std::make_unique<CaptionSection>(cap, 10 * OneSecond);
    CaptionSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    const RectF r = s->GetContentRect();
    ASSERT_GT(r.Width(), 1);
    auto paint = [&](int detail) {
        const int saved = SectionDetail;
        SectionDetail = detail;
        QImage canvas(400, 60, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(0);
        {
            QPainter painter(&canvas);
            PaintSection(*s, painter);
        }
        SectionDetail = saved;
        int bright = 0;
        for (int y = 0; y < static_cast<int>(r.bottom); ++y)
            for (int x = 0; x < static_cast<int>(r.right) && x < canvas.width(); ++x)
                bright += qGray(canvas.pixel(x, y)) > 128;
        return std::make_pair(canvas.pixel(1, 1), bright);
    };
    const auto low = paint(3);
    EXPECT_EQ(low.first, 0xFF000000u);
    EXPECT_EQ(low.second, 0);
    const auto high = paint(7);
    EXPECT_GT(high.second, 20);
}

// The section's video effect chain is stored with it and runs over its frames.
TEST_F(CaptionSectionTest, EffectChainIsStoredAndRunsOverTheFrames) {
    Cap cap(320, 180);
    AddText(cap, L"Left");
    CaptionSection a(cap, 2 * OneSecond);
    std::unique_ptr<VideoEffect> flip = CreateVideoEffect(L"Flip", 0.0, 2.0);
    ASSERT_NE(flip, nullptr);
    a.VideoEffects()->Append(std::move(flip));
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Section");
    a.WriteXml(e);
    std::unique_ptr<Section> read = CreateSectionFromXml(e);
    auto* c = dynamic_cast<CaptionSection*>(read.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->VideoEffects()->Count(), 1);
    EXPECT_EQ(c->VideoEffects()->At(0)->Name(), L"Flip");
    auto copy = c->Clone();
    EXPECT_EQ(dynamic_cast<CaptionSection*>(copy.get())->VideoEffects()->Count(), 1);

    // As a reader thread does: the frame into a picture, then the chain over it.
    Bvid::VideoFile* stream = c->OpenVideoSource(false, 30);
    ASSERT_NE(stream, nullptr);
    QImage top(320, 180, QImage::Format_ARGB32_Premultiplied);
    Bvid::Frame frame{static_cast<int>(top.bytesPerLine()),
                      reinterpret_cast<uint32_t*>(top.bits())};
    stream->Seek(1.0);
    stream->ReadFrame(&frame);
    stream->Release();
    auto inkLeft = [](const QImage& image) {
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) > 0) return x;
        return -1;
    };
    const int before = inkLeft(top);
    ASSERT_GE(before, 0);
    ASSERT_LT(before, 20); // the text starts at the left
    QImage back(320, 180, QImage::Format_ARGB32_Premultiplied);
    back.fill(0);
    const QImage original = top.copy();
    Layers layers(&top, &back);
    c->VideoEffects()->ResetEffects(320, 180);
    c->VideoEffects()->RenderEffects(layers, 1.0);
    const QImage* result = layers.TopLayer();
    // Flipped one way or the other: the picture changed and kept its ink.
    EXPECT_NE(*result, original);
    EXPECT_GE(inkLeft(*result), 0);
}

// Overlays, images and captions are made here, not read from a file: their medium is a fixed
// length, and a range a file reads past it is cut to it (a value beyond its limits) without the
// section growing. Far from the timeline's end, and near it where the load moves sections back
// from past 768 h, the project reopens exactly as it was saved, every range inside its medium.
TEST_F(CaptionSectionTest, MadeRangesStayInsideTheirMediumThroughTheLoadRepair) {
    InstallPictureSections();
    const std::string dir = testing::TempDir() + "madeRanges" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string picture = dir + "/p.png";
    QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(picture));
    const Ticks hour = 3600 * OneSecond;
    const Ticks medium = 10 * hour; // every made medium's length

    // Each section's element as the kind writes it, placed and ranged as a file may hold it.
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ClipmereProject");
    SetAttribute(root, "Version", ProjectFileVersion);
    pugi::xml_node tracks = root.append_child("Tracks");
    struct Placed {
        int kind; // 0 overlay, 1 image, 2 caption
        Ticks start, from, to;
    };
    auto addTrack = [&](std::initializer_list<Placed> list) {
        pugi::xml_node t = tracks.append_child("Track");
        SetAttribute(t, "Name", L"T");
        pugi::xml_node sections = t.append_child("Sections");
        for (const Placed& p : list) {
            std::unique_ptr<Section> made;
            if (p.kind == 0) made = std::make_unique<OverlaySection>(L"O", OneSecond, 64, 48);
            if (p.kind == 1) made = std::make_unique<ImageSection>(Text::FromUtf8(picture));
            if (p.kind == 2) {
                Cap cap(640, 360);
                AddText(cap, L"C");
                made = std::make_unique<CaptionSection>(cap, OneSecond);
            }
            pugi::xml_node e = sections.append_child("Section");
            made->WriteXml(e);
            SetAttribute(e, "Start", TicksToPreciseText(p.start));
            SetAttribute(e, "From", TicksToPreciseText(p.from));
            SetAttribute(e, "To", TicksToPreciseText(p.to));
        }
    };
    // Start, From and To of each section as loaded.
    struct Want {
        Ticks start, from, to;
    };
    addTrack({{0, 0, 0, 12 * hour},                                    // To past the medium: cut
              {1, 12 * hour, 11 * hour, 11 * hour + 1800 * OneSecond}, // From past it: moved back
              {2, 13 * hour, 0, medium}});                             // whole medium: kept
    addTrack({{0, 767 * hour, 0, 20 * hour}, // all three end past 768 h, end to end as read
              {1, 787 * hour, 0, medium},
              {2, 797 * hour, 5 * hour, 15 * hour}});
    const std::vector<std::vector<Want>> want = {
        {{0, 0, medium}, {12 * hour, 9 * hour + 1800 * OneSecond, medium}, {13 * hour, 0, medium}},
        {{743 * hour, 0, medium}, {753 * hour, 0, medium}, {763 * hour, 5 * hour, medium}},
    };
    const std::string first = dir + "/first.Clipmere", again = dir + "/again.Clipmere";
    ASSERT_TRUE(doc.save_file(first.c_str()));

    auto load = [&](const std::string& path) {
        Reset();
        host.warnings.clear();
        ProjectState state;
        ASSERT_TRUE(ReadProject(Text::FromUtf8(path), state));
        for (auto& t : state.tracks) {
            AppendTrack(t.release());
            TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        }
    };
    auto check = [&] {
        ASSERT_EQ(TrackList().size(), want.size());
        for (size_t t = 0; t < want.size(); ++t) {
            const auto& list = TrackList()[t]->Sections();
            ASSERT_EQ(list.size(), want[t].size());
            for (size_t i = 0; i < list.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "track " << t << " section " << i);
                EXPECT_EQ(list[i]->MediaLength(), medium);
                EXPECT_EQ(list[i]->Start(), want[t][i].start);
                EXPECT_EQ(list[i]->From(), want[t][i].from);
                EXPECT_EQ(list[i]->To(), want[t][i].to);
                EXPECT_LE(list[i]->End(), TimelineEnd);
            }
        }
    };
    load(first);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], L"The following errors occurred in the file:\n"
                                L"A value's range exceeded limits.\n");
    check();
    const std::string loaded = ProjectToText();
    ASSERT_TRUE(WriteProject(Text::FromUtf8(again)));
    load(again);
    EXPECT_TRUE(host.warnings.empty());
    check();
    EXPECT_EQ(ProjectToText(), loaded);
    Reset();
    RegisterSectionKind(L"Image", nullptr);
    RegisterSectionKind(L"Video", nullptr);
    std::filesystem::remove_all(dir);
}
