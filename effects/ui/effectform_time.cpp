// The effect editor's editing time and the selected effect's window: the Time box and time bar,
// the Start and Finish boxes with their anchors, the range bar with its drags and menu, and the
// preview jumps.
#include "audiofile/timetext.h"
#include "effects/ui/effectform.h"
#include "platform/base/rounding.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/widgetkit.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The entry order is part of the data: StartAnchorChange and FinishAnchorChange store the box's
// index in the effect, so None is 0, From is 1 and To is 2. Adding an entry anywhere but at the
// end changes what stored indexes mean.
QComboBox* MakeAnchorBox(QWidget* parent, const char* name, const QString& accessible) {
    auto* box = MakeComboBox(parent, name,
                             {QStringLiteral("None"), QStringLiteral("From"), QStringLiteral("To")},
                             accessible);
    box->setFixedWidth(70);
    // The row shows no caption for the box: a hidden label, which a screen reader follows,
    // names it.
    MakeLabel(parent, nullptr, accessible, box)->hide();
    return box;
}

} // namespace

// Maps t0..t1 linearly over the width of the bounds and draws 5 px ticks on the bottom edge, each
// with its label just to the right. The test is written as not greater than zero so that a NaN
// span is refused along with an empty or reversed one. Font and pen are changed between save and
// restore, so the caller's painter settings survive.
void PaintTimeAxis(QPainter& canvas, const QRectF& bounds, double t0, double t1, QColor colour) {
    const double span = t1 - t0;
    if (!(span > 0) || bounds.width() < 2) return;
    canvas.save();
    QFont font = canvas.font();
    font.setPixelSize(10);
    canvas.setFont(font);
    const QFontMetricsF metrics(font);
    // The smallest step of 1, 2, 5 x 10^k whose labels fit side by side.
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) * 0.6 + 12;
    // At least one label is assumed, so that a bar narrower than a label still gets a usable step.
    const double maxLabels = std::max(1.0, bounds.width() / labelWidth);
    // Starts from the power of ten at or below the ideal spacing and lets the loop enlarge it.
    // With a span of 60 s and room for 8 labels the ideal is 7.5, so the step starts at 1; factors
    // 1, 2 and 5 would give 60, 30 and 12 labels, and factor 10 gives 6, so the step is 10 s.
    double step = std::pow(10.0, std::floor(std::log10(span / maxLabels)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (span / (step * m) <= maxLabels) {
            step *= m;
            break;
        }
    // Just enough decimals to tell neighbouring labels apart: a step of 0.5 needs 1, a step of
    // 0.05 needs 2 (1.3 rounded up). More than 3 are never asked for.
    const int decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step))));
    canvas.setPen(QPen(colour, 1));
    // The first multiple of the step at or after t0: with t0 = 12 and a step of 5 it is 15. The
    // tiny subtraction keeps a tick that falls on t0 itself when the division lands a hair above a
    // whole number.
    const double first = std::ceil(t0 / step - 1e-9) * step;
    // Each time is computed from the index and not by repeated adding, so rounding errors do not
    // build up along the axis. The fixed limit ends the loop even if the step is too small to
    // advance the time, and the tolerance in the break keeps a tick that falls on t1.
    for (int i = 0; i < 10000; ++i) {
        const double t = first + i * step;
        if (t > t1 + step * 1e-6) break;
        const double x = bounds.left() + (t - t0) / span * bounds.width();
        canvas.drawLine(QPointF(x, bounds.bottom() - 5), QPointF(x, bounds.bottom()));
        const QString label = QString::fromStdWString(TimeToText(t, -decimals, 4));
        canvas.drawText(QPointF(x + 2, bounds.bottom() - 3), label);
    }
    canvas.restore();
}

