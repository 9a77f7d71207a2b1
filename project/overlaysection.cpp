/*
 * Gives a section a fixed pixel size, a blank still stream and a list of video effects. Both
 * constructors check the size before they ask for the list, so a finished section has sides in
 * range, but its list may be null. Saving writes the size and effects that the node constructor
 * reads back, and Clone builds its copy through the other constructor.
 */
#include "project/overlaysection.h"

#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/projectsettings.h"
#include "project/track.h"
#include "project/undo.h"

namespace {

// A side an overlay can have: the dialog offers 10 pixels and up, but a stored overlay of 1 to
// 9 pixels is still a picture (and its copies must be made too); above the largest offered side
// it would be too large to allocate.
bool SideInRange(int side) noexcept {
    return side >= 1 && side <= MaxOverlaySide;
}

} // namespace

std::unique_ptr<Fx::EffectsInterface> NewVideoEffectList() {
    return Services().CreateVideoEffectList();
}

OverlaySection::OverlaySection(const std::wstring& name, Ticks length, int width, int height)
    : Section(name, OverlayMediaLength), width_(width), height_(height) {
    // Every frame of the overlay is a picture of this size.
    if (!SideInRange(width) || !SideInRange(height)) throw Berr::Exception(Berr::BadFormat);
    SetRange(0, length != 0 ? length : Project().imageDuration);
    SetColour(OverlayColour);
    effects_ = NewVideoEffectList();
}

OverlaySection::OverlaySection(pugi::xml_node node) : Section(node) {
    SetMediaLength(OverlayMediaLength);
    KeepReadRangeInMedium();
    // A missing or non-numeric side becomes 0, which the check below rejects.
    width_ = TextToIntDef(ReadAttribute(node, "Width"), 0);
    height_ = TextToIntDef(ReadAttribute(node, "Height"), 0);
    if (!SideInRange(width_) || !SideInRange(height_)) throw Berr::Error(Berr::Damaged);
    effects_ = NewVideoEffectList();
    // Loading needs the final range, in seconds, so it comes after the range has been settled
    // above.
    if (effects_) effects_->LoadEffects(node, TicksToSeconds(From()), TicksToSeconds(To()));
}

OverlaySection::~OverlaySection() {
    effects_.reset();
}

std::unique_ptr<Section> OverlaySection::Clone() const {
    auto copy = std::make_unique<OverlaySection>(Name(), To(), width_, height_);
    Section::CopyTo(*copy);
    // The constructor gave the copy its own empty list, so the two sections never share one.
    if (effects_ && copy->effects_) effects_->CopyEffectsTo(*copy->effects_);
    return copy;
}

// Both arguments are ignored: the stream has 30 frames per second whatever rate is asked for. The
// caller receives ownership of the released stream.
Bvid::VideoFile* OverlaySection::OpenVideoSource(bool, double) {
    if (width_ < 1 || height_ < 1) return nullptr;
    StreamFormat format;
    if (format.SetSize(width_, height_) != 0 || format.SetFrameRate(30.0) != 0) return nullptr;
    auto stream = std::make_unique<StreamImage>();
    const Bvid::Frame none{};
    if (stream->SetImage(none, format, TicksToSeconds(To() - From())) != 0) return nullptr;
    return stream.release();
}

void OverlaySection::ShowOptions() {
    std::unique_ptr<OverlayOptionsDialog> dialog = UserInterface().CreateOverlayOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    // Ticks are 100 ns, so 5 seconds give 50,000,000; the comparison below is made in whole ticks.
    const Ticks d = SecondsToTicks(dialog->DisplaySeconds());
    const std::wstring title = dialog->Title();
    const uint32_t colour = dialog->Colour();
    if (title == Name() && d == To() && colour == Colour()) return;
    // The undo record is constructed while the old title and colour are still set, so this must
    // stay ahead of SetName and SetColour.
    ApplyRange(0, d, 1.0, std::make_unique<UndoSectionSettings>(L"Overlay", this));
    SetName(title);
    SetColour(colour);
}

void OverlaySection::EditEffects() {
    if (effects_) effects_->EditEffects();
}

void OverlaySection::WriteXmlAttributes(XmlOut& out) const {
    Section::WriteXmlAttributes(out);
    out.Attribute("Type", "Overlay");
    out.IntAttribute("Width", width_);
    out.IntAttribute("Height", height_);
}

void OverlaySection::WriteXmlContent(XmlOut& out) const {
    Section::WriteXmlContent(out);
    WriteEffects(out, effects_.get());
}
