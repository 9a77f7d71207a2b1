// The main window's timeline: geometry, the refresh of the time view, the edit marker and snap
// marker, the window's mouse roads (menus, rubber band, marker and play drags, wheel zoom,
// auto-scroll) and the row layout.
#include "audiofile/canvas.h"
#include "audiofile/timetext.h"
#include "platform/base/rounding.h"
#include "platform/ui/widgetkit.h"
#include "playback/render.h"
#include "project/edits/tracks.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/dialogs/dialogutil.h"
#include "shell/drag.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"
#include "shell/videoform.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <vector>

float TrackScrollOffset = 0;

namespace {

struct TimelineState {
    int mouseMode = MouseIdle;
    QPointF press;
    QMenu* pendingMenu = nullptr;
    QPointer<QWidget> cursor; // the edit marker line (a child of the window)
    QPointer<QWidget> snap;
    bool snapAtStart = true;
    bool timeGuard = false; // programmatic changes of the time bar
    double timeMax = 300;   // the time bar's extent in seconds
    MsBarScale timeScale;   // the time bar's step: milliseconds, coarser past 555 h
    QObject* capture = nullptr;
    ViewRange lastView; // the view the rows were last laid out for
};

TimelineState& State() {
    static TimelineState state;
    return state;
}

// The edit marker: 7 px, transparent - black - aqua - black - transparent.
class MarkerLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(0.3, Qt::black);
        g.setColorAt(0.5, QColor(0, 255, 255));
        g.setColorAt(0.7, Qt::black);
        g.setColorAt(1, Qt::transparent);
        PaintInBands(p, rect(), [&] { p.fillRect(rect(), g); });
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            CursorMouseDown(true, event->globalPosition());
        else
            event->ignore();
    }
};

// The green mark at a section edge the marker snapped to.
class SnapMark : public QWidget {
public:
    using QWidget::QWidget;
    ~SnapMark() override { SnapMarkerVisible = false; }
    // While the mark shows, a time snapped to a section edge is not snapped to the grid again.
    void setVisible(bool visible) override {
        QWidget::setVisible(visible);
        SnapMarkerVisible = visible;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(0.7);
        QLinearGradient g(0, 0, width(), 0);
        const QColor lime(0, 255, 0), clear(0, 255, 0, 0);
        g.setColorAt(0, State().snapAtStart ? lime : clear);
        g.setColorAt(1, State().snapAtStart ? clear : lime);
        p.fillRect(rect(), g);
    }
};

QScrollArea* Box() {
    return MainForm ? MainForm->TrackBox : nullptr;
}

// The status bar's clock text, as the frame tick's refresh of the same box writes it.
QString ClockText(Ticks t, int decimals) {
    return QString::fromStdWString(TimeToText(TicksToSeconds(std::max<Ticks>(t, 0)), -decimals, 1));
}

// Mouse input of the whole program while the window holds the mouse (a right press waiting
// for its release, or a marker drag).
class CaptureFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

void BeginCapture() {
    TimelineState& s = State();
    if (!s.capture) {
        s.capture = new CaptureFilter(qApp);
        qApp->installEventFilter(s.capture);
    }
}

void EndCapture() {
    TimelineState& s = State();
    if (s.capture) {
        qApp->removeEventFilter(s.capture);
        s.capture->deleteLater();
        s.capture = nullptr;
    }
}

float ViewportX(QPointF screen) {
    return Box() ? float(screen.x() - Box()->viewport()->mapToGlobal(QPoint(0, 0)).x())
                 : float(screen.x());
}

