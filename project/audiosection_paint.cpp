// The waveform of an audio section on the timeline, apart from the model so that programs
// that never draw link no painter.
#include "audiofile/canvas.h"
#include "project/audiosection.h"
#include "project/track.h"

#include <algorithm>

void AudioSection::PaintPeaks(QPainter& canvas) {
    const RectF r = GetContentRect();
    if (r.Width() <= 1) return;
    const int channels = std::max(channels_, 1);
    const double lane = r.Height() / channels;
    const TrackHeader* header = OwningTrack() ? OwningTrack()->Header() : nullptr;
    const double opacity = header ? header->Opacity() : 1.0;
    FillRectColor(canvas, QRectF(r.left, r.top, r.Width(), r.Height()), 0xFF000000, opacity);
    ReleaseFinishedScanner();
    if (!peaks_ && !StartScan()) return;
    const int scanned = ScannedBlocks();
    double b0 = TicksToSeconds(VisibleSourceStart()) / 0.01;
    const double b1 = TicksToSeconds(VisibleSourceEnd()) / 0.01;
    const double step = (b1 - b0) / r.Width();
    if (b0 < 0) b0 = 0;
    int64_t current = static_cast<int64_t>(b0);
    const PeakEntry* cache = peaks_.get();
    // One painter state for every column (a state per column costs more than its pixels).
    canvas.save();
    canvas.setOpacity(opacity);
    const bool smooth = canvas.testRenderHint(QPainter::Antialiasing);
    QColor colours[8];
    for (int i = 0; i < 8; ++i)
        colours[i] = QColor::fromRgba(WaveformColours[i]);
    for (double x = r.left; x < r.right && current < scanned; x += 1) {
        b0 += step;
        int64_t next = std::min<int64_t>(static_cast<int64_t>(b0), scanned);
        for (int i = 0; i < channels_; ++i) {
            float hi = cache[current * channels_ + i].max;
            float lo = cache[current * channels_ + i].min;
            for (int64_t b = current + 1; b < next; ++b) {
                hi = std::max(hi, cache[b * channels_ + i].max);
                lo = std::min(lo, cache[b * channels_ + i].min);
            }
            const double centre = i * lane + lane * 0.5;
            const double half = (lane - 4) * 0.5;
            double top = r.top + centre - half * hi;
            const double bottom = r.top + centre - half * lo;
            if (bottom - top < 1) {
                // A line thinner than a pixel row (a silent channel's 0.5 px) would cover no
                // pixel centre unsmoothed, and so show in some lanes and not in others: it is
                // drawn smoothed, over the rows it touches.
                top = bottom - 0.5;
                canvas.setRenderHint(QPainter::Antialiasing, true);
                canvas.fillRect(QRectF(x, top, 2, bottom - top), colours[i % 8]);
                canvas.setRenderHint(QPainter::Antialiasing, smooth);
                continue;
            }
            canvas.fillRect(QRectF(x, top, 2, bottom - top), colours[i % 8]);
        }
        current = next;
    }
    canvas.restore();
}
