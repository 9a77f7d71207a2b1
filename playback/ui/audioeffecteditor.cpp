#include "playback/ui/audioeffecteditor.h"

#include "effects/audioeffect.h"
#include "effects/ui/audioeffectform.h"
#include "platform/ui/baseform.h"
#include "playback/audiopreviewer.h"
#include "project/projectsettings.h"

std::unique_ptr<Fx::EffectEditor> OpenAudioEffectEditor(const AudioEffectsInterface& list,
                                                        QWidget* owner) {
    // The previewer plays with the project's channel count as it is when the preview starts.
    return CreateAudioEffectEditorForm(list, owner ? owner : MainWindow(), [] {
        return std::make_unique<AudioPreviewer>(Project().channels);
    });
}
