/*
 * Checks what a section promises its callers: clamped ranges and speeds, source positions derived
 * from the view, the state of its on-screen frame, copies, the XML element, scan marks, ghost
 * painting and undo of range changes. Pure value tests build a Section on the stack, while those
 * about frames, rows, painting or undo insert one into a track first, since layout and ownership
 * only come with insertion. ChangeFlags, the view range, the project's load error flags and the
 * undo stack are shared state, so tests set or clear them just before the step they measure. Times
 * are in ticks, and positions in the view scale with its range.
 */
#include "fakes.h"

#include "project/effects_services.h"

#include <QImage>
#include <QPainter>
#include <array>
#include <thread>

namespace {

using SectionTest = ModelTest;

TEST_F(SectionTest, RangeStaysInsideTheMedium) {
    Section s(L"s", 100 * Sec);
    // Cleared after construction, so that whatever is set later comes from SetRange alone.
    ChangeFlags = 0;
    s.SetRange(5 * Sec, 3 * Sec); // to < from: ignored
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), 100 * Sec);
    EXPECT_EQ(ChangeFlags.load(), 0u);
    // Both ends clamp back to the values already held, yet the selection flag is still raised: a
    // call that is accepted notifies even when nothing moves, and only the reversed range above
    // stays silent.
    s.SetRange(-10, 100 * Sec + 10);
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), 100 * Sec);
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeSelection});
    // From beyond the medium is clamped too: never a negative length.
    s.SetRange(150 * Sec, 200 * Sec);
    EXPECT_EQ(s.From(), 100 * Sec);
    EXPECT_EQ(s.To(), 100 * Sec);
    EXPECT_EQ(s.TimelineLength(), 0);
    // With both ends below zero the range collapses to an empty one at 0 instead of being refused,
    // because -10 is still not less than -20.
    s.SetRange(-20, -10);
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), 0);
}

TEST_F(SectionTest, SpeedIsLimitedAndLengthTruncates) {
    Section s(L"s", Sec);
    s.SetSpeed(3.0);
    // One second is 10,000,000 ticks; divided by 3 that is 3,333,333.33, and the fraction is
    // dropped, not rounded.
    EXPECT_EQ(s.TimelineLength(), 3'333'333);
    EXPECT_EQ(s.End(), 3'333'333);
    // NaN needs its own case: comparisons with it are false, so a plain clamp would let it through
    // and spoil each length computed from the speed. Like zero and negative values it must end at
    // the lower limit, 0.1.
    for (double bad : {0.0, -2.0, std::nan("")}) {
        s.SetSpeed(bad);
        EXPECT_EQ(s.Speed(), 0.1);
        EXPECT_GT(s.TimelineLength(), 0);
    }
    s.SetSpeed(50);
    EXPECT_EQ(s.Speed(), 10.0);
}

TEST_F(SectionTest, VisibleSourceEdges) {
    Section s(L"s", 100 * Sec);
    s.SetSpeed(2.0);
    s.SetRange(10 * Sec, 100 * Sec); // 45 s on the timeline
    s.SetStart(5 * Sec);
    SetViewRange(20 * Sec, 30 * Sec);
    // The view begins 15 s after the section's start at 5 s. At speed 2 that is 30 s of source,
    // counted from From at 10 s, so the visible source starts at 40 s; the view's end gives 10 +
    // 25 x 2 = 60 s in the same way.
    EXPECT_EQ(s.VisibleSourceStart(), 10 * Sec + 15 * Sec * 2);
    EXPECT_EQ(s.VisibleSourceEnd(), 10 * Sec + 25 * Sec * 2);
    // The view now covers the whole section, which lies at 5 to 50 s, so the results stop at From
    // and To instead of running past them.
    SetViewRange(0, 300 * Sec);
    EXPECT_EQ(s.VisibleSourceStart(), 10 * Sec);
    EXPECT_EQ(s.VisibleSourceEnd(), 100 * Sec);
    // A section wholly after the view: its end offset is -1 tick, x 2.3 = -2.3, + 0.5 = -1.8,
    // truncated toward zero to -1 (not floored to -2).
    s.SetSpeed(2.3);
    s.SetStart(300 * Sec + 1);
    EXPECT_EQ(s.VisibleSourceEnd(), 10 * Sec - 1);
}

