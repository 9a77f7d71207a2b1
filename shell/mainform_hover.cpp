// Tool bar hover previews: while the pointer rests on an editing, playing or adding button,
// the picture layer over the track area shows what the button would act on (the selected
// sections with the command's mark, where playback would start, where a file would go).
// Leaving the button clears the picture.
#include "playback/render.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/overlays.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/timeline.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Painter = std::function<void(QPainter&, const QRectF&, float markerX)>;

// The picture layer lies over the whole track area, the headers' column included: its origin
// is the track area's top-left corner, where a row's section rectangle is measured from.
QRectF SectionRect(const Section& s) {
    const Track* t = s.OwningTrack();
    if (!t) return {};
    return SectionScreenRect(t->row, s.Start(), s.End(), false);
}

// The rectangle the play and stop marks are laid out in: the whole track view (ruler, rows and
// time scroll bar) with its top-left corner at the track area's. The picture shows the part of
// it that lies over the track area, so the marks' centre line lies half the ruler's and the
// scroll bar's height below the track area's middle.
QRectF MarkArea(const TCMMainForm& form) {
    const QWidget* view = form.TrackView;
    const float w = view ? float(view->width()) : 0.0f, h = view ? float(view->height()) : 0.0f;
    return {0.0, 0.0, w, h};
}

// The edit marker's x in the picture.
float MarkerX() {
    return TimeToXClamped(GetCursorRange().start) + HeaderWidth();
}

bool Prepare(TCMMainForm& form) {
    TImageOverlayForm* overlay = form.ImageOverlayForm;
    if (!overlay) return false;
    form.PlaceOverlays();
    overlay->ResetBuffer();
    overlay->show();
    overlay->raise();
    return !overlay->Buffer.isNull();
}

void Done(TCMMainForm& form) {
    if (form.ImageOverlayForm) form.ImageOverlayForm->update();
}

// Marks every selected section in sight with the command's glyph. The split and trim glyphs
// draw only where the edit marker lies strictly inside the section, so a section the command
// leaves alone stays clear.
void PreviewOnSelection(TCMMainForm& form, const Painter& paint) {
    if (form.PlayRender && form.PlayRender->IsVideoRunning()) return;
    if (!Prepare(form)) return;
    QPainter p(&form.ImageOverlayForm->Buffer);
    p.setRenderHint(QPainter::Antialiasing);
    const float marker = MarkerX();
    // Only a section whose frame shows, at least a pixel wide, gets a mark.
    for (const Section* s : SelectionList()) {
        if (!s->IsVisible()) continue;
        const QRectF r = SectionRect(*s);
        if (r.width() < 1) continue;
        paint(p, r, marker);
    }
    p.end();
    Done(form);
}

// A box painter of the timeline's glyphs over a section's rectangle.
Painter Hint(HintPainter hint) {
    return [hint](QPainter& p, const QRectF& r, float marker) {
        hint(p, float(r.left()), float(r.top()), float(r.right()), float(r.bottom()), marker);
    };
}

void PaintTriangle(QPainter& p, float x0, float cy) {
    QPainterPath path;
    path.moveTo(x0 - 99, cy - 100);
    path.lineTo(x0 + 101, cy);
    path.lineTo(x0 - 99, cy + 100);
    path.closeSubpath();
    p.fillPath(path, QColor::fromRgba(0x7000FF00));
    p.setPen(QPen(QColor::fromRgba(0xB000FF00), 3));
    p.drawPath(path);
}

// Where a play button starts: the start of the time area, the edit marker or the elapsed time.
enum class PlayStart { Area, Marker, Elapsed };

