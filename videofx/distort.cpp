/*
 * Turns parameters that vary over time into the settings of one image filter per effect.
 * Constructors create the parameters; later Update reads each value at the frame's time and writes
 * it to typedFilter_, while SetDemo places sample points on the same parameters. The settings are
 * plain numbers for a single moment, so they have to be written before the filter works on a
 * frame. Perspective takes another path: it sets its filter inside its own Render and finds its
 * parameters by their position in the list.
 */
#include "videofx/distort.h"

#include "platform/base/berr.h"

#include <cmath>

namespace {

// Narrows the value at this time to single precision, the form in which settings are handed to the
// filters.
float At(ParameterVariable* p, double time) {
    return static_cast<float>(p->ValueAt(time));
}

} // namespace

// ---- Magnify ----

SmoothMagnifyEffect::SmoothMagnifyEffect(std::wstring name, double start, double finish)
    : CenterEffect(std::move(name), start, finish) {
    Magnification = AddNumber(L"Magnification", 1, 5, 2, 0.1, 2);
    OuterRadius = AddNumber(L"Outer Radius", 0, 1, 0.4, 0.01, 3);
    InnerRadius = AddNumber(L"Inner Radius", 0, 1, 0.2, 0.01, 3);
    AspectRatio = AddNumber(L"Aspect Ratio", 0.5, 2, 1.5, 0.01, 3);
}

// The base class's Update goes first, then this effect's own settings; Pinch, Ripple and Swirl
// keep the same order. Each call rewrites all the settings shown here, so none of them lingers
// from an earlier time.
void SmoothMagnifyEffect::Update(double time, Layers& layers) {
    CenterEffect::Update(time, layers);
    typedFilter_->Magnification = At(Magnification, time);
    typedFilter_->OuterRadius = At(OuterRadius, time);
    typedFilter_->InnerRadius = At(InnerRadius, time);
    typedFilter_->AspectRatio = At(AspectRatio, time);
}

bool SmoothMagnifyEffect::SetDemo() {
    DemoPoint(OuterRadius, 0, 0.5, false);
    DemoPoint(InnerRadius, 0, 0.3, false);
    // Starts and ends at 1 with a peak of 3 halfway, so the demo finishes at the magnification it
    // began with.
    DemoPoint(Magnification, 0, 1, true);
    DemoPoint(Magnification, 0.5, 3, true);
    DemoPoint(Magnification, 1, 1, true);
    DemoPoint(AspectRatio, 0, 1, false);
    DemoPoint(X, 0, -0.5, true);
    DemoPoint(X, 1, 0.5, true);
    return true;
}

// ---- Pinch ----

PinchEffect::PinchEffect(std::wstring name, double start, double finish)
    : CenterEffect(std::move(name), start, finish) {
    Strength = AddNumber(L"Strength", 0, 20, 10, 0.1, 2);
    Radius = AddNumber(L"Radius", 0, 1, 0.25, 0.01, 3);
    AspectRatio = AddNumber(L"Aspect Ratio", 0.5, 2, 1.5, 0.01, 3);
}

void PinchEffect::Update(double time, Layers& layers) {
    CenterEffect::Update(time, layers);
    typedFilter_->Strength = At(Strength, time);
    typedFilter_->Radius = At(Radius, time);
    typedFilter_->AspectRatio = At(AspectRatio, time);
}

bool PinchEffect::SetDemo() {
    DemoPoint(Radius, 0, 0.5, false);
    DemoPoint(Strength, 0, 2, true);
    DemoPoint(Strength, 1, 20, true);
    DemoPoint(AspectRatio, 0, 1, false);
    return true;
}

// ---- Ripple ----

RippleEffect::RippleEffect(std::wstring name, double start, double finish)
    : CenterEffect(std::move(name), start, finish) {
    Amplitude = AddNumber(L"Amplitude", 0, 1, 0.1, 0.01, 3);
    Frequency = AddNumber(L"Frequency", 0, 100, 70, 1, 3);
    Phase = AddNumber(L"Phase", -3 * M_PI, 3 * M_PI, 0, 0.1, 3);
    AspectRatio = AddNumber(L"Aspect Ratio", 0.5, 2, 1.5, 0.01, 3);
}

void RippleEffect::Update(double time, Layers& layers) {
    CenterEffect::Update(time, layers);
    typedFilter_->Amplitude = At(Amplitude, time);
    typedFilter_->Frequency = At(Frequency, time);
    typedFilter_->Phase = At(Phase, time);
    typedFilter_->AspectRatio = At(AspectRatio, time);
}

