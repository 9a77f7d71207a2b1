/*
 * Implements a section: the stretch from_ to to_ of a medium, placed at start_ on a track and
 * played at speed_. It reads and writes this state as XML, copies it, and keeps an optional
 * on-screen frame in step, mostly through UpdateFrame, which works out the frame's place and marks
 * afresh from the members. Setters that change what a playing run reads ask for the edit hold
 * while the section is on a track. An edit of the options runs from ApplyOptions through
 * ApplyRange to ChangeRange, which records undo before it changes anything.
 */
#include "project/section.h"

#include "audiofile/brightness.h"
#include "project/edits/hold.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"

#include <algorithm>
#include <cmath>

float GhostOffset = 0;

Section::ParameterFade::ParameterFade()
    : Param::ParameterNumber(L"Fade", Param::UnitPercent, 0, 100, 100, 1, 0, true) {}

Section::ParameterFade::~ParameterFade() = default;

Section::Section(std::wstring name, Ticks mediaLength)
    : mediaLength_(mediaLength), to_(mediaLength), name_(std::move(name)) {}

// Runs Section's own ReadXml even for a derived object, whose part does not exist yet. The media
// length stays 0 and must be set before SetRange or KeepReadRangeInMedium, which would otherwise
// shrink the range to nothing.
Section::Section(pugi::xml_node node) : mediaLength_(0), to_(0) {
    ReadXml(node);
}

Section::~Section() {
    Detach();
    frame_.reset();
    // A deleted section must not stay reachable through the selection.
    ForgetDeleted(this);
}

// The empty name and zero length are placeholders that CopyTo overwrites. The copy belongs to no
// track and has no frame.
std::unique_ptr<Section> Section::Clone() const {
    auto copy = std::make_unique<Section>(std::wstring(), 0);
    CopyTo(*copy);
    return copy;
}

// From here to EditEffects a plain section gives fixed answers: nothing changed, nothing painted,
// null for both sources and no action.
bool Section::CheckFileChanged() {
    return false;
}

bool Section::SourceDateChanged() const {
    return false;
}

bool Section::Paint(QPainter&) {
    return false;
}

Bfx::ChainPtr Section::CreateAudioSource(int, int) {
    return nullptr;
}
Bvid::VideoFile* Section::OpenVideoSource(bool, double) {
    return nullptr;
}
void Section::Preview(Ticks, const Drag*, bool) {}
void Section::ShowOptions() {}
void Section::EditEffects() {}

void Section::ReadXml(pugi::xml_node node) {
    name_ = ReadAttribute(node, "Name");
    // The times go straight into the members, without SetRange, as the media length may not be
    // known yet. They are fitted to the medium later by KeepReadRangeInMedium.
    start_ = ReadTimeAttribute(node, "Start");
    from_ = ReadTimeAttribute(node, "From");
    to_ = ReadTimeAttribute(node, "To");
    colour_ = ReadColourAttribute(node, "Colour", DefaultSectionColour);
    // A colour of 0 in the file counts as damage and is marked. A missing or unreadable colour
    // gets the same default from the reader, without a mark.
    if (colour_ == 0) {
        colour_ = DefaultSectionColour;
        Project().loadErrorFlags |= LoadValueRepaired;
    }
    mute_ = ReadChildBoolAttribute(node.child("Settings"), "Buttons", "Mute");
    // Comes after From and To, because the fade is loaded against that range in seconds. Without a
    // Fade element the fade stays as it was.
    if (pugi::xml_node fade = node.child("Fade"))
        fade_.LoadXML(fade, TicksToSeconds(from_), TicksToSeconds(to_));
}

void Section::WriteXmlAttributes(XmlOut& out) const {
    out.Attribute("Name", name_);
    out.IntAttribute("Row", GetRow());
    out.TimeAttribute("Start", start_);
    out.TimeAttribute("From", from_);
    out.TimeAttribute("To", to_);
    out.ColourAttribute("Colour", colour_);
}

// The nesting must match ReadXml, which looks for Mute in Settings, then Buttons.
void Section::WriteXmlContent(XmlOut& out) const {
    out.Open("Settings");
    out.Open("Buttons");
    out.OnOffAttribute("Mute", mute_);
    out.Close();
    out.Close();
    out.Open("Fade");
    fade_.SaveXML(out, TicksToSeconds(from_), TicksToSeconds(to_));
    out.Close();
}

void Section::WriteXml(pugi::xml_node node) const {
    XmlNodeOut out(node);
    WriteXml(out);
}

