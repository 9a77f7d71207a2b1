#pragma once
// The video effects of picture sections. A VideoEffect changes the layers of one frame inside
// its window of the section's source time; VideoEffectsInterface is the effect list that the
// picture section kinds (image, video, overlay, caption) carry as a second base. The chain is
// run by a video reader thread of the playback engine for each frame it draws.
//
// No video effect exists yet: CreateVideoEffect knows no name, so lists read from project
// files keep no entries and every chain draws the frame as it is.
#include "effects/effectlist.h"
#include "videofx/layers.h"

#include <memory>
#include <string>

class VideoEffect : public Fx::Effect {
public:
    // Group "Video".
    VideoEffect(std::wstring name, double start, double finish);

    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateNew(const std::wstring& name, double start,
                                                        double finish) const override;
    // The frame size of the coming run.
    virtual void Reset(int /*width*/, int /*height*/) {}
    // Changes the layers for source time `seconds` (inside the window).
    virtual void Render(Layers& layers, double seconds) = 0;
};

class VideoEffectsInterface : public Fx::EffectList {
public:
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateEffect(const std::wstring& name, double start,
                                                           double finish) override;
    // No editor yet: null.
    [[nodiscard]] std::unique_ptr<Fx::EffectEditor> OpenEditor() override { return nullptr; }

    // Tells every video effect of the list the frame size before a run.
    void ResetEffects(int width, int height);
    // Runs every enabled video effect whose window holds `seconds`, in list order.
    void RenderEffects(Layers& layers, double seconds);
};

// The video effect or transition of that display name, or null (no names are known yet).
[[nodiscard]] std::unique_ptr<VideoEffect> CreateVideoEffect(const std::wstring& name, double start,
                                                             double finish);