bool RippleEffect::SetDemo() {
    DemoPoint(Frequency, 0, 20, false);
    // The sweep covers 4 pi, two whole turns, and stays inside the limits of plus and minus 3 pi
    // set in the constructor.
    DemoPoint(Phase, 0, -2 * M_PI, true);
    DemoPoint(Phase, 1, 2 * M_PI, true);
    DemoPoint(AspectRatio, 0, 1, false);
    return true;
}

// ---- Swirl ----

SwirlEffect::SwirlEffect(std::wstring name, double start, double finish)
    : CenterEffect(std::move(name), start, finish) {
    Strength = AddNumber(L"Strength", -70, 70, 20, 0.1, 3);
    AspectRatio = AddNumber(L"Aspect Ratio", 0.5, 2, 1.5, 0.01, 3);
}

void SwirlEffect::Update(double time, Layers& layers) {
    CenterEffect::Update(time, layers);
    typedFilter_->SpiralStrength = At(Strength, time);
    typedFilter_->AspectRatio = At(AspectRatio, time);
}

bool SwirlEffect::SetDemo() {
    DemoPoint(Strength, 0, -10, true);
    DemoPoint(Strength, 1, 10, true);
    DemoPoint(AspectRatio, 0, 1, false);
    return true;
}

// ---- Pixelate ----

PixelateEffect::PixelateEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Size = AddNumber(L"Size", 0, 1, 0.01, 0.001, 4);
}

// Converts a block size into a block count. For a picture 1000 pixels wide, size 0.02 gives about
// 50 blocks, while 0.001 and anything smaller give 1000, one block per pixel.
void PixelateEffect::Update(double time, Layers& layers) {
    const QImage* top = layers.TopLayer();
    const int w = top ? std::max(1, top->width()) : 1;
    // In single precision: a size of exactly one pixel gives w blocks.
    const float s = static_cast<float>(Size->ValueAt(time));
    const float pixel = 1.0f / static_cast<float>(w);
    // The comparison also keeps a size of 0 away from the division.
    typedFilter_->BlockCount = s > pixel ? 1.0f / s : static_cast<float>(w);
}

bool PixelateEffect::SetDemo() {
    DemoPoint(Size, 0, 0.02, true);
    DemoPoint(Size, 1, 0.1, true);
    return true;
}

// ---- Perspective ----

PerspectiveTransform::PerspectiveTransform(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    static const wchar_t* const kCorners[] = {L"Top Left", L"Top Right", L"Bottom Left",
                                              L"Bottom Right"};
    for (int i = 0; i < 4; ++i) {
        // The low bit of i selects right and the next bit selects bottom, with Y pointing up: i =
        // 0 gives (-0.5, 0.5), i = 1 (0.5, 0.5), i = 2 (-0.5, -0.5) and i = 3 (0.5, -0.5).
        const double x = -0.5 * (1 - 2 * (i % 2)), y = 0.5 * (1 - 2 * (i / 2));
        // X is added before Y for each corner. Render reads corner i from list entries 2i and 2i +
        // 1, and SetDemo relies on the same order, so a parameter added in front or between would
        // shift them all.
        AddParameter(
            std::make_unique<ParameterVariable>(kCorners[i], L"X", -0.5, 0.5, x, 1, 0.01, 3));
        AddParameter(
            std::make_unique<ParameterVariable>(kCorners[i], L"Y", -0.5, 0.5, y, 1, 0.01, 3));
    }
}

