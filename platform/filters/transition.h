#pragma once
// The transition filters: each turns the picture it processes (the outgoing picture) into a
// second picture, its Target, by a blend, a wipe, a dissolve, a motion or a distortion. All work
// on premultiplied 32-bit pictures (QImage::Format_ARGB32_Premultiplied), in place, in parallel
// over rows, and do nothing to an empty picture or one of another format.
//
// Common rules:
// - Progress runs from 0 (the picture unchanged) to 100 (the Target only), except for the
//   slide and the line, which move by their positions and scale that move by it; values outside
//   are held to 0 .. 100, and a value that is not a number counts as 0. The formulas below use
//   p = Progress / 100.
// - A Target of another size is stretched (smoothly) to the picture's size first; a missing or
//   empty Target counts as a transparent picture.
// - Blends are per channel on premultiplied values with an 8-bit weight k = round(256 w),
//   out = (s (256 - k) + t k + 128) >> 8, which keeps colours within alpha.
// - Distortions sample the pictures bilinearly with clamped edges, and fade their strength to
//   nothing at both ends, so that progress 0 and 100 give the two pictures exactly.
// - Random patterns come from Filters::Random15 seeded from RandomSeed (its bits, so any
//   change gives another pattern) and from the row or column: the same seed gives the same
//   picture on every run.
// - Positions (Center, Origin, MousePoint, CornerPoint, SlideAmount) are in pixels of the
//   picture, y downwards; pixel centres lie at whole numbers + 0.5.
#include "platform/filters/filter.h"

#include <QImage>
#include <QPointF>

namespace Filters {

// The properties every transition filter has.
class TransitionFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    // Not owned; must outlive ProcessEffect.
    const QImage* Target = nullptr;
    float Progress = 0;
};

// The same with the seed of its random pattern (0 .. 1 in practice; any value works).
class RandomTransitionFilter : public TransitionFilter {
public:
    float RandomSeed = 0;
};

// A cross-fade: out = lerp(picture, Target, p).
class FadeTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// The cross-fade by p blurred (a box blur of radius round(0.02 max(w, h) sin(pi p)), so
// largest halfway and none at the ends), the same as cross-fading the two blurred pictures.
class BlurTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// The cross-fade washed out to white in the middle: lerp(m, white, sin(pi p)^2) with m the
// cross-fade and white the pixel's alpha in every channel, so that the change happens behind a
// flash.
class BrightTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// Both pictures swing sideways in three sine waves down the height (amplitude 5 % of the width
// times sin(pi p), the waves travelling one period over the transition) and are cross-faded by
// p.
class WaveTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// Pixel by pixel: a pixel shows the Target when its random number (0 .. 32767, one generator
// per row seeded from RandomSeed and the row) is below 32768 p.
class DissolveTransitionFilter : public RandomTransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// The Target runs down from the top edge in drips: column x shows it above the row
// h (p (1 + D) - D n(x)), D = 0.4, n(x) a smooth random profile 0 .. 1 (random heights every
// 1/24 of the width, joined by cosine curves, with a little random jitter per column), the
// boundary pixel covered by its fraction.
class BloodTransitionFilter : public RandomTransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// The picture crumples: every pixel is moved by a smooth random field (random moves on a grid of
// 16 x 9 cells joined bilinearly, up to 6 % of the width times p) and the result cross-faded
// into the Target by p.
class CrumpleTransitionFilter : public RandomTransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// Both pictures ripple as under moving water (two crossing sine waves of random frequency and
// phase, amplitude 1.5 % of the width times sin(pi p), moving along x by the row and along y by
// the column) and are cross-faded by p.
class WaterTransitionFilter : public RandomTransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
};

// Horizontal blinds: the height is cut into NumberOfBlinds bands (a count below 1 or not a
// number counts as 1); in every band the rows whose position inside the band (0 .. 1) is below p
// show the Target.
class BlindTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    float NumberOfBlinds = 5;
};

// The Target opens in a circle about Center. With R the distance from Center to the farthest
// corner, divided by CircleSize (0.01 .. 1; smaller sizes sweep a larger circle, so the edge
// crosses the picture sooner and softer), and f = FuzzyAmount (0 .. 1) the soft edge as a
// fraction of R: the circle's radius is R (p (1 + f) - f) and a pixel at distance d shows
// the Target by 1 - smoothstep((d - radius) / (f R)) (a hard edge for f = 0).
class CircleTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    QPointF Center;
    float CircleSize = 1;
    float FuzzyAmount = 0.1f;
};

// The picture is magnified about Center (1 + 3 p times) as it cross-fades into the Target by p.
class MagnifyTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    QPointF Center;
};

// A push: the picture moves by -(SlideAmount p) in whole pixels (rounded) and the Target follows
// it in, placed beside it on the side the picture leaves: the output pixel (x, y) shows the
// picture at (x + ax, y + ay) when that lies inside it, otherwise the Target at that point
// wrapped into the picture. Here p = Progress / 100 scales the amount (100: the whole amount).
class SlideTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    QPointF SlideAmount;
};

// A straight wipe: the line through Origin across Normal (any length; none leaves the picture
// as it is) moves on by p times the picture's extent along Normal; pixels behind the line (on
// the side Normal points away from) show the Target. FuzzyAmount (0 .. 1) softens the line over
// +/- FuzzyAmount times that extent by smoothstep (a hard edge for 0).
class LineTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    QPointF Normal{1, 0};
    QPointF Origin;
    float FuzzyAmount = 0.1f;
};

// A page turned over: the corner at CornerPoint is pulled to MousePoint and the page folds along
// the perpendicular bisector of the two. On the corner's side of the fold the Target lies open
// (darkened near the fold by the page's shadow); on the other side the folded flap, where it
// lands, shows the page's back (the Back picture mirrored in the fold, lightened towards white)
// and elsewhere the picture stays. Deep (0 .. 100) is how deep the curl looks: the width and
// strength of the shadow and of the flap's shading, none at 0. With MousePoint on CornerPoint
// nothing is turned. Back may be the processed picture itself (it is read from a copy); a
// missing Back shows the picture's own mirror image.
class SwipeTransitionFilter : public TransitionFilter {
public:
    void ProcessEffect(QImage& picture) override;
    float Deep = 60;
    QPointF MousePoint;
    QPointF CornerPoint;
    // Not owned.
    const QImage* Back = nullptr;
};

} // namespace Filters
