// The video effect editor's picture side: computing and painting the preview, the handles on
// it for positions and areas, and the colour scan.
#include "platform/ui/paintbox.h"
#include "project/section.h"
#include "videofx/layers.h"
#include "videofx/ui/previewrenderer.h"
#include "videofx/ui/selectionhandles.h"
#include "videofx/ui/videoeffectform.h"
#include "videofx/videoeffect.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Coordinates ----

double TVideoEffectForm::FractionToPreviewX(double f) const {
    // Fractions are measured from the middle of the picture: -0.5 is the left edge, 0 the centre,
    // 0.5 the right edge. On a control 400 pixels wide, 0.25 gives 300.
    return Preview->width() * (f + 0.5);
}
double TVideoEffectForm::FractionToPreviewY(double f) const {
    // The vertical fraction grows upwards while pixels grow downwards, hence the subtraction: 0.5
    // is the top edge (pixel 0), -0.5 the bottom.
    return Preview->height() * (0.5 - f);
}
double TVideoEffectForm::PreviewXToFraction(double x) const {
    return Preview->width() > 0 ? x / Preview->width() - 0.5 : 0.0;
}
double TVideoEffectForm::PreviewYToFraction(double y) const {
    return Preview->height() > 0 ? 0.5 - y / Preview->height() : 0.0;
}

namespace {

// A value for a parameter, kept within its limits (a handle may be dragged off the picture).
double Limited(Param::Parameter* p, double v) {
    // Limits count only when the minimum is below the maximum; a parameter with equal or reversed
    // limits takes the value unchanged. The test also keeps std::clamp within its precondition.
    const double a = p->GetNumber(Param::InfoMinimum), b = p->GetNumber(Param::InfoMaximum);
    if (a < b) v = std::clamp(v, a, b);
    return v;
}

} // namespace

// ---- The picture ----

void TVideoEffectForm::ResetPreviewEffects() {
    std::vector<VideoEffect*> effects;
    for (auto& e : EffectList)
        if (auto* v = dynamic_cast<VideoEffect*>(e.get())) effects.push_back(v);
    Renderer->ResetEffects(effects);
}

// Returns false when there is nothing to draw or nothing new to ask for. Editing time and control
// size are captured in the job here, on the calling thread.
bool TVideoEffectForm::RequestPreview() {
    if (!SourceVideo || Preview->width() <= 0 || Preview->height() <= 0) return false;
    const double t = EditingTime();
    // The time is compared exactly, so an edit made without moving the time gets through only by
    // PreviewDirty.
    if (t == LastFrameTime && !PreviewDirty) return false;
    PreviewDirty = false;
    LastFrameTime = t;
    PreviewJob job;
    job.time = t;
    job.instant = EditedSection ? TimelineInstantOf(*EditedSection, t) : 0;
    job.original = Original->isChecked();
    // Two frame periods before the wanted time: at 25 pictures a second and t = 2, this is 1.92.
    job.rewind = t - 2 / PreviewFrameRate();
    job.size = Preview->size();
    if (t == 0) ResetPreviewEffects();
    // The preview shows an effect half a frame period before and after its window.
    const double half = 0.5 / PreviewFrameRate();
    // List order is kept in the job. At 25 pictures a second `half` is 0.02, so an effect starting
    // at 1.0 is included from t = 0.98. The job holds plain pointers into EffectList, so the
    // effects must outlive the renderer's work on it.
    for (auto& e : EffectList) {
        auto* v = dynamic_cast<VideoEffect*>(e.get());
        if (v && v->Enabled && t + half >= v->Start() && t - half <= v->Finish())
            job.effects.push_back(v);
    }
    Renderer->Submit(std::move(job));
    return true;
}

// The synchronous form of RequestPreview: it blocks until the renderer is idle and then takes the
// picture itself, without relying on the renderer's event being delivered.
bool TVideoEffectForm::RenderPreview() {
    if (!RequestPreview()) return false;
    Renderer->WaitIdle();
    PreviewFinished();
    return true;
}

