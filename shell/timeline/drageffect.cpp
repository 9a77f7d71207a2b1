/*
 * Carries an effect from its tile to a section of the timeline. Compute is the centre: from a
 * pointer position it finds the section there, discards it if it cannot take this kind of effect,
 * and works out the time range to cover. HitTest, Paint and Drop each call it afresh, so Target,
 * RangeStart, RangeEnd and AtEnd hold the result of the latest call. Drop turns that range into
 * source seconds, has the section's list create the effect and adds it, then ends the drag.
 */
#include "shell/timeline/drageffect.h"

#include "effects/audioeffect.h"
#include "effects/bar/effecticon.h"
#include "effects/undo_effects.h"
#include "project/edits/points.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/mainform.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/timeline.h"
#include "videofx/videoeffect.h"

#include <QPainter>

namespace {

// Whether a section can take the tile's kind of effect.
const Fx::EffectList* EffectListFor(const Section* section, bool video) {
    if (!section) return nullptr;
    const Fx::EffectsInterface* effects = section->ConstEffects();
    if (video) return dynamic_cast<const VideoEffectsInterface*>(effects);
    return dynamic_cast<const AudioEffectsInterface*>(effects);
}

// The popup's coordinates of a screen rectangle.
QRectF ToPopup(const TDragForm* form, const QRectF& r) {
    return form ? r.translated(-form->ScreenLeft(), -form->ScreenTop()) : r;
}

} // namespace

// For a section that starts at 10 s, plays its source from 2 s and runs at speed 2, the timeline
// time 13 s gives 2 + 3 * 2 = 8 s.
double SourceSecondsAt(const Section& section, Ticks t) {
    return TicksToSeconds(section.From()) + TicksToSeconds(t - section.Start()) * section.Speed();
}

DragEffect::DragEffect(TEffectIcon& icon, QPointF grab, QPointF screen)
    : DragOverlay(MainForm), Icon(&icon), grab_(grab), video_(icon.IsVideo()),
      transition_(icon.IsTransition()) {
    grabX = float(screen.x());
    grabY = float(screen.y());
    tile_ = icon.grab().toImage();
    if (MainForm) {
        // The popup covers the main window but its bottom 27 px.
        const QPointF origin = MainForm->mapToGlobal(QPointF(0, 0));
        BoundsRect = QRectF(origin.x(), origin.y(), MainForm->width(), MainForm->height() - 27);
        if (form_) form_->resize(MainForm->width(), MainForm->height() - 27);
    }
    if (form_) form_->ShowAtDrag();
}

DragEffect* StartEffectDrag(TEffectIcon& icon, QPointF grab) {
    const QPointF screen = icon.Effect->mapToGlobal(grab);
    auto* drag = new DragEffect(icon, grab, screen);
    if (drag->Form()) drag->Form()->MoveTo(screen);
    return drag;
}

bool DragEffect::HitTest(QPointF point) {
    Compute(point, nullptr);
    // Away from sections the tile is shown as it looks now (its sample may still be easing back
    // to the still frame), taken here rather than while the popup paints.
    if (!Target && Icon) tile_ = Icon->grab().toImage();
    return Target != nullptr;
}

void DragEffect::Paint(QPainter& canvas, const QRectF&) {
    canvas.setRenderHint(QPainter::Antialiasing, true);
    Compute(DragMousePos(), &canvas);
}

