#pragma once
// Parameters: named settings of effects and sections whose value is a graph over time. A graph
// is a time-sorted list of points (time in seconds, value, text, anchor kind, curve flag); a
// parameter that does not vary holds one point used at every time. Between points the graph is
// constant before the first and after the last point, a straight line between two line points
// and a monotone cubic on every segment that touches a curve point.
//
// Threads: the UI thread changes the points; the reader threads of playback and fusing call
// ValueAt and TextAt at the same time. Every change of the point list happens under the
// parameter's own lock (re-entrant for its holder; no other lock is taken inside it). ValueAt
// reads the evaluation cache without the lock through a sequence counter and takes the lock
// only when the time leaves the cached segment. FindPoint, PointTimeLimits and SaveXML read the
// list without the lock: they run on the UI thread, the only thread that changes it.
#include "platform/threads/threads.h"
#include "project/curve.h"
#include "project/modelonly.h"
#include "project/xmlout.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <pugixml.hpp>
#include <string>
#include <vector>

class QPainter;

namespace Param {

// What a point's time is relative to when the range its graph belongs to changes.
enum Anchor : int {
    AnchorNone = 0,   // absolute
    AnchorStart = 1,  // kept relative to the range start
    AnchorFinish = 2, // kept relative to the range end
    AnchorScaled = 3, // kept at the same fraction of the range
};

// How the graph runs from a point to the next: a straight line, or a curve through the point.
enum Curve : int {
    CurveLine = 0,
    CurvePoint = 1,
};

// Anchor kind and curve kind that new points get. Process-wide settings held by the
// application ("DefaultAnchor" and "DefaultCurve" of "Options", both 1 when not stored); the
// model only reads them. Relaxed atomics: they are plain settings, read at point creation.
extern std::atomic<int> DefaultAnchor;
extern std::atomic<int> DefaultCurve;

// Indexes of GetNumber and GetText, shared by all kinds.
enum Info : int {
    InfoMinimum = 0,
    InfoMaximum = 1,
    InfoStep = 2,
    InfoDigits = 3,
    InfoUnit = 4,
    InfoItemCount = 5,
    InfoGroup = 6,
    InfoComponent = 7,
    InfoItem = 0x2000, // + i: the text of list item i
};

// Units and type names of the parameter family.
inline constexpr const wchar_t* UnitHz = L"Hz";
inline constexpr const wchar_t* UnitSeconds = L"s";
inline constexpr const wchar_t* UnitDecibel = L"dB";
inline constexpr const wchar_t* UnitPercent = L"%";
inline constexpr const wchar_t* UnitArgb = L"ARGB";
inline constexpr const wchar_t* UnitBpm = L"BPM";
inline constexpr const wchar_t* UnitNone = L"";

class Point;

// One graph point.
struct Value {
    Value();               // time 0, value 0, default anchor and curve
    double time = 0;       // seconds (of the section's source time for fades and effects)
    double value = 0;      // list index, ARGB as a number, or the number itself
    std::wstring text;     // text parameters only
    int anchor = 0;        // Anchor
    int curve = CurveLine; // Curve
    // The on-screen handle showing this point; not owned. A view's link, not the point's
    // state: a handle links itself into a point it may only read.
    mutable Point* point = nullptr;
};

// The on-screen handle of one point. The shell derives its draggable control from it; the
// handle links itself into its point on creation and unlinks on destruction.
class Point {
public:
    explicit Point(const Value* value) noexcept;
    virtual ~Point();
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
#ifdef CLIPMERE_IN_SHELL
    // The main window's handles show the model's own points: it changes them only through the
    // point edits (project/edits/points.h).
    [[nodiscard]] const Value* GetValue() const noexcept {
        return value_;
    }
#else
    [[nodiscard]] Value* GetValue() const noexcept {
        return const_cast<Value*>(value_);
    }
#endif
    void Unlink() noexcept {
        value_ = nullptr;
    }

