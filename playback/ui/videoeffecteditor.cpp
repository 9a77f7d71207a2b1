/*
 * Builds the effect editor around playback's preview and returns it loaded but not yet run; the
 * caller owns it.
 */
#include "playback/ui/videoeffecteditor.h"

#include "platform/ui/baseform.h"
#include "playback/videopreview.h"
#include "videofx/ui/videoeffectform.h"
#include "videofx/videoeffect.h"

std::unique_ptr<Fx::EffectEditor> OpenVideoEffectEditor(const VideoEffectsInterface& list,
                                                        QWidget* owner) {
    // Ownership of the preview passes to the form.
    auto form = std::make_unique<TVideoEffectForm>(owner ? owner : MainWindow(), list,
                                                   std::make_unique<PlaybackVideoPreview>());
    form->LoadEffects(list);
    return form;
}
