// The effect editor's parameter graph: curves of the numeric settings over the effect's window,
// the point handles of the selected setting with their drags, the value line of a constant
// setting, the graph cursor, the point bar and the defaults for new points.
#include "effects/ui/effectform.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/widgetkit.h"
#include "project/edits/points.h"
#include "project/section.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

QToolButton* ShapeButton(QWidget* parent, const char* name, const QString& text,
                         const QString& accessible) {
    QToolButton* b = MakeToolButton(parent, name, text, accessible, ToolCheckable, 30);
    return b;
}

// The item order carries meaning: the index of an entry is the anchor number stored in a point or
// in Param::DefaultAnchor, so "Finish" is 2. Reordering the texts would change what existing
// points show.
QComboBox* AnchorKinds(QWidget* parent, const char* name, const QString& accessible) {
    return MakeComboBox(parent, name,
                        {QStringLiteral("None"), QStringLiteral("Start"), QStringLiteral("Finish"),
                         QStringLiteral("Scaled")},
                        accessible);
}

} // namespace

// Draws each line twice: first all black lines one pixel right or down, then all coloured ones on
// top, so no shadow ever covers a crossing coloured line. Painter state is saved and restored, so
// the caller's pen and opacity survive.
void PaintGrid(QPainter& canvas, const QRectF& rect, int columns, int rows, bool labels) {
    const double W = rect.width(), H = rect.height(), L = rect.left(), T = rect.top();
    canvas.save();
    canvas.setOpacity(0.5);
    canvas.setPen(QPen(QColor::fromRgba(0xFF000000), 2));
    for (int i = 1; i < columns; ++i)
        canvas.drawLine(QPointF(L + W * i / columns + 1, T),
                        QPointF(L + W * i / columns + 1, T + H));
    for (int j = 1; j < rows; ++j)
        canvas.drawLine(QPointF(L, T + H * j / rows + 1), QPointF(L + W, T + H * j / rows + 1));
    for (int i = 1; i < columns; ++i) {
        // The highlighted line is the true middle only for an even count. With 10 columns, i == 5
        // lies at half the width; with 5 columns, 5 / 2 is 2 and the lighter line lies at two
        // fifths.
        canvas.setPen(QPen(QColor::fromRgba(i == columns / 2 ? 0xFFD0FFFF : 0xFFC0C0A0), 2));
        canvas.drawLine(QPointF(L + W * i / columns, T), QPointF(L + W * i / columns, T + H));
    }
    for (int j = 1; j < rows; ++j) {
        canvas.setPen(QPen(QColor::fromRgba(j == rows / 2 ? 0xFFD0FFFF : 0xFFC0C0A0), 2));
        canvas.drawLine(QPointF(L, T + H * j / rows), QPointF(L + W, T + H * j / rows));
    }
    if (labels) {
        // The labels leave the half transparency of the grid. They name coordinates with 0 in the
        // middle, 0.5 at the right and top edges and -0.5 at the left and bottom ones.
        canvas.setOpacity(1.0);
        canvas.setPen(QColor::fromRgba(0xFFD0FFFF));
        const double cx = W / 2, cy = H / 2;
        // The helper takes the four edges of a text box relative to the rectangle, not a width and
        // height, and adds the rectangle's own offset.
        auto text = [&](double l, double t, double r, double b, int align, const char* s) {
            canvas.drawText(QRectF(L + l, T + t, r - l, b - t), align, QString::fromLatin1(s));
        };
        text(cx - 20, cy, cx, cy + 20, Qt::AlignRight | Qt::AlignTop, "0");
        text(0, cy, 40, cy + 20, Qt::AlignLeft | Qt::AlignTop, "-0.5");
        text(W - 40, cy, W, cy + 20, Qt::AlignRight | Qt::AlignTop, "0.5");
        text(cx - 40, 0, cx - 2, 20, Qt::AlignRight | Qt::AlignTop, "0.5");
        text(cx - 40, H - 20, cx - 2, H, Qt::AlignRight | Qt::AlignBottom, "-0.5");
    }
    canvas.restore();
}

