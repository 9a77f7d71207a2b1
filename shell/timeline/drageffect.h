#pragma once
// The drag that carries an effect from a tile of the effect bar onto a section. While the
// button is held a transparent popup over the whole main window shows where the effect would
// go: a star over the affected range of a section that can take it (for a transition also an
// arrow over a crossing section on a track above), or a faded copy of the tile under the mouse
// elsewhere. Releasing over a suitable section appends the effect to the section's list as two
// undo steps (the selection, then the effect).
//
// The effect's window is the source time of the range's ends, by the mapping playback uses:
// From + (t - Start) x Speed. A name the factory cannot make adds nothing and records nothing.
// UI thread only, under GlobalLock.
#include "project/ticks.h"
#include "shell/drag.h"

#include <QImage>
#include <QPointer>

class Section;
class TEffectIcon;

class DragEffect : public DragOverlay {
public:
    // `grab` is the mouse position inside the tile, `screen` the same point on the screen.
    DragEffect(TEffectIcon& icon, QPointF grab, QPointF screen);

    // Whether the pointer there is over a section that takes the effect (Target set).
    [[nodiscard]] bool HitTest(QPointF point) override;
    void Paint(QPainter& canvas, const QRectF& rect) override;
    void Drop(QPointF point) override;
    [[nodiscard]] int Flags() const override { return FollowX | FollowY | RepaintPopup; }
    [[nodiscard]] QRectF Bounds(bool) const override { return BoundsRect; }
    [[nodiscard]] Qt::CursorShape Cursor() const override { return Qt::DragCopyCursor; }

    // Works out Target, the range and AtEnd for the pointer at a screen point; with a canvas
    // also paints the feedback.
    void Compute(QPointF screen, QPainter* canvas);
    // For a transition dropped in the upper half of a row: a picture section on a track above
    // that crosses Target's edge at `m` narrows the range to the overlap.
    void FindCrossingSection(QPainter* canvas, Ticks m);

    QPointer<TEffectIcon> Icon;
    Section* Target = nullptr;
    QRectF BoundsRect;
    Ticks RangeStart = 0, RangeEnd = 0;
    bool AtEnd = true;

private:
    QPointF grab_;
    QImage tile_; // the tile as it looked at the last move away from sections
    bool video_ = false;
    bool transition_ = false;
};

// Starts the drag for a tile (its first mouse move after a press); `grab` inside the tile.
DragEffect* StartEffectDrag(TEffectIcon& icon, QPointF grab);

// The source time in seconds that a section plays at a timeline time.
[[nodiscard]] double SourceSecondsAt(const Section& section, Ticks t);
