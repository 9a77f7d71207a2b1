#pragma once
// The model's views. The project model never owns or derives from a user-interface control:
// where a section, a track or a graph point is shown on screen, the model talks to a small
// interface declared here, which the shell implements with Qt and the tests with fakes.
// Every operation here is called on the UI thread.
#include <cstdint>
#include <string>

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] float Width() const noexcept { return right - left; }
    [[nodiscard]] float Height() const noexcept { return bottom - top; }
};

// A text entry field as the time readers see it: its text and its component name (the name
// shown in entry error messages).
class EditField {
public:
    virtual ~EditField() = default;
    [[nodiscard]] virtual std::wstring Text() const = 0;
    [[nodiscard]] virtual std::wstring Name() const = 0;
};

class TrackHeader;

// The timeline frame of one section, owned by the section.
class SectionFrame {
public:
    virtual ~SectionFrame() = default;

    // Layout is batched between these two.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;

    // Puts the frame into a track header's content area at the area's height.
    virtual void PlaceIn(TrackHeader& header) = 0;
    // Horizontal place and width in the content area's pixels.
    virtual void SetBounds(float left, float width) = 0;
    virtual void SetVisible(bool visible) = 0;
    [[nodiscard]] virtual bool IsVisible() const = 0;

    // The title texts (title and its shadow) and the mute mark.
    virtual void SetTitles(const std::wstring& text) = 0;
    virtual void ShowMuteOn(bool on) = 0;
    // Header gradient, trim edge fill; a whole repaint follows.
    virtual void SetColours(uint32_t headerFirst, uint32_t headerSecond, uint32_t edges) = 0;

    // Widths of the parts the layout needs.
    [[nodiscard]] virtual float ControlLeftWidth() const = 0;
    [[nodiscard]] virtual float ControlRightWidth() const = 0;
    [[nodiscard]] virtual float MoreMarkWidth() const = 0;
    [[nodiscard]] virtual float EdgeLeftWidth() const = 0;
    virtual void SetControlsVisible(bool visible) = 0; // left and right button groups
    virtual void SetEdgesVisible(bool left, bool right) = 0;
    virtual void SetMoreVisible(bool left, bool right) = 0; // continuation marks
    virtual void SetEffectNamesPadding(float left) = 0;

    // Local rectangle of the content box (where the section paints).
    [[nodiscard]] virtual RectF ContentRect() const = 0;
    virtual void InvalidateContent() = 0;
    virtual void InvalidateAll() = 0;
    virtual void ShowSelected(bool on) = 0; // the blue inner glow
    // Recomputes and repaints the parameter graph when it shows one and is visible.
    virtual void UpdateGraph() = 0;
};

// The header frame of one track row, owned by the track. It holds the row's buttons, volume
// control and meter, and the content area that parents the section frames.
class TrackHeader {
public:
    virtual ~TrackHeader() = default;

    virtual void SetTitle(const std::wstring& name) = 0;
    // Switches the title's shadow effect off and on so the header repaints.
    virtual void RefreshTitle() = 0;
    virtual void SetSoloPressed(bool pressed) = 0;
    virtual void SetMutePressed(bool pressed) = 0;
    virtual void SetVolumePercent(float percent) = 0;
    virtual void SetSelected(bool on) = 0; // the blue selection glow
    virtual void SetPeaks(const float* peaks, int count) = 0;
    virtual void TrackOptions() = 0; // opens the track settings dialog

    [[nodiscard]] virtual float HeaderWidth() const = 0;
    // The content area, in the track control's coordinates.
    [[nodiscard]] virtual RectF ContentRect() const = 0;
    virtual void InvalidateContent() = 0;
    // Opacity of the row (sections paint their content at it).
    [[nodiscard]] virtual float Opacity() const = 0;
};

// A row control of the timeline (a track row or the ruler) as the model sees it.
class RowView {
public:
    virtual ~RowView() = default;
    virtual void Invalidate() = 0;
    virtual void CaptureMouse() = 0;
    virtual void ReleaseMouse() = 0;
};
