/*
 * Implements four mouse drags on the timeline: moving a track, moving the selected sections,
 * selecting with a band, and trimming a section's edge. Each constructor records the grab point
 * and shows a popup, which Paint then fills. The section, band and edge drags work out their state
 * from the current mouse position on every paint and once more in Drop, which hands the result to
 * an edit. End undoes what a drag changed for its duration, such as hidden sections or a preview,
 * so each path through Drop has to reach it.
 */
#include "shell/timeline/drags.h"

#include "audiofile/canvas.h"
#include "platform/ui/msgbox.h"
#include "project/edits/sections.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

Track* RowTrack(int row) {
    auto& rows = TrackRows();
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)] : nullptr;
}

QRectF ToPopup(const QRectF& screen, const TDragForm* form) {
    return screen.translated(-form->ScreenLeft(), -form->ScreenTop());
}

// The push mark of a section a drop would move, at its left edge; a section outside the view
// has its edge clamped to the view's, so its mark stands at that end.
void PaintRippleMark(QPainter* canvas, const Section* o) {
    if (!canvas) return;
    const QRectF r = SectionScreenRect(o->GetRow(), o->Start(), o->End(), false);
    const float h = std::trunc(float(r.height()));
    canvas->setBrush(QColor::fromRgba(0x70FF0000));
    canvas->setPen(QColor::fromRgba(0xB0FF0000));
    PaintArrowGlyph(*canvas, float(r.left()), float(r.top()) + float(int(h) / 2), h * 0.75f,
                    h * 0.5f);
}

// In the calls here, kind 0 marks the end and 1 the start of a stationary neighbour, drawn with no
// offsets; 3 and 2 mark the left and right side of a dragged section, drawn at its offset
// position.
void PaintSnapMark(QPainter* canvas, const Section* o, int kind, int rowOffset, Ticks timeOffset) {
    if (!canvas || !o) return;
    const QRectF r = SectionScreenRect(o->GetRow() + rowOffset, o->Start() + timeOffset,
                                       o->End() + timeOffset, false);
    PaintEdgeBar(*canvas, r, kind, 0xFF00FF00);
}

} // namespace

// ---- DragTrack ----

DragTrack::DragTrack(QPointF screen) : track_(SelectedTrack()) {
    auto* frame = track_ ? dynamic_cast<TTrackFrame*>(track_->Header()) : nullptr;
    grabX = float(screen.x());
    grabY = float(screen.y() - ((track_ ? track_->top : 0) + TrackScrollOffset));
    if (frame) {
        image_ = frame->grab().toImage();
        form_->resize(frame->size());
        frame->hide();
    }
    form_->ShowAtDrag();
}

void DragTrack::Paint(QPainter& canvas, const QRectF&) {
    canvas.setOpacity(0.67);
    canvas.drawImage(QPointF(0, 0), image_);
    canvas.setOpacity(1);
}

void DragTrack::Drop(QPointF point) {
    if (HitTest(point)) MoveSelectedTrackTo(point);
    End();
}

void DragTrack::End() {
    if (track_ && track_->Header())
        if (auto* frame = dynamic_cast<TTrackFrame*>(track_->Header())) frame->show();
    DragOverlay::End();
}

// ---- DragSections ----

DragSections::DragSections(QPointF screen) {
    const float rowH = RowHeight();
    const SectionList& selection = SelectionList();
    lowestRow = 0xFFFFFFF;
    highestRow = 0;
    earliestStart = selection.empty() ? 0 : selection.front()->Start();
    for (Section* s : selection) {
        earliestStart = std::min(earliestStart, s->Start());
        lowestRow = std::min(lowestRow, s->GetRow());
        highestRow = std::max(highestRow, s->GetRow());
        // Hidden while ghosts stand in for them. End shows whatever is selected at that moment, so
        // the selection has to stay the same throughout the drag.
        s->SetHidden(true);
    }
    const QRectF b = Bounds(true);
    grabX = float(screen.x());
    grabY = float(screen.y());
    grabRow = static_cast<int>(std::trunc((screen.y() - b.top()) / rowH));
    grabTime = XToTime(float(screen.x() - b.left() - HeaderWidth()));
    form_->resize(int(b.width()), int(b.height()));
    form_->ShowAtDrag();
}

