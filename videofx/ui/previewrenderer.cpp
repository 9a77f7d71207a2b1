#include "videofx/ui/previewrenderer.h"

#include "audiofile/video.h"
#include "platform/filters/pool.h"
#include "platform/threads/threads.h"
#include "videofx/layers.h"
#include "videofx/videoeffect.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <cstdint>
#include <cstring>

namespace {

// The picture at half its width and height into `target` (remade when its size differs), each
// pixel the rounded average of a 2 x 2 block; an odd last row or column is left out.
void Halve(const QImage& source, QImage& target) {
    const int w = source.width() / 2, h = source.height() / 2;
    if (target.size() != QSize(w, h) || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (target.isNull()) return;
    const uchar* in = source.constBits();
    uchar* out = target.bits(); // detaches here, before the workers start
    const qsizetype inStride = source.bytesPerLine(), outStride = target.bytesPerLine();
    Filters::ForRows(h, static_cast<long long>(w) * 16, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const auto* a = reinterpret_cast<const uint32_t*>(in + 2 * y * inStride);
            const auto* b = reinterpret_cast<const uint32_t*>(in + (2 * y + 1) * inStride);
            auto* o = reinterpret_cast<uint32_t*>(out + y * outStride);
            for (int x = 0; x < w; ++x) {
                // Two channels a word, each in 16 bits: four sums of 8-bit values never carry
                // into the next channel.
                const uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
                uint32_t even = 0x00020002u, odd = 0x00020002u; // the rounding halves
                for (const uint32_t v : p) {
                    even += v & 0x00FF00FFu;
                    odd += (v >> 8) & 0x00FF00FFu;
                }
                o[x] = ((even >> 2) & 0x00FF00FFu) | (((odd >> 2) & 0x00FF00FFu) << 8);
            }
        }
    });
}

} // namespace

VideoPreviewRenderer::VideoPreviewRenderer(Bvid::VideoFile* source, QSize sourceSize,
                                           QObject* receiver, QEvent::Type finished)
    : receiver_(receiver), finishedType_(finished), sourceSize_(sourceSize), source_(source) {
    if (source_ && !sourceSize_.isEmpty()) {
        frameBuffer_ = QImage(sourceSize_, QImage::Format_ARGB32_Premultiplied);
        working_ = QImage(sourceSize_, QImage::Format_ARGB32_Premultiplied);
    }
    if (frameBuffer_.isNull() || working_.isNull()) {
        frameBuffer_ = working_ = QImage();
    } else {
        frameBuffer_.fill(0);
        working_.fill(0);
    }
    // A Qt thread, so that what text drawing caches per thread goes with it.
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start();
}

VideoPreviewRenderer::~VideoPreviewRenderer() {
    {
        const std::lock_guard hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    {
        const GlobalLock::LeaveScope away;
        thread_->wait();
    }
    // The thread let go of the lock last (the end of a Qt thread is not visible to a checker of
    // the threads): what it wrote is this thread's from here on.
    { const std::lock_guard hold(lock_); }
    backgroundSource_.reset();
    if (source_) {
        source_->Close();
        source_->Release();
    }
}

void VideoPreviewRenderer::Submit(PreviewJob job) {
    {
        const std::lock_guard hold(lock_);
        pending_ = std::move(job);
        if (!pendingFinished_ && receiver_)
            pendingFinished_ = std::make_unique<QEvent>(finishedType_);
    }
    wake_.notify_all();
}

bool VideoPreviewRenderer::Take(QImage& picture) {
    const std::lock_guard hold(lock_);
    if (!fresh_) return false;
    picture = done_;
    fresh_ = false;
    return true;
}

void VideoPreviewRenderer::WaitIdle() {
    const GlobalLock::LeaveScope away;
    std::unique_lock hold(lock_);
    idle_.wait(hold, [this] { return !busy_ && (!pending_ || paused_ > 0); });
}

void VideoPreviewRenderer::Pause(bool forgetWaitingJob) {
    const GlobalLock::LeaveScope away;
    std::unique_lock hold(lock_);
    ++paused_;
    if (forgetWaitingJob) pending_.reset();
    idle_.wait(hold, [this] { return !busy_; });
}

void VideoPreviewRenderer::Resume() {
    {
        const std::lock_guard hold(lock_);
        if (paused_ > 0) --paused_;
    }
    wake_.notify_all();
}

void VideoPreviewRenderer::SetBackground(std::unique_ptr<VideoPreviewBackground> background) {
    Pause();
    backgroundSource_ = std::move(background);
    if (!background_.isNull()) background_.fill(0);
    lastBackgroundInstant_ = -1;
    Resume();
}

void VideoPreviewRenderer::ResetEffects(const std::vector<VideoEffect*>& effects) {
    Pause();
    for (VideoEffect* v : effects)
        v->Reset(sourceSize_.width(), sourceSize_.height());
    Resume();
}

void VideoPreviewRenderer::Run() {
    for (;;) {
        PreviewJob job;
        std::unique_ptr<QEvent> finished;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return quit_ || (pending_ && paused_ == 0); });
            if (quit_) return;
            job = std::move(*pending_);
            pending_.reset();
            finished = std::move(pendingFinished_);
            busy_ = true;
        }
        bool made = false;
        try {
            Render(job);
            made = !picture_.isNull();
        } catch (...) {
            // A picture that cannot be made leaves the last one shown.
        }
        {
            const std::lock_guard hold(lock_);
            busy_ = false;
            if (made) {
                done_ = picture_;
                fresh_ = true;
                if (finished) QCoreApplication::postEvent(receiver_, finished.release());
            }
        }
        idle_.notify_all();
    }
}