void Section::CopyTo(Section& other) const {
    // Without this test, copying a section onto itself would take it off its track.
    if (&other == this) return;
    // Taking the target off its track first means its members change with no track or frame
    // attached.
    other.Detach();
    other.mediaLength_ = mediaLength_;
    other.start_ = start_;
    other.from_ = from_;
    other.to_ = to_;
    other.mute_ = mute_;
    other.name_ = name_;
    other.speed_ = speed_;
    other.colour_ = colour_;
    other.fade_.CopyPoints(&fade_);
    // What belongs to showing and scanning is reset and not copied, so the copy starts visible,
    // with its graph to be drawn and its scan still to be done.
    other.hidden_ = false;
    other.graphDirty_ = true;
    other.scanned_.store(false, std::memory_order_relaxed);
    other.shownGraph = nullptr;
    // Asks GetRow, since row_ may be out of date while the source is on a track.
    other.row_ = GetRow();
}

// Timeline ticks are media ticks divided by speed, cut toward zero: 100,000,000 ticks at speed 3
// last 33,333,333. SetSpeed keeps the divisor at 0.1 or more.
Ticks Section::TimelineLength() const noexcept {
    return static_cast<Ticks>(
        std::trunc(static_cast<long double>(to_ - from_) / static_cast<long double>(speed_)));
}

int Section::GetRow() const noexcept {
    return track_ ? track_->row : row_;
}

void Section::AttachToTrack(Track& track, Ticks start) {
    CLIPMERE_REQUIRE_HOLD(InTrackList(&track), "Section::AttachToTrack");
    track_ = &track;
    start_ = start;
    PlaceFrame();
}

void Section::PlaceFrame() {
    CreateFrame();
    if (frame_ && track_ && track_->Header()) frame_->PlaceIn(*track_->Header());
    UpdateFrame();
}

void Section::Detach() {
    if (track_) {
        // Saved while track_ is still set, so that GetRow and the XML keep giving the last row
        // after the section has left.
        row_ = GetRow();
        Track* track = track_;
        track->RemoveSection(this);
        track_ = nullptr;
    }
    frame_.reset();
}

// Builds the frame once; a later call only marks the graph for drawing. The interface may give no
// frame, and the section then works without one.
void Section::CreateFrame() {
    if (!frame_) {
        frame_ = UserInterface().CreateSectionFrame(*this);
        if (frame_) {
            frame_->ShowMuteOn(mute_);
            frame_->SetTitles(name_);
            SetColour(colour_);
        }
    }
    graphDirty_ = true;
}

void Section::SetStart(Ticks start) {
    if (start == start_) return;
    CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::SetStart");
    start_ = start;
    UpdateFrame();
}

void Section::SetRange(Ticks from, Ticks to) {
    if (to < from) return;
    // Asked before any member changes, and only for a section on a track; a loose one has no such
    // need.
    CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::SetRange");
    // Both ends stay inside the medium, so the range never turns negative.
    if (from < 0) from = 0;
    if (from > mediaLength_) from = mediaLength_;
    if (to > mediaLength_) to = mediaLength_;
    // Needed when both ends are negative: for -20 to -10, `from` has become 0 while `to` is still
    // -10, and this makes the range 0 to 0.
    if (to < from) to = from;
    from_ = from;
    to_ = to;
    UpdateFrame();
    ChangeFlags |= ChangeSelection;
}

// Moves a range that starts past the medium back with its length, where SetRange would leave it
// empty. With a medium of 100, 120 to 150 becomes 70 to 100, while 80 to 150 is only cut to 80 to
// 100. The result tells whether anything changed.
bool Section::FitReadRange(Ticks& from, Ticks& to, Ticks media) noexcept {
    const Ticks wasFrom = from, wasTo = to;
    if (from < 0) from = 0;
    // Measured after `from` was raised to 0, so -10 to 20 keeps 20 and not 30. A reversed range
    // counts as empty.
    const Ticks length = std::max<Ticks>(0, to - from);
    if (from > media || (from == media && length > 0)) from = std::max<Ticks>(0, media - length);
    to = std::min(media, from + length);
    return from != wasFrom || to != wasTo;
}

void Section::KeepReadRangeInMedium() {
    Ticks from = from_, to = to_;
    if (!FitReadRange(from, to, mediaLength_) && from_ <= to_) return;
    Project().loadErrorFlags |= LoadValueRepaired;
    SetRange(from, std::max(from, to));
}

// Leaves from_ and to_ alone even if the medium got shorter; fitting them is a separate call to
// KeepReadRangeInMedium.
void Section::SetMediaLength(Ticks length) {
    if (length == mediaLength_) return;
    CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::SetMediaLength");
    mediaLength_ = length;
}

