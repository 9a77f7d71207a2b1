#pragma once
// The timeline of the main window: geometry between screen points, rows and times; the refresh
// of the time view, the edit marker and the snap marker; the track rows; the window's own mouse
// roads (context menus, rubber band, marker and play-position drags, wheel zoom, auto-scroll);
// the track commands and the move of selected sections.
//
// Screen coordinates are global (QWidget::mapToGlobal). Times are Ticks. UI thread only,
// under GlobalLock.
#include "project/ticks.h"

#include <QPointF>
#include <QRectF>

#include <functional>

class QMenu;
class QWidget;
class Section;
class TCMMainForm;
class Track;
struct ViewRange;

// ---- Geometry ----

// Negated vertical scroll position of the track box (rows are placed by it).
extern float TrackScrollOffset;
// Width of the track header column (where the time axis begins within a row).
[[nodiscard]] float HeaderWidth() noexcept;
// Height of every track row.
[[nodiscard]] float RowHeight() noexcept;
// The track box's client area in screen coordinates; with content coordinates, moved up by the
// scroll position (row arithmetic then counts from the top of the scrolled content).
[[nodiscard]] QRectF TrackAreaRect(bool content);
// The part right of the headers.
[[nodiscard]] QRectF TrackContentRect();
[[nodiscard]] Ticks TimeAtScreenX(float x);
// The rectangle of a time range on a row, relative to the track box's client origin (screen
// coordinates with toScreen). A range narrower than a pixel gives a rectangle of 0 or 1 px.
[[nodiscard]] QRectF SectionScreenRect(int row, Ticks start, Ticks end, bool toScreen);
// The track under a screen point (null: none) and, when asked, the section under it.
Track* HitTestTimeline(QPointF point, Section** section = nullptr);
// The time rounded to the nearest grid step (64-bit); unchanged when the step is not above 0.
[[nodiscard]] Ticks RoundToGrid(Ticks t) noexcept;
// Calls line(minor, t) for each grid line the view shows, from its start to its end: first the
// minor lines (when the grid has divisions), then the major ones; a kind of line that would lie
// closer than 4 px is left out, and a hidden grid has none. Stops at the first call that returns
// false and then returns false. The painted rows and the scroll check both walk the lines here.
bool ForEachGridLine(const ViewRange& view, const std::function<bool(bool minor, Ticks t)>& line);
// Widens the view so every selected section shows.
void ExtendViewToSelection();

// ---- Refresh (UpdateStatus consumes ChangeFlags through these) ----
void RefreshTimeView();
void RefreshSelectionLook();
void RefreshScannedSections();
// Lays the section frames of every row in view out again and has them drawn again.
void RepaintTracks();
// Lays the section frames of the rows in view out again after a view change (frames that only
// moved keep their pictures); rows out of sight wait until they come into view.
void RelayoutTracks();
// Brings rows that came into view up to date and lets rows that left it drop their pictures
// (after a vertical scroll, a resize or a new row order).
void SyncRowsInView();
void PlaceEditMarker();
// The edit marker line and the snap marker of the window (created with the timeline).
[[nodiscard]] QWidget* EditMarkerLine();
[[nodiscard]] QWidget* SnapMarker();
// The time under a timeline x, snapped to the nearest section edge within 5 px on the row
// under the window point; shows the snap marker at that edge.
Ticks SnapToSectionEdge(float x, float clientY);

// ---- Mouse roads of the window ----
enum MouseModes { MouseIdle = 0, MouseRightPressed = 1, MouseMarkerDrag = 2, MousePlayDrag = 3 };
[[nodiscard]] int MouseMode() noexcept;
// A right press on the timeline at a screen point: a menu on release, a rubber band after
// 10 px. The menu may be null (none shown).
void StartRightPress(QPointF screen, QMenu* menu);
// Opens `menu` at the screen point `at` for the keyboard (the Menu key, Shift+F10) once the
// event loop runs again, its first enabled item chosen so that Return takes it.
void OpenMenuForKeyboard(QMenu* menu, QPoint at);
// A left press on the edit marker line (marker true) or the play-position line.
void CursorMouseDown(bool marker, QPointF screen);
// The wheel over the track area at a window x: zoom in (delta > 0) or out around it.
bool WheelZoom(int delta, float clientX);
// The wheel over `widget`, laid over the track area (the marker and play lines, the add tip),
// zooms as it does over the area beside it.
void ZoomByWheelOver(QWidget* widget);
// After a zoom the time bar reaches just past the view's end (the next refresh widens it to the
// project's end when that lies further).
void FitTimeBarToView();
// One auto-scroll step of the scroll timer.
void ScrollTick();

// ---- Tracks ----
void InsertTrackRow(Track* track, int index);
void LayoutRows();
void ScrollTrackIntoView(Track* track);
void MoveSelectedTrackTo(QPointF screen);
// The commands.
void TrackNew();
void TrackNewAppend();
void TrackDelete();
void TrackUp();
void TrackDown();

// ---- Sections ----
// Takes every selected section out of its track, then puts each into the row `rowOffset` below
// its own at max(0, Start + offset), pushing later sections right by any overlap.
void MoveSelectedSections(Ticks offset, int rowOffset);

// Binds the timeline to the window: widgets, timers, event filters and the track commands.
void InstallTimelineCommands(TCMMainForm& form);
