#include "project/edits/points.h"

#include "project/edits/hold.h"
#include "project/section.h"

#include <algorithm>

namespace Edits {

// ---- Core ----

Param::Value* AddPointAt(Param::Parameter& parameter, double time, double value) {
    CSLock lock(parameter.Lock());
    Param::Value* p = parameter.AddPoint(time);
    if (!p) return nullptr;
    p->value = value;
    parameter.InvalidateCache();
    return p;
}

void DragPointTo(Param::Parameter& parameter, Param::Value& point, double time, double value,
                 double lo, double hi, bool keepTime, bool keepValue) {
    CSLock lock(parameter.Lock());
    if (!keepTime) {
        if (time < lo) time = lo;
        if (time > hi) time = hi;
        point.time = time;
    }
    if (!keepValue) point.value = value;
    parameter.InvalidateCache();
}

void SetPointFields(Param::Parameter& parameter, Param::Value& point, double time, double value,
                    int curve, int anchor) {
    CSLock lock(parameter.Lock());
    point.time = time;
    point.value = value;
    point.curve = curve;
    point.anchor = anchor;
    parameter.InvalidateCache();
}

void SetPointTime(Param::Parameter& parameter, Param::Value& point, double time) {
    CSLock lock(parameter.Lock());
    point.time = time;
    parameter.InvalidateCache();
}

void SetPointCurve(Param::Parameter& parameter, Param::Value& point, int curve) {
    CSLock lock(parameter.Lock());
    point.curve = curve;
    parameter.InvalidateCache();
}

void SetPointAnchor(Param::Parameter& parameter, Param::Value& point, int anchor) {
    CSLock lock(parameter.Lock());
    point.anchor = anchor;
    parameter.InvalidateCache();
}

bool RemovePoint(Param::Parameter& parameter, Param::Value* point) {
    if (!point) return false;
    CSLock lock(parameter.Lock());
    if (parameter.Points().size() < 2) return false;
    parameter.DeletePoint(point);
    parameter.InvalidateCache();
    return true;
}

// ---- Records ----

UndoPoint::UndoPoint(std::wstring caption, Section* s, Param::Parameter* p, const Param::Value& v)
    : Undo(std::move(caption), Action), time(v.time), value(v.value), text(v.text),
      anchor(v.anchor), curve(v.curve), section(s), parameter(p),
      varying(p ? p->Varying() : false) {}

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
        for (Param::Value& x : parameter->Points())
            if (x.time == time) p = &x;
        if (!p) {
            std::list<Param::Value> points = parameter->CopyOfPoints();
            Param::Value v;
            v.time = time;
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
    inverse->varying = wasVarying;
    p->value = value;
    p->text = text;
    p->anchor = anchor;
    p->curve = curve;
    parameter->InvalidateCache();
    Finish();
    return inverse;
}

std::unique_ptr<Undo> UndoPointMove::Apply() {
    Hold hold;
    Param::Value* p = parameter->FindPoint(time);
    if (!p) return std::make_unique<UndoPointMove>(section, parameter, Param::Value());
    auto inverse = std::make_unique<UndoPointMove>(section, parameter, *p);
    inverse->time = earlierTime;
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

bool DeleteGraphPoint(Section* section, Param::Parameter& parameter, Param::Value* point) {
    if (!point || parameter.Points().size() < 2) return false;
    Hold hold;
    AddUndo(std::make_unique<UndoPointDelete>(section, &parameter, *point));
    RemovePoint(parameter, point);
    if (section) section->SetDirty(true);
    return true;
}

void EditGraphPoint(Section* section, Param::Parameter& parameter, Param::Value& point, double time,
                    double value, int curve, int anchor) {
    Hold hold;
    auto record = std::make_unique<UndoPointMove>(section, &parameter, point);
    record->time = time;
    AddUndo(std::move(record));
    SetPointFields(parameter, point, time, value, curve, anchor);
    if (section) section->SetDirty(true);
}

} // namespace Edits
