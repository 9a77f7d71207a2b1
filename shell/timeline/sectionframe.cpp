/*
 * Shows one section in its track row and turns mouse input on it into selection, drags, graph
 * edits and commands. A relayout calls setters between BeginUpdate and EndUpdate; they note what
 * changed, and the last EndUpdate decides whether the kept picture must be drawn again. paintEvent
 * compares a key of everything the picture depends on, redraws if needed, and copies the exposed
 * part to the window. Graph handles mirror the points of the chosen parameter, and a drag on one
 * gathers a pending undo record that is handed over on release. The context menu and the graph
 * mode are shared by the frames.
 */
#include "shell/timeline/sectionframe.h"

#include "audiofile/canvas.h"
#include "audiofile/timetext.h"
#include "effects/effect.h"
#include "effects/effectlist.h"
#include "effects/graphselection.h"
#include "effects/ui/effectform.h"
#include "effects/ui/graphpointeditform.h"
#include "platform/base/rounding.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "project/edits/sections.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/ticks.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/dialogs/dialogutil.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/overlays.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/sectionaccess.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

// Shared by all frames. It is part of the picture key, so a frame painted after a change draws
// itself anew.
GraphView GraphMode = GraphView::None;

// The fade belongs to the section itself; the two settings modes look up the effect, group and
// setting chosen for the whole timeline. The result may be null, which SelectGraph takes as no
// graph to show.
Param::Parameter* GraphParameterOf(Section& section) {
    if (GraphMode == GraphView::Fade) return &section.Fade();
    if (GraphMode != GraphView::AudioSetting && GraphMode != GraphView::VideoSetting)
        return nullptr;
    const Fx::GraphSelection& chosen = Fx::CurrentGraphSelection();
    return Fx::FindGraphParameter(section, chosen.effectName, chosen.group, chosen.settingName);
}

namespace {

// One menu serves all frames, and menuFrame tells its actions which frame it was opened on. Both
// pointers become null by themselves when their object is deleted, so the actions test menuFrame
// before using it.
QPointer<QMenu> sectionMenu;
QPointer<TSectionFrame> menuFrame;

QColor Argb(uint32_t c) {
    return QColor::fromRgba(c);
}

// The fills of a frame's edges: straight into its picture when the painter allows, else
// through the painter in bands.
struct EdgeFill {
    QPainter& p;
    QImage* pixels;
    void operator()(const QRect& r, const QColor& c) const {
        if (pixels)
            BlendRect(*pixels, r, BlendInk(c));
        else
            FillBands(p, QRectF(r), c);
    }
};

// A one-pixel outline along the inside of r, each pixel once (translucent colours do not
// darken the corners).
void Outline(const EdgeFill& fill, const QRect& r, const QColor& c) {
    // Insets on a small frame may leave nothing: a frame 10 px wide inset by 5 on both sides has
    // width 0 and gets no ring.
    if (r.width() <= 0 || r.height() <= 0) return;
    fill(QRect(r.left(), r.top(), r.width(), 1), c);
    if (r.height() > 1) fill(QRect(r.left(), r.bottom(), r.width(), 1), c);
    // With one or two rows the top and bottom lines have covered the whole rectangle already.
    if (r.height() <= 2) return;
    fill(QRect(r.left(), r.top() + 1, 1, r.height() - 2), c);
    if (r.width() > 1) fill(QRect(r.right(), r.top() + 1, 1, r.height() - 2), c);
}

} // namespace

// Builds the menu on first use and hands out the same one afterwards; the main form owns it.
// Without a main form the result is null.
QMenu* TSectionFrame::SectionMenu() {
    if (sectionMenu || !MainForm) return sectionMenu;
    sectionMenu = new QMenu(MainForm);
    sectionMenu->setObjectName(QStringLiteral("SectionMenu"));
    QAction* settings = sectionMenu->addAction(QStringLiteral("Settings..."));
    settings->setObjectName(QStringLiteral("SectionSettings"));
    QObject::connect(settings, &QAction::triggered, sectionMenu, [] {
        if (menuFrame) menuFrame->OptionsClick();
    });
    QAction* effects = sectionMenu->addAction(QStringLiteral("Effects..."));
    effects->setObjectName(QStringLiteral("SectionEffects"));
    QObject::connect(effects, &QAction::triggered, sectionMenu, [] {
        if (menuFrame) menuFrame->EffectsClick();
    });
    // These are the main form's own actions, so their enabled state and handlers are shared with
    // it. A name the form does not know is skipped.
    for (const char* name : {"ActionPlayFromHere", "ActionMute", "ActionMove", "ActionCopy",
                             "ActionCut", "ActionMoveMarkerHere"})
        if (QAction* a = MainForm->Action(QString::fromLatin1(name))) sectionMenu->addAction(a);
    QAction* del = sectionMenu->addAction(QStringLiteral("Delete"));
    del->setObjectName(QStringLiteral("SectionDelete"));
    QObject::connect(del, &QAction::triggered, sectionMenu, [] {
        // The whole selection goes, as with the Delete command (whose enabled state may not
        // have caught up with the selection the menu's press made).
        if (!MainForm) return;
        DeleteSelection();
        MainForm->UpdateStatus();
        MainForm->UpdateCommandStates();
    });
    return sectionMenu;
}

TSectionFrame* TSectionFrame::MenuFrame() {
    return menuFrame;
}

// Opens the menu on the first selected section whose frame shows, and returns false when there is
// none or the menu cannot be made. The frame is remembered before the menu opens, because the
// menu's actions go to it.
bool OpenSectionMenuFromKeyboard() {
    for (Section* section : SelectionList()) {
        auto* frame = dynamic_cast<TSectionFrame*>(section->Frame());
        if (!frame || !frame->isVisible()) continue;
        QMenu* menu = TSectionFrame::SectionMenu();
        if (!menu) return false;
        menuFrame = frame;
        // At the frame's top left, inside the part of it that shows.
        const QRect shown = frame->visibleRegion().boundingRect();
        const QPoint at = frame->mapToGlobal(shown.topLeft() + QPoint(8, 8));
        SetHerePoint(at);
        OpenMenuForKeyboard(menu, at);
        return true;
    }
    return false;
}

TSectionFrame::TSectionFrame(QWidget* owner, Section& section) : QWidget(owner), section_(section) {
    InstallSectionAccessibility();
    setObjectName(QStringLiteral("SectionFrame"));
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent must cover each exposed pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Starts hidden and is shown by ShowInRow once it stands in a row; a visible widget without a
    // parent would be a window.
    hide();
}

// The section must outlive its frame, as it is still written to here. Its shown graph is cleared
// only if it is this frame's parameter, so a graph set by someone else stays.
TSectionFrame::~TSectionFrame() {
    if (dragging_) dragging_ = nullptr;
    HideCoordinate();
    ClearGraphPoints();
    if (section_.shownGraph == parameter_) section_.shownGraph = nullptr;
}

// Calls may nest: after two BeginUpdate calls only the second EndUpdate compares and redraws.
void TSectionFrame::BeginUpdate() {
    ++updates_;
}

