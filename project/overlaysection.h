#pragma once
// An overlay section: a clip with no medium of its own. It stands for a transparent picture of
// Width x Height pixels that exists only for the video effects placed on it; the composed
// result is layered over the tracks before it. Its settings dialog changes everything but the
// size.
//
// The video effect list lives in the video effects library, above the model: the host makes it
// (EngineServices::CreateVideoEffectList); without one the overlay carries no list and writes an
// empty "Effects" element.
//
// UI thread under GlobalLock.
#include "project/optionsdialogs.h"
#include "project/section.h"

#include <cstdint>
#include <memory>
#include <string>

class OverlaySection;

// A new empty video effect list from the host (EngineServices::CreateVideoEffectList); null when it
// makes none.
[[nodiscard]] std::unique_ptr<Fx::EffectsInterface> NewVideoEffectList();

// The overlay settings dialog as the model uses it (the size is shown, not edited); the host
// makes it (UserInterfaceHost::CreateOverlayOptions).
class OverlayOptionsDialog : public SectionOptionsDialog {
public:
    virtual double DisplaySeconds() = 0;
};

inline constexpr uint32_t OverlayColour = 0xFFFFFF00;
// The sizes the Add Overlay dialog offers, for each side.
inline constexpr int MinOverlaySide = 10;
inline constexpr int MaxOverlaySide = 10000;
// The range an overlay may be stretched to: 10 hours.
inline constexpr Ticks OverlayMediaLength = 360'000'000'000;

class OverlaySection : public Section {
public:
    // From 0 to `length` (the project's image duration when 0), yellow, an empty effect list.
    // A side outside 1 .. 10000 pixels is refused with Berr::Exception 16 (the Add Overlay
    // dialog offers 10 .. 10000).
    OverlaySection(const std::wstring& name, Ticks length, int width, int height);
    // The common part of the Section element, Width and Height, and the effects. A side that is
    // missing, not a number or outside 1 .. 10000 raises Berr::Error 8 (the reader then reports
    // the section as not created).
    explicit OverlaySection(pugi::xml_node node);
    ~OverlaySection() override;

    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    // A still stream of Width x Height at 30 frames per second lasting To - From, with no
    // picture of its own (transparent black); null when it cannot be set up.
    Bvid::VideoFile* OpenVideoSource(bool realTime, double frameRate) override;
    void ShowOptions() override;
    void EditEffects() override;
    void WriteXmlAttributes(XmlOut& out) const override;
    void WriteXmlContent(XmlOut& out) const override;
    [[nodiscard]] CLIPMERE_MODEL_ONLY Fx::EffectsInterface* Effects() noexcept override {
        return effects_.get();
    }

    [[nodiscard]] int Width() const noexcept { return width_; }
    [[nodiscard]] int Height() const noexcept { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<Fx::EffectsInterface> effects_;
};
