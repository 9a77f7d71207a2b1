#pragma once
// The frame of one section on its track row: a title bar (name, mute, settings, effects and
// delete buttons, continuation marks), the content box where the section paints itself (peaks,
// thumbnails, pictures) and where the chosen graph (the fade or an effect setting) is shown and
// edited with draggable points, the strip of effect names, and the two trim grips at the edges.
// The section creates, places, sizes and colours it (SectionFrame); this class draws and takes
// the mouse. UI thread only, under GlobalLock.
#include "project/edits/points.h"
#include "project/parameter.h"
#include "project/ticks.h"
#include "project/undo.h"
#include "project/views.h"

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QVariantAnimation;
class Section;
class TGraphPointEditForm;
class TTrackFrame;

// Which graph the frames show: none, the fade graph, or the chosen setting of an audio or a
// video effect (Fx::CurrentGraphSelection names it). The values are those the effect setting
// list gives for its kinds.
enum class GraphView { None = 0, Fade = 1, AudioSetting = 2, VideoSetting = 3 };
extern GraphView GraphMode;

using Edits::UndoPoint;
using Edits::UndoPointAdd;
using Edits::UndoPointDelete;
using Edits::UndoPointMove;

// The on-screen handle of a graph point, in content coordinates.
class TPointHandle : public Param::Point {
public:
    using Param::Point::Point;
    float x = 0, y = 0;
};

class TSectionFrame : public QWidget, public SectionFrame {
public:
    TSectionFrame(QWidget* owner, Section& section);
    ~TSectionFrame() override;

    // ---- SectionFrame ----
    void BeginUpdate() override;
    void EndUpdate() override;
    void PlaceIn(TrackHeader& header) override;
    void SetBounds(float left, float width) override;
    void SetVisible(bool visible) override;
    [[nodiscard]] bool IsVisible() const override;
    void SetTitles(const std::wstring& text) override;
    void ShowMuteOn(bool on) override;
    void SetColours(uint32_t headerFirst, uint32_t headerSecond, uint32_t edges) override;
    [[nodiscard]] float ControlLeftWidth() const override { return 60; }
    [[nodiscard]] float ControlRightWidth() const override { return 16; }
    [[nodiscard]] float MoreMarkWidth() const override { return 10; }
    [[nodiscard]] float EdgeLeftWidth() const override { return 4; }
    void SetControlsVisible(bool visible) override;
    void SetEdgesVisible(bool left, bool right) override;
    void SetMoreVisible(bool left, bool right) override;
    void SetEffectNamesPadding(float left) override;
    [[nodiscard]] RectF ContentRect() const override;
    void InvalidateContent() override;
    void InvalidateAll() override;
    void ShowSelected(bool on) override;
    void UpdateGraph() override;
    [[nodiscard]] bool IsShownSelected() const noexcept { return selected_; }

    // ---- Graph ----
    void SelectGraph();
    void CreateGraphPoints();
    void PlaceGraphPoints();
    void ClearGraphPoints();
    void DrawGraph(QPainter& canvas);
    [[nodiscard]] double XToSeconds(double x) const;
    [[nodiscard]] double SecondsToX(double t) const;
    [[nodiscard]] double ValueToY(double v) const;
    [[nodiscard]] double YToValue(double y) const;
    // A press in the content at a content point: adds a point there (or takes the one there)
    // and starts dragging it.
    void ContentMouseDown(QPointF at, QPointF screen);
    // One mouse move of a point drag: proposed content X and Y, adjusted in place.
    void PointTrack(TPointHandle& handle, double& x, double& y, Qt::KeyboardModifiers keys,
                    QPointF screen);
    // The end of a point drag: pushes the pending record.
    void PointChanged(TPointHandle& handle);
    void GraphDeletePoint();
    // A right press on a handle: the point callout under the handle, run modally; OK applies
    // its values as one "Move Point" step, Delete deletes the point.
    void PointMouseDown(TPointHandle& handle);
    // The callout's fields from the handle's point (value, label, time from From, shape,
    // anchor), and its result applied to that point.
    void FillPointEditor(TGraphPointEditForm& form, TPointHandle& handle);
    void ApplyPointEditor(const TGraphPointEditForm& form, TPointHandle& handle, int result);
    [[nodiscard]] Param::Parameter* ShownParameter() const noexcept { return parameter_; }
    [[nodiscard]] const std::vector<std::unique_ptr<TPointHandle>>& Handles() const noexcept {
        return handles_;
    }
    [[nodiscard]] TPointHandle* CurrentPoint() const noexcept { return current_; }
    [[nodiscard]] QString EffectNamesText() const { return effectNames_; }

