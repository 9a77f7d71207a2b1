#pragma once
// The video effect editor as the program opens it: the editor of videofx/ui with its preview's
// frame rate and background taken from playback. The host's CreateVideoEffectEditor returns
// this; Fx::EffectList::EditEffects runs it and, on OK, records one undo step and takes the
// edited list. UI thread only.
#include <memory>

class VideoEffectsInterface;
class QWidget;
namespace Fx {
class EffectEditor;
}

// `owner` null: the program's main window.
[[nodiscard]] std::unique_ptr<Fx::EffectEditor>
OpenVideoEffectEditor(const VideoEffectsInterface& list, QWidget* owner = nullptr);