    // Draws the handle of a point centred on the painter's origin: a white circle (anchor
    // none), a green triangle pointing to the start, a red one pointing to the end, a yellow
    // diamond (scaled); curve points get a further white ring. Grip size 4 by default.
    static void Paint(QPainter& canvas, int anchor, int curve, float grip = 4);

private:
    const Value* value_; // a point of a list of points, which is never const itself
};

class Parameter {
public:
    Parameter(std::wstring name, bool canVary);
    virtual ~Parameter();
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // ---- Kind-specific operations ----
    // Writes a point's value as the text of the open Value element (six decimals here).
    virtual void WriteValue(const Value& point, XmlOut& out) const;
    // Reads a point's value from a Value element; raises ConvertError when it is no number.
    virtual void ReadValue(Value& point, pugi::xml_node valueNode);
    [[nodiscard]] virtual double GetNumber(int index) const;
    [[nodiscard]] virtual std::wstring GetText(int index) const;
    [[nodiscard]] virtual std::wstring TypeName() const;
    // The graph's value at a time in seconds. Any thread. A parameter without points is 0, and
    // so is a value that is not finite.
    [[nodiscard]] virtual double ValueAt(double time);
    // Any thread; empty except for text parameters.
    [[nodiscard]] virtual std::wstring TextAt(double time);
    // The attributes of the open Parameter (or Fade) element: Name, Type and Varying here.
    virtual void SaveXmlAttributes(XmlOut& out) const;
    // The attributes, then the Values child. Point times are written relative to start..end
    // by their anchors; end 0 means the last point's time.
    void SaveXML(XmlOut& out, double start, double end) const;
    void SaveXML(pugi::xml_node node, double start, double end) const;
    // Reads them back, placing anchored times in start..end. A Values child with no Value
    // elements, or one whose value fails to convert, leaves the points as they were.
    CLIPMERE_POINTS_ONLY virtual void LoadXML(pugi::xml_node node, double start, double end);
    // Replaces the points and the varying flag with copies of another parameter's (handles
    // are not copied: each handle shows exactly one point).
    CLIPMERE_POINTS_ONLY virtual void CopyPoints(const Parameter* other);

    // ---- Graph editing (UI thread) ----
    // The point within 0.00001 s of the time (the nearest), or null; a parameter that does
    // not vary answers with its only point.
    [[nodiscard]] CLIPMERE_POINTS_ONLY Value* FindPoint(double time);
    [[nodiscard]] const Value* FindPoint(double time) const;
    // The point at that time, created (with the default anchor and curve) when none lies
    // within 0.00001 s; a parameter that cannot vary returns its one point.
    CLIPMERE_POINTS_ONLY Value* AddPoint(double time);
    CLIPMERE_POINTS_ONLY void SetPoint(double time, double value, int curve, int anchor);
    // Removes a point of this graph unless it is the only one.
    CLIPMERE_POINTS_ONLY void DeletePoint(Value* point);
    // The interval a point may be dragged in: min after the previous point, max before the
    // next. Sides without a neighbour leave min or max unchanged. True when a next point exists.
    bool PointTimeLimits(const Value* point, double& min, double& max) const;
    CLIPMERE_POINTS_ONLY void SetVarying(bool varying);
    // Re-anchors every point when the range the graph belongs to moves from a..b to c..d.
    CLIPMERE_POINTS_ONLY void Rescale(double oldStart, double oldEnd, double newStart,
                                      double newEnd);
    // Callers that move or change points in place must call this afterwards.
    void InvalidateCache();

    // ---- Whole-graph access ----
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    [[nodiscard]] bool CanVary() const noexcept { return canVary_; }
    [[nodiscard]] bool Varying() const noexcept { return varying_; }
    // The points for the UI thread (which alone changes them).
    [[nodiscard]] const std::list<Value>& Points() const noexcept { return points_; }
#ifndef CLIPMERE_IN_SHELL
    [[nodiscard]] std::list<Value>& Points() noexcept {
        return points_;
    }
#endif
    // Each point's address in time order, for the on-screen handles that link themselves into
    // the points they show (the list itself stays the parameter's).
    [[nodiscard]] CLIPMERE_POINTS_ONLY std::vector<Value*> PointAddresses();
    [[nodiscard]] std::vector<const Value*> ConstPointAddresses() const;
    // A copy taken under the lock, handles cleared (undo records keep these).
    [[nodiscard]] std::list<Value> CopyOfPoints() const;
    // Replaces the points under the lock (undo records restore through this).
    CLIPMERE_POINTS_ONLY void SetPoints(std::list<Value> points, bool varying);

    // The lock around the points (re-entrant; nothing else is locked inside it).
    [[nodiscard]] Threads::CriticalSection& Lock() const noexcept {
        return lock_;
    }

protected:
    // Fills the evaluation cache for the segment that holds the time. Takes the lock.
    void FindSegment(double time);
    // Graph evaluation without the kinds' clamping.
    [[nodiscard]] double GraphValueAt(double time);

private:
    struct Segment {
        double a[4];   // cubic coefficients in s = t - ts
        double ys;     // value at the segment start
        double ts;     // segment start time
        double te;     // segment end time (exclusive), kept explicitly
        double dy;     // value change over the segment
        double length; // te - ts as the evaluation divides by it
        int cubic;
        bool valid;
    };
    // Seqlock: an odd count means a writer is inside. Writers hold the lock.
    bool ReadCache(Segment& out) const noexcept;
    void WriteCache(const Segment& s) noexcept; // under the lock
    static double Evaluate(const Segment& s, double t) noexcept;
    void ComputeSegment(double time, Segment& s);