// Builds the point bar, the options row and the floating defaults panel. The parent must already
// have a QVBoxLayout, and ActionFunction must exist, because the generate button is bound to it
// here.
void TEffectForm::BuildPointBar(QWidget* parent) {
    auto* column = qobject_cast<QVBoxLayout*>(parent->layout());
    LPoint = new QWidget(parent);
    LPoint->setObjectName(QStringLiteral("LPoint"));
    LPoint->setFixedHeight(25);
    auto* row = new QHBoxLayout(LPoint);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(4);
    auto* lps = new QLabel(QStringLiteral("Point settings: "), LPoint);
    lps->setObjectName(QStringLiteral("LPS"));
    row->addWidget(lps);
    PointNext = new QToolButton(LPoint);
    PointNext->setObjectName(QStringLiteral("PointNext"));
    PointNext->setText(QStringLiteral("\u21BB"));
    PointNext->setAccessibleName(QStringLiteral("Next point"));
    PointNext->setAccessibleDescription(QStringLiteral("Selects the next point"));
    PointNext->setFixedWidth(26);
    PointNext->setEnabled(false);
    connect(PointNext, &QToolButton::clicked, this, [this] { PointNextClick(); });
    row->addWidget(PointNext);

    PointSet = new QWidget(LPoint);
    PointSet->setObjectName(QStringLiteral("PointSet"));
    // The controls of a chosen point share this container, so SelectPoint, HidePointHandles and
    // PointDelete switch them together with one call.
    PointSet->setEnabled(false);
    auto* set = new QHBoxLayout(PointSet);
    set->setContentsMargins(0, 0, 0, 0);
    set->setSpacing(4);
    PointAll = new QToolButton(PointSet);
    PointAll->setObjectName(QStringLiteral("PointAll"));
    PointAll->hide();
    connect(PointAll, &QToolButton::clicked, this, [this] { PointAllClick(); });
    PointTime = new TFloatSpinBox(PointSet);
    PointTime->setObjectName(QStringLiteral("PointTime"));
    PointTime->setAccessibleName(QStringLiteral("Point time"));
    PointTime->setFixedWidth(100);
    PointTime->Setup(0, 1, 3, 0.1);
    PointTime->onChange = [this] { PointTimeChange(); };
    PointLine =
        ShapeButton(PointSet, "PointLine", QStringLiteral("\u2571"), QStringLiteral("Line"));
    PointCurve =
        ShapeButton(PointSet, "PointCurve", QStringLiteral("\u223F"), QStringLiteral("Curve"));
    // A button group is exclusive by default: pressing one shape releases the other. That is why
    // PointLineClick can read the shape from PointLine alone.
    auto* shape = new QButtonGroup(this);
    shape->setObjectName(QStringLiteral("Shape"));
    shape->addButton(PointLine);
    shape->addButton(PointCurve);
    // The shape follows the pressed button however it was pressed (a click, Space, a screen
    // reader's toggle); pressed to show a chosen point's shape, it changes nothing.
    connect(shape, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        // A switch of shape toggles two buttons and so signals twice. Taking only the pressed one
        // handles each switch once.
        if (on) PointLineClick();
    });
    auto* anchorLabel = new QLabel(QStringLiteral("Anchor:"), PointSet);
    PointAnchor = AnchorKinds(PointSet, "PointAnchor", QStringLiteral("Point anchor"));
    anchorLabel->setBuddy(PointAnchor);
    // This signal also comes when SelectPoint sets the index to show a point's anchor; GuardPoint
    // makes PointAnchorChange ignore that case.
    connect(PointAnchor, &QComboBox::currentIndexChanged, this,
            [this](int) { PointAnchorChange(); });
    set->addWidget(PointAll);
    set->addWidget(PointTime);
    set->addWidget(PointLine);
    set->addWidget(PointCurve);
    set->addWidget(anchorLabel);
    set->addWidget(PointAnchor);
    row->addWidget(PointSet);
    row->addStretch(1);

    PointDefaults = new QToolButton(LPoint);
    PointDefaults->setObjectName(QStringLiteral("PointDefaults"));
    PointDefaults->setText(QStringLiteral("Defaults..."));
    PointDefaults->setAccessibleName(QStringLiteral("Defaults for new points"));
    PointDefaults->setCheckable(true);
    PointDefaults->setFixedWidth(66);
    row->addWidget(PointDefaults);
    ButtonFunction = new QToolButton(LPoint);
    ButtonFunction->setObjectName(QStringLiteral("ButtonFunction"));
    // The button takes its text and enabled state from the action, so SetVarying needs to enable
    // or disable only ActionFunction. The accessible name is set afterwards.
    ButtonFunction->setDefaultAction(ActionFunction);
    ButtonFunction->setAccessibleName(QStringLiteral("Generate shape"));
    row->addWidget(ButtonFunction);

    // Options and preview buttons.
    LOptions = new QWidget(parent);
    LOptions->setObjectName(QStringLiteral("LOptions"));
    auto* options = new QHBoxLayout(LOptions);
    options->setContentsMargins(0, 2, 0, 2);
    Grid = new QCheckBox(QStringLiteral("Grid overlay"), LOptions);
    Grid->setObjectName(QStringLiteral("Grid"));
    // GraphPaint reads the check box each time it paints, so a repaint is all that a toggle needs.
    connect(Grid, &QCheckBox::toggled, this, [this](bool) { Graph->update(); });
    options->addWidget(Grid);
    options->addStretch(1);
    LPlayButtons = new QWidget(LOptions);
    LPlayButtons->setObjectName(QStringLiteral("LPlayButtons"));
    auto* play = new QHBoxLayout(LPlayButtons);
    play->setContentsMargins(0, 0, 0, 0);
    auto playButton = [this](const char* name, const QString& text, const QString& accessible) {
        QToolButton* b = MakeToolButton(LPlayButtons, name, text, accessible, 0, 30);
        return b;
    };
    ButtonPreviewBack =
        playButton("ButtonPreviewBack", QStringLiteral("|\u25C0"), QStringLiteral("Back"));
    ButtonPreview =
        playButton("ButtonPreview", QStringLiteral("\u25B6"), QStringLiteral("Preview"));
    ButtonPreviewForward =
        playButton("ButtonPreviewForward", QStringLiteral("\u25B6|"), QStringLiteral("Forward"));
    play->addWidget(ButtonPreviewBack);
    play->addWidget(ButtonPreview);
    play->addWidget(ButtonPreviewForward);
    connect(ButtonPreviewBack, &QToolButton::clicked, this, [this] { PreviewBackClick(); });
    connect(ButtonPreviewForward, &QToolButton::clicked, this, [this] { PreviewForwardClick(); });
    options->addWidget(LPlayButtons);
    // The options row is added first and therefore stands above the point bar, although it was
    // made later.
    column->addWidget(LOptions);
    column->addWidget(LPoint);

    // The defaults panel for new points: slides up above its button while it is pressed.
    LPointDefaults = new QFrame(this);
    LPointDefaults->setObjectName(QStringLiteral("LPointDefaults"));
    LPointDefaults->setFrameShape(QFrame::StyledPanel);
    LPointDefaults->setAutoFillBackground(true);
    // The panel is a child of the dialog and in no layout, so it can float over other controls.
    // Its size is fixed because the toggled handler below computes its place from width and height
    // before showing it.
    LPointDefaults->setFixedSize(175, 35);
    LPointDefaults->hide();
    auto* defaults = new QHBoxLayout(LPointDefaults);
    defaults->setContentsMargins(4, 2, 4, 2);
    PointDefaultLine = ShapeButton(LPointDefaults, "PointDefaultLine", QStringLiteral("\u2571"),
                                   QStringLiteral("New points: line"));
    PointDefaultCurve = ShapeButton(LPointDefaults, "PointDefaultCurve", QStringLiteral("\u223F"),
                                    QStringLiteral("New points: curve"));
    auto* defaultShape = new QButtonGroup(this);
    defaultShape->setObjectName(QStringLiteral("DefaultShape"));
    defaultShape->addButton(PointDefaultLine);
    defaultShape->addButton(PointDefaultCurve);
    PointDefaultAnchor =
        AnchorKinds(LPointDefaults, "PointDefaultAnchor", QStringLiteral("New points: anchor"));
    // Its caption on screen is the "Defaults" bar: a hidden label names it for screen readers.
    MakeLabel(LPointDefaults, nullptr, QStringLiteral("New points: anchor"), PointDefaultAnchor)
        ->hide();
    PointDefaultClose = new QToolButton(LPointDefaults);
    PointDefaultClose->setObjectName(QStringLiteral("PointDefaultClose"));
    PointDefaultClose->setText(QStringLiteral("\u2715"));
    PointDefaultClose->setAccessibleName(QStringLiteral("Close defaults"));
    defaults->addWidget(PointDefaultLine);
    defaults->addWidget(PointDefaultCurve);
    defaults->addWidget(PointDefaultAnchor);
    defaults->addWidget(PointDefaultClose);
    // This runs for both toggles of a switch and reads the button's state, not the signal's
    // argument, so the last run leaves the final shape stored: 0 for a line, 1 for a curve.
    auto defaultsLine = [this] { Param::DefaultCurve = PointDefaultLine->isChecked() ? 0 : 1; };
    connect(defaultShape, &QButtonGroup::buttonToggled, this, defaultsLine);
    // The item index is stored as the anchor number. An index of -1, which a combo box reports
    // when nothing is chosen, is stored as 0, "None".
    connect(PointDefaultAnchor, &QComboBox::currentIndexChanged, this,
            [](int i) { Param::DefaultAnchor = std::max(0, i); });
    connect(PointDefaultClose, &QToolButton::clicked, this, [this] {
        LPointDefaults->hide();
        // Releasing the button runs the toggled handler below, which also stops both animations if
        // the panel is still moving.
        PointDefaults->setChecked(false);
    });
    // It fades in while it slides up from just below its place; the opacity effect goes once
    // the panel stands, so it paints directly again.
    auto* fade = new QGraphicsOpacityEffect(LPointDefaults);
    fade->setEnabled(false);
    LPointDefaults->setGraphicsEffect(fade);
    PDO = new QPropertyAnimation(fade, "opacity", this);
    PDO->setObjectName(QStringLiteral("PDO"));
    PDO->setDuration(300);
    PDO->setStartValue(0.0);
    PDO->setEndValue(1.0);
    // A panel closed half way stops the animation before its end, so this does not run and the
    // effect stays enabled. That does no harm, since the next opening sets the opacity to 0 and
    // enables the effect again.
    connect(PDO, &QPropertyAnimation::finished, fade, [fade] { fade->setEnabled(false); });
    PDY = new QPropertyAnimation(LPointDefaults, "pos", this);
    PDY->setObjectName(QStringLiteral("PDY"));
    PDY->setDuration(300);
    PDY->setEasingCurve(QEasingCurve::OutCubic);
    connect(PointDefaults, &QToolButton::toggled, this, [this, fade](bool on) {
        if (!on) {
            PDO->stop();
            PDY->stop();
            LPointDefaults->hide();
            return;
        }
        // The place is computed at each opening, since the button moves with the dialog's layout.
        // The right edges line up: for a 66 pixel wide button at (500, 400), the 175 x 35 panel
        // ends at x = 500 + 66 - 175 = 391 and y = 400 - 35 - 5 = 360, having started at y = 400.
        const QPoint p = PointDefaults->mapTo(this, QPoint(0, 0));
        const QPoint place(p.x() + PointDefaults->width() - LPointDefaults->width(),
                           p.y() - LPointDefaults->height() - 5);
        // It slides up from the button's top edge and fades in.
        PDY->setStartValue(QPoint(place.x(), p.y()));
        PDY->setEndValue(place);
        // The start position and zero opacity are set before the panel is shown; otherwise it
        // could flash at its former place or at full strength.
        LPointDefaults->move(PDY->startValue().toPoint());
        fade->setOpacity(0);
        fade->setEnabled(true);
        LPointDefaults->show();
        LPointDefaults->raise();
        PDO->start();
        PDY->start();
        // The keyboard focus goes into the panel, so its settings can be changed without the
        // mouse.
        PointDefaultAnchor->setFocus();
    });
}

