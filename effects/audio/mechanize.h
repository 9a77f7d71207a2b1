#pragma once
// "Mechanize": amplitude modulation by a sine, square or triangle of "Frequency".
#include "effects/bxeffect.h"

class BXMechanizeEffect : public BXEffect {
public:
    BXMechanizeEffect(std::wstring name, double start, double finish);
    void Bind(AudioEffect* input, double time) override;

protected:
    int Process(float* buffer, int frames) override;

private:
    double phaseStep_ = 0;
    double phase_ = 0;
    Param::Parameter* frequency_;
    Param::Parameter* modulator_;
};
