/*
 * Implements what video effects have in common and the list that runs them as a chain. Loading
 * drops unreadable numeric parameters before the base class reads the element, and small helpers
 * add parameters and demonstration points for derived effects. The list numbers and resets its
 * effects before a run, then renders those that are enabled and in their window, in list order, on
 * one shared Layers record. Placement and OnlyPlaces ask the same chain, without rendering,
 * whether it merely moves and sizes the picture.
 */
#include "videofx/videoeffect.h"
#include "platform/base/xmltree.h"

#include "project/host.h"
#include "project/overlaysection.h"
#include "project/projectsettings.h"

#include <algorithm>

VideoEffect::VideoEffect(std::wstring name, double start, double finish)
    : Fx::Effect(std::move(name), start, finish) {
    SetGroup(L"Video");
}

std::unique_ptr<Fx::Effect> VideoEffect::CreateNew(const std::wstring& name, double start,
                                                   double finish) const {
    return CreateVideoEffect(name, start, finish);
}

namespace {

// True when a Parameter element holds a value its parameter cannot read: a numeric value that
// is no finite number. Choice, colour and text values never fail to read.
bool HoldsBadNumber(pugi::xml_node parameter) {
    const std::wstring type = FromXml(parameter.attribute("Type").value());
    if (type == L"List" || type == L"Colour" || type == L"Text") return false;
    for (pugi::xml_node value : parameter.child("Values").children()) {
        if (value.type() != pugi::node_element) continue;
        try {
            (void)TextToFloat(FromXml(value.text().get()));
        } catch (const ConvertError&) {
            return true;
        }
    }
    return false;
}

} // namespace

void VideoEffect::LoadXML(pugi::xml_node node, double sectionStart, double sectionEnd) {
    bool bad = false;
    // Once one bad parameter is found, the short circuit skips the remaining checks.
    for (pugi::xml_node p : node.child("Parameters").children("Parameter"))
        bad = bad || HoldsBadNumber(p);
    if (!bad) {
        Fx::Effect::LoadXML(node, sectionStart, sectionEnd);
        return;
    }
    // Read a copy without the parameters that cannot be read: they keep their defaults.
    pugi::xml_document copy;
    // `clean` is only a handle into `copy`, so the document has to live until the base class has
    // finished reading. The caller's node stays unchanged.
    pugi::xml_node clean = copy.append_copy(node);
    pugi::xml_node parameters = clean.child("Parameters");
    for (pugi::xml_node p = parameters.child("Parameter"); p;) {
        // The next sibling is fetched first, because `p` can no longer be used to step on once it
        // is removed.
        pugi::xml_node next = p.next_sibling("Parameter");
        if (HoldsBadNumber(p)) Xml::RemoveXmlChild(parameters, p);
        p = next;
    }
    Fx::Effect::LoadXML(clean, sectionStart, sectionEnd);
}

void VideoEffect::Update(double, Layers&) {}

void VideoEffect::Reset(int, int) {}

bool VideoEffect::SetDemo() {
    return false;
}

void VideoEffect::DemoPoint(Param::Parameter* parameter, double time, double value, bool varying) {
    if (!parameter) return;
    if (varying) parameter->SetVarying(true);
    parameter->SetPoint(time, value, 0, 0);
}

AreaEdges VideoEffect::AddArea(double limit, double left, double top, double right, double bottom) {
    auto edge = [&](const wchar_t* name, double def) {
        return AddParameter(
            std::make_unique<ParameterVariable>(L"Area", name, -limit, limit, def, 2, 0.01, 3));
    };
    // The edges are appended in the order left, top, right, bottom, which fixes their order among
    // the effect's parameters.
    AreaEdges area;
    area.left = edge(L"Left", left);
    area.top = edge(L"Top", top);
    area.right = edge(L"Right", right);
    area.bottom = edge(L"Bottom", bottom);
    return area;
}

PointPair VideoEffect::AddPointPair(const std::wstring& group, double limit) {
    PointPair point;
    point.x = AddParameter(
        std::make_unique<ParameterVariable>(group, L"X", -limit, limit, 0, 1, 0.01, 3));
    point.y = AddParameter(
        std::make_unique<ParameterVariable>(group, L"Y", -limit, limit, 0, 1, 0.01, 3));
    return point;
}