void TSectionFrame::EndUpdate() {
    if (updates_ > 0) --updates_;
    if (updates_ != 0) return;
    // A relayout that only moved the frame keeps its picture (the window moves the pixels);
    // a new size, a new part of the source or changed marks draw it again.
    if (changed_ || (pictureValid_ && !(pictureKey_ == CurrentKey()))) Redraw();
    changed_ = false;
}

// Does nothing for a header that is not a timeline row. Otherwise the visibility asked for
// earlier, perhaps before there was a row, takes effect now.
void TSectionFrame::PlaceIn(TrackHeader& header) {
    auto* row = dynamic_cast<TTrackFrame*>(&header);
    if (!row) return;
    row_ = row;
    ShowInRow(wanted_);
}

// Hidden before the parent goes, so it does not appear as a window. Without a parent the frame is
// no longer deleted along with the row, and whoever took it out has to keep or delete it. The
// wanted visibility is kept for the next PlaceIn.
void TSectionFrame::LeaveRow() {
    hide();
    setParent(nullptr);
    row_ = nullptr;
}

void TSectionFrame::ShowInRow(bool show) {
    // Never a window of its own: only a frame placed in a row shows.
    if (!row_) return;
    if (!show) {
        // A frame that hides stays in the content (the row parks its hidden frames when they
        // grow many: moving a frame costs more than keeping it hidden there).
        if (parentWidget() == row_->Content())
            hide(); // the content paints where it stood
        else if (parentWidget() != row_->Park())
            setParent(row_->Park());
        return;
    }
    // Changing the parent hides a widget, so a frame coming back from the park goes through the
    // showing branch below.
    if (parentWidget() != row_->Content()) setParent(row_->Content());
    FitHeight();
    if (isHidden()) {
        // The selection look is kept up to date only for shown frames.
        selected_ = IsSelected(&section_);
        setVisible(true);
        row_->OrderFramesLater();
    }
}

int TSectionFrame::RowContentHeight() const {
    return row_ ? row_->Content()->height() : height();
}

void TSectionFrame::FitHeight() {
    const int h = RowContentHeight();
    if (height() != h) resize(width(), h);
}

void TSectionFrame::SetBounds(float left, float width) {
    const int x = static_cast<int>(std::floor(left));
    const int right = static_cast<int>(std::floor(left + width));
    const QRect r(x, 0, std::max(0, right - x), RowContentHeight());
    if (geometry() != r) {
        // Both comparisons read the old geometry, so they come before setGeometry. A new size
        // needs a new picture, a mere move does not.
        if (r.size() != size()) changed_ = true;
        const bool moved = r.x() != geometry().x();
        setGeometry(r);
        // A screen reader walks the row's frames in the order they stand.
        if (moved && row_ && parentWidget() == row_->Content()) row_->OrderFramesLater();
    }
}

// The wish is stored even while the frame has no row, and PlaceIn applies it later.
void TSectionFrame::SetVisible(bool visible) {
    wanted_ = visible;
    ShowInRow(visible);
    // A section too narrow to show, or hidden while it is dragged, is the row's mark to draw.
    if (!visible && row_) row_->InvalidateContent();
}

// Unlike QWidget::isVisible, this does not ask whether the parents are shown.
bool TSectionFrame::IsVisible() const {
    return wanted_ && !isHidden();
}

void TSectionFrame::SetTitles(const std::wstring& text) {
    // The same title is let through while the picture is invalid, which costs no more than another
    // request to paint.
    if (title_ == text && pictureValid_) return;
    title_ = text;
    titleText_ = QString::fromStdWString(text);
    // The title may end in a blank (a caption's first line); the reader's name does not.
    setAccessibleName((QStringLiteral("Section ") + titleText_).trimmed());
    Redraw();
}

void TSectionFrame::ShowMuteOn(bool on) {
    if (muteOn_ == on) return;
    muteOn_ = on;
    Redraw();
}

void TSectionFrame::SetColours(uint32_t first, uint32_t second, uint32_t edges) {
    if (headerFirst_ == first && headerSecond_ == second && edges_ == edges) return;
    headerFirst_ = first;
    headerSecond_ = second;
    edges_ = edges;
    Redraw();
    if (isHidden() && row_) row_->InvalidateContent(); // its mark, when it has one
}

// Only notes the change, like the setters for edges, continuation marks and name padding below:
// nothing is repainted until the EndUpdate that closes the relayout. Called outside such a pair,
// the new look waits for the next redraw.
void TSectionFrame::SetControlsVisible(bool visible) {
    if (controls_ != visible) changed_ = true;
    controls_ = visible;
}

void TSectionFrame::SetEdgesVisible(bool left, bool right) {
    if (edgeLeft_ != left || edgeRight_ != right) changed_ = true;
    edgeLeft_ = left;
    edgeRight_ = right;
}

void TSectionFrame::SetMoreVisible(bool left, bool right) {
    if (moreLeft_ != left || moreRight_ != right) changed_ = true;
    moreLeft_ = left;
    moreRight_ = right;
}

void TSectionFrame::SetEffectNamesPadding(float left) {
    if (namesPadding_ != left) changed_ = true;
    namesPadding_ = left;
}

// In frame coordinates. A frame lower than its title bar gets a content height of 0, not a
// negative one.
RectF TSectionFrame::ContentRect() const {
    return {0.0f, float(kHeaderHeight), float(width()), float(std::max(kHeaderHeight, height()))};
}

void TSectionFrame::InvalidateContent() {
    RedrawContent();
}

void TSectionFrame::InvalidateAll() {
    Redraw();
}

// The state is changed before the notification, because a reader that answers it asks the frame
// for its selected state.
void TSectionFrame::ShowSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    Redraw();
    NotifySectionSelected(*this);
}

void TSectionFrame::Redraw() {
    pictureValid_ = false;
    update();
}

