#include "project/parameter.h"

#include "project/edits/hold.h"
#include "project/projectsettings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Param {

std::atomic<int> DefaultAnchor{1};
std::atomic<int> DefaultCurve{1};

namespace {
constexpr double Near = 0.00001; // points closer than this are one point
constexpr double Far = 1e100;    // the open ends of the graph

// Point times and values read from files stay within these limits, so that no evaluation of a
// damaged file's graph overflows into infinities or NaN: times within the timeline's 768 hours
// either side of 0 (times of source media and effect windows never leave it), values within
// a range no setting comes near.
constexpr double MaxPointSeconds = 768.0 * 3600.0;
constexpr double MaxPointValue = 1e12;

double SaneTime(double t) noexcept {
    if (!std::isfinite(t)) return 0;
    return std::clamp(t, -MaxPointSeconds, MaxPointSeconds);
}
} // namespace

Value::Value()
    : anchor(DefaultAnchor.load(std::memory_order_relaxed)),
      curve(DefaultCurve.load(std::memory_order_relaxed)) {}

Point::Point(const Value* value) noexcept : value_(value) {
    if (value_) value_->point = this;
}

Point::~Point() {
    // A handle going first lets go of its point, so the point's later unlinking (when the point
    // list is replaced or freed) finds no freed handle.
    if (value_ && value_->point == this) value_->point = nullptr;
}

namespace {
// Points about to be destroyed let go of their on-screen handles, which outlive them (a handle
// unlinks itself from its point when it goes, and must not find a freed one).
void UnlinkHandles(std::list<Value>& points) noexcept {
    for (Value& v : points)
        if (v.point) {
            v.point->Unlink();
            v.point = nullptr;
        }
}
} // namespace

Parameter::Parameter(std::wstring name, bool canVary) : name_(std::move(name)), canVary_(canVary) {
    for (auto& c : cache_)
        c.store(0, std::memory_order_relaxed);
}

Parameter::~Parameter() {
    UnlinkHandles(points_);
}

// ---- Evaluation cache ----

bool Parameter::ReadCache(Segment& s) const noexcept {
    // Seqlock read: a consistent snapshot when the count is even and unchanged around the
    // loads. Acquire on the first load pairs with the writer's final release store. The field
    // loads acquire too, so the second count load stays after them, and a field already
    // changed by a writer shows that writer's odd count to the second load.
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) return false;
    for (int i = 0; i < 4; ++i)
        s.a[i] = cache_[i].load(std::memory_order_acquire);
    s.ys = cache_[4].load(std::memory_order_acquire);
    s.ts = cache_[5].load(std::memory_order_acquire);
    s.te = cache_[6].load(std::memory_order_acquire);
    s.dy = cache_[7].load(std::memory_order_acquire);
    s.length = cache_[8].load(std::memory_order_acquire);
    s.cubic = cacheCubic_.load(std::memory_order_acquire);
    s.valid = cacheValid_.load(std::memory_order_acquire);
    return sequence_.load(std::memory_order_relaxed) == before;
}

void Parameter::WriteCache(const Segment& s) noexcept {
    // Only one writer at a time: the caller holds the lock. The field stores release, so a
    // reader that sees one of them also sees the odd count stored before; the final release
    // store publishes them. (Ordering on the atomics themselves rather than fences, which the
    // thread sanitizer does not follow.)
    const uint32_t count = sequence_.load(std::memory_order_relaxed);
    sequence_.store(count + 1, std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i)
        cache_[i].store(s.a[i], std::memory_order_release);
    cache_[4].store(s.ys, std::memory_order_release);
    cache_[5].store(s.ts, std::memory_order_release);
    cache_[6].store(s.te, std::memory_order_release);
    cache_[7].store(s.dy, std::memory_order_release);
    cache_[8].store(s.length, std::memory_order_release);
    cacheCubic_.store(s.cubic, std::memory_order_release);
    cacheValid_.store(s.valid, std::memory_order_release);
    sequence_.store(count + 2, std::memory_order_release);
}

void Parameter::InvalidateCache() {
    CSLock guard(lock_);
    Segment s{};
    s.valid = false;
    WriteCache(s);
    hintValid_ = false;
}

