#pragma once
// The timeline's drags: moving the selected track to another row (DragTrack), moving the
// selected sections in time and across rows with snapping (DragSections), the rubber band
// (DragBorder), trimming one edge of a section (DragEdge), and the marker and play-position
// drags' carrier of the scroll request (DragCursor). What a drop changes is done by the edits
// (project/edits/sections.h).
// UI thread only, under GlobalLock.
#include "project/edits/sections.h"
#include "project/ticks.h"
#include "project/undo.h"
#include "shell/drag.h"

#include <QImage>

class Section;
class Track;

class DragTrack : public DragOverlay {
public:
    explicit DragTrack(QPointF screen);
    void Paint(QPainter& canvas, const QRectF& rect) override;
    void Drop(QPointF point) override;
    void End() override;
    [[nodiscard]] int Flags() const override { return FollowY | MovePopup | ClampPopup; }

private:
    ::Track* track_;
    QImage image_;
};

class DragSections : public DragOverlay {
public:
    explicit DragSections(QPointF screen);
    [[nodiscard]] bool HitTest(QPointF) override { return dropAllowed; }
    void Paint(QPainter& canvas, const QRectF& rect) override;
    void Drop(QPointF point) override;
    void End() override;
    [[nodiscard]] int Flags() const override { return FollowX | FollowY | RepaintPopup; }
    void Update() override;
    // Works out the offsets for the pointer position (the paint does this on every repaint).
    void Compute(QPainter* canvas);

    int grabRow = 0, lowestRow = 0, highestRow = 0, rowOffset = 0;
    Ticks earliestStart = 0, grabTime = 0, timeOffset = 0;
    bool dropAllowed = true;

private:
    void PaintSingle(QPainter* canvas, Section* s);
    void PaintGroup(QPainter* canvas);
};

class DragBorder : public DragOverlay {
public:
    explicit DragBorder(QPointF screen);
    void Paint(QPainter& canvas, const QRectF& rect) override;
    void Drop(QPointF point) override;
    [[nodiscard]] int Flags() const override { return RepaintPopup; }
    [[nodiscard]] Qt::MouseButton DropButton() const override { return Qt::RightButton; }
    [[nodiscard]] Qt::CursorShape Cursor() const override { return Qt::ArrowCursor; }
    // The band for the pointer position (popup coordinates).
    void TrackBand();

    QRectF band;
};

class DragEdge : public DragOverlay {
public:
    DragEdge(QPointF screen, Section* section, bool leftEdge);
    void Paint(QPainter& canvas, const QRectF& rect) override;
    void Drop(QPointF point) override;
    void End() override;
    [[nodiscard]] int Flags() const override { return FollowX | RepaintPopup; }
    [[nodiscard]] QRectF Bounds(bool content) const override;
    void Update() override;
    [[nodiscard]] Qt::CursorShape Cursor() const override { return Qt::SizeHorCursor; }
    // Works out the edge for the pointer position.
    void TrackEdge(QPainter* canvas);

    QRectF bounds;
    // The part of the section the edge keeps, on the screen (the trim preview points at its
    // dragged edge).
    QRectF keptOnScreen;
    Ticks sourceZero = 0, edgeOffset = 0;
    bool leftEdge;
    Section* section;
};

class DragCursor : public Drag {
public:
    DragCursor() = default;
    [[nodiscard]] int Flags() const override { return FollowX; }
};

using Edits::UndoSectionsMove;