// Limits the speed to 0.1 to 10. The lower test is written as a negation so that NaN, which fails
// every comparison, also becomes 0.1.
void Section::SetSpeed(double speed) {
    // A speed of 0 or below would give an endless or negative length on the timeline.
    if (!(speed >= 0.1)) speed = 0.1;
    if (speed > 10) speed = 10;
    // Compares after limiting, so asking for 20 when the speed is already 10 needs no hold.
    if (speed != speed_) CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::SetSpeed");
    speed_ = speed;
    UpdateFrame();
    ChangeFlags |= ChangeSelection;
}

void Section::SetMute(bool mute) {
    if (mute == mute_) return;
    CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::SetMute");
    mute_ = mute;
    if (frame_) frame_->ShowMuteOn(mute);
}

void Section::SetName(const std::wstring& name) {
    name_ = name;
    if (frame_) frame_->SetTitles(name);
}

// The third colour keeps the red, green and blue but just one bit of the alpha: 0xFFFF0000 becomes
// 0x40FF0000, about a quarter opaque.
void Section::SetColour(uint32_t argb) {
    colour_ = argb;
    if (frame_)
        frame_->SetColours(AdjustBrightness(argb, 0.5), AdjustBrightness(argb, 1.1),
                           argb & 0x40FFFFFFu);
}

void Section::SetHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    if (frame_) UpdateVisibility(true);
}

// The caller's wish is not enough: a hidden section, or one no wider than 1, stays invisible even
// with `show` true.
void Section::UpdateVisibility(bool show) {
    if (!frame_) return;
    frame_->SetVisible(show && frame_->ContentRect().Width() > 1 && !hidden_);
}

bool Section::IsVisible() const {
    return frame_ && frame_->IsVisible();
}

void Section::Invalidate(bool contentOnly) {
    if (!frame_) return;
    if (contentOnly)
        frame_->InvalidateContent();
    else
        frame_->InvalidateAll();
}

// Returns the earlier state, so a caller can clear the mark and learn in one call whether drawing
// was due. Without a frame the mark is left unchanged.
bool Section::SetDirty(bool dirty) {
    if (!frame_) return graphDirty_;
    const bool previous = graphDirty_;
    graphDirty_ = dirty;
    if (dirty) frame_->InvalidateContent();
    return previous;
}

RectF Section::GetContentRect() const {
    return frame_ ? frame_->ContentRect() : RectF{};
}

void Section::ShowSelected(bool on) {
    if (frame_) frame_->ShowSelected(on);
}

void Section::MarkScanned() noexcept {
    // The release store comes first, so a thread that reads true with acquire also sees what the
    // scan wrote before. The change flag is raised before the wake-up, so that whoever wakes finds
    // it.
    scanned_.store(true, std::memory_order_release);
    ChangeFlags |= ChangeScanned;
    WakeForChanges();
}

namespace {

// From + offset x speed + 0.5, truncated toward zero. A section lying wholly after the view has a
// negative offset at its end, which therefore moves toward zero like every other value.
Ticks SourceAt(Ticks from, Ticks offset, double speed) noexcept {
    return from + static_cast<Ticks>(std::trunc(static_cast<long double>(offset) * speed + 0.5L));
}

} // namespace

// Timeline ticks hidden before the view count as media ticks times speed. With start 100, a
// clamped start of 300, speed 2 and from 50, the result is 50 + 400 = 450.
Ticks Section::VisibleSourceStart() const noexcept {
    return SourceAt(from_, ClampToView(start_) - start_, speed_);
}

Ticks Section::VisibleSourceEnd() const noexcept {
    return SourceAt(from_, ClampToView(End()) - start_, speed_);
}

void Section::UpdateFrame() {
    if (!frame_) return;
    frame_->BeginUpdate();
    const Ticks end = End();
    const float x = TimeToXClamped(start_);
    const float w = TimeToXClamped(end) - x;
    // Must come before UpdateVisibility, which reads the width back from the frame.
    frame_->SetBounds(x, w);
    if (w <= 1)
        frame_->SetVisible(false);
    else
        UpdateVisibility(true);
    frame_->SetControlsVisible(w > frame_->ControlLeftWidth() + frame_->ControlRightWidth() +
                                       2 * frame_->MoreMarkWidth() + 4);
    bool edgeLeft = false, edgeRight = false;
    // In a frame of 12 or less neither edges nor "more" marks are shown. In a wider one each side
    // gets exactly one of them: the edge if that end lies in the view, else the mark.
    if (w > 12) {
        const ViewRange& view = GetViewRange();
        edgeLeft = start_ >= view.start;
        edgeRight = end <= view.end;
    }
    frame_->SetEdgesVisible(edgeLeft, edgeRight);
    frame_->SetMoreVisible(w > 12 && !edgeLeft, w > 12 && !edgeRight);
    frame_->SetEffectNamesPadding(edgeLeft ? 0 : frame_->EdgeLeftWidth());
    frame_->UpdateGraph();
    frame_->EndUpdate();
}

