/*
 * Changes the points of parameter graphs and lets those changes be undone and redone. The core
 * functions write under the parameter's lock and drop its cached state before releasing it;
 * recording the change is left to their caller. An undo record finds its point again by time,
 * since a pointer may not outlive the edits in between, and its Apply returns the inverse record,
 * so undo and redo alternate through the same code. The recorded edits take the hold, store the
 * old state and only then change the graph.
 */
#include "project/edits/points.h"

#include "project/edits/hold.h"
#include "project/section.h"
#include "project/timeline.h"
#include "project/undo.h"

#include <algorithm>

namespace Edits {

namespace {

// A point of a parameter's list, which is never const itself: window code holds it const and
// changes it only through these edits.
Param::Value& Writable(const Param::Value& point) noexcept {
    return const_cast<Param::Value&>(point);
}

} // namespace

void ShapeTransition(Param::Parameter& parameter, double start, double finish, double atStart,
                     double atFinish) {
    // The points are written under the parameter's lock, as every point is. The second point
    // makes the parameter vary.
    CSLock lock(parameter.Lock());
    for (const auto& [time, value] : {std::pair{start, atStart}, std::pair{finish, atFinish}}) {
        Param::Value* v = parameter.AddPoint(time);
        v->value = value;
        v->anchor = Param::AnchorScaled;
    }
    parameter.InvalidateCache();
}

// ---- Core ----

Param::Value* AddPointAt(Param::Parameter& parameter, double time, double value) {
    CSLock lock(parameter.Lock());
    Param::Value* p = parameter.AddPoint(time);
    if (!p) return nullptr;
    p->value = value;
    parameter.InvalidateCache();
    return p;
}

void DragPointTo(Param::Parameter& parameter, const Param::Value& shown, double time, double value,
                 double lo, double hi, bool keepTime, bool keepValue) {
    Param::Value& point = Writable(shown);
    CSLock lock(parameter.Lock());
    // The lower bound is applied first and the upper one last, so hi wins if the two ever cross.
    // With lo 2 and hi 5 a drag to 7 stops at 5. With keepTime the time is not clamped either.
    if (!keepTime) {
        if (time < lo) time = lo;
        if (time > hi) time = hi;
        point.time = time;
    }
    if (!keepValue) point.value = value;
    parameter.InvalidateCache();
}

void SetPointFields(Param::Parameter& parameter, const Param::Value& shown, double time,
                    double value, int curve, int anchor) {
    Param::Value& point = Writable(shown);
    CSLock lock(parameter.Lock());
    point.time = time;
    point.value = value;
    point.curve = curve;
    point.anchor = anchor;
    parameter.InvalidateCache();
}

void SetPointTime(Param::Parameter& parameter, const Param::Value& shown, double time) {
    Param::Value& point = Writable(shown);
    CSLock lock(parameter.Lock());
    point.time = time;
    parameter.InvalidateCache();
}

void SetPointCurve(Param::Parameter& parameter, const Param::Value& shown, int curve) {
    Param::Value& point = Writable(shown);
    CSLock lock(parameter.Lock());
    point.curve = curve;
    parameter.InvalidateCache();
}

void SetPointAnchor(Param::Parameter& parameter, const Param::Value& shown, int anchor) {
    Param::Value& point = Writable(shown);
    CSLock lock(parameter.Lock());
    point.anchor = anchor;
    parameter.InvalidateCache();
}

bool RemovePoint(Param::Parameter& parameter, const Param::Value* shown) {
    Param::Value* point = shown ? &Writable(*shown) : nullptr;
    if (!point) return false;
    CSLock lock(parameter.Lock());
    // The last point stays, so the graph keeps a value. The count is read under the lock, together
    // with the deletion it permits.
    if (parameter.Points().size() < 2) return false;
    parameter.DeletePoint(point);
    parameter.InvalidateCache();
    return true;
}

Param::Value* AddPointWith(Param::Parameter& parameter, double time, const Param::Value& fields) {
    CSLock lock(parameter.Lock());
    Param::Value* p = parameter.AddPoint(time);
    if (!p) return nullptr;
    p->value = fields.value;
    p->text = fields.text;
    p->anchor = fields.anchor;
    p->curve = fields.curve;
    // AddPoint searches with a tolerance and may hand back a neighbour whose time differs
    // slightly, so the exact time is written as well. AddPointAt leaves the time as it was found.
    p->time = time;
    parameter.InvalidateCache();
    return p;
}

void SetConstantValue(Param::Parameter& parameter, double value) {
    CSLock lock(parameter.Lock());
    if (!parameter.Points().empty()) parameter.Points().front().value = value;
    parameter.InvalidateCache();
}

void ReplacePointsBetween(Param::Parameter& parameter, double from, double to,
                          const std::vector<std::pair<double, double>>& points) {
    CSLock lock(parameter.Lock());
    // Both ends of the range are included. The points are collected first because deleting one
    // inside the range loop would invalidate the iterator the loop stands on.
    std::vector<Param::Value*> doomed;
    for (Param::Value& v : parameter.Points())
        if (v.time >= from && v.time <= to) doomed.push_back(&v);
    for (Param::Value* v : doomed)
        parameter.DeletePoint(v);
    for (const auto& [time, value] : points)
        if (Param::Value* p = parameter.AddPoint(time)) p->value = value;
    parameter.InvalidateCache();
}

void SetAllAnchors(Param::Parameter& parameter, int anchor) {
    CSLock lock(parameter.Lock());
    for (Param::Value& v : parameter.Points())
        v.anchor = anchor;
    parameter.InvalidateCache();
}

void RecordPointEdit(std::unique_ptr<UndoPoint> record) {
    if (record) AddUndo(std::move(record));
}

// Draws one segment from t0 to t1. f0 and f1 are fractions of the parameter's range: with minimum
// 0 and maximum 2, 0.5 gives the value 1. A keep of 1 takes the graph's present value at t0
// instead of f0, a keep of 2 the one at t1 instead of f1, and 0 uses both fractions.
void ShapeGraphSegment(Param::Parameter& parameter, double t0, double t1, double f0, double f1,
                       int keep, int anchor0, int anchor1) {
    CSLock lock(parameter.Lock());
    const double lo = parameter.GetNumber(Param::InfoMinimum);
    const double range = parameter.GetNumber(Param::InfoMaximum) - lo;
    // Both values are read before either SetPoint, because a new point would already bend the
    // curve that ValueAt samples.
    const double v0 = keep == 1 ? parameter.ValueAt(t0) : lo + range * f0;
    const double v1 = keep == 2 ? parameter.ValueAt(t1) : lo + range * f1;
    const int curve = Param::DefaultCurve.load(std::memory_order_relaxed);
    parameter.SetPoint(t0, v0, curve, anchor0);
    parameter.SetPoint(t1, v1, curve, anchor1);
    // Strict comparisons spare the two end points just set; older points between them would break
    // the segment. Points outside t0 to t1 stay.
    std::vector<Param::Value*> inside;
    for (Param::Value& v : parameter.Points())
        if (v.time > t0 && v.time < t1) inside.push_back(&v);
    for (Param::Value* v : inside)
        parameter.DeletePoint(v);
    parameter.InvalidateCache();
}

// ---- Records ----

UndoPoint::UndoPoint(std::wstring caption, Section* s, Param::Parameter* p, const Param::Value& v)
    : Undo(std::move(caption), Action), time(v.time), value(v.value), text(v.text),
      anchor(v.anchor), curve(v.curve), section(s), parameter(p),
      varying(p ? p->Varying() : false) {}

// The last step of applying a record: puts back whether the graph varied when the record was made,
// for parameters that can vary, and marks the section as changed.
void UndoPoint::Finish() {
    if (parameter && parameter->CanVary()) parameter->SetVarying(varying);
    if (section) section->SetDirty(true);
    applied = true;
}

std::unique_ptr<Undo> UndoPointAdd::Apply() {
    Hold hold;
    Param::Value* p = parameter->FindPoint(time);
    std::unique_ptr<Undo> inverse;
    if (p) {
        // The inverse copies the point's fields, so it has to be made while the point still
        // exists.
        inverse = std::make_unique<UndoPointDelete>(section, parameter, *p);
        CSLock lock(parameter->Lock());
        parameter->DeletePoint(p);
    } else {
        inverse = std::make_unique<UndoPointDelete>(section, parameter, Param::Value());
    }
    Finish();
    return inverse;
}

std::unique_ptr<Undo> UndoPointDelete::Apply() {
    Hold hold;
    CSLock lock(parameter->Lock());
    // The inverse makes the graph constant again if it was before.
    const bool wasVarying = parameter->Varying();
    // The graph varied with the point in it: a graph made constant by undoing the point's
    // addition varies again first, else the point would land on its only point.
    if (varying && parameter->CanVary() && !parameter->Varying()) parameter->SetVarying(true);
    // The point comes back at exactly its time as a point of its own, even when a neighbour
    // lies within the search tolerance (a drag stops that close to it): adding by search would
    // take the neighbour instead, as it may where the tolerance's edge rounds either way.
    Param::Value* p = nullptr;
    if (parameter->Varying()) {
        // The comparison is exact on purpose: a point at this very time is reused, while a near
        // neighbour does not count.
        for (Param::Value& x : parameter->Points())
            if (x.time == time) p = &x;
        if (!p) {
            std::list<Param::Value> points = parameter->CopyOfPoints();
            Param::Value v;
            v.time = time;
            // The new point goes before the first later one, which keeps the list in time order:
            // with points at 1, 2 and 4, a point at 3 lands before 4. SetPoints then replaces the
            // whole list, so the point has to be looked up again for a pointer into the
            // parameter's own list.
            auto at = std::find_if(points.begin(), points.end(),
                                   [this](const Param::Value& x) { return x.time > time; });
            points.insert(at, v);
            parameter->SetPoints(std::move(points), true);
            for (Param::Value& x : parameter->Points())
                if (x.time == time) p = &x;
        }
    } else {
        p = parameter->FindPoint(time);
        if (!p) p = parameter->AddPoint(time);
    }
    auto inverse = std::make_unique<UndoPointAdd>(section, parameter, *p);
    // The constructor saw the graph after it may have been made to vary above, so the earlier
    // state is put in by hand. Without this, applying the inverse would leave a once constant
    // graph varying.
    inverse->varying = wasVarying;
    p->value = value;
    p->text = text;
    p->anchor = anchor;
    p->curve = curve;
    parameter->InvalidateCache();
    Finish();
    return inverse;
}

// Here time is where the point lies now and earlierTime where it goes back to. For a move from 2
// to 5 the record holds 5 and 2; Apply finds the point at 5 and sets it to 2, and the inverse
// holds 2 and 5. When no point is found, the graph and the section stay untouched.
std::unique_ptr<Undo> UndoPointMove::Apply() {
    Hold hold;
    Param::Value* p = parameter->FindPoint(time);
    if (!p) return std::make_unique<UndoPointMove>(section, parameter, Param::Value());
    auto inverse = std::make_unique<UndoPointMove>(section, parameter, *p);
    inverse->time = earlierTime;
    // Taken from the point itself, because FindPoint may match one slightly off the time asked
    // for.
    inverse->earlierTime = p->time;
    {
        CSLock lock(parameter->Lock());
        p->value = value;
        p->text = text;
        p->anchor = anchor;
        p->curve = curve;
        p->time = earlierTime;
        parameter->InvalidateCache();
    }
    Finish();
    return inverse;
}

// ---- Recorded edits ----

bool DeleteGraphPoint(Section* section, Param::Parameter& parameter, const Param::Value* shown) {
    Param::Value* point = shown ? &Writable(*shown) : nullptr;
    // Checked before anything is recorded, so a refused deletion leaves no undo step behind.
    if (!point || parameter.Points().size() < 2) return false;
    Hold hold;
    AddUndo(std::make_unique<UndoPointDelete>(section, &parameter, *point));
    RemovePoint(parameter, point);
    if (section) section->SetDirty(true);
    return true;
}

void EditGraphPoint(Section* section, Param::Parameter& parameter, const Param::Value& shown,
                    double time, double value, int curve, int anchor) {
    // The point as it is changes nothing and records nothing.
    if (time == shown.time && value == shown.value && curve == shown.curve &&
        anchor == shown.anchor)
        return;
    Param::Value& point = Writable(shown);
    Hold hold;
    auto record = std::make_unique<UndoPointMove>(section, &parameter, point);
    // Apply looks the point up where the edit leaves it, so the record must carry the new time
    // while its other fields keep the old values.
    record->time = time;
    AddUndo(std::move(record));
    SetPointFields(parameter, point, time, value, curve, anchor);
    if (section) section->SetDirty(true);
}

// ---- Graph presets ----

bool ApplyGraphPreset(const std::vector<std::pair<Section*, Param::Parameter*>>& graphs, int item) {
    if (item < 0 || item > 12 || graphs.empty()) return false;
    // Items 3 to 5 fade in and 6 to 8 fade out, both over the first three lengths in seconds;
    // items 9 to 12 do both, using the last four. Item 7 reads index 1, a fade out of 1 second,
    // and item 9 reads index 3, 0.25 seconds at each end.
    constexpr double kFades[] = {0.5, 1, 2, 0.25, 0.5, 1, 2};
    constexpr int kStart = Param::AnchorStart, kFinish = Param::AnchorFinish;
    Hold hold;
    UndoGroup group(L"Graph Preset");
    for (auto [section, p] : graphs) {
        AddUndo(std::make_unique<UndoValues>(section, p));
        const double from = TicksToSeconds(section->From()), to = TicksToSeconds(section->To());
        // Rises from the minimum to whatever value the graph already has at the end of the fade,
        // so the curve after it joins on. The fade out mirrors this by keeping the value at its
        // start.
        const auto fadeIn = [&](double d) {
            ShapeGraphSegment(*p, from, from + d, 0, 1, 2, kStart, kStart);
        };
        const auto fadeOut = [&](double d) {
            ShapeGraphSegment(*p, to - d, to, 1, 0, 1, kFinish, kFinish);
        };
        switch (item) {
        case 0:
            ShapeGraphSegment(*p, from, to, 1, 1, 0, kStart, kFinish);
            break;
        case 1:
            ShapeGraphSegment(*p, from, to, 0.5, 0.5, 0, kStart, kFinish);
            break;
        case 2:
            ShapeGraphSegment(*p, from, to, 0, 0, 0, kStart, kFinish);
            break;
        case 3:
        case 4:
        case 5:
            fadeIn(kFades[item - 3]);
            break;
        case 6:
        case 7:
        case 8:
            fadeOut(kFades[item - 6]);
            break;
        default:
            fadeIn(kFades[item - 6]);
            // Runs on the graph the fade in has just changed. In a 3 second section with 2 second
            // fades, the fade out starts at 1 second, takes its value from the rising ramp and
            // removes the fade in's point at 2 seconds.
            fadeOut(kFades[item - 6]);
            break;
        }
        section->SetDirty(true);
    }
    ChangeFlags |= ChangeRepaintTracks;
    return true;
}

} // namespace Edits
