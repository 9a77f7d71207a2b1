#pragma once
// Timeline state: the visible window of time with its pixel span, the edit cursor (or selected
// range), the modified flag and ChangeFlags, the word of pending interface updates. The model
// never calls the interface: it sets ChangeFlags bits, the main window's update routine clears
// the bits it handles.
//
// Everything here belongs to the UI thread (under GlobalLock) except ChangeFlags, which the
// scanner threads also set; it is one atomic word changed with atomic OR and AND.
#include "project/ticks.h"
#include "project/views.h"

#include <atomic>
#include <cstdint>

// Limits of the view.
inline constexpr Ticks DefaultViewLength = 3'000'000'000; // 300 s
inline constexpr Ticks ShortestView = 100'000;            // 10 ms
inline constexpr Ticks LongestView = 864'000'000'000;     // 24 h
inline constexpr Ticks TimelineEnd = 27'648'000'000'000;  // 768 h

// ChangeFlags bits.
enum ChangeFlag : uint32_t {
    ChangeSelection = 0x1,    // selection look and section layout
    ChangeViewSpan = 0x2,     // view pixel span and scroll range
    ChangeHeaderWidth = 0x4,  // track header width (consumer turns it into ChangeViewSpan)
    ChangeTrackLayout = 0x10, // lay out the track rows again
    ChangeModified = 0x20,    // show the Modified / Unchanged label
    ChangeShowCursor = 0x40,  // show the cursor (consumer then sets ChangePreview)
    ChangeRepaintTracks = 0x80,
    ChangeScanned = 0x100, // repaint sections a scanner marked
    ChangePreview = 0x200, // redraw the preview picture at the cursor
};

// Sequentially consistent operators (|=, &=) are used throughout: the bits are hints whose
// order against other memory does not matter, except that a scanner's section mark must be
// visible before the UI sees ChangeScanned, which the release half of the OR gives.
extern std::atomic<uint32_t>& ChangeFlags;

// The interface's wake-up for bits set off its thread (a scanner's ChangeScanned): an interface
// that rests while idle sets it, and WakeForChanges calls it (on the setting thread) right after
// such a bit is set. Null, the default: nobody to wake. The function must be callable from any
// thread.
void SetChangeWake(void (*wake)()) noexcept;
void WakeForChanges() noexcept;

struct ViewRange {
    Ticks start = 0;
    Ticks end = DefaultViewLength;
    float left = 0; // pixel span of the track content area the view maps onto
    float right = 0;
};

struct CursorRange {
    Ticks start = 0;
    Ticks end = 0;
};

[[nodiscard]] const ViewRange& GetViewRange() noexcept;
[[nodiscard]] const CursorRange& GetCursorRange() noexcept;
// Whether the project differs from its file: its undo position is not the one of the last
// save or load, or a change no undo record holds was made since (see project/undo.h).
[[nodiscard]] bool IsModified() noexcept;

// How picture sections paint their content: 0 none, 3 low (one frame), 7 high (storyboard).
extern int& SectionDetail;

// Clamps the length to 10 ms .. 24 h and the start to 0 .. 744 h; sets ChangeSelection |
// ChangeViewSpan on a change.
void SetViewRange(Ticks start, Ticks end);
// Centres the view on `centre`; length 0 keeps the current length.
void CentreView(Ticks centre, Ticks length);
void SetPixelSpan(float left, float right);
// Snaps both ends through the host's grid; sets ChangeShowCursor when either changes.
void SetCursorRange(Ticks start, Ticks end);
// false: the project was saved or loaded as it stands now (its undo position becomes the saved
// one). true: a change that no undo record holds was made (modified until the next save);
// commands that record their change never need it. Sets ChangeModified when IsModified()
// changes and ChangePreview in every case.
void SetModified(bool modified);
// Sets ChangeModified when IsModified() changed since the last call (the undo lists call it).
void RefreshModified();
// New-project state: numbering of tracks restarts, cursor 0, view 0 .. 300 s, unmodified, no
// solo or selected track, ChangeSelection.
void ResetTimeline();

// Time <-> pixel conversions over the view and its pixel span (extended precision).
[[nodiscard]] float TimeToX(Ticks t) noexcept;
[[nodiscard]] Ticks XToTime(float x) noexcept;
[[nodiscard]] float TimeToXClamped(Ticks t) noexcept;
[[nodiscard]] float DurationToWidth(Ticks d) noexcept;
[[nodiscard]] Ticks WidthToDuration(float w) noexcept;
[[nodiscard]] Ticks ClampToView(Ticks t) noexcept;

// A row control shared by the tracks and the ruler. Relayout's base repaints the whole row.
class TrackBase {
public:
    virtual ~TrackBase() = default;
    virtual void Relayout();

    // The shell's control for this row; optional, not owned.
    void SetView(RowView* view) noexcept { view_ = view; }
    [[nodiscard]] RowView* View() const noexcept { return view_; }

    uint32_t background = 0xFFC0C0C0;
    float height = 0; // the control's height in pixels

private:
    RowView* view_ = nullptr;
};

// The time ruler above the tracks. The ruler's drawing belongs to the shell's time axis; the
// model keeps the drag behaviour: a click sets the cursor, a horizontal drag pans the view.
class TrackAxis : public TrackBase {
public:
    explicit TrackAxis(float rowHeight) { height = rowHeight; }

    // Mouse events in the ruler's coordinates; each returns true when it handled the event
    // (otherwise the control's default handling runs).
    bool MouseDown(bool leftButton, float x, float y);
    bool MouseMove(float x, float y);
    bool MouseUp(bool leftButton, float x, float y);

    // What the shell's axis paints: seconds of the view over the content span, with its x
    // origin at the track header width.
    struct Layout {
        double startSeconds, endSeconds;
        float lengthPixels;
        int kind; // 2
        float xOrigin;
    };
    [[nodiscard]] Layout AxisLayout() const noexcept;

    // Where a press on the axis is: none, pressed (a click so far) or panning the view.
    enum class Drag { Idle, Pressed, Panning };
    [[nodiscard]] Drag DragState() const noexcept { return state_; }

private:
    Drag state_ = Drag::Idle;
    float pressX_ = 0, pressY_ = 0;
    Ticks anchor_ = 0;
};
