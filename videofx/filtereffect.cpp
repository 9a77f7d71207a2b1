/*
 * Runs a filter on the Top Layer, either in place or combined with an unprocessed copy. Render
 * lets Update load the frame's settings, moves the picture to be filtered by the offset the filter
 * asks for, filters it and draws the copy over the layer. ShiftBitmap does that move within the
 * picture's own memory.
 */
#include "videofx/filtereffect.h"

#include <cstring>

FMVideoEffectBase::FMVideoEffectBase(std::wstring name, double start, double finish)
    : VideoEffect(std::move(name), start, finish) {}

// The filter goes before the parameters it may point into.
FMVideoEffectBase::~FMVideoEffectBase() {
    filter_.reset();
}

void FMVideoEffectBase::Render(Layers& layers, double time) {
    QImage* s = layers.TopLayer();
    if (!filter_ || !s || s->isNull() || s->width() <= 0 || s->height() <= 0) return;
    const unsigned style = filter_->EffectStyle();
    const bool paint = (style & Filters::DisablePaint) == 0;
    const bool after = (style & Filters::AfterPaint) != 0;
    Update(time, layers);
    if (!paint) {
        filter_->ProcessEffect(*s);
        return;
    }
    const int w = s->width(), h = s->height();
    // The unprocessed copy; released on every way out.
    std::unique_ptr<QImage> c = NewPicture(w, h);
    std::memcpy(c->bits(), s->constBits(), static_cast<size_t>(s->sizeInBytes()));
    // Asked only after Update, so offset and rectangle reflect this frame's settings.
    QPointF offset = filter_->GetOffset();
    const QRectF r = filter_->GetRect(QRectF(0, 0, w, h));
    offset += r.topLeft();
    // With AfterPaint the copy is filtered and lands over the untouched picture; otherwise the
    // layer is filtered and the untouched copy covers it.
    QImage& target = after ? *c : *s;
    // The casts cut toward zero: -2.7 moves by -2.
    const int dx = static_cast<int>(offset.x()), dy = static_cast<int>(offset.y());
    if (dx != 0 || dy != 0) ShiftBitmap(target, dx, dy);
    // Our filters work on the CPU at any size: there is no shared render context to grow.
    filter_->ProcessEffect(target);
    DrawPicture(*s, QRectF(0, 0, w, h), *c, QRectF(0, 0, w, h), 1.0f, false);
}

void ShiftBitmap(QImage& picture, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    if (picture.isNull() || picture.format() != QImage::Format_ARGB32_Premultiplied) return;
    const int w = picture.width(), h = picture.height();
    // Nothing would remain visible. Returning here also keeps the unsigned byte counts below from
    // wrapping.
    if (dx >= w || dx <= -w || dy >= h || dy <= -h) {
        picture.fill(0u);
        return;
    }
    const qsizetype pitch = picture.bytesPerLine();
    uchar* bits = picture.bits();
    // For w = 10 and dx = 3, 28 bytes are kept and 12 cleared.
    const size_t keep = static_cast<size_t>(w - (dx >= 0 ? dx : -dx)) * 4;
    const size_t zero = static_cast<size_t>(dx >= 0 ? dx : -dx) * 4;
    auto moveRow = [&](int to, int from) {
        uchar* d = bits + to * pitch;
        const uchar* src = bits + from * pitch;
        if (dx >= 0) {
            std::memmove(d + zero, src, keep);
            std::memset(d, 0, zero);
        } else {
            std::memmove(d, src + zero, keep);
            std::memset(d + keep, 0, zero);
        }
    };
    // Overlap-safe order: bottom up when moving down, top down when moving up.
    if (dy >= 0) {
        for (int y = h - 1; y >= dy; --y)
            moveRow(y, y - dy);
        for (int y = 0; y < dy; ++y)
            std::memset(bits + y * pitch, 0, static_cast<size_t>(w) * 4);
    } else {
        // With h = 5 and dy = -2, rows 0 to 2 take rows 2 to 4, then rows 3 and 4 are cleared.
        for (int y = 0; y < h + dy; ++y)
            moveRow(y, y - dy);
        for (int y = h + dy; y < h; ++y)
            std::memset(bits + y * pitch, 0, static_cast<size_t>(w) * 4);
    }
}
