#pragma once
// "Video Effects": the effect chain editor of picture sections. The editor base with a preview
// of the section's picture at the editing time through the effects being edited, over the
// composed picture of the tracks above it; the "Add Video Effect" dialog; editors for colours,
// texts and hues; handles on the preview for positions and areas (with an area clipboard and a
// locked aspect ratio); a play button that runs the preview in real time; and the colour scan
// that picks colours and hues from the preview.
//
// The preview renders on its own thread (VideoPreviewRenderer): the UI thread asks for the
// picture at the editing time and paints the newest finished one, so dragging, typing and the
// preview play never wait for a picture. The renderer reads the section's picture through its
// own source, the editor's own effects (never the section's live list; their settings change
// under each parameter's lock, as for playback's readers) and the background through
// VideoPreviewServices, which playback implements. Whatever removes, reorders or resets the
// effects first waits for the renderer to stand still. Pictures are QImage throughout.
#include "effects/ui/effectform.h"
#include "videofx/videopreview.h"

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
class Section;
class TSelectionPoint;
class TSelectionRectangle;
class VideoEffectsInterface;
class VideoPreviewRenderer;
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
    // `services` give the playback frame rate and the background (null: none, the preview shows
    // the section alone at 30 pictures a second).
    TVideoEffectForm(QWidget* owner, const VideoEffectsInterface& effects,
                     std::unique_ptr<VideoPreviewServices> services);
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
    void ListChanging() override;
    void ListChanged() override;
    void RemoveEffect() override;
    std::vector<std::unique_ptr<Fx::Effect>> TakeEffects() override;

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
    // Asks the renderer for the picture at the editing time when the time moved or something
    // was edited (what a painting of the preview does); true when a picture was asked for. The
    // picture arrives in PreviewPicture later, on the UI thread, and the preview repaints.
    bool RequestPreview();
    // RequestPreview and wait for its picture; true when one was made.
    bool RenderPreview();
    // Takes the renderer's newest finished picture into PreviewPicture.
    void PreviewFinished();
    // Puts the handles where the settings are at the editing time.
    void PlaceOverlay();
    // VideoEffect::Reset on every effect of the list, at the size the effects render at.
    void ResetPreviewEffects();
    void InvalidatePreview();
    // max(the playback frame rate, the source's), 30 for a section without a source.
    [[nodiscard]] double PreviewFrameRate() const;

    // The renderer's event: a picture is ready to take.
    bool event(QEvent* event) override;
    // Samples the preview picture under a point of the preview control into the scan.
    void ScanAt(QPointF at);
    // Keeps a locked area's width-to-height ratio after one of its edges was edited.
    void KeepAreaAspect();

    [[nodiscard]] double FractionToPreviewX(double f) const;
    [[nodiscard]] double FractionToPreviewY(double f) const;
    [[nodiscard]] double PreviewXToFraction(double x) const;
    [[nodiscard]] double PreviewYToFraction(double y) const;

    // ---- State ----
    std::unique_ptr<VideoPreviewServices> Services;
    // The section's picture source (null when it has none); the renderer owns and reads it.
    Bvid::VideoFile* SourceVideo = nullptr;
    QSize SourceSize;           // the source's pictures, which the effects work on
    double SourceFrameRate = 0; // the source's frame rate (0: unknown)
    QImage PreviewPicture;      // what the preview shows: the newest finished picture
    std::unique_ptr<VideoPreviewRenderer> Renderer;
    int PreviewReadyEvent = -1; // the event type the renderer posts after each picture
    std::wstring OverlayGroup;
    // The control drawn over the preview for the current group: the component number of the
    // group's first parameter.
    enum Overlay : int { OverlayNone = 0, OverlayPoint = 1, OverlayEdges = 2, OverlayViewport = 3 };
    int OverlayKind = OverlayNone;
    std::array<Param::Parameter*, 4> OverlayParameters{};
    double LastFrameTime = -1; // the editing time of the last picture asked for
    double PlayClock = 0;      // steady-clock seconds of the last play step; < 0: set on painting
    bool PreviewDirty = true;
    std::array<double, 4> AreaClipboard{}; // Left, Top, Right, Bottom in preview pixels
    bool Scanning = false;
    std::array<int, 4> ScanMin{}, ScanMax{}, ScanMid{}; // B, G, R, A
    double HueMin = 0, HueMax = 0;
    int Renders = 0; // finished preview pictures taken (tests and benchmarks)
    // The paint waits for the picture at the editing time instead of showing the newest
    // finished one (as when the preview rendered on the user-interface thread): benchmarks
    // compare the two.
    bool WaitForPictures = false;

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
    void OpenBackground();
    void ShowScan();
    void SetSwatch(QToolButton* swatch, unsigned argb);
    void SelectRowOf(Param::Parameter* parameter);
    [[nodiscard]] static double Now();
    [[nodiscard]] QSize EffectSize() const;

    bool resumeRenderer_ = false;
    bool painting_ = false;
};