std::unique_ptr<Fx::Effect> VideoEffectsInterface::CreateEffect(const std::wstring& name,
                                                                double start, double finish) const {
    return CreateVideoEffect(name, start, finish);
}

std::unique_ptr<Fx::EffectEditor> VideoEffectsInterface::OpenEditor() {
    return UserInterface().CreateVideoEffectEditor(*this);
}

void VideoEffectsInterface::ResetEffects(int width, int height) {
    // Counts entries of any class, so a place equals the index in the list. It is set before
    // Reset, which lets an effect seed its random sequence from it there.
    uint32_t place = 0;
    for (auto& e : effects_) {
        if (auto* v = dynamic_cast<VideoEffect*>(e.get())) {
            v->SetPlace(place);
            v->Reset(width, height);
        }
        ++place;
    }
}

bool VideoEffect::Places(double, int, int, QRectF&) const {
    return false;
}

// Folds the chain into one rectangle, starting from the whole frame. `to` is written only on
// success, and width and height must not be zero because the steps are divided by them.
bool VideoEffectsInterface::Placement(double time, int width, int height, QRectF& to) const {
    const QRectF frame(0, 0, width, height);
    QRectF placed = frame;
    bool first = true;
    for (const auto& e : effects_) {
        const auto* v = dynamic_cast<const VideoEffect*>(e.get());
        if (!v || !v->Enabled) continue;
        // Written as a negated range test so that a NaN time, for which both comparisons are
        // false, also skips the effect.
        if (!(v->Start() <= time && time <= v->Finish())) continue;
        QRectF step;
        if (!v->Places(time, width, height, step)) return false;
        // A later step draws the whole frame again: what an earlier one pushed out is lost.
        constexpr double kSlack = 1e-3;
        // Checks the result of the steps so far, before the next one is applied, so the last step
        // may reach outside the frame. The slack, in pixels, absorbs rounding.
        if (!first && !frame.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(placed))
            return false;
        first = false;
        // Scales the earlier rectangle by the step's share of the frame, then shifts it. In a 100
        // x 100 frame, a picture at 50,50 sized 50 x 50, followed by a step into 0,0 sized 50 x
        // 50, ends at 25,25 sized 25 x 25.
        const double kx = step.width() / width, ky = step.height() / height;
        placed = QRectF(step.left() + placed.left() * kx, step.top() + placed.top() * ky,
                        placed.width() * kx, placed.height() * ky);
    }
    to = placed;
    return true;
}

// `fixed` has meaning only when the result is true; an early false leaves it as it stood.
bool VideoEffectsInterface::OnlyPlaces(double from, double to, bool& fixed) const {
    fixed = true;
    QRectF unused;
    constexpr double kSlack = 1e-6; // seconds: a window ending at the section's end covers it
    for (const auto& e : effects_) {
        const auto* v = dynamic_cast<const VideoEffect*>(e.get());
        if (!v || !v->Enabled) continue;
        if (v->Finish() < from || v->Start() > to) continue;
        // One instant speaks for the effect's whole window, so Places has to give the same yes or
        // no throughout it. For a span of 2 to 10 and a window of 4 to 8, the probe is at 4. The
        // rectangle is discarded, so the 16 x 16 size is arbitrary.
        if (!v->Places(std::clamp(from, v->Start(), v->Finish()), 16, 16, unused)) return false;
        if (v->Start() > from + kSlack || v->Finish() < to - kSlack) fixed = false;
        // A varying parameter with a single point has nothing to move between, so it still counts
        // as fixed.
        for (const auto& p : v->Parameters())
            if (p->Varying() && p->Points().size() > 1) fixed = false;
    }
    return true;
}

void VideoEffectsInterface::RenderEffects(Layers& layers, double time) {
    for (auto& e : effects_) {
        auto* v = dynamic_cast<VideoEffect*>(e.get());
        if (!v || !v->Enabled) continue;
        if (!(v->Start() <= time && time <= v->Finish())) continue;
        // Each effect works on the record as the previous one left it, so list order affects the
        // picture.
        v->Render(layers, time);
    }
}
