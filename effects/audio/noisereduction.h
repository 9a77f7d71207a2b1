#pragma once
// "Noise Reduction": spectral subtraction of a floor set by "Threshold" (dB) from every bin.
#include "effects/bxeffect.h"

class BXNoiseReduction : public BXFFTEffect {
public:
    BXNoiseReduction(std::wstring name, double start, double finish);

protected:
    int NextBlock() override;
    bool Spectral(int channel) override;

private:
    Param::Parameter* threshold_;
    float binFloor_[kBins] = {};
};
