/*
 * Describes the audio variant of the effect list dialog as data (texts, one expanded group of
 * effect names and a creating function) for the shared base form to show, and narrows the effect
 * it creates to AudioEffect.
 */
#include "effects/ui/audioeffectslistform.h"

#include "effects/audioeffect.h"

namespace {

EffectListKind AudioKind() {
    EffectListKind kind;
    kind.objectName = "AudioEffectsListForm";
    kind.title = QStringLiteral("Add Audio Effect");
    kind.helpKey = QStringLiteral("EffectListAudio.html");
    kind.listName = QStringLiteral("Audio effects");
    EffectListEntry group{QStringLiteral("Effects"), {}};
    for (const auto& name : AudioEffectNames())
        group.entries.push_back({QString::fromStdWString(name), {}});
    kind.groups.push_back(std::move(group));
    kind.size = QSize(288, 397);
    kind.showChoices = false;
    kind.expandGroups = true;
    kind.create = [](const std::wstring& name, double start,
                     double finish) -> std::unique_ptr<Fx::Effect> {
        return CreateAudioEffect(name, start, finish);
    };
    return kind;
}

} // namespace

TAudioEffectsListForm::TAudioEffectsListForm(QWidget* owner)
    : TEffectsListForm(owner, AudioKind()) {}

std::unique_ptr<AudioEffect> TAudioEffectsListForm::CreateSelectedEffect(double start,
                                                                         double finish) const {
    std::unique_ptr<Fx::Effect> effect = CreateSelected(start, finish);
    // A null effect also fails the cast, so no selection gives null. Ownership is released only
    // after the cast succeeds; an effect of another type is still held by the first pointer and is
    // destroyed on return.
    if (auto* audio = dynamic_cast<AudioEffect*>(effect.get())) {
        effect.release();
        return std::unique_ptr<AudioEffect>(audio);
    }
    return nullptr;
}

TAudioEffectsListForm* GetAudioEffectsListForm() {
    return SingleEffectsListForm<TAudioEffectsListForm>();
}