// The whole picture is drawn again, but only the part below the title bar is asked to be repainted
// on the screen.
void TSectionFrame::RedrawContent() {
    pictureValid_ = false;
    update(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
}

// The image lies in the buffer's memory, so it goes first. Assigning an empty vector gives the
// memory back, where clear() would keep the capacity.
void TSectionFrame::DropPicture() {
    picture_ = QImage();
    pictureBuffer_ = std::vector<uint32_t>();
    pictureValid_ = false;
}

// Gathers what the picture depends on that can change without a call to the frame. Anything else
// that alters its look must go through Redraw, RedrawContent or changed_, or the old picture stays
// on the screen.
TSectionFrame::PictureKey TSectionFrame::CurrentKey() const {
    PictureKey key;
    key.size = size();
    key.ratio = devicePixelRatioF();
    key.sourceStart = section_.VisibleSourceStart();
    key.sourceEnd = section_.VisibleSourceEnd();
    key.detail = SectionDetail;
    key.graphMode = GraphMode;
    if (const Track* track = section_.OwningTrack())
        if (const TrackHeader* header = track->Header()) key.opacity = header->Opacity();
    return key;
}

// Makes the handles anew from the parameter's present points, which also ends a drag in progress.
void TSectionFrame::UpdateGraph() {
    if (parameter_ && IsVisible()) {
        ClearGraphPoints();
        CreateGraphPoints();
    }
}

// ---- Graph ----

double TSectionFrame::XToSeconds(double x) const {
    // Maps the content's width linearly onto the visible part of the source and rounds to whole
    // ticks. With 2 s to 6 s shown over 400 px, x = 100 gives 3 s. An empty range or width gives
    // the start instead of dividing by zero.
    const Ticks start = section_.VisibleSourceStart(), end = section_.VisibleSourceEnd();
    const double w = ContentRect().Width();
    if (end <= start || w <= 0) return TicksToSeconds(start);
    return TicksToSeconds(Rounding::To<Ticks>(x / w * double(end - start) + double(start)));
}

// The inverse of XToSeconds. A time outside the visible part gives an x below 0 or beyond the
// width; it is not clamped.
double TSectionFrame::SecondsToX(double t) const {
    const Ticks start = section_.VisibleSourceStart(), end = section_.VisibleSourceEnd();
    if (end <= start) return 0;
    return double(SecondsToTicks(t) - start) / double(end - start) * ContentRect().Width();
}

// Values run upward with 4 px left free at top and bottom, so handles at the extremes stay in
// sight. For a range of 0 to 1 and a height of 108, 1 lands at y = 4, 0.25 at 79 and 0 at 104.
double TSectionFrame::ValueToY(double v) const {
    const double lo = parameter_ ? parameter_->GetNumber(Param::InfoMinimum) : 0;
    const double hi = parameter_ ? parameter_->GetNumber(Param::InfoMaximum) : 1;
    const double h = ContentRect().Height();
    if (hi == lo) return 4;
    return (1 - (v - lo) / (hi - lo)) * (h - 8) + 4;
}

// The inverse of ValueToY: in the same example y = 79 gives 0.25. A y in the margins gives a value
// beyond the range, so PointTrack clamps y first. A height that is all margin gives the minimum.
double TSectionFrame::YToValue(double y) const {
    const double lo = parameter_ ? parameter_->GetNumber(Param::InfoMinimum) : 0;
    const double hi = parameter_ ? parameter_->GetNumber(Param::InfoMaximum) : 1;
    const double h = ContentRect().Height();
    if (h <= 8) return lo;
    return lo + (hi - lo) * (1 - (y - 4) / (h - 8));
}

// The old handles go first, since they refer to points of the parameter being replaced.
void TSectionFrame::SelectGraph() {
    ClearGraphPoints();
    Param::Parameter* p = GraphParameterOf(section_);
    section_.shownGraph = p;
    parameter_ = p;
    if (p) CreateGraphPoints();
}

// Adds a handle at the point's place. With withRecord it also prepares the undo record of a new
// point, holding value 0 and the default anchor and curve; the record waits in pending_ until
// PointChanged. The handles are allocated one by one, so current_ and dragging_ stay valid while
// the list grows.
TPointHandle* TSectionFrame::AddPointHandle(const Param::Value* value, bool withRecord) {
    auto handle = std::make_unique<TPointHandle>(value);
    handle->x = static_cast<float>(SecondsToX(value->time));
    handle->y = static_cast<float>(ValueToY(value->value));
    TPointHandle* h = handle.get();
    handles_.push_back(std::move(handle));
    if (withRecord) {
        Param::Value v;
        v.time = value->time;
        v.value = 0;
        v.anchor = Param::DefaultAnchor.load(std::memory_order_relaxed);
        v.curve = Param::DefaultCurve.load(std::memory_order_relaxed);
        pending_ = std::make_unique<UndoPointAdd>(&section_, parameter_, v);
    }
    return h;
}

void TSectionFrame::CreateGraphPoints() {
    if (!parameter_) return;
    // Remembers the height the handles' y was worked out for; PaintContent compares it to know
    // when to place them again.
    graphHeight_ = ContentRect().Height();
    for (const Param::Value* v : parameter_->ConstPointAddresses())
        AddPointHandle(v, false);
}

void TSectionFrame::PlaceGraphPoints() {
    for (auto& h : handles_)
        if (const Param::Value* v = h->GetValue()) {
            h->x = static_cast<float>(SecondsToX(v->time));
            h->y = static_cast<float>(ValueToY(v->value));
        }
}

// The two raw pointers into the list are cleared before the handles they may point at are
// destroyed.
void TSectionFrame::ClearGraphPoints() {
    dragging_ = nullptr;
    current_ = nullptr;
    handles_.clear();
    InvalidateContent();
}

// Needs a chosen parameter. Draws in content coordinates, the same ones the handles keep.
void TSectionFrame::DrawGraph(QPainter& p) {
    const RectF c = ContentRect();
    const double w = c.Width(), h = c.Height();
    p.save();
    p.translate(c.left, c.top);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen dash(Argb(0xFF808080), 1, Qt::DashLine);
    p.setPen(dash);
    // Guide lines at the quarters of the value range, inside the 4 px margins: y = 4, 29, 54, 79
    // and 104 for a height of 108.
    for (int i = 0; i <= 4; ++i) {
        const double y = (h - 8) * i * 0.25 + 4;
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }
    QPolygonF curve;
    // The parameter is evaluated once per pixel column, so the line shows its real course between
    // the points.
    for (int x = 0; x < static_cast<int>(std::trunc(w)); ++x)
        curve << QPointF(x, ValueToY(parameter_->ValueAt(XToSeconds(x))));
    p.setPen(QPen(Argb(0xFF5F9EA0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(curve);
    for (auto& handle : handles_) {
        const Param::Value* v = handle->GetValue();
        if (!v) continue;
        p.save();
        p.translate(handle->x, handle->y);
        Param::Point::Paint(p, v->anchor, v->curve, handle.get() == current_ ? 5.f : 4.f);
        p.restore();
    }
    p.restore();
}

TPointHandle* TSectionFrame::HandleAt(QPointF at) {
    const RectF c = ContentRect();
    // Searched from the last handle back, because later ones are painted on top.
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
        const double dx = at.x() - (*it)->x - c.left, dy = at.y() - (*it)->y - c.top;
        // A reach of 7 px, more than the painted 4 or 5, makes a point easier to hit. Offsets of 5
        // and 4 hit (41), 5 and 5 miss (50).
        if (dx * dx + dy * dy <= 49 && (*it)->GetValue()) return it->get();
    }
    return nullptr;
}

// Takes a position in content coordinates. The press adds a point or picks up the one at that
// time, then goes straight into a drag, so the same press can move it on.
void TSectionFrame::ContentMouseDown(QPointF at, QPointF screen) {
    const double t = XToSeconds(at.x()), v = YToValue(at.y());
    // Read before the point is added, since adding it may change the answer; the undo record needs
    // the state from before.
    const bool varying = parameter_->Varying();
    // A press on a point that exists already moves it: its record keeps its value from before.
    if (const Param::Value* existing = std::as_const(*parameter_).FindPoint(t);
        existing && !pending_)
        pending_ = std::make_unique<UndoPointMove>(&section_, parameter_, *existing);
    const Param::Value* p = Edits::AddPointAt(*parameter_, t, v);
    if (!p) return;
    TPointHandle* handle = nullptr;
    // A point that has a handle already is reused; a second handle for it would be drawn and hit
    // twice.
    for (auto& h : handles_)
        if (h->GetValue() == p) handle = h.get();
    if (handle) {
        handle->x = static_cast<float>(at.x());
        handle->y = static_cast<float>(at.y());
    } else {
        handle = AddPointHandle(p, true);
        if (pending_) pending_->varying = varying;
    }
    current_ = handle;
    dragging_ = handle;
    double x = at.x(), y = at.y();
    // The first drag step applies the limits, fills in the pending record's time and shows the
    // coordinates at once.
    PointTrack(*handle, x, y, Qt::NoModifier, screen);
}

void TSectionFrame::PointTrack(TPointHandle& handle, double& x, double& y,
                               Qt::KeyboardModifiers keys, QPointF screen) {
    // Set before anything else because GraphDeletePoint, called below, works on the current
    // handle.
    current_ = &handle;
    const Param::Value* v = handle.GetValue();
    if (!v || !parameter_) return;
    const RectF c = ContentRect();
    // Dragged well away from the content: the point goes (unless it is the last one).
    const QPointF origin = mapToGlobal(QPointF(c.left, c.top));
    // The content rectangle widened by 60 px on each side, in screen coordinates.
    const QRectF wide(origin.x() - 60, origin.y() - 60, c.Width() + 120, c.Height() + 120);
    constexpr double eps = 1e-4;
    const bool outside = screen.x() < wide.left() - eps || screen.y() < wide.top() - eps ||
                         screen.x() >= wide.right() || screen.y() >= wide.bottom();
    if (outside && parameter_->Points().size() > 1) {
        GraphDeletePoint();
        return;
    }
    // Made on the first step of a drag, before the point changes, so the record holds the old
    // value. Later steps keep the same record, and the whole drag becomes one undo step.
    if (!pending_) pending_ = std::make_unique<UndoPointMove>(&section_, parameter_, *v);
    // The search for limits starts from the visible part, so a point is not dragged out of the
    // section's view.
    double lo = XToSeconds(0), hi = XToSeconds(c.Width());
    parameter_->PointTimeLimits(v, lo, hi);
    const bool keepValue = keys & Qt::ShiftModifier;
    // Keeps to the margins ValueToY uses. The inner max holds the upper bound at 4 or more in a
    // very low frame, as std::clamp needs its bounds in order.
    if (!keepValue) y = std::clamp(y, 4.0, std::max(4.0, double(c.Height()) - 4));
    // Written under the parameter's lock: playback evaluates the graph meanwhile.
    Edits::DragPointTo(*parameter_, *v, XToSeconds(x), keepValue ? v->value : YToValue(y), lo, hi,
                       keys & Qt::ControlModifier, keepValue);
    // Read back from the point, whose time may have been limited; the handle and the caller's x
    // then show where the point really is.
    x = SecondsToX(v->time);
    pending_->time = v->time;
    if (keepValue) y = ValueToY(v->value);
    handle.x = static_cast<float>(x);
    handle.y = static_cast<float>(y);
    if (TPopupCoordinateForm* form = CoordinateForm()) {
        const int digits = static_cast<int>(std::trunc(parameter_->GetNumber(Param::InfoDigits)));
        const QString unit = QString::fromStdWString(parameter_->GetText(Param::InfoUnit));
        form->Value->setText(QStringLiteral("%1: %2%3")
                                 .arg(QString::fromStdWString(parameter_->Name()))
                                 .arg(v->value, 0, 'f', std::clamp(digits, 0, 10))
                                 .arg(unit));
        // Point times count from the start of the source. For a section at 10 s that begins 2 s
        // into its source, a point at 3 s shows as 1 s in the section and 11 s in the project.
        const double from = TicksToSeconds(section_.From());
        form->Time->setText(QStringLiteral("Section: ") +
                            QString::fromStdWString(TimeToText(v->time - from, -3, 0)));
        form->Absolute->setText(QStringLiteral("Project: ") +
                                QString::fromStdWString(TimeToText(
                                    TicksToSeconds(section_.Start()) + v->time - from, -3, 0)));
        if (MainForm) {
            const QPoint at =
                MainForm->mapFromGlobal(mapToGlobal(QPointF(c.left + x, c.top + y))).toPoint();
            ShowCoordinate(at.x(), at.y());
        }
    }
    InvalidateContent();
}

// Ends a point drag. Moving the record out leaves pending_ null, so the next drag starts its own;
// a press without any movement has no record and leaves no undo step.
void TSectionFrame::PointChanged(TPointHandle& handle) {
    current_ = &handle;
    HideCoordinate();
    if (pending_) Edits::RecordPointEdit(std::move(pending_));
}

// Deletes the current point, but keeps the last one.
void TSectionFrame::GraphDeletePoint() {
    if (!current_ || !parameter_) return;
    if (parameter_->Points().size() < 2) {
        ShowError(L"Cannot delete last point.");
        return;
    }
    TPointHandle* handle = current_;
    // A drag that ends in a deletion first closes its own record, so the move and the deletion are
    // recorded in the order they happened.
    if (dragging_ == handle) {
        dragging_ = nullptr;
        PointChanged(*handle);
    }
    // The point is deleted while its handle still exists, because the handle is what leads to it.
    if (const Param::Value* v = handle->GetValue())
        Edits::DeleteGraphPoint(&section_, *parameter_, v);
    std::erase_if(handles_,
                  [handle](const std::unique_ptr<TPointHandle>& h) { return h.get() == handle; });
    // The handle it pointed at has just been destroyed.
    current_ = nullptr;
    HideCoordinate();
    InvalidateContent();
}

void TSectionFrame::PointMouseDown(TPointHandle& handle) {
    current_ = &handle;
    if (!handle.GetValue() || !parameter_) return;
    // The editor is modal and is placed centred under the point, 4 px below it.
    TGraphPointEditForm form(this);
    FillPointEditor(form, handle);
    const RectF c = ContentRect();
    const QPoint at = mapToGlobal(QPointF(c.left + handle.x, c.top + handle.y)).toPoint();
    form.move(at.x() - form.width() / 2, at.y() + 4);
    const int result = form.exec();
    // The modal loop may have rebuilt the handles (an undo, a repaint of a dirty section):
    // act only on a handle that still exists.
    const bool alive = std::any_of(handles_.begin(), handles_.end(),
                                   [&handle](const auto& h) { return h.get() == &handle; });
    if (alive) ApplyPointEditor(form, handle, result);
}

void TSectionFrame::FillPointEditor(TGraphPointEditForm& form, TPointHandle& handle) {
    const Param::Value* v = handle.GetValue();
    if (!v || !parameter_) return;
    std::wstring caption;
    SetupParameterSpinBox(*parameter_, *form.Y, caption);
    form.Y->SetValueQuietly(v->value);
    form.YLabel->setText(QString::fromStdWString(caption) + QLatin1Char(':'));
    // The time is shown relative to the section's start, not the source's; ApplyPointEditor adds
    // the same offset back.
    const double from = TicksToSeconds(section_.From());
    form.Time->setText(QString::fromStdWString(TimeToText(v->time - from, -3, 0)));
    (v->curve == Param::CurveLine ? form.Line : form.Curve)->setChecked(true);
    form.Anchor->setCurrentIndex(std::clamp(v->anchor, 0, form.Anchor->count() - 1));
}

// Carries out what the editor was closed with: delete, apply, or nothing for other results.
void TSectionFrame::ApplyPointEditor(const TGraphPointEditForm& form, TPointHandle& handle,
                                     int result) {
    current_ = &handle;
    const Param::Value* v = handle.GetValue();
    if (!v || !parameter_) return;
    if (result == TGraphPointEditForm::kResultDelete) return GraphDeletePoint();
    if (result != TGraphPointEditForm::kResultApply) return;
    const double from = TicksToSeconds(section_.From());
    // Typed times may go anywhere in the source, unlike a drag, which stays in the visible part.
    // The limits are then shifted to section time: with 10 s of media and a start 2 s in, -2 s to
    // 8 s before the neighbouring points are considered.
    double lo = 0, hi = TicksToSeconds(section_.MediaLength());
    parameter_->PointTimeLimits(v, lo, hi);
    lo -= from;
    hi -= from;
    // A field left as the callout showed it keeps the point's own value (the callout shows it
    // rounded): closing it untouched changes nothing.
    const bool timeShown =
        form.Time->text() == QString::fromStdWString(TimeToText(v->time - from, -3, 0));
    const bool valueShown = form.Y->cleanText() == form.Y->textFromValue(v->value);
    double entered = v->time - from;
    if (!timeShown) {
        if (ReadTimeEdit(LineEditField(form.Time), entered)) return; // already reported
        // Times at or beyond a limit are refused, and then the value, curve and anchor entered
        // with them are dropped too.
        if (!(entered > lo && entered < hi)) return;
    }
    Edits::EditGraphPoint(&section_, *parameter_, *v, timeShown ? v->time : entered + from,
                          valueShown ? v->value : form.Y->EditValue(),
                          form.Line->isChecked() ? Param::CurveLine : Param::CurvePoint,
                          form.Anchor->currentIndex());
    InvalidateContent();
}

// ---- Painting ----

void TSectionFrame::paintEvent(QPaintEvent* event) {
    if (width() <= 0 || height() <= 0) return;
    const PictureKey key = CurrentKey();
    if (!pictureValid_ || !(key == pictureKey_) || picture_.isNull()) {
        // The picture is kept in device pixels: a frame of 300 by 60 at a ratio of 1.5 needs 450
        // by 90.
        const QSize pixels = (QSizeF(size()) * key.ratio).toSize();
        if (picture_.size() != pixels) {
            // A zoom gives every frame a new size: the picture lies in a buffer that only
            // grows, so a zoom makes no new memory (whose first touch costs more than drawing).
            const size_t needed = size_t(pixels.width()) * size_t(pixels.height());
            if (pictureBuffer_.size() < needed) {
                // The image is let go before the buffer it points into is replaced. The new buffer
                // has half as much again: 40500 pixels needed gives room for 60750.
                picture_ = QImage();
                pictureBuffer_ = std::vector<uint32_t>(needed + needed / 2);
            }
            // The image does not own this memory, so the buffer must stay unchanged for as long as
            // the image is used.
            picture_ = QImage(reinterpret_cast<uchar*>(pictureBuffer_.data()), pixels.width(),
                              pixels.height(), pixels.width() * 4, QImage::Format_RGB32);
            picture_.setDevicePixelRatio(key.ratio);
        }
        {
            QPainter canvas(&picture_);
            // The content box below the title bar is painted opaque by PaintContent; the title
            // bar's colours may be translucent and lie over black.
            canvas.fillRect(QRect(0, 0, width(), std::min<int>(kHeaderHeight, height())),
                            Qt::black);
            canvas.setFont(font());
            PaintFrame(canvas);
        }
        // Painting may change what the key reads (a graph chosen on the first paint).
        pictureKey_ = CurrentKey();
        pictureValid_ = true;
    }
    // Only the part the window asks for: a line passing over the frame exposes a strip.
    const QRect exposed = event->rect() & rect();
    QPainter p(this);
    // The picture is opaque and replaces what is there, so no blending is needed.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    PaintInBands(p, exposed, [&] {
        p.drawImage(
            QPointF(exposed.topLeft()), picture_,
            QRectF(QPointF(exposed.topLeft()) * key.ratio, QSizeF(exposed.size()) * key.ratio));
    });
    // The grip arrows fade over the kept picture, which stays as it is while they fade.
    if (gripOpacity_[0] > 0 || gripOpacity_[1] > 0) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setClipRect(exposed);
        PaintGripArrows(p);
    }
}

