#include "videofx/layers.h"

#include "platform/base/berr.h"
#include "platform/filters/area.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Pixel size of a span of `length` pixels, as the crop rounds it; 0 for nothing or NaN.
int RoundedSide(double length) noexcept {
    if (!(length > 0) || !std::isfinite(length)) return 0;
    const double side = std::trunc(length + 0.5);
    return side > 1e6 ? 1000000 : static_cast<int>(side);
}

} // namespace

std::unique_ptr<QImage> NewPicture(int width, int height) {
    if (width <= 0 || height <= 0) return std::make_unique<QImage>();
    auto picture = std::make_unique<QImage>(width, height, QImage::Format_ARGB32_Premultiplied);
    if (picture->isNull()) throw Berr::Exception(Berr::OutOfMemory);
    picture->fill(0u);
    return picture;
}

void EnsureBitmapSize(std::unique_ptr<QImage>& slot, int width, int height) {
    if (width <= 0 || height <= 0) {
        slot.reset();
        return;
    }
    if (slot && slot->width() == width && slot->height() == height &&
        slot->format() == QImage::Format_ARGB32_Premultiplied)
        return;
    slot = NewPicture(width, height);
}

void DrawPicture(QImage& target, const QRectF& to, const QImage& source, const QRectF& from,
                 float opacity, bool highSpeed) {
    if (target.isNull() || source.isNull() || !(opacity > 0.0f)) return;
    if (!(to.width() > 0) || !(to.height() > 0) || !(from.width() > 0) || !(from.height() > 0))
        return;
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(opacity > 1.0f ? 1.0 : opacity);
    const bool sameSize = to.size() == from.size();
    const bool whole = to.topLeft() == to.toRect().topLeft() &&
                       from.topLeft() == from.toRect().topLeft() &&
                       to.size() == to.toRect().size() && from.size() == from.toRect().size();
    if (sameSize && whole) {
        // No scaling: a straight blend, the fast path of every same-size draw.
        painter.drawImage(to.toRect().topLeft(), source, from.toRect());
        return;
    }
    if (!highSpeed && (to.width() < from.width() || to.height() < from.height())) {
        // Drawn smaller: the area the picture covers is averaged down to the drawn size first,
        // so fine detail does not alias; what is left is at most a sub-pixel shift.
        const int w =
            std::max(1, static_cast<int>(std::lround(std::min(to.width(), from.width()))));
        const int h =
            std::max(1, static_cast<int>(std::lround(std::min(to.height(), from.height()))));
        const QImage reduced = Filters::ScaledArea(source, from, w, h);
        if (!reduced.isNull()) {
            if (w == to.width() && h == to.height() && to.topLeft() == to.toRect().topLeft()) {
                painter.drawImage(to.toRect().topLeft(), reduced);
                return;
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(to, reduced, QRectF(0, 0, w, h));
            return;
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !highSpeed);
    painter.drawImage(to, source, from);
}

Layers::Layers(QImage* picture, QImage* back) noexcept
    : top_(picture), original_(picture), back_(back) {}

Layers::~Layers() {
    FreeTop();
    FreeWhole();
}

void Layers::FreeTop() noexcept {
    if (ownsTop_ && top_ && top_ != original_) delete top_;
    top_ = nullptr;
}

void Layers::FreeWhole() noexcept {
    if (ownsWhole_ && whole_ && whole_ != original_) delete whole_;
    whole_ = nullptr;
    ownsWhole_ = false;
}

QImage* Layers::BackLayer() const noexcept {
    return viewportActive_ ? backCopy_.get() : back_;
}

QImage* Layers::Layer(int number) const noexcept {
    switch (number) {
    case TopLayerNumber:
        return top_;
    case BackLayerNumber:
        return BackLayer();
    case OriginalNumber:
        return original_;
    case ClipboardNumber:
        return clipboard_.get();
    default:
        return nullptr;
    }
}

void Layers::SetTop(QImage* picture, bool owned) {
    if (picture != top_) FreeTop();
    top_ = picture;
    ownsTop_ = owned;
}

void Layers::SetTop(std::unique_ptr<QImage> picture) {
    SetTop(picture.release(), true);
}

void Layers::SetClipboard(std::unique_ptr<QImage> picture) {
    clipboard_ = std::move(picture);
}

QRectF Layers::ViewportRect(float width, float height) const noexcept {
    return QRectF(QPointF(viewport_.Left * width, viewport_.Top * height),
                  QPointF(viewport_.Right * width, viewport_.Bottom * height));
}

void Layers::CropToViewport(const Fractions& fractions, int layer) {
    viewport_ = fractions;
    QImage* chosen = Layer(layer);
    const QImage* top = top_;
    // The cut-out of the chosen layer. A missing layer cuts from transparent pixels.
    std::unique_ptr<QImage> a;
    {
        const float w = chosen ? chosen->width() : (top ? top->width() : 0);
        const float h = chosen ? chosen->height() : (top ? top->height() : 0);
        const QRectF r = ViewportRect(w, h);
        a = NewPicture(RoundedSide(r.width()), RoundedSide(r.height()));
        if (chosen && !a->isNull())
            DrawPicture(*a, QRectF(0, 0, r.width(), r.height()), *chosen, r, 1.0f, false);
    }
    // The cut-out of the Top Layer as the chain has made it so far: the later effects' Back
    // Layer.
    std::unique_ptr<QImage> b;
    {
        const QRectF r = ViewportRect(top ? top->width() : 0, top ? top->height() : 0);
        b = NewPicture(RoundedSide(r.width()), RoundedSide(r.height()));
        if (top && !b->isNull())
            DrawPicture(*b, QRectF(0, 0, r.width(), r.height()), *top, r, 1.0f, false);
    }
    // The first cut-out (or the frame) is set aside; what an earlier crop set aside goes.
    FreeWhole();
    whole_ = top_;
    ownsWhole_ = ownsTop_ && top_ != original_;
    backCopy_ = std::move(b);
    viewportActive_ = true;
    // The cut-out is the record's own picture, whatever the old Top Layer's ownership was.
    top_ = a.release();
    ownsTop_ = true;
}

void Layers::DrawOnto(QImage& output, float opacity) {
    if (&output == top_) return;
    if (!(opacity > 0.0f)) return; // also NaN
    if (opacity > 1.0f) opacity = 1.0f;
    const QImage* result = top_;
    if (viewportActive_) {
        // The result goes back into the picture it was cut from, which is then drawn whole.
        if (!whole_) return;
        if (top_ && !top_->isNull())
            DrawPicture(*whole_, ViewportRect(whole_->width(), whole_->height()), *top_,
                        QRectF(0, 0, top_->width(), top_->height()), 1.0f, false);
        result = whole_;
    }
    if (!result || result->isNull() || output.isNull()) return;
    DrawPicture(output, QRectF(0, 0, output.width(), output.height()), *result,
                QRectF(0, 0, result->width(), result->height()), opacity, false);
}