// ---------------------------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------------------------

double TEffectForm::GraphTimeToX(double t) const {
    // The graph's width stands for the effect's window, not the section. With a window from 2 to 6
    // s and a width of 400, 3 s gives 400 * 1 / 4 = 100. Times outside the window give positions
    // outside the graph. Without an effect the range bar's scale is used.
    if (!CurrentEffect) return RangeTimeToX(t);
    const double s = CurrentEffect->Start(), f = CurrentEffect->Finish();
    // A window of no length would divide by zero, so every time then maps to the left edge.
    if (f == s) return 0;
    return Graph->width() * (t - s) / (f - s);
}

// The inverse of GraphTimeToX: with a window from 2 to 6 s and a width of 400, x = 100 gives 2 + 4
// * 100 / 400 = 3 s. The result is not limited to the window; PointTrack and the cursor drag apply
// their own limits.
double TEffectForm::GraphXToTime(double x) const {
    if (!CurrentEffect) return RangeXToTime(x);
    const double s = CurrentEffect->Start(), f = CurrentEffect->Finish();
    if (f == s) return 0;
    return s + (f - s) * x / std::max(1, Graph->width());
}

double TEffectForm::ValueToY(const Param::Parameter& p, double v) const {
    const double mn = p.GetNumber(Param::InfoMinimum), mx = p.GetNumber(Param::InfoMaximum);
    // A setting without a range is drawn on the middle line.
    if (mx == mn) return Graph->height() / 2.0;
    // Pixel rows grow downwards, hence the 1 minus. With a range of 0 to 200 and a height of 100,
    // the value 50 gives 100 * (1 - 0.25) = 75. If the limits come in reverse order the formula
    // still holds and the picture is upside down.
    return Graph->height() * (1 - (v - mn) / (mx - mn));
}