// At most 16 px high and centred vertically: a frame 60 px high has it from 22 to 38. FadeGrip
// repaints just this rectangle, so the arrows are drawn to fit it.
QRect TSectionFrame::GripArrowRect(bool left) const {
    const int h = std::min(16, height());
    const int top = (height() - h) / 2;
    return left ? QRect(0, top, kGripArrowWidth, h)
                : QRect(width() - kGripArrowWidth, top, kGripArrowWidth, h);
}

void TSectionFrame::PaintGripArrows(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const bool left : {true, false}) {
        const double opacity = gripOpacity_[left ? 0 : 1];
        // An edge may stop being trimmable while its arrow is still fading; it is then left out at
        // once.
        if (opacity <= 0 || !(left ? edgeLeft_ : edgeRight_)) continue;
        const QRectF r(GripArrowRect(left));
        // An arrow pointing out of the section: a head at the edge and a shaft inward.
        const double head = 7, cy = r.center().y(), shaft = r.height() / 4;
        const double tip = left ? r.left() : r.right() + 1;
        const double base = left ? r.left() + head : r.right() + 1 - head;
        const double end = left ? r.right() + 1 : r.left();
        QPainterPath a;
        a.moveTo(tip, cy);
        a.lineTo(base, r.top());
        a.lineTo(base, cy - shaft);
        a.lineTo(end, cy - shaft);
        a.lineTo(end, cy + shaft);
        a.lineTo(base, cy + shaft);
        a.lineTo(base, r.bottom() + 1);
        a.closeSubpath();
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, left ? QColor(0x60, 0xFF, 0x60) : QColor(0xFF, 0x60, 0x60));
        g.setColorAt(1, left ? QColor(0x00, 0x90, 0x00) : QColor(0xB0, 0x00, 0x00));
        p.setOpacity(opacity);
        p.setBrush(g);
        p.drawPath(a);
    }
    p.setOpacity(1);
    p.setRenderHint(QPainter::Antialiasing, false);
}

