#pragma once
// The header frame of one track row and the row itself. TTrackFrame is the compact row (35 px
// high): header with mute, solo, volume and title on one line; TVerticalTrackFrame serves every
// taller row with a narrow header: the meter, solo above mute above a vertical volume bar, and
// the title turned to read upwards. The frame is the track's row widget: the header column at
// the left, and the content area (grid lines, and the parent of the section frames) right of
// it. UI thread only, under GlobalLock.
#include "project/edits/tracks.h"
#include "project/meter.h"
#include "project/undo.h"
#include "project/views.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class QSlider;
class QLabel;
class QGraphicsOpacityEffect;
class QSequentialAnimationGroup;
class QTimer;
class QToolButton;
class Section;
class TSectionFrame;
class Track;
class Undo;

using Edits::UndoTrackSettings;

// The property that marks a control of the track header as using its keys itself (Space on
// the buttons and the name, the arrows on the volume slider) while it has the focus.
inline constexpr const char* kOwnsItsKeys = "ownsItsKeys";

class TTrackFrame : public QWidget, public TrackHeader, public MeterBox {
public:
    TTrackFrame(QWidget* owner, Track& track, bool vertical);
    ~TTrackFrame() override;

    // ---- TrackHeader ----
    void SetTitle(const std::wstring& name) override;
    void RefreshTitle() override;
    void SetSoloPressed(bool pressed) override;
    void SetMutePressed(bool pressed) override;
    void SetVolumePercent(float percent) override;
    void SetSelected(bool on) override;
    void SetPeaks(const float* peaks, int count) override;
    void TrackOptions() override;
    [[nodiscard]] float HeaderWidth() const override;
    [[nodiscard]] RectF ContentRect() const override;
    void InvalidateContent() override;
    [[nodiscard]] float Opacity() const override { return opacity_; }

    // ---- MeterBox ----
    [[nodiscard]] float Width() const override;
    [[nodiscard]] float Height() const override;
    void Invalidate() override;

    // The slider without its change event. The vertical bar stands the other way round: its
    // value is the maximum (150) minus the percent, 0 at the top.
    void SetVolumeControl(float percent);
    [[nodiscard]] float VolumeControl() const;
    void SetOpacity(float opacity);

    [[nodiscard]] Track& GetTrack() const noexcept { return track_; }
    [[nodiscard]] QWidget* Content() const noexcept { return content_; }
    // The hidden widget that holds the row's section frames out of sight. A frame that hides
    // stays in the content, where Qt walks it at every scroll and paint of the row, until the
    // content holds more than HiddenFramesKept of them; then they all go here.
    [[nodiscard]] QWidget* Park() const noexcept { return park_; }
    static constexpr int HiddenFramesKept = 256;
    void ParkHiddenFrames();
    [[nodiscard]] QWidget* Header() const noexcept { return header_; }
    [[nodiscard]] bool Vertical() const noexcept { return vertical_; }
    [[nodiscard]] QToolButton* MuteButton() const noexcept { return mute_; }
    [[nodiscard]] QToolButton* SoloButton() const noexcept { return solo_; }
    [[nodiscard]] QSlider* VolumeSlider() const noexcept { return volume_; }
    [[nodiscard]] QLabel* VolumeTip() const noexcept { return tip_; }
    [[nodiscard]] const std::wstring& Title() const noexcept { return title_; }

    // The handlers, public for the track settings dialog and the tests.
    void MuteClick();
    void SoloClick();
    void VolumeChange(int value);
    void VolumePreset(int percent);
    // The content area's grid, where `exposed` asks for it.
    void PaintContent(QPainter& canvas, const QRect& exposed);
    void PaintHeader(QPainter& canvas);