// The parent must already have a QVBoxLayout, to which the row, the time bar and the range bar are
// added from top to bottom. The other methods here use these widgets without checking them, so
// this has to run before any of them. The boxes' and bar's change handlers are attached last, once
// every widget they touch exists.
void TEffectForm::BuildTimeArea(QWidget* parent) {
    auto* column = qobject_cast<QVBoxLayout*>(parent->layout());
    TimeArea = new QWidget(parent);
    TimeArea->setObjectName(QStringLiteral("TimeArea"));
    TimeArea->setFixedHeight(30);
    auto* row = new QHBoxLayout(TimeArea);
    row->setContentsMargins(0, 0, 0, 5);
    // Close-set, so the row fits the audio editor's 673 px; the anchor boxes stand 5 px off
    // the boxes they belong to.
    row->setSpacing(2);
    Start = new TFloatSpinBox(TimeArea);
    Start->setObjectName(QStringLiteral("Start"));
    Start->setAccessibleName(QStringLiteral("Start"));
    Start->setFixedWidth(100);
    StartAnchor = MakeAnchorBox(TimeArea, "StartAnchor", QStringLiteral("Start anchor"));
    LabelStart = new QLabel(QStringLiteral(":Start"), TimeArea);
    LabelStart->setObjectName(QStringLiteral("LabelStart"));
    LabelStart->setBuddy(Start);
    // The caption reads after the box; a reader names the box by its label: "Start".
    LabelStart->setAccessibleName(QStringLiteral("Start"));
    row->addWidget(Start);
    row->addSpacing(3);
    row->addWidget(StartAnchor);
    row->addWidget(LabelStart);
    row->addStretch(1);
    TimeLabel = new QLabel(QStringLiteral("Time:"), TimeArea);
    TimeLabel->setObjectName(QStringLiteral("TimeLabel"));
    Time = new TFloatSpinBox(TimeArea);
    Time->setObjectName(QStringLiteral("Time"));
    Time->setAccessibleName(QStringLiteral("Time"));
    Time->setFixedWidth(100);
    TimeLabel->setBuddy(Time);
    FileTime = new QLabel(QStringLiteral("HH:MM:SS.TTT"), TimeArea);
    FileTime->setObjectName(QStringLiteral("FileTime"));
    // 83 px, or wider where the font in use needs it for the placeholder and any time.
    FileTime->setFixedWidth(
        std::max(83, FileTime->fontMetrics().horizontalAdvance(FileTime->text()) + 4));
    row->addWidget(TimeLabel);
    row->addWidget(Time);
    row->addWidget(FileTime);
    row->addStretch(1);
    LabelFinish = new QLabel(QStringLiteral("Finish:"), TimeArea);
    LabelFinish->setObjectName(QStringLiteral("LabelFinish"));
    FinishAnchor = MakeAnchorBox(TimeArea, "FinishAnchor", QStringLiteral("Finish anchor"));
    Finish = new TFloatSpinBox(TimeArea);
    Finish->setObjectName(QStringLiteral("Finish"));
    Finish->setAccessibleName(QStringLiteral("Finish"));
    Finish->setFixedWidth(100);
    LabelFinish->setBuddy(Finish);
    row->addWidget(LabelFinish);
    row->addWidget(FinishAnchor);
    row->addSpacing(3);
    row->addWidget(Finish);
    column->addWidget(TimeArea);

    TimeBar = new TFloatTrackBar(parent);
    TimeBar->setObjectName(QStringLiteral("TimeBar"));
    TimeBar->setAccessibleName(QStringLiteral("Time bar"));
    TimeBar->setFixedHeight(20);
    column->addWidget(TimeBar);

    TimeRange = new TPaintBox(parent);
    TimeRange->setObjectName(QStringLiteral("TimeRange"));
    TimeRange->setAccessibleName(QStringLiteral("Effect range"));
    TimeRange->setFixedHeight(32);
    TimeRange->setContextMenuPolicy(Qt::CustomContextMenu);
    TimeRange->setMouseTracking(true); // the cursor over the window's edge handles
    TimeRange->onPaint = [this](QPainter& p) { TimeRangePaint(p); };
    TimeRange->onMouseDown = [this](QMouseEvent* e) { RangeMouseDown(e); };
    TimeRange->onMouseMove = [this](QMouseEvent* e) { RangeMouseMove(e); };
    // Only the three drags that belong to the range bar end here; any other value of DragTarget is
    // left as it is.
    TimeRange->onMouseUp = [this](QMouseEvent*) {
        if (DragTarget == Drag::Left || DragTarget == Drag::Right || DragTarget == Drag::Range)
            DragTarget = Drag::None;
    };
    // The window's position is cached in pixels, so a new width makes it stale until it is
    // computed again.
    TimeRange->onResize = [this] { PlaceRangeBar(); };
    column->addSpacing(1);
    column->addWidget(TimeRange);

    MenuRange = new QMenu(this);
    MenuRange->setObjectName(QStringLiteral("MenuRange"));
    connect(MenuRange->addAction(QStringLiteral("Copy Range")), &QAction::triggered, this,
            [this] { RangeCopy(); });
    connect(MenuRange->addAction(QStringLiteral("Paste Range")), &QAction::triggered, this,
            [this] { RangePaste(); });
    connect(MenuRange->addAction(QStringLiteral("Full Range")), &QAction::triggered, this,
            [this] { RangeSet(0); });
    connect(MenuRange->addAction(QStringLiteral("First Second")), &QAction::triggered, this,
            [this] { RangeSet(1); });
    connect(MenuRange->addAction(QStringLiteral("Last Second")), &QAction::triggered, this,
            [this] { RangeSet(2); });
    connect(TimeRange, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { MenuRange->popup(TimeRange->mapToGlobal(p)); });

    Time->onChange = [this] { TimeBoxChange(); };
    TimeBar->onChange = [this] { TimeBarChange(); };
    Start->onChange = [this] { StartChange(); };
    Finish->onChange = [this] { FinishChange(); };
    // When the typing ends (Enter, Tab, a click elsewhere) the boxes show what the effect
    // stores: a Start typed above Finish (or a Finish below Start) reads as the clamped value.
    connect(Start, &QAbstractSpinBox::editingFinished, this, [this] {
        // Without an effect there is no stored window to show, and while GuardRange is set the
        // boxes are being written by code, not by the user.
        if (!CurrentEffect || (Guards & GuardRange)) return;
        Start->SetValueQuietly(CurrentEffect->Start());
    });
    connect(Finish, &QAbstractSpinBox::editingFinished, this, [this] {
        if (!CurrentEffect || (Guards & GuardRange)) return;
        Finish->SetValueQuietly(CurrentEffect->Finish());
    });
    connect(StartAnchor, &QComboBox::currentIndexChanged, this,
            [this](int) { StartAnchorChange(); });
    connect(FinishAnchor, &QComboBox::currentIndexChanged, this,
            [this](int) { FinishAnchorChange(); });
}

