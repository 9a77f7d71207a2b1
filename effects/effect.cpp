/*
 * Turns edge times between the stored, anchored form and seconds on the section's source axis, and
 * carries an effect's state through copying, window changes, settings text and XML. The window is
 * held in absolute seconds, and the anchors matter when it is written, read or moved along with
 * the section. Loading settles the window first, because the parameters are then read against it.
 * Saving hands the parameters that same window. Settings are kept as plain lines, and a key is
 * looked for by scanning them.
 */
#include "effects/effect.h"

#include "project/projectsettings.h"

#include <algorithm>
#include <cwctype>

namespace Fx {

// With a section from 2 to 10, a value of -1 anchored to the end gives 9, and 1 anchored to the
// start gives 3.
double AnchorToAbsolute(int kind, double value, double sectionStart, double sectionEnd) noexcept {
    switch (kind) {
    case EdgeFromStart:
        return value + sectionStart;
    case EdgeFromEnd:
        return value + sectionEnd;
    default:
        return value;
    }
}

// Must be given the same kind and section range as the opposite conversion for a time to come back
// unchanged: 9 in a section ending at 10 becomes -1, and -1 + 10 is 9 again.
double AbsoluteToAnchor(int kind, double time, double sectionStart, double sectionEnd) noexcept {
    switch (kind) {
    case EdgeFromStart:
        return time - sectionStart;
    case EdgeFromEnd:
        return time - sectionEnd;
    default:
        return time;
    }
}

Effect::Effect(std::wstring name, double start, double finish)
    : name_(std::move(name)), start_(start), finish_(finish) {}

Effect::~Effect() = default;

// CreateNew supplies an effect with its own parameter objects, and CopyTo then fills them, so the
// two share no parameter.
std::unique_ptr<Effect> Effect::Clone() const {
    std::unique_ptr<Effect> target = CreateNew(name_, start_, finish_);
    if (target) CopyTo(*target);
    return target;
}

void Effect::CopyTo(Effect& target) const {
    if (&target == this) return;
    // Parameters are paired by position, not by name, so both effects must list them in the same
    // order. On a count mismatch the points are skipped, but the window, anchors and settings
    // below are still copied.
    if (target.parameters_.size() == parameters_.size() && !parameters_.empty()) {
        for (size_t i = 0; i < parameters_.size(); ++i)
            target.parameters_[i]->CopyPoints(parameters_[i].get());
    }
    // The window is stored directly rather than through SetRange, which would rescale the points
    // just copied although they already belong to this window.
    target.start_ = start_;
    target.finish_ = finish_;
    target.AnchorStart = AnchorStart;
    target.AnchorFinish = AnchorFinish;
    target.Enabled = Enabled;
    target.PresetName = PresetName;
    target.settings_ = settings_;
}

// Rescale needs both the old and the new window, so the fields may be overwritten only after the
// loop over the parameters.
void Effect::SetRange(double start, double finish) {
    if (start == start_ && finish == finish_) return;
    for (auto& p : parameters_)
        p->Rescale(start_, finish_, start, finish);
    start_ = start;
    finish_ = finish;
}

Param::Parameter* Effect::FindParameter(const std::wstring& name) const noexcept {
    for (const auto& p : parameters_)
        if (p->Name() == name) return p.get();
    return nullptr;
}

std::unique_ptr<Param::Parameter> Effect::TakeParameter(int index) {
    if (index < 0 || index >= ParameterCount()) return nullptr;
    // The pointer is moved out before the erase, which would otherwise delete the parameter.
    // Parameters behind it move down one index.
    std::unique_ptr<Param::Parameter> p = std::move(parameters_[index]);
    parameters_.erase(parameters_.begin() + index);
    return p;
}

// ---- Settings ----

namespace {

// Whether a key=value line carries this name. Names compare without regard to letter case, as
// the string lists the settings come from compare them; a line without "=" has no name.
bool HasName(const std::wstring& line, const std::wstring& key) {
    const size_t eq = line.find(L'=');
    // The length test comes first so that the loop can index the key up to eq without running past
    // its end. Only the first "=" separates: "a=b=c" has the name "a".
    if (eq == std::wstring::npos || eq != key.size()) return false;
    for (size_t i = 0; i < eq; ++i)
        if (std::towlower(static_cast<wint_t>(line[i])) !=
            std::towlower(static_cast<wint_t>(key[i])))
            return false;
    return true;
}

} // namespace

std::wstring Effect::GetSetting(const std::wstring& key) const {
    // The first matching line wins, and the extra 1 skips the "=", so "Mode=x=y" gives "x=y" for
    // "mode". A missing key and a line with nothing after "=" both give an empty string.
    for (const auto& line : settings_)
        if (HasName(line, key)) return line.substr(key.size() + 1);
    return {};
}

void Effect::SetSetting(const std::wstring& key, const std::wstring& value) {
    auto it = std::find_if(settings_.begin(), settings_.end(),
                           [&](const std::wstring& line) { return HasName(line, key); });
    if (value.empty()) {
        if (it != settings_.end()) settings_.erase(it);
        return;
    }
    // An existing line keeps its place in the list but takes the caller's spelling of the key.
    std::wstring line = key + L"=" + value;
    if (it != settings_.end())
        *it = std::move(line);
    else
        settings_.push_back(std::move(line));
}

std::wstring Effect::SettingsText() const {
    std::wstring text;
    for (const auto& line : settings_) {
        text += line;
        text += L"\r\n";
    }
    return text;
}

void Effect::SetSettingsText(const std::wstring& text) {
    // Every line counts, empty ones included; a line break at the very end opens no new line.
    settings_.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of(L"\r\n", i);
        // A last line without a break runs to the end of the text. i then becomes size + 1, which
        // ends the loop.
        if (j == std::wstring::npos) j = text.size();
        settings_.push_back(text.substr(i, j - i));
        // CR LF is stepped over as one break; otherwise the LF would open an extra empty line.
        // "a\r\n\r\nb" gives "a", "" and "b".
        if (j < text.size() && text[j] == L'\r' && j + 1 < text.size() && text[j + 1] == L'\n') ++j;
        i = j + 1;
    }
}

