/*
 * Keeps a section's effects in order and applies whole-list work to them: loading, saving,
 * copying, following the section's range and editing with undo. Effects are held through
 * unique_ptr, so ownership moves with each append or take, while the address of an effect stays
 * the same when the vector grows. Editing compares the old and new lists as saved text, then
 * passes the old effects to an undo record before taking the new ones. The lookups at the end lead
 * from a list to its section and from a section to one graph parameter.
 */
#include "effects/effectlist.h"
#include "project/edits/hold.h"

#include "effects/undo_effects.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/track.h"
#include "project/xmlout.h"

#include <cmath>
#include <list>

namespace Fx {

EffectList::~EffectList() {
    ClearEffects();
}

// Resetting one by one fixes the order of destruction, which vector::clear leaves open. During the
// loop the list still has its old size, with null entries at the front.
void EffectList::ClearEffects() {
    // In order, first effect first, then the vector.
    for (auto& e : effects_)
        e.reset();
    effects_.clear();
}

Effect* EffectList::Append(std::unique_ptr<Effect> effect) {
    if (!effect) return nullptr;
    effects_.push_back(std::move(effect));
    return effects_.back().get();
}

std::unique_ptr<Effect> EffectList::TakeLast() {
    if (effects_.empty()) return nullptr;
    std::unique_ptr<Effect> last = std::move(effects_.back());
    effects_.pop_back();
    return last;
}

std::vector<std::unique_ptr<Effect>> EffectList::TakeAll() {
    std::vector<std::unique_ptr<Effect>> all;
    // The swap leaves the list with the fresh empty vector, so it can be filled again at once.
    all.swap(effects_);
    return all;
}

// The argument is taken by value, so the new effects are already out of their former owner when
// the old ones are destroyed.
void EffectList::Assign(std::vector<std::unique_ptr<Effect>> effects) {
    ClearEffects();
    effects_ = std::move(effects);
}

void EffectList::LoadEffects(pugi::xml_node node, double start, double end) {
    pugi::xml_node effects = FindChildNode(node, "Effects");
    if (!effects) return;
    for (pugi::xml_node child : effects.children()) {
        if (child.type() != pugi::node_element) continue;
        std::wstring name = ReadAttribute(child, "Name");
        if (name.empty()) name = ReadAttribute(child, "EffectName");
        // The section's range serves as a provisional window. LoadXML below replaces it with the
        // window read from the element. Nothing is cleared first, so loading adds to what the list
        // holds.
        std::unique_ptr<Effect> effect = CreateEffect(name, start, end);
        if (!effect) continue; // an unknown name (another family, a newer program)
        Effect* e = Append(std::move(effect));
        e->LoadXML(child, start, end);
    }
}

void EffectList::SaveEffects(XmlOut& out, double start, double end) const {
    out.Open("Effects");
    for (const auto& e : effects_) {
        out.Open("Effect");
        e->SaveXML(out, start, end);
        out.Close();
    }
    out.Close();
}

void EffectList::CopyEffectsTo(EffectsInterface& destination) const {
    auto* other = dynamic_cast<EffectList*>(&destination);
    if (!other) return;
    // Clone everything first, so that copying a list into itself doubles it exactly once.
    std::vector<std::unique_ptr<Effect>> clones;
    // Appending to the same vector inside this loop could invalidate its iterators. With the
    // clones set aside, A, B copied into itself becomes A, B, A, B.
    for (const auto& e : effects_)
        if (auto clone = e->Clone()) clones.push_back(std::move(clone));
    for (auto& c : clones)
        other->Append(std::move(c));
}

void EffectList::RescaleEffects(double oldStart, double oldEnd, double newStart, double newEnd) {
    if (oldStart == newStart && oldEnd == newEnd) return;
    // One NaN or infinite bound would otherwise spread through the edge arithmetic into the
    // windows and points.
    if (!std::isfinite(oldStart) || !std::isfinite(oldEnd) || !std::isfinite(newStart) ||
        !std::isfinite(newEnd))
        return;
    for (auto& e : effects_) {
        // The edge is turned into its distance from the old section edge and then applied to the
        // new one. When a section goes from 0..10 to 2..8, a window of 1..9 with the default
        // anchors has distances 1 and -1 and becomes 3..7. An absolute edge keeps its time.
        const double start = AnchorToAbsolute(
            e->AnchorStart, AbsoluteToAnchor(e->AnchorStart, e->Start(), oldStart, oldEnd),
            newStart, newEnd);
        const double finish = AnchorToAbsolute(
            e->AnchorFinish, AbsoluteToAnchor(e->AnchorFinish, e->Finish(), oldStart, oldEnd),
            newStart, newEnd);
        // SetRange, not SetWindow, so that the graph points move with the edges.
        e->SetRange(start, finish);
    }
}

void EffectList::ScaleEffectTimes(double length, double from) {
    if (!std::isfinite(length) || !std::isfinite(from)) return;
    for (auto& e : effects_) {
        // SetWindow leaves the points alone; SetRange would move them here and the loop below
        // would scale them a second time. With from 10 and length 20, an edge of 0.25 becomes 15.
        // The call must be made once per load, since repeating it scales the results again.
        e->SetWindow(from + length * e->Start(), from + length * e->Finish());
        for (const auto& p : e->Parameters()) {
            // Points are changed in a copy and put back as a whole list, together with the
            // parameter's present Varying state.
            std::list<Param::Value> points = p->CopyOfPoints();
            for (auto& v : points)
                v.time = from + length * v.time;
            p->SetPoints(std::move(points), p->Varying());
        }
    }
}

void EffectList::ReleaseEffects() {
    for (auto& e : effects_)
        e->ReleaseResources();
}

Param::Parameter* EffectList::FindParameter(const std::wstring& effectName,
                                            const std::wstring& group,
                                            const std::wstring& parameterName) const {
    for (const auto& e : effects_) {
        // A same-named effect without the wanted parameter does not end the search; later effects
        // of that name are tried too.
        if (e->Name() != effectName) continue;
        for (const auto& p : e->Parameters())
            if (p->Name() == parameterName && p->GetText(Param::InfoGroup) == group) return p.get();
    }
    return nullptr;
}

int EffectList::EditEffects() {
    std::unique_ptr<EffectEditor> editor = OpenEditor();
    // Gives the same value as a cancelled dialog, so callers see no difference between the two.
    if (!editor) return EffectEditor::kCancel - 1;
    const int result = editor->Run();
    if (result != EffectEditor::kOk) return result - 1;
    std::vector<std::unique_ptr<Effect>> edited = editor->TakeEffects();
    Section* section = FindSectionOf(*this);
    // OK on the effects as they were changes nothing and records nothing: the list keeps its
    // own effects.
    const double start = section ? TicksToSeconds(section->From()) : 0.0;
    // With no section found, the range 0..1 stands in. Both lists are written against the same
    // range, so the comparison still holds.
    const double end = section ? TicksToSeconds(section->To()) : 1.0;
    if (EffectsText(effects_, start, end) == EffectsText(edited, start, end)) return 0;
    Edits::Hold hold;
    // Must come before the assignment below: the record takes the old effects out of the list, and
    // assigning first would destroy them.
    AddUndo(UndoEffectsEdit::Create(*this, editor->Caption(), false));
    // The record holds the old effects now; the list is empty and takes the editor's.
    effects_ = std::move(edited);
    return section ? section->SetDirty(true) : 0;
}

std::string EffectList::EffectsText(const std::vector<std::unique_ptr<Effect>>& effects,
                                    double start, double end) {
    std::string text;
    {
        // The inner block destroys the writer before the text is returned. As the comparison in
        // EditEffects uses this text, a change that does not reach the written form counts as no
        // change.
        XmlText out(text);
        out.Open("Effects");
        for (const auto& e : effects) {
            out.Open("Effect");
            e->SaveXML(out, start, end);
            out.Close();
        }
        out.Close();
        out.Finish();
    }
    return text;
}

// Tracks are searched by the address of the list, not its content, so an equal copy held elsewhere
// finds no section.
Section* FindSectionOf(const EffectsInterface& list) {
    if (auto* section = dynamic_cast<const Section*>(&list)) return const_cast<Section*>(section);
    for (Track* track : TrackList())
        for (Section* s : track->Sections())
            if (s->Effects() == &list) return s;
    return nullptr;
}

Param::Parameter* FindGraphParameter(Section& section, const std::wstring& effectName,
                                     const std::wstring& group, const std::wstring& settingName) {
    // dynamic_cast passes a null pointer through, so a section without effects and one with
    // another kind of list both end in null.
    auto* list = dynamic_cast<EffectList*>(section.Effects());
    return list ? list->FindParameter(effectName, group, settingName) : nullptr;
}

std::unique_ptr<Undo> EffectList::CreateUndoEffectsEdit(const std::wstring& caption, int kind) {
    return UndoEffectsEdit::Create(*this, caption, kind != 0);
}

} // namespace Fx

#include "effects/graphselection.h"

namespace Fx {

GraphSelection& CurrentGraphSelection() noexcept {
    // Built on the first call and shared by all callers, who change the one object through the
    // reference. Its construction is guarded by the language; later access has no lock here.
    static GraphSelection selection;
    return selection;
}

} // namespace Fx