// ---- Time box and time bar ----

void TEffectForm::SetTimeBoxValue(double seconds) {
    // Moves the editing time through the Time box, as the user's typing would, but keeps the
    // exact time (the box shows three decimals).
    if (!CanFollowTime()) {
        // When the time cannot be followed, only the box is set. TimeBoxChange stops at the same
        // CanFollowTime test, so the bar and the effect's display stay where they are.
        Time->setValue(seconds);
        return;
    }
    // The flags are saved and put back, not just cleared, so a caller that already holds GuardTime
    // still holds it afterwards. The guard itself keeps the box's handler from writing its rounded
    // value back over the exact time just given to the bar, and leaves a single TimeChanged call
    // at the end.
    const int saved = Guards;
    Guards |= GuardTime;
    TimeBar->SetValue(seconds);
    Time->setValue(seconds);
    Guards = saved;
    FileTime->setText(QString::fromStdWString(TimeToText(Time->value(), -3, 1)));
    TimeChanged();
}

// The clock text is refreshed before the guard is tested, so it also follows changes made by code.
// Only an unguarded change goes on to move the bar, and it does so under GuardTime, because
// TimeBarChange would otherwise set the box again and run TimeChanged a second time.
void TEffectForm::TimeBoxChange() {
    FileTime->setText(QString::fromStdWString(TimeToText(Time->value(), -3, 1)));
    if ((Guards & GuardTime) || !CanFollowTime()) return;
    Guards |= GuardTime;
    TimeBar->SetValue(Time->EditValue());
    Guards &= ~GuardTime;
    TimeChanged();
}

// The counterpart of TimeBoxChange, with the bar leading. Under GuardTime the box's handler
// updates its text but does not send the box's value back to the bar, so the bar keeps the time it
// was dragged to.
void TEffectForm::TimeBarChange() {
    if (Guards & GuardTime) return;
    Guards |= GuardTime;
    Time->setValue(TimeBar->Value());
    Guards &= ~GuardTime;
    FileTime->setText(QString::fromStdWString(TimeToText(Time->value(), -3, 1)));
    TimeChanged();
}