// Each grip has its own animation, made on first use and owned by the frame. It changes the
// opacity and repaints the arrow's rectangle, without touching the kept picture. A fade already at
// its target is not started.
void TSectionFrame::FadeGrip(bool left, bool in) {
    const int i = left ? 0 : 1;
    QVariantAnimation*& fade = gripFade_[i];
    if (!fade) {
        fade = new QVariantAnimation(this);
        connect(fade, &QVariantAnimation::valueChanged, this, [this, i, left](const QVariant& v) {
            gripOpacity_[i] = v.toFloat();
            update(GripArrowRect(left));
        });
    }
    const float target = in ? kGripOpacity : 0.0f;
    fade->stop();
    // Taken first: setting new end values makes the stopped animation report a value.
    const float from = gripOpacity_[i];
    if (from == target) return;
    // Whole way in 0.1 s; a fade turned halfway takes the part that is left.
    fade->setDuration(
        std::max(1, int(std::lround(100.0 * std::abs(target - from) / kGripOpacity))));
    fade->setStartValue(from);
    fade->setEndValue(target);
    // Put back in case setting the end values overwrote it through valueChanged.
    gripOpacity_[i] = from;
    fade->start();
}

// A hidden frame holds no picture, which keeps memory to the frames in sight; the next paint draws
// it again. The fades are stopped and reset so that no half-faded arrow shows when the frame
// returns.
void TSectionFrame::hideEvent(QHideEvent*) {
    DropPicture();
    for (int i = 0; i < 2; ++i) {
        if (gripFade_[i]) gripFade_[i]->stop();
        gripOpacity_[i] = 0;
    }
}

