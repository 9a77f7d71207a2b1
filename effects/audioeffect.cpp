#include "effects/audioeffect.h"

#include "project/audiosection.h"

#include <atomic>

AudioEffect::AudioEffect(std::wstring name, double start, double finish)
    : Fx::Effect(std::move(name), start, finish) {
    SetGroup(L"Audio");
}

std::unique_ptr<Fx::Effect> AudioEffect::CreateNew(const std::wstring& name, double start,
                                                   double finish) const {
    return CreateAudioEffect(name, start, finish);
}

double AudioEffect::Rate() {
    return input_->Rate();
}
int AudioEffect::Channels() {
    return input_->Channels();
}
int AudioEffect::Property() {
    return input_->Property();
}
int64_t AudioEffect::Length() {
    return input_->Length();
}

void AudioEffect::Bind(AudioEffect* input, double /*position*/) {
    input_ = input;
}

// ---- The list ----

namespace {
// Installed once at start by the application, read on the UI thread.
std::atomic<AudioEffectEditorFactory> editorFactory{nullptr};
} // namespace

void SetAudioEffectEditorFactory(AudioEffectEditorFactory factory) noexcept {
    editorFactory.store(factory, std::memory_order_release);
}

std::unique_ptr<Fx::Effect> AudioEffectsInterface::CreateEffect(const std::wstring& name,
                                                                double start, double finish) {
    return CreateAudioEffect(name, start, finish);
}

std::unique_ptr<Fx::EffectEditor> AudioEffectsInterface::OpenEditor() {
    AudioEffectEditorFactory factory = editorFactory.load(std::memory_order_acquire);
    return factory ? factory(*this) : nullptr;
}

AudioEffect* AudioEffectsInterface::BuildChain(AudioEffect* first, double position) {
    chainInput_ = first;
    AudioEffect* previous = first;
    for (const auto& e : effects_) {
        auto* audio = dynamic_cast<AudioEffect*>(e.get());
        if (!audio) continue;
        audio->Bind(previous, position);
        previous = audio;
    }
    return previous;
}

void InstallAudioEffectLists() noexcept {
    SetAudioEffectListFactory([]() -> std::unique_ptr<Fx::EffectsInterface> {
        return std::make_unique<AudioEffectsInterface>();
    });
}
