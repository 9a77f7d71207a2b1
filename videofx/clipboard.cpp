/*
 * Moves rectangles of pixels between the picture layers and the clipboard slot of the `Layers`
 * record. CopyEffect fills that slot, PasteEffect draws from it and SwapEffect does both, so a
 * Paste has something to draw only if an earlier effect has filled the slot. Copy and Paste turn
 * their edge parameters into pixels through AreaPixels, each time for the size of the picture at
 * hand. Once SetDemo has been called, Copy, Cut and Paste draw a demonstration from the Original
 * instead and leave the clipboard alone.
 */
#include "videofx/clipboard.h"

#include "platform/filters/resample.h"
#include "videofx/colour.h"

#include <QPainter>
#include <QPen>
#include <cmath>
#include <cstring>

namespace {

// The position in this list is the number Render hands to layers.Layer, so the order matters.
const char* const kLayers[] = {"Top Layer", "Back Layer", "Original"};

// Rounds toward zero. The negated test also catches NaN, which would make the cast undefined; such
// values give 0.
int Truncated(double v) noexcept {
    if (!(v > -1e9 && v < 1e9)) return 0;
    return static_cast<int>(std::trunc(v));
}

// The red outline of the Cut and Paste demonstrations along `r`.
void RedOutline(QPainter& painter, const QRectF& r) {
    QPen pen(QColor::fromRgba(0xFFFF0000u));
    pen.setWidthF(2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
}

} // namespace

// On 640 x 480, edges -0.25, 0.25, 0.25, -0.25 give l = 160, t = 120, r = 480, b = 360: 320 by 240
// pixels.
QRect AreaPixels(double left, double top, double right, double bottom, int w, int h) {
    const int l = Truncated((left + 0.5) * w), t = Truncated((0.5 - top) * h);
    int r = Truncated((right + 0.5) * w), b = Truncated((0.5 - bottom) * h);
    // Left 0.25 and right -0.25 on a width of 640 give l = 480 and r = 160, so r becomes 482.
    if (l > r) r = l + 2;
    if (t > b) b = t + 2;
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); // r - l by b - t pixels
}

QRect AreaEdges::Pixels(double time, int w, int h) const {
    return AreaPixels(left->ValueAt(time), top->ValueAt(time), right->ValueAt(time),
                      bottom->ValueAt(time), w, h);
}

// ---- Copy and Cut ----

CopyEffect::CopyEffect(std::wstring name, double start, double finish, Mode mode)
    : MQVideoEffect(std::move(name), start, finish), mode_(mode) {
    area_ = AddArea(0.5, -0.5, 0.5, 0.5, -0.5);
    if (mode == Copy)
        layer_ = AddParameter(std::make_unique<Param::ParameterList>(L"Layer", kLayers, 3, 0));
}

void CopyEffect::CopyTo(Fx::Effect& target) const {
    MQVideoEffect::CopyTo(target);
    // The demo flag is no parameter, so it is carried over here, and only to a target of the same
    // class.
    if (auto* copy = dynamic_cast<CopyEffect*>(&target)) copy->demo_ = demo_;
}

bool CopyEffect::SetDemo() {
    demo_ = true;
    return false;
}

void CopyEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (demo_) {
        const QImage* original = layers.Original();
        if (!Workable(top) || !original || original->isNull()) return;
        const int W = original->width(), H = original->height();
        QPainter painter(top);
        if (mode_ == Cut) {
            // Source mode replaces pixels; under SourceOver a transparent fill would change
            // nothing.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRect(10, 10, W - 20, H - 20), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            RedOutline(painter, QRectF(10, 10, W - 20, H - 20));
            return;
        }
        // Taken before the black fill, so the pixels stay intact even if the Original and the Top
        // Layer are one picture.
        const QImage copy = original->copy();
        painter.fillRect(top->rect(), QColor::fromRgba(0xFF000000u));
        // Two copies, the second 10 pixels further right and down, each over a 40 % black margin
        // of 3 pixels that sets it off from what lies beneath.
        for (int o : {0, 10}) {
            const QRectF q(5 + o, 5 + o, W - 20, H - 20);
            painter.setOpacity(0.4);
            painter.fillRect(q.adjusted(-3, -3, 3, 3), Qt::black);
            painter.setOpacity(1);
            // The painter is closed while DrawBilinear writes to the same image, then reopened for
            // the next round.
            painter.end();
            Filters::DrawBilinear(*top, q, copy, QRectF(0, 0, copy.width(), copy.height()));
            painter.begin(top);
        }
        return;
    }
    // layer_ is null for Cut, so the mode has to be tested first.
    QImage* source = mode_ == Cut ? top : layers.Layer(ListValue(layer_, time));
    if (!source || source->isNull()) return;
    const QRect area = area_.Pixels(time, source->width(), source->height());
    // A raw copy; the parts of the rectangle outside the picture are transparent.
    auto lifted = NewPicture(area.width(), area.height());
    if (!lifted->isNull()) {
        // With area.left() = -10, copying starts at byte 40 of each lifted row. Without an overlap
        // the loop does not run.
        const QRect inside = area & source->rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::memcpy(lifted->scanLine(y - area.top()) + (inside.left() - area.left()) * 4,
                        source->constScanLine(y) + inside.left() * 4,
                        static_cast<size_t>(inside.width()) * 4);
    }
    layers.SetClipboard(std::move(lifted));
    // Clearing must follow the lift, since for Cut the source is the Top Layer itself.
    if (mode_ == Cut && Workable(top)) {
        const QRect inside = area & top->rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::memset(top->scanLine(y) + inside.left() * 4, 0,
                        static_cast<size_t>(inside.width()) * 4);
    }
}

// ---- Paste ----

PasteEffect::PasteEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    area_ = AddArea(0.5, -0.5, 0.5, 0.5, -0.5);
    opacity_ = AddParameter(std::make_unique<ParameterVariable>(L"Opacity", 0, 1, 1, 0.01, 3));
}

void PasteEffect::CopyTo(Fx::Effect& target) const {
    MQVideoEffect::CopyTo(target);
    if (auto* paste = dynamic_cast<PasteEffect*>(&target)) paste->demo_ = demo_;
}

bool PasteEffect::SetDemo() {
    demo_ = true;
    return false;
}

void PasteEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    if (demo_) {
        const QImage* original = layers.Original();
        if (!original || original->isNull()) return;
        const int W = original->width(), H = original->height();
        const QImage copy = original->copy();
        const QRectF r(10, 10, W - 20, H - 20);
        Filters::DrawBilinear(*top, r, copy, QRectF(0, 0, W, H));
        QPainter painter(top);
        RedOutline(painter, r);
        return;
    }
    const QImage* clip = layers.Clipboard();
    if (!clip || clip->isNull()) return;
    // Measured on the Top Layer, not the clipboard picture, which is therefore stretched to fit.
    const QRect area = area_.Pixels(time, top->width(), top->height());
    Filters::DrawBilinear(*top, QRectF(area), *clip, QRectF(0, 0, clip->width(), clip->height()),
                          static_cast<float>(opacity_->ValueAt(time)));
}

// ---- Swap ----

void SwapEffect::Render(Layers& layers, double) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    // A deep copy, made before the Top Layer is overwritten.
    auto old = std::make_unique<QImage>(top->copy());
    // A clipboard picture of no pixels is there all the same: drawing it changes nothing.
    const QImage* clip = layers.Clipboard();
    // With no clipboard picture, the Top Layer becomes wholly transparent.
    if (!clip)
        top->fill(0u);
    else if (!clip->isNull())
        Filters::DrawBilinear(*top, QRectF(top->rect()), *clip,
                              QRectF(0, 0, clip->width(), clip->height()));
    // Comes last, because clip points to the picture this call replaces.
    layers.SetClipboard(std::move(old));
}
