#pragma once
// The caption section: a picture section with no media file whose frames are rendered from
// its own caption document, optionally scrolling, through its video effect chain. Playback and
// fusing open it like a video file (StreamCaption).
//
// Threads: the section and its caption belong to the UI thread. A stream is opened and read on
// a playback reader thread while that thread holds the model's read hold, where it must never
// wait for GlobalLock. So the stream never touches the live caption: it renders its own copy,
// taken from an immutable snapshot that the section replaces whenever its caption changes.
// Changing the caption therefore never changes the frames of a stream already open.
//
// The settings command opens the host's caption editor (UserInterfaceHost::CreateCaptionOptions).
#include "audiofile/video.h"
#include "captions/caption.h"
#include "project/section.h"
#include "project/undo.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VideoEffectsInterface;
class CaptionSection;

inline constexpr uint32_t CaptionColour = 0xFFFFFF00;
// A caption can be stretched far beyond its display time: 10 hours.
inline constexpr Ticks CaptionMediaLength = 360'000'000'000;
// The label (section name) is cut to this many characters.
inline constexpr size_t CaptionLabelLimit = 50;
// The largest picture side a caption renders at.
inline constexpr int MaxCaptionSide = 10000;

// Registers the "Caption" section kind with the project reader.
void InstallCaptionSections();

class CaptionSection : public Section {
public:
    // A deep copy of `caption`, shown for `display` ticks (the project's image display time
    // when 0), yellow, named after its text.
    CaptionSection(const Cap& caption, Ticks display);
    // The common section part, the effects and the caption of a "Caption" element.
    explicit CaptionSection(pugi::xml_node node);
    ~CaptionSection() override;

    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    bool Paint(QPainter& canvas) override;
    // A StreamCaption over a copy of the caption, lasting To - From; null when the caption's
    // size is outside 1 .. MaxCaptionSide or the picture cannot be made.
    Bvid::VideoFile* OpenVideoSource(bool realTime, double frameRate) override;
    void ShowOptions() override;
    void EditEffects() override;
    // + Type, Width, Height, Scroll; + the effects and the root "Div".
    void WriteXmlAttributes(XmlOut& out) const override;
    void WriteXmlContent(XmlOut& out) const override;
    [[nodiscard]] CLIPMERE_MODEL_ONLY Fx::EffectsInterface* Effects() noexcept override;
    [[nodiscard]] CLIPMERE_MODEL_ONLY VideoEffectsInterface* VideoEffects() noexcept {
        return effects_.get();
    }

    [[nodiscard]] const Cap& Caption() const noexcept { return caption_; }
    // For changing the document in place; call CaptionChanged afterwards.
    [[nodiscard]] CLIPMERE_MODEL_ONLY Cap& EditCaption() noexcept { return caption_; }
    // Takes a new snapshot for the streams opened from now on and, with relabel, renames the
    // section after its text.
    CLIPMERE_MODEL_ONLY void CaptionChanged(bool relabel = true);
    // The section name a caption gets: its run texts, line feeds as blanks, cut to 50
    // characters followed by "...".
    [[nodiscard]] static std::wstring MakeLabel(const Cap& caption);

    // The snapshot streams copy (never null after construction).
    [[nodiscard]] std::shared_ptr<const Cap> Snapshot() const;

private:
    Cap caption_;
    std::unique_ptr<VideoEffectsInterface> effects_;
    mutable std::mutex snapshotLock_;
    std::shared_ptr<const Cap> snapshot_;
};

// Serves a caption as frames: lays its copy out once, then paints it at the scroll position of
// the sought time into a Width x Height picture of transparent premultiplied ARGB.
class StreamCaption : public StreamImage {
public:
    explicit StreamCaption(std::shared_ptr<const Cap> caption);
    ~StreamCaption() override;

    // Stores the duration, sizes the format after the caption and makes the picture. 0, or 7
    // when the picture cannot be allocated.
    int Setup(double duration, double frameRate);
    int ReadFrame(Bvid::Frame* frame) override;
    int Seek(double seconds) override;
    int Close() override;

    // The picture of the last frame (for tests and benchmarks).
    [[nodiscard]] const QImage& Picture() const noexcept { return bitmap_; }
    // The viewport (left, top, right, bottom) of time `seconds` after layout.
    [[nodiscard]] CapRect Viewport(double seconds);

private:
    void Render();

    Cap caption_;
    QImage bitmap_;
    std::unique_ptr<TextMeasurer> measurer_;
    double time_ = 0.0;
    bool dirty_ = true;
};

// The project's undo record of the caption dialog: name, colour and speed, and the caption's
// tree, size and scroll mode. It takes the section's present tree out of the caption on
// construction (the caller installs the new one) and owns it until applied.
class UndoCaptionSettings : public UndoSectionSettings {
public:
    UndoCaptionSettings(std::wstring typeName, CaptionSection* section);
    std::unique_ptr<Undo> Apply() override;

private:
    CaptionSection* caption_;
    std::unique_ptr<Division> root_;
    int scroll_, width_, height_;
};
