#pragma once
// "Audio Effects": the effect chain editor of audio sections. The editor base with the
// "Add Audio Effect" dialog, a level meter and the preview, which plays the section from the
// editing time through the effects being edited while the user goes on editing.
//
// The preview player comes from a factory (the playback engine supplies one over the sound
// device; tests supply fakes); without one the preview button does nothing. UI thread only.
#include "effects/audiopreview.h"
#include "effects/ui/effectform.h"
#include "project/meter.h"

#include <memory>

class AudioEffectsInterface;
class QTimer;

class TAudioEffectForm : public TEffectForm {
public:
    TAudioEffectForm(QWidget* owner, const AudioEffectsInterface& effects,
                     AudioPreviewFactory previews);
    ~TAudioEffectForm() override;

    void PreviewClick();
    void PreviewTick();
    [[nodiscard]] AudioPreview* Previewer() const noexcept { return previewer.get(); }

    void RemoveEffect() override;
    void AddEffect() override;
    void TimeChanged() override;
    [[nodiscard]] bool CanFollowTime() override;

    QTimer* TimerPreview;
    QWidget* MetersBox;
    TPaintBox* Meters;

private:
    // Stops a running preview before the list changes; true when one ran.
    bool PausePreview();
    [[nodiscard]] std::vector<AudioEffect*> Chain() const;

    AudioPreviewFactory factory_;
    std::unique_ptr<AudioPreview> previewer;
    bool wasPlaying = false;
    Meter meter;
    std::unique_ptr<MeterBox> meterBox_;
};

// Opens the audio effect editor over a section's list (the host's CreateAudioEffectEditor):
// the caller runs it, and on OK the list records one undo step and takes the edited effects.
[[nodiscard]] std::unique_ptr<Fx::EffectEditor>
CreateAudioEffectEditorForm(const AudioEffectsInterface& list, QWidget* owner,
                            AudioPreviewFactory previews);
