/*
 * Covers the state of the timeline: visible range, cursor range, pixel conversions, change flags
 * and the ruler that turns mouse input into cursor moves and panning. The view range and the pixel
 * span together fix the scale, so the tests set both before converting. Setters report what they
 * altered through the shared ChangeFlags, which the tests zero just before the call they examine.
 * The ruler tests send press, move and release in that order, because the drag state decides
 * whether the release counts as a click.
 */
#include "fakes.h"

namespace {

using TimelineTest = ModelTest;

TEST_F(TimelineTest, ViewRangeClamps) {
    struct Case {
        Ticks start, end, expectStart, expectEnd;
    };
    // A view shorter than 100,000 ticks is widened to that length. A start outside the allowed
    // range is clamped and the end moves with it, so the length survives: -5 to 10,000,000 becomes
    // 0 to 10,000,005, and the third case keeps its 100,000,000,000 ticks.
    const Case cases[] = {
        {0, 50'000, 0, 100'000},
        {-5, 10'000'000, 0, 10'000'005},
        {27'000'000'000'000, 27'100'000'000'000, 26'784'000'000'000, 26'884'000'000'000},
        {0, 2'000'000'000'000, 0, LongestView},
        {5 * Sec, 15 * Sec, 5 * Sec, 15 * Sec},
    };
    for (const auto& c : cases) {
        SetViewRange(c.start, c.end);
        EXPECT_EQ(GetViewRange().start, c.expectStart) << c.start;
        EXPECT_EQ(GetViewRange().end, c.expectEnd) << c.start;
    }
    ChangeFlags = 0;
    // The last case above left the view at exactly this range, so setting it again must raise no
    // flag.
    SetViewRange(5 * Sec, 15 * Sec);
    EXPECT_EQ(ChangeFlags.load(), 0u);
    SetViewRange(6 * Sec, 15 * Sec);
    EXPECT_EQ(ChangeFlags.load(), ChangeSelection | ChangeViewSpan);
}

TEST_F(TimelineTest, CentreView) {
    SetViewRange(0, 10 * Sec);
    CentreView(100 * Sec, 0);
    EXPECT_EQ(GetViewRange().start, 95 * Sec);
    EXPECT_EQ(GetViewRange().end, 105 * Sec);
    // A length of 0 keeps the current one, as above; any other value replaces it. Half of 3 is 1
    // in whole ticks, so the start lies one tick before the centre.
    CentreView(100 * Sec, 3);
    EXPECT_EQ(GetViewRange().start, 100 * Sec - 1);
}

TEST_F(TimelineTest, PixelConversions) {
    SetViewRange(0, 10'000'000);
    // 10,000,000 ticks over 1000 px are 10,000 ticks per pixel, which gives 250 px for 2,500,000
    // ticks.
    SetPixelSpan(0, 1000);
    EXPECT_EQ(XToTime(250.0f), 2'500'000);
    EXPECT_FLOAT_EQ(TimeToX(2'500'000), 250.0f);
    EXPECT_FLOAT_EQ(TimeToXClamped(20'000'000), 1000.0f);
    EXPECT_FLOAT_EQ(TimeToXClamped(-5), 0.0f);
    EXPECT_FLOAT_EQ(TimeToX(20'000'000), 2000.0f); // not clamped
    EXPECT_FLOAT_EQ(DurationToWidth(1'000'000), 100.0f);
    EXPECT_EQ(WidthToDuration(100.0f), 1'000'000);
    EXPECT_EQ(ClampToView(-1), 0);
    EXPECT_EQ(ClampToView(20'000'000), 10'000'000);
    // Far from zero the positions keep tick resolution.
    SetViewRange(26'000'000'000'000, 26'000'000'100'000);
    // Floats near 26,000,000,000,000 lie about two million ticks apart, far more than this whole
    // view. The round trip holds only if the view's start is subtracted before the value is
    // narrowed to float.
    EXPECT_EQ(XToTime(TimeToX(26'000'000'050'000)), 26'000'000'050'000);
    // An empty pixel span has no scale to divide by: widths and durations become 0 and each
    // position the start of the view.
    SetPixelSpan(300, 300);
    EXPECT_EQ(WidthToDuration(50), 0);
    EXPECT_EQ(XToTime(50), GetViewRange().start);
    EXPECT_FLOAT_EQ(DurationToWidth(5), 0.0f);
}

// Pixels become the nearest tick on either side of zero (halves upwards), so a point left of
// the view's start is as near its tick as one right of it.
TEST_F(TimelineTest, PixelsRoundToTheNearestTickForBothSigns) {
    SetViewRange(0, 100'000);
    SetPixelSpan(0, 1'000'000); // a tenth of a tick per pixel
    // The halves show the direction: 25 px are 2.5 ticks and give 3, while -25 px are -2.5 ticks
    // and give -2. Truncation would turn -6 px into 0 instead of -1.
    const struct {
        float x;
        Ticks time;
    } cases[] = {{-6, -1}, {-4, 0}, {4, 0}, {6, 1}, {-16, -2}, {16, 2}, {-25, -2}, {25, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(XToTime(c.x), c.time);
        EXPECT_EQ(WidthToDuration(c.x), c.time);
    }
}

TEST_F(TimelineTest, CursorSnapsAndFlagsOnlyChanges) {
    host.snap = 1000;
    ChangeFlags = 0;
    SetCursorRange(1500, 2500);
    EXPECT_EQ(GetCursorRange().start, 1000);
    EXPECT_EQ(GetCursorRange().end, 2000);
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeShowCursor});
    ChangeFlags = 0;
    // The new range is 1000 to 2999 and snaps down to 1000 to 2000, which is already set. The
    // comparison must therefore come after the snapping.
    SetCursorRange(1999 - 999, 2999);
    EXPECT_EQ(ChangeFlags.load(), 0u);
}

TEST_F(TimelineTest, ModifiedFlag) {
    ChangeFlags = 0;
    SetModified(true);
    EXPECT_EQ(ChangeFlags.load(), ChangeModified | ChangePreview);
    ChangeFlags = 0;
    // Setting the flag a second time still asks for a preview, but no longer reports a change of
    // the modified state.
    SetModified(true);
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangePreview});
    EXPECT_TRUE(IsModified());
}

