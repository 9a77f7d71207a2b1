/*
 * Moves, scales, turns and crops the Top Layer by drawing it once into a new picture that then
 * replaces it. Parameter tracks are sampled at the frame's time, turned from centre-based
 * fractions with y up into pixels with y down, and passed to the bilinear filter as a target and a
 * source rectangle, or as a map when rotation is involved. The rectangle effects share Redraw,
 * while aspect correction and rotation allocate their own picture. The viewport effect instead has
 * Layers cut out a part, which changes what the effects after it see as Top and Back Layer.
 */
#include "videofx/geometry.h"

#include "platform/filters/resample.h"
#include "project/projectsettings.h"
#include "videofx/colour.h"

#include <QPainter>
#include <QPen>
#include <QTransform>
#include <cmath>

namespace {

// The position of a name in this table is the value Render switches on, so reordering the names
// changes what the modes do.
const char* const kCropModes[] = {"Stretched", "Proportional", "Centered"};
const char* const kBorders[] = {"Transparent", "Black"};
const char* const kResolutions[] = {"Rendered", "Original"};
const char* const kViewportLayers[] = {"Top Layer", "Back Layer", "Original"};

// Every moving effect: the Top Layer's rectangle `from` drawn into `to` of a new transparent
// picture of its size, which becomes the Top Layer. An empty rectangle leaves the frame
// transparent.
void Redraw(Layers& layers, const QRectF& to, const QRectF& from) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    auto picture = NewPicture(top->width(), top->height());
    Filters::DrawBilinear(*picture, to, *top, from);
    // This comes last because SetTop may delete the old Top Layer, which is the source of the
    // drawing. After it, top must not be used. If NewPicture or the drawing throws, the old
    // picture is still in place.
    layers.SetTop(std::move(picture));
}

} // namespace

// Adding 0.5 moves the origin from the centre to the left edge, and subtracting from 0.5 also
// flips y. On a picture 200 x 100, left -0.25 and right 0.5 give x 50 to 200, and top 0.5 and
// bottom 0 give y 0 to 50.
QRectF AreaRect(double left, double top, double right, double bottom, int w, int h) {
    float l = static_cast<float>((left + 0.5) * w), t = static_cast<float>((0.5 - top) * h);
    float r = static_cast<float>((right + 0.5) * w), b = static_cast<float>((0.5 - bottom) * h);
    // The left edge wins over a right edge that has crossed it: at width 100, left 0.25 and right
    // 0 give 75 and 50, and the right edge becomes 77. Equal edges are not crossed and give a
    // width of 0, so callers still have to cope with an empty rectangle.
    if (l > r) r = l + 2;
    if (t > b) b = t + 2;
    return QRectF(QPointF(l, t), QPointF(r, b));
}

// The edges are four independent tracks, so an animation can carry one past its opposite between
// two points. AreaRect settles that for each frame.
QRectF AreaEdges::Rect(double time, int w, int h) const {
    return AreaRect(left->ValueAt(time), top->ValueAt(time), right->ValueAt(time),
                    bottom->ValueAt(time), w, h);
}

// ---- Crop/Pan/Zoom ----

CropEffect::CropEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    area_ = AddArea(0.5, -0.5, 0.5, 0.5, -0.5);
    mode_ = AddParameter(std::make_unique<Param::ParameterList>(L"Mode", kCropModes, 3, 0));
}

void CropEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const float W = top->width(), H = top->height();
    const int mode = ListValue(mode_, time);
    const QRectF s = area_.Rect(time, top->width(), top->height());
    const float sw = s.width(), sh = s.height();
    // Stays an empty rectangle unless a mode below fills it, and Redraw then yields a transparent
    // frame.
    QRectF d;
    switch (mode) {
    case 0:
        d = QRectF(0, 0, W, H);
        break;
    case 1:
        // A region without width or height has no aspect to keep: nothing is drawn.
        if (sw > 0 && sh > 0) {
            // The smaller of the two ratios is the largest scale at which the whole region fits.
            // For a 1920 x 1080 frame and a 960 x 270 region they are 2 and 4, so k is 2 and the
            // region is drawn 1920 x 540, starting 270 pixels down.
            const float k = W / sw < H / sh ? W / sw : H / sh;
            const float dw = sw * k, dh = sh * k;
            d = QRectF((W - dw) * 0.5f, (H - dh) * 0.5f, dw, dh);
        }
        break;
    case 2:
        // The target has the region's own size, so nothing is scaled. A region larger than the
        // frame gets a negative origin and overhangs equally on both sides.
        d = QRectF((W - sw) * 0.5f, (H - sh) * 0.5f, sw, sh);
        break;
    default:
        break;
    }
    Redraw(layers, d, s);
}

// Closes in on a strip at the left, 0.175 wide and 0.25 high, by the middle. Then left and right
// both move by 0.825, so the region ends at the right with the same width.
bool CropEffect::SetDemo() {
    DemoPoint(area_.left, 0, -0.5, true);
    DemoPoint(area_.left, 0.5, -0.5, true);
    DemoPoint(area_.left, 1, 0.325, true);
    DemoPoint(area_.right, 0, 0.5, true);
    DemoPoint(area_.right, 0.5, -0.325, true);
    DemoPoint(area_.right, 1, 0.5, true);
    DemoPoint(area_.bottom, 0, -0.5, true);
    DemoPoint(area_.bottom, 0.5, -0.125, true);
    DemoPoint(area_.bottom, 1, -0.125, true);
    DemoPoint(area_.top, 0, 0.5, true);
    DemoPoint(area_.top, 0.5, 0.125, true);
    DemoPoint(area_.top, 1, 0.125, true);
    return true;
}

// ---- Bounds ----

BoundsEffect::BoundsEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    area_ = AddArea(1.5, -0.5, 0.5, 0.5, -0.5);
}

void BoundsEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    QRectF d;
    Places(time, top->width(), top->height(), d);
    Redraw(layers, d, QRectF(0, 0, top->width(), top->height()));
}

// Render takes its target from here too, so a caller asking where the picture lands gets the
// rectangle that is drawn. The same holds for the other Places methods below.
bool BoundsEffect::Places(double time, int width, int height, QRectF& to) const {
    to = area_.Rect(time, width, height);
    return true;
}

// Takes the picture from the lower left quarter of the frame to the upper right one, larger on the
// way.
bool BoundsEffect::SetDemo() {
    DemoPoint(area_.left, 0, -0.5, true);
    DemoPoint(area_.left, 0.5, -0.2, true);
    DemoPoint(area_.left, 1, 0, true);
    DemoPoint(area_.right, 0, 0, true);
    DemoPoint(area_.right, 0.5, 0.3, true);
    DemoPoint(area_.right, 1, 0.5, true);
    DemoPoint(area_.bottom, 0, -0.5, true);
    DemoPoint(area_.bottom, 0.2, -0.4, true);
    DemoPoint(area_.bottom, 0.5, -0.4, true);
    DemoPoint(area_.bottom, 1, 0, true);
    DemoPoint(area_.top, 0, 0, true);
    DemoPoint(area_.top, 0.5, 0.5, true);
    DemoPoint(area_.top, 1, 0.5, true);
    return true;
}

// ---- Position ----

PositionEffect::PositionEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    centre_ = AddPointPair(L"Center", 1.5);
}

void PositionEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    QRectF d;
    Places(time, top->width(), top->height(), d);
    Redraw(layers, d, QRectF(0, 0, top->width(), top->height()));
}

