#include "playback/screen_composer.h"

#include "platform/filters/bands.h"
#include "platform/filters/distort.h"
#include "platform/threads/threads.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <utility>

QImage BlankFrame(QSize size) {
    if (size.isEmpty()) return {};
    const size_t row = size_t(size.width()) * 4;
    const size_t bytes = row * size_t(size.height());
    // Pages of the system's own, zero until written: an allocator would write a block it
    // reuses (clearing it) and so make every page of it present.
    void* pixels =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED) return {};
    struct Mapping {
        void* at;
        size_t bytes;
    };
    auto* mapping = new Mapping{pixels, bytes};
    return QImage(
        static_cast<uchar*>(pixels), size.width(), size.height(), qsizetype(row),
        QImage::Format_ARGB32_Premultiplied,
        [](void* info) {
            const auto* m = static_cast<Mapping*>(info);
            ::munmap(m->at, m->bytes);
            delete m;
        },
        mapping);
}

void CopyBitmapRect(const QImage& source, const QRect& sourceRect, QImage& destination,
                    const QRect& destinationRect) {
    int sl = sourceRect.left(), st = sourceRect.top();
    int dl = destinationRect.left(), dt = destinationRect.top();
    int w = std::min(sourceRect.width(), destinationRect.width());
    int h = std::min(sourceRect.height(), destinationRect.height());
    // Clip the left and top edges of both, moving the other by the same amount.
    auto clipLow = [](int& a, int& b, int& size) {
        if (a < 0) {
            b -= a;
            size += a;
            a = 0;
        }
    };
    clipLow(sl, dl, w);
    clipLow(dl, sl, w);
    clipLow(st, dt, h);
    clipLow(dt, st, h);
    w = std::min({w, source.width() - sl, destination.width() - dl});
    h = std::min({h, source.height() - st, destination.height() - dt});
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y)
        std::memcpy(destination.scanLine(dt + y) + size_t(dl) * 4,
                    source.constScanLine(st + y) + size_t(sl) * 4, size_t(w) * 4);
}

void SmoothMagnify(QImage& picture, double magnification, double innerRadius, double outerRadius) {
    if (!(magnification > 1.0) || picture.isNull()) return;
    // The video effects' lens, centred, its radii in units of the square's side.
    Filters::SmoothMagnify(picture, QPointF(picture.width() / 2.0, picture.height() / 2.0),
                           magnification, innerRadius, outerRadius,
                           double(picture.width()) / std::max(1, picture.height()));
}

void ScreenComposer::SetCaptureRect(const Desktop::Rect& rect) {
    if (capture_ && capture_->Area() == rect) return;
    capture_ = Desktop::NewScreenCapture(rect);
}

Desktop::Rect ScreenComposer::CaptureRect() const {
    return capture_ ? capture_->Area() : Desktop::Rect{};
}

int ScreenComposer::PointerButtons() const {
    return capture_ ? capture_->PointerButtons() : 0;
}

namespace {

// Blends a disc (inner radius 0) or a ring between two radii around (cx, cy), in `colour`
// (ARGB, not premultiplied) at `opacity`, over a premultiplied ARGB32 picture, each pixel
// covered as far as it lies inside (its centre's distance from the edges, half a pixel either
// side). Drawn pixel by pixel rather than with a painter: an antialiased rim makes a span of
// nearly every pixel, and Qt's raster engine would hand the blend to its pool, whose threads
// the window's own paints wait for (the composers paint beside the window's thread).
void BlendAnnulus(QImage& picture, double cx, double cy, double inner, double outer,
                  uint32_t colour, double opacity) {
    if (!(outer > 0) || picture.isNull()) return;
    const QRect box =
        QRectF(cx - outer - 1, cy - outer - 1, 2 * outer + 2, 2 * outer + 2).toAlignedRect() &
        picture.rect();
    const double alpha = double(colour >> 24) / 255.0 * opacity;
    const double red = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
        const double dy = y + 0.5 - cy;
        for (int x = box.left(); x <= box.right(); ++x) {
            const double d = std::hypot(x + 0.5 - cx, dy);
            double cover = std::clamp(outer - d + 0.5, 0.0, 1.0);
            if (inner > 0) cover = std::min(cover, std::clamp(d - inner + 0.5, 0.0, 1.0));
            const double k = cover * alpha;
            if (k <= 0) continue;
            const uint32_t under = row[x];
            const auto mix = [&](double ink, int shift) {
                const double v = ink * k + double((under >> shift) & 0xFF) * (1 - k);
                return uint32_t(std::clamp(std::lround(v), 0L, 255L)) << shift;
            };
            row[x] = mix(255, 24) | mix(red, 16) | mix(green, 8) | mix(blue, 0);
        }
    }
}

} // namespace