    mutable Threads::CriticalSection lock_;
    // The cache as atomics so that readers and the filling thread never race; the fields are
    // ordered by the sequence counter: written with release and read with acquire.
    mutable std::atomic<uint32_t> sequence_{0};
    std::atomic<double> cache_[10];
    std::atomic<int> cacheCubic_{0};
    std::atomic<bool> cacheValid_{false};
    // Where the last segment search ended, so sequential evaluation does not walk the whole
    // list; valid until the points change. Touched only under the lock.
    std::list<Value>::iterator hint_;
    bool hintValid_ = false;

    std::wstring name_;
    std::list<Value> points_;
    bool canVary_;
    bool varying_ = false;
};

// A number with limits, step, digits and unit. Values read from files and evaluated values are
// clamped to minimum .. maximum.
class ParameterNumber : public Parameter {
public:
    ParameterNumber(std::wstring name, std::wstring unit, double minimum, double maximum,
                    double def, double step, double digits, bool canVary);

    void ReadValue(Value& point, pugi::xml_node valueNode) override;
    [[nodiscard]] double GetNumber(int index) const override;
    [[nodiscard]] std::wstring GetText(int index) const override;
    [[nodiscard]] double ValueAt(double time) override;

    [[nodiscard]] double Minimum() const noexcept { return minimum_; }
    // The value the parameter was made with; also what an evaluation that is not finite gives.
    [[nodiscard]] double Default() const noexcept;
    [[nodiscard]] double Maximum() const noexcept { return maximum_; }
    [[nodiscard]] const std::wstring& Unit() const noexcept { return unit_; }

protected:
    [[nodiscard]] double Clamp(double v) const noexcept {
        if (v > maximum_) return maximum_;
        if (v < minimum_) return minimum_;
        return v;
    }

private:
    double minimum_, maximum_, step_, digits_;
    double default_;
    std::wstring unit_;
};

// A choice among fixed texts. The value is the item index; it cannot vary.
class ParameterList : public Parameter {
public:
    // `items` is a static table of `count` texts, not owned.
    ParameterList(std::wstring name, const char* const* items, int count, double defaultIndex);

    void WriteValue(const Value& point, XmlOut& out) const override;
    void ReadValue(Value& point, pugi::xml_node valueNode) override;
    [[nodiscard]] double GetNumber(int index) const override;
    [[nodiscard]] std::wstring GetText(int index) const override;
    [[nodiscard]] std::wstring TypeName() const override;

    [[nodiscard]] int Count() const noexcept { return count_; }
    [[nodiscard]] std::wstring Item(int i) const;

private:
    const char* const* items_;
    int count_;
};

} // namespace Param

// A number shown as one component of a group of parameters that form one control.
class ParameterVariable : public Param::ParameterNumber {
public:
    ParameterVariable(std::wstring name, double minimum, double maximum, double def, double step,
                      double digits);
    ParameterVariable(std::wstring group, std::wstring name, double minimum, double maximum,
                      double def, int component, double step, double digits);

    [[nodiscard]] double GetNumber(int index) const override;
    [[nodiscard]] std::wstring GetText(int index) const override;
    void SaveXmlAttributes(XmlOut& out) const override;

    [[nodiscard]] const std::wstring& Group() const noexcept { return group_; }
    [[nodiscard]] int Component() const noexcept { return component_; }

protected:
    ParameterVariable(std::wstring group, std::wstring name, std::wstring unit, double minimum,
                      double maximum, double def, int component, double step, double digits);

private:
    std::wstring group_;
    int component_;
};

class ParameterPercent : public ParameterVariable {
public:
    ParameterPercent(std::wstring name, double def, double minimum, double maximum,
                     std::wstring group = {}, int component = 0);
};

class ParameterBPM : public ParameterVariable {
public:
    ParameterBPM(std::wstring name, double def, double minimum, double maximum,
                 std::wstring group = {}, int component = 0);
};

class ParameterHue : public ParameterVariable {
public:
    ParameterHue(std::wstring name, double def);
};

// A volume in percent, -200 .. 200.
class ParameterPercentVolume : public Param::ParameterNumber {
public:
    ParameterPercentVolume(std::wstring name, double def);
};

// A 32-bit ARGB colour held as a non-negative number; written "#AARRGGBB". Cannot vary.
class ParameterColour : public Param::ParameterNumber {
public:
    ParameterColour(std::wstring name, uint32_t def);

    void WriteValue(const Param::Value& point, XmlOut& out) const override;
    void ReadValue(Param::Value& point, pugi::xml_node valueNode) override;
    [[nodiscard]] std::wstring TypeName() const override;
    [[nodiscard]] uint32_t ColourAt(double time) { return static_cast<uint32_t>(ValueAt(time)); }
};

// A text held by its one point. Cannot vary.
class ParameterText : public Param::Parameter {
public:
    ParameterText(std::wstring name, std::wstring def);

    void WriteValue(const Param::Value& point, XmlOut& out) const override;
    void ReadValue(Param::Value& point, pugi::xml_node valueNode) override;
    [[nodiscard]] std::wstring TypeName() const override;
    [[nodiscard]] std::wstring TextAt(double time) override;
};