bool PositionEffect::Places(double time, int width, int height, QRectF& to) const {
    const float W = width, H = height;
    const float x = static_cast<float>(centre_.x->ValueAt(time)),
                y = static_cast<float>(centre_.y->ValueAt(time));
    // The centre's pixel position less half the frame gives the top left corner. On 1920 x 1080, x
    // 0.25 and y 0.25 give 1440 - 960 = 480 and 270 - 540 = -270, which is right and up. The size
    // never changes.
    to = QRectF((x + 0.5f) * W - 0.5f * W, (0.5f - y) * H - 0.5f * H, W, H);
    return true;
}

bool PositionEffect::SetDemo() {
    centre_.x->SetVarying(true);
    centre_.y->SetVarying(true);
    for (const auto& [t, v] : {std::pair{0.0, -0.25}, {0.5, 0.25}, {1.0, -0.25}})
        centre_.x->SetPoint(t, v, 1, 0);
    // The y points lie a quarter of the time apart from the x extremes, so the picture circles:
    // left, below, right, above and back to the left. Equal first and last values close the loop.
    for (const auto& [t, v] :
         {std::pair{0.0, 0.0}, {0.25, -0.25}, {0.5, 0.0}, {0.75, 0.25}, {1.0, 0.0}})
        centre_.y->SetPoint(t, v, 1, 0);
    return true;
}

// ---- Size ----

SizeEffect::SizeEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    width_ = AddParameter(std::make_unique<ParameterVariable>(L"Width", 0.01, 4, 1, 0.01, 4));
    height_ = AddParameter(std::make_unique<ParameterVariable>(L"Height", 0.01, 4, 1, 0.01, 4));
}

void SizeEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    QRectF d;
    Places(time, top->width(), top->height(), d);
    Redraw(layers, d, QRectF(0, 0, top->width(), top->height()));
}

bool SizeEffect::Places(double time, int width, int height, QRectF& to) const {
    const float W = width, H = height;
    const float w = static_cast<float>(width_->ValueAt(time)) * W;
    const float h = static_cast<float>(height_->ValueAt(time)) * H;
    // Half of the difference on each side keeps the picture centred. Width 0.25 of 1920 is 480 and
    // starts at 720, while width 4 is 7680 and starts at -2880, so only its middle shows.
    to = QRectF((W - w) * 0.5f, (H - h) * 0.5f, w, h);
    return true;
}

bool SizeEffect::SetDemo() {
    DemoPoint(width_, 0, 0.25, true);
    DemoPoint(width_, 1, 1, true);
    DemoPoint(height_, 0, 1, true);
    DemoPoint(height_, 1, 0.25, true);
    return true;
}

// ---- Rotate/Scale ----

AffineTransform::AffineTransform(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    rotation_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Rotation", -180, 180, 0, 0.1, 3));
    scale_ = AddParameter(std::make_unique<ParameterVariable>(L"Scale", 0.001, 100, 1, 0.01, 4));
    centre_ = AddPointPair(L"Scale Center", 1);
}

// The point X frame widths right of and Y frame heights above the centre goes to the centre,
// the picture turned clockwise by the rotation and scaled about it: one bilinear pass through
// the combined map (turning first into a larger picture and scaling that would resample
// twice).
void AffineTransform::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const double W = top->width(), H = top->height();
    const double r = rotation_->ValueAt(time), s = scale_->ValueAt(time);
    // The y offset is negated because the parameter grows upwards and pixel rows grow downwards.
    const double cx = centre_.x->ValueAt(time) * W, cy = -centre_.y->ValueAt(time) * H;
    auto picture = NewPicture(top->width(), top->height());
    if (s > 0 && std::isfinite(s)) { // a scale of 0 has no picture to show
        QTransform map;              // frame pixel -> picture pixel
        // The map leads from the output back to the source, hence the negated angle and the
        // inverse scale. QTransform applies the last call first: centre on the origin, scale,
        // turn, then move to the chosen point. With scale 2, no rotation and width 1920, frame x
        // 1920 becomes 960, then 480, then 1440.
        map.translate(W / 2 + cx, H / 2 + cy);
        map.rotate(-r);
        map.scale(1 / s, 1 / s);
        map.translate(-W / 2, -H / 2);
        Filters::DrawBilinear(*picture, *top, QRectF(0, 0, W, H), map);
    }
    // Runs for an unusable scale as well, so the frame then turns transparent instead of keeping
    // the unscaled picture.
    layers.SetTop(std::move(picture));
}