// The inverse of ValueToY, without a limit: with a range of 0 to 200 and a height of 100, y = -10
// gives 220. Callers must limit either y or the result. A graph without height counts as one pixel
// high to avoid dividing by zero.
double TEffectForm::YToValue(const Param::Parameter& p, double y) const {
    const double mn = p.GetNumber(Param::InfoMinimum), mx = p.GetNumber(Param::InfoMaximum);
    const double h = std::max(1, Graph->height());
    return mn + (mx - mn) * (1 - y / h);
}

// ---------------------------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------------------------

void TEffectForm::GraphPaint(QPainter& canvas) {
    const QRectF local(0, 0, Graph->width(), Graph->height());
    canvas.fillRect(local, QColor::fromRgba(0xFF000000));
    canvas.setPen(QPen(QColor::fromRgba(0xFF4682B4), 1));
    // The half pixel inset puts the one pixel pen on the middle of the outermost pixels, so the
    // outline is not cut off at the edges.
    canvas.drawRect(local.adjusted(0.5, 0.5, -0.5, -0.5));
    // The grid layer lies over the curves, and the graph cursor, the value line and the point
    // handles over the grid.
    auto gridLayer = [&] {
        // Antialiasing is switched off here and not restored, so the painting after the grid has
        // to switch it on again.
        canvas.setRenderHint(QPainter::Antialiasing, false);
        if (Grid->isChecked()) PaintGrid(canvas, local, 10, 4, false);
        if (CurrentEffect)
            PaintTimeAxis(canvas, local, CurrentEffect->Start(), CurrentEffect->Finish(),
                          QColor::fromRgba(0xFF808080));
    };
    // Without an effect there is no time window for curves, handles or a cursor, so only the
    // background and the optional grid are painted.
    if (!CurrentEffect) {
        gridLayer();
        return;
    }
    canvas.setRenderHint(QPainter::Antialiasing, true);
    const int columns = static_cast<int>(std::trunc(local.width()));
    int n = 0;
    for (const auto& param : CurrentEffect->Parameters()) {
        Param::Parameter& p = *param;
        if (!IsNumeric(p)) continue;
        // The number is taken before settings without points are skipped. A setting's colour and
        // dash therefore depend only on its position among the numeric settings and do not shift
        // when another one gains or loses points.
        const int style = n++;
        if (p.Points().empty()) continue;
        const bool current = &p == CurrentParameter;
        canvas.setOpacity(current ? 1.0 : 0.5);
        QPen pen(QColor::fromRgba(current ? 0xFF5F9EA0 : CurveColour(style)), current ? 3 : 1);
        pen.setStyle(current ? Qt::SolidLine : CurveDash(style));
        canvas.setPen(pen);
        QPolygonF line;
        // The curve is sampled once for each pixel column through ValueAt, so the painting needs
        // no knowledge of how lines and curves run between points.
        line.reserve(columns);
        for (int x = 0; x < columns; ++x)
            line << QPointF(x, ValueToY(p, p.ValueAt(GraphXToTime(x))));
        canvas.drawPolyline(line);
        // The selected setting gets full handles further down, so only the others get small dots,
        // and only when they have more than one point.
        if (!current && p.Points().size() > 1) {
            canvas.setOpacity(1.0);
            canvas.setPen(QPen(QColor::fromRgba(CurveColour(style)), 1));
            canvas.setBrush(Qt::NoBrush);
            // Points are changed under the same lock, so the list cannot change while it is walked
            // here.
            CSLock lock(p.Lock());
            for (const Param::Value& v : p.Points())
                canvas.drawEllipse(QPointF(GraphTimeToX(v.time), ValueToY(p, v.value)), 1, 1);
        }
    }
    // The loop may leave the painter at half opacity, which would otherwise carry over into the
    // grid.
    canvas.setOpacity(1.0);
    gridLayer();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // The graph cursor at the editing time.
    const double cx = GraphTimeToX(EditingTime());
    QLinearGradient cursor(cx - 3.5, 0, cx + 3.5, 0);
    cursor.setColorAt(0, QColor(255, 0, 0, 0));
    cursor.setColorAt(0.45, QColor(255, 0, 0));
    cursor.setColorAt(0.55, QColor(255, 0, 0));
    cursor.setColorAt(1, QColor(255, 0, 0, 0));
    canvas.setOpacity(0.5);
    // The cursor is 7 pixels wide, 3.5 to each side of its time. OnGraphCursor uses the same half
    // width, so what can be grabbed is what is painted; change both together.
    canvas.fillRect(QRectF(cx - 3.5, 1, 7, local.height() - 2), cursor);
    canvas.setOpacity(1.0);
    // Value line of a constant setting.
    if (valueLineVisible_) {
        QLinearGradient g(0, valueLineY_ - 2.5, 0, valueLineY_ + 2.5);
        g.setColorAt(0, QColor(0, 255, 255, 0));
        g.setColorAt(0.5, QColor::fromRgba(0xFF00E1E1));
        g.setColorAt(1, QColor(0, 255, 255, 0));
        // The line is 5 pixels high, and OnValueLine tests the same 2.5 pixels to each side.
        canvas.fillRect(QRectF(0, valueLineY_ - 2.5, local.width(), 5), g);
    }
    // Point handles of the selected setting.
    for (const auto& h : PointHandles) {
        const Param::Value* v = h->GetValue();
        if (!v) continue;
        canvas.save();
        // Paint gets no position, only the look of the point, so the painter's origin is moved to
        // the handle first.
        canvas.translate(h->Position);
        Param::Point::Paint(canvas, v->anchor, v->curve, h->Grip);
        canvas.restore();
    }
    // The graph takes keys (Delete, N, the arrows): while Tab has given it the keyboard, a dotted
    // line inside its outline says so. A press with the mouse takes the mark away.
    if (graphKeyFocus_ && Graph->hasFocus()) {
        canvas.setRenderHint(QPainter::Antialiasing, false);
        canvas.setPen(QPen(QColor(255, 255, 255, 120), 1, Qt::DotLine));
        canvas.setBrush(Qt::NoBrush);
        // A one pixel pen also covers the column at the rectangle's right edge, hence 3 there
        // against 2 on the left. In a graph 300 wide the dotted lines fall on columns 2 and 297,
        // with two pixels free outside each.
        canvas.drawRect(local.adjusted(2, 2, -3, -3));
    }
}

