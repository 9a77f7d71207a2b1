/*
 * Keeps the visible window of time, the cursor range and the modified state, converts between time
 * and pixels, and turns mouse drags on the ruler into view or cursor changes. The state lives in
 * the object Model() returns; the names here are references into it. The setters bring their input
 * into range, store it and set ChangeFlags bits for the interface to pick up later. The
 * conversions read the view and its pixel span at the moment of the call, so both must be current
 * before a pixel position is converted.
 */
#include "project/timeline.h"

#include "platform/base/rounding.h"
#include "project/host.h"
#include "project/model.h"
#include "project/track.h"

#include <cmath>

std::atomic<uint32_t>& ChangeFlags = Model().changeFlags;

namespace {
std::atomic<void (*)()> changeWake{nullptr};
} // namespace

void SetChangeWake(void (*wake)()) noexcept {
    changeWake.store(wake);
}

void WakeForChanges() noexcept {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it in between.
    if (void (*wake)() = changeWake.load()) wake();
}
int& SectionDetail = Model().sectionDetail;

namespace {
ViewRange& view = Model().view;

// The nearest tick; pixel positions far outside any view must not overflow the conversion.
Ticks ToTicks(long double value) noexcept {
    constexpr long double limit = 9.2e18L;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the conversion.
    if (!(value > -limit)) return -static_cast<Ticks>(limit);
    if (value > limit) return static_cast<Ticks>(limit);
    return static_cast<Ticks>(Rounding::Nearest(value));
}
CursorRange& cursor = Model().cursor;
bool& modified = Model().modified;
} // namespace

const ViewRange& GetViewRange() noexcept {
    return view;
}
const CursorRange& GetCursorRange() noexcept {
    return cursor;
}
bool IsModified() noexcept {
    return Model().savePoint.Modified();
}

void SetViewRange(Ticks start, Ticks end) {
    // The length is settled first and the end rebuilt from the limited start, so limiting the
    // start moves the view without shrinking it. A 300 s view asked for at 750 h starts at 744 h
    // and is still 300 s long. An end before the start gives a negative length, which becomes
    // ShortestView.
    Ticks length = end - start;
    if (length > LongestView) length = LongestView;
    if (length < ShortestView) length = ShortestView;
    // The start is limited against the longest view, not this view's own length, so the view
    // never passes the end of the timeline.
    if (start < 0) start = 0;
    if (start + LongestView > TimelineEnd) start = TimelineEnd - LongestView;
    end = start + length;
    if (start == view.start && end == view.end) return;
    view.start = start;
    view.end = end;
    // The sections move on the screen: their layout and look, and the pixel span.
    ChangeFlags |= ChangeSelection | ChangeViewSpan;
}

void CentreView(Ticks centre, Ticks length) {
    if (length == 0) length = view.end - view.start;
    // Near time 0 the view is not centred: centre 10 s with length 300 s gives start -140 s, which
    // SetViewRange turns into 0 .. 300 s.
    const Ticks start = centre - length / 2;
    SetViewRange(start, start + length);
}

void SetPixelSpan(float left, float right) {
    view.left = left;
    view.right = right;
}

void SetCursorRange(Ticks start, Ticks end) {
    // Snapped before the comparison, so a move that lands on the same grid position sets no flag.
    start = UserInterface().SnapToGrid(start);
    end = UserInterface().SnapToGrid(end);
    if (start == cursor.start && end == cursor.end) return;
    cursor.start = start;
    cursor.end = end;
    ChangeFlags |= ChangeShowCursor;
}

void SetModified(bool flag) {
    if (flag)
        Model().savePoint.Unrecorded();
    else
        Model().savePoint.Saved();
    RefreshModified();
    ChangeFlags |= ChangePreview;
}

void RefreshModified() {
    const bool now = Model().savePoint.Modified();
    // `modified` is the state last announced through ChangeModified, while the save point holds
    // the current one.
    if (now != modified) {
        modified = now;
        ChangeFlags |= ChangeModified;
    }
}

