/*
 * Holds the one active drag and the popup that carries it across the track area. ShowAtDrag places
 * the popup and grabs mouse and keyboard; each move then goes through Follow, which positions the
 * popup and sets the scroll request, until a release or Escape ends the drag. Ending only marks
 * the drag inactive, since the popup's own event handler is still running at that point. The
 * object is deleted later, by the next GetActiveDrag or by the next drag's constructor.
 */
#include "shell/drag.h"

#include "shell/mainform.h"
#include "shell/timeline/timeline.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {
Drag* activeDrag = nullptr;
QPointF mousePos;

// The drop has changed the model: the window shows it once the release has been handled (the
// drag and its popup must outlive the event that ended them).
void RequestStatusUpdate() {
    if (MainForm)
        QTimer::singleShot(0, MainForm, [] {
            if (MainForm) MainForm->UpdateStatus();
        });
}
} // namespace

Drag* GetActiveDrag() noexcept {
    if (activeDrag && !activeDrag->active) delete activeDrag; // clears activeDrag
    return activeDrag;
}

Drag* PeekActiveDrag() noexcept {
    return activeDrag;
}

QPointF DragMousePos() noexcept {
    return mousePos;
}

void SetDragMousePos(QPointF screen) noexcept {
    mousePos = screen;
}

Drag::Drag() {
    // Only one drag at a time: an earlier one goes without its drop.
    if (activeDrag) delete activeDrag;
    activeDrag = this;
}

Drag::~Drag() {
    if (activeDrag == this) activeDrag = nullptr;
}

bool Drag::HitTest(QPointF p) {
    const QRectF b = Bounds(false);
    // The small tolerance accepts a point that rounding has put just outside the left or top edge;
    // the right and bottom edges themselves are outside.
    constexpr double eps = 1e-4;
    return p.x() >= b.left() - eps && p.y() >= b.top() - eps && p.x() < b.right() &&
           p.y() < b.bottom();
}

void Drag::Paint(QPainter&, const QRectF&) {}

void Drag::Drop(QPointF) {
    End();
}

void Drag::End() {
    active = false;
}

QRectF Drag::Bounds(bool content) const {
    return TrackAreaRect(content);
}

DragOverlay::DragOverlay(QWidget* popupParent) : form_(new TDragForm(*this, popupParent)) {}

DragOverlay::~DragOverlay() {
    delete form_.data();
}

void DragOverlay::End() {
    // The popup may already be gone with its parent. Each grab is checked before it is released,
    // so ending a drag whose popup has already let go does no harm.
    if (form_) {
        if (QWidget::mouseGrabber() == form_) form_->releaseMouse();
        if (QWidget::keyboardGrabber() == form_) form_->releaseKeyboard();
        form_->hide();
    }
    Drag::End();
}

// ---- TDragForm ----

TDragForm::TDragForm(DragOverlay& drag, QWidget* parent)
    : QWidget(parent     ? parent
              : MainForm ? MainForm->TrackView
                         : nullptr),
      drag_(drag) {
    setObjectName(QStringLiteral("DragForm"));
    // Whatever Paint does not cover shows the tracks beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    hide();
}

QRectF TDragForm::ScreenRect() const {
    if (!parentWidget()) return QRectF(pos(), size());
    return QRectF(parentWidget()->mapToGlobal(QPointF(pos())), QSizeF(size()));
}

float TDragForm::ScreenLeft() const {
    return static_cast<float>(ScreenRect().left());
}

float TDragForm::ScreenTop() const {
    return static_cast<float>(ScreenRect().top());
}

void TDragForm::ShowAtDrag() {
    const QRectF b = drag_.Bounds(false);
    QPointF local = parentWidget()
                        ? parentWidget()->mapFromGlobal(QPointF(int(b.left()), int(b.top())))
                        : QPointF(int(b.left()), int(b.top()));
    move(local.toPoint());
    SetDragMousePos(QPointF(drag_.grabX, drag_.grabY));
    // The popup is still hidden here, so Follow neither clamps nor asks for scrolling; with the
    // pointer at the grab point the offset is zero.
    Follow(drag_.grabX, drag_.grabY);
    show();
    raise();
    // Without a window system (tests) there is nothing to grab; events come straight here.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        grabMouse(QCursor(drag_.Cursor()));
        grabKeyboard();
    }
}

