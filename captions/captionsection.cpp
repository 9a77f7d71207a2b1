/*
 * Holds a caption document as a timeline section and turns it into video frames. CaptionChanged
 * replaces the shared snapshot, so it has to follow each change to the section's caption.
 * OpenVideoSource hands the snapshot to a stream, which copies it, lays the copy out once and
 * paints it at the sought time when ReadFrame asks. The dialog's result is installed as one undo
 * step, whose record takes the old tree out of the section and puts it back on Apply.
 */
#include "captions/captionsection.h"

#include "audiofile/canvas.h"
#include "captions/captionxml.h"
#include "platform/base/berr.h"
#include "project/edits/hold.h"
#include "project/host.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "videofx/videoeffect.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool SideInRange(int side) noexcept {
    return side >= 1 && side <= MaxCaptionSide;
}

} // namespace

void InstallCaptionSections() {
    RegisterSectionKind(L"Caption", [](pugi::xml_node element) -> std::unique_ptr<Section> {
        return std::make_unique<CaptionSection>(element);
    });
}

// ---- CaptionSection ----

CaptionSection::CaptionSection(const Cap& caption, Ticks display)
    : Section(L"", CaptionMediaLength), caption_(caption.Width, caption.Height),
      effects_(std::make_unique<VideoEffectsInterface>()) {
    caption_.Assign(caption);
    SetRange(0, display != 0 ? display : Project().imageDuration);
    SetColour(CaptionColour);
    CaptionChanged(true);
}

// The range is settled before the effects, which are loaded against From and To in seconds. The
// last call takes the first snapshot and names the section after its text, whatever name the
// element carried.
CaptionSection::CaptionSection(pugi::xml_node node)
    : Section(node), caption_(0, 0), effects_(std::make_unique<VideoEffectsInterface>()) {
    SetMediaLength(CaptionMediaLength);
    KeepReadRangeInMedium();
    effects_->LoadEffects(node, TicksToSeconds(From()), TicksToSeconds(To()));
    ReadCaptionXml(node, caption_);
    CaptionChanged(true);
}

CaptionSection::~CaptionSection() {
    caption_.SwapRoot(nullptr);
    effects_.reset();
}

std::wstring CaptionSection::MakeLabel(const Cap& caption) {
    std::wstring text;
    std::vector<size_t> joins;
    bool leftOut = false;
    if (caption.Root()) caption.Root()->CollectText(text, CaptionLabelLimit, &joins, &leftOut);
    std::replace(text.begin(), text.end(), L'\n', L' ');
    // One space where rows and runs join, even when a run ends with a line feed or a space, or
    // the next begins with one; blanks typed inside a run stay as typed.
    std::vector<bool> join(text.size(), false);
    for (const size_t at : joins)
        join[at] = true;
    std::wstring folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != L' ') {
            folded += text[i++];
            continue;
        }
        // Takes one stretch of blanks at a time. With a join among them, as in "Hi", two blanks,
        // "you" and a join at index 3, the stretch shrinks to one blank; without a join both
        // blanks stay.
        size_t end = i;
        bool joined = false;
        for (; end < text.size() && text[end] == L' '; ++end)
            joined = joined || join[end];
        folded.append(joined ? 1 : end - i, L' ');
        i = end;
    }
    text = std::move(folded);
    // Folding can bring the text back under the limit after later runs were skipped; the name
    // still shows that something was left out.
    if (text.size() > CaptionLabelLimit) {
        text.resize(CaptionLabelLimit);
        leftOut = true;
    }
    // A shortened label has at most 50 + 3 characters. In the other branch a text of blanks only
    // becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
    if (leftOut) {
        text += L"...";
    } else {
        // The blank that follows the last run (and any the text ended with) is no part of the
        // name.
        text.erase(text.find_last_not_of(L' ') + 1);
    }
    return text;
}

// The deep copy is finished before the lock is taken, so a thread calling Snapshot does not wait
// for it.
void CaptionSection::CaptionChanged(bool relabel) {
    auto copy = std::make_shared<Cap>(caption_.Width, caption_.Height);
    if (caption_.Root()) {
        copy->Assign(caption_);
    } else {
        copy->Width = caption_.Width;
        copy->Height = caption_.Height;
        copy->Scroll = caption_.Scroll;
    }
    {
        std::lock_guard lock(snapshotLock_);
        snapshot_ = std::move(copy);
    }
    if (relabel) SetName(MakeLabel(caption_));
}

std::shared_ptr<const Cap> CaptionSection::Snapshot() const {
    std::lock_guard lock(snapshotLock_);
    return snapshot_;
}