double Parameter::Evaluate(const Segment& s, double t) noexcept {
    if (t == s.ts || s.length == 0) return s.ys;
    if (s.cubic) return EvalCubic(CubicCoefficients{{s.a[0], s.a[1], s.a[2], s.a[3]}}, t - s.ts);
    if (s.dy == 0) return s.ys; // the open ends: no infinities into the product
    return s.ys + (t - s.ts) * s.dy / s.length;
}

void Parameter::ComputeSegment(double t, Segment& s) {
    s = Segment{};
    s.valid = true;
    if (points_.empty()) { // only a bare parameter has no points: it reads 0 everywhere
        s.ts = -Far;
        s.te = std::numeric_limits<double>::infinity();
        s.length = Far;
        return;
    }
    // prev = the last point at or before t (the first point when none is); the walk starts
    // at the previous search's result when that lies at or before t, which gives the same
    // point because the list is sorted.
    auto prev = points_.begin();
    if (hintValid_ && hint_->time <= t) prev = hint_;
    auto cur = prev;
    while (cur != points_.end() && cur->time <= t) {
        prev = cur;
        ++cur;
    }
    hint_ = prev;
    hintValid_ = true;

    const bool hasNext = cur != points_.end();
    if (hasNext && t >= prev->time && (prev->curve != CurveLine || cur->curve != CurveLine)) {
        CubicPoints p{};
        const double x1 = prev->time, y1 = prev->value, x2 = cur->time, y2 = cur->value;
        const double h = x2 - x1;
        p.x[1] = x1;
        p.y[1] = y1;
        p.x[2] = x2;
        p.y[2] = y2;
        if (prev->curve != CurveLine && prev != points_.begin()) {
            const auto before = std::prev(prev);
            p.x[0] = before->time;
            p.y[0] = before->value;
        } else if (prev->curve != CurveLine) { // first point: flat start
            p.x[0] = x1 - 100;
            p.y[0] = y1;
        } else { // line point: the chord's slope
            p.x[0] = x1 - h;
            p.y[0] = y1 - (y2 - y1);
        }
        const auto after = std::next(cur);
        if (cur->curve != CurveLine && after != points_.end()) {
            p.x[3] = after->time;
            p.y[3] = after->value;
        } else if (cur->curve != CurveLine) { // last point: flat end
            p.x[3] = x2 + 100;
            p.y[3] = y2;
        } else {
            p.x[3] = x2 + h;
            p.y[3] = y2 + (y2 - y1);
        }
        CubicCoefficients c;
        FitCubicSegment(c, p);
        for (int i = 0; i < 4; ++i)
            s.a[i] = c.a[i];
        s.cubic = 1;
        s.ts = x1;
        s.te = x2;
        s.length = h;
        s.ys = y1;
        s.dy = y2 - y1;
        return;
    }
    s.ys = prev->value;
    s.ts = prev->time;
    s.cubic = 0;
    if (t < prev->time) { // before the first point: its value
        s.ts = -Far;
        s.te = prev->time; // kept explicitly: -1e100 + (time + 1e100) rounds to 0
        s.length = prev->time + Far;
        s.dy = 0;
    } else if (hasNext) {
        s.te = cur->time;
        s.length = cur->time - prev->time;
        s.dy = cur->value - prev->value;
    } else { // after the last point: its value
        s.te = std::numeric_limits<double>::infinity();
        s.length = Far;
        s.dy = 0;
    }
}

void Parameter::FindSegment(double t) {
    CSLock guard(lock_);
    Segment s;
    ComputeSegment(t, s);
    WriteCache(s);
}

double Parameter::GraphValueAt(double t) {
    Segment s;
    if (ReadCache(s) && s.valid && ((t >= s.ts && t < s.te) || t == s.ts || s.length == 0))
        return Evaluate(s, t);
    // Outside the cached segment (or a writer was inside): refill under the lock and use
    // what was computed there, so the result never mixes two segments.
    {
        CSLock guard(lock_);
        ComputeSegment(t, s);
        WriteCache(s);
    }
    return Evaluate(s, t);
}