void CursorMove(QPointF screen, bool release) {
    TimelineState& s = State();
    const float width = Box() ? float(Box()->viewport()->width()) : 0;
    float x = ViewportX(screen) - HeaderWidth();
    int request = 0;
    if (x < 0) {
        x = 0;
        request = ScrollLeft;
    } else if (x > width - HeaderWidth()) {
        x = width - HeaderWidth();
        request = ScrollRight;
    }
    const Ticks t = SnapToSectionEdge(x, float(screen.y()));
    const float xt = TimeToX(t);
    if (release) {
        if (s.mouseMode == MouseMarkerDrag) {
            SetCursorRange(t, t);
            ChangeFlags |= ChangeShowCursor;
        } else if (MainForm) {
            MainForm->ElapsedPosition = t;
            MainForm->PlacePlaybackCursor(t);
            // Playback goes on from the released time. The Resume command itself is disabled
            // while playing, so its road is taken directly.
            if (MainForm->PlayRender)
                PlayRange(*MainForm, MainForm->Action(QStringLiteral("ActionPlayResume")));
        }
        return;
    }
    if (Drag* drag = PeekActiveDrag()) drag->SetScrollRequest(request);
    if (s.mouseMode == MouseMarkerDrag) {
        // The video screen shows the picture under the dragged marker (nothing while playing).
        if (MainForm) ShowFrameAt(*MainForm, t);
        if (s.cursor && Box())
            s.cursor->move(Box()->x() +
                               int(std::trunc(HeaderWidth() + xt - s.cursor->width() * 0.5)),
                           s.cursor->y());
    } else if (MainForm && MainForm->PlaybackCursorForm && Box()) {
        QWidget* line = MainForm->PlaybackCursorForm;
        line->move(Box()->x() + int(std::trunc(HeaderWidth() + xt - line->width() / 2)), line->y());
    }
}

void EndCursorDrag() {
    TimelineState& s = State();
    if (s.snap) s.snap->hide();
    if (Drag* drag = PeekActiveDrag()) drag->End();
    EndCapture();
    s.mouseMode = MouseIdle;
}

bool CaptureFilter::eventFilter(QObject*, QEvent* event) {
    TimelineState& s = State();
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPointF screen = me->globalPosition();
        if (s.mouseMode == MouseRightPressed) {
            const double dx = screen.x() - s.press.x(), dy = screen.y() - s.press.y();
            if (dx * dx > 100 || dy * dy > 100) {
                EndCapture();
                s.mouseMode = MouseIdle;
                s.pendingMenu = nullptr;
                new DragBorder(s.press);
                if (auto* overlay = dynamic_cast<DragOverlay*>(PeekActiveDrag()))
                    overlay->Form()->MoveTo(screen);
            }
            return true;
        }
        if (s.mouseMode == MouseMarkerDrag || s.mouseMode == MousePlayDrag) {
            CursorMove(screen, false);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (s.mouseMode == MouseRightPressed && me->button() == Qt::RightButton) {
            EndCapture();
            s.mouseMode = MouseIdle;
            QMenu* menu = s.pendingMenu;
            s.pendingMenu = nullptr;
            if (menu) {
                const QPoint at(Rounding::To<int>(s.press.x()), Rounding::To<int>(s.press.y()));
                // The menu's "here" commands act where the menu was opened.
                SetHerePoint(at);
                // The press may have changed the selection or the selected track: the
                // menu's commands show what they can do now.
                QMetaObject::invokeMethod(
                    menu,
                    [menu, at] {
                        if (MainForm) MainForm->UpdateCommandStates();
                        menu->exec(at);
                    },
                    Qt::QueuedConnection);
            }
            // The release goes on, so the widget that had the press lets go of the mouse.
            return false;
        }
        if ((s.mouseMode == MouseMarkerDrag || s.mouseMode == MousePlayDrag) &&
            me->button() == Qt::LeftButton) {
            CursorMove(me->globalPosition(), true);
            EndCursorDrag();
            if (MainForm) MainForm->UpdateStatus();
            return false;
        }
        return s.mouseMode != MouseIdle;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return s.mouseMode != MouseIdle;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && s.mouseMode != MouseIdle) {
            // Nothing changes: the lines go back to where the model has them.
            s.pendingMenu = nullptr;
            EndCursorDrag();
            RefreshTimeView();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// One zoom step for a wheel turn, at the mouse's place over the track area.
bool ZoomByWheel(const QWheelEvent& we) {
    const int delta = we.angleDelta().y() != 0 ? we.angleDelta().y() : we.angleDelta().x();
    if (delta == 0) return false;
    return WheelZoom(delta, ViewportX(we.globalPosition()));
}

// The wheel alone, over a widget laid on the track area.
class WheelFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return MainForm && event->type() == QEvent::Wheel &&
               ZoomByWheel(*static_cast<QWheelEvent*>(event));
    }
};