// ---- XML ----

void Effect::SaveXML(pugi::xml_node node, double sectionStart, double sectionEnd) const {
    XmlNodeOut out(node);
    SaveXML(out, sectionStart, sectionEnd);
}

void Effect::SaveXML(XmlOut& out, double sectionStart, double sectionEnd) const {
    out.Attribute("Name", name_);
    out.YesNoAttribute("Enabled", Enabled);
    // Edges are written relative to their anchors: a start of 3 in a section beginning at 2 is
    // written as 1 when anchored to the start. LoadXML must therefore get the section range that
    // goes with the file.
    out.FixedAttribute("Start", AbsoluteToAnchor(AnchorStart, start_, sectionStart, sectionEnd), 6);
    out.FixedAttribute("Finish", AbsoluteToAnchor(AnchorFinish, finish_, sectionStart, sectionEnd),
                       6);
    out.IntAttribute("AnchorStart", AnchorStart);
    out.IntAttribute("AnchorFinish", AnchorFinish);
    out.Attribute("PresetName", PresetName);
    out.Open("Parameters");
    for (const auto& p : parameters_) {
        out.Open("Parameter");
        p->SaveXML(out, start_, finish_);
        out.Close();
    }
    out.Close();
    if (!settings_.empty()) {
        out.Open("Settings");
        out.Text(SettingsText());
        out.Close();
    }
}

void Effect::LoadXML(pugi::xml_node node, double sectionStart, double sectionEnd) {
    Enabled = TextToBool(ReadAttribute(node, "Enabled"));
    // Non-numbers and non-finite numbers read as missing.
    double start = ReadFloatAttribute(node, "Start", 0.0);
    double finish = ReadFloatAttribute(node, "Finish", 1.0);
    // A missing anchor reads as 0, absolute, not as the start and end anchors a newly built effect
    // has. Both anchors must be known before the edges are converted below.
    AnchorStart = TextToIntDef(ReadAttribute(node, "AnchorStart"), 0);
    AnchorFinish = TextToIntDef(ReadAttribute(node, "AnchorFinish"), 0);
    start_ = AnchorToAbsolute(AnchorStart, start, sectionStart, sectionEnd);
    finish_ = AnchorToAbsolute(AnchorFinish, finish, sectionStart, sectionEnd);
    PresetName = ReadAttribute(node, "PresetName");

    if (pugi::xml_node parameters = FindChildNode(node, "Parameters")) {
        for (pugi::xml_node child : parameters.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::wstring name = ReadAttribute(child, "Name");
            const std::wstring group = ReadAttribute(child, "Group");
            // An element is matched by name and group, so its position in the file does not
            // matter. An element that matches nothing is ignored, and a parameter without an
            // element keeps the points it had.
            for (const auto& p : parameters_) {
                if (p->Name() == name && p->GetText(Param::InfoGroup) == group) {
                    p->LoadXML(child, start_, finish_);
                    break;
                }
            }
        }
    }
    // Without a "Settings" element the present lines stay, which matters when loading into an
    // effect that already has some.
    if (pugi::xml_node settings = FindChildNode(node, "Settings"))
        SetSettingsText(FromXml(settings.child_value()));
}

} // namespace Fx
