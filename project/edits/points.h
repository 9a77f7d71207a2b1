#pragma once
// The graph points of a parameter as the editors change them: the one point-edit core of the
// timeline's graph and of the effect editors' graph, and the undo records of point edits.
//
// Lock rule: every write to a point (its time, value, text, curve or anchor) and every change
// of the point list happens under the parameter's own lock (project/parameter.h), because
// playback and preview threads evaluate the graph meanwhile; the evaluation cache is
// invalidated before the lock is left. The functions here are the only writers the editors use.
// UI thread only.
#include "project/parameter.h"
#include "project/undo.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Section;

namespace Edits {

class UndoPoint;

// ---- The core (no undo of its own: the callers record) ----

// Shapes the first setting of a new transition (not yet in a section): varying where it can,
// with scaled points `atStart` at `start` and `atFinish` at `finish`.
void ShapeTransition(Param::Parameter& parameter, double start, double finish, double atStart,
                     double atFinish);

// The point at (or within 0.00001 s of) the time, created when none lies there, with the value.
#ifndef CLIPMERE_IN_SHELL
Param::Value* AddPointAt(Param::Parameter& parameter, double time, double value);
#else
// The main window gets the new point const (its handles read it; the edits change it).
const Param::Value* AddPointAt(Param::Parameter& parameter, double time, double value);
#endif
// Moves a dragged point: its time to `time` limited to lo..hi (hi wins when they cross) unless
// keepTime, its value to `value` unless keepValue.
void DragPointTo(Param::Parameter& parameter, const Param::Value& point, double time, double value,
                 double lo, double hi, bool keepTime, bool keepValue);
// Sets every field a point editor shows.
void SetPointFields(Param::Parameter& parameter, const Param::Value& point, double time,
                    double value, int curve, int anchor);
void SetPointTime(Param::Parameter& parameter, const Param::Value& point, double time);
void SetPointCurve(Param::Parameter& parameter, const Param::Value& point, int curve);
void SetPointAnchor(Param::Parameter& parameter, const Param::Value& point, int anchor);
// Removes the point unless it is the graph's only one; false then.
bool RemovePoint(Param::Parameter& parameter, const Param::Value* point);
// A point at the time (created when none lies there) with the value, text, anchor and curve of
// `fields` (a pasted point).
#ifndef CLIPMERE_IN_SHELL
Param::Value* AddPointWith(Param::Parameter& parameter, double time, const Param::Value& fields);
#else
const Param::Value* AddPointWith(Param::Parameter& parameter, double time,
                                 const Param::Value& fields);
#endif
// The value of a constant graph (its first point).
void SetConstantValue(Param::Parameter& parameter, double value);
// Every point in from..to leaves (the graph's last stays), then the given (time, value) points
// come in: one change as the graph generator makes it.
void ReplacePointsBetween(Param::Parameter& parameter, double from, double to,
                          const std::vector<std::pair<double, double>>& points);
// Every point's anchor.
void SetAllAnchors(Param::Parameter& parameter, int anchor);
// The record of a point edit the core carried out (a drag of the timeline's graph), pushed
// when the edit ends.
void RecordPointEdit(std::unique_ptr<UndoPoint> record);
// Shapes the part t0 .. t1 (seconds) of a graph: a point at each end (fractions of the range,
// or the graph's own value there when `keep` names that end, 1 or 2) and nothing in between.
void ShapeGraphSegment(Param::Parameter& parameter, double t0, double t1, double f0, double f1,
                       int keep, int anchor0, int anchor1);

// ---- Undo records ----

// A graph point's state: the base of the three point records.
class UndoPoint : public Undo {
public:
    UndoPoint(std::wstring caption, Section* section, Param::Parameter* parameter,
              const Param::Value& v);

    double time;
    double value;
    std::wstring text;
    int anchor;
    int curve;
    Section* section;
    Param::Parameter* parameter;
    // Whether the graph varied before the change (adding a point makes it vary; undoing the
    // add makes it constant again).
    bool varying;

protected:
    // Puts the varying flag back and marks the section so its frame rebuilds the handles.
    void Finish();
};

class UndoPointAdd : public UndoPoint {
public:
    UndoPointAdd(Section* s, Param::Parameter* p, const Param::Value& v)
        : UndoPoint(L"Add Point", s, p, v) {}
    std::unique_ptr<Undo> Apply() override;
};

class UndoPointDelete : public UndoPoint {
public:
    UndoPointDelete(Section* s, Param::Parameter* p, const Param::Value& v)
        : UndoPoint(L"Delete Point", s, p, v) {}
    std::unique_ptr<Undo> Apply() override;
};

class UndoPointMove : public UndoPoint {
public:
    UndoPointMove(Section* s, Param::Parameter* p, const Param::Value& v)
        : UndoPoint(L"Move Point", s, p, v), earlierTime(v.time) {}
    std::unique_ptr<Undo> Apply() override;
    double earlierTime;
};

// ---- Recorded point edits of a section's graph ----
// Each is one undo step; if it fails nothing is changed. Each takes the engine's edit hold and
// the parameter's lock.

// Deletes the point as one undo step ("Delete Point"); false (nothing changed) for the last
// point of the graph.
bool DeleteGraphPoint(Section* section, Param::Parameter& parameter, const Param::Value* point);
// The Preset Graphs menu on each section's given graph, as one step "Graph Preset": 0 maximum,
// 1 median, 2 minimum over the whole section; 3-5 a fade in over 0.5, 1 or 2 s, 6-8 a fade out
// over the same, 9-12 both over 0.25, 0.5, 1 or 2 s. False, nothing changed, for an item out
// of range or no graph.
bool ApplyGraphPreset(const std::vector<std::pair<Section*, Param::Parameter*>>& graphs, int item);
// Sets the point's fields as one undo step ("Move Point"); the fields it has already change
// nothing and record nothing.
void EditGraphPoint(Section* section, Param::Parameter& parameter, const Param::Value& point,
                    double time, double value, int curve, int anchor);

} // namespace Edits