// Wheel, presses on the empty track area and on the ruler.
class AreaFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!MainForm) return false;
        if (event->type() == QEvent::Wheel) return ZoomByWheel(*static_cast<QWheelEvent*>(event));
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::RightButton) {
                QMenu* menu = watched == MainForm->TimeLine
                                  ? MainForm->Menu(QStringLiteral("TimeLineMenu"))
                                  : MainForm->Menu(QStringLiteral("ClientMenu"));
                StartRightPress(me->globalPosition(), menu);
                return true;
            }
            if (watched == MainForm->TimeLine && MainForm->Ruler &&
                me->button() == Qt::LeftButton) {
                MainForm->Ruler->MouseDown(true, float(me->position().x()),
                                           float(me->position().y()));
                return true;
            }
        }
        if (watched == MainForm->TimeLine && MainForm->Ruler) {
            if (event->type() == QEvent::MouseMove) {
                auto* me = static_cast<QMouseEvent*>(event);
                if (MainForm->Ruler->MouseMove(float(me->position().x()),
                                               float(me->position().y()))) {
                    MainForm->UpdateStatus();
                    return true;
                }
            } else if (event->type() == QEvent::MouseButtonRelease) {
                auto* me = static_cast<QMouseEvent*>(event);
                if (MainForm->Ruler->MouseUp(me->button() == Qt::LeftButton,
                                             float(me->position().x()),
                                             float(me->position().y()))) {
                    MainForm->UpdateStatus();
                    return true;
                }
            }
        }
        if (event->type() == QEvent::Resize && watched == Box()->viewport()) {
            ChangeFlags |= ChangeHeaderWidth;
            LayoutRows();
        }
        // Shown for the first time: rows left out while the box was hidden come up to date.
        if (event->type() == QEvent::Show && watched == Box()->viewport()) SyncRowsInView();
        return false;
    }
};

} // namespace

// ---- Geometry ----

float HeaderWidth() noexcept {
    // The rows' header width as the layout of the frames keeps it; before any row is built,
    // the width the current height's frame will have.
    if (TrackHeaderWidth > 0) return TrackHeaderWidth;
    return float(TrackHeight == CompactTrackHeight ? CompactHeaderWidth : VerticalHeaderWidth);
}

float RowHeight() noexcept {
    return float(TrackHeight);
}

QRectF TrackAreaRect(bool content) {
    QScrollArea* box = Box();
    if (!box) return {};
    QWidget* v = box->viewport();
    QRectF r(QPointF(v->mapToGlobal(QPoint(0, 0))), QSizeF(v->size()));
    if (content) r.translate(0, TrackScrollOffset);
    return r;
}

QRectF TrackContentRect() {
    QRectF r = TrackAreaRect(false);
    r.setLeft(r.left() + HeaderWidth());
    return r;
}

Ticks TimeAtScreenX(float x) {
    return XToTime(x - float(TrackAreaRect(false).left()) - HeaderWidth());
}

namespace {
RectF RowContent() {
    Track* t = SelectedTrack();
    if (!t && !TrackList().empty()) t = TrackList().front();
    if (t && t->Header()) return t->Header()->ContentRect();
    return {HeaderWidth(), 3, HeaderWidth() + 100, RowHeight() - 3};
}
} // namespace

QRectF SectionScreenRect(int row, Ticks start, Ticks end, bool toScreen) {
    const RectF c = RowContent();
    const double left = TimeToXClamped(start) + HeaderWidth();
    const double right = TimeToXClamped(end) + HeaderWidth();
    const double top = row * RowHeight() + TrackScrollOffset + c.top;
    QRectF r(left, top, right - left, c.Height());
    if (toScreen) r.translate(TrackAreaRect(false).topLeft());
    return r;
}