double Parameter::ValueAt(double t) {
    const double v = GraphValueAt(t);
    return std::isfinite(v) ? v : 0.0;
}

std::wstring Parameter::TextAt(double) {
    return {};
}

// ---- Kind operations, base forms ----

void Parameter::WriteValue(const Value& point, XmlOut& out) const {
    out.FixedText(point.value, 6);
}

void Parameter::ReadValue(Value& point, pugi::xml_node valueNode) {
    point.value = std::clamp(ReadNumberText(valueNode), -MaxPointValue, MaxPointValue);
    InvalidateCache();
}

double Parameter::GetNumber(int) const {
    return 0;
}
std::wstring Parameter::GetText(int) const {
    return {};
}
std::wstring Parameter::TypeName() const {
    return L"Variable";
}

// ---- Editing ----

Value* Parameter::FindPoint(double t) {
    return const_cast<Value*>(static_cast<const Parameter&>(*this).FindPoint(t));
}

const Value* Parameter::FindPoint(double t) const {
    if (!varying_ && !points_.empty()) return &points_.front();
    const Value* best = nullptr;
    double bestDistance = 0;
    for (const auto& p : points_) {
        if (!(t + Near > p.time)) break;
        const double distance = std::fabs(p.time - t);
        if (distance <= Near && (!best || distance < bestDistance)) {
            best = &p;
            bestDistance = distance;
        }
    }
    return best;
}

Value* Parameter::AddPoint(double t) {
    // The caller writes the point it gets under the lock too.
    CLIPMERE_REQUIRE_POINT_LOCK(lock_, "Param::Parameter::AddPoint");
    // The whole operation runs under the lock, the reuse path included: it moves a point that
    // reader threads may be walking past.
    CSLock guard(lock_);
    if (!canVary_ && !points_.empty()) return &points_.front();
    for (auto it = points_.begin(); it != points_.end(); ++it) {
        if (it->time >= t - Near && it->time <= t + Near) {
            it->time = t;
            InvalidateCache();
            return &*it;
        }
        if (it->time > t) {
            auto added = points_.emplace(it);
            added->time = t;
            varying_ = true;
            InvalidateCache();
            return &*added;
        }
    }
    Value& added = points_.emplace_back();
    added.time = t;
    varying_ = points_.size() > 1;
    InvalidateCache();
    return &added;
}

void Parameter::SetPoint(double t, double value, int curve, int anchor) {
    CSLock guard(lock_);
    Value* p = AddPoint(t);
    p->value = value;
    p->curve = curve;
    p->anchor = anchor;
    InvalidateCache();
}

void Parameter::DeletePoint(Value* point) {
    CSLock guard(lock_);
    if (points_.size() < 2) return;
    for (auto it = points_.begin(); it != points_.end(); ++it) {
        if (&*it == point) {
            if (it->point) it->point->Unlink();
            points_.erase(it);
            InvalidateCache();
            return;
        }
    }
}

bool Parameter::PointTimeLimits(const Value* point, double& min, double& max) const {
    for (auto it = points_.begin(); it != points_.end(); ++it) {
        if (&*it != point) continue;
        if (it != points_.begin()) min = std::prev(it)->time + Near;
        const auto next = std::next(it);
        if (next == points_.end()) return false;
        max = next->time - Near;
        return true;
    }
    return false;
}

void Parameter::SetVarying(bool varying) {
    if (varying == varying_) return;
    CSLock guard(lock_);
    if (!varying && points_.size() > 1) {
        Value first = points_.front();
        first.point = nullptr;
        UnlinkHandles(points_);
        points_.clear();
        points_.push_back(std::move(first));
    }
    varying_ = varying;
    InvalidateCache();
}

void Parameter::Rescale(double a, double b, double c, double d) {
    if (a == c && b == d) return;
    CSLock guard(lock_);
    for (auto& p : points_) {
        switch (p.anchor) {
        case AnchorStart:
            p.time += c - a;
            break;
        case AnchorFinish:
            p.time += d - b;
            break;
        case AnchorScaled:
            if (d != c && b != a) p.time = c + (p.time - a) * (d - c) / (b - a);
            break;
        default:
            break;
        }
    }
    points_.sort([](const Value& x, const Value& y) { return x.time < y.time; });
    InvalidateCache();
}