void TDragForm::Follow(float x, float y) {
    const int flags = drag_.Flags();
    const QRectF b = drag_.Bounds(false);
    int request = 0;
    const QRectF current = ScreenRect();
    // The popup moves as far as the pointer has moved from the grab point: grabbed at 300 with the
    // area's left at 100, a pointer at 340 puts it at 140.
    double newLeft = x - drag_.grabX + b.left();
    double newTop = y - drag_.grabY + b.top();
    if (isVisible()) {
        if (flags & FollowX) {
            // Sideways scrolling starts within 20 pixels of an edge: in an area from 100 to 900, x
            // = 885 asks for right and x = 110 for left. Vertical scrolling below starts only
            // outside the area.
            request = x > b.right() - 20 ? ScrollRight : x < b.left() + 20 ? ScrollLeft : 0;
            if (flags & ClampPopup) {
                if (b.left() > newLeft)
                    newLeft = b.left();
                else if (b.right() < newLeft + width())
                    newLeft = b.right() - width();
            }
        } else {
            newLeft = current.left();
        }
        if (flags & FollowY) {
            request += y > b.bottom() ? ScrollDown : y < b.top() ? ScrollUp : 0;
            if (flags & ClampPopup) {
                if (b.top() > newTop)
                    newTop = b.top();
                else if (b.bottom() < newTop + height())
                    newTop = b.bottom() - height();
            }
        } else {
            newTop = current.top();
        }
    }
    if (flags & RepaintPopup) update();
    // The request is worked out afresh on each move, so leaving the edge zone sets it to 0 and
    // stops the scrolling.
    drag_.SetScrollRequest(request);
    if (flags & MovePopup) {
        const QPointF global(std::trunc(newLeft), std::trunc(newTop));
        move(parentWidget() ? parentWidget()->mapFromGlobal(global).toPoint() : global.toPoint());
    }
}

void TDragForm::MoveTo(QPointF screen) {
    if (!isVisible()) return;
    SetDragMousePos(screen);
    Follow(static_cast<float>(screen.x()), static_cast<float>(screen.y()));
    const Qt::CursorShape shape = drag_.HitTest(screen) ? drag_.Cursor() : Qt::ForbiddenCursor;
    setCursor(shape);
    // While the mouse is grabbed the grab's cursor is the one shown, so the grab is renewed with
    // the new shape.
    if (QWidget::mouseGrabber() == this) grabMouse(QCursor(shape));
}

void TDragForm::ReleaseInput() {
    if (QWidget::mouseGrabber() == this) releaseMouse();
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
}

void TDragForm::ReleaseAt(QPointF screen, Qt::MouseButton button) {
    SetDragMousePos(screen);
    // The grabs are released and the popup is hidden before Drop, so the edit does not run with
    // the mouse and keyboard still held.
    ReleaseInput();
    hide();
    if (button == drag_.DropButton())
        drag_.Drop(screen);
    else
        drag_.End();
    RequestStatusUpdate();
}

void TDragForm::Cancel() {
    ReleaseInput();
    hide();
    drag_.End();
    RequestStatusUpdate();
}

void TDragForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drag_.Paint(p, QRectF(rect()));
}

void TDragForm::mouseMoveEvent(QMouseEvent* event) {
    MoveTo(event->globalPosition());
}

void TDragForm::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps a second button pressed during the drag from reaching the track
    // view below.
    event->accept();
}

void TDragForm::mouseReleaseEvent(QMouseEvent* event) {
    // A release that arrives after the drag has ended, with the popup hidden, must not drop a
    // second time.
    if (!isVisible()) return;
    ReleaseAt(event->globalPosition(), event->button());
}

void TDragForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isVisible())
        Cancel();
    else
        event->ignore();
}