// The common last step of every time move, whether it came from the box, the bar or
// SetTimeBoxValue. Code that moves the time and wants the selected point kept must set GuardPoint
// first.
void TEffectForm::TimeChanged() {
    if (!CurrentEffect) return;
    PlaceCursor();
    // A time move deselects the point, except while the point's menu is open for it.
    if (!(Guards & GuardPoint) && !MenuPoint->isVisible()) SelectPoint(nullptr);
    RefreshVaryingValues();
}

// Shows each varying setting at its value for the editing time. Fixed settings do not depend on
// the time and are skipped.
void TEffectForm::RefreshVaryingValues() {
    if (!CurrentEffect) return;
    const double t = EditingTime();
    for (const auto& p : CurrentEffect->Parameters())
        if (p->Varying()) SetParameterValue(p->ValueAt(t), p.get(), ValueTimeMove);
}

// ---- Start, Finish, anchors ----

void TEffectForm::StartChange() {
    // GuardRange is set while code writes both boxes, when the pair may be half updated; acting on
    // it then would store a mixed window.
    if ((Guards & GuardRange) || !CurrentEffect) return;
    double s = Start->EditValue();
    // The start may meet the finish but not pass it: with a finish of 10, a typed 12 becomes 10
    // and the window has no length. The finish is not pushed along, which is why RangePaste and
    // RangeSet take care which box they set first.
    if (s > CurrentEffect->Finish()) {
        s = CurrentEffect->Finish();
        Start->SetValueQuietly(s);
    }
    CurrentEffect->SetRange(s, CurrentEffect->Finish());
    // The editing time goes to the start the effect now holds: the box's own value may still
    // be a typed one above the finish while its text already shows the clamped start.
    if (!(Guards & GuardTime)) SetTimeBoxValue(s);
    // This must follow SetRange, because the bar's pixels are computed from the range the effect
    // holds and not from the boxes.
    PlaceRangeBar();
    Changed = true;
    SelectPresetName(L"");
}

// Mirrors StartChange with the start as the fixed edge: with a start of 5, a typed finish of 3
// becomes 5. The editing time then goes to the finish, so the preview shows the edge being moved.
void TEffectForm::FinishChange() {
    if ((Guards & GuardRange) || !CurrentEffect) return;
    double f = Finish->EditValue();
    if (CurrentEffect->Start() > f) {
        f = CurrentEffect->Start();
        Finish->SetValueQuietly(f);
    }
    CurrentEffect->SetRange(CurrentEffect->Start(), f);
    if (!(Guards & GuardTime)) SetTimeBoxValue(f);
    PlaceRangeBar();
    Changed = true;
    SelectPresetName(L"");
}

// Stores the box's index as it stands. With GuardAnchors set, code can fill the box without
// writing to the effect or marking it changed.
void TEffectForm::StartAnchorChange() {
    if ((Guards & GuardAnchors) || !CurrentEffect) return;
    CurrentEffect->AnchorStart = StartAnchor->currentIndex();
    Changed = true;
    SelectPresetName(L"");
}

// Works as StartAnchorChange does and shares its guard, so one flag covers filling both boxes.
void TEffectForm::FinishAnchorChange() {
    if ((Guards & GuardAnchors) || !CurrentEffect) return;
    CurrentEffect->AnchorFinish = FinishAnchor->currentIndex();
    Changed = true;
    SelectPresetName(L"");
}

// ---- Range bar ----

double TEffectForm::RangeTimeToX(double seconds) const {
    // The section's edges are in ticks, so the seconds are converted before being scaled to the
    // bar's width: in a section from 0 to 10 s on a bar of 500 px, 4 s lies at 200. The result is
    // not clamped, so a time outside the section gives a position outside the bar.
    if (!EditedSection) return 0;
    const double from = static_cast<double>(EditedSection->From());
    const double to = static_cast<double>(EditedSection->To());
    // A section of no length maps everything to the left edge.
    if (to == from) return 0;
    return (static_cast<double>(SecondsToTicks(seconds)) - from) / (to - from) * TimeRange->width();
}