TEST_F(SectionTest, FrameLayoutByWidth) {
    Track& t = AddTrack();
    // 0..1000 px over 0..100 s: 10 px a second.
    SetViewRange(0, 100 * Sec);
    struct Case {
        const char* what;
        Ticks start, length;
        bool visible, edgeLeft, edgeRight, moreLeft, moreRight, controls;
        float padding;
    };
    // Lengths become widths at 10 px a second: Sec / 20 is 0.5 px, 1.2 s is 12 px, 1.3 s is 13 px
    // and 6 s is 60 px. The last case would end at 120 s, past the view's 100 s, so its right edge
    // gives way to the "more" mark. Padding is 6 where no edge shows and 0 otherwise.
    const Case cases[] = {
        {"narrower than 1 px is hidden", 10 * Sec, Sec / 20, false, false, false, false, false,
         false, 6},
        {"12 px shows no edges", 10 * Sec, 12 * Sec / 10, true, false, false, false, false, false,
         6},
        {"13 px inside shows both edges", 10 * Sec, 13 * Sec / 10, true, true, true, false, false,
         false, 0},
        {"wide enough for the buttons", 10 * Sec, 6 * Sec, true, true, true, false, false, true, 0},
        {"running past the view end", 90 * Sec, 30 * Sec, true, true, false, false, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Section* s = MakeSection(c.length);
        t.InsertSection(s, c.start);
        const FakeSectionFrame* f = FrameOf(*s);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->visible, c.visible);
        EXPECT_EQ(f->edgeLeft, c.edgeLeft);
        EXPECT_EQ(f->edgeRight, c.edgeRight);
        EXPECT_EQ(f->moreLeft, c.moreLeft);
        EXPECT_EQ(f->moreRight, c.moreRight);
        EXPECT_EQ(f->controls, c.controls);
        EXPECT_EQ(f->padding, c.padding);
        EXPECT_GT(f->graphUpdates, 0);
        // Four of the cases start at 10 s on the same track, so each section is gone before the
        // next one goes in.
        delete s;
    }
}

TEST_F(SectionTest, FrameShowsNameMuteAndColours) {
    Track& t = AddTrack();
    Section* s = MakeSection(Sec, L"Intro");
    s->SetMute(true);
    t.InsertSection(s, 0);
    FakeSectionFrame* f = FrameOf(*s);
    EXPECT_EQ(f->title, L"Intro");
    EXPECT_TRUE(f->muteOn);
    // The base colour is opaque red. Brightness is added to each channel and clamped: 255 - 127 =
    // 128 (0x80) with green and blue held at 0, then red held at 255 with 0 + 25 = 0x19 in the
    // others. The edges keep the colour but take alpha 0x40.
    EXPECT_EQ(f->header1, 0xFF800000u); // brightness -127
    EXPECT_EQ(f->header2, 0xFFFF1919u); // brightness +25
    EXPECT_EQ(f->edges, 0x40FF0000u);
    s->SetColour(0xFF204060);
    EXPECT_EQ(f->edges, 0x40204060u);
    s->SetName(L"Verse");
    EXPECT_EQ(f->title, L"Verse");
    // SetDirty returns the former state, so the second call reads the false that the first one
    // stored.
    EXPECT_TRUE(s->SetDirty(false)); // new frames start dirty
    EXPECT_FALSE(s->SetDirty(true));
}

TEST_F(SectionTest, CopyOfAnAttachedSectionIsDetachedAndRemembersTheRow) {
    AddTrack();
    Track& second = AddTrack();
    Section* s = MakeSection(20 * Sec, L"orig");
    second.InsertSection(s, 3 * Sec);
    s->SetRange(Sec, 15 * Sec);
    s->SetSpeed(2);
    s->SetMute(true);
    s->SetColour(0xFF00FF00);
    s->Fade().SetPoint(2.0, 50, 0, 0);
    // The value points at no real object and must never be dereferenced; it only has to be
    // non-null, so that the loop below can tell a cleared handle from a copied one.
    s->Fade().Points().front().point = reinterpret_cast<Param::Point*>(0x1); // a handle
    auto copy = s->Clone();
    EXPECT_EQ(copy->OwningTrack(), nullptr);
    EXPECT_EQ(copy->Frame(), nullptr);
    // Rows count from 0, so the second track is row 1. The copy has no track to ask and must carry
    // the number itself.
    EXPECT_EQ(copy->GetRow(), 1);
    EXPECT_EQ(copy->Start(), 3 * Sec);
    EXPECT_EQ(copy->From(), Sec);
    EXPECT_EQ(copy->To(), 15 * Sec);
    EXPECT_EQ(copy->Speed(), 2.0);
    EXPECT_TRUE(copy->Mute());
    EXPECT_EQ(copy->Colour(), 0xFF00FF00u);
    EXPECT_EQ(copy->Name(), L"orig");
    EXPECT_EQ(copy->MediaLength(), 20 * Sec);
    // One SetPoint gives two points because a new fade already holds one.
    ASSERT_EQ(copy->Fade().Points().size(), 2u);
    for (const auto& p : copy->Fade().Points())
        EXPECT_EQ(p.point, nullptr);
    // Taken out again before the section is destroyed, so that no cleanup can meet the made-up
    // handle.
    s->Fade().Points().front().point = nullptr;
}

