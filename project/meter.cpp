#include "project/meter.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

void PeakDeque::AddBlock(const float* frames, int frameCount, int channels) {
    float peaks[Channels] = {};
    channels = std::clamp(channels, 0, Channels);
    for (int f = 0; f < frameCount; ++f) {
        const float* frame = frames + static_cast<ptrdiff_t>(f) * channels;
        for (int c = 0; c < channels; ++c) {
            const float x = frame[c];
            if (x > peaks[c])
                peaks[c] = x;
            else if (-x > peaks[c])
                peaks[c] = -x;
        }
    }
    frameCount_ += frameCount;
    Push(frameCount_, peaks);
}

void PeakDeque::Push(int64_t position, const float peaks[Channels]) {
    Peak entry;
    entry.position = position;
    std::memcpy(entry.peaks, peaks, sizeof entry.peaks);
    CSLock guard(lock_);
    entries_.push_front(entry);
    if (entries_.size() > MaxEntries) entries_.pop_back();
}

bool PeakDeque::GetPeaks(int64_t position, float* out, int count) const {
    CSLock guard(lock_);
    for (const Peak& p : entries_) {
        if (p.position > position) continue;
        const int copied = std::clamp(count, 0, Channels);
        for (int i = 0; i < copied; ++i)
            out[i] = p.peaks[i];
        for (int i = Channels; i < count; ++i)
            out[i] = 0;
        return true;
    }
    return false;
}

size_t PeakDeque::Size() const {
    CSLock guard(lock_);
    return entries_.size();
}

int Meter::SetLevels(const float* levels, int count) {
    channels_ = std::clamp(count, 0, MaxChannels);
    const int fastHold = static_cast<int>(rate * 0.1f);
    const int slowHold = static_cast<int>(rate * 0.5f);
    for (int i = 0; i < 2 * channels_; ++i) {
        const float level = levels[i / 2];
        if (level > values_[i]) {
            values_[i] = level > ceiling ? ceiling : level;
            holds_[i] = (i % 2 == 0) ? fastHold : slowHold;
        }
    }
    return 2 * channels_;
}

bool Meter::Tick() {
    int quiet = 0;
    for (int i = 0; i < 2 * channels_; ++i)
        if (values_[i] <= 0) ++quiet;
    if (quiet == 2 * channels_) return false;
    for (int i = 0; i < 2 * channels_; ++i) {
        if (holds_[i] > 0) {
            --holds_[i];
            continue;
        }
        const float step = (i % 2 == 0) ? 0.05f : 0.02f;
        values_[i] = values_[i] > step ? values_[i] - step : 0;
    }
    if (box) box->Invalidate();
    return true;
}

void Meter::Paint(QPainter& canvas) {
    if (channels_ == 0 || !box) return;
    const float w = box->Width();
    const float h = box->Height();
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    if (iw <= 0 || ih <= 0) return;
    const bool horizontal = w > h;
    if (!gradient_ || gradient_->width() != iw || gradient_->height() != ih) {
        gradient_ = std::make_unique<QImage>(iw, ih, QImage::Format_ARGB32_Premultiplied);
        // The loud end is red in both orientations: the top, or the right edge.
        QLinearGradient g =
            horizontal ? QLinearGradient(iw, 0, 0, 0) : QLinearGradient(0, 0, 0, ih);
        g.setColorAt(0.0, QColor::fromRgba(0xFFFF0000));
        g.setColorAt(0.333, QColor::fromRgba(0xFFFFFF00));
        g.setColorAt(0.667, QColor::fromRgba(0xFF00FF00));
        g.setColorAt(1.0, QColor::fromRgba(0xFF008000));
        QPainter p(gradient_.get());
        p.fillRect(QRect(0, 0, iw, ih), g);
    }
    const QColor marker = QColor::fromRgba(0xFFFF0000);
    canvas.save();
    canvas.setOpacity(1.0);
    if (horizontal) {
        const int step = (ih - channels_ + 1) / channels_ + 1;
        const float scale = w / ceiling;
        for (int c = 0; c < channels_; ++c) {
            const int top = c * step, bottom = top + step - 1;
            const float barRight = Fast(c) * scale;
            const QRectF bar(0, top, barRight, bottom - top);
            if (barRight > 0) canvas.drawImage(bar, *gradient_, bar);
            const float markerRight = std::max(barRight, Slow(c) * scale + 2);
            canvas.fillRect(QRectF(markerRight - 2, top, 2, bottom - top), marker);
        }
    } else {
        const int step = (iw - channels_ + 1) / channels_ + 1;
        const float scale = h / ceiling;
        for (int c = 0; c < channels_; ++c) {
            const int left = c * step, right = left + step - 1;
            const float barTop = h - Fast(c) * scale;
            const QRectF bar(left, barTop, right - left, h - barTop);
            if (h - barTop > 0) canvas.drawImage(bar, *gradient_, bar);
            const float markerTop = std::max(std::min(barTop, h - Slow(c) * scale - 2), 2.0f);
            canvas.fillRect(QRectF(left, markerTop, right - left, 2), marker);
        }
    }
    canvas.setOpacity(0.33);
    const QColor grid = QColor::fromRgba(0xFF808080);
    for (int i = 1; i <= 5; ++i) {
        if (horizontal)
            canvas.fillRect(QRectF(w - w * i / 6, 0, 1, h), grid);
        else
            canvas.fillRect(QRectF(0, h - h * i / 6, w, 1), grid);
    }
    canvas.restore();
}

void CopyPixelRows(void* destination, int destinationRowBytes, const void* source,
                   int sourceRowBytes, int rows) {
    if (rows <= 0) return;
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (destinationRowBytes == sourceRowBytes) {
        std::memcpy(d, s, static_cast<size_t>(sourceRowBytes) * static_cast<size_t>(rows));
        return;
    }
    const size_t row = static_cast<size_t>(std::min(destinationRowBytes, sourceRowBytes));
    for (int r = 0; r < rows; ++r) {
        std::memcpy(d, s, row);
        d += destinationRowBytes;
        s += sourceRowBytes;
    }
}
