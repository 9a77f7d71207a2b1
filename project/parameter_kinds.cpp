/*
 * Builds the concrete parameter kinds (numbers, lists, colours and texts) on a base class that
 * holds time-stamped points. A constructor seeds one point with the default, reading XML
 * overwrites a point's value, and evaluation at a time turns the points into a result. List
 * choices and colours are numbers in memory but text in the file, so their write and read methods
 * must stay a matching pair. Kinds that add their own numbered queries answer those first and hand
 * the rest to the number class.
 */
#include "project/parameter.h"
#include "project/projectsettings.h"

#include "platform/base/rounding.h"
#include "platform/base/text.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Param {

// ---- Number ----

ParameterNumber::ParameterNumber(std::wstring name, std::wstring unit, double minimum,
                                 double maximum, double def, double step, double digits,
                                 bool canVary)
    : Parameter(std::move(name), canVary), minimum_(minimum), maximum_(maximum), step_(step),
      digits_(digits), default_(def), unit_(std::move(unit)) {
    // The lock covers both adding the point and writing through the returned pointer. The default
    // is stored as given; ValueAt applies Clamp to it later.
    CSLock guard(Lock());
    AddPoint(0)->value = def;
    InvalidateCache();
}

// The base reads the point first, then its value passes through Clamp, so the stored value is
// adjusted on load and not just on evaluation.
void ParameterNumber::ReadValue(Value& point, pugi::xml_node valueNode) {
    Parameter::ReadValue(point, valueNode);
    point.value = Clamp(point.value);
}

double ParameterNumber::Default() const noexcept {
    return default_;
}

// An unknown index gives 0, which a caller cannot tell from a real 0.
double ParameterNumber::GetNumber(int index) const {
    switch (index) {
    case InfoMinimum:
        return minimum_;
    case InfoMaximum:
        return maximum_;
    case InfoStep:
        return step_;
    case InfoDigits:
        return digits_;
    default:
        return 0;
    }
}

std::wstring ParameterNumber::GetText(int index) const {
    return index == InfoUnit ? unit_ : std::wstring();
}

double ParameterNumber::ValueAt(double time) {
    // A graph that cannot be evaluated (a damaged file's points) gives the default, never a
    // NaN or infinity that would spread through the sound or the picture.
    const double v = GraphValueAt(time);
    return std::isfinite(v) ? Clamp(v) : Clamp(default_);
}

// ---- List ----

ParameterList::ParameterList(std::wstring name, const char* const* items, int count,
                             double defaultIndex)
    : Parameter(std::move(name), false), items_(items), count_(count < 0 ? 0 : count) {
    // The value always names an item: a default outside the list takes the nearest one.
    double index = 0;
    // With 3 items a default of 7 becomes 2. Negative numbers and NaN fail the comparison and
    // leave 0. A fraction such as 1.4 is kept and rounded only on writing.
    if (count_ > 0 && defaultIndex > 0) index = std::min(defaultIndex, double(count_ - 1));
    CSLock guard(Lock());
    AddPoint(0)->value = index;
    InvalidateCache();
}

std::wstring ParameterList::Item(int i) const {
    if (count_ == 0 || !items_) return {};
    // With 3 items, both -1 and 3 fall back to item 0, not to the nearest item.
    if (i < 0 || i >= count_) i = 0;
    // The array is read at each call, not copied at construction, so it must outlive the
    // parameter.
    return Text::FromUtf8(items_[i]);
}

// The item's text is saved, not its index: items may be reordered without changing old projects,
// but a renamed item no longer matches on load.
void ParameterList::WriteValue(const Value& point, XmlOut& out) const {
    const double index = Rounding::Nearest(point.value);
    // The range is tested as a double before the cast, since converting NaN or an out-of-range
    // number to int is undefined. Both end up as item 0.
    const int i = index >= 0 && index < count_ ? static_cast<int>(index) : 0;
    out.Text(Item(i));
}

void ParameterList::ReadValue(Value& point, pugi::xml_node valueNode) {
    const std::wstring text = FromXml(valueNode.text().get());
    point.value = 0;
    for (int i = 0; i < count_; ++i) {
        // The match is exact, and the first of two equal texts wins. Text that matches nothing
        // leaves the 0 set above.
        if (Item(i) == text) {
            point.value = i;
            break;
        }
    }
    InvalidateCache();
}

double ParameterList::GetNumber(int index) const {
    return index == InfoItemCount ? count_ : 0;
}

std::wstring ParameterList::GetText(int index) const {
    // The item bit asks for an item; a number beyond the list gives item 0.
    if (index & InfoItem) return Item(index & ~InfoItem);
    return {};
}

std::wstring ParameterList::TypeName() const {
    return L"List";
}

} // namespace Param

// ---- Variable and its kinds ----

ParameterVariable::ParameterVariable(std::wstring name, double minimum, double maximum, double def,
                                     double step, double digits)
    : ParameterVariable({}, std::move(name), Param::UnitNone, minimum, maximum, def, 0, step,
                        digits) {}