void Section::WriteEffects(XmlOut& out, const Fx::EffectsInterface* effects) const {
    if (effects) {
        effects->SaveEffects(out, TicksToSeconds(From()), TicksToSeconds(To()));
    } else {
        out.Open("Effects");
        out.Close();
    }
}

// The percentage shown has four decimals, so an untouched value must not round the speed. One
// third is shown as 33.3333; if that comes back, the exact speed is kept and not replaced by
// 0.333333.
double SpeedFromPercent(double percent, double current) {
    const double shown = std::round(current * 100 * 1e4) / 1e4;
    return percent == shown ? current : percent * 0.01;
}

RangeOptions ReadRangeOptions(RangeOptionsDialog& dialog, double currentSpeed) {
    RangeOptions o;
    o.speed = SpeedFromPercent(dialog.SpeedPercent(), currentSpeed);
    o.from = TextToTicks(dialog.FromText());
    o.to = TextToTicks(dialog.ToText());
    o.title = dialog.Title();
    o.colour = dialog.Colour();
    return o;
}

// Exact comparison of the speeds works because SpeedFromPercent returns the current value itself
// when the percentage was not touched.
bool Section::DiffersFrom(const RangeOptions& o) const {
    return o.title != Name() || o.colour != Colour() || o.speed != Speed() || o.from != From() ||
           o.to != To();
}

void Section::ApplyOptions(const RangeOptions& o, std::unique_ptr<Undo> settings) {
    // The settings change the section's place and range: readers of a playing run let go.
    Edits::Hold hold;
    TimelineStep trial;
    // Gets the new speed as an argument, because speed_ changes only further down. Keep comes
    // last, so it is not reached if a step throws.
    ApplyRange(o.from, o.to, o.speed, std::move(settings));
    SetName(o.title);
    SetColour(o.colour);
    SetSpeed(o.speed);
    trial.Keep();
}

void Section::ApplyRange(Ticks from, Ticks to, double speed, std::unique_ptr<Undo> settings) {
    Edits::Hold hold;
    TimelineStep trial;
    Ticks push = 0;
    // The section's new end is worked out from the arguments, as TimelineLength would still use
    // the old range and speed. 60,000,000 ticks at speed 2 end 30,000,000 after the start.
    if (Track* track = OwningTrack())
        push = track->PushSectionsAfter(
            this, Start() + static_cast<Ticks>(static_cast<long double>(to - from) / speed));
    {
        UndoGroup group;
        ChangeRange(push, from, to);
        AddUndo(std::move(settings));
    }
    trial.Keep();
}

void Section::ChangeRange(Ticks push, Ticks from, Ticks to) {
    CLIPMERE_REQUIRE_HOLD(track_ != nullptr, "Section::ChangeRange");
    Fx::EffectsInterface* effects = Effects();
    // The undo steps are made before SetRange, while the section, its fade and its effects still
    // have their old values.
    AddUndo(std::make_unique<UndoSectionRange>(this, push));
    AddUndo(std::make_unique<UndoValues>(this, &fade_));
    if (effects) AddUndo(effects->CreateUndoEffectsEdit(L"Effects", 1));
    const double oldFrom = TicksToSeconds(from_), oldTo = TicksToSeconds(to_);
    SetRange(from, to);
    // Read back from the members and not from the arguments, since SetRange may have limited them.
    // The fade and the effects are then rescaled to the range that really holds.
    const double newFrom = TicksToSeconds(from_), newTo = TicksToSeconds(to_);
    fade_.Rescale(oldFrom, oldTo, newFrom, newTo);
    if (effects) effects->RescaleEffects(oldFrom, oldTo, newFrom, newTo);
    SetDirty(true);
}

const Fx::EffectsInterface* Section::ConstEffects() const noexcept {
    return const_cast<Section*>(this)->Effects();
}

Fx::EffectsInterface* EffectsOfNew(const std::unique_ptr<Section>& owned) noexcept {
    return owned ? owned->Effects() : nullptr;
}