bool AffineTransform::SetDemo() {
    DemoPoint(rotation_, 0, -180, true);
    DemoPoint(rotation_, 1, 180, true);
    DemoPoint(scale_, 0, 1, true);
    DemoPoint(scale_, 1, 0.05, true);
    return true;
}

// ---- Aspect Ratio Correction ----

AspectRatioEffect::AspectRatioEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    ratio_ = AddParameter(std::make_unique<ParameterVariable>(L"Ratio", 0.25, 4, 1, 0.01, 3));
    border_ = AddParameter(std::make_unique<Param::ParameterList>(L"Border", kBorders, 2, 0));
    resolution_ =
        AddParameter(std::make_unique<Param::ParameterList>(L"Resolution", kResolutions, 2, 0));
}

void AspectRatioEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const QImage* back = layers.BackLayer();
    const int tw = top->width(), th = top->height();
    // Without a Back Layer (a record made for one picture alone) the output is the picture's
    // own size; an empty Back Layer is an output of no pixels.
    const int bw = back ? back->width() : tw;
    const int bh = back ? back->height() : th;
    const int border = ListValue(border_, time);
    const int resolution = ListValue(resolution_, time);
    // The aspect is rounded to single precision once, after the ratio is applied.
    const float a = static_cast<float>(static_cast<double>(tw) / th * ratio_->ValueAt(time));
    // An output without height has no aspect: the working picture is left empty.
    if (bw <= 0 || bh <= 0) {
        layers.SetTop(NewPicture(0, 0));
        return;
    }
    const float outAspect = static_cast<float>(bw) / static_cast<float>(bh);
    int outW = bw, outH = bh;
    // Takes the picture's longer side as the width and derives the height from the output's
    // aspect, cut to whole pixels. A 400 x 600 picture for an 800 x 400 output gives 600 x 300.
    if (resolution == 1) {
        outW = std::max(tw, th);
        outH = static_cast<int>(static_cast<double>(outW) / static_cast<double>(outAspect));
    }
    // A very wide aspect can cut the height to 0, and the negated test also catches a NaN aspect.
    // Both would otherwise reach the division by a below.
    if (outW <= 0 || outH <= 0 || !(a > 0)) {
        layers.SetTop(NewPicture(0, 0));
        return;
    }
    // An output wider than the picture is filled in height, any other in width. For 1920 x 1080,
    // an aspect of 4:3 gives 1440 x 1080 with 240 pixels free on each side, and an aspect of 2
    // gives 1920 x 960 with 60 free above and below.
    const float dw = outAspect > a ? static_cast<float>(outH) * a : static_cast<float>(outW);
    const float dh = dw / a;
    const QRectF d((outW - dw) * 0.5f, (outH - dh) * 0.5f, dw, dh);
    std::unique_ptr<QImage> picture;
    // NewPicture throws when memory runs out. That is swallowed here, whereas Redraw lets it pass
    // to the caller.
    try {
        picture = NewPicture(outW, outH);
        // NewPicture clears to transparent, so only the black border needs a fill, and it has to
        // come before the picture is drawn over it.
        if (border == 1) picture->fill(0xFF000000u);
        Filters::DrawBilinear(*picture, d, *top, QRectF(0, 0, tw, th));
    } catch (...) {
        return; // the Top Layer stays as it was
    }
    layers.SetTop(std::move(picture));
}

bool AspectRatioEffect::SetDemo() {
    ratio_->SetPoints({}, true); // whatever points it had, at any times, go
    DemoPoint(ratio_, 0, 1.5, true);
    DemoPoint(ratio_, 0.4, 1.5, true);
    DemoPoint(ratio_, 0.5, 1, true);
    DemoPoint(ratio_, 1, 1, true);
    return true;
}