void DragSections::Paint(QPainter& canvas, const QRectF&) {
    canvas.setRenderHint(QPainter::Antialiasing, true);
    GhostOffset = TrackScrollOffset;
    Compute(&canvas);
}

void DragSections::Update() {
    form_->update();
}

// Derives both offsets from the pointer, clamps them, then lets PaintSingle or PaintGroup adjust
// timeOffset for snapping and clear dropAllowed. Those two run without a canvas as well, since
// Drop needs their result and not their drawing.
void DragSections::Compute(QPainter* canvas) {
    const SectionList& selection = SelectionList();
    if (selection.empty()) return;
    const QPointF m = DragMousePos();
    const QRectF b = Bounds(true);
    const float rowH = RowHeight();
    rowOffset = static_cast<int>(std::trunc((m.y() - b.top()) / rowH)) - grabRow;
    const Ticks t = XToTime(float(m.x() - b.left() - HeaderWidth()));
    const GridSettings& grid = Grid();
    // With the grid on, the earliest section lands on a grid line and the others keep their
    // distance to it. If RoundToGrid gives 30 for t = 27, 10 for grabTime = 14 and 10 for
    // earliestStart = 12, the offset is (30 - 10) - (12 - 10) = 18 and the start moves to 30. A
    // move to the grid's own offset or before it is not rounded.
    if (!grid.snap || earliestStart + (t - grabTime) <= grid.offset)
        timeOffset = t - grabTime;
    else
        timeOffset =
            (RoundToGrid(t) - RoundToGrid(grabTime)) - (earliestStart - RoundToGrid(earliestStart));
    if (earliestStart + timeOffset < 0) timeOffset = -earliestStart;
    const int trackCount = static_cast<int>(TrackRows().size());
    // Keeps the whole selection on existing tracks: rows 1 to 3 out of 5 tracks, counted from 0,
    // allow offsets from -1 to 1.
    if (rowOffset < -lowestRow)
        rowOffset = -lowestRow;
    else if (highestRow + rowOffset > trackCount - 1)
        rowOffset = trackCount - 1 - highestRow;
    dropAllowed = true;
    if (selection.size() == 1)
        PaintSingle(canvas, selection.front());
    else
        PaintGroup(canvas);
}

// Fits one section into its target track. The first neighbour with an edge within 5 pixels of
// either end fixes timeOffset; a later one gets a snap mark only if its edge then coincides
// exactly. mark goes to the ghost: 0 for a plain drop, 2 when other sections would be pushed, 1
// when the drop is refused.
void DragSections::PaintSingle(QPainter* canvas, Section* s) {
    ::Track* target = RowTrack(s->GetRow() + rowOffset);
    int mark = 0;
    if (target) {
        const Ticks snap = WidthToDuration(5.0f);
        const Section* snapped = nullptr;
        const Ticks length = s->TimelineLength();
        const auto& sections = target->Sections();
        for (size_t i = target->FindFirstEndingAfter(s->Start() + timeOffset - snap);
             i < sections.size(); ++i) {
            const Section* o = sections[i];
            if (o == s) continue;
            const Ticks ns = s->Start() + timeOffset, ne = ns + length;
            const Ticks os = o->Start(), oe = o->End();
            int kind = -1;
            bool overlap = false;
            Ticks candidate = timeOffset;
            if (os < ne + snap) {
                if (std::llabs(oe - ns) < snap) {
                    candidate = timeOffset + (oe - ns);
                    kind = 0;
                } else if (std::llabs(os - ns) < snap) {
                    candidate = timeOffset + (os - ns);
                    kind = 1;
                    overlap = true;
                } else if (std::llabs(os - ne) < snap) {
                    candidate = timeOffset + (os - ne);
                    kind = 1;
                    // Before the first snap, the shift about to be made closes this small overlap,
                    // so nothing is pushed; once snapped, timeOffset no longer follows and the
                    // overlap is real.
                    overlap = snapped && os < ne;
                } else if (std::llabs(oe - ne) < snap) {
                    candidate = timeOffset + (oe - ne);
                    kind = 0;
                    overlap = true;
                } else {
                    overlap = os < ne && ns < oe;
                }
            }
            if (kind >= 0) {
                if (!snapped) {
                    snapped = o;
                    timeOffset = candidate;
                } else if (!(ns == os || ns == oe || ne == os || ne == oe)) {
                    kind = -1;
                }
            }
            // Once one section is pushed, those after it are marked as well, which is why the loop
            // runs on to the end of the track.
            if (overlap || mark == 2) {
                mark = 2;
                PaintRippleMark(canvas, o);
            }
            if (kind >= 0 && o->IsVisible()) PaintSnapMark(canvas, o, kind, 0, 0);
        }
        // The drop may leave no section past the end of the timeline: neither this one nor
        // those it pushes (red, and refused, as a group that does not fit).
        const Ticks ns = std::max<Ticks>(0, s->Start() + timeOffset), ne = ns + length;
        Ticks last = 0, push = 0;
        bool found = false;
        // The first section that ends after the new start sets how far the rest is pushed.
        // Dropping 5 to 15 onto a track with one section from 8 to 20 pushes by 7, so the track
        // would end at 27, the value compared with TimelineEnd.
        for (const Section* o : sections) {
            if (o == s) continue;
            if (!found && o->End() > ns) {
                push = std::max<Ticks>(0, ne - o->Start());
                found = true;
            }
            last = o->End();
        }
        if (std::max(ne, last + push) > TimelineEnd) {
            dropAllowed = false;
            mark = 1;
        }
    }
    if (canvas) s->PaintGhost(*canvas, rowOffset, timeOffset, mark);
}

