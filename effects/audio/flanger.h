#pragma once
// "Flanger": the input mixed with itself delayed by a fixed plus a modulated delay, with
// feedback and a modulated wet volume.
#include "effects/bxeffect.h"

class BXFlangerEffect : public BXEffect {
public:
    BXFlangerEffect(std::wstring name, double start, double finish);
    void Bind(AudioEffect* input, double time) override;

protected:
    int Process(float* buffer, int frames) override;

private:
    double phaseStep_ = 0;
    double delayPhase_ = 0;
    double depthPhase_ = 0;
    double maxDelay_;
    int writeIndex_ = 0;
    int lineLength_ = 0;
    std::vector<float> delayLine_;
    Param::Parameter* feedback_;
    Param::Parameter* fixedDelay_;
    Param::Parameter* variableDelay_;
    Param::Parameter* delayFrequency_;
    Param::Parameter* frequencyModulator_;
    Param::Parameter* volumeDepth_;
    Param::Parameter* depthFrequency_;
    Param::Parameter* depthModulator_;
};