// The inverse of RangeTimeToX, rounded to the nearest whole tick so that a dragged edge falls on
// one. A bar without width would divide by zero and yields the section's start instead. Positions
// outside the bar are not clamped here; RangeMouseMove limits them beforehand.
double TEffectForm::RangeXToTime(double x) const {
    if (!EditedSection || TimeRange->width() <= 0) return SectionFrom();
    const double from = static_cast<double>(EditedSection->From());
    const double to = static_cast<double>(EditedSection->To());
    const double ticks = Rounding::Nearest(x / TimeRange->width() * (to - from) + from);
    return TicksToSecondsFloat(static_cast<Ticks>(ticks));
}

// Refreshes the cached left edge and width that painting, hit testing and dragging all share, so
// it has to run after each change of the effect's range, of the section or of the bar's width.
// Without an effect the old numbers stay, and RangePartAt ignores them. The point handles are
// placed again in either case.
void TEffectForm::PlaceRangeBar() {
    if (CurrentEffect) {
        rangeX_ = RangeTimeToX(CurrentEffect->Start());
        rangeW_ = RangeTimeToX(CurrentEffect->Finish()) - rangeX_;
    }
    PlacePointHandles();
}

// Paints from back to front: background, window, handles, caption, time axis, then the setting's
// curve. The window comes from the cached pixels, while the points are converted from their times
// on each paint.
void TEffectForm::TimeRangePaint(QPainter& canvas) {
    const double w = TimeRange->width(), h = TimeRange->height();
    QLinearGradient back(0, 0, 0, h);
    back.setColorAt(0, QColor::fromRgba(0xFF686868));
    back.setColorAt(1, QColor::fromRgba(0xFF373737));
    canvas.fillRect(QRectF(0, 0, w, h), back);
    const bool enabled = TimeRange->isEnabled();
    // The effect's window with its two handles.
    const QRectF range(rangeX_, 0, std::max(0.0, rangeW_), h);
    canvas.fillRect(range, enabled ? QColor(0, 0, 139) : QColor(40, 40, 80));
    if (enabled && CurrentEffect) {
        // Each handle is 9 px wide and fades towards the middle of the window. RangePartAt uses
        // the same 9 px, so the two must change together or the visible handle and the part that
        // can be grabbed will differ.
        QLinearGradient left(range.left(), 0, range.left() + 9, 0);
        left.setColorAt(0, QColor(0, 255, 0));
        left.setColorAt(0.5, QColor::fromRgba(0xFF00C000));
        left.setColorAt(1, QColor(0, 192, 0, 0));
        canvas.fillRect(QRectF(range.left(), 0, 9, h), left);
        QLinearGradient right(range.right() - 9, 0, range.right(), 0);
        right.setColorAt(0, QColor(192, 0, 0, 0));
        right.setColorAt(0.5, QColor::fromRgba(0xFFC00000));
        right.setColorAt(1, QColor(255, 0, 0));
        canvas.fillRect(QRectF(range.right() - 9, 0, 9, h), right);
    }
    canvas.setPen(Qt::white);
    canvas.drawText(QRectF(0, 0, w, h), Qt::AlignHCenter | Qt::AlignTop,
                    QStringLiteral("Effect range"));
    if (EditedSection)
        PaintTimeAxis(canvas, QRectF(0, 0, w, h), TicksToSeconds(EditedSection->From()),
                      TicksToSeconds(EditedSection->To()), QColor::fromRgba(0xFF808080));
    // The selected setting's points, as straight segments.
    if (CurrentParameter && CurrentParameter->Varying() && EditedSection &&
        EditedSection->To() != EditedSection->From()) {
        const double mn = CurrentParameter->GetNumber(Param::InfoMinimum);
        const double mx = CurrentParameter->GetNumber(Param::InfoMaximum);
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setPen(QPen(QColor::fromRgba(0xFF5F9EA0), 1));
        canvas.setBrush(Qt::white);
        QPointF previous;
        bool first = true;
        // Held until the block ends, so the list of points cannot change during the walk through
        // any code that takes the same lock.
        CSLock lock(CurrentParameter->Lock());
        for (const Param::Value& v : CurrentParameter->Points()) {
            const double x = RangeTimeToX(v.time);
            // The minimum lies at the bottom and the maximum at the top: for limits 0 and 100 and
            // a height of 32, a value of 25 gives y = 24. Equal limits would divide by zero, so
            // the point goes to mid-height.
            const double y = mx == mn ? h / 2 : (1 - (v.value - mn) / (mx - mn)) * h;
            const QPointF pt(x, y);
            // The first point is joined to the left edge by a level line, and the line after the
            // loop does the same on the right, so the curve spans the whole bar. With no points,
            // nothing is drawn.
            canvas.drawLine(first ? QPointF(0, y) : previous, pt);
            canvas.drawEllipse(pt, 2, 2);
            previous = pt;
            first = false;
        }
        if (!first) canvas.drawLine(previous, QPointF(w, previous.y()));
    }
}

