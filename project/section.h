#pragma once
// A section: one clip on a track. A window From..To of a source medium placed at Start on the
// timeline, played at a speed, with a name, a title colour, a mute switch and a fade graph.
// Every kind of clip derives from it. The section also drives its frame on the timeline
// through the SectionFrame view (created by the host, owned by the section).
//
// UI thread under GlobalLock for everything but MarkScanned, which scanner threads call.
#include "project/modelonly.h"
#include "project/parameter.h"
#include "project/ticks.h"
#include "project/views.h"
#include "project/xmlout.h"
#include "streams/transform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

class QPainter;
class Track;
class Undo;
class RangeOptionsDialog;

// What a range settings dialog says after OK.
struct RangeOptions {
    std::wstring title;
    uint32_t colour = 0;
    double speed = 1;
    Ticks from = 0;
    Ticks to = 0;
};
// Reads the dialog's fields: the speed from its percentage, the range from its texts. A
// percentage the dialog showed for `currentSpeed` unchanged gives that speed exactly.
[[nodiscard]] RangeOptions ReadRangeOptions(RangeOptionsDialog& dialog, double currentSpeed);
// The speed a dialog's percentage stands for: `current` itself when the percentage is the one
// the dialog shows for it (to its four decimals), so that OK without a change changes nothing
// (70 % of a stored 0.7 computes as 0.7000000000000001); else the percentage / 100.
[[nodiscard]] double SpeedFromPercent(double percent, double current);
class Drag;
namespace Bvid {
class VideoFile;
}
namespace Fx {
class EffectsInterface;
}

// Vertical offset of drag ghosts, set by the main window.
extern float GhostOffset;

inline constexpr uint32_t DefaultSectionColour = 0xFFFF0000;

class Section {
public:
    // The fade graph every section carries: "Fade", 0..100 %, default 100, may vary. Its
    // points are in seconds of the section's source time.
    class ParameterFade : public Param::ParameterNumber {
    public:
        ParameterFade();
        ~ParameterFade() override;
    };

    Section(std::wstring name, Ticks mediaLength);
    // Applies the defaults, then ReadXml. The media length is the kind's to set.
    explicit Section(pugi::xml_node node);
    virtual ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // ---- Virtual operations, in slot order ----
    [[nodiscard]] virtual std::unique_ptr<Section> Clone() const;
    CLIPMERE_MODEL_ONLY virtual bool CheckFileChanged();
    // Whether CheckFileChanged would find a change, without changing anything (false here).
    [[nodiscard]] virtual bool SourceDateChanged() const;
    // Kinds that draw their own content box override this and return true. The base draws
    // nothing and returns false: PaintSection then draws the model's own kinds. Call
    // PaintSection, not this.
    virtual bool Paint(QPainter& canvas);
    // A new sample source for the reader threads; none here.
    [[nodiscard]] virtual Bfx::ChainPtr CreateAudioSource(int reserved, int outputRate);
    virtual Bvid::VideoFile* OpenVideoSource(bool realTime, double frameRate);
    virtual void Preview(Ticks sourceTime, const Drag* drag, bool leftEdge);
    virtual void ShowOptions();
    virtual void EditEffects();
    // The Section element, in two parts so that the project writer can add its Selected mark
    // after the last attribute: the attributes (the common ones here), then the children
    // (Settings and Fade here). Each kind adds its own after the common ones.
    virtual void WriteXmlAttributes(XmlOut& out) const;
    virtual void WriteXmlContent(XmlOut& out) const;
    // The "Effects" element of the list over the section's range; an empty one without a list.
    void WriteEffects(XmlOut& out, const Fx::EffectsInterface* effects) const;
    // The section's effect list, when its kind has one. Window code reads it through
    // ConstEffects; a change goes through the effect edits (effects/undo_effects.h).
    [[nodiscard]] CLIPMERE_MODEL_ONLY virtual Fx::EffectsInterface* Effects() noexcept {
        return nullptr;
    }
    [[nodiscard]] const Fx::EffectsInterface* ConstEffects() const noexcept;

    // Both parts, into an element the caller opened (or a pugixml element).
    void WriteXml(XmlOut& out) const {
        WriteXmlAttributes(out);
        WriteXmlContent(out);
    }
    void WriteXml(pugi::xml_node node) const;

    // ---- State ----
    CLIPMERE_MODEL_ONLY void ReadXml(pugi::xml_node node);
    // Copies media length, Start, From, To, Mute, Name, Speed, Colour and the fade points.
    // The copy is detached, not hidden, dirty, unscanned, and remembers this section's row.
    void CopyTo(Section& other) const;

    [[nodiscard]] Ticks MediaLength() const noexcept { return mediaLength_; }
    CLIPMERE_MODEL_ONLY void SetMediaLength(Ticks length);
    [[nodiscard]] Ticks Start() const noexcept { return start_; }
    [[nodiscard]] Ticks From() const noexcept { return from_; }
    [[nodiscard]] Ticks To() const noexcept { return to_; }
    [[nodiscard]] double Speed() const noexcept { return speed_; }
    [[nodiscard]] bool Mute() const noexcept { return mute_; }
    [[nodiscard]] bool Hidden() const noexcept { return hidden_; }
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    [[nodiscard]] uint32_t Colour() const noexcept { return colour_; }
    [[nodiscard]] Track* OwningTrack() const noexcept { return track_; }
    [[nodiscard]] SectionFrame* Frame() const noexcept { return frame_.get(); }
    [[nodiscard]] CLIPMERE_NOT_IN_DIALOGS ParameterFade& Fade() noexcept { return fade_; }
    [[nodiscard]] const ParameterFade& Fade() const noexcept { return fade_; }
    // The parameter whose graph the frame shows (set by the frame); not owned.
    CLIPMERE_NOT_IN_DIALOGS Param::Parameter* shownGraph = nullptr;