// The order is the layering: content, title bar, grips, and the selection glow over all of them.
void TSectionFrame::PaintFrame(QPainter& p) {
    PaintContent(p);
    PaintHeader(p);
    // Asked after the content and title bar are done, when the painter has no clip and full
    // opacity again; otherwise the slower fills through the painter would be used.
    const EdgeFill fill{p, DirectPixels(p)};
    const QRect r(rect());
    // Trim grips: darker strips at the outer edges (their arrows fade in over the picture).
    const QColor grip = Argb(edges_ | 0x40000000u);
    if (edgeLeft_) fill(QRect(0, 0, 4, r.height()), grip);
    if (edgeRight_) fill(QRect(r.width() - 4, 0, 4, r.height()), grip);
    if (selected_) {
        // The selection glow: blue, fading inward.
        Outline(fill, r, QColor(0, 0, 0xFF));
        Outline(fill, r.adjusted(1, 1, -1, -1), QColor(0, 0, 0xFF));
        // The alpha falls from 150 on the third ring to 25 on the eighth.
        for (int i = 2; i < 8; ++i)
            Outline(fill, r.adjusted(i, i, -i, -i), QColor(0, 0, 0xFF, 200 - i * 25));
    }
}

void TSectionFrame::PaintHeader(QPainter& p) {
    const double w = width();
    const QRectF bar(0, 0, w, kHeaderHeight);
    QLinearGradient g(0, 0, 0, kHeaderHeight);
    g.setColorAt(0, Argb(headerSecond_));
    g.setColorAt(1, Argb(headerFirst_));
    p.fillRect(bar, g);
    QLinearGradient shade(0, 0, w, 0);
    shade.setColorAt(0, QColor(255, 255, 255, 51));
    shade.setColorAt(1, QColor(0, 0, 0, 51));
    // A light-to-dark wash from left to right over the bar's own vertical gradient.
    p.fillRect(bar, shade);
    Outline(EdgeFill{p, DirectPixels(p)}, QRect(0, 0, width(), std::min(kHeaderHeight, height())),
            Argb(0x40FFFFFF));

    // The header's parts lie inside its 1 px side margins: the continuation marks at its very
    // ends, the buttons next to them, the title between.
    double left = kHeaderMargin, right = w - kHeaderMargin;
    if (moreLeft_) left += kMoreWidth;
    if (moreRight_) right -= kMoreWidth;
    p.setRenderHint(QPainter::Antialiasing, true);
    // Cells 20 px wide with an 18 px box in each, counted from Mute, so the parts Mute, Options
    // and Effects must stay consecutive. It reads left by reference, and left may therefore move
    // only after the last button is drawn.
    auto glyphBox = [&](Part button) {
        return QRectF(left + (int(button) - int(Part::Mute)) * 20 + 2, 3, 18, 18);
    };
    if (controls_) {
        for (Part button : {Part::Mute, Part::Options, Part::Effects}) {
            const QRectF b = glyphBox(button);
            if (hover_ == button) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(255, 255, 255, 70));
                p.drawRoundedRect(b, 3, 3);
            }
        }
        // Mute: a speaker, crossed out in red while muted.
        const QRectF m = glyphBox(Part::Mute).adjusted(3, 4, -3, -4);
        QPainterPath speaker;
        speaker.moveTo(m.left(), m.center().y() - 2.5);
        speaker.lineTo(m.left() + 4, m.center().y() - 2.5);
        speaker.lineTo(m.left() + 8, m.top());
        speaker.lineTo(m.left() + 8, m.bottom());
        speaker.lineTo(m.left() + 4, m.center().y() + 2.5);
        speaker.lineTo(m.left(), m.center().y() + 2.5);
        speaker.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(speaker);
        p.setPen(QPen(Qt::white, 1.3));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree: this one runs from -60 to +60 degrees, open
        // toward the speaker.
        p.drawArc(QRectF(m.left() + 6, m.top() + 1, 6, m.height() - 2), -60 * 16, 120 * 16);
        if (muteOn_) {
            p.setPen(QPen(QColor(255, 40, 40), 2.2));
            p.drawLine(m.topLeft() + QPointF(-1, -1), m.bottomRight() + QPointF(1, 1));
        }
        // Settings: three slider lines.
        const QRectF o = glyphBox(Part::Options).adjusted(3, 4, -3, -4);
        p.setPen(QPen(Qt::white, 1.4));
        for (int i = 0; i < 3; ++i) {
            const double y = o.top() + 1 + i * 4.5;
            p.drawLine(QPointF(o.left(), y), QPointF(o.right(), y));
            p.setBrush(Qt::white);
            // The knobs sit at offsets 3, 8 and 4, so the three sliders look set differently.
            p.drawEllipse(QPointF(o.left() + 3 + ((i * 5) % 9), y), 1.6, 1.6);
        }
        // Effects: "fx".
        QFont fx = p.font();
        fx.setPixelSize(12);
        fx.setItalic(true);
        fx.setBold(true);
        p.setFont(fx);
        p.setPen(Qt::white);
        p.drawText(glyphBox(Part::Effects), Qt::AlignCenter, QStringLiteral("fx"));
        // Delete: a cross at the right.
        const QRectF d(right - 16, 4, 16, 16);
        if (hover_ == Part::Delete) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 70));
            p.drawRoundedRect(d, 3, 3);
        }
        p.setPen(QPen(Qt::white, 1.8));
        p.drawLine(d.topLeft() + QPointF(4, 4), d.bottomRight() - QPointF(4, 4));
        p.drawLine(QPointF(d.right() - 4, d.top() + 4), QPointF(d.left() + 4, d.bottom() - 4));
        // Keeps the title clear of the three button cells and the delete cross.
        left += 60;
        right -= 16;
    }
    // Continuation marks.
    auto arrow = [&](double x, bool pointsLeft) {
        QPainterPath a;
        const double cy = kHeaderHeight / 2.0;
        a.moveTo(x + (pointsLeft ? 0 : 7), cy);
        a.lineTo(x + (pointsLeft ? 7 : 0), cy - 5);
        a.lineTo(x + (pointsLeft ? 7 : 0), cy + 5);
        a.closeSubpath();
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Argb(0xC0E0E0E0));
        p.drawPath(a);
    };
    if (moreLeft_) arrow(kHeaderMargin + 1.5, true);
    // Starts where the room for the right mark was taken off above, so it does not run into the
    // cross or the title.
    if (moreRight_) arrow(w - kHeaderMargin - kMoreWidth + 1.5, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Title with its shadow underneath.
    if (right - left > 8) {
        QFont f = font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        const QRectF box(left + 2, 0, right - left - 4, kHeaderHeight);
        // A title longer than its room is cut off at the box's edge; the shadow, dim grey, lies
        // 2 px lower and to the right, cut off at its own box.
        const QString& text = titleText_;
        p.setPen(QColor(0x69, 0x69, 0x69));
        p.drawText(box.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

// Fills the part below the title bar: the section's own picture, the graph over it, then the strip
// of effect names and the parameter's name on top.
void TSectionFrame::PaintContent(QPainter& p) {
    const RectF c = ContentRect();
    const QRectF box(c.left, c.top, c.Width(), c.Height());
    // A box too low or too short to show anything draws nothing of its own (no content, no
    // graph, no names): the frame's picture is opaque, so it shows the row's own colour.
    if (!isVisible() || section_.VisibleSourceEnd() - section_.VisibleSourceStart() < 1 ||
        c.Height() < 20) {
        const bool rowSelected =
            section_.OwningTrack() && section_.OwningTrack() == SelectedTrack();
        p.fillRect(box, rowSelected ? QColor(0x47, 0x4C, 0x58) : QColor(0x40, 0x44, 0x4D));
        return;
    }
    p.fillRect(box, QColor(0x20, 0x22, 0x26));
    p.save();
    p.setClipRect(box);
    // At detail 0 a plain grey box stands in for the section's picture.
    if (SectionDetail != 0)
        PaintSection(section_, p);
    else
        FillRectColor(p, box, 0xFF606060, 1);
    p.restore();
    // A changed section chooses its graph and handles again here, during painting. That marks the
    // picture invalid while it is being drawn; paintEvent sets it valid once the drawing is
    // finished.
    if (section_.SetDirty(false)) SelectGraph();
    if (parameter_) {
        // A new row height moves the values' y positions, so the handles are placed again before
        // they are drawn.
        if (c.Height() != graphHeight_) {
            graphHeight_ = c.Height();
            PlaceGraphPoints();
        }
        p.save();
        p.setClipRect(box);
        DrawGraph(p);
        p.restore();
        // With a graph shown the strip names just the effect the graph belongs to, and nothing for
        // a fade; without one it lists the effects of the section.
        effectNames_ = GraphMode == GraphView::Fade
                           ? QString()
                           : QString::fromStdWString(Fx::CurrentGraphSelection().effectName);
    } else {
        effectNames_.clear();
        if (auto* list = dynamic_cast<const Fx::EffectList*>(section_.ConstEffects())) {
            QStringList names;
            for (const auto& e : list->Effects())
                names << QString::fromStdWString(e->Name());
            effectNames_ = names.join(QStringLiteral(", "));
        }
    }
    if (!effectNames_.isEmpty()) {
        const QRectF strip(c.left + namesPadding_, c.bottom - 20, c.Width() - namesPadding_, 15);
        FillRectColor(p, strip, 0x60000000, 1);
        QFont f = font();
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(QColor(255, 255, 0));
        // One line; names longer than the strip are cut off at its edge.
        p.drawText(strip.adjusted(4, 0, -4, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, effectNames_);
    }
    if (parameter_) {
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setOpacity(0.7);
        p.setPen(QColor(255, 255, 0));
        p.drawText(box, Qt::AlignCenter, QString::fromStdWString(parameter_->Name()));
        // The title bar is painted next with this painter, and DirectPixels refuses any opacity
        // but 1.
        p.setOpacity(1);
    }
}

// ---- Mouse ----

TSectionFrame::Part TSectionFrame::ButtonAt(QPointF at) const {
    // Uses the layout PaintHeader draws: three 20 px cells at the left and 16 px for the cross at
    // the right, inside the margin and the continuation marks.
    if (!controls_ || at.y() < 0 || at.y() >= kHeaderHeight) return Part::None;
    const double left = kHeaderMargin + (moreLeft_ ? kMoreWidth : 0);
    const double right = width() - kHeaderMargin - (moreRight_ ? kMoreWidth : 0);
    static constexpr Part kRow[] = {Part::Mute, Part::Options, Part::Effects};
    // An offset of 45 px from the left limit gives index 2, Effects. The test against 60 keeps the
    // index within the array.
    if (at.x() >= left && at.x() < left + 60) return kRow[static_cast<int>((at.x() - left) / 20)];
    if (at.x() >= right - 16 && at.x() < right) return Part::Delete;
    return Part::None;
}

// Works out the part under the pointer, buttons before grips. When it changes, the old grip fades
// out and the new one in, and the picture is drawn again only if a button is entered or left.
void TSectionFrame::UpdateCursorShape(QPointF at) {
    Part hover = ButtonAt(at);
    if (hover == Part::None && edgeLeft_ && at.x() < 4) hover = Part::LeftGrip;
    if (hover == Part::None && edgeRight_ && at.x() >= width() - 4) hover = Part::RightGrip;
    if (hover != hover_) {
        const auto isGrip = [](Part p) { return p == Part::LeftGrip || p == Part::RightGrip; };
        if (isGrip(hover_)) FadeGrip(hover_ == Part::LeftGrip, false);
        if (isGrip(hover)) FadeGrip(hover == Part::LeftGrip, true);
        // Only a button's hover look lies in the picture.
        const bool button = !isGrip(hover_) && hover_ != Part::None;
        hover_ = hover;
        if (button || (!isGrip(hover) && hover != Part::None)) Redraw();
    }
    if (hover == Part::LeftGrip || hover == Part::RightGrip)
        setCursor(Qt::SizeHorCursor);
    else if (hover != Part::None)
        setCursor(Qt::PointingHandCursor);
    else if (HandleAt(at))
        setCursor(Qt::CrossCursor); // a graph point's handle
    else
        unsetCursor();
}

void TSectionFrame::leaveEvent(QEvent*) {
    if (hover_ == Part::LeftGrip || hover_ == Part::RightGrip)
        FadeGrip(hover_ == Part::LeftGrip, false);
    else if (hover_ != Part::None)
        Redraw();
    // Redraw only asks for a later paint, so clearing the part after it is early enough for the
    // button to lose its look.
    hover_ = Part::None;
}

void TSectionFrame::mousePressEvent(QMouseEvent* event) {
    // Tried in order, the first match taking the press: trim grips, continuation marks, buttons,
    // graph points, empty graph area. What remains selects the section and may start a drag or the
    // menu.
    const QPointF at = event->position();
    const QPointF screen = event->globalPosition();
    const Qt::MouseButton button = event->button();
    event->accept();
    if (button == Qt::LeftButton) {
        if (edgeLeft_ && at.x() < 4) return StartEdgeDrag(true, screen);
        if (edgeRight_ && at.x() >= width() - 4) return StartEdgeDrag(false, screen);
        // The continuation arrows centre the view on the section's start or end.
        if (at.y() < kHeaderHeight && (MoreLeftAt(at.x()) || MoreRightAt(at.x()))) {
            CentreView(MoreLeftAt(at.x()) ? section_.Start() : section_.End(), 0);
            if (MainForm) MainForm->UpdateStatus();
            return;
        }
        switch (ButtonAt(at)) {
        case Part::Mute:
            return MuteClick();
        case Part::Options:
            return OptionsClick();
        case Part::Effects:
            return EffectsClick();
        case Part::Delete:
            return SectionDeleteClick();
        default:
            break;
        }
    }
    if (at.y() >= kHeaderHeight && parameter_) {
        if (TPointHandle* h = HandleAt(at)) {
            current_ = h;
            if (button == Qt::LeftButton) {
                // Just marks the handle; the point itself changes on the first move.
                dragging_ = h;
                return;
            }
            if (button == Qt::RightButton) return PointMouseDown(*h);
        }
        if (button == Qt::LeftButton) {
            const RectF c = ContentRect();
            // With a graph shown, a left press in the content edits the graph, so the section can
            // then be dragged by its title bar only.
            return ContentMouseDown(at - QPointF(c.left, c.top), screen);
        }
    }
    HeaderMouseDown(button, event->modifiers(), screen);
}

void TSectionFrame::HeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers keys,
                                    QPointF screen) {
    if (button != Qt::LeftButton && button != Qt::RightButton) return;
    // The selection changes on the press, before any menu or drag, so both act on a selection that
    // already takes this click into account.
    Edits::ClickSection(section_, keys & (Qt::ControlModifier | Qt::ShiftModifier));
    if (MainForm) MainForm->UpdateStatus();
    // A second button pressed while the left one is held opens no menu.
    if (pressed_) return;
    if (button == Qt::RightButton) {
        menuFrame = this;
        StartRightPress(screen, SectionMenu());
        return;
    }
    pressed_ = true;
    press_ = screen;
}

void TSectionFrame::mouseMoveEvent(QMouseEvent* event) {
    const QPointF screen = event->globalPosition();
    if (dragging_) {
        setCursor(Qt::CrossCursor); // the handle stays under the pointer
        const RectF c = ContentRect();
        // Into content coordinates, which PointTrack and the handles use.
        double x = event->position().x() - c.left, y = event->position().y() - c.top;
        PointTrack(*dragging_, x, y, event->modifiers(), screen);
        return;
    }
    if (PressedMove(screen)) return;
    UpdateCursorShape(event->position());
}

// Starts a section drag once the pointer is more than 4 px away on either axis: 4 px is still a
// click, 5 px a drag. Returns true while a press is held, so the caller leaves the cursor and
// hover look alone.
bool TSectionFrame::PressedMove(QPointF screen) {
    if (!pressed_) return false;
    const double dx = screen.x() - press_.x(), dy = screen.y() - press_.y();
    if (dx * dx > 16 || dy * dy > 16) {
        // Cleared first, so the moves that follow do not start a second drag.
        pressed_ = false;
        // Grabbed where the button went down, so the section keeps its place under the pointer.
        new DragSections(press_);
        // The drag was built at the press position, so its popup is moved to where the pointer is
        // now.
        if (auto* drag = dynamic_cast<DragOverlay*>(PeekActiveDrag())) drag->Form()->MoveTo(screen);
    }
    return true;
}

// Reached with pressed_ still set only if no drag began. Reducing the selection waits for this
// moment because at the press it was not yet known whether the selected sections would be dragged
// together.
void TSectionFrame::PressedRelease(Qt::KeyboardModifiers keys) {
    if (!pressed_) return;
    pressed_ = false;
    if (!(keys & (Qt::ControlModifier | Qt::ShiftModifier))) {
        // A click on one of several selected sections leaves it alone selected.
        if (SelectionList().size() != 1 || !IsSelected(&section_))
            Edits::SelectOnlySection(section_);
        if (MainForm) MainForm->UpdateStatus();
    }
}

void TSectionFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        TPointHandle* h = dragging_;
        // The drag is over before its record is handed on, so moves from here on count as
        // hovering.
        dragging_ = nullptr;
        PointChanged(*h);
        InvalidateContent();
        return;
    }
    PressedRelease(event->modifiers());
}

void TSectionFrame::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && ButtonAt(event->position()) == Part::None)
        OptionsClick();
}