ParameterVariable::ParameterVariable(std::wstring group, std::wstring name, double minimum,
                                     double maximum, double def, int component, double step,
                                     double digits)
    : ParameterVariable(std::move(group), std::move(name), Param::UnitNone, minimum, maximum, def,
                        component, step, digits) {}

// The other constructors end here, with an empty group, component 0 or no unit filled in where
// they take none. Passing true for canVary applies to all kinds derived from this one.
ParameterVariable::ParameterVariable(std::wstring group, std::wstring name, std::wstring unit,
                                     double minimum, double maximum, double def, int component,
                                     double step, double digits)
    : Param::ParameterNumber(std::move(name), std::move(unit), minimum, maximum, def, step, digits,
                             true),
      group_(std::move(group)), component_(component) {}

double ParameterVariable::GetNumber(int index) const {
    // Must be answered here, as the number class would return 0 for this index.
    if (index == Param::InfoComponent) return component_;
    return ParameterNumber::GetNumber(index);
}

std::wstring ParameterVariable::GetText(int index) const {
    if (index == Param::InfoGroup) return group_;
    return ParameterNumber::GetText(index);
}

void ParameterVariable::SaveXmlAttributes(XmlOut& out) const {
    ParameterNumber::SaveXmlAttributes(out);
    // An empty group leaves the attribute out altogether.
    if (!group_.empty()) out.Attribute("Group", group_);
}

// The default comes before the minimum and maximum here, the reverse of the order
// ParameterVariable takes.
ParameterPercent::ParameterPercent(std::wstring name, double def, double minimum, double maximum,
                                   std::wstring group, int component)
    : ParameterVariable(std::move(group), std::move(name), Param::UnitPercent, minimum, maximum,
                        def, component, 1, 0) {}

ParameterBPM::ParameterBPM(std::wstring name, double def, double minimum, double maximum,
                           std::wstring group, int component)
    : ParameterVariable(std::move(group), std::move(name), Param::UnitBpm, minimum, maximum, def,
                        component, 1, 2) {}

ParameterHue::ParameterHue(std::wstring name, double def)
    : ParameterVariable(std::move(name), 0, 1, def, 0.001, 4) {}

// Derives from the number class directly, so it has no group or component to report.
ParameterPercentVolume::ParameterPercentVolume(std::wstring name, double def)
    : Param::ParameterNumber(std::move(name), Param::UnitPercent, -200, 200, def, 1, 1, true) {}

// ---- Colour ----

ParameterColour::ParameterColour(std::wstring name, uint32_t def)
    : Param::ParameterNumber(std::move(name), Param::UnitArgb, 0, 4294967295.0, def, 1, 0, false) {}

void ParameterColour::WriteValue(const Param::Value& point, XmlOut& out) const {
    // Colours are unsigned 32-bit: an opaque colour lies above 2^31.
    const double v = Clamp(std::trunc(point.value));
    // A double holds every 32-bit integer exactly, so opaque black, 0xFF000000 or 4278190080,
    // survives storage; a signed 32-bit cast could not hold it.
    out.Text(ColourToText(static_cast<uint32_t>(v)));
}

void ParameterColour::ReadValue(Param::Value& point, pugi::xml_node valueNode) {
    // Colours are saved as text, so this replaces the numeric reading of ParameterNumber instead
    // of extending it.
    point.value = TextToColour(FromXml(valueNode.text().get()), 0);
    InvalidateCache();
}

std::wstring ParameterColour::TypeName() const {
    return L"Colour";
}

// ---- Text ----

ParameterText::ParameterText(std::wstring name, std::wstring def)
    : Param::Parameter(std::move(name), false) {
    // Appended directly (not through AddPoint); the point takes the default anchor and curve.
    std::list<Param::Value> one(1);
    // The single point exists even when the default is empty, which gives TextAt a point to choose
    // from the start.
    one.front().text = std::move(def);
    SetPoints(std::move(one), false);
}

void ParameterText::WriteValue(const Param::Value& point, XmlOut& out) const {
    out.Text(point.text);
}

void ParameterText::ReadValue(Param::Value& point, pugi::xml_node valueNode) {
    point.text = FromXml(valueNode.text().get());
    InvalidateCache();
}

std::wstring ParameterText::TypeName() const {
    return L"Text";
}

// Text steps from point to point without blending. With points at 0 and 5, time 3 gives the first
// and time 5 the second; a time before the first point also gives the first.
std::wstring ParameterText::TextAt(double time) {
    // Reader threads ask while the UI thread may replace the points.
    CSLock guard(Lock());
    const auto& points = Points();
    if (points.empty()) return {};
    const Param::Value* chosen = &points.front();
    for (const auto& p : points) {
        // Stopping at the first later point relies on the points being in ascending time. Of
        // several at the same time, the last wins.
        if (p.time > time) break;
        chosen = &p;
    }
    // The text is copied into the result while the lock is still held, so the caller keeps no
    // reference into the points.
    return chosen->text;
}