// ---------------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------------

PointHandle* TEffectForm::AddPointHandle(Param::Parameter& p, Param::Value& value) {
    // PointHandles owns the handle, and the returned pointer stays valid while others are added,
    // because the vector moves only the owning pointers. The handle refers to the value itself, so
    // it must be removed before its point is.
    auto handle = std::make_unique<PointHandle>(&value);
    handle->Position = QPointF(GraphTimeToX(value.time), ValueToY(p, value.value));
    PointHandles.push_back(std::move(handle));
    Graph->update();
    return PointHandles.back().get();
}

// Handles are appended to whatever PointHandles holds, so call HidePointHandles first, as
// SetVarying does, or each point gets a second handle.
void TEffectForm::ShowPointHandles() {
    if (!CurrentParameter || !CurrentParameter->Varying()) return;
    PointNext->setEnabled(true);
    const double t = EditingTime();
    PointHandle* select = nullptr;
    for (Param::Value& v : CurrentParameter->Points()) {
        PointHandle* h = AddPointHandle(*CurrentParameter, v);
        // The times are compared with a small tolerance instead of exactly. A point at 2.000004 s
        // still counts as being at an editing time of 2 s.
        if (std::fabs(v.time - t) <= 0.00001) select = h;
    }
    // Selecting waits until the loop is done, because SelectPoint sets the time box, while the
    // loop compares against the editing time read at the start.
    if (select) SelectPoint(select);
    Repaint();
}

void TEffectForm::HidePointHandles() {
    PointSet->setEnabled(false);
    PointNext->setEnabled(false);
    // The selected handle is owned by the list cleared below, so the pointer to it goes first. A
    // point drag ends with it, while drags of other things go on.
    SelectedPoint = nullptr;
    if (DragTarget == Drag::Point) DragTarget = Drag::None;
    PointHandles.clear();
    Graph->update();
}

void TEffectForm::RemoveHandleOf(Param::Value* value) {
    // The handle is found by the address of its point, not by time or value, so two points with
    // equal contents are not confused.
    auto it = std::find_if(PointHandles.begin(), PointHandles.end(),
                           [value](const auto& h) { return h->GetValue() == value; });
    if (it == PointHandles.end()) return;
    // The selection is dropped before the erase destroys the handle it refers to.
    if (it->get() == SelectedPoint) SelectedPoint = nullptr;
    PointHandles.erase(it);
}

void TEffectForm::PlacePointHandles() {
    if (CurrentParameter && CurrentParameter->Varying())
        for (const auto& h : PointHandles)
            if (const Param::Value* v = h->GetValue())
                h->Position = QPointF(GraphTimeToX(v->time), ValueToY(*CurrentParameter, v->value));
    if (valueLineVisible_ && CurrentParameter && !CurrentParameter->Points().empty())
        valueLineY_ = ValueToY(*CurrentParameter, CurrentParameter->Points().front().value);
    // Positions are stored in pixels, so this method has to run after anything that changes the
    // window, the graph's size or the values. The value line follows the first point, which holds
    // the value of a constant setting.
    Repaint();
}

void TEffectForm::PlaceCursor() {
    Graph->update();
}

PointHandle* TEffectForm::HandleAt(QPointF at) const {
    PointHandle* best = nullptr;
    double bestDistance = 1e9;
    for (const auto& h : PointHandles) {
        const double d = std::hypot(h->Position.x() - at.x(), h->Position.y() - at.y());
        // A handle can be grabbed 3 pixels beyond its size: within 7 pixels normally and within 8
        // when selected. Where several are in reach the nearest wins, and at equal distance the
        // earlier one in the list.
        if (d <= h->Grip + 3 && d < bestDistance) {
            best = h.get();
            bestDistance = d;
        }
    }
    return best;
}

void TEffectForm::InvalidateCurrent() {
    if (CurrentParameter) CurrentParameter->InvalidateCache();
}