void ScreenComposer::DrawMagnifier(QImage& capture, const ComposeSettings& settings) {
    const int size = std::max(settings.magnifySize, 1);
    if (lens_.width() != size) lens_ = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
    lens_.fill(0xFF000000u);
    const QRect around(cx_ - size / 2, cy_ - size / 2, size, size);
    CopyBitmapRect(capture, around, lens_, QRect(0, 0, size, size));
    if (settings.magnification > 1.0) SmoothMagnify(lens_, settings.magnification);
    BlendAnnulus(lens_, size / 2.0, size / 2.0, 0, size / 2.0, settings.magnifyColour, 1.0);
    CopyBitmapRect(lens_, QRect(0, 0, size, size), capture, around);
}

bool ScreenComposer::RingRunning() const {
    const std::lock_guard hold(ring_->lock);
    return ring_->start != 0;
}

void ScreenComposer::DrawRing(QImage& capture, const ComposeSettings& settings, int buttons,
                              int64_t nowMs, const QPoint* press) {
    int64_t start;
    int x, y;
    {
        const std::lock_guard hold(ring_->lock);
        ClickRing& ring = *ring_;
        // A press starts a ring where it went down, a button that goes down in the mask one where
        // the pointer is now; the ring stays there while it grows, wherever the pointer moves. A
        // press is seen once, by one frame, and starts its ring also when a newer frame was
        // composed first (the frames composed since show none, those after it do).
        // The buttons are watched while the animation is on or a ring still grows (a press then
        // starts a new ring, also once the animation was turned off); otherwise the mask is
        // left as it was.
        const bool watching = settings.clickAnimation || ring.start != 0;
        if (watching && press) {
            ring.start = std::max<int64_t>(nowMs, 1);
            const Desktop::Rect& area = capture_->Area();
            ring.x = press->x() - area.left;
            ring.y = press->y() - area.top;
        }
        if (nowMs >= ring.lastNow) {
            if (watching) {
                if (!press && buttons > ring.lastButtons) {
                    ring.start = std::max<int64_t>(nowMs, 1);
                    ring.x = cx_;
                    ring.y = cy_;
                }
                ring.lastButtons = buttons;
            }
            ring.lastNow = nowMs;
            if (ring.start && double(nowMs - ring.start) * 0.001 > RingSeconds) ring.start = 0;
        }
        start = ring.start;
        x = ring.x;
        y = ring.y;
    }
    if (!start) return;
    const double t = double(nowMs - start) * 0.001;
    if (t < 0 || t > RingSeconds) return;
    const double size = settings.clickSize * t / RingSeconds;
    const double opacity = t < 0.2 ? 1.0 : (RingSeconds - t) / (RingSeconds - 0.2);
    // A pen 3 pixels wide along the circle.
    BlendAnnulus(capture, x, y, size / 2 - 1.5, size / 2 + 1.5, settings.clickColour,
                 std::clamp(opacity, 0.0, 1.0));
}

bool ScreenComposer::Compose(QImage& output, const ComposeSettings& settings, int buttons,
                             int64_t nowMs, const QPoint* press) {
    return ComposeInto(output, false, settings, buttons, nowMs, press) != nullptr;
}

