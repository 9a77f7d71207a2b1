#pragma once
// The video screen: the composed picture of the project, shown in one of three places chosen
// by the playback setting "Screen": integrated (over the track content area, only while
// playing), a free window with floating play buttons, or docked into the tool bar. The
// playback renderer sizes and writes the picture; the still picture at the edit marker is
// made on request while stopped. The trim preview shows a decoded frame beside the pointer
// while a video section's edge is dragged.
//
// UI thread only; the renderer's threads write the picture while they hold GlobalLock, and
// every view paints it on the UI thread, which holds GlobalLock whenever it runs.
#include "playback/playback_settings.h"
#include "playback/render.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;
class QTimer;
class QGraphicsOpacityEffect;
class TCMMainForm;

class TVideoForm : public QWidget, public VideoScreen {
public:
    explicit TVideoForm(TCMMainForm& owner);
    ~TVideoForm() override;

    // VideoScreen.
    bool IsIntegrated() override { return mode_ == ScreenIntegrated; }
    bool IsTransparent() override { return mode_ == ScreenIntegrated; }
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool visible) override;
    void BringToFront() override;
    QImage& Picture() override { return picture_; }
    void ShowPicture(bool shown) override;
    // Integrated: the picture shows over the tracks (else the background alone).
    [[nodiscard]] bool PictureShown() const noexcept { return pictureShown_; }

    // Before the first ApplyMode.
    static constexpr int NoMode = -1;
    // Applies a ScreenMode (the "Screen" setting's value); other values change nothing.
    void ApplyMode(int mode);
    // A ScreenMode, or NoMode.
    [[nodiscard]] int Mode() const noexcept { return mode_; }
    // The picture, the button row or the docked picture was clicked.
    void ScreenClick();
    // Repaints whichever view shows the picture.
    void RefreshPicture();
    // The remembered window position ((-1, -1) until known).
    [[nodiscard]] QPoint RememberedPosition() const noexcept { return position_; }

    QWidget* Background = nullptr;
    QWidget* Screen = nullptr;
    QWidget* Controls = nullptr;
    QWidget* Center = nullptr;
    // The integrated view (a child of the main window over the track content) and the docked
    // view (inside the tool bar's place "VideoDock").
    QPointer<QWidget> Integrated;
    QPointer<QWidget> Docked;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WindowLayout(bool docked);
    // The whole window (title bar and borders with the picture) around a client of `client`.
    [[nodiscard]] QSize OuterSize(QSize client) const;
    // The bottom right of the track view, the whole window above the status bar, kept inside
    // the screens.
    [[nodiscard]] QPoint DefaultPlace(QSize outer) const;
    // Puts the window at its default place again by its frame as it is now, unless the user
    // has moved it from where it was put.
    void PlaceAgain();
    void IntegratedLayout();
    void Dock(bool dock);
    // The screen's place changes: the playback settings' screen mode follows.
    void SetMode(int mode);

    TCMMainForm& owner_;
    QImage picture_;
    int mode_ = NoMode;
    bool pictureShown_ = false;
    QPoint position_{-1, -1};
    // Where the window's frame was last put at its default place.
    QPoint placedAt_{-1, -1};
    QGraphicsOpacityEffect* controlsOpacity_ = nullptr;
    QPropertyAnimation* fadeOut_ = nullptr;
    QTimer* fadeDelay_ = nullptr; // the pause before fadeOut_
};

// The small callout that shows one frame while a video section's edge is dragged, see-through
// over the main window with a soft shadow.
class TVideoTrimPreviewForm : public QWidget {
public:
    explicit TVideoTrimPreviewForm(QWidget* owner);
    ~TVideoTrimPreviewForm() override;
    // Lays the popup out for the frame (shown 180 px high) and draws it.
    void ShowFrame(const QImage& frame);
    // Horizontal centre at x, top at y (screen coordinates).
    void MoveTo(int x, int y);
    [[nodiscard]] const QImage& Image() const noexcept { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QImage shadow_; // the callout's shadow, made for the popup's size
};
[[nodiscard]] TVideoTrimPreviewForm* TrimPreviewForm();
// The video section's frame while its edge is dragged: in the free or docked screen when there
// is one, else in the popup beside the pointer; a null picture hides the popup. Nothing
// before SetupVideoForm or after FreeVideoForm.
class Drag;
void ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge);

// Creates the window on first use and applies the current screen mode.
void SetupVideoForm(TCMMainForm& form);
// The Playback Settings command: the dialog, and at OK its choices take effect at once (a
// changed screen ends the playback first and moves the picture to its new place).
void RunPlaybackOptions(TCMMainForm& form);
// Applies the current mode's layout again (aspect, resolution changes).
void RelayoutVideoForm();
// A relayout asked for while a run played, once it has stopped.
void RelayoutVideoFormAfterPlay();
// Mode 1 shows or hides; mode 0 only hides; mode 2 does nothing.
void SetVideoFormVisible(bool visible);
// Mode 1: brings the window to the front.
void RaiseVideoForm();
// The video screen of the main window (null before SetupVideoForm).
[[nodiscard]] TVideoForm* VideoForm();
[[nodiscard]] VideoScreen* VideoScreenOf(TCMMainForm& form);
// The composed picture at the edit marker, made again even when the marker did not move.
void ShowCursorFrame(TCMMainForm& form);
void ShowFrameAt(TCMMainForm& form, Ticks time);
// Frees the window (the main window is going): saves its position and the screen mode.
void FreeVideoForm();