// Looks for one shift that suits the selected sections together. lo and hi start at 8 pixels
// either way and close in to the largest lower and smallest upper bound from FindFreeGap; if they
// cross or lie out of reach, the drop is refused. A lower bound within reach is preferred: with a
// limit of 8 and bounds of -3 and 20, lo is -3 and hi stays 8, so the group moves back by 3 and
// the section that set lo gets the mark.
void DragSections::PaintGroup(QPainter* canvas) {
    const Ticks limit = WidthToDuration(8.0f);
    Ticks lo = -limit, hi = limit;
    const Section *left = nullptr, *right = nullptr;
    const SectionList list = SelectionList();
    for (const Section* s : list) {
        const Ticks ns = s->Start() + timeOffset, ne = ns + s->TimelineLength();
        ::Track* target = RowTrack(s->GetRow() + rowOffset);
        if (!target) continue;
        Ticks l = 0, h = 0;
        FindFreeGap(*target, ns, ne, l, h);
        if (l >= lo) {
            lo = l;
            left = s;
        }
        if (h <= hi) {
            hi = h;
            right = s;
        }
    }
    int kind = 0;
    if (lo <= hi && lo <= limit && hi >= -limit) {
        if (lo > -limit) {
            timeOffset += lo;
            if (hi != lo) right = nullptr;
        } else if (hi < limit) {
            timeOffset += hi;
            if (hi != lo) left = nullptr;
        }
        if (left) PaintSnapMark(canvas, left, 3, rowOffset, timeOffset);
        if (right) PaintSnapMark(canvas, right, 2, rowOffset, timeOffset);
    } else {
        kind = 1;
        dropAllowed = false;
    }
    if (canvas)
        for (const Section* s : list)
            s->PaintGhost(*canvas, rowOffset, timeOffset, kind);
}

void DragSections::Drop(QPointF) {
    Compute(nullptr);
    if (!dropAllowed || (timeOffset == 0 && rowOffset == 0)) {
        End();
        return;
    }
    // Copied before End so that nothing of the drag is read after it; the sections are no longer
    // hidden when the edit moves them.
    const Ticks offset = timeOffset;
    const int rows = rowOffset;
    End();
    Edits::MoveSelection(offset, rows);
}

void DragSections::End() {
    for (Section* s : SelectionList())
        s->SetHidden(false);
    DragOverlay::End();
}

// ---- DragBorder ----

DragBorder::DragBorder(QPointF screen) {
    grabX = float(screen.x());
    grabY = float(screen.y());
    const QRectF b = Bounds(false);
    form_->resize(int(b.width()), int(b.height()));
    form_->ShowAtDrag();
}