std::unique_ptr<Section> CaptionSection::Clone() const {
    auto copy = std::make_unique<CaptionSection>(caption_, To());
    Section::CopyTo(*copy);
    effects_->CopyEffectsTo(*copy->effects_);
    return copy;
}

Fx::EffectsInterface* CaptionSection::Effects() noexcept {
    return effects_.get();
}

bool CaptionSection::Paint(QPainter& canvas) {
    const RectF r = GetContentRect();
    if (r.Width() <= 1) return true;
    const TrackHeader* header = OwningTrack() ? OwningTrack()->Header() : nullptr;
    const double opacity = header ? header->Opacity() : 1.0;
    const QRectF box(r.left, r.top, r.Width(), r.Height());
    FillRectColor(canvas, box, 0xFF000000, opacity);
    if (SectionDetail <= 5 || !SideInRange(caption_.Width) || !SideInRange(caption_.Height))
        return true;
    // Layout writes positions into the tree, so a copy is laid out here. The viewport starts at 0,
    // 0 whatever the scroll mode.
    Cap copy(caption_.Width, caption_.Height);
    copy.Assign(caption_);
    QtTextMeasurer measurer;
    copy.Layout(measurer);
    canvas.save();
    canvas.setClipRect(box, Qt::IntersectClip);
    canvas.translate(r.left, r.top);
    copy.Paint(canvas, measurer, {0, 0, r.Width(), r.Height()}, false);
    canvas.restore();
    return true;
}

Bvid::VideoFile* CaptionSection::OpenVideoSource(bool, double frameRate) {
    if (!SideInRange(caption_.Width) || !SideInRange(caption_.Height)) return nullptr;
    auto stream = std::make_unique<StreamCaption>(Snapshot());
    if (stream->Setup(TicksToSeconds(To() - From()), frameRate) != 0) return nullptr;
    return stream.release();
}

void CaptionSection::ShowOptions() {
    std::unique_ptr<CaptionOptionsDialog> dialog = UserInterface().CreateCaptionOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const Ticks newTicks = SecondsToTicks(dialog->DisplaySeconds());
    const Cap& edited = dialog->GetCap();
    const uint32_t colour = dialog->SectionColour();
    const bool changed = dialog->Modified() || To() != newTicks || edited.Width != caption_.Width ||
                         edited.Height != caption_.Height || colour != Colour() ||
                         edited.Scroll != caption_.Scroll;
    if (!changed) return;
    // The caption's range and the sections after it change: readers of a playing run let go.
    Edits::Hold hold;
    TimelineStep trial;
    Ticks shift = 0;
    // The sections behind are pushed against the new end before this one's range changes; the
    // shift this returns goes into ChangeRange and stays 0 for a section on no track.
    if (Track* track = OwningTrack()) shift = track->PushSectionsAfter(this, Start() + newTicks);
    {
        // One step, named after the settings record ("Caption Settings").
        UndoGroup group;
        ChangeRange(shift, 0, newTicks);
        // The record takes the present tree out of the caption.
        AddUndo(std::make_unique<UndoCaptionSettings>(L"Caption", this));
    }
    // The undo record must exist by now: it holds the old tree, size and scroll mode, which Assign
    // replaces. The edited caption belongs to the dialog, which therefore has to live until here.
    caption_.Assign(edited);
    CaptionChanged(true);
    SetColour(colour);
    trial.Keep();
}

void CaptionSection::EditEffects() {
    effects_->EditEffects();
}

void CaptionSection::WriteXmlAttributes(XmlOut& out) const {
    Section::WriteXmlAttributes(out);
    out.Attribute("Type", "Caption");
    WriteCaptionAttributes(out, caption_);
}

void CaptionSection::WriteXmlContent(XmlOut& out) const {
    Section::WriteXmlContent(out);
    // The same From and To in seconds go to LoadEffects when the section is read, so the two calls
    // must change together.
    effects_->SaveEffects(out, TicksToSeconds(From()), TicksToSeconds(To()));
    WriteCaptionContent(out, caption_);
}

// ---- StreamCaption ----

StreamCaption::StreamCaption(std::shared_ptr<const Cap> caption)
    : caption_(caption ? caption->Width : 0, caption ? caption->Height : 0),
      measurer_(std::make_unique<QtTextMeasurer>()) {
    if (caption) caption_.Assign(*caption);
}

StreamCaption::~StreamCaption() {
    bitmap_ = QImage();
}

int StreamCaption::Setup(double duration, double frameRate) {
    return Berr::Guard([&] {
        duration_ = duration;
        if (format_.SetSize(caption_.Width, caption_.Height) != 0) return int(Berr::OutOfMemory);
        format_.SetFrameRate(frameRate);
        dirty_ = true;
        bitmap_ = MakeCaptionCanvas(format_.Width(), format_.Height());
        return bitmap_.isNull() ? int(Berr::OutOfMemory) : 0;
    });
}