void PlayPreview(TCMMainForm& form, PlayStart kind) {
    if (!Prepare(form)) return;
    QImage& buffer = form.ImageOverlayForm->Buffer;
    QPainter p(&buffer);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = MarkArea(form);
    const float h = float(area.height()), cy = float(area.top()) + h * 0.5f;
    const float header = HeaderWidth();
    float x0 = header + 100;
    if (kind != PlayStart::Area) {
        const Ticks t = kind == PlayStart::Marker ? GetCursorRange().start : form.ElapsedPosition;
        const ViewRange& v = GetViewRange();
        const float left = header + v.left, right = header + v.right;
        float x = TimeToX(t) + header;
        if (x < left || x > right) x = left + (right - left) * 0.5f;
        p.fillRect(QRectF(x - 3, area.top(), 6, h),
                   QColor::fromRgba(kind == PlayStart::Marker ? 0xB000FFFF : 0xB000FF00));
        x0 = x + 100;
    }
    PaintTriangle(p, x0, cy);
    p.end();
    Done(form);
}

void StopPreview(TCMMainForm& form) {
    if (!Prepare(form)) return;
    QImage& buffer = form.ImageOverlayForm->Buffer;
    QPainter p(&buffer);
    // The square's centre lies at half of (time area width + 100) from the track area's left
    // edge.
    const QRectF area = MarkArea(form);
    const float w = float(area.right() - (area.left() + HeaderWidth()));
    const float h = float(area.height());
    const float cx = (w + 100) * 0.5f, cy = float(area.top()) + h * 0.5f;
    const QRectF square(cx - 100, cy - 100, 200, 200);
    p.fillRect(square, QColor::fromRgba(0x700000FF));
    p.setPen(QPen(QColor::fromRgba(0xB00000FF), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(square);
    p.end();
    Done(form);
}

// The kinds of the add buttons, in the order of their glyphs.
enum class AddKind { Audio = 1, Video, Image, Caption };

// Where a file of the kind would be added (a video's sound on the next row).
void AddFilePreview(TCMMainForm& form, AddKind kind) {
    if (form.PlayRender && form.PlayRender->IsVideoRunning()) return;
    Track* track = SelectedTrack();
    if (!track || !Prepare(form)) return;
    QImage& buffer = form.ImageOverlayForm->Buffer;
    QPainter p(&buffer);
    p.setRenderHint(QPainter::Antialiasing);
    const Ticks marker = GetCursorRange().start;
    auto mark = [&](int row, AddKind glyphKind) {
        const QRectF at = SectionScreenRect(row, marker, marker + 1, false);
        const float h = float(at.height()), top = float(at.top());
        float left = float(at.left());
        const float width = float(form.TrackBox->viewport()->width());
        QPainterPath arrow;
        if (left + 50 > width) {
            left = width - 50 - h * 0.5f;
            const float ax = left + 47, ay = top + h * 0.5f - 2, s = h * 0.25f;
            arrow.moveTo(ax, ay - s);
            arrow.lineTo(ax + s, ay);
            arrow.lineTo(ax, ay + s);
            arrow.closeSubpath();
        } else if (marker < GetViewRange().start) {
            left = left + h * 0.5f;
            const float ax = left, ay = top + h * 0.5f, s = h * 0.25f;
            arrow.moveTo(ax, ay - s);
            arrow.lineTo(ax - s, ay);
            arrow.lineTo(ax, ay + s);
            arrow.closeSubpath();
        }
        if (!arrow.isEmpty()) {
            p.fillPath(arrow, QColor::fromRgba(0xC0008000));
            p.setPen(QPen(QColor::fromRgba(0xC000FF00), 2));
            p.drawPath(arrow);
        }
        const QRectF r(left, top, 100, h);
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor::fromRgba(0xFF00FF00));
        g.setColorAt(1, Qt::black);
        p.fillRect(r, g);
        const AddGlyph glyph = AddGlyphOf(int(glyphKind));
        QFont f = p.font();
        f.setFamilies(glyph.families);
        f.setPixelSize(std::max(1, int(h * 0.5f)));
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(r.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, glyph.text);
    };
    mark(track->row, kind);
    // A video's sound goes on the next row (a new track when there is none yet).
    if (kind == AddKind::Video) mark(track->row + 1, AddKind::Audio);
    p.end();
    Done(form);
}

class HoverWatcher : public QObject {
public:
    HoverWatcher(TCMMainForm& form, std::function<void()> enter)
        : QObject(&form), form_(form), enter_(std::move(enter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) {
            auto* b = qobject_cast<QToolButton*>(watched);
            if (enter_ && b && b->isEnabled()) enter_();
        } else if (event->type() == QEvent::Leave) {
            LeaveOverlay(form_);
        }
        return false;
    }

private:
    TCMMainForm& form_;
    std::function<void()> enter_;
};

} // namespace