void DragEffect::Compute(QPointF p, QPainter* canvas) {
    Section* hit = nullptr;
    HitTestTimeline(p, &hit);
    Target = EffectListFor(hit, video_) ? hit : nullptr;
    if (Target) {
        const Ticks start = Target->Start(), end = Target->End();
        if (!transition_) {
            RangeStart = start;
            RangeEnd = end;
        } else {
            // A transition covers the stretch from the pointer to the nearer end of the section,
            // at least a quarter of a second. On a section from 0 to 10 s, a pointer at 7 s gives
            // 7 to 10 and one at 9.9 s gives 9.75 to 10.
            const Ticks q = SecondsToTicks(0.25);
            const Ticks m = TimeAtScreenX(float(p.x()));
            AtEnd = start + Target->TimelineLength() / 2 < m;
            if (AtEnd) {
                RangeStart = m;
                RangeEnd = end;
                if (RangeEnd - RangeStart < q) RangeStart = RangeEnd - q;
            } else {
                RangeStart = start;
                RangeEnd = m;
                if (RangeEnd - RangeStart < q) RangeEnd = RangeStart + q;
            }
            const QRectF r = SectionScreenRect(Target->GetRow(), RangeStart, RangeEnd, true);
            // Has to run before the star is painted below, because it can still move one end of
            // the range.
            if (r.top() + r.height() * 0.5 > p.y()) FindCrossingSection(canvas, m);
        }
        if (canvas) {
            const QRectF r = SectionScreenRect(Target->GetRow(), RangeStart, RangeEnd, true);
            PaintStarGlyph(*canvas, ToPopup(form_, r));
        }
        return;
    }
    if (!canvas || tile_.isNull() || !form_) return;
    // The tile under the mouse as it was grabbed, faded.
    const QPointF at = QPointF(p.x() - form_->ScreenLeft(), p.y() - form_->ScreenTop()) - grab_;
    canvas->setOpacity(0.4);
    canvas->drawImage(QRectF(at, QSizeF(TEffectIcon::kWidth, TEffectIcon::kHeight)), tile_);
    canvas->setOpacity(1.0);
}

// Searches the tracks above, nearest first, and takes the first section that lies under m, spans
// the edge in question and can hold video effects. With Target from 0 to 10 s, another section
// from 8 to 15 s and the pointer at 9 s, RangeStart moves from 9 to 8, so the range is the 8 to 10
// s that both share. Without a match the range stays as Compute set it.
void DragEffect::FindCrossingSection(QPainter* canvas, Ticks m) {
    const Ticks t0 = Target->Start(), t1 = Target->End();
    const std::vector<::Track*>& tracks = TrackList();
    for (int n = Target->GetRow(); n >= 1; --n) {
        if (size_t(n - 1) >= tracks.size()) continue;
        Section* s = tracks[size_t(n - 1)]->SectionEndingAfter(m);
        if (!s || s->Start() > m) continue;
        const Ticks s0 = s->Start(), s1 = s->End();
        const bool crosses = AtEnd ? (s0 < t1 && t1 < s1) : (s0 < t0 && t0 < s1);
        if (!crosses || !EffectListFor(s, true)) continue;
        if (AtEnd)
            RangeStart = s0;
        else
            RangeEnd = s1;
        if (canvas) {
            const QRectF r = SectionScreenRect(s->GetRow(), RangeStart, RangeEnd, true);
            PaintDropArrowGlyph(*canvas, ToPopup(form_, r), AtEnd);
        }
        return;
    }
}

void DragEffect::Drop(QPointF point) {
    Compute(point, nullptr);
    const Fx::EffectList* list = EffectListFor(Target, video_);
    // Icon is a QPointer and turns null if the tile is destroyed during the drag. list is null
    // when there is no Target, so getting past this test also means Target can be dereferenced
    // below.
    if (!list || !Icon) {
        End();
        return;
    }
    const double start = SourceSecondsAt(*Target, RangeStart);
    const double finish = SourceSecondsAt(*Target, RangeEnd);
    std::unique_ptr<Fx::Effect> effect =
        list->CreateEffect(Icon->EffectName().toStdWString(), start, finish);
    // A name the factory cannot make changes nothing.
    if (!effect) {
        End();
        return;
    }
    // A plain effect ties its two ends to the two edges of the section; a transition ties both to
    // the edge it sits at.
    if (!transition_) {
        effect->AnchorStart = Fx::EdgeFromStart;
        effect->AnchorFinish = Fx::EdgeFromEnd;
    } else if (Param::Parameter* first = effect->GetParameter(0)) {
        // The transition runs 0 -> 100 into the section's end, 100 -> 0 out of its start.
        Edits::ShapeTransition(*first, start, finish, AtEnd ? 0 : 100, AtEnd ? 100 : 0);
        effect->AnchorStart = AtEnd ? Fx::EdgeFromEnd : Fx::EdgeFromStart;
        effect->AnchorFinish = AtEnd ? Fx::EdgeFromEnd : Fx::EdgeFromStart;
    }
    Fx::AddEffect(*Target, *list, std::move(effect));
    End();
}