void TSectionFrame::StartEdgeDrag(bool left, QPointF screen) {
    // An edge of an unselected section selects it first; an existing selection that includes it is
    // left alone.
    if (!IsSelected(&section_)) {
        Edits::ClickSection(section_, false, false);
        if (MainForm) MainForm->UpdateStatus();
    }
    new DragEdge(screen, &section_, left);
}

void TSectionFrame::OptionsClick() {
    // Disarms the press that led here, for instance from a double click, so a later move does not
    // start dragging the section.
    pressed_ = false;
    section_.ShowOptions();
}

void TSectionFrame::EffectsClick() {
    if (MainForm) {
        // Done before the effects are opened for editing, with the commands brought up to date to
        // match.
        PlayStop(*MainForm);
        MainForm->UpdateCommandStates();
    }
    section_.EditEffects();
}

void TSectionFrame::MuteClick() {
    Edits::MuteSection(section_);
}

void TSectionFrame::SectionDeleteClick() {
    if (!MainForm) return;
    // The callout's tip at the Delete button's left edge, below the title bar.
    const double right = width() - kHeaderMargin - (moreRight_ ? kMoreWidth : 0);
    const QPoint at =
        MainForm->mapFromGlobal(mapToGlobal(QPointF(right - 16, kHeaderHeight))).toPoint();
    QPointer<TSectionFrame> self(this);
    Section* section = &section_;
    // The answer comes later, when the frame may be gone. The section pointer is used only after
    // the frame is found alive, since the frame refers to that section.
    ShowConfirm(at.x(), at.y(), [self, section](TConfirmForm*) {
        if (!self) return;
        if (!Edits::DeleteSection(*section)) return;
        // The deletion may take this frame with it, so nothing of the frame is touched from here
        // on.
        if (MainForm) MainForm->UpdateStatus();
    });
}