AddGlyph AddGlyphOf(int kind) {
    if (kind == int(AddKind::Caption)) return {QStringLiteral("A"), {QStringLiteral("Arial")}};
    const size_t i = size_t(std::clamp(kind, 1, 3) - 1);
    static const bool dingbats = QFontDatabase::families().contains(QStringLiteral("Webdings"));
    if (dingbats) {
        static constexpr char16_t kCodes[] = {0x00AF, 0x00B7, 0x00B5};
        return {QString(QChar(kCodes[i])), {QStringLiteral("Webdings")}};
    }
    static constexpr char32_t kPictures[] = {0x1F39C, 0x1F3AC, 0x1F4F7};
    return {QString::fromUcs4(&kPictures[i], 1), {QStringLiteral("Symbola")}};
}

void LeaveOverlay(TCMMainForm& form) {
    TImageOverlayForm* overlay = form.ImageOverlayForm;
    if (!overlay || overlay->Buffer.isNull()) return;
    overlay->Buffer.fill(Qt::transparent);
    overlay->hide();
}

void InstallHoverPreviews(TCMMainForm& form) {
    const std::pair<const char*, std::function<void()>> table[] = {
        {"ButtonDelete", [&form] { PreviewOnSelection(form, Hint(PaintCrossBox)); }},
        {"ButtonCopy", [&form] { PreviewOnSelection(form, Hint(PaintCopyHint)); }},
        {"ButtonCut", [&form] { PreviewOnSelection(form, Hint(PaintCutHint)); }},
        {"ButtonPaste", nullptr},
        {"ButtonSplit", [&form] { PreviewOnSelection(form, Hint(PaintSplitHint)); }},
        {"ButtonTrimLeft", [&form] { PreviewOnSelection(form, Hint(PaintTrimLeftHint)); }},
        {"ButtonTrimRight", [&form] { PreviewOnSelection(form, Hint(PaintTrimRightHint)); }},
        {"ButtonAddEffect",
         [&form] {
             if (SelectionList().size() < 2)
                 PreviewOnSelection(
                     form, [](QPainter& p, const QRectF& r, float) { PaintStarGlyph(p, r); });
         }},
        {"ButtonPlayAll", [&form] { PlayPreview(form, PlayStart::Area); }},
        {"ButtonPlayFromMarker", [&form] { PlayPreview(form, PlayStart::Marker); }},
        {"ButtonPlayResume", [&form] { PlayPreview(form, PlayStart::Elapsed); }},
        {"ButtonStop", [&form] { StopPreview(form); }},
        {"ButtonAddAudio", [&form] { AddFilePreview(form, AddKind::Audio); }},
        {"ButtonAddVideo", [&form] { AddFilePreview(form, AddKind::Video); }},
        {"ButtonAddImage", [&form] { AddFilePreview(form, AddKind::Image); }},
        {"ButtonAddCaption", [&form] { AddFilePreview(form, AddKind::Caption); }},
        {"ButtonZoomIn", nullptr},
        {"ButtonZoomOut", nullptr},
        {"ButtonViewAll", nullptr},
    };
    if (!form.ToolBar) return;
    for (const auto& [name, enter] : table)
        if (auto* b = form.ToolBar->findChild<QToolButton*>(QString::fromLatin1(name)))
            b->installEventFilter(new HoverWatcher(form, enter));
}