void TEffectForm::SelectPoint(PointHandle* h) {
    // Selecting the selected point again does nothing, so its limits and the point bar are not
    // refreshed. A caller that needs that clears SelectedPoint first, as GraphMouseUp does.
    if (h == SelectedPoint) return;
    // The former handle is still used here, so whoever destroys the selected handle must set
    // SelectedPoint to null beforehand.
    if (SelectedPoint) SelectedPoint->Grip = 4;
    SelectedPoint = h;
    // The actions are updated after the new selection is stored, so they are judged by it, also
    // when the selection was just cleared.
    UpdateActions();
    if (!h || !h->GetValue() || !CurrentEffect || !CurrentParameter) {
        PointSet->setEnabled(false);
        Graph->update();
        return;
    }
    Hilight->hide();
    h->Grip = 5;
    const Param::Value& v = *h->GetValue();
    // The widest limits run from 0 to the effect's finish, stretched where needed to contain the
    // point's own time.
    double lo = std::min(0.0, v.time), hi = std::max(CurrentEffect->Finish(), v.time);
    CurrentParameter->PointTimeLimits(&v, lo, hi);
    // The window narrows the limits, but never past the point's own time: a point that lies
    // outside the window (a transition added at a section's end keeps its first point at the
    // section's start) shows that time and keeps it until the user moves it.
    lo = std::max(lo, std::min(CurrentEffect->Start(), v.time));
    // For a window from 2 to 6 s and a point at 8 s with no neighbours in the way, hi starts at 8
    // and stays there, while lo rises from 0 to 2. The point keeps its 8 s and may move between 2
    // and 8.
    hi = std::min(hi, std::max(CurrentEffect->Finish(), v.time));
    // The former bits are put back as a whole rather than clearing GuardPoint, so a caller that
    // had already set it keeps its guard.
    const int saved = Guards;
    Guards |= GuardPoint;
    SetTimeBoxValue(v.time);
    // The limits are stored in rising order, because PointTimeChange passes them to std::clamp,
    // which requires that.
    pointLo_ = std::min(lo, hi);
    pointHi_ = std::max(lo, hi);
    PointTime->Setup(pointLo_, pointHi_, 5, 0.1);
    PointTime->SetValueQuietly(v.time);
    PointLine->setChecked(v.curve == 0);
    PointCurve->setChecked(v.curve == 1);
    // An anchor number outside 0 to 3 shows the nearest entry, so the box always has a selection.
    PointAnchor->setCurrentIndex(std::clamp(v.anchor, 0, 3));
    Guards = saved;
    PointSet->setEnabled(true);
    Graph->update();
}

// ---------------------------------------------------------------------------------------------
// Dragging points
// ---------------------------------------------------------------------------------------------

void TEffectForm::PointTrack(PointHandle* h, QPointF& proposed, QPointF mouse,
                             Qt::KeyboardModifiers modifiers) {
    if (!h || !h->GetValue() || !CurrentParameter) {
        Repaint();
        return;
    }
    // The preset is deselected and the point's limits are computed on the first contact only;
    // later moves of the same drag find the handle already selected.
    if (h != SelectedPoint) {
        SelectPoint(h);
        SelectPresetName(L"");
    }
    Changed = true;
    Param::Parameter& p = *CurrentParameter;
    // Far outside the graph the point goes, unless it is the graph's last one.
    const QRectF zone = QRectF(0, 0, Graph->width(), Graph->height()).adjusted(-60, -60, 60, 60);
    // The mouse, not the point, is tested against the graph widened by 60 pixels. For a 400 x 200
    // graph that is -60 to 460 by -60 to 260. The left and top edges count as inside with a tiny
    // tolerance for rounding (0.000075 pixels at -60), the right and bottom edges as outside.
    const bool inside =
        mouse.x() >=
            zone.left() - 1.25e-6 * std::max(std::fabs(mouse.x()), std::fabs(zone.left())) &&
        mouse.y() >= zone.top() - 1.25e-6 * std::max(std::fabs(mouse.y()), std::fabs(zone.top())) &&
        mouse.x() < zone.right() && mouse.y() < zone.bottom();
    if (!inside && p.Points().size() > 1) {
        // PointDelete destroys the handle and ends the drag, so h must not be used after it and
        // the method returns at once.
        PointDelete();
        return;
    }
    Param::Value* v = h->GetValue();
    // The point-edit core the timeline's graph uses too (under the parameter's lock).
    const bool keepValue = modifiers & Qt::ShiftModifier;
    // A point dragged past the graph's top or bottom stays at the setting's limit: the value
    // box and the effect take no value outside the setting's range.
    const double mn = p.GetNumber(Param::InfoMinimum), mx = p.GetNumber(Param::InfoMaximum);
    // The limits are sorted first because a setting may give them in either order and std::clamp
    // needs the lower one first. With a range of 0 to 200, a drag that works out at 220 is held at
    // 200.
    const double dragged =
        std::clamp(YToValue(p, proposed.y()), std::min(mn, mx), std::max(mn, mx));
    Edits::DragPointTo(p, *v, GraphXToTime(proposed.x()), keepValue ? v->value : dragged, pointLo_,
                       pointHi_, modifiers & Qt::ControlModifier, keepValue);
    // The position is read back from the point, since the time and value asked for may have been
    // limited. The handle thus shows what is stored, not where the mouse is.
    proposed.setX(GraphTimeToX(v->time));
    if (keepValue) proposed.setY(ValueToY(p, v->value));
    h->Position = QPointF(proposed.x(), ValueToY(p, v->value));
    const int saved = Guards;
    Guards |= GuardPoint;
    SetTimeBoxValue(v->time);
    PointTime->SetValueQuietly(v->time);
    Guards = saved;
    // The point already holds the new value, so only the editor is brought up to date and nothing
    // is stored a second time.
    SetParameterValue(v->value, CurrentParameter, ValueShowOnly);
    PointSet->setEnabled(true);
    Repaint();
}

bool TEffectForm::OnGraphCursor(QPointF at) const {
    return CurrentEffect && std::fabs(at.x() - GraphTimeToX(EditingTime())) <= 3.5 && at.y() >= 1 &&
           at.y() <= Graph->height() - 1;
}

bool TEffectForm::OnValueLine(QPointF at) const {
    return valueLineVisible_ && std::fabs(at.y() - valueLineY_) <= 2.5;
}

