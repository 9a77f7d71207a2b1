/*
 * Supplies the video-specific content of a generic effects dialog: the tree of effect names, the
 * window texts and two callbacks, one that makes an effect from a name and one that proposes a
 * placement and duration for a group. VideoKind turns the static tables into a single
 * EffectListKind, which the form's constructor passes to its base class. Going the other way,
 * CreateSelectedEffect asks the base for the selected effect and narrows it to VideoEffect.
 */
#include "videofx/ui/videoeffectslistform.h"

#include "videofx/videoeffect.h"

#include <initializer_list>

namespace {

struct Group {
    const char* text;
    std::initializer_list<const char*> items;
};

// The tree: group texts and their effects, in the order shown. "Blur" is a sub-group of
// "Effects" (built separately), and "Toon" stands in two groups. Every transition the factory
// makes is offered, "Bright Transition" included; the fade shortcuts ("Fade In", "Fade Out",
// "Fade") are not.
const Group kGroups[] = {
    {"Size, Position, and Orientation",
     {"Aspect Ratio Correction", "Bounds", "Crop/Pan/Zoom", "Flip", "Position", "Perspective",
      "Rotate/Scale", "Size", "Viewport"}},
    {"Colour, Brightness, and Transparency",
     {"Brightness/Contrast", "Colour Levels", "Colour Filter", "Hue", "Invert Alpha",
      "Invert Colour", "Mask", "Monochrome", "Opacity", "Silhouette", "Thermal", "Tint", "Toon",
      "Transparent Colour"}},
    {"Effects", {"Bands",      "",        "Emboss",   "Freeze Frame", "Glow",
                 "Inner Glow", "Magnify", "Math",     "Motion Blur",  "Noise",
                 "Pencil",     "Pinch",   "Pixelate", "Ripple",       "Shadow",
                 "Sharpen",    "Sketch",  "Strobe",   "Swirl",        "Toon"}},
    {"Editing", {"Copy", "Cut", "Paste", "Swap"}},
    {"Transitions",
     {"Blinds Transition", "Blood Transition", "Blur Transition", "Bright Transition",
      "Circle Transition", "Crumple Transition", "Dissolve Transition", "Fade Transition",
      "Magnify Transition", "Turn Page Transition", "Slide Transition", "Water Transition",
      "Wave Transition", "Wipe Transition"}},
    {"Overlays", {"Ellipse", "Rectangle", "Snow", "Text"}},
};
// The sub-group that stands where the group above lists "".
const Group kBlur = {
    "Blur", {"Box Blur", "Directional Blur", "Gaussian Blur", "Radial Blur", "Stacked Blur"}};

// A leaf: its child list is empty. An entry carries nothing but its text, so a leaf's text has to
// match a name known to CreateVideoEffect exactly, including case.
EffectListEntry Entry(const char* text) {
    return {QString::fromUtf8(text), {}};
}

EffectListKind VideoKind() {
    EffectListKind kind;
    kind.objectName = "VideoEffectsListForm";
    kind.title = QStringLiteral("Add Video Effect");
    kind.helpKey = QStringLiteral("EffectListVideo.html");
    kind.listName = QStringLiteral("Video effects");
    for (const Group& group : kGroups) {
        EffectListEntry top = Entry(group.text);
        for (const char* text : group.items) {
            // A text that ends at its first character is no effect but the place of the sub-group.
            // Pushing the nested entry at this point of the loop keeps its position among its
            // siblings.
            if (*text != '\0') {
                top.entries.push_back(Entry(text));
                continue;
            }
            EffectListEntry blur = Entry(kBlur.text);
            for (const char* effect : kBlur.items)
                blur.entries.push_back(Entry(effect));
            top.entries.push_back(std::move(blur));
        }
        kind.groups.push_back(std::move(top));
    }
    kind.size = QSize(288, 541);
    // The return type is spelled out because the factory returns a VideoEffect pointer, which
    // converts to the base pointer here; null for an unknown name stays null.
    kind.create = [](const std::wstring& name, double start,
                     double finish) -> std::unique_ptr<Fx::Effect> {
        return CreateVideoEffect(name, start, finish);
    };
    // Both references keep the caller's values for any other group. The comparison is with the
    // group text in kGroups, so renaming that group there means changing it here too.
    kind.propose = [](const QString& group, int& placement, QString& duration) {
        if (group != QStringLiteral("Transitions")) return;
        placement = 1;
        duration = QStringLiteral("1.0");
    };
    return kind;
}

} // namespace

TVideoEffectsListForm::TVideoEffectsListForm(QWidget* owner)
    : TEffectsListForm(owner, VideoKind()) {}

std::unique_ptr<VideoEffect> TVideoEffectsListForm::CreateSelectedEffect(double start,
                                                                         double finish) const {
    std::unique_ptr<Fx::Effect> effect = CreateSelected(start, finish);
    // The cast of a null pointer gives null, so a missing effect and one of another class both
    // reach the last return; in the second case `effect` deletes the object.
    if (auto* video = dynamic_cast<VideoEffect*>(effect.get())) {
        // Ownership is given up before the new pointer takes it; otherwise two owners would delete
        // the same object.
        effect.release();
        return std::unique_ptr<VideoEffect>(video);
    }
    return nullptr;
}

TVideoEffectsListForm* GetVideoEffectsListForm() {
    return SingleEffectsListForm<TVideoEffectsListForm>();
}
