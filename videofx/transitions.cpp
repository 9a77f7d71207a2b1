/*
 * Gives each transition its parameters and, for every frame, turns their values into the settings
 * of the filter it runs. Each Update reads its graphs at TransitionTime and writes to
 * typedFilter_. Blinds, Circle and Magnify set only their own geometry and leave Target and
 * Progress to FMVideoTransition::Update; Slide, Turn Page and Wipe do without that base and set
 * Target themselves. Turn Page also draws on the picture before its filter runs. ShapeFadeProgress
 * stands apart: it rewrites the graph of a fade it is handed.
 */
#include "videofx/transitions.h"
#include "platform/base/rounding.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The order is part of the code: the switches in SlideTransition::Update go by position in these
// lists, as the one in TurnPageTransitionEffect::Update does for kCorners.
const char* const kHorizontal[] = {"None", "Left", "Right"};
const char* const kVertical[] = {"None", "Down", "Up"};
const char* const kCorners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};

// A list parameter's item number.
int ItemOf(Param::Parameter* list, double time) {
    const double v = Rounding::Nearest(list->ValueAt(time));
    // The test comes before the cast because converting a NaN or an out-of-range double to int is
    // undefined. The -1 matches no case, so every switch here takes its default.
    return std::isfinite(v) && std::abs(v) < 1e6 ? static_cast<int>(v) : -1;
}

struct Size {
    int w = 0, h = 0;
};
Size TopSize(const Layers& layers) {
    const QImage* top = layers.TopLayer();
    // Without a top layer the size is 0 x 0, so a slide offset or a wipe's corners collapse to the
    // origin.
    return top ? Size{top->width(), top->height()} : Size{};
}

// "Progress" as a percent graph from 0 at the start to 100 at the finish, straight, anchored.
std::unique_ptr<ParameterPercent> PercentProgress(double start, double finish) {
    auto progress = std::make_unique<ParameterPercent>(L"Progress", 0, 0, 100);
    progress->SetVarying(true);
    progress->SetPoint(start, 0, 0, Param::AnchorStart);
    progress->SetPoint(finish, 100, 0, Param::AnchorFinish);
    return progress;
}

} // namespace

// ---- Blinds ----

BlindTransitionEffect::BlindTransitionEffect(std::wstring name, double start, double finish)
    : FMVideoTransition(std::move(name), start, finish) {
    Blinds = AddNumber(L"Blinds", 2, 15, 5, 1, 0);
}

void BlindTransitionEffect::Update(double time, Layers& layers) {
    // Passed on unrounded: a graph halfway between 5 and 6 gives the filter 5.5.
    typedFilter_->NumberOfBlinds = static_cast<float>(Blinds->ValueAt(TransitionTime(*this, time)));
    // Still needed after the override's own settings: it renews Target, a pointer to this frame's
    // back layer, and Progress.
    FMVideoTransition::Update(time, layers);
}

// ---- Circle ----

CircleTransitionEffect::CircleTransitionEffect(std::wstring name, double start, double finish)
    : FMVideoTransition(std::move(name), start, finish) {
    Center = AddPointPair(L"Center", 0.5);
    Size = AddNumber(L"Size", 0.01, 1, 1, 0.01, 3);
    Width = AddNumber(L"Width", 0, 1, 0.1, 0.01, 3);
}

void CircleTransitionEffect::Update(double time, Layers& layers) {
    const double at = TransitionTime(*this, time);
    // Inside this class Size names the parameter and hides the struct, hence auto with a binding.
    const auto [w, h] = TopSize(layers);
    typedFilter_->Center = PicturePoint(Center.x->ValueAt(at), Center.y->ValueAt(at), w, h);
    typedFilter_->CircleSize = static_cast<float>(Size->ValueAt(at));
    typedFilter_->FuzzyAmount = static_cast<float>(Width->ValueAt(at));
    FMVideoTransition::Update(time, layers);
}

// ---- Magnify ----

MagnifyTransitionEffect::MagnifyTransitionEffect(std::wstring name, double start, double finish)
    : FMVideoTransition(std::move(name), start, finish) {
    Center = AddPointPair(L"Center", 0.5);
}