void TVideoEffectForm::PreviewFinished() {
    if (!Renderer->Take(PreviewPicture)) return;
    // A negative clock marks a play whose first picture is still due; starting it here keeps the
    // time spent on that picture out of the play's timing.
    if (PlayClock < 0) PlayClock = Now();
    ++Renders;
    // A picture taken during a paint neither schedules another repaint nor drives the play
    // onwards.
    if (painting_) return;
    Preview->update();
    // While playing, the next picture is asked for once this one is in and a frame period has
    // passed since the last step, so the renderer does not wait for the play timer's turn.
    if (!TimerPreview->isActive() || WaitForPictures) return;
    // The rest of the current frame period: at 25 pictures a second, with 0.015 s gone since the
    // last step, 0.025 s remain and the timer below gets 25 ms.
    const double wait = 1 / PreviewFrameRate() - (Now() - PlayClock);
    if (wait <= 0) {
        // The play step comes before the request, because RequestPreview reads the editing time
        // and refuses one it has already asked for.
        PreviewTick();
        RequestPreview();
        return;
    }
    // Rounding up keeps the step from coming before the period is over. Play may stop during the
    // wait, so the callback checks the timer again; passing `this` as context drops the callback
    // if the form is destroyed.
    QTimer::singleShot(static_cast<int>(std::ceil(wait * 1000)), Qt::PreciseTimer, this, [this] {
        if (!TimerPreview->isActive()) return;
        PreviewTick();
        RequestPreview();
    });
}

void TVideoEffectForm::PreviewResize() {
    PreviewGrid->setGeometry(Preview->rect());
    // Handles are held in pixels, so a new control size means working them out again from the
    // parameters' fractions.
    PlaceOverlay();
    LastFrameTime = -1;
    InvalidatePreview();
}

// ---- Handles ----

void TVideoEffectForm::PlaceOverlay() {
    if (!CurrentEffect) return;
    const double t = EditingTime();
    if (t < SectionFrom() || t > SectionTo()) {
        PreviewPoint->hide();
        PreviewRectangle->hide();
        return;
    }
    Param::Parameter** e = OverlayParameters.data();
    if (OverlayKind == OverlayPoint && e[0] && e[1]) {
        PreviewPoint->SetPosition(
            QPointF(FractionToPreviewX(e[0]->ValueAt(t)), FractionToPreviewY(e[1]->ValueAt(t))));
        PreviewPoint->show();
        PreviewPoint->raise();
    } else if ((OverlayKind == OverlayEdges || OverlayKind == OverlayViewport) && e[0] && e[1] &&
               e[2] && e[3]) {
        const double a = e[0]->ValueAt(t), b = e[1]->ValueAt(t), c = e[2]->ValueAt(t),
                     d = e[3]->ValueAt(t);
        const double m = PreviewRectangle->MinimumSize;
        double x = FractionToPreviewX(a), y = FractionToPreviewY(b), w, h;
        // Edges hold left, top, right and bottom; a viewport holds its centre and its size as a
        // share of the control. On a width of 400, edges -0.25 and 0.25 give x = 100, w = 200, and
        // so does a viewport with centre 0 and width 0.5.
        if (OverlayKind == OverlayEdges) {
            w = FractionToPreviewX(c) - x;
            h = FractionToPreviewY(d) - y;
        } else {
            w = c * Preview->width();
            h = d * Preview->height();
            x -= w / 2;
            y -= h / 2;
        }
        // The minimum applies to the handle only, so that a tiny area can still be grasped; the
        // parameters keep their values.
        PreviewRectangle->SetRect(QRectF(x, y, std::max(w, m), std::max(h, m)));
        PreviewRectangle->show();
        PreviewRectangle->raise();
    }
}

// The inverse of PlaceOverlay for the point: the handle's pixels become fractions and are written
// to the two parameters, unless the editing time is outside the section.
void TVideoEffectForm::PreviewPointTrack() {
    const double t = EditingTime();
    if (t < SectionFrom() || t > SectionTo()) return;
    Param::Parameter* x = OverlayParameters[0];
    Param::Parameter* y = OverlayParameters[1];
    if (OverlayKind != OverlayPoint || !x || !y) return;
    const QPointF at = PreviewPoint->Position();
    SetParameterValue(Limited(x, PreviewXToFraction(at.x())), x, ValueFromMove);
    SetParameterValue(Limited(y, PreviewYToFraction(at.y())), y, ValueFromMove);
    Changed = true;
    SelectPresetName(L"");
}