void DragBorder::TrackBand() {
    const QPointF m = DragMousePos();
    QRectF b = Bounds(false);
    b.setLeft(b.left() + HeaderWidth());
    const QRectF raw(QPointF(std::min<double>(grabX, m.x()), std::min<double>(grabY, m.y())),
                     QPointF(std::max<double>(grabX, m.x()), std::max<double>(grabY, m.y())));
    QRectF r = raw.intersected(b);
    // A click without movement, or a band wholly outside the area, becomes a null rectangle, which
    // Paint and Drop test for.
    if (r.isEmpty())
        r = QRectF();
    else
        r.translate(-form_->ScreenLeft(), -form_->ScreenTop());
    band = r;
}

void DragBorder::Paint(QPainter& canvas, const QRectF&) {
    TrackBand();
    if (band.isNull()) return;
    FrameRect(canvas, band, 4, 0xFF3030FF);
    FillRectColor(canvas, band, 0xFF3030FF, 0.25);
}

void DragBorder::Drop(QPointF) {
    TrackBand();
    const float hw = HeaderWidth();
    const Ticks t0 = XToTime(float(band.left()) - hw), t1 = XToTime(float(band.right()) - hw);
    const QRectF c = Bounds(true);
    const float rowH = RowHeight();
    // band is in popup coordinates, so the popup's top is added back before rows are counted. With
    // rows 40 high, a band from 50 to 130 below the top of the tracks covers rows 1 to 3.
    const int first =
        static_cast<int>(std::trunc((form_->ScreenTop() + band.top() - c.top()) / rowH));
    const int last =
        static_cast<int>(std::trunc((form_->ScreenTop() + band.bottom() - c.top()) / rowH));
    // A band that lies entirely in the header column (or nowhere) selects nothing.
    Edits::SelectBand(t0, t1, first, last, !band.isNull() && band.width() > 0,
                      QApplication::keyboardModifiers() & Qt::ControlModifier);
    End();
}

// ---- DragEdge ----

DragEdge::DragEdge(QPointF screen, Section* s, bool left) : leftEdge(left), section(s) {
    grabX = float(screen.x());
    grabY = float(screen.y());
    const QRectF r = SectionScreenRect(s->GetRow(), s->Start(), s->End(), true);
    // Names the base version, since this class's own Bounds returns the member that is being
    // filled here.
    bounds = Drag::Bounds(false);
    bounds.setLeft(bounds.left() + HeaderWidth());
    bounds.setTop(r.top());
    bounds.setBottom(r.bottom());
    // The timeline time at which the source's zero would play. Start 100, From 20 and speed 2 give
    // 100 - 20 / 2 = 90.
    sourceZero =
        static_cast<Ticks>(std::trunc(double(s->Start()) - double(s->From()) / s->Speed()));
    edgeOffset = left ? s->From() : s->To();
    form_->resize(int(std::trunc(bounds.width() + 0.5)), int(std::trunc(bounds.height() + 0.5)));
    form_->ShowAtDrag();
}

QRectF DragEdge::Bounds(bool) const {
    return bounds;
}

void DragEdge::Update() {
    form_->update();
}

void DragEdge::Paint(QPainter& canvas, const QRectF&) {
    TrackEdge(&canvas);
}

