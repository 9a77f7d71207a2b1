#pragma once
// The video effects of picture sections. A VideoEffect is an effect of group "Video" that
// changes the pictures of one frame's Layers record inside its window of the section's source
// time; VideoEffectsInterface is the effect list that the picture section kinds (image, video,
// overlay, caption) carry. The chain is run by the video reader threads of playback and fusing
// (holding GlobalLock), and on the UI thread by the effect editor's preview and the effect
// icons, each on its own effect objects.
//
// Per run: ResetEffects(frame size) once before the first frame, then RenderEffects(record,
// source seconds) for every frame, then ReleaseEffects when the run ends.
#include "effects/effectlist.h"
#include "videofx/layers.h"

#include <cstdint>
#include <memory>
#include <string>

class ParameterVariable;

// The four edges of an area rectangle of a video effect: "Left", "Top", "Right" and "Bottom"
// of group "Area" (component 2), positions measured from the frame's centre in units of its
// width (x to the right) or height (y upwards). Pointers into the effect's own parameters.
struct AreaEdges {
    ParameterVariable* left = nullptr;
    ParameterVariable* top = nullptr;
    ParameterVariable* right = nullptr;
    ParameterVariable* bottom = nullptr;

    // The area at `time` on a picture w x h in float pixels, y down (AreaRect of geometry.h).
    [[nodiscard]] QRectF Rect(double time, int w, int h) const;
    // The same in whole pixels (AreaPixels of clipboard.h).
    [[nodiscard]] QRect Pixels(double time, int w, int h) const;
};

// A point of a video effect: "X" and "Y" of one group (component 1), from the frame's centre.
struct PointPair {
    ParameterVariable* x = nullptr;
    ParameterVariable* y = nullptr;
};

class VideoEffect : public Fx::Effect {
public:
    // Group "Video".
    VideoEffect(std::wstring name, double start, double finish);

    // CreateVideoEffect(name, start, finish): the object it is called on plays no part.
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateNew(const std::wstring& name, double start,
                                                        double finish) const override;

    // Fx::Effect's reading, except that a parameter holding a value that is not a finite
    // number (NaN, infinities, an unreadable text) keeps its default instead of failing the
    // whole effect and with it the section that carries it.
    void LoadXML(pugi::xml_node node, double sectionStart, double sectionEnd) override;

    // Pushes the parameter values at `time` into a wrapped filter before it runs. Nothing
    // here.
    virtual void Update(double time, Layers& layers);
    // A run with frames of this size begins: drop cached frames, restart random sequences.
    // Nothing here.
    virtual void Reset(int width, int height);
    // Processes the record's pictures for source time `time` (seconds, inside the window).
    virtual void Render(Layers& layers, double time) = 0;
    // Gives the parameters the demonstration points the effect icon plays (times 0 to 1 s);
    // true when the icon animates. Here: nothing set, false.
    virtual bool SetDemo();
    // An effect that only moves and sizes the whole picture, upright and unchanged otherwise,
    // answers true with the rectangle of a width x height frame that the frame's picture is
    // drawn into at `time` (Render draws exactly that). Here: false.
    virtual bool Places(double time, int width, int height, QRectF& to) const;

    // The effect's index in its list, set by the list before each run (0 until then); random
    // patterns derive their seed from it.
    [[nodiscard]] uint32_t Place() const noexcept { return place_; }
    void SetPlace(uint32_t place) noexcept { place_ = place; }

protected:
    // For SetDemo: `SetVarying(true)` first when `varying`, then a line point at the time
    // with no anchor.
    void DemoPoint(Param::Parameter* parameter, double time, double value, bool varying);
    // Appends the four area edges, each limited to -limit .. limit (step 0.01, 3 digits), with
    // these defaults.
    AreaEdges AddArea(double limit, double left, double top, double right, double bottom);
    // Appends "X" and "Y" of `group`, each limited to -limit .. limit (step 0.01, 3 digits),
    // both 0 by default.
    PointPair AddPointPair(const std::wstring& group, double limit);

private:
    uint32_t place_ = 0;
};

// The family of effects that compute over the pictures' pixels or draw on them directly.
class MQVideoEffect : public VideoEffect {
public:
    using VideoEffect::VideoEffect;
};

class VideoEffectsInterface : public Fx::EffectList {
public:
    // CreateVideoEffect; null for an unknown name.
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateEffect(const std::wstring& name, double start,
                                                           double finish) const override;
    // The video effect editor the host makes (UserInterfaceHost::CreateVideoEffectEditor), or null.
    [[nodiscard]] std::unique_ptr<Fx::EffectEditor> OpenEditor() override;

    // VideoEffect::Reset on every effect of the list, in order, enabled or not, whatever its
    // window. The reader thread, before the first frame of a run.
    void ResetEffects(int width, int height);
    // VideoEffect::Render, in list order, on every enabled effect whose window holds `time`
    // (both ends included). An exception of an effect passes to the caller.
    void RenderEffects(Layers& layers, double time);

    // Where the chain puts the picture at `time` when all it does there is move and size it:
    // the rectangle of a width x height frame the whole picture lands in (the whole frame when
    // no effect is at work), with each step but the last keeping it inside the frame, so that
    // nothing is cut off on the way. False when some effect at work does more.
    bool Placement(double time, int width, int height, QRectF& to) const;
    // True when the chain only moves and sizes the picture at every time of from .. to (source
    // seconds): every enabled effect whose window meets the span places it. `fixed` says
    // whether it lands in the same rectangle throughout (each of those effects covers the
    // whole span and none of its values varies).
    bool OnlyPlaces(double from, double to, bool& fixed) const;
};

// For the code that adds a picture section to the project: while the project's aspect
// correction is on, appends an "Aspect Ratio Correction" whose window covers the section's whole
// media (`from` 0 to `to` = the media length, in seconds of source time), anchored to both
// ends, and returns it; null (nothing appended) while it is off.
VideoEffect* AppendAspectCorrection(Fx::EffectList& list, double from, double to);

// ---- The factory ----

// The video effect or transition of that display name (compared exactly, case-sensitively),
// owned by the caller, or null for an unknown name. With the
// project version "1.10" the old transition names ("Wipe", "Turn Page" ...) get " Transition"
// appended first. The effect is named after the completed name.
[[nodiscard]] std::unique_ptr<VideoEffect> CreateVideoEffect(const std::wstring& name, double start,
                                                             double finish);

// Every display name the factory knows, in its table's order.
[[nodiscard]] const std::vector<std::wstring>& VideoEffectNames();