void PerspectiveTransform::Render(Layers& layers, double time) {
    QImage* s = layers.TopLayer();
    if (!s || s->isNull() || s->width() <= 0 || s->height() <= 0) return;
    const int w = s->width(), h = s->height();
    const auto& list = Parameters();
    QPointF corner[4];
    float minX = static_cast<float>(w), minY = static_cast<float>(h);
    for (int i = 0; i < 4; ++i) {
        const QPointF p =
            PicturePoint(list[2 * i]->ValueAt(time), list[2 * i + 1]->ValueAt(time), w, h);
        // Stored as single floats, as the filter keeps them.
        corner[i] = QPointF(static_cast<float>(p.x()), static_cast<float>(p.y()));
        minX = std::min(minX, static_cast<float>(corner[i].x()));
        minY = std::min(minY, static_cast<float>(corner[i].y()));
    }
    // These settings serve the general path at the end; the direct path passes the same corners as
    // arguments.
    typedFilter_->TopLeft = corner[0];
    typedFilter_->TopRight = corner[1];
    typedFilter_->BottomLeft = corner[2];
    typedFilter_->BottomRight = corner[3];
    // A minimum of 12.0 qualifies, but 12.5 has to go through DrawPicture, which takes fractional
    // positions. The limit of 1e7 keeps the casts to int below within range.
    if (s->format() == QImage::Format_ARGB32_Premultiplied && minX == std::floor(minX) &&
        minY == std::floor(minY) && std::abs(minX) < 1e7f && std::abs(minY) < 1e7f) {
        // At whole pixels the transformed picture lands on the cleared Top Layer unchanged: it is
        // written there directly, the unprocessed pixels moved aside rather than copied.
        QImage source;
        // After the swap the layer object is empty and source holds the pixels, so the layer can
        // be given a new picture while the old one is still being read.
        std::swap(source, *s);
        *s = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        // QImage reports a failed allocation by being null, and a new one has undefined pixels
        // until it is filled.
        if (s->isNull()) throw Berr::Exception(Berr::OutOfMemory);
        s->fill(0u);
        Filters::PerspectiveTransformInto(source, *s,
                                          QPoint(static_cast<int>(minX), static_cast<int>(minY)),
                                          corner[0], corner[1], corner[2], corner[3]);
        return;
    }
    // A deep copy, so clearing the layer below does not touch the pixels being transformed.
    QImage t = s->copy();
    typedFilter_->ProcessEffect(t);
    s->fill(0u);
    // The layer is already cleared here, so a null result leaves it fully transparent.
    if (t.isNull()) return;
    const QRectF from(0, 0, t.width(), t.height());
    // The size is taken from t after filtering, since it may differ from the layer's; the
    // translation puts its top left at the smallest corner coordinates.
    DrawPicture(*s, from.translated(minX, minY), t, from, 1.0f, false);
}

bool PerspectiveTransform::SetDemo() {
    struct Point {
        double time, value;
    };
    // One row per parameter, in the order the constructor adds them: X then Y of top left, top
    // right, bottom left, bottom right. The X values of left and right meet at 0 at times 0.25 and
    // 0.75 and are exchanged at 0.5, so the picture appears to turn about its vertical axis, with
    // one side shortened to Y of plus and minus 0.25 on the way.
    const std::vector<std::vector<Point>> demo = {
        {{0, -0.5}, {0.25, 0}, {0.5, 0.5}, {0.75, 0}, {1, -0.5}},
        {{0, 0.5}, {0.5, 0.5}, {0.75, 0.25}, {1, 0.5}},
        {{0, 0.5}, {0.25, 0}, {0.5, -0.5}, {0.75, 0}, {1, 0.5}},
        {{0, 0.5}, {0.25, 0.25}, {0.5, 0.5}, {1, 0.5}},
        {{0, -0.5}, {0.25, 0}, {0.5, 0.5}, {0.75, 0}, {1, -0.5}},
        {{0, -0.5}, {0.5, -0.5}, {0.75, -0.25}, {1, -0.5}},
        {{0, 0.5}, {0.25, 0}, {0.5, -0.5}, {0.75, 0}, {1, 0.5}},
        {{0, -0.5}, {0.25, -0.25}, {0.5, -0.5}, {1, -0.5}},
    };
    const auto& list = Parameters();
    for (size_t i = 0; i < demo.size() && i < list.size(); ++i)
        for (const Point& p : demo[i])
            DemoPoint(list[i].get(), p.time, p.value, true);
    return true;
}

// ---- Shadow ----

ShadowEffect::ShadowEffect(std::wstring name, double start, double finish)
    : FMVideoEffect(std::move(name), start, finish) {
    Direction = AddNumber(L"Direction", 0, 360, 45, 0.1, 1);
    Distance = AddNumber(L"Distance", 0.001, 0.25, 0.01, 0.01, 3);
    Opacity = AddNumber(L"Opacity", 0, 1, 0.6, 0.01, 3);
    Colour = AddParameter(std::make_unique<ParameterColour>(L"Colour", 0xFF000000u));
    Softness = AddNumber(L"Softness", 0, 9, 0.3, 0.1, 2);
}

void ShadowEffect::Update(double time, Layers& layers) {
    const QImage* top = layers.TopLayer();
    const int w = top ? top->width() : 0;
    typedFilter_->Direction = At(Direction, time);
    // The fraction becomes pixels here: 0.01 of a layer 1000 wide is 10. The shadow thus keeps its
    // proportion when the same project is rendered at another size.
    typedFilter_->Distance = static_cast<float>(Distance->ValueAt(time) * w);
    typedFilter_->Opacity = At(Opacity, time);
    typedFilter_->ShadowColor = ColourWord(Colour->ValueAt(time));
    typedFilter_->Softness = At(Softness, time);
}

bool ShadowEffect::SetDemo() {
    DemoPoint(Distance, 0, 0.01, true);
    DemoPoint(Distance, 1, 0.2, true);
    return true;
}