int StreamCaption::Seek(double seconds) {
    time_ = seconds;
    return 0;
}

CapRect StreamCaption::Viewport(double seconds) {
    const float W = static_cast<float>(format_.Width()), H = static_cast<float>(format_.Height());
    if (dirty_) {
        caption_.Layout(*measurer_);
        dirty_ = false;
    }
    // A caption of no length shows its first position.
    double position = duration_ > 0 ? seconds / duration_ : 0.0;
    // An infinite or undefined quotient counts as the start, since no viewport can be computed
    // from it. Times past the end are not held back: the caption scrolls on beyond its last
    // position.
    if (!std::isfinite(position)) position = 0.0;
    const float p = static_cast<float>(position);
    const CapRect root = caption_.Root() ? caption_.Root()->rect : CapRect{};
    switch (caption_.Scroll) {
    case ScrollLeft: {
        // With a root from 0 to 1000 and W = 200, x runs from -200 (the caption just beyond the
        // right edge) through 400 at half time to 1000 (just beyond the left edge). ScrollRight
        // runs the same way backwards.
        const float x = (root.right - root.left + W) * p - W;
        return {x, 0, x + W, H};
    }
    case ScrollRight: {
        const float x = (root.right - root.left + W) * (1 - p) - W;
        return {x, 0, x + W, H};
    }
    case ScrollUp: {
        const float y = (root.bottom - root.top + H) * p - H;
        return {0, y, W, y + H};
    }
    case ScrollDown: {
        const float y = (root.bottom - root.top + H) * (1 - p) - H;
        return {0, y, W, y + H};
    }
    default:
        return {0, 0, W, H};
    }
}

void StreamCaption::Render() {
    const CapRect viewport = Viewport(time_);
    // The picture is reused from frame to frame, so the last one is wiped first. Moving by the
    // negated viewport puts its corner at pixel 0, 0: a viewport at x = -200 draws the caption 200
    // pixels to the right.
    bitmap_.fill(0);
    QPainter painter(&bitmap_);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.translate(-viewport.left, -viewport.top);
    caption_.Paint(painter, *measurer_, viewport, false);
}

// Returns 0 also when nothing was written: without a picture (before Setup or after Close),
// without a frame buffer, or when rendering throws.
int StreamCaption::ReadFrame(Bvid::Frame* frame) {
    if (bitmap_.isNull() || !frame || !frame->pixels) return 0;
    try {
        Render();
    } catch (...) {
        return 0; // the frame stays as it was
    }
    const int rows = bitmap_.height();
    const size_t source = static_cast<size_t>(bitmap_.bytesPerLine());
    const size_t target = static_cast<size_t>(frame->stride);
    const auto* from = bitmap_.constBits();
    auto* to = reinterpret_cast<uint8_t*>(frame->pixels);
    if (source == target) {
        std::memcpy(to, from, source * static_cast<size_t>(rows));
    } else {
        // With 400 bytes a row in the picture and 416 in the frame, 400 are copied and the frame's
        // last 16 stay as they were.
        const size_t n = std::min(source, target);
        for (int y = 0; y < rows; ++y)
            std::memcpy(to + target * static_cast<size_t>(y),
                        from + source * static_cast<size_t>(y), n);
    }
    return 0;
}

int StreamCaption::Close() {
    bitmap_ = QImage();
    return StreamImage::Close();
}

// ---- UndoCaptionSettings ----

UndoCaptionSettings::UndoCaptionSettings(std::wstring typeName, CaptionSection* section)
    : UndoSectionSettings(std::move(typeName), section), caption_(section),
      root_(section->EditCaption().SwapRoot(nullptr)), scroll_(section->Caption().Scroll),
      width_(section->Caption().Width), height_(section->Caption().Height) {}

std::unique_ptr<Undo> UndoCaptionSettings::Apply() {
    // Built first, because its constructor takes the present tree out of the caption and notes
    // size and scroll mode before they are overwritten.
    auto inverse = std::make_unique<UndoCaptionSettings>(typeName_, caption_);
    RestoreSettings();
    Cap& cap = caption_->EditCaption();
    cap.SwapRoot(std::move(root_));
    // A record made while the caption had no tree holds none. Reset runs before scroll mode and
    // size are set, so the saved values stand.
    if (!cap.Root()) cap.Reset();
    cap.Scroll = scroll_;
    cap.Width = width_;
    cap.Height = height_;
    // The name is restored with the settings, so only the snapshot is renewed.
    caption_->CaptionChanged(false);
    applied = true;
    return inverse;
}
