#include "videofx/timeeffects.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "videofx/colour.h"

#include <algorithm>
#include <cstring>

namespace {

// A raw copy of the whole of `from` into `to` (pictures of one size).
void CopyPixels(QImage& to, const QImage& from) {
    if (to.size() != from.size() || to.isNull()) return;
    const size_t rowBytes = static_cast<size_t>(from.width()) * 4;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.scanLine(y), from.constScanLine(y), rowBytes);
}

// The whole of `source` drawn over the whole of `target` at `opacity`: a straight blend when
// the sizes match, otherwise stretched smoothly.
void DrawWhole(QImage& target, const QImage& source, float opacity) {
    if (source.size() == target.size())
        Filters::BlendOver(target, source, opacity);
    else
        DrawPicture(target, QRectF(target.rect()), source, QRectF(source.rect()), opacity, false);
}

} // namespace

// ---- Freeze Frame ----

void FreezeEffect::ReleaseResources() {
    held_.reset();
}

void FreezeEffect::Reset(int, int) {
    held_.reset();
}

void FreezeEffect::Render(Layers& layers, double) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    if (!held_) {
        EnsureBitmapSize(held_, top->width(), top->height());
        if (held_) CopyPixels(*held_, *top);
        return;
    }
    DrawWhole(*top, *held_, 1.0f);
}

// ---- Motion Blur ----

MotionBlurEffect::MotionBlurEffect(std::wstring name, double start, double finish)
    : FreezeEffect(std::move(name), start, finish) {
    opacity_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Opacity", 0, 0.995, 0.8, 0.01, 3));
}

void MotionBlurEffect::CopyTo(Fx::Effect& target) const {
    FreezeEffect::CopyTo(target);
    if (auto* blur = dynamic_cast<MotionBlurEffect*>(&target)) blur->demo_ = demo_;
}

void MotionBlurEffect::ReleaseResources() {
    FreezeEffect::ReleaseResources();
    trail_ = {};
    trailSize_ = {};
}

void MotionBlurEffect::Reset(int width, int height) {
    FreezeEffect::Reset(width, height);
    trail_ = {};
    trailSize_ = {};
}

void MotionBlurEffect::KeepTrail(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    trail_.assign(size_t(w) * size_t(h) * 4, 0);
    trailSize_ = picture.size();
    for (int y = 0; y < h; ++y) {
        const uchar* from = picture.constScanLine(y);
        uint16_t* to = trail_.data() + size_t(y) * size_t(w) * 4;
        for (int i = 0; i < w * 4; ++i)
            to[i] = uint16_t(from[i] << 8);
    }
}

QImage MotionBlurEffect::TrailPicture() const {
    QImage picture(trailSize_, QImage::Format_ARGB32_Premultiplied);
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        uchar* to = picture.scanLine(y);
        const uint16_t* from = trail_.data() + size_t(y) * size_t(w) * 4;
        for (int i = 0; i < w * 4; ++i)
            to[i] = uchar(std::min(255, (from[i] + 128) >> 8));
    }
    return picture;
}

void MotionBlurEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const float opacity = static_cast<float>(opacity_->ValueAt(time));
    if (demo_) {
        // The icon's trail drifts: the held frame is drawn 4 pixels to the left.
        if (held_) {
            const QRectF from(4, 0, held_->width(), held_->height());
            DrawPicture(*top, QRectF(top->rect()), *held_, from, opacity, false);
        } else {
            EnsureBitmapSize(held_, top->width(), top->height());
            if (!held_) return;
        }
        DrawWhole(*held_, *top, 1.0f);
        return;
    }
    if (!trail_.empty() && trailSize_ != top->size()) {
        // A frame of another size: the trail stretched to it.
        QImage stretched(top->size(), QImage::Format_ARGB32_Premultiplied);
        stretched.fill(0);
        DrawWhole(stretched, TrailPicture(), 1.0f);
        KeepTrail(stretched);
    }
    if (trail_.empty()) {
        // The first frame passes unchanged and starts the trail.
        KeepTrail(*top);
        return;
    }
    // The trail drawn over the frame at the opacity, then the result over the trail: for each
    // premultiplied channel out = k trail + frame (1 - k trailAlpha), and the new trail is
    // out + trail (1 - outAlpha). Kept in 1/256 levels and rounded, a trail moves at least a
    // step while it is 0.4 of a level or more away from an unchanging picture (k <= 0.995), so
    // it ends exactly on it.
    const float k = std::clamp(opacity, 0.0f, 0.995f);
    const int w = top->width();
    uchar* bits = top->bits();
    const qsizetype stride = top->bytesPerLine();
    Filters::ForRows(top->height(), static_cast<long long>(w) * 48, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uchar* __restrict frame = bits + y * stride;
            uint16_t* __restrict held = trail_.data() + size_t(y) * size_t(w) * 4;
            for (int x = 0; x < w * 4; x += 4) {
                const float heldAlpha = held[x + 3] * (1.0f / 65280.0f);
                const float keepFrame = 1.0f - k * heldAlpha;
                float out[4];
                for (int c = 0; c < 4; ++c)
                    out[c] = k * (held[x + c] * (1.0f / 256.0f)) + frame[x + c] * keepFrame;
                const float keepHeld = 1.0f - std::min(out[3], 255.0f) * (1.0f / 255.0f);
                for (int c = 0; c < 4; ++c) {
                    const float next = out[c] * 256.0f + held[x + c] * keepHeld;
                    held[x + c] = uint16_t(std::min(next + 0.5f, 65280.0f));
                    frame[x + c] = uchar(std::min(out[c] + 0.5f, 255.0f));
                }
            }
        }
    });
}

bool MotionBlurEffect::SetDemo() {
    DemoPoint(opacity_, 0, 0, true);
    DemoPoint(opacity_, 0.1, 0.9, true);
    DemoPoint(opacity_, 0.75, 0.9, true);
    DemoPoint(opacity_, 1, 0, true);
    demo_ = true;
    return true;
}

// ---- Strobe ----

StrobeEffect::StrobeEffect(std::wstring name, double start, double finish)
    : FreezeEffect(std::move(name), start, finish) {
    rate_ = AddParameter(std::make_unique<ParameterBPM>(L"Pulse Rate", 240, 1, 2000));
    on_ = AddParameter(std::make_unique<ParameterPercent>(L"On", 20, 1, 100));
    fadeIn_ = AddParameter(std::make_unique<ParameterPercent>(L"Fade In", 0, 0, 100));
    fadeOut_ = AddParameter(std::make_unique<ParameterPercent>(L"Fade Out", 0, 0, 100));
}

void StrobeEffect::Reset(int width, int height) {
    FreezeEffect::Reset(width, height);
    lastCapture_ = -1000;
}

void StrobeEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const double rate = rate_->ValueAt(time), on = on_->ValueAt(time) * 0.01;
    const double fadeIn = fadeIn_->ValueAt(time) * 0.01, fadeOut = fadeOut_->ValueAt(time) * 0.01;
    // The rate is at least 1 beat a minute (the parameter's limits), so the period is finite.
    const double period = 60.0 / rate, onTime = period * on;
    EnsureBitmapSize(held_, top->width(), top->height());
    if (!held_) return;
    if (lastCapture_ + period <= time || time < lastCapture_) {
        CopyPixels(*held_, *top);
        lastCapture_ = time;
    }
    const double dt = time - lastCapture_;
    top->fill(0u);
    if (dt >= onTime) return;
    const double fadeInTime = onTime * fadeIn, fadeOutTime = onTime * fadeOut;
    const double outFactor =
        fadeOutTime > 0 && dt > onTime - fadeOutTime ? (onTime - dt) / fadeOutTime : 1.0;
    const double inFactor = fadeInTime > 0 && dt < fadeInTime ? dt / fadeInTime : 1.0;
    DrawWhole(*top, *held_, static_cast<float>(outFactor < inFactor ? outFactor : inFactor));
}

bool StrobeEffect::SetDemo() {
    DemoPoint(rate_, 0, 500, false);
    DemoPoint(on_, 0, 50, false);
    DemoPoint(fadeOut_, 0, 25, false);
    return true;
}