void TVideoEffectForm::PreviewRectangleTrack() {
    const double t = EditingTime();
    if (t < SectionFrom() || t > SectionTo()) return;
    if (OverlayKind != OverlayEdges && OverlayKind != OverlayViewport) return;
    for (Param::Parameter* p : OverlayParameters)
        if (!p) return;
    const double PW = Preview->width(), PH = Preview->height();
    const QRectF r = PreviewRectangle->Rect();
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    // Cutting off the overhang leaves the opposite edge in place: x = -30 with w = 100 becomes x =
    // 0 with w = 70.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > PW) w = PW - x;
    if (y + h > PH) h = PH - y;
    // The handle gets the clipped rectangle back, so it shows the same area that the values below
    // are computed from.
    PreviewRectangle->SetRect(QRectF(x, y, w, h));
    double values[4];
    if (OverlayKind == OverlayViewport) {
        values[0] = PreviewXToFraction(x + w / 2);
        values[1] = PreviewYToFraction(y + h / 2);
        values[2] = w / PW;
        values[3] = h / PH;
    } else {
        values[0] = PreviewXToFraction(x);
        values[1] = PreviewYToFraction(y);
        values[2] = PreviewXToFraction(x + w);
        values[3] = PreviewYToFraction(y + h);
    }
    for (int i = 0; i < 4; ++i)
        SetParameterValue(Limited(OverlayParameters[i], values[i]), OverlayParameters[i],
                          ValueFromMove);
    GraphBorder->update();
    Changed = true;
    SelectPresetName(L"");
}

// ---- Mouse on the preview: the colour scan ----

namespace {

bool IsScanParameter(Param::Parameter* p) {
    return p && (p->TypeName() == L"Colour" || dynamic_cast<ParameterHue*>(p));
}

} // namespace

// A press on the picture starts a colour scan while a colour or hue is the selected setting,
// and does nothing else: the position handle moves only when it is dragged itself.
void TVideoEffectForm::PreviewMouseDown(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!IsScanParameter(CurrentParameter)) return;
    Scanning = true;
    // The extremes start reversed so that the first sample sets both; alpha stays at 255
    // throughout. Hues of 0 mean that none has been sampled yet.
    ScanMin = {255, 255, 255, 255};
    ScanMax = {0, 0, 0, 255};
    HueMin = HueMax = 0;
    ScanAt(event->position());
    ColourScan->show();
    ColourScan->raise();
    // The panel is disabled and fainter while the drag collects samples; releasing the left button
    // enables its swatches.
    ColourScan->setEnabled(false);
    if (auto* o = qobject_cast<QGraphicsOpacityEffect*>(ColourScan->graphicsEffect()))
        o->setOpacity(0.5);
}

void TVideoEffectForm::PreviewMouseMove(QMouseEvent* event) {
    if (Scanning) ScanAt(event->position());
}

void TVideoEffectForm::PreviewMouseUp(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && Scanning) {
        ColourScan->setEnabled(true);
        if (auto* o = qobject_cast<QGraphicsOpacityEffect*>(ColourScan->graphicsEffect()))
            o->setOpacity(0.75);
    }
    Scanning = false;
}