Track* HitTestTimeline(QPointF point, Section** section) {
    const QRectF area = TrackAreaRect(false);
    constexpr double eps = 1e-4;
    if (section) *section = nullptr;
    if (!(point.x() >= area.left() - eps && point.y() >= area.top() - eps &&
          point.x() < area.right() && point.y() < area.bottom()))
        return nullptr;
    const QPointF origin(area.left(), area.top() + TrackScrollOffset);
    for (Track* track : TrackList()) {
        const QRectF r(origin.x(), origin.y() + track->top, area.width(), track->height);
        if (!(point.x() >= r.left() - eps && point.y() >= r.top() - eps && point.x() < r.right() &&
              point.y() < r.bottom()))
            continue;
        if (!section) return track;
        const double x = point.x() - origin.x() - HeaderWidth();
        if (x > 0) {
            const Ticks t = XToTime(float(x));
            Section* s = track->SectionEndingAfter(t);
            *section = s && s->Start() <= t ? s : nullptr;
        }
        return track;
    }
    return nullptr;
}

Ticks RoundToGrid(Ticks t) noexcept {
    const GridSettings& grid = Grid();
    // A spacing below the divisions (or no divisions) gives no step: nothing to round to.
    const Ticks step = grid.divisions > 0 ? grid.spacing / grid.divisions : 0;
    if (step <= 0) return t;
    return grid.offset + ((t - grid.offset + step / 2) / step) * step;
}

bool ForEachGridLine(const ViewRange& view, const std::function<bool(bool, Ticks)>& line) {
    const GridSettings& grid = Grid();
    if (!grid.visible) return true;
    for (int pass = 0; pass < 2; ++pass) {
        const bool minor = pass == 0;
        if (minor && grid.divisions <= 1) continue;
        const Ticks step = minor ? grid.spacing / std::max(1, grid.divisions) : grid.spacing;
        if (step <= 0 || DurationToWidth(step) < 4) continue;
        Ticks d = view.start - grid.offset;
        if (d < 0) d = 0;
        Ticks t = grid.offset + (d / step) * step;
        if (t < view.start) t += step;
        for (int guard = 0; t < view.end && guard < 100000; t += step, ++guard)
            if (!line(minor, t)) return false;
    }
    return true;
}

void ExtendViewToSelection() {
    if (SelectionList().empty()) return;
    Ticks start = 0, end = 0;
    GetSelectionRange(start, end);
    const ViewRange& v = GetViewRange();
    SetViewRange(std::min(v.start, start), std::max(v.end, end));
}

// ---- Refresh ----