const QImage& ScreenComposer::ComposeFrame(QImage& output, const ComposeSettings& settings,
                                           int buttons, int64_t nowMs, const QPoint* press) {
    const QImage* composed = ComposeInto(output, true, settings, buttons, nowMs, press);
    return composed ? *composed : output;
}

const QImage* ScreenComposer::ComposeInto(QImage& output, bool inPlace,
                                          const ComposeSettings& settings, int buttons,
                                          int64_t nowMs, const QPoint* press) {
    QImage* grabbed = capture_ ? capture_->Capture(true) : nullptr;
    if (afterGrab_) afterGrab_();
    if (!grabbed || output.isNull()) {
        if (!output.isNull()) output.fill(0xFF000000u);
        return nullptr;
    }
    cx_ = capture_->CursorX();
    cy_ = capture_->CursorY();
    QImage& capture = *grabbed;

    // The inset shows the area around the pointer 1:1, taken before the overlays.
    if (settings.pip && !settings.pipBounds.isEmpty()) {
        const QSize want = settings.pipBounds.size();
        if (inset_.size() != want) inset_ = QImage(want, QImage::Format_ARGB32_Premultiplied);
        inset_.fill(0xFF000000u);
        const Desktop::Rect& area = capture_->Area();
        if (!settings.hideInsetOver.contains(QPoint(area.left + cx_, area.top + cy_)))
            CopyBitmapRect(
                capture,
                QRect(cx_ - want.width() / 2, cy_ - want.height() / 2, want.width(), want.height()),
                inset_, QRect(QPoint(0, 0), want));
    }
    if (settings.magnify) DrawMagnifier(capture, settings);
    DrawRing(capture, settings, buttons, nowMs, press);

    // Fit the grab into the output.
    const int capW = capture.width(), capH = capture.height();
    const int imgW = output.width(), imgH = output.height();
    // Both pictures are opaque: a grab drawn 1:1 is a plain copy of its rows.
    const bool smaller = capW < imgW && capH < imgH, same = capW == imgW && capH == imgH;
    // Composed in place, the grab is the frame: only the inset is drawn into it.
    QImage& frame = inPlace && same && capture.format() == output.format() ? capture : output;
    // Only the part shown is drawn (all of it, unless the owner said otherwise).
    const QRect shown = shown_.isEmpty() ? frame.rect() : (shown_ & frame.rect());
    // The grab's place in the output, and the part of it drawn.
    const QRect centred(QPoint((imgW - capW) / 2, (imgH - capH) / 2), capture.size());
    if (&frame == &output) {
        if (smaller) {
            for (int y = shown.top(); y <= shown.bottom(); ++y)
                std::fill_n(reinterpret_cast<uint32_t*>(output.scanLine(y)) + shown.left(),
                            shown.width(), 0xFF000000u);
            const QRect to = centred & shown;
            if (!to.isEmpty())
                CopyBitmapRect(capture, to.translated(-centred.topLeft()), output, to);
        } else if (same) {
            CopyBitmapRect(capture, shown, output, shown);
        }
    }
    const bool inset = settings.pip && !settings.pipBounds.isEmpty();
    if (!inset && (smaller || same)) return &frame;
    QPainter p(&frame);
    if (shown != frame.rect()) p.setClipRect(shown);
    if (!smaller && !same) {
        const double c = double(capW) / double(capH);
        const int width = settings.aspectRatio < c ? imgW : int(imgH * c + 0.7);
        const int height = int(width / c + 0.3);
        const QRect placed((imgW - width) / 2, (imgH - height) / 2, width, height);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Every blend in bands (see DrawMagnifier).
        PaintInBands(p, placed, [&] { p.drawImage(placed, capture); });
        const auto black = [&p](const QRect& r) {
            PaintInBands(p, r, [&] { p.fillRect(r, Qt::black); });
        };
        if (width < imgW) {
            black(QRect(0, 0, placed.left(), imgH));
            black(QRect(placed.right() + 1, 0, imgW - placed.right() - 1, imgH));
        } else if (height < imgH) {
            black(QRect(0, 0, imgW, placed.top()));
            black(QRect(0, placed.bottom() + 1, imgW, imgH - placed.bottom() - 1));
        }
    }
    if (inset) {
        const QRect place(settings.pipBounds.topLeft(), inset_.size());
        PaintInBands(p, place, [&] { p.drawImage(place.topLeft(), inset_); });
        p.setOpacity(0.5);
        // Square corners: the outline covers the pixel diagonally out from each corner too.
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        const QRect outline = settings.pipBounds.adjusted(-1, -1, 1, 1);
        PaintInBands(
            p, outline.adjusted(-2, -2, 2, 2), [&] { p.drawRect(outline); }, OutlineBandRows);
    }
    return &frame;
}

