#pragma once
// Layers: the pictures one frame of a section's video effect chain works on. "Top Layer" is
// the working picture the effects change, "Original" the section's decoded frame as it came,
// "Back Layer" everything composed below the section so far. None of them is owned here: the
// reader that builds the record owns its frame picture and the compositor owns the output.
//
// Pictures are QImage::Format_ARGB32_Premultiplied. One thread uses a record at a time (the
// compositor's, under GlobalLock).
#include <QImage>

class Layers {
public:
    Layers(QImage* top, QImage* original, QImage* back) noexcept
        : topLayer_(top), original_(original), backLayer_(back) {}
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;

    [[nodiscard]] QImage* TopLayer() const noexcept { return topLayer_; }
    [[nodiscard]] QImage* Original() const noexcept { return original_; }
    [[nodiscard]] QImage* BackLayer() const noexcept { return backLayer_; }
    // An effect that makes a new working picture puts it here (not owned).
    void SetTopLayer(QImage* top) noexcept { topLayer_ = top; }

    // Draws the top layer over `output` with `opacity` (clamped to 0..1; NaN draws nothing),
    // its top-left corner at the output's, unscaled; source-over blending of premultiplied
    // pixels. An opacity of 0 or a missing top layer leaves the output untouched.
    void DrawOnto(QImage& output, float opacity) const;

private:
    QImage* topLayer_;
    QImage* original_;
    QImage* backLayer_;
};
