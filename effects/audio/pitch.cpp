#include "effects/audio/pitch.h"

#include "streams/fourier.h"

BXPitch::BXPitch(std::wstring name, double start, double finish)
    : BXFFTEffect(std::move(name), start, finish) {
    pitch_ = InsertParameter(0, std::make_unique<Param::ParameterNumber>(L"Pitch", Param::UnitNone,
                                                                         0.1, 2, 1, 0.01, 3, true));
}

void BXPitch::PrepareVocoder(Vocoder& vocoder) {
    // The bank needs true frequencies from the first analysed block on, so it is switched on
    // before any analysis rather than after the first.
    vocoder.SetOscillatorMode(true);
    vocoder.SetPitchRatio(pitchFactor_);
}

int BXPitch::NextBlock() {
    pitchFactor_ = static_cast<float>(pitch_->ValueAt(BlockTime()));
    return BXFFTEffect::NextBlock();
}

bool BXPitch::Spectral(int channel) {
    Vocoder* v = VocoderOf(channel);
    float* block = Block(channel);
    v->Analyse(block);
    v->SetPitchRatio(pitchFactor_);
    v->SetOscillatorMode(true);
    // The bank writes a block for every analysed one.
    v->Synthesise(block);
    return true;
}