// ---- PreviewComposer ----

PreviewComposer::PreviewComposer() : thread_([this] { Loop(); }) {}

PreviewComposer::~PreviewComposer() {
    {
        const std::lock_guard hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PreviewComposer::Request(const Desktop::Rect& area, QSize size,
                              const ComposeSettings& settings, const QRect& shown) {
    {
        const std::lock_guard hold(lock_);
        area_ = area;
        size_ = size;
        shown_ = shown;
        settings_ = settings;
        asked_ = true;
    }
    wake_.notify_all();
}

bool PreviewComposer::Take(QImage& picture) {
    const std::lock_guard hold(lock_);
    if (!fresh_) return false;
    fresh_ = false;
    const bool fits = ready_.size() == picture.size() && ready_.format() == picture.format();
    if (fits) std::swap(picture, ready_);
    // The picture given in return (or the frame of another size) is composed into next.
    if (spare_.isNull()) spare_ = std::exchange(ready_, QImage());
    ready_ = QImage();
    return fits;
}

void PreviewComposer::RequestTargets() {
    {
        const std::lock_guard hold(lock_);
        targetsAsked_ = true;
    }
    wake_.notify_all();
}

bool PreviewComposer::TakeTargets(std::vector<Desktop::WindowList::Window>& targets) {
    const std::lock_guard hold(lock_);
    if (!targetsFresh_) return false;
    targetsFresh_ = false;
    targets = std::move(targets_);
    targets_.clear();
    return true;
}

void PreviewComposer::Wait() {
    std::unique_lock hold(lock_);
    composed_.wait(hold, [this] { return !asked_ && !targetsAsked_ && !busy_; });
}

void PreviewComposer::Loop() {
    // Made, used and ended on this thread: its grab's X connection too.
    ScreenComposer composer;
    std::unique_ptr<Desktop::WindowList> list;
    std::unique_lock hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return quit_ || asked_ || targetsAsked_; });
        if (quit_) break;
        if (targetsAsked_) {
            targetsAsked_ = false;
            busy_ = true;
            hold.unlock();
            if (list)
                list->Refresh();
            else
                list = std::make_unique<Desktop::WindowList>(true, true);
            std::vector<Desktop::WindowList::Window> made = list->Items();
            hold.lock();
            targets_ = std::move(made);
            targetsFresh_ = true;
            busy_ = false;
            composed_.notify_all();
            if (!asked_) continue;
        }
        const Desktop::Rect area = area_;
        const QSize size = size_;
        const QRect shown = shown_;
        const ComposeSettings settings = settings_;
        QImage work = std::exchange(spare_, QImage());
        asked_ = false;
        busy_ = true;
        hold.unlock();
        composer.SetCaptureRect(area);
        composer.SetShownRect(shown);
        // A new frame is blank (the preview shows black where nothing was drawn yet): only the
        // part shown is ever written.
        if (work.size() != size || work.format() != QImage::Format_ARGB32_Premultiplied)
            work = BlankFrame(size);
        composer.Compose(work, settings, composer.PointerButtons(), Threads::TickCountMs());
        hold.lock();
        // A frame not taken is composed into again.
        if (!ready_.isNull() && spare_.isNull()) spare_ = std::exchange(ready_, QImage());
        ready_ = std::exchange(work, QImage());
        fresh_ = true;
        busy_ = false;
        composed_.notify_all();
    }
}