// The left handle is tested first and wins where the two overlap. A window from 100 to 112 gives
// Left below 109 and Right from there on; one narrower than 9 px is all Left, so it can be widened
// only from that side or through the boxes. Positions are pixels in the range bar.
TEffectForm::Drag TEffectForm::RangePartAt(double x) const {
    if (!CurrentEffect) return Drag::None;
    const double right = rangeX_ + std::max(0.0, rangeW_);
    if (x >= rangeX_ && x < rangeX_ + 9 && x <= right) return Drag::Left;
    if (x <= right && x > right - 9 && x >= rangeX_) return Drag::Right;
    if (x >= rangeX_ && x <= right) return Drag::Range;
    return Drag::None;
}

void TEffectForm::RangeMouseDown(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !CurrentEffect) return;
    const double x = event->position().x();
    const Drag part = RangePartAt(x);
    if (part == Drag::None) return;
    DragTarget = part;
    // Remembers where inside the window it was gripped, so it does not jump to the pointer:
    // gripped at 130 with its left edge at 100, it stands at 120 when the pointer reaches 150.
    if (part == Drag::Range) grabX_ = x - rangeX_;
}

// Stores both edges first and then calls one change handler for the rest: editing time, bar,
// changed mark and preset. The handlers limit an edge by the effect's other edge, so with the old
// range still stored a whole window moved to the right would be cut at its former finish. The last
// argument picks the edge the editing time goes to. CurrentEffect must not be null.
void TEffectForm::ApplyRangeDrag(double start, double finish, bool right) {
    CurrentEffect->SetRange(start, finish);
    Guards |= GuardRange;
    Start->SetValueQuietly(start);
    Finish->SetValueQuietly(finish);
    // Must be cleared before the call below, since both handlers return at once while it is set.
    Guards &= ~GuardRange;
    if (right)
        FinishChange();
    else
        StartChange();
}

void TEffectForm::RangeMouseMove(QMouseEvent* event) {
    const bool dragging =
        DragTarget == Drag::Left || DragTarget == Drag::Right || DragTarget == Drag::Range;
    if (!dragging) {
        // The window's two edge handles show the horizontal-resize cursor.
        const Drag part = RangePartAt(event->position().x());
        TimeRange->setCursor(part == Drag::Left || part == Drag::Right ? Qt::SizeHorCursor
                                                                       : Qt::ArrowCursor);
    }
    if (!CurrentEffect || !dragging) return;
    const double width = TimeRange->width();
    double x = event->position().x();
    const double rx = rangeX_;
    // Both edges start from the stored times, so the one that is not dragged keeps its exact value
    // and is not converted from pixels and back.
    double start = CurrentEffect->Start(), finish = CurrentEffect->Finish();
    if (DragTarget == Drag::Left) {
        // Keeps the left edge at least 1 px before the right one: for a window at 100 that is 50
        // wide, the limit is 149. The inner maximum keeps the upper bound from falling below zero,
        // which std::clamp does not allow.
        x = std::clamp(x, 0.0, std::max(0.0, rx + rangeW_ - 1));
        start = RangeXToTime(x);
    } else if (DragTarget == Drag::Right) {
        x = std::clamp(x, rx + 1, width);
        finish = RangeXToTime(x);
    } else {
        const double w = rangeW_;
        // The window stops at the ends of the bar with its width kept: 100 px wide on a bar of
        // 500, its left edge goes no further than 400.
        const double nx = std::clamp(x - grabX_, 0.0, std::max(0.0, width - w));
        start = RangeXToTime(nx);
        finish = RangeXToTime(nx + w);
    }
    ApplyRangeDrag(start, finish, DragTarget == Drag::Right);
}