    // ---- Presses ----
    void HeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers keys, QPointF screen);
    // After a left press on the title bar: a move of more than 4 px starts a section drag (true
    // while the press lasts); the release without a drag selects the section alone. The row
    // hands them on for a section too narrow for its frame to show (its mark was pressed).
    bool PressedMove(QPointF screen);
    void PressedRelease(Qt::KeyboardModifiers keys);
    void StartEdgeDrag(bool left, QPointF screen);
    void OptionsClick();
    void EffectsClick();
    void MuteClick();
    void SectionDeleteClick();

    [[nodiscard]] Section& GetSection() const noexcept { return section_; }
    [[nodiscard]] const std::wstring& Title() const noexcept { return title_; }
    // Keeps the frame as high as the row's content area.
    void FitHeight();
    // The row is going: the frame leaves it (a row of the same track takes it in later).
    void LeaveRow();
    // The section menu (one for every frame, made on first use).
    static QMenu* SectionMenu();
    // The frame the section menu was opened for.
    static TSectionFrame* MenuFrame();

    static constexpr int kHeaderHeight = 25;
    // The header's side margins, and the width of the continuation marks at its two ends.
    static constexpr int kHeaderMargin = 1;
    static constexpr int kMoreWidth = 10;

    // The frame's picture is kept between paints and drawn again only when something it shows
    // changed; a frame out of sight lets its picture go.
    [[nodiscard]] bool HasPicture() const noexcept { return !picture_.isNull(); }
    void DropPicture();

    // The trim grips' arrows: 15 px wide, faded in to half opacity in 0.1 s while the pointer
    // is over a grip, and out again when it leaves.
    static constexpr int kGripArrowWidth = 15;
    static constexpr float kGripOpacity = 0.5f;
    [[nodiscard]] float GripOpacity(bool left) const noexcept { return gripOpacity_[left ? 0 : 1]; }
    [[nodiscard]] QRect GripArrowRect(bool left) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TPointHandle* AddPointHandle(const Param::Value* value, bool withRecord);
    TPointHandle* HandleAt(QPointF at);
    void PaintFrame(QPainter& canvas);
    void PaintHeader(QPainter& canvas);
    void PaintContent(QPainter& canvas);
    void PaintGripArrows(QPainter& canvas);
    void FadeGrip(bool left, bool in);
    // Everything outside the frame's own fields that its picture depends on.
    struct PictureKey {
        QSize size;
        qreal ratio = 0;
        Ticks sourceStart = 0, sourceEnd = 0;
        int detail = 0;
        GraphView graphMode = GraphView::None;
        float opacity = 1;
        bool operator==(const PictureKey&) const = default;
    };
    [[nodiscard]] PictureKey CurrentKey() const;
    // Marks the picture out of date and asks for a paint (of the content box only, or all).
    void Redraw();
    void RedrawContent();
    void UpdateCursorShape(QPointF at);
    // The parts of the frame the pointer can be over: the header's buttons (the first three
    // in this order from the left, delete at the right) and the two edge grips.
    enum class Part { None, Mute, Options, Effects, Delete, LeftGrip, RightGrip };
    Part ButtonAt(QPointF at) const; // a button or None
    // Whether a header point lies on the shown continuation mark at the left or right end.
    [[nodiscard]] bool MoreLeftAt(double x) const noexcept {
        return moreLeft_ && x >= kHeaderMargin && x < kHeaderMargin + kMoreWidth;
    }
    [[nodiscard]] bool MoreRightAt(double x) const noexcept {
        return moreRight_ && x >= width() - kHeaderMargin - kMoreWidth &&
               x < width() - kHeaderMargin;
    }
    // Shows the frame in its row's content, or hides it in the row's park.
    void ShowInRow(bool show);
    [[nodiscard]] int RowContentHeight() const;

    Section& section_;
    TTrackFrame* row_ = nullptr; // the row the frame was placed in
    QPointF press_;
    float graphHeight_ = 0;
    bool pressed_ = false;
    Param::Parameter* parameter_ = nullptr;
    TPointHandle* current_ = nullptr;
    std::vector<std::unique_ptr<TPointHandle>> handles_;
    std::unique_ptr<UndoPoint> pending_;
    TPointHandle* dragging_ = nullptr;

    std::wstring title_;
    QString titleText_;
    QString effectNames_;
    uint32_t headerFirst_ = 0xFF800000, headerSecond_ = 0xFFE00000, edges_ = 0x40000000;
    bool muteOn_ = false, controls_ = true, edgeLeft_ = true, edgeRight_ = true, moreLeft_ = false,
         moreRight_ = false, selected_ = false, wanted_ = false;
    Part hover_ = Part::None;
    float gripOpacity_[2] = {0, 0};                       // left, right
    QVariantAnimation* gripFade_[2] = {nullptr, nullptr}; // owned as children
    float namesPadding_ = 0;
    int updates_ = 0;
    bool changed_ = false; // something shown changed inside BeginUpdate .. EndUpdate
    QImage picture_;       // over pictureBuffer_
    std::vector<uint32_t> pictureBuffer_;
    PictureKey pictureKey_;
    bool pictureValid_ = false;
};

// The section menu from the keyboard (the Menu key, Shift+F10): opens at the first selected
// section that shows, for that section; false when none shows.
bool OpenSectionMenuFromKeyboard();
// The graph a section's frame shows under the present GraphMode: its fade graph, the chosen
// effect setting of its own effect list, or null.
[[nodiscard]] Param::Parameter* GraphParameterOf(Section& section);