    // Whether the row is in (or next to) the visible part of the track box, and whether a
    // view change was left out while it was not (its section frames wait for a relayout).
    bool nearView = true;
    bool staleLayout = false;
    // Moves the content's pixels and section frames sideways by dx whole pixels (a view pan);
    // the row's next content repaint request is then left out, as only the uncovered strip
    // needs painting, which the move asks for itself.
    void ScrollContent(int dx);
    // Ends a ScrollContent: later repaint requests count again.
    void EndScroll() noexcept { scrolled_ = false; }

    // Lets the pictures of the row's section frames go (the row went out of sight).
    void DropSectionPictures();
    // Has every shown section frame of the row drawn again.
    void RedrawSections();
    // Lays out, after a view change, the frames of the sections in the view and the frames
    // shown until now (which may have left it), not every section of the track.
    void RelayoutInView();
    // The row's section frames that show (in the content, not hidden).
    [[nodiscard]] std::vector<TSectionFrame*> ShownFrames() const;
    // Puts the shown frames in the order they stand from left to right among the content's
    // children, the order a screen reader walks, once the event loop turns (a frame moved or
    // came into the row).
    void OrderFramesLater();
    // A section in the view too narrow for its frame to show (under two whole pixels) is drawn
    // by the row as a mark over the whole pixels it touches, one at least; sections side by
    // side make one span. In content pixels, in time order.
    struct Mark {
        int left, right;
        Section* section;
    };
    [[nodiscard]] std::vector<Mark> Marks() const;
    // The section whose mark lies at a point of the row (a pixel off counts), or null.
    [[nodiscard]] Section* MarkAt(QPointF at) const;

    // The track settings dialog, when the program has one (set by the dialogs).
    static std::function<void(TTrackFrame&)> optionsDialog;
    // The track row menu (shared by every row, made on first use).
    static QMenu* MenuTrack();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ordering_ = false;
    bool showing_ = false; // the buttons are being set to show the track
    void PlaceParts();
    void ShowTip();
    // Where the title is drawn in the header (in the vertical header, the upright strip the
    // turned title fills).
    [[nodiscard]] QRectF TitleBox() const;

    void PaintMarks(QPainter& canvas, const QRect& exposed);

    QPointF press_;
    bool pressed_ = false;
    // The frame of the section whose mark took the last press, while the button is down.
    QPointer<TSectionFrame> markPress_;
    bool scrolled_ = false;
    Track& track_;
    Meter meter_;
    bool vertical_;
    bool selected_ = false;
    float opacity_ = 1.0f;
    std::wstring title_;
    QWidget* header_;
    QWidget* content_;
    QWidget* park_;
    QWidget* meters_;
    QToolButton* solo_;
    QToolButton* mute_;
    QSlider* volume_;
    QLabel* tip_;
    QTimer* timer_;
    QGraphicsOpacityEffect* tipOpacity_;
    QSequentialAnimationGroup* tipFade_; // "VolumeTipFade"
};

// The header of every row taller than the compact one, 89 px wide: from the left the meter,
// solo above mute above the vertical volume bar, and the title turned by -90 degrees.
class TVerticalTrackFrame : public TTrackFrame {
public:
    TVerticalTrackFrame(QWidget* owner, Track& track) : TTrackFrame(owner, track, true) {}
};

// Hides the rows under `content` whose track the track list no longer holds (a track taken
// out by an edit, an undo or a redo keeps its row widget for a redo; it must not show).
void HideRowsOutsideModel(QWidget* content);

// The row height of the compact header; other heights use the vertical one.
inline constexpr int CompactTrackHeight = 35;
// The header widths of the two frames (where the time area of a row begins).
inline constexpr int CompactHeaderWidth = 230;
inline constexpr int VerticalHeaderWidth = 89;
// The volume slider's range: 0 .. 150 percent.
inline constexpr int VolumeMaximum = 150;

// The track menu from the keyboard (the Menu key, Shift+F10) when `control` is part of a track
// header: the track is selected and its menu opens at the header, its "here" commands at the
// edit marker. False when `control` is no part of a header.
bool OpenTrackMenuFromKeyboard(QWidget* control);
