#pragma once
// The effects that carry a picture from one frame to the next:
//   "Freeze Frame" (FreezeEffect)     holds the first frame it sees and shows it for the rest of
//                                     its window;
//   "Motion Blur" (MotionBlurEffect)  blends each frame with the previous output, a fading trail;
//   "Strobe" (StrobeEffect)           shows a frame captured at each pulse of a beat for part of
//                                     the pulse and leaves the picture transparent for the rest.
// The held picture belongs to the effect instance. The chain drops it before a run (Reset) and
// after one (ReleaseResources); Render, Reset and ReleaseResources of one instance are called by
// one thread at a time (a video reader holding GlobalLock, or the UI thread for the editor's
// preview and the effect icons), so the held picture needs no lock of its own.
#include "videofx/videoeffect.h"

#include <cstdint>
#include <memory>
#include <vector>

class FreezeEffect : public MQVideoEffect {
public:
    using MQVideoEffect::MQVideoEffect;
    // Drops the held frame.
    void ReleaseResources() override;
    // Drops the held frame; the size is not used.
    void Reset(int width, int height) override;
    // The first frame after a reset passes unchanged and is held; every later one is covered by
    // the held frame (stretched to the frame's size, blended over it).
    void Render(Layers& layers, double time) override;

    [[nodiscard]] const QImage* Held() const noexcept { return held_.get(); }

protected:
    std::unique_ptr<QImage> held_;
};

class MotionBlurEffect : public FreezeEffect {
public:
    MotionBlurEffect(std::wstring name, double start, double finish);
    void CopyTo(Fx::Effect& target) const override;
    // Drop the trail too.
    void ReleaseResources() override;
    void Reset(int width, int height) override;
    // output(n) = Opacity x output(n - 1) + (1 - Opacity) x frame(n) for opaque frames of one
    // size. The last output is kept with 8 bits below each 8-bit level: rounded to 8 bits at
    // every frame, a trail at a high Opacity would stop short of the new picture for ever (at
    // 0.995 a step of the blend is below half a level from 100 levels away).
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    // The trail (premultiplied blue, green, red, alpha in 1/256 levels) of trailSize_ pixels.
    void KeepTrail(const QImage& picture);
    [[nodiscard]] QImage TrailPicture() const;

    ParameterVariable* opacity_;
    bool demo_ = false;
    std::vector<uint16_t> trail_;
    QSize trailSize_;
};

class StrobeEffect : public FreezeEffect {
public:
    StrobeEffect(std::wstring name, double start, double finish);
    // Drops the held frame and forgets the last capture, so the next render captures.
    void Reset(int width, int height) override;
    // Captures the frame at every pulse (the first frame whose time reaches the last capture
    // plus the period, or any frame before the last capture) and shows it, faded in and out,
    // for "On" of the period; the picture is transparent for the rest.
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    ParameterBPM* rate_;
    ParameterPercent* on_;
    ParameterPercent* fadeIn_;
    ParameterPercent* fadeOut_;
    double lastCapture_ = -1000;
};
