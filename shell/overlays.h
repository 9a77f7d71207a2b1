#pragma once
// Feedback drawn over the main window: the picture layer over the track area, the playback
// cursor line, the Confirm/Cancel callout of a section's delete button and the callout that
// shows a graph point's value and time. They are child widgets of the main window (translucent
// top-level windows need a compositor that many desktops and Xvfb lack), and none of them
// takes the keyboard focus: keys reach the main window.
// UI thread only.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QPushButton;

// Base of the overlays: frameless, transparent background, never focused, 600 x 411 designed.
class TOverlayForm : public QWidget {
public:
    explicit TOverlayForm(QWidget* parent);
};

// The picture layer the main window paints overlays into; the mouse passes through it.
class TImageOverlayForm : public TOverlayForm {
public:
    explicit TImageOverlayForm(QWidget* parent);
    // The picture, kept at the widget's size while it shows (premultiplied ARGB, transparent
    // where unused); a resize while hidden drops it.
    QImage Buffer;
    // Resizes the picture to the widget and clears it.
    void ResetBuffer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The playback cursor: a 7 px line with a black-lime-black gradient, dragged sideways.
class TPlaybackCursorForm : public TOverlayForm {
public:
    explicit TPlaybackCursorForm(QWidget* parent);
    QWidget* PlaybackCursor;
    // Called with the press position (in the parent's coordinates) on a left press.
    std::function<void(QPoint)> onCursorMouseDown;
    // Places the line's centre at x over the full height of the parent area.
    void PlaceAt(int x, int top, int height);
    // The line is drawn solid while the project plays and faint when it stands still.
    void SetPlaying(bool playing);
    [[nodiscard]] double LineOpacity() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The Confirm/Cancel callout of a delete button. Enter confirms; Esc, Cancel or a mouse press
// anywhere else closes it without calling back.
class TConfirmForm : public QWidget {
public:
    explicit TConfirmForm(QWidget* parent);
    QWidget* CalloutPanel;
    QPushButton* Confirm;
    QPushButton* Cancel;
    std::function<void(TConfirmForm*)> callback;
    void ConfirmClick();
    void CancelClick();
    static constexpr int kCalloutOffset = 60;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The callout that shows a graph point's value, time and absolute time.
class TPopupCoordinateForm : public QWidget {
public:
    explicit TPopupCoordinateForm(QWidget* parent);
    QWidget* Panel;
    QLabel* Value;
    QLabel* Time;
    QLabel* Absolute;
    [[nodiscard]] bool PanelShown() const noexcept { return shown_; }
    void SetPanelShown(bool shown);

private:
    bool shown_ = false;
};

// A tip label that fades: below opacity 1 it shows a picture of itself, taken when a fade
// begins or, for a hidden tip, when it shows (and again when it is resized or restyled
// meanwhile), drawn at that opacity; at 0 it
// draws nothing. (An opacity effect would draw the label afresh for every step of a fade, and
// each such draw first walks every widget of the window.)
class TFadingTip : public QLabel {
public:
    TFadingTip(const QString& text, QWidget* parent);
    [[nodiscard]] double Opacity() const noexcept { return opacity_; }
    // 0 .. 1 (clamped).
    void SetOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void TakeLook();
    double opacity_ = 1.0;
    bool taking_ = false;
    bool filled_ = false; // the label's own background fill, kept off while it is see-through
    QPixmap look_;
};

// The single confirm callout (made on first use over the main window): its tip points at x,
// its top at y (main-window coordinates); Confirm calls the callback once, then hides.
TConfirmForm* ShowConfirm(int x, int y, std::function<void(TConfirmForm*)> callback);
// The single coordinate callout: made with the main window, hidden by its panel's opacity.
TPopupCoordinateForm* CoordinateForm();
void ShowCoordinate(int x, int y);
void HideCoordinate();
// Forgets the callouts (the main window is going).
void ResetCallouts();