TEST_F(TimelineTest, ResetTimelineStartsANewProject) {
    Track& t = AddTrack();
    SetSelectedTrack(&t);
    SetSoloTrack(&t);
    SetCursorRange(5, 9);
    SetViewRange(Sec, 2 * Sec);
    SetModified(true);
    ResetTimeline();
    // The counter supplies the number in default names, so the next track is called Track 1 again.
    EXPECT_EQ(TrackCounter, 1);
    EXPECT_EQ(SelectedTrack(), nullptr);
    EXPECT_EQ(SoloTrack(), nullptr);
    EXPECT_EQ(GetCursorRange().end, 0);
    EXPECT_EQ(GetViewRange().end, DefaultViewLength);
    EXPECT_FALSE(IsModified());
    EXPECT_TRUE(ChangeFlags.load() & ChangeSelection);
}

TEST_F(TimelineTest, ChangeFlagsFromManyThreads) {
    ChangeFlags = 0;
    std::vector<std::thread> threads;
    // Each thread owns one bit from 16 to 23 and ends by setting it. If the updates were not
    // atomic, one thread could write back a stale value and undo another's last change, and the
    // sum would differ from 0x00FF0000.
    for (uint32_t bit = 0; bit < 8; ++bit)
        threads.emplace_back([bit] {
            for (int i = 0; i < 1000; ++i) {
                ChangeFlags |= (1u << (bit + 16));
                ChangeFlags &= ~(1u << (bit + 16));
            }
            ChangeFlags |= (1u << (bit + 16));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ChangeFlags.load(), 0x00FF0000u);
}

// Stands in for the window row: counts repaint requests and remembers whether the mouse is
// captured.
class FakeRow : public RowView {
public:
    void Invalidate() override { ++invalidations; }
    void CaptureMouse() override { captured = true; }
    void ReleaseMouse() override { captured = false; }
    int invalidations = 0;
    bool captured = false;
};

TEST_F(TimelineTest, RulerClickSetsTheCursor) {
    // The header takes up the first 100 px, so the click at 350 lies 250 px into the axis. With 10
    // s over 1000 px that is 2.5 s.
    TrackHeaderWidth = 100;
    SetViewRange(0, 10 * Sec);
    SetPixelSpan(0, 1000);
    TrackAxis axis(24);
    FakeRow row;
    axis.SetView(&row);
    // A button other than the left one is refused and starts no drag.
    EXPECT_FALSE(axis.MouseDown(false, 10, 5));
    EXPECT_TRUE(axis.MouseDown(true, 350, 5));
    EXPECT_TRUE(row.captured);
    axis.MouseMove(352, 5); // 4 px squared: still a click
    EXPECT_EQ(axis.DragState(), TrackAxis::Drag::Pressed);
    ChangeFlags = 0;
    EXPECT_TRUE(axis.MouseUp(true, 350, 5));
    EXPECT_FALSE(row.captured);
    EXPECT_EQ(GetCursorRange().start, 25 * Sec / 10);
    EXPECT_TRUE(ChangeFlags.load() & ChangeShowCursor);
    EXPECT_EQ(axis.DragState(), TrackAxis::Drag::Idle);
    axis.Relayout();
    EXPECT_EQ(row.invalidations, 1);
    TrackHeaderWidth = 0;
}

TEST_F(TimelineTest, RulerDragPansWithinTheTimeline) {
    SetPixelSpan(0, 1000);
    SetViewRange(10 * Sec, 20 * Sec);
    TrackAxis axis(24);
    axis.MouseDown(true, 500, 5);
    axis.MouseMove(400, 5); // dragging left moves the view later by 1 s
    EXPECT_EQ(axis.DragState(), TrackAxis::Drag::Panning);
    EXPECT_EQ(GetViewRange().start, 11 * Sec);
    // The shift is measured from the press at 500: 1500 px to the right are 15 s earlier, which
    // would put the start at -5 s. The clamp keeps the 10 s length.
    axis.MouseMove(2000, 5); // far right: the start stops at 0
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, 10 * Sec);
    axis.MouseUp(true, 2000, 5);
    const Ticks cursor = GetCursorRange().start;
    EXPECT_EQ(cursor, 0); // a drag does not move the cursor

    // Near the end of the timeline a drag that would pass it leaves the view.
    SetViewRange(TimelineEnd - LongestView, TimelineEnd);
    const ViewRange before = GetViewRange();
    axis.MouseDown(true, 500, 5);
    // Unlike at the start of the timeline, the move is dropped as a whole here and not shortened.
    axis.MouseMove(100, 5);
    EXPECT_EQ(GetViewRange().start, before.start);
    axis.MouseUp(true, 100, 5);
    const TrackAxis::Layout layout = axis.AxisLayout();
    EXPECT_EQ(layout.kind, 2);
    EXPECT_DOUBLE_EQ(layout.startSeconds, TicksToSeconds(before.start));
}

} // namespace

namespace {
TEST_F(TimelineTest, HugePixelPositionsSaturate) {
    SetViewRange(0, LongestView);
    // One pixel spans the longest view, so 1e30 px is far beyond the range of Ticks. Converting
    // such a floating-point value to an integer is undefined, hence the saturation, which must
    // keep the sign.
    SetPixelSpan(0, 1);
    EXPECT_GT(XToTime(1e30f), 0);
    EXPECT_LT(XToTime(-1e30f), 0);
    EXPECT_GT(WidthToDuration(1e30f), 0);
}
} // namespace