    // Length on the timeline: (To - From) / Speed in extended precision, truncated.
    [[nodiscard]] Ticks TimelineLength() const noexcept;
    [[nodiscard]] Ticks End() const noexcept { return start_ + TimelineLength(); }

    // The owning track's row, or the row remembered while detached.
    [[nodiscard]] int GetRow() const noexcept;
    void SetRow(int row) noexcept { row_ = row; }

    // Sets the owner and Start, creates the frame when missing and lays it out in the row.
    CLIPMERE_MODEL_ONLY void AttachToTrack(Track& track, Ticks start);
    // Creates the frame when missing and lays it out in the owning track's row (after the row's
    // header was rebuilt); the model is not changed.
    void PlaceFrame();
    // Takes the section out of its track (remembering the row) and deletes the frame.
    CLIPMERE_MODEL_ONLY void Detach();
    void CreateFrame();

    CLIPMERE_MODEL_ONLY void SetStart(Ticks start);
    // to < from is ignored; both ends are limited to 0 .. media length, so the range never
    // has a negative length. Sets 0x1.
    CLIPMERE_MODEL_ONLY void SetRange(Ticks from, Ticks to);
    // A range read from a file brought inside its medium of `media` ticks without growing: a From
    // before 0 becomes 0 (To stays), a From at or past the medium's end moves back by as much as
    // the range is long (to 0 at most), and To is cut where the medium ends. The section's place on
    // its track then never reaches into the next section's. True when anything changed.
    static bool FitReadRange(Ticks& from, Ticks& to, Ticks media) noexcept;
    // The same for a section just read whose medium is made, not a file (a fixed length): a range
    // past it is a value beyond its limits, and the load says so.
    void KeepReadRangeInMedium();
    // Limited to 0.1 .. 10. Sets 0x1.
    CLIPMERE_MODEL_ONLY void SetSpeed(double speed);
    CLIPMERE_MODEL_ONLY void SetMute(bool mute);
    CLIPMERE_MODEL_ONLY void SetName(const std::wstring& name);
    void SetColour(uint32_t argb);
    void SetHidden(bool hidden);
    void UpdateVisibility(bool show);
    [[nodiscard]] bool IsVisible() const;
    void Invalidate(bool contentOnly);
    // Without a frame returns the mark unchanged; with one stores it (repainting the content
    // when set) and returns the previous mark.
    bool SetDirty(bool dirty);
    [[nodiscard]] bool Dirty() const noexcept { return graphDirty_; }
    [[nodiscard]] RectF GetContentRect() const;
    void ShowSelected(bool on);

    // Scanner threads: new peaks or thumbnails arrived. Sets the mark and 0x100.
    void MarkScanned() noexcept;
    // UI thread: reads and clears the mark.
    bool TakeScanMark() noexcept { return scanned_.exchange(false, std::memory_order_acquire); }
    [[nodiscard]] bool ScanMark() const noexcept {
        return scanned_.load(std::memory_order_acquire);
    }

    // Source times at the view's edges.
    [[nodiscard]] Ticks VisibleSourceStart() const noexcept;
    [[nodiscard]] Ticks VisibleSourceEnd() const noexcept;

    void UpdateFrame();
    // Outline of the section moved by a drag: rows and time offset; kind 1 red, 2 orange,
    // else blue. Drawing lives apart from the model (project/section_paint.cpp), so that
    // programs that never draw do not link the painter.
    void PaintGhost(QPainter& canvas, int rowOffset, Ticks timeOffset, int kind) const;
    // The undoable trim: records the range, the fade points and the effects (three records
    // for the caller's group), sets the range and rescales the fade graph and the effects.
    // `push` is only recorded: the caller has already moved the following sections.
    CLIPMERE_MODEL_ONLY void ChangeRange(Ticks push, Ticks from, Ticks to);
    // A settings dialog's new source range as one undo step: moves the following sections
    // aside for the range from..to played at `speed`, then records the range (ChangeRange) and
    // `settings` in one group and sets the range.
    CLIPMERE_MODEL_ONLY void ApplyRange(Ticks from, Ticks to, double speed,
                                        std::unique_ptr<Undo> settings);
    // Whether the settings `o` differ from the section's name, colour, speed or range.
    [[nodiscard]] bool DiffersFrom(const RangeOptions& o) const;
    // The settings `o` as one undo step with `settings`: the range (ApplyRange), then the
    // name, colour and speed.
    CLIPMERE_MODEL_ONLY void ApplyOptions(const RangeOptions& o, std::unique_ptr<Undo> settings);

private:
    Ticks mediaLength_;
    Ticks start_ = 0;
    Ticks from_ = 0;
    Ticks to_;
    bool mute_ = false;
    bool hidden_ = false;
    bool graphDirty_ = true;
    // Set by scanner threads, cleared by the UI: release on set so the peaks written before
    // are visible to the UI thread that acquires the mark.
    std::atomic<bool> scanned_{false};
    std::wstring name_;
    double speed_ = 1.0;
    uint32_t colour_ = DefaultSectionColour;
    Track* track_ = nullptr;
    int row_ = 0;
    std::unique_ptr<SectionFrame> frame_;
    ParameterFade fade_;
};

// The effect list of a section the caller owns, made and not yet given to a track (a window
// prepares a new section's effects before an edit adds it); null without one.
[[nodiscard]] Fx::EffectsInterface* EffectsOfNew(const std::unique_ptr<Section>& owned) noexcept;

// Paints the section's content box on its frame: black at the owning row's opacity for a plain
// section and an overlay, the peaks for an audio section, and what a kind that draws itself
// draws (Section::Paint).
void PaintSection(Section& section, QPainter& canvas);