namespace {

// The rows within one row of the box's visible part (every row while the box is not shown:
// nothing is painted then, and the frames keep their places for whoever asks).
bool RowNearView(const QWidget& row) {
    QScrollArea* box = Box();
    if (!box || !box->isVisible()) return true;
    const int top = box->verticalScrollBar()->value() - TrackHeight;
    const int bottom = box->verticalScrollBar()->value() + box->viewport()->height() + TrackHeight;
    const QRect r = row.geometry();
    return r.bottom() >= top && r.top() <= bottom;
}

void RelayoutRows(bool redraw) {
    for (Track* t : TrackList()) {
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        if (!row) {
            t->Relayout();
            continue;
        }
        const bool near = RowNearView(*row);
        if (!near) {
            if (row->nearView) row->DropSectionPictures();
            row->nearView = false;
            row->staleLayout = true;
            continue;
        }
        row->nearView = true;
        row->staleLayout = false;
        row->RelayoutInView();
        if (redraw) row->RedrawSections();
    }
}

// TimeToX under another view.
float TimeToXIn(const ViewRange& v, Ticks t) {
    const Ticks length = v.end - v.start;
    if (length == 0) return v.left;
    const long double span = static_cast<long double>(v.right) - v.left;
    return static_cast<float>(v.left + static_cast<long double>(t - v.start) * span / length);
}

// Whether every grid line of the new view lies exactly dx pixels from where the old view drew
// it (rounding can put one a pixel off; then the rows are painted afresh).
bool GridMovesBy(const ViewRange& old, const ViewRange& now, int dx) {
    return ForEachGridLine(now, [&](bool, Ticks t) {
        return std::floor(TimeToXIn(now, t)) == std::floor(TimeToXIn(old, t)) + dx;
    });
}

// The lines drawn over the rows (the edit marker, the play line, the snap mark) are widgets
// above them. Qt paints a widget afresh instead of moving its pixels where a sibling lies over
// it, and the lines cross every row: they step aside (hidden, which repaints the strips they
// covered) while the rows move, and come back where they were; the refresh then places them
// for the new view.
class LinesAside {
public:
    LinesAside() {
        for (QWidget* line :
             {static_cast<QWidget*>(State().cursor), static_cast<QWidget*>(State().snap),
              MainForm ? static_cast<QWidget*>(MainForm->PlaybackCursorForm) : nullptr})
            if (line && line->isVisible()) {
                line->hide();
                hidden_.emplace_back(line);
            }
    }
    ~LinesAside() {
        for (const QPointer<QWidget>& line : hidden_)
            if (line) line->show();
    }
    LinesAside(const LinesAside&) = delete;
    LinesAside& operator=(const LinesAside&) = delete;

private:
    std::vector<QPointer<QWidget>> hidden_;
};

// A pan of the view by whole pixels moves the pixels of the rows in sight instead of painting
// them again: the rows' content scrolls, and the relayout that follows finds most frames
// already in place. Returns the rows it scrolled (their next repaint request is left out).
std::vector<TTrackFrame*> ScrollRowsForPan(const ViewRange& old, const ViewRange& now) {
    std::vector<TTrackFrame*> rows;
    QScrollArea* box = Box();
    const Ticks length = now.end - now.start;
    if (!box || !box->isVisible() || length <= 0 || old.end - old.start != length ||
        old.left != now.left || old.right != now.right || old.start == now.start)
        return rows;
    const long double span = static_cast<long double>(now.right) - now.left;
    const long double shift = static_cast<long double>(old.start - now.start) * span / length;
    const long double whole = std::round(shift);
    if (std::fabs(shift - whole) > 1e-3L || std::fabs(whole) >= span) return rows;
    const int dx = static_cast<int>(whole);
    if (!GridMovesBy(old, now, dx)) return rows;
    const LinesAside aside;
    for (Track* t : TrackList()) {
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        if (!row || !row->nearView || row->staleLayout) continue;
        row->ScrollContent(dx);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

void RepaintTracks() {
    RelayoutRows(true);
    if (MainForm && MainForm->TimeLine) MainForm->TimeLine->update();
}

void RelayoutTracks() {
    RelayoutRows(false);
    if (MainForm && MainForm->TimeLine) MainForm->TimeLine->update();
}

void SyncRowsInView() {
    for (Track* t : TrackList()) {
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        if (!row) continue;
        const bool near = RowNearView(*row);
        if (near && row->staleLayout) {
            row->staleLayout = false;
            row->RelayoutInView();
        } else if (!near && row->nearView) {
            row->DropSectionPictures();
        }
        row->nearView = near;
    }
}

void RefreshTimeView() {
    if (!MainForm) return;
    TimelineState& s = State();
    Ticks end = GetProjectEnd();
    if (end == 0) end = 3'000'000'000;
    const std::vector<TTrackFrame*> scrolled = ScrollRowsForPan(s.lastView, GetViewRange());
    s.lastView = GetViewRange();
    RelayoutTracks();
    for (TTrackFrame* row : scrolled)
        row->EndScroll();
    if (MainForm->PlaybackCursorForm && !MainForm->PlaybackCursorForm->onCursorMouseDown)
        MainForm->PlaybackCursorForm->onCursorMouseDown = [](QPoint) {
            CursorMouseDown(false, QCursor::pos());
        };
    const ViewRange& v = GetViewRange();
    const double length = TicksToSeconds(v.end - v.start);
    QScrollBar* bar = MainForm->Time;
    s.timeGuard = true;
    if (v.end - v.start >= end && v.start <= 0) {
        s.timeMax = length;
        bar->setEnabled(false);
        bar->hide();
    } else {
        double m = s.timeMax;
        if (TicksToSeconds(v.end) > m) m = TicksToSeconds(v.end) * 1.001;
        if (s.timeMax < TicksToSeconds(end)) m = TicksToSeconds(end) * 1.001;
        s.timeMax = m;
        s.timeScale = MsBarScale::For(m * 1000);
        const int page = std::max(1, s.timeScale.ToUnits(length * 1000));
        bar->setRange(0, std::max(0, s.timeScale.ToUnits(m * 1000) - page));
        bar->setPageStep(page);
        bar->setSingleStep(std::max(1, page / 10));
        bar->setValue(s.timeScale.ToUnits(TicksToSeconds(v.start) * 1000));
        bar->show();
        bar->setEnabled(true);
    }
    s.timeGuard = false;
    if (s.mouseMode != MouseMarkerDrag) PlaceEditMarker();
    if (s.mouseMode != MousePlayDrag) MainForm->PlacePlaybackCursor(MainForm->ElapsedPosition);
}

void RefreshSelectionLook() {
    for (Track* t : TrackList()) {
        if (t == SelectedTrack())
            SetSelectedTrack(t);
        else
            t->ShowUnselected();
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        if (!row) {
            for (Section* s : t->Sections())
                s->ShowSelected(IsSelected(s));
            continue;
        }
        row->InvalidateContent();
        // Only the shown frames: a frame takes up the selection when it shows.
        for (TSectionFrame* frame : row->ShownFrames())
            frame->ShowSelected(IsSelected(&frame->GetSection()));
    }
}

void RefreshScannedSections() {
    for (Track* t : TrackList())
        for (Section* s : t->Sections())
            if (s->TakeScanMark()) s->Invalidate(true);
}

void PlaceEditMarker() {
    TimelineState& s = State();
    if (!MainForm || !s.cursor || !Box()) return;
    const CursorRange& c = GetCursorRange();
    const ViewRange& v = GetViewRange();
    const bool visible = c.end >= v.start && c.start <= v.end && v.right > v.left;
    s.cursor->setVisible(visible);
    if (visible) {
        const int top = MainForm->TimeLine->y();
        const int x =
            Box()->x() +
            int(std::trunc(TimeToXClamped(c.start) + HeaderWidth() - s.cursor->width() * 0.5));
        s.cursor->setGeometry(x, top, s.cursor->width(), Box()->geometry().bottom() + 1 - top);
        s.cursor->raise();
    }
    if (MainForm->CursorTime) MainForm->CursorTime->setText(ClockText(c.start, 3));
}

QWidget* EditMarkerLine() {
    return State().cursor;
}

QWidget* SnapMarker() {
    return State().snap;
}

Ticks SnapToSectionEdge(float x, float screenY) {
    TimelineState& s = State();
    const Ticks t = XToTime(x);
    const QRectF area = TrackAreaRect(false);
    Track* track = HitTestTimeline(QPointF(area.left() + HeaderWidth() + x, screenY));
    if (!track || track->Sections().empty()) {
        if (s.snap) s.snap->hide();
        return t;
    }
    const Ticks snap = WidthToDuration(5.0f);
    Ticks best = t;
    Ticks bestDistance = 27'648'000'000'000;
    const Section* last = nullptr;
    for (const Section* sec : track->Sections()) {
        last = sec;
        const Ticks end = sec->Start() + sec->TimelineLength();
        Ticks d = std::llabs(sec->Start() - t);
        if (d < bestDistance && d < snap) {
            best = sec->Start();
            bestDistance = d;
        }
        d = std::llabs(end - t);
        if (d < bestDistance && d < snap) {
            best = end;
            bestDistance = d;
        }
        if (!(d < bestDistance)) break;
    }
    if (last && s.snap && Box() && (best == last->Start() || best == last->End())) {
        const QRectF r = SectionScreenRect(track->row, last->Start(), last->End(), false);
        s.snapAtStart = best == last->Start();
        const int left = int(s.snapAtStart ? r.left() : r.right() - s.snap->width());
        s.snap->setGeometry(Box()->x() + left, Box()->y() + int(r.top()), s.snap->width(),
                            int(r.height()));
        s.snap->show();
        s.snap->raise();
        s.snap->update();
    } else if (s.snap) {
        s.snap->hide();
    }
    return best;
}

// ---- Mouse roads ----

int MouseMode() noexcept {
    return State().mouseMode;
}

void OpenMenuForKeyboard(QMenu* menu, QPoint at) {
    QMetaObject::invokeMethod(
        menu,
        [menu, at] {
            QTimer::singleShot(0, menu, [menu] {
                for (QAction* a : menu->actions())
                    if (a->isEnabled() && a->isVisible() && !a->isSeparator()) {
                        menu->setActiveAction(a);
                        break;
                    }
            });
            menu->exec(at);
        },
        Qt::QueuedConnection);
}

void StartRightPress(QPointF screen, QMenu* menu) {
    TimelineState& s = State();
    if (s.mouseMode != MouseIdle) return;
    s.mouseMode = MouseRightPressed;
    s.press = screen;
    s.pendingMenu = menu;
    BeginCapture();
}

void CursorMouseDown(bool marker, QPointF screen) {
    TimelineState& s = State();
    if (s.mouseMode != MouseIdle) return;
    s.press = screen;
    s.mouseMode = marker ? MouseMarkerDrag : MousePlayDrag;
    BeginCapture();
    new DragCursor();
}

void ZoomByWheelOver(QWidget* widget) {
    widget->installEventFilter(new WheelFilter(widget));
}

bool WheelZoom(int delta, float clientX) {
    if (!Box()) return false;
    const ViewRange& v = GetViewRange();
    const Ticks len = v.end - v.start;
    const float width = float(Box()->viewport()->width());
    double f = width > HeaderWidth() ? (clientX - HeaderWidth()) / (width - HeaderWidth()) : 0;
    f = std::clamp(f, 0.0, 1.0);
    const Ticks half = len / 2;
    Ticks d;
    if (delta < 0) {
        d = (-half * 3) / 2;
    } else {
        d = std::max<Ticks>(half / 2, 100'000);
        if (len <= d) return false;
    }
    Ticks newStart = v.start + Ticks(std::trunc(double(d) * f));
    Ticks newEnd = v.end - Ticks(std::trunc(double(d) * (1 - f)));
    if (newStart < 0) {
        newEnd -= newStart;
        newStart = 0;
    }
    if (newEnd - newStart >= 864'000'000'000) {
        newStart = 0;
        newEnd = 864'000'000'000;
    }
    SetViewRange(newStart, newEnd);
    FitTimeBarToView();
    if (MainForm) MainForm->UpdateStatus();
    return true;
}

// The view start the time bar shows, to the bar's step.
static Ticks BarStart() {
    return SecondsToTicks(State().timeScale.ToMs(MainForm->Time->value()) / 1000.0);
}

void FitTimeBarToView() {
    State().timeMax = TicksToSeconds(GetViewRange().end) * 1.001;
}

void ScrollTick() {
    if (!MainForm) return;
    Drag* drag = GetActiveDrag();
    const int request = drag ? drag->GetScrollRequest() : 0;
    if (request == 0) {
        MainForm->ScrollerTimer.setInterval(500);
        return;
    }
    MainForm->ScrollerTimer.setInterval(50);
    const int h = (request & ScrollLeft) ? -10 : (request & ScrollRight) ? 10 : 0;
    const int vstep = (request & ScrollUp) ? 10 : (request & ScrollDown) ? -10 : 0;
    if (vstep != 0 && Box()) {
        QScrollBar* bar = Box()->verticalScrollBar();
        bar->setValue(bar->value() - vstep);
    }
    if (h != 0) {
        const ViewRange& v = GetViewRange();
        const Ticks len = v.end - v.start;
        Ticks start = BarStart() + Ticks(std::trunc(double(len) * h / 400));
        if (start < 0) start = 0;
        if (start != v.start && start + len < SecondsToTicks(State().timeMax)) {
            SetViewRange(start, start + len);
            MainForm->UpdateStatus();
        }
    }
    drag->Update();
}

// ---- Rows ----

void LayoutRows() {
    if (!MainForm || !MainForm->TrackContent) return;
    auto& rows = TrackRows();
    rows.clear();
    QWidget* content = MainForm->TrackContent;
    HideRowsOutsideModel(content);
    const int width = Box() ? Box()->viewport()->width() : content->width();
    float y = 0;
    std::vector<QWidget*> shown;
    for (Track* t : TrackList()) {
        t->row = int(rows.size());
        t->top = y;
        if (auto* frame = dynamic_cast<TTrackFrame*>(t->Header())) {
            if (frame->parentWidget() != content) frame->setParent(content);
            frame->setGeometry(0, int(y), width, TrackHeight);
            frame->show();
            shown.push_back(frame);
        }
        y += float(TrackHeight);
        rows.push_back(t);
    }
    // A screen reader and Tab walk the rows as they stand, also after one moved.
    FollowShownOrder(shown);
    // Room under the last row.
    content->setMinimumHeight(int(y) + 70);
    content->update();
    SyncRowsInView();
}

void InsertTrackRow(Track* track, int index) {
    Edits::PlaceLoadedTrack(track, index);
    LayoutRows();
    ChangeFlags |= ChangeSelection | ChangeHeaderWidth;
}

void ScrollTrackIntoView(Track* track) {
    QScrollArea* box = Box();
    if (!box || !track) return;
    QScrollBar* bar = box->verticalScrollBar();
    const int top = int(track->top), bottom = int(track->top + track->height);
    const int viewport = box->viewport()->height();
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport)
        bar->setValue(bottom - viewport);
    TrackScrollOffset = -float(bar->value());
}

// ---- Installation ----

void InstallTimelineCommands(TCMMainForm& form) {
    TimelineState& s = State();
    s.mouseMode = MouseIdle;
    s.cursor = new MarkerLine(form.TrackView);
    s.cursor->setObjectName(QStringLiteral("Cursor"));
    s.cursor->setAccessibleName(QStringLiteral("Edit marker"));
    s.cursor->setCursor(Qt::SizeHorCursor);
    s.cursor->resize(7, 100);
    s.cursor->show();
    s.snap = new SnapMark(form.TrackView);
    s.snap->setObjectName(QStringLiteral("Snap"));
    s.snap->setAttribute(Qt::WA_TransparentForMouseEvents);
    s.snap->resize(25, 50);
    s.snap->hide();

    auto* filter = new AreaFilter(&form);
    form.TrackBox->viewport()->installEventFilter(filter);
    form.TrackContent->installEventFilter(filter);
    form.TimeLine->installEventFilter(filter);
    ZoomByWheelOver(s.cursor);
    if (form.TipAdd) ZoomByWheelOver(form.TipAdd);
    // A track header's control that takes the focus from the keyboard (Tab wrapping round from
    // the window's last control included) brings its track into view; the header selected the
    // track when it took the focus.
    QObject::connect(qApp, &QApplication::focusChanged, &form, [&form](QWidget*, QWidget* now) {
        if (!now || !form.TrackContent || !form.TrackContent->isAncestorOf(now)) return;
        QTimer::singleShot(0, &form, [] { ScrollTrackIntoView(SelectedTrack()); });
    });
    QObject::connect(form.TrackBox->verticalScrollBar(), &QScrollBar::valueChanged, &form,
                     [](int value) {
                         TrackScrollOffset = -float(value);
                         SyncRowsInView();
                     });
    QObject::connect(form.Time, &QScrollBar::valueChanged, &form, [](int value) {
        if (State().timeGuard || !MainForm) return;
        const ViewRange& v = GetViewRange();
        const Ticks start = SecondsToTicks(State().timeScale.ToMs(value) / 1000.0);
        SetViewRange(start, start + (v.end - v.start));
        MainForm->UpdateStatus();
    });
    QObject::connect(&form.ScrollerTimer, &QTimer::timeout, &form, [] { ScrollTick(); });
    form.ScrollerTimer.setInterval(100);
    form.ScrollerTimer.start();

    form.SetHandler(QStringLiteral("ActionTrackAdd"), [] { TrackNew(); });
    form.SetHandler(QStringLiteral("MenuClientTrackAdd"), [] { TrackNewAppend(); });
    // Its question comes from the event loop, so a screen reader's "press" returns at once.
    form.SetHandler(QStringLiteral("ActionTrackDelete"),
                    [&form] { QTimer::singleShot(0, &form, [] { TrackDelete(); }); });
    form.SetHandler(QStringLiteral("ActionTrackUp"), [] { TrackUp(); });
    form.SetHandler(QStringLiteral("ActionTrackDown"), [] { TrackDown(); });
}