void TEffectForm::GraphMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                 QPointF at) {
    Graph->setFocus(Qt::MouseFocusReason);
    // Without a selected setting there is nothing to edit in the graph, so a left press only takes
    // the focus.
    if (!CurrentParameter) {
        if (button == Qt::RightButton) MenuPoint->popup(QCursor::pos());
        return;
    }
    if (button == Qt::RightButton) {
        // On a point: that point is selected (the editing time goes to it) and stays selected
        // while its menu is open, so Delete Point and the point clipboard act on it.
        if (PointHandle* h = HandleAt(at)) {
            SelectPoint(h);
            MenuPoint->popup(QCursor::pos());
            return;
        }
    }
    if (button == Qt::LeftButton) {
        // The cursor: a press within its width drags the editing time.
        if (PointHandle* h = HandleAt(at)) {
            // The drag is set before PointTrack because that call can delete the point and reset
            // the drag; setting it afterwards would leave a drag without a point.
            DragTarget = Drag::Point;
            QPointF proposed = h->Position;
            PointTrack(h, proposed, proposed, modifiers);
            // This holds only if the point is still there after PointTrack.
            if (SelectedPoint == h) {
                Tip->setText(QStringLiteral(
                    "Hold 'Ctrl' to change value only.  Hold 'Shift' to change time only."));
                // The distance between the press and the handle's centre is kept and subtracted in
                // each move. A handle grabbed 3 pixels off its centre therefore does not jump by
                // those 3 pixels.
                dragMouse_ = at - h->Position;
            }
            return;
        }
        // The value line lies over the graph cursor.
        if (OnValueLine(at)) {
            DragTarget = Drag::ValueLine;
            return;
        }
        if (OnGraphCursor(at)) {
            DragTarget = Drag::Cursor;
            return;
        }
    }
    // A right press beside all points and a left press on a constant setting end here. Only a
    // varying setting gets new points from a click.
    if (button != Qt::LeftButton || !CurrentParameter->Varying()) {
        // The editing time jumps there; only the graph cursor itself is dragged.
        SetTimeBoxValue(GraphXToTime(at.x()));
        if (button == Qt::RightButton) MenuPoint->popup(QCursor::pos());
        return;
    }
    // A new point where the mouse is, dragged at once.
    Param::Parameter& p = *CurrentParameter;
    // The value is not limited to the setting's range here; the PointTrack call at the end does
    // that. Null means that no point was made, and then nothing else changes.
    Param::Value* point = Edits::AddPointAt(p, GraphXToTime(at.x()), YToValue(p, at.y()));
    if (!point) return;
    // A point that already has a handle keeps it, so no second one is put on top.
    PointHandle* h =
        point->point ? static_cast<PointHandle*>(point->point) : AddPointHandle(p, *point);
    h->Position = at;
    // Clearing the selection makes PointTrack see a change and call SelectPoint, which computes
    // the time limits for this point. Without it the drag could run with the limits of the point
    // selected before.
    SelectPoint(nullptr);
    DragTarget = Drag::Point;
    dragMouse_ = QPointF(0, 0);
    QPointF proposed = at;
    PointTrack(h, proposed, at, modifiers);
}

void TEffectForm::GraphMouseMove(Qt::KeyboardModifiers modifiers, QPointF at) {
    switch (DragTarget) {
    case Drag::Point: {
        if (!SelectedPoint) return;
        // The grab offset applies to where the point goes, while the plain mouse position decides
        // whether it has left the graph and is deleted.
        QPointF proposed = at - dragMouse_;
        PointTrack(SelectedPoint, proposed, at, modifiers);
        break;
    }
    case Drag::Cursor: {
        const double t = std::clamp(GraphXToTime(at.x()), TimeBar->Minimum(), TimeBar->Maximum());
        // Both time controls are written under the guard so that their handlers can tell this from
        // a user's edit; TimeChanged then runs once, after both agree.
        Guards |= GuardTime;
        TimeBar->SetValue(t);
        Time->setValue(t);
        Guards &= ~GuardTime;
        TimeChanged();
        break;
    }
    case Drag::ValueLine: {
        if (!CurrentParameter) return;
        // YToValue sets no limit of its own, so keeping y within the graph is what keeps the value
        // within the setting's range.
        const double y = std::clamp(at.y(), 0.0, static_cast<double>(Graph->height()));
        valueLineY_ = y;
        if (IsNumeric(*CurrentParameter))
            SetParameterValue(YToValue(*CurrentParameter, y), CurrentParameter, 0);
        Graph->update();
        break;
    }
    default:
        // Hovering: a point's handle shows the cross cursor, the value line the vertical and the
        // graph cursor the horizontal resize cursor.
        if (CurrentParameter && HandleAt(at))
            Graph->setCursor(Qt::CrossCursor);
        else if (OnValueLine(at))
            Graph->setCursor(Qt::SizeVerCursor);
        else if (OnGraphCursor(at))
            Graph->setCursor(Qt::SizeHorCursor);
        else
            Graph->unsetCursor();
        break;
    }
}

void TEffectForm::GraphMouseUp() {
    if (DragTarget == Drag::Point && SelectedPoint) {
        PointHandle* h = SelectedPoint;
        SelectedPoint = nullptr; // PointChange: select it anew so the point bar shows its limits
        SelectPoint(h);
        Tip->clear();
    }
    // Only the drags that start in the graph end here; those of the range bar are left alone.
    if (DragTarget == Drag::Point || DragTarget == Drag::Cursor || DragTarget == Drag::ValueLine)
        DragTarget = Drag::None;
}

// ---------------------------------------------------------------------------------------------
// Constant or varying
// ---------------------------------------------------------------------------------------------