TEST_F(SectionTest, XmlRoundTripAndColourRepair) {
    Section s(L"Clip <1>", 60 * Sec);
    s.SetRange(2 * Sec, 12 * Sec);
    s.SetStart(1'234'567);
    s.SetMute(true);
    s.SetColour(0xFF112233);
    s.Fade().SetPoint(2.5, 0, 0, Param::AnchorStart);
    s.Fade().SetPoint(12.0, 100, 1, Param::AnchorFinish);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Section");
    s.WriteXml(node);
    // Seven decimals hold a tick exactly, which is what lets Start come back unchanged below.
    EXPECT_STREQ(node.attribute("Start").value(), "0.1234567");
    EXPECT_STREQ(node.attribute("Colour").value(), "#FF112233");
    EXPECT_STREQ(node.child("Settings").child("Buttons").attribute("Mute").value(), "On");
    EXPECT_STREQ(node.child("Fade").attribute("Name").value(), "Fade");

    Section back(node);
    EXPECT_EQ(back.Name(), L"Clip <1>");
    EXPECT_EQ(back.Start(), 1'234'567);
    EXPECT_EQ(back.From(), 2 * Sec);
    EXPECT_EQ(back.To(), 12 * Sec);
    EXPECT_TRUE(back.Mute());
    EXPECT_EQ(back.Colour(), 0xFF112233u);
    EXPECT_EQ(back.Fade().Points().size(), s.Fade().Points().size());
    EXPECT_EQ(Project().loadErrorFlags, 0);

    // The two bad colours both fall back to the default but are reported differently: a readable
    // all-zero value counts as a repair and sets the load flag, while text that is no colour is
    // replaced silently.
    node.attribute("Colour").set_value("#00000000");
    Section zero(node);
    EXPECT_EQ(zero.Colour(), DefaultSectionColour);
    EXPECT_EQ(Project().loadErrorFlags, LoadValueRepaired);
    // The flag stays set until someone clears it, so without this the next check would see the
    // earlier repair.
    Project().loadErrorFlags = 0;
    node.attribute("Colour").set_value("crimson");
    Section bad(node);
    EXPECT_EQ(bad.Colour(), DefaultSectionColour);
    EXPECT_EQ(Project().loadErrorFlags, 0);
}

TEST_F(SectionTest, MarkScannedFromAnotherThread) {
    Section s(L"s", Sec);
    // Starting with another flag set shows that the scanner thread adds its bit and does not
    // overwrite what is pending.
    ChangeFlags = ChangeSelection;
    std::thread scanner([&] { s.MarkScanned(); });
    scanner.join();
    EXPECT_EQ(ChangeFlags.load(), ChangeSelection | ChangeScanned);
    // Taking the mark also clears it, so one scan is handled once.
    EXPECT_TRUE(s.TakeScanMark());
    EXPECT_FALSE(s.ScanMark());
}