void ResetTimeline() {
    TrackCounter = 1;
    SetCursorRange(0, 0);
    SetViewRange(0, DefaultViewLength);
    SetModified(false);
    SetSoloTrack(nullptr);
    SetSelectedTrack(nullptr);
    // Set here as well because the setters above return early when their value is already the
    // wanted one.
    ChangeFlags |= ChangeSelection;
}

float TimeToX(Ticks t) noexcept {
    const Ticks length = view.end - view.start;
    if (length == 0) return view.left;
    const long double span = static_cast<long double>(view.right) - view.left;
    // With a view of 0 .. 300 s over pixels 100 .. 700, 150 s gives 100 + 150 * 600 / 300 = 400;
    // XToTime(400) leads back to 150 s.
    return static_cast<float>(view.left + static_cast<long double>(t - view.start) * span / length);
}

Ticks XToTime(float x) noexcept {
    const long double span = static_cast<long double>(view.right) - view.left;
    if (span == 0) return view.start;
    const long double length = static_cast<long double>(view.end - view.start);
    return ToTicks((static_cast<long double>(x) - view.left) * length / span + view.start);
}

float TimeToXClamped(Ticks t) noexcept {
    if (t < view.start) return view.left;
    if (t > view.end) return view.right;
    return TimeToX(t);
}

float DurationToWidth(Ticks d) noexcept {
    const Ticks length = view.end - view.start;
    if (length == 0) return 0;
    const long double span = static_cast<long double>(view.right) - view.left;
    return static_cast<float>(static_cast<long double>(d) * span / length);
}

Ticks WidthToDuration(float w) noexcept {
    const long double span = static_cast<long double>(view.right) - view.left;
    if (span == 0) return 0;
    const long double length = static_cast<long double>(view.end - view.start);
    return ToTicks(static_cast<long double>(w) * length / span);
}

Ticks ClampToView(Ticks t) noexcept {
    if (t < view.start) return view.start;
    if (t > view.end) return view.end;
    return t;
}

void TrackBase::Relayout() {
    if (view_) view_->Invalidate();
}

bool TrackAxis::MouseDown(bool leftButton, float x, float y) {
    if (!leftButton || state_ != Drag::Idle) return false;
    if (View()) View()->CaptureMouse();
    state_ = Drag::Pressed;
    pressX_ = x;
    pressY_ = y;
    anchor_ = XToTime(x);
    return true;
}

bool TrackAxis::MouseMove(float x, float /*y*/) {
    if (state_ == Drag::Pressed) {
        const float dx = x - pressX_;
        // The squared distance is compared, so the sign of dx does not matter: 2 pixels (4) is
        // still a click, 3 pixels (9) starts a pan.
        if (dx * dx > 6.0f) state_ = Drag::Panning;
    }
    if (state_ != Drag::Panning) return state_ != Drag::Idle;
    const Ticks t = XToTime(x);
    // Keeps the grabbed time under the pointer: with the view at 100 s, anchor 150 s and pointer
    // now at 160 s, the view moves back to 90 s.
    Ticks newStart = view.start + (anchor_ - t);
    if (newStart < 0) newStart = 0;
    const Ticks newEnd = view.end + (newStart - view.start);
    if (newEnd <= TimelineEnd) SetViewRange(newStart, newEnd);
    // Taken again under the view as it now is. If a limit held the view back, the anchor follows
    // the pointer, and dragging the other way takes effect at once.
    anchor_ = XToTime(x);
    return true;
}

bool TrackAxis::MouseUp(bool leftButton, float x, float /*y*/) {
    if (!leftButton || state_ == Drag::Idle) return false;
    if (View()) View()->ReleaseMouse();
    if (state_ == Drag::Pressed) {
        // A click needs an absolute time, so the header column is taken off and a click over it
        // counts as x = 0. Panning uses only differences of times, where a constant offset cancels
        // out.
        x -= TrackHeaderWidth;
        if (x < 0) x = 0;
        const Ticks t = XToTime(x);
        SetCursorRange(t, t);
        ChangeFlags |= ChangeShowCursor;
    }
    state_ = Drag::Idle;
    return true;
}

TrackAxis::Layout TrackAxis::AxisLayout() const noexcept {
    return {TicksToSeconds(view.start), TicksToSeconds(view.end), view.right - view.left, 2,
            TrackHeaderWidth};
}
