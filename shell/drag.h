#pragma once
// Timeline drags. Every mouse drag over the timeline (moving sections, moving a track, trimming
// an edge, the rubber band, the marker and play-position drags) is an object rooted in Drag; at
// most one exists at a time (the active drag). Drags with visible feedback derive from
// DragOverlay, whose TDragForm is a transparent child widget laid over the track area: it takes
// the mouse (and Escape) for the whole drag, follows the pointer, asks its drag to paint and
// hands it the release. The main window's scroll timer reads the drag's scroll request.
//
// A finished drag stays the active drag, inactive, until the next GetActiveDrag frees it.
// UI thread only, under GlobalLock.
#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPainter;
class TDragForm;

// Flags of Drag::Flags.
enum DragFlag : int {
    FollowX = 0x01,
    FollowY = 0x02,
    MovePopup = 0x04,
    ClampPopup = 0x08,
    RepaintPopup = 0x10,
};

// Scroll request bits.
enum ScrollRequest : int {
    ScrollUp = 0x01,
    ScrollDown = 0x02,
    ScrollLeft = 0x04,
    ScrollRight = 0x08,
};

class Drag {
public:
    // Destroys any earlier drag (without dropping it) and becomes the active drag.
    Drag();
    virtual ~Drag();
    Drag(const Drag&) = delete;
    Drag& operator=(const Drag&) = delete;

    // Whether a drop at the screen point is accepted (inside Bounds, left/top inclusive).
    [[nodiscard]] virtual bool HitTest(QPointF point);
    // Feedback on the popup's canvas (popup coordinates).
    virtual void Paint(QPainter& canvas, const QRectF& rect);
    // The edit for a release at the screen point; every override ends with End.
    virtual void Drop(QPointF point);
    virtual void End();
    [[nodiscard]] virtual int Flags() const { return 3; }
    // The area the drag works in, in screen coordinates (content: top moved up by the scroll).
    [[nodiscard]] virtual QRectF Bounds(bool content) const;
    virtual void SetScrollRequest(int bits) { scrollRequest = bits; }
    [[nodiscard]] virtual int GetScrollRequest() const { return scrollRequest; }
    // After each auto-scroll step.
    virtual void Update() {}
    [[nodiscard]] virtual Qt::MouseButton DropButton() const { return Qt::LeftButton; }
    [[nodiscard]] virtual Qt::CursorShape Cursor() const { return Qt::PointingHandCursor; }

    [[nodiscard]] bool Active() const noexcept { return active; }

    float grabX = 0, grabY = 0;
    int scrollRequest = 0;
    bool active = true;
};

class DragOverlay : public Drag {
public:
    // The popup lies over the track view, or over `popupParent` when given.
    explicit DragOverlay(QWidget* popupParent = nullptr);
    ~DragOverlay() override;
    void End() override;
    [[nodiscard]] TDragForm* Form() const noexcept { return form_; }

protected:
    // Guarded: the popup is a child of the main window, which may go first.
    QPointer<TDragForm> form_;
};

// The drag's popup: transparent, over the track area, holding the mouse while shown.
class TDragForm : public QWidget {
public:
    explicit TDragForm(DragOverlay& drag, QWidget* parent = nullptr);
    // Places the popup at the bounds' top-left, follows the grab point, shows and grabs.
    void ShowAtDrag();
    // Follows the pointer at a screen point (the popup's mouse move, also used by tests).
    void MoveTo(QPointF screen);
    // The release at a screen point with a button (the popup's mouse up, also used by tests).
    void ReleaseAt(QPointF screen, Qt::MouseButton button);
    // Escape: releases the mouse and ends the drag with nothing changed.
    void Cancel();
    void Follow(float x, float y);
    // Screen geometry of the popup.
    [[nodiscard]] QRectF ScreenRect() const;
    [[nodiscard]] float ScreenLeft() const;
    [[nodiscard]] float ScreenTop() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ReleaseInput();
    DragOverlay& drag_;
};

// The active drag; frees a finished one first (so this may return null after a drop).
[[nodiscard]] Drag* GetActiveDrag() noexcept;
// The active drag without freeing anything (null when none).
[[nodiscard]] Drag* PeekActiveDrag() noexcept;
// The last pointer position the active drag saw, in screen coordinates.
[[nodiscard]] QPointF DragMousePos() noexcept;
void SetDragMousePos(QPointF screen) noexcept;