TEST_F(SectionTest, PaintGhostDrawsWhatLiesInTheView) {
    Track& t = AddTrack();
    SetViewRange(0, 100 * Sec);
    Section* s = MakeSection(10 * Sec);
    t.InsertSection(s, 10 * Sec);
    QImage image(1400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    {
        // The inner block ends the painter before the pixels are read and the image is filled
        // again.
        QPainter p(&image);
        s->PaintGhost(p, 0, 0, 1);
    }
    // x from 100 + 150 (content offset) to 200 + 150; rows from content top 2.
    EXPECT_EQ(qAlpha(image.pixel(252, 20)), 255);                        // the outline
    // Pixels are stored premultiplied, so pure red at any opacity has its red equal to its alpha.
    EXPECT_EQ(qRed(image.pixel(300, 20)), qAlpha(image.pixel(300, 20))); // red fill
    EXPECT_GT(qAlpha(image.pixel(300, 20)), 0);
    EXPECT_EQ(qAlpha(image.pixel(100, 20)), 0);
    image.fill(0);
    {
        QPainter p(&image);
        s->PaintGhost(p, 0, 200 * Sec, 1); // entirely after the view: zero width
    }
    // The view is 1000 px wide from x = 150, which makes 1149 its last column, where a ghost
    // clamped to the view's end might leave a stray line.
    EXPECT_EQ(qAlpha(image.pixel(1149, 20)), 0);
    // A section under a pixel wide (1 ms at 10 px a second) still shows, a pixel wide.
    Section* tiny = MakeSection(Sec / 1000);
    t.InsertSection(tiny, 50 * Sec);
    image.fill(0);
    {
        QPainter p(&image);
        tiny->PaintGhost(p, 0, 0, 1);
    }
    // 50 s is 500 px, plus the offset of 150.
    EXPECT_GT(qAlpha(image.pixel(650, 20)), 0);
    EXPECT_EQ(qAlpha(image.pixel(660, 20)), 0);
}

// A section kind with an effect list whose undo record and rescales are counted.
class FakeEffects : public Fx::EffectsInterface {
public:
    void RescaleEffects(double a, double b, double c, double d) override {
        rescales.push_back({a, b, c, d});
    }
    void SaveEffects(XmlOut&, double, double) const override {}
    void LoadEffects(pugi::xml_node, double, double) override {}
    void CopyEffectsTo(EffectsInterface&) const override {}
    void ReleaseEffects() override {}
    int EditEffects() override { return 2; }
    std::unique_ptr<Undo> CreateUndoEffectsEdit(const std::wstring& caption, int) override {
        struct Record : Undo {
            explicit Record(FakeEffects& fx, std::wstring n) : Undo(std::move(n)), fx(fx) {}
            std::unique_ptr<Undo> Apply() override {
                ++fx.restores;
                applied = true;
                return std::make_unique<Record>(fx, name);
            }
            // A plain reference: the record does not keep the effect list alive and must not be
            // applied once its section is gone.
            FakeEffects& fx;
        };
        return std::make_unique<Record>(*this, caption);
    }
    std::vector<std::array<double, 4>> rescales;
    int restores = 0;
};

class EffectSection : public Section {
public:
    using Section::Section;
    Fx::EffectsInterface* Effects() noexcept override { return &effects; }
    FakeEffects effects;
};

TEST_F(SectionTest, ChangeRangeRecordsThreeStepsAndRescalesTheFade) {
    Track& t = AddTrack();
    auto* s = new EffectSection(L"fx", 100 * Sec);
    t.InsertSection(s, 0);
    s->SetRange(0, 10 * Sec);
    s->Fade().SetPoint(1.0, 0, 0, Param::AnchorStart);
    s->Fade().SetPoint(9.0, 100, 0, Param::AnchorFinish);
    // Undo takes the newest record first, so a group is pushed back to front: the end marker
    // before the change, the begin marker with the caption after it. One PerformUndo then unwinds
    // everything between them.
    ClearUndo();
    PushUndoEnd();
    s->ChangeRange(0, 2 * Sec, 20 * Sec);
    PushUndoBegin(L"Trim");
    EXPECT_EQ(s->From(), 2 * Sec);
    EXPECT_EQ(s->To(), 20 * Sec);
    const auto& points = s->Fade().Points();
    // Anchored points keep their distance to their own end of the range: 1 s after From moves from
    // 1 to 3 s, and 1 s before To moves from 9 to 19 s.
    EXPECT_DOUBLE_EQ(std::next(points.begin())->time, 3.0);
    EXPECT_DOUBLE_EQ(points.back().time, 19.0);
    ASSERT_EQ(s->effects.rescales.size(), 1u);
    // The effects get the old range, then the new one, in seconds and not in ticks.
    EXPECT_EQ(s->effects.rescales[0], (std::array<double, 4>{0, 10, 2, 20}));
    PerformUndo();
    EXPECT_EQ(s->effects.restores, 1);
    EXPECT_EQ(s->From(), 0);
    EXPECT_EQ(s->To(), 10 * Sec);
    EXPECT_DOUBLE_EQ(std::next(points.begin())->time, 1.0);
    EXPECT_DOUBLE_EQ(points.back().time, 9.0);
    EXPECT_FALSE(CanUndo());

    // Without group markers the three records stand alone, newest first.
    s->ChangeRange(0, 0, 5 * Sec);
    // Trim is therefore recorded first and Effects last.
    const wchar_t* names[] = {L"Effects", L"", L"Trim"};
    for (const wchar_t* name : names) {
        ASSERT_TRUE(CanUndo());
        EXPECT_EQ(TopUndo()->name, name);
        PerformUndo();
    }
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(s->To(), 10 * Sec);
}

} // namespace
