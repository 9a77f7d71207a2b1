#pragma once
// Audio effects as stages of a pull-model sample stream. An AudioEffect knows the stage in
// front of it (its input, not owned) and answers the stream's questions (rate, channels,
// length, reading) for the stages behind it. AudioEffectsInterface is the effect list of the
// audio section kinds; BuildChain links the section's effects, in list order, behind a first
// stage when a player starts reading the section.
//
// Frames are interleaved 32-bit floats of up to 8 channels. A chain is bound, read and released
// by one thread at a time (a track's reader thread, or the effect previewer's thread); the
// player is stopped before the editor replaces a list.
#include "effects/effectlist.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioEffect : public Fx::Effect {
public:
    // Group "Audio", no input.
    AudioEffect(std::wstring name, double start, double finish);

    // CreateAudioEffect.
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateNew(const std::wstring& name, double start,
                                                        double finish) const override;
    // Forgets the input.
    void ReleaseResources() override { input_ = nullptr; }

    // ---- Stage operations ----
    // Rate, Channels, Property and Length ask the input (they must not be asked while no input
    // is bound), so a chain answers with its first stage's values unless an effect overrides.
    [[nodiscard]] virtual double Rate();
    [[nodiscard]] virtual int Channels();
    // The stream's cached integer property, handed down from the head of the chain.
    [[nodiscard]] virtual int Property();
    // Stores the input; `position` is the source time in seconds at which reading starts
    // (subclasses set up their state from it). Binding again replaces the input.
    virtual void Bind(AudioEffect* input, double position);
    // Fills up to `frames` frames; returns the frames delivered (fewer at the end of the
    // stream) or a negative error code of the input, unchanged.
    virtual int Read(float* buffer, int frames) = 0;
    // The stream's length in frames.
    [[nodiscard]] virtual int64_t Length();

    [[nodiscard]] AudioEffect* Input() const noexcept { return input_; }

protected:
    AudioEffect* input_ = nullptr;
};

// The effect list of the audio section kinds.
class AudioEffectsInterface : public Fx::EffectList {
public:
    // CreateAudioEffect.
    [[nodiscard]] std::unique_ptr<Fx::Effect> CreateEffect(const std::wstring& name, double start,
                                                           double finish) const override;
    // The editor the host makes (UserInterfaceHost::CreateAudioEffectEditor), or null.
    [[nodiscard]] std::unique_ptr<Fx::EffectEditor> OpenEditor() override;

    // Binds every effect of the list, in order and disabled ones included, each to the one
    // before it, the first to `first`; returns the last effect, or `first` for an empty list.
    // `position` is the section's source time in seconds at which reading starts. The list
    // keeps `first` as its chain input. Effects that are not audio effects are passed over.
    AudioEffect* BuildChain(AudioEffect* first, double position);
    [[nodiscard]] AudioEffect* ChainInput() const noexcept { return chainInput_; }

private:
    AudioEffect* chainInput_ = nullptr;
};

// The built-in audio effect of that display name ("Volume", "Compressor/Expander",
// "Mechanize", "Flanger", "Equalizer", "Pan", "Pitch", "Noise Reduction"; exact and case
// sensitive) with that window, or null for any other name.
[[nodiscard]] std::unique_ptr<AudioEffect> CreateAudioEffect(const std::wstring& name, double start,
                                                             double finish);

// The display names in the order of the "Add Audio Effect" dialog (alphabetical).
[[nodiscard]] const std::vector<std::wstring>& AudioEffectNames();