void MagnifyTransitionEffect::Update(double time, Layers& layers) {
    const double at = TransitionTime(*this, time);
    const auto [w, h] = TopSize(layers);
    typedFilter_->Center = PicturePoint(Center.x->ValueAt(at), Center.y->ValueAt(at), w, h);
    FMVideoTransition::Update(time, layers);
}

// ---- Slide ----

SlideTransition::SlideTransition(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Progress = AddParameter(PercentProgress(start, finish));
    Horizontal =
        AddParameter(std::make_unique<Param::ParameterList>(L"Horizontal", kHorizontal, 3, 1));
    Vertical = AddParameter(std::make_unique<Param::ParameterList>(L"Vertical", kVertical, 3, 0));
}

void SlideTransition::Update(double time, Layers& layers) {
    const double at = TransitionTime(*this, time);
    const auto [w, h] = TopSize(layers);
    const double p = Progress->ValueAt(at);
    // The whole shift at 100 percent, one axis each, so choosing both lists slides diagonally. The
    // signs run against the picture's motion: Left is +w and Down is -h, with y growing downwards.
    double ex = 0, ey = 0;
    switch (ItemOf(Horizontal, at)) {
    case 1:
        ex = w;
        break;
    case 2:
        ex = -w;
        break;
    default:
        break;
    }
    switch (ItemOf(Vertical, at)) {
    case 1:
        ey = -h;
        break;
    case 2:
        ey = h;
        break;
    default:
        break;
    }
    typedFilter_->Target = layers.BackLayer();
    // For a picture 640 wide, Left at 25 percent gives (640 x 25 / 100, 0) = (160, 0).
    typedFilter_->SlideAmount = QPointF(ex * p / 100, ey * p / 100);
    // Constant, because the graph's value already acts through SlideAmount.
    typedFilter_->Progress = 100;
}

// ---- Turn Page ----

TurnPageTransitionEffect::TurnPageTransitionEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Depth = AddNumber(L"Depth", 0, 100, 60, 0.1, 3);
    Corner = AddParameter(std::make_unique<Param::ParameterList>(L"Corner", kCorners, 4, 0));
    Pull.x = AddParameter(
        std::make_unique<ParameterVariable>(L"Pull to", L"X", -2, 2, -0.5, 1, 0.01, 3));
    Pull.y =
        AddParameter(std::make_unique<ParameterVariable>(L"Pull to", L"Y", -2, 2, 0.5, 1, 0.01, 3));
    // For a window from 10 s to 20 s, Y is 0.5 at 10 s, 0.25 at 11 s, 0 at 12 s and 0.5 again at
    // 20 s, while X runs straight from -0.5 to 2. The pull starts at (-0.5, 0.5), the top left
    // corner measured from the centre with Y upwards, so these points suit that corner.
    const double length = finish - start;
    Pull.x->SetVarying(true);
    Pull.x->SetPoint(start, -0.5, 1, Param::AnchorStart);
    Pull.x->SetPoint(finish, 2.0, 1, Param::AnchorFinish);
    Pull.y->SetVarying(true);
    Pull.y->SetPoint(start, 0.5, 1, Param::AnchorStart);
    Pull.y->SetPoint(start + 0.1 * length, 0.25, 1, Param::AnchorScaled);
    Pull.y->SetPoint(start + 0.2 * length, 0.0, 1, Param::AnchorScaled);
    Pull.y->SetPoint(finish, 0.5, 1, Param::AnchorFinish);
}

void TurnPageTransitionEffect::Update(double time, Layers& layers) {
    const double at = TransitionTime(*this, time);
    const auto [w, h] = TopSize(layers);
    typedFilter_->Deep = static_cast<float>(Depth->ValueAt(at));
    typedFilter_->MousePoint = PicturePoint(Pull.x->ValueAt(at), Pull.y->ValueAt(at), w, h);
    switch (ItemOf(Corner, at)) {
    case 1:
        typedFilter_->CornerPoint = QPointF(w, 0);
        break;
    case 2:
        typedFilter_->CornerPoint = QPointF(0, h);
        break;
    case 3:
        typedFilter_->CornerPoint = QPointF(w, h);
        break;
    // Item 0, "Top left", and an unusable value both end here.
    default:
        typedFilter_->CornerPoint = QPointF(0, 0);
        break;
    }
    typedFilter_->Back = layers.TopLayer();
    typedFilter_->Target = layers.BackLayer();
}

void TurnPageTransitionEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    // With no picture to paint on, the filter is skipped as well.
    if (!top || top->isNull() || top->width() <= 0 || top->height() <= 0) return;
    {
        // The block ends the painter before the filter reads the same picture.
        const double w = top->width(), h = top->height();
        QPainter painter(top);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0, 0, 0));
        // 0.75 percent of the width, at least one pixel: 14.4 at a width of 1920. The lines are
        // centred on the picture's edge, so about half of that shows.
        pen.setWidthF(std::max(1.0, w * 0.0075));
        painter.setPen(pen);
        painter.setOpacity(0.5);
        painter.drawLine(QPointF(0, 0), QPointF(w, 0));
        painter.drawLine(QPointF(0, 0), QPointF(0, h));
    }
    // A destructor clears Back even when the render below throws.
    struct Forget {
        Filters::SwipeTransitionFilter* filter;
        ~Forget() { filter->Back = nullptr; }
    } forget{typedFilter_};
    FMVideoEffectBase::Render(layers, time);
}

bool TurnPageTransitionEffect::SetDemo() {
    DemoPoint(Depth, 0, 0, true);
    DemoPoint(Depth, 0.1, 10, true);
    return true;
}

// ---- Wipe ----

WipeTransition::WipeTransition(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Progress = AddParameter(PercentProgress(start, finish));
    Angle = AddNumber(L"Angle", 0, 360, 90, 0.1, 3);
    Width = AddNumber(L"Width", 0, 1, 0.1, 0.01, 3);
}

void WipeTransition::Update(double time, Layers& layers) {
    const double at = TransitionTime(*this, time);
    const auto [w, h] = TopSize(layers);
    const double a = Angle->ValueAt(at);
    QPointF from, to;
    // Picks the diagonal that runs with the wipe's direction in each quarter turn, so the sweep
    // from one corner to the opposite one crosses the whole picture. An angle of 360 falls to the
    // last branch and still wipes downwards, as 0 does.
    if (a >= 0 && a < 90) {
        from = QPointF(0, 0);
        to = QPointF(w, h);
    } else if (a >= 90 && a < 180) {
        from = QPointF(0, h);
        to = QPointF(w, 0);
    } else if (a >= 180 && a < 270) {
        from = QPointF(w, h);
        to = QPointF(0, 0);
    } else {
        from = QPointF(w, 0);
        to = QPointF(0, h);
    }
    // Turns the angle into a direction with y downwards: 0 wipes down, 90 to the right, 180 up,
    // 270 to the left.
    const double phi = (90 - a) * M_PI / 180;
    const double f = Width->ValueAt(at), p = Progress->ValueAt(at);
    typedFilter_->Target = layers.BackLayer();
    typedFilter_->Normal = QPointF(std::cos(phi), std::sin(phi));
    // The line starts one Width before the first corner and ends one Width past the last, which
    // keeps the soft edge off the picture at both ends. With f = 0.1 the factor is -0.1 at 0
    // percent, 0.5 at 50 and 1.1 at 100.
    typedFilter_->Origin = from + (to - from) * ((p / 100) * (1 + 2 * f) - f);
    typedFilter_->FuzzyAmount = static_cast<float>(f);
    // Constant, as the position is carried by Origin.
    typedFilter_->Progress = 0;
}

// ---- The fade names ----

void ShapeFadeProgress(VideoEffect& fade, const std::wstring& name) {
    Param::Parameter* progress = fade.FindParameter(L"Progress");
    if (!progress) return;
    auto set = [&](double time, double value) {
        // The value is written straight into the point, so the cache is invalidated afterwards,
        // under the same lock.
        CSLock lock(progress->Lock());
        progress->AddPoint(time)->value = value;
        progress->InvalidateCache();
    };
    const auto has = [&](const wchar_t* part) { return name.find(part) != std::wstring::npos; };
    // Tested before "In", and case matters: a name holding both "In" and "Transition" rises from 0
    // to 100.
    if (has(L"Out") || has(L"Transition")) {
        progress->SetVarying(true);
        set(0, 0);
        set(fade.Start(), 0);
        set(fade.Finish(), 100);
    } else if (has(L"In")) {
        progress->SetVarying(true);
        set(0, 100);
        set(fade.Start(), 100);
        set(fade.Finish(), 0);
    } else {
        set(0, 50);
        progress->SetVarying(false);
    }
}
