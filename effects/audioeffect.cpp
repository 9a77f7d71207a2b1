/*
 * Links audio effects into a pull chain, where each effect holds a pointer to the one it reads
 * from. BuildChain binds them in list order, and the base class answers questions about rate,
 * channels, property and length by asking its input.
 */
#include "effects/audioeffect.h"

#include "project/audiosection.h"
#include "project/host.h"
#include <atomic>

AudioEffect::AudioEffect(std::wstring name, double start, double finish)
    : Fx::Effect(std::move(name), start, finish) {
    SetGroup(L"Audio");
}

std::unique_ptr<Fx::Effect> AudioEffect::CreateNew(const std::wstring& name, double start,
                                                   double finish) const {
    return CreateAudioEffect(name, start, finish);
}

// Like the three queries below, this needs an earlier Bind, as input_ is followed without a test.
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

std::unique_ptr<Fx::Effect> AudioEffectsInterface::CreateEffect(const std::wstring& name,
                                                                double start, double finish) const {
    return CreateAudioEffect(name, start, finish);
}

std::unique_ptr<Fx::EffectEditor> AudioEffectsInterface::OpenEditor() {
    return UserInterface().CreateAudioEffectEditor(*this);
}

AudioEffect* AudioEffectsInterface::BuildChain(AudioEffect* first, double position) {
    chainInput_ = first;
    AudioEffect* previous = first;
    for (const auto& e : effects_) {
        auto* audio = dynamic_cast<AudioEffect*>(e.get());
        // Entries that are not audio effects are left out of the chain: for A, X, B with X of
        // another kind, B reads from A. If none qualifies, first itself is returned.
        if (!audio) continue;
        audio->Bind(previous, position);
        previous = audio;
    }
    return previous;
}
