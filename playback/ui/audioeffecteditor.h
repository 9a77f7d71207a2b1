#pragma once
// The audio effect editor as the program opens it: the editor of effects/ui with the preview
// playing through the playback device chosen in the playback settings. The host's
// CreateAudioEffectEditor returns this; Fx::EffectList::EditEffects runs it and, on OK,
// records one undo step ("Audio Effects") and takes the edited list. UI thread only.
#include <memory>

class AudioEffectsInterface;
class QWidget;
namespace Fx {
class EffectEditor;
}

// `owner` null: the program's main window.
[[nodiscard]] std::unique_ptr<Fx::EffectEditor>
OpenAudioEffectEditor(const AudioEffectsInterface& list, QWidget* owner = nullptr);