bool TEffectForm::SetVarying(bool on) {
    // Returns the state that now holds, which may differ from the one asked for: a user who
    // declines to delete the points gets true back for a request of false. The caller should show
    // the result, not its request.
    Param::Parameter* p = CurrentParameter;
    if (!p) return on;
    if (p->Varying() != on) {
        Changed = true;
        SelectPresetName(L"");
    }
    if (on) {
        p->SetVarying(true);
        // ShowPointHandles only appends, so the old handles are cleared first.
        HidePointHandles();
        ShowPointHandles();
        valueLineVisible_ = false;
    } else {
        if (p->Varying() && p->Points().size() > 1) {
            if (AskYesNo(L"Delete all points for the \"" + p->Name() + L"\" setting?") !=
                MsgResult::Yes)
                return true;
            // The first point's value is the one shown for the constant setting, and the value
            // line below is placed by the same point.
            ShowParameterValue(p->Points().front().value, p);
        }
        // The handles refer to the points, so they go before the setting drops its varying state.
        HidePointHandles();
        p->SetVarying(false);
        if (IsNumeric(*p) && !p->Points().empty()) {
            valueLineY_ = ValueToY(*p, p->Points().front().value);
            valueLineVisible_ = true;
        }
    }
    Repaint();
    ActionFunction->setEnabled(on);
    auto it = Rows.find(p);
    // The row's button is set here too, so it agrees with the setting when the change came from
    // elsewhere. A setting may have no row or no such button.
    if (it != Rows.end() && it->second.VarButton) it->second.VarButton->setChecked(on);
    return on;
}

// ---------------------------------------------------------------------------------------------
// Point bar
// ---------------------------------------------------------------------------------------------

void TEffectForm::PointDelete() {
    if (!SelectedPoint || !CurrentParameter) return;
    // A setting keeps at least one point, since its first point also carries the constant value.
    if (CurrentParameter->Points().size() < 2) {
        ShowError(L"Cannot delete last point.");
        return;
    }
    SelectPresetName(L"");
    if (DragTarget == Drag::Point) DragTarget = Drag::None;
    // The point's address is read before RemoveHandleOf destroys the handle that knows it. The
    // handle goes first and the point second, so no handle refers to a removed point.
    Param::Value* v = SelectedPoint->GetValue();
    RemoveHandleOf(v);
    Edits::RemovePoint(*CurrentParameter, v);
    SelectedPoint = nullptr;
    PointSet->setEnabled(false);
    Changed = true;
    // The curve has changed without the point, so the editor shows what it now gives at the
    // editing time, without storing that as an edit.
    SetParameterValue(CurrentParameter->ValueAt(EditingTime()), CurrentParameter, ValueShowOnly);
    Tip->clear();
    UpdateActions();
    Repaint();
}

void TEffectForm::PointTimeChange() {
    // With GuardPoint set, the time box is being filled by SelectPoint or PointTrack and not by
    // the user, so nothing is written back to the point.
    if (!SelectedPoint || !SelectedPoint->GetValue() || !CurrentParameter || (Guards & GuardPoint))
        return;
    const int saved = Guards;
    Guards |= GuardPoint;
    // The limits are those SelectPoint computed for this point, so a typed time cannot carry it
    // past them.
    const double t = std::clamp(PointTime->EditValue(), pointLo_, pointHi_);
    SetTimeBoxValue(t);
    Edits::SetPointTime(*CurrentParameter, *SelectedPoint->GetValue(), t);
    SelectedPoint->Position.setX(GraphTimeToX(t));
    Guards = saved;
    Repaint();
    Changed = true;
    SelectPresetName(L"");
}

void TEffectForm::PointLineClick() {
    if (!SelectedPoint || !SelectedPoint->GetValue() || !CurrentParameter || (Guards & GuardPoint))
        return;
    const int curve = PointLine->isChecked() ? 0 : 1;
    // Pressing the shape the point already has is no edit: the preset stays selected and the
    // effect does not count as changed.
    if (SelectedPoint->GetValue()->curve == curve) return;
    Edits::SetPointCurve(*CurrentParameter, *SelectedPoint->GetValue(), curve);
    Changed = true;
    SelectPresetName(L"");
    Repaint();
}

void TEffectForm::PointAnchorChange() {
    if (!SelectedPoint || !SelectedPoint->GetValue() || !CurrentParameter || (Guards & GuardPoint))
        return;
    Edits::SetPointAnchor(*CurrentParameter, *SelectedPoint->GetValue(),
                          PointAnchor->currentIndex());
    Changed = true;
    SelectPresetName(L"");
    Graph->update();
}

// Goes through the points in their order and returns to the first after the last: with points at
// 1, 3 and 5 s, the one after 5 is 1.
void TEffectForm::PointNextClick() {
    if (!CurrentParameter || !CurrentParameter->Varying() || PointHandles.empty()) return;
    auto& points = CurrentParameter->Points();
    Param::Value* next = nullptr;
    if (SelectedPoint && SelectedPoint->GetValue()) {
        // The selected point is looked up by address, since its time alone need not identify it.
        auto it = std::find_if(points.begin(), points.end(), [this](const Param::Value& v) {
            return &v == SelectedPoint->GetValue();
        });
        if (it != points.end()) ++it;
        next = it == points.end() ? &points.front() : &*it;
    } else {
        // The small addition keeps a point at the editing time itself from counting as the next
        // one. At 3 s with points at 1, 3 and 5, the search starts at 3.000005 and finds 5. The
        // first match is the nearest only because the points are in order of time.
        const double t = EditingTime() + 0.000005;
        for (Param::Value& v : points)
            if (v.time > t) {
                next = &v;
                break;
            }
        // The editing time is at or past the last point, so the search starts over at the first.
        if (!next) next = &points.front();
    }
    if (next && next->point) SelectPoint(static_cast<PointHandle*>(next->point));
}