void TVideoEffectForm::ScanAt(QPointF at) {
    const double PW = Preview->width(), PH = Preview->height();
    if (!PreviewPicture.isNull() && PW > 0 && PH > 0) {
        // The picture may have another size than the control, and the mouse may be outside
        // it: the read stays inside the picture.
        const int w = PreviewPicture.width(), h = PreviewPicture.height();
        // Scales from control to picture: with a picture 1920 wide on a control 480 wide, x = 100
        // reads column 400.
        const int px = std::clamp(static_cast<int>(std::trunc(w * at.x() / PW)), 0, w - 1);
        const int py = std::clamp(static_cast<int>(std::trunc(h * at.y() / PH)), 0, h - 1);
        // Reading the line as QRgb requires PreviewPicture to have a format of 32 bits per pixel.
        const QRgb pixel = reinterpret_cast<const QRgb*>(PreviewPicture.constScanLine(py))[px];
        // A fully transparent pixel adds nothing to the scan, and the swatches stay as they were.
        if (qAlpha(pixel) == 0) return;
        const int bytes[4] = {qBlue(pixel), qGreen(pixel), qRed(pixel), 255};
        for (int i = 0; i < 4; ++i) {
            ScanMin[i] = std::min(ScanMin[i], bytes[i]);
            ScanMax[i] = std::max(ScanMax[i], bytes[i]);
            // The middle lies between the extremes and is not a mean of the samples: 10, 20 and
            // 200 give 105.
            ScanMid[i] = (ScanMin[i] + ScanMax[i]) / 2;
        }
        // Greys have no hue and are left out. The first hue found replaces the 0 in HueMin, which
        // would otherwise remain the minimum.
        if (bytes[0] != bytes[1] || bytes[0] != bytes[2]) {
            const double hue = QColor(bytes[2], bytes[1], bytes[0]).hslHueF();
            if (hue > 0) {
                HueMax = std::max(HueMax, hue);
                HueMin = HueMin == 0 ? hue : std::min(HueMin, hue);
            }
        }
    }
    ShowScan();
}

void TVideoEffectForm::SetSwatch(QToolButton* swatch, unsigned argb) {
    // CSClick reads the colour back from this property, so it must carry the full value; the style
    // sheet shows it without alpha.
    swatch->setProperty("argb", argb);
    const QColor c = QColor::fromRgba(argb);
    swatch->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: 1px solid #404040; }")
            .arg(c.name(QColor::HexRgb)));
    swatch->setAccessibleDescription(c.name(QColor::HexArgb));
}

void TVideoEffectForm::ShowScan() {
    // Packs the B, G, R, A order of the scan arrays into 0xAARRGGBB: 16, 32, 48, 255 becomes
    // 0xFF302010.
    auto argb = [](const std::array<int, 4>& b) {
        return static_cast<unsigned>(b[3]) << 24 | static_cast<unsigned>(b[2]) << 16 |
               static_cast<unsigned>(b[1]) << 8 | static_cast<unsigned>(b[0]);
    };
    SetSwatch(CSMax, argb(ScanMax));
    SetSwatch(CSAvg, argb(ScanMid));
    SetSwatch(CSMin, argb(ScanMin));
    if (HueMax != 0 || HueMin != 0) {
        auto hsl = [](double h) {
            return QColor::fromHslF(std::clamp(h, 0.0, 1.0), 1.0, 0.5).rgba();
        };
        double low = 0, high = 0;
        // For hues from 0.1 to 0.3, low is 0.2 and high is 0.7, on the opposite side of the
        // circle.
        HueMiddles(HueMin, HueMax, low, high);
        SetSwatch(CSHMax, hsl(HueMax));
        SetSwatch(CSHAvgLo, hsl(low));
        SetSwatch(CSHAvgHi, hsl(high));
        SetSwatch(CSHMin, hsl(HueMin));
    } else {
        for (QToolButton* s : {CSHMax, CSHAvgLo, CSHAvgHi, CSHMin})
            SetSwatch(s, 0xFF000000u);
    }
}

void TVideoEffectForm::CSClick(QToolButton* swatch) {
    Param::Parameter* p = CurrentParameter;
    if (!swatch || !IsScanParameter(p)) return;
    const unsigned argb = swatch->property("argb").toUInt();
    // A colour parameter stores the whole ARGB number, which a double holds exactly; a hue
    // parameter gets the hue recomputed from the swatch's colour.
    const double value =
        p->TypeName() == L"Colour" ? static_cast<double>(argb) : QColor::fromRgba(argb).hslHueF();
    // Qt reports -1 as the hue of a colour without one, such as the black swatches of a scan
    // without hues; it is stored as 0.
    SetParameterValue(std::max(value, 0.0), p, 0);
    Changed = true;
    SelectPresetName(L"");
}

void TVideoEffectForm::CSCloseClick() {
    ColourScan->hide();
}
