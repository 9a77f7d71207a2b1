#pragma once
// "Pitch": every frequency multiplied by "Pitch" (0.1 .. 2) through the vocoder's oscillator
// bank.
#include "effects/bxeffect.h"

class BXPitch : public BXFFTEffect {
public:
    BXPitch(std::wstring name, double start, double finish);

protected:
    int NextBlock() override;
    bool Spectral(int channel) override;
    void PrepareVocoder(Vocoder& vocoder) override;

private:
    Param::Parameter* pitch_;
    float pitchFactor_ = 1.0f;
};
