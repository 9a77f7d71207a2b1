#pragma once
// The transitions: video effects that turn the section's picture into the picture underneath it
// (the Back Layer) over their window. Each runs one transition filter of platform/filters.
//
// FMVideoTransition<T> gives the filter a "Progress" graph from 0 at the window's start to 100
// at its finish (both points anchored to the window's edges) and RandomSeedTransition<T> adds the
// "Random Seed" of the filter's random pattern; the transitions with settings of their own
// (Blinds, Circle, Magnify, Slide, Turn Page, Wipe) compute the filter's geometry from them and
// from the picture's size on every frame.
//
// A window of no length (start equal to finish) shows the transition's end state: every graph
// is read just after the finish, where only the finish's values count.
#include "platform/filters/transition.h"
#include "videofx/filtereffect.h"

#include <cmath>
#include <limits>

// The time at which a transition reads its graphs for a frame at `time`: the time itself, or
// just past the finish when the window has no length.
[[nodiscard]] inline double TransitionTime(const Fx::Effect& effect, double time) noexcept {
    if (effect.Finish() > effect.Start()) return time;
    return std::nextafter(effect.Finish(), std::numeric_limits<double>::infinity());
}

template <class T> class FMVideoTransition : public FMVideoEffect<T> {
public:
    FMVideoTransition(std::wstring name, double start, double finish)
        : FMVideoEffect<T>(std::move(name), start, finish) {
        Progress = this->AddParameter(
            std::make_unique<ParameterVariable>(L"Progress", 0, 100, 0, 0.01, 3));
        Progress->SetVarying(true);
        Progress->SetPoint(start, 0, 0, Param::AnchorStart);
        Progress->SetPoint(finish, 100, 0, Param::AnchorFinish);
    }
    void Update(double time, Layers& layers) override {
        const double at = TransitionTime(*this, time);
        this->typedFilter_->Target = layers.BackLayer();
        this->typedFilter_->Progress = static_cast<float>(Progress->ValueAt(at));
    }
    // The icon plays the default points.
    bool SetDemo() override { return true; }

protected:
    ParameterVariable* Progress;
};

template <class T> class RandomSeedTransition : public FMVideoTransition<T> {
public:
    RandomSeedTransition(std::wstring name, double start, double finish)
        : FMVideoTransition<T>(std::move(name), start, finish) {
        RandomSeed = this->AddParameter(
            std::make_unique<ParameterVariable>(L"Random Seed", 0, 1, 0, 0.01, 3));
    }
    void Update(double time, Layers& layers) override {
        FMVideoTransition<T>::Update(time, layers);
        this->typedFilter_->RandomSeed =
            static_cast<float>(RandomSeed->ValueAt(TransitionTime(*this, time)));
    }

protected:
    ParameterVariable* RandomSeed;
};

// "Blinds Transition": "Progress", "Blinds" 2 .. 15.
class BlindTransitionEffect : public FMVideoTransition<Filters::BlindTransitionFilter> {
public:
    BlindTransitionEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;

private:
    ParameterVariable* Blinds;
};

// "Circle Transition": "Progress", the centre "X", "Y" (group "Center"), "Size", "Width" (the
// soft edge).
class CircleTransitionEffect : public FMVideoTransition<Filters::CircleTransitionFilter> {
public:
    CircleTransitionEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;

private:
    PointPair Center;
    ParameterVariable* Size;
    ParameterVariable* Width;
};

// "Magnify Transition": "Progress", the centre "X", "Y" (group "Center").
class MagnifyTransitionEffect : public FMVideoTransition<Filters::MagnifyTransitionFilter> {
public:
    MagnifyTransitionEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;

private:
    PointPair Center;
};

// "Slide Transition": "Progress" (percent), "Horizontal" ("None", "Left", "Right") and
// "Vertical" ("None", "Down", "Up"): the picture leaves that way and the Back Layer follows.
class SlideTransition : public FMVideoEffect<Filters::SlideTransitionFilter> {
public:
    SlideTransition(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override { return true; }

private:
    ParameterPercent* Progress;
    Param::ParameterList* Horizontal;
    Param::ParameterList* Vertical;
};

// "Turn Page Transition": "Depth", "Corner" (the page corner pulled), and where it is pulled to,
// "X", "Y" (group "Pull to", beyond the picture up to two picture sizes from the centre). Its
// motion comes from the X and Y graphs alone: by default the top left corner is pulled down to
// half the height in the first fifth of the window and then across, past the right edge.
class TurnPageTransitionEffect : public FMVideoEffect<Filters::SwipeTransitionFilter> {
public:
    TurnPageTransitionEffect(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    // Two half-dark edge lines along the page's top and left edges, then the filter; the filter
    // keeps no reference to the page's back afterwards.
    void Render(Layers& layers, double time) override;
    // A depth ramp for the icon (the pull graphs play as they are).
    bool SetDemo() override;

private:
    ParameterVariable* Depth;
    Param::ParameterList* Corner;
    PointPair Pull;
};

// "Wipe Transition": "Progress" (percent), "Angle" (90 wipes left to right), "Width" (the soft
// edge as a fraction of the sweep).
class WipeTransition : public FMVideoEffect<Filters::LineTransitionFilter> {
public:
    WipeTransition(std::wstring name, double start, double finish);
    void Update(double time, Layers& layers) override;
    bool SetDemo() override { return true; }

private:
    ParameterPercent* Progress;
    ParameterVariable* Angle;
    ParameterVariable* Width;
};

// The fade names other than "Fade Transition" ("Fade In", "Fade Out", "Fade") rewrite the
// "Progress" graph of a new fade: "Out" or "Transition" in the name: 0 at 0 s and at the start,
// 100 at the finish; "In": 100 at 0 s and at the start, 0 at the finish; otherwise a constant 50.
void ShapeFadeProgress(VideoEffect& fade, const std::wstring& name);