std::vector<Value*> Parameter::PointAddresses() {
    std::vector<Value*> addresses;
    addresses.reserve(points_.size());
    for (Value& v : points_)
        addresses.push_back(&v);
    return addresses;
}

std::vector<const Value*> Parameter::ConstPointAddresses() const {
    std::vector<const Value*> addresses;
    addresses.reserve(points_.size());
    for (const Value& v : points_)
        addresses.push_back(&v);
    return addresses;
}

std::list<Value> Parameter::CopyOfPoints() const {
    CSLock guard(lock_);
    std::list<Value> copy = points_;
    for (auto& p : copy)
        p.point = nullptr;
    return copy;
}

void Parameter::SetPoints(std::list<Value> points, bool varying) {
    for (auto& p : points)
        p.point = nullptr;
    CSLock guard(lock_);
    UnlinkHandles(points_);
    points_ = std::move(points);
    varying_ = varying;
    InvalidateCache();
}

void Parameter::CopyPoints(const Parameter* other) {
    if (!other || other == this) return;
    // The other parameter's lock is taken and left before this one's: no lock nests.
    std::list<Value> copy = other->CopyOfPoints();
    const bool varying = other->varying_;
    SetPoints(std::move(copy), varying);
}

// ---- XML ----

void Parameter::SaveXmlAttributes(XmlOut& out) const {
    out.Attribute("Name", name_);
    out.Attribute("Type", TypeName());
    out.YesNoAttribute("Varying", varying_);
}

void Parameter::SaveXML(pugi::xml_node node, double start, double end) const {
    XmlNodeOut out(node);
    SaveXML(out, start, end);
}

void Parameter::SaveXML(XmlOut& out, double start, double end) const {
    SaveXmlAttributes(out);
    out.Open("Values");
    if (end == 0 && !points_.empty()) end = points_.back().time;
    for (const auto& p : points_) {
        double relative;
        switch (p.anchor) {
        case AnchorStart:
            relative = p.time - start;
            break;
        case AnchorFinish:
            relative = p.time - end;
            break;
        case AnchorScaled:
            relative = end - start <= 0 ? 0 : (p.time - start) / (end - start);
            break;
        default:
            relative = p.time;
            break;
        }
        out.Open("Value");
        out.FixedAttribute("Time", relative, 6);
        out.IntAttribute("Anchor", p.anchor);
        out.IntAttribute("Curve", p.curve);
        WriteValue(p, out);
        out.Close();
    }
    out.Close();
}

void Parameter::LoadXML(pugi::xml_node node, double start, double end) {
    const bool oldVarying = varying_;
    varying_ = ReadBoolAttribute(node, "Varying");
    pugi::xml_node values = node.child("Values");
    if (!values) return;
    if (!values.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
        // A Values element without points would leave a graph that cannot be evaluated:
        // keep the points (and the flag that goes with them).
        varying_ = oldVarying;
        return;
    }
    CSLock guard(lock_);
    std::list<Value> old;
    old.swap(points_);
    try {
        int children = 0;
        for (pugi::xml_node child : values.children())
            if (child.type() == pugi::node_element) ++children;
        if (children > 1) varying_ = true;
        for (pugi::xml_node child : values.children()) {
            if (child.type() != pugi::node_element) continue;
            double t = SaneTime(ReadFloatAttribute(child, "Time", 0));
            const int anchor = ReadIntAttribute(child, "Anchor", 0);
            switch (anchor) {
            case AnchorStart:
                t = start + t;
                break;
            case AnchorFinish:
                t = end + t;
                break;
            case AnchorScaled:
                t = start + (end - start) * t;
                break;
            default:
                break;
            }
            Value* p = AddPoint(SaneTime(t));
            p->anchor = anchor;
            p->curve = ReadIntAttribute(child, "Curve", CurveLine);
            ReadValue(*p, child);
        }
    } catch (...) {
        points_.swap(old);
        varying_ = oldVarying;
        InvalidateCache();
        throw;
    }
    UnlinkHandles(old);
    InvalidateCache();
}

} // namespace Param