// Places the dragged edge at the pointer, holds it between least and most, and previews the
// result. edgeOffset is timeline time counted from sourceZero, so multiplying it by the speed
// gives source time.
void DragEdge::TrackEdge(QPainter* canvas) {
    const QPointF m = DragMousePos();
    edgeOffset = XToTime(float(m.x() - bounds.left())) - sourceZero;
    int limit = -1;
    const double speed = section->Speed();
    double most = double(section->MediaLength()) / speed;
    Ticks least = 0;
    // A longer section pushes the sections after it: they, and it, stay on the timeline. Its end
    // fills the gap after it before it pushes, so it may reach the next section's start plus the
    // room after the track's last section (the end of the timeline when it is the last). A left
    // edge held before the section's room starts lengthens it just the same: its start stays at
    // the end of the section before it and its end grows by the rest.
    if (const ::Track* track = section->OwningTrack()) {
        const Ticks room = TimelineEnd - track->GetEnd();
        const auto& list = track->Sections();
        const auto it = std::find(list.begin(), list.end(), section);
        const bool listed = it != list.end();
        // With the track ending at 100 and TimelineEnd at 150, room is 50; if the next section
        // starts at 70, this one may end at 120.
        const Ticks latestEnd =
            listed && it + 1 != list.end() ? (*(it + 1))->Start() + room : section->End() + room;
        if (!leftEdge) {
            most = std::min(most, double(latestEnd - sourceZero));
        } else {
            const Ticks earliest = !listed || it == list.begin() ? 0 : (*(it - 1))->End();
            least = std::max<Ticks>(0, earliest - (latestEnd - section->End()) - sourceZero);
        }
    }
    if (edgeOffset < least) {
        edgeOffset = least;
        limit = 1;
    } else if (double(edgeOffset) >= most) {
        edgeOffset = static_cast<Ticks>(std::trunc(most));
        limit = 0;
    }
    const double sp = double(edgeOffset) * speed;
    const Ticks newEdge = sourceZero + edgeOffset;
    const Ticks start = section->Start(), end = section->End();
    Ticks keptStart, keptEnd, removedStart, removedEnd;
    if (leftEdge) {
        // Clamped at the opposite edge, so the kept part shrinks to nothing instead of turning
        // inside out. When the section grows, removedEnd lies before removedStart and no cross is
        // painted.
        keptStart = std::min(newEdge, end);
        keptEnd = end;
        removedStart = start;
        removedEnd = std::min(newEdge, end);
    } else {
        keptStart = start;
        keptEnd = std::max(newEdge, start);
        removedStart = std::max(newEdge, start);
        removedEnd = end;
    }
    keptOnScreen = SectionScreenRect(section->GetRow(), keptStart, keptEnd, true);
    const QRectF kept = ToPopup(keptOnScreen, form_);
    if (canvas) {
        FrameRect(*canvas, kept, 4, 0xFF3030FF);
        FillRectColor(*canvas, kept, 0xFF3030FF, 0.25);
        uint32_t colour = 0xFFFF9000;
        int kind = limit;
        // Red replaces the orange limit mark where the edge has reached the opposite one and
        // nothing would be left.
        if (leftEdge && sp >= double(section->To())) {
            colour = 0xFFFF0000;
            kind = 0;
        } else if (!leftEdge && sp <= double(section->From())) {
            colour = 0xFFFF0000;
            kind = 1;
        }
        if (kind >= 0) PaintEdgeBar(*canvas, kept, kind, colour);
        if (removedEnd > removedStart) {
            // Its left side where the removed part starts, also left of the view (the cross's
            // lines then come in from beyond it); its right side clamped to the view. A start
            // more than a million pixels away is drawn from there: the lines' slope changes by
            // less than a tenth of a pixel, and the box's width keeps its precision (a start
            // hours away at the closest zoom rounded the box's fill away).
            constexpr float kFarLeft = -1e6f;
            PaintCrossBox(*canvas, std::max(TimeToX(removedStart), kFarLeft), float(kept.top()),
                          TimeToXClamped(removedEnd), float(kept.bottom()), 0);
        }
    }
    section->Preview(static_cast<Ticks>(std::trunc(sp)), this, leftEdge);
}

void DragEdge::Drop(QPointF) {
    TrackEdge(nullptr);
    const double speed = section->Speed();
    Ticks newFrom = section->From(), newTo = section->To();
    if (leftEdge)
        newFrom = static_cast<Ticks>(std::trunc(double(edgeOffset) * speed));
    else
        newTo = static_cast<Ticks>(std::trunc(double(edgeOffset) * speed));
    if (!(newFrom < newTo)) {
        // The drag ends first, so the preview is withdrawn before the message shows.
        End();
        ShowWarning(
            L"The trimmed section has zero length.  A section cannot be trimmed to nothing.");
        return;
    }
    if (newFrom == section->From() && newTo == section->To()) {
        End();
        return;
    }
    Edits::TrimSectionTo(*section, newFrom, newTo);
    End();
}

void DragEdge::End() {
    // TrackEdge sets a preview on every call, the one from Drop included; passing -1 here takes it
    // back.
    section->Preview(-1, this, leftEdge);
    DragOverlay::End();
}