// ---- Range menu ----

void TEffectForm::RangeCopy() {
    // Index 0 holds the start and index 1 the finish, as RangePaste reads them.
    RangeClip[0] = Start->value();
    RangeClip[1] = Finish->value();
}

void TEffectForm::RangePaste() {
    if (!CurrentEffect) return;
    // Both edges together: setting the start first would clamp a later window by the old
    // finish (and the finish first an earlier window by the old start).
    const double s = std::clamp(RangeClip[0], Start->minimum(), Start->maximum());
    // The finish is first raised to the start, so a window beyond the limits shrinks to nothing
    // and does not reverse: 20 to 30 pasted where both boxes end at 10 becomes 10 to 10.
    const double f = std::clamp(std::max(RangeClip[1], s), Finish->minimum(), Finish->maximum());
    // The edge that makes room goes first. Pasting 8 to 12 over 0 to 5 sets the finish to 12 and
    // then the start to 8; pasting 2 to 4 over 10 to 15 sets the start to 2 and then the finish to
    // 4. The boxes' change handlers store each step in the effect.
    if (s > CurrentEffect->Finish()) {
        Finish->setValue(f);
        Start->setValue(s);
    } else {
        Start->setValue(s);
        Finish->setValue(f);
    }
}

// Takes the numbers the menu passes: 1 for the first second, 2 for the last, anything else for the
// full range. The limits are those of the boxes, and the work is done by their change handlers.
void TEffectForm::RangeSet(int which) {
    const double mn = Start->minimum(), mx = Finish->maximum();
    switch (which) {
    case 1:
        Start->setValue(mn);
        Finish->setValue(mn + 1);
        break;
    case 2:
        // Finish first, since StartChange would cut the new start at the old finish: with a window
        // of 0 to 5 in a range of 60, a start of 59 would end up at 5.
        Finish->setValue(mx);
        Start->setValue(mx - 1);
        break;
    default:
        Start->setValue(mn);
        Finish->setValue(mx);
        break;
    }
}

// ---- Preview jumps ----

void TEffectForm::PreviewForwardClick() {
    // Goes to the next of three stops: start, finish, end of the bar. A stop less than half a
    // second ahead counts as reached, so repeated clicks move on: with a window of 10 to 20, a
    // time of 9.7 jumps to 20 and not to 10. From the start of a window shorter than half a
    // second, the jump goes straight to the end.
    const double t = EditingTime();
    if (EffectList.empty() || !CurrentEffect) {
        TimeBar->SetValue(1);
        return;
    }
    if (t < CurrentEffect->Start() - 0.5)
        TimeBar->SetValue(CurrentEffect->Start());
    else if (t < CurrentEffect->Finish() - 0.5)
        TimeBar->SetValue(CurrentEffect->Finish());
    else if (t < TimeBar->Maximum())
        TimeBar->SetValue(TimeBar->Maximum());
}

// The mirror of PreviewForwardClick, going through finish, start and the beginning of the bar with
// the margin after each stop: with a window of 10 to 20, a time of 20.4 jumps to 10.
void TEffectForm::PreviewBackClick() {
    const double t = EditingTime();
    if (EffectList.empty() || !CurrentEffect) {
        TimeBar->SetValue(0);
        return;
    }
    if (t > CurrentEffect->Finish() + 0.5)
        TimeBar->SetValue(CurrentEffect->Finish());
    else if (t > CurrentEffect->Start() + 0.5)
        TimeBar->SetValue(CurrentEffect->Start());
    else if (t > TimeBar->Minimum())
        TimeBar->SetValue(TimeBar->Minimum());
}

// The focus may sit on the bar itself or on a direct child of it; anything nested deeper does not
// count. The form's focusWidget is its own last focused widget, so the answer does not depend on
// the window being active.
bool TEffectForm::IsTimeBarFocused() const {
    const QWidget* focus = focusWidget();
    return focus && (focus == TimeBar || focus->parentWidget() == TimeBar);
}
