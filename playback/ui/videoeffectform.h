#pragma once
// "Video Effects": the effect chain editor of picture sections. The editor base with a preview
// of the section's picture at the editing time through the effects being edited, over the
// composed picture of the tracks above it; the "Add Video Effect" dialog; editors for colours,
// texts and hues; handles on the preview for positions and areas (with an area clipboard and a
// locked aspect ratio); a play button that runs the preview in real time; and the colour scan
// that picks colours and hues from the preview.
//
// Everything runs on the UI thread, which holds GlobalLock: the preview renders the editor's
// own clones (never the section's live list), reading the section's picture through its own
// source and the background through an offline renderer, which leaves GlobalLock while its
// readers draw. Pictures are QImage throughout.
#include "effects/ui/effectform.h"

#include <QImage>
#include <array>
#include <chrono>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;
class RenderStream;
class Section;
class TSelectionPoint;
class TSelectionRectangle;
class VideoEffectsInterface;
namespace Bvid {
class VideoFile;
}

// The timeline instant (ticks) at which playback shows source time `seconds` of a section:
// Start + (seconds - From) / Speed, the inverse of the readers' From + (T - Start) x Speed.
[[nodiscard]] long long TimelineInstantOf(const Section& section, double seconds);

// The two middles of a hue range on the colour circle (fractions 0..1): `low` halfway between
// min and max, `high` halfway the other way round (reduced by 1 only when above 1).
void HueMiddles(double hueMin, double hueMax, double& low, double& high);

class TVideoEffectForm : public TEffectForm {
public:
    TVideoEffectForm(QWidget* owner, VideoEffectsInterface& effects);
    ~TVideoEffectForm() override;

    // ---- Overrides of the editor base ----
    QTreeWidgetItem* AddGroupHeader(Param::Parameter& first, int index) override;
    void CreateValueEditor(SettingRow& row, Param::Parameter& parameter,
                           std::wstring& caption) override;
    QMenu* SettingPopupMenu(Param::Parameter* parameter, bool header) override;
    void ShowEffect() override;
    void EffectEnabledChanged() override;
    void AddEffect() override;
    void ValueEdited() override;
    void TimeChanged() override;
    void SetParameterValue(double value, Param::Parameter* parameter, int flags) override;
    void ShowParameterValue(double value, Param::Parameter* parameter) override;
    void ParameterSelected(Param::Parameter* parameter) override;
    void ListChanged() override;

    // ---- Handlers ----
    void PreviewClick();
    void PreviewTick();
    void OriginalChange();
    void GridChange();
    void ProportionalChange(QComboBox* box);
    void ComposeChange();
    void AreaCopy();
    void AreaPaste();
    void AreaPasteUpdate();
    void PreviewPointTrack();
    void PreviewRectangleTrack();
    void PreviewMouseDown(QMouseEvent* event);
    void PreviewMouseMove(QMouseEvent* event);
    void PreviewMouseUp(QMouseEvent* event);
    void CSClick(QToolButton* swatch);
    void CSCloseClick();
    void PreviewResize();

    // ---- Preview ----
    // Recomputes the preview picture when the time moved or something was edited (what a
    // painting of the preview does); true when it was recomputed.
    bool RenderPreview();
    // Puts the handles where the settings are at the editing time.
    void PlaceOverlay();
    // VideoEffect::Reset on every effect of the list, at the size the effects render at.
    void ResetPreviewEffects();
    void InvalidatePreview();
    // max(the playback frame rate, the source's), 30 for a section without a source.
    [[nodiscard]] double PreviewFrameRate() const;
    // Samples the preview picture under a point of the preview control into the scan.
    void ScanAt(QPointF at);
    // Keeps a locked area's width-to-height ratio after one of its edges was edited.
    void KeepAreaAspect();

    [[nodiscard]] double FractionToPreviewX(double f) const;
    [[nodiscard]] double FractionToPreviewY(double f) const;
    [[nodiscard]] double PreviewXToFraction(double x) const;
    [[nodiscard]] double PreviewYToFraction(double y) const;

    // ---- State ----
    Bvid::VideoFile* SourceVideo = nullptr; // owned (closed and released by the destructor)
    QImage SourceBitmap;                    // the current frame, which the effects work on
    QImage FrameBuffer;                     // what the source writes, never touched by effects
    QImage BackgroundBitmap;                // the composed tracks above, preview wide
    QImage PreviewPicture;                  // what the preview shows
    std::unique_ptr<RenderStream> Background;
    std::wstring OverlayGroup;
    // The control drawn over the preview for the current group: the component number of the
    // group's first parameter.
    enum Overlay : int { OverlayNone = 0, OverlayPoint = 1, OverlayEdges = 2, OverlayViewport = 3 };
    int OverlayKind = OverlayNone;
    std::array<Param::Parameter*, 4> OverlayParameters{};
    double LastFrameTime = -1;
    double LastBackgroundTime = -1;
    double PlayClock = 0; // steady-clock seconds of the last play step; < 0: set on painting
    bool PreviewDirty = true;
    std::array<double, 4> AreaClipboard{}; // Left, Top, Right, Bottom in preview pixels
    bool Scanning = false;
    std::array<int, 4> ScanMin{}, ScanMax{}, ScanMid{}; // B, G, R, A
    double HueMin = 0, HueMax = 0;
    int Renders = 0; // preview recomputations (tests and benchmarks)

    // ---- Controls ----
    QSplitter* Splitter1;
    QFrame* PreviewBorder;
    TPaintBox* Preview;
    TPaintBox* PreviewGrid;
    TSelectionPoint* PreviewPoint;
    TSelectionRectangle* PreviewRectangle;
    QFrame* ColourScan;
    QToolButton *CSMin, *CSAvg, *CSMax, *CSHMin, *CSHAvgLo, *CSHAvgHi, *CSHMax, *CSClose;
    QCheckBox* Original;
    QCheckBox* Compose;
    QTimer* TimerPreview;
    QMenu* MenuArea;
    QAction *ActionAreaCopy, *ActionAreaPaste;

private:
    void BuildPreview();
    void ResizeBackground(int width);
    void ShowScan();
    void SetSwatch(QToolButton* swatch, unsigned argb);
    void SelectRowOf(Param::Parameter* parameter);
    [[nodiscard]] static double Now();
    [[nodiscard]] QSize EffectSize() const;

    bool draggingPoint_ = false; // a press on the picture drags the position handle
};

// The editor over a section's list (the host's CreateVideoEffectEditor): the caller runs it,
// and on OK the list records one undo step and takes the edited effects. `owner` null: the
// program's main window.
[[nodiscard]] std::unique_ptr<Fx::EffectEditor> OpenVideoEffectEditor(VideoEffectsInterface& list,
                                                                      QWidget* owner = nullptr);