void VideoPreviewRenderer::Render(const PreviewJob& job) {
    picture_ = QImage();
    if (!source_ || working_.isNull() || job.size.isEmpty()) return;
    if (background_.size() != job.size) {
        background_ = QImage(job.size, QImage::Format_ARGB32_Premultiplied);
        if (background_.isNull()) return;
        background_.fill(0);
        lastBackgroundInstant_ = -1;
    }
    if (backgroundSource_ && lastBackgroundInstant_ != job.instant) {
        lastBackgroundInstant_ = job.instant;
        if (const QImage* frame =
                backgroundSource_->PictureAt(job.instant, job.size.width(), job.size.height())) {
            background_.fill(0);
            DrawPicture(background_, QRectF(background_.rect()), *frame, QRectF(frame->rect()),
                        1.0f, true);
        }
    }
    if (job.time != lastFrameTime_) {
        // A frame that cannot be read leaves the previous one; at the very end of a source the
        // frame two periods earlier stands in.
        Bvid::Frame target{static_cast<int>(frameBuffer_.bytesPerLine()),
                           reinterpret_cast<uint32_t*>(frameBuffer_.bits())};
        if (source_->Seek(job.time) == 0 && source_->ReadFrame(&target) != 0 && job.time > 0) {
            source_->Seek(job.rewind);
            (void)source_->ReadFrame(&target);
        }
        lastFrameTime_ = job.time;
    }
    // The effects may have drawn on the working picture: it starts from the frame each time.
    const size_t rowBytes = static_cast<size_t>(working_.width()) * 4;
    for (int y = 0; y < working_.height(); ++y)
        std::memcpy(working_.scanLine(y), frameBuffer_.constScanLine(y), rowBytes);

    // The frame as read stays the record's Original while the effects change the working copy.
    Layers layers(&frameBuffer_, job.original ? nullptr : &background_);
    layers.SetTop(&working_, false);
    if (!job.original)
        for (VideoEffect* v : job.effects) {
            try {
                v->Render(layers, job.time);
            } catch (...) {
                // A failing effect leaves the picture as the effects before it made it.
            }
        }
    QImage picture(job.size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return;
    picture.fill(0);
    if (backgroundSource_)
        DrawPicture(picture, QRectF(picture.rect()), background_, QRectF(background_.rect()), 1.0f,
                    false);
    const bool viewport = !job.original && layers.ViewportActive();
    const QRectF frame = layers.ViewportRect(picture.width(), picture.height());
    const QImage* top = layers.TopLayer();
    if (!viewport && top && top->format() == QImage::Format_ARGB32_Premultiplied &&
        top->width() >= 2 * picture.width() && top->height() >= 2 * picture.height()) {
        // Far larger than the preview: halved by 2 x 2 averages until less than twice its
        // size, then averaged down the rest of the way as any picture drawn smaller. The same
        // area average, at a fraction of the cost of one over the whole picture.
        Halve(*top, halves_[0]);
        int last = 0;
        while (halves_[last].width() >= 2 * picture.width() &&
               halves_[last].height() >= 2 * picture.height()) {
            Halve(halves_[last], halves_[1 - last]);
            last = 1 - last;
        }
        const QImage reduced =
            halves_[last].scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        DrawPicture(picture, QRectF(picture.rect()), reduced, QRectF(reduced.rect()), 1.0f, false);
    } else {
        layers.DrawOnto(picture, 1.0f);
    }
    if (viewport) {
        QPainter p(&picture);
        QPen pen(QColor::fromRgba(0xFFFF0000u), 2, Qt::DotLine, Qt::SquareCap, Qt::MiterJoin);
        p.setPen(pen);
        p.drawRect(frame.adjusted(-1, -1, 1, 1));
    }
    picture_ = std::move(picture);
}
