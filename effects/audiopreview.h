#pragma once
// What the audio effect editor asks of the player that lets the user hear a section through
// the effects being edited. The playback engine implements it over the sound device
// (playback/audiopreviewer.h); the editor only sees this interface, so the effects library
// stays below the engine.
//
// Threads: every operation is called on the UI thread; the player runs its own thread and
// publishes its position, busy flag, status and peaks atomically.
#include <functional>
#include <memory>
#include <vector>

class Section;
class AudioEffect;

class AudioPreview {
public:
    virtual ~AudioPreview() = default;

    // Stops a running preview, then plays `section` from `time` (seconds of its source time)
    // to its end through `effects` in that order. The list of pointers is copied, so a new
    // order or a copy added to the caller's list is heard from the next start; the caller
    // stops the preview before it frees an effect. Changes of the effects' settings are heard
    // at once.
    virtual void Start(Section& section, const std::vector<AudioEffect*>& effects, double time) = 0;
    // Stops the preview and waits until the player is idle.
    virtual void Stop() = 0;
    // True from Start until the player is idle again.
    [[nodiscard]] virtual bool Busy() const noexcept = 0;
    // The last failure (1 no playback device, 2 the device would not open, 3 feeding the
    // device failed, 4 an exception ended the preview), reset to 0 as it is taken, so each
    // failure is reported once.
    virtual int TakeStatus() noexcept = 0;
    // The play position in seconds of the section's source time.
    [[nodiscard]] virtual double Position() const noexcept = 0;
    // The latest per-channel peaks (8 values) into `out`; returns the channel count.
    virtual int GetPeaks(float* out) const noexcept = 0;
};

// Makes the player for an editor; null when there is none (the preview button does nothing).
using AudioPreviewFactory = std::function<std::unique_ptr<AudioPreview>()>;
