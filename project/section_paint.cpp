// Drawing of sections on the timeline. Kept apart from the model so that a program that reads,
// edits and plays projects without drawing them links no painter.
#include "audiofile/canvas.h"
#include "project/audiosection.h"
#include "project/overlaysection.h"
#include "project/section.h"
#include "project/timeline.h"
#include "project/track.h"

#include <algorithm>
#include <cmath>

namespace {

double RowOpacity(const Section& section) {
    const Track* track = section.OwningTrack();
    const TrackHeader* header = track ? track->Header() : nullptr;
    return header ? header->Opacity() : 1.0;
}

void FillBlack(QPainter& canvas, const RectF& r, double opacity) {
    FillRectColor(canvas, QRectF(r.left, r.top, r.Width(), r.Height()), 0xFF000000, opacity);
}

} // namespace

void PaintSection(Section& section, QPainter& canvas) {
    if (auto* audio = dynamic_cast<AudioSection*>(&section)) {
        audio->PaintPeaks(canvas);
        return;
    }
    if (dynamic_cast<OverlaySection*>(&section)) {
        const RectF r = section.GetContentRect();
        if (r.Width() <= 1) return;
        FillBlack(canvas, r, RowOpacity(section));
        return;
    }
    if (section.Paint(canvas)) return;
    if (!section.Frame()) return;
    FillBlack(canvas, section.Frame()->ContentRect(), RowOpacity(section));
}

void Section::PaintGhost(QPainter& canvas, int rowOffset, Ticks timeOffset, int kind) const {
    if (!track_) return;
    const TrackHeader* header = track_->Header();
    const RectF content = header ? header->ContentRect() : RectF{};
    // Nothing of it in the view: nothing to draw (the clamped edges would meet at the view's side).
    const ViewRange& view = GetViewRange();
    if (start_ + timeOffset >= view.end || start_ + timeOffset + TimelineLength() <= view.start)
        return;
    const float left = TimeToXClamped(start_ + timeOffset) + content.left;
    // A section under a pixel wide still shows as a pixel's width, as its row draws it.
    const float right =
        std::max(TimeToXClamped(start_ + timeOffset + TimelineLength()) + content.left,
                 std::floor(left) + 1);
    const float top = static_cast<float>(TrackHeight) * static_cast<float>(rowOffset) +
                      track_->top + content.top + GhostOffset;
    const float bottom = top + content.Height();
    const uint32_t colour = kind == 1 ? 0xFFFF0000u : kind == 2 ? 0xFFFFA500u : 0xFF3030FFu;
    const QRectF rect(left, top, right - left, bottom - top);
    FrameRect(canvas, rect, 4, colour);
    FillRectColor(canvas, rect, colour, 0.5);
}