// ---- Viewport ----

ViewportEffect::ViewportEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    centreX_ = AddParameter(
        std::make_unique<ParameterVariable>(L"Area", L"Center X", -1, 1, 0, 3, 0.01, 3));
    centreY_ = AddParameter(
        std::make_unique<ParameterVariable>(L"Area", L"Center Y", -1, 1, 0, 3, 0.01, 3));
    width_ = AddParameter(
        std::make_unique<ParameterVariable>(L"Area", L"Width", 0.01, 1, 1, 3, 0.01, 3));
    height_ = AddParameter(
        std::make_unique<ParameterVariable>(L"Area", L"Height", 0.01, 1, 1, 3, 0.01, 3));
    layer_ = AddParameter(std::make_unique<Param::ParameterList>(L"Layer", kViewportLayers, 3, 0));
}

// The demo flag is a plain field and not a parameter, so it is carried over by hand. A target of
// another class gets just what the base copies.
void ViewportEffect::CopyTo(Fx::Effect& target) const {
    MQVideoEffect::CopyTo(target);
    if (auto* viewport = dynamic_cast<ViewportEffect*>(&target)) viewport->demo_ = demo_;
}

void ViewportEffect::Render(Layers& layers, double time) {
    if (demo_) {
        if (QImage* top = layers.TopLayer(); Workable(top)) {
            QPainter painter(top);
            QPen pen(QColor::fromRgba(0xFF000000u));
            // The pen is centred on the picture's edge, so half of it falls outside and the
            // visible band is about a sixth of the width. It is painted into the Top Layer itself,
            // before the crop, so that the cut-out contains it.
            pen.setWidthF(0.33f * static_cast<float>(top->width()));
            pen.setJoinStyle(Qt::MiterJoin);
            pen.setCapStyle(Qt::SquareCap);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(0, 0, top->width(), top->height()));
        }
    }
    const double cx = centreX_->ValueAt(time), cy = centreY_->ValueAt(time);
    const double w = width_->ValueAt(time), h = height_->ValueAt(time);
    Layers::Fractions f;
    // Layers wants fractions from the top left corner with y down. Centre 0.25, 0.25 with width
    // and height 0.5 gives left 0.5, right 1, top 0 and bottom 0.5, the upper right quarter.
    // Values outside 0 to 1 can occur and are not clamped here.
    f.Left = static_cast<float>((0.5 + cx) - w * 0.5);
    f.Top = static_cast<float>((0.5 - cy) - h * 0.5);
    f.Right = static_cast<float>((0.5 + cx) + w * 0.5);
    f.Bottom = static_cast<float>((0.5 - cy) + h * 0.5);
    // The list's index is passed on as the layer number, so the order of the names matters. This
    // runs without a Workable test because CropToViewport handles a missing Top Layer itself.
    layers.CropToViewport(f, ListValue(layer_, time));
}

bool ViewportEffect::SetDemo() {
    // Stays set for the life of the effect, unless CopyTo brings over a cleared flag from another
    // one.
    demo_ = true;
    return false;
}

// Returns null when the project has the correction switched off or the effect can't be created, so
// callers must test the result. Otherwise the list owns the effect and the pointer is only
// borrowed. The name has to match the one the effect is created under.
VideoEffect* AppendAspectCorrection(Fx::EffectList& list, double from, double to) {
    if (!Project().aspectCorrection) return nullptr;
    auto effect = CreateVideoEffect(L"Aspect Ratio Correction", from, to);
    if (!effect) return nullptr;
    effect->AnchorStart = Fx::EdgeFromStart;
    effect->AnchorFinish = Fx::EdgeFromEnd;
    return static_cast<VideoEffect*>(list.Append(std::move(effect)));
}
